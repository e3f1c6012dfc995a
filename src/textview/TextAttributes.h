#pragma once
// Character and paragraph formats of a rich text control: of the selection,
// or the defaults the control's text starts with.

#include <string>

#include "textview/UrlTypes.h"

class TCustomRichEdit98;

enum TAttributeType { atSelected, atDefaultText };
enum TAlignment98 { taLeftJustify, taRightJustify, taCenter };

class TTextAttributes98 {
 public:
  TTextAttributes98(TCustomRichEdit98* RichEdit, TAttributeType Type) : FRichEdit(RichEdit), FType(Type) {}

  bool Bold() const;
  void SetBold(bool Value);
  bool Italic() const;
  void SetItalic(bool Value);
  bool Underline() const;
  void SetUnderline(bool Value);
  bool StrikeOut() const;
  void SetStrikeOut(bool Value);
  // clWindowText when the text has no colour of its own.
  TColor Color() const;
  void SetColor(TColor Value);
  std::u16string Name() const;
  void SetName(const std::u16string& Value);
  int Size() const;  // points
  void SetSize(int Value);

 private:
  TCustomRichEdit98* FRichEdit;
  TAttributeType FType;
};

// Paragraph format of the paragraphs the selection touches.
class TParaAttributes98 {
 public:
  explicit TParaAttributes98(TCustomRichEdit98* RichEdit) : FRichEdit(RichEdit) {}
  TAlignment98 Alignment() const;
  void SetAlignment(TAlignment98 Value);

 private:
  TCustomRichEdit98* FRichEdit;
};
