#include "ide/WindowPlacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QVariant>
#include <algorithm>
#include <QWindow>
#include <QWidget>

namespace placement {

namespace {
const char* const kMaxPositionProperty = "zkMaxPosition";
// The classic sizing border; Qt gives no system-wide figure for it.
constexpr int kFrameSize = 4;
// The least of a window, across and down, that must lie on a screen.
constexpr int kMinVisible = 50;

// Bounds as given when a screen's work area shows at least a grip of them
// (kMinVisible across and down, or all of a smaller window); otherwise moved
// inside the nearest screen's work area, shrunk only to fit it, as the
// platform's placement call does with a window it would leave off screen.
QRect OnScreen(const QRect& Bounds) {
  const QList<QScreen*> Screens = QGuiApplication::screens();
  if (Screens.isEmpty()) return Bounds;
  // Enough of the window to see it and take hold of it.
  const auto Shows = [&Bounds](const QRect& Area) {
    const QRect Seen = Bounds.intersected(Area);
    return Seen.width() >= std::min(Bounds.width(), kMinVisible) &&
           Seen.height() >= std::min(Bounds.height(), kMinVisible) && !Seen.isEmpty();
  };
  for (QScreen* Screen : Screens)
    if (Shows(Screen->availableGeometry())) return Bounds;
  // The nearest screen: the one it overlaps most, else the closest one.
  QScreen* Nearest = Screens.front();
  int64_t BestOverlap = -1;
  int64_t BestDistance = INT64_MAX;
  for (QScreen* Screen : Screens) {
    const QRect Area = Screen->availableGeometry();
    const QRect Seen = Bounds.intersected(Area);
    const int64_t Overlap = Seen.isEmpty() ? 0 : int64_t{Seen.width()} * Seen.height();
    const int64_t Dx =
        std::max<int64_t>({0, int64_t{Area.left()} - Bounds.right(), int64_t{Bounds.left()} - Area.right()});
    const int64_t Dy =
        std::max<int64_t>({0, int64_t{Area.top()} - Bounds.bottom(), int64_t{Bounds.top()} - Area.bottom()});
    const int64_t Distance = Dx * Dx + Dy * Dy;
    if (Overlap > BestOverlap || (Overlap == BestOverlap && Distance < BestDistance)) {
      Nearest = Screen;
      BestOverlap = Overlap;
      BestDistance = Distance;
    }
  }
  // Moved inside its work area, whole, and shrunk only where it is larger.
  const QRect Area = Nearest->availableGeometry();
  const int Width = std::min(Bounds.width(), Area.width());
  const int Height = std::min(Bounds.height(), Area.height());
  const int Left = std::clamp(Bounds.left(), Area.left(), Area.left() + Area.width() - Width);
  const int Top = std::clamp(Bounds.top(), Area.top(), Area.top() + Area.height() - Height);
  return QRect(Left, Top, Width, Height);
}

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
  // No screen reaches beyond QWIDGETSIZE_MAX either way; kept within it,
  // QRect's own sums stay inside int.
  const auto Coordinate = [](int32_t Value) {
    return static_cast<int>(std::clamp<int64_t>(Value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  };
  // Bounds that no screen shows come back onto one.
  const QRect normal =
      OnScreen(QRect(Coordinate(r.Left), Coordinate(r.Top),
                     static_cast<int>(std::min<int64_t>(width, QWIDGETSIZE_MAX)),
                     static_cast<int>(std::min<int64_t>(height, QWIDGETSIZE_MAX))));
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
