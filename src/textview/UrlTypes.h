#pragma once
// URL types of the rich text control: colours, cursors, the type list and its
// add-or-update rule.

#include <cstdint>
#include <string>
#include <vector>

// Colours as the toolkit stores them: 0x00BBGGRR, or a system colour with the
// top bit set.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
constexpr TColor clDefault = 0x20000000;
constexpr TColor clNone = 0x1FFFFFFF;

// Mouse cursors by the toolkit's numbers.
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

// One URL type. The first entry of a list stands for e-mail addresses; the
// others name a scheme in lower case, without its colon.
struct TURLType {
  std::string Name;
  TColor Color = clWindowText;  // clWindowText: the control's URLColor
  TCursor Cursor = crDefault;   // crDefault: the control's URLCursor
  bool Underline = true;
};

class TURLCollection {
 public:
  TURLCollection() = default;

  // The twelve entries every control starts with.
  static TURLCollection Defaults();

  int Count() const { return static_cast<int>(FItems.size()); }
  const TURLType& Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  TURLType& Items(int Index) { return FItems.at(static_cast<size_t>(Index)); }

  // An entry whose Name is already listed (case-sensitively) updates that
  // entry's Color, Cursor and Underline; any other is appended. Returns the
  // index of the entry added or updated.
  int AddOrUpdate(const TURLType& Item);
  void Clear() { FItems.clear(); }
  // Empties the list, then adds every entry of Source by the rule above.
  void Assign(const TURLCollection& Source);

  const std::vector<TURLType>& AsVector() const { return FItems; }

 private:
  std::vector<TURLType> FItems;
};
