// The default news server: the environment first, then the system's
// news-server file, then the local machine.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <optional>

#include "nntp/NewsServer.h"

namespace {

struct TCase {
  const char* Name;
  std::optional<std::string> ServerVar;
  std::optional<std::string> PortVar;
  std::optional<std::string> FileText;  // none: no file
  std::string Host;
  std::string Port;
};

TEST(NewsServer, DefaultComesFromEnvironmentThenFileThenLocalhost) {
  const TCase Cases[] = {
      {"variable-wins", "news.example.org", std::nullopt, "file.example.org\n", "news.example.org", ""},
      {"empty-variable-is-unset", "", std::nullopt, "file.example.org\n", "file.example.org", ""},
      {"file-first-line", std::nullopt, std::nullopt, "file.example.org\nsecond.example.org\n", "file.example.org",
       ""},
      {"file-skips-comments-and-blanks", std::nullopt, std::nullopt,
       "# the news server\n\n   \n  # indented comment\n\tnews.example.net  \r\n", "news.example.net", ""},
      {"file-without-line-end", std::nullopt, std::nullopt, "last.example.org", "last.example.org", ""},
      {"file-only-comments", std::nullopt, std::nullopt, "# nothing\n", "localhost", ""},
      {"file-empty", std::nullopt, std::nullopt, "", "localhost", ""},
      {"no-file", std::nullopt, std::nullopt, std::nullopt, "localhost", ""},
      {"port-variable", std::nullopt, "1119", std::nullopt, "localhost", "1119"},
      {"empty-port-variable", "h", "", std::nullopt, "h", ""},
  };
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  for (const auto& C : Cases) {
    const std::string Path = Dir.filePath(QString::fromUtf8(C.Name)).toStdString();
    if (C.FileText) std::ofstream(Path, std::ios::binary) << *C.FileText;
    const TNewsServer Server = DefaultNewsServer(C.ServerVar, C.PortVar, Path);
    EXPECT_EQ(Server.Host, C.Host) << C.Name;
    EXPECT_EQ(Server.Port, C.Port) << C.Name;
  }
}

TEST(NewsServer, UrlGivesHostPortAndTls) {
  struct TUrlCase {
    const char* Text;
    const char* Host;
    const char* Port;
    bool Tls;
  };
  const TUrlCase Cases[] = {
      {"nntps://news.example.org", "news.example.org", "563", true},
      {"nntps://news.example.org:10563", "news.example.org", "10563", true},
      {"nntp://news.example.org", "news.example.org", "119", false},
      {"nntp://news.example.org:1119/", "news.example.org", "1119", false},
      {"NNTPS://News.Example.Org", "News.Example.Org", "563", true},
      {"nntps://127.0.0.1:11563", "127.0.0.1", "11563", true},
      {"nntps://[::1]", "::1", "563", true},
      {"nntp://[2001:db8::7]:0119", "2001:db8::7", "119", false},
      {"news.example.org", "news.example.org", "", false},  // a bare host stays as it is
  };
  for (const auto& C : Cases) {
    TNewsServer S;
    std::string Error;
    ASSERT_TRUE(ParseNewsServer(C.Text, S, Error)) << C.Text << ": " << Error;
    EXPECT_EQ(S.Host, C.Host) << C.Text;
    EXPECT_EQ(S.Port, C.Port) << C.Text;
    EXPECT_EQ(S.Tls, C.Tls) << C.Text;
    EXPECT_TRUE(Error.empty()) << C.Text;
  }
}

TEST(NewsServer, MalformedUrlIsRefusedWithItsReason) {
  struct TBadCase {
    const char* Text;
    const char* Reason;  // a part of the message
  };
  const TBadCase Cases[] = {
      {"news://news.example.org", "scheme"},
      {"https://news.example.org", "scheme"},
      {"nntps://", "host name is missing"},
      {"nntps://:563", "host name is missing"},
      {"nntps://news.example.org:", "port is empty"},
      {"nntps://news.example.org:0", "port must be"},
      {"nntps://news.example.org:65536", "port must be"},
      {"nntps://news.example.org:563x", "port must be"},
      {"nntps://news.example.org:-1", "port must be"},
      {"nntp://news.example.org/pl.comp.lang.delphi", "only host and port"},
      {"nntp://news.example.org?x", "only host and port"},
      {"nntps://user:secret@news.example.org", "~/.netrc"},
      {"nntps://[::1", "closing bracket"},
      {"nntps://[::1]x", "only a port"},
      {"nntps://[news.example.org]", "IPv6"},
      {"nntps://[]", "IPv6"},
      {"nntps://news example.org", "character"},
      {"nntps://news.example.org\r\nQUIT", "character"},
      {"", "no news server"},
  };
  for (const auto& C : Cases) {
    TNewsServer S;
    S.Host = "left-over";
    std::string Error;
    EXPECT_FALSE(ParseNewsServer(C.Text, S, Error)) << C.Text;
    EXPECT_NE(Error.find(C.Reason), std::string::npos) << C.Text << ": " << Error;
    EXPECT_TRUE(S.Host.empty()) << C.Text;
  }
}

TEST(NewsServer, DefaultReadsUrlsFromVariableAndFile) {
  struct TDefCase {
    const char* Name;
    std::optional<std::string> ServerVar;
    std::optional<std::string> PortVar;
    std::optional<std::string> FileText;
    std::string Host, Port;
    bool Tls;
    bool Error;
  };
  const TDefCase Cases[] = {
      {"var-nntps", "nntps://news.example.org", std::nullopt, std::nullopt, "news.example.org", "563", true, false},
      // The URL names its port; the port variable is for a bare host.
      {"var-url-beats-portvar", "nntps://news.example.org", "1119", std::nullopt, "news.example.org", "563", true,
       false},
      {"var-url-port", "nntp://news.example.org:1119", "2119", std::nullopt, "news.example.org", "1119", false, false},
      {"file-url", std::nullopt, std::nullopt, "# ours\n  nntps://[::1]:10563  \n", "::1", "10563", true, false},
      {"bad-var", "nntps://news.example.org/group", std::nullopt, "file.example.org\n", "localhost", "", false, true},
      {"bad-file", std::nullopt, std::nullopt, "gopher://file.example.org\n", "localhost", "", false, true},
  };
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  for (const auto& C : Cases) {
    const std::string Path = Dir.filePath(QString::fromUtf8(C.Name)).toStdString();
    if (C.FileText) std::ofstream(Path, std::ios::binary) << *C.FileText;
    const TNewsServer Server = DefaultNewsServer(C.ServerVar, C.PortVar, Path);
    EXPECT_EQ(Server.Host, C.Host) << C.Name;
    EXPECT_EQ(Server.Port, C.Port) << C.Name;
    EXPECT_EQ(Server.Tls, C.Tls) << C.Name;
    EXPECT_EQ(!Server.Error.empty(), C.Error) << C.Name << ": " << Server.Error;
  }
}

}  // namespace
