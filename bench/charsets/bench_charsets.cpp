// Speed of the header decoder, the overview splitter and the body path
// (charset lookup + conversion per line) against ICU converting the whole
// body in one call. Prints MB/s per case and the two ratios the targets are
// about; counts heap allocations per item.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "newsreader/Charsets.h"
#include "nntp/NntpParsers.h"

// Every heap allocation of the program is counted.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the pair below is malloc/free on purpose
#endif
// Incremented by every call to the replaced operator new below; the benchmarks read it before and
// after their timed loop and divide the difference by the work done.
static std::atomic<long long> gAllocs{0};
void* operator new(std::size_t N) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request still gets one byte, so each call returns a distinct non-null pointer; a
  // failed malloc throws std::bad_alloc as the standard operator new does.
  if (void* p = std::malloc(N ? N : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized delete hand memory back with free, matching the malloc above.
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace {

const std::vector<std::string>& Subjects(const char* Kind) {
  // Built once, on the first call; each benchmark then keeps a reference to one of its vectors.
  static std::map<std::string, std::vector<std::string>> all = {
      {"plain",
       {"Re: [D7] Problem z TStringList i Sort", "Jak zrobic okno bez ramki?", "Re: Re: TThread i Synchronize",
        "Zazolc gesla jazn - kodowanie w TMemo", "Re: Delphi 2007 a Windows 7 x64", "[OT] Szukam pracy, Krakow",
        "Re: Komponenty Indy 10 - TIdHTTP i SSL", "Pytanie o FastReport 4"}},
      {"q",
       {"=?iso-8859-2?Q?Re:_Jak_zrobi=E6_okno_bez_ramki=3F?=",
        "=?ISO-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=",
        "=?iso-8859-2?Q?Re:_[D7]_Problem_z_polskimi_znakami_w_TMemo?=",
        "=?windows-1250?Q?Wy=9Cwietlanie_polskich_znak=F3w?=",
        "=?utf-8?Q?Pawe=C5=82_Kowalski?=",
        "=?iso-8859-2?Q?=A3=F3d=BC_-_spotkanie_programist=F3w?="}},
      {"mixed",
       {"Re: Pytanie o =?ISO-8859-2?Q?=BF=F3=B3w?= w Delphi 7",
        "Re: [D2007] =?iso-8859-2?Q?B=B3=B1d?= przy kompilacji (F2084)",
        "=?utf-8?B?WmHFvMOzxYLEhyBnxJnFm2zEhSBqYcW6xYQ=?= - test kodowania",
        "=?UTF-8?B?UmU6IFByb2JsZW0geiBwb2xza2ltaSB6bmFrYW1p?= =?UTF-8?B?IHcgVE1lbW8=?=",
        "Odp: Komponent do =?iso-8859-2?Q?obs=B3ugi?= portu COM",
        "Re: Jan =?iso-8859-2?Q?Kowalski?= <jan@example.pl>"}},
  };
  // at() throws std::out_of_range for any kind other than "plain", "q" or "mixed".
  return all.at(Kind);
}

void DecodeHeaderBench(benchmark::State& State, const char* Kind) {
  const auto& subjects = Subjects(Kind);
  size_t bytes = 0, i = 0;
  long long allocs0 = gAllocs.load();
  for (auto _ : State) {
    // Cycles through the subjects round robin: with the 8 plain ones, the ninth iteration takes
    // the first again.
    const std::string& s = subjects[i++ % subjects.size()];
    benchmark::DoNotOptimize(DecodeHeader(s));
    bytes += s.size();
  }
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Allocations made by DecodeHeader and its returned value, divided by the iterations.
  State.counters["allocs/subject"] =
      benchmark::Counter(static_cast<double>(gAllocs.load() - allocs0) / static_cast<double>(State.iterations()));
}
BENCHMARK_CAPTURE(DecodeHeaderBench, plain, "plain");
BENCHMARK_CAPTURE(DecodeHeaderBench, q_encoded, "q");
BENCHMARK_CAPTURE(DecodeHeaderBench, mixed, "mixed");

// Builds 1000 tab-separated overview lines: number, subject, from, date, message id, references,
// bytes, line count and Xref. The fixed seed gives the same lines on every run.
std::vector<std::string> MakeOverviewLines() {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  const auto& subj = Subjects("mixed");
  const auto& plain = Subjects("plain");
  const char* froms[] = {"Jan Kowalski <jan.kowalski@example.pl>", "=?iso-8859-2?Q?Pawe=B3?= <pawel@news.example>",
                         "\"Marek\" <marek@example.com.pl>", "adam@example.net (Adam Nowak)"};
  for (int n = 0; n < 1000; ++n) {
    int num = 100000 + n;
    std::string refs;
    for (unsigned r = 0; r < rng() % 6; ++r) refs += (r ? " " : "") + std::string("<") + std::to_string(rng()) + ".fsf@news.example.pl>";
    // Odd n takes a mixed (encoded) subject, even n a plain one.
    std::string line = std::to_string(num) + "\t" + (n % 2 ? subj[n % subj.size()] : plain[n % plain.size()]) + "\t" +
                       froms[n % 4] + "\tSat, 12 Dec 2026 1" + std::to_string(n % 10) + ":3" + std::to_string(n % 6) +
                       ":07 +0100\t<" + std::to_string(rng()) + "@news.example.pl>\t" + refs + "\t" +
                       std::to_string(1000 + rng() % 9000) + "\t" + std::to_string(rng() % 200) +
                       "\tXref: news.example.pl pl.comp.lang.delphi:" + std::to_string(num);
    lines.push_back(line);
  }
  return lines;
}

void SplitOverviewBench(benchmark::State& State) {
  // Static, so repeated runs of the benchmark reuse the same lines.
  static const std::vector<std::string> lines = MakeOverviewLines();
  // The nine field strings are reused across calls, so they keep the capacity they have already
  // grown to.
  std::string f[9];
  size_t bytes = 0, i = 0;
  // One pass over every line grows each field to its largest size, so allocations counted in the
  // loop are the steady state rather than first growth.
  for (const auto& l : lines) SplitOverviewLine(l, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);  // warm-up
  long long allocs0 = gAllocs.load();
  for (auto _ : State) {
    const std::string& l = lines[i++ % lines.size()];
    SplitOverviewLine(l, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
    benchmark::DoNotOptimize(f[8].data());
    bytes += l.size();
  }
  State.SetBytesProcessed(static_cast<int64_t>(bytes));
  State.counters["allocs/line"] =
      benchmark::Counter(static_cast<double>(gAllocs.load() - allocs0) / static_cast<double>(State.iterations()));
}
BENCHMARK(SplitOverviewBench);

// 10 MB of iso-8859-2 body in 200,000 lines of Polish-looking words.
struct TBody {
  // The whole body with no line separators; Lines holds each line's offset and length into it.
  std::string All;
  std::vector<std::pair<size_t, size_t>> Lines;  // offset, length
};

const TBody& Body() {
  static const TBody body = [] {
    TBody b;
    const char* words[] = {"Za\xBF\xF3\xB3\xE6", "g\xEA\xB6l\xB1", "ja\xBC\xF1", "procedura", "TStringList",
                           "kompilator", "b\xB3\xB1" "d", "okno", "w\xB1tek", "zmienna", "Delphi", "\xBF\xF3\xB3w",
                           "r\xF3\xBFnica", "je\xBF" "eli", "u\xBFytkownik", "pami\xEA\xE6", "->", "begin", "end;"};
    std::mt19937 rng(11);
    const size_t kLines = 200000, kTarget = 10u * 1000 * 1000;
    // Reserves the target size plus slack so building the body need not reallocate as it grows.
    b.All.reserve(kTarget + 1000);
    for (size_t n = 0; n < kLines; ++n) {
      size_t start = b.All.size();
      // Remaining bytes over remaining lines: the first line wants 10,000,000 / 200,000 = 50; if
      // it ends at 53, the next wants 9,999,947 / 199,999 = 49, so overshoots are paid back later.
      size_t want = (kTarget - start) / (kLines - n);  // spreads the 10 MB evenly
      while (b.All.size() - start < want) {
        // A space goes only between words, never at the start of a line.
        if (b.All.size() > start) b.All += ' ';
        b.All += words[rng() % (sizeof words / sizeof words[0])];
      }
      b.Lines.emplace_back(start, b.All.size() - start);
    }
    return b;
  }();
  return body;
}

void BodyPerLine(benchmark::State& State) {
  const TBody& b = Body();
  const std::string charset = "ISO-8859-2";
  long long allocs0 = gAllocs.load();
  for (auto _ : State) {
    for (const auto& [off, len] : b.Lines) {
      // CharsetToCodePage runs inside the loop on purpose, so the charset lookup is paid once per
      // line, as the body path does.
      std::u16string line = ToUnicode(std::string_view(b.All).substr(off, len), CharsetToCodePage(charset));
      benchmark::DoNotOptimize(line.data());
    }
  }
  // Each iteration converts the whole body, so bytes are iterations times its size.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * b.All.size()));
  // Divided by iterations times 200,000 lines, giving allocations per converted line.
  State.counters["allocs/line"] = benchmark::Counter(static_cast<double>(gAllocs.load() - allocs0) /
                                                     static_cast<double>(State.iterations() * b.Lines.size()));
}
BENCHMARK(BodyPerLine)->Unit(benchmark::kMillisecond);

void BodyIcuOneCall(benchmark::State& State) {
  const TBody& b = Body();
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("ISO-8859-2", &err);
  // ISO-8859-2 yields one UChar per byte, so the body's size plus one for a terminator is enough.
  std::vector<UChar> out(b.All.size() + 1);
  for (auto _ : State) {
    // ICU functions do nothing when handed an error code that already signals failure, so it is
    // reset before each call.
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, out.data(), static_cast<int32_t>(out.size()), b.All.data(),
                              static_cast<int32_t>(b.All.size()), &err);
    benchmark::DoNotOptimize(n);
  }
  ucnv_close(cnv);
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * b.All.size()));
}
BENCHMARK(BodyIcuOneCall)->Unit(benchmark::kMillisecond);

// Keeps each run's bytes per second for the summary.
class TReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> MBps;
  // Records MB/s per benchmark name, e.g. "DecodeHeaderBench/plain" for a captured one, before the
  // normal console output.
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const auto& r : Runs) {
      auto it = r.counters.find("bytes_per_second");
      // Only iteration runs are kept, so aggregate rows such as mean or median do not overwrite a
      // benchmark's figure.
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
        MBps[r.benchmark_name()] = it->second.value / 1e6;
    }
    // Passes the runs on so the usual console table is still printed.
    ConsoleReporter::ReportRuns(Runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nSummary (MB/s):\n");
  for (const auto& [name, v] : reporter.MBps) std::printf("  %-40s %10.1f\n", name.c_str(), v);
  // Returns 0 for a benchmark that did not run, for instance one excluded by a filter; the ratio
  // lines below are then skipped.
  auto get = [&](const char* n) {
    auto it = reporter.MBps.find(n);
    return it == reporter.MBps.end() ? 0.0 : it->second;
  };
  double perLine = get("BodyPerLine"), oneCall = get("BodyIcuOneCall"), split = get("SplitOverviewBench");
  if (perLine > 0 && oneCall > 0)
    std::printf("Body per line / ICU one call: %.2f (target >= 0.50) %s\n", perLine / oneCall,
                perLine / oneCall >= 0.5 ? "OK" : "BELOW TARGET");
  if (split > 0)
    std::printf("Overview splitting: %.0f MB/s (target >= 500) %s\n", split, split >= 500 ? "OK" : "BELOW TARGET");
  benchmark::Shutdown();
  return 0;
}
