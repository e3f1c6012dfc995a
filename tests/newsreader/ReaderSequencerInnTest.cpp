// The request sequencing against the local news server and its corpus: the
// group overview, the filtered author and the articles whose headers the
// article scan treats with care.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ReaderHarness.h"
#include "nntp/Netrc.h"
#include "platform/CodePage.h"

namespace {

using testsupport::Env;

// Copies the QString's UTF-16 code units as they are, S.size() of them, so a character outside the
// basic plane stays two units; the result compares directly with the view's std::u16string header
// and body lines.
std::u16string Utf16(const QString& S) { return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), S.size()); }

// Each test starts from a harness already connected to the local server, with the group overview
// loaded and the manifest's article list read in file order.
class ReaderSequencerInn : public ::testing::Test {
 protected:
  // Without the port, the manifest path, or a group equal to TReaderSequencer::kGroupName, the
  // test is skipped, or failed when testsupport::ServicesRequired() says the servers must be up; a
  // manifest for another group would describe articles the sequencer never asks for.
  void SetUp() override {
    const std::string Port = Env("ZK_NNTP_PORT");
    const std::string Manifest = Env("ZK_NNTP_MANIFEST");
    if (Port.empty() || Manifest.empty() || Env("ZK_NNTP_GROUP") != TReaderSequencer::kGroupName) {
      if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_PORT/MANIFEST/GROUP not set: the news server is not up";
      GTEST_SKIP() << "no news server";
    }
    QFile File(QString::fromStdString(Manifest));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << Manifest;
    // Any missing key along groups, the group name and its fields yields an empty object, so Last
    // stays 0 and the ASSERT_GT below stops the test instead of comparing against nothing.
    const QJsonObject Group =
        QJsonDocument::fromJson(File.readAll()).object()["groups"].toObject()[TReaderSequencer::kGroupName].toObject();
    Last = Group["last"].toInt();
    for (const auto& A : Group["articles"].toArray()) Articles.push_back(A.toObject());
    // More than 300 articles keeps the overview window away from article 1, so the tests see a
    // start of Last-300: with Last 1000 the overview asks from 700 and article 699 lies outside
    // it.
    ASSERT_GT(Last, 300);
    // The one-argument harness starts the first session itself; the wait below only polls, for up
    // to 20000 ms, until nodes exist and the sequencer is idle.
    H = std::make_unique<TReaderHarness>(std::stoi(Port));
    ASSERT_TRUE(testsupport::RunUntil([this] { return !H->View.Nodes.empty() && !H->Seq.Busy(); }, 20000));
  }

  // Returns the first article in manifest order whose features list contains Feature, or an empty
  // object that callers assert against.
  QJsonObject WithFeature(const char* Feature) const {
    for (const auto& A : Articles)
      if (A["features"].toArray().contains(QString(Feature))) return A;
    return {};
  }
  // The view keeps captions as narrow strings in the system code page, so the expected caption is
  // converted the same way before any comparison.
  static std::string Caption(const QJsonObject& A) {
    return codepage::FromUtf16(codepage::SystemCodePage(), Utf16(A["subject_text"].toString()));
  }

  int Last = 0;
  // Every article of the group as the manifest lists them; each test filters by number, references
  // and features itself.
  std::vector<QJsonObject> Articles;
  std::unique_ptr<TReaderHarness> H;
};

// Rebuilds the sequencer's overview rule from the manifest: thread starters (no references)
// numbered Last-300 or higher, minus the filtered author, in manifest order, which the comparison
// takes to be the server's order.
TEST_F(ReaderSequencerInn, OverviewShowsTheThreadStartersOfTheLast300WithoutTheFilteredAuthor) {
  std::vector<std::string> Expected;
  for (const auto& A : Articles) {
    if (A["number"].toInt() < Last - 300 || !A["references"].toArray().isEmpty()) continue;
    if (A["features"].toArray().contains(QString("filtered-author"))) continue;
    Expected.push_back(Caption(A));
  }
  // An empty expectation would let an empty tree pass, so at least one starter must fall in the
  // window.
  ASSERT_FALSE(Expected.empty());
  EXPECT_EQ(H->View.Captions(nullptr), Expected);
  EXPECT_TRUE(H->Errors.empty());
}

TEST_F(ReaderSequencerInn, ArticlesShowTheirHeadersAndBodyRight) {
  // Each feature names an article whose headers need special handling; From and Body are the
  // expected sender line and first body line after decoding.
  struct {
    const char* Feature;
    std::u16string From;
    std::u16string Body;
  } const Cases[] = {
      {"no-content-type", u"Jan Kowalski <jan.kowalski@example.invalid>",
       u"Treść w UTF-8 bez nagłówka: Zażółć gęślą jaźń"},
      {"no-charset", u"Jan Kowalski <jan.kowalski@example.invalid>", u"Café – naïve €5"},
      {"charset-upper-flowed", u"Anna Wiśniewska <ania@example.invalid>", u"Zażółć gęślą jaźń"},
      {"folded-subject", u"Zofia Źdźbło <zofia@example.invalid>", u"Zażółć gęślą jaźń"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Feature);
    const QJsonObject A = WithFeature(C.Feature);
    ASSERT_FALSE(A.isEmpty());
    // The node is found by caption, so the caption computed from the manifest must match the one
    // the overview produced.
    const TArticleNode Node = H->View.Node(Caption(A));
    ASSERT_NE(Node, nullptr);
    H->Select(Node);
    ASSERT_TRUE(H->WaitIdle());
    // The header pane holds exactly two lines, sender then subject; the subject is checked against
    // the manifest's decoded text.
    EXPECT_EQ(H->View.Headers, (std::vector<std::u16string>{C.From, Utf16(A["subject_text"].toString())}));
    ASSERT_FALSE(H->View.Body.empty());
    EXPECT_EQ(H->View.Body.front(), C.Body);
    // No replies: the expand mark goes.
    EXPECT_FALSE(H->View.Find(Node)->HasChildren);
  }
  EXPECT_TRUE(H->Errors.empty());
}

// A filtered reply is left out of the children while the other direct replies to the same parent
// stay, in manifest order.
TEST_F(ReaderSequencerInn, ReplyFromTheFilteredAuthorIsNotAChild) {
  QJsonObject Filtered;
  // Later matches overwrite earlier ones, so the last filtered reply in the manifest is used.
  for (const auto& A : Articles)
    if (A["features"].toArray().contains(QString("filtered-author")) && !A["references"].toArray().isEmpty())
      Filtered = A;
  ASSERT_FALSE(Filtered.isEmpty());
  // The last References entry is the direct parent; earlier entries are older ancestors.
  const QString Parent = Filtered["references"].toArray().last().toString();
  std::int32_t ParentNumber = 0;
  std::vector<std::string> Replies;
  for (const auto& A : Articles) {
    if (A["message_id"].toString() == Parent) ParentNumber = A["number"].toInt();
    const QJsonArray Refs = A["references"].toArray();
    // Direct replies only: the parent must be the last reference, as the XPAT pattern ending in
    // the parent's message ID selects.
    if (!Refs.isEmpty() && Refs.last().toString() == Parent && !A["features"].toArray().contains(QString("filtered-author")))
      Replies.push_back(Caption(A));
  }
  // Both must be found, or the comparison below would prove nothing.
  ASSERT_NE(ParentNumber, 0);
  ASSERT_FALSE(Replies.empty());
  // The thread starter may be older than the overview: its record is made here.
  TWezelArticleInfo Starter(ParentNumber, Utf16(Parent), u"", u"", u"", u"", -1, -1);
  H->Select(&Starter);
  ASSERT_TRUE(H->WaitIdle());
  // Children are listed under the locally made record, so Captions takes its address rather than a
  // tree node.
  EXPECT_EQ(H->View.Captions(&Starter), Replies);
  EXPECT_TRUE(H->Errors.empty());
}

}  // namespace

namespace {

// The reader that lets only the test login read, over TLS: the first GROUP
// is answered "480", the login comes from a netrc file, and the overview and
// an article then arrive as from the open reader.
TEST(ReaderSequencerInnTls, LoginAskedForIsGivenFromNetrc) {
  // The four variables give the TLS port, the CA file, the login and a file holding the password;
  // any one missing skips the test, or fails it when services are required.
  for (const char* Name : {"ZK_NNTPS_AUTH_PORT", "ZK_TLS_CA", "ZK_NNTP_AUTH_USER", "ZK_NNTP_AUTH_PASSFILE"})
    if (Env(Name).empty()) {
      if (testsupport::ServicesRequired()) FAIL() << Name << " is not set: the TLS readers are not running";
      GTEST_SKIP() << Name << " is not set: the TLS readers are not running";
    }
  // The directory and the netrc in it are removed when Dir goes out of scope.
  QTemporaryDir Dir;
  ASSERT_TRUE(Dir.isValid());
  const std::string NetrcFile = Dir.filePath("netrc").toStdString();
  {
    // Only the first line of the password file is read, so its trailing newline is not part of the
    // password.
    std::ifstream In(Env("ZK_NNTP_AUTH_PASSFILE"));
    std::string Password;
    std::getline(In, Password);
    std::ofstream(NetrcFile) << "machine 127.0.0.1 login " << Env("ZK_NNTP_AUTH_USER") << " password " << Password
                             << "\n";
    ::chmod(NetrcFile.c_str(), 0600);
  }
  // Built with false and connected explicitly below, so the credential source and TLS settings are
  // in place before the first command.
  TReaderHarness H(std::stoi(Env("ZK_NNTPS_AUTH_PORT")), false);
  // The lambda copies the path, so lookups stay valid after this block.
  H.Seq.SetCredentialSource([NetrcFile](const std::string& Host) { return NetrcLookup(NetrcFile, Host); });
  H.Cli.SetUseTls(true);
  H.Cli.SetTlsCaFile(Env("ZK_TLS_CA"));
  H.Cli.Connect();
  // Stops on an idle sequencer or on a reported error, so a refused login ends the wait early
  // instead of running out the 20000 ms.
  ASSERT_TRUE(testsupport::RunUntil([&] { return !H.Seq.Busy() || !H.Errors.empty(); }, 20000));
  // The streamed Errors.front() is evaluated only when the assertion fails, which is when Errors
  // is non-empty.
  ASSERT_TRUE(H.Errors.empty()) << H.Errors.front();
  ASSERT_FALSE(H.View.Nodes.empty()) << H.Cli.ErrorMessage();
  EXPECT_TRUE(H.Cli.TlsActive());

  // A selection is a new session: it logs in again and shows the article.
  H.Select(H.View.Nodes.front()->Record.get());
  ASSERT_TRUE(H.WaitIdle());
  EXPECT_TRUE(H.Errors.empty()) << H.Errors.front();
  EXPECT_FALSE(H.View.Headers.empty());
  EXPECT_FALSE(H.View.Body.empty());
}

}  // namespace
