// TNntpCli against a scriptable fake server on 127.0.0.1: the command lines,
// the reply steps and the faults a real server will not produce.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeNntpServer.h"
#include "nntp/NntpCli.h"
#include "nntp/NntpParsers.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

struct TDone {
  TNntpRequest Rq;
  std::uint16_t Error;
  bool operator==(const TDone& O) const { return Rq == O.Rq && Error == O.Error; }
};

std::ostream& operator<<(std::ostream& Os, const TDone& D) {
  return Os << "done(" << int(D.Rq) << ", " << D.Error << ")";
}

// A line of N bytes that is easy to tell apart from its neighbours.
std::string Pattern(size_t N) {
  std::string S(N, 'x');
  for (size_t I = 0; I < N; ++I) S[I] = static_cast<char>('a' + I % 26);
  return S;
}

// Descriptors the process holds: a socket handle that was lost shows here.
int OpenFdCount() {
  int N = 0;
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
  return N;
}

// A loopback port held by a listening socket, so that nothing else can bind it.
struct TBusyPort {
  int Fd = -1;
  int Port = 0;
  TBusyPort() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 && ::listen(Fd, 1) == 0 &&
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) == 0)
      Port = ntohs(A.sin_port);
  }
  ~TBusyPort() { ::close(Fd); }
};

double DaySerial(int Y, int Mo, int D, int H, int Mi, int S) {
  double R = 0;
  EncodeDateTime(Y, Mo, D, H, Mi, S, R);
  return R;
}

class NntpCliTest : public ::testing::Test {
 protected:
  void Make(const std::string& Greeting = "200 fake server ready") {
    Log.clear();
    Done.clear();
    Lines.clear();
    Display.clear();
    Connected = Closed = 0;
    Srv = std::make_unique<FakeNntpServer>(Greeting);
    Cli = std::make_unique<TNntpCli>(nullptr);
    Cli->SetHost("127.0.0.1");
    Cli->SetPort(std::to_string(Srv->Port()));
    TNntpCli* C = Cli.get();
    Cli->OnSessionConnected = [this](TObject*, std::uint16_t E) {
      ++Connected;
      Log.push_back("connected:" + std::to_string(E));
    };
    Cli->OnSessionClosed = [this](TObject*, std::uint16_t E) {
      ++Closed;
      Log.push_back("closed:" + std::to_string(E));
    };
    Cli->OnRequestDone = [this](TObject*, TNntpRequest Rq, std::uint16_t E) {
      Done.push_back({Rq, E});
      Log.push_back("done:" + std::to_string(int(Rq)) + ":" + std::to_string(E));
    };
    Cli->OnDataAvailable = [this, C](TObject*, std::uint16_t) { Log.push_back("data:" + C->LastResponse()); };
    Cli->OnDisplay = [this](TObject*, const char* Msg, std::int32_t Len) { Display.append(Msg, Len); };
    Cli->OnMessageBegin = [this, C](TObject*) { Log.push_back("begin:" + C->LastResponse()); };
    Cli->OnMessageLine = [this, C](TObject*) {
      Log.push_back("line");
      Lines.push_back(C->LastResponse());
    };
    Cli->OnMessageEnd = [this, C](TObject*) { Log.push_back("end:" + C->LastResponse()); };
    Cli->OnXHdrBegin = [this](TObject*) { Log.push_back("xbegin"); };
    Cli->OnXHdrLine = [this, C](TObject*) {
      Log.push_back("xline");
      Lines.push_back(C->LastResponse());
    };
    Cli->OnXHdrEnd = [this](TObject*) { Log.push_back("xend"); };
  }

  void MakeConnected(const std::string& Greeting = "200 fake server ready") {
    Make(Greeting);
    Cli->Connect();
    ASSERT_TRUE(RunUntil([&] { return Connected > 0; }));
    ASSERT_EQ(Cli->State(), nntpReady);
  }

  bool WaitDone(size_t N = 1) { return RunUntil([&] { return Done.size() >= N; }); }

  // An abort while the name was being looked up: one abort completion after
  // the posted ones settle, no session, and the client connects again.
  void ExpectLookupAbortedAndClientReusable(int SettleMs) {
    ASSERT_TRUE(WaitDone());
    RunFor(SettleMs);
    EXPECT_EQ(Done, (std::vector<TDone>{{nntpAbort, 0}}));
    EXPECT_EQ(Connected, 0);
    EXPECT_EQ(Cli->State(), nntpNotConnected);
    Cli->SetHost("127.0.0.1");
    Cli->Connect();
    EXPECT_TRUE(RunUntil([&] { return Connected > 0; }));
  }

  // Runs one command against a queued reply and returns its completion.
  TDone Run(const std::string& Reply, const std::function<void()>& Call) {
    Done.clear();
    Srv->Reply(Reply);
    Call();
    EXPECT_TRUE(WaitDone());
    return Done.empty() ? TDone{nntpAbort, 65535} : Done.back();
  }

  void TearDown() override {
    Cli.reset();
    Srv.reset();
  }

  std::unique_ptr<FakeNntpServer> Srv;
  std::unique_ptr<TNntpCli> Cli;
  std::vector<std::string> Log;
  std::vector<TDone> Done;
  std::vector<std::string> Lines;
  std::string Display;
  int Connected = 0;
  int Closed = 0;
};

// ---------------------------------------------------------------- session

TEST_F(NntpCliTest, GreetingMakesTheClientReadyWhateverItsCode) {
  struct Case {
    const char* Greeting;
    std::int32_t Code;
    bool Posting;
  } Cases[] = {{"200 posting ok", 200, true}, {"201 no posting", 201, false}, {"400 go away", 400, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Greeting);
    Log.clear();
    Connected = 0;
    MakeConnected(C.Greeting);
    EXPECT_EQ(Cli->StatusCode(), C.Code);
    EXPECT_EQ(Cli->PostingPermited(), C.Posting);
    EXPECT_EQ(Cli->LastResponse(), C.Greeting);
    RunFor(50);
    EXPECT_TRUE(Done.empty()) << "a successful connect completes no request";
    EXPECT_EQ(Log, std::vector<std::string>{"connected:0"});
    TearDown();
  }
}

TEST_F(NntpCliTest, RefusedConnectionCompletesTheConnectRequest) {
  Make();
  Cli->SetPort(std::to_string(TestPeer::ClosedPort()));
  Cli->Connect();
  ASSERT_TRUE(WaitDone());
  RunFor(50);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0], (TDone{nntpConnect, 10061}));
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(Connected, 0);
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

TEST_F(NntpCliTest, CloseBeforeTheGreetingIsAFailedConnect) {
  Make("");
  Srv->Then([](FakeNntpSession& S) { S.Close(); });
  Cli->Connect();
  ASSERT_TRUE(WaitDone());
  RunFor(50);
  ASSERT_EQ(Done.size(), 1u);
  EXPECT_EQ(Done[0].Rq, nntpConnect);
  EXPECT_NE(Done[0].Error, 0) << "a connect that never saw a greeting must not look successful";
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

TEST_F(NntpCliTest, ConnectTwiceIsRefused) {
  MakeConnected();
  try {
    Cli->Connect();
    FAIL() << "no exception";
  } catch (const NntpException& E) {
    EXPECT_EQ(E.Message(), "Already connected");
  }
  EXPECT_EQ(Cli->State(), nntpReady);
}

TEST_F(NntpCliTest, ConnectToAnUnknownServiceFailsInsteadOfWaiting) {
  Make();
  Cli->SetPort("no-such-service-zk");
  // Reported through the completion, as for a name looked up later.
  EXPECT_NO_THROW(Cli->Connect());
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done[0].Rq, nntpConnect);
  EXPECT_NE(Done[0].Error, 0);
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

TEST_F(NntpCliTest, QuitCompletesOnceWhateverTheCodeAndTheServerClose) {
  for (const char* Reply : {"205 bye", "500 what?"}) {
    SCOPED_TRACE(Reply);
    Done.clear();
    Closed = 0;
    MakeConnected();
    Srv->Then([Reply](FakeNntpSession& S) {
      S.Send(std::string(Reply) + "\r\n");
      S.Close();
    });
    Cli->Quit();
    ASSERT_TRUE(RunUntil([&] { return Closed > 0 && !Done.empty(); }));
    RunFor(50);
    EXPECT_EQ(Done, (std::vector<TDone>{{nntpQuit, 0}}));
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(Cli->LastResponse(), Reply);
    EXPECT_EQ(Cli->State(), nntpNotConnected);
    TearDown();
  }
}

TEST_F(NntpCliTest, StateChangesAreReportedOnceEach) {
  Make();
  std::vector<int> States;
  Cli->OnStateChange = [&](TObject*) { States.push_back(Cli->State()); };
  Cli->Connect();
  ASSERT_TRUE(RunUntil([&] { return Connected > 0; }));
  Run("211 1 1 1 g\r\n", [&] { Cli->Group("g"); });
  Srv->Then([](FakeNntpSession& S) {
    S.Send("220 1 <s@s>\r\n");
    S.Close();
  });
  Done.clear();
  Cli->ArticleByNumber(1, nullptr);
  ASSERT_TRUE(WaitDone());
  ASSERT_GE(States.size(), 7u);
  EXPECT_EQ(std::vector<int>(States.begin(), States.begin() + 6),
            (std::vector<int>{nntpDnsLookup, nntpWaitingBanner, nntpReady, nntpWaitingResponse, nntpReady,
                              nntpWaitingResponse}));
  // The close may pass through ready (when the socket still counts itself
  // connected as it reports the close); it ends not connected.
  EXPECT_EQ(States.back(), nntpNotConnected);
  EXPECT_LE(States.size(), 8u);
  for (size_t I = 1; I < States.size(); ++I) EXPECT_NE(States[I], States[I - 1]) << "a change reported twice";
}

// ---------------------------------------------------------------- command lines

TEST_F(NntpCliTest, EachCommandSendsItsLineAndJudgesItsReply) {
  MakeConnected();
  TNntpCli& C = *Cli;
  const double Since = DaySerial(2026, 12, 6, 18, 0, 0);
  struct Case {
    const char* Line;
    std::string Reply;
    std::function<void()> Call;
    TNntpRequest Rq;
    std::uint16_t Error;
  };
  const std::string End = ".\r\n";
  std::vector<Case> Cases = {
      {"GROUP pl.test", "211 10 3 12 pl.test\r\n", [&] { C.Group(" \tpl.test \r\n"); }, nntpGroup, 0},
      {"GROUP nope", "411 no such group\r\n", [&] { C.Group("nope"); }, nntpGroup, 411},
      {"ARTICLE", "220 3 <a@b>\r\n" + End, [&] { C.ArticleByNumber(0, nullptr); }, nntpArticleByNumber, 0},
      {"ARTICLE", "220 3 <a@b>\r\n" + End, [&] { C.ArticleByNumber(-5, nullptr); }, nntpArticleByNumber, 0},
      {"ARTICLE 3000", "220 3000 <a@b>\r\n" + End, [&] { C.ArticleByNumber(3000, nullptr); }, nntpArticleByNumber, 0},
      {"ARTICLE 3001", "423 no such article\r\n", [&] { C.ArticleByNumber(3001, nullptr); }, nntpArticleByNumber, 423},
      {"ARTICLE <a@b>", "220 0 <a@b>\r\n" + End, [&] { C.ArticleByID("a@b", nullptr); }, nntpArticleByID, 0},
      {"ARTICLE <x@y>", "430 no such article\r\n", [&] { C.ArticleByID("x@y", nullptr); }, nntpArticleByID, 430},
      {"HEAD 7", "221 7 <a@b>\r\n" + End, [&] { C.HeadByNumber(7, nullptr); }, nntpHeadByNumber, 0},
      {"HEAD <a@b>", "221 7 <a@b>\r\n" + End, [&] { C.HeadByID("a@b", nullptr); }, nntpHeadByID, 0},
      {"BODY 7", "222 7 <a@b>\r\n" + End, [&] { C.BodyByNumber(7, nullptr); }, nntpBodyByNumber, 0},
      {"BODY <a@b>", "222 7 <a@b>\r\n" + End, [&] { C.BodyByID("a@b", nullptr); }, nntpBodyByID, 0},
      {"STAT 5", "223 5 <a@b>\r\n", [&] { C.StatByNumber(5); }, nntpStatByNumber, 0},
      {"STAT <a@b>", "223 5 <a@b>\r\n", [&] { C.StatByID("a@b"); }, nntpStatByID, 0},
      {"NEXT", "223 6 <c@d>\r\n", [&] { C.Next(); }, nntpNext, 0},
      {"LAST", "422 no previous article\r\n", [&] { C.Last(); }, nntpLast, 422},
      {"LIST", "215 list follows\r\n" + End, [&] { C.List(nullptr); }, nntpList, 0},
      {"LIST ACTIVE ", "215 list follows\r\n" + End, [&] { C.ListActive("", nullptr); }, nntpListActive, 0},
      {"LIST ACTIVE pl.*", "215 list follows\r\n" + End, [&] { C.ListActive("pl.*", nullptr); }, nntpListActive, 0},
      {"LIST OVERVIEW.FMT", "215 fmt\r\n" + End, [&] { C.ListOverViewFmt(nullptr); }, nntpListOverViewFmt, 0},
      {"LIST SRCHFIELDS", "215 fields\r\n" + End, [&] { C.ListSrchFields(nullptr); }, nntpListSrchFields, 0},
      {"LIST SEARCHABLE", "503 no\r\n", [&] { C.ListSearchable(nullptr); }, nntpListSearchable, 503},
      {"SEARCH x y", "224 hits\r\n" + End, [&] { C.Search("x y", nullptr); }, nntpSearch, 0},
      {"HELP", "100 help\r\nsome text\r\n" + End, [&] { C.Help(nullptr); }, nntpHelp, 0},
      {"XOVER 3000-", "224 overview\r\n" + End, [&] { C.XOver("3000-", nullptr); }, nntpXOver, 0},
      {"XOVER ", "420 no current article\r\n", [&] { C.XOver("", nullptr); }, nntpXOver, 420},
      {"NEWGROUPS 261206 180000", "231 new groups\r\n" + End, [&] { C.NewGroups(Since, false, "", nullptr); },
       nntpNewGroups, 0},
      {"NEWGROUPS 261206 180000 GMT <local>", "231 new groups\r\n" + End,
       [&] { C.NewGroups(Since, true, "local", nullptr); }, nntpNewGroups, 0},
      {"NEWNEWS * 261206 180000 GMT", "230 new news\r\n" + End, [&] { C.NewNews(Since, true, "", "", nullptr); },
       nntpNewNews, 0},
      {"NEWNEWS pl.*,zk.* 261206 180000 <world>", "230 new news\r\n" + End,
       [&] { C.NewNews(Since, false, "pl.*,zk.*", "world", nullptr); }, nntpNewNews, 0},
      {"HELP", "100 help\r\n" + End, [&] { C.AnyCommand("HELP", nullptr); }, nntpAnyCommand, 0},
      {"CAPABILITIES", "101 capabilities\r\n", [&] { C.AnyCommand("CAPABILITIES", nullptr); }, nntpAnyCommand, 101},
      {"XHDR Subject", "221 headers\r\n" + End, [&] { C.XHdr(nullptr, "Subject", ""); }, nntpXHdr, 0},
      {"XHDR Subject 1-5", "221 headers\r\n" + End, [&] { C.XHdr(nullptr, "Subject", "1-5"); }, nntpXHdr, 0},
      {"XPAT References 1- *<a@b>", "221 matches\r\n" + End, [&] { C.XPat(nullptr, "References", "1-", "*<a@b>"); },
       nntpXPat, 0},
      {"XPAT From  *", "501 syntax\r\n", [&] { C.XPat(nullptr, "From", "", "*"); }, nntpXPat, 501},
      {"DATE", "111 20261206180000\r\n", [&] { C.Date(); }, nntpDate, 0},
      {"DATE", "500 what\r\n", [&] { C.Date(); }, nntpDate, 500},
      {"MODE READER", "201 no posting\r\n", [&] { C.ModeReader(); }, nntpModeReader, 0},
      {"MODE READER", "200 posting\r\n", [&] { C.ModeReader(); }, nntpModeReader, 0},
      {"MODE READER", "502 no\r\n", [&] { C.ModeReader(); }, nntpModeReader, 502},
      {"GROUP junk", "hello there\r\n", [&] { C.Group("junk"); }, nntpGroup, 999},
      {"QUIT", "400 not now\r\n", [&] { C.Quit(); }, nntpQuit, 0},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Line + std::string(" / ") + K.Reply.substr(0, K.Reply.find('\r')));
    size_t Before = Srv->Commands().size();
    TDone D = Run(K.Reply, K.Call);
    std::vector<std::string> Cmds = Srv->Commands();
    ASSERT_EQ(Cmds.size(), Before + 1);
    EXPECT_EQ(Cmds.back(), K.Line);
    EXPECT_EQ(D, (TDone{K.Rq, K.Error}));
    EXPECT_EQ(Cli->State(), nntpReady);
    EXPECT_EQ(Cli->LastResponse(), K.Reply.substr(0, K.Reply.find('\r')));
  }
}

TEST_F(NntpCliTest, NewGroupsWithoutADateUsesTheLocalTimeNow) {
  MakeConnected();
  Run("231 none\r\n.\r\n", [&] { Cli->NewGroups(0, false, "", nullptr); });
  EXPECT_TRUE(std::regex_match(Srv->Commands().back(), std::regex("NEWGROUPS [0-9]{6} [0-9]{6}")))
      << Srv->Commands().back();
}

TEST_F(NntpCliTest, ReplyFieldsAreStored) {
  MakeConnected();
  Run("211 1234 3000 4233 pl.comp.lang.delphi\r\n", [&] { Cli->Group("pl.comp.lang.delphi"); });
  EXPECT_EQ(Cli->ArticleEstimated(), 1234);
  EXPECT_EQ(Cli->ArticleFirst(), 3000);
  EXPECT_EQ(Cli->ArticleLast(), 4233);

  TDone D = Run("411 no such group\r\n", [&] { Cli->Group("nope"); });
  EXPECT_EQ(D.Error, 411);
  EXPECT_EQ(Cli->ArticleEstimated(), 0);
  EXPECT_EQ(Cli->ArticleLast(), 0);

  Run("223 17 <stat@id> status\r\n", [&] { Cli->StatByNumber(17); });
  EXPECT_EQ(Cli->ArticleNumber(), 17);
  EXPECT_EQ(Cli->ArticleID(), "stat@id");
  EXPECT_TRUE(std::find(Log.begin(), Log.end(), "begin:223 17 <stat@id> status") == Log.end());

  struct DateCase {
    const char* Reply;
    double Expected;
  } Dates[] = {{"111 20261206180000", DaySerial(2026, 12, 6, 18, 0, 0)},
               {"111 2026120618000", 0},
               {"111 20261306180000", 0},
               {"111 2026-12-06 18:00", 0}};
  for (const DateCase& K : Dates) {
    SCOPED_TRACE(K.Reply);
    D = Run(std::string(K.Reply) + "\r\n", [&] { Cli->Date(); });
    EXPECT_EQ(D.Error, 0);
    EXPECT_DOUBLE_EQ(Cli->ServerDate(), K.Expected);
    EXPECT_EQ(Cli->State(), nntpReady);
  }
}

TEST_F(NntpCliTest, EveryCommandIsRefusedUnlessReady) {
  Make();
  TNntpCli& C = *Cli;
  struct Case {
    std::function<void()> Call;
    const char* Message;
  } Cases[] = {
      {[&] { C.Group("g"); }, "Not ready for GROUP"},
      {[&] { C.ArticleByNumber(1, nullptr); }, "Not ready for ARTICLE"},
      {[&] { C.ArticleByID("a@b", nullptr); }, "Not ready for ARTICLE"},
      {[&] { C.HeadByNumber(1, nullptr); }, "Not ready for HEAD"},
      {[&] { C.HeadByID("a@b", nullptr); }, "Not ready for HEAD"},
      {[&] { C.BodyByNumber(1, nullptr); }, "Not ready for BODY"},
      {[&] { C.BodyByID("a@b", nullptr); }, "Not ready for BODY"},
      {[&] { C.StatByNumber(1); }, "Not ready for STAT"},
      {[&] { C.StatByID("a@b"); }, "Not ready for STAT"},
      {[&] { C.Next(); }, "Not ready for NEXT"},
      {[&] { C.Last(); }, "Not ready for LAST"},
      {[&] { C.List(nullptr); }, "Not ready for LIST"},
      {[&] { C.ListActive("", nullptr); }, "Not ready for LIST ACTIVE"},
      {[&] { C.ListOverViewFmt(nullptr); }, "Not ready for LIST OVERVIEW.FMT"},
      {[&] { C.ListSrchFields(nullptr); }, "Not ready for LIST SRCHFIELDS"},
      {[&] { C.ListSearchable(nullptr); }, "Not ready for LIST SEARCHABLE"},
      {[&] { C.Search("x", nullptr); }, "Not ready for SEARCH"},
      {[&] { C.Help(nullptr); }, "Not ready for HELP"},
      {[&] { C.XOver("1-", nullptr); }, "Not ready for XOVER"},
      {[&] { C.NewGroups(0, false, "", nullptr); }, "Not ready for NEWGROUPS"},
      {[&] { C.NewNews(0, false, "", "", nullptr); }, "Not ready for NEWNEWS"},
      {[&] { C.AnyCommand("FOO bar", nullptr); }, "Not ready for \"FOO bar\" command"},
      {[&] { C.XHdr(nullptr, "Subject", ""); }, "Not ready for XHDR"},
      {[&] { C.XPat(nullptr, "Subject", "1-", "*"); }, "Not ready for XPAT"},
      {[&] { C.Post(nullptr); }, "Not ready for POST"},
      {[&] { C.Authenticate(); }, "Not ready for AUTHINFO"},
      {[&] { C.Date(); }, "Not ready for DATE"},
      {[&] { C.ModeReader(); }, "Not ready for ModeReader"},
      {[&] { C.Quit(); }, "Not ready for QUIT"},
  };
  for (const Case& K : Cases) {
    try {
      K.Call();
      ADD_FAILURE() << "no exception for " << K.Message;
    } catch (const NntpException& E) {
      EXPECT_EQ(E.Message(), K.Message);
    }
    EXPECT_EQ(Cli->State(), nntpNotConnected);
  }
}

TEST_F(NntpCliTest, ArticleCommandRejectsAForeignRequestKindFirst) {
  struct TProbe : TNntpCli {
    using TNntpCli::TNntpCli;
    void Probe() { ArticleCommand(nntpGroup, "", nullptr); }
  };
  TProbe P(nullptr);
  try {
    P.Probe();
    FAIL() << "no exception";
  } catch (const NntpException& E) {
    EXPECT_EQ(E.Message(), "Internal error: Invalid Request Type");
  }
}

TEST_F(NntpCliTest, ACommandWhilePendingIsRefusedAndThePendingOneGoesOn) {
  MakeConnected();
  Srv->Then([](FakeNntpSession& S) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    S.Send("211 3 1 3 first\r\n");
  });
  Cli->Group("first");
  EXPECT_EQ(Cli->State(), nntpWaitingResponse);
  EXPECT_THROW(Cli->Group("second"), NntpException);
  EXPECT_THROW(Cli->ArticleByNumber(1, nullptr), NntpException);
  EXPECT_THROW(Cli->Connect(), NntpException);
  ASSERT_TRUE(WaitDone());
  RunFor(50);
  EXPECT_EQ(Done, (std::vector<TDone>{{nntpGroup, 0}}));
  EXPECT_EQ(Srv->Commands(), std::vector<std::string>{"GROUP first"});
  EXPECT_EQ(Cli->ArticleLast(), 3);
}

// ---------------------------------------------------------------- safe command lines

TEST_F(NntpCliTest, ArgumentsThatWouldBreakTheCommandLineAreRefusedAndNothingIsSent) {
  MakeConnected();
  TNntpCli& C = *Cli;
  std::function<void()> Calls[] = {
      [&] { C.Group("a\r\nPOST"); },
      [&] { C.ArticleByID("x@y>\r\nQUIT\r\n<", nullptr); },
      [&] { C.HeadByID(std::string("x\0y", 3), nullptr); },
      [&] { C.StatByID("x\ny"); },
      [&] { C.XOver("1-\r\nQUIT", nullptr); },
      [&] { C.XHdr(nullptr, "Subject\rQUIT", ""); },
      [&] { C.XHdr(nullptr, "Subject", "1-\n"); },
      [&] { C.XPat(nullptr, "Subject", "1-", "*\r\nQUIT"); },
      [&] { C.ListActive("pl.*\r\nQUIT", nullptr); },
      [&] { C.Search("x\nQUIT", nullptr); },
      [&] { C.NewGroups(1, false, "local>\r\nQUIT", nullptr); },
      [&] { C.NewNews(1, false, "pl.*\r\nQUIT", "", nullptr); },
      [&] { C.AnyCommand("HELP\r\nQUIT", nullptr); },
      [&] {
        C.SetUserName("user\r\nQUIT");
        C.Authenticate();
      },
  };
  for (auto& Call : Calls) {
    try {
      Call();
      ADD_FAILURE() << "no exception";
    } catch (const NntpException& E) {
      EXPECT_NE(E.Message().find("CR, LF or NUL"), std::string::npos) << E.Message();
      EXPECT_EQ(E.Message().find("QUIT"), std::string::npos) << "the argument is not echoed";
    }
    EXPECT_EQ(Cli->State(), nntpReady);
  }
  // The password is refused before even the user line goes out.
  C.SetUserName("user");
  C.SetPassWord("s3cret\r\nQUIT");
  try {
    C.Authenticate();
    ADD_FAILURE() << "no exception";
  } catch (const NntpException& E) {
    EXPECT_EQ(E.Message().find("s3cret"), std::string::npos);
  }
  RunFor(50);
  EXPECT_TRUE(Srv->Commands().empty());
  // The session is still usable.
  EXPECT_EQ(Run("211 1 1 1 ok\r\n", [&] { C.Group("ok"); }).Error, 0);
  EXPECT_EQ(Srv->Commands(), std::vector<std::string>{"GROUP ok"});
}

// ---------------------------------------------------------------- AUTHINFO

TEST_F(NntpCliTest, AuthenticateReportsTheWholeExchangeOnce) {
  struct Case {
    std::vector<std::string> Replies;
    std::uint16_t Error;
    std::vector<std::string> Sent;
  } Cases[] = {
      {{"381 password please", "281 welcome"}, 0, {"AUTHINFO USER alice", "AUTHINFO PASS pa55 word"}},
      {{"381 password please", "481 rejected"}, 481, {"AUTHINFO USER alice", "AUTHINFO PASS pa55 word"}},
      {{"502 not here"}, 502, {"AUTHINFO USER alice"}},
      {{"281 no password needed"}, 281, {"AUTHINFO USER alice"}},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Replies.back());
    Done.clear();
    MakeConnected();
    for (const std::string& R : K.Replies) Srv->Reply(R + "\r\n");
    Cli->SetUserName("alice");
    Cli->SetPassWord("pa55 word");
    Cli->SetAllowClearTextPassword(true);
    Cli->Authenticate();
    ASSERT_TRUE(WaitDone());
    RunFor(80);
    EXPECT_EQ(Done, (std::vector<TDone>{{nntpAuthenticate, K.Error}}));
    EXPECT_EQ(Srv->Commands(), K.Sent);
    EXPECT_EQ(Display.find("pa55"), std::string::npos);
    EXPECT_EQ(Cli->State(), nntpReady);
    TearDown();
  }
}

// ---------------------------------------------------------------- the readers

TEST_F(NntpCliTest, ArticleReaderUnstuffsWritesTheStreamAndRestoresTheStatusLine) {
  MakeConnected();
  const std::string Status = "220 3 <a@b> article follows";
  Srv->Reply(FakeNntpServer::Lines(
      {Status, "Path: x", "", "..", "..text", ".single", "...", "last", "."}));
  std::ostringstream Out;
  Cli->ArticleByNumber(3, &Out);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Lines, (std::vector<std::string>{"Path: x", "", ".", ".text", ".single", "..", "last"}));
  EXPECT_EQ(Out.str(), "Path: x\r\n\r\n.\r\n.text\r\n.single\r\n..\r\nlast\r\n");
  std::vector<std::string> Expected = {"connected:0", "begin:" + Status};
  for (int I = 0; I < 7; ++I) Expected.push_back("line");
  Expected.push_back("end:" + Status);
  Expected.push_back("done:7:0");
  EXPECT_EQ(Log, Expected);
  EXPECT_EQ(Cli->LastResponse(), Status);
  EXPECT_EQ(Cli->ArticleNumber(), 3);
  EXPECT_EQ(Cli->ArticleID(), "a@b");
  // The caller may free the stream once the request is done.
  EXPECT_EQ(Cli->DataStream(), nullptr);
}

TEST_F(NntpCliTest, RefusedArticleFiresNoMessageEvents) {
  MakeConnected();
  std::ostringstream Out;
  TDone D = Run("423 no such article number\r\n", [&] { Cli->ArticleByNumber(99, &Out); });
  EXPECT_EQ(D, (TDone{nntpArticleByNumber, 423}));
  EXPECT_EQ(Log, std::vector<std::string>({"connected:0", "done:7:423"}));
  EXPECT_TRUE(Out.str().empty());
  EXPECT_EQ(Cli->StatusCode(), 423);
}

TEST_F(NntpCliTest, HeaderListReaderKeepsLinesUnchanged) {
  MakeConnected();
  std::ostringstream Out;
  Srv->Reply(FakeNntpServer::Lines({"221 References matches", "12 <a@b> <c@d>", "..13 odd", "."}));
  Cli->XPat(&Out, "References", "1-", "*<c@d>");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Lines, (std::vector<std::string>{"12 <a@b> <c@d>", "..13 odd"}));
  EXPECT_EQ(Out.str(), "12 <a@b> <c@d>\r\n..13 odd\r\n");
  EXPECT_EQ(Log, (std::vector<std::string>{"connected:0", "xbegin", "xline", "xline", "xend", "done:28:0"}));
  EXPECT_EQ(Cli->LastResponse(), "221 References matches");
}

TEST_F(NntpCliTest, LinesSplitAcrossReadsOrMergedInOneAreEachReportedOnce) {
  const std::string Reply = FakeNntpServer::Lines({"224 overview", "1\tSubject\tFrom", "2\tSecond\tFrom", "."});
  for (size_t Piece : {size_t(1), size_t(5), size_t(1000)}) {
    SCOPED_TRACE(Piece);
    Done.clear();
    Lines.clear();
    Display.clear();
    Make("");
    Srv->Then([](FakeNntpSession& S) { S.SendInPieces("200 split\r\n", 1); });
    Cli->Connect();
    ASSERT_TRUE(RunUntil([&] { return Connected > 0; }));
    EXPECT_EQ(Cli->LastResponse(), "200 split");
    Srv->Then([&](FakeNntpSession& S) { S.SendInPieces(Reply, Piece); });
    Cli->XOver("1-2", nullptr);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Lines, (std::vector<std::string>{"1\tSubject\tFrom", "2\tSecond\tFrom"}));
    EXPECT_EQ(Display, "200 split\r\n" + Reply);
    TearDown();
    Connected = 0;
  }
  // A reply and an unsolicited line in one read: the step takes the first,
  // the second reaches the application as data.
  Log.clear();
  MakeConnected();
  Srv->Reply("211 1 1 1 g\r\n100 unasked\r\n");
  Cli->Group("g");
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Log, (std::vector<std::string>{"connected:0", "data:100 unasked", "done:0:0"}));
  EXPECT_EQ(Cli->ArticleLast(), 1);
}

TEST_F(NntpCliTest, ZeroByteInsideALineIsData) {
  MakeConnected();
  std::ostringstream Out;
  const std::string WithZero("a\0b", 3);
  Srv->Reply("222 1 <z@z>\r\n" + WithZero + "\r\nnext\r\n.\r\n");
  Cli->BodyByNumber(1, &Out);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done.back(), (TDone{nntpBodyByNumber, 0}));
  EXPECT_EQ(Lines, (std::vector<std::string>{WithZero, "next"}));
  EXPECT_EQ(Out.str(), WithZero + "\r\nnext\r\n");
}

TEST_F(NntpCliTest, LinesLongerThanTheBufferArriveWholeAndNothingIsLost) {
  MakeConnected();
  for (size_t Len : {size_t(4093), size_t(4094), size_t(4095), size_t(4096), size_t(8190), size_t(10000),
                     size_t(300000)}) {
    SCOPED_TRACE(Len);
    Done.clear();
    Lines.clear();
    std::ostringstream Out;
    const std::string Long = Pattern(Len);
    Srv->Reply(FakeNntpServer::Lines({"222 1 <l@l>", "short", Long, "after", "."}));
    Cli->BodyByNumber(1, &Out);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done.back(), (TDone{nntpBodyByNumber, 0}));
    ASSERT_EQ(Lines.size(), 3u);
    EXPECT_EQ(Lines[1], Long);
    EXPECT_EQ(Out.str(), "short\r\n" + Long + "\r\nafter\r\n");
  }
}

TEST_F(NntpCliTest, CarriageReturnAtTheEndOfAFullBufferStillEndsTheLine) {
  MakeConnected();
  // The status line goes alone; then exactly a full buffer whose last byte is
  // the CR of the line end, and the LF in the next read.
  const std::string Long = Pattern(TNntpCli::kBufferSize - 2);
  Srv->Then([&](FakeNntpSession& S) {
    S.Send("222 1 <cr@cr>\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    S.Send(Long + "\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    S.Send("\n.\r\n");
  });
  Cli->BodyByNumber(1, nullptr);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done.back(), (TDone{nntpBodyByNumber, 0}));
  EXPECT_EQ(Lines, std::vector<std::string>{Long});
}

TEST_F(NntpCliTest, EndlessLineEndsTheSessionWithAnError) {
  MakeConnected();
  Srv->Then([](FakeNntpSession& S) {
    S.Send("222 1 <e@e>\r\n");
    std::string Chunk(65536, 'z');
    for (size_t Sent = 0; Sent < TNntpCli::kMaxLineLength + 2 * Chunk.size(); Sent += Chunk.size())
      if (!S.Send(Chunk)) break;
  });
  Cli->BodyByNumber(1, nullptr);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done.back(), (TDone{nntpBodyByNumber, 10040}));
  EXPECT_TRUE(RunUntil([&] { return Closed > 0; }));
  EXPECT_EQ(Cli->State(), nntpNotConnected);
  EXPECT_TRUE(Lines.empty());
}

TEST_F(NntpCliTest, LineWithNoRequestPendingReachesTheApplication) {
  MakeConnected();
  Srv->Reply("211 1 1 1 g\r\n");
  Cli->Group("g");
  ASSERT_TRUE(WaitDone());
  // The fake answers the next "command" with a line nobody asked for.
  Srv->Then([](FakeNntpSession& S) { S.Send("400 shutting down\r\n"); });
  Cli->WSocket()->SendText("NOOP\r\n");
  ASSERT_TRUE(RunUntil([&] { return Log.back() == "data:400 shutting down"; }));
  EXPECT_EQ(Cli->LastResponse(), "400 shutting down");
}

TEST_F(NntpCliTest, HandlerThatRaisesLosesNoLineAndRepeatsNone) {
  MakeConnected();
  Srv->Then([](FakeNntpSession& S) {
    S.Send(FakeNntpServer::Lines({"222 1 <r@r>", "l1", "l2", "l3"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    S.Send(FakeNntpServer::Lines({"l4", "."}));
  });
  bool Raised = false;
  Cli->OnMessageLine = [&](TObject*) {
    Lines.push_back(Cli->LastResponse());
    if (Cli->LastResponse() == "l2" && !Raised) {
      Raised = true;
      throw Exception("handler failed");
    }
  };
  Cli->BodyByNumber(1, nullptr);
  ASSERT_TRUE(WaitDone());
  EXPECT_TRUE(Raised);
  EXPECT_EQ(Lines, (std::vector<std::string>{"l1", "l2", "l3", "l4"}));
  EXPECT_EQ(Done.back(), (TDone{nntpBodyByNumber, 0}));
}

// ---------------------------------------------------------------- abort and close

TEST_F(NntpCliTest, AbortGivesExactlyOneAbortCompletion) {
  MakeConnected();
  Srv->Then([](FakeNntpSession& S) { S.Send("220 1 <p@p>\r\npartial\r\n"); });
  Cli->ArticleByNumber(1, nullptr);
  ASSERT_TRUE(RunUntil([&] { return !Lines.empty(); }));
  Cli->Abort();
  EXPECT_EQ(Cli->State(), nntpNotConnected);
  ASSERT_TRUE(WaitDone());
  RunFor(100);
  EXPECT_EQ(Done, (std::vector<TDone>{{nntpAbort, 0}}));
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(Log.back(), "done:18:0");
  EXPECT_EQ(Log[Log.size() - 2], "closed:0");
  EXPECT_EQ(Cli->LastResponse(), "205 Closing connection - goodbye");
  EXPECT_EQ(Cli->StatusCode(), 205);
}

TEST_F(NntpCliTest, AbortWithoutASessionStillCompletes) {
  Make();
  Cli->Abort();
  ASSERT_TRUE(WaitDone());
  RunFor(50);
  EXPECT_EQ(Done, (std::vector<TDone>{{nntpAbort, 0}}));
  EXPECT_EQ(Closed, 0);
}

TEST_F(NntpCliTest, AbortDuringTheNameLookupOpensNoSession) {
  Make();
  Cli->SetHost("localhost");
  Cli->Connect();
  Cli->Abort();
  ExpectLookupAbortedAndClientReusable(300);
}

TEST_F(NntpCliTest, CloseInTheMiddleOfAReplyIsReportedAsAFailure) {
  MakeConnected();
  std::ostringstream Out;
  Srv->Then([](FakeNntpSession& S) {
    S.Send("220 1 <c@c>\r\nfirst line\r\n");
    S.Close();
  });
  Cli->ArticleByNumber(1, &Out);
  ASSERT_TRUE(WaitDone());
  RunFor(100);
  EXPECT_EQ(Done, (std::vector<TDone>{{nntpArticleByNumber, 10054}}));
  EXPECT_EQ(Closed, 1) << "one close, reported once";
  // Closed first, then the posted completion.
  EXPECT_EQ(Log.back(), "done:7:10054");
  EXPECT_EQ(Log[Log.size() - 2], "closed:0");
  EXPECT_EQ(Cli->LastResponse(), "first line");
  EXPECT_EQ(Out.str(), "first line\r\n");
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

TEST_F(NntpCliTest, CloseWithNoRequestPendingOnlyClosesTheSession) {
  MakeConnected();
  Run("211 1 1 1 g\r\n", [&] { Cli->Group("g"); });
  Done.clear();
  Srv->Then([](FakeNntpSession& S) { S.Close(); });
  Cli->WSocket()->SendText("NOOP\r\n");
  ASSERT_TRUE(RunUntil([&] { return Closed > 0; }));
  RunFor(100);
  EXPECT_TRUE(Done.empty());
  EXPECT_EQ(Closed, 1);
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

TEST_F(NntpCliTest, HandlerMayStartTheNextCommandFromOnRequestDone) {
  MakeConnected();
  Srv->Reply("211 5 1 5 g\r\n");
  Srv->Reply(FakeNntpServer::Lines({"224 overview", "5\tS\tF", "."}));
  Cli->OnRequestDone = [&](TObject*, TNntpRequest Rq, std::uint16_t E) {
    Done.push_back({Rq, E});
    if (Rq == nntpGroup) Cli->XOver(std::to_string(Cli->ArticleLast()) + "-", nullptr);
  };
  Cli->Group("g");
  ASSERT_TRUE(WaitDone(2));
  EXPECT_EQ(Done, (std::vector<TDone>{{nntpGroup, 0}, {nntpXOver, 0}}));
  EXPECT_EQ(Srv->Commands(), (std::vector<std::string>{"GROUP g", "XOVER 5-"}));
}

// ---------------------------------------------------------------- POST

TEST_F(NntpCliTest, PostSendsTheStreamAsItStandsAndTheTerminator) {
  const std::string Small = "From: a@b\r\nNewsgroups: t\r\nSubject: s\r\n\r\nbody\r\n";
  std::string Big = "From: a@b\r\nNewsgroups: t\r\nSubject: big\r\n\r\n";
  while (Big.size() < 20000) Big += Pattern(70) + "\r\n";
  for (const std::string* Article : std::vector<const std::string*>{&Small, &Big}) {
    SCOPED_TRACE(Article->size());
    Done.clear();
    MakeConnected();
    FakeNntpServer* S = Srv.get();
    Srv->Then([S](FakeNntpSession& Ses) {
      Ses.Send("340 send it\r\n");
      S->RecordPosted(Ses.ReadUntilTerminator());
      Ses.Send("240 article posted\r\n");
    });
    std::istringstream In(*Article);
    Cli->Post(&In);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done.back(), (TDone{nntpPost, 0}));
    EXPECT_EQ(Srv->PostedBody(), *Article + "\r\n.\r\n");
    EXPECT_EQ(Cli->LastResponse(), "240 article posted");
    TearDown();
  }
}

TEST_F(NntpCliTest, PostOfAnEmptyStreamSendsOnlyTheTerminator) {
  MakeConnected();
  FakeNntpServer* S = Srv.get();
  Srv->Then([S](FakeNntpSession& Ses) {
    Ses.Send("340 send it\r\n");
    S->RecordPosted(Ses.ReadUntilTerminator());
    Ses.Send("441 empty article\r\n");
  });
  std::istringstream In("");
  Cli->Post(&In);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done.back(), (TDone{nntpPost, 441}));
  EXPECT_EQ(Srv->PostedBody(), "\r\n.\r\n");
}

TEST_F(NntpCliTest, PostRefusedAtOnceSendsNothingOfTheArticle) {
  MakeConnected();
  std::istringstream In("Subject: x\r\n\r\nbody\r\n");
  TDone D = Run("440 posting not allowed\r\n", [&] { Cli->Post(&In); });
  EXPECT_EQ(D, (TDone{nntpPost, 440}));
  // The next command is the next line the server sees: no article bytes.
  Run("211 1 1 1 g\r\n", [&] { Cli->Group("g"); });
  EXPECT_EQ(Srv->Commands(), (std::vector<std::string>{"POST", "GROUP g"}));
}

TEST_F(NntpCliTest, EarlyRefusalDuringTheUploadEndsThePost) {
  MakeConnected();
  std::string Huge;
  while (Huge.size() < (16u << 20)) Huge += Pattern(998) + "\r\n";
  Srv->Then([](FakeNntpSession& Ses) {
    Ses.Send("340 send it\r\n");
    Ses.ReadLine();
    Ses.Send("441 too big, stop\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Ses.Close();
  });
  std::istringstream In(Huge);
  Cli->Post(&In);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(Done.front(), (TDone{nntpPost, 441}));
  EXPECT_EQ(Cli->LastResponse(), "441 too big, stop");
  EXPECT_TRUE(RunUntil([&] { return Closed > 0; }));
  const std::streamoff Pos = In.tellg();
  EXPECT_TRUE(Pos > 0 && Pos < static_cast<std::streamoff>(Huge.size())) << "the upload stopped at " << Pos;
  EXPECT_EQ(Done.size(), 1u);
}

TEST_F(NntpCliTest, PostNeedsAStream) {
  MakeConnected();
  EXPECT_THROW(Cli->Post(nullptr), NntpException);
  EXPECT_EQ(Cli->State(), nntpReady);
}

// ---------------------------------------------------------------- requests that end early

// However an upload ends, the next session sees only its own commands and
// the stream is not read after its request's completion.
TEST_F(NntpCliTest, InterruptedPostLetsGoOfTheArticleAndNeverReachesTheNextSession) {
  std::string Huge;
  while (Huge.size() < (8u << 20)) Huge += Pattern(998) + "\r\n";
  enum THow { kAbort, kServerClose };
  for (THow How : {kAbort, kServerClose}) {
    SCOPED_TRACE(How == kAbort ? "abort" : "server close");
    MakeConnected();
    Srv->Then([How](FakeNntpSession& Ses) {
      Ses.Send("340 send it\r\n");
      Ses.ReadLine();
      if (How == kServerClose) {
        Ses.Close();
        return;
      }
      while (!Ses.Eof()) Ses.ReadLine();
    });
    std::istringstream In(Huge);
    std::streamoff AtDone = -2;
    Cli->OnRequestDone = [&](TObject*, TNntpRequest Rq, std::uint16_t E) {
      Done.push_back({Rq, E});
      AtDone = In.tellg();
    };
    Cli->Post(&In);
    ASSERT_TRUE(RunUntil([&] { return In.tellg() > 0; }));
    if (How == kAbort) Cli->Abort();
    ASSERT_TRUE(WaitDone());
    ASSERT_TRUE(RunUntil([&] { return Cli->State() == nntpNotConnected; }));
    ASSERT_EQ(Done.size(), 1u);
    if (How == kAbort) {
      EXPECT_EQ(Done[0], (TDone{nntpAbort, 0}));
    } else {
      EXPECT_EQ(Done[0].Rq, nntpPost);
    }
    EXPECT_NE(Done[0].Error == 0 && Done[0].Rq == nntpPost, true) << "an interrupted post is no success";
    EXPECT_LT(AtDone, static_cast<std::streamoff>(Huge.size()));

    // The next session, on another server.
    auto Next = std::make_unique<FakeNntpServer>();
    Next->Reply("211 1 1 1 g\r\n");
    Cli->SetPort(std::to_string(Next->Port()));
    Connected = 0;
    Cli->Connect();
    ASSERT_TRUE(RunUntil([&] { return Connected > 0; }));
    Cli->Group("g");
    ASSERT_TRUE(WaitDone(2));
    RunFor(100);
    EXPECT_EQ(Done.back(), (TDone{nntpGroup, 0}));
    EXPECT_EQ(Next->Commands(), std::vector<std::string>{"GROUP g"});
    EXPECT_EQ(In.tellg(), AtDone) << "the article was read after its completion";
    Cli.reset();
    Next.reset();
    Srv.reset();
  }
}

// A failed Connect carries the socket's own error, whether the host was
// looked up or given as an address, and leaves the client ready for another.
TEST_F(NntpCliTest, ConnectThatCannotBindReportsTheRealErrorAndLeavesTheClientReusable) {
  for (const char* Host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(Host);
    Make();
    TBusyPort Busy;
    ASSERT_NE(Busy.Port, 0);
    const int Fds = OpenFdCount();
    Cli->SetHost(Host);
    Cli->WSocket()->SetLocalAddr("127.0.0.1");
    Cli->WSocket()->SetLocalPort(std::to_string(Busy.Port));
    EXPECT_NO_THROW(Cli->Connect());
    ASSERT_TRUE(WaitDone());
    RunFor(50);
    EXPECT_EQ(Done, (std::vector<TDone>{{nntpConnect, 10048}}));
    EXPECT_EQ(Cli->State(), nntpNotConnected);
    EXPECT_EQ(Cli->WSocket()->HSocket(), INVALID_SOCKET);
    EXPECT_EQ(OpenFdCount(), Fds) << "the failed socket's handle is still open";
    // Again, then to another host.
    Cli->WSocket()->SetLocalAddr("127.0.0.1");
    Cli->WSocket()->SetLocalPort(std::to_string(Busy.Port));
    EXPECT_NO_THROW(Cli->Connect());
    ASSERT_TRUE(WaitDone(2));
    EXPECT_EQ(Done.back(), (TDone{nntpConnect, 10048}));
    Cli->SetHost(std::string(Host) == "localhost" ? "127.0.0.1" : "localhost");
    Cli->Connect();
    EXPECT_TRUE(RunUntil([&] { return Connected > 0; }));
    EXPECT_EQ(Cli->State(), nntpReady);
    TearDown();
  }
}

// The resolver's answer sits in the message queue, not yet handled, when the
// application aborts: the abort completes once and the answer is ignored.
TEST_F(NntpCliTest, AbortWhenTheLookupReplyIsAlreadyPostedCompletesOnce) {
  Make();
  Cli->SetHost("localhost");
  Cli->Connect();
  ASSERT_EQ(PendingMessageCount(), 0);
  bool Posted = false;
  for (int I = 0; I < 500 && !Posted; ++I) {
    // Delivers the resolver's hand-over only, which posts the reply.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    Posted = PendingMessageCount() > 0;
    if (!Posted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Posted);
  EXPECT_NO_THROW(Cli->Abort());
  EXPECT_EQ(Cli->State(), nntpNotConnected);
  ExpectLookupAbortedAndClientReusable(200);
}

// NEXT and LAST take no stream: data that a server sends them must not land
// in the stream of the request before.
TEST_F(NntpCliTest, StreamOfAFinishedRequestIsNeverWrittenAgain) {
  struct Case {
    const char* Name;
    TNntpRequest Rq;
    std::function<void(TNntpCli&)> Call;
  } Cases[] = {{"NEXT", nntpNext, [](TNntpCli& C) { C.Next(); }},
               {"LAST", nntpLast, [](TNntpCli& C) { C.Last(); }},
               {"GROUP", nntpGroup, [](TNntpCli& C) { C.Group("g"); }}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeConnected();
    std::ostringstream Out;
    EXPECT_EQ(Run(FakeNntpServer::Lines({"222 1 <b@b>", "body", "."}), [&] { Cli->BodyByNumber(1, &Out); }),
              (TDone{nntpBodyByNumber, 0}));
    ASSERT_EQ(Out.str(), "body\r\n");
    Srv->Reply(FakeNntpServer::Lines({"220 2 <n@n>", "stray", "."}));
    Done.clear();
    C.Call(*Cli);
    ASSERT_TRUE(RunUntil([&] { return !Done.empty() || Cli->State() == nntpReady; }));
    RunFor(100);
    EXPECT_EQ(Out.str(), "body\r\n") << "data of a later reply reached the earlier stream";
    TearDown();
  }
}

// The whole reply comes in one read and a handler raises on the way: the
// rest of the reply is still worked through and the request completes.
TEST_F(NntpCliTest, HandlerThatRaisesDoesNotStallARequestWhoseReplyIsAllBuffered) {
  struct Case {
    const char* Name;
    bool HeaderList;
    TNotifyEvent TNntpCli::*Event;
  } Cases[] = {{"message begin", false, &TNntpCli::OnMessageBegin},
               {"message line", false, &TNntpCli::OnMessageLine},
               {"message end", false, &TNntpCli::OnMessageEnd},
               {"header begin", true, &TNntpCli::OnXHdrBegin},
               {"header line", true, &TNntpCli::OnXHdrLine},
               {"header end", true, &TNntpCli::OnXHdrEnd}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeConnected();
    const std::string Status = C.HeaderList ? "221 subject" : "222 1 <r@r>";
    Srv->Reply(FakeNntpServer::Lines({Status, "l1", "l2", "l3", "."}));
    int Raised = 0;
    TNotifyEvent Logged = (*Cli).*(C.Event);
    (*Cli).*(C.Event) = [&, Logged](TObject* S) {
      if (Logged) Logged(S);
      // Raises once: on the second line for line events, at once otherwise.
      if (Raised == 0 && (Lines.size() == 2 || C.Event == &TNntpCli::OnMessageBegin ||
                          C.Event == &TNntpCli::OnXHdrBegin || C.Event == &TNntpCli::OnMessageEnd ||
                          C.Event == &TNntpCli::OnXHdrEnd)) {
        ++Raised;
        throw Exception("handler failed");
      }
    };
    if (C.HeaderList)
      Cli->XHdr(nullptr, "subject", "1-3");
    else
      Cli->BodyByNumber(1, nullptr);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Raised, 1);
    EXPECT_EQ(Lines, (std::vector<std::string>{"l1", "l2", "l3"}));
    EXPECT_EQ(Done, (std::vector<TDone>{{C.HeaderList ? nntpXHdr : nntpBodyByNumber, 0}}));
    EXPECT_EQ(Cli->State(), nntpReady);
    EXPECT_EQ(Run("211 1 1 1 g\r\n", [&] { Cli->Group("g"); }), (TDone{nntpGroup, 0}));
    TearDown();
  }
}

// Connect from OnSessionClosed opens the new session once the old one is
// gone, whether a request was pending, none was, or the close came from Abort.
TEST_F(NntpCliTest, ConnectFromOnSessionClosedOpensTheNextSessionWithoutLeaks) {
  enum THow { kPending, kIdle, kAbort };
  for (THow How : {kPending, kIdle, kAbort}) {
    SCOPED_TRACE(How == kPending ? "request pending" : How == kIdle ? "nothing pending" : "abort");
    const int Fds = OpenFdCount();
    MakeConnected();
    auto Next = std::make_unique<FakeNntpServer>();
    Next->Reply("211 1 1 1 g\r\n");
    std::string Refused;
    int Reconnects = 0;
    Cli->OnSessionClosed = [&](TObject*, std::uint16_t E) {
      ++Closed;
      Log.push_back("closed:" + std::to_string(E));
      if (Reconnects++ > 0) return;
      Cli->SetPort(std::to_string(Next->Port()));
      try {
        Cli->Connect();
      } catch (const Exception& X) {
        Refused = X.Message();
      }
    };
    if (How == kPending) {
      Srv->Then([](FakeNntpSession& S) {
        S.Send("220 1 <c@c>\r\nfirst line\r\n");
        S.Close();
      });
      Cli->ArticleByNumber(1, nullptr);
    } else if (How == kIdle) {
      Run("211 1 1 1 g\r\n", [&] { Cli->Group("g"); });
      Srv->Then([](FakeNntpSession& S) { S.Close(); });
      Cli->WSocket()->SendText("NOOP\r\n");
    } else {
      Cli->Abort();
    }
    ASSERT_TRUE(RunUntil([&] { return Connected > 1 || !Refused.empty(); }));
    EXPECT_EQ(Refused, "");
    EXPECT_EQ(Cli->State(), nntpReady);
    Done.clear();
    Cli->Group("g");
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done.back(), (TDone{nntpGroup, 0}));
    EXPECT_EQ(Next->Commands(), std::vector<std::string>{"GROUP g"});
    Cli.reset();
    Next.reset();
    Srv.reset();
    EXPECT_EQ(OpenFdCount(), Fds) << "a socket handle was left open";
  }
}

// A line of one period inside the article would end it early; such an
// article is refused and the session closed so that the server drops the
// part it got. Nothing behind the period goes out.
TEST_F(NntpCliTest, ArticleWithALoneDotLineIsRefusedAndNothingAfterItIsSent) {
  std::string Straddling = "Subject: s\r\n\r\n";
  // The period is the last byte of the first 4096-byte block.
  while (Straddling.size() < 4096 - 3) Straddling += "x";
  Straddling += "\r\n.";
  ASSERT_EQ(Straddling.size(), 4096u);
  Straddling += "\r\nAFTER\r\n";
  const struct Case {
    const char* Name;
    std::string Article;
  } Cases[] = {{"first line", ".\r\nAFTER\r\n"},
               {"middle", "Subject: s\r\n\r\nbody\r\n.\r\nAFTER\r\n"},
               {"last line without its CR LF", "Subject: s\r\n\r\nbody\r\n."},
               {"only a period", "."},
               {"across two blocks", Straddling}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    MakeConnected();
    FakeNntpServer* S = Srv.get();
    Srv->Then([S](FakeNntpSession& Ses) {
      Ses.Send("340 send it\r\n");
      std::string All;
      while (!Ses.Eof()) All += Ses.ReadUntilTerminator();
      S->RecordPosted(All);
    });
    std::istringstream In(C.Article);
    Cli->Post(&In);
    ASSERT_TRUE(WaitDone());
    ASSERT_TRUE(RunUntil([&] { return Closed > 0; }));
    RunFor(50);
    EXPECT_EQ(Done, (std::vector<TDone>{{nntpPost, 441}}));
    EXPECT_NE(Cli->LastResponse().find("single period"), std::string::npos) << Cli->LastResponse();
    EXPECT_EQ(Cli->State(), nntpNotConnected);
    Srv->Join();
    EXPECT_EQ(Srv->PostedBody().find("AFTER"), std::string::npos) << "sent past the lone period";
    EXPECT_EQ(Srv->PostedBody().find("\r\n.\r\n"), std::string::npos) << "a terminator reached the server";
    TearDown();
  }
}

// Periods that do not make a line of their own go out as the stream holds them.
TEST_F(NntpCliTest, ArticleWithPeriodsThatAreNotALoneLineIsSentUnchanged) {
  for (const std::string Article :
       {"..\r\n", "Subject: s\r\n\r\n..\r\n.. \r\n. \r\n.x\r\nx.\r\n", "a\r\n.\r", "a\r\n..", ".\n.\r\r\n"}) {
    SCOPED_TRACE(Article);
    MakeConnected();
    FakeNntpServer* S = Srv.get();
    Srv->Then([S](FakeNntpSession& Ses) {
      Ses.Send("340 send it\r\n");
      S->RecordPosted(Ses.ReadUntilTerminator());
      Ses.Send("240 article posted\r\n");
    });
    std::istringstream In(Article);
    Cli->Post(&In);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(Done.back(), (TDone{nntpPost, 0}));
    EXPECT_EQ(Srv->PostedBody(), Article + "\r\n.\r\n");
    TearDown();
  }
}

}  // namespace
