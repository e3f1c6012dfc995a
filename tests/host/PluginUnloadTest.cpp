// Unloading the real plug-in from the host while its newsreader window is
// connected to the news server, resolving the server's name, or reading an
// article: nothing of the library may stay behind (no thread, no Qt object,
// no mapping), and loading it again reads the group again.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/HostMenu.h"
#include "host/HostWindow.h"
#include "platform/WinSock.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

// Threads of this process running under the platform's lookup-thread name.
int LookupThreads() {
  int N = 0;
  for (const QString& T : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile Comm("/proc/self/task/" + T + "/comm");
    if (Comm.open(QIODevice::ReadOnly) && Comm.readAll().trimmed() == winsock::kLookupThreadName) ++N;
  }
  return N;
}

bool PluginMapped() {
  void* H = dlopen(ZK_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (H) dlclose(H);
  return H != nullptr;
}

// Whether the object's class code (its virtual table) lies in a loaded file
// other than the plug-in.
bool CodeStillLoaded(const QObject* O) {
  Dl_info Info{};
  const void* VTable = *reinterpret_cast<const void* const*>(O);
  return dladdr(VTable, &Info) != 0 && Info.dli_fname &&
         !QString(Info.dli_fname).endsWith(QFileInfo(ZK_PLUGIN_PATH).fileName());
}

QWidget* Newsreader() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->windowTitle() == "Zorniak") return W;
  return nullptr;
}

QTreeWidget* Tree() {
  QWidget* W = Newsreader();
  return W ? W->findChild<QTreeWidget*>("TreeView1") : nullptr;
}

bool Settled() {
  QWidget* W = Newsreader();
  return W && !W->property("zkBusy").toBool();
}

bool TreeFilled() {
  QTreeWidget* T = Tree();
  return T && T->topLevelItemCount() > 0 && Settled();
}

// What is running when the host unloads the plug-in.
enum class TMoment { LookupRunning, Connected, ReadingArticle };

struct TUnloadCase {
  const char* Name;
  TMoment Moment;
  const char* Server;  // the window's NNTPSERVER
};

class PluginUnloadTest : public ::testing::TestWithParam<TUnloadCase> {
 protected:
  void SetUp() override {
    const char* Port = std::getenv("ZK_NNTP_PORT");
    if (!Port || !std::getenv("ZK_NNTP_HOST")) {
      if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_HOST/ZK_NNTP_PORT are not set";
      GTEST_SKIP() << "no news server (ZK_NNTP_HOST/ZK_NNTP_PORT)";
    }
    ASSERT_FALSE(PluginMapped()) << "another test left the plug-in loaded";
    setenv("NNTPPORT", Port, 1);
    FChildren = QCoreApplication::instance()->children();
    FHost = std::make_unique<THostWindow>();
    FHost->SetErrorDialogs(false);
    FHost->show();
  }
  void TearDown() override { FHost.reset(); }

  void LoadAndOpen(const char* Server) {
    setenv("NNTPSERVER", Server, 1);
    ASSERT_TRUE(FHost->LoadExpert(ZK_PLUGIN_PATH)) << FHost->Errors().join("\n").toStdString();
    ASSERT_TRUE(PluginMapped());
    QAction* Entry = FindMenuAction(FHost->menuBar(), "HelpProjectExplorerItem");
    ASSERT_NE(Entry, nullptr);
    Entry->trigger();
    ASSERT_NE(Newsreader(), nullptr);
  }

  std::unique_ptr<THostWindow> FHost;
  QObjectList FChildren;
};

TEST_P(PluginUnloadTest, NothingStaysBehindAndTheReloadedPluginReadsAgain) {
  const TUnloadCase& C = GetParam();
  LoadAndOpen(C.Server);
  int Starters = -1;
  switch (C.Moment) {
    case TMoment::LookupRunning:
      // The window connects on creation; with a host name the connection
      // starts with a name lookup on a thread of its own.
      break;
    case TMoment::Connected:
      ASSERT_TRUE(RunUntil(TreeFilled, 20000)) << "the tree did not fill";
      Starters = Tree()->topLevelItemCount();
      break;
    case TMoment::ReadingArticle:
      ASSERT_TRUE(RunUntil(TreeFilled, 20000)) << "the tree did not fill";
      Starters = Tree()->topLevelItemCount();
      Tree()->setCurrentItem(Tree()->topLevelItem(0));
      RunFor(5);  // the selection has reconnected; its reply is on its way
      break;
  }

  FHost->UnloadExperts();
  EXPECT_EQ(Newsreader(), nullptr);
  EXPECT_FALSE(PluginMapped()) << "the library is still loaded";
  EXPECT_EQ(LookupThreads(), 0) << "a lookup thread outlived the library";
  // Qt creates some helpers of its own on first use; an object of the
  // library would have its class's code in the unloaded, now unmapped, file.
  for (QObject* O : QCoreApplication::instance()->children())
    if (!FChildren.contains(O)) EXPECT_TRUE(CodeStillLoaded(O)) << "an object of the library stayed in the application";
  RunFor(100);  // anything left queued for the library would run now
  EXPECT_TRUE(FHost->Errors().isEmpty()) << FHost->Errors().join("\n").toStdString();

  // Again, from scratch, against the server by address.
  LoadAndOpen(std::getenv("ZK_NNTP_HOST"));
  ASSERT_TRUE(RunUntil(TreeFilled, 20000)) << "the reloaded window did not fill its tree";
  if (Starters >= 0) EXPECT_EQ(Tree()->topLevelItemCount(), Starters);
  Tree()->setCurrentItem(Tree()->topLevelItem(0));
  QWidget* Body = Newsreader()->findChild<QWidget*>("RichEdit981");
  ASSERT_NE(Body, nullptr);
  EXPECT_TRUE(RunUntil([] { return Settled(); }, 20000));
  EXPECT_FALSE(Body->property("plainText").toString().isEmpty()) << "the article was not read";
  FHost->UnloadExperts();
  EXPECT_FALSE(PluginMapped());
  EXPECT_TRUE(FHost->Errors().isEmpty()) << FHost->Errors().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PluginUnloadTest,
    ::testing::Values(TUnloadCase{"LookupRunning", TMoment::LookupRunning, "localhost"},
                      TUnloadCase{"Connected", TMoment::Connected, "127.0.0.1"},
                      TUnloadCase{"ReadingArticleAfterALookup", TMoment::ReadingArticle, "localhost"}),
    [](const ::testing::TestParamInfo<TUnloadCase>& I) { return std::string(I.param.Name); });

}  // namespace
