/*
 * Tests conversion between byte strings in numbered code pages and UTF-16. ToUtf16 and AppendUtf16
 * decode, FromUtf16 encodes, and IsKnown says which pages have a converter; an unknown page gives
 * an empty result. Table cases pin single-byte, multibyte, stateful and Unicode pages. Later tests
 * check that mixed ASCII and non-ASCII text decodes as each byte does alone, and that every code
 * page of the charset table has a sample in kCodePageSamples.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TConvCase {
  const char* Name;
  int CodePage;
  // Bytes is a std::string so that embedded zero bytes survive.
  std::string Bytes;
  std::u16string Expected;
};

class ToUtf16Test : public ::testing::TestWithParam<TConvCase> {};

TEST_P(ToUtf16Test, Converts) {
  const auto& c = GetParam();
  EXPECT_EQ(codepage::ToUtf16(c.CodePage, c.Bytes), c.Expected);
}

// Invalid or truncated UTF-8 gives U+FFFD for the bad part. An undefined 1252 byte comes out as
// the code point of the same number. Pages 12345, −1 and 0 give an empty string. The lambda names
// each instance after its Name field.
INSTANTIATE_TEST_SUITE_P(
    Table, ToUtf16Test,
    ::testing::Values(
        TConvCase{"Empty", 1250, "", u""},
        TConvCase{"Ascii1252", 1252, "Hello", u"Hello"},
        TConvCase{"Iso88592", 28592, "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1", u"Zażółć gęślą jaźń"},
        TConvCase{"Cp1250", 1250, "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1", u"Zażółć gęślą jaźń"},
        TConvCase{"Utf8", 65001, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", u"Zażółć"},
        TConvCase{"Utf8Invalid", 65001, "a\xFF" "b", u"a\uFFFDb"},
        TConvCase{"Utf8Truncated", 65001, "a\xC5", u"a\uFFFD"},
        TConvCase{"Cp1252Undefined", 1252, "\x81\x80", u"\u0081\u20AC"},
        TConvCase{"Koi8r", 20866, "\xF0\xD2\xC9\xD7\xC5\xD4", u"Привет"},
        TConvCase{"Cp866", 866, "\x8F\xE0\xA8\xA2\xA5\xE2", u"Привет"},
        TConvCase{"Cp852", 852, "\xBE\xA5", u"żą"},
        TConvCase{"ShiftJis", 932, "\x93\xFA\x96\x7B", u"日本"},
        TConvCase{"EucJp", 51932, "\xC6\xFC\xCB\xDC", u"日本"},
        TConvCase{"Iso2022Jp", 50220, "\x1B$BF|K\\\x1B(B", u"日本"},
        TConvCase{"Gbk", 936, "\xD6\xD0\xCE\xC4", u"中文"},
        TConvCase{"Gb18030", 54936, "\xD6\xD0\xCE\xC4", u"中文"},
        TConvCase{"Big5", 950, "\xA4\xA4\xA4\xE5", u"中文"},
        TConvCase{"Uhc", 949, "\xC7\xD1\xB1\xDB", u"한글"},
        TConvCase{"Utf7", 65000, "Hi +AKM-1", u"Hi £1"},
        TConvCase{"Utf16Le", 1200, std::string("A\0\x42\x01", 4), u"Ał"},
        TConvCase{"UnknownPage", 12345, "abc", u""},
        TConvCase{"NegativePage", -1, "abc", u""},
        TConvCase{"ZeroPage", 0, "abc", u""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CodePage, AllIso8859PartsAndWindowsPagesAreKnown) {
  for (int cp : {28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28604,
                 28605, 28606, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 20127, 20866, 21866,
                 866, 852, 932, 936, 949, 950, 54936, 50220, 51932, 65000, 65001, 1200, 1201})
    EXPECT_TRUE(codepage::IsKnown(cp)) << cp;
  EXPECT_FALSE(codepage::IsKnown(0));
  EXPECT_FALSE(codepage::IsKnown(50000));
}

TEST(CodePage, SingleBytePagesConvertEveryByteToOneUnit) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Each byte yields exactly one UTF-16 unit, even bytes the page leaves undefined.
  for (int cp : {1250, 1252, 28592, 20866, 866}) EXPECT_EQ(codepage::ToUtf16(cp, all).size(), 256u) << cp;
}

TEST(CodePage, RoundTrip) {
  std::u16string text = u"Zażółć gęślą jaźń";
  EXPECT_EQ(codepage::FromUtf16(28592, text), "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1");
  EXPECT_EQ(codepage::ToUtf16(65001, codepage::FromUtf16(65001, text)), text);
  EXPECT_EQ(codepage::FromUtf16(1252, u"a€"), "a\x80");
  // Encoding to an unknown page gives "".
  EXPECT_EQ(codepage::FromUtf16(99999, text), "");
}

struct TLocaleCase {
  int Lcid;
  int CodePage;
};

TEST(CodePage, AnsiCodePageOfLocale) {
  // Zero, negative and unlisted locales fall back to 1252.
  const TLocaleCase cases[] = {{1045, 1250}, {1033, 1252}, {2057, 1252}, {1031, 1252}, {1036, 1252},
                               {1049, 1251}, {1058, 1251}, {1029, 1250}, {1038, 1250}, {1032, 1253},
                               {1055, 1254}, {1037, 1255}, {1025, 1256}, {1063, 1257}, {1066, 1258},
                               {1054, 874},  {1041, 932},  {2052, 936},  {1042, 949},  {1028, 950},
                               {0x2c0a, 1252} /* es-AR via primary language */, {0, 1252}, {-5, 1252},
                               {1081, 1252} /* Unicode-only locale */};
  for (const auto& c : cases) EXPECT_EQ(codepage::AnsiCodePageOfLocale(c.Lcid), c.CodePage) << c.Lcid;
}

TEST(CodePage, SystemCodePageIsKnownAndStable) {
  int cp = codepage::SystemCodePage();
  EXPECT_TRUE(codepage::IsKnown(cp));
  // A second call must return the same page.
  EXPECT_EQ(codepage::SystemCodePage(), cp);
}

}  // namespace

namespace {
TEST(CodePage, Iso885916FromItsOwnTable) {
  EXPECT_EQ(codepage::ToUtf16(28606, "\xAA\xDE\xA4 a\xBA\xFE"), u"ȘȚ€ așț");
  // A character the page cannot encode becomes '?'.
  EXPECT_EQ(codepage::FromUtf16(28606, u"ȘȚ€ aș\u4E00"), "\xAA\xDE\xA4 a\xBA?");
}
}  // namespace

namespace {
// Long texts take the 8-byte ASCII path and the table in turns; the result
// must be what each byte gives alone.
TEST(CodePage, MixedRunsMatchBytewiseConversion) {
  std::string text;
  // A fixed seed makes the text identical on every run.
  unsigned seed = 1;
  for (int i = 0; i < 4000; ++i) {
    // This is a linear congruential step in unsigned arithmetic, so it wraps modulo 2^32.
    seed = seed * 1103515245u + 12345u;
    int r = static_cast<int>((seed >> 16) % 100);
    // r runs from 0 to 99, so about 70% of the bytes are lower-case letters and the rest are bytes
    // 128 to 255.
    text += static_cast<char>(r < 70 ? 'a' + r % 26 : 128 + (seed >> 8) % 128);
  }
  for (int cp : {28592, 1250, 866, 28606, 37 /* EBCDIC: no ASCII identity */}) {
    std::u16string expected;
    // The reference converts each byte alone and concatenates the results.
    for (char c : text) expected += codepage::ToUtf16(cp, std::string(1, c));
    EXPECT_EQ(codepage::ToUtf16(cp, text), expected) << cp;
  }
  // Sixteen ASCII bytes come first, then a two-byte UTF-8 sequence, then an invalid final byte.
  EXPECT_EQ(codepage::ToUtf16(65001, "0123456789abcdef\xC5\x82xyz\xFF"), u"0123456789abcdefłxyz\uFFFD");
}

TEST(CodePage, AppendUtf16) {
  std::u16string out = u"ab";
  EXPECT_TRUE(codepage::AppendUtf16(28592, "\xB1", out));
  EXPECT_EQ(out, u"abą");
  EXPECT_TRUE(codepage::AppendUtf16(65001, "0123456789\xC4\x85", out));
  EXPECT_EQ(out, u"abą0123456789ą");
  // An unknown page returns false and leaves out unchanged.
  EXPECT_FALSE(codepage::AppendUtf16(4242, "x", out));
  EXPECT_EQ(out, u"abą0123456789ą");
  EXPECT_TRUE(codepage::AppendUtf16(1252, "", out));
}
}  // namespace

#include <regex>

#include "platform/CharsetDb.h"
#include "platform/CodePageSamples.h"

namespace {
// Sample bytes of every listed code page against the published table of that
// page: a code page wired to the wrong converter reads them differently.
TEST(CodePage, EveryListedPageReadsItsPublishedTable) {
  // Each sample gives a page, its bytes and the UTF-16 text expected from them.
  for (const TCodePageSample& S : kCodePageSamples) {
    EXPECT_TRUE(codepage::IsKnown(S.CodePage)) << S.CodePage;
    EXPECT_EQ(codepage::ToUtf16(S.CodePage, S.Bytes), std::u16string(S.Expected)) << "code page " << S.CodePage;
  }
}

// A code page added to the charset table needs its sample (the generator
// beside this test writes them).
TEST(CodePage, EveryCodePageOfTheCharsetTableHasASample) {
  const std::string Text(charsetdb::BuiltinText());
  // \b stops a longer key that merely ends in "cp=" from matching.
  const std::regex Cp(R"(\bcp=(\d+))");
  int Seen = 0;
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Cp); It != std::sregex_iterator(); ++It) {
    const int Page = std::stoi((*It)[1].str());
    bool Found = false;
    for (const TCodePageSample& S : kCodePageSamples) Found |= S.CodePage == Page;
    EXPECT_TRUE(Found) << "no sample for code page " << Page;
    ++Seen;
  }
  // This guards against a pattern that never matches, which would pass with nothing checked.
  EXPECT_GT(Seen, 0);
}
}  // namespace
