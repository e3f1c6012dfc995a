#pragma once
// The reading of one article, line by line as it arrives: the From and
// Subject headers (decoded) for the header pane, the character set from the
// Content-Type header, and each body line converted from that character set
// for the body pane.
//
// Lines come without their line end, already freed of the dot doubling; the
// final "." line is not passed on. The scan never fails: whatever the bytes,
// each call gives at most one header line and at most one body line.
//
// Where the scan is kinder to articles than a plain first-line reading:
//  - A From or Subject header folded over several lines is shown whole: a
//    line that starts with a space or a tab right after it continues it
//    (joined as it stands, its leading blank kept). The value is cut to 255
//    characters after unfolding. Because a continuation may still follow,
//    such a header is handed out with the next line (or by Finish()).
//  - The charset value of the gathered Content-Type text is taken up to the
//    next ";" or blank, with its double quotes removed, and the parameter name
//    matches in any letter case ("Charset=", "CHARSET=").
//  - Content-Type text that still ends with ";" when the header block ends is
//    read for its charset all the same.
// An article without a Content-Type header keeps "utf-8"; one whose
// Content-Type has no charset parameter gets an empty name (read as 1252).

#include <optional>
#include <string>
#include <string_view>

// The charset value of gathered Content-Type text (the preset "utf-8"
// followed by the header's text): what follows the first "charset=" that
// starts a parameter (after the start, a ";" or a blank; any letter case), up
// to the next ";", blank or the end; a value in double quotes is taken up to
// its closing quote (or the end) without the quotes. Empty when there is no
// such parameter.
std::string ExtractCharset(std::string_view Gathered);

class TArticleScanner {
 public:
  struct TOutput {
    std::optional<std::u16string> HeaderLine;  // for the header pane
    std::optional<std::u16string> BodyLine;    // for the body pane
  };

  static constexpr std::size_t kHeaderLimit = 255;

  // A new article is selected: Charset "utf-8", no Content-Type continuing,
  // nothing held back. InHeaders is left as it is.
  void Select();
  // The article request is about to be sent: the header block comes first.
  void BeginArticle();
  // One line of the article.
  TOutput Scan(std::string_view Line);
  // The article ended: the From or Subject still held back, if any.
  std::optional<std::u16string> Finish();

  bool InHeaders() const { return FInHeaders; }
  bool ContentTypeContinues() const { return FContentTypeContinues; }
  const std::string& Charset() const { return FCharset; }

 private:
  std::optional<std::u16string> Flush();

  bool FInHeaders = false;
  bool FContentTypeContinues = false;
  std::string FCharset = "utf-8";
  // A From or Subject value that a continuation line may still extend.
  bool FHolding = false;
  std::string FHeld;
};
