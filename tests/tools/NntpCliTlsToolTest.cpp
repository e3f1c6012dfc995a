// nntpcli over TLS, as a user runs it: INN's TLS readers on 127.0.0.1
// (implicit TLS, STARTTLS, and one that wants a login, given from a netrc
// file), and the failures a user must be able to tell apart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/EventLoop.h"
#include "tools/CliRunner.h"

namespace {

using TResult = TCliResult;

using testsupport::Env;

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Counts newline characters, so a last line without one is not counted.
int Lines(const std::string& S) {
  int N = 0;
  for (char C : S) N += C == '\n';
  return N;
}

// Needs all nine variables listed in SetUp and skips or fails without them. It also reads from the
// manifest how many articles Group holds, and owns a temporary directory for netrc files.
class NntpCliTlsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* Name : {"ZK_NNTP_HOST", "ZK_NNTP_PORT", "ZK_NNTP_MANIFEST", "ZK_TLS_CA", "ZK_NNTPS_PORT",
                             "ZK_NNTP_STARTTLS_PORT", "ZK_NNTPS_AUTH_PORT", "ZK_NNTP_AUTH_USER",
                             "ZK_NNTP_AUTH_PASSFILE"})
      if (Env(Name).empty()) {
        if (testsupport::ServicesRequired()) FAIL() << Name << " is not set: the TLS readers are not running";
        GTEST_SKIP() << Name << " is not set: the TLS readers are not running";
      }
    Host = Env("ZK_NNTP_HOST");
    Group = Env("ZK_NNTP_GROUP").empty() ? "pl.comp.lang.delphi" : Env("ZK_NNTP_GROUP");
    QFile F(Q(Env("ZK_NNTP_MANIFEST")));
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    // Articles is the length of groups.<Group>.articles in the JSON manifest. A missing key along
    // the way yields an empty value and so 0, which the ASSERT_GT below catches.
    Articles = QJsonDocument::fromJson(F.readAll())
                   .object()
                   .value("groups")
                   .toObject()
                   .value(Q(Group))
                   .toObject()
                   .value("articles")
                   .toArray()
                   .size();
    ASSERT_GT(Articles, 0);
    ASSERT_TRUE(Dir.isValid());
  }
  // A netrc file with the test login for Host, made with Mode.
  QProcessEnvironment WithNetrc(mode_t Mode = 0600, const std::string& Machine = "") {
    // Only the first line of the password file is used as the password.
    std::ifstream In(Env("ZK_NNTP_AUTH_PASSFILE"));
    std::string Password;
    std::getline(In, Password);
    const std::string Path = Dir.filePath("netrc").toStdString();
    // An empty Machine names Host, and any other name gives a netrc with no entry for the server.
    // The temporary stream is flushed and closed at the end of this statement, before chmod sets
    // Mode.
    std::ofstream(Path, std::ios::trunc) << "machine " << (Machine.empty() ? Host : Machine) << "\n  login "
                                         << Env("ZK_NNTP_AUTH_USER") << "\n  password " << Password << "\n";
    ::chmod(Path.c_str(), Mode);
    // Secret is what every leak check searches for in the output.
    Secret = Password;
    QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
    E.insert("NETRC", Q(Path));
    // Dropping these keeps the caller's environment from choosing the server, port or user for the
    // run.
    E.remove("NNTPSERVER");
    E.remove("NNTPPORT");
    E.remove("NNTPUSER");
    return E;
  }
  QStringList Ca() const { return {"--ca-file", Q(Env("ZK_TLS_CA"))}; }
  // xover 1- asks for every article, so the output line count must equal Articles.
  QStringList Read() const { return {"group", Q(Group), "xover", "1-"}; }
  QString Url(const char* PortVar) const { return Q("nntps://" + Host + ":" + Env(PortVar)); }

  std::string Host, Group, Secret;
  int Articles = 0;
  QTemporaryDir Dir;
};

TEST_F(NntpCliTlsTool, ReadsTheGroupOverImplicitTlsAndStartTls) {
  struct TRoute {
    const char* Name;
    QStringList Args;
  };
  // Two implicit TLS routes use the nntps port and two STARTTLS routes use ZK_NNTP_STARTTLS_PORT.
  // Each route must list every article and show the 211 reply on stderr.
  const TRoute Routes[] = {
      {"nntps url", {"--host", Url("ZK_NNTPS_PORT")}},
      {"--tls", {"--tls", "--host", Q(Host), "--port", Q(Env("ZK_NNTPS_PORT"))}},
      {"--starttls", {"--starttls", "--host", Q(Host), "--port", Q(Env("ZK_NNTP_STARTTLS_PORT"))}},
      {"--starttls with nntp url", {"--starttls", "--host", Q("nntp://" + Host + ":" + Env("ZK_NNTP_STARTTLS_PORT"))}},
  };
  for (const TRoute& R : Routes) {
    SCOPED_TRACE(R.Name);
    const TResult Res = RunCli(R.Args + Ca() + Read());
    ASSERT_EQ(Res.Exit, 0) << Res.Err;
    EXPECT_EQ(Lines(Res.Out), Articles) << Res.Out;
    EXPECT_NE(Res.Err.find("\n211 "), std::string::npos) << Res.Err;
  }
  // The server named by the environment, as a URL.
  QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
  // The URL carries the TLS port, and the run succeeds although NNTPPORT names the plain port, so
  // the URL's port is the one used.
  E.insert("NNTPSERVER", Url("ZK_NNTPS_PORT"));
  E.insert("NNTPPORT", Q(Env("ZK_NNTP_PORT")));  // for a bare host only
  const TResult Res = RunCli(Ca() + Read(), E);
  ASSERT_EQ(Res.Exit, 0) << Res.Err;
  EXPECT_EQ(Lines(Res.Out), Articles);
}

TEST_F(NntpCliTlsTool, LoginFromNetrcOverTls) {
  const QProcessEnvironment E = WithNetrc();
  const QStringList Server = QStringList{"--host", Url("ZK_NNTPS_AUTH_PORT")} + Ca();

  // With --netrc, the login comes from the file NETRC names. The 281 reply in the --trace output
  // shows the login was accepted, and the password must not appear even in the trace.
  TResult Res = RunCli(Server + QStringList{"--netrc", "--trace"} + Read(), E);
  ASSERT_EQ(Res.Exit, 0) << Res.Err;
  EXPECT_EQ(Lines(Res.Out), Articles);
  EXPECT_NE(Res.Err.find("\n281 "), std::string::npos) << Res.Err;
  EXPECT_EQ((Res.Out + Res.Err).find(Secret), std::string::npos) << "the password leaked";

  // Without the login the reader refuses.
  Res = RunCli(Server + Read(), E);
  // The same server without --netrc answers the first step, the group command, with 480, and the
  // run exits with code 1.
  EXPECT_EQ(Res.Exit, 1);
  EXPECT_NE(Res.Err.find("step 1 (group " + Group + ") failed: 480"), std::string::npos) << Res.Err;
}

TEST_F(NntpCliTlsTool, LoginIsRefusedBeforeAnythingIsSent) {
  struct TCase {
    const char* Name;
    mode_t Mode;
    std::string Machine;
    QStringList Args;
    const char* Says;
  };
  const QStringList Plain = {"--host", Q(Host), "--port", Q(Env("ZK_NNTP_PORT"))};
  const TCase Cases[] = {
      {"plain session", 0600, "", Plain + QStringList{"--netrc"}, "a password is sent only over TLS"},
      {"nntp url", 0600, "", QStringList{"--host", Q("nntp://" + Host + ":" + Env("ZK_NNTP_PORT")), "--netrc"},
       "a password is sent only over TLS"},
      {"readable netrc", 0644, "", QStringList{"--host", Url("ZK_NNTPS_AUTH_PORT"), "--netrc"} + Ca(),
       "open to group or others"},
      {"no entry", 0600, "news.example.org", QStringList{"--host", Url("ZK_NNTPS_AUTH_PORT"), "--netrc"} + Ca(),
       "no login for"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // WithNetrc rewrites the same file for every case with that case's mode and machine.
    const TResult Res = RunCli(C.Args + Read(), WithNetrc(C.Mode, C.Machine));
    EXPECT_EQ(Res.Exit, 2) << Res.Err;
    EXPECT_NE(Res.Err.find(C.Says), std::string::npos) << Res.Err;
    EXPECT_EQ((Res.Out + Res.Err).find(Secret), std::string::npos) << "the password leaked";
    EXPECT_TRUE(Res.Out.empty());
  }
}

// Each failure ends the run before a command goes out and says why.
TEST_F(NntpCliTlsTool, FailedHandshakesSayWhy) {
  struct TCase {
    const char* Name;
    const char* PortVar;  // empty: the case's own port
    QStringList Args;
    const char* Says;
  };
  // Only the first case leaves out Ca(), so the certificate is checked against the system
  // authorities alone.
  const TCase Cases[] = {
      // The test authority is not among the system's.
      {"unknown authority", "ZK_NNTPS_PORT", {}, "TLS: certificate of 127.0.0.1 is not trusted"},
      {"plain server", "ZK_NNTP_PORT", Ca(), "TLS: the server does not speak TLS"},
      {"wrong host", "ZK_TLS_WRONGHOST_PORT", Ca(), "TLS: certificate is not for 127.0.0.1"},
      {"expired", "ZK_TLS_EXPIRED_PORT", Ca(), "TLS: certificate of 127.0.0.1 has expired"},
      {"other authority", "ZK_TLS_UNKNOWNCA_PORT", Ca(), "TLS: certificate of 127.0.0.1 is not trusted"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A missing port variable drops just that case, and counts as a failure only when the services
    // are required.
    if (Env(C.PortVar).empty()) {
      if (testsupport::ServicesRequired()) ADD_FAILURE() << C.PortVar << " is not set: the TLS peers are not running";
      continue;
    }
    const TResult Res = RunCli(QStringList{"--host", Url(C.PortVar), "--timeout", "20"} + C.Args + Read());
    EXPECT_EQ(Res.Exit, 3) << Res.Err;
    // Every failure must read "cannot connect to <host> port <port>: " followed by the case's
    // reason, with code 3 and nothing on stdout.
    EXPECT_NE(Res.Err.find("cannot connect to " + Host + " port " + Env(C.PortVar) + ": " + C.Says),
              std::string::npos)
        << Res.Err;
    EXPECT_TRUE(Res.Out.empty());
  }
}

// Uses no fixture, so it runs without any server. Each option set, followed by the date command,
// must be refused as a usage error with code 2 and a message containing the given phrase.
TEST(NntpCliTlsUsage, ContradictoryTlsOptionsAreRefused) {
  struct TCase {
    QStringList Args;
    const char* Says;
  };
  const TCase Cases[] = {
      {{"--tls", "--starttls", "--host", "127.0.0.1"}, "exclude each other"},
      {{"--starttls", "--host", "nntps://127.0.0.1"}, "leave out --starttls"},
      {{"--tls", "--host", "nntp://127.0.0.1"}, "give it as nntps://"},
      {{"--ca-file", "/dev/null", "--host", "127.0.0.1"}, "--ca-file needs"},
      {{"--host", "nntps://127.0.0.1/pl.comp.lang.delphi"}, "only host and port"},
      {{"--host", "nntps://user@127.0.0.1"}, "~/.netrc"},
      {{"--netrc", "--user", "anna", "--tls", "--host", "127.0.0.1"}, "exclude each other"},
  };
  for (const TCase& C : Cases) {
    const TResult Res = RunCli(C.Args + QStringList{"date"});
    EXPECT_EQ(Res.Exit, 2) << C.Args.join(' ').toStdString() << ": " << Res.Err;
    EXPECT_NE(Res.Err.find(C.Says), std::string::npos) << C.Args.join(' ').toStdString() << ": " << Res.Err;
  }
  QProcessEnvironment E = QProcessEnvironment::systemEnvironment();
  // A URL with a path in NNTPSERVER is refused too, and the message names the variable.
  E.insert("NNTPSERVER", "nntps://127.0.0.1:563/group");
  const TResult Res = RunCli({"date"}, E);
  EXPECT_EQ(Res.Exit, 2) << Res.Err;
  EXPECT_NE(Res.Err.find("$NNTPSERVER"), std::string::npos) << Res.Err;
}

}  // namespace
