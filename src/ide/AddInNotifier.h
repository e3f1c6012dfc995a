#pragma once
// Hears the host's file notifications and hands desktop loads and saves to
// its expert.

#include "ide/ExptIntf.h"

class TFormBrowserExpert;

class TAddInNotifier : public TIAddInNotifier {
 public:
  explicit TAddInNotifier(TFormBrowserExpert* Expert) : FExpert(Expert) {}

  void FileNotification(TFileNotification NotifyCode, const std::string& FileName,
                        bool& Cancel) override;
  void EventNotification(TEventNotification NotifyCode, bool& Cancel) override;

 private:
  TFormBrowserExpert* FExpert;  // not owned
};
