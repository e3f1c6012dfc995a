#pragma once
// The tool services the host hands to every expert library it loads.

#include "ide/ExptIntf.h"

class THostWindow;

class THostToolServices : public TIToolServices {
 public:
  explicit THostToolServices(THostWindow* Host) : FHost(Host) {}

  THandle GetParentHandle() override;
  TIMainMenuIntf* GetMainMenu() override;
  bool AddNotifier(TIAddInNotifier* AddInNotifier) override;
  bool RemoveNotifier(TIAddInNotifier* AddInNotifier) override;
  void RaiseException(const std::string& Message) override;

 private:
  THostWindow* FHost;
};
