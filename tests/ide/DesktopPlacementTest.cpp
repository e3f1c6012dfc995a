// The "Zorniak" section of a desktop file against a real top-level window.
#include "ide/DesktopPlacement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "ide/WindowPlacement.h"
#include "platform/IniFile.h"
#include "support/EventLoop.h"

namespace {

class DesktopPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = QDir(FDir.path()).filePath("project.dsk").toStdString();
    FWindow = NewWindow();
  }
  static std::unique_ptr<QWidget> NewWindow() {
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
    w->setGeometry(50, 60, 300, 200);
    return w;
  }
  void Put(const std::string& Text) {
    QFile f(QString::fromStdString(FPath));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Text.data(), static_cast<qint64>(Text.size()));
  }
  std::string Get() {
    QFile f(QString::fromStdString(FPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
  }
  int32_t Key(const char* Name) { return TIniFile(FPath).ReadInteger("Zorniak", Name, -999); }
  void Restore(QWidget* W) {
    TIniFile ini(FPath);
    RestorePlacement(W, ini);
    testsupport::RunFor(20);
  }
  void Save(QWidget* W) {
    TIniFile ini(FPath);
    SavePlacement(W, ini);
  }

  QTemporaryDir FDir;
  std::string FPath;
  std::unique_ptr<QWidget> FWindow;
};

TEST_F(DesktopPlacementTest, SaveAndRestoreRoundTripEachShowState) {
  struct Case {
    const char* Label;
    int32_t State;
  };
  for (const Case c : {Case{"normal", 0}, Case{"minimized", 1}, Case{"maximized", 2}}) {
    SCOPED_TRACE(c.Label);
    QFile::remove(QString::fromStdString(FPath));
    auto w = NewWindow();
    w->setGeometry(70, 80, 320, 240);
    w->show();
    if (c.State == 1) w->showMinimized();
    if (c.State == 2) w->showMaximized();
    testsupport::RunFor(20);
    Save(w.get());
    EXPECT_EQ(Key("Create"), 1);
    EXPECT_EQ(Key("Visible"), 1);
    EXPECT_EQ(Key("State"), c.State);
    // The normal bounds, also for a minimized or maximized window.
    EXPECT_EQ(Key("Left"), 70);
    EXPECT_EQ(Key("Top"), 80);
    EXPECT_EQ(Key("Width"), 320);
    EXPECT_EQ(Key("Height"), 240);
    EXPECT_EQ(Key("MaxLeft") != -999, c.State != 0);
    EXPECT_EQ(Key("MaxWidth") != -999, c.State == 2);
    if (c.State == 2) {
      EXPECT_EQ(Key("MaxWidth"), w->width());
      EXPECT_EQ(Key("MaxHeight"), w->height());
    }

    // A fresh window elsewhere comes back in the saved state...
    auto back = NewWindow();
    Restore(back.get());
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->isMinimized(), c.State == 1);
    EXPECT_EQ(back->isMaximized(), c.State == 2);
    EXPECT_TRUE(back->testAttribute(Qt::WA_Moved));
    // ...and returns to the saved normal bounds when restored.
    back->showNormal();
    testsupport::RunFor(20);
    EXPECT_EQ(back->geometry(), QRect(70, 80, 320, 240));
  }
}

TEST_F(DesktopPlacementTest, HiddenWindowLeavesTheSectionAsItWas) {
  const std::string before = "[Zorniak]\nCreate=1\nVisible=1\nState=0\nLeft=1\nTop=2\nWidth=3\nHeight=4\n";
  Put(before);
  FWindow->hide();
  Save(FWindow.get());
  EXPECT_EQ(Get(), before);
}

TEST_F(DesktopPlacementTest, ValuesAreReadByTheFileRules) {
  struct Case {
    const char* Label;
    const char* Section;
    QRect Normal;  // after showNormal()
    bool Visible, Minimized, Maximized;
  };
  const Case cases[] = {
      {"hex left", "Create=1\nVisible=1\nLeft=0x10\nTop=0X20\nWidth=100\nHeight=90\n",
       QRect(16, 32, 100, 90), true, false, false},
      {"state 258 is maximized", "Create=1\nVisible=1\nState=258\nLeft=5\nTop=6\nWidth=100\nHeight=90\n",
       QRect(5, 6, 100, 90), true, false, true},
      {"state 257 is minimized", "Create=1\nVisible=1\nState=257\nLeft=5\nTop=6\nWidth=100\nHeight=90\n",
       QRect(5, 6, 100, 90), true, true, false},
      {"unknown state is normal", "Create=1\nVisible=1\nState=7\nLeft=5\nTop=6\nWidth=100\nHeight=90\n",
       QRect(5, 6, 100, 90), true, false, false},
      {"only Create: current bounds, then hidden", "Create=1\n", QRect(50, 60, 300, 200), false, false,
       false},
      {"unreadable values take the window's own", "Create=1\nVisible=yes\nLeft=x\nWidth=1e3\n",
       QRect(50, 60, 300, 200), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Put(std::string("[Other]\nA=1\n[Zorniak]\n") + c.Section);
    auto w = NewWindow();
    Restore(w.get());
    EXPECT_EQ(w->isVisible(), c.Visible);
    EXPECT_EQ(w->isMinimized(), c.Minimized);
    EXPECT_EQ(w->isMaximized(), c.Maximized);
    w->showNormal();
    testsupport::RunFor(20);
    EXPECT_EQ(w->geometry(), c.Normal);
  }
}

TEST_F(DesktopPlacementTest, SectionWithoutCreateLeavesTheWindowAlone) {
  for (const char* text : {"", "[Zorniak]\nCreate=0\nVisible=1\nLeft=1\n", "[Zorniak]\nVisible=1\n"}) {
    SCOPED_TRACE(text);
    Put(text);
    FWindow->show();
    Restore(FWindow.get());
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_EQ(FWindow->geometry(), QRect(50, 60, 300, 200));
  }
}

TEST_F(DesktopPlacementTest, MaximizedPositionDefaultsToTheNegatedSizingFrame) {
  Put("[Zorniak]\nCreate=1\nVisible=1\nState=1\nLeft=5\nTop=6\nWidth=100\nHeight=90\n");
  Restore(FWindow.get());
  ASSERT_TRUE(FWindow->isMinimized());
  placement::TWindowPlacement p;
  p.Length = sizeof p;
  ASSERT_TRUE(placement::GetWindowPlacement(FWindow.get(), &p));
  EXPECT_EQ(p.MaxPosition.X, -placement::GetSystemMetrics(placement::SM_CXFRAME));
  EXPECT_EQ(p.MaxPosition.Y, -placement::GetSystemMetrics(placement::SM_CYFRAME));
  EXPECT_GT(placement::GetSystemMetrics(placement::SM_CXFRAME), 0);
  // Saved again, the stored position goes back to the file.
  Put("");
  Save(FWindow.get());
  EXPECT_EQ(Key("MaxLeft"), p.MaxPosition.X);
  EXPECT_EQ(Key("MaxTop"), p.MaxPosition.Y);

  p.Length = 0;
  EXPECT_FALSE(placement::GetWindowPlacement(FWindow.get(), &p)) << "the record's length is checked";
}

TEST_F(DesktopPlacementTest, HostileNumbersNeitherCrashNorWrap) {
  Put("[Zorniak]\nCreate=1\nVisible=1\nState=2\nLeft=2147483647\nTop=-2147483648\nWidth=2147483647\n"
      "Height=-5\nMaxLeft=0x80000000\nMaxWidth=-2147483648\nMaxHeight=2147483647\n");
  Restore(FWindow.get());
  EXPECT_TRUE(FWindow->isVisible());
  FWindow->showNormal();
  testsupport::RunFor(20);
  EXPECT_GE(FWindow->width(), 0);
  EXPECT_GE(FWindow->height(), 0);
}

}  // namespace
