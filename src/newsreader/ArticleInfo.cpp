/*
 * Turns one overview line into a record for the article tree. The line is split into fields; the
 * subject and sender are MIME-decoded, the other text fields are read in the system code page, and
 * the three numeric fields go through OverviewNumber. The caption is the decoded subject converted
 * back to the system's 8-bit code page. The raw From and References are kept as received, so the
 * sequencer can apply its author filter and its thread-starter test to them.
 */
#include "newsreader/ArticleInfo.h"

#include <limits>
#include <utility>

#include "newsreader/Charsets.h"
#include "nntp/NntpParsers.h"
#include "platform/CodePage.h"

// Members are set in their declaration order, not the parameter order, and each string argument is
// moved in, so the caller's values are consumed.
TWezelArticleInfo::TWezelArticleInfo(std::int32_t AArticleNumber, std::u16string AMessageID,
                                     std::u16string ASubject, std::u16string AFrom, std::u16string ADate,
                                     std::u16string AReferences, std::int32_t ALines, std::int32_t ABytes)
    : TWezelInfo(),
      MessageID(std::move(AMessageID)),
      Subject(std::move(ASubject)),
      From(std::move(AFrom)),
      References(std::move(AReferences)),
      Date(std::move(ADate)),
      Lines(ALines),
      Bytes(ABytes),
      ArticleNumber(AArticleNumber) {}

std::int32_t OverviewNumber(std::string_view Field) {
  std::size_t Pos = 0;
  bool Negative = false;
  if (!Field.empty() && (Field[0] == '+' || Field[0] == '-')) {
    Negative = Field[0] == '-';
    Pos = 1;
  }
  // A lone sign or an empty field gives -1.
  if (Pos == Field.size()) return -1;
  // Accumulated as a negative number so that the 32-bit minimum fits too.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t Value = 0;
  for (; Pos < Field.size(); ++Pos) {
    const char C = Field[Pos];
    if (C < '0' || C > '9') return -1;
    // For "-2147483648" the value runs down to exactly kMin and is accepted. The same digits
    // without the minus sign are negated below to 2147483648, which exceeds the 32-bit maximum, so
    // the result is -1.
    Value = Value * 10 - (C - '0');
    // The bound is checked after each digit, so a long run of digits can never overflow the 64-bit
    // accumulator.
    if (Value < kMin) return -1;
  }
  if (!Negative) {
    Value = -Value;
    if (Value > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return static_cast<std::int32_t>(Value);
}

namespace {

std::u16string FromSystem(const std::string& Bytes) {
  return codepage::ToUtf16(codepage::SystemCodePage(), Bytes);
}

}  // namespace

TOverviewEntry ReadOverviewLine(std::string_view Line) {
  std::string Number, Subject, From, Date, MessageID, References, Bytes, Lines, Rest;
  SplitOverviewLine(Line, Number, Subject, From, Date, MessageID, References, Bytes, Lines, Rest);
  TOverviewEntry Entry;
  // The subject is decoded once and used twice. The caption is built from it before the record
  // construction below moves it away.
  std::u16string DecodedSubject = DecodeHeader(Subject);
  Entry.Caption = codepage::FromUtf16(codepage::SystemCodePage(), DecodedSubject);
  // Each argument reads a different local variable, so the unspecified order in which the
  // arguments are evaluated does not change the result.
  Entry.Record = std::make_unique<TWezelArticleInfo>(OverviewNumber(Number), FromSystem(MessageID),
                                                     std::move(DecodedSubject), DecodeHeader(From),
                                                     FromSystem(Date), FromSystem(References),
                                                     OverviewNumber(Lines), OverviewNumber(Bytes));
  // From and References are moved out only after the record's conversions have read them.
  Entry.RawFrom = std::move(From);
  Entry.References = std::move(References);
  return Entry;
}

// This is a plain substring test, so the entry matches anywhere in the From text.
bool AuthorFiltered(std::string_view RawFrom, std::string_view FilterEntry) {
  return !FilterEntry.empty() && RawFrom.find(FilterEntry) != std::string_view::npos;
}
