// The platform's teardown before its library is unloaded: nothing of it stays
// in the Qt application, no thread of it still runs, no socket stays open, and
// the platform works again afterwards.
#include "platform/Teardown.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QObject>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <vector>

#include "platform/Messages.h"
#include "platform/WinSock.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

constexpr unsigned kLookupDone = WM_USER + 7;
constexpr unsigned kSocketMsg = WM_USER + 8;

int ThreadCount() { return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

int AppChildren() { return static_cast<int>(QCoreApplication::instance()->children().size()); }

struct TLookups {
  std::vector<winsock::THostEnt> Bufs = std::vector<winsock::THostEnt>(8);
  int Replies = 0;
  HWND Wnd = AllocateHWnd([this](TMessage& M) {
    if (M.Msg == kLookupDone) ++Replies;
  });
  void StartAll() {
    for (auto& B : Bufs) ASSERT_NE(winsock::WSAAsyncGetHostByName(Wnd, kLookupDone, "localhost", &B), 0u);
  }
};

winsock::TSocket Listener() {
  winsock::TSocket S = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(winsock::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  EXPECT_EQ(winsock::listen(S, 1), 0);
  return S;
}

TEST(TeardownTest, LeavesNoThreadObjectOrSocketAndNoReplyFollows) {
  TeardownPlatform();  // a clean start: earlier tests may have used the platform
  const int Threads = ThreadCount();
  const int Children = AppChildren();

  TLookups L;
  L.StartAll();
  const winsock::TSocket S = Listener();
  ASSERT_EQ(winsock::WSAAsyncSelect(S, L.Wnd, kSocketMsg, winsock::FD_ACCEPT), 0);
  const int Fd = winsock::FileDescriptorOf(S);
  ASSERT_GE(Fd, 0);
  EXPECT_GT(AppChildren(), Children) << "the pump and the lookup sink live in the application";

  TeardownPlatform();
  EXPECT_EQ(winsock::RunningLookupThreads(), 0);
  EXPECT_EQ(ThreadCount(), Threads) << "every lookup thread is joined";
  EXPECT_EQ(AppChildren(), Children) << "nothing of ours is left in the application";
  EXPECT_EQ(winsock::FileDescriptorOf(S), -1);
  errno = 0;
  EXPECT_EQ(::fcntl(Fd, F_GETFD), -1) << "the descriptor is closed";
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(IsWindow(L.Wnd));
  RunFor(50);
  EXPECT_EQ(L.Replies, 0) << "a forgotten lookup never answers";
  EXPECT_EQ(PendingMessageCount(), 0);

  TeardownPlatform();  // twice is harmless
}

TEST(TeardownTest, PlatformWorksAgainAfterwards) {
  TeardownPlatform();
  TLookups L;
  L.StartAll();
  ASSERT_TRUE(RunUntil([&] { return L.Replies == static_cast<int>(L.Bufs.size()); }));
  for (const auto& B : L.Bufs) EXPECT_FALSE(B.Addrs.empty());
  // A worker is joined as soon as its reply is in: none pile up.
  EXPECT_EQ(winsock::RunningLookupThreads(), 0);

  int Posted = 0;
  HWND W = AllocateHWnd([&](TMessage&) { ++Posted; });
  ASSERT_TRUE(PostMessage(W, WM_USER, 0, 0));
  ASSERT_TRUE(RunUntil([&] { return Posted == 1; }));
  DeallocateHWnd(W);
  DeallocateHWnd(L.Wnd);
}

}  // namespace
