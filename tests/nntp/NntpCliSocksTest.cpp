// The NNTP client reaching the local INN server through the real SOCKS
// proxies the test script starts (Dante, ssh -D), all on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nntp/NntpCli.h"
#include "support/EventLoop.h"

using testsupport::RunUntil;

namespace {

using testsupport::Env;

struct Route {
  const char* Name;
  const char* PortVar;
  const char* Level;
  bool Auth;
};

const Route kRoutes[] = {
    {"dante socks5 user/password", "ZK_DANTE_PORT", "5", true},
    {"dante socks4", "ZK_DANTE_NOAUTH_PORT", "4", false},
    {"second socks5", "ZK_SOCKS2_PORT", "5", false},
    {"second socks4a", "ZK_SOCKS2_PORT", "4A", false},
};

TEST(NntpCliSocks, GroupAndOverviewThroughEveryProxy) {
  const std::string NewsHost = Env("ZK_NNTP_HOST"), NewsPort = Env("ZK_NNTP_PORT");
  const std::string ProxyHost = Env("ZK_PROXY_HOST"), PassFile = Env("ZK_SOCKS_PASSFILE");
  if (NewsHost.empty() || NewsPort.empty() || ProxyHost.empty() || PassFile.empty()) {
    if (testsupport::ServicesRequired()) FAIL() << "the news server or the SOCKS proxies are not running";
    GTEST_SKIP() << "the news server or the SOCKS proxies are not running";
  }
  const std::string Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
  std::ifstream F(PassFile);
  std::stringstream Ss;
  Ss << F.rdbuf();
  std::string Password = Ss.str();
  while (!Password.empty() && (Password.back() == '\n' || Password.back() == '\r')) Password.pop_back();

  for (const Route& R : kRoutes) {
    SCOPED_TRACE(R.Name);
    TNntpCli Cli(nullptr);
    Cli.SetHost(NewsHost);
    Cli.SetPort(NewsPort);
    TWSocket* S = Cli.WSocket();
    S->SetSocksServer(ProxyHost);
    S->SetSocksPort(Env(R.PortVar));
    S->SetSocksLevel(R.Level);
    if (R.Auth) {
      S->SetSocksAuthentication(socksAuthenticateUsercode);
      S->SetSocksUsercode(Env("ZK_SOCKS_USER"));
      S->SetSocksPassword(Password);
    }
    std::vector<std::string> Log;
    S->OnSocksConnected = [&](TObject*, std::uint16_t E) { Log.push_back("socks-connected " + std::to_string(E)); };
    S->OnSocksError = [&](TObject*, std::int32_t E, const std::string& M) {
      Log.push_back("socks-error " + std::to_string(E) + " " + M);
    };
    bool Connected = false;
    int Done = 0;
    std::uint16_t DoneError = 0;
    std::vector<std::string> Lines;
    Cli.OnSessionConnected = [&](TObject*, std::uint16_t) { Connected = true; };
    Cli.OnRequestDone = [&](TObject*, TNntpRequest, std::uint16_t E) {
      ++Done;
      DoneError = E;
    };
    Cli.OnMessageLine = [&](TObject*) { Lines.push_back(Cli.LastResponse()); };

    Cli.Connect();
    ASSERT_TRUE(RunUntil([&] { return Connected || Done > 0; }, 15000)) << ::testing::PrintToString(Log);
    ASSERT_TRUE(Connected) << "error " << DoneError << " " << ::testing::PrintToString(Log);
    EXPECT_EQ(Log, (std::vector<std::string>{"socks-connected 0"}));
    EXPECT_EQ(S->PeerPort(), Env(R.PortVar)) << "the connection goes to the proxy";

    Done = 0;
    Cli.Group(Group);
    ASSERT_TRUE(RunUntil([&] { return Done > 0; }, 15000));
    ASSERT_EQ(DoneError, 0) << Cli.LastResponse();
    ASSERT_GT(Cli.ArticleLast(), 0);

    Done = 0;
    Cli.XOver(std::to_string(std::max(Cli.ArticleFirst(), Cli.ArticleLast() - 9)) + "-", nullptr);
    ASSERT_TRUE(RunUntil([&] { return Done > 0; }, 15000));
    EXPECT_EQ(DoneError, 0) << Cli.LastResponse();
    EXPECT_FALSE(Lines.empty());
    EXPECT_LE(Lines.size(), 10u);
    Cli.Abort();
  }
}

}  // namespace
