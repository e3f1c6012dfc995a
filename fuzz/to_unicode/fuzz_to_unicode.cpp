// ToUnicode with any code page: the first two bytes pick one (a known page
// or a raw number), the rest is converted. Single-byte pages give one unit
// per byte; no page gives more units than bytes, except UTF-32's surrogates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsreader/Charsets.h"
#include "platform/CodePage.h"

namespace {
constexpr int kPages[] = {1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  874,   437,
                          850,   852,   866,   932,   936,   949,   950,   1200,  1201,  12000, 12001,
                          20127, 20866, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598,
                          28599, 28600, 28601, 28603, 28604, 28605, 28606, 50220, 50225, 51932, 51936,
                          51949, 52936, 54936, 65000, 65001, 10000, 10007, 10029, 0,     -1,    50000};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  int page;
  if (Data[0] & 0x80)
    page = static_cast<int16_t>((Data[0] & 0x7F) << 8 | Data[1]);
  else
    page = kPages[Data[1] % (sizeof kPages / sizeof kPages[0])];
  std::string_view bytes(reinterpret_cast<const char*>(Data + 2), Size - 2);
  std::u16string out = ToUnicode(bytes, page);
  if (out.size() > bytes.size() * 2) __builtin_trap();
  if (!codepage::IsKnown(page) && !out.empty()) __builtin_trap();
  // And back: characters the page lacks become its substitution character.
  (void)codepage::FromUtf16(page, out);
  return 0;
}
