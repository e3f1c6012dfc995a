#include "ide/WindowPlacement.h"

#include <QRect>
#include <algorithm>
#include <QVariant>
#include <QWindow>
#include <QWidget>

namespace placement {

namespace {
const char* const kMaxPositionProperty = "zkMaxPosition";
// The classic sizing border; Qt gives no system-wide figure for it.
constexpr int kFrameSize = 4;
}  // namespace

bool GetWindowPlacement(QWidget* Window, TWindowPlacement* Placement) {
  if (!Window || !Placement || Placement->Length != sizeof(TWindowPlacement)) return false;
  Placement->Flags = 0;
  Placement->ShowCmd = Window->isMinimized()   ? SW_SHOWMINIMIZED
                       : Window->isMaximized() ? SW_SHOWMAXIMIZED
                                               : SW_SHOWNORMAL;
  QRect normal = Window->normalGeometry();
  if (!normal.isValid()) normal = Window->geometry();
  Placement->NormalPosition = {normal.left(), normal.top(), normal.left() + normal.width(),
                               normal.top() + normal.height()};
  QPoint maxPos(-1, -1);
  if (Window->isMaximized() && !Window->isMinimized()) {
    maxPos = Window->pos();
  } else if (QVariant stored = Window->property(kMaxPositionProperty); stored.isValid()) {
    maxPos = stored.toPoint();
  }
  Placement->MaxPosition = {maxPos.x(), maxPos.y()};
  Placement->MinPosition = {-1, -1};
  return true;
}

bool SetWindowPlacement(QWidget* Window, const TWindowPlacement* Placement) {
  if (!Window || !Placement || Placement->Length != sizeof(TWindowPlacement)) return false;
  Window->setProperty(kMaxPositionProperty,
                      QPoint(Placement->MaxPosition.X, Placement->MaxPosition.Y));
  const TRect& r = Placement->NormalPosition;
  // In 64 bits: the record may come from a file and hold anything.
  const int64_t width = std::max<int64_t>(0, int64_t{r.Right} - r.Left);
  const int64_t height = std::max<int64_t>(0, int64_t{r.Bottom} - r.Top);
  const QRect normal(r.Left, r.Top, static_cast<int>(std::min<int64_t>(width, QWIDGETSIZE_MAX)),
                     static_cast<int>(std::min<int64_t>(height, QWIDGETSIZE_MAX)));
  // The normal bounds are set in the normal state, so that Qt keeps them
  // as the bounds to come back to from a minimized or maximized state.
  Window->setWindowState(Window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized |
                                                   Qt::WindowFullScreen));
  Window->setGeometry(normal);
  // Qt holds a hidden window's new bounds back from its platform window,
  // which would then return from maximized or minimized to the old ones.
  if (!Window->isVisible())
    if (QWindow* handle = Window->windowHandle()) handle->setGeometry(normal);
  switch (Placement->ShowCmd) {
    case SW_SHOWMINIMIZED: Window->showMinimized(); break;
    case SW_SHOWMAXIMIZED: Window->showMaximized(); break;
    default: Window->showNormal(); break;
  }
  return true;
}

int GetSystemMetrics(int Index) {
  return (Index == SM_CXFRAME || Index == SM_CYFRAME) ? kFrameSize : 0;
}

}  // namespace placement
