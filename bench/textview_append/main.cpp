// Appending an article line by line to the body view with URL detection on,
// against setting the same text at once. Prints the cost per line for each
// size and the ratios the view is held to: per-line cost flat from 10,000 to
// 200,000 lines (at most 1.3x), and 200,000 single appends at most 3x the
// one-shot set.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "textview/RichEdit2.h"

namespace {

using Clock = std::chrono::steady_clock;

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

std::unique_ptr<TRichEdit98> BodyView() {
  auto E = std::make_unique<TRichEdit98>(nullptr);
  E->SetAutoURLDetect(adDefault);
  E->SetLanguage(1045);
  E->SetInputFormat(ifUnicode);
  E->SetOutputFormat(ofUnicode);
  E->SetPlainRTF(true);
  E->SetUndoLimit(0);
  E->SetWordWrap(false);
  E->SetScrollBars(ssBoth);
  E->resize(800, 600);
  E->show();
  QApplication::processEvents();
  return E;
}

double Seconds(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  const std::vector<std::u16string> All = MakeLines(200000);

  std::printf("Appending lines one by one with WideLines.Add, adDefault on, 50 characters a line\n");
  double PerLine10k = 0, PerLine200k = 0, Total200k = 0;
  std::vector<int> Sizes = {10000, 100000, 200000};
  if (argc > 1) Sizes = {std::atoi(argv[1])};  // one size alone, for profiling
  for (int N : Sizes) {
    auto E = BodyView();
    auto Start = Clock::now();
    for (int I = 0; I < N; ++I) E->WideLines().Add(All[static_cast<size_t>(I)]);
    QApplication::processEvents();
    double S = Seconds(Start);
    double Per = S / N * 1e6;
    if (E->WideLines().Count() != N) {
      std::fprintf(stderr, "wrong line count %d\n", E->WideLines().Count());
      return 1;
    }
    std::printf("  N = %6d: %8.3f s total, %7.3f us per line\n", N, S, Per);
    if (N == 10000) PerLine10k = Per;
    if (N == 200000) {
      PerLine200k = Per;
      Total200k = S;
    }
  }

  if (argc > 1) return 0;
  std::u16string Whole;
  for (const auto& L : All) Whole += L + u"\r";
  auto E = BodyView();
  auto Start = Clock::now();
  E->SetText(Whole);
  QApplication::processEvents();
  double OneShot = Seconds(Start);
  std::printf("Setting the 200,000-line text at once: %8.3f s (%7.3f us per line)\n", OneShot,
              OneShot / 200000 * 1e6);
  std::printf("Per-line cost 200,000 vs 10,000 lines: %.2fx (target <= 1.3x)\n", PerLine200k / PerLine10k);
  std::printf("200,000 single appends vs one-shot set: %.2fx (target <= 3x)\n", Total200k / OneShot);
  return 0;
}
