// Line mode against raw reads of the same stream on loopback: a peer writes
// lines of a fixed length in 64 KiB blocks, the socket hands them out one by
// one; prints MiB/s and lines/s for each line length.
//
//   wsocket_lines_bench [MiB]     default 64
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "net/WSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

int Listen(int& Port) {
  int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  ::listen(Fd, 1);
  socklen_t L = sizeof A;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  Port = ntohs(A.sin_port);
  return Fd;
}

// Sends Total bytes of LineLen-byte CR LF lines, then closes.
void Serve(int ListenFd, size_t Total, size_t LineLen) {
  int C = ::accept(ListenFd, nullptr, nullptr);
  std::string Line(LineLen - 2, 'x');
  Line += "\r\n";
  std::string Block;
  while (Block.size() < 64 * 1024) Block += Line;
  for (size_t Sent = 0; Sent < Total;) {
    ssize_t N = ::send(C, Block.data(), Block.size(), MSG_NOSIGNAL);
    if (N <= 0) break;
    Sent += static_cast<size_t>(N);
    if (static_cast<size_t>(N) < Block.size()) Block = Block.substr(static_cast<size_t>(N)) + Block.substr(0, static_cast<size_t>(N));
  }
  ::close(C);
}

void Run(bool LineMode, size_t Total, size_t LineLen) {
  int Port = 0;
  int L = Listen(Port);
  std::thread Peer(Serve, L, Total, LineLen);
  TWSocket S(nullptr);
  S.SetLineMode(LineMode);
  size_t Bytes = 0, Events = 0;
  bool Done = false;
  char Buf[4096];
  S.OnDataAvailable = [&](TObject*, std::uint16_t) {
    int N = S.Receive(Buf, sizeof Buf);
    if (N > 0) {
      Bytes += static_cast<size_t>(N);
      ++Events;
    }
  };
  S.OnSessionClosed = [&](TObject*, std::uint16_t) { Done = true; };
  S.SetAddr("127.0.0.1");
  S.SetPort(std::to_string(Port));
  auto T0 = Clock::now();
  S.Connect();
  while (!Done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  double Secs = std::chrono::duration<double>(Clock::now() - T0).count();
  Peer.join();
  ::close(L);
  std::printf("%-5s line %5zu B: %8.1f MiB/s %12.0f events/s (%zu bytes, %zu events)\n", LineMode ? "lines" : "raw",
              LineLen, Bytes / Secs / (1 << 20), Events / Secs, Bytes, Events);
}

}  // namespace

int main(int Argc, char** Argv) {
  QCoreApplication App(Argc, Argv);
  size_t MiB = Argc > 1 ? std::strtoul(Argv[1], nullptr, 10) : 64;
  for (size_t LineLen : {40, 80, 1000}) {
    Run(false, MiB << 20, LineLen);
    Run(true, MiB << 20, LineLen);
  }
  return 0;
}
