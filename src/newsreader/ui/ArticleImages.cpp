/*
 * Builds every picture of the tree's image list in code when the list is constructed, then hands
 * the pictures out by index. Draw paints one kSize square on a transparent image with
 * antialiasing: it chooses one of six shape painters and a colour from kColours, then converts the
 * result to straight ARGB32. The constructor stores Draw(0) to Draw(kCount-1) in order. Image
 * copies one out, or gives a null image out of range, and Icon wraps that result in a pixmap icon.
 */
#include "newsreader/ui/ArticleImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <iterator>

namespace {

// Cover colours, cycled through the families below.
const QColor kColours[] = {QColor(0x2b, 0x57, 0x9a), QColor(0xb0, 0x30, 0x30), QColor(0x2e, 0x7d, 0x32),
                           QColor(0x8e, 0x6c, 0x1a), QColor(0x6a, 0x3d, 0x9a), QColor(0x00, 0x79, 0x7a)};

// Shapes use half-pixel coordinates, so thin antialiased edges cover single pixel rows instead of
// spreading over two.
void DrawClosedBook(QPainter& P, const QColor& Cover) {
  // Pages seen from the side, then the cover over them, then the spine.
  P.setPen(QColor(0x60, 0x60, 0x60));
  P.setBrush(QColor(0xf4, 0xf1, 0xe6));
  // The pages sit one pixel right and down from the cover, so the cover drawn next hides all but
  // their right and bottom edges.
  P.drawRect(QRectF(4.5, 2.5, 9, 12));
  P.setPen(Cover.darker(150));
  P.setBrush(Cover);
  P.drawRect(QRectF(2.5, 1.5, 9, 12));
  P.setPen(Cover.lighter(160));
  // A lighter spine line inside the cover's left edge.
  P.drawLine(QPointF(4.5, 2.5), QPointF(4.5, 12.5));
  P.setPen(QColor(0xf0, 0xd0, 0x60));
  P.drawLine(QPointF(6.5, 5.5), QPointF(9.5, 5.5));
}

void DrawOpenBook(QPainter& P, const QColor& Cover) {
  // Two facing pages on a cover, with a few lines of text on each.
  P.setPen(Cover.darker(150));
  P.setBrush(Cover);
  QPainterPath CoverPath;
  // The cover outline dips to y 6.5 at the middle (x 8) and bulges to 15.5 at the bottom, so it
  // shows under both pages.
  CoverPath.moveTo(0.5, 4.5);
  CoverPath.lineTo(8, 6.5);
  CoverPath.lineTo(15.5, 4.5);
  CoverPath.lineTo(15.5, 14.5);
  CoverPath.lineTo(8, 15.5);
  CoverPath.lineTo(0.5, 14.5);
  CoverPath.closeSubpath();
  P.drawPath(CoverPath);
  P.setPen(QColor(0x60, 0x60, 0x60));
  P.setBrush(QColor(0xff, 0xfe, 0xf8));
  QPainterPath Left, Right;
  Left.moveTo(1.5, 2.5);
  Left.lineTo(7.5, 4.5);
  Left.lineTo(7.5, 14);
  Left.lineTo(1.5, 12.5);
  Left.closeSubpath();
  Right.moveTo(14.5, 2.5);
  Right.lineTo(8.5, 4.5);
  Right.lineTo(8.5, 14);
  Right.lineTo(14.5, 12.5);
  Right.closeSubpath();
  P.drawPath(Left);
  P.drawPath(Right);
  P.setPen(QColor(0x90, 0x90, 0xa0));
  // Rows fall at Y 6.5, 8.5 and 10.5, and each line slopes towards the gutter. Row 2 runs from (3,
  // 10) to (6.5, 11) on the left page.
  for (int Row = 0; Row < 3; ++Row) {
    const double Y = 6.5 + 2 * Row;
    P.drawLine(QPointF(3, Y - 0.5), QPointF(6.5, Y + 0.5));
    P.drawLine(QPointF(9.5, Y + 0.5), QPointF(13, Y - 0.5));
  }
}

void DrawEnvelope(QPainter& P, const QColor& Ink) {
  P.setPen(Ink.darker(140));
  P.setBrush(QColor(0xfb, 0xf8, 0xee));
  P.drawRect(QRectF(1.5, 3.5, 13, 9));
  // The two flap lines meet at (8, 9), inside the body.
  P.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
  P.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
}

void DrawSheet(QPainter& P, const QColor& Ink) {
  P.setPen(QColor(0x60, 0x60, 0x60));
  P.setBrush(Qt::white);
  P.drawRect(QRectF(3.5, 1.5, 9, 13));
  P.setPen(Ink);
  // Four lines, at y 4.5, 7, 9.5 and 12.
  for (int Row = 0; Row < 4; ++Row) P.drawLine(QPointF(5, 4.5 + 2.5 * Row), QPointF(11, 4.5 + 2.5 * Row));
}

void DrawFolder(QPainter& P, const QColor& Tint) {
  P.setPen(Tint.darker(150));
  P.setBrush(Tint.lighter(150));
  // The tab comes first, in the lighter tint, and the body drawn after it covers its lower edge at
  // y 5.5.
  P.drawRect(QRectF(1.5, 3.5, 5, 2));
  P.setBrush(Tint);
  P.drawRect(QRectF(1.5, 5.5, 13, 8));
}

void DrawDot(QPainter& P, const QColor& Fill) {
  P.setPen(Fill.darker(150));
  P.setBrush(Fill);
  P.drawEllipse(QRectF(3.5, 3.5, 9, 9));
}

QImage Draw(int Index) {
  QImage Image(TArticleImages::kSize, TArticleImages::kSize, QImage::Format_ARGB32_Premultiplied);
  Image.fill(Qt::transparent);
  QPainter P(&Image);
  P.setRenderHint(QPainter::Antialiasing, true);
  // Colour cycles every six indices: index 20 takes kColours[20 % 6], which is kColours[2], and
  // family (20 / 6) % 6 = 3, a sheet.
  const QColor& Colour = kColours[static_cast<size_t>(Index) % std::size(kColours)];
  // Both tree indices take kColours[0] whatever the cycle gives. Without this branch, index 8
  // would fall in family 1 as an open book in kColours[2].
  if (Index == TArticleImages::kClosedBook) {
    DrawClosedBook(P, kColours[0]);
  } else if (Index == TArticleImages::kOpenBook) {
    DrawOpenBook(P, kColours[0]);
  } else {
    // Six families in turn: closed and open books in other colours,
    // envelopes, sheets, folders and dots.
    switch ((Index / 6) % 6) {
      case 0: DrawClosedBook(P, Colour); break;
      case 1: DrawOpenBook(P, Colour); break;
      case 2: DrawEnvelope(P, Colour); break;
      case 3: DrawSheet(P, Colour); break;
      case 4: DrawFolder(P, Colour); break;
      default: DrawDot(P, Colour); break;
    }
  }
  // Painting ends before the copy below, so the returned image is complete.
  P.end();
  return Image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TArticleImages::TArticleImages(TComponent* AOwner) : TComponent(AOwner) {
  FImages.reserve(kCount);
  for (int I = 0; I < kCount; ++I) FImages.push_back(Draw(I));
}

QImage TArticleImages::Image(int Index) const {
  // Any index below 0 or from Count() up, such as 54, gives a null image.
  if (Index < 0 || Index >= Count()) return QImage();
  return FImages[static_cast<size_t>(Index)];
}

QIcon TArticleImages::Icon(int Index) const {
  const QImage I = Image(Index);
  return I.isNull() ? QIcon() : QIcon(QPixmap::fromImage(I));
}
