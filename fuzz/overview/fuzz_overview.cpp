// SplitOverviewLine: the fields joined by TABs give the line back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nntp/NntpParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view line(reinterpret_cast<const char*>(Data), Size);
  std::string f[9];
  // Only the first eight fields are later checked to be free of TABs, so any TABs beyond the
  // eighth must stay in f[8].
  SplitOverviewLine(line, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
  if (line.empty()) return 0;
  size_t tabs = 0;
  for (char c : line) tabs += c == '\t';
  std::string joined = f[0];
  // Rejoins only as many fields as there are TABs: "a\tb" gives f[0] + TAB + f[1], and f[8] is
  // appended only when the line has eight or more TABs.
  for (size_t i = 1; i < 8 && i <= tabs; ++i) joined += '\t' + f[i];
  if (tabs >= 8) joined += '\t' + f[8];
  if (joined != line) __builtin_trap();
  for (size_t i = 0; i < 8; ++i)
    if (f[i].find('\t') != std::string::npos) __builtin_trap();
  return 0;
}
