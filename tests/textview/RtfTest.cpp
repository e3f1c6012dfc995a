/*
 * Tests the RTF reader and writer. Read turns an RTF string into paragraphs of formatted runs, and
 * Write turns such a document back into RTF under TWriteOptions. The reader tests check decoded
 * text, character and paragraph formats, skipped destinations, clamped values and rejected
 * streams. The writer test feeds Write's output back through Read and compares text and formats.
 */
#include "textview/Rtf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

rtf::TDocument Parse(const std::string& S) { return rtf::Read(S, 1252); }

}  // namespace

TEST(RtfReader, ReadsTextParagraphsAndCharacters) {
  rtf::TDocument D = Parse(
      "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Times;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;}"
      "\\pard Za\\'bf\\'f3\\'b3\\'e6 {\\b g\\'ea\\'9c}l\\u261?\\u-10179?\\u-8704?\\par"
      "\\qc\\f1 \\'c0\\cf1 red\\par}");
  // Two \par marks yield three paragraphs, because the text after the last \par (here none) still
  // forms a final empty paragraph; PlainText ends each paragraph with \r.
  ASSERT_EQ(D.Paragraphs.size(), 3u);
  EXPECT_EQ(D.PlainText(), u"Zaż\u00F3\u0142\u0107 gęśl\u0105\U0001F600\r\u0410red\r");
  const auto& P0 = D.Paragraphs[0].Runs;
  ASSERT_GE(P0.size(), 3u);
  EXPECT_FALSE(P0[0].Format.Bold);
  EXPECT_TRUE(P0[1].Format.Bold);
  EXPECT_EQ(P0[1].Text, u"gęś");
  EXPECT_EQ(P0[0].Format.FontName, u"");  // the default font is the control's
  EXPECT_EQ(D.Paragraphs[1].Alignment, rtf::TAlignment::Center);
  const auto& P1 = D.Paragraphs[1].Runs;
  ASSERT_EQ(P1.size(), 2u);
  EXPECT_EQ(P1[0].Format.FontName, u"Times");
  EXPECT_TRUE(P1[1].Format.HasColor);
  // The color table starts with an empty entry, so \cf1 picks \red255\green0\blue0, packed as
  // 0xRRGGBB.
  EXPECT_EQ(P1[1].Format.Color, 0xFF0000u);
}

TEST(RtfReader, SkipsDestinationsAndUnicodeFallbacks) {
  rtf::TDocument D = Parse(
      "{\\rtf1{\\*\\generator x;}{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}"
      "\\uc2 a\\u8364\\'80\\'80b\\uc0\\u8364 c{\\pict\\bin4 }}}}}d\\tab e\\line f\\~g\\{\\}\\\\}");
  EXPECT_EQ(D.PlainText(), u"a\u20ACb\u20ACcd\te\u2028f\u00A0g{}\\");
}

TEST(RtfReader, RejectsMalformedAndHostileStreams) {
  const std::string Cases[] = {
      "",
      "plain text",
      "{\\rtf1 never closed",
      "{\\rtf1 abc\\",
      "{\\rtf1 \\'zz}",
      "{\\rtf1 \\'4",
      "{\\rtf1 \\b12345678901 x}",
      "{\\rtf1 \\abcdefghijklmnopqrstuvwxyzabcdefgh x}",
      "{\\rtf1 \\bin999999 x}",
      "{\\rtf1 \\bin-5 x}",
      "{\\rtf1 \\fs- x}",
      "{\\rtf1 " + std::string(100000, '{') + std::string(100000, '}') + "}",
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.substr(0, 60));
    // Each stream must throw ERtfError: unclosed groups, a dangling backslash or hex escape,
    // overlong words or numbers, a bad \bin length, a lone minus sign, and 100000 nested groups.
    EXPECT_THROW(Parse(C), rtf::ERtfError);
  }
}

TEST(RtfReader, ClampsOutOfRangeValues) {
  rtf::TDocument D = Parse("{\\rtf1{\\colortbl;\\red999\\green-4\\blue7;}\\cf1\\fs99999\\cf5 x\\cf1 y\\u99999?\\uc99 z}");
  ASSERT_FALSE(D.Paragraphs[0].Runs.empty());
  EXPECT_FALSE(D.Paragraphs[0].Runs[0].Format.HasColor);  // \cf5 names no entry
  EXPECT_EQ(D.Paragraphs[0].Runs[0].Format.HalfPoints, 3276);
  EXPECT_EQ(D.Paragraphs[0].Runs[1].Format.Color, 0xFF0007u);
}

TEST(RtfWriter, RoundTripsTextAndFormatting) {
  rtf::TDocument D;
  D.Paragraphs.resize(3);
  rtf::TCharFormat Bold;
  Bold.Bold = true;
  Bold.FontName = u"Courier New";
  Bold.HalfPoints = 24;
  rtf::TCharFormat Red;
  Red.HasColor = true;
  Red.Color = 0xC00000;
  Red.Italic = Red.Underline = Red.StrikeOut = true;
  D.Paragraphs[0].Runs = {{u"Za\u017C\u00F3\u0142\u0107 ", {}}, {u"{g\u0119\u015B\u0142a}\\", Bold}};
  D.Paragraphs[1].Alignment = rtf::TAlignment::Right;
  D.Paragraphs[1].Runs = {{u"\u0416\U0001F600\t\u2028\u20AC", Red}};
  for (bool Plain : {false, true}) {
    for (int Cp : {1250, 1252}) {
      rtf::TWriteOptions O;
      O.CodePage = Cp;
      O.Plain = Plain;
      O.Language = 1045;
      std::string S = rtf::Write(D, O);
      EXPECT_EQ(Plain, S.find("\\lang") == std::string::npos);
      // Back is always read with 1252, whatever CodePage wrote the stream, and must still give the
      // same text, alignment and formats, including the braces and backslash of the bold run.
      rtf::TDocument Back = rtf::Read(S, 1252);
      ASSERT_EQ(Back.Paragraphs.size(), 3u);
      EXPECT_EQ(Back.PlainText(), D.PlainText());
      EXPECT_EQ(Back.Paragraphs[1].Alignment, rtf::TAlignment::Right);
      ASSERT_EQ(Back.Paragraphs[0].Runs.size(), 2u);
      EXPECT_EQ(Back.Paragraphs[0].Runs[1].Format, Bold);
      ASSERT_EQ(Back.Paragraphs[1].Runs.size(), 1u);
      EXPECT_EQ(Back.Paragraphs[1].Runs[0].Format, Red);
    }
  }
}
