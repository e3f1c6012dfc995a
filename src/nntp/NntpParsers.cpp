/*
 * Turns single NNTP reply and data lines into values. The Scan functions walk a zero-terminated
 * line through a cursor and return where they stopped, so each call's result is the next call's
 * input. The Split functions cut a whole string_view line at TABs or spaces. ScanInteger and
 * TextToIntLenient both use wrap-around unsigned arithmetic. ScanDateText reads the DATE reply's
 * digit fields through TextToIntLenient and passes them to EncodeDateTime, which checks them and
 * turns them into a day count with the time as a fraction.
 */
#include "nntp/NntpParsers.h"

#include <cstring>

namespace {

inline bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

}  // namespace

const char* SkipBlanks(const char* Cursor) {
  if (!Cursor) return nullptr;
  while (IsBlank(*Cursor)) ++Cursor;
  return Cursor;
}

const char* ScanInteger(const char* Cursor, int32_t& Value) {
  Value = 0;
  if (!Cursor) return nullptr;
  Cursor = SkipBlanks(Cursor);
  bool negative = false;
  if (*Cursor == '+' || *Cursor == '-') {
    negative = *Cursor == '-';
    ++Cursor;
  }
  // Unsigned arithmetic wraps without undefined behaviour.
  uint32_t v = 0;
  while (IsDigit(*Cursor)) {
    v = v * 10u + static_cast<uint32_t>(*Cursor - '0');
    ++Cursor;
  }
  // The sign is applied in unsigned form and then cast: "-5" gives v = 5, then 0u - 5 =
  // 4294967291, which reads back as -5. A lone "-" gives 0.
  if (negative) v = 0u - v;
  Value = static_cast<int32_t>(v);
  return Cursor;
}

const char* ScanMessageID(const char* Cursor, std::string& ID) {
  ID.clear();
  if (!Cursor) return nullptr;
  Cursor = SkipBlanks(Cursor);
  const char* open = std::strchr(Cursor, '<');
  // Without a "<" the ID stays empty and the cursor jumps to the terminating zero, so later
  // scanners on the same line find nothing.
  if (!open) return Cursor + std::strlen(Cursor);
  const char* start = open + 1;
  const char* close = std::strchr(start, '>');
  const char* end = close ? close : start + std::strlen(start);
  ID.assign(start, static_cast<size_t>(end - start));
  return end;
}

const char* ScanTabField(const char* Cursor, std::string& Field) {
  Field.clear();
  if (!Cursor) return nullptr;
  const char* end = Cursor;
  while (*end && *end != '\t') ++end;
  Field.assign(Cursor, static_cast<size_t>(end - Cursor));
  // Stepping past the TAB makes the next call start at the following field. At the end the cursor
  // stays on the zero, so further calls give empty fields.
  return *end ? end + 1 : end;
}

const char* ScanToken(const char* Cursor, std::string& Token) {
  Token.clear();
  if (!Cursor) return nullptr;
  const char* end = Cursor;
  while (*end && *end != '\t' && *end != ' ') ++end;
  Token.assign(Cursor, static_cast<size_t>(end - Cursor));
  return *end ? end + 1 : end;
}

int32_t TextToIntLenient(std::string_view Text) {
  size_t i = 0, n = Text.size();
  while (i < n && IsBlank(Text[i])) ++i;
  bool negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) {
    negative = Text[i] == '-';
    ++i;
  }
  uint32_t v = 0;
  while (i < n && IsDigit(Text[i])) v = v * 10u + static_cast<uint32_t>(Text[i++] - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

void SplitOverviewLine(std::string_view Line, std::string& Number, std::string& Subject, std::string& From,
                       std::string& Date, std::string& MessageID, std::string& References, std::string& Bytes,
                       std::string& Lines, std::string& Rest) {
  if (Line.empty()) return;
  // The XOVER field order; each loop pass copies the text up to the next TAB into the next field.
  std::string* fields[8] = {&Number, &Subject, &From, &Date, &MessageID, &References, &Bytes, &Lines};
  const char* p = Line.data();
  const char* const end = p + Line.size();
  for (std::string* field : fields) {
    // Once p reaches end, memchr is no longer called and each remaining field gets an empty
    // string.
    const char* tab = p < end ? static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p))) : nullptr;
    const char* stop = tab ? tab : end;
    field->assign(p, static_cast<size_t>(stop - p));
    p = tab ? tab + 1 : end;
  }
  Rest.assign(p, static_cast<size_t>(end - p));
}

void SplitXHdrLine(std::string_view Line, std::string& First, std::string& Rest) {
  if (Line.empty()) return;
  // The explicit length 2 limits the separators to TAB and space.
  size_t sep = Line.find_first_of(std::string_view("\t ", 2));
  if (sep == std::string_view::npos) {
    First.assign(Line.data(), Line.size());
    Rest.clear();
    return;
  }
  First.assign(Line.data(), sep);
  Rest.assign(Line.data() + sep + 1, Line.size() - sep - 1);
}

namespace {

// Days from 1 January of year 1 (proleptic Gregorian) to the given date.
int64_t DaysFromCivil(int64_t Y, int64_t M, int64_t D) {
  // January and February count as the last months of the previous year, so a leap day falls at the
  // end of the shifted year.
  Y -= M <= 2;
  const int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const int64_t yoe = Y - era * 400;
  // Day within the March-based year: March (M = 3) gives (0 + 2) / 5 = 0, and January (M = 1)
  // gives (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

bool IsLeap(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

}  // namespace

bool EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, double& Result) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1) return false;
  // February gets a 29th day only in leap years: 1900 divides by 100 but not by 400, so it keeps
  // 28.
  int dim = kDays[Month - 1] + (Month == 2 && IsLeap(Year) ? 1 : 0);
  if (Day > dim || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59) return false;
  // The zero date's day count is computed once. Subtracting it makes that date day 0, so the next
  // day at 12:00:00 gives 1 + 43200 / 86400 = 1.5.
  static const int64_t kEpoch = DaysFromCivil(1899, 12, 30);
  const double date = static_cast<double>(DaysFromCivil(Year, Month, Day) - kEpoch);
  const double time = (Hour * 3600.0 + Minute * 60.0 + Second) / 86400.0;
  Result = date + time;
  return true;
}

bool ScanDateText(const char* Cursor, double& ServerDate) {
  if (!Cursor) return false;
  Cursor = SkipBlanks(Cursor);
  std::string_view text(Cursor);
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // The fixed widths 4 + 2 + 2 + 2 + 2 + 2 must fill exactly 14 characters; the substr offsets
  // below rely on this.
  if (text.size() != 14) return false;
  double value;
  if (!EncodeDateTime(TextToIntLenient(text.substr(0, 4)), TextToIntLenient(text.substr(4, 2)),
                      TextToIntLenient(text.substr(6, 2)), TextToIntLenient(text.substr(8, 2)),
                      TextToIntLenient(text.substr(10, 2)), TextToIntLenient(text.substr(12, 2)), value))
    return false;
  ServerDate = value;
  return true;
}
