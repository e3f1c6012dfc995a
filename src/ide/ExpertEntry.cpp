// The library's one export: the host calls it once after loading us.
#include <QWidget>
#include <exception>

#include "ide/FormBrowserExpert.h"
#include "ide/LibApplication.h"

extern "C" __attribute__((visibility("default"))) bool INITEXPERT0017(
    TIToolServices* AToolServices, TExpertRegisterProc RegisterProc,
    TExpertTerminateProc* Terminate) {
  const bool result = true;
  if (!AToolServices) return result;  // no host to register with or report to
  bool failed = false;
  std::string error;
  try {
    ToolServices = AToolServices;
    Application().SetMainWindow(static_cast<QWidget*>(ToolServices->GetParentHandle()));
    TFormBrowserExpert* expert = new TFormBrowserExpert();
    if (RegisterProc) RegisterProc(expert);
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  } catch (...) {
    failed = true;
    error = "Unknown error in " ZK_EXPERT_ENTRY_NAME;
  }
  // Reported outside the handler, so a host that raises from here does not
  // leave an exception half handled.
  if (failed) ToolServices->RaiseException(error);
  return result;
}
