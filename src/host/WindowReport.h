#pragma once
// Drives a newsreader window opened by a plug-in to a filled state and tells
// what it shows, for a run without a display. The host knows no plug-in
// header: it finds the window by its title and the controls by object name
// (a tree "TreeView1", a header pane "OpisRiEd" and a body pane
// "RichEdit981", the panes plain-text edits).
//
// The road: wait until the tree holds thread starters and the window is
// quiet, select the first starter, wait until its article is shown and its
// replies have come in, then write the captions, the header and body panes
// and the links to a stream and a screenshot of the window to a PNG file.
//
// Quiet means: the window's "zkBusy" property, when it has one, is false, and
// what the tree and the panes hold has not changed for kSettleMs. A window
// without that property is judged by the second condition alone.

#include <QPointer>
#include <QString>
#include <functional>
#include <iosfwd>

class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class QWidget;

class TWindowReport {
 public:
  static constexpr int kSettleMs = 400;
  static constexpr int kPollMs = 25;

  // Title: the window to look for among the top-level widgets.
  TWindowReport(QString Title, QString ScreenshotPath, std::ostream& Out);
  ~TWindowReport();
  TWindowReport(const TWindowReport&) = delete;
  TWindowReport& operator=(const TWindowReport&) = delete;

  // Starts; Done(ok) runs once, after the report, or with false (and what was
  // seen so far written out) when TimeoutMs passes first.
  void Start(int TimeoutMs, std::function<void(bool Ok)> Done);

 private:
  enum class TPhase { WaitTree, WaitArticle, Finished };

  void Poll();
  bool Quiet();
  void Finish(bool Ok, const QString& Why);
  void Write();

  QString FTitle;
  QString FShot;
  std::ostream& FOut;
  QTimer* FTimer = nullptr;
  std::function<void(bool)> FDone;
  TPhase FPhase = TPhase::WaitTree;
  qint64 FDeadline = 0;
  QString FLastShape;
  qint64 FShapeSince = 0;
  QPointer<QWidget> FWindow;
  QPointer<QTreeWidget> FTree;
  QPointer<QPlainTextEdit> FHeader;
  QPointer<QPlainTextEdit> FBody;
};
