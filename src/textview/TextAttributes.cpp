/*
 * Maps the character and paragraph attributes onto a Qt rich edit control. For atSelected, reads
 * use the format typing would get and writes merge into the selection. For atDefaultText, reads
 * and writes go to the document's default font, and the colour goes to the palette's Text entry.
 * Colours convert between TColor, which keeps red in the low byte, and QColor. Alignment is read
 * from and merged into the block format at the text cursor.
 */
#include "textview/TextAttributes.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

#include "textview/RichEdit98.h"

namespace {

// Reinterprets the char16_t code units as QChar, which is also 16 bits, so the length stays a
// count of UTF-16 units.
QString ToQ(const std::u16string& S) {
  return QString(reinterpret_cast<const QChar*>(S.data()), static_cast<qsizetype>(S.size()));
}

}  // namespace

// The selection's format is the format typing would use; the defaults are
// the document's font and the control's text colour.
static QTextCharFormat Current(TCustomRichEdit98* R, TAttributeType T) {
  if (T == atSelected) return R->currentCharFormat();
  QTextCharFormat F;
  F.setFont(R->document()->defaultFont());
  return F;
}

// Only the properties set in Change are copied onto the default font, so one setter leaves the
// other attributes alone.
static void Apply(TCustomRichEdit98* R, TAttributeType T, const QTextCharFormat& Change) {
  if (T == atSelected) {
    R->mergeCurrentCharFormat(Change);
    return;
  }
  QFont Font = R->document()->defaultFont();
  // Any weight above Medium counts as bold, so DemiBold and heavier all read as bold.
  if (Change.hasProperty(QTextFormat::FontWeight)) Font.setBold(Change.fontWeight() > QFont::Medium);
  if (Change.hasProperty(QTextFormat::FontItalic)) Font.setItalic(Change.fontItalic());
  if (Change.hasProperty(QTextFormat::FontUnderline)) Font.setUnderline(Change.fontUnderline());
  if (Change.hasProperty(QTextFormat::FontStrikeOut)) Font.setStrikeOut(Change.fontStrikeOut());
  if (Change.hasProperty(QTextFormat::FontFamilies)) Font.setFamilies(Change.fontFamilies().toStringList());
  if (Change.hasProperty(QTextFormat::FontPointSize)) Font.setPointSizeF(Change.fontPointSize());
  R->document()->setDefaultFont(Font);
  // The default text colour is kept in the palette rather than in the font, since a QFont holds no
  // colour.
  if (Change.hasProperty(QTextFormat::ForegroundBrush)) {
    QPalette P = R->palette();
    P.setColor(QPalette::Text, Change.foreground().color());
    R->setPalette(P);
  }
}

bool TTextAttributes98::Bold() const { return Current(FRichEdit, FType).fontWeight() > QFont::Medium; }
void TTextAttributes98::SetBold(bool Value) {
  QTextCharFormat F;
  F.setFontWeight(Value ? QFont::Bold : QFont::Normal);
  Apply(FRichEdit, FType, F);
}

bool TTextAttributes98::Italic() const { return Current(FRichEdit, FType).fontItalic(); }
void TTextAttributes98::SetItalic(bool Value) {
  QTextCharFormat F;
  F.setFontItalic(Value);
  Apply(FRichEdit, FType, F);
}

bool TTextAttributes98::Underline() const { return Current(FRichEdit, FType).fontUnderline(); }
void TTextAttributes98::SetUnderline(bool Value) {
  QTextCharFormat F;
  F.setFontUnderline(Value);
  Apply(FRichEdit, FType, F);
}

bool TTextAttributes98::StrikeOut() const { return Current(FRichEdit, FType).fontStrikeOut(); }
void TTextAttributes98::SetStrikeOut(bool Value) {
  QTextCharFormat F;
  F.setFontStrikeOut(Value);
  Apply(FRichEdit, FType, F);
}

TColor TTextAttributes98::Color() const {
  QTextCharFormat F = Current(FRichEdit, FType);
  QColor C;
  // A selected format with no foreground of its own yields clWindowText. Default text always
  // reports the palette colour.
  if (F.hasProperty(QTextFormat::ForegroundBrush)) C = F.foreground().color();
  else if (FType == atDefaultText) C = FRichEdit->palette().color(QPalette::Text);
  else return clWindowText;
  // Packs the colour as 0xBBGGRR: red 0x12, green 0x34, blue 0x56 give 0x563412.
  return static_cast<TColor>(C.red() | C.green() << 8 | C.blue() << 16);
}

void TTextAttributes98::SetColor(TColor Value) {
  QTextCharFormat F;
  auto V = static_cast<std::uint32_t>(Value);
  // Both named defaults become the palette's current text colour, stored as an explicit
  // foreground.
  if (Value == clWindowText || Value == clDefault) F.setForeground(FRichEdit->palette().color(QPalette::Text));
  else F.setForeground(QColor(int(V & 0xFF), int(V >> 8 & 0xFF), int(V >> 16 & 0xFF)));
  Apply(FRichEdit, FType, F);
}

std::u16string TTextAttributes98::Name() const {
  QTextCharFormat F = Current(FRichEdit, FType);
  QStringList Families = F.fontFamilies().toStringList();
  // A format with no families of its own reports the document font's family.
  QString N = Families.isEmpty() ? FRichEdit->document()->defaultFont().family() : Families.first();
  return std::u16string(reinterpret_cast<const char16_t*>(N.utf16()), static_cast<size_t>(N.size()));
}

void TTextAttributes98::SetName(const std::u16string& Value) {
  QTextCharFormat F;
  F.setFontFamilies({ToQ(Value)});
  Apply(FRichEdit, FType, F);
}

int TTextAttributes98::Size() const {
  QTextCharFormat F = Current(FRichEdit, FType);
  double P = F.hasProperty(QTextFormat::FontPointSize) ? F.fontPointSize()
                                                        : FRichEdit->document()->defaultFont().pointSizeF();
  // Rounds fractional sizes to whole points: 10.5 gives 11.
  return static_cast<int>(std::lround(P));
}

void TTextAttributes98::SetSize(int Value) {
  // Zero or negative sizes leave the format unchanged.
  if (Value <= 0) return;
  QTextCharFormat F;
  F.setFontPointSize(Value);
  Apply(FRichEdit, FType, F);
}

TAlignment98 TParaAttributes98::Alignment() const {
  Qt::Alignment A = FRichEdit->textCursor().blockFormat().alignment();
  // Centre is tested before right. Any other alignment, justify included, reads as left.
  if (A & Qt::AlignHCenter) return taCenter;
  if (A & Qt::AlignRight) return taRightJustify;
  return taLeftJustify;
}

void TParaAttributes98::SetAlignment(TAlignment98 Value) {
  QTextBlockFormat F;
  // There is no justify value to write, so anything other than centre or right becomes left.
  F.setAlignment(Value == taCenter ? Qt::AlignHCenter : Value == taRightJustify ? Qt::AlignRight : Qt::AlignLeft);
  QTextCursor C = FRichEdit->textCursor();
  // Merging through the cursor's copy still changes the document, and it affects every block the
  // selection touches.
  C.mergeBlockFormat(F);
}
