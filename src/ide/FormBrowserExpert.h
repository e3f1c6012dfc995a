#pragma once
// The expert the host holds while the library is loaded: its Help-menu
// entry opens the newsreader window, its notifier keeps the window's
// placement in the project's desktop file.

#include <string>

#include "ide/ExptIntf.h"

class TAddInNotifier;

// The host's tool services, set by the library's entry.
extern TIToolServices* ToolServices;

class TFormBrowserExpert : public TIExpert {
 public:
  // Inserts the Help-menu entry where the host's menu allows it and
  // registers the notifier. Needs ToolServices.
  TFormBrowserExpert();

  std::string GetName() override;
  std::string GetAuthor() override;
  std::string GetComment() override;
  std::string GetPage() override;
  uintptr_t GetGlyph() override;
  TExpertStyle GetStyle() override;
  TExpertState GetState() override;
  std::string GetIDString() override;
  std::string GetMenuText() override;
  void Execute() override;

  void MenuItemClick(TIMenuItemIntf* Sender);
  void DesktopLoad(const std::string& FileName);
  void DesktopSave(const std::string& FileName);

  TIMenuItemIntf* MenuItem() const { return FMenuItem; }
  TAddInNotifier* Notifier() const { return FNotifier; }

 protected:
  ~TFormBrowserExpert() override;

 private:
  void InsertMenuEntry();
  void Teardown() noexcept;

  TIMenuItemIntf* FMenuItem = nullptr;
  TAddInNotifier* FNotifier = nullptr;
};
