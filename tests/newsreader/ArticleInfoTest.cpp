// The node records read from overview lines, the strict number reading and
// the author filter.
#include <gtest/gtest.h>

#include <climits>

#include "newsreader/ArticleInfo.h"
#include "platform/CodePage.h"

namespace {

// One field text and the number OverviewNumber must return for it.
struct TNumberCase {
  const char* Name;
  const char* Field;
  std::int32_t Expected;
};

// Only an optional sign followed by digits within the int32 range is read. Blanks, letters, a lone
// sign, the empty field and out-of-range values all give -1: 2147483647 is kept, while 2147483648
// gives -1.
TEST(ArticleInfo, OverviewNumberIsMinusOneUnlessAWholeInteger) {
  const TNumberCase Cases[] = {
      {"zero", "0", 0},
      {"plain", "4711", 4711},
      {"plus-sign", "+7", 7},
      {"minus-sign", "-3", -3},
      {"empty", "", -1},
      {"letters", "abc", -1},
      {"trailing-text", "12a", -1},
      {"leading-blank", " 12", -1},
      {"trailing-blank", "12 ", -1},
      {"sign-only", "-", -1},
      {"largest", "2147483647", INT32_MAX},
      {"too-large", "2147483648", -1},
      {"smallest", "-2147483648", INT32_MIN},
      {"too-small", "-2147483649", -1},
      {"many-digits", "99999999999999999999", -1},
  };
  for (const auto& C : Cases) EXPECT_EQ(OverviewNumber(C.Field), C.Expected) << C.Name;
}

// The argument order is number, message-id, subject, from, date, references, lines, bytes. Flag
// starts false.
TEST(ArticleInfo, ConstructorTakesNumberFirstAndDateBeforeReferences) {
  const TWezelArticleInfo Info(5, u"<m@h>", u"Subject", u"From", u"Date", u"<r@h>", 10, 2000);
  EXPECT_EQ(Info.ArticleNumber, 5);
  EXPECT_EQ(Info.MessageID, u"<m@h>");
  EXPECT_EQ(Info.Subject, u"Subject");
  EXPECT_EQ(Info.From, u"From");
  EXPECT_EQ(Info.Date, u"Date");
  EXPECT_EQ(Info.References, u"<r@h>");
  EXPECT_EQ(Info.Lines, 10);
  EXPECT_EQ(Info.Bytes, 2000);
  EXPECT_FALSE(Info.Flag);
}

// One overview line with the record fields expected from it, plus the undecoded From text.
struct TLineCase {
  const char* Name;
  std::string Line;
  std::int32_t Number;
  std::u16string Subject, From, Date, MessageID, References;
  std::int32_t Bytes, Lines;
  std::string RawFrom;
};

TEST(ArticleInfo, ReadOverviewLineFillsTheRecord) {
  const TLineCase Cases[] = {
      {"full-line", "12\tHello\tJan <jan@example.org>\tSun, 13 Dec 2026\t<a@b>\t<p@q>\t1234\t20", 12, u"Hello",
       u"Jan <jan@example.org>", u"Sun, 13 Dec 2026", u"<a@b>", u"<p@q>", 1234, 20, "Jan <jan@example.org>"},
      {"empty-line", "", -1, u"", u"", u"", u"", u"", -1, -1, ""},
      {"three-fields", "7\tShort\tme", 7, u"Short", u"me", u"", u"", u"", -1, -1, "me"},
      {"non-numeric-numbers", "x1\tS\tF\tD\t<i>\t\tmany\tfew", -1, u"S", u"F", u"D", u"<i>", u"", -1, -1, "F"},
      {"subject-and-from-decoded",
       "3\t=?iso-8859-2?Q?Za=BF=F3=B3=E6_g=EA=B6l=B1_ja=BC=F1?=\t=?utf-8?Q?Pawe=C5=82?= <p@x>\tD\t<i>\t\t1\t1", 3,
       u"Zażółć gęślą jaźń", u"Paweł <p@x>", u"D", u"<i>", u"", 1, 1, "=?utf-8?Q?Pawe=C5=82?= <p@x>"},
      // Date, message-id and references are shown as they came.
      {"others-not-decoded", "4\tS\tF\t=?utf-8?Q?x?=\t<=?utf-8?Q?y?=>\t<=?a?Q?b?=>\t1\t1", 4, u"S", u"F",
       u"=?utf-8?Q?x?=", u"<=?utf-8?Q?y?=>", u"<=?a?Q?b?=>", 1, 1, "F"},
      {"rest-ignored", "5\tS\tF\tD\t<i>\t\t10\t2\tXref: a:5", 5, u"S", u"F", u"D", u"<i>", u"", 10, 2, "F"},
  };
  for (const auto& C : Cases) {
    const TOverviewEntry E = ReadOverviewLine(C.Line);
    // A record is expected for every line, including the empty one.
    ASSERT_TRUE(E.Record) << C.Name;
    EXPECT_EQ(E.Record->ArticleNumber, C.Number) << C.Name;
    EXPECT_EQ(E.Record->Subject, C.Subject) << C.Name;
    EXPECT_EQ(E.Record->From, C.From) << C.Name;
    EXPECT_EQ(E.Record->Date, C.Date) << C.Name;
    EXPECT_EQ(E.Record->MessageID, C.MessageID) << C.Name;
    EXPECT_EQ(E.Record->References, C.References) << C.Name;
    EXPECT_EQ(E.Record->Bytes, C.Bytes) << C.Name;
    EXPECT_EQ(E.Record->Lines, C.Lines) << C.Name;
    EXPECT_EQ(E.RawFrom, C.RawFrom) << C.Name;
    EXPECT_EQ(E.Caption, codepage::FromUtf16(codepage::SystemCodePage(), C.Subject)) << C.Name;
  }
}

// References gives the raw references field: empty for a thread starter, and the listed ids for a
// reply.
TEST(ArticleInfo, ReferencesFieldTellsStartersFromReplies) {
  EXPECT_EQ(ReadOverviewLine("1\tS\tF\tD\t<i>\t\t1\t1").References, "");
  EXPECT_EQ(ReadOverviewLine("2\tRe: S\tF\tD\t<j>\t<a> <i>\t1\t1").References, "<a> <i>");
}

// Filtering applies when Entry occurs anywhere in RawFrom, with letter case significant. An empty
// entry never filters.
TEST(ArticleInfo, AuthorFilterIsACaseSensitiveSubstring) {
  struct {
    const char* Name;
    const char* RawFrom;
    const char* Entry;
    bool Filtered;
  } const Cases[] = {
      {"exact", "reklama@example.invalid", "reklama@example.invalid", true},
      {"inside-name-and-brackets", "Reklama <reklama@example.invalid>", "reklama@example.invalid", true},
      {"other-letter-case", "REKLAMA@example.invalid", "reklama@example.invalid", false},
      {"other-author", "jan@example.org", "reklama@example.invalid", false},
      {"empty-entry", "anyone@example.org", "", false},
      {"empty-from", "", "reklama@example.invalid", false},
  };
  for (const auto& C : Cases) EXPECT_EQ(AuthorFiltered(C.RawFrom, C.Entry), C.Filtered) << C.Name;
}

}  // namespace
