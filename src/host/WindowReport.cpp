/*
 * Polls the application on a timer until a visible window with the given title appears. It then
 * finds the window's tree and two text panes by object name and waits in two phases before writing
 * a text report and an optional screenshot. Poll is the only driver: it locates the widgets,
 * checks the deadline, and moves FPhase from WaitTree to WaitArticle to Finished. Quiet watches a
 * shape string of the tree and pane sizes to judge when the content has settled. Finish stops the
 * timer, writes the report once and calls the done callback.
 */
#include "host/WindowReport.h"

#include <QApplication>
#include <QDateTime>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <ostream>

namespace {

// Caps on the report, and the window size used so that the screenshot shows both the tree and the
// article.
constexpr int kTreeLines = 25;
constexpr int kBodyLines = 15;
constexpr int kWidth = 1000;
constexpr int kHeight = 680;

qint64 Now() { return QDateTime::currentMSecsSinceEpoch(); }

std::string Utf8(const QString& S) { return S.toUtf8().toStdString(); }

// Trailing blank or whitespace-only lines are dropped, so the printed counts ignore them. Blank
// lines between text lines stay.
QStringList Lines(const QPlainTextEdit* Edit) {
  QStringList L;
  if (!Edit) return L;
  for (QTextBlock B = Edit->document()->begin(); B.isValid(); B = B.next()) L << B.text();
  while (!L.isEmpty() && L.back().trimmed().isEmpty()) L.pop_back();
  return L;
}

// The marked links of a pane: the ranges a paragraph's layout draws in
// another format (how the article view marks the URLs it finds) and runs of
// text carrying an anchor.
QStringList Links(const QPlainTextEdit* Edit) {
  // Each text is kept once, in first-seen order. An anchor contributes its href, or its visible
  // text when the href is empty.
  QStringList L;
  if (!Edit) return L;
  for (QTextBlock B = Edit->document()->begin(); B.isValid(); B = B.next()) {
    if (const QTextLayout* Layout = B.layout())
      for (const QTextLayout::FormatRange& R : Layout->formats()) {
        const QString Text = B.text().mid(R.start, R.length);
        if (!Text.isEmpty() && !L.contains(Text)) L << Text;
      }
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextFragment F = It.fragment();
      if (!F.isValid() || !F.charFormat().isAnchor()) continue;
      const QString Href = F.charFormat().anchorHref();
      const QString Text = Href.isEmpty() ? F.text() : Href;
      if (!L.contains(Text)) L << Text;
    }
  }
  return L;
}

}  // namespace

TWindowReport::TWindowReport(QString Title, QString ScreenshotPath, std::ostream& Out)
    : FTitle(std::move(Title)), FShot(std::move(ScreenshotPath)), FOut(Out) {}

// The timer is created without a parent, so this object deletes it.
TWindowReport::~TWindowReport() { delete FTimer; }

// The deadline is absolute: TimeoutMs 5000 started at time t expires after t+5000 ms.
void TWindowReport::Start(int TimeoutMs, std::function<void(bool)> Done) {
  FDone = std::move(Done);
  FDeadline = Now() + TimeoutMs;
  FTimer = new QTimer;
  QObject::connect(FTimer, &QTimer::timeout, [this] { Poll(); });
  FTimer->start(kPollMs);
}

// With two starters holding 3 and 0 replies, a header of 120 characters and a body of 800, the
// shape is "2,3,0|120|800". Any change restarts the settle clock, and the shape is tracked even
// while zkBusy is true, so quiet needs kSettleMs without change from the last change.
bool TWindowReport::Quiet() {
  const QVariant Busy = FWindow->property("zkBusy");
  QString Shape = QString::number(FTree->topLevelItemCount());
  for (int I = 0; I < FTree->topLevelItemCount(); ++I)
    Shape += ',' + QString::number(FTree->topLevelItem(I)->childCount());
  Shape += '|' + QString::number(FHeader->document()->characterCount()) + '|' +
           QString::number(FBody->document()->characterCount());
  if (Shape != FLastShape) {
    FLastShape = Shape;
    FShapeSince = Now();
  }
  if (Busy.isValid() && Busy.toBool()) return false;
  return Now() - FShapeSince >= kSettleMs;
}

// After Finish, every tick returns here. In the title search the last matching visible top-level
// widget wins.
void TWindowReport::Poll() {
  if (FPhase == TPhase::Finished) return;
  if (!FWindow) {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->windowTitle() == FTitle && W->isVisible()) FWindow = W;
    // Room for the tree and the article in the screenshot.
    if (FWindow) FWindow->resize(kWidth, kHeight);
  }
  if (FWindow && !FTree) {
    FTree = FWindow->findChild<QTreeWidget*>("TreeView1");
    FHeader = FWindow->findChild<QPlainTextEdit*>("OpisRiEd");
    FBody = FWindow->findChild<QPlainTextEdit*>("RichEdit981");
  }
  // The deadline is tested before any phase work, and the reason names the furthest point reached.
  if (Now() > FDeadline) {
    Finish(false, !FWindow  ? "no window titled " + FTitle + " appeared"
                  : !FTree || !FHeader || !FBody ? "the window has no TreeView1, OpisRiEd or RichEdit981"
                  : FPhase == TPhase::WaitTree ? "the thread tree stayed empty"
                                               : "the selected article did not arrive");
    return;
  }
  if (!FTree || !FHeader || !FBody) return;
  const bool IsQuiet = Quiet();
  if (FPhase == TPhase::WaitTree) {
    if (FTree->topLevelItemCount() == 0 || !IsQuiet) return;
    FPhase = TPhase::WaitArticle;
    // The clock restarts so that the article wait needs a full settle period after the selection,
    // even if the shape did not change.
    FTree->setCurrentItem(FTree->topLevelItem(0));
    FShapeSince = Now();
    return;
  }
  // Both panes must hold text and the window must be quiet.
  if (FBody->document()->isEmpty() || FHeader->document()->isEmpty() || !IsQuiet) return;
  // Opened, as a user would, so that the screenshot shows the replies too.
  if (QTreeWidgetItem* Selected = FTree->currentItem()) FTree->expandItem(Selected);
  Finish(true, QString());
}

// On failure the reason line comes before whatever partial report can be written.
void TWindowReport::Finish(bool Ok, const QString& Why) {
  FPhase = TPhase::Finished;
  FTimer->stop();
  if (!Ok) FOut << "The newsreader window did not fill: " << Utf8(Why) << ".\n";
  Write();
  if (FDone) FDone(Ok);
}

// Nothing is written without a window. The current starter is marked with ">", and the replies
// under each listed starter follow it. With 30 starters, 25 are printed and then "... and 5 more".
void TWindowReport::Write() {
  if (!FWindow) return;
  FOut << "Window \"" << Utf8(FWindow->windowTitle()) << "\"\n";
  if (FTree) {
    const int N = FTree->topLevelItemCount();
    FOut << "\nThread tree (" << N << " thread starters):\n";
    for (int I = 0; I < N && I < kTreeLines; ++I) {
      const QTreeWidgetItem* It = FTree->topLevelItem(I);
      FOut << (It == FTree->currentItem() ? "  > " : "    ") << Utf8(It->text(0)) << '\n';
      for (int C = 0; C < It->childCount(); ++C)
        FOut << "        " << Utf8(It->child(C)->text(0)) << '\n';
    }
    if (N > kTreeLines) FOut << "    ... and " << N - kTreeLines << " more\n";
  }
  if (FHeader) {
    FOut << "\nHeader pane:\n";
    for (const QString& L : Lines(FHeader)) FOut << "  " << Utf8(L) << '\n';
  }
  if (FBody) {
    const QStringList Body = Lines(FBody);
    // With 40 body lines the heading reads "first 15 of 40".
    FOut << "\nBody pane (first " << std::min<qsizetype>(kBodyLines, Body.size()) << " of "
         << Body.size() << " lines):\n";
    for (qsizetype I = 0; I < Body.size() && I < kBodyLines; ++I) FOut << "  " << Utf8(Body[I]) << '\n';
    const QStringList L = Links(FBody);
    FOut << "\nLinks found in the body (" << L.size() << "):\n";
    for (const QString& Link : L) FOut << "  " << Utf8(Link) << '\n';
  }
  // A screenshot is taken only when a path was given, and a failed save is noted in the report.
  if (!FShot.isEmpty()) {
    if (FWindow->grab().save(FShot, "PNG"))
      FOut << "\nScreenshot of the window: " << Utf8(FShot) << '\n';
    else
      FOut << "\nThe screenshot could not be written to " << Utf8(FShot) << '\n';
  }
  FOut.flush();
}
