#include "platform/CodePage.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/CharsetDb.h"

namespace codepage {
namespace {

struct TCodePageName {
  int CodePage;
  const char* IcuName;
};

// Windows code page numbers and the ICU converter that stands in for each.
// 28600, 28601, 28604 and 28606 are not Windows code pages; they extend the
// 2859x numbering to ISO-8859-10, -11, -14 and -16 so that every ISO-8859
// part has a number.
constexpr TCodePageName kCodePages[] = {
    {37, "ibm-37"},
    {437, "ibm-437"},
    {500, "ibm-500"},
    {708, "ISO-8859-6"},
    {720, "ibm-720"},
    {737, "ibm-737"},
    {775, "ibm-775"},
    {850, "ibm-850"},
    {852, "ibm-852"},
    {855, "ibm-855"},
    {857, "ibm-857"},
    {858, "ibm-858"},
    {860, "ibm-860"},
    {861, "ibm-861"},
    {862, "ibm-862"},
    {863, "ibm-863"},
    {864, "ibm-864"},
    {865, "ibm-865"},
    {866, "ibm-866"},
    {869, "ibm-869"},
    {874, "windows-874"},
    {875, "ibm-875"},
    {932, "windows-31j"},
    {936, "windows-936"},
    {949, "windows-949"},
    {950, "windows-950"},
    {1026, "ibm-1026"},
    {1047, "ibm-1047"},
    {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},
    {1250, "windows-1250"},
    {1251, "windows-1251"},
    {1252, "windows-1252"},
    {1253, "windows-1253"},
    {1254, "windows-1254"},
    {1255, "windows-1255"},
    {1256, "windows-1256"},
    {1257, "windows-1257"},
    {1258, "windows-1258"},
    {10000, "macintosh"},
    {10007, "x-mac-cyrillic"},
    {10029, "x-mac-centraleurroman"},
    {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},
    {20127, "US-ASCII"},
    {20866, "KOI8-R"},
    {20932, "EUC-JP"},
    {20936, "ibm-5478"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},
    {51936, "EUC-CN"},
    {51949, "EUC-KR"},
    {52936, "HZ-GB-2312"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// ICU's data lacks ISO-8859-16; its upper half (0xA0-0xFF) is kept here. The
// lower half is ISO-8859-1's.
constexpr char16_t kIso885916High[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};
constexpr int kIso885916 = 28606;

const char* IcuNameOf(int CodePage) {
  for (const auto& e : kCodePages)
    if (e.CodePage == CodePage) return e.IcuName;
  return nullptr;
}

// The old platform's conversion (flags 0) maps the undefined bytes 0x80-0x9F
// of the Windows 125x and 874 pages to the C1 controls of the same value
// instead of failing; everything else undefined becomes U+FFFD.
bool MapsC1Through(int CodePage) { return (CodePage >= 1250 && CodePage <= 1258) || CodePage == 874; }

void ToUCallback(const void* Context, UConverterToUnicodeArgs* Args, const char* Bytes,
                 int32_t Length, UConverterCallbackReason Reason, UErrorCode* Err) {
  if (Reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to do
  *Err = U_ZERO_ERROR;
  if (Context && Length == 1 && static_cast<unsigned char>(Bytes[0]) >= 0x80 &&
      static_cast<unsigned char>(Bytes[0]) <= 0x9F) {
    UChar c = static_cast<unsigned char>(Bytes[0]);
    ucnv_cbToUWriteUChars(Args, &c, 1, 0, Err);
    return;
  }
  UChar sub = 0xFFFD;
  ucnv_cbToUWriteUChars(Args, &sub, 1, 0, Err);
}

// One opened converter per code page; single-byte, stateless pages also get
// a 256-entry table so a line converts without entering ICU at all.
struct TConverter {
  UConverter* Cnv = nullptr;
  bool Single = false;
  std::array<char16_t, 256> Table{};
  ~TConverter() {
    if (Cnv) ucnv_close(Cnv);
  }
};

TConverter* OpenConverter(int CodePage) {
  if (CodePage == kIso885916) {
    auto conv = std::make_unique<TConverter>();
    for (int b = 0; b < 160; ++b) conv->Table[static_cast<size_t>(b)] = static_cast<char16_t>(b);
    for (int b = 160; b < 256; ++b) conv->Table[static_cast<size_t>(b)] = kIso885916High[b - 160];
    conv->Single = true;
    return conv.release();
  }
  const char* name = IcuNameOf(CodePage);
  if (!name) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name, &err);
  if (U_FAILURE(err) || !cnv) return nullptr;
  auto conv = std::make_unique<TConverter>();
  conv->Cnv = cnv;
  err = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, ToUCallback, MapsC1Through(CodePage) ? cnv : nullptr, nullptr, nullptr, &err);
  err = U_ZERO_ERROR;
  UConverterType type = ucnv_getType(cnv);
  if (ucnv_getMaxCharSize(cnv) == 1 && type == UCNV_SBCS) {
    // Every byte stands alone: convert each once. A byte that gives anything
    // but one UTF-16 unit keeps the converter on the slow path.
    bool ok = true;
    for (int b = 0; b < 256 && ok; ++b) {
      char in = static_cast<char>(b);
      UChar out[4];
      err = U_ZERO_ERROR;
      int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &err);
      if (U_FAILURE(err) || n != 1) ok = false;
      else conv->Table[static_cast<size_t>(b)] = static_cast<char16_t>(out[0]);
    }
    conv->Single = ok;
  }
  return conv.release();
}

// Converters are stateful; the GUI thread is their only user. Plain statics,
// not per-thread ones: glibc keeps a library loaded while any thread holds a
// per-thread object with a destructor from it, and the GUI thread never ends.
TConverter* ConverterOf(int CodePage) {
  static std::unordered_map<int, std::unique_ptr<TConverter>> cache;
  static int lastPage = 0;
  static TConverter* last = nullptr;
  if (last && lastPage == CodePage) return last;
  auto it = cache.find(CodePage);
  TConverter* conv;
  if (it != cache.end()) {
    conv = it->second.get();
  } else {
    // Only numbers of the table are cached, so arbitrary numbers cannot grow it.
    if (CodePage != kIso885916 && !IcuNameOf(CodePage)) return nullptr;
    conv = OpenConverter(CodePage);
    cache.emplace(CodePage, std::unique_ptr<TConverter>(conv));
  }
  lastPage = CodePage;
  last = conv;
  return conv;
}

}  // namespace

namespace {

// Widens the leading run of ASCII bytes, 8 at a time while it lasts; returns
// how many bytes it took.
size_t WidenAscii(const unsigned char* In, size_t N, char16_t* Out) {
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t w;
    std::memcpy(&w, In + i, 8);
    if (w & 0x8080808080808080ull) break;
    for (size_t k = 0; k < 8; ++k) Out[i + k] = In[i + k];
  }
  for (; i < N && In[i] < 0x80; ++i) Out[i] = In[i];
  return i;
}

}  // namespace

bool AppendUtf16(int CodePage, std::string_view Bytes, std::u16string& Out) {
  TConverter* conv = ConverterOf(CodePage);
  if (!conv) return false;
  if (Bytes.empty()) return true;
  const size_t old = Out.size();
  const auto* in = reinterpret_cast<const unsigned char*>(Bytes.data());
  const size_t n = Bytes.size();
  if (conv->Single) {
    Out.resize(old + n);
    char16_t* out = Out.data() + old;
    const char16_t* table = conv->Table.data();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      out[i] = table[in[i]];
      out[i + 1] = table[in[i + 1]];
      out[i + 2] = table[in[i + 2]];
      out[i + 3] = table[in[i + 3]];
    }
    for (; i < n; ++i) out[i] = table[in[i]];
    return true;
  }
  if (n > static_cast<size_t>(INT32_MAX / 2) || !conv->Cnv) return false;
  // An ASCII start of UTF-8 text needs no converter.
  size_t done = 0;
  if (CodePage == 65001) {
    Out.resize(old + n);
    done = WidenAscii(in, n, Out.data() + old);
    if (done == n) return true;
  }
  // No code page gives more UTF-16 units than bytes, except the single-byte
  // ones (handled above) and UTF-32/UTF-16 (fewer); a retry covers surprises.
  const int32_t srcLen = static_cast<int32_t>(n - done);
  int32_t cap = srcLen + 1;
  Out.resize(old + done + static_cast<size_t>(cap));
  UErrorCode err = U_ZERO_ERROR;
  int32_t got = ucnv_toUChars(conv->Cnv, reinterpret_cast<UChar*>(Out.data() + old + done), cap,
                              Bytes.data() + done, srcLen, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING) {
    cap = got + 1;
    Out.resize(old + done + static_cast<size_t>(cap));
    err = U_ZERO_ERROR;
    got = ucnv_toUChars(conv->Cnv, reinterpret_cast<UChar*>(Out.data() + old + done), cap, Bytes.data() + done,
                        srcLen, &err);
  }
  if (U_FAILURE(err) || got < 0) {
    Out.resize(old);
    return false;
  }
  Out.resize(old + done + static_cast<size_t>(got));
  return true;
}

std::u16string ToUtf16(int CodePage, std::string_view Bytes) {
  std::u16string result;
  AppendUtf16(CodePage, Bytes, result);
  return result;
}

std::string FromUtf16(int CodePage, std::u16string_view Text) {
  std::string result;
  if (Text.empty()) return result;
  TConverter* conv = ConverterOf(CodePage);
  if (!conv) return result;
  if (!conv->Cnv) {  // table-only page: reverse lookup, "?" for what it lacks
    result.reserve(Text.size());
    for (char16_t c : Text) {
      char out = '?';
      for (int b = 0; b < 256; ++b)
        if (conv->Table[static_cast<size_t>(b)] == c) {
          out = static_cast<char>(b);
          break;
        }
      result += out;
    }
    return result;
  }
  if (Text.size() > static_cast<size_t>(INT32_MAX / 8)) return result;
  int32_t srcLen = static_cast<int32_t>(Text.size());
  int32_t cap = UCNV_GET_MAX_BYTES_FOR_STRING(srcLen, ucnv_getMaxCharSize(conv->Cnv));
  result.resize(static_cast<size_t>(cap));
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv->Cnv, result.data(), cap, reinterpret_cast<const UChar*>(Text.data()), srcLen, &err);
  if (U_FAILURE(err) || n < 0) return std::string();
  result.resize(static_cast<size_t>(n));
  return result;
}

bool IsKnown(int CodePage) { return ConverterOf(CodePage) != nullptr; }

namespace {

struct TLocalePage {
  int Lcid;
  int CodePage;
};

// ANSI code pages of the Windows locale ids; primary-language ids (the low
// ten bits) catch the sublanguages not listed.
constexpr TLocalePage kLocalePages[] = {
    // Central European
    {1045, 1250}, {1029, 1250}, {1038, 1250}, {1051, 1250}, {1060, 1250}, {1050, 1250}, {1048, 1250},
    {1052, 1250}, {2074, 1250}, {5146, 1250}, {4122, 1250}, {6170, 1250}, {9242, 1250},
    // Cyrillic
    {1049, 1251}, {1058, 1251}, {1059, 1251}, {1026, 1251}, {1071, 1251}, {3098, 1251}, {8218, 1251},
    {7194, 1251}, {10266, 1251}, {1087, 1251}, {1092, 1251}, {1088, 1251}, {1104, 1251}, {2092, 1251},
    {2115, 1251}, {1064, 1251}, {1133, 1251}, {1157, 1251}, {1131, 1251},
    // Western European and the Americas
    {1033, 1252}, {2057, 1252}, {3081, 1252}, {4105, 1252}, {5129, 1252}, {6153, 1252}, {7177, 1252},
    {1031, 1252}, {2055, 1252}, {3079, 1252}, {4103, 1252}, {5127, 1252}, {1036, 1252}, {2060, 1252},
    {3084, 1252}, {4108, 1252}, {5132, 1252}, {1040, 1252}, {2064, 1252}, {1034, 1252}, {3082, 1252},
    {2058, 1252}, {11274, 1252}, {1043, 1252}, {2067, 1252}, {1030, 1252}, {1044, 1252}, {2068, 1252},
    {1053, 1252}, {2077, 1252}, {1035, 1252}, {1039, 1252}, {1046, 1252}, {2070, 1252}, {1027, 1252},
    {1069, 1252}, {1110, 1252}, {1057, 1252}, {1086, 1252}, {1078, 1252}, {1080, 1252}, {1089, 1252},
    {1047, 1252}, {1106, 1252}, {2108, 1252}, {1136, 1252}, {1070, 1252},
    // Greek, Turkish, Hebrew, Arabic, Baltic, Vietnamese
    {1032, 1253}, {1055, 1254}, {1068, 1254}, {1091, 1254}, {1037, 1255}, {1025, 1256}, {2049, 1256},
    {3073, 1256}, {4097, 1256}, {5121, 1256}, {6145, 1256}, {7169, 1256}, {8193, 1256}, {9217, 1256},
    {10241, 1256}, {11265, 1256}, {12289, 1256}, {13313, 1256}, {14337, 1256}, {15361, 1256},
    {16385, 1256}, {1065, 1256}, {1056, 1256}, {1061, 1257}, {1062, 1257}, {1063, 1257}, {1066, 1258},
    // Asian
    {1054, 874}, {1041, 932}, {2052, 936}, {4100, 936}, {1042, 949}, {1028, 950}, {3076, 950},
    {5124, 950},
};

}  // namespace

int AnsiCodePageOfLocale(int Lcid) {
  for (const auto& e : kLocalePages)
    if (e.Lcid == Lcid) return e.CodePage;
  const int primary = Lcid & 0x3FF;
  if (primary != 0) {
    for (const auto& e : kLocalePages)
      if ((e.Lcid & 0x3FF) == primary && e.Lcid == (0x400 | primary)) return e.CodePage;
  }
  return 1252;
}

namespace {

int FindSystemCodePage() {
  // The environment's locale, read without touching the process-wide one.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) return 65001;
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  // The C locale reports plain ASCII; its text is read as UTF-8, as Qt does.
  if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") return 65001;
  // A codeset the charset table does not know reads as UTF-8 too.
  const charsetdb::TDatabase& db = charsetdb::Instance();
  const charsetdb::TEntry* e = db.Find(codeset);
  if (e && !e->Alias.empty()) e = db.Find(e->Alias);
  if (!e || !e->CodePage || !IsKnown(*e->CodePage)) return 65001;
  return *e->CodePage;
}

}  // namespace

int SystemCodePage() {
  static const int page = FindSystemCodePage();
  return page;
}

}  // namespace codepage
