// DecodeQ never grows its input, and "=XX" escapes of its output's bytes
// decode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "newsreader/Charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view text(reinterpret_cast<const char*>(Data), Size);
  std::string out = DecodeQ(text);
  if (out.size() > text.size()) __builtin_trap();
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : out) {
    escaped += '=';
    escaped += kHex[c >> 4];
    escaped += kHex[c & 15];
  }
  if (DecodeQ(escaped) != out) __builtin_trap();
  return 0;
}
