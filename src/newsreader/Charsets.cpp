#include "newsreader/Charsets.h"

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
bool DecodeBase64(std::string_view Text, std::string& Out) {
  Out.clear();
  size_t pads = 0;
  while (pads < 2 && pads < Text.size() && Text[Text.size() - 1 - pads] == '=') ++pads;
  std::string_view data = Text.substr(0, Text.size() - pads);
  if (data.size() % 4 == 1) return false;
  if (pads > 0 && (data.size() + pads) % 4 != 0) return false;
  Out.reserve(data.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    int v = Base64Value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      Out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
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
  if (Bytes.empty()) return;
  Result += codepage::ToUtf16(CodePage, Bytes);
}

// Builds the result: a run of decoded encoded words of one code page waits to
// be converted in one piece; white space after an encoded word waits to see
// whether another encoded word follows (then it is dropped).
class THeaderBuilder {
 public:
  void Plain(std::string_view Bytes) {
    if (Bytes.empty()) return;
    if (FInRun && FHeldWhite.empty() && IsFoldingWhite(Bytes)) {
      FHeldWhite = Bytes;
      return;
    }
    Flush();
    Append(FResult, Bytes, kUtf8);
  }

  void Encoded(std::string_view Decoded, int CodePage) {
    FHeldWhite = {};
    if (FInRun && CodePage != FRunCodePage) {
      Append(FResult, FRun, FRunCodePage);
      FRun.clear();
    }
    FInRun = true;
    FRunCodePage = CodePage;
    FRun.append(Decoded);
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
  const size_t n = Text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = Text[i];
    if (c == '_') {
      out += ' ';
    } else if (c != '=') {
      out += c;
    } else {
      int hi = i + 1 < n ? HexValue(Text[i + 1]) : -1;
      int lo = i + 2 < n ? HexValue(Text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (hi >= 0 && i + 2 == n) {
        out += static_cast<char>(hi);
        i += 1;
      }
      // any other "=" is dropped; the next character is read as usual
    }
  }
  return out;
}

std::u16string DecodeHeader(std::string_view Text) {
  if (Text.find("=?") == std::string_view::npos) return ToUnicode(Text, kUtf8);
  THeaderBuilder out;
  std::string decoded;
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
    size_t marker = FindEncodingMarker(Text, encoding);
    if (marker == std::string_view::npos) continue;  // the "=?" is dropped, the rest is plain
    std::string_view charset = Text.substr(0, marker);
    Text.remove_prefix(marker + 3);
    size_t close = Text.find("?=");
    if (close == std::string_view::npos) {
      // Unterminated: a Q word shows its text undecoded; a B word shows
      // itself from its "=?" on.
      if (encoding == 'B') out.Plain(word.substr(0, word.size() - Text.size()));
      continue;
    }
    std::string_view encoded = Text.substr(0, close);
    Text.remove_prefix(close + 2);
    if (encoding == 'Q') {
      decoded = DecodeQ(encoded);
    } else if (!DecodeBase64(encoded, decoded)) {
      out.Plain(word.substr(0, word.size() - Text.size()));
      continue;
    }
    out.Encoded(decoded, CharsetToCodePage(charset));
  }
  return out.Finish();
}
