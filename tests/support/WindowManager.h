#pragma once
// Waiting for what a window manager does to a window some time after it is
// asked to (map, place, maximize, let go), and reading what it tells the X
// server. Off X11 (offscreen) the window-manager facts hold at once.
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace testsupport {

// Handles the events already queued, then runs the event loop until Done
// holds, 5 s at most. Callers check Done's facts themselves afterwards.
void Settle(const std::function<bool()>& Done);

// The window is shown on the screen (exposed).
bool Mapped(const QWidget* W);

// Maximized and spread over its screen's work area (a frame aside).
bool FillsItsScreen(const QWidget* W);

// True on an X display (the tests' copy labelled wm).
bool OnX11();

// The window manager has let go of a hidden window: it removed WM_STATE or
// set it to Withdrawn. Only then may the window be shown again without the
// manager's clean-up racing the new state.
bool Withdrawn(QWidget* W);

// An atom by name, and a 32-bit property of a window as the server holds it.
uint32_t Atom(const char* Name);
std::vector<uint32_t> Property(uint32_t Window, uint32_t Name);
uint32_t RootWindow();

}  // namespace testsupport
