// The newsreader window offscreen, talking to the fake news server.
#include "newsreader/ui/ZorniakForm.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeNewsServer.h"
#include "newsreader/ui/ArticleImages.h"
#include "newsreader/ui/ExceptionReport.h"
#include "newsreader/ui/KonfiguracjaForm.h"
#include "nntp/NntpCli.h"
#include "platform/Messages.h"
#include "support/EventLoop.h"
#include "textview/RichEdit98.h"

namespace {

using testsupport::RunUntil;

// An author the form's filter drops: articles from it never appear in the tree.
const char* kFiltered = "Reklama <reklama@example.invalid>";

TFakeArticle Article(std::int32_t Number, std::string Subject, std::string References = "",
                     std::vector<std::string> Body = {"Body line"}) {
  TFakeArticle A;
  A.Number = Number;
  // The same form as Id(N), so References built with Id point at the numbered article.
  A.MessageID = "<a" + std::to_string(Number) + "@test.invalid>";
  A.Subject = std::move(Subject);
  A.From = "Jan <jan@test.invalid>";
  A.References = std::move(References);
  A.Body = std::move(Body);
  return A;
}

// Must match the MessageID form used by Article.
std::string Id(std::int32_t Number) { return "<a" + std::to_string(Number) + "@test.invalid>"; }

// True when the body pane marks the character at Column of line Line as
// part of a URL (underlined in the link colour).
bool MarkedAt(TRichEdit98& Pane, int Line, int Column) {
  // Each pane line is one text block; an invalid block or one without layout counts as unmarked.
  const QTextBlock B = Pane.document()->findBlockByNumber(Line);
  if (!B.isValid() || !B.layout()) return false;
  // A column is marked when it falls in a format range [start, start + length) that underlines.
  for (const QTextLayout::FormatRange& R : B.layout()->formats())
    if (R.start <= Column && Column < R.start + R.length && R.format.fontUnderline()) return true;
  return false;
}

// Lines are joined with "\r" and no trailing separator, so an empty pane gives an empty string and
// one line gives that line alone.
std::u16string Lines(TRichEdit98& Pane) {
  std::u16string Out;
  for (int I = 0; I < Pane.WideLines().Count(); ++I) Out += (I ? u"\r" : u"") + Pane.WideLines().Get(I);
  return Out;
}

// Turns UTF-8 source literals into UTF-16 for comparison with the panes.
std::u16string U(const char* Utf8) { return QString::fromUtf8(Utf8).toStdU16String(); }

// Exception reports are collected instead of shown; any report left at the end fails the test.
class ZorniakFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationExceptionReport([this](std::exception_ptr E) { FReports.push_back(ExceptionText(E)); });
  }
  void TearDown() override {
    // The form is destroyed while the collector is still installed, so a report raised during
    // destruction is still counted.
    FForm.reset();
    SetApplicationExceptionReport(nullptr);
    // front() runs only when the expectation fails, that is when a report exists.
    EXPECT_TRUE(FReports.empty()) << FReports.front();
  }

  // Opens the window on the fake server and waits for the overview.
  void Open() {
    // The form reads the server and port from the environment as it is built, so both are set
    // before construction.
    qputenv("NNTPSERVER", "127.0.0.1");
    qputenv("NNTPPORT", QByteArray::number(FServer.Port()));
    FForm = std::make_unique<TZorniakForm>(nullptr);
    ASSERT_TRUE(Settled()) << "the overview never ended";
  }
  // Idle means both no session under way in the sequencer and no response awaited by the client,
  // which can still be receiving an article while its first lines are shown.
  bool Settled(int TimeoutMs = 10000) {
    return RunUntil([this] { return !FForm->Sequencer().Busy() && FForm->NntpCli1->State() != nntpWaitingResponse; },
                    TimeoutMs);
  }
  QTreeWidget* Tree() { return FForm->TreeView1; }
  QTreeWidgetItem* Top(int Index) { return Tree()->topLevelItem(Index); }
  // Without a parent, the top-level captions; otherwise that item's children, in tree order.
  std::vector<std::string> Captions(QTreeWidgetItem* Parent = nullptr) {
    std::vector<std::string> Out;
    const int Count = Parent ? Parent->childCount() : Tree()->topLevelItemCount();
    for (int I = 0; I < Count; ++I)
      Out.push_back((Parent ? Parent->child(I) : Top(I))->text(0).toStdString());
    return Out;
  }
  // Setting the current item starts a selection session; the wait covers the whole session.
  void Select(QTreeWidgetItem* Item) {
    Tree()->setCurrentItem(Item);
    ASSERT_TRUE(Settled()) << "the selection never ended";
  }
  std::u16string Header() { return Lines(*FForm->OpisRiEd); }
  std::u16string Body() { return Lines(*FForm->RichEdit981); }
  // The expand mark is the ShowIndicator policy, shown even on items without children.
  bool Marked(QTreeWidgetItem* Item) { return Item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator; }

  // Declared before FForm, so it is destroyed after the form.
  FakeNewsServer FServer;
  std::unique_ptr<TZorniakForm> FForm;
  std::vector<std::string> FReports;
};

TEST_F(ZorniakFormTest, ControlsCarryTheirNamesAndSettings) {
  FServer.Add(Article(1, "One"));
  Open();
  TZorniakForm& F = *FForm;
  EXPECT_EQ(F.windowTitle(), "Zorniak");
  EXPECT_TRUE(F.isWindow());
  // Building the form does not show it.
  EXPECT_FALSE(F.isVisible()) << "a new window is hidden";
  EXPECT_EQ(F.geometry(), QRect(298, 106, 571, 334));
  EXPECT_FALSE(F.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(F.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(F.windowFlags() & Qt::WindowCloseButtonHint);
  for (const char* Name : {"TreeView1", "Splitter1", "StatusBar1", "ZawartoscPanel", "ZawartoscOpisPanel",
                           "OpisRiEd", "RichEdit981", "MainMenu1", "PopupMenu1"})
    EXPECT_NE(F.findChild<QWidget*>(Name), nullptr) << Name;
  EXPECT_EQ(F.findChild<QTreeWidget*>("TreeView1")->indentation(), 19);
  EXPECT_EQ(F.Splitter1->handleWidth(), 3);
  EXPECT_EQ(F.ZawartoscOpisPanel->height(), 41);
  EXPECT_EQ(F.StatusBar1->height(), 19);
  EXPECT_TRUE(F.PopupMenu1->actions().isEmpty());

  // "&Niusy" is disabled, so "&Konfiguracja" cannot be chosen from the menu.
  ASSERT_EQ(F.MainMenu1->actions().size(), 1);
  EXPECT_EQ(F.MainMenu1->actions()[0]->text(), "&Niusy");
  EXPECT_FALSE(F.MainMenu1->actions()[0]->isEnabled());
  EXPECT_EQ(F.Konfiguracja1->text(), "&Konfiguracja");

  TRichEdit98& Opis = *F.OpisRiEd;
  EXPECT_FALSE(Opis.isEnabled());
  EXPECT_TRUE(Opis.ReadOnly());
  EXPECT_TRUE(Opis.ParentColor());
  EXPECT_EQ(Opis.BorderStyle(), bsNone);
  EXPECT_EQ(Opis.AutoURLDetect(), adNone);
  EXPECT_EQ(Opis.InputFormat(), ifRTF);
  EXPECT_EQ(Opis.OutputFormat(), ofRTF);
  EXPECT_FALSE(Opis.PlainRTF());

  TRichEdit98& Body = *F.RichEdit981;
  EXPECT_TRUE(Body.isEnabled());
  EXPECT_FALSE(Body.ReadOnly());
  EXPECT_EQ(Body.AutoURLDetect(), adDefault);
  EXPECT_EQ(Body.ScrollBars(), ssBoth);
  EXPECT_EQ(Body.InputFormat(), ifUnicode);
  EXPECT_EQ(Body.OutputFormat(), ofUnicode);
  EXPECT_TRUE(Body.PlainRTF());
  for (TRichEdit98* Pane : {&Opis, &Body}) {
    SCOPED_TRACE(Pane->objectName().toStdString());
    EXPECT_FALSE(Pane->WordWrap());
    EXPECT_EQ(Pane->UndoLimit(), 0);
    EXPECT_FALSE(Pane->ShowSelectionBar());
    EXPECT_FALSE(Pane->SelectedInOut());
    EXPECT_EQ(Pane->Language(), 1045);
    EXPECT_EQ(Pane->LangOptions(), static_cast<TLangOptions>(loAutoFont));
    EXPECT_EQ(Pane->URLColor(), clBlue);
    EXPECT_EQ(Pane->URLCursor(), crHandPoint);
    // Both panes carry the same twelve URL schemes in this order.
    ASSERT_EQ(Pane->CustomURLs().Count(), 12);
    const std::vector<std::string> Schemes = {"e-mail", "http",     "file",   "mailto", "ftp",  "https",
                                              "gopher", "nntp",     "prospero", "telnet", "news", "wais"};
    for (int I = 0; I < 12; ++I) EXPECT_EQ(Pane->CustomURLs().Items(I).Name, Schemes[static_cast<size_t>(I)]);
  }

  ASSERT_NE(F.ImMale, nullptr);
  // Each of the 54 images is 16 by 16, 32-bit and transparent at the corner.
  EXPECT_EQ(F.ImMale->Count(), 54);
  for (int I = 0; I < F.ImMale->Count(); ++I) {
    const QImage Image = F.ImMale->Image(I);
    EXPECT_EQ(Image.size(), QSize(16, 16)) << I;
    EXPECT_EQ(Image.depth(), 32) << I;
    EXPECT_EQ(qAlpha(Image.pixel(0, 0)), 0) << I << ": no background colour";
  }
  EXPECT_NE(F.ImMale->Image(8), F.ImMale->Image(10)) << "a closed and an open book";
  // Index 54 is past the end and gives a null image.
  EXPECT_TRUE(F.ImMale->Image(54).isNull());
}

TEST_F(ZorniakFormTest, TreeShowsThreadStartersWithBooksAndExpandMarks) {
  FServer.Add(Article(1, "=?iso-8859-2?Q?Za=BF=F3=B3=E6?= one"));
  FServer.Add(Article(2, "Re: one", Id(1)));
  TFakeArticle Ad = Article(3, "Buy now");
  Ad.From = kFiltered;
  FServer.Add(Ad);
  // An empty subject still makes a node, with an empty caption.
  FServer.Add(Article(4, ""));
  Open();
  // The caption is the decoded subject in the system's 8-bit code page.
  const std::string Zazoc = QString::fromUtf8("Zażółć one").toLocal8Bit().toStdString();
  const std::u16string Subject = QString::fromUtf8("Zażółć one").toStdU16String();
  // Article 2 is a reply and article 3 comes from the filtered author, so two starters remain.
  ASSERT_EQ(Tree()->topLevelItemCount(), 2);
  // Only the first three UTF-16 units of the caption are compared; the record below must hold the
  // full subject.
  EXPECT_EQ(Top(0)->text(0).toStdU16String().substr(0, 3), Subject.substr(0, 3));
  EXPECT_EQ(TZorniakForm::NodeOf(Top(0))->Subject, Subject) << "the record keeps the full subject";
  EXPECT_EQ(TZorniakForm::NodeOf(Top(0))->ArticleNumber, 1);
  EXPECT_EQ(Top(1)->text(0), "");
  EXPECT_EQ(TZorniakForm::NodeOf(Top(1))->ArticleNumber, 4);
  for (QTreeWidgetItem* Item : {Top(0), Top(1)}) {
    EXPECT_TRUE(Marked(Item));
    // Index 8 is the normal image and 10 the selected one, matching the icon checks below.
    EXPECT_EQ(TZorniakForm::ImageIndexOf(Item), 8);
    EXPECT_EQ(TZorniakForm::SelectedIndexOf(Item), 10);
    EXPECT_EQ(Item->icon(0).pixmap(16, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32),
              FForm->ImMale->Image(8));
    EXPECT_EQ(Item->icon(0).pixmap(16, QIcon::Selected).toImage().convertToFormat(QImage::Format_ARGB32),
              FForm->ImMale->Image(10));
  }
  EXPECT_EQ(FServer.Sessions().at(0), (std::vector<std::string>{"GROUP pl.comp.lang.delphi", "XOVER 1-"}))
      << "a group whose last number is below 300 is read from 1";
}

TEST_F(ZorniakFormTest, SelectionFillsThePanesAndAddsTheDirectReplies) {
  TFakeArticle Starter = Article(1, "=?iso-8859-2?Q?Za=BF=F3=B3=E6?=\r\n =?iso-8859-2?Q?_g=EA=B6l=B1?= folded",
                                 "", {"Zobacz http://example.com/a i tyle.", "", "Koniec"});
  Starter.From = "=?iso-8859-2?Q?Pawe=B3?= <pawel@test.invalid>";
  Starter.ExtraHeaders = {"Content-Type: text/plain; charset=iso-8859-2; format=flowed"};
  // Raw iso-8859-2 bytes, which the Content-Type header names for conversion.
  Starter.Body[2] = "Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1";
  FServer.Add(Starter);
  FServer.Add(Article(2, "Re: first reply", Id(1)));
  FServer.Add(Article(3, "Re: reply to the reply", Id(1) + " " + Id(2)));
  FServer.Add(Article(4, "Re: second reply", Id(1)));
  Open();
  ASSERT_EQ(Tree()->topLevelItemCount(), 1);
  Select(Top(0));

  EXPECT_EQ(Header(), U("Paweł <pawel@test.invalid>\rZażółć gęślą folded")) << "a folded Subject shows whole";
  EXPECT_EQ(Body(), U("Zobacz http://example.com/a i tyle.\r\rZażółć gęślą jaźń"))
      << "charset=iso-8859-2; format=flowed converts as iso-8859-2";
  // "Zobacz " fills columns 0 to 6, so the URL starts at column 7: column 2 lies in the plain
  // word, column 9 inside the URL.
  EXPECT_FALSE(MarkedAt(*FForm->RichEdit981, 0, 2));
  EXPECT_TRUE(MarkedAt(*FForm->RichEdit981, 0, 9)) << "the URL is marked";
  // The header pane has URL detection off, so the same column is unmarked there.
  EXPECT_FALSE(MarkedAt(*FForm->OpisRiEd, 0, 9));

  // Article 3's last reference is Id(2), so it is no direct reply of article 1.
  EXPECT_EQ(Captions(Top(0)), (std::vector<std::string>{"Re: first reply", "Re: second reply"}))
      << "direct replies only, in server order";
  EXPECT_TRUE(Marked(Top(0)));
  for (int I = 0; I < 2; ++I) {
    // New children get the expand mark and the closed-book image until they are selected
    // themselves.
    EXPECT_TRUE(Marked(Top(0)->child(I)));
    EXPECT_EQ(TZorniakForm::ImageIndexOf(Top(0)->child(I)), 8);
  }
  const std::vector<std::string> Last = FServer.Sessions().back();
  EXPECT_EQ(Last, (std::vector<std::string>{"GROUP pl.comp.lang.delphi", "ARTICLE 1",
                                            "XPAT References 1- *" + Id(1), "XOVER 2", "XOVER 4"}));

  // The reply to the reply comes when its parent is selected.
  Select(Top(0)->child(0));
  // Selecting the first reply runs XPAT for Id(2), which matches article 3.
  EXPECT_EQ(Captions(Top(0)->child(0)), std::vector<std::string>{"Re: reply to the reply"});
  // Back to the starter: its replies are appended again.
  Select(Top(0));
  EXPECT_EQ(Captions(Top(0)), (std::vector<std::string>{"Re: first reply", "Re: second reply", "Re: first reply",
                                                       "Re: second reply"}));
}

TEST_F(ZorniakFormTest, MouseAndKeyboardSelectionsStartTheSequence) {
  FServer.Add(Article(1, "First", "", {"Text of 1"}));
  FServer.Add(Article(2, "Second", "", {"Text of 2"}));
  Open();
  // The form must be shown so the rows and the viewport have real geometry for the click.
  FForm->show();
  ASSERT_TRUE(RunUntil([this] { return FForm->isVisible() && Tree()->viewport()->isVisible(); }));
  // A click on the second node.
  const QPoint At = Tree()->visualItemRect(Top(1)).center();
  QMouseEvent Press(QEvent::MouseButtonPress, At, Tree()->viewport()->mapToGlobal(At), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent Release(QEvent::MouseButtonRelease, At, Tree()->viewport()->mapToGlobal(At), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // A press and a release at the centre of the second row, sent straight to the viewport.
  QApplication::sendEvent(Tree()->viewport(), &Press);
  QApplication::sendEvent(Tree()->viewport(), &Release);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Body(), u"Text of 2");
  // The Up key moves to the first.
  QKeyEvent Up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  // Up moves the current item to the first row, starting a second selection session.
  QApplication::sendEvent(Tree(), &Up);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Tree()->currentItem(), Top(0));
  EXPECT_EQ(Body(), u"Text of 1");
  EXPECT_EQ(FServer.Sessions().size(), 3u) << "the overview, then one session per selection";
}

TEST_F(ZorniakFormTest, LongBodyArrivesWholeAndInOrder) {
  // More lines than one insertion takes, empty ones among them.
  std::vector<std::string> Body;
  std::u16string Expected;
  for (int I = 0; I < 1500; ++I) {
    Body.push_back(I % 100 == 7 ? "" : "line " + std::to_string(I));
    Expected += (I ? u"\r" : u"") + QString::fromStdString(Body.back()).toStdU16String();
  }
  FServer.Add(Article(1, "Long", "", Body));
  Open();
  Select(Top(0));
  // All 1500 lines arrive as separate pane lines.
  EXPECT_EQ(FForm->RichEdit981->WideLines().Count(), 1500);
  EXPECT_TRUE(this->Body() == Expected);
}

TEST_F(ZorniakFormTest, BodyShowsWhileTheArticleIsStillComing) {
  // Fewer lines than one batch before the server stops: they reach the pane
  // without waiting for the rest of the article.
  std::vector<std::string> Body;
  for (int I = 0; I < 300; ++I) Body.push_back("line " + std::to_string(I));
  FServer.Add(Article(1, "Slow", "", Body));
  Open();
  FServer.HoldAfter("line 39\r\n");
  Tree()->setCurrentItem(Top(0));
  EXPECT_TRUE(RunUntil([this] { return FForm->RichEdit981->WideLines().Count() >= 40; }, 5000))
      << "the pane stayed at " << FForm->RichEdit981->WideLines().Count() << " lines";
  // Exactly 40: nothing past the hold point has arrived.
  EXPECT_EQ(FForm->RichEdit981->WideLines().Count(), 40);
  EXPECT_EQ(FForm->NntpCli1->State(), nntpWaitingResponse) << "the article is still coming";
  FServer.Release();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(FForm->RichEdit981->WideLines().Count(), 300);
  EXPECT_EQ(FForm->RichEdit981->WideLines().Get(299), u"line 299");
}

TEST_F(ZorniakFormTest, WithoutAHostASelectionClearsThePanesAndConnectsNowhere) {
  FServer.Add(Article(1, "First", "", {"Text of 1"}));
  FServer.Add(Article(2, "Second", "", {"Text of 2"}));
  Open();
  Select(Top(0));
  ASSERT_EQ(Body(), u"Text of 1");
  // An empty host leaves the next selection nowhere to connect.
  FForm->NntpCli1->SetHost("");
  Tree()->setCurrentItem(Top(1));
  // A fixed 50 ms run instead of Settled, since no session should start.
  testsupport::RunFor(50);
  EXPECT_EQ(Body(), u"");
  EXPECT_EQ(Header(), u"");
  EXPECT_EQ(FForm->NntpCli1->State(), nntpNotConnected) << "the session was aborted";
  // Two sessions: the overview and the first selection.
  EXPECT_EQ(FServer.Sessions().size(), 2u) << "and no new one opened";
  EXPECT_FALSE(FForm->property("zkBusy").toBool()) << "nothing is under way";
}

TEST_F(ZorniakFormTest, ExpandMarkGoesWhenNoReplyIsShown) {
  FServer.Add(Article(1, "Lonely"));
  FServer.Add(Article(2, "Answered by an ad"));
  TFakeArticle Ad = Article(3, "Re: Answered by an ad", Id(2));
  Ad.From = kFiltered;
  FServer.Add(Ad);
  Open();
  ASSERT_EQ(Captions(), (std::vector<std::string>{"Lonely", "Answered by an ad"}));
  struct TCase {
    const char* Name;
    int Row;
  };
  // Row 0 has no reply at all; row 1's only reply comes from the filtered author, so its XOVER
  // line is dropped. Both end with the mark gone and no children.
  for (const TCase& Case : {TCase{"xpat-finds-nothing", 0}, TCase{"only-reply-filtered", 1}}) {
    SCOPED_TRACE(Case.Name);
    EXPECT_TRUE(Marked(Top(Case.Row)));
    Select(Top(Case.Row));
    EXPECT_FALSE(Marked(Top(Case.Row)));
    EXPECT_EQ(Top(Case.Row)->childCount(), 0);
  }
}

TEST_F(ZorniakFormTest, NodeNumberedZeroIsFetchedByMessageId) {
  TFakeArticle A = Article(7, "By id");
  FServer.Add(A);
  Open();
  // A record numbered 0 whose message ID has the form Article uses; AddArticleNode takes ownership
  // of it.
  auto Record = std::make_unique<TWezelArticleInfo>(0, U("<a7@test.invalid>"), U("By id"), U("Jan"), U(""),
                                                    U(""), 1, 10);
  QTreeWidgetItem* Item = FForm->AddArticleNode("By id", std::move(Record), true, 8, 10, nullptr);
  Select(Item);
  // The session's second command fetches by message ID instead of number.
  EXPECT_EQ(FServer.Sessions().back().at(1), "ARTICLE <a7@test.invalid>");
  EXPECT_EQ(Body(), U("Body line"));
}

TEST_F(ZorniakFormTest, HeaderPaneKeepsTheNormalTextColourWhileDisabled) {
  // A subject of wide letters puts many text pixels into the header pane.
  FServer.Add(Article(1, "MMMMMMMMMMMMMMMMMMMM"));
  Open();
  Select(Top(0));
  TRichEdit98& Opis = *FForm->OpisRiEd;
  ASSERT_FALSE(Opis.isEnabled());
  const QColor Normal = Opis.palette().color(QPalette::Active, QPalette::Text);
  // The disabled text colour equals the active one.
  EXPECT_EQ(Opis.palette().color(QPalette::Disabled, QPalette::Text), Normal);
  // What is drawn: the darkest pixel of the pane is the normal text colour,
  // not the greyed one a disabled widget would use.
  FForm->resize(571, 334);
  // The darkest grey value in the rendered viewport stands for the drawn text colour.
  const QImage Shot = Opis.viewport()->grab().toImage();
  int Darkest = 255;
  for (int Y = 0; Y < Shot.height(); ++Y)
    for (int X = 0; X < Shot.width(); ++X) Darkest = std::min(Darkest, qGray(Shot.pixel(X, Y)));
  const int Grey = qGray(QApplication::palette().color(QPalette::Disabled, QPalette::Text).rgb());
  // The darkest pixel must be within 40 grey levels of the normal text and more than 40 below the
  // disabled grey: black text at 0 passes when that grey is above 40.
  EXPECT_LE(Darkest, qGray(Normal.rgb()) + 40);
  EXPECT_LT(Darkest, Grey - 40);
}

TEST_F(ZorniakFormTest, FiftyQuickSelectionsEndWithTheLastOneShown) {
  for (int N = 1; N <= 5; ++N) FServer.Add(Article(N, "Thread " + std::to_string(N), "", {"Text of " + std::to_string(N)}));
  // Each thread N has a reply numbered 10 + N, so every session goes through XPAT and one XOVER.
  for (int N = 1; N <= 5; ++N) FServer.Add(Article(10 + N, "Re: Thread " + std::to_string(N), Id(N)));
  Open();
  ASSERT_EQ(Tree()->topLevelItemCount(), 5);
  Select(Top(0));  // the panes make their inner objects on first use
  // Snapshot of the form's child objects once the panes have made theirs.
  const QList<QObject*> ObjectsBefore = FForm->findChildren<QObject*>();
  // Each selection lets the loop run a little, so earlier sessions are caught
  // at every stage: resolving, connecting, reading the group, the article.
  for (int I = 0; I < 50; ++I) {
    Tree()->setCurrentItem(Top(I % 5));
    // Runs the loop 0 to 6 ms, so each new selection catches the previous session at a different
    // stage.
    testsupport::RunFor(I % 7);
  }
  ASSERT_TRUE(Settled());
  // Another 50 ms lets queued work finish before the objects are compared.
  testsupport::RunFor(50);
  // I = 49 is the last selection: 49 % 5 = 4, the fifth row, "Thread 5".
  const int LastRow = 49 % 5;
  EXPECT_EQ(Body(), U(("Text of " + std::to_string(LastRow + 1)).c_str()));
  EXPECT_EQ(FForm->Sequencer().SelectedNode(), TZorniakForm::NodeOf(Top(LastRow)));
  // At least the reply numbered 15.
  EXPECT_GE(Top(LastRow)->childCount(), 1);
  EXPECT_TRUE(FReports.empty()) << "no error report for a user who only clicked";
  const QList<QObject*> ObjectsAfter = FForm->findChildren<QObject*>();
  // Every object must have existed before the burst: interrupted sessions leave nothing behind.
  for (QObject* O : ObjectsAfter)
    EXPECT_TRUE(ObjectsBefore.contains(O)) << "left behind: " << O->metaObject()->className() << " "
                                           << O->objectName().toStdString();
  // No platform message is left queued.
  EXPECT_EQ(PendingMessageCount(), 0);
  EXPECT_EQ(FServer.Sessions().back().at(1), "ARTICLE " + std::to_string(LastRow + 1));
}

TEST_F(ZorniakFormTest, FailingHandlerReachesTheReportAndTheWindowCarriesOn) {
  FServer.Add(Article(1, "One"));
  Open();
  // The client is idle after the overview; a greeting out of turn makes the
  // handler send GROUP to a client that is not ready for it.
  FForm->NntpCli1->Abort();
  FForm->NntpCli1->OnSessionConnected(FForm->NntpCli1, 0);
  // The handler's exception reaches the collector as its message text, and nothing else is
  // reported.
  ASSERT_EQ(FReports, std::vector<std::string>{"Not ready for GROUP"});
  FReports.clear();
  // A predicate that is never true makes RunUntil just run the loop for 50 ms.
  RunUntil([] { return false; }, 50);
  Select(Top(0));
  EXPECT_EQ(Body(), U("Body line")) << "the window carries on";
}

// Settings and servers the window cannot use reach the report; nothing is
// sent that should not be.
TEST_F(ZorniakFormTest, ServerItCannotUseIsReported) {
  // A URL with a path names no server: nothing connects.
  qputenv("NNTPSERVER", "nntps://127.0.0.1:" + QByteArray::number(FServer.Port()) + "/pl.comp.lang.delphi");
  // Construction alone reads the setting; the error is reported and no connection is made.
  FForm = std::make_unique<TZorniakForm>(nullptr);
  RunUntil([] { return false; }, 50);
  ASSERT_EQ(FReports.size(), 1u);
  EXPECT_NE(FReports[0].find("only host and port"), std::string::npos) << FReports[0];
  EXPECT_TRUE(FServer.Sessions().empty());
  EXPECT_FALSE(FForm->property("zkBusy").toBool());
  FReports.clear();
  // The form goes before the server is set up for the second half.
  FForm.reset();

  // A server that asks for a login over plain text gets no password.
  FServer.Add(Article(1, "One"));
  FServer.RequireLogin("anna", "s3cret");
  // A plain nntp URL with host and port only is accepted.
  qputenv("NNTPSERVER", "nntp://127.0.0.1:" + QByteArray::number(FServer.Port()));
  FForm = std::make_unique<TZorniakForm>(nullptr);
  ASSERT_TRUE(RunUntil([this] { return !FReports.empty(); }, 10000));
  EXPECT_NE(FReports[0].find("a password is sent only over TLS"), std::string::npos) << FReports[0];
  // Only the refused GROUP reaches the server, never AUTHINFO.
  EXPECT_EQ(FServer.Commands(), std::vector<std::string>{"GROUP pl.comp.lang.delphi"});
  EXPECT_EQ(Tree()->topLevelItemCount(), 0);
  EXPECT_FALSE(FForm->property("zkBusy").toBool());
  // Cleared so TearDown's check passes after the expected report.
  FReports.clear();
}

TEST_F(ZorniakFormTest, KonfiguracjaOpensTheDialogModallyWhenThereIsOne) {
  Open();
  // KonfiguracjaForm is a global pointer; while it is null the click does nothing.
  FForm->Konfiguracja1Click(FForm.get());  // no dialog yet: nothing happens
  TKonfiguracjaForm Dialog(nullptr);
  KonfiguracjaForm = &Dialog;
  bool ShownModal = false;
  // singleShot(0) fires inside the dialog's own modal loop, so it can see the dialog open and then
  // reject it to end that loop.
  QTimer::singleShot(0, &Dialog, [&] {
    ShownModal = Dialog.isVisible() && Dialog.isModal();
    Dialog.reject();
  });
  FForm->Konfiguracja1Click(FForm.get());
  // Reset before Dialog leaves scope, so the global never points at a destroyed dialog.
  KonfiguracjaForm = nullptr;
  EXPECT_TRUE(ShownModal);
  EXPECT_EQ(Dialog.AdresSerweraEdit->text(), "AdresSerweraEdit") << "closing it changes nothing";
}

TEST(ExceptionReportTest, ShowsAMessageBoxAndWritesToStandardError) {
  QWidget Owner;
  std::vector<QWidget*> Adopted;
  // Installs a report that shows a box under Owner and hands each box to the adopt callback.
  InstallWindowedExceptionReport(&Owner, [&](QWidget* W) { Adopted.push_back(W); });
  testing::internal::CaptureStderr();
  // GuardedCall catches the exception and passes it to the installed report, which also writes it
  // to the captured stderr.
  GuardedCall([] { throw NntpException("Not ready for XOVER"); });
  const std::string Err = testing::internal::GetCapturedStderr();
  // Removed before the checks, so a failing assertion cannot leave the report installed for later
  // tests.
  SetApplicationExceptionReport(nullptr);
  EXPECT_NE(Err.find("Not ready for XOVER"), std::string::npos);
  const QList<QMessageBox*> Boxes = Owner.findChildren<QMessageBox*>();
  ASSERT_EQ(Boxes.size(), 1);
  EXPECT_EQ(Boxes[0]->text(), "Not ready for XOVER");
  EXPECT_EQ(Boxes[0]->icon(), QMessageBox::Critical);
  EXPECT_TRUE(Boxes[0]->isVisible());
  EXPECT_FALSE(Boxes[0]->isModal()) << "the report does not block the loop it came from";
  EXPECT_EQ(Adopted, std::vector<QWidget*>{Boxes[0]});
}

TEST(KonfiguracjaFormTest, StubDialogAsDefined) {
  // The stub's texts equal the widgets' object names, and each label is the buddy of its edit.
  TKonfiguracjaForm Form(nullptr);
  EXPECT_EQ(Form.windowTitle(), "Konfiguracja");
  EXPECT_EQ(Form.GroupBox1->title(), "Serwer");
  EXPECT_EQ(Form.Label1->text(), "Adres");
  EXPECT_EQ(Form.Label1->buddy(), Form.AdresSerweraEdit);
  EXPECT_EQ(Form.Label2->buddy(), Form.PortSerweraEdit);
  EXPECT_EQ(Form.AdresSerweraEdit->text(), "AdresSerweraEdit");
  EXPECT_EQ(Form.PortSerweraEdit->text(), "PortSerweraEdit");
  EXPECT_EQ(Form.BitBtn1->text(), "BitBtn1");
  EXPECT_EQ(Form.BitBtn3->text(), "BitBtn3");
  EXPECT_EQ(Form.size(), QSize(425, 175));
}

}  // namespace
