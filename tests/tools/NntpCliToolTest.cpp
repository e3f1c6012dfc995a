// nntpcli end to end: against the local INN server and, for the login, a
// fake server on 127.0.0.1.

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "nntp/FakeNntpServer.h"
#include "support/EventLoop.h"
#include "tools/CliRunner.h"

namespace {

using TResult = TCliResult;

// Splits on '\n' and drops the separators; a final newline adds no empty element, but an empty
// line inside does. For example "a\n\nb\n" gives {"a", "", "b"}, and "" gives an empty vector.
std::vector<std::string> SplitLines(const std::string& S) {
  std::vector<std::string> R;
  size_t Pos = 0;
  while (Pos < S.size()) {
    size_t Nl = S.find('\n', Pos);
    if (Nl == std::string::npos) Nl = S.size();
    R.push_back(S.substr(Pos, Nl - Pos));
    Pos = Nl + 1;
  }
  return R;
}

class NntpCliToolInnTest : public ::testing::Test {
 protected:
  // Needs all three variables. Without them the test is skipped, or fails when
  // testsupport::ServicesRequired() says the services must be up. An ASSERT failing here ends the
  // test before its body runs.
  void SetUp() override {
    const char* H = std::getenv("ZK_NNTP_HOST");
    const char* P = std::getenv("ZK_NNTP_PORT");
    const char* M = std::getenv("ZK_NNTP_MANIFEST");
    if (!H || !P || !M) {
      if (testsupport::ServicesRequired()) FAIL() << "the news server is not up";
      GTEST_SKIP() << "no news server (run: eval \"$(scripts/news-server start)\")";
    }
    Host = H;
    Port = P;
    QFile F(M);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    // Reads the manifest path groups → kGroup. Any missing key yields an empty object, and the
    // next assertion catches that.
    Group = QJsonDocument::fromJson(F.readAll()).object().value("groups").toObject().value(kGroup).toObject();
    ASSERT_FALSE(Group.isEmpty());
  }
  // Options that point nntpcli at the server named by the environment, for use in front of the
  // command words.
  QStringList Server() const { return {"--host", QString::fromStdString(Host), "--port", QString::fromStdString(Port)}; }

  static constexpr const char* kGroup = "pl.comp.lang.delphi";
  std::string Host, Port;
  QJsonObject Group;
};

// One run selects the group, takes the overview of every article from 1 on, then the body of the
// third article. The manifest must therefore list at least three articles.
TEST_F(NntpCliToolInnTest, GroupOverviewAndArticleInOneRun) {
  QJsonArray Arts = Group.value("articles").toArray();
  // Index 2 is the third article in manifest order; its number and body_sha256 drive the body
  // check below.
  QJsonObject Third = Arts.at(2).toObject();
  TResult R = RunCli(Server() << "group" << kGroup << "xover"
                              << "1-"
                              << "body" << QString::number(Third.value("number").toInt()));
  ASSERT_EQ(R.Exit, 0) << R.Err;
  std::vector<std::string> Lines = SplitLines(R.Out);
  const size_t N = static_cast<size_t>(Arts.size());
  // The first N standard output lines are overview lines, one per manifest article, and everything
  // after them is the body. So at least one line must follow them.
  ASSERT_GT(Lines.size(), N);
  for (size_t I = 0; I < N; ++I) {
    QJsonObject A = Arts.at(static_cast<qsizetype>(I)).toObject();
    std::vector<std::string> Fields;
    size_t Pos = 0;
    // Only the first five tab-separated fields are cut out. Field 0 is the article number and
    // field 4 the message-id in the standard overview order.
    for (int K = 0; K < 5; ++K) {
      size_t Tab = Lines[I].find('\t', Pos);
      Fields.push_back(Lines[I].substr(Pos, Tab - Pos));
      Pos = Tab + 1;
    }
    EXPECT_EQ(Fields[0], std::to_string(A.value("number").toInt()));
    EXPECT_EQ(Fields[4], A.value("message_id").toString().toStdString());
  }
  // The rest is the body, byte for byte as loaded.
  std::string Body;
  // SplitLines removed the line ends; adding each one back rebuilds the exact bytes whose SHA-256
  // the manifest holds.
  for (size_t I = N; I < Lines.size(); ++I) Body += Lines[I] + "\n";
  EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(Body), QCryptographicHash::Sha256).toHex().toStdString(),
            Third.value("body_sha256").toString().toStdString());
  // Status lines on standard error, one per step, the greeting first.
  std::vector<std::string> Status = SplitLines(R.Err);
  // Five lines: the greeting, then group (211), xover (224), body (222) and the implicit quit
  // (205). The greeting's code is not checked.
  ASSERT_EQ(Status.size(), 5u) << R.Err;
  EXPECT_EQ(Status[1].substr(0, 4), "211 ");
  EXPECT_EQ(Status[2].substr(0, 4), "224 ");
  EXPECT_EQ(Status[3].substr(0, 4), "222 ");
  EXPECT_EQ(Status[4].substr(0, 4), "205 ");
}

// "date" is step 1, so the unknown group fails as step 2 with 411. Nothing reaches standard output
// because no step wrote data lines.
TEST_F(NntpCliToolInnTest, FailedStepStopsTheRunWithAClearMessage) {
  TResult R = RunCli(Server() << "date"
                              << "group"
                              << "zorniak.no-such-group"
                              << "xover"
                              << "1-");
  EXPECT_EQ(R.Exit, 1);
  EXPECT_NE(R.Err.find("nntpcli: step 2 (group zorniak.no-such-group) failed: 411"), std::string::npos) << R.Err;
  EXPECT_TRUE(R.Out.empty());

  R = RunCli(Server() << "group" << kGroup << "article"
                      << "<no-such@zorniak.invalid>");
  EXPECT_EQ(R.Exit, 1);
  // 430 is the reply for an unknown message-id, reported as a failed step with exit code 1.
  EXPECT_NE(R.Err.find("failed: 430"), std::string::npos) << R.Err;
}

// Posts an article and reads it back. The body has a line starting with a period and a lone "."
// line, which must be stuffed on the way out and unstuffed on the way in.
TEST_F(NntpCliToolInnTest, PostedFileComesBack) {
  QTemporaryDir Dir;
  // The pid and clock make the message-id unique, so a rerun never collides with an article stored
  // by an earlier run.
  const std::string Id = "zk-cli-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                         "@zorniak.invalid";
  QFile F(Dir.filePath("article.txt"));
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(QByteArray::fromStdString("From: Tests <tests@example.invalid>\nNewsgroups: zorniak.test\n"
                                    "Subject: from nntpcli\nMessage-ID: <" + Id + ">\n\nfirst\n.leading period\n.\nlast\n"));
  F.close();
  TResult R = RunCli(Server() << "post" << F.fileName());
  ASSERT_EQ(R.Exit, 0) << R.Err;
  // The server may not serve a new article at once, so the read is retried up to 50 times with
  // RunFor(100) between tries.
  for (int Try = 0; Try < 50; ++Try) {
    R = RunCli(Server() << "body" << QString::fromStdString("<" + Id + ">"));
    if (R.Exit == 0) break;
    testsupport::RunFor(100);
  }
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, "first\n.leading period\n.\nlast\n");
}

TEST(NntpCliTool, RefusedConnectionAndBadUsage) {
  // Exit code 3 is the connect failure. The other cases are usage errors with code 2.
  TResult R = RunCli({"--host", "127.0.0.1", "--port", QString::number(TestPeer::ClosedPort()), "date"});
  EXPECT_EQ(R.Exit, 3);
  EXPECT_NE(R.Err.find("cannot connect to 127.0.0.1"), std::string::npos) << R.Err;

  R = RunCli({"--help"});
  EXPECT_EQ(R.Exit, 0);
  EXPECT_NE(R.Out.find("--password-file"), std::string::npos);

  // Each is refused at parse time: an unknown command, options with no command, an article that is
  // neither a number nor <id>, an unknown option, and a SINCE of the wrong length.
  for (QStringList Bad : {QStringList{"frobnicate"}, QStringList{"--host", "127.0.0.1"}, QStringList{"article", "x1"},
                          QStringList{"--nope", "date"}, QStringList{"newnews", "*", "2026"}}) {
    R = RunCli(Bad);
    EXPECT_EQ(R.Exit, 2) << Bad.join(' ').toStdString();
    EXPECT_NE(R.Err.find("nntpcli: "), std::string::npos);
  }
}

// A login on a plain-text session is refused before anything is sent,
// wherever the password would come from; the password is shown nowhere.
TEST(NntpCliTool, PasswordNeverAppearsInOutput) {
  // Each case names a user without any TLS option. main refuses that with exit code 2 before it
  // reads the password or connects, so the fake server sees no command.
  const std::string Secret = "Zk-s3cret-pass";
  QTemporaryDir Dir;
  QFile F(Dir.filePath("pass"));
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(QByteArray::fromStdString(Secret + "\n"));
  F.close();

  struct Case {
    QStringList Args;
    bool FromEnv;
  } Cases[] = {
      {{"--user", "alice", "--password-file", F.fileName(), "--trace", "date"}, false},
      {{"--user", "alice", "--trace", "date"}, true},
      {{"--trace", "date"}, true},  // the user from $NNTPUSER
  };
  for (const Case& K : Cases) {
    FakeNntpServer Srv("200 fake ready");
    // These replies would let a login succeed if one were ever attempted; the empty Commands()
    // check proves none was.
    Srv.Reply("381 password please\r\n");
    Srv.Reply("281 welcome\r\n");
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    if (K.FromEnv) Env.insert("NNTPPASS", QString::fromStdString(Secret));
    // NNTPUSER is set in every case. --user overrides it in the first two, and only the third
    // takes the user from it.
    Env.insert("NNTPUSER", "alice");
    TResult R = RunCli(QStringList{"--host", "127.0.0.1", "--port", QString::number(Srv.Port())} + K.Args, Env);
    EXPECT_EQ(R.Exit, 2) << R.Err;
    EXPECT_NE(R.Err.find("a password is sent only over TLS"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Out.find(Secret), std::string::npos);
    EXPECT_EQ(R.Err.find(Secret), std::string::npos);
    EXPECT_TRUE(Srv.Commands().empty());
  }

  // On the command line it is refused before anything happens.
  TResult R = RunCli({"--host", "127.0.0.1", "--user", "alice", "--password", QString::fromStdString(Secret), "date"});
  EXPECT_EQ(R.Exit, 2);
  EXPECT_EQ(R.Err.find(Secret), std::string::npos);
  EXPECT_NE(R.Err.find("never taken from the command line"), std::string::npos);
}

// The options that point nntpcli at a fake server.
QStringList FakeServer(const FakeNntpServer& Srv) { return {"--host", "127.0.0.1", "--port", QString::number(Srv.Port())}; }

// The longest line the client accepts (1 MiB) goes out whole on every output
// path, and so does everything after it.
TEST(NntpCliTool, LongestAcceptedLineReachesTheOutputWhole) {
  // Both lines are exactly 1 << 20 bytes: Longest directly, and the xhdr line as "1 " plus 2^20 −
  // 2 bytes.
  const std::string Longest(1 << 20, 'x');
  const std::string LongestXHdr = "1 " + std::string((1 << 20) - 2, 'y');
  struct Case {
    QStringList Args;
    std::string Status, Line;
  } Cases[] = {
      {{"body", "1"}, "222 1 <a@b> body", Longest},
      {{"xover", "1-"}, "224 overview follows", Longest},
      {{"xhdr", "subject", "1-"}, "221 subject follows", LongestXHdr},
      {{"list"}, "215 list follows", Longest},
  };
  for (const Case& K : Cases) {
    FakeNntpServer Srv;
    // "after" checks that output following the longest line is neither lost nor merged into it.
    Srv.Reply(FakeNntpServer::Lines({K.Status, K.Line, "after", "."}));
    Srv.Reply("205 bye\r\n");
    TResult R = RunCli(FakeServer(Srv) + K.Args);
    const std::string What = K.Args.join(' ').toStdString();
    EXPECT_EQ(R.Exit, 0) << What << ": " << R.Err;
    // EXPECT_TRUE on == keeps a failure from printing megabytes; only the byte count is reported.
    EXPECT_TRUE(R.Out == K.Line + "\nafter\n") << What << ": " << R.Out.size() << " bytes out";
  }
}

// Overview lines go out as the server sent them, however many fields they
// have: nothing is padded, nothing is dropped.
TEST(NntpCliTool, OverviewLinesAreWrittenAsReceived) {
  // Lines with one, two, three, eight, nine and ten fields, some with trailing empty fields. Each
  // must come out unchanged apart from the CR LF becoming LF.
  const std::vector<std::string> Lines = {
      "7\tonly a subject",
      "8",
      "9\ts\tf\td\t<m9@x>\t\t10\t2",
      "10\ts\tf\td\t<m10@x>\t<r@x>\t10\t2\tXref: a:10",
      "11\ts\t",
      "12\t\t\t\t\t\t\t\t\t",
  };
  FakeNntpServer Srv;
  std::string Reply = "224 overview follows\r\n", Expected;
  for (const std::string& L : Lines) {
    Reply += L + "\r\n";
    Expected += L + "\n";
  }
  Srv.Reply(Reply + ".\r\n");
  Srv.Reply("205 bye\r\n");
  TResult R = RunCli(FakeServer(Srv) << "xover"
                                     << "7-12");
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out, Expected);
}

// A failure says what a user can act on, and the lines that came before it
// are still written.
TEST(NntpCliTool, FailuresSayWhatHappened) {
  // Says must appear in standard error, and MustNotSay must not when it is set (nullptr skips that
  // check). Reply is what the fake session does in answer.
  struct Case {
    const char* Name;
    QStringList Options;
    FakeNntpServer::TAction Reply;
    const char* Says;
    const char* MustNotSay;
  } Cases[] = {
      {"line over the limit",
       {},
       [](FakeNntpSession& S) { S.Send("222 1 <a@b> body\r\nbefore\r\n" + std::string((1 << 20) + 1, 'x') + "\r\n.\r\n"); },
       "1 MiB", "Message too long"},
      {"server closes in the middle of the reply",
       {},
       [](FakeNntpSession& S) {
         // An orderly close partway through a reply; the message must not call it a reset.
         S.Send("222 1 <a@b> body\r\nbefore\r\n");
         S.Close();
       },
       "the server closed the connection before the reply was complete", "reset"},
      {"server stays silent",
       {"--timeout", "1"},
       [](FakeNntpSession& S) { S.Send("222 1 <a@b> body\r\nbefore\r\n"); },
       "timed out", nullptr},
  };
  for (const Case& K : Cases) {
    FakeNntpServer Srv;
    Srv.Then(K.Reply);
    TResult R = RunCli(FakeServer(Srv) + K.Options << "body"
                                                   << "1");
    EXPECT_EQ(R.Exit, 1) << K.Name << ": " << R.Err;
    // Fail flushes the output buffer, so the line received before each failure is still written.
    EXPECT_EQ(R.Out, "before\n") << K.Name;
    EXPECT_NE(R.Err.find("step 1 (body 1)"), std::string::npos) << K.Name << ": " << R.Err;
    EXPECT_NE(R.Err.find(K.Says), std::string::npos) << K.Name << ": " << R.Err;
    if (K.MustNotSay) {
      EXPECT_EQ(R.Err.find(K.MustNotSay), std::string::npos) << K.Name << ": " << R.Err;
    }
  }

  // Closed before the greeting: no session, and no network fault either.
  FakeNntpServer Srv("");
  Srv.Then([](FakeNntpSession& S) { S.Close(); });
  TResult R = RunCli(FakeServer(Srv) << "date");
  EXPECT_EQ(R.Exit, 3) << R.Err;
  EXPECT_NE(R.Err.find("closed the connection without a greeting"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Err.find("reset"), std::string::npos) << R.Err;
}

}  // namespace
