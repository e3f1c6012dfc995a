/*
 * Hands the host's project desktop load and save notifications to the expert and ignores every
 * other notification and event, leaving Cancel untouched.
 */
#include "ide/AddInNotifier.h"

#include "ide/FormBrowserExpert.h"

void TAddInNotifier::FileNotification(TFileNotification NotifyCode, const std::string& FileName,
                                      bool& Cancel) {
  switch (NotifyCode) {
    case fnProjectDesktopLoad: FExpert->DesktopLoad(FileName); break;
    case fnProjectDesktopSave: FExpert->DesktopSave(FileName); break;
    default: break;
  }
}

void TAddInNotifier::EventNotification(TEventNotification NotifyCode, bool& Cancel) {}
