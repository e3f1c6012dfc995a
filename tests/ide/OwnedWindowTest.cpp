// The library's windows, created the way the expert creates them, are owned
// windows of the host's main window for the window system as well as for Qt.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDialog>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ide/Forms.h"
#include "ide/LibApplication.h"
#include "support/EventLoop.h"

namespace {

// Plain stand-ins, built as the expert builds its windows: T(Owner), hidden.
class TPlainWindow : public QWidget {
 public:
  explicit TPlainWindow(QWidget* Owner) : QWidget(Owner, Qt::Window) { setGeometry(100, 100, 300, 200); }
};
class TPlainDialog : public QDialog {
 public:
  explicit TPlainDialog(QWidget* Owner) : QDialog(Owner) { setGeometry(150, 150, 300, 200); }
};

TPlainWindow* PlainWindow = nullptr;
TPlainDialog* PlainDialog = nullptr;

xcb_connection_t* X11() {
  auto* X = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return X ? X->connection() : nullptr;
}

xcb_atom_t Atom(const char* Name) {
  xcb_intern_atom_reply_t* Reply =
      xcb_intern_atom_reply(X11(), xcb_intern_atom(X11(), 0, static_cast<uint16_t>(strlen(Name)), Name), nullptr);
  const xcb_atom_t Result = Reply ? Reply->atom : XCB_ATOM_NONE;
  free(Reply);
  return Result;
}

// A property made of 32-bit window ids or cardinals, as the server holds it now.
std::vector<uint32_t> Property(xcb_window_t Window, xcb_atom_t Name) {
  std::vector<uint32_t> Values;
  xcb_get_property_reply_t* Reply = xcb_get_property_reply(
      X11(), xcb_get_property(X11(), 0, Window, Name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  if (Reply && Reply->format == 32) {
    const auto* Data = static_cast<const uint32_t*>(xcb_get_property_value(Reply));
    Values.assign(Data, Data + xcb_get_property_value_length(Reply) / 4);
  }
  free(Reply);
  return Values;
}

xcb_window_t Id(QWidget* W) { return static_cast<xcb_window_t>(W->winId()); }

xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(X11())).data->root; }

uint32_t TransientFor(QWidget* W) {
  const std::vector<uint32_t> V = Property(Id(W), XCB_ATOM_WM_TRANSIENT_FOR);
  return V.empty() ? 0 : V[0];
}

// Position in the window manager's stacking order, bottom first; -1 if absent.
int StackingIndex(QWidget* W) {
  const std::vector<uint32_t> Order = Property(Root(), Atom("_NET_CLIENT_LIST_STACKING"));
  const auto It = std::find(Order.begin(), Order.end(), Id(W));
  return It == Order.end() ? -1 : static_cast<int>(It - Order.begin());
}

bool Mapped(const QWidget* W) { return W->windowHandle() && W->windowHandle()->isExposed(); }

class OwnedWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FHost = std::make_unique<QWidget>(nullptr, Qt::Window);
    FHost->setWindowTitle("Host");
    FHost->setGeometry(10, 10, 700, 500);
    FHost->show();
    testsupport::RunUntil([this] { return Mapped(FHost.get()); });
    Application().SetMainWindow(FHost.get());
  }
  void TearDown() override {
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
    return {{"window", [] { CreateFormOnce(PlainWindow); return static_cast<QWidget*>(PlainWindow); }},
            {"dialog", [] { CreateFormOnce(PlainDialog); return static_cast<QWidget*>(PlainDialog); }}};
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
      testsupport::RunUntil([&] { return Mapped(W) && (!X11() || TransientFor(W) == Id(FHost.get())); });
      ASSERT_NE(W->windowHandle(), nullptr);
      EXPECT_EQ(W->windowHandle()->transientParent(), FHost->windowHandle());
      if (X11()) EXPECT_EQ(TransientFor(W), Id(FHost.get()));
      W->hide();
      testsupport::RunUntil([&] { return !Mapped(W); });
    }
  }
}

TEST_F(OwnedWindowTest, RaisingTheHostLeavesItsOwnedWindowsAboveIt) {
  if (!X11()) GTEST_SKIP() << "stacking is the window manager's: runs on the X display only";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Label);
    QWidget* W = c.Create();
    W->show();
    testsupport::RunUntil([&] { return Mapped(W) && TransientFor(W) == Id(FHost.get()); });
    // What a click on the host does: raise and activate it.
    FHost->raise();
    FHost->activateWindow();
    const xcb_atom_t Active = Atom("_NET_ACTIVE_WINDOW");
    testsupport::RunUntil([&] {
      const std::vector<uint32_t> A = Property(Root(), Active);
      return !A.empty() && A[0] == Id(FHost.get()) && StackingIndex(FHost.get()) >= 0;
    });
    EXPECT_GE(StackingIndex(FHost.get()), 0);
    EXPECT_GT(StackingIndex(W), StackingIndex(FHost.get()));
    W->hide();
    testsupport::RunUntil([&] { return !Mapped(W); });
  }
}

}  // namespace
