#pragma once
// TZorniakForm: the newsreader window. A tree of thread subjects on the left,
// the header pane (From, Subject) and the body pane on the right, and the
// NNTP client NntpCli1 whose events drive everything.
//
// The road of one selection: the user picks a node (mouse or keys), the tree
// reports it to TreeView1Change, which clears both panes, tells the sequencer
// which record is wanted, drops the running session and connects again. The
// greeting brings NntpCli1SessionConnected: GROUP. Its completion comes back,
// posted, through NntpCli1RequestDone, and the sequencer answers ARTICLE by
// number (or by message-id when the number is 0). Each article line arrives
// in NntpCli1MessageLine; the sequencer sends From and Subject, decoded, to
// the header pane and every body line, converted from the article's charset,
// to the body pane, which marks its URLs. The ARTICLE completion asks XPAT
// for the direct replies; each XPAT line (NntpCli1XHdrLine) queues a number,
// and every later completion fetches one queued reply with XOVER, whose line
// becomes a child of the selected node. Each step is one command issued from
// a completion; Execute turns the sequencer's answer into the client call.
// Completions of a session that a newer selection has replaced find the
// client not ready for them and start nothing.
//
// The server comes from DefaultNewsServer (NNTPSERVER may be an nntps:// URL:
// TLS from the connection on); kTlsCaVariable may name a file of further
// certificate authorities. A "480" is answered by the sequencer with the
// netrc login for the server, over TLS only; what cannot be answered reaches
// the exception report.
//
// Ownership: the window is a QWidget owned by the library's application
// window and a TComponent that owns NntpCli1 (which owns its socket), the two
// panes and ImMale. The tree's items own their records (TWezelArticleInfo),
// so records go with the tree; the sequencer only points at them. Every
// handler body runs guarded: an exception reaches the application's exception
// report, never the socket's receive loop or Qt.

#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "newsreader/ReaderSequencer.h"
#include "platform/Component.h"

class QAction;
class QCloseEvent;
class QFrame;
class QMenu;
class QMenuBar;
class QSplitter;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class TArticleImages;
class TNntpCli;
class TRichEdit98;


// The environment variable that names a PEM file of certificate authorities
// trusted beside the system's, for a news server with a private authority.
inline constexpr const char* kTlsCaVariable = "ZORNIAK_TLS_CA";

class TZorniakForm : public QWidget, public TComponent, public TReaderView {
 public:
  explicit TZorniakForm(QWidget* Owner);
  ~TZorniakForm() override;

  // ---- controls ----
  QMenuBar* MainMenu1 = nullptr;
  QMenu* Test1 = nullptr;  // "&Niusy", disabled
  QAction* Konfiguracja1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QTreeWidget* TreeView1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QFrame* ZawartoscPanel = nullptr;
  QFrame* ZawartoscOpisPanel = nullptr;
  TRichEdit98* OpisRiEd = nullptr;     // header pane
  TRichEdit98* RichEdit981 = nullptr;  // body pane
  TArticleImages* ImMale = nullptr;
  TNntpCli* NntpCli1 = nullptr;

  // ---- handlers ----
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // Does nothing: the default close action hides the window.
  void FormClose(TObject* Sender, int& Action);
  void Konfiguracja1Click(TObject* Sender);
  void TreeView1Change(QObject* Sender, QTreeWidgetItem* Node);
  void NntpCli1SessionConnected(TObject* Sender, std::uint16_t Error);
  void NntpCli1RequestDone(TObject* Sender, TNntpRequest RqType, std::uint16_t Error);
  void NntpCli1MessageLine(TObject* Sender);
  void NntpCli1XHdrLine(TObject* Sender);
  // Appends a node with caption Text (8-bit, system code page) and record
  // Data under Parent (none: top level), then sets its expand mark and images
  // in this order; the item takes the record. Parent's mark is set.
  QTreeWidgetItem* AddArticleNode(const std::string& Text, std::unique_ptr<TWezelArticleInfo> Data,
                                  bool HasChildren, int ImageIndex, int SelectedIndex,
                                  QTreeWidgetItem* Parent);

  // Carries out one command of the sequencer on NntpCli1.
  void Execute(const TReaderCommand& Command);

  // ---- for tools and tests ----
  TReaderSequencer& Sequencer() { return *FSequencer; }
  // The item of a record, the record of an item (none for none).
  QTreeWidgetItem* ItemOf(TArticleNode Node) const;
  static TArticleNode NodeOf(const QTreeWidgetItem* Item);
  // Image indexes of an item, as the tree keeps them. Each item also carries
  // its record's message-id (role Qt::UserRole + 3, text) and article number
  // (Qt::UserRole + 4), for tools that know the tree only by its object name.
  static int ImageIndexOf(const QTreeWidgetItem* Item);
  static int SelectedIndexOf(const QTreeWidgetItem* Item);

  // ---- TReaderView ----
  TArticleNode AddArticleNode(const std::string& Caption, std::unique_ptr<TWezelArticleInfo> Record,
                              TArticleNode Parent) override;
  void SetHasChildren(TArticleNode Node, bool Value) override;
  void AddHeaderLine(const std::u16string& Line) override;
  void AddBodyLine(const std::u16string& Line) override;

 protected:
  void closeEvent(QCloseEvent* E) override;

 private:
  void BuildControls();
  void WireEvents();
  // Publishes whether a request chain is under way as the property
  // "zkBusy", for tools that wait for the window to settle.
  void ShowBusy();
  void SetItemImages(QTreeWidgetItem* Item, int ImageIndex, int SelectedIndex);
  // Puts the body lines gathered since the last turn of the event loop into
  // the body pane.
  void FlushBody();

  std::unique_ptr<TReaderSequencer> FSequencer;
  std::unordered_map<TArticleNode, QTreeWidgetItem*> FItems;
  std::u16string FPendingBody;  // body lines not yet in the pane, joined by paragraph marks
  int FPendingBodyLines = 0;
  bool FBodyLinesPending = false;  // a flush is queued
  std::string FServerError;  // the configured news server could not be read
};

// The library-wide reference: none until first created, reset by FormDestroy.
extern TZorniakForm* ZorniakForm;
