#pragma once
// RTF reading and writing for the rich text control: text, paragraphs,
// \uN and \'hh characters, the common character formatting and paragraph
// alignment. Works on a neutral document model so it needs no widget.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"

namespace rtf {

struct TCharFormat {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  std::u16string FontName;  // empty: the control's font
  int HalfPoints = 0;       // 0: the control's size
  bool HasColor = false;    // false: automatic colour
  std::uint32_t Color = 0;  // 0xRRGGBB
  bool operator==(const TCharFormat&) const = default;
};

enum class TAlignment { Left, Center, Right, Justify };

struct TRun {
  std::u16string Text;
  TCharFormat Format;
};

struct TParagraph {
  TAlignment Alignment = TAlignment::Left;
  std::vector<TRun> Runs;
};

// Paragraphs in order; the separators between them are the paragraph marks,
// so a text ending with a mark ends with an empty paragraph.
struct TDocument {
  std::vector<TParagraph> Paragraphs;
  // The text with U+000D between paragraphs.
  std::u16string PlainText() const;
};

class ERtfError : public Exception {
 public:
  using Exception::Exception;
};

// Parses an RTF stream. 8-bit text is read in the stream's \ansicpg (or the
// font's character set), falling back to DefaultCodePage. Raises ERtfError on
// anything that is not well-formed RTF.
TDocument Read(std::string_view Data, int DefaultCodePage);

struct TWriteOptions {
  int CodePage = 1252;
  int Language = 0;                       // \deflang and \lang, 0: none
  bool Plain = false;                     // common keywords only
  std::u16string DefaultFont = u"Arial";  // font 0
};

std::string Write(const TDocument& Doc, const TWriteOptions& Options);

}  // namespace rtf
