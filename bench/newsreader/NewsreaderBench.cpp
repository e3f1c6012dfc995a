// The newsreader window against the local news server, beside nntpcli
// fetching the same data. Prints figures and ratios; exit status 1 when a
// target is missed.
//
//   newsreader_bench [runs]      (default 5; needs `scripts/news-server load-bench`)
//
// Measured, medians of the runs:
//   tree      window creation until the last 300 overview lines of
//             pl.comp.lang.delphi are in the tree and the window is idle;
//             nntpcli: GROUP + XOVER of the same range.
//   1 MB      a selection until the whole 1 MB article of zorniak.bench is in
//             the body pane (the selection reconnects, as the window always
//             does; the replies' listing that follows is not counted);
//             nntpcli: GROUP + ARTICLE.
//   10 MB     the same for the 10 MB article, plus the longest time the event
//             loop went without running a 1 ms timer while it streamed in,
//             and the peak resident memory afterwards; then, unless the
//             window already has its socket read once per notification
//             (wsoNoReceiveLoop), once more with that option.
//   floor     the 10 MB article's lines put at once into a bare text document
//             with the plain-text layout: the least any pane built on it costs.
// Targets: tree within 1.5x of nntpcli, articles within 2x, the event loop
// never blocked for more than 50 ms.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "newsreader/ui/ZorniakForm.h"
#include "net/WSocket.h"
#include "nntp/NntpCli.h"
#include "textview/RichEdit98.h"

namespace {

constexpr const char* kBenchGroup = "zorniak.bench";
constexpr int kTimeoutMs = 120000;

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// Runs the event loop until Done() or the timeout; false on timeout.
bool RunUntil(const std::function<bool()>& Done) {
  QElapsedTimer T;
  T.start();
  while (!Done()) {
    if (T.elapsed() > kTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
  }
  return true;
}

bool Idle(TZorniakForm* F) { return !F->property("zkBusy").toBool(); }

// nntpcli with the given commands, output to /dev/null; wall seconds.
double TimeNntpcli(const QString& Host, const QString& Port, const QStringList& Commands) {
  QProcess P;
  P.setStandardOutputFile(QProcess::nullDevice());
  P.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer T;
  T.start();
  P.start(ZK_NNTPCLI, QStringList{"--host", Host, "--port", Port} + Commands);
  if (!P.waitForFinished(kTimeoutMs) || P.exitCode() != 0) {
    std::fprintf(stderr, "newsreader_bench: nntpcli %s failed\n", Commands.join(' ').toUtf8().constData());
    std::exit(2);
  }
  return T.nsecsElapsed() / 1e9;
}

struct TArticle {
  QString MessageId;
  int Number = 0;
  int BodyLines = 0;
  qint64 Bytes = 0;
};

TArticle Find(const QJsonArray& Articles, const QString& Feature) {
  for (const QJsonValue& V : Articles) {
    const QJsonObject A = V.toObject();
    if (A["features"].toArray().contains(Feature))
      return {A["message_id"].toString(), A["number"].toInt(), A["body_lines"].toInt(),
              A["bytes"].toInteger()};
  }
  return {};
}

long PeakRssKiB() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return U.ru_maxrss;
}

long RssKiB() {
  QFile F("/proc/self/status");
  if (!F.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& L : F.readAll().split('\n'))
    if (L.startsWith("VmRSS:")) return L.mid(6).trimmed().split(' ')[0].toLong();
  return 0;
}

struct TArticleFigures {
  double Seconds = 0;
  double LongestBlockMs = 0;
  int BlocksOver50Ms = 0;
  int LongestEndedAtLine = 0;
  // On a busy machine a block can be time the thread waited for a CPU.
  double LongestBlockCpuMs = 0;
  double MostCpuInOneBlockMs = 0;
};

double ThreadCpuMs() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return T.tv_sec * 1e3 + T.tv_nsec / 1e6;
}

// Selects the node of the article in a window that reads the bench group and
// waits until its body is whole and the window idle.
TArticleFigures ReadArticle(TZorniakForm* F, const TArticle& A, bool Probe) {
  QTreeWidgetItem* Item = nullptr;
  for (int I = 0; I < F->TreeView1->topLevelItemCount(); ++I) {
    QTreeWidgetItem* It = F->TreeView1->topLevelItem(I);
    TArticleNode N = TZorniakForm::NodeOf(It);
    if (N && N->ArticleNumber == A.Number) Item = It;
  }
  if (!Item) {
    // Not among the last 300: a node of its own, fetched by number.
    auto Rec = std::make_unique<TWezelArticleInfo>(A.Number, A.MessageId.toStdU16String(), u"bench", u"",
                                                   u"", u"", A.BodyLines, static_cast<std::int32_t>(A.Bytes));
    Item = F->ItemOf(F->AddArticleNode("bench", std::move(Rec), nullptr));
  }
  // Away and back, so that every run is a fresh selection.
  F->TreeView1->setCurrentItem(nullptr);
  if (!RunUntil([&] { return Idle(F); })) std::exit(2);

  QPlainTextEdit* Body = F->RichEdit981;
  auto Whole = [&] { return Body->document()->blockCount() >= A.BodyLines; };
  // A gap between two runs of a 1 ms timer is time the event loop was
  // blocked. Gaps count from the one in which the first body lines arrive
  // to the one in which the last do (a reply read in one go is one gap).
  QElapsedTimer Gap;
  double Longest = 0;
  int LongestAt = 0;  // lines in the pane when the longest block ended
  double LongestCpu = 0;    // CPU time of this thread within that block
  double LongestOnCpu = 0;  // the most CPU time spent within any one block
  int Over50 = 0;
  bool WasWhole = false;
  bool TickedAfterWhole = false;
  QTimer Tick;
  Tick.setTimerType(Qt::PreciseTimer);
  double CpuLast = ThreadCpuMs();
  QObject::connect(&Tick, &QTimer::timeout, [&] {
    const double Ms = Gap.nsecsElapsed() / 1e6;
    const double Cpu = ThreadCpuMs();
    const double CpuMs = Cpu - CpuLast;
    Gap.restart();
    CpuLast = Cpu;
    if (Body->document()->blockCount() > 1 && !WasWhole) {
      if (Ms > Longest) {
        Longest = Ms;
        LongestCpu = CpuMs;
        LongestAt = Body->document()->blockCount();
      }
      LongestOnCpu = std::max(LongestOnCpu, CpuMs);
      if (Ms > 50) ++Over50;
    }
    TickedAfterWhole = WasWhole;
    WasWhole = Whole();
  });
  QElapsedTimer T;
  T.start();
  if (Probe) {
    Gap.start();
    Tick.start(1);
  }
  F->TreeView1->setCurrentItem(Item);
  const bool Ok = RunUntil(Whole);
  const double Seconds = T.nsecsElapsed() / 1e9;
  if (Probe) RunUntil([&] { return TickedAfterWhole; });
  Tick.stop();
  if (!Ok) {
    std::fprintf(stderr, "newsreader_bench: the article %s did not arrive whole (%d of %d lines)\n",
                 A.MessageId.toUtf8().constData(), Body->document()->blockCount(), A.BodyLines);
    std::exit(2);
  }
  // The replies' listing (XPAT over the whole group) comes after the article
  // is on screen and is not part of its time.
  if (!RunUntil([&] { return Idle(F); })) std::exit(2);
  return {Seconds, Longest, Over50, LongestAt, LongestCpu, LongestOnCpu};
}

const char* Verdict(bool Met) { return Met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication App(argc, argv);
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const QString Host = qEnvironmentVariable("ZK_NNTP_HOST", "127.0.0.1");
  const QString Port = qEnvironmentVariable("ZK_NNTP_PORT", "11119");
  const QString ManifestPath = qEnvironmentVariable("ZK_NNTP_BENCH_MANIFEST",
                                                    "/tmp/zorniak-services/news/bench-manifest.json");
  QFile ManifestFile(ManifestPath);
  if (!ManifestFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "newsreader_bench: no bench manifest at %s (run scripts/news-server load-bench)\n",
                 ManifestPath.toUtf8().constData());
    return 2;
  }
  const QJsonObject Group = QJsonDocument::fromJson(ManifestFile.readAll())["groups"][kBenchGroup].toObject();
  const TArticle Large = Find(Group["articles"].toArray(), "large");
  const TArticle Huge = Find(Group["articles"].toArray(), "huge");
  if (Large.Number <= 0 || Huge.Number <= 0) {
    std::fprintf(stderr, "newsreader_bench: the bench group lacks the 1 MB or the 10 MB article "
                         "(run scripts/news-server load-bench again)\n");
    return 2;
  }
  setenv("NNTPSERVER", Host.toUtf8().constData(), 1);
  setenv("NNTPPORT", Port.toUtf8().constData(), 1);

  // The tree: window creation to the last 300 overview lines in the tree.
  std::vector<double> TreeWin, TreeCli;
  int Starters = 0;
  int Last = 0;
  for (int R = 0; R < Runs; ++R) {
    QElapsedTimer T;
    T.start();
    auto* F = new TZorniakForm(nullptr);
    if (!RunUntil([&] { return F->TreeView1->topLevelItemCount() > 0 && Idle(F); })) {
      std::fprintf(stderr, "newsreader_bench: the tree did not fill\n");
      return 2;
    }
    TreeWin.push_back(T.nsecsElapsed() / 1e9);
    Starters = F->TreeView1->topLevelItemCount();
    Last = F->NntpCli1->ArticleLast();
    delete F;
    const QString Range = QString::number(std::max(1, Last - TReaderSequencer::kOverviewCount)) + "-";
    TreeCli.push_back(TimeNntpcli(Host, Port, {"group", TReaderSequencer::kGroupName, "xover", Range}));
  }

  // The articles, in one window reading the bench group.
  auto* F = new TZorniakForm(nullptr);
  F->Sequencer().SetGroupName(kBenchGroup);
  if (!RunUntil([&] { return F->TreeView1->topLevelItemCount() > 0 && Idle(F); })) {
    std::fprintf(stderr, "newsreader_bench: the bench group's tree did not fill\n");
    return 2;
  }
  std::vector<double> LargeWin, LargeCli, HugeWin, HugeCli;
  for (int R = 0; R < Runs; ++R) {
    LargeWin.push_back(ReadArticle(F, Large, false).Seconds);
    LargeCli.push_back(TimeNntpcli(Host, Port, {"group", kBenchGroup, "article", QString::number(Large.Number)}));
  }
  const int HugeRuns = std::max(1, Runs / 2);
  for (int R = 0; R < HugeRuns; ++R) {
    HugeWin.push_back(ReadArticle(F, Huge, false).Seconds);
    HugeCli.push_back(TimeNntpcli(Host, Port, {"group", kBenchGroup, "article", QString::number(Huge.Number)}));
  }
  const TArticleFigures Blocking = ReadArticle(F, Huge, true);
  const long Peak = PeakRssKiB();
  const long Now = RssKiB();
  // The socket's knob for this: one read per readiness notification, so the
  // event loop runs between the reads of a long reply. Tried when the window
  // does not set it itself.
  TWSocket* Socket = F->NntpCli1->WSocket();
  const bool OneReadAlready = (Socket->ComponentOptions() & OptionBit(wsoNoReceiveLoop)) != 0;
  TArticleFigures OneRead;
  if (!OneReadAlready) {
    Socket->SetComponentOptions(Socket->ComponentOptions() | OptionBit(wsoNoReceiveLoop));
    OneRead = ReadArticle(F, Huge, true);
  }
  const QString HugeText = F->RichEdit981->document()->toPlainText();
  delete F;
  std::vector<double> Floor;
  for (int R = 0; R < HugeRuns; ++R) {
    QTextDocument Doc;
    Doc.setDocumentLayout(new QPlainTextDocumentLayout(&Doc));
    Doc.setUndoRedoEnabled(false);
    QElapsedTimer T;
    T.start();
    QTextCursor(&Doc).insertText(HugeText);
    Floor.push_back(T.nsecsElapsed() / 1e9);
  }

  const double Tree = Median(TreeWin) / Median(TreeCli);
  const double LargeRatio = Median(LargeWin) / Median(LargeCli);
  const double HugeRatio = Median(HugeWin) / Median(HugeCli);
  std::printf("newsreader window vs nntpcli on %s:%s, medians (%d runs; %d for 10 MB)\n",
              Host.toUtf8().constData(), Port.toUtf8().constData(), Runs, HugeRuns);
  std::printf("  %-38s %9s %9s %7s  %s\n", "", "window s", "nntpcli s", "ratio", "target");
  std::printf("  %-38s %9.3f %9.3f %6.2fx  <= 1.5x %s\n",
              (std::to_string(Starters) + " thread starters of the last 300 (tree)").c_str(), Median(TreeWin),
              Median(TreeCli), Tree, Verdict(Tree <= 1.5));
  std::printf("  %-38s %9.3f %9.3f %6.2fx  <= 2x %s\n",
              ("1 MB article (" + std::to_string(Large.BodyLines) + " lines)").c_str(), Median(LargeWin),
              Median(LargeCli), LargeRatio, Verdict(LargeRatio <= 2));
  std::printf("  %-38s %9.3f %9.3f %6.2fx  <= 2x %s\n",
              ("10 MB article (" + std::to_string(Huge.BodyLines) + " lines)").c_str(), Median(HugeWin),
              Median(HugeCli), HugeRatio, Verdict(HugeRatio <= 2));
  std::printf("  %-38s %9.3f %9.3f %6.2fx  (the floor of a pane on it)\n", "10 MB lines into a bare text document",
              Median(Floor), Median(HugeCli), Median(Floor) / Median(HugeCli));
  std::printf("  longest event-loop block while the 10 MB article streams in: %.1f ms (<= 50 ms %s), ended at"
              " line %d; %d blocks over 50 ms; that run took %.3f s\n",
              Blocking.LongestBlockMs, Verdict(Blocking.LongestBlockMs <= 50), Blocking.LongestEndedAtLine,
              Blocking.BlocksOver50Ms, Blocking.Seconds);
  std::printf("    of that block %.1f ms on the CPU; the most CPU time within any one block: %.1f ms\n",
              Blocking.LongestBlockCpuMs, Blocking.MostCpuInOneBlockMs);
  if (OneReadAlready) {
    std::printf("    (the window's client reads once per readiness notice: wsoNoReceiveLoop is set)\n");
  } else {
    std::printf("  the same with wsoNoReceiveLoop on the client's socket: longest block %.1f ms, %d over 50 ms,"
                " %.3f s\n",
                OneRead.LongestBlockMs, OneRead.BlocksOver50Ms, OneRead.Seconds);
    std::printf("    of that block %.1f ms on the CPU; the most CPU time within any one block: %.1f ms\n",
                OneRead.LongestBlockCpuMs, OneRead.MostCpuInOneBlockMs);
  }
  std::printf("  peak resident memory after the 10 MB article: %.1f MiB (now %.1f MiB)\n", Peak / 1024.0,
              Now / 1024.0);
  const bool Met = Tree <= 1.5 && LargeRatio <= 2 && HugeRatio <= 2 && Blocking.LongestBlockMs <= 50;
  return Met ? 0 : 1;
}
