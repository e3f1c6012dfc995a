// The host stand-in with the real plug-in loaded into it.
#include "host/HostWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <functional>
#include <memory>

#include "host/HostMenu.h"
#include "platform/IniFile.h"
#include "support/EventLoop.h"
#include "support/WindowManager.h"

namespace {

// Every top-level widget with exactly this title. Tests use the count to check that windows are
// neither duplicated nor left behind.
std::vector<QWidget*> TopLevels(const QString& Title) {
  std::vector<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == Title) found.push_back(w);
  return found;
}

using testsupport::FillsItsScreen;
using testsupport::Mapped;
using testsupport::Settle;

// The single window titled Zorniak, or nullptr when there is none or more than one, so a duplicate
// fails the tests just as a missing window does.
QWidget* ZorniakWindow() {
  std::vector<QWidget*> w = TopLevels("Zorniak");
  return w.size() == 1 ? w[0] : nullptr;
}

class HostTest : public ::testing::Test {
 protected:
  // Each test gets a fresh host at a fixed geometry, with error dialogs off so errors collect in
  // Errors() instead of blocking. The desktop file path lies inside the test's own temporary
  // folder.
  void SetUp() override {
    FDesktop = QDir(FDir.path()).filePath("project.dsk");
    FHost = std::make_unique<THostWindow>();
    FHost->SetErrorDialogs(false);
    FHost->setGeometry(10, 10, 700, 300);
    FHost->show();
  }
  void TearDown() override {
    // The host is destroyed before the check, so any Zorniak window still listed afterwards has
    // outlived its owner.
    FHost.reset();
    EXPECT_TRUE(TopLevels("Zorniak").empty()) << "the plug-in's windows go with it";
  }
  void Load() { ASSERT_TRUE(FHost->LoadExpert(ZK_PLUGIN_PATH)) << FHost->Errors().join("\n").toStdString(); }
  QAction* Entry() { return FindMenuAction(FHost->menuBar(), "HelpProjectExplorerItem"); }
  void Click() {
    QAction* a = Entry();
    ASSERT_NE(a, nullptr);
    a->trigger();
    // The event loop runs briefly so the window the action creates is shown before the test looks
    // for it.
    testsupport::RunFor(20);
  }
  int32_t Key(const char* Name) {
    // -999 comes back when the key or section is missing, and no expected value equals it.
    return TIniFile(QFile::encodeName(FDesktop).toStdString()).ReadInteger("Zorniak", Name, -999);
  }
  void Put(const QByteArray& Text) {
    QFile f(FDesktop);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Text);
  }
  QByteArray Get() {
    QFile f(FDesktop);
    // A file that cannot be opened reads as the text <missing>, which no expected content starts
    // with.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir FDir;
  QString FDesktop;
  std::unique_ptr<THostWindow> FHost;
};

TEST_F(HostTest, EntryFollowsTheSeparatorInTheHelpMenu) {
  Load();
  EXPECT_TRUE(FHost->Errors().isEmpty());
  const QList<QAction*> help = FHost->HelpMenu()->actions();
  // If several actions carry the separator's name, the last one wins; the entry must come directly
  // after it.
  qsizetype sep = -1;
  for (qsizetype i = 0; i < help.size(); ++i)
    if (help[i]->objectName() == "HelpProgGuideSeparater") sep = i;
  ASSERT_GE(sep, 0);
  ASSERT_LT(sep + 1, help.size());
  QAction* entry = help[sep + 1];
  EXPECT_EQ(entry, Entry());
  EXPECT_EQ(entry->text(), "Zorniak");
  EXPECT_TRUE(entry->isEnabled());
  EXPECT_TRUE(entry->isVisible());
  EXPECT_FALSE(entry->isSeparator());
  ASSERT_EQ(FHost->Experts().size(), 1u);
  EXPECT_EQ(FHost->Experts()[0]->GetIDString(), "Brelmont.Zorniak");
}

TEST_F(HostTest, HostWithoutTheSeparatorGetsNoEntryAndNoError) {
  delete FindMenuAction(FHost->menuBar(), "HelpProgGuideSeparater");
  Load();
  EXPECT_EQ(Entry(), nullptr);
  EXPECT_TRUE(FHost->Errors().isEmpty());
  ASSERT_EQ(FHost->Experts().size(), 1u);
  // The notifier is registered all the same: a saved window still comes back.
  Put("[Zorniak]\nCreate=1\nVisible=1\nLeft=40\nTop=50\nWidth=200\nHeight=150\n");
  FHost->OpenDesktop(FDesktop);
  ASSERT_NE(ZorniakWindow(), nullptr);
  EXPECT_TRUE(ZorniakWindow()->isVisible());
}

TEST_F(HostTest, MenuEntryShowsOneWindowOwnedByTheHostAndKeepsItWhenClosed) {
  Load();
  EXPECT_TRUE(TopLevels("Zorniak").empty()) << "nothing is created before the first click";
  Click();
  QWidget* w = ZorniakWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isWindow());
  EXPECT_EQ(w->parentWidget(), FHost.get());
  // The transient-for check needs X11 window properties, so on other platforms only the Qt parent
  // is checked.
  if (testsupport::OnX11()) {
    // Owned for the window manager too, so that the host cannot cover it.
    const uint32_t TransientFor = testsupport::Atom("WM_TRANSIENT_FOR");
    const auto Owner = [&] {
      const std::vector<uint32_t> V =
          testsupport::Property(static_cast<uint32_t>(w->winId()), TransientFor);
      return V.empty() ? 0u : V[0];
    };
    // The property may appear only after events are processed, so Settle waits for it before the
    // assertion.
    Settle([&] { return Owner() == static_cast<uint32_t>(FHost->winId()); });
    EXPECT_EQ(Owner(), static_cast<uint32_t>(FHost->winId()));
  }
  // The configuration dialog is created by the first menu click but stays hidden.
  ASSERT_EQ(TopLevels("Konfiguracja").size(), 1u);
  EXPECT_FALSE(TopLevels("Konfiguracja")[0]->isVisible());

  Click();
  EXPECT_EQ(TopLevels("Zorniak"), std::vector<QWidget*>{w}) << "the same window again";
  EXPECT_EQ(TopLevels("Konfiguracja").size(), 1u);

  // A geometry and a property set before closing prove, on reopening, that the same widget object
  // came back with its state.
  w->setGeometry(33, 44, 210, 190);
  w->setProperty("probe", 7);
  EXPECT_TRUE(w->close());
  testsupport::RunFor(20);
  EXPECT_FALSE(w->isVisible());
  ASSERT_EQ(ZorniakWindow(), w) << "closing hides, it does not destroy";

  Click();
  EXPECT_EQ(ZorniakWindow(), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->geometry(), QRect(33, 44, 210, 190));
  EXPECT_EQ(w->property("probe").toInt(), 7);
  EXPECT_TRUE(FHost->Errors().isEmpty());
}

TEST_F(HostTest, DesktopSaveAndLoadRoundTripEachShowState) {
  Load();
  Click();
  QWidget* w = ZorniakWindow();
  ASSERT_NE(w, nullptr);
  const QRect Normal(120, 130, 400, 250);
  // State 0 is normal, 1 minimized and 2 maximized, the same numbers the State key must hold after
  // saving.
  for (int state : {0, 1, 2}) {
    SCOPED_TRACE(state);
    // Removing the file means each round's keys come from this round's save only.
    QFile::remove(FDesktop);
    w->showNormal();
    // The normal geometry is set before minimizing or maximizing, so the saved Left and Width are
    // the normal ones, 120 and 400, in every state.
    w->setGeometry(Normal);
    Settle([&] { return Mapped(w) && w->geometry() == Normal; });
    if (state == 1) w->showMinimized();
    if (state == 2) w->showMaximized();
    Settle([&] { return state != 2 || FillsItsScreen(w); });
    FHost->SaveDesktop(FDesktop);
    EXPECT_EQ(Key("Create"), 1);
    EXPECT_EQ(Key("State"), state);
    EXPECT_EQ(Key("Left"), 120);
    EXPECT_EQ(Key("Width"), 400);
    EXPECT_TRUE(TIniFile(QFile::encodeName(FDesktop).toStdString()).SectionExists("Main Window"))
        << "the host keeps its own section";

    // Somewhere else and hidden, then the desktop is loaded again.
    w->showNormal();
    w->setGeometry(1, 2, 150, 100);
    Settle([&] { return Mapped(w) && w->geometry() == QRect(1, 2, 150, 100); });
    w->hide();
    Settle([&] { return testsupport::Withdrawn(w); });
    FHost->OpenDesktop(FDesktop);
    // What to wait for depends on the state: a normal window must be mapped at its saved geometry,
    // and a maximized one must fill its screen. A minimized one has nothing to wait for.
    Settle([&] {
      return state == 0 ? Mapped(w) && w->geometry() == Normal : state == 2 ? FillsItsScreen(w) : true;
    });
    EXPECT_EQ(ZorniakWindow(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->isMinimized(), state == 1);
    EXPECT_EQ(w->isMaximized(), state == 2);
    // Restoring to normal shows that a minimized or maximized window still kept the saved normal
    // geometry.
    w->showNormal();
    Settle([&] { return Mapped(w) && w->geometry() == Normal; });
    EXPECT_EQ(w->geometry(), Normal);
  }
  EXPECT_TRUE(FHost->Errors().isEmpty()) << FHost->Errors().join("\n").toStdString();
}

TEST_F(HostTest, HiddenWindowLeavesTheSectionAsItWas) {
  Load();
  Click();
  ZorniakWindow()->hide();
  // With the window hidden, saving must leave this section's text unchanged as the file's first
  // bytes.
  const QByteArray zorniak = "[Zorniak]\nCreate=1\nVisible=1\nState=0\nLeft=9\nTop=8\nWidth=300\nHeight=200\n";
  Put(zorniak);
  FHost->SaveDesktop(FDesktop);
  EXPECT_TRUE(Get().startsWith(zorniak)) << Get().toStdString();
}

TEST_F(HostTest, DesktopWithoutTheSectionHidesAnOpenWindowAndOpensNone) {
  Load();
  Put("[Main Window]\nLeft=10\n");
  FHost->OpenDesktop(FDesktop);
  EXPECT_TRUE(TopLevels("Zorniak").empty()) << "an unopened window stays unopened";

  Click();
  QWidget* w = ZorniakWindow();
  ASSERT_NE(w, nullptr);
  // Loading the same desktop again once the window exists hides the window; the same widget stays
  // listed.
  FHost->OpenDesktop(FDesktop);
  EXPECT_EQ(ZorniakWindow(), w);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(HostTest, WindowRestoredFromTheDesktopHasNoConfigurationDialogUntilTheMenuIsUsed) {
  Load();
  Put("[Zorniak]\nCreate=1\nVisible=1\nState=0\nLeft=40\nTop=50\nWidth=200\nHeight=150\n");
  FHost->OpenDesktop(FDesktop);
  QWidget* w = ZorniakWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->geometry(), QRect(40, 50, 200, 150));
  // Restoring from the desktop creates only the main window; the dialog comes with the first menu
  // click.
  EXPECT_TRUE(TopLevels("Konfiguracja").empty());
  Click();
  EXPECT_EQ(ZorniakWindow(), w);
  EXPECT_EQ(TopLevels("Konfiguracja").size(), 1u);
}

TEST_F(HostTest, UnwritableDesktopIsReportedAsUnableToWrite) {
  Load();
  Click();
  // A plain file used as a folder makes the desktop path impossible to create.
  QFile blocker(QDir(FDir.path()).filePath("plainfile"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString path = blocker.fileName() + "/project.dsk";
  FHost->SaveDesktop(path);
  // Once for the host's own section, once from the plug-in's notifier.
  const QString expected = "Unable to write to " + path;
  EXPECT_EQ(FHost->Errors(), QStringList({expected, expected}));
}

TEST_F(HostTest, RaiseExceptionShowsAnErrorDialogAndWritesToStandardError) {
  FHost->SetErrorDialogs(true);
  testing::internal::CaptureStderr();
  FHost->ToolServices()->RaiseException("Something broke");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Something broke"), std::string::npos);
  QMessageBox* box = nullptr;
  // The box is found among the host's children by its text, so it must be parented to the host.
  for (QMessageBox* b : FHost->findChildren<QMessageBox*>())
    if (b->text() == "Something broke") box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
}

TEST_F(HostTest, MissingLibraryIsReportedAndLoadsNothing) {
  EXPECT_FALSE(FHost->LoadExpert(QDir(FDir.path()).filePath("nothere.so")));
  ASSERT_EQ(FHost->Errors().size(), 1);
  EXPECT_TRUE(FHost->Errors()[0].startsWith("Cannot load expert library"));
  EXPECT_TRUE(FHost->Experts().empty());
}

TEST_F(HostTest, UnloadingReleasesTheExpertAndRemovesWhatItAdded) {
  Load();
  Click();
  // Unloading must remove the menu entry and the window the expert created, so a second Load
  // starts as if nothing had been loaded before.
  FHost->UnloadExperts();
  EXPECT_TRUE(FHost->Experts().empty());
  EXPECT_EQ(Entry(), nullptr);
  EXPECT_TRUE(TopLevels("Zorniak").empty());
  // Loading again works from scratch.
  Load();
  ASSERT_NE(Entry(), nullptr);
  Click();
  EXPECT_NE(ZorniakWindow(), nullptr);
}

// Records each file notification, with its code as an int, in call order. It also requires that
// Cancel arrives false.
class TRecordingNotifier : public TIAddInNotifier {
 public:
  void FileNotification(TFileNotification Code, const std::string& FileName, bool& Cancel) override {
    Calls.emplace_back(Code, FileName);
    EXPECT_FALSE(Cancel);
  }
  void EventNotification(TEventNotification, bool&) override {}
  std::vector<std::pair<int, std::string>> Calls;
  ~TRecordingNotifier() override = default;
};

TEST_F(HostTest, DesktopCommandsNotifyWithTheFullPath) {
  // Created with new because its lifetime is governed by the reference count that Release reports
  // at the end.
  auto* n = new TRecordingNotifier;
  ASSERT_TRUE(FHost->ToolServices()->AddNotifier(n));
  const QString cwd = QDir::currentPath();
  // The working folder is switched so the relative name resolves inside the temporary folder. It
  // is restored before the checks, so the later expectations run in the original folder.
  ASSERT_TRUE(QDir::setCurrent(FDir.path()));
  FHost->SaveDesktop("relative.dsk");
  FHost->OpenDesktop("relative.dsk");
  QDir::setCurrent(cwd);
  const std::string full = QFile::encodeName(QDir(FDir.path()).absoluteFilePath("relative.dsk")).toStdString();
  // Two calls are expected, save then open in command order, each with the absolute path built
  // from the folder and the relative name.
  EXPECT_EQ(n->Calls, (std::vector<std::pair<int, std::string>>{{11, full}, {10, full}}));
  // The host's hold is given back when the notifier is removed.
  EXPECT_TRUE(FHost->ToolServices()->RemoveNotifier(n));
  // The second removal fails because the notifier is no longer listed.
  EXPECT_FALSE(FHost->ToolServices()->RemoveNotifier(n));
  EXPECT_EQ(n->Release(), 0);
}

// Kept in the build folder: the host with its Help menu open.
TEST_F(HostTest, ScreenshotOfTheHelpMenu) {
  Load();
  QMenu* help = FHost->HelpMenu();
  FHost->menuBar()->setActiveAction(help->menuAction());
  const QRect helpTitle = FHost->menuBar()->actionGeometry(help->menuAction());
  // The popup opens under the Help title, placed at the title's bottom-left corner mapped to
  // global coordinates.
  help->popup(FHost->menuBar()->mapToGlobal(helpTitle.bottomLeft()));
  testsupport::RunFor(100);
  ASSERT_TRUE(help->isVisible());
  const QPoint menuAt = FHost->mapFromGlobal(help->pos());
  // The picture is sized to the union of the window and the menu's rectangle in host coordinates,
  // and stays dark grey wherever neither is drawn.
  QPixmap shot(QRect(QPoint(0, 0), FHost->size()).united(QRect(menuAt, help->size())).size());
  shot.fill(Qt::darkGray);
  {
    QPainter p(&shot);
    p.drawPixmap(0, 0, FHost->grab());
    p.drawPixmap(menuAt, help->grab());
  }
  // The menu is hidden before saving so it does not stay open for later tests.
  help->hide();
  // The copy under the window manager keeps its own picture.
  const QString Path = testsupport::OnX11() ? QString(ZK_SCREENSHOT_PATH).replace(".png", "-wm.png")
                                            : QString(ZK_SCREENSHOT_PATH);
  ASSERT_TRUE(shot.save(Path)) << Path.toStdString();
}

}  // namespace
