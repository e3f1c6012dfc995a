#include "ide/LibApplication.h"

#include <QCoreApplication>
#include <QObject>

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
