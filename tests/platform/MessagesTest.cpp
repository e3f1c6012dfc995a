// Hidden message windows: posting order, dead windows, the quit message and
// the exception boundary.
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/EventLoop.h"

using testsupport::RunUntil;

namespace {

// Each delivery is logged as name:Msg:WParam. The handlers capture this, so the Recorder must
// outlive its windows.
struct Recorder {
  std::vector<std::string> Log;
  HWND Make(const std::string& Name) {
    return AllocateHWnd([this, Name](TMessage& M) {
      Log.push_back(Name + ":" + std::to_string(M.Msg) + ":" + std::to_string(M.WParam));
    });
  }
};

TEST(MessagesTest, DeliveredLaterInPostingOrderAcrossWindows) {
  Recorder R;
  HWND A = R.Make("a"), B = R.Make("b");
  // WM_USER + 1 logs as 1025, so WM_USER is 1024 here.
  EXPECT_TRUE(PostMessage(A, WM_USER + 1, 1, 0));
  EXPECT_TRUE(PostMessage(B, WM_USER + 1, 2, 0));
  EXPECT_TRUE(PostMessage(A, WM_USER + 2, 3, 0));
  EXPECT_TRUE(R.Log.empty()) << "posting must not deliver at once";
  ASSERT_TRUE(RunUntil([&] { return R.Log.size() == 3; }));
  // Delivery follows one posting order across both windows, not a separate order per window.
  EXPECT_EQ(R.Log, (std::vector<std::string>{"a:1025:1", "b:1025:2", "a:1026:3"}));
  DeallocateHWnd(A);
  DeallocateHWnd(B);
}

TEST(MessagesTest, DestroyedWindowGetsNothingAndHandlesAreNotReused) {
  Recorder R;
  HWND A = R.Make("a");
  PostMessage(A, WM_USER, 7, 0);
  // The message posted before deallocation is dropped, not delivered.
  DeallocateHWnd(A);
  EXPECT_FALSE(IsWindow(A));
  EXPECT_FALSE(PostMessage(A, WM_USER, 8, 0));
  HWND B = R.Make("b");
  EXPECT_NE(A, B);
  PostMessage(B, WM_USER, 9, 0);
  ASSERT_TRUE(RunUntil([&] { return !R.Log.empty(); }));
  // Extra loop time gives any stray delivery to A the chance to show up.
  testsupport::RunFor(20);
  EXPECT_EQ(R.Log, (std::vector<std::string>{"b:1024:9"}));
  DeallocateHWnd(B);
}

TEST(MessagesTest, WindowMayDestroyItselfInsideItsHandler) {
  int Calls = 0;
  HWND W = 0;
  W = AllocateHWnd([&](TMessage&) {
    ++Calls;
    // Deallocating inside the handler drops the second pending message.
    DeallocateHWnd(W);
  });
  PostMessage(W, WM_USER, 0, 0);
  PostMessage(W, WM_USER, 0, 0);
  testsupport::RunFor(30);
  EXPECT_EQ(Calls, 1);
}

TEST(MessagesTest, OwnPumpDispatchesOneAtATimeAndSeesQuit) {
  Recorder R;
  HWND A = R.Make("a");
  PostMessage(A, WM_USER, 1, 0);
  PostMessage(A, WM_USER, 2, 0);
  PostQuitMessage(0);
  bool Quit = false;
  // Each call dispatches at most one message.
  ASSERT_TRUE(PeekAndDispatchMessage(Quit));
  EXPECT_EQ(R.Log.size(), 1u);
  EXPECT_FALSE(Quit);
  while (PeekAndDispatchMessage(Quit) && !Quit) {
  }
  EXPECT_TRUE(Quit);
  EXPECT_EQ(R.Log.size(), 2u);
  DeallocateHWnd(A);
}

TEST(MessagesTest, ExceptionLeavingAHandlerReachesTheReportNotQt) {
  std::string Reported;
  // The handler captures Reported by reference, which is why the report is reset before the test
  // ends.
  SetApplicationExceptionReport([&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& Ex) {
      Reported = Ex.what();
    }
  });
  int After = 0;
  HWND A = AllocateHWnd([](TMessage&) { throw std::runtime_error("boom"); });
  HWND B = AllocateHWnd([&](TMessage&) { ++After; });
  PostMessage(A, WM_USER, 0, 0);
  PostMessage(B, WM_USER, 0, 0);
  // B's handler still runs after A's handler throws.
  ASSERT_TRUE(RunUntil([&] { return After == 1; }));
  EXPECT_EQ(Reported, "boom");
  SetApplicationExceptionReport(nullptr);
  DeallocateHWnd(A);
  DeallocateHWnd(B);
}

}  // namespace
