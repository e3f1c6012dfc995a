// TNntpCli over TLS: against INN's TLS readers (implicit TLS, STARTTLS, a
// reader that wants a login), through Dante, against TLS peers whose
// certificates must fail, and against the fake server for the answers and
// broken handshakes a real server will not produce.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeNntpServer.h"
#include "nntp/NntpCli.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

using testsupport::Env;

// Empty when every variable is set, else the first one missing.
std::string Missing(std::initializer_list<const char*> Names) {
  // Names are checked in the order given, so the message points at the first unset variable; when
  // all are set the result is empty and the caller goes on.
  for (const char* N : Names)
    if (Env(N).empty()) return N;
  return "";
}

// The do/while(0) makes the macro one statement that takes a trailing semicolon. FAIL and
// GTEST_SKIP both return from the enclosing function, so the macro only stops a test when it is
// used directly in the test body. When ServicesRequired() is true, a missing variable fails the
// test instead of skipping it.
#define NEED_SERVICES(...)                                                                          \
  do {                                                                                              \
    const std::string Absent = Missing({__VA_ARGS__});                                              \
    if (!Absent.empty()) {                                                                          \
      if (testsupport::ServicesRequired()) FAIL() << Absent << " is not set: the TLS services are down"; \
      GTEST_SKIP() << Absent << " is not set (run: eval \"$(scripts/news-server start)\")";         \
    }                                                                                               \
  } while (0)

// An unreadable file gives an empty string, and callers check for that. Trailing CR and LF are
// stripped so that a password file ending in a newline does not send the newline as part of the
// secret.
std::string ReadSecret(const std::string& Path) {
  std::ifstream F(Path);
  std::stringstream Ss;
  Ss << F.rdbuf();
  std::string S = Ss.str();
  while (!S.empty() && (S.back() == '\n' || S.back() == '\r')) S.pop_back();
  return S;
}

// One OnRequestDone call. The equality operator and operator<< let EXPECT_EQ compare whole vectors
// of these and print both sides when they differ.
struct TDone {
  TNntpRequest Rq;
  std::uint16_t Error;
  bool operator==(const TDone& O) const { return Rq == O.Rq && Error == O.Error; }
};

std::ostream& operator<<(std::ostream& Os, const TDone& D) {
  return Os << "done(" << int(D.Rq) << ", " << D.Error << ")";
}

// One client with everything it reports written down.
struct TClient {
  std::unique_ptr<TNntpCli> Cli = std::make_unique<TNntpCli>(nullptr);
  std::vector<TDone> Done;
  int Connected = 0;
  int Closed = 0;
  std::string Display;
  std::vector<std::string> Lines;

  // Every handler captures this, so a TClient must stay where it was built; a moved copy would
  // leave the handlers writing into the old object.
  TClient(const std::string& Host, const std::string& Port) {
    Cli->SetHost(Host);
    Cli->SetPort(Port);
    TNntpCli* C = Cli.get();
    Cli->OnSessionConnected = [this](TObject*, std::uint16_t) { ++Connected; };
    Cli->OnSessionClosed = [this](TObject*, std::uint16_t) { ++Closed; };
    Cli->OnRequestDone = [this](TObject*, TNntpRequest Rq, std::uint16_t E) { Done.push_back({Rq, E}); };
    Cli->OnDisplay = [this](TObject*, const char* Msg, std::int32_t Len) { Display.append(Msg, Len); };
    // C is the raw client pointer, so each message line stores the LastResponse() that holds the
    // line just received, one entry per line.
    Cli->OnMessageLine = [this, C](TObject*) { Lines.push_back(C->LastResponse()); };
  }

  // Connects; true once the greeting came, false when the connect failed.
  bool Connect() {
    Cli->Connect();
    // A failed connect reports through OnRequestDone rather than OnSessionConnected, so either
    // event ends the wait. The wait is capped at 20 s, and a timeout also returns false.
    RunUntil([&] { return Connected > 0 || !Done.empty(); }, 20000);
    return Connected > 0;
  }

  // Runs one request to its completion and returns its error.
  std::uint16_t Run(TNntpRequest Expected, const std::function<void()>& Call) {
    // Clearing first means Lines and Done hold only this request's output, and Done.front() is its
    // first completion.
    Lines.clear();
    Done.clear();
    Call();
    if (!RunUntil([&] { return !Done.empty(); }, 30000)) {
      ADD_FAILURE() << "no completion";
      // 65535 is the largest uint16 and stands for no completion at all; ADD_FAILURE has already
      // marked the test as failed.
      return 65535;
    }
    EXPECT_EQ(Done.front().Rq, Expected);
    return Done.front().Error;
  }
};

std::string UniqueId(const char* Tag) {
  // The clock ticks and the process id make the Message-ID differ between repeated and parallel
  // runs, so BodyByID finds only the article this run posted.
  return std::string("zk-") + Tag + "-" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(::getpid()) + "@zorniak.invalid";
}

// What the plain reader says about the group: the reference for the TLS routes.
struct TReference {
  std::int32_t Estimated = 0, First = 0, Last = 0;
  std::vector<std::string> Overview;
  std::vector<std::int32_t> Picks;
  std::vector<std::string> Articles;  // raw bytes of each pick, as the data stream gets them
};

constexpr int kOverviewSpan = 300;

std::string OverviewRange(std::int32_t First, std::int32_t Last) {
  // This gives the last kOverviewSpan article numbers, clamped at First. For example, First=10 and
  // Last=1000 give "701-1000", while First=900 and Last=1000 give "900-1000".
  return std::to_string(std::max(First, Last - kOverviewSpan + 1)) + "-" + std::to_string(Last);
}

// Reads the group on one session: GROUP, XOVER of the last 300, ARTICLE of
// the picks (the reference's own picks when given).
void ReadGroup(TClient& C, const std::string& Group, TReference& R, const std::vector<std::int32_t>* Picks) {
  // An ASSERT failure here returns only from ReadGroup; the calling test keeps running with R
  // partly filled.
  ASSERT_EQ(C.Run(nntpGroup, [&] { C.Cli->Group(Group); }), 0) << C.Cli->LastResponse();
  R.Estimated = C.Cli->ArticleEstimated();
  R.First = C.Cli->ArticleFirst();
  R.Last = C.Cli->ArticleLast();
  ASSERT_GT(R.Last, 0);
  ASSERT_EQ(C.Run(nntpXOver, [&] { C.Cli->XOver(OverviewRange(R.First, R.Last), nullptr); }), 0);
  R.Overview = C.Lines;
  // By default the picks are the newest article and the oldest one in the overview range. Passing
  // the reference's picks makes a TLS route fetch the same numbers, so the articles can be
  // compared byte for byte.
  R.Picks = Picks ? *Picks : std::vector<std::int32_t>{R.Last, std::max(R.First, R.Last - kOverviewSpan + 1)};
  R.Articles.clear();
  for (std::int32_t N : R.Picks) {
    std::ostringstream Out;
    ASSERT_EQ(C.Run(nntpArticleByNumber, [&] { C.Cli->ArticleByNumber(N, &Out); }), 0) << N;
    R.Articles.push_back(Out.str());
  }
}

// ---------------------------------------------------------------- INN's TLS readers

enum class TRoute { Implicit, StartTls };

TEST(NntpCliTls, GroupReadAndPostOverImplicitTlsAndStartTls) {
  NEED_SERVICES("ZK_NNTP_HOST", "ZK_NNTP_PORT", "ZK_NNTPS_PORT", "ZK_NNTP_STARTTLS_PORT", "ZK_TLS_CA");
  const std::string Host = Env("ZK_NNTP_HOST");
  const std::string Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
  const std::string PostGroup = Env("ZK_NNTP_POST_GROUP").empty() ? "zorniak.test" : Env("ZK_NNTP_POST_GROUP");

  // The plain-port session is the reference; each TLS route below must report the same counts,
  // overview and article bytes.
  TReference Plain;
  {
    TClient P(Host, Env("ZK_NNTP_PORT"));
    ASSERT_TRUE(P.Connect());
    ReadGroup(P, Group, Plain, nullptr);
    ASSERT_FALSE(Plain.Overview.empty());
    // Abort drops the plain session without sending QUIT.
    P.Cli->Abort();
  }

  struct {
    const char* Name;
    TRoute Route;
    const char* PortVar;
  } const Cases[] = {{"implicit TLS", TRoute::Implicit, "ZK_NNTPS_PORT"},
                     {"STARTTLS", TRoute::StartTls, "ZK_NNTP_STARTTLS_PORT"}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    TClient C(Host, Env(K.PortVar));
    // Only the implicit route handshakes on connect. The STARTTLS route connects in clear and
    // upgrades later on the same session.
    C.Cli->SetUseTls(K.Route == TRoute::Implicit);
    C.Cli->SetTlsCaFile(Env("ZK_TLS_CA"));
    ASSERT_TRUE(C.Connect()) << C.Cli->ErrorMessage();
    if (K.Route == TRoute::StartTls) {
      EXPECT_FALSE(C.Cli->TlsActive());
      // What the server said before the handshake does not count after it.
      ASSERT_EQ(C.Run(nntpGroup, [&] { C.Cli->Group(Group); }), 0);
      ASSERT_EQ(C.Run(nntpStartTls, [&] { C.Cli->StartTls(); }), 0) << C.Cli->ErrorMessage();
      // 382 is the server's go-ahead for STARTTLS. After it, the group numbers are back at -1 and
      // the client is ready for commands.
      EXPECT_EQ(C.Cli->StatusCode(), 382);
      EXPECT_EQ(C.Cli->ArticleLast(), -1);
      EXPECT_EQ(C.Cli->State(), nntpReady);
    }
    EXPECT_TRUE(C.Cli->TlsActive());
    // A second upgrade on a session that already runs TLS is refused at once with an exception,
    // not through a completion.
    EXPECT_THROW(C.Cli->StartTls(), NntpException);

    TReference Tls;
    ReadGroup(C, Group, Tls, &Plain.Picks);
    EXPECT_EQ(Tls.Estimated, Plain.Estimated);
    EXPECT_EQ(Tls.First, Plain.First);
    EXPECT_EQ(Tls.Last, Plain.Last);
    EXPECT_EQ(Tls.Overview, Plain.Overview);
    ASSERT_EQ(Tls.Articles.size(), Plain.Articles.size());
    for (size_t I = 0; I < Tls.Articles.size(); ++I)
      EXPECT_TRUE(Tls.Articles[I] == Plain.Articles[I]) << "article " << Plain.Picks[I] << " differs";

    const std::string Id = UniqueId("tls-post");
    // The body's "..a stuffed line" is expected to read back as ".a stuffed line", so the test
    // relies on the dot being removed once on the way back.
    std::istringstream In("From: Zorniak Tests <tests@example.invalid>\r\nNewsgroups: " + PostGroup +
                          "\r\nSubject: posted over " + K.Name + "\r\nMessage-ID: <" + Id +
                          ">\r\n\r\nPosted over TLS.\r\n..a stuffed line\r\n");
    ASSERT_EQ(C.Run(nntpPost, [&] { C.Cli->Post(&In); }), 0) << C.Cli->LastResponse();
    std::uint16_t E = 0;
    // The new article may not be retrievable right away, so lookup is retried up to 50 times, 100
    // ms apart. E keeps the last error for the assertion.
    for (int Try = 0; Try < 50; ++Try) {
      E = C.Run(nntpBodyByID, [&] { C.Cli->BodyByID(Id, nullptr); });
      if (E == 0) break;
      RunFor(100);
    }
    ASSERT_EQ(E, 0) << "the posted article never came back";
    ASSERT_GE(C.Lines.size(), 2u);
    EXPECT_EQ(C.Lines[0], "Posted over TLS.");
    EXPECT_EQ(C.Lines[1], ".a stuffed line");

    EXPECT_EQ(C.Run(nntpQuit, [&] { C.Cli->Quit(); }), 0);
    // QUIT completes first; the close event follows, and only after it must TlsActive report
    // false.
    EXPECT_TRUE(RunUntil([&] { return C.Closed > 0; }, 10000));
    EXPECT_FALSE(C.Cli->TlsActive());
  }
}

TEST(NntpCliTls, AuthinfoOverTlsOnTheLoginReader) {
  NEED_SERVICES("ZK_NNTP_HOST", "ZK_NNTPS_AUTH_PORT", "ZK_NNTP_AUTH_USER", "ZK_NNTP_AUTH_PASSFILE", "ZK_TLS_CA");
  const std::string Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
  const std::string Password = ReadSecret(Env("ZK_NNTP_AUTH_PASSFILE"));
  ASSERT_FALSE(Password.empty()) << "the password file is empty or unreadable";
  const std::string Wrong = "not-the-password";
  struct {
    const char* Name;
    const std::string* Secret;
    std::uint16_t AuthError;
    std::uint16_t GroupAfter;
  } const Cases[] = {{"right password", &Password, 0, 0}, {"wrong password", &Wrong, 481, 480}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    TClient C(Env("ZK_NNTP_HOST"), Env("ZK_NNTPS_AUTH_PORT"));
    C.Cli->SetUseTls(true);
    C.Cli->SetTlsCaFile(Env("ZK_TLS_CA"));
    ASSERT_TRUE(C.Connect()) << C.Cli->ErrorMessage();
    ASSERT_TRUE(C.Cli->TlsActive());
    // This login reader answers GROUP with 480 until the session has authenticated.
    EXPECT_EQ(C.Run(nntpGroup, [&] { C.Cli->Group(Group); }), 480) << C.Cli->LastResponse();

    C.Cli->SetUserName(Env("ZK_NNTP_AUTH_USER"));
    C.Cli->SetPassWord(*K.Secret);
    EXPECT_EQ(C.Run(nntpAuthenticate, [&] { C.Cli->Authenticate(); }), K.AuthError) << C.Cli->LastResponse();
    // The extra 50 ms lets any late second completion arrive. AUTHINFO USER and PASS are two
    // commands, but the client must report a single completion for both.
    RunFor(50);
    EXPECT_EQ(C.Done.size(), 1u) << "one completion for the whole exchange";
    EXPECT_EQ(C.Cli->State(), nntpReady);
    // StatusCode holds the reply to the final PASS step, 281 on success and 481 on failure.
    EXPECT_EQ(C.Cli->StatusCode(), K.AuthError == 0 ? 281 : 481);

    const std::uint16_t G = C.Run(nntpGroup, [&] { C.Cli->Group(Group); });
    EXPECT_EQ(G, K.GroupAfter) << C.Cli->LastResponse();
    if (G == 0) {
      EXPECT_GT(C.Cli->ArticleLast(), 0);
    }

    // The secret must not appear in the displayed text, the last response or the error message,
    // for either password.
    for (const std::string& Shown : {C.Display, C.Cli->LastResponse(), C.Cli->ErrorMessage()})
      EXPECT_EQ(Shown.find(*K.Secret), std::string::npos) << "the password was shown";
    C.Cli->Abort();
  }
}

// Each failure ends the connect with its own code and reason, before a single
// byte of NNTP went either way.
TEST(NntpCliTls, CertificateAndProtocolFailuresEndTheConnect) {
  NEED_SERVICES("ZK_NNTP_HOST", "ZK_NNTP_PORT", "ZK_NNTPS_PORT", "ZK_TLS_CA");
  struct {
    const char* Name;
    const char* PortVar;
    bool TrustTestAuthority;
    std::int32_t Error;
    const char* Why;
  } const Cases[] = {
      {"test authority not trusted", "ZK_NNTPS_PORT", false, kTlsErrUnknownIssuer, "not trusted"},
      {"certificate from an unknown authority", "ZK_TLS_UNKNOWNCA_PORT", true, kTlsErrUnknownIssuer, "not trusted"},
      {"certificate for another host", "ZK_TLS_WRONGHOST_PORT", true, kTlsErrHostName, "is not for 127.0.0.1"},
      {"expired certificate", "ZK_TLS_EXPIRED_PORT", true, kTlsErrExpired, "has expired"},
      {"plain NNTP server", "ZK_NNTP_PORT", true, kTlsErrHandshake, "does not speak TLS"},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    // A missing peer port skips only that case; when services are required it is recorded as a
    // failure and the loop goes on.
    if (Env(K.PortVar).empty()) {
      if (testsupport::ServicesRequired()) ADD_FAILURE() << K.PortVar << " is not set: the TLS peers are down";
      continue;
    }
    TClient C(Env("ZK_NNTP_HOST"), Env(K.PortVar));
    C.Cli->SetUseTls(true);
    // The first case leaves the CA unset, so even the test server's own certificate cannot be
    // verified.
    if (K.TrustTestAuthority) C.Cli->SetTlsCaFile(Env("ZK_TLS_CA"));
    EXPECT_FALSE(C.Connect());
    RunFor(50);
    // Exactly one completion, for the connect itself, carries the TLS error code narrowed to
    // uint16.
    EXPECT_EQ(C.Done, (std::vector<TDone>{{nntpConnect, static_cast<std::uint16_t>(K.Error)}}));
    EXPECT_EQ(C.Connected, 0);
    EXPECT_EQ(C.Cli->State(), nntpNotConnected);
    EXPECT_FALSE(C.Cli->TlsActive());
    EXPECT_NE(C.Cli->ErrorMessage().find(K.Why), std::string::npos) << C.Cli->ErrorMessage();
    // The client's error message is the socket's TLS error text, unchanged.
    EXPECT_EQ(C.Cli->ErrorMessage(), C.Cli->WSocket()->TlsErrorText());
    EXPECT_EQ(C.Display, "") << "application bytes came through a failed handshake";
  }
}

TEST(NntpCliTls, ImplicitTlsThroughDanteSocks5) {
  NEED_SERVICES("ZK_NNTP_HOST", "ZK_NNTPS_PORT", "ZK_TLS_CA", "ZK_PROXY_HOST", "ZK_DANTE_PORT", "ZK_SOCKS_USER",
                "ZK_SOCKS_PASSFILE");
  const std::string Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
  TClient C(Env("ZK_NNTP_HOST"), Env("ZK_NNTPS_PORT"));
  C.Cli->SetUseTls(true);
  C.Cli->SetTlsCaFile(Env("ZK_TLS_CA"));
  // The SOCKS settings go on the client's socket: the TCP connection goes to the proxy, while TLS
  // is still negotiated end to end with the news server.
  TWSocket* S = C.Cli->WSocket();
  S->SetSocksServer(Env("ZK_PROXY_HOST"));
  S->SetSocksPort(Env("ZK_DANTE_PORT"));
  S->SetSocksLevel("5");
  S->SetSocksAuthentication(socksAuthenticateUsercode);
  S->SetSocksUsercode(Env("ZK_SOCKS_USER"));
  S->SetSocksPassword(ReadSecret(Env("ZK_SOCKS_PASSFILE")));
  ASSERT_TRUE(C.Connect()) << C.Cli->ErrorMessage() << " error " << (C.Done.empty() ? 0 : C.Done[0].Error);
  // The peer port is the proxy's port. TlsActive together with the test CA shows that the news
  // server's certificate was still the one checked.
  EXPECT_EQ(S->PeerPort(), Env("ZK_DANTE_PORT")) << "the connection goes to the proxy";
  EXPECT_TRUE(C.Cli->TlsActive());
  ASSERT_EQ(C.Run(nntpGroup, [&] { C.Cli->Group(Group); }), 0) << C.Cli->LastResponse();
  ASSERT_EQ(C.Run(nntpXOver, [&] { C.Cli->XOver(OverviewRange(C.Cli->ArticleFirst(), C.Cli->ArticleLast()), nullptr); }),
            0);
  EXPECT_FALSE(C.Lines.empty());
  C.Cli->Abort();
}

// ---------------------------------------------------------------- the fake server

TEST(NntpCliTlsFake, PasswordGoesOutInClearOnlyWhenAllowed) {
  FakeNntpServer Srv;
  TClient C("127.0.0.1", std::to_string(Srv.Port()));
  ASSERT_TRUE(C.Connect());
  const std::string Secret = "fake-only-pw";
  C.Cli->SetUserName("alice");
  C.Cli->SetPassWord(Secret);
  try {
    // Without TLS, Authenticate throws before anything is sent unless AllowClearTextPassword is
    // set. The message names that setting and never contains the password.
    C.Cli->Authenticate();
    ADD_FAILURE() << "a password went towards a session without TLS";
  } catch (const NntpException& E) {
    EXPECT_NE(E.Message().find("AllowClearTextPassword"), std::string::npos) << E.Message();
    EXPECT_EQ(E.Message().find(Secret), std::string::npos);
  }
  RunFor(50);
  // The server must have received nothing, and the session stays usable.
  EXPECT_TRUE(Srv.Commands().empty());
  EXPECT_EQ(C.Cli->State(), nntpReady);

  C.Cli->SetAllowClearTextPassword(true);
  // The queued replies answer AUTHINFO USER and AUTHINFO PASS in that order.
  Srv.Reply("381 more\r\n");
  Srv.Reply("281 ok\r\n");
  EXPECT_EQ(C.Run(nntpAuthenticate, [&] { C.Cli->Authenticate(); }), 0);
  EXPECT_EQ(Srv.Commands(), (std::vector<std::string>{"AUTHINFO USER alice", "AUTHINFO PASS " + Secret}));
  for (const std::string& Shown : {C.Display, C.Cli->LastResponse(), C.Cli->ErrorMessage()})
    EXPECT_EQ(Shown.find(Secret), std::string::npos);
}

TEST(NntpCliTlsFake, ImplicitTlsDefaultsToPort563) {
  // No port is given, so the default comes from the TLS setting. Whether the connect succeeds does
  // not matter; only the chosen port is checked.
  TClient C("127.0.0.1", "");
  C.Cli->SetUseTls(true);
  C.Cli->Connect();
  RunUntil([&] { return C.Connected > 0 || !C.Done.empty(); }, 10000);
  EXPECT_EQ(C.Cli->WSocket()->Port(), "563");
  C.Cli->Abort();
}

// A peer that takes the connection and then stalls or hangs up in the middle
// of the handshake: the connect ends with the reason, no greeting is awaited.
TEST(NntpCliTlsFake, ImplicitTlsPeerStallsOrClosesMidHandshake) {
  struct {
    const char* Name;
    bool Close;
    std::int32_t Error;
    const char* Why;
  } const Cases[] = {{"stalls", false, kTlsErrTimeout, "no handshake"},
                     {"closes", true, kTlsErrClosed, "closed the connection during the handshake"}};
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    FakeNntpServer Srv("");
    // The script reads the client's first handshake flight and then either hangs up or keeps
    // reading without answering, which is the stall.
    Srv.Then([Close = K.Close](FakeNntpSession& S) {
      S.ReadSome();  // the client's first flight
      if (Close)
        S.Close();
      else
        S.ReadRest();
    });
    TClient C("127.0.0.1", std::to_string(Srv.Port()));
    C.Cli->SetUseTls(true);
    // The 500 ms handshake timeout keeps the stall case short, and it is why that case ends with
    // the timeout code.
    C.Cli->WSocket()->SetTlsHandshakeTimeout(500);
    EXPECT_FALSE(C.Connect());
    RunFor(50);
    EXPECT_EQ(C.Done, (std::vector<TDone>{{nntpConnect, static_cast<std::uint16_t>(K.Error)}}));
    EXPECT_NE(C.Cli->ErrorMessage().find(K.Why), std::string::npos) << C.Cli->ErrorMessage();
    EXPECT_EQ(C.Cli->State(), nntpNotConnected);
    EXPECT_EQ(C.Display, "");
  }
}

// STARTTLS answers and handshakes that go wrong. The server's script records
// what the client sent after the 382, so that a command in clear would show.
TEST(NntpCliTlsFake, StartTlsRefusedOrBrokenHandshake) {
  enum TAfter { kStayPlain, kCloseAfter382, kPlainTextAfter382, kStallAfter382 };
  struct {
    const char* Name;
    std::string Reply;
    TAfter After;
    std::int32_t Error;
  } const Cases[] = {
      {"refused with 580", "580 can not initiate TLS negotiation\r\n", kStayPlain, 580},
      {"not offered, 502", "502 no such luck\r\n", kStayPlain, 502},
      {"closed after 382", "382 continue with TLS negotiation\r\n", kCloseAfter382, kTlsErrClosed},
      {"clear text behind the 382, then closed", "382 continue\r\n211 1 1 1 injected\r\n", kCloseAfter382,
       kTlsErrClosed},
      {"plain text instead of a handshake", "382 continue\r\n", kPlainTextAfter382, kTlsErrHandshake},
      {"no handshake at all", "382 continue\r\n", kStallAfter382, kTlsErrTimeout},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Name);
    FakeNntpServer Srv;
    TClient C("127.0.0.1", std::to_string(Srv.Port()));
    ASSERT_TRUE(C.Connect());
    C.Cli->WSocket()->SetTlsHandshakeTimeout(500);
    std::vector<std::string> DataLines;
    // Any line handed to the application after the STARTTLS reply is recorded here, and the test
    // requires none.
    C.Cli->OnDataAvailable = [&](TObject*, std::uint16_t) { DataLines.push_back(C.Cli->LastResponse()); };
    // Whatever the completion tells, the client must not be able to send a
    // command in clear once the handshake failed.
    bool CommandRefused = false;
    // This replaces TClient's handler but still fills Done, so Run works as before. In every
    // broken-handshake case it also tries a GROUP from inside the completion, which must throw.
    C.Cli->OnRequestDone = [&](TObject*, TNntpRequest Rq, std::uint16_t E) {
      C.Done.push_back({Rq, E});
      if (K.After == kStayPlain) return;
      try {
        C.Cli->Group("pl.test");
      } catch (const NntpException&) {
        CommandRefused = true;
      }
    };
    // After sending the scripted reply, the server either stops, hangs up, or records everything
    // the client sends after the 382 so that a command in clear would be visible.
    Srv.Then([&, After = K.After, Reply = K.Reply](FakeNntpSession& S) {
      S.Send(Reply);
      if (After == kStayPlain) return;
      if (After == kCloseAfter382) {
        S.Close();
        return;
      }
      std::string Sent;
      if (After == kPlainTextAfter382) {
        // Answers the client's first handshake flight in plain text.
        Sent = S.ReadSome();
        S.Send("200 plain text where TLS should be\r\n");
      }
      // RecordPosted keeps the raw bytes for PostedBody once Join has waited for the script to
      // finish.
      Srv.RecordPosted(Sent + S.ReadRest());
    });
    // Only the refused cases reach the later GROUP, so only they need its reply queued.
    if (K.After == kStayPlain) Srv.Reply("211 3 1 3 pl.test\r\n");

    // In the refused cases the error is the server's own status code; in the others it is the TLS
    // failure code.
    EXPECT_EQ(C.Run(nntpStartTls, [&] { C.Cli->StartTls(); }), K.Error) << C.Cli->ErrorMessage();
    RunFor(100);
    EXPECT_EQ(C.Done.size(), 1u);
    EXPECT_FALSE(C.Cli->TlsActive());
    EXPECT_EQ(DataLines, std::vector<std::string>{}) << "a line behind the 382 reached the application";
    if (K.After == kStayPlain) {
      EXPECT_EQ(C.Cli->StatusCode(), K.Error);
      EXPECT_EQ(C.Cli->State(), nntpReady);
      EXPECT_EQ(C.Closed, 0);
      EXPECT_EQ(C.Run(nntpGroup, [&] { C.Cli->Group("pl.test"); }), 0);
      EXPECT_EQ(Srv.Commands(), (std::vector<std::string>{"STARTTLS", "GROUP pl.test"}));
      continue;
    }
    EXPECT_FALSE(C.Cli->ErrorMessage().empty());
    EXPECT_EQ(C.Closed, 1);
    EXPECT_EQ(C.Cli->State(), nntpNotConnected);
    EXPECT_TRUE(CommandRefused);
    // The 211 line sent behind the 382 must not become the last response.
    EXPECT_EQ(C.Cli->LastResponse().find("injected"), std::string::npos);
    // Join waits for the script to finish, so the recorded bytes are complete before they are
    // checked.
    Srv.Join();
    EXPECT_EQ(Srv.Commands(), std::vector<std::string>{"STARTTLS"});
    const std::string After = Srv.PostedBody();
    // In the close case the server reads nothing after the 382, so there are no recorded bytes to
    // inspect.
    if (K.After != kCloseAfter382) {
      // A TLS handshake record and nothing readable.
      ASSERT_FALSE(After.empty());
      // The first byte is the TLS record content type, and 0x16 marks a handshake record.
      EXPECT_EQ(static_cast<unsigned char>(After[0]), 0x16);
      EXPECT_EQ(After.find("GROUP"), std::string::npos);
    }
  }
}

}  // namespace
