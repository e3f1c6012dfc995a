#pragma once
// The article view: a rich text control holding UTF-16 paragraphs, fed line by
// line through WideLines, with RTF and plain-text streams and URL marking.
//
// Built on QPlainTextEdit: its layout handles one paragraph per change, so
// appending stays cheap however long the article is, while the document still
// carries character formats.
//
// Ownership: TCustomRichEdit98 is both a QPlainTextEdit and a TComponent. The owner
// component deletes it, which also takes it out of its parent widget; a parent
// widget destroyed first deletes it as a child, and the component leaves its
// owner's list on the way. Either order is safe.
//
// Text at the interface is UTF-16 with U+000D between paragraphs; positions
// count one unit per paragraph mark, as the document does.

#include <QPlainTextEdit>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Component.h"
#include "textview/TextAttributes.h"
#include "textview/UrlTypes.h"
#include "textview/WideStrings.h"

class QMimeData;
class QTextBlock;
class QTextDocument;
class QTextCharFormat;
class QTextCursor;
namespace rtf {
struct TDocument;
}

enum TAutoURLDetect { adNone, adDefault, adExtended };
enum TInputFormat { ifText, ifRTF, ifUnicode };
enum TOutputFormat { ofText, ofRTF, ofRTFNoObjs, ofTextized, ofUnicode };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBorderStyle { bsNone, bsSingle };

// Language options, by the bits the control takes them as.
enum TLangOption : unsigned {
  loAutoKeyboard = 1,
  loAutoFont = 2,
  loIMECancelComplete = 4,
  loIMEAlwaysSendNotify = 8
};
using TLangOptions = unsigned;

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};

using TURLMoveEvent = TEvent<TObject* /*Sender*/, const std::string& /*URL*/>;
using TURLClickEvent = TEvent<TObject* /*Sender*/, const std::string& /*URL*/>;

// The locale id that stands for the system's default locale.
constexpr int kLocaleSystemDefault = 0x0800;

class TCustomRichEdit98;

// UTF-16 lines bound to the control; nothing is cached, every operation works
// on the control's text.
class TWideRichEditStrings98 : public TWideStrings {
 public:
  explicit TWideRichEditStrings98(TCustomRichEdit98* RichEdit) : FRichEdit(RichEdit) {}
  int Count() const override;
  std::u16string Get(int Index) const override;
  void Put(int Index, const std::u16string& S) override;
  void Insert(int Index, const std::u16string& S) override;
  int Add(const std::u16string& S) override;
  void Delete(int Index) override;
  void Clear() override;
  void SetText(const std::u16string& S) override;
  // Forwarded to Lines: the control's InputFormat and OutputFormat apply.
  void LoadFromStream(std::istream& Stream) override;
  void SaveToStream(std::ostream& Stream) const override;

 private:
  TCustomRichEdit98* FRichEdit;
};

// 8-bit lines: converted through the control's code page and forwarded to
// the UTF-16 list.
class TRichEditStrings98 : public TStrings {
 public:
  explicit TRichEditStrings98(TCustomRichEdit98* RichEdit) : FRichEdit(RichEdit) {}
  int Count() const override;
  std::string Get(int Index) const override;
  void Put(int Index, const std::string& S) override;
  void Insert(int Index, const std::string& S) override;
  void Delete(int Index) override;
  void Clear() override;
  void SetText(const std::string& S) override;
  void LoadFromStream(std::istream& Stream) override;
  void SaveToStream(std::ostream& Stream) const override;

 private:
  TCustomRichEdit98* FRichEdit;
};

class TCustomRichEdit98 : public QPlainTextEdit, public TComponent {
 public:
  explicit TCustomRichEdit98(TComponent* AOwner, QWidget* Parent = nullptr);
  ~TCustomRichEdit98() override;

  // Removes all text and resets the modified flag.
  void Clear();
  std::u16string Text() const;
  void SetText(const std::u16string& S);
  bool Modified() const;
  void SetModified(bool Value);

  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int Value);
  void SetSelLength(int Value);
  std::u16string SelText() const;
  void SetSelText(const std::u16string& S);
  // Text between two positions, paragraph marks as U+000D.
  std::u16string TextRange(int Start, int End) const;
  int TextLength() const;

  // Format of the selection (and of what is typed next), the defaults, and
  // the selected paragraphs' format.
  TTextAttributes98& SelAttributes() { return FSelAttributes; }
  TTextAttributes98& DefAttributes() { return FDefAttributes; }
  TParaAttributes98& Paragraph() { return FParagraph; }

  TRichEditStrings98& Lines() { return FLines; }
  const TRichEditStrings98& Lines() const { return FLines; }
  TWideRichEditStrings98& WideLines() { return FWideLines; }
  const TWideRichEditStrings98& WideLines() const { return FWideLines; }

  TAutoURLDetect AutoURLDetect() const { return FAutoURLDetect; }
  void SetAutoURLDetect(TAutoURLDetect Value);
  const TURLCollection& CustomURLs() const { return FCustomURLs; }
  void SetCustomURLs(const TURLCollection& Value);
  TColor URLColor() const { return FURLColor; }
  void SetURLColor(TColor Value) { FURLColor = Value; }
  TCursor URLCursor() const { return FURLCursor; }
  void SetURLCursor(TCursor Value) { FURLCursor = Value; }

  int Language() const { return FLanguage; }
  void SetLanguage(int Value);
  int CodePage() const { return FCodePage; }
  TLangOptions LangOptions() const { return FLangOptions; }
  void SetLangOptions(TLangOptions Value) { FLangOptions = Value; }

  TInputFormat InputFormat() const { return FInputFormat; }
  void SetInputFormat(TInputFormat Value) { FInputFormat = Value; }
  TOutputFormat OutputFormat() const { return FOutputFormat; }
  void SetOutputFormat(TOutputFormat Value) { FOutputFormat = Value; }
  bool SelectedInOut() const { return FSelectedInOut; }
  void SetSelectedInOut(bool Value) { FSelectedInOut = Value; }
  bool PlainRTF() const { return FPlainRTF; }
  void SetPlainRTF(bool Value) { FPlainRTF = Value; }
  int UndoLimit() const { return FUndoLimit; }
  void SetUndoLimit(int Value);
  bool AllowInPlace() const { return FAllowInPlace; }
  void SetAllowInPlace(bool Value) { FAllowInPlace = Value; }
  bool ShowSelectionBar() const { return FShowSelectionBar; }
  void SetShowSelectionBar(bool Value);

  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value);
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool Value) { setEnabled(Value); }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool Value);

  // Stream input and output in InputFormat / OutputFormat; they raise
  // EOutOfResources "Failed to Load Stream" / "Failed to Save Stream".
  void LoadFromStream(std::istream& Stream);
  void SaveToStream(std::ostream& Stream) const;

  // The cursor the control shows over the link at a viewport point, or
  // crDefault when the point is over no link.
  TCursor LinkCursorAt(const QPoint& ViewportPos) const;

  TNotifyEvent OnChange;
  TNotifyEvent OnSelectionChange;
  TURLMoveEvent OnURLMove;
  TURLClickEvent OnURLClick;

 protected:
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;
  void paintEvent(QPaintEvent* E) override;
  bool event(QEvent* E) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  friend class TWideRichEditStrings98;
  friend class TRichEditStrings98;

  struct TLink {
    int Start = -1;
    int End = -1;
  };

  // Inserts S as line Index; Index -1 appends. Returns the line's index.
  int InsertLine(int Index, const std::u16string& S);
  void ReplaceRange(int Start, int End, const std::u16string& S);
  int LineCount() const;
  // Document positions count a break between pieces of a long line; text
  // positions, as the interface has them, do not.
  int DocLength() const;
  int ToDoc(int Pos) const;
  int FromDoc(int DocPos) const;
  // Text of a document range: RawText with every paragraph break as U+000D,
  // DocText with the breaks between pieces left out.
  std::u16string RawText(int Start, int End) const;
  std::u16string DocText(int Start, int End) const;
  // The document's text of a range, clamped in place to the document.
  QString RangeText(int& Start, int& End) const;
  int PieceCount() const;
  void MarkPieces(int DocPos, const std::vector<int>& Breaks);
  QTextBlock LineBlock(int Index) const;
  QTextBlock LastPieceOf(QTextBlock B) const;
  std::u16string LineText(int Index) const;
  void DeleteLine(int Index);
  void PutLine(int Index, const std::u16string& S);

  void ContentsChanged(int From, int Removed, int Added);
  void SelectionChangedInternally();
  void HighlightBlocks(const QTextBlock& First, const QTextBlock& Last);
  void HighlightBlock(QTextDocument* Doc, QTextBlock& B, const QTextCharFormat& Look);
  std::u16string_view InsertedTextOf(const QTextBlock& B) const;
  void ClearHighlights();
  void RescanForExtended(int From, int To);
  void ScanRange(int Start, int End);
  void KeepTypingOutOfLinks();
  void BeginUpdate();
  void EndUpdate();

  TLink LinkAt(const QPoint& ViewportPos) const;
  int LinkTypeOf(const std::u16string& Link) const;
  TCursor CursorForLink(const std::u16string& Link) const;
  void ApplyCursor(TCursor Cursor);
  void HandleLinkMouse(QMouseEvent* E, bool Click);

  void DeferScrollBarUpdates();
  void ApplyParentColor();
  void ApplyScrollBars();
  void InsertDocument(QTextCursor& Cursor, const rtf::TDocument& Doc);
  rtf::TDocument ExportRange(int Start, int End) const;

  TRichEditStrings98 FLines;
  TWideRichEditStrings98 FWideLines;
  TTextAttributes98 FSelAttributes{this, atSelected};
  TTextAttributes98 FDefAttributes{this, atDefaultText};
  TParaAttributes98 FParagraph{this};
  TURLCollection FCustomURLs;
  TAutoURLDetect FAutoURLDetect = adNone;
  TColor FURLColor = clBlue;
  TCursor FURLCursor = crHandPoint;
  int FLanguage = kLocaleSystemDefault;
  int FCodePage = 0;
  TLangOptions FLangOptions = loAutoFont;
  TInputFormat FInputFormat = ifRTF;
  TOutputFormat FOutputFormat = ofRTF;
  bool FSelectedInOut = false;
  bool FPlainRTF = false;
  int FUndoLimit = 100;
  bool FAllowInPlace = false;
  bool FShowSelectionBar = false;
  bool FWordWrap = true;
  TScrollStyle FScrollBars = ssNone;
  TBorderStyle FBorderStyle = bsSingle;
  bool FParentColor = false;

  // Set while the control itself passes UTF-16 text to the document.
  bool FUnicodeFlag = false;
  bool FScanning = false;
  bool FFormatting = false;
  int FPendingFrom = -1;  // changed range waiting for the own scanner
  int FPendingTo = -1;
  int FScanSelStart = 0;
  int FScanSelEnd = 0;
  int FUpdateCount = 0;
  int FSavedSelStart = 0;
  int FSavedSelLength = 0;
  int FSavedScrollV = 0;
  int FSavedScrollH = 0;
  bool FCursorIsLink = false;
  bool FScrollBarsPending = false;
  // The text an insertion has just put at FInsertedAt, for the link marking
  // that follows it: a paragraph's text read back from the document costs
  // more than finding its links. Cleared once that marking has run.
  const QString* FInsertedText = nullptr;
  int FInsertedAt = 0;
  // Lines too long to lay out at once are held as pieces: paragraphs marked as
  // continuing the line before them.
  bool FHasPieces = false;
  mutable int FPieceCount = -1;  // -1: count again
};

// The control with its properties published; the newsreader's panes are this.
class TRichEdit98 : public TCustomRichEdit98 {
 public:
  using TCustomRichEdit98::TCustomRichEdit98;
};
