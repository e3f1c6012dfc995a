// Throughput of the event-driven socket against plain blocking loops on
// loopback, both directions, plus a sender that leaves Nagle on and writes a
// short line before each long reply (as a news server's reader process does).
//
//   wsocket_bench [MiB]     default 256
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/WSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
// Every buffer, read and write in this file uses this size, including the static buffers inside
// the component tests, so it is also the most one Receive or Send call handles here.
constexpr size_t kChunk = 64 * 1024;
// Responder writes each reply in separate send calls of this size; with Reply = 100003 that is six
// pieces of 16384 bytes and a last one of 1699.
constexpr size_t kPiece = 16 * 1024;

double Seconds(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double>(B - A).count(); }
// ru_maxrss is a high-water mark, so it never falls; main reads the growth between two calls as
// memory added by the later runs.
long MaxRssKiB() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

// The address is zero-initialised, so the port is 0 and the kernel picks a free one, which
// getsockname reads back into Port for the client to connect to.
int Listen(int& Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int One = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  ::listen(Fd, 4);
  socklen_t L = sizeof A;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  Port = ntohs(A.sin_port);
  return Fd;
}

int ConnectPlain(int Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Port));
  // A failed connect ends the whole process with exit status 1.
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) std::perror("connect"), std::exit(1);
  return Fd;
}

// send may write less than asked, so this loops on the rest; MSG_NOSIGNAL turns a closed peer into
// an error return instead of SIGPIPE, and on any error the remaining bytes are dropped.
void SendAll(int Fd, const char* P, size_t N) {
  while (N > 0) {
    ssize_t K = ::send(Fd, P, N, MSG_NOSIGNAL);
    if (K <= 0) return;
    P += K;
    N -= static_cast<size_t>(K);
  }
}

// A peer thread that accepts one connection and sends Total bytes (optionally
// as a short line + long reply pairs with Nagle on), then closes.
std::thread Sender(int ListenFd, size_t Total, bool NagleLines) {
  // The lambda copies its arguments, so the thread keeps them after Sender returns.
  return std::thread([=] {
    int C = ::accept(ListenFd, nullptr, nullptr);
    std::vector<char> Buf(kChunk, 'x');
    size_t Sent = 0;
    while (Sent < Total) {
      if (NagleLines) {
        // This line is 26 bytes without its terminator, which is the 26 that the rounds tests add
        // to each reply.
        static const char kLine[] = "220 0 <id@bench> article\r\n";
        SendAll(C, kLine, sizeof kLine - 1);
      }
      // The last chunk may be short: Total = 100 KiB sends 64 KiB, then 36 KiB.
      size_t N = std::min(kChunk, Total - Sent);
      SendAll(C, Buf.data(), N);
      Sent += N;
    }
    ::close(C);
  });
}

// A news-server-like peer: for each request line it writes a short status
// line, then a reply of Reply bytes in a separate write, Nagle left on.
std::thread Responder(int ListenFd, int Rounds, size_t Reply) {
  return std::thread([=] {
    int C = ::accept(ListenFd, nullptr, nullptr);
    std::vector<char> Body(Reply, 'b');
    char Req[256];
    for (int R = 0; R < Rounds; ++R) {
      size_t Have = 0;
      // Reads until the last byte received is a newline; the Have == 0 test keeps Req[Have - 1]
      // from reading before the buffer.
      while (Have == 0 || Req[Have - 1] != '\n') {
        ssize_t N = ::recv(C, Req + Have, sizeof Req - Have, 0);
        if (N <= 0) {
          ::close(C);
          return;
        }
        Have += static_cast<size_t>(N);
      }
      static const char kLine[] = "220 0 <id@bench> article\r\n";
      SendAll(C, kLine, sizeof kLine - 1);
      // Written in pieces, as a server copying an article out of its spool does.
      for (size_t Off = 0; Off < Body.size(); Off += kPiece)
        SendAll(C, Body.data() + Off, std::min(kPiece, Body.size() - Off));
    }
    ::close(C);
  });
}

// A peer thread that accepts one connection and reads until it closes.
std::thread Reader(int ListenFd, size_t& Got) {
  // Got is written by the thread without locking, so the caller reads it only after join.
  return std::thread([ListenFd, &Got] {
    int C = ::accept(ListenFd, nullptr, nullptr);
    std::vector<char> Buf(kChunk);
    for (;;) {
      ssize_t N = ::recv(C, Buf.data(), Buf.size(), 0);
      if (N <= 0) break;
      Got += static_cast<size_t>(N);
    }
    ::close(C);
  });
}

// Timing starts before Connect and stops when OnSessionClosed ends the loop, after the peer has
// sent everything and closed; the join comes after T1.
double ReceiveComponent(size_t Total, bool NagleLines, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  std::thread T = Sender(L, Total, NagleLines);
  QEventLoop Loop;
  TWSocket S(nullptr);
  static char Buf[kChunk];
  Got = 0;
  S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    int N = S.Receive(Buf, sizeof Buf);
    if (N > 0) Got += static_cast<size_t>(N);
  };
  S.OnSessionClosed = [&](TObject*, std::uint16_t) { Loop.quit(); };
  auto T0 = Clock::now();
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(Port));
  S.Connect();
  Loop.exec();
  auto T1 = Clock::now();
  T.join();
  ::close(L);
  return Seconds(T0, T1);
}

double ReceivePlain(size_t Total, bool NagleLines, bool QuickAck, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  std::thread T = Sender(L, Total, NagleLines);
  auto T0 = Clock::now();
  int Fd = ConnectPlain(Port);
  std::vector<char> Buf(kChunk);
  Got = 0;
  int One = 1;
  for (;;) {
    ssize_t N = ::recv(Fd, Buf.data(), Buf.size(), 0);
    // On Linux TCP_QUICKACK does not stay set, so it is set again after every recv.
    if (QuickAck) ::setsockopt(Fd, IPPROTO_TCP, TCP_QUICKACK, &One, sizeof One);
    if (N <= 0) break;
    Got += static_cast<size_t>(N);
  }
  auto T1 = Clock::now();
  ::close(Fd);
  T.join();
  ::close(L);
  return Seconds(T0, T1);
}

double RoundsComponent(int Rounds, size_t Reply, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  std::thread T = Responder(L, Rounds, Reply);
  // Each round brings the 26-byte status line plus Reply bytes: 100029 bytes with Reply = 100003.
  const size_t PerRound = Reply + 26;
  QEventLoop Loop;
  TWSocket S(nullptr);
  static char Buf[kChunk];
  Got = 0;
  int Done = 0;
  // Only the first request is sent on connect; each later one is sent from OnDataAvailable once
  // the previous reply is complete.
  S.OnSessionConnected = [&](TObject*, std::uint16_t) { S.SendText("ARTICLE\r\n"); };
  S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    int N = S.Receive(Buf, sizeof Buf);
    if (N <= 0) return;
    Got += static_cast<size_t>(N);
    // Compares the running total against whole rounds: with 100029 bytes per round, round two is
    // done at exactly 200058. This works because the peer sends nothing more until it gets the
    // next request.
    if (Got == PerRound * static_cast<size_t>(Done + 1)) {
      if (++Done == Rounds) {
        S.Close();
        Loop.quit();
      } else {
        S.SendText("ARTICLE\r\n");
      }
    }
  };
  auto T0 = Clock::now();
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(Port));
  S.Connect();
  Loop.exec();
  auto T1 = Clock::now();
  T.join();
  ::close(L);
  return Seconds(T0, T1);
}

double RoundsPlain(int Rounds, size_t Reply, bool QuickAck, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  std::thread T = Responder(L, Rounds, Reply);
  const size_t PerRound = Reply + 26;
  auto T0 = Clock::now();
  int Fd = ConnectPlain(Port);
  std::vector<char> Buf(kChunk);
  Got = 0;
  int One = 1;
  for (int R = 0; R < Rounds; ++R) {
    SendAll(Fd, "ARTICLE\r\n", 9);
    // Want is cumulative, so bytes left over from one round count toward the next.
    size_t Want = PerRound * static_cast<size_t>(R + 1);
    while (Got < Want) {
      ssize_t N = ::recv(Fd, Buf.data(), Buf.size(), 0);
      if (QuickAck) ::setsockopt(Fd, IPPROTO_TCP, TCP_QUICKACK, &One, sizeof One);
      // A failed recv only ends this round's inner loop; the outer loop still sends the remaining
      // requests.
      if (N <= 0) break;
      Got += static_cast<size_t>(N);
    }
  }
  auto T1 = Clock::now();
  ::close(Fd);
  T.join();
  ::close(L);
  return Seconds(T0, T1);
}

// Sends Total bytes through Send, one chunk per OnDataSent, so that the
// queue never holds more than one chunk.
double SendComponent(size_t Total, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  Got = 0;
  std::thread T = Reader(L, Got);
  QEventLoop Loop;
  TWSocket S(nullptr);
  static std::vector<char> Buf(kChunk, 'y');
  size_t Sent = 0;
  // Pump is reached only through OnDataSent, so at most one chunk is handed to Send at a time;
  // once Total is sent it closes the socket and leaves the loop.
  auto Pump = [&] {
    if (Sent >= Total) {
      S.Close();
      Loop.quit();
      return;
    }
    size_t N = std::min(kChunk, Total - Sent);
    Sent += N;
    S.Send(Buf.data(), static_cast<int>(N));
  };
  S.OnDataSent = [&](TObject*, std::uint16_t) { Pump(); };
  auto T0 = Clock::now();
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(Port));
  S.Connect();
  Loop.exec();
  // The join comes before T1, so the time includes the reader draining everything still buffered
  // after Close.
  T.join();
  auto T1 = Clock::now();
  ::close(L);
  return Seconds(T0, T1);
}

double SendPlain(size_t Total, size_t& Got) {
  int Port = 0;
  int L = Listen(Port);
  Got = 0;
  std::thread T = Reader(L, Got);
  auto T0 = Clock::now();
  int Fd = ConnectPlain(Port);
  std::vector<char> Buf(kChunk, 'y');
  size_t Sent = 0;
  while (Sent < Total) {
    size_t N = std::min(kChunk, Total - Sent);
    SendAll(Fd, Buf.data(), N);
    Sent += N;
  }
  ::close(Fd);
  T.join();
  auto T1 = Clock::now();
  ::close(L);
  return Seconds(T0, T1);
}

void Row(const char* What, size_t Bytes, double Secs) {
  // Throughput is in decimal MB: 268435456 bytes in 0.5 s prints 536.9 MB/s.
  std::printf("  %-44s %8.1f MB/s  (%.3f s)\n", What, static_cast<double>(Bytes) / 1e6 / Secs, Secs);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication App(argc, argv);
  // strtoul returns 0 for text that is not a number, and the next line turns 0 into the 256
  // default.
  size_t MiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  if (MiB == 0) MiB = 256;
  const size_t Total = MiB << 20;
  size_t Got = 0;

  // Machines are noisy: alternate the two sides and compare medians.
  const int Runs = 5;
  // Takes the vector by value and sorts the copy; with five runs it returns the third smallest
  // time.
  auto Median = [](std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
  };

  std::printf("Receiving %zu MiB over loopback (median of %d alternating runs)\n", MiB, Runs);
  // Discarded run of 8 MiB, so connection setup and first-touch costs stay out of the medians.
  ReceiveComponent(8 << 20, false, Got);  // warm-up
  std::vector<double> Rc, Rp;
  for (int I = 0; I < Runs; ++I) {
    Rc.push_back(ReceiveComponent(Total, false, Got));
    if (Got != Total) std::printf("  component received %zu of %zu bytes!\n", Got, Total);
    Rp.push_back(ReceivePlain(Total, false, false, Got));
  }
  Row("TWSocket, Receive in OnDataAvailable", Total, Median(Rc));
  Row("plain blocking recv loop", Total, Median(Rp));
  // Times are inverted, so this is component throughput over plain: above 1 means the component
  // was faster.
  std::printf("  ratio component/plain: %.2f\n\n", Median(Rp) / Median(Rc));

  std::printf("Sending %zu MiB over loopback (median of %d alternating runs)\n", MiB, Runs);
  // At most 16 MiB; the RSS read right after this run is the baseline the growth is measured from.
  size_t Small = std::min<size_t>(Total, 16u << 20);
  SendComponent(Small, Got);
  long RssSmall = MaxRssKiB();
  std::vector<double> Sc, Sp;
  for (int I = 0; I < Runs; ++I) {
    Sc.push_back(SendComponent(Total, Got));
    if (Got != Total) std::printf("  peer received %zu of %zu bytes!\n", Got, Total);
    Sp.push_back(SendPlain(Total, Got));
  }
  long RssLarge = MaxRssKiB();
  Row("TWSocket, Send driven by OnDataSent", Total, Median(Sc));
  Row("plain blocking send loop", Total, Median(Sp));
  std::printf("  ratio component/plain: %.2f\n", Median(Sp) / Median(Sc));
  std::printf("  peak RSS after sending %zu MiB: %ld KiB; after %d x %zu MiB more: %ld KiB (growth %ld KiB)\n\n",
              Small >> 20, RssSmall, Runs, MiB, RssLarge, RssLarge - RssSmall);

  const int Rounds = 150;
  const size_t Reply = 100003;  // not a multiple of the segment size: the tail waits for an ACK
  std::printf("Request/response with a sender that leaves Nagle on: %d rounds of a status line + %zu bytes\n",
              Rounds, Reply);
  // Got comes back as the total actually received, and Row uses it as the byte count instead of
  // Rounds times the round size.
  double Nc = RoundsComponent(Rounds, Reply, Got);
  Row("TWSocket", Got, Nc);
  double Nq = RoundsPlain(Rounds, Reply, true, Got);
  Row("plain loop re-arming TCP_QUICKACK", Got, Nq);
  double Nn = RoundsPlain(Rounds, Reply, false, Got);
  Row("plain loop without TCP_QUICKACK (stalls)", Got, Nn);
  // Both ratios are time over component time: the first is component throughput relative to the
  // quickack loop, the second how many times longer the stalling loop took.
  std::printf("  ratio component/quickack loop: %.2f; the plain loop without it takes %.1fx as long\n", Nq / Nc,
              Nn / Nc);
  return 0;
}
