// Appending an article line by line to the body view with URL detection on,
// against setting the same text at once. Prints the cost per line for each
// size and the ratios the view is held to: per-line cost flat from 10,000 to
// 200,000 lines (at most 1.3x), and 200,000 single appends at most 3x the
// one-shot set.
//
// The view sits in a window whose focus is elsewhere (the thread tree holds it
// while an article loads). Each figure is the best of three runs, in CPU time
// of this thread (wall time beside it): the build machine is shared.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "support/BodyWindow.h"
#include "textview/RichEdit98.h"

namespace {

struct TTimes {
  double Cpu = 0;
  double Wall = 0;
};

double CpuNow() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 50-character lines; every seventh carries a URL, every thirteenth an address.
std::vector<std::u16string> MakeLines(int N) {
  std::vector<std::u16string> Lines;
  Lines.reserve(static_cast<size_t>(N));
  for (int I = 0; I < N; ++I) {
    std::u16string L;
    if (I % 7 == 0) L = u"see http://www.example.com/art/" + std::u16string(u"0123456789").substr(0, I % 10) + u" ok";
    else if (I % 13 == 0) L = u"pisze jan.kowalski@example.com.pl do grupy";
    else L = u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144, line of article text";
    std::string Num = std::to_string(I % 100);
    L += u" " + std::u16string(Num.begin(), Num.end());
    L.resize(50, u'.');
    Lines.push_back(std::move(L));
  }
  return Lines;
}

template <class F>
TTimes Best(F&& Run) {
  TTimes Best{1e300, 1e300};
  for (int Round = 0; Round < 3; ++Round) {
    auto W = std::make_unique<TBodyWindow>();
    double C0 = CpuNow(), W0 = WallNow();
    Run(*W->Body);
    QApplication::processEvents();
    double C = CpuNow() - C0, Wl = WallNow() - W0;
    Best.Cpu = std::min(Best.Cpu, C);
    Best.Wall = std::min(Best.Wall, Wl);
  }
  return Best;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  const std::vector<std::u16string> All = MakeLines(200000);

  std::vector<int> Sizes = {10000, 100000, 200000};
  if (argc > 1) Sizes = {std::atoi(argv[1])};  // one size alone, for profiling

  std::printf("Appending lines one by one with WideLines.Add, adDefault on, 50 characters a line\n");
  double PerLineFirst = 0, PerLineLast = 0, TotalLast = 0;
  for (int N : Sizes) {
    bool Ok = true;
    TTimes T = Best([&](TRichEdit98& E) {
      for (int I = 0; I < N; ++I) E.WideLines().Add(All[static_cast<size_t>(I)]);
      Ok = Ok && E.WideLines().Count() == N;
    });
    if (!Ok) {
      std::fprintf(stderr, "wrong line count\n");
      return 1;
    }
    double Per = T.Cpu / N * 1e6;
    std::printf("  N = %6d: %7.3f us per line (CPU %.3f s, wall %.3f s)\n", N, Per, T.Cpu, T.Wall);
    if (N == Sizes.front()) PerLineFirst = Per;
    PerLineLast = Per;
    TotalLast = T.Cpu;
  }
  if (argc > 1) return 0;

  std::u16string Whole;
  for (const auto& L : All) Whole += L + u"\r";
  TTimes One = Best([&](TRichEdit98& E) { E.SetText(Whole); });
  std::printf("Setting the 200,000-line text at once: %7.3f us per line (CPU %.3f s, wall %.3f s)\n",
              One.Cpu / 200000 * 1e6, One.Cpu, One.Wall);
  std::printf("Per-line cost 200,000 vs 10,000 lines: %.2fx (target <= 1.3x)\n", PerLineLast / PerLineFirst);
  std::printf("200,000 single appends vs one-shot set: %.2fx (target <= 3x)\n", TotalLast / One.Cpu);
  return 0;
}
