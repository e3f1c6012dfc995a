// The SOCKS layer through the real proxies the test script starts on
// 127.0.0.1: Dante (SOCKS 4, SOCKS 5 with user name and password) and
// OpenSSH's dynamic forwarding (SOCKS 4, 4A and 5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/SocksTestUtil.h"
#include "support/EventLoop.h"

using namespace sockstest;
using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

using Strings = std::vector<std::string>;

using testsupport::Env;

struct Proxies {
  std::string Host, User, Password;
  // Any port whose variable is missing stays 0 through atoi.
  int Dante = 0, DanteNoAuth = 0, Second = 0, Echo = 0, ClosedPort = 0;
  std::string SecondKind;
};

// The proxies' settings from the environment; empty Host when they are not running.
Proxies Load() {
  Proxies P;
  P.Host = Env("ZK_PROXY_HOST");
  // Either variable missing gives a Proxies with empty Host, which SetUp treats as proxies not
  // running.
  if (P.Host.empty() || Env("ZK_SOCKS_PASSFILE").empty()) return Proxies{};
  std::ifstream F(Env("ZK_SOCKS_PASSFILE"));
  std::stringstream Ss;
  Ss << F.rdbuf();
  P.Password = Ss.str();
  while (!P.Password.empty() && (P.Password.back() == '\n' || P.Password.back() == '\r')) P.Password.pop_back();
  P.User = Env("ZK_SOCKS_USER");
  P.Dante = std::atoi(Env("ZK_DANTE_PORT").c_str());
  P.DanteNoAuth = std::atoi(Env("ZK_DANTE_NOAUTH_PORT").c_str());
  P.Second = std::atoi(Env("ZK_SOCKS2_PORT").c_str());
  P.SecondKind = Env("ZK_SOCKS2_KIND");
  P.Echo = std::atoi(Env("ZK_ECHO_PORT").c_str());
  P.ClosedPort = std::atoi(Env("ZK_CLOSED_PORT").c_str());
  return P;
}

class RealProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    P = Load();
    if (P.Host.empty() || P.Password.empty()) {
      // When services are required a missing proxy fails the test instead of skipping it.
      if (testsupport::ServicesRequired()) FAIL() << "the SOCKS proxies are not running (scripts/proxies start)";
      GTEST_SKIP() << "the SOCKS proxies are not running (scripts/proxies start)";
    }
  }
  Proxies P;
};

struct Route {
  const char* Name;
  // Picks which port field of Proxies a route uses; Configure reads it with P.*R.Port.
  int Proxies::*Port;
  const char* Level;
  bool Auth;
  const char* Target;  // host name or address of the echo server, as the proxy gets it
};

const Route kRoutes[] = {
    {"dante socks5 user/password", &Proxies::Dante, "5", true, "127.0.0.1"},
    {"dante socks5 no auth", &Proxies::DanteNoAuth, "5", false, "127.0.0.1"},
    {"dante socks4", &Proxies::DanteNoAuth, "4", false, "127.0.0.1"},
    {"second socks5", &Proxies::Second, "5", false, "127.0.0.1"},
    {"second socks5 by name", &Proxies::Second, "5", false, "localhost"},
    {"second socks4", &Proxies::Second, "4", false, "127.0.0.1"},
    {"second socks4a by name", &Proxies::Second, "4A", false, "localhost"},
};

void Configure(LoggedSocket& L, const Proxies& P, const Route& R) {
  // Via sets the proxy host, port and level; user name and password are set only for routes that
  // need them.
  L.Via(P.Host, P.*R.Port, R.Level);
  if (R.Auth) {
    L.S.SetSocksAuthentication(socksAuthenticateUsercode);
    L.S.SetSocksUsercode(P.User);
    L.S.SetSocksPassword(P.Password);
  }
}

// Through every route: the exchange, then lines echoed back in line mode.
TEST_F(RealProxy, EchoExchangeThroughEveryRoute) {
  for (const Route& R : kRoutes) {
    SCOPED_TRACE(std::string(R.Name) + " (" + P.SecondKind + ")");
    LoggedSocket L;
    Configure(L, P, R);
    L.S.SetLineMode(true);
    L.ConnectTo(R.Target, P.Echo);
    // Waits for the exchange entries: four with authentication, two without.
    ASSERT_TRUE(RunUntil([&] { return L.Log.size() >= (R.Auth ? 4u : 2u); }, 10000)) << ::testing::PrintToString(L.Log);
    Strings Expected = {"socks-connected 0"};
    if (R.Auth) Expected.insert(Expected.end(), {"auth begin", "auth accepted"});
    Expected.push_back("connected 0");
    ASSERT_EQ(L.Log, Expected);
    const std::string Line1 = std::string("zorniak ") + R.Name + "\r\n";
    const std::string Line2 = std::string(3000, 'x') + "\r\n";
    // Two lines, one of 3000 bytes, go out in one send; line mode must still give one event per
    // line, checked below.
    L.S.SendText(Line1 + Line2);
    ASSERT_TRUE(RunUntil([&] { return L.Data.size() >= Line1.size() + Line2.size(); }, 10000)) << L.Data.size();
    EXPECT_EQ(L.Data, Line1 + Line2);
    EXPECT_EQ(L.Log.size(), Expected.size() + 2) << "one event per line";
    if (std::string(R.Level) == "5") {
      EXPECT_FALSE(L.S.SocksBoundPort().empty());
    }
    L.S.Close();
    // The entry is checked right after Close with no pumping, so Close must report the close
    // before returning.
    EXPECT_EQ(L.Log.back(), "closed 0");
  }
}

TEST_F(RealProxy, WrongPasswordIsRefusedByDante) {
  LoggedSocket L;
  Configure(L, P, kRoutes[0]);
  L.S.SetSocksPassword(P.Password + "-wrong");
  L.ConnectTo("127.0.0.1", P.Echo);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
  RunFor(30);
  // After the refused authentication, the connect and close events carry the same error code as
  // the SOCKS error.
  EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "auth begin", "socks-error 20015 socks authentication failed",
                            "connected 20015", "closed 20015"}));
}

// A target nobody listens on: Dante answers with the refusal of its version.
TEST_F(RealProxy, RefusedTargetThroughDante) {
  struct Case { const char* Level; bool Auth; int Proxies::*Port; std::int32_t Code; const char* Text; };
  const Case Cases[] = {
      {"5", true, &Proxies::Dante, 20008, "connection refused"},
      {"4", false, &Proxies::DanteNoAuth, 20016, "request rejected or failed"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Level);
    LoggedSocket L;
    // An unnamed route is built inline, with an empty name and target, just to reuse Configure.
    Configure(L, P, {"", C.Port, C.Level, C.Auth, ""});
    L.ConnectTo("127.0.0.1", P.ClosedPort);
    ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
    RunFor(30);
    Strings Expected = {"socks-connected 0"};
    if (C.Auth) Expected.insert(Expected.end(), {"auth begin", "auth accepted"});
    const std::string Code = std::to_string(C.Code);
    Expected.insert(Expected.end(), {"socks-error " + Code + " " + C.Text, "connected " + Code, "closed " + Code});
    EXPECT_EQ(L.Log, Expected);
  }
}

TEST_F(RealProxy, RefusedTargetThroughTheSecondProxy) {
  for (const char* Level : {"5", "4", "4A"}) {
    SCOPED_TRACE(Level);
    LoggedSocket L;
    L.Via(P.Host, P.Second, Level);
    L.ConnectTo("127.0.0.1", P.ClosedPort);
    ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000)) << ::testing::PrintToString(L.Log);
    RunFor(30);
    // SecondKind decides which log is expected, since the two kinds of second proxy answer a
    // failed forward differently.
    if (P.SecondKind == "openssh") {
      // ssh -D sends no reply when its forward fails: it just closes.
      EXPECT_EQ(L.Log, (Strings{"socks-connected 0", "closed 0"}));
    } else {
      ASSERT_GE(L.Log.size(), 2u);
      EXPECT_EQ(L.Log.front(), "socks-connected 0");
      // The application never hears of a connection that was not made.
      EXPECT_EQ(std::count(L.Log.begin(), L.Log.end(), "connected 0"), 0) << ::testing::PrintToString(L.Log);
    }
    // Whatever the log, the socket must end closed.
    EXPECT_EQ(L.S.State(), wsClosed);
  }
}

TEST_F(RealProxy, UnreachableProxy) {
  LoggedSocket L;
  L.Via(P.Host, P.ClosedPort, "5");
  L.ConnectTo("127.0.0.1", P.Echo);
  ASSERT_TRUE(RunUntil([&] { return L.Closed(); }, 10000));
  RunFor(30);
  // The proxy's own port is closed: its error is reported on both connect events, while the close
  // carries 0.
  EXPECT_EQ(L.Log, (Strings{"socks-connected 10061", "connected 10061", "closed 0"}));
}

}  // namespace
