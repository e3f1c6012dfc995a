/*
 * Hosts expert libraries in a Qt main window. LoadExpert opens a library with dlopen, calls its
 * entry with the tool services and a register procedure that routes back through gHost, and
 * records the library with its terminate procedure. Experts, notifiers and menu actions added by
 * experts collect in the window's containers, and UnloadExperts tears them down in a fixed order
 * before closing the libraries. Desktop files carry the window's own geometry section, and every
 * notifier hears of each load or save. Errors from all of these paths go through ReportError.
 */
#include "host/HostWindow.h"

#include <dlfcn.h>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>
#include <exception>
#include <iostream>

#include "host/HostMenu.h"
#include "host/HostToolServices.h"
#include "platform/IniFile.h"

namespace {

// The register procedure is a plain function: it finds its host here.
THostWindow* gHost = nullptr;

// With no host alive, the expert passed in is released at once rather than kept, and registration
// reports failure.
bool RegisterProc(TIExpert* Expert) {
  if (!gHost) {
    if (Expert) Expert->Release();
    return false;
  }
  return gHost->RegisterExpert(Expert);
}

// QFile::encodeName gives the file-system encoding's bytes, which dlopen and the ini reader
// expect.
std::string LocalPath(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

QAction* AddItem(QMenu* Menu, const QString& Caption, const char* Name) {
  QAction* a = Menu->addAction(Caption);
  a->setObjectName(Name);
  return a;
}

QAction* AddSeparator(QMenu* Menu, const char* Name) {
  QAction* a = Menu->addSeparator();
  a->setObjectName(Name);
  return a;
}

}  // namespace

// The most recently constructed window becomes the global host that RegisterProc forwards to.
THostWindow::THostWindow(QWidget* Parent) : QMainWindow(Parent) {
  gHost = this;
  setObjectName("AppBuilder");
  setWindowTitle("Zorniak Host");
  FToolServices = new THostToolServices(this);
  BuildMenus();
  auto* centre = new QLabel("No project", this);
  centre->setAlignment(Qt::AlignCenter);
  setCentralWidget(centre);
  // statusBar() creates the status bar as a side effect, giving status tips from inserted items a
  // place to show.
  statusBar();
  resize(800, 200);
}

// Experts and libraries go before the tool services they were handed. gHost is cleared only if it
// still points here, so a newer window stays registered.
THostWindow::~THostWindow() {
  UnloadExperts();
  FToolServices->Release();
  if (gHost == this) gHost = nullptr;
}

// The object names set here are the keys experts pass to FindMenuItem, compared without regard to
// case. The disabled View and Help entries are there to be found and extended.
void THostWindow::BuildMenus() {
  menuBar()->setObjectName("MainMenu1");
  FFileMenu = menuBar()->addMenu("&File");
  FFileMenu->menuAction()->setObjectName("FileMenu");
  connect(AddItem(FFileMenu, "&Open Desktop...", "FileOpenDesktopItem"), &QAction::triggered, this,
          [this]() { ChooseAndOpenDesktop(); });
  connect(AddItem(FFileMenu, "&Save Desktop...", "FileSaveDesktopItem"), &QAction::triggered, this,
          [this]() { ChooseAndSaveDesktop(); });
  AddSeparator(FFileMenu, "FileExitSeparator");
  connect(AddItem(FFileMenu, "E&xit", "FileExitItem"), &QAction::triggered, this,
          [this]() { close(); });

  QMenu* view = menuBar()->addMenu("&View");
  view->menuAction()->setObjectName("ViewsMenu");
  AddItem(view, "&Project Manager", "ViewPrjMgrItem")->setEnabled(false);

  FHelpMenu = menuBar()->addMenu("&Help");
  FHelpMenu->menuAction()->setObjectName("HelpMenu");
  AddItem(FHelpMenu, "&Contents", "HelpContentsItem")->setEnabled(false);
  AddItem(FHelpMenu, "&Keyword Search", "HelpKeywordItem")->setEnabled(false);
  AddItem(FHelpMenu, "&Programmer's Guide", "HelpProgGuideItem")->setEnabled(false);
  AddSeparator(FHelpMenu, "HelpProgGuideSeparater");
  AddSeparator(FHelpMenu, "HelpAboutSeparator");
  connect(AddItem(FHelpMenu, "&About...", "HelpAboutItem"), &QAction::triggered, this, [this]() {
    QMessageBox::about(this, "About", "Zorniak Host: a stand-in for the IDE that loads experts.");
  });
}

TIToolServices* THostWindow::ToolServices() const { return FToolServices; }

bool THostWindow::LoadExpert(const QString& Path) {
  const std::string path = LocalPath(Path);
  // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here and is
  // reported. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    ReportError(QString("Cannot load expert library %1: %2").arg(Path, why ? why : "unknown error"));
    return false;
  }
  // Clears any stale error so that a later dlerror describes only this dlsym.
  dlerror();
  auto init = reinterpret_cast<TExpertInitProc>(dlsym(handle, ZK_EXPERT_ENTRY_NAME));
  if (!init) {
    dlclose(handle);
    ReportError(QString("%1 is not an expert library: it has no %2").arg(Path, ZK_EXPERT_ENTRY_NAME));
    return false;
  }
  // Kept loaded from here on: the entry may already have handed us objects.
  FLibraries.push_back({handle, Path, nullptr});
  // Starts null, so an entry that throws or never sets it leaves nothing to call at unload.
  TExpertTerminateProc terminate = nullptr;
  bool ok = false;
  try {
    ok = init(FToolServices, &RegisterProc, &terminate);
  } catch (const std::exception& e) {
    ReportError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportError(QString("Expert library %1 failed to start").arg(Path));
  }
  // Stored even when the entry failed or threw, because the entry may have set it first.
  FLibraries.back().Terminate = terminate;
  if (!ok) ReportError(QString("Expert library %1 did not start").arg(Path));
  return ok;
}

// The host keeps the reference passed in; UnloadExperts releases it.
bool THostWindow::RegisterExpert(TIExpert* Expert) {
  if (!Expert) return false;
  FExperts.push_back(Expert);
  return true;
}

void THostWindow::UnloadExperts() {
  // Experts first, newest first: their destructors still talk to us.
  while (!FExperts.empty()) {
    TIExpert* e = FExperts.back();
    FExperts.pop_back();
    try {
      e->Release();
    } catch (const std::exception& ex) {
      ReportError(QString::fromLocal8Bit(ex.what()));
    } catch (...) {
    }
  }
  // Each terminate procedure runs after every expert has been released and before any library is
  // closed.
  for (const TLibrary& lib : FLibraries)
    if (lib.Terminate) lib.Terminate();
  // Entries and notifiers left behind would call into unloaded code.
  for (QPointer<QAction>& a : FExpertActions) delete a.data();
  FExpertActions.clear();
  FHandlers.clear();
  // The swap empties FNotifiers before any Release. A notifier that calls RemoveNotifier while
  // being released then finds nothing and is not released twice.
  std::vector<TIAddInNotifier*> notifiers;
  notifiers.swap(FNotifiers);
  for (TIAddInNotifier* n : notifiers) n->Release();
  // Libraries close newest first, the reverse of loading.
  while (!FLibraries.empty()) {
    dlclose(FLibraries.back().Handle);
    FLibraries.pop_back();
  }
}

// Null and duplicates are rejected. Each accepted notifier gains one reference, which
// RemoveNotifier or UnloadExperts drops.
bool THostWindow::AddNotifier(TIAddInNotifier* Notifier) {
  if (!Notifier || std::find(FNotifiers.begin(), FNotifiers.end(), Notifier) != FNotifiers.end())
    return false;
  Notifier->AddRef();
  FNotifiers.push_back(Notifier);
  return true;
}

bool THostWindow::RemoveNotifier(TIAddInNotifier* Notifier) {
  auto it = std::find(FNotifiers.begin(), FNotifiers.end(), Notifier);
  if (it == FNotifiers.end()) return false;
  FNotifiers.erase(it);
  Notifier->Release();
  return true;
}

// The destroyed connection erases the handler whenever the action is deleted, including by its
// owning menu, so no stale pointer key stays in FHandlers.
void THostWindow::AddMenuAction(QAction* Action, TIMenuClickEvent Handler) {
  FExpertActions.emplace_back(Action);
  if (Handler) FHandlers[Action] = std::move(Handler);
  connect(Action, &QAction::triggered, this, [this, Action]() { MenuClick(Action); });
  connect(Action, &QObject::destroyed, this, [this, Action]() { FHandlers.erase(Action); });
}

void THostWindow::ForgetMenuAction(QAction* Action) { FHandlers.erase(Action); }

// Actions without a handler are ignored. The sender item exists only for this call and is released
// even when the handler throws.
void THostWindow::MenuClick(QAction* Action) {
  auto it = FHandlers.find(Action);
  if (it == FHandlers.end()) return;
  TIMenuClickEvent handler = it->second;  // the handler may remove its entry
  auto* sender = new THostMenuItem(this, Action);
  try {
    handler(sender);
  } catch (const std::exception& e) {
    ReportError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportError("Unknown error in a menu command");
  }
  sender->Release();
}

// Works on a snapshot and skips any notifier removed during the loop. The extra reference keeps a
// notifier alive through its own callback, even if it removes itself.
void THostWindow::NotifyFile(TFileNotification Code, const QString& Path) {
  const std::string path = LocalPath(Path);
  const std::vector<TIAddInNotifier*> notifiers = FNotifiers;
  for (TIAddInNotifier* n : notifiers) {
    // One notifier may take another away.
    if (std::find(FNotifiers.begin(), FNotifiers.end(), n) == FNotifiers.end()) continue;
    n->AddRef();
    bool cancel = false;
    try {
      n->FileNotification(Code, path, cancel);
    } catch (const std::exception& e) {
      ReportError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
      ReportError("Unknown error in a file notification");
    }
    n->Release();
  }
}

// The absolute path gives notifiers the same file whatever the working directory is.
void THostWindow::OpenDesktop(const QString& Path) {
  const QString path = QFileInfo(Path).absoluteFilePath();
  LoadOwnSections(path);
  NotifyFile(fnProjectDesktopLoad, path);
}

// A failure while writing the own section is reported, and notifiers are told of the save anyway.
void THostWindow::SaveDesktop(const QString& Path) {
  const QString path = QFileInfo(Path).absoluteFilePath();
  try {
    SaveOwnSections(path);
  } catch (const std::exception& e) {
    ReportError(QString::fromLocal8Bit(e.what()));
  }
  NotifyFile(fnProjectDesktopSave, path);
}

// Nothing changes when the file lacks the section, and missing keys default to the current
// geometry. Sizes are clamped to 1..32767 and positions to -32768..32767. State's low byte 2 means
// maximized: State 258 gives 258 & 0xFF = 2. Maximized is cleared first so that setGeometry
// applies to the normal window, then restored.
void THostWindow::LoadOwnSections(const QString& Path) {
  TIniFile ini(LocalPath(Path));
  if (!ini.SectionExists(kMainWindowSection)) return;
  const QRect g = geometry();
  const int left = ini.ReadInteger(kMainWindowSection, "Left", g.left());
  const int top = ini.ReadInteger(kMainWindowSection, "Top", g.top());
  const int width = std::clamp(ini.ReadInteger(kMainWindowSection, "Width", g.width()), 1, 32767);
  const int height = std::clamp(ini.ReadInteger(kMainWindowSection, "Height", g.height()), 1, 32767);
  const bool maximized = (ini.ReadInteger(kMainWindowSection, "State", 0) & 0xFF) == 2;
  setWindowState(windowState() & ~Qt::WindowMaximized);
  setGeometry(std::clamp(left, -32768, 32767), std::clamp(top, -32768, 32767), width, height);
  if (maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// When valid, normalGeometry is saved, so a maximized window stores its restored size with State 2
// beside it; LoadOwnSections reads this pair back.
void THostWindow::SaveOwnSections(const QString& Path) {
  TIniFile ini(LocalPath(Path));
  const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
  ini.WriteInteger(kMainWindowSection, "State", isMaximized() ? 2 : 0);
  ini.WriteInteger(kMainWindowSection, "Left", g.left());
  ini.WriteInteger(kMainWindowSection, "Top", g.top());
  ini.WriteInteger(kMainWindowSection, "Width", g.width());
  ini.WriteInteger(kMainWindowSection, "Height", g.height());
}

void THostWindow::ChooseAndOpenDesktop() {
  const QString path = QFileDialog::getOpenFileName(this, "Open Desktop", QString(),
                                                    "Desktop files (*.dsk);;All files (*)");
  if (!path.isEmpty()) OpenDesktop(path);
}

void THostWindow::ChooseAndSaveDesktop() {
  const QString path = QFileDialog::getSaveFileName(this, "Save Desktop", QString(),
                                                    "Desktop files (*.dsk);;All files (*)");
  if (!path.isEmpty()) SaveDesktop(path);
}

// Every message is appended to FErrors and written to standard error. The dialog appears only
// while FErrorDialogs is set; open() returns at once and WA_DeleteOnClose frees the box.
void THostWindow::ReportError(const QString& Message) {
  FErrors << Message;
  std::cerr << "zkhost: " << Message.toLocal8Bit().constData() << std::endl;
  if (!FErrorDialogs) return;
  // Not modal-blocking: the expert that reported the error goes on.
  auto* box = new QMessageBox(QMessageBox::Critical, "Error", Message, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}
