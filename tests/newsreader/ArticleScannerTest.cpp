// The article scan: the header pane's From and Subject, the character set
// gathered from Content-Type and the body converted with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "newsreader/ArticleScanner.h"

namespace {

// One row of the ExtractCharset table: a name for the failure message, the gathered text handed to
// ExtractCharset, and the charset expected back, empty when none is found.
struct TCharsetCase {
  const char* Name;
  const char* Gathered;  // the preset "utf-8" followed by the header's text
  const char* Charset;
};

// ExtractCharset gets the whole gathered string, preset included, so every row starts with
// "utf-8"; the "nothing-gathered" row shows that the preset alone yields an empty charset, not
// "utf-8".
TEST(ArticleScanner, ExtractCharset) {
  const TCharsetCase Cases[] = {
      {"plain", "utf-8text/plain; charset=iso-8859-2", "iso-8859-2"},
      {"quoted", "utf-8text/plain; charset=\"iso-8859-2\"", "iso-8859-2"},
      {"folded-tab", "utf-8text/plain;\tcharset=us-ascii", "us-ascii"},
      {"folded-tab-quoted", "utf-8text/plain;\tcharset=\"windows-1250\"", "windows-1250"},
      {"no-charset", "utf-8text/plain", ""},
      {"nothing-gathered", "utf-8", ""},
      // Kinder than a plain cut after the first "charset=":
      {"mend-parameters-after-value", "utf-8text/plain; charset=iso-8859-2; format=flowed", "iso-8859-2"},
      {"mend-upper-case-name", "utf-8text/plain; Charset=\"ISO-8859-2\"; format=flowed", "ISO-8859-2"},
      {"mend-all-capitals", "utf-8text/plain; CHARSET=utf-8", "utf-8"},
      {"mend-blank-ends-value", "utf-8text/plain; charset=utf-8 (comment)", "utf-8"},
      {"mend-quoted-value-with-semicolon-after", "utf-8text/plain; charset=\"koi8-r\";format=fixed", "koi8-r"},
      {"mend-parameter-name-must-start", "utf-8text/plain; x-charset=koi8-r; charset=utf-8", "utf-8"},
      {"mend-unclosed-quote", "utf-8text/plain; charset=\"iso-8859-2", "iso-8859-2"},
      {"empty-value", "utf-8text/plain; charset=", ""},
  };
  // The row name is streamed into the message, so a failing row is named and the loop still checks
  // the rows after it.
  for (const auto& C : Cases) EXPECT_EQ(ExtractCharset(C.Gathered), C.Charset) << C.Name;
}

// Raw article lines paired with the header-pane lines, body lines and charset the scan must
// produce; an empty Charset means the body was converted with the fallback, as in
// "no-charset-is-1252".
struct TArticleCase {
  const char* Name;
  std::vector<std::string> Lines;
  std::vector<std::u16string> Headers;
  std::vector<std::u16string> Body;
  std::string Charset;
};

struct TScanResult {
  std::vector<std::u16string> Headers, Body;
  std::string Charset;
};

// Drives the scanner in the order a selection does: Select, then BeginArticle, then one Scan per
// raw line, keeping whichever of HeaderLine and BodyLine each call yields.
TScanResult ScanArticle(const std::vector<std::string>& Lines) {
  TArticleScanner Scanner;
  Scanner.Select();
  Scanner.BeginArticle();
  TScanResult R;
  for (const std::string& L : Lines) {
    auto Out = Scanner.Scan(L);
    if (Out.HeaderLine) R.Headers.push_back(*Out.HeaderLine);
    if (Out.BodyLine) R.Body.push_back(*Out.BodyLine);
  }
  // A From or Subject line is held back until the next line shows whether it is folded, so an
  // article whose headers end without a blank line only gets its last one from Finish, as
  // "held-subject-flushed-at-end" needs.
  if (auto Held = Scanner.Finish()) R.Headers.push_back(*Held);
  R.Charset = Scanner.Charset();
  return R;
}

TEST(ArticleScanner, ScansArticles) {
  // Polish is the sentence as bytes in the article's charset; PolishText is what the body line
  // must become once converted with that charset.
  const std::string Polish = "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1";  // iso-8859-2
  const std::u16string PolishText = u"Zażółć gęślą jaźń";
  // Long is 300 characters, more than the 255 kept: in "mend-limit-after-unfolding" 200 x's, the
  // joining blank and 54 more x's make 255, so the cut is made on the unfolded header, not on each
  // line.
  const std::string Long(300, 'x');
  const TArticleCase Cases[] = {
      {"from-and-subject-decoded",
       {"Path: a!b", "From: =?utf-8?Q?Pawe=C5=82?= <p@x>", "Subject: =?iso-8859-2?Q?Za=BF=F3=B3=E6?=", "", "body"},
       {u"Paweł <p@x>", u"Zażółć"},
       {u"body"},
       "utf-8"},
      {"prefix-any-letter-case", {"FROM: a", "sUbJeCt: b", ""}, {u"a", u"b"}, {}, "utf-8"},
      {"prefix-needs-its-space", {"From:a", "Subject:b", ""}, {}, {}, "utf-8"},
      {"two-subjects-in-order", {"Subject: one", "Subject: two", ""}, {u"one", u"two"}, {}, "utf-8"},
      {"headers-after-blank-are-body", {"Subject: s", "", "From: x", "Content-Type: text/plain; charset=koi8-r"},
       {u"s"}, {u"From: x", u"Content-Type: text/plain; charset=koi8-r"}, "utf-8"},
      {"empty-body-line", {"", "a", "", "b"}, {}, {u"a", u"", u"b"}, "utf-8"},
      {"no-content-type-is-utf-8", {"Subject: s", "", "Caf\xC3\xA9"}, {u"s"}, {u"Café"}, "utf-8"},
      {"no-charset-is-1252", {"Content-Type: text/plain", "", "Caf\xE9 \x96 na\xEFve \x80" "5"}, {},
       {u"Café – naïve €5"}, ""},
      {"charset-iso-8859-2", {"Content-Type: text/plain; charset=iso-8859-2", "", Polish}, {}, {PolishText},
       "iso-8859-2"},
      {"mend-flowed-upper-case-charset",
       {"Content-Type: text/plain; Charset=\"ISO-8859-2\"; format=flowed", "", Polish}, {}, {PolishText},
       "ISO-8859-2"},
      {"content-type-folded-after-semicolon",
       {"Content-Type: text/plain;", "\tcharset=\"windows-1250\"", "", "\x9C"}, {}, {u"ś"}, "windows-1250"},
      {"continuation-takes-any-line",
       {"Content-Type: text/plain;", "X-Other: charset=iso-8859-2", "", Polish}, {}, {PolishText}, "iso-8859-2"},
      {"from-breaks-content-type-continuation",
       {"Content-Type: text/plain;", "From: a", "\tcharset=x", ""}, {u"a\tcharset=x"}, {}, ""},
      {"mend-open-content-type-read-at-header-end",
       {"Content-Type: text/plain; charset=iso-8859-2;", "", Polish}, {}, {PolishText}, "iso-8859-2"},
      {"mend-folded-subject-shown-whole",
       {"Subject: =?utf-8?Q?Zorniak_czyta_?=", " =?utf-8?Q?=C5=BC=C3=B3=C5=82w?=", "Message-ID: <m@h>", ""},
       {u"Zorniak czyta żółw"}, {}, "utf-8"},
      {"mend-folded-from-tab", {"From: Jan", "\tKowalski <jan@example.org>", ""},
       {u"Jan\tKowalski <jan@example.org>"}, {}, "utf-8"},
      {"mend-folded-three-lines", {"Subject: a", " b", " c", ""}, {u"a b c"}, {}, "utf-8"},
      {"fold-only-right-after-from-or-subject", {"Subject: s", "X-Face: y", " z", ""}, {u"s"}, {}, "utf-8"},
      {"mend-limit-after-unfolding", {"Subject: " + Long.substr(0, 200), " " + Long, ""},
       {std::u16string(200, u'x') + u" " + std::u16string(54, u'x')}, {}, "utf-8"},
      {"limit-on-first-line", {"From: " + Long, ""}, {std::u16string(255, u'x')}, {}, "utf-8"},
      {"held-subject-flushed-at-end", {"From: a", "Subject: b"}, {u"a", u"b"}, {}, "utf-8"},
  };
  // Each row gets a fresh scanner through ScanArticle, so nothing held or gathered in one row
  // reaches the next.
  for (const auto& C : Cases) {
    const TScanResult R = ScanArticle(C.Lines);
    EXPECT_EQ(R.Headers, C.Headers) << C.Name;
    EXPECT_EQ(R.Body, C.Body) << C.Name;
    EXPECT_EQ(R.Charset, C.Charset) << C.Name;
  }
}

// Checks when lines come out rather than what they are: the Subject line yields nothing because it
// is held for a possible fold, the blank line that ends the headers releases it without yielding a
// body line, and from then on each body line comes back from its own Scan call, leaving nothing
// for Finish.
TEST(ArticleScanner, BodyLinesComeAsTheyArrive) {
  TArticleScanner Scanner;
  Scanner.Select();
  Scanner.BeginArticle();
  EXPECT_FALSE(Scanner.Scan("Subject: s").HeaderLine);
  const auto End = Scanner.Scan("");
  ASSERT_TRUE(End.HeaderLine);
  EXPECT_FALSE(End.BodyLine);
  EXPECT_FALSE(Scanner.InHeaders());
  const auto First = Scanner.Scan("first");
  ASSERT_TRUE(First.BodyLine);
  EXPECT_EQ(*First.BodyLine, u"first");
  EXPECT_FALSE(Scanner.Finish());
}

// Select is used here without a prior Select: it puts the charset back to "utf-8" and drops an
// open Content-Type continuation while InHeaders stays true, and a From held back before a second
// Select is dropped, so Finish returns nothing.
TEST(ArticleScanner, SelectResetsTheCharsetButNotTheHeaderState) {
  TArticleScanner Scanner;
  Scanner.BeginArticle();
  Scanner.Scan("Content-Type: text/plain;");
  EXPECT_TRUE(Scanner.ContentTypeContinues());
  Scanner.Select();
  EXPECT_EQ(Scanner.Charset(), "utf-8");
  EXPECT_FALSE(Scanner.ContentTypeContinues());
  EXPECT_TRUE(Scanner.InHeaders());
  // A From held back for a continuation belongs to the old article.
  Scanner.Scan("From: old");
  Scanner.Select();
  EXPECT_FALSE(Scanner.Finish());
}

}  // namespace
