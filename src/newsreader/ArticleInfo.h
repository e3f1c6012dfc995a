#pragma once
// The record behind every node of the article tree, and the reading of one
// overview (XOVER) line into such a record and its tree caption.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TWezelInfo {
 public:
  TWezelInfo() = default;
  virtual ~TWezelInfo() = default;

  // Nothing reads it; it stays false.
  bool Flag = false;
};

class TWezelArticleInfo : public TWezelInfo {
 public:
  // The argument order is not the field order: the number comes first and
  // the date before the references.
  TWezelArticleInfo(std::int32_t AArticleNumber, std::u16string AMessageID, std::u16string ASubject,
                    std::u16string AFrom, std::u16string ADate, std::u16string AReferences,
                    std::int32_t ALines, std::int32_t ABytes);

  std::u16string MessageID;   // with its angle brackets, not decoded
  std::u16string Subject;     // decoded
  std::u16string From;        // decoded
  std::u16string References;  // not decoded
  std::u16string Date;        // not decoded
  std::int32_t Lines = -1;
  std::int32_t Bytes = -1;
  std::int32_t ArticleNumber = -1;
};

// An overview field as a number: -1 unless the whole field is a decimal
// integer that fits 32 bits (an optional sign; no blanks, no trailing text).
std::int32_t OverviewNumber(std::string_view Field);

// One overview line read for the tree.
struct TOverviewEntry {
  std::unique_ptr<TWezelArticleInfo> Record;
  std::string Caption;     // the decoded subject in the system's 8-bit code page
  std::string RawFrom;     // field 3 as received, for the author filter
  std::string References;  // field 6 as received: empty for a thread starter
};

// Splits Line into its fields and builds the record and the caption. Never
// fails: missing fields are empty, non-numeric numbers -1.
TOverviewEntry ReadOverviewLine(std::string_view Line);

// True when the filter entry occurs in the raw From text, letter case
// counting. An empty entry filters nothing.
bool AuthorFiltered(std::string_view RawFrom, std::string_view FilterEntry);
