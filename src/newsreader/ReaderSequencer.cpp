/*
 * Drives the reader's request chain as a small state machine. FAwaiting names the completion to
 * act on next; RequestDone checks each completed request against it and returns the next
 * TReaderCommand. Sent records every command it hands out, except logins, in FLast, so that a
 * request refused with 480 can be repeated after AUTHINFO. Data lines are routed by FReceiveMode:
 * 1 sends them through the article scanner to the panes, and 0 reads them as overview lines into
 * the tree. XPAT lines queue their first field in FPendingArticles, and later completions drain
 * that queue one XOVER at a time. Every dead end goes through Stop, which resets the chain and
 * throws EReaderError.
 */
#include "newsreader/ReaderSequencer.h"

#include <algorithm>
#include <utility>

#include "nntp/NntpParsers.h"
#include "platform/CodePage.h"

namespace {

std::string ToSystem(const std::u16string& Text) { return codepage::FromUtf16(codepage::SystemCodePage(), Text); }

TReaderCommand Command(TReaderCommand::TKind Kind, std::string Text, std::int32_t Number = 0) {
  TReaderCommand C;
  C.Kind = Kind;
  C.Text = std::move(Text);
  C.Number = Number;
  return C;
}

}  // namespace

std::string TReaderCommand::Line() const {
  switch (Kind) {
    case None: return {};
    case Group: return "GROUP " + Text;
    case ArticleByNumber: return Number > 0 ? "ARTICLE " + std::to_string(Number) : "ARTICLE";
    case ArticleByID: return "ARTICLE <" + Text + ">";
    case XOver: return "XOVER " + Text;
    case XPat: return "XPAT References 1- " + Text;
    // The password is never part of this line, so traces do not show it.
    case Authenticate: return "AUTHINFO USER " + Text;
  }
  return {};
}

TReaderSequencer::TReaderSequencer(TReaderView& View)
    : FView(View), FCredentials([](const std::string& Host) { return NetrcLookup(Host); }) {
  // Only the front entry of this list is consulted in OverviewLine.
  FAuthorFilter.emplace_back(kDefaultAuthorFilter);
}

void TReaderSequencer::SetCredentialSource(std::function<TNetrcEntry(const std::string& Host)> Source) {
  FCredentials = std::move(Source);
}

TReaderCommand TReaderSequencer::Sent(TReaderCommand Command) {
  // Logins and None are not recorded, so FLast stays the request that a 480 can refuse and
  // LoginRequired can repeat.
  if (Command.Kind != TReaderCommand::None && Command.Kind != TReaderCommand::Authenticate) FLast = Command;
  return Command;
}

void TReaderSequencer::Stop(const std::string& Why) {
  // The state is reset before throwing, so after the error is reported Busy() is false and no
  // refused request is still pending.
  FAwaiting = awNothing;
  FReceiveMode = 0;
  FRefused = {};
  throw EReaderError(Why);
}

TReaderCommand TReaderSequencer::LoginRequired(const TRequestFacts& Facts) {
  const std::string Server = "the news server " + Facts.Host;
  // A 480 after an accepted login would otherwise start a login again on every refusal.
  if (FLoggedIn) Stop(Server + " still asks for a login after accepting one: " + Facts.Response);
  if (!Facts.PasswordAllowed)
    Stop(Server + " asks for a login, and a password is sent only over TLS (give the server as nntps://" +
         Facts.Host + ")");
  TNetrcEntry Entry = FCredentials(Facts.Host);
  if (!Entry.Error.empty()) Stop(Server + " asks for a login: " + Entry.Error);
  if (!Entry.Found || Entry.Login.empty())
    Stop(Server + " asks for a login, and " + NetrcPath() + " has no login for it (machine " + Facts.Host +
         " login NAME password SECRET)");
  // Both the refused request and what was awaited for it are kept, so LoginDone can restore them
  // together.
  FRefused = FLast;
  FRefusedAwaiting = FAwaiting;
  FAwaiting = awLogin;
  TReaderCommand Login;
  Login.Kind = TReaderCommand::Authenticate;
  Login.Text = std::move(Entry.Login);
  Login.Password = std::move(Entry.Password);
  std::fill(Entry.Password.begin(), Entry.Password.end(), '\0');
  return Login;
}

TReaderCommand TReaderSequencer::LoginDone(const TRequestFacts& Facts) {
  // 281 is the only reply that is accepted. A 481 gets its own message, which names the netrc
  // path.
  if (Facts.StatusCode != 281) {
    const std::string Server = "the news server " + Facts.Host;
    if (Facts.StatusCode == 481) Stop(Server + " refused the login from " + NetrcPath() + ": " + Facts.Response);
    Stop(Server + " did not accept the login: " + (Facts.Response.empty() ? "no reply" : Facts.Response));
  }
  FLoggedIn = true;
  // Restoring the awaited state lets the repeated request's completion pass the Expected check in
  // RequestDone.
  FAwaiting = FRefusedAwaiting;
  TReaderCommand Again = std::move(FRefused);
  FRefused = {};
  return Sent(std::move(Again));
}

void TReaderSequencer::Select(TArticleNode Node) {
  FScanner.Select();
  FSelectedNode = Node;
  // Whatever the old session still delivers is left alone from here on.
  FAwaiting = awSession;
}

TReaderCommand TReaderSequencer::SessionConnected() {
  // A new session starts with no login and no refused request, because FLoggedIn and FRefused
  // belong to one session.
  FReceiveMode = 0;
  FAwaiting = awGroup;
  FLoggedIn = false;
  FRefused = {};
  return Sent(Command(TReaderCommand::Group, FGroupName));
}

TReaderCommand TReaderSequencer::Overview(std::int32_t ArticleLast) const {
  // A group whose last number is below 1 was not selected (or is empty):
  // there is nothing to list, and a range below 1 is refused by servers.
  if (ArticleLast < 1) return {};
  // ArticleLast 1000 gives "700-", which is kOverviewCount + 1 articles. ArticleLast 50 gives "1-"
  // instead of "-250-".
  const std::int32_t First = std::max<std::int32_t>(1, ArticleLast - kOverviewCount);
  return Command(TReaderCommand::XOver, std::to_string(First) + "-");
}

TReaderCommand TReaderSequencer::RequestDone(TNntpRequest RqType, const TRequestFacts& Facts) {
  // A server that failed the TLS checks is named with the reason, not passed
  // over like a refused connection: the window would stay empty without a word.
  if (RqType == nntpConnect && IsTlsError(Facts.Error))
    Stop("Cannot connect securely to the news server " + Facts.Host + ": " + Facts.ErrorMessage);
  // A failed connection ends the chain that a selection started.
  if (RqType == nntpConnect && FAwaiting == awSession) {
    FAwaiting = awNothing;
    return {};
  }
  // A completion from an earlier session, or one after which the connection is gone, changes
  // nothing.
  if (!Facts.ClientReady) return {};
  bool Expected = false;
  switch (FAwaiting) {
    case awGroup: Expected = RqType == nntpGroup; break;
    // Any request kind whose value lies between nntpArticleByNumber and nntpStatByNumber counts as
    // an article request.
    case awArticle: Expected = RqType >= nntpArticleByNumber && RqType <= nntpStatByNumber; break;
    case awListing: Expected = RqType == nntpXOver || RqType == nntpXHdr || RqType == nntpXPat; break;
    case awLogin: Expected = RqType == nntpAuthenticate; break;
    case awNothing:
    case awSession: break;
  }
  if (!Expected) return {};
  // This check comes before the 480 test, so a 480 in reply to AUTHINFO itself ends in Stop
  // through LoginDone instead of starting another login.
  if (FAwaiting == awLogin) return LoginDone(Facts);
  // Nothing of the refused request came: the receive state stays for its repetition.
  if (Facts.StatusCode == 480) return LoginRequired(Facts);

  // From here the completion is consumed. The state is cleared and set again only when another
  // command follows, so Busy() turns false when Next stays None.
  FReceiveMode = 0;
  FAwaiting = awNothing;
  TReaderCommand Next;
  if (RqType == nntpGroup) {
    if (FSelectedNode) {
      FReceiveMode = 1;
      FScanner.BeginArticle();
      // A record whose number is 0 is requested by its message-id instead. The angle brackets are
      // stripped because the client adds them.
      if (FSelectedNode->ArticleNumber != 0) {
        Next = Command(TReaderCommand::ArticleByNumber, {}, FSelectedNode->ArticleNumber);
      } else {
        std::string ID = ToSystem(FSelectedNode->MessageID);
        if (!ID.empty() && ID.front() == '<') ID.erase(0, 1);
        if (!ID.empty() && ID.back() == '>') ID.pop_back();
        Next = Command(TReaderCommand::ArticleByID, std::move(ID));
      }
      FAwaiting = awArticle;
    } else {
      Next = Overview(Facts.ArticleLast);
      if (Next.Kind != TReaderCommand::None) FAwaiting = awListing;
    }
  } else if (RqType >= nntpArticleByNumber && RqType <= nntpStatByNumber) {
    // The last From or Subject waits for a continuation that never came.
    if (auto Held = FScanner.Finish()) FView.AddHeaderLine(*Held);
    if (FSelectedNode) {
      // The queue is cleared before XPAT fills it again, so replies left from an earlier article
      // are not listed.
      FPendingArticles.clear();
      // The pattern "*" followed by the message-id matches References headers that end in the
      // selected article's id, which are its direct replies.
      Next = Command(TReaderCommand::XPat, "*" + ToSystem(FSelectedNode->MessageID));
      FAwaiting = awListing;
    }
  } else {
    // Queued entries are used in order of arrival, one per listing completion.
    if (!FPendingArticles.empty()) {
      Next = Command(TReaderCommand::XOver, std::move(FPendingArticles.front()));
      FPendingArticles.erase(FPendingArticles.begin());
      FAwaiting = awListing;
    }
    // The mark is cleared only after XPAT, and only when it queued nothing; when replies were
    // found, the mark stays for the nodes the following XOVERs add.
    if (RqType == nntpXPat && FPendingArticles.empty() && FSelectedNode) FView.SetHasChildren(FSelectedNode, false);
  }
  return Sent(std::move(Next));
}

void TReaderSequencer::MessageLine(std::string_view Line) {
  // ReceiveMode 1 is set only for an article requested after GROUP with a node selected. Every
  // other multi-line reply is read as overview lines.
  if (FReceiveMode == 1)
    ArticleLine(Line);
  else
    OverviewLine(Line);
}

void TReaderSequencer::OverviewLine(std::string_view Line) {
  TOverviewEntry Entry = ReadOverviewLine(Line);
  // While nothing is selected, only thread starters go into the tree.
  if (!Entry.References.empty() && !FSelectedNode) return;
  // Only the first filter entry is applied.
  if (!FAuthorFilter.empty() && AuthorFiltered(Entry.RawFrom, FAuthorFilter.front())) return;
  FView.AddArticleNode(Entry.Caption, std::move(Entry.Record), FSelectedNode);
}

void TReaderSequencer::ArticleLine(std::string_view Line) {
  TArticleScanner::TOutput Out = FScanner.Scan(Line);
  if (Out.HeaderLine) FView.AddHeaderLine(*Out.HeaderLine);
  if (Out.BodyLine) FView.AddBodyLine(*Out.BodyLine);
}

void TReaderSequencer::XHdrLine(std::string_view Line) {
  std::string First, Rest;
  SplitXHdrLine(Line, First, Rest);
  // Only the first field is kept, and it later becomes the range of an XOVER.
  FPendingArticles.push_back(std::move(First));
}

TArticleNode TReaderSequencer::SelectedNode() const { return FSelectedNode; }
std::int32_t TReaderSequencer::ReceiveMode() const { return FReceiveMode; }
const std::vector<std::string>& TReaderSequencer::PendingArticles() const { return FPendingArticles; }
std::vector<std::string>& TReaderSequencer::AuthorFilter() { return FAuthorFilter; }
const std::string& TReaderSequencer::Charset() const { return FScanner.Charset(); }
bool TReaderSequencer::InHeaders() const { return FScanner.InHeaders(); }
bool TReaderSequencer::ContentTypeContinues() const { return FScanner.ContentTypeContinues(); }
const std::string& TReaderSequencer::GroupName() const { return FGroupName; }
void TReaderSequencer::SetGroupName(std::string Name) { FGroupName = std::move(Name); }
bool TReaderSequencer::Busy() const { return FAwaiting != awNothing; }
