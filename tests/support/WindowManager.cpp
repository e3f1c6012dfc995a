/*
 * Test helpers that wait on and inspect what a window manager does to Qt widgets. The helpers talk
 * to the X server through the xcb connection Qt already holds. Without that connection
 * (offscreen), OnX11 is false, Withdrawn holds at once, and the property readers return NONE,
 * empty or 0.
 */
#include "support/WindowManager.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "support/EventLoop.h"

namespace testsupport {

namespace {
// Null unless a Qt GUI application exists and runs on the xcb platform, so every caller below
// doubles as an X11 check.
xcb_connection_t* Connection() {
  auto* X = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return X ? X->connection() : nullptr;
}
}  // namespace

void Settle(const std::function<bool()>& Done) {
  // A condition that already holds is not taken before the window has caught
  // up with what it was told.
  QCoreApplication::processEvents();
  RunUntil(Done, 5000);
}

bool Mapped(const QWidget* W) { return W->windowHandle() && W->windowHandle()->isExposed(); }

bool FillsItsScreen(const QWidget* W) {
  const QRect Area = W->screen()->availableGeometry();
  // The slack allows for a frame. For example, a 1920x1040 work area needs a maximized window
  // wider than 1888 and taller than 976 px whose centre lies inside the area.
  return W->isMaximized() && Area.contains(W->geometry().center()) && W->width() > Area.width() - 32 &&
         W->height() > Area.height() - 64;
}

bool OnX11() { return Connection() != nullptr; }

bool Withdrawn(QWidget* W) {
  if (!OnX11()) return true;
  const std::vector<uint32_t> State = Property(static_cast<uint32_t>(W->winId()), Atom("WM_STATE"));
  // A missing property or a first value of 0 both count as withdrawn.
  return State.empty() || State[0] == 0;
}

uint32_t Atom(const char* Name) {
  xcb_connection_t* C = Connection();
  if (!C) return XCB_ATOM_NONE;
  xcb_intern_atom_reply_t* Reply = xcb_intern_atom_reply(
      C, xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
  const xcb_atom_t Result = Reply ? Reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(Reply);
  return Result;
}

std::vector<uint32_t> Property(uint32_t Window, uint32_t Name) {
  std::vector<uint32_t> Values;
  xcb_connection_t* C = Connection();
  if (!C) return Values;
  xcb_get_property_reply_t* Reply = xcb_get_property_reply(
      C, xcb_get_property(C, 0, Window, Name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  if (Reply && Reply->format == 32) {
    const auto* Data = static_cast<const uint32_t*>(xcb_get_property_value(Reply));
    // The value length is in bytes, so it is divided by 4 to get the count of 32-bit values.
    Values.assign(Data, Data + xcb_get_property_value_length(Reply) / 4);
  }
  std::free(Reply);
  return Values;
}

uint32_t RootWindow() {
  xcb_connection_t* C = Connection();
  // The root of the first screen in the setup, or 0 off X11.
  return C ? xcb_setup_roots_iterator(xcb_get_setup(C)).data->root : 0;
}

}  // namespace testsupport
