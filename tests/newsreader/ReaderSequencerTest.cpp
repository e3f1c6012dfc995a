// The newsreader's request sequencing without a window: the request-done
// table as data, the routing of data lines, and whole selections driven by a
// real TNntpCli against a small news server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeNewsServer.h"
#include "ReaderHarness.h"
#include "newsreader/ReaderSequencer.h"
#include "nntp/NntpCli.h"
#include "support/EventLoop.h"

namespace {

using testsupport::RunFor;
using testsupport::RunUntil;

// ---------------------------------------------------------------------------
// The request-done table.

enum TSelection { NoNode, Node42, Node0, NodeMinus1 };

// One row of the request-done table: the state the sequencer is brought to, the completion fed to
// it, and what must follow.
struct TDoneCase {
  const char* Name;
  // Which article number the selected node carries: 42, 0 (fetched by message ID) or -1 (a bare
  // ARTICLE), or no selection at all.
  TSelection Selected;
  std::vector<TNntpRequest> Before;  // completions handled after the session connected
  std::vector<std::string> XPatLines;  // fed before the first XPAT completion
  bool Reselected;                     // a new selection before the completion under test
  // The completion under test, fed after the Before completions and the optional reselection.
  TNntpRequest Rq;
  // The group's last article number and whether the client is ready for another command; NotReady
  // stands for completions of a session that is no longer current.
  TRequestFacts Facts;
  std::string Line;  // the command answered; empty: none
  // Whether exactly one mark update, clearing the selected node's expand mark, reaches the view
  // during the completion under test.
  bool MarkCleared;
  // Receive mode after the completion: 1 while article lines go to the panes, 0 otherwise.
  std::int32_t ReceiveMode;
  // Whether a session is still under way after the completion.
  bool Busy;
};

TEST(ReaderSequencer, RequestDoneTable) {
  // Last number 1000 puts the overview start at 1000 - 300 = 700, as the first case expects.
  const TRequestFacts Ready{1000, true};
  const TRequestFacts NotReady{1000, false};
  // XHdr lines carry the article number first; only it is kept, whether a space or a tab follows.
  const std::vector<std::string> OneReply = {"17 <id@host>"};
  // Three replies leave 17, 18 and 19 pending: the XPAT completion asks XOVER 17 and the next
  // XOVER completion asks XOVER 18.
  const std::vector<std::string> ThreeReplies = {"17 <id@host>", "18 <x@y> <id@host>", "19\t<id@host>"};
  // The overview starts at last minus 300 but not below 1: 250 and 300 both give 1-, 302 gives 2-.
  // One pending reply clears the mark already at the XPAT completion, three do not; an empty XPAT
  // result clears it and ends the session. Abort and other completions leave the sequencer busy, a
  // failed connect does not.
  const TDoneCase Cases[] = {
      {"group-done-no-selection", NoNode, {}, {}, false, nntpGroup, Ready, "XOVER 700-", false, 0, true},
      {"group-done-last-250", NoNode, {}, {}, false, nntpGroup, {250, true}, "XOVER 1-", false, 0, true},
      {"group-done-last-300", NoNode, {}, {}, false, nntpGroup, {300, true}, "XOVER 1-", false, 0, true},
      {"group-done-last-302", NoNode, {}, {}, false, nntpGroup, {302, true}, "XOVER 2-", false, 0, true},
      // A GROUP that failed leaves no last number: there is nothing to list.
      {"group-failed", NoNode, {}, {}, false, nntpGroup, {-1, true}, "", false, 0, false},
      {"group-empty", NoNode, {}, {}, false, nntpGroup, {0, true}, "", false, 0, false},
      {"group-done-selected", Node42, {}, {}, false, nntpGroup, Ready, "ARTICLE 42", false, 1, true},
      {"group-done-number-0", Node0, {}, {}, false, nntpGroup, Ready, "ARTICLE <id@host>", false, 1, true},
      {"group-done-number-minus-1", NodeMinus1, {}, {}, false, nntpGroup, Ready, "ARTICLE", false, 1, true},
      {"article-done", Node42, {nntpGroup}, {}, false, nntpArticleByNumber, Ready, "XPAT References 1- *<id@host>",
       false, 0, true},
      {"article-by-id-done", Node0, {nntpGroup}, {}, false, nntpArticleByID, Ready, "XPAT References 1- *<id@host>",
       false, 0, true},
      {"xpat-done-empty", Node42, {nntpGroup, nntpArticleByNumber}, {}, false, nntpXPat, Ready, "", true, 0, false},
      {"xpat-done-one", Node42, {nntpGroup, nntpArticleByNumber}, OneReply, false, nntpXPat, Ready, "XOVER 17", true,
       0, true},
      {"xpat-done-three", Node42, {nntpGroup, nntpArticleByNumber}, ThreeReplies, false, nntpXPat, Ready, "XOVER 17",
       false, 0, true},
      {"xover-done-next-pending", Node42, {nntpGroup, nntpArticleByNumber, nntpXPat}, ThreeReplies, false, nntpXOver,
       Ready, "XOVER 18", false, 0, true},
      {"xover-done-last-pending", Node42, {nntpGroup, nntpArticleByNumber, nntpXPat}, OneReply, false, nntpXOver,
       Ready, "", false, 0, false},
      {"xover-done-overview", NoNode, {nntpGroup}, {}, false, nntpXOver, Ready, "", false, 0, false},
      {"abort-done", Node42, {}, {}, true, nntpAbort, NotReady, "", false, 0, true},
      {"connect-failed", Node42, {}, {}, true, nntpConnect, NotReady, "", false, 0, false},
      {"other-request-done", NoNode, {}, {}, false, nntpDate, Ready, "", false, 0, true},
      // Completions that are not the current session's start nothing and change nothing.
      {"stale-client-not-ready", Node42, {}, {}, false, nntpGroup, NotReady, "", false, 0, true},
      {"stale-article-while-reading", Node42, {nntpGroup}, {}, false, nntpArticleByNumber, NotReady, "", false, 1,
       true},
      {"stale-kind-not-awaited", Node42, {}, {}, false, nntpXOver, Ready, "", false, 0, true},
      {"stale-after-new-selection", Node42, {nntpGroup}, {}, true, nntpArticleByNumber, Ready, "", false, 1, true},
      {"stale-xpat-after-new-selection", Node42, {nntpGroup, nntpArticleByNumber}, {}, true, nntpXPat, Ready, "",
       false, 0, true},
  };
  // Each case builds its own node, view and sequencer, so no state carries from one row to the
  // next.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWezelArticleInfo Node(C.Selected == Node0 ? 0 : C.Selected == NodeMinus1 ? -1 : 42, u"<id@host>", u"S", u"F",
                           u"D", u"", 1, 1);
    TRecordingView View;
    TReaderSequencer Seq(View);
    // Selecting before SessionConnected makes the session an article session; with no selection it
    // reads the overview.
    if (C.Selected != NoNode) Seq.Select(&Node);
    // Every session starts with GROUP, whatever is selected.
    EXPECT_EQ(Seq.SessionConnected().Line(), "GROUP pl.comp.lang.delphi");
    // XHdr lines are fed once, just before the first XPAT completion, whether that is in Before or
    // under test; an XOVER case then sees the pending list left after XPAT took its first entry.
    bool LinesFed = false;
    auto Complete = [&](TNntpRequest Rq, const TRequestFacts& Facts) {
      if (Rq == nntpXPat && !LinesFed) {
        for (const auto& L : C.XPatLines) Seq.XHdrLine(L);
        LinesFed = true;
      }
      return Seq.RequestDone(Rq, Facts);
    };
    // Before completions are always Ready and bring the sequencer to the stage the case is about.
    for (TNntpRequest Rq : C.Before) Complete(Rq, Ready);
    // Marks from the Before completions are dropped so the check sees only the completion under
    // test.
    View.Marks.clear();
    // A second Select of the same node starts a new session, so the completion under test belongs
    // to an older one.
    if (C.Reselected) Seq.Select(&Node);
    const TReaderCommand Next = Complete(C.Rq, C.Facts);
    EXPECT_EQ(Next.Line(), C.Line);
    // A command without a line must be of kind None, and any line must come with a real command.
    EXPECT_EQ(Next.Kind == TReaderCommand::None, C.Line.empty());
    const std::vector<std::pair<TArticleNode, bool>> Cleared = {{&Node, false}};
    // decltype(Cleared){} is the empty list: no mark change at all.
    EXPECT_EQ(View.Marks, C.MarkCleared ? Cleared : decltype(Cleared){});
    EXPECT_EQ(Seq.ReceiveMode(), C.ReceiveMode);
    EXPECT_EQ(Seq.Busy(), C.Busy);
  }
}

// Follows a node numbered 0 through one session: ArticleByID with the bare ID, XPat with a
// wildcard ending in the bracketed ID, XOVER with the number from the XHdr line.
TEST(ReaderSequencer, CommandCarriesItsArguments) {
  TRecordingView View;
  TReaderSequencer Seq(View);
  TWezelArticleInfo Node(0, u"<a@b>", u"S", u"F", u"D", u"", 1, 1);
  Seq.Select(&Node);
  Seq.SessionConnected();
  // Default-constructed facts are enough to advance the session here.
  const TReaderCommand Article = Seq.RequestDone(nntpGroup, {});
  EXPECT_EQ(Article.Kind, TReaderCommand::ArticleByID);
  EXPECT_EQ(Article.Text, "a@b");  // the client adds the brackets
  // InHeaders is true right after the ARTICLE request, before any article line arrives.
  EXPECT_TRUE(Seq.InHeaders());
  const TReaderCommand XPat = Seq.RequestDone(nntpArticleByID, {});
  EXPECT_EQ(XPat.Kind, TReaderCommand::XPat);
  EXPECT_EQ(XPat.Text, "*<a@b>");
  Seq.XHdrLine("123 <a@b>");
  EXPECT_EQ(Seq.PendingArticles(), std::vector<std::string>{"123"});
  // Taking the number for XOVER removes it from the pending list, which is then empty.
  const TReaderCommand XOver = Seq.RequestDone(nntpXPat, {});
  EXPECT_EQ(XOver.Kind, TReaderCommand::XOver);
  EXPECT_EQ(XOver.Text, "123");
  EXPECT_TRUE(Seq.PendingArticles().empty());
}

// Select(nullptr) resets only what belongs to one article: charset back to utf-8, the Content-Type
// continuation and the selected node; pending numbers and the author filter stay.
TEST(ReaderSequencer, SelectResetsTheArticleStateOnly) {
  TRecordingView View;
  TReaderSequencer Seq(View);
  TWezelArticleInfo Node(42, u"<a@b>", u"S", u"F", u"D", u"", 1, 1);
  Seq.Select(&Node);
  Seq.SessionConnected();
  Seq.RequestDone(nntpGroup, {});
  // The first Content-Type sets the charset; the second ends in ";", so a parameter is expected on
  // the next line and ContentTypeContinues becomes true.
  Seq.MessageLine("Content-Type: text/plain; charset=iso-8859-2");
  Seq.MessageLine("Content-Type: text/plain;");
  Seq.RequestDone(nntpArticleByNumber, {});
  Seq.XHdrLine("7 <a@b>");
  EXPECT_TRUE(Seq.ContentTypeContinues());
  Seq.Select(nullptr);
  EXPECT_EQ(Seq.Charset(), "utf-8");
  EXPECT_FALSE(Seq.ContentTypeContinues());
  EXPECT_EQ(Seq.SelectedNode(), nullptr);
  EXPECT_EQ(Seq.PendingArticles(), std::vector<std::string>{"7"});
  // The filter still holds only its default entry.
  EXPECT_EQ(Seq.AuthorFilter(), std::vector<std::string>{TReaderSequencer::kDefaultAuthorFilter});
}

// ---------------------------------------------------------------------------
// Data lines.

TEST(ReaderSequencer, OverviewLinesBuildTheTree) {
  TRecordingView View;
  TReaderSequencer Seq(View);
  Seq.SessionConnected();
  // Last 1000 with no selection puts the sequencer in overview mode, where each line is an XOVER
  // record of tab-separated fields: number, subject, from, date, message ID, references, bytes,
  // lines.
  Seq.RequestDone(nntpGroup, {1000, true});
  // "Advert" is dropped for its author; "Shouting" has the same address in upper case and is kept,
  // so the author match is case-sensitive; the reply has references and is no starter; the empty
  // line still makes a node.
  const char* Lines[] = {
      "1\tStarter\tjan@example.org\tD\t<1@h>\t\t10\t1",
      "2\tRe: Starter\tola@example.org\tD\t<2@h>\t<1@h>\t10\t1",
      "3\tAdvert\tReklama <reklama@example.invalid>\tD\t<3@h>\t\t10\t1",
      "4\tShouting\tREKLAMA@EXAMPLE.INVALID\tD\t<4@h>\t\t10\t1",
      "",
  };
  for (const char* L : Lines) Seq.MessageLine(L);
  // Thread starters only, the filtered author left out, server order kept.
  EXPECT_EQ(View.Captions(nullptr), (std::vector<std::string>{"Starter", "Shouting", ""}));
  // A line without fields gives an empty caption and article number -1.
  EXPECT_EQ(View.Find(View.Node(""))->Record->ArticleNumber, -1);
  // Every overview node gets the expand mark until a selection shows it has no reply.
  for (const auto& N : View.Nodes) EXPECT_TRUE(N->HasChildren);

  // While a node is selected every overview line becomes its child.
  TArticleNode Starter = View.Node("Starter");
  Seq.Select(Starter);
  Seq.SessionConnected();
  Seq.RequestDone(nntpGroup, {});
  Seq.RequestDone(nntpArticleByNumber, {});
  // The XHdr lines queue 2 and 5; the XPAT completion asks for 2, the first XOVER completion for
  // 5.
  Seq.XHdrLine("2 <1@h>");
  Seq.XHdrLine("5 <1@h>");
  EXPECT_EQ(Seq.RequestDone(nntpXPat, {}).Line(), "XOVER 2");
  Seq.MessageLine(Lines[1]);
  EXPECT_EQ(Seq.RequestDone(nntpXOver, {}).Line(), "XOVER 5");
  // A child line from the filtered author is dropped, leaving one child.
  Seq.MessageLine("5\tAlso advert\treklama@example.invalid\tD\t<5@h>\t<1@h>\t10\t1");
  // No pending number is left, so no command follows.
  EXPECT_EQ(Seq.RequestDone(nntpXOver, {}).Line(), "");
  EXPECT_EQ(View.Captions(Starter), std::vector<std::string>{"Re: Starter"});
}

// Only the first filter entry is compared: the address as a second entry filters nothing, the same
// address in front filters the next line.
TEST(ReaderSequencer, OnlyTheFirstFilterEntryCounts) {
  TRecordingView View;
  TReaderSequencer Seq(View);
  Seq.AuthorFilter().push_back("jan@example.org");
  Seq.MessageLine("1\tKept\tjan@example.org\tD\t<1@h>\t\t10\t1");
  Seq.AuthorFilter().front() = "jan@example.org";
  Seq.MessageLine("2\tDropped\tjan@example.org\tD\t<2@h>\t\t10\t1");
  EXPECT_EQ(View.Captions(nullptr), std::vector<std::string>{"Kept"});
}

// With a node selected, the GROUP completion switches to receive mode 1: From and Subject go to
// the header pane, Content-Type sets the charset, the empty line ends the headers and the body
// line converts with iso-8859-2.
TEST(ReaderSequencer, ArticleLinesGoToThePanes) {
  TRecordingView View;
  TReaderSequencer Seq(View);
  TWezelArticleInfo Node(42, u"<a@b>", u"S", u"F", u"D", u"", 1, 1);
  Seq.Select(&Node);
  Seq.SessionConnected();
  Seq.RequestDone(nntpGroup, {});
  EXPECT_EQ(Seq.ReceiveMode(), 1);
  for (const char* L : {"From: Jan", "Subject: Hi", "Content-Type: text/plain; charset=iso-8859-2", "", "\xBF\xF3\xB3w"})
    Seq.MessageLine(L);
  EXPECT_EQ(View.Headers, (std::vector<std::u16string>{u"Jan", u"Hi"}));
  EXPECT_EQ(View.Body, std::vector<std::u16string>{u"żółw"});
  // Article lines never reach the tree.
  EXPECT_TRUE(View.Nodes.empty());
  // The ARTICLE completion returns to mode 0.
  Seq.RequestDone(nntpArticleByNumber, {});
  EXPECT_EQ(Seq.ReceiveMode(), 0);
}

// ---------------------------------------------------------------------------
// Whole selections: a real client, the sequencer in the window's place.

TFakeArticle Article(std::int32_t Number, std::string Subject, std::string References = {},
                     std::string From = "Jan <jan@example.org>") {
  TFakeArticle A;
  A.Number = Number;
  // Message IDs take the form <N@test>, so References written as "<N@test>" point at the article
  // numbered N.
  A.MessageID = "<" + std::to_string(Number) + "@test>";
  A.Subject = std::move(Subject);
  A.From = std::move(From);
  A.References = std::move(References);
  // One body line naming the number, which the tests compare against.
  A.Body = {"Body of " + std::to_string(Number)};
  return A;
}

using TCommands = std::vector<std::string>;

// Article 2 is a reply and no starter, so two nodes appear; last number 250 gives an overview from
// 1.
TEST(ReaderSequencerSession, GroupEndingAt250AsksForTheOverviewFromOne) {
  FakeNewsServer Server;
  Server.Add(Article(1, "First"));
  Server.Add(Article(2, "Re: First", "<1@test>"));
  Server.Add(Article(250, "Last"));
  TReaderHarness H(Server.Port());
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 2 && !H.Seq.Busy(); }, 10000));
  EXPECT_EQ(Server.Sessions().at(0), (TCommands{"GROUP pl.comp.lang.delphi", "XOVER 1-"}));
  EXPECT_EQ(H.View.Captions(nullptr), (TCommands{"First", "Last"}));
  EXPECT_TRUE(H.Errors.empty());
}

TEST(ReaderSequencerSession, ThreadExpansion) {
  FakeNewsServer Server;
  Server.Add(Article(1, "Alone"));
  Server.Add(Article(2, "Asked"));
  Server.Add(Article(3, "Re: Asked", "<2@test>"));
  Server.Add(Article(4, "Re: Re: Asked", "<2@test> <3@test>"));
  Server.Add(Article(5, "Re: Asked again", "<2@test>"));
  TReaderHarness H(Server.Port());
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 2 && !H.Seq.Busy(); }, 10000));
  TArticleNode Alone = H.View.Node("Alone"), Asked = H.View.Node("Asked");

  // An XPAT with no result clears the expand mark.
  H.Select(Alone);
  ASSERT_TRUE(H.WaitIdle());
  // With no XPAT result no XOVER follows.
  EXPECT_EQ(Server.Sessions().back(),
            (TCommands{"GROUP pl.comp.lang.delphi", "ARTICLE 1", "XPAT References 1- *<1@test>"}));
  EXPECT_FALSE(H.View.Find(Alone)->HasChildren);
  EXPECT_EQ(H.View.Body, std::vector<std::u16string>{u"Body of 1"});

  // Direct replies become children, one XOVER each; a reply to a reply does not.
  H.Select(Asked);
  ASSERT_TRUE(H.WaitIdle());
  // The XPAT pattern ends in <2@test>, so article 4, whose References end in <3@test>, is not
  // matched; articles 3 and 5 get one XOVER each.
  EXPECT_EQ(Server.Sessions().back(), (TCommands{"GROUP pl.comp.lang.delphi", "ARTICLE 2",
                                                 "XPAT References 1- *<2@test>", "XOVER 3", "XOVER 5"}));
  EXPECT_EQ(H.View.Captions(Asked), (TCommands{"Re: Asked", "Re: Asked again"}));
  EXPECT_TRUE(H.View.Find(Asked)->HasChildren);

  // Selecting it again appends the replies again.
  H.Select(Alone);
  ASSERT_TRUE(H.WaitIdle());
  H.Select(Asked);
  ASSERT_TRUE(H.WaitIdle());
  EXPECT_EQ(H.View.Captions(Asked), (TCommands{"Re: Asked", "Re: Asked again", "Re: Asked", "Re: Asked again"}));
  EXPECT_TRUE(H.Errors.empty());
}

TEST(ReaderSequencerSession, ReplyFilteredByAuthorClearsTheMark) {
  FakeNewsServer Server;
  Server.Add(Article(10, "Question"));
  Server.Add(Article(11, "Re: Question", "<10@test>", "Reklama <reklama@example.invalid>"));
  TReaderHarness H(Server.Port());
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 1 && !H.Seq.Busy(); }, 10000));
  TArticleNode Question = H.View.Node("Question");
  H.Select(Question);
  ASSERT_TRUE(H.WaitIdle());
  // XOVER 11 is still sent; only its line is dropped, and with no child shown the mark goes.
  EXPECT_EQ(Server.Sessions().back().back(), "XOVER 11");
  EXPECT_TRUE(H.View.Captions(Question).empty());
  EXPECT_FALSE(H.View.Find(Question)->HasChildren);
}

TEST(ReaderSequencerSession, ArticleDisplay) {
  FakeNewsServer Server;
  TFakeArticle Flowed = Article(1, "=?iso-8859-2?Q?Za=BF=F3=B3=E6?=");
  Flowed.ExtraHeaders = {"Content-Type: text/plain; charset=iso-8859-2; format=flowed"};
  // The third line starts with a dot and must reach the pane unchanged.
  Flowed.Body = {"Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1", "", ".hidden dot"};
  Server.Add(Flowed);
  // The Subject is folded over CRLF and a leading space and must be unfolded and decoded as one
  // header.
  TFakeArticle Folded = Article(2, "=?utf-8?Q?Zorniak_czyta_?=\r\n =?utf-8?Q?=C5=BC=C3=B3=C5=82w?= dalej");
  Server.Add(Folded);
  TReaderHarness H(Server.Port());
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 2 && !H.Seq.Busy(); }, 10000));

  // "text/plain; charset=iso-8859-2; format=flowed" converts as iso-8859-2.
  H.Select(H.View.Nodes[0]->Record.get());
  ASSERT_TRUE(H.WaitIdle());
  EXPECT_EQ(H.View.Headers, (std::vector<std::u16string>{u"Jan <jan@example.org>", u"Zażółć"}));
  EXPECT_EQ(H.View.Body, (std::vector<std::u16string>{u"Zażółć gęślą jaźń", u"", u".hidden dot"}));

  // A folded Subject shows whole.
  H.Select(H.View.Nodes[1]->Record.get());
  ASSERT_TRUE(H.WaitIdle());
  EXPECT_EQ(H.View.Headers, (std::vector<std::u16string>{u"Jan <jan@example.org>", u"Zorniak czyta żółw dalej"}));
  // The caption may be shortened, so it is compared with the prefix of the whole subject's bytes
  // that has the caption's own length.
  EXPECT_EQ(H.View.Nodes[1]->Caption, std::string("Zorniak czyta \xC5\xBC\xC3\xB3\xC5\x82w dalej").substr(
                                          0, H.View.Nodes[1]->Caption.size()));
  EXPECT_TRUE(H.Errors.empty());
}

TEST(ReaderSequencerSession, QuickSelectionsEndWithTheLastOneShownAndNoRefusal) {
  FakeNewsServer Server;
  for (int I = 1; I <= 5; ++I) Server.Add(Article(I, "Thread " + std::to_string(I)));
  // A reply to thread 1 makes some sessions reach XOVER.
  Server.Add(Article(6, "Re: Thread 1", "<1@test>"));
  TReaderHarness H(Server.Port());
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 5 && !H.Seq.Busy(); }, 10000));
  std::vector<TArticleNode> Starters;
  for (const auto& N : H.View.Nodes) Starters.push_back(N->Record.get());
  // Selections land at every stage of the previous session: before the
  // greeting, during GROUP, ARTICLE, XPAT and XOVER.
  for (int I = 0; I < 50; ++I) {
    // RunFor(I % 7) lets the loop run 0 to 6 ms, so each selection interrupts the previous session
    // at a different stage.
    H.Select(Starters[I % 5]);
    RunFor(I % 7);
  }
  ASSERT_TRUE(H.WaitIdle());
  EXPECT_EQ(H.Errors, TCommands{});
  // The last iteration, I = 49, selects Starters[49 % 5] = Starters[4], "Thread 5".
  EXPECT_EQ(H.Seq.SelectedNode(), Starters[49 % 5]);
  EXPECT_EQ(H.View.Headers, (std::vector<std::u16string>{u"Jan <jan@example.org>", u"Thread 5"}));
  EXPECT_EQ(H.View.Body, std::vector<std::u16string>{u"Body of 5"});
  // Thread 5 has no reply, so its last session ends at XPAT.
  EXPECT_EQ(Server.Sessions().back(),
            (TCommands{"GROUP pl.comp.lang.delphi", "ARTICLE 5", "XPAT References 1- *<5@test>"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// A server that asks for a login ("480"): the credentials for the host, the
// refused request once more, or a clear error.

namespace {

std::function<TNetrcEntry(const std::string&)> Credentials(const char* Login, const char* Password,
                                                            const char* Error = "") {
  return [=](const std::string& Host) {
    TNetrcEntry E;
    E.Error = Error;
    if (Host == "127.0.0.1" && *Login && !*Error) {
      E.Found = true;
      E.Login = Login;
      E.Password = Password;
    }
    return E;
  };
}

}  // namespace

TEST(ReaderSequencerSession, LoginAskedForIsGivenAndTheRequestRepeated) {
  FakeNewsServer Server;
  Server.Add(Article(1, "First"));
  Server.Add(Article(2, "Second"));
  // Built with false and connected below, so the options and the credential source are set first.
  TReaderHarness H(Server.Port(), false);
  // The fake server speaks plain text, so clear-text login must be allowed for the password to go
  // out.
  H.ClearTextAllowed = true;
  H.Seq.SetCredentialSource(Credentials("anna", "s3cret"));
  Server.RequireLogin("anna", "s3cret");
  H.Cli.Connect();
  ASSERT_TRUE(RunUntil([&] { return H.View.Nodes.size() == 2 && !H.Seq.Busy(); }, 10000));
  // The first GROUP is refused, the login sent, the GROUP repeated and then the overview asked
  // from 1.
  EXPECT_EQ(Server.Sessions().at(0), (TCommands{"GROUP pl.comp.lang.delphi", "AUTHINFO USER anna",
                                                "AUTHINFO PASS s3cret", "GROUP pl.comp.lang.delphi", "XOVER 1-"}));
  EXPECT_TRUE(H.Errors.empty()) << H.Errors.front();

  // Every selection is a new session: the article request is refused and repeated the same way.
  H.Select(H.View.Node("Second"));
  ASSERT_TRUE(H.WaitIdle());
  // Each selection opens a new connection that logs in again the same way.
  EXPECT_EQ(Server.Sessions().back(),
            (TCommands{"GROUP pl.comp.lang.delphi", "AUTHINFO USER anna", "AUTHINFO PASS s3cret",
                       "GROUP pl.comp.lang.delphi", "ARTICLE 2", "XPAT References 1- *<2@test>"}));
  EXPECT_EQ(H.View.Body, std::vector<std::u16string>{u"Body of 2"});
  EXPECT_TRUE(H.Errors.empty()) << H.Errors.front();
}

TEST(ReaderSequencerSession, LoginThatCannotBeGivenEndsWithAClearError) {
  struct TCase {
    const char* Name;
    std::function<TNetrcEntry(const std::string&)> Source;
    bool ClearTextAllowed;
    bool Ignored;         // the server accepts the login and still says "480"
    TCommands Commands;   // what reached the server
    const char* Message;  // a part of the error
  };
  // The commands seen when nothing is sent after the refused GROUP.
  const TCommands Refused = {"GROUP pl.comp.lang.delphi"};
  // A wrong password ends after PASS; no entry, a netrc error or a plain session send nothing
  // after the refused GROUP; a server still answering 480 after a good login gets the GROUP
  // repeated once.
  const TCase Cases[] = {
      {"wrong-password", Credentials("anna", "wrong"), true, false,
       {"GROUP pl.comp.lang.delphi", "AUTHINFO USER anna", "AUTHINFO PASS wrong"}, "refused the login"},
      {"no-entry", Credentials("", ""), true, false, Refused, "has no login for it"},
      {"netrc-refused", Credentials("anna", "s3cret", "/home/anna/.netrc holds a password but is open"), true, false,
       Refused, "is open"},
      // A plain session never carries the password.
      {"plain-session", Credentials("anna", "s3cret"), false, false, Refused, "only over TLS"},
      // Repeated once, not for ever.
      {"still-refused", Credentials("anna", "s3cret"), true, true,
       {"GROUP pl.comp.lang.delphi", "AUTHINFO USER anna", "AUTHINFO PASS s3cret", "GROUP pl.comp.lang.delphi"},
       "still asks for a login"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    FakeNewsServer Server;
    Server.Add(Article(1, "First"));
    Server.RequireLogin("anna", "s3cret", C.Ignored);
    TReaderHarness H(Server.Port(), false);
    H.ClearTextAllowed = C.ClearTextAllowed;
    H.Seq.SetCredentialSource(C.Source);
    H.Cli.Connect();
    // Waits for the error rather than idleness, since each case must end with one.
    ASSERT_TRUE(RunUntil([&] { return !H.Errors.empty(); }, 10000));
    EXPECT_FALSE(H.Seq.Busy());
    ASSERT_EQ(H.Errors.size(), 1u);
    EXPECT_NE(H.Errors[0].find(C.Message), std::string::npos) << H.Errors[0];
    // Every message names the host.
    EXPECT_NE(H.Errors[0].find("127.0.0.1"), std::string::npos) << H.Errors[0];
    // Another 100 ms lets any command sent after the error reach the server before the check.
    RunFor(100);
    EXPECT_EQ(Server.Sessions().at(0), C.Commands);
    EXPECT_TRUE(H.View.Nodes.empty());
  }
}

// A connection the TLS checks refused is reported with its reason and sends
// nothing; a refused plain connection stays ignored, as before.
TEST(ReaderSequencerSession, TlsFailureOfTheConnectionIsReported) {
  {
    // The TLS handshake fails: one error naming the host and the reason, and no GROUP in any
    // session.
    FakeNewsServer Server;  // speaks plain NNTP to a TLS client
    Server.Add(Article(1, "First"));
    TReaderHarness H(Server.Port(), false);
    H.Cli.SetUseTls(true);
    H.Cli.Connect();
    ASSERT_TRUE(RunUntil([&] { return !H.Errors.empty(); }, 10000));
    EXPECT_FALSE(H.Seq.Busy());
    ASSERT_EQ(H.Errors.size(), 1u);
    EXPECT_NE(H.Errors[0].find("Cannot connect securely to the news server 127.0.0.1"), std::string::npos)
        << H.Errors[0];
    EXPECT_NE(H.Errors[0].find("does not speak TLS"), std::string::npos) << H.Errors[0];
    RunFor(100);
    for (const auto& Session : Server.Sessions())
      for (const auto& Line : Session) EXPECT_EQ(Line.find("GROUP"), std::string::npos) << Line;
    EXPECT_TRUE(H.View.Nodes.empty());
  }
  {
    int Closed = 0;
    { FakeNewsServer Gone; Closed = Gone.Port(); }
    TReaderHarness H(Closed, false);
    H.Cli.Connect();
    ASSERT_TRUE(RunUntil([&] { return H.Cli.State() == nntpNotConnected; }, 10000));
    // Another 200 ms would let a late error show.
    RunFor(200);
    // Errors[0] is streamed only when the expectation fails, that is when an error exists.
    EXPECT_TRUE(H.Errors.empty()) << H.Errors[0];
  }
}
