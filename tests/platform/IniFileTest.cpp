/*
 * Tests TIniFile, which reads and writes an INI file named by its path. Each test writes a file
 * into a fresh QTemporaryDir with Put, acts through TIniFile and reads the raw bytes back with
 * Get, so the exact text left by each write is pinned. Reads of a missing file, section or key
 * return the given default. Writes reach the file at once, keep every other line and its line
 * ending, and throw EIniFileException when the file cannot be written or the entry would not stay
 * one line.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Names resolve inside the fixture's temporary directory, which QTemporaryDir removes when the
  // fixture ends.
  std::string PathOf(const char* Name) { return QDir(FDir.path()).filePath(Name).toStdString(); }

  static void Put(const std::string& Path, const std::string& Text) {
    QFile f(QString::fromStdString(Path));
    // An ASSERT inside a void helper returns only from the helper.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Text.data(), static_cast<qint64>(Text.size()));
  }
  static std::string Get(const std::string& Path) {
    QFile f(QString::fromStdString(Path));
    // "<missing>" marks a file that is absent or cannot be opened.
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
  }

  QTemporaryDir FDir;
};

struct IntCase {
  const char* Text;
  int32_t Expected;  // the default, 77, when unreadable
};

TEST_F(IniFileTest, IntegersAreDecimalOrHexAndFallBackToTheDefault) {
  // 77 comes back for anything that is not wholly a decimal or 0x hex int32: trailing text, "1.5",
  // "$10", a bare "0x" or sign, or decimal beyond INT32_MAX. Hex up to 32 bits is taken as its bit
  // pattern, so 0xFFFFFFFF is −1 while 0x100000000 is refused. Surrounding blanks are allowed.
  const IntCase cases[] = {
      {"16", 16},          {"0x10", 16},        {"0X1f", 31},          {"-42", -42},
      {"+7", 7},           {" 12 ", 12},        {"0", 0},              {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},                {"0xFFFFFFFF", -1},    {"2147483648", 77},
      {"0x100000000", 77}, {"", 77},            {"abc", 77},           {"12abc", 77},
      {"0x", 77},          {"0xG1", 77},        {"-", 77},             {"1.5", 77},
      {"$10", 77},         {"99999999999999999999", 77},
  };
  const std::string path = PathOf("ints.ini");
  std::string text = "[S]\n";
  // Each case gets its own key, k0 to k20, in one section.
  for (size_t i = 0; i < std::size(cases); ++i) text += "k" + std::to_string(i) + "=" + cases[i].Text + "\n";
  Put(path, text);
  TIniFile ini(path);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ini.ReadInteger("S", "k" + std::to_string(i), 77), cases[i].Expected)
        << "value \"" << cases[i].Text << "\"";
}

TEST_F(IniFileTest, BooleansReadAsIntegersAndWriteAsZeroOrOne) {
  const std::string path = PathOf("bools.ini");
  // Any nonzero integer reads as true. E is unreadable, so the default wins either way, and 0x0
  // reads as zero.
  Put(path, "[S]\nA=1\nB=0\nC=2\nD=-1\nE=yes\nF=0x0\n");
  TIniFile ini(path);
  EXPECT_TRUE(ini.ReadBool("S", "A", false));
  EXPECT_FALSE(ini.ReadBool("S", "B", true));
  EXPECT_TRUE(ini.ReadBool("S", "C", false));
  EXPECT_TRUE(ini.ReadBool("S", "D", false));
  EXPECT_TRUE(ini.ReadBool("S", "E", true)) << "unreadable takes the default";
  EXPECT_FALSE(ini.ReadBool("S", "E", false));
  EXPECT_FALSE(ini.ReadBool("S", "F", true));
  EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
  // WriteBool writes 0 or 1 whatever text was there before.
  ini.WriteBool("S", "A", false);
  ini.WriteBool("S", "G", true);
  EXPECT_EQ(ini.ReadString("S", "A", ""), "0");
  EXPECT_EQ(ini.ReadString("S", "G", ""), "1");
}

TEST_F(IniFileTest, MissingFileSectionOrKeyGivesDefaults) {
  TIniFile ini(PathOf("none.ini"));
  EXPECT_EQ(ini.ReadInteger("S", "K", -5), -5);
  EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
  EXPECT_FALSE(ini.SectionExists("S"));
  EXPECT_EQ(Get(PathOf("none.ini")), "<missing>") << "reading creates nothing";
}

TEST_F(IniFileTest, NamesCompareWithoutCase) {
  const std::string path = PathOf("case.ini");
  Put(path, "[ZorNiak]\nLeft=5\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("zorniak", "LEFT", 0), 5);
  EXPECT_TRUE(ini.SectionExists("ZORNIAK"));
  ini.WriteInteger("ZORNIAK", "left", 6);
  // Section and key keep the spelling already in the file, and LF endings stay LF.
  EXPECT_EQ(Get(path), "[ZorNiak]\nLeft=6\n") << "one entry, spelled as it was";
}

TEST_F(IniFileTest, WritesTouchOnlyTheirKeyAndReachTheFileAtOnce) {
  const std::string path = PathOf("desk.dsk");
  const std::string before =
      "; host desktop\r\n[Main Window]\r\nLeft=1\r\nTop=2\r\n\r\n[Zorniak]\r\nCreate=0\r\nOdd line\r\n"
      "\r\n[Other]\r\nKey = spaced value \r\n";
  Put(path, before);
  TIniFile writer(path);
  // Two objects share one path, and the reader sees the writer's value at once, so neither works
  // from a stale copy.
  TIniFile reader(path);
  writer.WriteInteger("Zorniak", "Create", 1);
  EXPECT_EQ(reader.ReadInteger("Zorniak", "Create", 0), 1);
  writer.WriteInteger("Zorniak", "Left", -30);
  writer.WriteString("New", "A", "b");
  // Create changes in place. The new Left goes after the last line of its section, before the
  // blank line, and the unparsed "Odd line" stays. The new section follows a blank line, all with
  // the file's CRLF endings.
  EXPECT_EQ(Get(path),
            "; host desktop\r\n[Main Window]\r\nLeft=1\r\nTop=2\r\n\r\n[Zorniak]\r\nCreate=1\r\nOdd line\r\n"
            "Left=-30\r\n\r\n[Other]\r\nKey = spaced value \r\n\r\n[New]\r\nA=b\r\n");
  // Blanks around key and value are not part of them.
  EXPECT_EQ(reader.ReadString("Other", "Key", ""), "spaced value");
  EXPECT_EQ(reader.ReadInteger("Main Window", "Left", 0), 1) << "same key name, other section";
}

TEST_F(IniFileTest, RefusedWriteRaisesAndLeavesTheFile) {
  // A path below a plain file cannot be created, whoever runs the test.
  const std::string blocker = PathOf("plainfile");
  Put(blocker, "x");
  const std::string path = blocker + "/desk.dsk";
  TIniFile ini(path);
  try {
    ini.WriteInteger("Zorniak", "Left", 1);
    FAIL() << "write did not fail";
  } catch (const EIniFileException& e) {
    // The message carries the full path that failed.
    EXPECT_EQ(e.Message(), "Unable to write to " + path);
  }
  EXPECT_EQ(Get(blocker), "x");
}

TEST_F(IniFileTest, EntriesThatWouldBreakTheFileAreRefused) {
  const std::string path = PathOf("inject.ini");
  Put(path, "[S]\nA=1\n");
  TIniFile ini(path);
  // A newline in a value, '=' in a key, ']' in a section name and an empty key each throw, and the
  // file stays byte for byte the same.
  EXPECT_THROW(ini.WriteString("S", "A", "1\n[Zorniak]\nCreate=1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "B=C", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S]x", "B", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "", "1"), EIniFileException);
  EXPECT_EQ(Get(path), "[S]\nA=1\n");
}

TEST_F(IniFileTest, DeleteKeyAndEraseSectionKeepTheRest) {
  const std::string path = PathOf("del.ini");
  Put(path, "[A]\nx=1\ny=2\n[B]\nz=3\n");
  TIniFile ini(path);
  // DeleteKey matches section and key without regard to case.
  ini.DeleteKey("a", "X");
  EXPECT_EQ(Get(path), "[A]\ny=2\n[B]\nz=3\n");
  // EraseSection removes the header and all the keys left under it.
  ini.EraseSection("A");
  EXPECT_EQ(Get(path), "[B]\nz=3\n");
  EXPECT_EQ(ini.ReadSection("B"), std::vector<std::string>{"z"});
}

}  // namespace
