/*
 * Passes the expert-facing tool services through to the host window. The parent handle is the
 * window itself and the main menu is a new wrapper over its bar. Notifier registration and error
 * reports go straight to the host.
 */
#include "host/HostToolServices.h"

#include <QMenuBar>

#include "host/HostMenu.h"
#include "host/HostWindow.h"

THandle THostToolServices::GetParentHandle() { return static_cast<QWidget*>(FHost); }

TIMainMenuIntf* THostToolServices::GetMainMenu() {
  return FHost->menuBar() ? new THostMainMenu(FHost, FHost->menuBar()) : nullptr;
}

bool THostToolServices::AddNotifier(TIAddInNotifier* AddInNotifier) {
  return FHost->AddNotifier(AddInNotifier);
}

bool THostToolServices::RemoveNotifier(TIAddInNotifier* AddInNotifier) {
  return FHost->RemoveNotifier(AddInNotifier);
}

void THostToolServices::RaiseException(const std::string& Message) {
  FHost->ReportError(QString::fromLocal8Bit(Message.data(), static_cast<qsizetype>(Message.size())));
}
