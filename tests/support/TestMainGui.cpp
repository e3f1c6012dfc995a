// gtest main for tests that create widgets: offscreen, or on the X display
// with a window manager that the test script starts (ZK_WM=1 marks the copy
// of a test that runs there; ZK_WM_DISPLAY names the display).
#include <QApplication>
#include <gtest/gtest.h>

#include "support/EventLoop.h"

namespace {

// With no display for the window-manager copy, every test of it skips, or
// fails when the services (and the display) are required.
class TNoWindowManager : public ::testing::Environment {
 public:
  void SetUp() override {
    if (testsupport::ServicesRequired()) FAIL() << "ZK_WM_DISPLAY is not set: no window manager to run under";
    GTEST_SKIP() << "ZK_WM_DISPLAY is not set: no window manager to run under";
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool NoDisplay = false;
  if (qEnvironmentVariableIntValue("ZK_WM") == 1) {
    const QByteArray Display = qgetenv("ZK_WM_DISPLAY");
    NoDisplay = Display.isEmpty();
    if (!NoDisplay) {
      qputenv("DISPLAY", Display);
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
  }
  if (NoDisplay || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (NoDisplay) ::testing::AddGlobalTestEnvironment(new TNoWindowManager);
  return RUN_ALL_TESTS();
}
