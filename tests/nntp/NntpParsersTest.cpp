/*
 * Tests the NNTP reply-line scanners. ScanInteger, ScanMessageID, ScanTabField and ScanToken each
 * take a cursor into a C string and return where they stopped, so a caller chains them left to
 * right across a status line, as ScanIntegers and the article test do. A null cursor gives back
 * null and clears the output. Other tests cover the string_view helpers TextToIntLenient,
 * SplitOverviewLine and SplitXHdrLine. The date helpers EncodeDateTime and ScanDateText count days
 * from 30 December 1899, with the time of day as a fraction.
 */
#include "nntp/NntpParsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Chains ScanInteger Count times along Line.
std::vector<int32_t> ScanIntegers(const char* Line, int Count, const char** End = nullptr) {
  std::vector<int32_t> values;
  const char* p = Line;
  for (int i = 0; i < Count; ++i) {
    // The -999 sentinel shows that every call writes v, even when it finds no digits.
    int32_t v = -999;
    // Each call resumes where the previous one stopped. When a field has no digits the cursor
    // stays put, so every later call also reads 0.
    p = ScanInteger(p, v);
    values.push_back(v);
  }
  // End lets a test check where the whole chain stopped.
  if (End) *End = p;
  return values;
}

// Blanks are space, tab, CR and LF only, and a null cursor passes through.
TEST(NntpParsers, SkipBlanks) {
  EXPECT_EQ(SkipBlanks(nullptr), nullptr);
  const char* s = " \t\r\nx y";
  // s + 4 lands on 'x', because the four leading characters are all blanks.
  EXPECT_EQ(SkipBlanks(s), s + 4);
  const char* blank = " \t ";
  EXPECT_EQ(SkipBlanks(blank), blank + 3);
  const char* other = "\v\fx";  // vertical tab and form feed are no blanks
  EXPECT_EQ(SkipBlanks(other), other);
}

struct TIntCase {
  const char* Line;
  int32_t Value;
  int Consumed;  // where the cursor ends, from the line's start
};

TEST(NntpParsers, ScanIntegerTable) {
  // Leading blanks are skipped even when no digits follow, so "   " consumes 3. A lone sign is
  // consumed, so "-" and "+x" end at 1, and a second sign stops the scan with 0. Digits accumulate
  // in 32 bits modulo 2^32: 2147483648 becomes INT32_MIN, 4294967296 becomes 0, and 10^20−1 mod
  // 2^32 is 1661992959.
  const TIntCase cases[] = {
      {"211 1234", 211, 3},
      {"-12", -12, 3},
      {"+7x", 7, 2},
      {"", 0, 0},
      {"   ", 0, 3},
      {"abc", 0, 0},
      {"  abc", 0, 2},
      {"-", 0, 1},
      {"+x", 0, 1},
      {"--5", 0, 1},
      {"\t\r\n42\n", 42, 5},
      {"007", 7, 3},
      {"2147483647", 2147483647, 10},
      {"2147483648", INT32_MIN, 10},            // wraps
      {"4294967296", 0, 10},                    // wraps to 0
      {"4294967297", 1, 10},
      {"-2147483648", INT32_MIN, 11},
      {"99999999999999999999", static_cast<int32_t>(1661992959u), 20},
  };
  for (const auto& c : cases) {
    int32_t v = -999;
    const char* end = ScanInteger(c.Line, v);
    EXPECT_EQ(v, c.Value) << '"' << c.Line << '"';
    EXPECT_EQ(end - c.Line, c.Consumed) << '"' << c.Line << '"';
  }
  // A null cursor returns null and sets the value to 0, which is why v starts at 5.
  int32_t v = 5;
  EXPECT_EQ(ScanInteger(nullptr, v), nullptr);
  EXPECT_EQ(v, 0);
}

TEST(NntpParsers, GroupReplies) {
  EXPECT_EQ(ScanIntegers("211 1234 3000 4233 pl.comp.lang.delphi", 4),
            (std::vector<int32_t>{211, 1234, 3000, 4233}));
  // After "411" the cursor stops on 'N', so the three later scans read no digits and give 0.
  EXPECT_EQ(ScanIntegers("411 No such group pl.comp.lang.delphi", 4), (std::vector<int32_t>{411, 0, 0, 0}));
  EXPECT_EQ(ScanIntegers("211 0 0 0 empty.group", 4), (std::vector<int32_t>{211, 0, 0, 0}));
  // Fields missing at the end of the line read as 0.
  EXPECT_EQ(ScanIntegers("211 5", 4), (std::vector<int32_t>{211, 5, 0, 0}));
  EXPECT_EQ(ScanIntegers("", 4), (std::vector<int32_t>{0, 0, 0, 0}));
  // Nothing starts with digits: the status code is 0 and nothing moves.
  const char* end;
  const char* line = "garbage 211";
  EXPECT_EQ(ScanIntegers(line, 2, &end), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(end, line);
}

TEST(NntpParsers, ScanMessageID) {
  struct TCase {
    const char* Line;
    const char* ID;
    int Consumed;
  };
  // The scan takes the first '<' anywhere ahead and everything up to the next '>', an inner '<'
  // included ("a<b"), and leaves the cursor on that '>'. In the first line, 17 is one blank, '<'
  // and the 15 id characters. Without a '<' it runs to the end, and an unclosed id also runs to
  // the end.
  const TCase cases[] = {
      {" <abc@example.net> more", "abc@example.net", 17},
      {"no id here", "", 10},
      {" <abc@example", "abc@example", 13},
      {"<>", "", 1},
      {"x <a<b> <c>", "a<b", 6},
      {"", "", 0},
      {"   ", "", 3},
  };
  for (const auto& c : cases) {
    // Starting from "old" shows the id is always overwritten, even with "".
    std::string id = "old";
    const char* end = ScanMessageID(c.Line, id);
    EXPECT_EQ(id, c.ID) << c.Line;
    EXPECT_EQ(end - c.Line, c.Consumed) << c.Line;
  }
  std::string id = "old";
  EXPECT_EQ(ScanMessageID(nullptr, id), nullptr);
  EXPECT_EQ(id, "");
}

TEST(NntpParsers, ArticleStatusLine) {
  const char* line = "220 4711 <id.1@news.example> article";
  int32_t code, number;
  std::string id;
  const char* p = ScanInteger(line, code);
  p = ScanInteger(p, number);
  p = ScanMessageID(p, id);
  EXPECT_EQ(code, 220);
  EXPECT_EQ(number, 4711);
  EXPECT_EQ(id, "id.1@news.example");
  // The cursor rests on '>', not after it, so the next scan starts there.
  EXPECT_EQ(*p, '>');

  // A list reply has neither: number 0, empty id.
  line = "215 list follows";
  p = ScanInteger(line, code);
  // After "215" the word "list" has no digits, and ScanMessageID then finds no '<'.
  p = ScanInteger(p, number);
  ScanMessageID(p, id);
  EXPECT_EQ(code, 215);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(id, "");
}

TEST(NntpParsers, ScanTabFieldAndToken) {
  std::string f;
  const char* line = "a b\tc\t\td";
  // ScanTabField takes the text up to the next TAB, blanks included, and steps over that one TAB,
  // so two adjacent TABs give an empty field.
  const char* p = ScanTabField(line, f);
  EXPECT_EQ(f, "a b");
  p = ScanTabField(p, f);
  EXPECT_EQ(f, "c");
  p = ScanTabField(p, f);
  EXPECT_EQ(f, "");
  p = ScanTabField(p, f);
  EXPECT_EQ(f, "d");
  EXPECT_EQ(*p, '\0');
  p = ScanTabField(p, f);  // at the end it stays there
  EXPECT_EQ(f, "");
  EXPECT_EQ(*p, '\0');
  EXPECT_EQ(ScanTabField(nullptr, f), nullptr);

  line = "12 a\tb";
  // ScanToken splits at blanks and tabs alike.
  p = ScanToken(line, f);
  EXPECT_EQ(f, "12");
  p = ScanToken(p, f);
  EXPECT_EQ(f, "a");
  p = ScanToken(p, f);
  EXPECT_EQ(f, "b");
  EXPECT_EQ(*p, '\0');
  f = "x";
  EXPECT_EQ(ScanToken(nullptr, f), nullptr);
  EXPECT_EQ(f, "");
}

TEST(NntpParsers, TextToIntLenient) {
  // A leading blank and a sign are accepted, and reading stops at the first non-digit, so "x7"
  // gives 0. "4294967295" wraps to −1 in 32 bits, and the zero byte in the three-byte "1\0 2" ends
  // the digits, giving 1.
  const std::pair<std::string, int32_t> cases[] = {
      {"", 0},       {"12", 12},   {" -12abc", -12}, {"+7", 7},       {"x7", 0},
      {"2026", 2026}, {"06", 6},   {"4294967295", -1}, {std::string("1\0" "2", 3), 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToIntLenient(text), value) << text;
  // Bounded by the view, not by a terminating zero.
  EXPECT_EQ(TextToIntLenient(std::string_view("123456", 2)), 12);
}

struct TOverview {
  std::string F[9];
};

TOverview Split(std::string_view Line, const char* Fill = "untouched") {
  TOverview o;
  // Prefilling every slot with Fill shows which outputs SplitOverviewLine actually writes.
  for (auto& f : o.F) f = Fill;
  SplitOverviewLine(Line, o.F[0], o.F[1], o.F[2], o.F[3], o.F[4], o.F[5], o.F[6], o.F[7], o.F[8]);
  return o;
}

TEST(NntpParsers, SplitOverviewLine) {
  // The ninth output takes the rest of the line, TABs included, so "extra" stays inside it.
  auto o = Split("4711\tRe: Hello\tJan <jan@example.pl>\tSat, 12 Dec 2026 10:00:00 +0100\t<b@x>\t<a@x>\t1234\t"
                 "20\tXref: news.example pl.comp.lang.delphi:4711\textra");
  const char* want[9] = {"4711", "Re: Hello", "Jan <jan@example.pl>", "Sat, 12 Dec 2026 10:00:00 +0100", "<b@x>",
                         "<a@x>", "1234", "20", "Xref: news.example pl.comp.lang.delphi:4711\textra"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(o.F[i], want[i]) << i;

  // Blanks around fields are kept, and outputs past the last field are set to empty.
  o = Split("1\t two \t three");
  const char* want3[9] = {"1", " two ", " three", "", "", "", "", "", ""};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(o.F[i], want3[i]) << i;

  o = Split("");
  // An empty line writes no output at all.
  for (const auto& f : o.F) EXPECT_EQ(f, "untouched");

  o = Split("1\t\t\t\t\t\t\t\t");  // eight TABs: nine empty-but-one fields
  EXPECT_EQ(o.F[0], "1");
  for (int i = 1; i < 9; ++i) EXPECT_EQ(o.F[i], "") << i;

  o = Split(std::string_view("1\tA\0B\tC", 7));  // a zero byte is data
  EXPECT_EQ(o.F[1], std::string("A\0B", 3));
  EXPECT_EQ(o.F[2], "C");
}

TEST(NntpParsers, SplitXHdrLine) {
  struct TCase {
    const char* Line;
    const char* First;
    const char* Rest;
  };
  // The line splits at its first blank or TAB, and exactly one separator is dropped. With two
  // blanks the rest keeps one, and a leading blank gives an empty first part.
  const TCase cases[] = {
      {"4711 <a@x> <b@x>", "4711", "<a@x> <b@x>"},
      {"4711", "4711", ""},
      {"4711\tvalue", "4711", "value"},
      {"4711  two blanks", "4711", " two blanks"},
      {" lead", "", "lead"},
      {"4711 ", "4711", ""},
  };
  for (const auto& c : cases) {
    std::string first = "x", rest = "y";
    SplitXHdrLine(c.Line, first, rest);
    EXPECT_EQ(first, c.First) << c.Line;
    EXPECT_EQ(rest, c.Rest) << c.Line;
  }
  std::string first = "x", rest = "y";
  // An empty line leaves both outputs as they were.
  SplitXHdrLine("", first, rest);
  EXPECT_EQ(first, "x");
  EXPECT_EQ(rest, "y");
}

TEST(NntpParsers, DateTexts) {
  double dec6 = 0;
  ASSERT_TRUE(EncodeDateTime(2026, 12, 6, 0, 0, 0, dec6));
  // 6 December 2026 is day 46362 after 30 December 1899.
  EXPECT_DOUBLE_EQ(dec6, 46362.0);
  double d;
  ASSERT_TRUE(EncodeDateTime(1899, 12, 30, 12, 0, 0, d));
  // 12:00 is half a day, so noon of day 0 is 0.5.
  EXPECT_DOUBLE_EQ(d, 0.5);
  ASSERT_TRUE(EncodeDateTime(2000, 2, 29, 0, 0, 0, d));
  EXPECT_DOUBLE_EQ(d, 36585.0);

  struct TCase {
    const char* Text;  // what follows the status code
    bool Used;
    double Value;
  };
  // Leading blanks and tabs are skipped, then exactly 14 digits YYYYMMDDhhmmss must follow, and
  // any non-digit may end them. 18:00 adds 18/24 = 0.75 to day 46362. Each field is range-checked,
  // the day against its month and leap years.
  const TCase cases[] = {
      {" 20261206180000", true, 46362.75},
      {"20261206180000 \r\n", true, 46362.75},
      {"  \t20261206180000\x01", true, 46362.75},
      {" 2026120618000", false, 0},         // 13 characters
      {" 202612061800000", false, 0},       // 15 characters
      {" 20261306180000", false, 0},        // month 13
      {" 20260230180000", false, 0},        // 30 February
      {" 20250229000000", false, 0},        // not a leap year
      {" 20261206240000", false, 0},        // hour 24
      {" 20261206186000", false, 0},        // minute 60
      {" 20261206180060", false, 0},        // second 60
      {" 00001206180000", false, 0},        // year 0
      {" 2026-1-6180000", false, 0},        // signs read as numbers: month -1
      {" abcdefghijklmn", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    double date = 0;
    EXPECT_EQ(ScanDateText(c.Text, date), c.Used) << c.Text;
    EXPECT_NEAR(date, c.Value, 1e-9) << c.Text;
  }
  // On a null text the call returns false and leaves the date alone, hence the 7.
  double date = 7;
  EXPECT_FALSE(ScanDateText(nullptr, date));
  EXPECT_EQ(date, 7);

  // The whole reply line, as the client reads it.
  const char* line = "111 20261206180000";
  int32_t code;
  date = 0;
  // ScanInteger stops at the blank after "111", and ScanDateText skips it.
  EXPECT_TRUE(ScanDateText(ScanInteger(line, code), date));
  EXPECT_EQ(code, 111);
  EXPECT_NEAR(date, 46362.75, 1e-9);
}

}  // namespace
