#include "net/TestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {
// The zeroed address has port 0, so bind lets the kernel pick a free port; getsockname reads that
// port back in host order.
int ListenLoopback(int& Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(Fd, 4) != 0)
    throw std::runtime_error("test peer: cannot listen");
  socklen_t L = sizeof A;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  Port = ntohs(A.sin_port);
  return Fd;
}
}  // namespace

TestPeer::TestPeer() { FListen = ListenLoopback(FPort); }

TestPeer::~TestPeer() {
  if (FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
  Join();
  if (FListen >= 0) ::close(FListen);
}

// The script runs on the peer thread, and FDone is set only after the descriptor is closed, or
// after a failed accept.
void TestPeer::Serve(std::function<void(int)> Script) {
  FThread = std::thread([this, Script] {
    int C = ::accept(FListen, nullptr, nullptr);
    if (C >= 0) {
      Script(C);
      ::close(C);
    }
    FDone = true;
  });
}

void TestPeer::Join() {
  if (FThread.joinable()) FThread.join();
}

bool TestPeer::WriteAll(int Fd, const std::string& Data) {
  size_t Off = 0;
  while (Off < Data.size()) {
    // send may take fewer bytes than offered, hence the loop; MSG_NOSIGNAL turns a closed peer
    // into an error return instead of SIGPIPE.
    ssize_t N = ::send(Fd, Data.data() + Off, Data.size() - Off, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Off += static_cast<size_t>(N);
  }
  return true;
}

std::string TestPeer::ReadAll(int Fd, size_t Max) {
  std::string R;
  char Buf[65536];
  while (R.size() < Max) {
    ssize_t N = ::recv(Fd, Buf, sizeof Buf, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    R.append(Buf, static_cast<size_t>(N));
  }
  return R;
}

// The port was free while this socket listened, and it is closed again before returning.
int TestPeer::ClosedPort() {
  int Port = 0;
  int Fd = ListenLoopback(Port);
  ::close(Fd);
  return Port;
}
