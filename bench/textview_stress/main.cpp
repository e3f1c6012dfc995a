// Hostile and heavy input for the article view. Each case runs in a process of
// its own, so that its peak memory is its own:
//
//   brackets  built-in detection on a URL followed by long runs of closing
//             brackets (and other hostile runs), alone and through
//             WideLines.Add in an adDefault view; the time for 8n against n
//             shows whether the work is linear (about 8x) or quadratic (64x).
//   extended  appending lines to an adExtended view with the caret at the top
//             and at the end; the cost per line should not grow with the text.
//   longline  a 10 MB article on one line in the body view: time until it is
//             shown, peak RSS, and a check that the text stays whole.
//
// Without arguments every case runs; with a case name only that one.
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "textview/RichEdit98.h"
#include "textview/UrlDetect.h"

namespace {

double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuNow() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

double PeakRssMb() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  return static_cast<double>(U.ru_maxrss) / 1024.0;
}

double CpuTime(const std::function<void()>& Fn) {
  double T0 = CpuNow();
  Fn();
  return CpuNow() - T0;
}

double Time(const std::function<void()>& Fn) {
  double T0 = WallNow();
  Fn();
  return WallNow() - T0;
}

// The newsreader's body view in a window, with the focus on another control.
struct TWindow {
  QWidget Window;
  QLineEdit* Focus;
  TRichEdit98* Body;
  explicit TWindow(TAutoURLDetect Mode) {
    auto* Layout = new QVBoxLayout(&Window);
    Focus = new QLineEdit(&Window);
    Body = new TRichEdit98(nullptr, &Window);
    Layout->addWidget(Focus);
    Layout->addWidget(Body);
    Body->SetAutoURLDetect(Mode);
    Body->SetLanguage(1045);
    Body->SetInputFormat(ifUnicode);
    Body->SetOutputFormat(ofUnicode);
    Body->SetPlainRTF(true);
    Body->SetUndoLimit(0);
    Body->SetWordWrap(false);
    Body->SetScrollBars(ssBoth);
    Window.resize(800, 600);
    Window.show();
    Focus->setFocus();
    QApplication::processEvents();
  }
  // Lets the view lay out and paint what it shows.
  void Show() {
    QApplication::processEvents();
    Window.repaint();
    QApplication::processEvents();
  }
};

void Brackets() {
  struct TPattern {
    const char* Name;
    std::function<std::u16string(int)> Make;
  };
  const TPattern Patterns[] = {
      {"URL + n ')'", [](int N) { return u"http://example.com/" + std::u16string(N, u')'); }},
      {"URL + n ']'", [](int N) { return u"http://example.com/" + std::u16string(N, u']'); }},
      {"URL + n fullwidth ')'", [](int N) { return u"http://example.com/" + std::u16string(N, 0xFF09); }},
      {"URL + n \").\"", [](int N) {
         std::u16string S = u"http://example.com/";
         for (int I = 0; I < N / 2; ++I) S += u").";
         return S;
       }},
      {"n/5 \"http:\"", [](int N) {
         std::u16string S;
         for (int I = 0; I < N / 5; ++I) S += u"http:";
         return S;
       }},
      {"n/2 \"a@\"", [](int N) {
         std::u16string S;
         for (int I = 0; I < N / 2; ++I) S += u"a@";
         return S;
       }},
      {"www. + n letters", [](int N) { return u"www." + std::u16string(N, u'a'); }},
      {"random hostile characters", [](int N) {
         // A fixed pseudo-random mix of what every rule looks at.
         const std::u16string Alphabet = u"http:/www.a@b()[]{}.,!?-_x\u0142\u898B\uFF08\uFF09\u300C\u300D ";
         std::u16string S;
         unsigned X = 12345;
         for (int I = 0; I < N; ++I) {
           X = X * 1103515245u + 12345u;
           S.push_back(Alphabet[(X >> 16) % Alphabet.size()]);
         }
         return S;
       }},
      {"n/2 \"\u0142@\"", [](int N) {
         std::u16string S;
         for (int I = 0; I < N / 2; ++I) S += u"\u0142@";
         return S;
       }},
  };
  std::printf("Built-in detection, CPU seconds (best of 3) for n = 160,000 / 1,280,000 / 10,240,000 characters\n");
  for (const auto& P : Patterns) {
    double T[3];
    int Sizes[3] = {160000, 1280000, 10240000};
    for (int K = 0; K < 3; ++K) {
      std::u16string Text = P.Make(Sizes[K]);
      T[K] = 1e300;
      for (int Round = 0; Round < 3; ++Round)
        T[K] = std::min(T[K], CpuTime([&] { (void)urldetect::FindUrls(Text); }));
    }
    // Linear work gives about 8x for each step; quadratic 64x.
    std::printf("  %-26s %8.4f %8.4f %8.4f  (steps: %.1fx, %.1fx)\n", P.Name, T[0], T[1], T[2],
                T[0] > 0 ? T[1] / T[0] : 0.0, T[1] > 0 ? T[2] / T[1] : 0.0);
  }
  for (char16_t Close : {u')', u']'}) {
    TWindow W(adDefault);
    std::u16string Line = u"http://example.com/" + std::u16string(160000, Close);
    double T = Time([&] {
      W.Body->WideLines().Add(Line);
      QApplication::processEvents();
    });
    std::printf("WideLines.Add of that line with 160,000 '%c' in an adDefault view: %.3f s\n",
                static_cast<char>(Close), T);
  }
}

void Extended() {
  std::printf("adExtended view, appending 50-character lines one by one\n");
  for (bool CaretAtTop : {true, false}) {
    for (int N : {1000, 2000, 4000}) {
      TWindow W(adExtended);
      // The caret stays where the user put it: at the top, or at the end.
      double T = Time([&] {
        for (int I = 0; I < N; ++I) {
          std::string L = "line " + std::to_string(I) + " see http://example.com/" + std::to_string(I % 97) +
                          " jan@example.pl";
          W.Body->WideLines().Add(std::u16string(L.begin(), L.end()));
          if (CaretAtTop) W.Body->SetSelStart(0);
        }
        QApplication::processEvents();
      });
      std::printf("  caret at the %s, %5d lines: %7.3f s, %8.1f us per line\n", CaretAtTop ? "top" : "end", N,
                  T, T / N * 1e6);
    }
  }
}

void LongLine() {
  const int kChars = 10 * 1000 * 1000;
  std::u16string Line;
  Line.reserve(kChars);
  // Words and an occasional URL, no line break at all.
  const std::u16string Piece = u"zażółć gęślą jaźń http://example.com/a/b?c=d plain words here ";
  while (static_cast<int>(Line.size()) + static_cast<int>(Piece.size()) <= kChars) Line += Piece;
  Line.resize(kChars, u'x');
  double Before = PeakRssMb();
  TWindow W(adDefault);
  double C0 = CpuNow();
  double T = Time([&] {
    W.Body->WideLines().Add(Line);
    W.Show();
  });
  double Cpu = CpuNow() - C0;
  double Scroll = Time([&] {
    W.Body->horizontalScrollBar()->setValue(W.Body->horizontalScrollBar()->maximum() / 2);
    W.Show();
  });
  double Peak = PeakRssMb();
  bool Whole = W.Body->WideLines().Count() == 1 && W.Body->WideLines().Get(0) == Line;
  std::ostringstream Saved;
  W.Body->WideLines().SaveToStream(Saved);
  std::u16string Back;
  const std::string& Bytes = Saved.str();
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Back.push_back(static_cast<char16_t>(static_cast<unsigned char>(Bytes[I]) |
                                         static_cast<unsigned char>(Bytes[I + 1]) << 8));
  bool SavedWhole = Back == Line + u"\r\n";
  std::printf("One 10,000,000-character line in the body view (adDefault, no wrap)\n");
  std::printf("  Add and show: %.3f s (CPU %.3f s); scroll to the middle and show: %.3f s (target: within 2 s)\n",
              T, Cpu, Scroll);
  std::printf("  peak RSS %.0f MB (%.0f MB before the view; target: under 200 MB)\n", Peak, Before);
  std::printf("  text whole in WideLines: %s; in the saved stream: %s\n", Whole ? "yes" : "NO",
              SavedWhole ? "yes" : "NO");
}

int RunCase(const char* Name, int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  if (std::strcmp(Name, "brackets") == 0) Brackets();
  else if (std::strcmp(Name, "extended") == 0) Extended();
  else if (std::strcmp(Name, "longline") == 0) LongLine();
  else {
    std::fprintf(stderr, "unknown case %s\n", Name);
    return 2;
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return RunCase(argv[1], argc, argv);
  int Status = 0;
  for (const char* Name : {"brackets", "extended", "longline"}) {
    pid_t Child = fork();
    if (Child == 0) {
      execl("/proc/self/exe", argv[0], Name, static_cast<char*>(nullptr));
      _exit(127);
    }
    int Rc = 0;
    waitpid(Child, &Rc, 0);
    if (!WIFEXITED(Rc) || WEXITSTATUS(Rc) != 0) Status = 1;
  }
  return Status;
}
