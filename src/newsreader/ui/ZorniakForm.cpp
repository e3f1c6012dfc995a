#include "newsreader/ui/ZorniakForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "newsreader/ui/ArticleImages.h"
#include "newsreader/ui/KonfiguracjaForm.h"
#include "nntp/NewsServer.h"
#include "nntp/NntpCli.h"
#include "platform/CodePage.h"
#include "platform/Messages.h"
#include "textview/RichEdit98.h"

TZorniakForm* ZorniakForm = nullptr;

namespace {

constexpr char16_t kParagraphMark = u'\u2029';
constexpr int kBodyBatchLines = 256;

constexpr int kImageIndexRole = Qt::UserRole + 1;
constexpr int kSelectedIndexRole = Qt::UserRole + 2;
// The record's message-id and number, for tools that only see the tree.
constexpr int kMessageIdRole = Qt::UserRole + 3;
constexpr int kArticleNumberRole = Qt::UserRole + 4;

// A tree item that owns its node's record, so records go with the tree.
class TArticleItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 1;
  explicit TArticleItem(std::unique_ptr<TWezelArticleInfo> ARecord)
      : QTreeWidgetItem(kType), Record(std::move(ARecord)) {}
  std::unique_ptr<TWezelArticleInfo> Record;
};

// The settings both panes share: Polish, URL colour and cursor, the twelve
// URL types, no undo, no selection bar.
void SetCommonPaneProperties(TRichEdit98* Pane) {
  Pane->SetWordWrap(false);
  Pane->SetSelectedInOut(false);
  Pane->SetUndoLimit(0);
  Pane->SetShowSelectionBar(false);
  Pane->SetAllowInPlace(false);
  Pane->SetLanguage(1045);
  Pane->SetLangOptions(loAutoFont);
  Pane->SetURLColor(clBlue);
  Pane->SetURLCursor(crHandPoint);
  Pane->SetCustomURLs(TURLCollection::Defaults());
}

}  // namespace

TZorniakForm::TZorniakForm(QWidget* Owner) : QWidget(Owner, Qt::Window), TComponent(nullptr) {
  setObjectName("ZorniakForm");
  SetName("ZorniakForm");
  setWindowTitle("Zorniak");
  // Close box only: no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::CustomizeWindowHint);
  FSequencer = std::make_unique<TReaderSequencer>(*this);
  BuildControls();
  WireEvents();
  setGeometry(298, 106, 571, 334);
  GuardedCall([this] { FormCreate(this); });
  ShowBusy();
}

void TZorniakForm::ShowBusy() {
  // Without a server nothing was started, whatever the sequencer waits for.
  setProperty("zkBusy", FSequencer->Busy() && !NntpCli1->Host().empty());
}

TZorniakForm::~TZorniakForm() {
  // The tree goes with the widget below; its last selection change must not
  // reach a window without a client.
  QObject::disconnect(TreeView1, nullptr, this, nullptr);
  GuardedCall([this] { FormDestroy(this); });
  // The client goes first, so no event of its reaches a window half torn down.
  delete NntpCli1;
  NntpCli1 = nullptr;
  FItems.clear();
}

void TZorniakForm::BuildControls() {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  // The window takes any size the desktop or the user gives it.
  Layout->setSizeConstraint(QLayout::SetNoConstraint);

  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  Test1 = MainMenu1->addMenu("&Niusy");
  Test1->setObjectName("Test1");
  Test1->menuAction()->setObjectName("Test1");
  Test1->menuAction()->setEnabled(false);
  Konfiguracja1 = Test1->addAction("&Konfiguracja");
  Konfiguracja1->setObjectName("Konfiguracja1");
  Layout->setMenuBar(MainMenu1);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  setContextMenuPolicy(Qt::CustomContextMenu);

  ImMale = new TArticleImages(this);
  ImMale->SetName("ImMale");

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->setObjectName("Splitter1");
  Splitter1->setHandleWidth(3);
  Splitter1->setChildrenCollapsible(false);

  TreeView1 = new QTreeWidget(Splitter1);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  TreeView1->setColumnCount(1);
  TreeView1->setIndentation(19);
  TreeView1->setIconSize(QSize(ImMale->Width(), ImMale->Height()));
  TreeView1->setMinimumWidth(0);

  ZawartoscPanel = new QFrame(Splitter1);
  ZawartoscPanel->setObjectName("ZawartoscPanel");
  ZawartoscPanel->setFrameShape(QFrame::NoFrame);
  auto* PanelLayout = new QVBoxLayout(ZawartoscPanel);
  PanelLayout->setContentsMargins(0, 0, 0, 0);
  PanelLayout->setSpacing(0);

  ZawartoscOpisPanel = new QFrame(ZawartoscPanel);
  ZawartoscOpisPanel->setObjectName("ZawartoscOpisPanel");
  // A raised inner and a lowered outer bevel.
  ZawartoscOpisPanel->setFrameShape(QFrame::Panel);
  ZawartoscOpisPanel->setFrameShadow(QFrame::Sunken);
  ZawartoscOpisPanel->setFixedHeight(41);
  auto* OpisLayout = new QVBoxLayout(ZawartoscOpisPanel);
  OpisLayout->setContentsMargins(1, 1, 1, 1);

  OpisRiEd = new TRichEdit98(this, ZawartoscOpisPanel);
  OpisRiEd->setObjectName("OpisRiEd");
  OpisRiEd->SetName("OpisRiEd");
  SetCommonPaneProperties(OpisRiEd);
  OpisRiEd->SetBorderStyle(bsNone);
  OpisRiEd->SetReadOnly(true);
  OpisRiEd->SetParentColor(true);
  OpisRiEd->SetAutoURLDetect(adNone);
  OpisRiEd->SetInputFormat(ifRTF);
  OpisRiEd->SetOutputFormat(ofRTF);
  OpisRiEd->SetPlainRTF(false);
  OpisRiEd->SetEnabled(false);
  {
    // Disabled, yet From and Subject stay in the normal text colour.
    QPalette P = OpisRiEd->palette();
    P.setColor(QPalette::Disabled, QPalette::Text, P.color(QPalette::Active, QPalette::Text));
    P.setColor(QPalette::Disabled, QPalette::WindowText, P.color(QPalette::Active, QPalette::WindowText));
    OpisRiEd->setPalette(P);
  }
  OpisLayout->addWidget(OpisRiEd);
  PanelLayout->addWidget(ZawartoscOpisPanel);

  RichEdit981 = new TRichEdit98(this, ZawartoscPanel);
  RichEdit981->setObjectName("RichEdit981");
  RichEdit981->SetName("RichEdit981");
  SetCommonPaneProperties(RichEdit981);
  RichEdit981->SetScrollBars(ssBoth);
  RichEdit981->SetAutoURLDetect(adDefault);
  RichEdit981->SetInputFormat(ifUnicode);
  RichEdit981->SetOutputFormat(ofUnicode);
  RichEdit981->SetPlainRTF(true);
  RichEdit981->SetReadOnly(false);
  PanelLayout->addWidget(RichEdit981, 1);

  Splitter1->addWidget(TreeView1);
  Splitter1->addWidget(ZawartoscPanel);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({177, 571 - 177 - 3});
  Layout->addWidget(Splitter1, 1);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(19);
  StatusBar1->setSizeGripEnabled(false);
  Layout->addWidget(StatusBar1);

  // Nothing on the layout may hold the window above the sizes a desktop file
  // or the user gives it.
  for (QWidget* W : {static_cast<QWidget*>(Splitter1), static_cast<QWidget*>(ZawartoscPanel),
                     static_cast<QWidget*>(OpisRiEd), static_cast<QWidget*>(RichEdit981),
                     static_cast<QWidget*>(TreeView1)})
    W->setMinimumSize(0, 0);

  NntpCli1 = new TNntpCli(this);
  NntpCli1->SetName("NntpCli1");
  // One read per readiness notice: a long article then streams in over many
  // turns of the event loop instead of holding it until the last byte.
  NntpCli1->WSocket()->SetComponentOptions(NntpCli1->WSocket()->ComponentOptions() |
                                           OptionBit(wsoNoReceiveLoop));
  const TNewsServer Server = DefaultNewsServer();
  if (!Server.Error.empty()) {
    // A server setting that cannot be read names no server: nothing connects.
    FServerError = Server.Error;
    NntpCli1->SetHost("");
    return;
  }
  NntpCli1->SetHost(Server.Host);
  if (!Server.Port.empty()) NntpCli1->SetPort(Server.Port);
  NntpCli1->SetUseTls(Server.Tls);
  // An authority of a private server, beside the system's; never a way around the check.
  if (const char* Ca = std::getenv(kTlsCaVariable); Ca && *Ca) NntpCli1->SetTlsCaFile(Ca);
}

void TZorniakForm::WireEvents() {
  connect(Konfiguracja1, &QAction::triggered, this, [this] { GuardedCall([this] { Konfiguracja1Click(this); }); });
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    if (!PopupMenu1->actions().isEmpty()) PopupMenu1->popup(mapToGlobal(At));
  });
  // Mouse and keyboard alike change the current item.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* Current, QTreeWidgetItem*) {
    GuardedCall([this, Current] { TreeView1Change(TreeView1, Current); });
    ShowBusy();
  });
  NntpCli1->OnSessionConnected = [this](TObject* Sender, std::uint16_t Error) {
    GuardedCall([&] { NntpCli1SessionConnected(Sender, Error); });
    ShowBusy();
  };
  NntpCli1->OnRequestDone = [this](TObject* Sender, TNntpRequest RqType, std::uint16_t Error) {
    GuardedCall([&] { NntpCli1RequestDone(Sender, RqType, Error); });
    ShowBusy();
  };
  NntpCli1->OnMessageLine = [this](TObject* Sender) { GuardedCall([&] { NntpCli1MessageLine(Sender); }); };
  NntpCli1->OnXHdrLine = [this](TObject* Sender) { GuardedCall([&] { NntpCli1XHdrLine(Sender); }); };
}

// ---------------------------------------------------------------- handlers

void TZorniakForm::FormCreate(TObject*) {
  // The sequencer holds the author filter and the pending replies; it starts
  // with nothing selected.
  if (!FServerError.empty()) throw EReaderError(FServerError);
  NntpCli1->Connect();
}

void TZorniakForm::FormDestroy(TObject*) {
  if (ZorniakForm == this) ZorniakForm = nullptr;
}

void TZorniakForm::FormClose(TObject*, int&) {}

void TZorniakForm::closeEvent(QCloseEvent* E) {
  int Action = 1;  // hide
  GuardedCall([&] { FormClose(this, Action); });
  E->accept();
}

void TZorniakForm::Konfiguracja1Click(TObject*) {
  if (KonfiguracjaForm) KonfiguracjaForm->exec();
}

void TZorniakForm::TreeView1Change(QObject*, QTreeWidgetItem* Node) {
  FPendingBody.clear();
  FPendingBodyLines = 0;
  FBodyLinesPending = false;
  RichEdit981->Clear();
  OpisRiEd->Clear();
  FSequencer->Select(NodeOf(Node));
  if (NntpCli1->State() != nntpNotConnected) NntpCli1->Abort();
  if (!NntpCli1->Host().empty()) NntpCli1->Connect();
}

void TZorniakForm::NntpCli1SessionConnected(TObject*, std::uint16_t) { Execute(FSequencer->SessionConnected()); }

void TZorniakForm::NntpCli1RequestDone(TObject*, TNntpRequest RqType, std::uint16_t Error) {
  // The article is whole on screen before anything follows it.
  FlushBody();
  TRequestFacts Facts;
  Facts.ArticleLast = NntpCli1->ArticleLast();
  Facts.ClientReady = NntpCli1->State() == nntpReady && NntpCli1->RequestType() == RqType;
  Facts.StatusCode = NntpCli1->StatusCode();
  // The window never allows a password in clear text.
  Facts.PasswordAllowed = NntpCli1->TlsActive();
  Facts.Host = NntpCli1->Host();
  Facts.Response = NntpCli1->LastResponse();
  Facts.Error = Error;
  Facts.ErrorMessage = NntpCli1->ErrorMessage();
  Execute(FSequencer->RequestDone(RqType, Facts));
}

void TZorniakForm::NntpCli1MessageLine(TObject*) { FSequencer->MessageLine(NntpCli1->LastResponse()); }

void TZorniakForm::NntpCli1XHdrLine(TObject*) { FSequencer->XHdrLine(NntpCli1->LastResponse()); }

void TZorniakForm::Execute(const TReaderCommand& Command) {
  switch (Command.Kind) {
    case TReaderCommand::None:
      break;
    case TReaderCommand::Group:
      NntpCli1->Group(Command.Text);
      break;
    case TReaderCommand::ArticleByNumber:
      NntpCli1->ArticleByNumber(Command.Number, nullptr);
      break;
    case TReaderCommand::ArticleByID:
      NntpCli1->ArticleByID(Command.Text, nullptr);
      break;
    case TReaderCommand::XOver:
      NntpCli1->XOver(Command.Text, nullptr);
      break;
    case TReaderCommand::XPat:
      NntpCli1->XPat(nullptr, "References", "1-", Command.Text);
      break;
    case TReaderCommand::Authenticate:
      NntpCli1->SetUserName(Command.Text);
      NntpCli1->SetPassWord(Command.Password);
      NntpCli1->Authenticate();
      break;
  }
}

// ---------------------------------------------------------------- tree

QTreeWidgetItem* TZorniakForm::AddArticleNode(const std::string& Text, std::unique_ptr<TWezelArticleInfo> Data,
                                              bool HasChildren, int ImageIndex, int SelectedIndex,
                                              QTreeWidgetItem* Parent) {
  TArticleNode Node = Data.get();
  auto* Item = new TArticleItem(std::move(Data));
  // Captions are 8-bit text in the system's code page.
  Item->setText(0, QString::fromStdU16String(codepage::ToUtf16(codepage::SystemCodePage(), Text)));
  if (Parent) {
    Parent->addChild(Item);
    Parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  } else {
    TreeView1->addTopLevelItem(Item);
  }
  if (Node) {
    FItems[Node] = Item;
    Item->setData(0, kMessageIdRole, QString::fromStdU16String(Node->MessageID));
    Item->setData(0, kArticleNumberRole, Node->ArticleNumber);
  }
  Item->setChildIndicatorPolicy(HasChildren ? QTreeWidgetItem::ShowIndicator
                                            : QTreeWidgetItem::DontShowIndicator);
  SetItemImages(Item, ImageIndex, SelectedIndex);
  return Item;
}

void TZorniakForm::SetItemImages(QTreeWidgetItem* Item, int ImageIndex, int SelectedIndex) {
  Item->setData(0, kImageIndexRole, ImageIndex);
  Item->setData(0, kSelectedIndexRole, SelectedIndex);
  // The view draws the selected mode for a selected item.
  QIcon Icon;
  const QImage Normal = ImMale->Image(ImageIndex);
  const QImage Selected = ImMale->Image(SelectedIndex);
  if (!Normal.isNull()) Icon.addPixmap(QPixmap::fromImage(Normal), QIcon::Normal);
  if (!Selected.isNull()) Icon.addPixmap(QPixmap::fromImage(Selected), QIcon::Selected);
  Item->setIcon(0, Icon);
}

TArticleNode TZorniakForm::AddArticleNode(const std::string& Caption, std::unique_ptr<TWezelArticleInfo> Record,
                                          TArticleNode Parent) {
  TArticleNode Node = Record.get();
  AddArticleNode(Caption, std::move(Record), true, TArticleImages::kClosedBook, TArticleImages::kOpenBook,
                 ItemOf(Parent));
  return Node;
}

void TZorniakForm::SetHasChildren(TArticleNode Node, bool Value) {
  if (QTreeWidgetItem* Item = ItemOf(Node))
    Item->setChildIndicatorPolicy(Value ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
}

void TZorniakForm::AddHeaderLine(const std::u16string& Line) { OpisRiEd->WideLines().Add(Line); }

void TZorniakForm::AddBodyLine(const std::u16string& Line) {
  // Lines that arrive in one turn of the event loop go into the pane in one
  // insertion; the pane still fills while the article is being received.
  if (FBodyLinesPending) FPendingBody += kParagraphMark;
  FPendingBody += Line;
  ++FPendingBodyLines;
  if (!FBodyLinesPending) {
    FBodyLinesPending = true;
    QMetaObject::invokeMethod(this, [this] { GuardedCall([this] { FlushBody(); }); }, Qt::QueuedConnection);
  }
  // Several reads can come before the loop turns; a bounded batch keeps each
  // insertion short.
  if (FPendingBodyLines >= kBodyBatchLines) FlushBody();
}

void TZorniakForm::FlushBody() {
  if (!FBodyLinesPending) return;
  FBodyLinesPending = false;
  FPendingBodyLines = 0;
  std::u16string Lines;
  Lines.swap(FPendingBody);
  // Joined with the pane's own paragraph mark, the lines land as if added one
  // by one (a mark inside a line breaks it either way).
  RichEdit981->WideLines().Add(Lines);
  // The next batch reuses the room instead of growing a string again.
  Lines.clear();
  if (FPendingBody.empty()) FPendingBody.swap(Lines);
}

QTreeWidgetItem* TZorniakForm::ItemOf(TArticleNode Node) const {
  if (!Node) return nullptr;
  auto It = FItems.find(Node);
  return It == FItems.end() ? nullptr : It->second;
}

TArticleNode TZorniakForm::NodeOf(const QTreeWidgetItem* Item) {
  if (!Item || Item->type() != TArticleItem::kType) return nullptr;
  return static_cast<const TArticleItem*>(Item)->Record.get();
}

int TZorniakForm::ImageIndexOf(const QTreeWidgetItem* Item) {
  return Item ? Item->data(0, kImageIndexRole).toInt() : -1;
}

int TZorniakForm::SelectedIndexOf(const QTreeWidgetItem* Item) {
  return Item ? Item->data(0, kSelectedIndexRole).toInt() : -1;
}
