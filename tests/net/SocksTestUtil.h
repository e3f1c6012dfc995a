#pragma once
// Shared by the SOCKS tests: a socket that logs its events in order, and
// blocking helpers for scripted proxies.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/WSocket.h"

namespace sockstest {

inline const char* AuthStateName(TSocksAuthState S) {
  static const char* N[] = {"begin", "accepted", "rejected", "skipped"};
  return N[S];
}

// A socket that logs every event as text, in order; OnDataAvailable reads at
// most ReadSize bytes per event and logs the count RcvdCount gave before.
struct LoggedSocket {
  TWSocket S{nullptr};
  std::vector<std::string> Log;
  std::string Data;
  int ReadSize = 8192;
  bool LogData = true;

  LoggedSocket() {
    S.OnSocksConnected = [this](TObject*, std::uint16_t E) { Log.push_back("socks-connected " + std::to_string(E)); };
    S.OnSocksError = [this](TObject*, std::int32_t E, const std::string& M) {
      Log.push_back("socks-error " + std::to_string(E) + " " + M);
    };
    S.OnSocksAuthState = [this](TObject*, TSocksAuthState A) { Log.push_back(std::string("auth ") + AuthStateName(A)); };
    S.OnSessionConnected = [this](TObject*, std::uint16_t E) { Log.push_back("connected " + std::to_string(E)); };
    S.OnSessionClosed = [this](TObject*, std::uint16_t E) { Log.push_back("closed " + std::to_string(E)); };
    S.OnDataAvailable = [this](TObject*, std::uint16_t) {
      const std::int32_t Count = S.RcvdCount();
      std::string Buf(static_cast<size_t>(std::max(1, ReadSize)), '\0');
      int N = S.Receive(Buf.data(), ReadSize);
      if (N <= 0) return;
      Buf.resize(static_cast<size_t>(N));
      Data += Buf;
      if (LogData) Log.push_back("data " + std::to_string(Count) + " " + Buf);
    };
  }
  bool Closed() const { return std::any_of(Log.begin(), Log.end(), [](const std::string& E) { return E.rfind("closed", 0) == 0; }); }
  void Via(const std::string& ProxyHost, int ProxyPort, const std::string& Level) {
    S.SetSocksServer(ProxyHost);
    S.SetSocksPort(std::to_string(ProxyPort));
    S.SetSocksLevel(Level);
  }
  // SOCKS 5 with the user name and password login, as most tests use it.
  void ViaWithLogin(int ProxyPort) {
    Via("127.0.0.1", ProxyPort, "5");
    S.SetSocksUsercode("user");
    S.SetSocksPassword("s3cret");
    S.SetSocksAuthentication(socksAuthenticateUsercode);
  }
  void ConnectTo(const std::string& Addr, int Port) {
    S.SetAddr(Addr);
    S.SetPort(std::to_string(Port));
    S.Connect();
  }
};

// Reads exactly N bytes (fewer when the peer closes or 5 s pass).
inline std::string ReadExact(int Fd, size_t N) {
  timeval Tv{5, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  std::string R;
  char Buf[512];
  while (R.size() < N) {
    ssize_t Got = ::recv(Fd, Buf, std::min(sizeof Buf, N - R.size()), 0);
    if (Got <= 0) break;
    R.append(Buf, static_cast<size_t>(Got));
  }
  return R;
}

inline void Pause(int Ms = 60) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

inline std::string Bytes(std::initializer_list<int> L) {
  std::string S;
  for (int B : L) S += static_cast<char>(B);
  return S;
}

}  // namespace sockstest
