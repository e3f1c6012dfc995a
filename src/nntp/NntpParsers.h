#pragma once
// Scanners for one NNTP reply line, and the splitters of XOVER and XHDR/XPAT
// data lines.
//
// The scanners work on a zero-terminated line through a cursor: each stores
// what it found in its output and returns the cursor just past what it
// consumed, so calls chain along a line. A null cursor is accepted everywhere
// and gives empty or zero outputs and a null cursor. Nothing is trimmed,
// case-changed or decoded. Blanks are TAB, LF, CR and space only.

#include <cstdint>
#include <string>
#include <string_view>

// The first non-blank character (the terminating zero when the rest is blank).
const char* SkipBlanks(const char* Cursor);

// Value := 0; skips blanks, takes one optional "+" or "-" and the decimal
// digits after it (value * 10 + digit with 32-bit wrap-around, no overflow
// check). Returns the cursor after the last digit; after the sign when no
// digit follows it; at the first non-blank when there is neither.
const char* ScanInteger(const char* Cursor, int32_t& Value);

// ID := empty; skips blanks and goes to the next "<"; ID := what follows it
// up to the next ">" (or the end of the line). Returns the cursor at that ">",
// or at the end of the line.
const char* ScanMessageID(const char* Cursor, std::string& ID);

// Field := everything up to the next TAB or the end; the cursor moves past
// that one TAB (it stays at the end when there is none). Blanks stay.
const char* ScanTabField(const char* Cursor, std::string& Field);

// Token := everything up to the next TAB, space or the end; the cursor moves
// past that one separator.
const char* ScanToken(const char* Cursor, std::string& Token);

// The ScanInteger value of the start of Text: leading blanks and a sign are
// accepted, whatever follows the digits is ignored, no digits give 0.
int32_t TextToIntLenient(std::string_view Text);

// Splits one XOVER data line into its eight TAB-separated fields; Rest gets
// everything after the eighth TAB unchanged. Missing fields come out empty.
// An empty line leaves every output as it was. The line is taken whole (a
// zero byte in it is data, not its end).
void SplitOverviewLine(std::string_view Line, std::string& Number, std::string& Subject, std::string& From,
                       std::string& Date, std::string& MessageID, std::string& References, std::string& Bytes,
                       std::string& Lines, std::string& Rest);

// Splits one XHDR or XPAT data line: First := the text up to the first TAB or
// space, Rest := everything after that one separator, unchanged. An empty line
// leaves both outputs as they were.
void SplitXHdrLine(std::string_view Line, std::string& First, std::string& Rest);

// Reads the date-time text of a DATE reply, starting at the cursor just after
// the status code: the rest of the line, without leading and trailing spaces
// and control characters, must be exactly 14 characters "yyyymmddhhnnss".
// On success ServerDate := that date-time as a day count from 30 December
// 1899 with the time as its fraction (no time-zone conversion) and the result
// is true. Any other length, or fields that do not form a valid date and time
// (month 13, day 31 of a 30-day month, hour 24, ...), give false and leave
// ServerDate unchanged.
bool ScanDateText(const char* Cursor, double& ServerDate);

// The day count of (Year, Month, Day, Hour, Minute, Second); false when they
// do not form a valid date (years 1 to 9999) and time.
bool EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, double& Result);
