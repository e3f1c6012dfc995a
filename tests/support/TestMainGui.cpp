// gtest main for tests that create widgets: offscreen, or on the X display
// with a window manager that the test script starts (ZK_WM=1 marks the copy
// of a test that runs there; ZK_WM_DISPLAY names the display).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

#include "support/EventLoop.h"

// Read by LeakSanitizer in sanitized builds: on an X display Qt's platform
// keeps a D-Bus buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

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
  if (NoDisplay) {
    // Without a display the copy skips (CTest reads the gtest marker), or
    // fails where the display is required like the services.
    if (testsupport::ServicesRequired()) {
      std::fprintf(stderr, "ZK_WM_DISPLAY is not set: no window manager to run under\n");
      return 1;
    }
    std::printf("[  SKIPPED ] ZK_WM_DISPLAY is not set: no window manager to run under\n");
    return 0;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
