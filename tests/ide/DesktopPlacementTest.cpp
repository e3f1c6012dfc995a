// The "Zorniak" section of a desktop file against a real top-level window.
#include "ide/DesktopPlacement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>

#include "ide/WindowPlacement.h"
#include "platform/IniFile.h"
#include "support/EventLoop.h"
#include "support/WindowManager.h"

namespace {

using testsupport::FillsItsScreen;
using testsupport::Mapped;
using testsupport::Settle;

// Keeps every line except those starting with MaxLeft= or MaxTop=, and keeps each kept line's own
// newline, so "A=1\nMaxLeft=-4\nB=2" becomes "A=1\nB=2". A last line with no newline is kept as it
// stands.
std::string WithoutMaxPosition(const std::string& Text) {
  std::string Result;
  size_t From = 0;
  while (From < Text.size()) {
    size_t To = Text.find('\n', From);
    // Moves To past the newline so the kept line carries its '\n'. With no newline left, the rest
    // of the text is one last line.
    To = To == std::string::npos ? Text.size() : To + 1;
    const std::string Line = Text.substr(From, To - From);
    // rfind with position 0 only matches at the start, so this is a prefix test. Keys such as
    // MaxWidth= and MaxHeight= are still kept.
    if (Line.rfind("MaxLeft=", 0) != 0 && Line.rfind("MaxTop=", 0) != 0) Result += Line;
    From = To;
  }
  return Result;
}

// Each test gets its own temporary directory, so project.dsk starts out absent. FWindow is created
// but never shown by SetUp.
class DesktopPlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPath = QDir(FDir.path()).filePath("project.dsk").toStdString();
    FWindow = NewWindow();
  }
  // The 50,60 300x200 bounds set here are the window's "own" bounds. The file-rules and no-Create
  // tests expect a restored window to keep them when the file gives nothing usable.
  static std::unique_ptr<QWidget> NewWindow() {
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
    w->setGeometry(50, 60, 300, 200);
    return w;
  }
  // Truncates and rewrites the file. Put("") before a Save leaves only the keys that Save itself
  // writes, so Key sees nothing stale.
  void Put(const std::string& Text) {
    QFile f(QString::fromStdString(FPath));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Text.data(), static_cast<qint64>(Text.size()));
  }
  // An unreadable file yields "<missing>", so comparing it with a saved text fails instead of
  // quietly matching.
  std::string Get() {
    QFile f(QString::fromStdString(FPath));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
  }
  // -999 marks a key that is absent; tests compare against it to tell whether Save wrote a key at
  // all.
  int32_t Key(const char* Name) { return TIniFile(FPath).ReadInteger("Zorniak", Name, -999); }
  // Opens the file afresh on each call, so it reads what the last Put or Save wrote. The 20-unit
  // RunFor lets Qt deliver the show and state events before anything is checked.
  void Restore(QWidget* W) {
    TIniFile ini(FPath);
    RestorePlacement(W, ini);
    testsupport::RunFor(20);
  }
  void Save(QWidget* W) {
    TIniFile ini(FPath);
    SavePlacement(W, ini);
  }

  // Declared before FPath. When the fixture is destroyed, the directory and the desktop file in it
  // go away.
  QTemporaryDir FDir;
  std::string FPath;
  std::unique_ptr<QWidget> FWindow;
};

TEST_F(DesktopPlacementTest, SaveAndRestoreRoundTripEachShowState) {
  struct Case {
    const char* Label;
    int32_t State;
  };
  const QRect Normal(70, 80, 320, 240);
  // State is the value the State key holds: 0 normal, 1 minimized, 2 maximized, as the checks
  // below expect.
  for (const Case c : {Case{"normal", 0}, Case{"minimized", 1}, Case{"maximized", 2}}) {
    SCOPED_TRACE(c.Label);
    // Removing the file matters because a key left over from an earlier case, such as MaxLeft from
    // the minimized one, would defeat the -999 presence checks.
    QFile::remove(QString::fromStdString(FPath));
    auto w = NewWindow();
    w->setGeometry(Normal);
    w->show();
    // Waits until the window manager has mapped the window at Normal; saving earlier would record
    // bounds Qt had not yet confirmed.
    Settle([&] { return Mapped(w.get()) && w->geometry() == Normal; });
    if (c.State == 1) w->showMinimized();
    if (c.State == 2) w->showMaximized();
    // A maximized window is saved only once it fills its screen, so MaxWidth and MaxHeight match
    // the final size checked below.
    Settle([&] { return c.State != 2 || FillsItsScreen(w.get()); });
    Save(w.get());
    EXPECT_EQ(Key("Create"), 1);
    EXPECT_EQ(Key("Visible"), 1);
    EXPECT_EQ(Key("State"), c.State);
    // The normal bounds, also for a minimized or maximized window.
    EXPECT_EQ(Key("Left"), 70);
    EXPECT_EQ(Key("Top"), 80);
    EXPECT_EQ(Key("Width"), 320);
    EXPECT_EQ(Key("Height"), 240);
    // MaxLeft is written for minimized and maximized windows, but MaxWidth only for maximized
    // ones.
    EXPECT_EQ(Key("MaxLeft") != -999, c.State != 0);
    EXPECT_EQ(Key("MaxWidth") != -999, c.State == 2);
    if (c.State == 2) {
      EXPECT_EQ(Key("MaxWidth"), w->width());
      EXPECT_EQ(Key("MaxHeight"), w->height());
    }
    // Kept to compare with what the restored window saves in turn.
    const std::string Saved = Get();

    // A fresh window elsewhere comes back in the saved state...
    auto back = NewWindow();
    Restore(back.get());
    // A minimized window has no geometry worth waiting for, hence true.
    Settle([&] {
      return c.State == 0 ? Mapped(back.get()) && back->geometry() == Normal
                          : c.State == 2 ? FillsItsScreen(back.get()) : true;
    });
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(back->isMinimized(), c.State == 1);
    EXPECT_EQ(back->isMaximized(), c.State == 2);
    // WA_Moved tells Qt the position was set explicitly rather than left to the window manager.
    EXPECT_TRUE(back->testAttribute(Qt::WA_Moved));
    // ...saves as it was saved, so a load and a save lose nothing (where a
    // maximized window sits is the window manager's, and Qt learns its frame
    // late, so its position is left out)...
    QFile::remove(QString::fromStdString(FPath));
    Save(back.get());
    // MaxLeft and MaxTop are dropped on both sides, as the comment above explains; every other
    // byte must match.
    EXPECT_EQ(WithoutMaxPosition(Get()), WithoutMaxPosition(Saved));
    // ...and returns to the saved normal bounds when restored.
    back->showNormal();
    Settle([&] { return Mapped(back.get()) && back->geometry() == Normal; });
    EXPECT_FALSE(back->isMaximized());
    EXPECT_EQ(back->geometry(), Normal);
  }
}

// Restoring must maximize to this screen's size instead of the saved 3000x2000, while keeping
// 40,50 300x220 as the normal bounds for both Save and showNormal.
TEST_F(DesktopPlacementTest, MaximizedWindowKeepsItsNormalBoundsWhateverTheSavedMaximizedSize) {
  // Saved on another screen: the maximized size is not this screen's.
  Put("[Zorniak]\nCreate=1\nVisible=1\nState=2\nLeft=40\nTop=50\nWidth=300\nHeight=220\n"
      "MaxLeft=-4\nMaxTop=-4\nMaxWidth=3000\nMaxHeight=2000\n");
  Restore(FWindow.get());
  Settle([&] { return FillsItsScreen(FWindow.get()); });
  EXPECT_TRUE(FWindow->isMaximized());
  EXPECT_TRUE(FillsItsScreen(FWindow.get()));
  // Empties the file so the keys read below come only from this Save.
  Put("");
  Save(FWindow.get());
  EXPECT_EQ(Key("State"), 2);
  EXPECT_EQ(Key("Left"), 40);
  EXPECT_EQ(Key("Top"), 50);
  EXPECT_EQ(Key("Width"), 300);
  EXPECT_EQ(Key("Height"), 220);
  FWindow->showNormal();
  Settle([&] { return Mapped(FWindow.get()) && FWindow->geometry() == QRect(40, 50, 300, 220); });
  EXPECT_EQ(FWindow->geometry(), QRect(40, 50, 300, 220));
}

TEST_F(DesktopPlacementTest, BoundsOffTheScreenComeBackOntoIt) {
  // The available geometry is the screen's work area, which excludes panels; all placement checks
  // are against it.
  const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* Label;
    QRect Saved;
  };
  // For the sliver case, Area.right() is the last pixel column, so Left = right - 5 leaves six
  // columns of a 300-wide window on the screen.
  const Case cases[] = {
      {"far right and below", QRect(5000, 4000, 300, 200)},
      {"far left and above", QRect(-6000, -3000, 300, 200)},
      {"a sliver left on the right edge", QRect(Area.right() - 5, 100, 300, 200)},
      {"larger than the screen and off it", QRect(9000, 0, Area.width() + 500, Area.height() + 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each saved rectangle is tried with State 0 and State 2; after showNormal, the normal bounds
    // are checked the same way either way.
    for (int32_t State : {0, 2}) {
      SCOPED_TRACE(State);
      Put("[Zorniak]\nCreate=1\nVisible=1\nState=" + std::to_string(State) +
          "\nLeft=" + std::to_string(c.Saved.left()) + "\nTop=" + std::to_string(c.Saved.top()) +
          "\nWidth=" + std::to_string(c.Saved.width()) +
          "\nHeight=" + std::to_string(c.Saved.height()) + "\n");
      auto w = NewWindow();
      Restore(w.get());
      w->showNormal();
      // Moved whole; shrunk only to fit (a window as large as the work area
      // may leave it by the width of its frame).
      const bool Fits = c.Saved.width() <= Area.width() && c.Saved.height() <= Area.height();
      const auto Placed = [&] {
        return Fits ? Area.contains(w->geometry()) && w->size() == c.Saved.size()
                    : Area.contains(w->geometry().topLeft()) && w->width() <= Area.width() &&
                          w->height() <= Area.height();
      };
      Settle([&] { return Mapped(w.get()) && !w->isMaximized() && Placed(); });
      EXPECT_TRUE(Placed()) << w->geometry().x() << "," << w->geometry().y() << " " << w->width() << "x"
                            << w->height();
    }
  }
  // A window that shows enough of itself stays where the user left it.
  const QRect Partly(Area.right() - 99, 40, 300, 200);
  // Partly starts at Area.right() - 99, so 100 of its 300 columns are visible; restore must leave
  // that geometry exactly as saved.
  Put("[Zorniak]\nCreate=1\nVisible=1\nLeft=" + std::to_string(Partly.left()) +
      "\nTop=40\nWidth=300\nHeight=200\n");
  Restore(FWindow.get());
  Settle([&] { return Mapped(FWindow.get()) && FWindow->geometry() == Partly; });
  EXPECT_EQ(FWindow->geometry(), Partly);
}

// Saving a hidden window must leave the file byte for byte as it was.
TEST_F(DesktopPlacementTest, HiddenWindowLeavesTheSectionAsItWas) {
  const std::string before = "[Zorniak]\nCreate=1\nVisible=1\nState=0\nLeft=1\nTop=2\nWidth=3\nHeight=4\n";
  Put(before);
  FWindow->hide();
  Save(FWindow.get());
  EXPECT_EQ(Get(), before);
}

// Each case restores a fresh, unshown window. Left=0x10 and Top=0X20 give 16 and 32. Visible=yes
// cannot be read, so the window stays hidden. Left=x and Width=1e3 fall back to 50 and 300.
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
    // An [Other] section comes first, so the restore has to find the Zorniak section instead of
    // reading the first one.
    Put(std::string("[Other]\nA=1\n[Zorniak]\n") + c.Section);
    auto w = NewWindow();
    Restore(w.get());
    // Checked before showNormal, which would show the window and clear both minimized and
    // maximized.
    EXPECT_EQ(w->isVisible(), c.Visible);
    EXPECT_EQ(w->isMinimized(), c.Minimized);
    EXPECT_EQ(w->isMaximized(), c.Maximized);
    w->showNormal();
    Settle([&] { return Mapped(w.get()) && w->geometry() == c.Normal; });
    EXPECT_EQ(w->geometry(), c.Normal);
  }
}

TEST_F(DesktopPlacementTest, SectionWithoutCreateLeavesTheWindowAlone) {
  // An empty file, Create=0 and a missing Create key each leave the already shown window visible
  // at 50,60 300x200.
  for (const char* text : {"", "[Zorniak]\nCreate=0\nVisible=1\nLeft=1\n", "[Zorniak]\nVisible=1\n"}) {
    SCOPED_TRACE(text);
    Put(text);
    FWindow->show();
    Settle([&] { return Mapped(FWindow.get()) && FWindow->geometry() == QRect(50, 60, 300, 200); });
    Restore(FWindow.get());
    EXPECT_TRUE(FWindow->isVisible());
    EXPECT_EQ(FWindow->geometry(), QRect(50, 60, 300, 200));
  }
}

// The file has no MaxLeft or MaxTop, so the placement record's maximized position must come from
// the frame metrics.
TEST_F(DesktopPlacementTest, MaximizedPositionDefaultsToTheNegatedSizingFrame) {
  Put("[Zorniak]\nCreate=1\nVisible=1\nState=1\nLeft=5\nTop=6\nWidth=100\nHeight=90\n");
  Restore(FWindow.get());
  ASSERT_TRUE(FWindow->isMinimized());
  placement::TWindowPlacement p;
  // Length has to be the record's size; the zero-length call at the end shows the length is
  // checked.
  p.Length = sizeof p;
  ASSERT_TRUE(placement::GetWindowPlacement(FWindow.get(), &p));
  EXPECT_EQ(p.MaxPosition.X, -placement::GetSystemMetrics(placement::SM_CXFRAME));
  EXPECT_EQ(p.MaxPosition.Y, -placement::GetSystemMetrics(placement::SM_CYFRAME));
  // A positive frame width keeps the X check from passing trivially as 0 == -0.
  EXPECT_GT(placement::GetSystemMetrics(placement::SM_CXFRAME), 0);
  // Saved again, the stored position goes back to the file.
  Put("");
  Save(FWindow.get());
  EXPECT_EQ(Key("MaxLeft"), p.MaxPosition.X);
  EXPECT_EQ(Key("MaxTop"), p.MaxPosition.Y);

  // The same record with Length 0 must make GetWindowPlacement fail.
  p.Length = 0;
  EXPECT_FALSE(placement::GetWindowPlacement(FWindow.get(), &p)) << "the record's length is checked";
}

// Values at and past the 32-bit limits; the test only requires the restore to finish with a
// visible window of non-negative size.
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
