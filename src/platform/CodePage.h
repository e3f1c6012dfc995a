#pragma once
// Code-page conversion (stand-in for the system's 8-bit to UTF-16 conversion),
// built on ICU.

#include <string>
#include <string_view>

namespace codepage {

// Converts 8-bit text in the given Windows code page number (1250, 28592,
// 65001, ...) to UTF-16. An unknown code page or a failed conversion gives an
// empty result; invalid byte sequences become U+FFFD.
std::u16string ToUtf16(int CodePage, std::string_view Bytes);

// ToUtf16 appended to Out (which then needs no allocation of its own when it
// has room). False, with Out unchanged, for an unknown code page or a failed
// conversion.
bool AppendUtf16(int CodePage, std::string_view Bytes, std::u16string& Out);

// Converts UTF-16 to the given code page; characters the code page lacks
// become its substitution character. Unknown code page gives an empty result.
std::string FromUtf16(int CodePage, std::u16string_view Text);

// True when ICU has a converter for the code page.
bool IsKnown(int CodePage);

// The ANSI code page of a Windows locale id (1045 -> 1250, 1033 -> 1252);
// 1252 for locales not in the table.
int AnsiCodePageOfLocale(int Lcid);

// The code page of the system's 8-bit text: the locale's character set
// (65001 on a UTF-8 system). The one place that decides it.
int SystemCodePage();

}  // namespace codepage
