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
  }
  return {};
}

TReaderSequencer::TReaderSequencer(TReaderView& View) : FView(View) {
  FAuthorFilter.emplace_back(kDefaultAuthorFilter);
}

void TReaderSequencer::Select(TArticleNode Node) {
  FScanner.Select();
  FSelectedNode = Node;
  // Whatever the old session still delivers is left alone from here on.
  FAwaiting = awSession;
}

TReaderCommand TReaderSequencer::SessionConnected() {
  FReceiveMode = 0;
  FAwaiting = awGroup;
  return Command(TReaderCommand::Group, FGroupName);
}

TReaderCommand TReaderSequencer::Overview(std::int32_t ArticleLast) const {
  // A group whose last number is below 1 was not selected (or is empty):
  // there is nothing to list, and a range below 1 is refused by servers.
  if (ArticleLast < 1) return {};
  const std::int32_t First = std::max<std::int32_t>(1, ArticleLast - kOverviewCount);
  return Command(TReaderCommand::XOver, std::to_string(First) + "-");
}

TReaderCommand TReaderSequencer::RequestDone(TNntpRequest RqType, const TRequestFacts& Facts) {
  // A failed connection ends the chain that a selection started.
  if (RqType == nntpConnect && FAwaiting == awSession) {
    FAwaiting = awNothing;
    return {};
  }
  if (!Facts.ClientReady) return {};
  bool Expected = false;
  switch (FAwaiting) {
    case awGroup: Expected = RqType == nntpGroup; break;
    case awArticle: Expected = RqType >= nntpArticleByNumber && RqType <= nntpStatByNumber; break;
    case awListing: Expected = RqType == nntpXOver || RqType == nntpXHdr || RqType == nntpXPat; break;
    case awNothing:
    case awSession: break;
  }
  if (!Expected) return {};

  FReceiveMode = 0;
  FAwaiting = awNothing;
  TReaderCommand Next;
  if (RqType == nntpGroup) {
    if (FSelectedNode) {
      FReceiveMode = 1;
      FScanner.BeginArticle();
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
      FPendingArticles.clear();
      Next = Command(TReaderCommand::XPat, "*" + ToSystem(FSelectedNode->MessageID));
      FAwaiting = awListing;
    }
  } else {
    if (!FPendingArticles.empty()) {
      Next = Command(TReaderCommand::XOver, std::move(FPendingArticles.front()));
      FPendingArticles.erase(FPendingArticles.begin());
      FAwaiting = awListing;
    }
    if (RqType == nntpXPat && FPendingArticles.empty() && FSelectedNode) FView.SetHasChildren(FSelectedNode, false);
  }
  return Next;
}

void TReaderSequencer::MessageLine(std::string_view Line) {
  if (FReceiveMode == 1)
    ArticleLine(Line);
  else
    OverviewLine(Line);
}

void TReaderSequencer::OverviewLine(std::string_view Line) {
  TOverviewEntry Entry = ReadOverviewLine(Line);
  // While nothing is selected, only thread starters go into the tree.
  if (!Entry.References.empty() && !FSelectedNode) return;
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
