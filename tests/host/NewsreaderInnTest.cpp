// The newsreader end to end: the real plug-in in the host stand-in, offscreen,
// reading the demo group from the shared INN server. What is expected comes
// from the corpus manifest.
#include "host/HostWindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/HostMenu.h"
#include "newsreader/ui/ZorniakForm.h"
#include "nntp/NntpCli.h"
#include "platform/Messages.h"
#include "support/EventLoop.h"
#include "textview/RichEdit98.h"

namespace {

using testsupport::RunUntil;

// The manifest group that every test reads and expects the window to show.
const char* kGroup = "pl.comp.lang.delphi";
// Articles from this author are expected to be hidden by the window, so the expectations drop them
// too.
const char* kFilteredAuthor = "reklama@example.invalid";
const QString kPangram = QString::fromUtf8("Zażółć gęślą jaźń");
// The item data role under which the tree stores each node's message-id; it must match the
// window's own role.
constexpr int kMessageIdRole = Qt::UserRole + 3;

struct TManifestArticle {
  int Number = 0;
  QString MessageID;
  QString From;
  QString SubjectText;
  QStringList References;
  QStringList Features;
  bool Has(const char* Feature) const { return Features.contains(Feature); }
};

using testsupport::Env;

// Reads the manifest's articles of kGroup into records sorted by article number. An unreadable
// file gives an empty list, which SetUp turns into a failure. Missing JSON keys read as 0, empty
// strings or empty lists.
std::vector<TManifestArticle> LoadGroup(const std::string& Path) {
  QFile F(QString::fromStdString(Path));
  std::vector<TManifestArticle> Out;
  if (!F.open(QIODevice::ReadOnly)) return Out;
  const QJsonObject Group = QJsonDocument::fromJson(F.readAll()).object()["groups"].toObject()[kGroup].toObject();
  for (const QJsonValue& V : Group["articles"].toArray()) {
    const QJsonObject A = V.toObject();
    TManifestArticle M;
    M.Number = A["number"].toInt();
    M.MessageID = A["message_id"].toString();
    M.From = A["from"].toString();
    M.SubjectText = A["subject_text"].toString();
    for (const QJsonValue& R : A["references"].toArray()) M.References << R.toString();
    for (const QJsonValue& R : A["features"].toArray()) M.Features << R.toString();
    Out.push_back(M);
  }
  // Sorting by number makes manifest order match server order, which the tree-order checks rely
  // on.
  std::sort(Out.begin(), Out.end(), [](const auto& L, const auto& R) { return L.Number < R.Number; });
  return Out;
}

QStringList PaneLines(QPlainTextEdit* Pane) {
  QStringList Lines = Pane->toPlainText().split('\n');
  // A trailing newline would leave an empty last element; dropping it lets a one-line pane compare
  // equal to a one-item list.
  if (!Lines.isEmpty() && Lines.back().isEmpty()) Lines.pop_back();
  return Lines;
}

// Lines as one UTF-8 text, for readable failures.
std::string Text(const QStringList& Lines) { return Lines.join('\n').toStdString(); }

// True when some line of the pane marks a URL (underlined link format).
bool AnyUrlMarked(QPlainTextEdit* Pane) {
  // Blocks without a layout are skipped, and an underlined range of length 0 does not count.
  for (QTextBlock B = Pane->document()->firstBlock(); B.isValid(); B = B.next())
    if (B.layout())
      for (const QTextLayout::FormatRange& R : B.layout()->formats())
        if (R.format.fontUnderline() && R.length > 0) return true;
  return false;
}

class NewsreaderInnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string Host = Env("ZK_NNTP_HOST"), Port = Env("ZK_NNTP_PORT"), Manifest = Env("ZK_NNTP_MANIFEST");
    if (Host.empty() || Port.empty() || Manifest.empty()) {
      if (testsupport::ServicesRequired()) FAIL() << "ZK_NNTP_HOST/PORT/MANIFEST not set: the news server is not up";
      GTEST_SKIP() << "no news server";
    }
    FArticles = LoadGroup(Manifest);
    ASSERT_FALSE(FArticles.empty()) << "manifest without " << kGroup;
    // FById points into FArticles, so the vector must not be resized after this.
    for (const TManifestArticle& A : FArticles) FById[A.MessageID] = &A;
    // The window takes its server from the environment when it is made.
    qputenv("NNTPSERVER", QByteArray::fromStdString(Host));
    qputenv("NNTPPORT", QByteArray::fromStdString(Port));
  }
  void TearDown() override {
    if (FHost) {
      EXPECT_TRUE(FHost->Errors().isEmpty()) << FHost->Errors().join("\n").toStdString();
      // Reports()[0] is read only when the list is not empty, because the streamed message is
      // built only when the expectation fails.
      EXPECT_TRUE(Reports().empty()) << Reports()[0]->text().toStdString();
    }
    FHost.reset();
  }

  // The host with the plug-in, and the newsreader opened from the Help menu
  // with its overview in the tree.
  void Open() {
    // The host is made only here, after SetUp has put the server into the environment. TearDown
    // checks errors only when a host exists.
    FHost = std::make_unique<THostWindow>();
    FHost->SetErrorDialogs(false);
    FHost->show();
    ASSERT_TRUE(FHost->LoadExpert(ZK_PLUGIN_PATH)) << FHost->Errors().join("\n").toStdString();
    QAction* Entry = FindMenuAction(FHost->menuBar(), "HelpProjectExplorerItem");
    ASSERT_NE(Entry, nullptr);
    Entry->trigger();
    // Both title and object name must match; if several widgets match, the last one found is kept.
    for (QWidget* W : QApplication::topLevelWidgets())
      if (W->windowTitle() == "Zorniak" && W->objectName() == "ZorniakForm") FWindow = W;
    ASSERT_NE(FWindow, nullptr);
    FTree = FWindow->findChild<QTreeWidget*>("TreeView1");
    FHeader = FWindow->findChild<QPlainTextEdit*>("OpisRiEd");
    FBody = FWindow->findChild<QPlainTextEdit*>("RichEdit981");
    ASSERT_TRUE(FTree && FHeader && FBody);
    ASSERT_TRUE(Settled()) << "the overview never came";
  }
  // Settled means the tree has top-level nodes and the window's zkBusy property is false, waiting
  // within RunUntil's limit of 30000.
  bool Settled() {
    return RunUntil([this] { return FTree->topLevelItemCount() > 0 && !FWindow->property("zkBusy").toBool(); },
                    30000);
  }
  void Select(QTreeWidgetItem* Item) {
    FTree->setCurrentItem(Item);
    ASSERT_TRUE(RunUntil([this] { return !FWindow->property("zkBusy").toBool(); }, 30000)) << "selection never ended";
  }
  QList<QMessageBox*> Reports() {
    QList<QMessageBox*> Out;
    for (QMessageBox* B : FHost->findChildren<QMessageBox*>())
      if (B->objectName() == "ZorniakExceptionReport") Out << B;
    return Out;
  }
  static QString IdOf(const QTreeWidgetItem* Item) { return Item->data(0, kMessageIdRole).toString(); }
  QTreeWidgetItem* TopById(const QString& Id) {
    for (int I = 0; I < FTree->topLevelItemCount(); ++I)
      if (IdOf(FTree->topLevelItem(I)) == Id) return FTree->topLevelItem(I);
    return nullptr;
  }
  // Returns the first article, in number order, that has the given feature and starts a thread, or
  // nullptr.
  const TManifestArticle* Special(const char* Feature) {
    for (const TManifestArticle& A : FArticles)
      if (A.Has(Feature) && A.References.isEmpty()) return &A;
    return nullptr;
  }
  // The message-ids of Parent's direct replies the window must show, in
  // server order.
  QStringList DirectReplies(const QString& Parent) {
    QStringList Out;
    // Only the last reference counts, so replies to replies are left out. The filtered author's
    // replies are left out too, as the window hides them.
    for (const TManifestArticle& A : FArticles)
      if (!A.References.isEmpty() && A.References.back() == Parent && !A.From.contains(kFilteredAuthor))
        Out << A.MessageID;
    return Out;
  }
  static QStringList ChildIds(QTreeWidgetItem* Item) {
    QStringList Out;
    for (int I = 0; I < Item->childCount(); ++I) Out << IdOf(Item->child(I));
    return Out;
  }

  std::vector<TManifestArticle> FArticles;
  std::map<QString, const TManifestArticle*> FById;
  std::unique_ptr<THostWindow> FHost;
  QWidget* FWindow = nullptr;
  QTreeWidget* FTree = nullptr;
  QPlainTextEdit* FHeader = nullptr;
  QPlainTextEdit* FBody = nullptr;
};

TEST_F(NewsreaderInnTest, OpeningShowsTheThreadStartersOfTheLast300InServerOrder) {
  Open();
  const int Last = FArticles.back().Number;
  QStringList Expected, ExpectedCaptions;
  // Starters are articles numbered from Last - 300 upward with no references and not by the
  // filtered author. For example, with Last 1000 that is numbers 700 to 1000.
  for (const TManifestArticle& A : FArticles)
    if (A.Number >= Last - 300 && A.References.isEmpty() && !A.From.contains(kFilteredAuthor)) {
      Expected << A.MessageID;
      ExpectedCaptions << A.SubjectText;
    }
  ASSERT_GT(Expected.size(), 5);
  QStringList Shown, Captions;
  for (int I = 0; I < FTree->topLevelItemCount(); ++I) {
    Shown << IdOf(FTree->topLevelItem(I));
    Captions << FTree->topLevelItem(I)->text(0);
  }
  EXPECT_EQ(Shown, Expected);
  // Captions are 8-bit text: compare those the system's code page can hold.
  for (int I = 0; I < std::min(Captions.size(), ExpectedCaptions.size()); ++I) {
    // A caption containing '?' is skipped, because it holds characters the code page could not
    // represent.
    if (!Captions[I].contains('?')) {
      EXPECT_EQ(Captions[I].toStdString(), ExpectedCaptions[I].toStdString()) << I;
    }
  }
  // Every starter shows an expand mark, whether or not its replies have been fetched yet.
  for (int I = 0; I < FTree->topLevelItemCount(); ++I)
    EXPECT_EQ(FTree->topLevelItem(I)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

TEST_F(NewsreaderInnTest, SelectingShowsTheDecodedArticleAndItsDirectReplies) {
  Open();
  const TManifestArticle* Folded = Special("folded-subject");
  ASSERT_NE(Folded, nullptr);
  QTreeWidgetItem* Item = TopById(Folded->MessageID);
  ASSERT_NE(Item, nullptr);
  Select(Item);
  EXPECT_EQ(Text(PaneLines(FHeader)), Text({QString::fromUtf8("Zofia Źdźbło <zofia@example.invalid>"), Folded->SubjectText}))
      << "decoded From and the whole folded Subject";
  EXPECT_EQ(Text(PaneLines(FBody)), Text({kPangram})) << "iso-8859-2 converted";

  // A thread starter with replies, and replies to replies, and links.
  const TManifestArticle* Starter = nullptr;
  // Looks for a shown starter with URLs and at least two direct replies, plus some article that
  // references it but whose last reference is another article, that is, a reply to a reply.
  for (int I = 0; I < FTree->topLevelItemCount() && !Starter; ++I) {
    const TManifestArticle* A = FById[IdOf(FTree->topLevelItem(I))];
    if (!A || !A->Has("urls") || DirectReplies(A->MessageID).size() < 2) continue;
    for (const TManifestArticle& R : FArticles)
      if (R.References.contains(A->MessageID) && R.References.back() != A->MessageID) Starter = A;
  }
  ASSERT_NE(Starter, nullptr) << "the corpus has a thread with replies to replies";
  Item = TopById(Starter->MessageID);
  Select(Item);
  EXPECT_EQ(PaneLines(FHeader).value(1), Starter->SubjectText);
  EXPECT_GT(PaneLines(FBody).size(), 1);
  EXPECT_TRUE(AnyUrlMarked(FBody)) << "URLs are marked";
  const QStringList Replies = DirectReplies(Starter->MessageID);
  EXPECT_EQ(ChildIds(Item), Replies) << "direct replies only, in server order";

  // Another node and back: the replies are appended again.
  Select(TopById(Folded->MessageID));
  Select(Item);
  // Reselecting fetches the replies again and appends them after the first set, so each id appears
  // twice in order.
  EXPECT_EQ(ChildIds(Item), Replies + Replies);
}

TEST_F(NewsreaderInnTest, CharsetFallbacksAndFiftyQuickSelections) {
  Open();
  struct TCase {
    const char* Feature;
    QString Body;
  };
  // Each case names a manifest feature and the body text the window must show after decoding.
  const TCase Cases[] = {
      {"no-content-type", QString::fromUtf8("Treść w UTF-8 bez nagłówka: ") + kPangram},
      {"no-charset", QString::fromUtf8("Café – naïve €5")},
      {"charset-upper-flowed", kPangram},
  };
  std::vector<QTreeWidgetItem*> Items;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Feature);
    const TManifestArticle* A = Special(Case.Feature);
    ASSERT_NE(A, nullptr);
    QTreeWidgetItem* Item = TopById(A->MessageID);
    ASSERT_NE(Item, nullptr);
    Select(Item);
    EXPECT_EQ(Text(PaneLines(FBody)), Text({Case.Body}));
    Items.push_back(Item);
  }
  // Fifty selections, each cut short by the next at some stage of its road.
  testing::internal::CaptureStderr();
  for (int I = 0; I < 50; ++I) {
    // I % 3 picks which of the three nodes to select, and I % 9 sets how long the loop runs before
    // the next selection interrupts this one.
    FTree->setCurrentItem(Items[static_cast<size_t>(I) % Items.size()]);
    testsupport::RunFor(I % 9);
  }
  ASSERT_TRUE(RunUntil([this] { return !FWindow->property("zkBusy").toBool(); }, 30000));
  testsupport::RunFor(100);
  const std::string Err = testing::internal::GetCapturedStderr();
  // Nothing may be printed with the Zorniak: prefix while the selections overlap.
  EXPECT_EQ(Err.find("Zorniak:"), std::string::npos) << Err;
  // 49 % 3 is 1, so the last selection is the second case, the no-charset article.
  QTreeWidgetItem* LastItem = Items[49 % Items.size()];
  EXPECT_EQ(FTree->currentItem(), LastItem);
  EXPECT_EQ(Text(PaneLines(FBody)), Text({Cases[49 % std::size(Cases)].Body})) << "the last selection is the one shown";
  EXPECT_EQ(PaneLines(FHeader).value(1), FById[IdOf(LastItem)]->SubjectText);
}

// A node whose number is 0 cannot come from a real server's overview, so the
// window is made here, in this process, and given such a node.
TEST_F(NewsreaderInnTest, NodeNumberedZeroIsFetchedByMessageId) {
  const TManifestArticle* A = Special("folded-subject");
  ASSERT_NE(A, nullptr);
  std::vector<std::string> Reports;
  // The report hook only records calls here; it is reset to nullptr once the form has been
  // destroyed.
  SetApplicationExceptionReport([&](std::exception_ptr) { Reports.push_back("report"); });
  {
    // The form is built directly with no host and reads the server from the environment set in
    // SetUp. The block ends the form's life before the hook is reset.
    TZorniakForm Form(nullptr);
    // On timeout, the message shows the client's state, request type, last reply and node count.
    ASSERT_TRUE(RunUntil([&] { return !Form.Sequencer().Busy() && Form.TreeView1->topLevelItemCount() > 0; }, 30000))
        << "client state " << int(Form.NntpCli1->State()) << ", request " << int(Form.NntpCli1->RequestType())
        << ", last reply " << Form.NntpCli1->LastResponse() << ", nodes " << Form.TreeView1->topLevelItemCount();
    const std::u16string Id = A->MessageID.toStdU16String();
    // A record numbered 0 with the manifest's message-id, empty text fields and both counts set to
    // -1.
    auto Record = std::make_unique<TWezelArticleInfo>(0, Id, u"", u"", u"", u"", -1, -1);
    QTreeWidgetItem* Item = Form.AddArticleNode("by id", std::move(Record), true, 8, 10, nullptr);
    Form.TreeView1->setCurrentItem(Item);
    ASSERT_TRUE(RunUntil([&] { return !Form.Sequencer().Busy(); }, 30000));
    // Two header lines are expected, From then Subject, as in the pane checks above.
    EXPECT_EQ(Form.OpisRiEd->WideLines().Count(), 2);
    EXPECT_EQ(QString::fromStdU16String(Form.OpisRiEd->WideLines().Get(1)), A->SubjectText);
    EXPECT_EQ(QString::fromStdU16String(Form.RichEdit981->WideLines().Get(0)), kPangram);
  }
  SetApplicationExceptionReport(nullptr);
  EXPECT_TRUE(Reports.empty());
}

}  // namespace
