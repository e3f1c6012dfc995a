/*
 * Reads an RTF byte stream into a TDocument of paragraphs made of formatted runs, and writes a
 * TDocument back out as RTF. TReader walks the stream once. It keeps the current formatting in a
 * TState that is pushed at each '{' and restored at each '}'. Plain text bytes wait in a buffer,
 * which is converted through the font's or the document's code page before each control word, each
 * control symbol that produces text, and each group boundary. The font and color tables are
 * gathered along the way so that runs can name fonts and colors. Write first collects the distinct
 * fonts and colors of all runs into tables, then emits each paragraph with its alignment and each
 * run with its full format, escaping the text through AppendEscaped.
 */
#include "textview/Rtf.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "platform/CodePage.h"

namespace rtf {

namespace {

// Hostile streams nest groups without end; real documents stay far below this.
constexpr int kMaxDepth = 512;
// A control word longer than this raises ERtfError instead of being read on. The digit limit keeps
// Param well inside long long, and ControlToken later clamps it to the int range.
constexpr int kMaxWordLength = 32;
constexpr int kMaxParamDigits = 10;
// Marks a color table entry that gave no red, green or blue. It cannot collide with a real color,
// because a real color is built from three 8-bit channels and never exceeds 0xFFFFFF.
constexpr std::uint32_t kAutoColor = 0xFFFFFFFFu;

struct TFontEntry {
  std::u16string Name;
  // CodePage 0 makes EffectiveCodePage, and the conversion of the font's name, fall back to the
  // document's code page.
  int CodePage = 0;  // 0: the document's
};

// Maps an \fcharset value to a code page. A value that is not listed gives 0, so text in that font
// is converted with the document's code page.
int CharsetCodePage(int Charset) {
  switch (Charset) {
    case 0: return 1252;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Returns the first listed charset whose code page matches, or 1 when none matches; for example,
// 1251 gives 204.
int CodePageCharset(int CodePage) {
  for (int Cs : {0, 128, 129, 134, 136, 161, 162, 163, 177, 178, 186, 204, 222, 238})
    if (CharsetCodePage(Cs) == CodePage) return Cs;
  return 1;  // default character set
}

enum class TDest { Text, Skip, FontTable, ColorTable };

struct TState {
  TDest Dest = TDest::Text;
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  int Font = -1;
  int HalfPoints = 0;
  int ColorIndex = 0;
  int Uc = 1;
  TAlignment Alignment = TAlignment::Left;
};

// When ControlWord meets any of these words, it switches the current group to TDest::Skip, so
// everything up to that group's '}' is dropped.
bool IsIgnoredDestination(std::string_view W) {
  static const char* const kWords[] = {
      "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
      "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "xe", "tc", "txe",
      "themedata", "colorschememapping", "latentstyles", "datastore", "listtable",
      "listoverridetable", "rsidtbl", "generator", "pntext", "pntxta", "pntxtb", "nonshppict",
      "shp", "shpinst", "author", "operator", "title", "subject", "keywords", "comment",
      "doccomm", "annotation", "atnid", "atnauthor", "revtbl", "filetbl", "listtext", "bkmkstart",
      "bkmkend", "private", "buptim", "creatim", "printim", "revtim"};
  for (const char* K : kWords)
    if (W == K) return true;
  return false;
}

class TReader {
 public:
  TReader(std::string_view Data, int DefaultCodePage) : D(Data), FDocCodePage(DefaultCodePage) {}

  // The reader starts with one empty paragraph so that Emit always has a paragraph to append to.
  // The '}' that closes the outermost group ends the read, and any bytes after it are ignored. A
  // stream that ends before that '}' throws.
  TDocument Run() {
    size_t P = 0;
    while (P < D.size() && (D[P] == ' ' || D[P] == '\t' || D[P] == '\r' || D[P] == '\n')) ++P;
    if (D.substr(P, 5) != "{\\rtf") throw ERtfError("not an RTF stream");
    Doc.Paragraphs.emplace_back();
    Pos = P;
    int Depth = 0;
    while (Pos < D.size()) {
      char C = D[Pos];
      if (C == '{') {
        Flush();
        if (Depth >= kMaxDepth) throw ERtfError("groups nested too deep");
        Stack.push_back(S);
        ++Depth;
        ++Pos;
        Skip = 0;
      } else if (C == '}') {
        Flush();
        ++Pos;
        Skip = 0;
        // A font entry whose name was not closed by ';' before its group ends is still stored, as
        // if ';' had ended it.
        if (S.Dest == TDest::FontTable && !FFontName.empty()) PlainByte(';');
        if (Depth == 1) return Finish();
        S = Stack.back();
        Stack.pop_back();
        --Depth;
      } else if (C == '\\') {
        ControlToken();
      } else if (C == '\r' || C == '\n') {
        ++Pos;
      } else {
        ++Pos;
        if (Skip > 0) {
          --Skip;
          continue;
        }
        PlainByte(static_cast<unsigned char>(C));
      }
    }
    throw ERtfError("unexpected end of RTF stream");
  }

 private:
  // Earlier paragraphs receive their alignment in NewParagraph; the last one takes the alignment
  // in force when the outer group closes.
  TDocument Finish() {
    Doc.Paragraphs.back().Alignment = S.Alignment;
    return std::move(Doc);
  }

  // The current font's code page wins when its charset mapped to one; otherwise \ansicpg applies,
  // or else the default that was passed to Read.
  int EffectiveCodePage() const {
    auto It = Fonts.find(S.Font);
    if (It != Fonts.end() && It->second.CodePage != 0) return It->second.CodePage;
    return FDocCodePage;
  }

  // In the font table, bytes build the font's name until ';' stores the entry under the last \f
  // number; names are capped at 256 bytes. In the color table only ';' matters: it appends the
  // channels seen since the last ';', so "\red255;" adds 0xFF0000 and a bare ';' adds kAutoColor.
  // In text, control bytes other than tab are dropped.
  void PlainByte(unsigned char C) {
    switch (S.Dest) {
      case TDest::Skip:
        return;
      case TDest::FontTable:
        if (C == ';') {
          TFontEntry E;
          E.CodePage = CharsetCodePage(FFontCharset);
          E.Name = codepage::ToUtf16(E.CodePage ? E.CodePage : FDocCodePage, FFontName);
          Fonts[FFontNumber] = std::move(E);
          FFontName.clear();
          FFontCharset = -1;
        } else if (FFontName.size() < 256) {
          FFontName.push_back(static_cast<char>(C));
        }
        return;
      case TDest::ColorTable:
        if (C == ';') {
          Colors.push_back(FColorSet ? (FRed << 16 | FGreen << 8 | FBlue) : kAutoColor);
          FRed = FGreen = FBlue = 0;
          FColorSet = false;
        }
        return;
      case TDest::Text:
        if (C == '\t' || C >= 0x20) FBytes.push_back(static_cast<char>(C));
        return;
    }
  }

  // A run's format comes from the current state. Text whose format equals the last run's is
  // appended to that run, so runs split only where the formatting differs. A color is set only
  // when the index falls inside the table and the entry is not kAutoColor.
  void Emit(std::u16string_view Text) {
    if (Text.empty()) return;
    rtf::TCharFormat F;
    F.Bold = S.Bold;
    F.Italic = S.Italic;
    F.Underline = S.Underline;
    F.StrikeOut = S.StrikeOut;
    F.HalfPoints = S.HalfPoints;
    // Text in the document's default font takes the control's font.
    auto It = Fonts.find(S.Font);
    if (It != Fonts.end() && S.Font != FDefaultFont) F.FontName = It->second.Name;
    if (S.ColorIndex >= 0 && S.ColorIndex < static_cast<int>(Colors.size()) &&
        Colors[static_cast<size_t>(S.ColorIndex)] != kAutoColor) {
      F.HasColor = true;
      F.Color = Colors[static_cast<size_t>(S.ColorIndex)];
    }
    auto& Runs = Doc.Paragraphs.back().Runs;
    if (!Runs.empty() && Runs.back().Format == F)
      Runs.back().Text.append(Text);
    else
      Runs.push_back({std::u16string(Text), F});
  }

  // All buffered bytes are converted in one call with the code page in force when they were read;
  // this is why every state change flushes first. If the conversion yields nothing, each byte
  // becomes U+FFFD so that the text keeps its length.
  void Flush() {
    if (FBytes.empty()) return;
    std::u16string U = codepage::ToUtf16(EffectiveCodePage(), FBytes);
    if (U.empty()) U.assign(FBytes.size(), u'\uFFFD');
    FBytes.clear();
    Emit(U);
  }

  // Flushing first keeps the character after the bytes read before it. The character is dropped
  // outside the text destination.
  void EmitChar(char16_t C) {
    Flush();
    if (S.Dest == TDest::Text) Emit(std::u16string_view(&C, 1));
  }

  // Closes the current paragraph with the alignment in force and opens a new one; this does
  // nothing outside the text destination.
  void NewParagraph() {
    Flush();
    if (S.Dest != TDest::Text) return;
    Doc.Paragraphs.back().Alignment = S.Alignment;
    Doc.Paragraphs.emplace_back();
  }

  static int HexValue(char C) {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  }

  // Pos enters pointing at the backslash. A control word is a run of letters, an optional '-' and
  // digits, and one optional space used as a delimiter. For example, "\fs24 x" gives Word "fs" and
  // Param 24, with Pos left at 'x'.
  void ControlToken() {
    ++Pos;  // the backslash
    if (Pos >= D.size()) throw ERtfError("backslash at end of stream");
    char C = D[Pos];
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')) {
      size_t Start = Pos;
      while (Pos < D.size() && ((D[Pos] >= 'a' && D[Pos] <= 'z') || (D[Pos] >= 'A' && D[Pos] <= 'Z')))
        ++Pos;
      if (Pos - Start > kMaxWordLength) throw ERtfError("control word too long");
      std::string_view Word = D.substr(Start, Pos - Start);
      bool HasParam = false;
      long long Param = 0;
      bool Negative = false;
      if (Pos < D.size() && D[Pos] == '-') {
        Negative = true;
        ++Pos;
      }
      size_t DigitsStart = Pos;
      while (Pos < D.size() && D[Pos] >= '0' && D[Pos] <= '9') {
        if (Pos - DigitsStart >= kMaxParamDigits) throw ERtfError("control word parameter too long");
        Param = Param * 10 + (D[Pos] - '0');
        ++Pos;
      }
      if (Pos > DigitsStart) HasParam = true;
      else if (Negative) throw ERtfError("'-' without a number");
      if (Negative) Param = -Param;
      if (Pos < D.size() && D[Pos] == ' ') ++Pos;
      if (Word == "bin") {
        // Binary data is skipped whole, whatever it contains.
        if (Param < 0 || static_cast<unsigned long long>(Param) > D.size() - Pos)
          throw ERtfError("\\bin beyond the end of the stream");
        Pos += static_cast<size_t>(Param);
        return;
      }
      if (Skip > 0) {
        --Skip;
        return;
      }
      if (Word != "u") Flush();
      // Ten digits can exceed int, so the value is clamped before it reaches ControlWord.
      ControlWord(Word, HasParam, static_cast<int>(std::clamp(Param, -2147483647LL, 2147483647LL)));
      return;
    }
    ++Pos;
    if (C == '\'') {
      // \'hh needs two hex digits. The byte then goes through PlainByte like a literal byte, so
      // the code page in force at the next flush decodes it.
      if (Pos + 2 > D.size()) throw ERtfError("\\' at end of stream");
      int Hi = HexValue(D[Pos]), Lo = HexValue(D[Pos + 1]);
      if (Hi < 0 || Lo < 0) throw ERtfError("bad hex digits after \\'");
      Pos += 2;
      if (Skip > 0) {
        --Skip;
        return;
      }
      PlainByte(static_cast<unsigned char>(Hi * 16 + Lo));
      return;
    }
    if (Skip > 0) {
      --Skip;
      return;
    }
    switch (C) {
      case '\\': case '{': case '}':
        Flush();
        PlainByte(static_cast<unsigned char>(C));
        break;
      case '~': EmitChar(u'\u00A0'); break;
      case '-': EmitChar(u'\u00AD'); break;
      case '_': EmitChar(u'\u2011'); break;
      // \* marks the rest of the group as ignorable, whatever word follows it.
      case '*':
        Flush();
        S.Dest = TDest::Skip;
        break;
      // A backslash directly before a line break ends the paragraph.
      case '\r': case '\n':
        NewParagraph();
        break;
      default:
        break;
    }
  }

  // In a skipped group every word is ignored, and closing the group restores the earlier
  // destination. In the font table only \f and \fcharset are recorded. In the color table the
  // channels are clamped to 0..255.
  void ControlWord(std::string_view W, bool HasParam, int Param) {
    if (S.Dest == TDest::Skip) return;
    if (S.Dest == TDest::FontTable) {
      if (W == "f") FFontNumber = Param;
      else if (W == "fcharset") FFontCharset = Param;
      else if (IsIgnoredDestination(W)) S.Dest = TDest::Skip;
      return;
    }
    if (S.Dest == TDest::ColorTable) {
      int V = std::clamp(Param, 0, 255);
      if (W == "red") FRed = static_cast<std::uint32_t>(V), FColorSet = true;
      else if (W == "green") FGreen = static_cast<std::uint32_t>(V), FColorSet = true;
      else if (W == "blue") FBlue = static_cast<std::uint32_t>(V), FColorSet = true;
      return;
    }
    // A toggle with no parameter, or with a non-zero one, switches on; "\b0" switches off.
    bool On = !HasParam || Param != 0;
    if (W == "par") NewParagraph();
    else if (W == "line") EmitChar(u'\u2028');
    else if (W == "tab") EmitChar(u'\t');
    else if (W == "u") {
      Flush();
      EmitChar(static_cast<char16_t>(Param < 0 ? Param + 65536 : Param));
      Skip = S.Uc;
    } else if (W == "uc") S.Uc = std::clamp(Param, 0, 16);
    else if (W == "b") S.Bold = On;
    else if (W == "i") S.Italic = On;
    else if (W == "ul") S.Underline = On;
    else if (W == "ulnone") S.Underline = false;
    else if (W == "strike") S.StrikeOut = On;
    else if (W == "fs") S.HalfPoints = HasParam ? std::clamp(Param, 0, 3276) : 0;
    else if (W == "f") S.Font = Param;
    else if (W == "cf") S.ColorIndex = std::max(Param, 0);
    else if (W == "plain") {
      S.Bold = S.Italic = S.Underline = S.StrikeOut = false;
      S.HalfPoints = 0;
      S.ColorIndex = 0;
      S.Font = FDefaultFont;
    } else if (W == "pard") S.Alignment = TAlignment::Left;
    else if (W == "ql") S.Alignment = TAlignment::Left;
    else if (W == "qc") S.Alignment = TAlignment::Center;
    else if (W == "qr") S.Alignment = TAlignment::Right;
    else if (W == "qj") S.Alignment = TAlignment::Justify;
    else if (W == "deff") {
      FDefaultFont = Param;
      S.Font = Param;
    } else if (W == "ansicpg") {
      // An \ansicpg that codepage::IsKnown rejects leaves the current code page as it is.
      if (HasParam && codepage::IsKnown(Param)) FDocCodePage = Param;
    } else if (W == "fonttbl") S.Dest = TDest::FontTable;
    else if (W == "colortbl") {
      // Each \colortbl starts a new table, so \cf indexes refer to the most recent one.
      S.Dest = TDest::ColorTable;
      Colors.clear();
      FColorSet = false;
    } else if (W == "emdash") EmitChar(u'\u2014');
    else if (W == "endash") EmitChar(u'\u2013');
    else if (W == "bullet") EmitChar(u'\u2022');
    else if (W == "lquote") EmitChar(u'\u2018');
    else if (W == "rquote") EmitChar(u'\u2019');
    else if (W == "ldblquote") EmitChar(u'\u201C');
    else if (W == "rdblquote") EmitChar(u'\u201D');
    else if (W == "emspace") EmitChar(u'\u2003');
    else if (W == "enspace") EmitChar(u'\u2002');
    else if (IsIgnoredDestination(W)) S.Dest = TDest::Skip;
  }

  std::string_view D;
  size_t Pos = 0;
  int FDocCodePage;
  int FDefaultFont = -1;
  TState S;
  std::vector<TState> Stack;
  int Skip = 0;
  std::string FBytes;
  std::map<int, TFontEntry> Fonts;
  // The font table entry being read. A charset of -1 maps to code page 0, which means the
  // document's code page.
  int FFontNumber = 0;
  int FFontCharset = -1;
  std::string FFontName;
  std::vector<std::uint32_t> Colors;  // \cfN picks entry N; kAutoColor for none
  std::uint32_t FRed = 0, FGreen = 0, FBlue = 0;
  bool FColorSet = false;
  TDocument Doc;
};

void AppendEscaped(std::string& Out, std::u16string_view Text, int CodePage,
                   std::unordered_map<char16_t, std::string>& Cache) {
  for (char16_t C : Text) {
    if (C == '\\' || C == '{' || C == '}') {
      Out.push_back('\\');
      Out.push_back(static_cast<char>(C));
    } else if (C == '\t') {
      Out += "\\tab ";
    } else if (C == 0x2028) {
      Out += "\\line ";
    } else if (C >= 0x20 && C < 0x80) {
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x20) {
      // Other control characters have no RTF form; they are dropped.
    } else {
      auto It = Cache.find(C);
      if (It == Cache.end()) {
        std::string Enc;
        std::u16string One(1, C);
        bool Surrogate = (C & 0xF800) == 0xD800;
        std::string Bytes = Surrogate ? std::string() : codepage::FromUtf16(CodePage, One);
        if (Bytes.size() == 1 && codepage::ToUtf16(CodePage, Bytes) == One) {
          char Buf[8];
          std::snprintf(Buf, sizeof Buf, "\\'%02x", static_cast<unsigned char>(Bytes[0]));
          Enc = Buf;
        } else {
          Enc = "\\u" + std::to_string(static_cast<int>(static_cast<std::int16_t>(C))) + "?";
        }
        It = Cache.emplace(C, std::move(Enc)).first;
      }
      Out += It->second;
    }
  }
}

}  // namespace

// Paragraphs are joined by U+000D with none after the last, matching the text form the control
// uses at its interface.
std::u16string TDocument::PlainText() const {
  std::u16string Out;
  for (size_t P = 0; P < Paragraphs.size(); ++P) {
    if (P > 0) Out.push_back(u'\r');
    for (const TRun& R : Paragraphs[P].Runs) Out += R.Text;
  }
  return Out;
}

// Throws ERtfError on malformed or over-deep input.
TDocument Read(std::string_view Data, int DefaultCodePage) {
  return TReader(Data, DefaultCodePage).Run();
}

// Font 0 is Options.DefaultFont, and other names follow in order of first use; runs with an empty
// FontName use font 0. Colors are numbered from 1 because the written table opens with an empty
// entry.
std::string Write(const TDocument& Doc, const TWriteOptions& Options) {
  std::vector<std::u16string> FontNames{Options.DefaultFont};
  std::vector<std::uint32_t> Colors;
  for (const TParagraph& P : Doc.Paragraphs)
    for (const TRun& R : P.Runs) {
      if (!R.Format.FontName.empty() &&
          std::find(FontNames.begin(), FontNames.end(), R.Format.FontName) == FontNames.end())
        FontNames.push_back(R.Format.FontName);
      if (R.Format.HasColor && std::find(Colors.begin(), Colors.end(), R.Format.Color) == Colors.end())
        Colors.push_back(R.Format.Color);
    }
  std::unordered_map<char16_t, std::string> Cache;
  std::string Out = "{\\rtf1\\ansi\\ansicpg" + std::to_string(Options.CodePage) + "\\deff0";
  // Plain output leaves out \deflang, \lang and \viewkind4.
  if (!Options.Plain && Options.Language) Out += "\\deflang" + std::to_string(Options.Language);
  Out += "{\\fonttbl";
  // Every font is declared with the one charset that matches Options.CodePage, because all text is
  // encoded in that page.
  int Charset = CodePageCharset(Options.CodePage);
  for (size_t F = 0; F < FontNames.size(); ++F) {
    Out += "{\\f" + std::to_string(F) + "\\fnil\\fcharset" + std::to_string(Charset) + " ";
    std::u16string Name = FontNames[F];
    // A font name ends at ';' in the table, so it cannot carry one.
    std::replace(Name.begin(), Name.end(), u';', u' ');
    AppendEscaped(Out, Name, Options.CodePage, Cache);
    Out += ";}";
  }
  Out += "}\r\n";
  if (!Colors.empty()) {
    Out += "{\\colortbl ;";
    for (std::uint32_t C : Colors)
      Out += "\\red" + std::to_string(C >> 16 & 0xFF) + "\\green" + std::to_string(C >> 8 & 0xFF) +
             "\\blue" + std::to_string(C & 0xFF) + ";";
    Out += "}\r\n";
  }
  if (!Options.Plain) Out += "\\viewkind4";
  Out += "\\uc1";
  for (size_t P = 0; P < Doc.Paragraphs.size(); ++P) {
    const TParagraph& Para = Doc.Paragraphs[P];
    Out += "\\pard";
    switch (Para.Alignment) {
      case TAlignment::Left: break;
      case TAlignment::Center: Out += "\\qc"; break;
      case TAlignment::Right: Out += "\\qr"; break;
      case TAlignment::Justify: Out += "\\qj"; break;
    }
    if (!Options.Plain && Options.Language) Out += "\\lang" + std::to_string(Options.Language);
    for (const TRun& R : Para.Runs) {
      const rtf::TCharFormat& F = R.Format;
      // \plain resets the format before each run, so each run states its full format and nothing
      // carries over from the run before it.
      Out += "\\plain";
      size_t FontIndex = 0;
      if (!F.FontName.empty())
        FontIndex = static_cast<size_t>(std::find(FontNames.begin(), FontNames.end(), F.FontName) - FontNames.begin());
      Out += "\\f" + std::to_string(FontIndex);
      if (F.HalfPoints > 0) Out += "\\fs" + std::to_string(F.HalfPoints);
      if (F.Bold) Out += "\\b";
      if (F.Italic) Out += "\\i";
      if (F.Underline) Out += "\\ul";
      if (F.StrikeOut) Out += "\\strike";
      if (F.HasColor)
        Out += "\\cf" + std::to_string(std::find(Colors.begin(), Colors.end(), F.Color) - Colors.begin() + 1);
      Out += ' ';
      AppendEscaped(Out, R.Text, Options.CodePage, Cache);
    }
    // \par is written only between paragraphs. Since Read starts with one paragraph, reading the
    // output back gives the same number of paragraphs.
    if (P + 1 < Doc.Paragraphs.size()) Out += "\\par\r\n";
  }
  Out += "}\r\n";
  return Out;
}

}  // namespace rtf
