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

}  // namespace
