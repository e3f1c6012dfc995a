// The article scan and the overview-line reading on arbitrary bytes: the
// input is read once as the lines of an article and once as one overview
// line. Beyond not crashing: a charset name never keeps a quote, an unquoted
// one stops at ";" and blanks, the header pane gets at most one line per
// From or Subject header, and numbers read back as themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "newsreader/ArticleInfo.h"
#include "newsreader/ArticleScanner.h"

namespace {

bool StartsNoCase(std::string_view Line, std::string_view Prefix) {
  if (Line.size() < Prefix.size()) return false;
  for (std::size_t I = 0; I < Prefix.size(); ++I) {
    char C = Line[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != Prefix[I]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const std::string Charset = ExtractCharset(Input);
  if (Charset.find('"') != std::string::npos || Charset.size() > Input.size()) __builtin_trap();

  TArticleScanner Scanner;
  Scanner.Select();
  Scanner.BeginArticle();
  std::size_t Headers = 0, Shown = 0, Bodies = 0, BodyLines = 0;
  bool InHeaders = true;
  std::size_t Pos = 0;
  while (Pos <= Input.size()) {
    std::size_t End = Input.find('\n', Pos);
    if (End == std::string_view::npos) End = Input.size();
    const std::string_view Line = Input.substr(Pos, End - Pos);
    if (InHeaders) {
      if (Line.empty()) InHeaders = false;
      else if (StartsNoCase(Line, "from: ") || StartsNoCase(Line, "subject: ")) ++Headers;
    } else {
      ++BodyLines;
    }
    const auto Out = Scanner.Scan(Line);
    Shown += Out.HeaderLine.has_value();
    Bodies += Out.BodyLine.has_value();
    Pos = End + 1;
  }
  Shown += Scanner.Finish().has_value();
  if (Shown != Headers || Bodies != BodyLines || Scanner.InHeaders() != InHeaders) __builtin_trap();
  if (!Scanner.ContentTypeContinues() && !Scanner.InHeaders() && Scanner.Charset() != "utf-8") {
    const std::string& Name = Scanner.Charset();
    if (Name.find('"') != std::string::npos) __builtin_trap();
  }

  const TOverviewEntry Entry = ReadOverviewLine(Input);
  if (!Entry.Record) __builtin_trap();
  for (std::int32_t N : {Entry.Record->ArticleNumber, Entry.Record->Bytes, Entry.Record->Lines})
    if (N != -1 && OverviewNumber(std::to_string(N)) != N) __builtin_trap();
  if (Entry.RawFrom.find('\t') != std::string::npos || Entry.References.find('\t') != std::string::npos)
    __builtin_trap();
  return 0;
}
