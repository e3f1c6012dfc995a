/*
 * Scans one article line by line. While in the header block, a From or Subject value is held in
 * FHeld so that folded lines can extend it; the value is released, cut and decoded, when the next
 * other line arrives or Finish is called. Content-Type text is gathered into FCharset behind its
 * preset until a line no longer ends in ";", and then ExtractCharset reduces it to the charset
 * value. The empty line ends the headers, and every later line is converted from the code page of
 * FCharset. Select resets the charset state; both Select and BeginArticle drop any held value.
 */
#include "newsreader/ArticleScanner.h"

#include "newsreader/Charsets.h"

namespace {

// This is ASCII only, so a byte above 127 is never changed.
char LowerAscii(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

// Prefix is lower case.
bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I)
    if (LowerAscii(Text[I]) != Prefix[I]) return false;
  return true;
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

}  // namespace

std::string ExtractCharset(std::string_view Gathered) {
  static constexpr std::string_view kName = "charset=";
  std::size_t Start = std::string_view::npos;
  for (std::size_t I = 0; I + kName.size() <= Gathered.size(); ++I) {
    // The name must start the text or follow a ";" or a blank, so "xcharset=" is skipped.
    if (I > 0 && Gathered[I - 1] != ';' && !IsBlank(Gathered[I - 1])) continue;
    if (StartsWithNoCase(Gathered.substr(I), kName)) {
      Start = I + kName.size();
      break;
    }
  }
  if (Start == std::string_view::npos) return {};
  std::string_view Value = Gathered.substr(Start);
  // For charset="iso-8859-2" the result is iso-8859-2. With no closing quote, find gives npos and
  // the whole rest is taken.
  if (!Value.empty() && Value[0] == '"') {
    Value.remove_prefix(1);
    return std::string(Value.substr(0, Value.find('"')));
  }
  std::size_t End = 0;
  while (End < Value.size() && Value[End] != ';' && !IsBlank(Value[End])) ++End;
  std::string Result(Value.substr(0, End));
  // Quotes inside an unquoted value, as in charset=utf"8, are removed as well.
  std::erase(Result, '"');
  return Result;
}

void TArticleScanner::Select() {
  FCharset = "utf-8";
  FContentTypeContinues = false;
  FHolding = false;
  FHeld.clear();
}

void TArticleScanner::BeginArticle() {
  FInHeaders = true;
  FHolding = false;
  FHeld.clear();
}

std::optional<std::u16string> TArticleScanner::Flush() {
  if (!FHolding) return std::nullopt;
  FHolding = false;
  std::string Value = std::move(FHeld);
  FHeld.clear();
  // Continuation appends can bring FHeld up to kHeaderLimit + 1 characters, which is 256, so the
  // value is cut back to 255 here.
  if (Value.size() > kHeaderLimit) Value.resize(kHeaderLimit);
  return DecodeHeader(Value);
}

std::optional<std::u16string> TArticleScanner::Finish() { return Flush(); }

TArticleScanner::TOutput TArticleScanner::Scan(std::string_view Line) {
  TOutput Out;
  if (!FInHeaders) {
    // Every line after the headers is body text. The charset name is looked up again for each
    // line.
    Out.BodyLine = ToUnicode(Line, CharsetToCodePage(FCharset));
    return Out;
  }
  // A folded line counts only while a From or Subject value is held. Folded lines of other headers
  // are dropped, unless a Content-Type is still continuing.
  if (FHolding && !Line.empty() && (Line[0] == ' ' || Line[0] == '\t')) {
    // Only what can still be shown is kept, however long the folding goes on.
    if (FHeld.size() <= kHeaderLimit) FHeld.append(Line.substr(0, kHeaderLimit + 1 - FHeld.size()));
    return Out;
  }
  // Any line that is not a continuation ends the held value, so that value goes out with this
  // call.
  Out.HeaderLine = Flush();
  if (Line.empty()) {
    FInHeaders = false;
    // Content-Type text left open by a trailing ";" is still read.
    if (FContentTypeContinues) {
      FContentTypeContinues = false;
      // FCharset still holds the preset plus the gathered text here, so it is reduced now.
      FCharset = ExtractCharset(FCharset);
    }
    return Out;
  }
  // The prefixes include the space, so "From:x" without a blank is not recognized.
  if (StartsWithNoCase(Line, "from: ")) {
    FHolding = true;
    FHeld.assign(Line.substr(6, kHeaderLimit));
  } else if (StartsWithNoCase(Line, "subject: ")) {
    FHolding = true;
    FHeld.assign(Line.substr(9, kHeaderLimit));
  } else if (FContentTypeContinues || StartsWithNoCase(Line, "content-type: ")) {
    // A continuation line is appended whole, with its leading blank, and that blank lets
    // ExtractCharset find a parameter that starts there.
    if (FContentTypeContinues)
      FCharset.append(Line);
    else
      FCharset.append(Line.substr(14, kHeaderLimit));
    // Line cannot be empty here, because the empty line returned above, so back() is defined.
    FContentTypeContinues = Line.back() == ';';
    if (!FContentTypeContinues) FCharset = ExtractCharset(FCharset);
  }
  return Out;
}
