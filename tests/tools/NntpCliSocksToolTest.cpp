// nntpcli reading the INN group through the real SOCKS proxies the test
// script starts on 127.0.0.1 (Dante, ssh -D), as a user runs it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/EventLoop.h"
#include "tools/CliRunner.h"

namespace {

using TResult = TCliResult;

using testsupport::Env;

// Runs only when the news server and proxy variables are set; otherwise it skips, or fails when
// testsupport::ServicesRequired() says the services must be present. PortVar arguments name
// environment variables, not ports.
class NntpCliSocksTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("ZK_NNTP_HOST").empty() || Env("ZK_NNTP_PORT").empty() || Env("ZK_PROXY_HOST").empty() ||
        Env("ZK_SOCKS_PASSFILE").empty()) {
      if (testsupport::ServicesRequired()) FAIL() << "the news server or the SOCKS proxies are not running";
      GTEST_SKIP() << "the news server or the SOCKS proxies are not running";
    }
    // ZK_NNTP_GROUP overrides the group, and an empty value means pl.comp.lang.delphi.
    Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
  }
  QStringList Server() const {
    return {"--host", QString::fromStdString(Env("ZK_NNTP_HOST")), "--port", QString::fromStdString(Env("ZK_NNTP_PORT"))};
  }
  QStringList Proxy(const char* PortVar, const char* Level) const {
    return {"--socks-server", QString::fromStdString(Env("ZK_PROXY_HOST")), "--socks-port",
            QString::fromStdString(Env(PortVar)), "--socks-level", Level};
  }
  std::string Group;
};

TEST_F(NntpCliSocksTool, ReadsTheGroupThroughEveryProxy) {
  // Auth is set only for the route that asks for a user name and password file; the other three
  // routes connect without credentials.
  struct Route { const char* Name; const char* PortVar; const char* Level; bool Auth; };
  const Route Routes[] = {
      {"dante socks5 user/password", "ZK_DANTE_PORT", "5", true},
      {"dante socks4", "ZK_DANTE_NOAUTH_PORT", "4", false},
      {"second socks5", "ZK_SOCKS2_PORT", "5", false},
      {"second socks4a", "ZK_SOCKS2_PORT", "4a", false},
  };
  for (const Route& R : Routes) {
    SCOPED_TRACE(R.Name);
    QStringList Args = Server() + Proxy(R.PortVar, R.Level);
    if (R.Auth)
      Args << "--socks-user" << QString::fromStdString(Env("ZK_SOCKS_USER")) << "--socks-password-file"
           << QString::fromStdString(Env("ZK_SOCKS_PASSFILE"));
    // xover 1-3 must print exactly three overview lines, the first for article 1, while server
    // replies such as the 211 for group appear on stderr.
    TResult Res = RunCli(Args << "group" << QString::fromStdString(Group) << "xover" << "1-3");
    ASSERT_EQ(Res.Exit, 0) << Res.Err;
    EXPECT_NE(Res.Err.find("\n211 "), std::string::npos) << Res.Err;
    EXPECT_EQ(Res.Out.rfind("1\t", 0), 0u) << Res.Out;
    EXPECT_EQ(std::count(Res.Out.begin(), Res.Out.end(), '\n'), 3);
  }
}

TEST_F(NntpCliSocksTool, ProxyFailuresEndTheRunWithTheirCode) {
  const std::string Wrong = "not-the-password-4711";
  QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
  // The wrong password reaches nntpcli only through SOCKS_PASSWORD. The run must end with code 3
  // and error #20015, and print that password nowhere.
  E.insert("SOCKS_PASSWORD", QString::fromStdString(Wrong));
  TResult Res = RunCli(Server() + Proxy("ZK_DANTE_PORT", "5") +
                           QStringList{"--socks-user", QString::fromStdString(Env("ZK_SOCKS_USER")), "group",
                                       QString::fromStdString(Group)},
                       E);
  EXPECT_EQ(Res.Exit, 3);
  EXPECT_NE(Res.Err.find("socks authentication failed (#20015)"), std::string::npos) << Res.Err;
  EXPECT_EQ((Res.Out + Res.Err).find(Wrong), std::string::npos) << "the password leaked";

  // A proxy port named by ZK_CLOSED_PORT also ends with code 3, while an unknown --socks-level is
  // a usage error with code 2.
  Res = RunCli(Server() + Proxy("ZK_CLOSED_PORT", "5") + QStringList{"group", QString::fromStdString(Group)});
  EXPECT_EQ(Res.Exit, 3) << Res.Err;

  Res = RunCli(Server() + Proxy("ZK_DANTE_PORT", "6") + QStringList{"group", QString::fromStdString(Group)});
  EXPECT_EQ(Res.Exit, 2);
  EXPECT_NE(Res.Err.find("Invalid socks level. Must be 4, 4A or 5."), std::string::npos) << Res.Err;

  // With no server options, a password given on the command line ends the run with code 2 and is
  // not echoed.
  Res = RunCli(QStringList{"--socks-password", Wrong.c_str(), "group", "x"});
  EXPECT_EQ(Res.Exit, 2);
  EXPECT_EQ(Res.Err.find(Wrong), std::string::npos);
}

}  // namespace
