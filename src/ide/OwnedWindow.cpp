#include "ide/OwnedWindow.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/Messages.h"

namespace ownership {

namespace {

// Lives as a child of the owned window and renews the link on every show.
class TOwnerLink : public QObject {
 public:
  TOwnerLink(QWidget* Window, QWidget* Owner) : QObject(Window), FWindow(Window), FOwner(Owner) {
    Window->installEventFilter(this);
  }

  void Apply() {
    if (!FWindow || !FOwner || !FWindow->isWindow()) return;
    QWidget* OwnerWindow = FOwner->window();
    if (OwnerWindow == FWindow) return;
    QWindow* Handle = FWindow->windowHandle();
    QWindow* OwnerHandle = OwnerWindow->windowHandle();
    if (Handle && OwnerHandle && Handle->transientParent() != OwnerHandle)
      Handle->setTransientParent(OwnerHandle);
    // Qt's X11 back end writes WM_TRANSIENT_FOR for dialogs only, and clears
    // it on every show of any other window; the newsreader window is a plain
    // window, so the property is written here, after each show.
    if (auto* X11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
      if (xcb_connection_t* Connection = X11->connection()) {
        const xcb_window_t Owner = static_cast<xcb_window_t>(OwnerWindow->winId());
        xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(FWindow->winId()),
                            XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &Owner);
        xcb_flush(Connection);
      }
    }
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // The show event comes before the platform shows the window (and clears
    // the property), so the link is renewed once that is done.
    if (Watched == FWindow && Event->type() == QEvent::Show)
      QTimer::singleShot(0, this, [this]() { GuardedCall([this]() { Apply(); }); });
    return false;
  }

 private:
  QPointer<QWidget> FWindow;
  QPointer<QWidget> FOwner;
};

}  // namespace

void SetWindowOwner(QWidget* Window, QWidget* Owner) {
  if (!Window || !Owner || !Window->isWindow()) return;
  auto* Link = new TOwnerLink(Window, Owner);
  if (Window->isVisible()) Link->Apply();
}

}  // namespace ownership
