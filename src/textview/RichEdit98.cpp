#include "textview/RichEdit98.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <istream>
#include <iterator>
#include <ostream>

#include "platform/CodePage.h"
#include "platform/Messages.h"
#include "textview/Rtf.h"
#include "textview/UrlDetect.h"

namespace {

// Pixel width of the left viewport margin when the selection bar is shown, and of the strip where
// event() treats a left click as a line selection.
constexpr int kSelectionBarWidth = 8;
// U+2029, which QTextCursor::selectedText returns for each paragraph boundary; the document side
// of every line mark here.
constexpr char16_t kParagraphSeparator = 0x2029;

const char* const kInsertionError = "RichEdit line insertion error";
const char* const kLoadError = "Failed to Load Stream";
const char* const kSaveError = "Failed to Save Stream";

// Borrows the QString's UTF-16 buffer without copying, so the view is valid only while S lives
// unchanged.
std::u16string_view View(const QString& S) {
  return {reinterpret_cast<const char16_t*>(S.utf16()), static_cast<size_t>(S.size())};
}

QString ToQ(std::u16string_view S) {
  return QString(reinterpret_cast<const QChar*>(S.data()), static_cast<qsizetype>(S.size()));
}

// Interface text to document text: CR LF, CR and LF are one paragraph mark
// each; the document's frame markers cannot come from outside. Spare room is
// reserved for characters the caller appends.
QString Normalize(std::u16string_view S, qsizetype Spare = 0) {
  // The output is never longer than the input, because CR LF collapses to one mark, so it is sized
  // to the input and truncated at the end. The reserve includes Spare so a later append does not
  // reallocate.
  QString Out;
  Out.reserve(static_cast<qsizetype>(S.size()) + Spare);
  Out.resize(static_cast<qsizetype>(S.size()));
  QChar* To = Out.data();
  qsizetype N = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    char16_t C = S[I];
    if (C == u'\r') {
      if (I + 1 < S.size() && S[I + 1] == u'\n') ++I;
      C = kParagraphSeparator;
    } else if (C == u'\n') {
      C = kParagraphSeparator;
    } else if (C == 0xFDD0 || C == 0xFDD1) {
      // Frame markers are replaced by U+FFFD, the replacement character.
      C = 0xFFFD;
    }
    To[N++] = QChar(C);
  }
  Out.truncate(N);
  return Out;
}

// Lines longer than this are held as pieces of about kPieceLength characters:
// a paragraph is laid out whole, and one of megabytes takes seconds and
// hundreds of megabytes to lay out, while pieces are laid out as they show.
constexpr int kLongLine = 16384;
constexpr int kPieceLength = 2048;
// The user state of a paragraph that continues the line before it.
constexpr int kPieceState = 1;

// Cuts the long lines of document text into pieces, with a paragraph
// separator between pieces; Breaks receives the separators' indexes. A piece
// ends after a blank in its last quarter when there is one, so that words and
// URLs stay whole, and never inside a surrogate pair.
QString Pieced(const QString& S, std::vector<int>& Breaks) {
  Breaks.clear();
  const qsizetype N = S.size();
  bool Long = false;
  for (qsizetype I = 0, LineStart = 0; I <= N && !Long; ++I) {
    if (I == N || S[I] == QChar(kParagraphSeparator)) {
      Long = I - LineStart > kLongLine;
      LineStart = I + 1;
    }
  }
  // Typical text is returned unchanged with Breaks empty, so callers add no pieces and pay
  // nothing.
  if (!Long) return S;
  QString Out;
  Out.reserve(N + N / kPieceLength + 1);
  qsizetype LineStart = 0;
  // Using <= N visits the empty line after a final separator, which keeps that trailing separator
  // in the output.
  while (LineStart <= N) {
    qsizetype LineEnd = S.indexOf(QChar(kParagraphSeparator), LineStart);
    if (LineEnd < 0) LineEnd = N;
    qsizetype P = LineStart;
    if (LineEnd - LineStart > kLongLine) {
      // Only lines over kLongLine are cut; the remainder of at most kPieceLength characters
      // becomes the last piece at the append below.
      while (LineEnd - P > kPieceLength) {
        qsizetype Cut = P + kPieceLength;
        // The search runs backward from the nominal cut down to just above P + 1536. With P = 0
        // and a space at index 1999, Cut becomes 2000, so the piece ends with the space.
        for (qsizetype K = Cut; K > P + kPieceLength * 3 / 4; --K) {
          if (S[K - 1] == u' ' || S[K - 1] == u'\t') {
            Cut = K;
            break;
          }
        }
        // Stepping back one keeps a high surrogate together with its low surrogate in the next
        // piece.
        if (S[Cut - 1].isHighSurrogate()) --Cut;
        Out.append(QStringView(S).mid(P, Cut - P));
        // Breaks holds the separator's index within the returned string, which MarkPieces later
        // offsets by the insertion position.
        Breaks.push_back(static_cast<int>(Out.size()));
        Out.append(QChar(kParagraphSeparator));
        P = Cut;
      }
    }
    Out.append(QStringView(S).mid(P, LineEnd - P));
    // The original line's own separator is kept only when the input had one there.
    if (LineEnd < N) Out.append(QChar(kParagraphSeparator));
    LineStart = LineEnd + 1;
  }
  return Out;
}

// Blocks with any other user state, -1 by default, start a line of their own.
bool IsPiece(const QTextBlock& B) { return B.userState() == kPieceState; }

// Converts document text to interface text, with each separator, including piece separators,
// becoming CR.
std::u16string FromDocument(const QString& S) {
  std::u16string Out(View(S));
  std::replace(Out.begin(), Out.end(), kParagraphSeparator, u'\r');
  return Out;
}

// Each CR becomes CR LF; the reserve assumes about one line per 16 characters.
std::u16string WithCrLf(const std::u16string& S) {
  std::u16string Out;
  Out.reserve(S.size() + S.size() / 16);
  for (char16_t C : S) {
    if (C == u'\r') Out += u"\r\n";
    else Out.push_back(C);
  }
  return Out;
}

// TColor's low byte is red, the next green, the third blue.
QColor ToQColor(TColor C) {
  auto V = static_cast<std::uint32_t>(C);
  return QColor(static_cast<int>(V & 0xFF), static_cast<int>(V >> 8 & 0xFF), static_cast<int>(V >> 16 & 0xFF));
}

// Any cursor not listed, including crDefault and crArrow, shows the plain arrow.
Qt::CursorShape ToShape(TCursor C) {
  switch (C) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

// kLocaleSystemDefault, 0x0400 and 0 take the system code page; every other identifier takes the
// ANSI code page codepage reports for it.
int CodePageOfLanguage(int Lcid) {
  if (Lcid == kLocaleSystemDefault || Lcid == 0x0400 || Lcid == 0) return codepage::SystemCodePage();
  return codepage::AnsiCodePageOfLocale(Lcid);
}

// Typing or appending right after a link must not continue the link.
void StripLinkLook(QTextCharFormat& F) {
  // Formats without link traits are returned as they are. Otherwise colour and underline go with
  // the anchor, since those are what ScanRange sets on a link.
  if (!F.isAnchor() && !F.hasProperty(QTextFormat::AnchorHref)) return;
  F.setAnchor(false);
  F.clearProperty(QTextFormat::AnchorHref);
  F.clearProperty(QTextFormat::ForegroundBrush);
  F.clearProperty(QTextFormat::TextUnderlineStyle);
  F.clearProperty(QTextFormat::FontUnderline);
}

// URL spans the built-in detection found in one paragraph.
class TUrlBlockData : public QTextBlockUserData {
 public:
  // A block carries this data only while it has adDefault link formats in its layout.
  // HighlightBlock and ClearHighlights test for it, and LinkAt reads the spans as block-relative
  // offsets.
  explicit TUrlBlockData(std::vector<urldetect::TUrlSpan> S) : Spans(std::move(S)) {}
  std::vector<urldetect::TUrlSpan> Spans;
};

// Sets the flag for the guard's scope and restores the previous value, not false, so nested guards
// leave an outer one in force.
struct TFlagGuard {
  explicit TFlagGuard(bool& F) : Flag(F), Old(F) { Flag = true; }
  ~TFlagGuard() { Flag = Old; }
  bool& Flag;
  bool Old;
};

// Runs an edit that cannot be undone: the document keeps no undo step for it.
template <class F>
void WithoutUndo(QTextDocument* Doc, F&& Fn) {
  // Restore re-enables undo only if it was on before, and does so from its destructor so a
  // throwing edit still restores it.
  bool Undo = Doc->isUndoRedoEnabled();
  if (Undo) Doc->setUndoRedoEnabled(false);
  struct Restore {
    QTextDocument* D;
    bool U;
    ~Restore() {
      if (U) D->setUndoRedoEnabled(true);
    }
  } R{Doc, Undo};
  Fn();
}

// The message carries the offending index.
EStringListError IndexError(int Index) {
  return EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace

// ---------------------------------------------------------------------------
// Line lists

int TWideRichEditStrings98::Count() const { return FRichEdit->LineCount(); }
// LineText throws the index error for an index outside 0..Count()-1.
std::u16string TWideRichEditStrings98::Get(int Index) const { return FRichEdit->LineText(Index); }
void TWideRichEditStrings98::Put(int Index, const std::u16string& S) { FRichEdit->PutLine(Index, S); }
void TWideRichEditStrings98::Insert(int Index, const std::u16string& S) {
  // Negative indexes are rejected here because InsertLine reads -1 as append.
  if (Index < 0) throw IndexError(Index);
  FRichEdit->InsertLine(Index, S);
}
// -1 asks InsertLine to append; the return value is the index the line received.
int TWideRichEditStrings98::Add(const std::u16string& S) { return FRichEdit->InsertLine(-1, S); }
void TWideRichEditStrings98::Delete(int Index) { FRichEdit->DeleteLine(Index); }
void TWideRichEditStrings98::Clear() { FRichEdit->Clear(); }

void TWideRichEditStrings98::SetText(const std::u16string& S) {
  std::u16string T = S;
  // Every line of a list ends with its mark, as if each had been added.
  if (!T.empty() && T.back() != u'\r' && T.back() != u'\n') T.push_back(u'\r');
  FRichEdit->SetText(T);
}

// Goes through the 8-bit list, so loading follows the control's InputFormat and code page.
void TWideRichEditStrings98::LoadFromStream(std::istream& Stream) { FRichEdit->Lines().LoadFromStream(Stream); }
void TWideRichEditStrings98::SaveToStream(std::ostream& Stream) const { FRichEdit->Lines().SaveToStream(Stream); }

int TRichEditStrings98::Count() const { return FRichEdit->LineCount(); }

std::string TRichEditStrings98::Get(int Index) const {
  // Line text is converted with the control's current code page, which SetLanguage changes.
  return codepage::FromUtf16(FRichEdit->CodePage(), FRichEdit->LineText(Index));
}

void TRichEditStrings98::Put(int Index, const std::string& S) {
  FRichEdit->PutLine(Index, codepage::ToUtf16(FRichEdit->CodePage(), S));
}

void TRichEditStrings98::Insert(int Index, const std::string& S) {
  if (Index < 0) throw IndexError(Index);
  FRichEdit->InsertLine(Index, codepage::ToUtf16(FRichEdit->CodePage(), S));
}

void TRichEditStrings98::Delete(int Index) { FRichEdit->DeleteLine(Index); }
void TRichEditStrings98::Clear() { FRichEdit->Clear(); }

void TRichEditStrings98::SetText(const std::string& S) {
  // Delegates to the wide list so the trailing-mark rule applies to 8-bit text too.
  FRichEdit->WideLines().SetText(codepage::ToUtf16(FRichEdit->CodePage(), S));
}

// Streams go straight to the control, which reads and writes bytes itself.
void TRichEditStrings98::LoadFromStream(std::istream& Stream) { FRichEdit->LoadFromStream(Stream); }
void TRichEditStrings98::SaveToStream(std::ostream& Stream) const { FRichEdit->SaveToStream(Stream); }

// ---------------------------------------------------------------------------
// The control

TCustomRichEdit98::TCustomRichEdit98(TComponent* AOwner, QWidget* Parent)
    : QPlainTextEdit(Parent), TComponent(AOwner), FLines(this), FWideLines(this) {
  // Starts from the default URL types, which adExtended scanning and CursorForLink consult.
  FCustomURLs.Assign(TURLCollection::Defaults());
  FCodePage = CodePageOfLanguage(FLanguage);
  // Tracking lets mouseMoveEvent arrive with no button held, so the link cursor and OnURLMove work
  // on hover.
  viewport()->setMouseTracking(true);
  viewport()->setCursor(Qt::IBeamCursor);
  ApplyScrollBars();
  QTextDocument* Doc = document();
  // Only the on/off state follows FUndoLimit here: any positive limit enables undo.
  Doc->setUndoRedoEnabled(FUndoLimit > 0);
  // contentsChange reports each edit's position and counts, while contentsChanged follows once the
  // edit is complete. ContentsChanged collects ranges, and the second handler acts on them.
  connect(Doc, &QTextDocument::contentsChange, this,
          [this](int From, int Removed, int Added) { ContentsChanged(From, Removed, Added); });
  connect(Doc, &QTextDocument::contentsChanged, this, [this] {
    try {
      // ScanRange's own format edits neither rescan nor fire OnChange.
      if (FScanning) return;
      if (FAutoURLDetect == adExtended && FPendingFrom >= 0) {
        int From = FPendingFrom, To = FPendingTo;
        // The pending range is reset before the rescan, so later edits start a fresh range.
        FPendingFrom = FPendingTo = -1;
        RescanForExtended(From, To);
      }
      if (OnChange) OnChange(this);
    } catch (...) {
      // Nothing may unwind through Qt: the application reports it.
      HandleApplicationException(std::current_exception());
    }
  });
  // Runs after the document connections; it rewires scroll-bar updates only if this Qt's internals
  // match.
  DeferScrollBarUpdates();
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
    try {
      SelectionChangedInternally();
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
  });
}

void TCustomRichEdit98::DeferScrollBarUpdates() {
  // The editor re-measures the bottom page of text for its scroll bars on
  // every size change, which lays out each appended line at once. While an
  // article streams in, once per event-loop turn is enough.
  QObject* Control = nullptr;
  // Finds QPlainTextEdit's internal control child by class name, and picks the last match if there
  // are several.
  for (QObject* Child : children())
    if (std::string_view(Child->metaObject()->className()) == "QPlainTextEditControl") Control = Child;
  // The string-based SIGNAL/SLOT form is needed to reach the private slot. If the slot, the child
  // or the connection is missing, nothing changes.
  if (!Control || metaObject()->indexOfSlot("_q_adjustScrollbars()") < 0 ||
      !disconnect(Control, SIGNAL(documentSizeChanged(QSizeF)), this, SLOT(_q_adjustScrollbars())))
    return;  // another Qt: keep its own behaviour
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
    // Coalesces: while one queued adjustment is pending, further size changes in the same
    // event-loop turn add nothing.
    if (FScrollBarsPending) return;
    FScrollBarsPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The flag is cleared before adjusting, so a size change caused by the adjustment queues
          // another.
          FScrollBarsPending = false;
          // Calls the private slot by name, synchronously, inside the queued call.
          QMetaObject::invokeMethod(this, "_q_adjustScrollbars", Qt::DirectConnection);
        },
        Qt::QueuedConnection);
  });
}

TCustomRichEdit98::~TCustomRichEdit98() {
  Destroying();
  // The document outlives this part of the object; its signals must not
  // reach members that are gone.
  disconnect(document(), nullptr, this, nullptr);
  // Also drops the cursorPositionChanged connection made in the constructor.
  disconnect(this, nullptr, this, nullptr);
}

void TCustomRichEdit98::Clear() {
  TFlagGuard G(FUnicodeFlag);
  clear();
  // No blocks remain, so piece tracking starts over and the cached count is invalidated.
  FHasPieces = false;
  FPieceCount = -1;
  document()->setModified(false);
}

// characterCount includes the document's final paragraph separator, so positions run from 0 to
// this value.
int TCustomRichEdit98::DocLength() const { return document()->characterCount() - 1; }

// Each piece adds one separator that is not text. A line held as 10 pieces has 9 of them, so
// TextLength is DocLength - 9.
int TCustomRichEdit98::TextLength() const { return DocLength() - PieceCount(); }

// Start and End are clamped in place, by reference, so callers go on with the corrected bounds.
QString TCustomRichEdit98::RangeText(int& Start, int& End) const {
  int Len = DocLength();
  Start = std::clamp(Start, 0, Len);
  End = std::clamp(End, Start, Len);
  if (Start == End) return {};
  QTextCursor C(document());
  C.setPosition(Start);
  C.setPosition(End, QTextCursor::KeepAnchor);
  return C.selectedText();
}

std::u16string TCustomRichEdit98::RawText(int Start, int End) const {
  const QString Raw = RangeText(Start, End);
  // An empty or inverted range gives empty text.
  if (Raw.isEmpty()) return {};
  return FromDocument(Raw);
}

std::u16string TCustomRichEdit98::DocText(int Start, int End) const {
  if (!FHasPieces) return RawText(Start, End);
  const QString Raw = RangeText(Start, End);
  if (Raw.isEmpty()) return {};
  // The separators before pieces are no text of the line.
  std::vector<bool> Soft(static_cast<size_t>(Raw.size()), false);
  // The walk starts after Start's own block, whose separator lies before Start. Blocks starting at
  // End count because their separator is at End - 1, inside the range.
  for (QTextBlock B = document()->findBlock(Start).next(); B.isValid() && B.position() <= End; B = B.next())
    if (IsPiece(B) && B.position() - 1 >= Start) Soft[static_cast<size_t>(B.position() - 1 - Start)] = true;
  std::u16string Out;
  Out.reserve(static_cast<size_t>(Raw.size()));
  for (qsizetype I = 0; I < Raw.size(); ++I) {
    if (Soft[static_cast<size_t>(I)]) continue;
    char16_t Ch = Raw[I].unicode();
    // Separators left after dropping the piece joins are real line marks and become CR.
    Out.push_back(Ch == kParagraphSeparator ? u'\r' : Ch);
  }
  return Out;
}

// FPieceCount is a cache, with -1 meaning stale. It is recounted by a full block walk, and
// ContentsChanged, MarkPieces, Clear and SetText reset it.
int TCustomRichEdit98::PieceCount() const {
  if (!FHasPieces) return 0;
  if (FPieceCount < 0) {
    int N = 0;
    for (QTextBlock B = document()->firstBlock(); B.isValid(); B = B.next())
      if (IsPiece(B)) ++N;
    FPieceCount = N;
  }
  return FPieceCount;
}

// Every piece block starting at or before DocPos has its separator before DocPos. With piece
// separators at 2048 and 4097, document 3000 is text 2999.
int TCustomRichEdit98::FromDoc(int DocPos) const {
  if (!FHasPieces) return DocPos;
  int Soft = 0;
  for (QTextBlock B = document()->firstBlock().next(); B.isValid() && B.position() <= DocPos; B = B.next())
    if (IsPiece(B)) ++Soft;
  return DocPos - Soft;
}

// The join is compared in text positions, so a position at the join maps before the separator.
// Text 2048 maps to document 2048, the end of the first piece, not 2049; text 2049 maps to 2050.
int TCustomRichEdit98::ToDoc(int Pos) const {
  if (!FHasPieces) return Pos;
  int Soft = 0;
  for (QTextBlock B = document()->firstBlock().next(); B.isValid(); B = B.next()) {
    if (!IsPiece(B)) continue;
    // Where the piece joins the text before it, in text positions.
    if (Pos <= B.position() - 1 - Soft) break;
    ++Soft;
  }
  return Pos + Soft;
}

// DocPos is where the Pieced text went in. Each break is a separator offset in that text, so the
// piece block starts one past it.
void TCustomRichEdit98::MarkPieces(int DocPos, const std::vector<int>& Breaks) {
  if (Breaks.empty()) return;
  QTextDocument* Doc = document();
  for (int B : Breaks) {
    QTextBlock Piece = Doc->findBlock(DocPos + B + 1);
    Piece.setUserState(kPieceState);
  }
  // FHasPieces is only set here; it is cleared when the whole text is replaced.
  FHasPieces = true;
  FPieceCount = -1;
}

// Without pieces a line is a block. With pieces, line n is the n-th non-piece block, found by a
// linear walk that returns an invalid block past the end.
QTextBlock TCustomRichEdit98::LineBlock(int Index) const {
  if (!FHasPieces) return document()->findBlockByNumber(Index);
  int N = -1;
  for (QTextBlock B = document()->firstBlock(); B.isValid(); B = B.next())
    if (!IsPiece(B) && ++N == Index) return B;
  return {};
}

QTextBlock TCustomRichEdit98::LastPieceOf(QTextBlock B) const {
  if (!FHasPieces) return B;
  while (B.next().isValid() && IsPiece(B.next())) B = B.next();
  return B;
}

// Takes text positions, clamps them to TextLength and converts them to document positions before
// reading.
std::u16string TCustomRichEdit98::TextRange(int Start, int End) const {
  int Len = TextLength();
  Start = std::clamp(Start, 0, Len);
  End = std::clamp(End, Start, Len);
  if (Start == End) return {};
  return DocText(ToDoc(Start), ToDoc(End));
}

std::u16string TCustomRichEdit98::Text() const { return DocText(0, DocLength()); }

QMimeData* TCustomRichEdit98::createMimeDataFromSelection() const {
  // Without pieces the base class copies as usual.
  if (!FHasPieces) return QPlainTextEdit::createMimeDataFromSelection();
  // A copied long line comes out whole, without the breaks between pieces.
  QTextCursor C = textCursor();
  QString T = ToQ(DocText(C.selectionStart(), C.selectionEnd()));
  // Clipboard text gets LF marks; only plain text is offered.
  T.replace(QChar(u'\r'), QChar(u'\n'));
  auto* Data = new QMimeData;
  Data->setText(T);
  return Data;
}

void TCustomRichEdit98::SetText(const std::u16string& S) {
  TFlagGuard G(FUnicodeFlag);
  clear();
  FHasPieces = false;
  FPieceCount = -1;
  QTextDocument* Doc = document();
  std::vector<int> Breaks;
  // The load is inserted as one edit without an undo step, then MarkPieces tags the breaks
  // relative to position 0.
  WithoutUndo(Doc, [&] {
    QTextCursor C(Doc);
    C.insertText(Pieced(Normalize(S), Breaks));
  });
  MarkPieces(0, Breaks);
  Doc->setModified(false);
}

bool TCustomRichEdit98::Modified() const { return document()->isModified(); }
void TCustomRichEdit98::SetModified(bool Value) { document()->setModified(Value); }

// Reported in text positions, so piece separators before the caret are not counted.
int TCustomRichEdit98::SelStart() const { return FromDoc(textCursor().selectionStart()); }
int TCustomRichEdit98::SelLength() const {
  QTextCursor C = textCursor();
  return FromDoc(C.selectionEnd()) - FromDoc(C.selectionStart());
}

void TCustomRichEdit98::SetSelStart(int Value) {
  QTextCursor C = textCursor();
  C.setPosition(ToDoc(std::clamp(Value, 0, TextLength())));
  setTextCursor(C);
}

// The anchor moves to the selection start, so a backward selection becomes a forward one. Negative
// values give length 0, and lengths past the end stop at TextLength.
void TCustomRichEdit98::SetSelLength(int Value) {
  QTextCursor C = textCursor();
  int DocStart = C.selectionStart();
  int Start = FromDoc(DocStart);
  C.setPosition(DocStart);
  C.setPosition(ToDoc(std::clamp(Start + std::max(Value, 0), Start, TextLength())), QTextCursor::KeepAnchor);
  setTextCursor(C);
}

std::u16string TCustomRichEdit98::SelText() const {
  QTextCursor C = textCursor();
  return DocText(C.selectionStart(), C.selectionEnd());
}

void TCustomRichEdit98::SetSelText(const std::u16string& S) {
  TFlagGuard G(FUnicodeFlag);
  QTextCursor C = textCursor();
  int At = C.selectionStart();
  std::vector<int> Breaks;
  // This edit is made with undo, unlike SetText; pieces are tagged from the old selection start.
  C.insertText(Pieced(Normalize(S), Breaks));
  MarkPieces(At, Breaks);
  setTextCursor(C);
}

// --- lines -----------------------------------------------------------------

int TCustomRichEdit98::LineCount() const {
  const QTextDocument* Doc = document();
  // Each line is a block plus any piece blocks after it, so pieces are subtracted from the block
  // count.
  int N = Doc->blockCount() - PieceCount();
  // A last line that is empty is the place for the next line, not a line.
  QTextBlock Last = Doc->lastBlock();
  if (Last.length() <= 1 && !IsPiece(Last)) --N;
  return N;
}

std::u16string TCustomRichEdit98::LineText(int Index) const {
  // Out-of-range indexes throw here, before LineBlock could return an invalid block.
  if (Index < 0 || Index >= LineCount()) throw IndexError(Index);
  QTextBlock B = LineBlock(Index);
  std::u16string Out(View(B.text()));
  if (FHasPieces)
    for (B = B.next(); B.isValid() && IsPiece(B); B = B.next()) Out += View(B.text());
  return Out;
}

int TCustomRichEdit98::InsertLine(int Index, const std::u16string& S) {
  TFlagGuard G(FUnicodeFlag);
  QTextDocument* Doc = document();
  // Counts are taken as LineCount would, but Last and the piece count are kept for the code below.
  int Pieces = PieceCount();
  int Blocks = Doc->blockCount();
  QTextBlock Last = Doc->lastBlock();
  bool LastIsPlace = Last.length() <= 1 && !IsPiece(Last);
  int Count = Blocks - Pieces - (LastIsPlace ? 1 : 0);
  if (Index == -1) Index = Count;
  if (Index < 0 || Index > Count) throw IndexError(Index);
  // Appending is the common case: its line, when it exists, is the last block.
  QTextBlock Line = Index == Count ? (LastIsPlace ? Last : QTextBlock()) : LineBlock(Index);
  std::vector<int> Breaks;
  // One spare character leaves room for the separator appended below.
  QString Body = Pieced(Normalize(S, 1), Breaks);
  QString Ins;
  int Pos, BodyPos;
  if (Line.isValid()) {
    // Line Index exists (at the end: the empty line after the final mark).
    Pos = BodyPos = Line.position();
    Body.append(QChar(kParagraphSeparator));  // in the room Normalize left
    Ins = std::move(Body);
  } else {
    // The last line has text and no mark: the new line goes after a new mark.
    Pos = Last.position() + Last.length() - 1;
    BodyPos = Pos + 1;
    Ins = QChar(kParagraphSeparator) + Body;
  }
  QTextCursor C(Doc);
  // HighlightBlock reads paragraphs lying wholly inside Ins from Ins, skipping a block text
  // lookup. TForget clears the pointer on every exit, including a throw.
  FInsertedText = &Ins;
  FInsertedAt = Pos;
  struct TForget {
    const QString*& Text;
    ~TForget() { Text = nullptr; }
  } Forget{FInsertedText};
  WithoutUndo(Doc, [&] {
    // Inside an edit block the cursor does not measure its x position, which
    // would lay lines out on the spot.
    C.beginEditBlock();
    C.setPosition(Pos);
    // The format comes from the character before Pos; it is stripped of link traits so an appended
    // line does not start as part of a link.
    QTextCharFormat F = C.charFormat();
    StripLinkLook(F);
    C.insertText(Ins, F);
    C.endEditBlock();
  });
  if (FHasPieces || !Breaks.empty()) {
    // The new line starts a line, and so does the one it was put before.
    Doc->findBlock(BodyPos).setUserState(-1);
    if (Line.isValid()) Doc->findBlock(Pos + static_cast<int>(Ins.size())).setUserState(-1);
    MarkPieces(BodyPos, Breaks);
    // Sets the count directly after MarkPieces marked it stale, avoiding a full recount: the old
    // count plus the new breaks.
    FPieceCount = Pieces + static_cast<int>(Breaks.size());
  }
  // After a complete insert the cursor sits right after Ins; anything else is reported as an
  // insertion error.
  if (C.position() != Pos + Ins.size()) throw EOutOfResources(kInsertionError);
  return Index;
}

// Start and End are document positions. An empty S only removes, and neither case leaves an undo
// step.
void TCustomRichEdit98::ReplaceRange(int Start, int End, const std::u16string& S) {
  TFlagGuard G(FUnicodeFlag);
  QTextDocument* Doc = document();
  QTextCursor C(Doc);
  C.setPosition(Start);
  C.setPosition(End, QTextCursor::KeepAnchor);
  std::vector<int> Breaks;
  WithoutUndo(Doc, [&] {
    if (S.empty()) C.removeSelectedText();
    else C.insertText(Pieced(Normalize(S), Breaks));
  });
  MarkPieces(Start, Breaks);
}

void TCustomRichEdit98::PutLine(int Index, const std::u16string& S) {
  if (Index < 0 || Index >= LineCount()) throw IndexError(Index);
  QTextBlock B = LineBlock(Index);
  QTextBlock E = LastPieceOf(B);
  // The range ends before the last piece's separator, so the line keeps its mark and the lines
  // after it stay in place.
  ReplaceRange(B.position(), E.position() + E.length() - 1, S);
}

void TCustomRichEdit98::DeleteLine(int Index) {
  if (Index < 0 || Index >= LineCount()) throw IndexError(Index);
  QTextBlock B = LineBlock(Index);
  QTextBlock E = LastPieceOf(B);
  QTextBlock Next = E.next();
  if (Next.isValid())
    ReplaceRange(B.position(), Next.position(), {});
  else if (Index > 0)
    ReplaceRange(B.position() - 1, E.position() + E.length() - 1, {});
  else
    ReplaceRange(0, DocLength(), {});
}

// --- properties ------------------------------------------------------------

void TCustomRichEdit98::SetAutoURLDetect(TAutoURLDetect Value) {
  if (Value == FAutoURLDetect) return;
  TAutoURLDetect Old = FAutoURLDetect;
  FAutoURLDetect = Value;
  FPendingFrom = FPendingTo = -1;
  // Leaving adDefault removes its layout formats. Leaving adExtended leaves anchor formats in the
  // text as they are.
  if (Old == adDefault) ClearHighlights();
  // Entering adDefault scans every paragraph at once.
  if (Value == adDefault) HighlightBlocks(document()->firstBlock(), document()->lastBlock());
}

void TCustomRichEdit98::SetCustomURLs(const TURLCollection& Value) { FCustomURLs.Assign(Value); }

void TCustomRichEdit98::SetLanguage(int Value) {
  FLanguage = Value;
  FCodePage = CodePageOfLanguage(Value);
}

void TCustomRichEdit98::SetUndoLimit(int Value) {
  // Negative limits count as 0, which turns undo off.
  FUndoLimit = std::max(Value, 0);
  document()->setUndoRedoEnabled(FUndoLimit > 0);
}

void TCustomRichEdit98::SetShowSelectionBar(bool Value) {
  FShowSelectionBar = Value;
  setViewportMargins(Value ? kSelectionBarWidth : 0, 0, 0, 0);
}

void TCustomRichEdit98::SetReadOnly(bool Value) {
  setReadOnly(Value);
  // While the pointer is over a link, its cursor stays.
  if (!FCursorIsLink) viewport()->setCursor(Qt::IBeamCursor);
}

void TCustomRichEdit98::SetWordWrap(bool Value) {
  FWordWrap = Value;
  setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  ApplyScrollBars();
}

void TCustomRichEdit98::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value;
  ApplyScrollBars();
}

void TCustomRichEdit98::ApplyScrollBars() {
  // The policies map ssHorizontal, ssVertical and ssBoth to as-needed bars, and every other style
  // turns both bars off.
  bool H = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
  bool V = FScrollBars == ssVertical || FScrollBars == ssBoth;
  setHorizontalScrollBarPolicy(H ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(V ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TCustomRichEdit98::SetBorderStyle(TBorderStyle Value) {
  FBorderStyle = Value;
  if (Value == bsNone) setFrameStyle(QFrame::NoFrame);
  else setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
}

void TCustomRichEdit98::SetParentColor(bool Value) {
  FParentColor = Value;
  ApplyParentColor();
}

void TCustomRichEdit98::ApplyParentColor() {
  QPalette P = palette();
  if (FParentColor && parentWidget()) {
    const QWidget* Parent = parentWidget();
    // The text background (Base) takes the parent's background colour, otherwise the application
    // palette's Base.
    P.setColor(QPalette::Base, Parent->palette().color(Parent->backgroundRole()));
  } else {
    P.setColor(QPalette::Base, QApplication::palette(this).color(QPalette::Base));
  }
  setPalette(P);
}

bool TCustomRichEdit98::event(QEvent* E) {
  try {
    // A new parent brings a new colour to follow.
    if (E->type() == QEvent::ParentChange && FParentColor) ApplyParentColor();
    if (E->type() == QEvent::MouseButtonPress && FShowSelectionBar && isEnabled()) {
      auto* M = static_cast<QMouseEvent*>(E);
      QPoint P = M->position().toPoint();
      // The bar lies in the viewport margin, so the press reaches the widget itself in widget
      // coordinates, just inside the frame.
      QRect Bar(frameWidth(), frameWidth(), kSelectionBarWidth, viewport()->height());
      if (M->button() == Qt::LeftButton && Bar.contains(P)) {
        // A click in the selection bar selects the line beside it.
        QTextCursor C = cursorForPosition(QPoint(0, P.y() - frameWidth()));
        // The block is selected, so for a pieced line only that piece.
        C.movePosition(QTextCursor::StartOfBlock);
        C.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        setTextCursor(C);
        // Consuming the press keeps the base editor from also moving the caret.
        return true;
      }
    }
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
  return QPlainTextEdit::event(E);
}

// --- change tracking and URL marking -----------------------------------------

void TCustomRichEdit98::ContentsChanged(int From, int Removed, int Added) {
  try {
    // ScanRange sets FFormatting while it edits formats; those changes keep block boundaries, so
    // piece and link state need no update.
    if (FFormatting) return;  // formats only: the paragraphs stay as they are
    // Any content change may split or merge piece blocks, so the cached count is dropped.
    if (FHasPieces) FPieceCount = -1;
    if (FAutoURLDetect == adDefault) {
      QTextDocument* Doc = document();
      QTextBlock First = Doc->findBlock(From);
      // From + Added can reach past the last position, where findBlock gives an invalid block;
      // both ends then fall back to the last block.
      QTextBlock Last = Doc->findBlock(From + Added);
      if (!First.isValid()) First = Doc->lastBlock();
      if (!Last.isValid()) Last = Doc->lastBlock();
      HighlightBlocks(First, Last);
      // The inserted text is known only up to the first change after it.
      FInsertedText = nullptr;
    } else if (FAutoURLDetect == adExtended) {
      // The scan changes formats, which the document only allows once the
      // change is complete: it runs from contentsChanged.
      if (FPendingFrom < 0) {
        // Ranges from several edits before one contentsChanged are merged into the smallest span
        // covering them all.
        FPendingFrom = From;
        FPendingTo = From + Added;
      } else {
        FPendingFrom = std::min(FPendingFrom, From);
        FPendingTo = std::max(FPendingTo, From + Added);
      }
    }
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

void TCustomRichEdit98::SelectionChangedInternally() {
  if (FAutoURLDetect == adExtended) KeepTypingOutOfLinks();
  // Selection changes made by a scan, including EndUpdate's restore, are not reported.
  if (!FScanning && OnSelectionChange) OnSelectionChange(this);
}

void TCustomRichEdit98::HighlightBlocks(const QTextBlock& First, const QTextBlock& Last) {
  // Callers pass First at or before Last.
  if (!First.isValid() || !Last.isValid()) return;
  QTextDocument* Doc = document();
  // Links take the palette's Link colour and an underline.
  QTextCharFormat Look;
  Look.setForeground(palette().color(QPalette::Link));
  Look.setFontUnderline(true);
  // The walk ends at Last inclusive, or at the document's end if Last is never met.
  for (QTextBlock B = First; B.isValid(); B = B.next()) {
    HighlightBlock(Doc, B, Look);
    if (B == Last) break;
  }
}

std::u16string_view TCustomRichEdit98::InsertedTextOf(const QTextBlock& B) const {
  if (!FInsertedText) return {};
  const qsizetype From = B.position() - FInsertedAt;
  const qsizetype Length = B.length() - 1;
  if (From < 0 || From + Length > FInsertedText->size()) return {};
  return View(*FInsertedText).substr(static_cast<size_t>(From), static_cast<size_t>(Length));
}

void TCustomRichEdit98::HighlightBlock(QTextDocument* Doc, QTextBlock& B, const QTextCharFormat& Look) {
  // An empty paragraph holds no link; if it had none, nothing changes.
  if (B.length() <= 1 && !B.userData()) return;
  // A paragraph that lies wholly in text just inserted is read from that text.
  std::u16string_view Text = InsertedTextOf(B);
  QString T;
  if (Text.empty()) {
    T = B.text();
    Text = View(T);
  }
  // Layout formats change only display, not the document's char formats, so this marking fires no
  // content change.
  std::vector<urldetect::TUrlSpan> Spans = urldetect::FindUrls(Text);
  if (Spans.empty()) {
    // Marks exist only where user data says so; asking for the layout of
    // every other paragraph would create one each.
    if (B.userData()) {
      B.setUserData(nullptr);
      if (QTextLayout* Layout = B.layout()) Layout->clearFormats();
      // markContentsDirty makes the document re-lay out and repaint the paragraph with the new
      // formats.
      Doc->markContentsDirty(B.position(), B.length());
    }
    return;
  }
  QTextLayout* Layout = B.layout();
  QList<QTextLayout::FormatRange> Ranges;
  for (const auto& S : Spans) Ranges.append({S.Start, S.Length, Look});
  // The spans are stored even when the block has no layout yet, while formats are applied only to
  // an existing layout.
  B.setUserData(new TUrlBlockData(std::move(Spans)));
  if (Layout) {
    Layout->setFormats(Ranges);
    Doc->markContentsDirty(B.position(), B.length());
  }
}

void TCustomRichEdit98::ClearHighlights() {
  QTextDocument* Doc = document();
  for (QTextBlock B = Doc->firstBlock(); B.isValid(); B = B.next()) {
    // Only paragraphs flagged by user data are touched, so no layouts are created for the rest.
    if (!B.userData()) continue;
    B.setUserData(nullptr);
    if (QTextLayout* Layout = B.layout()) Layout->clearFormats();
    Doc->markContentsDirty(B.position(), B.length());
  }
}

void TCustomRichEdit98::RescanForExtended(int From, int To) {
  // With no custom URL types nothing can be marked, and no scan runs.
  if (FScanning || FCustomURLs.Count() == 0) return;
  // Only the changed text and the words it touches can change their marks:
  // the character before it brings in the word a typed separator has just cut
  // short, widening the rest. Text elsewhere was scanned when it changed, so
  // the selection adds nothing, and an append costs the same wherever the
  // caret is.
  ScanRange(std::max(From - 1, 0), To);
  QTextCursor C = textCursor();
  // The selection at scan time is recorded for the rest of the control.
  FScanSelStart = C.selectionStart();
  FScanSelEnd = C.selectionEnd();
  KeepTypingOutOfLinks();
}

void TCustomRichEdit98::KeepTypingOutOfLinks() {
  // The caret takes the format of the character before it; after a link that
  // would make the next typed separator part of the link.
  if (textCursor().hasSelection()) return;
  QTextCharFormat F = currentCharFormat();
  if (F.isAnchor()) {
    StripLinkLook(F);
    setCurrentCharFormat(F);
  }
}

void TCustomRichEdit98::ScanRange(int Start, int End) {
  if (FScanning) return;
  QTextDocument* Doc = document();
  int Len = DocLength();
  // Documents shorter than three characters are not scanned.
  if (Len < 3) return;
  // WidenRange reads characters through the callback and returns the span [S, E) that urldetect
  // chooses around the change.
  auto [S, E] = urldetect::WidenRange([Doc](int P) { return static_cast<char16_t>(Doc->characterAt(P).unicode()); },
                                      Len, Start, End);
  if (S >= E) return;  // nothing but separators around the change
  // FScanning blocks nested scans and the OnChange and OnSelectionChange handlers. BeginUpdate
  // saves the selection and scroll and stops painting, and EndGuard undoes it on any exit.
  // FFormatting makes ContentsChanged ignore these format edits. By reverse destruction order,
  // FFormatting is restored first, then EndUpdate runs while FScanning still holds.
  TFlagGuard Scanning(FScanning);
  BeginUpdate();
  struct EndGuard {
    TCustomRichEdit98* R;
    ~EndGuard() { R->EndUpdate(); }
  } Ender{this};
  TFlagGuard Formatting(FFormatting);
  std::u16string Text = RawText(S, E);
  // The characters just outside the span, or 0 at a document edge, let ScanWords judge word
  // boundaries at its ends.
  std::vector<urldetect::TWord> Words =
      urldetect::ScanWords(Text, FCustomURLs, S > 0 ? static_cast<char16_t>(Doc->characterAt(S - 1).unicode()) : 0,
                           E < Len ? static_cast<char16_t>(Doc->characterAt(E).unicode()) : 0);
  QTextCursor C(Doc);
  // Joining the previous edit block makes the marks part of the edit's undo step.
  C.joinPreviousEditBlock();
  for (const auto& W : Words) {
    // RawText keeps one character per document position, so word offsets plus S are document
    // positions.
    int WS = S + W.Start, WE = WS + W.Length;
    // Only the block holding the word's start is walked, so formatting stays within that
    // paragraph.
    QTextBlock B = Doc->findBlock(WS);
    // Each piece of the word keeps its own font; only the link look changes.
    // Formatting merges and splits fragments, so the pieces are gathered
    // before any is changed.
    struct TPiece {
      int Start, End;
      QTextCharFormat Format;
    };
    std::vector<TPiece> Pieces;
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      QTextFragment Frag = It.fragment();
      int FS = std::max(Frag.position(), WS), FE = std::min(Frag.position() + Frag.length(), WE);
      if (FS >= FE) continue;
      QTextCharFormat F = Frag.charFormat();
      // A non-negative Type indexes FCustomURLs. A negative one means the word is not a link and
      // loses any link look it had.
      if (W.Type >= 0) {
        const TURLType& T = FCustomURLs.Items(W.Type);
        F.setAnchor(true);
        F.setAnchorHref(ToQ(std::u16string_view(Text).substr(static_cast<size_t>(W.Start), static_cast<size_t>(W.Length))));
        // clWindowText in a URL type means "use the control's URL colour".
        F.setForeground(ToQColor(T.Color == clWindowText ? FURLColor : T.Color));
        F.setFontUnderline(T.Underline);
      } else {
        F.setAnchor(false);
        F.clearProperty(QTextFormat::AnchorHref);
        F.clearProperty(QTextFormat::ForegroundBrush);
        F.setFontUnderline(false);
      }
      // Fragments already in the wanted format are skipped, so a rescan of unchanged text makes no
      // edits.
      if (F != Frag.charFormat()) Pieces.push_back({FS, FE, F});
    }
    for (const TPiece& P : Pieces) {
      C.setPosition(P.Start);
      C.setPosition(P.End, QTextCursor::KeepAnchor);
      C.setCharFormat(P.Format);
    }
  }
  C.endEditBlock();
}

void TCustomRichEdit98::BeginUpdate() {
  // Nested calls only count; the outermost one saves state.
  if (FUpdateCount++ > 0) return;
  QTextCursor C = textCursor();
  FSavedSelStart = C.anchor();
  // The length is signed: it is negative when the caret lies before the anchor, so EndUpdate
  // restores the direction too.
  FSavedSelLength = C.position() - C.anchor();
  FSavedScrollV = verticalScrollBar()->value();
  FSavedScrollH = horizontalScrollBar()->value();
  setUpdatesEnabled(false);
}

void TCustomRichEdit98::EndUpdate() {
  // Unmatched calls are ignored, and only the outermost EndUpdate restores anything.
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  QTextCursor C = textCursor();
  if (C.anchor() != FSavedSelStart || C.position() - C.anchor() != FSavedSelLength) {
    // The saved positions are clamped because the document may have shrunk meanwhile.
    C.setPosition(std::clamp(FSavedSelStart, 0, DocLength()));
    C.setPosition(std::clamp(FSavedSelStart + FSavedSelLength, 0, DocLength()), QTextCursor::KeepAnchor);
    setTextCursor(C);
  }
  verticalScrollBar()->setValue(FSavedScrollV);
  horizontalScrollBar()->setValue(FSavedScrollH);
  setUpdatesEnabled(true);
  viewport()->update();
}

void TCustomRichEdit98::paintEvent(QPaintEvent* E) {
  // Painting stops while an update is open, so intermediate formats never show.
  if (FUpdateCount > 0) return;
  try {
    QPlainTextEdit::paintEvent(E);
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

// --- links -------------------------------------------------------------------

TCustomRichEdit98::TLink TCustomRichEdit98::LinkAt(const QPoint& ViewportPos) const {
  // The nearest caret position picks the block, but the checks below require the point to lie over
  // actual text.
  QTextBlock B = cursorForPosition(ViewportPos).block();
  if (!B.isValid() || !B.isVisible() || !B.layout()) return {};
  QRectF Geometry = blockBoundingGeometry(B).translated(contentOffset());
  if (!Geometry.contains(ViewportPos)) return {};
  QTextLayout* Layout = B.layout();
  // Converts the point into the block layout's own coordinates, which QTextLine geometry uses.
  QPointF Local = QPointF(ViewportPos) - Geometry.topLeft() - Layout->position();
  // The character under the point, not the nearest caret position.
  int Index = -1;
  for (int L = 0; L < Layout->lineCount(); ++L) {
    QTextLine Line = Layout->lineAt(L);
    if (Local.y() >= Line.y() && Local.y() < Line.y() + Line.height()) {
      // Points beyond the line's text, left or right, are on no character.
      if (Local.x() < Line.x() || Local.x() > Line.x() + Line.naturalTextWidth()) return {};
      Index = Line.xToCursor(Local.x(), QTextLine::CursorOnCharacter);
      break;
    }
  }
  // An index at the block's length - 1 is the separator slot, not a character.
  if (Index < 0 || Index >= B.length() - 1) return {};
  if (FAutoURLDetect == adDefault) {
    if (auto* Data = dynamic_cast<TUrlBlockData*>(B.userData()))
      for (const auto& S : Data->Spans)
        if (Index >= S.Start && Index < S.Start + S.Length)
          return {B.position() + S.Start, B.position() + S.Start + S.Length};
  }
  // A link effect in the text itself: the run of linked fragments around it.
  int At = B.position() + Index;
  // Run follows the current stretch of adjacent anchored fragments. With linked [10,15) and
  // [15,20), then plain [20,25), At 17 gives [10,20).
  TLink Run;
  for (auto It = B.begin(); !It.atEnd(); ++It) {
    QTextFragment F = It.fragment();
    bool Linked = F.charFormat().isAnchor();
    int FS = F.position(), FE = F.position() + F.length();
    if (!Linked) {
      // A plain fragment ends the search if the run already covers At; otherwise the run starts
      // over.
      if (Run.Start >= 0 && Run.End > At) break;
      Run = {};
      continue;
    }
    if (Run.Start < 0 || Run.End != FS) Run = {FS, FE};
    else Run.End = FE;
  }
  if (Run.Start >= 0 && At >= Run.Start && At < Run.End) return Run;
  return {};
}

TCursor TCustomRichEdit98::CursorForLink(const std::u16string& Link) const {
  int Type = urldetect::LinkType(Link, FCustomURLs);
  // The URL type's cursor wins, then FURLCursor, then the hand; crDefault at each level passes to
  // the next.
  TCursor C = Type >= 0 ? FCustomURLs.Items(Type).Cursor : crDefault;
  if (C == crDefault) C = FURLCursor;
  if (C == crDefault) C = crHandPoint;
  return C;
}

TCursor TCustomRichEdit98::LinkCursorAt(const QPoint& ViewportPos) const {
  TLink L = LinkAt(ViewportPos);
  // crDefault means "no link here".
  if (L.Start < 0) return crDefault;
  return CursorForLink(DocText(L.Start, L.End));
}

void TCustomRichEdit98::HandleLinkMouse(QMouseEvent* E, bool Click) {
  TLink L = LinkAt(E->position().toPoint());
  if (L.Start < 0) {
    // Leaving a link restores the I-beam once, not on every move.
    if (FCursorIsLink) {
      viewport()->setCursor(Qt::IBeamCursor);
      FCursorIsLink = false;
    }
    return;
  }
  FUnicodeFlag = false;
  std::u16string Link = DocText(L.Start, L.End);
  // The link text goes out as the system's 8-bit text.
  std::string Url = codepage::FromUtf16(codepage::SystemCodePage(), Link);
  if (!Click) {
    viewport()->setCursor(ToShape(CursorForLink(Link)));
    FCursorIsLink = true;
    // Only links converting to more than one byte are reported.
    if (OnURLMove && Url.size() > 1) OnURLMove(this, Url);
  } else if (E->button() == Qt::LeftButton) {
    if (OnURLClick && Url.size() > 1) OnURLClick(this, Url);
  }
}

void TCustomRichEdit98::mouseMoveEvent(QMouseEvent* E) {
  // The base class handles the move first, so selection dragging behaves as usual.
  QPlainTextEdit::mouseMoveEvent(E);
  try {
    HandleLinkMouse(E, false);
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

void TCustomRichEdit98::mouseReleaseEvent(QMouseEvent* E) {
  // Clicks are reported on release, after the base class has placed the caret, and only for the
  // left button.
  QPlainTextEdit::mouseReleaseEvent(E);
  try {
    HandleLinkMouse(E, true);
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

// --- streams -------------------------------------------------------------------

namespace {

rtf::TCharFormat ToRtf(const QTextCharFormat& F) {
  rtf::TCharFormat R;
  // Any weight above Medium counts as bold.
  R.Bold = F.fontWeight() > QFont::Medium;
  R.Italic = F.fontItalic();
  R.Underline = F.fontUnderline();
  R.StrikeOut = F.fontStrikeOut();
  if (F.hasProperty(QTextFormat::FontFamilies)) {
    QStringList Families = F.fontFamilies().toStringList();
    if (!Families.isEmpty()) R.FontName = std::u16string(View(Families.first()));
  }
  if (F.hasProperty(QTextFormat::FontPointSize))
    R.HalfPoints = static_cast<int>(std::lround(F.fontPointSize() * 2));
  if (F.hasProperty(QTextFormat::ForegroundBrush) && F.foreground().style() != Qt::NoBrush) {
    R.HasColor = true;
    // Colour is exported only when set explicitly, as 24-bit RGB without alpha.
    R.Color = F.foreground().color().rgb() & 0xFFFFFF;
  }
  return R;
}

QTextCharFormat FromRtf(const rtf::TCharFormat& R) {
  QTextCharFormat F;
  if (R.Bold) F.setFontWeight(QFont::Bold);
  if (R.Italic) F.setFontItalic(true);
  if (R.Underline) F.setFontUnderline(true);
  if (R.StrikeOut) F.setFontStrikeOut(true);
  if (!R.FontName.empty()) F.setFontFamilies({ToQ(R.FontName)});
  // Inverse of ToRtf: 21 half points becomes 10.5 pt, and properties absent from R stay unset.
  if (R.HalfPoints > 0) F.setFontPointSize(R.HalfPoints / 2.0);
  if (R.HasColor) F.setForeground(QColor(QRgb(R.Color)));
  return F;
}

Qt::Alignment ToQt(rtf::TAlignment A) {
  switch (A) {
    case rtf::TAlignment::Center: return Qt::AlignHCenter;
    case rtf::TAlignment::Right: return Qt::AlignRight;
    case rtf::TAlignment::Justify: return Qt::AlignJustify;
    default: return Qt::AlignLeft;
  }
}

rtf::TAlignment FromQt(Qt::Alignment A) {
  // Center is tested before Right and Justify, so a combined flag maps to the first match.
  if (A & Qt::AlignHCenter) return rtf::TAlignment::Center;
  if (A & Qt::AlignRight) return rtf::TAlignment::Right;
  if (A & Qt::AlignJustify) return rtf::TAlignment::Justify;
  return rtf::TAlignment::Left;
}

}  // namespace

rtf::TDocument TCustomRichEdit98::ExportRange(int Start, int End) const {
  rtf::TDocument Doc;
  const QTextDocument* D = document();
  for (QTextBlock B = D->findBlock(Start); B.isValid() && B.position() <= End; B = B.next()) {
    // A piece goes on with the paragraph before it.
    if (!IsPiece(B) || Doc.Paragraphs.empty()) {
      rtf::TParagraph P;
      P.Alignment = FromQt(B.blockFormat().alignment());
      Doc.Paragraphs.push_back(std::move(P));
    }
    rtf::TParagraph& P = Doc.Paragraphs.back();
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      QTextFragment F = It.fragment();
      // Fragments are clipped to [Start, End), with offsets taken relative to each fragment's own
      // text.
      int FS = std::max(F.position(), Start), FE = std::min(F.position() + F.length(), End);
      if (FS >= FE) continue;
      QString T = F.text().mid(FS - F.position(), FE - FS);
      P.Runs.push_back({std::u16string(View(T)), ToRtf(F.charFormat())});
    }
  }
  // An empty range still exports one empty paragraph.
  if (Doc.Paragraphs.empty()) Doc.Paragraphs.emplace_back();
  return Doc;
}

void TCustomRichEdit98::InsertDocument(QTextCursor& C, const rtf::TDocument& Doc) {
  for (size_t I = 0; I < Doc.Paragraphs.size(); ++I) {
    const rtf::TParagraph& P = Doc.Paragraphs[I];
    QTextBlockFormat BF;
    BF.setAlignment(ToQt(P.Alignment));
    // The first paragraph takes over the block at the cursor and only merges alignment into it;
    // each later one opens a new block.
    if (I == 0) C.mergeBlockFormat(BF);
    else C.insertBlock(BF, QTextCharFormat());
    // Normalize runs on each run, so a line mark inside run text also starts a new block.
    for (const rtf::TRun& R : P.Runs) C.insertText(Normalize(R.Text), FromRtf(R.Format));
  }
}

void TCustomRichEdit98::LoadFromStream(std::istream& Stream) {
  std::string Data;
  try {
    // Any exception while reading, such as from a stream with exceptions enabled, is reported as
    // the load error.
    Data.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
  } catch (...) {
    throw EOutOfResources(kLoadError);
  }
  if (Stream.bad()) throw EOutOfResources(kLoadError);

  bool IsRtf = false;
  rtf::TDocument Rich;
  std::u16string Plain;
  if (FInputFormat == ifRTF) {
    try {
      Rich = rtf::Read(Data, FCodePage);
      IsRtf = true;
    } catch (const rtf::ERtfError&) {
      // Not RTF after all: the same bytes again, as plain text.
    }
  }
  if (!IsRtf) {
    if (FInputFormat == ifUnicode) {
      // UTF-16 input must have an even byte count. Pairs are little-endian, so bytes 41 00 give
      // u'A'.
      if (Data.size() % 2 != 0) throw EOutOfResources(kLoadError);
      Plain.reserve(Data.size() / 2);
      for (size_t I = 0; I + 1 < Data.size(); I += 2)
        Plain.push_back(static_cast<char16_t>(static_cast<unsigned char>(Data[I]) |
                                              static_cast<unsigned char>(Data[I + 1]) << 8));
      // A leading byte-order mark is dropped, not inserted as text.
      if (!Plain.empty() && Plain.front() == 0xFEFF) Plain.erase(0, 1);
    } else {
      Plain = codepage::ToUtf16(FCodePage, Data);
      // An empty result from non-empty data is taken as a failed conversion.
      if (Plain.empty() && !Data.empty()) throw EOutOfResources(kLoadError);
    }
  }

  TFlagGuard G(FUnicodeFlag);
  QTextDocument* Doc = document();
  // With FSelectedInOut the load replaces the selection; otherwise it replaces the whole document
  // and piece tracking starts over.
  QTextCursor C = FSelectedInOut ? textCursor() : QTextCursor(Doc);
  if (!FSelectedInOut) C.select(QTextCursor::Document);
  if (!FSelectedInOut) {
    FHasPieces = false;
    FPieceCount = -1;
  }
  std::vector<int> Breaks;
  // The selection start is where the new text begins once the selection is removed, and MarkPieces
  // offsets breaks from it.
  int At = C.selectionStart();
  WithoutUndo(Doc, [&] {
    C.beginEditBlock();
    C.removeSelectedText();
    if (IsRtf) InsertDocument(C, Rich);
    else C.insertText(Pieced(Normalize(Plain), Breaks));
    C.endEditBlock();
  });
  MarkPieces(At, Breaks);
  // Only a full load counts as the unmodified state.
  if (!FSelectedInOut) Doc->setModified(false);
  // adDefault marking already ran from contentsChange during the insert; adExtended scans the
  // whole document here.
  if (FAutoURLDetect == adExtended) {
    FScanSelStart = 0;
    FScanSelEnd = DocLength();
    ScanRange(0, DocLength());
  }
}

void TCustomRichEdit98::SaveToStream(std::ostream& Stream) const {
  // These are document positions, either the whole document or the selection; DocText drops piece
  // separators from them.
  int Start = 0, End = DocLength();
  if (FSelectedInOut) {
    QTextCursor C = textCursor();
    Start = C.selectionStart();
    End = C.selectionEnd();
  }
  std::string Out;
  try {
    switch (FOutputFormat) {
      case ofText:
      case ofTextized: {
        // ofTextized is written the same as ofText: CR LF marks in the control's code page.
        std::u16string T = WithCrLf(DocText(Start, End));
        Out = codepage::FromUtf16(FCodePage, T);
        // An empty conversion of non-empty text is taken as failure.
        if (Out.empty() && !T.empty()) throw EOutOfResources(kSaveError);
        break;
      }
      case ofUnicode: {
        // UTF-16LE without a byte-order mark: 0x00E9 is written as E9 00.
        std::u16string T = WithCrLf(DocText(Start, End));
        Out.reserve(T.size() * 2);
        for (char16_t Ch : T) {
          Out.push_back(static_cast<char>(Ch & 0xFF));
          Out.push_back(static_cast<char>(Ch >> 8));
        }
        break;
      }
      case ofRTF:
      case ofRTFNoObjs: {
        rtf::TWriteOptions O;
        // RTF readers expect a single-byte \ansicpg; other text goes as \uN.
        O.CodePage = FCodePage == 65001 ? 1252 : FCodePage;
        // The system-default locale is written as language 0.
        O.Language = FLanguage == kLocaleSystemDefault ? 0 : FLanguage;
        O.Plain = FPlainRTF;
        O.DefaultFont = std::u16string(View(font().family()));
        Out = rtf::Write(ExportRange(Start, End), O);
        break;
      }
    }
  } catch (const EOutOfResources&) {
    throw;
  } catch (...) {
    throw EOutOfResources(kSaveError);
  }
  // The stream is written only after the whole conversion succeeded, so a failure leaves it
  // untouched.
  Stream.write(Out.data(), static_cast<std::streamsize>(Out.size()));
  if (!Stream) throw EOutOfResources(kSaveError);
}
