#pragma once
// The tree's image list: 54 pictures of 16 x 16 pixels, 32 bits per pixel on
// a transparent ground, all drawn here in code. The tree shows a closed book
// (index 8) for a node and an open book (index 10) for the selected node; the
// other pictures are small marks of our own for whatever may want them.

#include <QIcon>
#include <QImage>
#include <vector>

#include "platform/Component.h"

class TArticleImages : public TComponent {
 public:
  static constexpr int kCount = 54;
  static constexpr int kSize = 16;
  static constexpr int kClosedBook = 8;
  static constexpr int kOpenBook = 10;

  explicit TArticleImages(TComponent* AOwner);

  int Count() const { return static_cast<int>(FImages.size()); }
  int Width() const { return kSize; }
  int Height() const { return kSize; }
  // The picture at Index; a null image outside 0 .. Count()-1.
  QImage Image(int Index) const;
  QIcon Icon(int Index) const;

 private:
  std::vector<QImage> FImages;
};
