#pragma once
// The newsreader's character-set routines: 8-bit text in a code page to
// UTF-16, MIME charset names to code pages, and header values with MIME
// encoded words to UTF-16. All stateless; nothing here fails or raises.

#include <string>
#include <string_view>

// Bytes in the Windows code page CodePage as UTF-16. Empty for an empty input,
// an unknown code page or a failed conversion; invalid sequences become
// U+FFFD (see codepage::ToUtf16).
std::u16string ToUnicode(std::string_view Bytes, int CodePage);

// The code page of a MIME character-set name, through the charset database:
// letter case does not matter, one level of alias is followed, and 1252 is the
// answer when the name, its alias or the code page is missing. The name is
// used as given: surrounding blanks, quotes or parameters make it unknown.
int CharsetToCodePage(std::string_view Name);

// A header value (From, Subject, ...) as UTF-16. Text outside encoded words
// is read as UTF-8. Encoded words "=?charset?Q?text?=" and
// "=?charset?B?text?=" (either letter case) are decoded and converted from
// their charset. White space between two encoded words is dropped, and
// adjacent encoded words of one code page are joined before conversion, so a
// character split across them survives. A B word whose text is not base64, or
// that has no closing "?=", is shown as it stands. A Q word without its
// closing "?=" shows its text undecoded; a "=?" that starts no encoded word is
// dropped.
std::u16string DecodeHeader(std::string_view Text);

// Decodes the Q encoding: "=XX" gives the byte 0xXX (either letter case), a
// lone hex digit after "=" at the very end gives its byte, any other "=" is
// dropped, "_" gives a space; everything else is kept. Decoded bytes are never
// looked at again.
std::string DecodeQ(std::string_view Text);
