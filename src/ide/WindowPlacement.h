#pragma once
// The platform's window placement record and calls, on Qt top-level windows.
// Bounds are the window's geometry() (client area in global coordinates),
// which setGeometry() takes back unchanged.

#include <cstdint>

class QWidget;

namespace placement {

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct TWindowPlacement {
  uint32_t Length = 0;  // set to sizeof(TWindowPlacement) before each use
  uint32_t Flags = 0;
  uint32_t ShowCmd = 0;
  TPoint MinPosition;  // not used
  TPoint MaxPosition;
  TRect NormalPosition;
};
static_assert(sizeof(TWindowPlacement) == 44);

constexpr uint32_t SW_SHOWNORMAL = 1;
constexpr uint32_t SW_SHOWMINIMIZED = 2;
constexpr uint32_t SW_SHOWMAXIMIZED = 3;

constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;

// Show command, normal bounds (also while minimized or maximized) and the
// maximized position. False when Length is wrong or there is no window.
bool GetWindowPlacement(QWidget* Window, TWindowPlacement* Placement);

// Gives the window those normal bounds and shows it in that show state; the
// maximized position is kept with the window. Unknown show commands show it
// normal. Normal bounds that no screen shows come back onto the nearest one.
bool SetWindowPlacement(QWidget* Window, const TWindowPlacement* Placement);

// The sizing frame's width and height; 0 for other indexes.
int GetSystemMetrics(int Index);

}  // namespace placement
