// SplitXHdrLine: First has no separator, and First, the separator and Rest
// give the line back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nntp/NntpParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view line(reinterpret_cast<const char*>(Data), Size);
  std::string first = "x", rest = "y";
  SplitXHdrLine(line, first, rest);
  if (line.empty()) {
    if (first != "x" || rest != "y") __builtin_trap();
    return 0;
  }
  if (first.find_first_of("\t ") != std::string::npos) __builtin_trap();
  if (first.size() == line.size()) {
    if (first != line || !rest.empty()) __builtin_trap();
  } else if (first + line[first.size()] + rest != line) {
    __builtin_trap();
  }
  return 0;
}
