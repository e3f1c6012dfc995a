#pragma once
// The sequencer in the window's place, for tests: a view that records what
// the sequencer hands out, and a harness that wires a real TNntpCli to it the
// way the window does.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "newsreader/ReaderSequencer.h"
#include "nntp/NntpCli.h"
#include "support/EventLoop.h"

// Records what the sequencer hands to the window; owns the records as the
// tree would.
class TRecordingView : public TReaderView {
 public:
  struct TNode {
    std::string Caption;
    TArticleNode Parent = nullptr;
    bool HasChildren = true;
    std::unique_ptr<TWezelArticleInfo> Record;
  };

  TArticleNode AddArticleNode(const std::string& Caption, std::unique_ptr<TWezelArticleInfo> Record,
                              TArticleNode Parent) override {
    auto Node = std::make_unique<TNode>();
    Node->Caption = Caption;
    Node->Parent = Parent;
    Node->Record = std::move(Record);
    if (TNode* P = Find(Parent)) P->HasChildren = true;
    Nodes.push_back(std::move(Node));
    return Nodes.back()->Record.get();
  }
  void SetHasChildren(TArticleNode Node, bool Value) override {
    Marks.emplace_back(Node, Value);
    if (TNode* N = Find(Node)) N->HasChildren = Value;
  }
  void AddHeaderLine(const std::u16string& Line) override { Headers.push_back(Line); }
  void AddBodyLine(const std::u16string& Line) override { Body.push_back(Line); }

  TNode* Find(TArticleNode Record) {
    for (auto& N : Nodes)
      if (N->Record.get() == Record) return N.get();
    return nullptr;
  }
  // The captions of Parent's children (none: the top level), in order.
  std::vector<std::string> Captions(TArticleNode Parent) const {
    std::vector<std::string> Result;
    for (const auto& N : Nodes)
      if (N->Parent == Parent) Result.push_back(N->Caption);
    return Result;
  }
  TArticleNode Node(const std::string& Caption) const {
    for (const auto& N : Nodes)
      if (N->Caption == Caption) return N->Record.get();
    return nullptr;
  }

  std::vector<std::unique_ptr<TNode>> Nodes;
  std::vector<std::pair<TArticleNode, bool>> Marks;
  std::vector<std::u16string> Headers, Body;
};

class TReaderHarness {
 public:
  // Connect false: the test sets the client up (TLS, credentials) and calls Cli.Connect() itself.
  explicit TReaderHarness(int Port, bool Connect = true) : Seq(View), Cli(nullptr) {
    Cli.SetHost("127.0.0.1");
    Cli.SetPort(std::to_string(Port));
    Cli.OnSessionConnected = [this](TObject*, std::uint16_t) { Execute([this] { return Seq.SessionConnected(); }); };
    Cli.OnRequestDone = [this](TObject*, TNntpRequest Rq, std::uint16_t Error) {
      TRequestFacts Facts;
      Facts.ArticleLast = Cli.ArticleLast();
      Facts.ClientReady = Cli.State() == nntpReady && Cli.RequestType() == Rq;
      Facts.StatusCode = Cli.StatusCode();
      Facts.PasswordAllowed = PasswordAllowed();
      Facts.Host = Cli.Host();
      Facts.Response = Cli.LastResponse();
      Facts.Error = Error;
      Facts.ErrorMessage = Cli.ErrorMessage();
      Execute([&] { return Seq.RequestDone(Rq, Facts); });
    };
    Cli.OnMessageLine = [this](TObject*) { Seq.MessageLine(Cli.LastResponse()); };
    Cli.OnXHdrLine = [this](TObject*) { Seq.XHdrLine(Cli.LastResponse()); };
    if (Connect) Cli.Connect();
  }

  void Select(TArticleNode Node) {
    View.Headers.clear();
    View.Body.clear();
    Seq.Select(Node);
    if (Cli.State() != nntpNotConnected) Cli.Abort();
    Cli.Connect();
  }
  bool WaitIdle() { return testsupport::RunUntil([this] { return !Seq.Busy(); }, 10000); }

  TRecordingView View;
  TReaderSequencer Seq;
  TNntpCli Cli;
  std::vector<std::string> Errors;  // what the client refused, what the sequencer reported
  // The fake server speaks plain text: a test lets the password go over it
  // as a caller that allows clear text would.
  bool ClearTextAllowed = false;

 private:
  bool PasswordAllowed() const;
  template <typename TNext>
  void Execute(TNext Next) {
    try {
      const TReaderCommand C = Next();
      switch (C.Kind) {
        case TReaderCommand::None: break;
        case TReaderCommand::Group: Cli.Group(C.Text); break;
        case TReaderCommand::ArticleByNumber: Cli.ArticleByNumber(C.Number, nullptr); break;
        case TReaderCommand::ArticleByID: Cli.ArticleByID(C.Text, nullptr); break;
        case TReaderCommand::XOver: Cli.XOver(C.Text, nullptr); break;
        case TReaderCommand::XPat: Cli.XPat(nullptr, "References", "1-", C.Text); break;
        case TReaderCommand::Authenticate:
          Cli.SetAllowClearTextPassword(ClearTextAllowed);
          Cli.SetUserName(C.Text);
          Cli.SetPassWord(C.Password);
          Cli.Authenticate();
          break;
      }
    } catch (const std::exception& E) {
      Errors.push_back(E.what());
    }
  }
};

inline bool TReaderHarness::PasswordAllowed() const { return Cli.TlsActive() || ClearTextAllowed; }
