#include "ide/LibApplication.h"

#include <QCoreApplication>
#include <QObject>

#include "ide/OwnedWindow.h"
#include "platform/Teardown.h"

TLibApplication::~TLibApplication() {
  // Runs when the library is unloaded. Without the host's QApplication there
  // is nothing left to tear down. The windows go first: they close their
  // connections; then the platform leaves nothing of ours in the host.
  if (!QCoreApplication::instance()) return;
  DestroyWindows();
  TeardownPlatform();
}

void TLibApplication::AddWindow(QWidget* Window, std::function<void()> OnDestroyed) {
  FWindows.emplace_back(Window);
  // Owned by the host's main window for the window manager too, so that the
  // host cannot come up over them.
  ownership::SetWindowOwner(Window, FMainWindow);
  if (OnDestroyed) QObject::connect(Window, &QObject::destroyed, std::move(OnDestroyed));
}

void TLibApplication::DestroyWindows() {
  while (!FWindows.empty()) {
    QPointer<QWidget> w = FWindows.back();
    FWindows.pop_back();
    delete w.data();
  }
}

TLibApplication& Application() {
  static TLibApplication app;
  return app;
}
