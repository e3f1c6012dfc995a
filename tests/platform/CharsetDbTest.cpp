/*
 * Tests the charset database that maps MIME charset names to code pages. TDatabase::Parse reads
 * lines holding a name and optional cp= or alias= settings, with # comments, and counts unusable
 * lines as rejected. CodePageOf looks names up without regard to case, follows an alias one step
 * and falls back to 1252. The shipped table from BuiltinText is checked for its content and for
 * agreement with the codepage converters.
 */
#include "platform/CharsetDb.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace {

TEST(CharsetDb, ParsesTheFormat) {
  // Five names are kept. "bad" (a non-numeric cp) and "bad2" (an unknown key) are the two rejected
  // lines. The later "ISO-8859-2" neither replaces the first entry nor counts as rejected. A
  // trailing "# ..." and a CRLF ending are tolerated.
  auto db = charsetdb::TDatabase::Parse(
      "# comment\n"
      "iso-8859-2\tcp=28592\n"
      "latin2 alias=iso-8859-2   # trailing comment\n"
      "both alias=iso-8859-2 cp=1251\r\n"
      "nocp\n"
      "chain alias=latin2\n"
      "bad cp=12x\n"
      "bad2 what=ever\n"
      "\n"
      "ISO-8859-2 cp=1\n");
  EXPECT_EQ(db.Size(), 5u);
  EXPECT_EQ(db.Rejected(), 2);
  EXPECT_EQ(db.CodePageOf("iso-8859-2"), 28592);  // the first line wins over the repeated name
  EXPECT_EQ(db.CodePageOf("ISO-8859-2"), 28592);
  EXPECT_EQ(db.CodePageOf("LaTiN2"), 28592);
  EXPECT_EQ(db.CodePageOf("both"), 28592);     // the alias is followed, as the registry did
  EXPECT_EQ(db.CodePageOf("nocp"), 1252);
  EXPECT_EQ(db.CodePageOf("chain"), 1252);     // one level only
  EXPECT_EQ(db.CodePageOf(""), 1252);
  EXPECT_EQ(db.CodePageOf("unknown"), 1252);
  // Names are not trimmed or stripped of MIME parameters, so these fall back to 1252.
  EXPECT_EQ(db.CodePageOf(" iso-8859-2"), 1252);
  EXPECT_EQ(db.CodePageOf("iso-8859-2; format=flowed"), 1252);
  EXPECT_EQ(db.CodePageOf(std::string(1000, 'a')), 1252);
}

TEST(CharsetDb, ShippedTableCoversUsenet) {
  struct TCase {
    const char* Name;
    int CodePage;
  };
  const TCase cases[] = {
      {"us-ascii", 20127}, {"utf-8", 65001},       {"UTF-8", 65001},        {"utf8", 65001},
      {"iso-8859-1", 1252}, {"latin1", 1252},      {"iso-8859-2", 28592},   {"latin2", 28592},
      {"l2", 28592},       {"ISO_8859-2", 28592},  {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
      {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
      {"iso-8859-9", 28599}, {"iso-8859-10", 28600}, {"iso-8859-11", 28601}, {"iso-8859-13", 28603},
      {"iso-8859-14", 28604}, {"iso-8859-15", 28605}, {"latin9", 28605},    {"iso-8859-16", 28606},
      {"windows-1250", 1250}, {"cp1250", 1250},    {"x-cp1250", 1250},      {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
      {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258}, {"koi8-r", 20866},
      {"koi8-u", 21866},   {"cp866", 866},         {"ibm866", 866},         {"cp852", 852},
      {"ibm852", 852},     {"iso-2022-jp", 50220}, {"euc-jp", 51932},       {"shift_jis", 932},
      {"gb2312", 936},     {"gbk", 936},           {"gb18030", 54936},      {"big5", 950},
      {"euc-kr", 949},     {"ks_c_5601-1987", 949}, {"utf-7", 65000},       {"utf-16", 1200},
      {"x-user-defined", 1252}, {"ANSI_X3.4-1968", 20127},
  };
  // The free function CodePageOf answers from the shipped table.
  for (const auto& c : cases) EXPECT_EQ(charsetdb::CodePageOf(c.Name), c.CodePage) << c.Name;
}

TEST(CharsetDb, ShippedTableIsConsistent) {
  auto db = charsetdb::TDatabase::Parse(charsetdb::BuiltinText());
  EXPECT_EQ(db.Rejected(), 0);
  EXPECT_GT(db.Size(), 300u);
  // Every alias names an entry with a code page (one level is all that is
  // followed), and every code page has a converter.
  std::string_view text = charsetdb::BuiltinText();
  while (!text.empty()) {
    auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without '\n' gives npos, and removing all the remaining text ends the loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line[0] == '#') continue;
    // The name is the text before the first blank or TAB, matching how the format separates it
    // from its settings.
    std::string_view name = line.substr(0, line.find_first_of(" \t"));
    const charsetdb::TEntry* e = db.Find(name);
    ASSERT_NE(e, nullptr) << name;
    if (!e->Alias.empty()) {
      const charsetdb::TEntry* target = db.Find(e->Alias);
      ASSERT_NE(target, nullptr) << name;
      EXPECT_TRUE(target->Alias.empty()) << name;
      EXPECT_TRUE(target->CodePage.has_value()) << name;
    } else {
      EXPECT_TRUE(e->CodePage.has_value()) << name;
    }
    int cp = db.CodePageOf(name);
    // This holds for the 1252 fallback as well as for explicit pages.
    EXPECT_TRUE(codepage::IsKnown(cp)) << name << " " << cp;
  }
}

TEST(CharsetDb, InstanceComesFromAFileOrTheBuiltInCopy) {
  // Source tells where Instance was loaded from.
  EXPECT_FALSE(charsetdb::Source().empty());
  EXPECT_GT(charsetdb::Instance().Size(), 300u);
}

}  // namespace
