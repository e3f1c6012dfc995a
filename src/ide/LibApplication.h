#pragma once
// The library's application object: it knows the host's main window, which
// owns every top-level window the library creates, and it destroys those
// windows when the library is unloaded, then tears the platform down (sockets,
// lookup threads, message pump) so that nothing of the library outlives it.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class TLibApplication {
 public:
  TLibApplication() = default;
  ~TLibApplication();
  TLibApplication(const TLibApplication&) = delete;
  TLibApplication& operator=(const TLibApplication&) = delete;

  // The owner of the library's windows; none leaves them unowned.
  QWidget* MainWindow() const { return FMainWindow; }
  void SetMainWindow(QWidget* Window) { FMainWindow = Window; }

  // Takes a window the library created; OnDestroyed runs when it goes,
  // whoever destroys it (this object, or the host's main window).
  void AddWindow(QWidget* Window, std::function<void()> OnDestroyed);

  // Destroys the windows still alive, newest first.
  void DestroyWindows();

 private:
  QPointer<QWidget> FMainWindow;
  std::vector<QPointer<QWidget>> FWindows;
};

// The one application object of the loaded library.
TLibApplication& Application();
