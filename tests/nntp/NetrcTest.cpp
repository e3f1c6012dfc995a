// Credentials from a netrc file: the entry for a host, the default entry,
// and the refusal of a file others can read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <string>

#include "nntp/Netrc.h"

namespace {

// Writes Text to Name inside Dir and then sets its mode; chmod is not subject to the umask, so the
// file gets exactly Mode. Reusing a name replaces the earlier content because of trunc.
std::string Write(const QTemporaryDir& Dir, const std::string& Name, const std::string& Text, mode_t Mode = 0600) {
  const std::string Path = Dir.filePath(QString::fromStdString(Name)).toStdString();
  std::ofstream(Path, std::ios::binary | std::ios::trunc) << Text;
  ::chmod(Path.c_str(), Mode);
  return Path;
}

TEST(Netrc, EntryForTheHost) {
  struct TCase {
    const char* Name;
    const char* Text;
    const char* Host;
    bool Found;
    const char* Login;
    const char* Password;
  };
  // Each row gives the file text, the host looked up, and the expected Found, Login and Password;
  // the no-error check covers every row, so malformed text such as a cut-short entry must still
  // parse without Error.
  const TCase Cases[] = {
      {"one-line", "machine news.example.org login anna password s3cret\n", "news.example.org", true, "anna",
       "s3cret"},
      {"host-case", "machine News.Example.ORG login anna password s3cret\n", "news.example.org", true, "anna",
       "s3cret"},
      {"across-lines-and-tabs", "machine\tnews.example.org\n  login\n anna\n\tpassword   s3cret", "news.example.org",
       true, "anna", "s3cret"},
      {"other-host", "machine ftp.example.org login bob password x\n", "news.example.org", false, "", ""},
      {"second-entry", "machine ftp.example.org login bob password x\nmachine news.example.org login anna password y\n",
       "news.example.org", true, "anna", "y"},
      {"first-entry-wins",
       "machine news.example.org login anna password y\nmachine news.example.org login carl password z\n",
       "news.example.org", true, "anna", "y"},
      {"default-after-machines",
       "machine ftp.example.org login bob password x\ndefault login anonymous password guest\n", "news.example.org",
       true, "anonymous", "guest"},
      {"machine-beats-later-default", "machine news.example.org login anna password y\ndefault login anonymous\n",
       "news.example.org", true, "anna", "y"},
      // Other readers stop at "default": entries after it are never reached.
      {"default-ends-the-search", "default login anonymous password guest\nmachine news.example.org login anna\n",
       "news.example.org", true, "anonymous", "guest"},
      {"quoted-tokens", "machine news.example.org login \"anna maria\" password \"pass word\\\"q\"\n",
       "news.example.org", true, "anna maria", "pass word\"q"},
      {"account-skipped", "machine news.example.org account acct login anna password y\n", "news.example.org", true,
       "anna", "y"},
      {"login-only", "machine news.example.org login anna\n", "news.example.org", true, "anna", ""},
      // Words in a macro body are not entries.
      {"macdef-body-skipped",
       "macdef init\nmachine news.example.org login mallory password evil\n\nmachine news.example.org login anna "
       "password y\n",
       "news.example.org", true, "anna", "y"},
      {"macdef-ends-entry",
       "machine news.example.org login anna\nmacdef init\npassword evil\n\nmachine x password q\n",
       "news.example.org", true, "anna", ""},
      {"cut-short", "machine news.example.org login", "news.example.org", true, "", ""},
      {"empty-file", "", "news.example.org", false, "", ""},
  };
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // All files live in one temporary directory that is removed when Dir goes out of scope.
  for (const auto& C : Cases) {
    // NetrcLookup gets the path and the host and reports a found flag, the credentials and any
    // Error text.
    const TNetrcEntry E = NetrcLookup(Write(Dir, C.Name, C.Text), C.Host);
    EXPECT_TRUE(E.Error.empty()) << C.Name << ": " << E.Error;
    EXPECT_EQ(E.Found, C.Found) << C.Name;
    EXPECT_EQ(E.Login, C.Login) << C.Name;
    EXPECT_EQ(E.Password, C.Password) << C.Name;
  }
}

// Refusal needs both loose permissions and a password somewhere in the file; the last row shows
// that a readable file without any password is accepted.
TEST(Netrc, FileOthersCanReachIsRefusedWhenItHoldsAPassword) {
  struct TCase {
    const char* Name;
    const char* Text;
    mode_t Mode;
    bool Refused;
  };
  // Modes are octal: 0640 adds group read, 0604 others read, 0620 group write, and 0400 is owner
  // read only; each group or others bit tried here leads to refusal.
  const TCase Cases[] = {
      {"private", "machine h login a password p\n", 0600, false},
      {"owner-read-only", "machine h login a password p\n", 0400, false},
      {"group-readable", "machine h login a password p\n", 0640, true},
      {"world-readable", "machine h login a password p\n", 0604, true},
      {"group-writable", "machine h login a password p\n", 0620, true},
      // The password of another entry counts too: the file is the secret.
      {"password-elsewhere", "machine other login b password p\nmachine h login a\n", 0644, true},
      {"no-password-readable", "machine h login a\n", 0644, false},
  };
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  for (const auto& C : Cases) {
    // Every file defines host h with login a, so an accepted file must yield login a.
    const TNetrcEntry E = NetrcLookup(Write(Dir, C.Name, C.Text, C.Mode), "h");
    if (C.Refused) {
      EXPECT_FALSE(E.Found) << C.Name;
      EXPECT_TRUE(E.Password.empty()) << C.Name;
      // A refused file must report neither an entry nor a password, only the error text.
      EXPECT_NE(E.Error.find("open to group or others"), std::string::npos) << C.Name << ": " << E.Error;
    } else {
      EXPECT_TRUE(E.Found) << C.Name;
      EXPECT_EQ(E.Login, "a") << C.Name;
      EXPECT_TRUE(E.Error.empty()) << C.Name << ": " << E.Error;
    }
  }
}

TEST(Netrc, FileOfAnotherUserIsRefusedWhenItHoldsAPassword) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const std::string Path = Write(Dir, "foreign", "machine h login a password p\n");
  // Only root can give a file away; as anybody else the case cannot be made.
  if (::geteuid() != 0 || ::chown(Path.c_str(), 65534, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "cannot make a file of another user here";
  const TNetrcEntry E = NetrcLookup(Path, "h");
  EXPECT_FALSE(E.Found);
  EXPECT_TRUE(E.Password.empty());
  EXPECT_NE(E.Error.find("belongs to another user"), std::string::npos) << E.Error;
}

TEST(Netrc, MissingFileIsNoErrorAndOddFilesAreRefused) {
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  // A file that does not exist is treated as having no entry, not as an error.
  const TNetrcEntry Missing = NetrcLookup(Dir.filePath("absent").toStdString(), "h");
  EXPECT_FALSE(Missing.Found);
  EXPECT_TRUE(Missing.Error.empty()) << Missing.Error;

  // The directory itself is passed as the path to get something that is not a regular file.
  const TNetrcEntry Directory = NetrcLookup(Dir.path().toStdString(), "h");
  EXPECT_FALSE(Directory.Found);
  EXPECT_NE(Directory.Error.find("not a regular file"), std::string::npos) << Directory.Error;

  // 2 << 20 is 2 MiB of spaces before a valid entry, so the refusal can come only from the size,
  // not from the content.
  const std::string Big = Write(Dir, "big", std::string(2 << 20, ' ') + "machine h login a\n");
  const TNetrcEntry Large = NetrcLookup(Big, "h");
  EXPECT_FALSE(Large.Found);
  EXPECT_NE(Large.Error.find("too large"), std::string::npos) << Large.Error;
}

TEST(Netrc, PathFromNetrcVariableElseHome) {
  const char* OldNetrc = std::getenv("NETRC");
  const char* OldHome = std::getenv("HOME");
  // The values are copied into strings because later setenv calls may invalidate the pointers that
  // getenv returned.
  const std::string SavedNetrc = OldNetrc ? OldNetrc : "", SavedHome = OldHome ? OldHome : "";
  ::setenv("HOME", "/home/anna", 1);
  ::setenv("NETRC", "/tmp/own-netrc", 1);
  EXPECT_EQ(NetrcPath(), "/tmp/own-netrc");
  ::setenv("NETRC", "", 1);
  EXPECT_EQ(NetrcPath(), "/home/anna/.netrc");
  ::unsetenv("NETRC");
  EXPECT_EQ(NetrcPath(), "/home/anna/.netrc");
  // Restores the environment so later tests see the original NETRC and HOME, unsetting any
  // variable that was absent before.
  OldNetrc ? (void)::setenv("NETRC", SavedNetrc.c_str(), 1) : (void)::unsetenv("NETRC");
  OldHome ? (void)::setenv("HOME", SavedHome.c_str(), 1) : (void)::unsetenv("HOME");
}

}  // namespace
