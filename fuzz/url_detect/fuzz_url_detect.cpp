// URL detection meets whatever an article line holds, read here as UTF-16:
// the built-in detection gives ordered, disjoint, non-empty spans inside the
// line; the own scanner's words and widened ranges stay inside it too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textview/UrlDetect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::u16string Text;
  Text.reserve(Size / 2);
  for (std::size_t I = 0; I + 1 < Size; I += 2) Text.push_back(static_cast<char16_t>(Data[I] | Data[I + 1] << 8));
  const int N = static_cast<int>(Text.size());

  int End = 0;
  for (const urldetect::TUrlSpan& S : urldetect::FindUrls(Text)) {
    if (S.Start < End || S.Length <= 0 || S.Start + S.Length > N) std::abort();
    End = S.Start + S.Length;
  }

  static const TURLCollection Types = TURLCollection::Defaults();
  End = 0;
  for (const urldetect::TWord& W : urldetect::ScanWords(Text, Types, Size > 0 ? Data[0] : 0, 0)) {
    if (W.Start < End || W.Length <= 0 || W.Start + W.Length > N || W.Type < -1 || W.Type >= Types.Count())
      std::abort();
    End = W.Start + W.Length;
  }

  if (N > 0) {
    int From = Size > 0 ? Data[0] % N : 0;
    auto [S, E] = urldetect::WidenRange([&](int P) { return Text[static_cast<std::size_t>(P)]; }, N, From, From + 1);
    if (S < 0 || E > N) std::abort();
  }
  return 0;
}
