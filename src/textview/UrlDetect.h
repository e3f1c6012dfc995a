#pragma once
// URL recognition for the rich text control: the built-in detector of the
// adDefault mode and the word rules of the control's own scanner (adExtended).
// Pure functions over UTF-16 text; the control applies the results.

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "textview/UrlTypes.h"

namespace urldetect {

struct TUrlSpan {
  int Start = 0;
  int Length = 0;
  bool operator==(const TUrlSpan&) const = default;
};

// Built-in detection over one paragraph: scheme URLs, "www." host names and
// e-mail addresses, in text order and never overlapping.
std::vector<TUrlSpan> FindUrls(std::u16string_view Text);

// The schemes the built-in detection knows (lower case, no colon).
const std::vector<std::u16string_view>& KnownSchemes();

// Characters a word of the own scanner is made of: '.', '/', digits, ':',
// '@', 'A'-'Z', '\', 'a'-'z'. Everything else ends a word.
constexpr bool IsUrlChar(char16_t C) {
  return (C >= 0x2E && C <= 0x3A) || (C >= 0x40 && C <= 0x5A) || C == 0x5C ||
         (C >= 0x61 && C <= 0x7A);
}

// Index of the URL type a scanner word matches, or -1 for plain text: a scheme
// entry (second entry on) when the word starts with its name and a colon and
// goes on after them, else the e-mail entry (first) for a@b.c forms.
int MatchWord(std::u16string_view Word, const TURLCollection& Types);

struct TWord {
  int Start = 0;   // relative to the scanned text
  int Length = 0;
  int Type = -1;   // MatchWord result
  bool operator==(const TWord&) const = default;
};

// Cuts scanned text into the scanner's words (runs of URL characters; the
// first word starts at the text's start) and matches each one. Before and
// After are the characters around the text (0 at the ends of the whole text):
// an address word with a letter right beside it is only a piece of an
// address and stays plain.
std::vector<TWord> ScanWords(std::u16string_view Text, const TURLCollection& Types, char16_t Before = 0,
                             char16_t After = 0);

// Widens [Start, End) over a text of Length characters to whole scanner
// words. The result may be empty or reversed when there is nothing to scan.
std::pair<int, int> WidenRange(const std::function<char16_t(int)>& CharAt, int Length, int Start,
                               int End);

// Index of the URL type of a link's text for cursor choice, or -1 when the
// link has no type.
int LinkType(std::u16string_view Link, const TURLCollection& Types);

}  // namespace urldetect
