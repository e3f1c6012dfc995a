#pragma once
// The IDE host stand-in: a main window with the host's menus, expert
// libraries loaded with dlopen, and project desktop files whose loads and
// saves are reported to the experts' notifiers.

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <map>
#include <vector>

#include "ide/ExptIntf.h"

class QMenu;
class THostToolServices;

class THostWindow : public QMainWindow {
 public:
  // The host's own section of the desktop file.
  static constexpr const char* kMainWindowSection = "Main Window";

  explicit THostWindow(QWidget* Parent = nullptr);
  ~THostWindow() override;

  // Loads an expert library and calls its entry; false (and reported) when
  // the library or its entry cannot be found.
  bool LoadExpert(const QString& Path);
  // Releases the experts, then unloads their libraries.
  void UnloadExperts();

  // What File > Open/Save Desktop do once the user has picked a file.
  void OpenDesktop(const QString& Path);
  void SaveDesktop(const QString& Path);

  // Shown in an error dialog and written to standard error.
  void ReportError(const QString& Message);
  const QStringList& Errors() const { return FErrors; }
  void ClearErrors() { FErrors.clear(); }
  void SetErrorDialogs(bool Show) { FErrorDialogs = Show; }

  QMenu* FileMenu() const { return FFileMenu; }
  QMenu* HelpMenu() const { return FHelpMenu; }
  const std::vector<TIExpert*>& Experts() const { return FExperts; }
  TIToolServices* ToolServices() const;

  // For the host's interface objects.
  bool AddNotifier(TIAddInNotifier* Notifier);
  bool RemoveNotifier(TIAddInNotifier* Notifier);
  void AddMenuAction(QAction* Action, TIMenuClickEvent Handler);
  void ForgetMenuAction(QAction* Action);
  bool RegisterExpert(TIExpert* Expert);

 private:
  struct TLibrary {
    void* Handle = nullptr;
    QString Path;
    TExpertTerminateProc Terminate = nullptr;
  };

  void BuildMenus();
  void MenuClick(QAction* Action);
  void NotifyFile(TFileNotification Code, const QString& Path);
  void LoadOwnSections(const QString& Path);
  void SaveOwnSections(const QString& Path);
  void ChooseAndOpenDesktop();
  void ChooseAndSaveDesktop();

  THostToolServices* FToolServices = nullptr;
  QMenu* FFileMenu = nullptr;
  QMenu* FHelpMenu = nullptr;
  std::vector<TLibrary> FLibraries;
  std::vector<TIExpert*> FExperts;
  std::vector<TIAddInNotifier*> FNotifiers;
  std::map<QAction*, TIMenuClickEvent> FHandlers;
  std::vector<QPointer<QAction>> FExpertActions;
  QStringList FErrors;
  bool FErrorDialogs = true;
};
