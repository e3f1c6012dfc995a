#include "textview/UrlDetect.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

using namespace urldetect;

namespace {

std::string Utf8(std::u16string_view Text) {
  return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size())).toStdString();
}

std::vector<std::u16string> Found(std::u16string_view Text) {
  std::vector<std::u16string> Out;
  for (const auto& S : FindUrls(Text)) Out.emplace_back(Text.substr(S.Start, S.Length));
  return Out;
}

struct TDetectCase {
  std::u16string Text;
  std::vector<std::u16string> Urls;
};

}  // namespace

TEST(BuiltInDetection, FindsUrlsWhereReadersExpectThem) {
  const TDetectCase Cases[] = {
      // Every default scheme, any case.
      {u"see http://example.com/a", {u"http://example.com/a"}},
      {u"HTTPS://Example.COM/Path?q=1&r=2#frag", {u"HTTPS://Example.COM/Path?q=1&r=2#frag"}},
      {u"ftp://ftp.example.org/pub/", {u"ftp://ftp.example.org/pub/"}},
      {u"file://c:\\dir\\f.txt", {u"file://c:\\dir\\f.txt"}},
      {u"mailto:jan@example.pl", {u"mailto:jan@example.pl"}},
      {u"gopher://g.example.net", {u"gopher://g.example.net"}},
      {u"nntp://news.example.pl/pl.comp.lang.delphi", {u"nntp://news.example.pl/pl.comp.lang.delphi"}},
      {u"news:pl.comp.lang.delphi", {u"news:pl.comp.lang.delphi"}},
      {u"prospero://p.example.com/x", {u"prospero://p.example.com/x"}},
      {u"telnet://bbs.example.com:23", {u"telnet://bbs.example.com:23"}},
      {u"wais://w.example.com/db", {u"wais://w.example.com/db"}},
      // Where a URL ends.
      {u"<http://example.com/x>", {u"http://example.com/x"}},
      {u"\"http://example.com/x\"", {u"http://example.com/x"}},
      {u"Look at http://example.com/x.", {u"http://example.com/x"}},
      {u"(see http://example.com/x), then", {u"http://example.com/x"}},
      {u"http://en.wikipedia.org/wiki/Foo_(bar) ok", {u"http://en.wikipedia.org/wiki/Foo_(bar)"}},
      {u"really? http://example.com/x?!", {u"http://example.com/x"}},
      {u"http://a.example.com\thttp://b.example.com", {u"http://a.example.com", u"http://b.example.com"}},
      {u"\u201Ehttp://example.pl/\u0142\u00F3d\u017A\u201D", {u"http://example.pl/\u0142\u00F3d\u017A"}},
      {u"http://example.com/a\u00A0next", {u"http://example.com/a"}},
      // www forms.
      {u"www.example.com", {u"www.example.com"}},
      {u"go to www.example.com/path/x.html, now", {u"www.example.com/path/x.html"}},
      {u"WWW.Example.PL.", {u"WWW.Example.PL"}},
      // E-mail addresses.
      {u"Jan Kowalski <jan.kowalski@example.com.pl>", {u"jan.kowalski@example.com.pl"}},
      {u"write to a+b_c@mail.example.org.", {u"a+b_c@mail.example.org"}},
      // Not links.
      {u"http:", {}},
      {u"http://", {}},
      {u"http:// example.com", {}},
      {u"mailto:", {}},
      {u"xhttp://example.com", {}},
      {u"unknown://example.com", {}},
      {u"www.", {}},
      {u"www.example", {}},
      {u"user@localhost", {}},
      {u"@example.com", {}},
      {u"user.@example.com", {}},
      {u"a@b.c", {}},
      {u"a@-example.com", {}},
      {u"plain text without links", {}},
      {u"", {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Text.begin(), C.Text.end()));
    EXPECT_EQ(Found(C.Text), C.Urls);
  }
}

TEST(BuiltInDetection, LongHostileLinesStayLinear) {
  std::u16string Text(200000, u'@');
  EXPECT_TRUE(FindUrls(Text).empty());
  std::u16string Dots;
  for (int I = 0; I < 50000; ++I) Dots += u"a.";
  EXPECT_TRUE(FindUrls(Dots).empty());
  std::u16string Long = u"http://" + std::u16string(100000, u'x') + u".pl";
  ASSERT_EQ(FindUrls(Long).size(), 1u);
  EXPECT_EQ(FindUrls(Long)[0].Length, static_cast<int>(Long.size()));
}

TEST(BuiltInDetection, RunsOfClosingBracketsEndTheUrl) {
  // A hostile line: a URL followed by a long run of closers it never opened.
  for (char16_t Close : {u')', u']', u'}', char16_t(0xFF09)}) {
    std::u16string Text = u"http://example.com/" + std::u16string(160000, Close);
    SCOPED_TRACE(static_cast<int>(Close));
    EXPECT_EQ(Found(Text), std::vector<std::u16string>{u"http://example.com/"});
  }
  std::u16string Mixed = u"see http://example.com/(a)";
  for (int I = 0; I < 50000; ++I) Mixed += u").";
  EXPECT_EQ(Found(Mixed), std::vector<std::u16string>{u"http://example.com/(a)"});
  // Brackets the URL opened stay, however many there are.
  std::u16string Nested = u"http://example.com/" + std::u16string(1000, u'(') + std::u16string(1001, u')');
  EXPECT_EQ(Found(Nested), std::vector<std::u16string>{Nested.substr(0, Nested.size() - 1)});
}

// Non-ASCII text next to links. The rules chosen: an address's local part may
// hold letters of any script (internationalized addresses) and is marked whole
// or not at all; a scheme may follow anything that cannot be part of a scheme
// name or of a word written with blanks (CJK text, emoji, symbols), but not a
// letter of such a word ("xhttp:", "żhttp:"); fullwidth and CJK closing
// brackets follow the same balance rule as ASCII ones.
TEST(BuiltInDetection, NonAsciiTextNextToLinks) {
  const TDetectCase Cases[] = {
      // Addresses: the whole address or nothing.
      {u"łukasz@example.pl", {u"łukasz@example.pl"}},
      {u"pisze Łukasz.Żółw@example.pl:", {u"Łukasz.Żółw@example.pl"}},
      {u"αβ@example.gr", {u"αβ@example.gr"}},
      {u"josé@example.es", {u"josé@example.es"}},  // combining accent
      {u"журнал@пример.рф",
       {u"журнал@пример.рф"}},
      {u"😀jan@example.pl", {u"jan@example.pl"}},  // an emoji is no letter
      {u"メールはjan@example.jp", {u"jan@example.jp"}},
      {u"«jan@example.pl»", {u"jan@example.pl"}},
      {std::u16string(70, u'ą') + u"@example.pl", {}},  // too long for a local part
      // Scheme URLs after CJK text, emoji and symbols.
      {u"見てhttp://example.jp/", {u"http://example.jp/"}},
      {u"😀http://example.com/", {u"http://example.com/"}},
      {u"→http://example.com/", {u"http://example.com/"}},
      {u"見てwww.example.jp", {u"www.example.jp"}},
      // ... but not after a letter of a word.
      {u"żhttp://example.com/", {}},
      {u"éwww.example.com", {}},
      // Fullwidth and CJK brackets and punctuation around a URL.
      {u"（http://example.jp/）", {u"http://example.jp/"}},
      {u"「http://example.jp/」", {u"http://example.jp/"}},
      {u"【http://example.jp/】。", {u"http://example.jp/"}},
      {u"http://example.jp/ページ（一）", {u"http://example.jp/ページ（一）"}},
      {u"http://example.jp/x！", {u"http://example.jp/x"}},
      {u"http://example.jp/x、次", {u"http://example.jp/x"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    EXPECT_EQ(Found(C.Text), C.Urls);
  }
}

struct TMatchCase {
  std::u16string Word;
  int Type;
};

TEST(OwnScanner, MatchesWordsByUrlType) {
  const TURLCollection Types = TURLCollection::Defaults();
  const TMatchCase Cases[] = {
      {u"http://example.com", 1},
      {u"HTTP://EXAMPLE.COM", 1},
      {u"Http:x", 1},
      {u"file:c:\\x", 2},
      {u"mailto:a@b.pl", 3},
      {u"ftp://x", 4},
      {u"https://x", 5},
      {u"gopher://x", 6},
      {u"nntp://x", 7},
      {u"prospero://x", 8},
      {u"telnet://x", 9},
      {u"news:pl.test", 10},
      {u"wais://x", 11},
      {u"http:", -1},       // a scheme alone is no link
      {u"HTTPS:", -1},
      {u"http", -1},
      {u"jan@example.pl", 0},
      {u"a@b.c", 0},
      {u"jan@example", -1},  // no dot after the '@'
      {u"jan@.example.pl", -1},  // dot right after the '@'
      {u"@example.pl", -1},
      {u"jan@", -1},
      {u"example.pl", -1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Word.begin(), C.Word.end()));
    EXPECT_EQ(MatchWord(C.Word, Types), C.Type);
  }
}

TEST(OwnScanner, UrlCharactersEndWordsAtHyphensAndOtherPunctuation) {
  const TURLCollection Types = TURLCollection::Defaults();
  std::vector<TWord> W = ScanWords(u"http://foo-bar.pl x", Types);
  ASSERT_EQ(W.size(), 3u);
  EXPECT_EQ(W[0], (TWord{0, 10, 1}));   // "http://foo"
  EXPECT_EQ(W[1], (TWord{11, 6, -1}));  // "bar.pl"
  EXPECT_EQ(W[2], (TWord{18, 1, -1}));
  for (char16_t C : std::u16string(u"-_?&=%#~ \t<>\"'")) EXPECT_FALSE(IsUrlChar(C)) << int(C);
  for (char16_t C : std::u16string(u"./09:@AZ\\az")) EXPECT_TRUE(IsUrlChar(C)) << int(C);
  EXPECT_FALSE(IsUrlChar(u'\u0105'));
}

TEST(OwnScanner, AddressesNextToLettersAreMarkedWholeOrNotAtAll) {
  // Letters beyond ASCII end a word, so a word may be only a piece of an
  // address; such a piece is no link. Other URLs keep their own rules.
  const TURLCollection Types = TURLCollection::Defaults();
  struct TCase {
    std::u16string Text;
    char16_t Before, After;
    std::vector<int> Types;
  };
  const TCase Cases[] = {
      {u"\u0142ukasz@example.pl jan@example.pl", 0, 0, {-1, 0}},
      {u"jan@example.pl\u017C", 0, 0, {-1}},
      {u"ukasz@example.pl", u'\u0142', 0, {-1}},
      {u"jan@example.pl", 0, u'\u0105', {-1}},
      {u"jan@example.pl", u' ', u'\u3002', {0}},  // CJK full stop: a boundary
      {u"\u898B\u3066jan@example.jp", 0, 0, {0}},
      {u"\u0142http://example.pl", 0, 0, {1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(Utf8(C.Text));
    std::vector<int> Got;
    for (const TWord& W : ScanWords(C.Text, Types, C.Before, C.After)) Got.push_back(W.Type);
    EXPECT_EQ(Got, C.Types);
  }
}

TEST(OwnScanner, WidensToWholeWords) {
  std::u16string T = u"ab http://x.pl cd";
  auto At = [&](int P) { return T[static_cast<size_t>(P)]; };
  int N = static_cast<int>(T.size());
  EXPECT_EQ(WidenRange(At, N, 8, 8), (std::pair<int, int>{3, 14}));  // inside the URL
  EXPECT_EQ(WidenRange(At, N, 0, 1), (std::pair<int, int>{0, 2}));
  EXPECT_EQ(WidenRange(At, N, 40, 50), (std::pair<int, int>{15, 17}));  // past the end
  auto [S, E] = WidenRange(At, N, 2, 2);  // at the blank after "ab": nothing to scan
  EXPECT_GT(S, E);
  auto [S2, E2] = WidenRange(At, N, 1, 2);  // the last character of "ab"
  EXPECT_EQ(S2, 0);
  EXPECT_EQ(E2, 2);
}

TEST(LinkType, PicksTheCursorEntry) {
  const TURLCollection Types = TURLCollection::Defaults();
  EXPECT_EQ(LinkType(u"http://x", Types), 1);
  EXPECT_EQ(LinkType(u"HTTPS://x", Types), 5);
  EXPECT_EQ(LinkType(u"sftp://x", Types), 11);  // unknown scheme: the last entry
  EXPECT_EQ(LinkType(u"jan@example.pl", Types), 0);
  EXPECT_EQ(LinkType(u"@x", Types), -1);
  EXPECT_EQ(LinkType(u"www.example.com", Types), -1);
  TURLCollection One;
  One.AddOrUpdate({"e-mail"});
  EXPECT_EQ(LinkType(u"http://x", One), 0);
  EXPECT_EQ(LinkType(u"a@b.pl", One), 0);
  EXPECT_EQ(LinkType(u"http://x", TURLCollection()), -1);
}

TEST(URLCollection, AddOrUpdateKeepsNamesUnique) {
  TURLCollection C = TURLCollection::Defaults();
  ASSERT_EQ(C.Count(), 12);
  EXPECT_EQ(C.Items(0).Name, "e-mail");
  EXPECT_EQ(C.Items(11).Name, "wais");
  EXPECT_EQ(C.AddOrUpdate({"http", clRed, crCross, false}), 1);
  EXPECT_EQ(C.Count(), 12);
  EXPECT_EQ(C.Items(1).Color, clRed);
  EXPECT_EQ(C.Items(1).Cursor, crCross);
  EXPECT_FALSE(C.Items(1).Underline);
  EXPECT_EQ(C.AddOrUpdate({"HTTP"}), 12);  // names compare case-sensitively

  TURLCollection Src;
  Src.AddOrUpdate({"a", clRed});
  Src.AddOrUpdate({"b"});
  Src.AddOrUpdate({"a", clGreen});
  C.Assign(Src);
  ASSERT_EQ(C.Count(), 2);
  EXPECT_EQ(C.Items(0).Color, clGreen);
  C.Assign(TURLCollection());
  EXPECT_EQ(C.Count(), 0);
}
