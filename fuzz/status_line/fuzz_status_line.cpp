// The status-line scanners chained along a zero-terminated line, as the
// client reads GROUP, article, list and DATE replies: every cursor stays
// inside the line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nntp/NntpParsers.h"

namespace {
void Check(const char* P, const char* Begin, const char* End) {
  if (!P || P < Begin || P > End) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::vector<char> buf(Data, Data + Size);
  buf.push_back('\0');
  const char* line = buf.data();
  const char* end = line + std::strlen(line);  // a zero byte ends the line

  int32_t code, a, b, c;
  const char* p = ScanInteger(line, code);
  Check(p, line, end);
  p = ScanInteger(p, a);
  p = ScanInteger(p, b);
  p = ScanInteger(p, c);
  Check(p, line, end);

  std::string id;
  p = ScanInteger(ScanInteger(line, code), a);
  p = ScanMessageID(p, id);
  Check(p, line, end);
  if (id.size() > Size) __builtin_trap();

  double date = 0;
  ScanDateText(ScanInteger(line, code), date);
  if (date != date) __builtin_trap();  // never NaN

  std::string field;
  for (p = line; *p;) {
    const char* q = ScanTabField(p, field);
    Check(q, p, end);
    if (q == p) __builtin_trap();  // always moves while text is left
    p = q;
  }
  for (p = line; *p;) {
    const char* q = ScanToken(p, field);
    Check(q, p, end);
    if (q == p) __builtin_trap();
    p = q;
  }
  Check(SkipBlanks(line), line, end);
  (void)TextToIntLenient(std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
