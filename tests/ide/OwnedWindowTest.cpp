// The library's windows, created the way the expert creates them, are owned
// windows of the host's main window for the window system as well as for Qt.
#include <gtest/gtest.h>
#include <xcb/xproto.h>

#include <QDialog>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ide/Forms.h"
#include "ide/LibApplication.h"
#include "support/EventLoop.h"
#include "support/WindowManager.h"

namespace {

// Plain stand-ins, built as the expert builds its windows: T(Owner), hidden.
class TPlainWindow : public QWidget {
 public:
  // Qt::Window makes this widget a top-level window even though it has a parent, so the parent
  // acts as its owner rather than containing it; the geometry gives it a size before its first
  // show.
  explicit TPlainWindow(QWidget* Owner) : QWidget(Owner, Qt::Window) { setGeometry(100, 100, 300, 200); }
};
class TPlainDialog : public QDialog {
 public:
  // A QDialog with a parent is a top-level window by default, so no window flag is passed here.
  explicit TPlainDialog(QWidget* Owner) : QDialog(Owner) { setGeometry(150, 150, 300, 200); }
};

// Shared by all tests: Create hands these to CreateFormOnce by reference, and TearDown expects
// DestroyWindows to have set both back to null.
TPlainWindow* PlainWindow = nullptr;
TPlainDialog* PlainDialog = nullptr;

using testsupport::Atom;
using testsupport::Mapped;
using testsupport::Property;

// winId creates the native window if there is none yet, so this id is valid even before the first
// show.
uint32_t Id(QWidget* W) { return static_cast<xcb_window_t>(W->winId()); }

uint32_t TransientFor(QWidget* W) {
  const std::vector<uint32_t> V = Property(Id(W), XCB_ATOM_WM_TRANSIENT_FOR);
  // An absent property gives 0, which never matches the host's id, so callers keep waiting instead
  // of passing early.
  return V.empty() ? 0 : V[0];
}

// Position in the window manager's stacking order, bottom first; -1 if absent.
int StackingIndex(QWidget* W) {
  const std::vector<uint32_t> Order = Property(testsupport::RootWindow(), Atom("_NET_CLIENT_LIST_STACKING"));
  const auto It = std::find(Order.begin(), Order.end(), Id(W));
  // Example: with the root's list {A, Host, W}, the host gives 1 and W gives 2, so a higher index
  // means higher in the stack.
  return It == Order.end() ? -1 : static_cast<int>(It - Order.begin());
}

class OwnedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHost = std::make_unique<QWidget>(nullptr, Qt::Window);
    FHost->setWindowTitle("Host");
    FHost->setGeometry(10, 10, 700, 500);
    FHost->show();
    // The host is mapped before it becomes the main window, so every window the tests create has a
    // shown owner to point at.
    testsupport::Settle([this] { return Mapped(FHost.get()); });
    Application().SetMainWindow(FHost.get());
  }
  void TearDown() override {
    // DestroyWindows must reset the two globals to null; the checks below verify that, so a later
    // test starts with nothing created.
    Application().DestroyWindows();
    Application().SetMainWindow(nullptr);
    EXPECT_EQ(PlainWindow, nullptr);
    EXPECT_EQ(PlainDialog, nullptr);
  }

  struct Case {
    const char* Label;
    std::function<QWidget*()> Create;
  };
  static std::vector<Case> Cases() {
    // Both kinds go through the one template below; the lambdas capture nothing because the
    // pointers they fill are globals.
    return {{"window", [] { return Create(PlainWindow); }}, {"dialog", [] { return Create(PlainDialog); }}};
  }
  template <class T>
  static QWidget* Create(T*& Reference) {
    // Whatever CreateFormOnce stores through the reference is what the test gets back and checks.
    CreateFormOnce(Reference);
    return Reference;
  }

  std::unique_ptr<QWidget> FHost;
};

TEST_F(OwnedWindowTest, WindowsAreOwnedByTheHostWindowAfterEveryShow) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Label);
    QWidget* W = c.Create();
    ASSERT_NE(W, nullptr);
    EXPECT_FALSE(W->isVisible()) << "a new window is hidden";
    // Qt clears the window system's mark on every show of a plain window.
    for (int Show = 1; Show <= 2; ++Show) {
      SCOPED_TRACE(Show);
      W->show();
      // On X11 the wait also covers WM_TRANSIENT_FOR pointing at the host, since Qt sets it
      // shortly after mapping; elsewhere only mapping is awaited.
      testsupport::Settle(
          [&] { return Mapped(W) && (!testsupport::OnX11() || TransientFor(W) == Id(FHost.get())); });
      ASSERT_NE(W->windowHandle(), nullptr);
      EXPECT_EQ(W->windowHandle()->transientParent(), FHost->windowHandle());
      if (testsupport::OnX11()) {
        EXPECT_EQ(TransientFor(W), Id(FHost.get()));
      }
      W->hide();
      // Waiting for the unmap makes the next pass's show a fresh map, which is the case where the
      // mark is cleared.
      testsupport::Settle([&] { return !Mapped(W); });
    }
  }
}

TEST_F(OwnedWindowTest, RaisingTheHostLeavesItsOwnedWindowsAboveIt) {
  if (!testsupport::OnX11()) GTEST_SKIP() << "stacking is the window manager's: runs on the X display only";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Label);
    QWidget* W = c.Create();
    W->show();
    testsupport::Settle([&] { return Mapped(W) && TransientFor(W) == Id(FHost.get()); });
    // What a click on the host does: raise and activate it.
    FHost->raise();
    FHost->activateWindow();
    const uint32_t Active = Atom("_NET_ACTIVE_WINDOW");
    testsupport::Settle([&] {
      const std::vector<uint32_t> A = Property(testsupport::RootWindow(), Active);
      // Both the active window and its place in the stacking list are awaited, so the comparison
      // below does not race the window manager.
      return !A.empty() && A[0] == Id(FHost.get()) && StackingIndex(FHost.get()) >= 0;
    });
    EXPECT_GE(StackingIndex(FHost.get()), 0);
    // The owned window must sit strictly above the host right after the host is raised.
    EXPECT_GT(StackingIndex(W), StackingIndex(FHost.get()));
    W->hide();
    testsupport::Settle([&] { return !Mapped(W); });
  }
}

}  // namespace
