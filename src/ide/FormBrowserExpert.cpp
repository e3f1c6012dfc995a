/*
 * Holds the expert that the host registers. Building it adds a Help-menu entry after the host's
 * HelpProgGuideSeparater item and registers a desktop notifier, and teardown undoes both. Clicking
 * the entry opens the newsreader window. Desktop loads and saves, passed on by the notifier,
 * restore or save that window's placement in an ini file. ToolServices must be set before the
 * constructor runs.
 */
#include "ide/FormBrowserExpert.h"

#include "ide/AddInNotifier.h"
#include "ide/DesktopPlacement.h"
#include "ide/ExpertStrings.h"
#include "ide/Forms.h"
#include "newsreader/ui/ExceptionReport.h"
#include "platform/IniFile.h"

// Stays null until the library's entry sets it, and Teardown checks it.
TIToolServices* ToolServices = nullptr;

TFormBrowserExpert::TFormBrowserExpert() {
  // A handler's failure is shown to the user and written to standard error;
  // the boxes go with the library's other windows.
  InstallWindowedExceptionReport(Application().MainWindow(),
                                 [](QWidget* Box) { Application().AddWindow(Box, {}); });
  try {
    InsertMenuEntry();
    FNotifier = new TAddInNotifier(this);
    // Created only once the menu step has succeeded, so a menu failure leaves no notifier behind.
    ToolServices->AddNotifier(FNotifier);
  } catch (...) {
    // A half-built expert undoes what it did, as its destructor would.
    Teardown();
    // Rethrown so that the library's entry can report the failure through the host.
    throw;
  }
}

TFormBrowserExpert::~TFormBrowserExpert() { Teardown(); }

// Nulls both fields after releasing them, so a second call does nothing.
void TFormBrowserExpert::Teardown() noexcept {
  if (FNotifier) {
    try {
      if (ToolServices) ToolServices->RemoveNotifier(FNotifier);
    } catch (...) {
      // The host could not take it back; it is released all the same.
    }
  }
  // The host keeps the entry itself; only our hold on it goes.
  if (FMenuItem) FMenuItem->Release();
  FMenuItem = nullptr;
  if (FNotifier) FNotifier->Release();
  FNotifier = nullptr;
}

void TFormBrowserExpert::InsertMenuEntry() {
  TIMainMenuIntf* mainMenu = ToolServices->GetMainMenu();
  // A host without a main menu gets no entry and no error.
  if (!mainMenu) return;
  TIMenuItemIntf* rootItems = nullptr;
  TIMenuItemIntf* found = nullptr;
  TIMenuItemIntf* helpMenu = nullptr;
  // Releases every reference obtained below, including the main menu, on the normal path and on
  // the throwing path.
  auto releaseAll = [&]() {
    ReleaseIntf(helpMenu);
    ReleaseIntf(found);
    ReleaseIntf(rootItems);
    ReleaseIntf(mainMenu);
  };
  try {
    rootItems = mainMenu->GetMenuItems();
    // The Help menu is found through one of its own items, the separator, whose parent is the
    // menu.
    if (rootItems) found = mainMenu->FindMenuItem("HelpProgGuideSeparater");
    if (found) helpMenu = found->GetParent();
    if (helpMenu) {
      // Goes right after the separator: a separator at index 4 gives the entry index 5. A null
      // result leaves the expert with no entry.
      FMenuItem = helpMenu->InsertItem(found->GetIndex() + 1, LoadStr(sMenuCaption),
                                       "HelpProjectExplorerItem", "", 0, 0, 0,
                                       MenuFlag(mfEnabled) | MenuFlag(mfVisible),
                                       [this](TIMenuItemIntf* Sender) { MenuItemClick(Sender); });
    }
  } catch (...) {
    releaseAll();
    throw;
  }
  releaseAll();
}

std::string TFormBrowserExpert::GetName() { return LoadStr(sExpertName); }
std::string TFormBrowserExpert::GetAuthor() { return std::string(); }
std::string TFormBrowserExpert::GetComment() { return std::string(); }
std::string TFormBrowserExpert::GetPage() { return std::string(); }
uintptr_t TFormBrowserExpert::GetGlyph() { return 0; }
TExpertStyle TFormBrowserExpert::GetStyle() { return esAddIn; }
TExpertState TFormBrowserExpert::GetState() { return 0; }
std::string TFormBrowserExpert::GetIDString() { return "Brelmont.Zorniak"; }
std::string TFormBrowserExpert::GetMenuText() { return std::string(); }
void TFormBrowserExpert::Execute() {}

// Both windows are created on the first click only and reused afterwards, and the newsreader
// window then comes to the front.
void TFormBrowserExpert::MenuItemClick(TIMenuItemIntf* Sender) {
  CreateFormOnce(ZorniakForm);
  CreateFormOnce(KonfiguracjaForm);
  ZorniakForm->show();
  ZorniakForm->raise();
  ZorniakForm->activateWindow();
}

// When the section lacks Create=true, an existing newsreader window is hidden rather than created.
void TFormBrowserExpert::DesktopLoad(const std::string& FileName) {
  TIniFile ini(FileName);
  if (ini.ReadBool(kDesktopSection, "Create", false)) {
    CreateFormOnce(ZorniakForm);
    RestorePlacement(ZorniakForm, ini);
  } else if (ZorniakForm) {
    ZorniakForm->hide();
  }
}

// Writes nothing for a window that was never created.
void TFormBrowserExpert::DesktopSave(const std::string& FileName) {
  TIniFile ini(FileName);
  if (ZorniakForm) SavePlacement(ZorniakForm, ini);
}
