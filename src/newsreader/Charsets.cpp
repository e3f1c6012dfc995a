#include "newsreader/Charsets.h"

#include <cstdint>

#include "platform/CharsetDb.h"
#include "platform/CodePage.h"

namespace {

constexpr int kUtf8 = 65001;

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

int Base64Value(char C) {
  if (C >= 'A' && C <= 'Z') return C - 'A';
  if (C >= 'a' && C <= 'z') return C - 'a' + 26;
  if (C >= '0' && C <= '9') return C - '0' + 52;
  if (C == '+') return 62;
  if (C == '/') return 63;
  return -1;
}

// Base64 as encoded words use it. The padding may be missing, but when there
// is padding it must make whole groups of four; anything else is malformed.
bool IsBase64(std::string_view Text) {
  size_t pads = 0;
  while (pads < 2 && pads < Text.size() && Text[Text.size() - 1 - pads] == '=') ++pads;
  std::string_view data = Text.substr(0, Text.size() - pads);
  if (data.size() % 4 == 1) return false;
  if (pads > 0 && (data.size() + pads) % 4 != 0) return false;
  for (char c : data)
    if (Base64Value(c) < 0) return false;
  return true;
}

// Appends the bytes of base64 text that IsBase64 accepted.
void AppendBase64(std::string_view Text, std::string& Out) {
  uint32_t acc = 0;
  int bits = 0;
  for (char c : Text) {
    int v = Base64Value(c);
    if (v < 0) break;  // the padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      Out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
}

bool IsFoldingWhite(std::string_view S) {
  for (char c : S)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// Finds the first of "?Q?", "?q?", "?B?", "?b?".
size_t FindEncodingMarker(std::string_view S, char& Encoding) {
  for (size_t i = 0; i + 2 < S.size(); ++i) {
    if (S[i] != '?' || S[i + 2] != '?') continue;
    char e = S[i + 1];
    if (e == 'Q' || e == 'q' || e == 'B' || e == 'b') {
      Encoding = (e == 'Q' || e == 'q') ? 'Q' : 'B';
      return i;
    }
  }
  return std::string_view::npos;
}

void Append(std::u16string& Result, std::string_view Bytes, int CodePage) {
  codepage::AppendUtf16(CodePage, Bytes, Result);  // a failed conversion adds nothing
}

// Appends the Q decoding of Text to Out.
void AppendDecodedQ(std::string_view Text, std::string& Out) {
  const size_t n = Text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = Text[i];
    if (c == '_') {
      Out += ' ';
    } else if (c != '=') {
      Out += c;
    } else {
      int hi = i + 1 < n ? HexValue(Text[i + 1]) : -1;
      int lo = i + 2 < n ? HexValue(Text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        Out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (hi >= 0 && i + 2 == n) {
        Out += static_cast<char>(hi);
        i += 1;
      }
      // any other "=" is dropped; the next character is read as usual
    }
  }
}

// Builds the result: a run of decoded encoded words of one code page waits to
// be converted in one piece; white space after an encoded word waits to see
// whether another encoded word follows (then it is dropped).
class THeaderBuilder {
 public:
  explicit THeaderBuilder(size_t Reserve) {
    FResult.reserve(Reserve);  // UTF-16 units rarely outnumber the bytes: usually one allocation
  }

  void Plain(std::string_view Bytes) {
    if (Bytes.empty()) return;
    if (FInRun && FHeldWhite.empty() && IsFoldingWhite(Bytes)) {
      FHeldWhite = Bytes;
      return;
    }
    Flush();
    Append(FResult, Bytes, kUtf8);
  }

  // Starts or continues the run of encoded words in CodePage and returns the
  // buffer the word's bytes are to be decoded into (appended).
  std::string& BeginEncoded(int CodePage) {
    FHeldWhite = {};
    if (FInRun && CodePage != FRunCodePage) {
      Append(FResult, FRun, FRunCodePage);
      FRun.clear();
    }
    FInRun = true;
    FRunCodePage = CodePage;
    return FRun;
  }

  std::u16string Finish() {
    Flush();
    return std::move(FResult);
  }

 private:
  void Flush() {
    if (FInRun) Append(FResult, FRun, FRunCodePage);
    FRun.clear();
    FInRun = false;
    if (!FHeldWhite.empty()) Append(FResult, FHeldWhite, kUtf8);
    FHeldWhite = {};
  }

  std::u16string FResult;
  // Its own per call: a thread_local with a destructor would keep the
  // plug-in library from being unloaded.
  std::string FRun;
  int FRunCodePage = 0;
  bool FInRun = false;
  std::string_view FHeldWhite;
};

}  // namespace

std::u16string ToUnicode(std::string_view Bytes, int CodePage) { return codepage::ToUtf16(CodePage, Bytes); }

int CharsetToCodePage(std::string_view Name) { return charsetdb::CodePageOf(Name); }

std::string DecodeQ(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  AppendDecodedQ(Text, out);
  return out;
}

std::u16string DecodeHeader(std::string_view Text) {
  if (Text.find("=?") == std::string_view::npos) return ToUnicode(Text, kUtf8);
  THeaderBuilder out(Text.size());
  // Once a search for a marker or a closing "?=" has failed, every later one
  // would fail too (it searches a part of the same rest): skip them, so that
  // hostile text full of "=?" stays linear.
  bool noMarker = false, noClose = false;
  while (!Text.empty()) {
    if (Text.substr(0, 2) != "=?") {
      size_t next = Text.find("=?");
      if (next == std::string_view::npos) next = Text.size();
      out.Plain(Text.substr(0, next));
      Text.remove_prefix(next);
      continue;
    }
    const std::string_view word = Text;  // for showing a malformed B word raw
    Text.remove_prefix(2);
    char encoding = 0;
    size_t marker = noMarker ? std::string_view::npos : FindEncodingMarker(Text, encoding);
    if (marker == std::string_view::npos) {  // the "=?" is dropped, the rest is plain
      noMarker = true;
      continue;
    }
    std::string_view charset = Text.substr(0, marker);
    Text.remove_prefix(marker + 3);
    size_t close = noClose ? std::string_view::npos : Text.find("?=");
    if (close == std::string_view::npos) {
      noClose = true;
      // Unterminated: a Q word shows its text undecoded; a B word shows
      // itself from its "=?" on.
      if (encoding == 'B') out.Plain(word.substr(0, word.size() - Text.size()));
      continue;
    }
    std::string_view encoded = Text.substr(0, close);
    Text.remove_prefix(close + 2);
    if (encoding == 'Q') {
      AppendDecodedQ(encoded, out.BeginEncoded(CharsetToCodePage(charset)));
    } else if (IsBase64(encoded)) {
      AppendBase64(encoded, out.BeginEncoded(CharsetToCodePage(charset)));
    } else {
      out.Plain(word.substr(0, word.size() - Text.size()));
    }
  }
  return out.Finish();
}
