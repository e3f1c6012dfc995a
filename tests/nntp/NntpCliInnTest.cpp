// TNntpCli against the local INN server, checked against the manifest of
// what was loaded into it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nntp/NntpCli.h"
#include "nntp/NntpParsers.h"
#include "support/EventLoop.h"

using testsupport::RunFor;
using testsupport::RunUntil;

namespace {

struct TArticle {
  int Number = 0;
  std::string MessageID;  // with angle brackets
  std::string Subject;
  std::vector<std::string> References;
  std::string BodySha256;
  std::vector<std::string> Features;
  bool Has(const std::string& F) const { return std::find(Features.begin(), Features.end(), F) != Features.end(); }
};

struct TGroupInfo {
  int Count = 0, First = 0, Last = 0;
  std::vector<TArticle> Articles;
};

using testsupport::Env;

std::map<std::string, TGroupInfo> LoadManifest(const std::string& Path) {
  std::map<std::string, TGroupInfo> R;
  QFile F(QString::fromStdString(Path));
  if (!F.open(QIODevice::ReadOnly)) return R;
  QJsonObject Groups = QJsonDocument::fromJson(F.readAll()).object().value("groups").toObject();
  for (auto It = Groups.begin(); It != Groups.end(); ++It) {
    QJsonObject G = It.value().toObject();
    TGroupInfo& Info = R[It.key().toStdString()];
    Info.Count = G.value("count").toInt();
    Info.First = G.value("first").toInt();
    Info.Last = G.value("last").toInt();
    for (const QJsonValue& V : G.value("articles").toArray()) {
      QJsonObject A = V.toObject();
      TArticle Art;
      Art.Number = A.value("number").toInt();
      Art.MessageID = A.value("message_id").toString().toStdString();
      Art.Subject = A.value("subject").toString().toStdString();
      for (const QJsonValue& Ref : A.value("references").toArray()) Art.References.push_back(Ref.toString().toStdString());
      Art.BodySha256 = A.value("body_sha256").toString().toStdString();
      for (const QJsonValue& Ft : A.value("features").toArray()) Art.Features.push_back(Ft.toString().toStdString());
      Info.Articles.push_back(std::move(Art));
    }
  }
  return R;
}

// The article's body as the corpus wrote it: data lines joined with LF.
std::string Sha256OfLines(const std::vector<std::string>& Lines) {
  QCryptographicHash H(QCryptographicHash::Sha256);
  for (const std::string& L : Lines) {
    H.addData(QByteArrayView(L.data(), static_cast<qsizetype>(L.size())));
    H.addData(QByteArrayView("\n", 1));
  }
  return H.result().toHex().toStdString();
}

std::string Bare(const std::string& ID) { return ID.substr(1, ID.size() - 2); }

class NntpCliInnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host = Env("ZK_NNTP_HOST");
    Port = Env("ZK_NNTP_PORT");
    std::string ManifestPath = Env("ZK_NNTP_MANIFEST");
    if (Host.empty() || Port.empty() || ManifestPath.empty()) {
      if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_HOST/PORT/MANIFEST not set: the news server is not up";
      GTEST_SKIP() << "no news server (run: eval \"$(scripts/news-server start)\")";
    }
    Manifest = LoadManifest(ManifestPath);
    ASSERT_TRUE(Manifest.count(kGroup)) << "manifest without " << kGroup;
    Cli = std::make_unique<TNntpCli>(nullptr);
    Cli->SetHost(Host);
    Cli->SetPort(Port);
    TNntpCli* C = Cli.get();
    Cli->OnSessionConnected = [this](TObject*, std::uint16_t) { Connected = true; };
    Cli->OnSessionClosed = [this](TObject*, std::uint16_t) { Closed = true; };
    Cli->OnRequestDone = [this](TObject*, TNntpRequest Rq, std::uint16_t E) {
      DoneRq = Rq;
      DoneError = E;
      DoneCount++;
    };
    Cli->OnMessageLine = [this, C](TObject*) { Lines.push_back(C->LastResponse()); };
    Cli->OnXHdrLine = [this, C](TObject*) { Lines.push_back(C->LastResponse()); };
    Cli->Connect();
    ASSERT_TRUE(RunUntil([&] { return Connected || DoneCount > 0; }, 10000));
    ASSERT_TRUE(Connected) << "connect failed with " << DoneError;
    ASSERT_EQ(Cli->State(), nntpReady);
  }

  // Runs one request to its completion; returns its error.
  std::uint16_t Run(TNntpRequest Expected, const std::function<void()>& Call) {
    Lines.clear();
    DoneCount = 0;
    Call();
    EXPECT_TRUE(RunUntil([&] { return DoneCount > 0; }, 20000)) << "no completion";
    EXPECT_EQ(DoneRq, Expected);
    return DoneCount > 0 ? DoneError : 65535;
  }

  void SelectGroup(const std::string& G) { ASSERT_EQ(Run(nntpGroup, [&] { Cli->Group(G); }), 0); }

  const TGroupInfo& Main() { return Manifest.at(kGroup); }

  const TArticle& Find(const std::function<bool(const TArticle&)>& Pred) {
    for (const TArticle& A : Main().Articles)
      if (Pred(A)) return A;
    throw std::runtime_error("no such article in the manifest");
  }

  static constexpr const char* kGroup = "pl.comp.lang.delphi";
  std::string Host, Port;
  std::map<std::string, TGroupInfo> Manifest;
  std::unique_ptr<TNntpCli> Cli;
  std::vector<std::string> Lines;
  bool Connected = false, Closed = false;
  int DoneCount = 0;
  TNntpRequest DoneRq = nntpConnect;
  std::uint16_t DoneError = 0;
};

TEST_F(NntpCliInnTest, GroupReportsTheLoadedCounts) {
  SelectGroup(kGroup);
  EXPECT_EQ(Cli->ArticleEstimated(), Main().Count);
  EXPECT_EQ(Cli->ArticleFirst(), Main().First);
  EXPECT_EQ(Cli->ArticleLast(), Main().Last);
  EXPECT_EQ(Run(nntpGroup, [&] { Cli->Group("zorniak.no-such-group"); }), 411);
}

TEST_F(NntpCliInnTest, XOverListsEveryArticleWithItsFields) {
  SelectGroup(kGroup);
  std::ostringstream Out;
  ASSERT_EQ(Run(nntpXOver, [&] { Cli->XOver(std::to_string(Main().First) + "-", &Out); }), 0);
  ASSERT_EQ(Lines.size(), Main().Articles.size());
  std::string Number, Subject, From, Date, MessageID, References, Bytes, LineCount, Rest;
  for (size_t I = 0; I < Lines.size(); ++I) {
    SplitOverviewLine(Lines[I], Number, Subject, From, Date, MessageID, References, Bytes, LineCount, Rest);
    const TArticle& A = Main().Articles[I];
    EXPECT_EQ(Number, std::to_string(A.Number));
    EXPECT_EQ(MessageID, A.MessageID);
    EXPECT_EQ(Subject, A.Subject);
    std::string Refs;
    for (const std::string& R : A.References) Refs += (Refs.empty() ? "" : " ") + R;
    EXPECT_EQ(References, Refs);
  }
  EXPECT_EQ(Out.str().size(), [&] {
    size_t N = 0;
    for (const std::string& L : Lines) N += L.size() + 2;
    return N;
  }());

  // The newsreader's usual request: the last few.
  ASSERT_EQ(Run(nntpXOver, [&] { Cli->XOver(std::to_string(Main().Last - 9) + "-", nullptr); }), 0);
  EXPECT_EQ(Lines.size(), 10u);
}

TEST_F(NntpCliInnTest, ArticlesByNumberAndByIdCarryTheLoadedBody) {
  SelectGroup(kGroup);
  std::vector<const TArticle*> Picks = {&Main().Articles.front(),
                                        &Find([](const TArticle& A) { return A.Has("dot-lines"); }),
                                        &Find([](const TArticle& A) { return A.Has("large"); }),
                                        &Find([](const TArticle& A) { return A.Has("long-headers"); })};
  for (const TArticle* A : Picks) {
    SCOPED_TRACE(A->MessageID);
    // ARTICLE by number: the header, an empty line, the body.
    std::ostringstream Out;
    ASSERT_EQ(Run(nntpArticleByNumber, [&] { Cli->ArticleByNumber(A->Number, &Out); }), 0);
    EXPECT_EQ(Cli->ArticleNumber(), A->Number);
    EXPECT_EQ(Cli->ArticleID(), Bare(A->MessageID));
    EXPECT_EQ(Cli->LastResponse().substr(0, 4), "220 ");
    auto Blank = std::find(Lines.begin(), Lines.end(), std::string());
    ASSERT_NE(Blank, Lines.end());
    EXPECT_NE(std::find(Lines.begin(), Blank, "Message-ID: " + A->MessageID), Blank);
    EXPECT_EQ(Sha256OfLines(std::vector<std::string>(Blank + 1, Lines.end())), A->BodySha256);
    std::string Joined;
    for (const std::string& L : Lines) Joined += L + "\r\n";
    EXPECT_EQ(Out.str(), Joined);

    // ARTICLE and BODY by message-id.
    ASSERT_EQ(Run(nntpArticleByID, [&] { Cli->ArticleByID(Bare(A->MessageID), nullptr); }), 0);
    EXPECT_EQ(Cli->ArticleID(), Bare(A->MessageID));
    ASSERT_EQ(Run(nntpBodyByID, [&] { Cli->BodyByID(Bare(A->MessageID), nullptr); }), 0);
    EXPECT_EQ(Sha256OfLines(Lines), A->BodySha256);
    ASSERT_EQ(Run(nntpBodyByNumber, [&] { Cli->BodyByNumber(A->Number, nullptr); }), 0);
    EXPECT_EQ(Sha256OfLines(Lines), A->BodySha256);

    // HEAD: header lines only.
    ASSERT_EQ(Run(nntpHeadByNumber, [&] { Cli->HeadByNumber(A->Number, nullptr); }), 0);
    EXPECT_EQ(std::find(Lines.begin(), Lines.end(), std::string()), Lines.end());
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Message-ID: " + A->MessageID), Lines.end());
    ASSERT_EQ(Run(nntpHeadByID, [&] { Cli->HeadByID(Bare(A->MessageID), nullptr); }), 0);
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), "Message-ID: " + A->MessageID), Lines.end());
  }
  EXPECT_EQ(Run(nntpArticleByID, [&] { Cli->ArticleByID("no-such-article@zorniak.invalid", nullptr); }), 430);
  EXPECT_EQ(Run(nntpArticleByNumber, [&] { Cli->ArticleByNumber(Main().Last + 1000, nullptr); }), 423);
  EXPECT_TRUE(Lines.empty());
}

TEST_F(NntpCliInnTest, StatNextAndLastWalkTheGroup) {
  SelectGroup(kGroup);
  const auto& Arts = Main().Articles;
  ASSERT_EQ(Run(nntpStatByNumber, [&] { Cli->StatByNumber(Arts[1].Number); }), 0);
  EXPECT_EQ(Cli->ArticleNumber(), Arts[1].Number);
  EXPECT_EQ(Cli->ArticleID(), Bare(Arts[1].MessageID));
  ASSERT_EQ(Run(nntpNext, [&] { Cli->Next(); }), 0);
  EXPECT_EQ(Cli->ArticleNumber(), Arts[2].Number);
  EXPECT_EQ(Cli->ArticleID(), Bare(Arts[2].MessageID));
  ASSERT_EQ(Run(nntpLast, [&] { Cli->Last(); }), 0);
  EXPECT_EQ(Cli->ArticleNumber(), Arts[1].Number);
  ASSERT_EQ(Run(nntpStatByID, [&] { Cli->StatByID(Bare(Arts[5].MessageID)); }), 0);
  EXPECT_EQ(Cli->ArticleID(), Bare(Arts[5].MessageID));
  EXPECT_TRUE(Lines.empty());
  // Before the first article there is nothing to go back to.
  ASSERT_EQ(Run(nntpStatByNumber, [&] { Cli->StatByNumber(Arts.front().Number); }), 0);
  EXPECT_EQ(Run(nntpLast, [&] { Cli->Last(); }), 422);
}

TEST_F(NntpCliInnTest, XHdrAndXPatFindWhatTheManifestHolds) {
  SelectGroup(kGroup);
  const auto& Arts = Main().Articles;
  const std::string Range = std::to_string(Arts[0].Number) + "-" + std::to_string(Arts[19].Number);
  ASSERT_EQ(Run(nntpXHdr, [&] { Cli->XHdr(nullptr, "Subject", Range); }), 0);
  ASSERT_EQ(Lines.size(), 20u);
  std::string First, Rest;
  for (size_t I = 0; I < 20; ++I) {
    SplitXHdrLine(Lines[I], First, Rest);
    EXPECT_EQ(First, std::to_string(Arts[I].Number));
    EXPECT_EQ(Rest, Arts[I].Subject);
  }

  // The newsreader's reply search: XPAT References 1- *<id>.
  std::map<std::string, std::set<int>> Replies;
  for (const TArticle& A : Arts)
    if (!A.References.empty()) Replies[A.References.back()].insert(A.Number);
  auto Best = std::max_element(Replies.begin(), Replies.end(),
                               [](const auto& X, const auto& Y) { return X.second.size() < Y.second.size(); });
  ASSERT_NE(Best, Replies.end());
  ASSERT_EQ(Run(nntpXPat, [&] { Cli->XPat(nullptr, "References", "1-", "*" + Best->first); }), 0);
  std::set<int> Got;
  for (const std::string& L : Lines) {
    SplitXHdrLine(L, First, Rest);
    Got.insert(TextToIntLenient(First));
  }
  EXPECT_EQ(Got, Best->second);
}

TEST_F(NntpCliInnTest, ListsNamesTheLoadedGroups) {
  std::ostringstream Out;
  ASSERT_EQ(Run(nntpList, [&] { Cli->List(&Out); }), 0);
  auto HasGroup = [&](const std::string& G) {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(G + " ", 0) == 0; });
  };
  EXPECT_TRUE(HasGroup(kGroup));
  EXPECT_TRUE(HasGroup("zorniak.test"));
  EXPECT_NE(Out.str().find(std::string(kGroup) + " "), std::string::npos);

  ASSERT_EQ(Run(nntpListActive, [&] { Cli->ListActive("pl.comp.*", nullptr); }), 0);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_TRUE(HasGroup(kGroup));

  ASSERT_EQ(Run(nntpListOverViewFmt, [&] { Cli->ListOverViewFmt(nullptr); }), 0);
  ASSERT_GE(Lines.size(), 7u);
  const char* Fields[] = {"Subject:", "From:", "Date:", "Message-ID:", "References:"};
  for (size_t I = 0; I < 5; ++I) EXPECT_EQ(Lines[I], Fields[I]);
  EXPECT_TRUE(Lines[5] == "Bytes:" || Lines[5] == ":bytes") << Lines[5];
  EXPECT_TRUE(Lines[6] == "Lines:" || Lines[6] == ":lines") << Lines[6];
}

TEST_F(NntpCliInnTest, NewGroupsNewNewsDateModeReaderHelp) {
  // The server's clock as a day count, to phrase "since" in its own time.
  ASSERT_EQ(Run(nntpDate, [&] { Cli->Date(); }), 0);
  const double ServerNow = Cli->ServerDate();
  const double UtcNow = static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_NEAR(ServerNow, UtcNow, 5.0 / 1440) << "DATE is not within five minutes of now";

  ASSERT_EQ(Run(nntpNewGroups, [&] { Cli->NewGroups(ServerNow - 3650, true, "", nullptr); }), 0);
  EXPECT_EQ(Cli->StatusCode(), 231);
  auto Listed = [&](const std::string& G) {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& L) { return L.rfind(G + " ", 0) == 0; });
  };
  EXPECT_TRUE(Listed(kGroup));
  EXPECT_TRUE(Listed("zorniak.test"));
  // Nothing is newer than the server's own clock.
  ASSERT_EQ(Run(nntpNewGroups, [&] { Cli->NewGroups(ServerNow + 1, true, "", nullptr); }), 0);
  EXPECT_TRUE(Lines.empty());

  ASSERT_EQ(Run(nntpNewNews, [&] { Cli->NewNews(ServerNow - 3, true, kGroup, "", nullptr); }), 0);
  std::set<std::string> Got(Lines.begin(), Lines.end());
  for (const TArticle& A : Main().Articles) EXPECT_TRUE(Got.count(A.MessageID)) << A.MessageID;

  EXPECT_EQ(Run(nntpModeReader, [&] { Cli->ModeReader(); }), 0);
  EXPECT_TRUE(Cli->StatusCode() == 200 || Cli->StatusCode() == 201);
  EXPECT_EQ(Run(nntpHelp, [&] { Cli->Help(nullptr); }), 0);
  EXPECT_EQ(Cli->StatusCode(), 100);
  EXPECT_FALSE(Lines.empty());
}

TEST_F(NntpCliInnTest, PostedArticleCanBeReadBack) {
  const std::string Group = Env("ZK_NNTP_POST_GROUP").empty() ? "zorniak.test" : Env("ZK_NNTP_POST_GROUP");
  const std::string Id = "zk-post-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                         "-" + std::to_string(::getpid()) + "@zorniak.invalid";
  const std::vector<std::string> Body = {"Posted by the client test.", "..a line that began with a period",
                                         "Zażółć gęślą jaźń", ""};
  std::string Article = "From: Zorniak Tests <tests@example.invalid>\r\nNewsgroups: " + Group +
                        "\r\nSubject: client post\r\nMessage-ID: <" + Id +
                        ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (const std::string& L : Body) Article += L + "\r\n";
  std::istringstream In(Article);
  ASSERT_EQ(Run(nntpPost, [&] { Cli->Post(&In); }), 0) << Cli->LastResponse();
  EXPECT_EQ(Cli->StatusCode(), 240);

  // The server files it a moment later.
  std::uint16_t E = 0;
  for (int Try = 0; Try < 50; ++Try) {
    E = Run(nntpBodyByID, [&] { Cli->BodyByID(Id, nullptr); });
    if (E == 0) break;
    RunFor(100);
  }
  ASSERT_EQ(E, 0);
  // The stream went out as it stood, so the stuffed period comes back off;
  // the terminator's own CR LF may add a final empty line.
  std::vector<std::string> Expected = {"Posted by the client test.", ".a line that began with a period",
                                       "Zażółć gęślą jaźń"};
  ASSERT_GE(Lines.size(), Expected.size());
  EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 3), Expected);
  for (size_t I = 3; I < Lines.size(); ++I) EXPECT_EQ(Lines[I], "");
  SelectGroup(Group);
  ASSERT_EQ(Run(nntpXHdr, [&] { Cli->XHdr(nullptr, "Message-ID", std::to_string(Cli->ArticleLast())); }), 0);
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find("<" + Id + ">"), std::string::npos);
}

TEST_F(NntpCliInnTest, QuitEndsTheSession) {
  ASSERT_EQ(Run(nntpQuit, [&] { Cli->Quit(); }), 0);
  EXPECT_EQ(Cli->StatusCode(), 205);
  ASSERT_TRUE(RunUntil([&] { return Closed; }, 10000));
  RunFor(50);
  EXPECT_EQ(DoneCount, 1);
  EXPECT_EQ(Cli->State(), nntpNotConnected);
}

// The newsreader aborts and connects again on every selection, often before
// the session before got anywhere. Fifty in a row, stopped at every stage,
// complete fifty aborts, raise nothing and leave one working session.
TEST_F(NntpCliInnTest, FiftyQuickSelectionsLeaveOneWorkingSession) {
  const auto OpenFds = [] {
    int N = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/fd")) ++N;
    return N;
  };
  const int Fds = OpenFds();
  int Reported = 0;
  SetApplicationExceptionReport([&](std::exception_ptr) { ++Reported; });
  int Aborts = 0;
  std::vector<std::string> Others;
  Cli->OnRequestDone = [&](TObject*, TNntpRequest Rq, std::uint16_t E) {
    if (Rq == nntpAbort && E == 0) {
      ++Aborts;
      return;
    }
    Others.push_back(std::to_string(int(Rq)) + ":" + std::to_string(E));
    DoneRq = Rq;
    DoneError = E;
    ++DoneCount;
  };
  for (int I = 0; I < 50; ++I) {
    SCOPED_TRACE(I);
    ASSERT_NO_THROW(Cli->Abort());
    ASSERT_EQ(Cli->State(), nntpNotConnected);
    Connected = false;
    // Every third one by name, so that some aborts meet a lookup in flight.
    Cli->SetHost(I % 3 == 0 ? "localhost" : Host);
    ASSERT_NO_THROW(Cli->Connect());
    switch (I % 4) {
      case 0: break;  // aborted at once
      case 1: RunFor(2); break;
      case 2: ASSERT_TRUE(RunUntil([&] { return Connected; }, 10000)); break;
      case 3:
        ASSERT_TRUE(RunUntil([&] { return Connected; }, 10000));
        Cli->Group(kGroup);  // aborted while its reply is on the way
        break;
    }
  }
  ASSERT_TRUE(RunUntil([&] { return Connected; }, 10000));
  RunFor(200);
  SetApplicationExceptionReport(nullptr);
  EXPECT_EQ(Aborts, 50);
  EXPECT_EQ(Others, std::vector<std::string>{}) << "an abandoned request completed";
  EXPECT_EQ(Reported, 0) << "an event handler raised";
  SelectGroup(kGroup);
  EXPECT_EQ(Cli->ArticleLast(), Main().Last);
  EXPECT_EQ(OpenFds(), Fds) << "socket handles were left open";
}

}  // namespace
