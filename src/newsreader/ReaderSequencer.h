#pragma once
// The newsreader's request sequencing, without a window or a socket.
//
// The window forwards the client's events here; the sequencer updates its
// state, hands tree nodes and pane lines to a TReaderView, and answers each
// completion with the next command to send, which the window carries out on
// its TNntpCli. Only a completion (posted by the client) ever starts a
// request: line handlers never do.
//
// A node of the tree is known by its record: TArticleNode is the record's
// address. The view owns the records (they go with the tree).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "newsreader/ArticleInfo.h"
#include "newsreader/ArticleScanner.h"
#include "nntp/Netrc.h"
#include "nntp/NntpCli.h"

using TArticleNode = TWezelArticleInfo*;  // nullptr: none / top level

// What the sequencer needs of the window.
class TReaderView {
 public:
  virtual ~TReaderView() = default;
  // Appends a node under Parent (none: top level) with this caption, taking
  // the record; the node shows an expand mark, image 8, selected image 10;
  // Parent's expand mark is set. Returns the node (the record's address).
  virtual TArticleNode AddArticleNode(const std::string& Caption,
                                      std::unique_ptr<TWezelArticleInfo> Record,
                                      TArticleNode Parent) = 0;
  virtual void SetHasChildren(TArticleNode Node, bool Value) = 0;
  // One line at the end of the header pane / the body pane.
  virtual void AddHeaderLine(const std::u16string& Line) = 0;
  virtual void AddBodyLine(const std::u16string& Line) = 0;
};

// The next request, as data.
struct TReaderCommand {
  enum TKind { None, Group, ArticleByNumber, ArticleByID, XOver, XPat, Authenticate };
  TKind Kind = None;
  // Group: the group name. ArticleByID: the message-id without its angle
  // brackets (the client adds them). XOver: the range. XPat: the pattern
  // (the header is "References", the range "1-").
  std::string Text;
  std::int32_t Number = 0;  // ArticleByNumber
  // Authenticate: the login is Text; the window puts both on the client.
  std::string Password;

  // The command line the client sends for it ("XOVER 700-", "ARTICLE <a@b>",
  // "XPAT References 1- *<a@b>", "AUTHINFO USER anna" without the password);
  // empty for None. For tests and traces.
  std::string Line() const;
};

// What the window knows of the client when a completion arrives.
struct TRequestFacts {
  std::int32_t ArticleLast = -1;  // NntpCli1.ArticleLast()
  // The client is ready for a command and its current request is the one
  // that completed. A completion of an earlier session, or one after which
  // the connection is gone, has this false and starts nothing.
  bool ClientReady = true;
  std::int32_t StatusCode = 0;  // NntpCli1.StatusCode(): the completed request's reply
  // A password may go to the server: the session runs over TLS (or the
  // caller allowed clear text on the client, which the window never does).
  bool PasswordAllowed = false;
  std::string Host{};      // NntpCli1.Host(): whose credentials to look up
  std::string Response{};  // NntpCli1.LastResponse(), for messages
  std::uint16_t Error = 0;      // the completion's Error
  std::string ErrorMessage{};   // NntpCli1.ErrorMessage(): why a TLS connection failed
};

// A request chain ended in a way the reader must tell the user about (no
// login for a server that asks for one, a refused login). Raised from
// RequestDone; the window's event boundary reports it.
class EReaderError : public Exception {
 public:
  using Exception::Exception;
};

class TReaderSequencer {
 public:
  static constexpr const char* kGroupName = "pl.comp.lang.delphi";
  static constexpr std::int32_t kOverviewCount = 300;
  // The built-in author filter: an address in a reserved domain.
  static constexpr const char* kDefaultAuthorFilter = "reklama@example.invalid";

  explicit TReaderSequencer(TReaderView& View);

  // The selection changed. Resets the article state (charset "utf-8"); the
  // window clears the panes, aborts the running session and connects again.
  void Select(TArticleNode Node);
  // The greeting was read: GROUP.
  TReaderCommand SessionConnected();
  // A request ended: the next command, or None.
  //   GROUP done, a node selected: ARTICLE by its number (by its message-id
  //     when the number is 0); the article lines follow.
  //   GROUP done, nothing selected: XOVER of the last kOverviewCount + 1
  //     articles. The range never starts below 1 (servers refuse "XOVER -50-"),
  //     and a group whose last number is below 1 (GROUP failed, or the group is
  //     empty) gets no XOVER at all.
  //   ARTICLE (or another article command) done: XPAT for the direct replies.
  //   XPAT, XHDR or XOVER done: XOVER of the next pending reply; after XPAT,
  //     the selected node's expand mark is cleared when no reply is pending.
  //   Any awaited request answered "480" (login required): Authenticate with
  //     the credentials for Facts.Host, then, once the login is accepted, the
  //     same request again, once per session. No credentials, a session a
  //     password may not go over, a refused login or a second "480" end the
  //     chain and raise EReaderError with the reason.
  // A failed step is otherwise followed like a successful one. Only the
  // completions of the current session are acted on: with Facts.ClientReady
  // false, or for a request the sequencer did not ask for (an abort, a
  // completion from before the last selection), nothing starts and no state
  // changes, so quick selections never make the client refuse a command.
  // The one exception is a failed connection, which ends the busy state.
  TReaderCommand RequestDone(TNntpRequest RqType, const TRequestFacts& Facts);
  // One data line of a multi-line reply (overview or article).
  void MessageLine(std::string_view Line);
  // One data line of an XPAT reply.
  void XHdrLine(std::string_view Line);

  // State, for the window and for tests.
  TArticleNode SelectedNode() const;
  std::int32_t ReceiveMode() const;
  const std::vector<std::string>& PendingArticles() const;
  std::vector<std::string>& AuthorFilter();
  const std::string& Charset() const;
  bool InHeaders() const;
  bool ContentTypeContinues() const;
  const std::string& GroupName() const;
  void SetGroupName(std::string Name);  // benchmarks read another group
  // True while a request chain is under way: from a selection (or the first
  // connection) until a completion starts nothing more.
  bool Busy() const;
  // Where credentials come from (default: the user's netrc file).
  void SetCredentialSource(std::function<TNetrcEntry(const std::string& Host)> Source);

 private:
  // The completions the sequencer acts on next; any other is left alone.
  enum TAwaiting { awNothing, awSession, awGroup, awArticle, awListing, awLogin };

  TReaderCommand Sent(TReaderCommand Command);
  TReaderCommand LoginRequired(const TRequestFacts& Facts);
  TReaderCommand LoginDone(const TRequestFacts& Facts);
  [[noreturn]] void Stop(const std::string& Why);

  TReaderCommand Overview(std::int32_t ArticleLast) const;
  void OverviewLine(std::string_view Line);
  void ArticleLine(std::string_view Line);

  TReaderView& FView;
  TArticleNode FSelectedNode = nullptr;
  std::int32_t FReceiveMode = 0;
  std::vector<std::string> FPendingArticles;
  std::vector<std::string> FAuthorFilter;
  TArticleScanner FScanner;
  std::string FGroupName = kGroupName;
  TAwaiting FAwaiting = awSession;
  // The login: the request a "480" answered, and what was awaited for it.
  TReaderCommand FRefused;
  TAwaiting FRefusedAwaiting = awNothing;
  bool FLoggedIn = false;  // this session
  std::function<TNetrcEntry(const std::string& Host)> FCredentials;
  TReaderCommand FLast;  // the last command handed out this session
};
