#include "ide/DesktopPlacement.h"

#include <QWidget>
#include <algorithm>

#include "ide/WindowPlacement.h"
#include "platform/IniFile.h"

using namespace placement;

const char* const kDesktopSection = "Zorniak";

namespace {

enum : int32_t { kStateNormal = 0, kStateMinimized = 1, kStateMaximized = 2 };

int32_t ShowState(const QWidget* Window) {
  if (Window->isMinimized()) return kStateMinimized;
  if (Window->isMaximized()) return kStateMaximized;
  return kStateNormal;
}

// Sizes read from the file are kept to what a window can take.
int32_t ClampSize(int32_t Size) { return std::clamp<int32_t>(Size, 0, QWIDGETSIZE_MAX); }

}  // namespace

void SavePlacement(QWidget* Window, TIniFile& Ini) {
  if (!Window->isVisible()) return;
  const int32_t state = ShowState(Window);
  Ini.WriteBool(kDesktopSection, "Create", true);
  Ini.WriteBool(kDesktopSection, "Visible", Window->isVisible());
  Ini.WriteInteger(kDesktopSection, "State", state);
  if (state == kStateNormal) {
    const QRect g = Window->geometry();
    Ini.WriteInteger(kDesktopSection, "Left", g.left());
    Ini.WriteInteger(kDesktopSection, "Top", g.top());
    Ini.WriteInteger(kDesktopSection, "Width", g.width());
    Ini.WriteInteger(kDesktopSection, "Height", g.height());
    return;
  }
  TWindowPlacement p;
  p.Length = sizeof(TWindowPlacement);
  GetWindowPlacement(Window, &p);
  const TRect& r = p.NormalPosition;
  Ini.WriteInteger(kDesktopSection, "Left", r.Left);
  Ini.WriteInteger(kDesktopSection, "Top", r.Top);
  Ini.WriteInteger(kDesktopSection, "Width", r.Right - r.Left);
  Ini.WriteInteger(kDesktopSection, "Height", r.Bottom - r.Top);
  Ini.WriteInteger(kDesktopSection, "MaxLeft", p.MaxPosition.X);
  Ini.WriteInteger(kDesktopSection, "MaxTop", p.MaxPosition.Y);
  if (state == kStateMaximized) {
    Ini.WriteInteger(kDesktopSection, "MaxWidth", Window->width());
    Ini.WriteInteger(kDesktopSection, "MaxHeight", Window->height());
  }
}

void RestorePlacement(QWidget* Window, TIniFile& Ini) {
  if (!Ini.ReadBool(kDesktopSection, "Create", false)) return;
  // Placed where the file says: neither Qt nor the window manager picks a place.
  Window->setAttribute(Qt::WA_Moved);
  const bool visible = Ini.ReadBool(kDesktopSection, "Visible", false);
  const int32_t state = Ini.ReadInteger(kDesktopSection, "State", kStateNormal) & 0xFF;
  const QRect g = Window->geometry();
  const int32_t left = Ini.ReadInteger(kDesktopSection, "Left", g.left());
  const int32_t top = Ini.ReadInteger(kDesktopSection, "Top", g.top());
  const int32_t width = ClampSize(Ini.ReadInteger(kDesktopSection, "Width", g.width()));
  const int32_t height = ClampSize(Ini.ReadInteger(kDesktopSection, "Height", g.height()));

  TWindowPlacement p;
  p.Length = sizeof(TWindowPlacement);
  // Right and bottom saturate instead of wrapping around.
  p.NormalPosition = {left, top, static_cast<int32_t>(std::min<int64_t>(int64_t{left} + width, INT32_MAX)),
                      static_cast<int32_t>(std::min<int64_t>(int64_t{top} + height, INT32_MAX))};
  p.MaxPosition = {Ini.ReadInteger(kDesktopSection, "MaxLeft", -GetSystemMetrics(SM_CXFRAME)),
                   Ini.ReadInteger(kDesktopSection, "MaxTop", -GetSystemMetrics(SM_CYFRAME))};
  // Low bytes other than 0, 1, 2 come back normal.
  p.ShowCmd = state == kStateMinimized   ? SW_SHOWMINIMIZED
              : state == kStateMaximized ? SW_SHOWMAXIMIZED
                                         : SW_SHOWNORMAL;
  p.Flags = 0;
  SetWindowPlacement(Window, &p);

  // A maximized window has the size its screen or window manager gives it:
  // resizing it would end the maximized state and leave that size as its
  // normal bounds, losing the saved ones. So the saved maximized size only
  // applies to a window that did not become maximized.
  if (state == kStateMaximized && !Window->isMaximized()) {
    const int32_t maxWidth = ClampSize(Ini.ReadInteger(kDesktopSection, "MaxWidth", Window->width()));
    const int32_t maxHeight = ClampSize(Ini.ReadInteger(kDesktopSection, "MaxHeight", Window->height()));
    const QRect current = Window->geometry();
    if (maxWidth != current.width() || maxHeight != current.height())
      Window->setGeometry(current.x(), current.y(), maxWidth, maxHeight);
  }
  Window->setVisible(visible);
}
