// DecodeHeader on any bytes: must not crash, and text without "=?" must come
// out exactly as its UTF-8 reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsreader/Charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view text(reinterpret_cast<const char*>(Data), Size);
  std::u16string out = DecodeHeader(text);
  if (text.find("=?") == std::string_view::npos && out != ToUnicode(text, 65001)) __builtin_trap();
  return 0;
}
