// Trimming of blanks and control characters.
#include "platform/TextTrim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TrimText, Table) {
  using namespace std::string_literals;
  struct {
    const char* Name;
    std::string Text, Trimmed;
  } Cases[] = {
      {"empty", "", ""},
      {"only-blanks-and-controls", " \t\r\n\x01\x1f "s, ""},
      {"inner-blanks-kept", "  comp.lang  misc \r\n", "comp.lang  misc"},
      {"nul-bytes-trimmed", "\0host\0"s, "host"},
      {"del-is-no-control-here", "\x7fx\x7f", "\x7fx\x7f"},
      // A signed comparison would take these for controls and cut a UTF-8 or
      // Latin-2 name short.
      {"high-bytes-kept", "\xa0Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\xa0", "\xa0Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\xa0"},
      {"one-byte", " x ", "x"},
  };
  for (const auto& C : Cases) EXPECT_EQ(TrimText(C.Text), C.Trimmed) << C.Name;
}

}  // namespace
