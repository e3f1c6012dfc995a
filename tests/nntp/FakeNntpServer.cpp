/*
 * Runs the scripted side of a fake NNTP conversation: FakeNntpSession buffers bytes read from the
 * socket in FPending and hands them out as lines, terminated bodies or raw chunks, while
 * FakeNntpServer answers each received command line with the next queued action. Script runs on
 * the peer's thread and blocks in NextAction, so tests queue actions with Then or Reply from their
 * own thread, synchronised through FLock and FCond. The loop ends when the client closes, when no
 * action arrives within 20 seconds, or when the destructor sets FStopping while the queue is
 * empty.
 */
#include "FakeNntpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

// ---------------------------------------------------------------- session

bool FakeNntpSession::Send(const std::string& Data) { return TestPeer::WriteAll(FFd, Data); }

bool FakeNntpSession::SendInPieces(const std::string& Data, size_t Size) {
  for (size_t Off = 0; Off < Data.size(); Off += Size) {
    if (!Send(Data.substr(Off, Size))) return false;
    // The 15 ms pause, together with TCP_NODELAY set in Script, lets each piece reach the client
    // in its own read; for example 10 bytes with Size 4 go out as 4, 4 and 2 bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
  return true;
}

bool FakeNntpSession::Fill() {
  if (FEof) return false;
  char Buf[65536];
  for (;;) {
    // The receive timeout set in Script makes recv fail after 20 s; that failure is treated
    // exactly like a close and sets FEof.
    ssize_t N = ::recv(FFd, Buf, sizeof Buf, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      FEof = true;
      return false;
    }
    FPending.append(Buf, static_cast<size_t>(N));
    return true;
  }
}

std::string FakeNntpSession::ReadLine() {
  for (;;) {
    size_t P = FPending.find("\r\n");
    if (P != std::string::npos) {
      std::string Line = FPending.substr(0, P);
      FPending.erase(0, P + 2);
      return Line;
    }
    if (!Fill()) return std::string();
  }
}

std::string FakeNntpSession::ReadUntilTerminator() {
  for (;;) {
    // The terminator is a line of one period: at the start or after CR LF.
    if (FPending.rfind(".\r\n", 0) == 0) {
      FPending.erase(0, 3);
      return ".\r\n";
    }
    size_t P = FPending.find("\r\n.\r\n");
    if (P != std::string::npos) {
      std::string Body = FPending.substr(0, P + 5);
      FPending.erase(0, P + 5);
      return Body;
    }
    // If the client closes before a terminator arrives, the partial bytes are returned but also
    // stay in FPending.
    if (!Fill()) return FPending;
  }
}

std::string FakeNntpSession::ReadRest() {
  while (Fill()) {
  }
  std::string Rest;
  Rest.swap(FPending);
  return Rest;
}

std::string FakeNntpSession::ReadSome() {
  if (FPending.empty()) Fill();
  std::string Got;
  Got.swap(FPending);
  return Got;
}

void FakeNntpSession::Close() {
  ::shutdown(FFd, SHUT_RDWR);
  FEof = true;
}

// ---------------------------------------------------------------- server

FakeNntpServer::FakeNntpServer(std::string Greeting) : FGreeting(std::move(Greeting)) {
  FPeer.Serve([this](int Fd) { Script(Fd); });
}

FakeNntpServer::~FakeNntpServer() {
  {
    std::lock_guard<std::mutex> L(FLock);
    FStopping = true;
  }
  FCond.notify_all();
}

void FakeNntpServer::Then(TAction Action) {
  {
    std::lock_guard<std::mutex> L(FLock);
    FActions.push_back(std::move(Action));
  }
  FCond.notify_all();
}

void FakeNntpServer::Reply(const std::string& Text) {
  Then([Text](FakeNntpSession& S) { S.Send(Text); });
}

std::vector<std::string> FakeNntpServer::Commands() {
  std::lock_guard<std::mutex> L(FLock);
  return FCommands;
}

std::string FakeNntpServer::PostedBody() {
  std::lock_guard<std::mutex> L(FLock);
  return FPosted;
}

void FakeNntpServer::RecordPosted(const std::string& Body) {
  std::lock_guard<std::mutex> L(FLock);
  FPosted += Body;
}

std::string FakeNntpServer::Lines(std::initializer_list<std::string> L) {
  std::string R;
  for (const std::string& S : L) R += S + "\r\n";
  return R;
}

FakeNntpServer::TAction FakeNntpServer::NextAction() {
  std::unique_lock<std::mutex> L(FLock);
  FCond.wait_for(L, std::chrono::seconds(20), [this] { return FStopping || !FActions.empty(); });
  // A timeout, or a stop with an empty queue, yields an empty action, which ends Script's loop;
  // after a stop, actions still queued are handed out first.
  if (FActions.empty()) return nullptr;
  TAction A = std::move(FActions.front());
  FActions.pop_front();
  return A;
}

void FakeNntpServer::Script(int Fd) {
  // Small writes must leave at once, so that split replies stay split.
  int One = 1;
  ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
  timeval Tv{20, 0};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof Tv);
  FakeNntpSession S(Fd);
  if (!FGreeting.empty()) {
    S.Send(FGreeting + "\r\n");
  } else if (TAction A = NextAction()) {
    A(S);
  }
  while (!S.Eof()) {
    std::string Line = S.ReadLine();
    // The empty string ReadLine returns at close is not a command, so it is not recorded.
    if (S.Eof()) break;
    {
      std::lock_guard<std::mutex> L(FLock);
      FCommands.push_back(Line);
    }
    TAction A = NextAction();
    if (!A) break;
    A(S);
  }
}
