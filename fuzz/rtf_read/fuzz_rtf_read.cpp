// The RTF reader meets whatever a file holds: it either parses or raises
// ERtfError, and what the writer makes of a parsed document reads back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "textview/Rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view In(reinterpret_cast<const char*>(Data), Size);
  rtf::TDocument Doc;
  try {
    Doc = rtf::Read(In, 1250);
  } catch (const rtf::ERtfError&) {
    return 0;
  }
  rtf::TWriteOptions Options;
  Options.CodePage = 1250;
  Options.Plain = Size % 2 == 0;
  try {
    rtf::TDocument Back = rtf::Read(rtf::Write(Doc, Options), 1250);
    if (Back.Paragraphs.size() != Doc.Paragraphs.size()) std::abort();
  } catch (const rtf::ERtfError&) {
    std::abort();  // the writer made something the reader refuses
  }
  return 0;
}
