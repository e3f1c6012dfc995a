/*
 * Tests the header and charset helpers: DecodeHeader turning raw header text with Q and B encoded
 * words into UTF-16, DecodeQ on its own, CharsetToCodePage mapping a charset name to a code page,
 * and ToUnicode converting bytes with a code page. The header table runs as a parameterized suite
 * whose row names become test names, so each row passes or fails on its own. The last test feeds
 * very long runs of openers and unterminated words and expects the same per-piece results as the
 * short rows.
 */
#include "newsreader/Charsets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expected text shared by the Q and B rows that carry the whole sentence and by the split B row.
const std::u16string kPolish = u"Zażółć gęślą jaźń";
// The Polish sentence in UTF-8, base64: "WmHFvMOzxYLEhyBnxJnFm2zEhSBqYcW6xYQ="
// split after "Zażó" + the first byte of "ł" (bytes C5 | 82).

struct THeaderCase {
  // Name also becomes the test name through the lambda at the end of INSTANTIATE_TEST_SUITE_P, so
  // each must be unique and use only letters, digits and underscores.
  const char* Name;
  std::string Text;
  std::u16string Expected;
};

class DecodeHeaderTest : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(DecodeHeaderTest, Decodes) {
  const auto& c = GetParam();
  EXPECT_EQ(DecodeHeader(c.Text), c.Expected);
}

// The rows fix the fall-backs: a malformed or badly padded B word stays raw, an unterminated B
// word stays raw while an unterminated Q word loses its opener and charset but keeps its text
// undecoded, and blank or folded space between two encoded words is dropped while space next to
// plain text is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeHeaderTest,
    ::testing::Values(
        THeaderCase{"Empty", "", u""},
        THeaderCase{"Plain", "Re: Hello", u"Re: Hello"},
        THeaderCase{"PlainUtf8", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", u"Zażółć"},
        // Plain text is read as UTF-8 whatever the article says.
        THeaderCase{"PlainInvalidUtf8", "Za\xBF\xF3", u"Za\uFFFD\uFFFD"},
        THeaderCase{"Iso88592Q", "=?iso-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=", kPolish},
        THeaderCase{"LowerQAndCase", "=?ISO-8859-2?q?Za=bf=f3=b3=e6?=", u"Zażółć"},
        THeaderCase{"AliasCharset", "=?latin2?Q?=BF?=", u"ż"},
        THeaderCase{"UnknownCharsetIs1252", "=?x-unknown?Q?=80?=", u"€"},
        THeaderCase{"EmptyCharsetIs1252", "=?" "?Q?=E9?=", u"é"},
        THeaderCase{"Utf8B", "=?utf-8?B?w7M=?=", u"ó"},
        THeaderCase{"Utf8BLower", "=?UTF-8?b?WmHFvMOzxYLEhyBnxJnFm2zEhSBqYcW6xYQ=?=", kPolish},
        THeaderCase{"Utf8BSplitInsideCharacter",
                    "=?utf-8?B?WmHFvMOzxQ==?=\r\n =?utf-8?B?gsSHIGfEmcWbbMSFIGphxbrFhA==?=", kPolish},
        THeaderCase{"BWithoutPadding", "=?utf-8?B?w7M?=", u"ó"},
        THeaderCase{"MalformedBShownRaw", "a =?utf-8?B?w7M*?= b", u"a =?utf-8?B?w7M*?= b"},
        THeaderCase{"BBadPaddingShownRaw", "=?utf-8?B?w7M==?=", u"=?utf-8?B?w7M==?="},
        THeaderCase{"BOneCharLeftShownRaw", "=?utf-8?B?w?=", u"=?utf-8?B?w?="},
        THeaderCase{"UnterminatedB", "Re: =?utf-8?B?w7M", u"Re: =?utf-8?B?w7M"},
        THeaderCase{"UnterminatedQ", "Re: =?iso-8859-2?Q?Za=BF", u"Re: Za=BF"},
        THeaderCase{"NoMarker", "a =?b c", u"a b c"},
        THeaderCase{"EndsWithOpener", "Hello =?", u"Hello "},
        THeaderCase{"OnlyOpener", "=?", u""},
        THeaderCase{"SpaceBetweenEncodedWordsDropped", "=?iso-8859-2?Q?Za=BF=F3?= =?iso-8859-2?Q?=B3=E6?=", u"Zażółć"},
        THeaderCase{"FoldBetweenEncodedWordsDropped", "=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", u"ab"},
        THeaderCase{"EncodedSpaceKept", "=?utf-8?Q?a_?= =?utf-8?Q?b?=", u"a b"},
        THeaderCase{"SpaceToPlainKept", "=?utf-8?Q?a?= b =?utf-8?Q?c?= d", u"a b c d"},
        THeaderCase{"LeadingAndTrailingSpaceKept", " =?utf-8?Q?a?= ", u" a "},
        THeaderCase{"AdjacentDifferentCharsets", "=?iso-8859-2?Q?=B1?= =?iso-8859-1?Q?=E9?=", u"ąé"},
        THeaderCase{"DirectlyAdjacent", "=?utf-8?B?xQ==?==?utf-8?B?gg==?=", u"ł"},
        THeaderCase{"QAfterBNotSwallowed", "=?utf-8?B?w7M=?= x =?iso-8859-2?Q?=BF?=", u"ó x ż"},
        THeaderCase{"MixedPlainAndEncoded", "Re: [PL] =?iso-8859-2?Q?pytanie_o_=BF=F3=B3w?= (Delphi 7)",
                    u"Re: [PL] pytanie o żółw (Delphi 7)"},
        THeaderCase{"FromWithName", "=?utf-8?Q?Pawe=C5=82?= <pawel@example.pl>", u"Paweł <pawel@example.pl>"},
        THeaderCase{"EmptyEncodedText", "a=?utf-8?Q?" "?=b", u"ab"},
        THeaderCase{"Iso2022Jp", "=?iso-2022-jp?B?GyRCRnxLXBsoQg==?=", u"日本"},
        THeaderCase{"CharsetWithLanguageUnknown", "=?iso-8859-2*pl?Q?=B1?=", u"±"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// "_" becomes a space and "=" with two hex digits in either letter case becomes that byte; "==41"
// shows that a lone "=" is dropped before the next one is read.
TEST(Charsets, DecodeQ) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=3D41", "a=41"},          // decoded bytes are not looked at again
      {"a=5Fb", "a_b"},
      {"a=ZZ", "aZZ"},             // "=" before a non-hex character is dropped
      {"a=", "a"},                 // "=" at the end is dropped
      {"=41=4", std::string("A\x04", 2)},  // one hex digit at the very end
      {"=4x", "4x"},               // one hex digit, then a non-hex: "=" dropped
      {"a_b", "a b"},
      {"=e9=E9", "\xE9\xE9"},
      {"==41", "A"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeQ(in), out) << in;
}

// The name is matched whole, ignoring letter case: quotes or trailing parameters make it unknown
// and it falls back to 1252 like the empty name, so a caller must hand over the bare value.
TEST(Charsets, CharsetToCodePage) {
  EXPECT_EQ(CharsetToCodePage("iso-8859-2"), 28592);
  EXPECT_EQ(CharsetToCodePage("ISO-8859-2"), 28592);
  EXPECT_EQ(CharsetToCodePage("latin2"), 28592);  // alias
  EXPECT_EQ(CharsetToCodePage("utf-8"), 65001);
  EXPECT_EQ(CharsetToCodePage(""), 1252);
  EXPECT_EQ(CharsetToCodePage("no-such-charset"), 1252);
  EXPECT_EQ(CharsetToCodePage("\"iso-8859-2\""), 1252);  // used as given
  EXPECT_EQ(CharsetToCodePage("iso-8859-2; format=flowed"), 1252);
}

// An unknown code page such as 4242 gives an empty string rather than a fallback; the fallback to
// 1252 comes only from CharsetToCodePage.
TEST(Charsets, ToUnicode) {
  EXPECT_EQ(ToUnicode("Za\xBF\xF3\xB3\xE6", CharsetToCodePage("iso-8859-2")), u"Zażółć");
  EXPECT_EQ(ToUnicode("", 28592), u"");
  EXPECT_EQ(ToUnicode("abc", 4242), u"");
}

}  // namespace

namespace {
// Text made of nothing but openers or unterminated words: the same results as
// the short forms above, whatever the length.
TEST(Charsets, ManyOpenersAndUnterminatedWords) {
  // Each "=?x" piece keeps only "x", as "NoMarker" does, and each "=?a?Q?b" piece keeps only "b",
  // as "UnterminatedQ" does, so 20000 pieces must give exactly 20000 characters.
  std::string openers, words;
  for (int i = 0; i < 20000; ++i) openers += "=?x";
  for (int i = 0; i < 20000; ++i) words += "=?a?Q?b";
  EXPECT_EQ(DecodeHeader(openers), std::u16string(20000, u'x'));
  std::u16string expected;
  for (int i = 0; i < 20000; ++i) expected += u"b";  // each unterminated Q word shows its text
  EXPECT_EQ(DecodeHeader(words), expected);
}
}  // namespace
