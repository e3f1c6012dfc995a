/*
 * Tests for TRichEdit98, a rich text control that the checks show to be a QPlainTextEdit. They
 * cover its two line lists (WideLines for UTF-16, Lines for 8-bit text through the language's code
 * page), the header and body pane settings, and RTF, text and Unicode streams. They also cover
 * very long lines, URL marking by the own scanner (adExtended) and by the built-in detection
 * (adDefault), and link cursors and events. Every edit registers with the fixture's Owner. Save
 * and Load go through the stream format that is currently set on the edit.
 */
#include "textview/RichEdit98.h"

#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>


namespace {

// A control owned by a component, as on the newsreader's form.
class RichEditTest : public ::testing::Test {
 protected:
  // Each test gets a fresh Owner. Edit and every NewEdit register with it, and tests do not delete
  // Edit themselves.
  void SetUp() override {
    Owner = std::make_unique<TComponent>(nullptr);
    Edit = new TRichEdit98(Owner.get());
  }
  TRichEdit98* NewEdit() { return new TRichEdit98(Owner.get()); }

  std::unique_ptr<TComponent> Owner;
  TRichEdit98* Edit = nullptr;
};

// Writes in whatever OutputFormat the edit has at the time, so one edit can be saved as RTF, text
// or UTF-16 in turn.
std::string Save(TCustomRichEdit98& E) {
  std::ostringstream Out;
  E.Lines().SaveToStream(Out);
  return Out.str();
}

// Reads in the edit's current InputFormat and replaces the text, or only the selection when
// SelectedInOut is set.
void Load(TCustomRichEdit98& E, const std::string& Data) {
  std::istringstream In(Data);
  E.Lines().LoadFromStream(In);
}

// Types text at the caret as the keyboard would.
void Type(TCustomRichEdit98& E, const QString& Text) {
  for (QChar C : Text) {
    // Key code 0 with the character as text, so the edit reacts only to the typed text. Only
    // presses are sent, one per character.
    QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(C));
    QApplication::sendEvent(&E, &Press);
  }
}

}  // namespace

// --- lines ------------------------------------------------------------------

TEST_F(RichEditTest, AddAppendsLinesWithParagraphMarks) {
  // Add returns the index of the new line and ends it with a \r paragraph mark, so "abc" makes the
  // text "abc\r".
  auto& L = Edit->WideLines();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.Add(u"abc"), 0);
  EXPECT_EQ(Edit->Text(), u"abc\r");
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Add(u"def"), 1);
  EXPECT_EQ(Edit->Text(), u"abc\rdef\r");
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(L.Get(1), u"def");
}

TEST_F(RichEditTest, AddOfEmptyLinesCounts) {
  auto& L = Edit->WideLines();
  // Empty lines count like any other: two empty Adds and then "x" give "\r\rx\r" and three lines.
  EXPECT_EQ(L.Add(u""), 0);
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(Edit->Text(), u"\r");
  EXPECT_EQ(L.Add(u""), 1);
  EXPECT_EQ(L.Add(u"x"), 2);
  EXPECT_EQ(Edit->Text(), u"\r\rx\r");
  EXPECT_EQ(L.Get(0), u"");
}

TEST_F(RichEditTest, ClearStartsTheTextAgain) {
  auto& L = Edit->WideLines();
  // An undo limit of 0 turns undo off, and Clear keeps it off while resetting Modified.
  Edit->SetUndoLimit(0);
  L.Add(u"one");
  L.Add(u"two");
  Edit->SetModified(true);
  Edit->Clear();
  EXPECT_FALSE(Edit->document()->isUndoRedoEnabled());
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(Edit->Text(), u"");
  EXPECT_FALSE(Edit->Modified());
  EXPECT_EQ(L.Add(u"three"), 0);
  EXPECT_EQ(Edit->Text(), u"three\r");
}

TEST_F(RichEditTest, AddAfterTypedTextWithoutFinalBreak) {
  Edit->show();
  Edit->setFocus();
  Type(*Edit, "xyz");
  ASSERT_EQ(Edit->Text(), u"xyz");
  // Typed text has no final mark, so "xyz" is one line. Add then puts a mark before the new line
  // instead of after it, and the text keeps ending without a mark.
  EXPECT_EQ(Edit->WideLines().Count(), 1);
  EXPECT_EQ(Edit->WideLines().Add(u"abc"), 1);
  EXPECT_EQ(Edit->Text(), u"xyz\rabc");
  EXPECT_EQ(Edit->WideLines().Count(), 2);
  EXPECT_EQ(Edit->WideLines().Add(u"def"), 2);
  EXPECT_EQ(Edit->Text(), u"xyz\rabc\rdef");
}

TEST_F(RichEditTest, LineBreaksInsideAddedTextMakeMoreLines) {
  struct TCase {
    std::u16string Line;
    std::u16string Text;
    int Count;
  };
  const TCase Cases[] = {
      {u"a\rb", u"a\rb\r", 2},
      {u"a\r\nb", u"a\rb\r", 2},
      {u"a\nb\n", u"a\rb\r\r", 3},
      {u"\r", u"\r\r", 2},
      {u"a\u2028b", u"a\u2028b\r", 1},       // a line break inside a paragraph
      {u"x\uFDD0y", u"x\uFFFDy\r", 1},       // no frame markers from outside
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Line.begin(), C.Line.end()));
    Edit->Clear();
    // The line is added to a cleared edit each time, so each case's count stands alone.
    EXPECT_NO_THROW(Edit->WideLines().Add(C.Line));
    EXPECT_EQ(Edit->Text(), C.Text);
    EXPECT_EQ(Edit->WideLines().Count(), C.Count);
  }
}

TEST_F(RichEditTest, StringListOperations) {
  auto& L = Edit->WideLines();
  L.Add(u"a");
  L.Add(u"b");
  L.Add(u"c");
  L.Insert(1, u"x");
  L.Put(0, u"A");
  // Insert(1) pushes b and c down, then Put(0) replaces a.
  EXPECT_EQ(Edit->Text(), u"A\rx\rb\rc\r");
  L.Delete(3);
  EXPECT_EQ(Edit->Text(), u"A\rx\rb\r");
  L.Delete(0);
  // The list's own Text joins lines with \r\n, unlike the edit's Text, which uses \r alone.
  EXPECT_EQ(L.Text(), u"x\r\nb\r\n");
  // With two lines left, index 2 and -1 are out of range for Get, Put(5) and Delete(2) are too,
  // and Insert(3) is past the end. Each raises EStringListError, and the text stays as it was.
  EXPECT_THROW(L.Get(2), EStringListError);
  EXPECT_THROW(L.Get(-1), EStringListError);
  EXPECT_THROW(L.Put(5, u"z"), EStringListError);
  EXPECT_THROW(L.Delete(2), EStringListError);
  EXPECT_THROW(L.Insert(3, u"z"), EStringListError);
  EXPECT_EQ(Edit->Text(), u"x\rb\r");

  // The last line of typed text has no mark of its own.
  Edit->SetText(u"p\rq");
  // Deleting an unmarked last line also removes the mark before it, so "p\rq" becomes "p".
  L.Delete(1);
  EXPECT_EQ(Edit->Text(), u"p");
  L.Delete(0);
  EXPECT_EQ(Edit->Text(), u"");

  // SetText on the list splits on \r\n and gives every line, the last included, a mark.
  L.SetText(u"one\r\ntwo");
  EXPECT_EQ(Edit->Text(), u"one\rtwo\r");
  EXPECT_EQ(L.Count(), 2);
}

TEST_F(RichEditTest, EightBitLinesConvertThroughTheLanguageCodePage) {
  Edit->SetLanguage(1045);
  // The language set here decides the code page that Lines() converts through.
  EXPECT_EQ(Edit->CodePage(), 1250);
  Edit->Lines().Add("Za\xBF\xF3\xB3\xE6");  // "Zażółć" in code page 1250
  EXPECT_EQ(Edit->WideLines().Get(0), u"Zażółć");
  EXPECT_EQ(Edit->Lines().Get(0), "Za\xBF\xF3\xB3\xE6");
  Edit->WideLines().Add(u"\u0416");  // not in 1250
  EXPECT_EQ(Edit->Lines().Count(), 2);
  // A character that the code page lacks still makes a one-byte 8-bit line, so the line counts of
  // the two views stay equal.
  EXPECT_EQ(Edit->Lines().Get(1).size(), 1u);
}

TEST_F(RichEditTest, AddIsNotUndoable) {
  Edit->SetUndoLimit(100);
  Edit->WideLines().Add(u"line");
  // Add bypasses the undo stack even when undo is on with a limit of 100.
  EXPECT_FALSE(Edit->document()->isUndoAvailable());
  Edit->SetUndoLimit(0);
  EXPECT_FALSE(Edit->document()->isUndoRedoEnabled());
}

// --- the two panes ------------------------------------------------------------

TEST_F(RichEditTest, HeaderPaneIsReadOnlyDisabledButTakesAdd) {
  QWidget Panel;
  // A distinct window colour on the parent lets SetParentColor be checked through the header's
  // Base colour below.
  Panel.setAutoFillBackground(true);
  QPalette P = Panel.palette();
  P.setColor(QPalette::Window, QColor(10, 200, 30));
  Panel.setPalette(P);
  TRichEdit98* Header = NewEdit();
  Header->setParent(&Panel);
  Header->SetLanguage(1045);
  Header->SetUndoLimit(0);
  Header->SetWordWrap(false);
  Header->SetScrollBars(ssNone);
  Header->SetReadOnly(true);
  Header->SetEnabled(false);
  Header->SetBorderStyle(bsNone);
  Header->SetParentColor(true);
  Header->WideLines().Add(u"From: Jan <jan@example.pl>");
  Header->WideLines().Add(u"Subject: test http://example.pl");
  EXPECT_EQ(Header->WideLines().Count(), 2);
  EXPECT_EQ(Header->Text(), u"From: Jan <jan@example.pl>\rSubject: test http://example.pl\r");
  // bsNone maps to NoFrame, ssNone turns both scroll bars off, and no word wrap maps to NoWrap.
  EXPECT_EQ(Header->frameStyle(), int(QFrame::NoFrame));
  EXPECT_EQ(Header->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Header->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Header->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(Header->palette().color(QPalette::Base), QColor(10, 200, 30));
  EXPECT_FALSE(Header->isEnabled());
  // Input the user could give is refused.
  Panel.resize(400, 100);
  Header->resize(400, 100);
  Panel.show();
  // Keys typed into the read-only, disabled header leave it with its two lines.
  Type(*Header, "zz");
  EXPECT_EQ(Header->WideLines().Count(), 2);
  delete Header;  // owned by both Owner and Panel: either may go first
  // Deleting Header drops it from Owner, which now holds only Edit.
  EXPECT_EQ(Owner->ComponentCount(), 1);
}

TEST_F(RichEditTest, BodyPaneSettings) {
  Edit->SetAutoURLDetect(adDefault);
  Edit->SetLanguage(1045);
  Edit->SetInputFormat(ifUnicode);
  Edit->SetOutputFormat(ofUnicode);
  Edit->SetPlainRTF(true);
  Edit->SetUndoLimit(0);
  Edit->SetWordWrap(false);
  Edit->SetScrollBars(ssBoth);
  EXPECT_EQ(Edit->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(Edit->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_NE(Edit->frameStyle(), int(QFrame::NoFrame));
  Edit->resize(200, 100);
  Edit->show();
  // 400 characters in a view 200 px wide, so the line must overflow.
  Edit->WideLines().Add(std::u16string(400, u'x'));
  QApplication::processEvents();
  // A long line is not wrapped: it runs past the right edge.
  EXPECT_EQ(Edit->document()->firstBlock().layout()->lineCount(), 1);
  // A horizontal range above 0 shows the line runs past the right edge.
  EXPECT_GT(Edit->horizontalScrollBar()->maximum(), 0);

  Edit->SetShowSelectionBar(true);
  // The selection bar widens the left margin: the viewport starts 8 px past the frame.
  EXPECT_EQ(Edit->viewport()->geometry().left(), Edit->frameWidth() + 8);
  // A click in the bar selects the line beside it.
  Edit->WideLines().Add(u"second line");
  QApplication::processEvents();
  QTextCursor Second(Edit->document()->findBlockByNumber(1));
  // The y coordinate of the second line in the edit's own coordinates is the viewport top plus the
  // centre of the line's caret rectangle.
  int Y = Edit->viewport()->geometry().top() + Edit->cursorRect(Second).center().y();
  // frameWidth + 3 lies inside the 8 px bar, left of the viewport, so the press goes to the edit
  // and not to its viewport.
  QPoint InBar(Edit->frameWidth() + 3, Y);
  QMouseEvent Press(QEvent::MouseButtonPress, InBar, Edit->mapToGlobal(InBar), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(Edit, &Press);
  EXPECT_EQ(Edit->SelText(), u"second line");

  // Scroll ranges follow the text once the event loop turns.
  Edit->Clear();
  for (int I = 0; I < 200; ++I) Edit->WideLines().Add(u"line");
  QApplication::processEvents();
  // 200 lines overflow the view, and the range is checked only after events have run.
  EXPECT_GT(Edit->verticalScrollBar()->maximum(), 100);
}

TEST_F(RichEditTest, Defaults) {
  EXPECT_EQ(Edit->AutoURLDetect(), adNone);
  // The default URL collection holds 12 entries.
  EXPECT_EQ(Edit->CustomURLs().Count(), 12);
  EXPECT_EQ(Edit->URLColor(), clBlue);
  EXPECT_EQ(Edit->URLCursor(), crHandPoint);
  EXPECT_EQ(Edit->LangOptions(), unsigned(loAutoFont));
  EXPECT_EQ(Edit->InputFormat(), ifRTF);
  EXPECT_EQ(Edit->OutputFormat(), ofRTF);
  EXPECT_FALSE(Edit->SelectedInOut());
  EXPECT_FALSE(Edit->PlainRTF());
  EXPECT_FALSE(Edit->AllowInPlace());
  EXPECT_FALSE(Edit->ShowSelectionBar());
}

// --- streams ------------------------------------------------------------------

TEST_F(RichEditTest, RtfRoundTripKeepsTextAndFormatting) {
  Edit->SetLanguage(1045);
  Edit->WideLines().Add(u"Zażółć gęślą jaźń {braces} \\ back");
  Edit->WideLines().Add(u"\u0416\U0001F600 tab\there");
  QTextCursor C(Edit->document());
  C.setPosition(0);
  // Selects and bolds positions 0 to 6, the first word.
  C.setPosition(6, QTextCursor::KeepAnchor);
  QTextCharFormat Bold;
  Bold.setFontWeight(QFont::Bold);
  C.mergeCharFormat(Bold);
  std::string Rtf = Save(*Edit);
  // rfind with a start of 0 matches only at the very beginning, so this checks that the stream
  // opens with the RTF header.
  ASSERT_EQ(Rtf.rfind("{\\rtf1", 0), 0u);

  // The copy must read back the same text, bold range and two lines whether PlainRTF is on or off,
  // and loading leaves it unmodified.
  for (bool Plain : {false, true}) {
    TRichEdit98* Copy = NewEdit();
    Copy->SetPlainRTF(Plain);
    Load(*Copy, Rtf);
    EXPECT_EQ(Copy->Text(), Edit->Text());
    EXPECT_EQ(Copy->WideLines().Count(), 2);
    QTextCursor At(Copy->document());
    // A cursor's charFormat is that of the character before it: position 3 reads index 2, inside
    // the bold word, and position 9 reads index 8, past it.
    At.setPosition(3);
    EXPECT_EQ(At.charFormat().fontWeight(), QFont::Bold);
    At.setPosition(9);
    EXPECT_NE(At.charFormat().fontWeight(), QFont::Bold);
    EXPECT_FALSE(Copy->Modified());
  }
}

TEST_F(RichEditTest, RtfInputFallsBackToPlainText) {
  // Input that is not well-formed RTF is taken as text. \r\n becomes \r, an unclosed group is kept
  // as written, 2000 nested open braces must not throw, and empty input gives empty text.
  const std::pair<std::string, std::u16string> Cases[] = {
      {"hello {world}\r\nline2", u"hello {world}\rline2"},
      {"{\\rtf1 never closed", u"{\\rtf1 never closed"},
      {"{\\rtf1 " + std::string(2000, '{'), u"{\\rtf1 " + std::u16string(2000, u'{')},
      {"", u""},
  };
  for (const auto& [Data, Text] : Cases) {
    SCOPED_TRACE(Data.substr(0, 40));
    EXPECT_NO_THROW(Load(*Edit, Data));
    EXPECT_EQ(Edit->Text(), Text);
  }
}

TEST_F(RichEditTest, PlainAndUnicodeStreams) {
  Edit->SetLanguage(1045);
  Edit->WideLines().Add(u"Łódź");
  Edit->WideLines().Add(u"x");
  Edit->SetOutputFormat(ofText);
  // ofText writes each line through the code page, followed by \r\n.
  EXPECT_EQ(Save(*Edit), "\xA3\xF3\x64\x9F\r\nx\r\n");
  Edit->SetOutputFormat(ofUnicode);
  std::string U = Save(*Edit);
  // ofUnicode writes 2 bytes per UTF-16 unit: four letters, \r\n, x and \r\n make 9 units, so 18
  // bytes.
  EXPECT_EQ(U.size(), 2u * 9);
  EXPECT_EQ(U.substr(0, 2), std::string("\x41\x01", 2));

  TRichEdit98* Copy = NewEdit();
  Copy->SetInputFormat(ifUnicode);
  Load(*Copy, U);
  EXPECT_EQ(Copy->Text(), u"Łódź\rx\r");
  Load(*Copy, std::string("\xFF\xFE\x41\x00", 4));  // a byte-order mark is not text
  EXPECT_EQ(Copy->Text(), u"A");

  // A broken stream raises and loses nothing.
  try {
    // An odd byte count raises EOutOfResources, and the text loaded before stays.
    Load(*Copy, std::string("\x41\x00\x42", 3));
    FAIL() << "odd UTF-16 stream accepted";
  } catch (const EOutOfResources& E) {
    EXPECT_EQ(E.Message(), "Failed to Load Stream");
  }
  EXPECT_EQ(Copy->Text(), u"A");

  Copy->SetInputFormat(ifText);
  Copy->SetLanguage(1045);
  // Plain text input takes \n or \r alone as a break and adds no final mark, so the last line "c"
  // stays unmarked.
  Load(*Copy, "\xA3\xF3\x64\x9F\nb\rc");
  EXPECT_EQ(Copy->Text(), u"Łódź\rb\rc");
}

// --- very long lines -------------------------------------------------------

namespace {

// A line far longer than any the view lays out whole: words, with a URL at
// its end, or one run of a single character.
std::u16string LongLine(int Length, std::u16string_view Word = u"s\u0142owo ") {
  // Word is repeated while a whole copy still fits, then the rest is filled with 'x' to exactly
  // Length units. For example, Length 10 with a 3-unit word gives three copies and one x. A
  // surrogate-pair word of 2 units with Length 40000 gives 20000 whole pairs.
  std::u16string L;
  while (static_cast<int>(L.size() + Word.size()) <= Length) L += Word;
  L.resize(static_cast<size_t>(Length), u'x');
  return L;
}

// Reads byte pairs as little-endian UTF-16 units, low byte first. A lone last byte is dropped.
std::u16string FromUnicodeStream(const std::string& Bytes) {
  std::u16string Out;
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2)
    Out.push_back(static_cast<char16_t>(static_cast<unsigned char>(Bytes[I]) |
                                        static_cast<unsigned char>(Bytes[I + 1]) << 8));
  return Out;
}

}  // namespace

TEST_F(RichEditTest, VeryLongLinesStayWholeHoweverTheyCome) {
  const std::u16string Words = LongLine(100000) + u" http://example.com/x";
  const std::u16string Run(70001, u'x');
  // A line made of nothing but surrogate pairs, so any cut between the two units of a pair would
  // show.
  const std::u16string Pairs = LongLine(40000, u"\U0001F600");
  struct TWay {
    const char* Name;
    std::function<void(TRichEdit98&, const std::u16string&)> Put;
  };
  // Each way puts the long line between "first" and "last" through a different entry point. All
  // must give the same lines and text.
  const TWay Ways[] = {
      {"Add", [](TRichEdit98& E, const std::u16string& L) {
         E.WideLines().Add(u"first");
         E.WideLines().Add(L);
         E.WideLines().Add(u"last");
       }},
      {"Insert", [](TRichEdit98& E, const std::u16string& L) {
         E.WideLines().Add(u"first");
         E.WideLines().Add(u"last");
         E.WideLines().Insert(1, L);
       }},
      {"Put", [](TRichEdit98& E, const std::u16string& L) {
         E.WideLines().Add(u"first");
         E.WideLines().Add(u"short");
         E.WideLines().Add(u"last");
         E.WideLines().Put(1, L);
       }},
      {"SetText", [](TRichEdit98& E, const std::u16string& L) { E.SetText(u"first\r" + L + u"\rlast\r"); }},
      {"LoadFromStream", [](TRichEdit98& E, const std::u16string& L) {
         std::u16string T = u"first\r\n" + L + u"\r\nlast\r\n";
         std::string Bytes;
         for (char16_t C : T) {
           // Low byte first, the order FromUnicodeStream reads back.
           Bytes.push_back(static_cast<char>(C & 0xFF));
           Bytes.push_back(static_cast<char>(C >> 8));
         }
         E.SetInputFormat(ifUnicode);
         Load(E, Bytes);
       }},
  };
  for (const std::u16string* L : {&Words, &Run, &Pairs}) {
    for (const TWay& W : Ways) {
      SCOPED_TRACE(std::string(W.Name) + ", length " + std::to_string(L->size()));
      TRichEdit98* E = NewEdit();
      E->SetAutoURLDetect(adDefault);
      W.Put(*E, *L);
      // Each line carries its mark, so Whole is the text every way must produce.
      const std::u16string Whole = u"first\r" + *L + u"\rlast\r";
      ASSERT_EQ(E->WideLines().Count(), 3);
      EXPECT_TRUE(E->WideLines().Get(1) == *L);
      EXPECT_EQ(E->WideLines().Get(2), u"last");
      EXPECT_TRUE(E->Text() == Whole);
      // TextLength counts UTF-16 units, the marks included.
      EXPECT_EQ(E->TextLength(), static_cast<int>(Whole.size()));
      E->SetOutputFormat(ofUnicode);
      std::u16string Saved = FromUnicodeStream(Save(*E));
      EXPECT_TRUE(Saved == u"first\r\n" + *L + u"\r\nlast\r\n");
      // No character is cut in two on screen either.
      for (QTextBlock B = E->document()->firstBlock(); B.isValid(); B = B.next())
        ASSERT_FALSE(!B.text().isEmpty() && B.text().front().isLowSurrogate());

      // Positions count the line's characters only.
      const int Size = static_cast<int>(L->size());
      // Whole begins with "first\r", so 6 is the first unit of the line, and Size - 4000 gives a
      // selection that runs over its end into "last". Size + 6 is the mark after the line, so the
      // 5000-unit request gets only "\rlast\r", 6 units, and SelLength must agree with that.
      for (int Pos : {6, 3006, Size / 2 + 6, Size - 4000, Size + 6}) {
        E->SetSelStart(Pos);
        E->SetSelLength(5000);
        EXPECT_EQ(E->SelStart(), Pos);
        EXPECT_TRUE(E->SelText() == Whole.substr(static_cast<size_t>(Pos), 5000));
        EXPECT_EQ(E->SelLength(), static_cast<int>(E->SelText().size()));
        EXPECT_TRUE(E->TextRange(Pos, Pos + 5000) == Whole.substr(static_cast<size_t>(Pos), 5000));
      }

      // More lines go after it; deleting it leaves its neighbours.
      EXPECT_EQ(E->WideLines().Add(u"after"), 3);
      E->WideLines().Delete(1);
      EXPECT_EQ(E->Text(), u"first\rlast\rafter\r");
      EXPECT_EQ(E->WideLines().Count(), 3);
      delete E;
    }
  }
}

TEST_F(RichEditTest, SaveToABrokenStreamFails) {
  Edit->WideLines().Add(u"text");
  for (TOutputFormat F : {ofText, ofRTF, ofRTFNoObjs, ofTextized, ofUnicode}) {
    Edit->SetOutputFormat(F);
    std::ostringstream Out;
    // badbit makes every write fail. Each output format must then raise EOutOfResources with the
    // save message.
    Out.setstate(std::ios::badbit);
    try {
      Edit->SaveToStream(Out);
      FAIL() << "saved to a bad stream";
    } catch (const EOutOfResources& E) {
      EXPECT_EQ(E.Message(), "Failed to Save Stream");
    }
  }
}

TEST_F(RichEditTest, SelectedInOutLimitsStreamsToTheSelection) {
  Edit->SetText(u"one two three");
  Edit->SetSelStart(4);
  Edit->SetSelLength(3);
  Edit->SetSelectedInOut(true);
  Edit->SetOutputFormat(ofText);
  // With SelectedInOut, Save writes only the selection, units 4 to 7.
  EXPECT_EQ(Save(*Edit), "two");
  Edit->SetInputFormat(ifText);
  // Load replaces only the selection. The \r\n becomes a mark, and no mark is added at the end, so
  // " three" follows directly.
  Load(*Edit, "2\r\n2");
  EXPECT_EQ(Edit->Text(), u"one 2\r2 three");
}

TEST_F(RichEditTest, FilesRoundTripThroughLines) {
  // The process id in the name keeps test runs that happen at the same time apart.
  auto Path = std::filesystem::temp_directory_path() / ("zk_textview_" + std::to_string(::getpid()) + ".rtf");
  Edit->WideLines().Add(u"first \u0105");
  Edit->WideLines().Add(u"second");
  Edit->WideLines().SaveToFile(Path);
  TRichEdit98* Copy = NewEdit();
  Copy->WideLines().LoadFromFile(Path);
  std::filesystem::remove(Path);
  EXPECT_EQ(Copy->Text(), Edit->Text());
  // The file is gone by now, so loading it raises EStringListError and leaves the text that was
  // read before.
  EXPECT_THROW(Copy->Lines().LoadFromFile(Path), EStringListError);
  EXPECT_EQ(Copy->Text(), Edit->Text());
}

// --- URL marking and links ------------------------------------------------------

namespace {

bool IsLinkAt(TCustomRichEdit98& E, int Pos) {
  QTextCursor C(E.document());
  // Reads the format of the character at Pos itself.
  C.setPosition(Pos + 1);  // the format of the character before the cursor
  return C.charFormat().isAnchor();
}

QPoint PointAt(TCustomRichEdit98& E, int Pos) {
  QTextCursor C(E.document());
  C.setPosition(Pos);
  QRect R = E.cursorRect(C);
  // 2 px right of the caret's left edge, at its vertical centre, in viewport coordinates, so the
  // point lies on the character at Pos.
  return QPoint(R.left() + 2, R.center().y());
}

void Move(TCustomRichEdit98& E, QPoint P) {
  QMouseEvent M(QEvent::MouseMove, P, E.viewport()->mapToGlobal(P), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  // Mouse events go to the viewport, where the edit tracks links.
  QApplication::sendEvent(E.viewport(), &M);
}

void Click(TCustomRichEdit98& E, QPoint P) {
  QPoint G = E.viewport()->mapToGlobal(P);
  // A full click: a press and then a release at the same point.
  QMouseEvent Press(QEvent::MouseButtonPress, P, G, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(E.viewport(), &Press);
  QMouseEvent Release(QEvent::MouseButtonRelease, P, G, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(E.viewport(), &Release);
}

}  // namespace

TEST_F(RichEditTest, OwnScannerFormatsUrlWords) {
  Edit->SetAutoURLDetect(adExtended);
  Edit->WideLines().Add(u"x http://foo-bar.pl y");
  Edit->WideLines().Add(u"HTTP: jan@example.pl jan@example jan@.pl ftp://a");
  Edit->WideLines().Add(u"\u0142ukasz@example.pl");
  const std::u16string T = Edit->Text();
  // Finds the first occurrence only, so each probe string is unique in the text.
  auto Pos = [&](std::u16string_view S) { return static_cast<int>(T.find(S)); };
  EXPECT_FALSE(IsLinkAt(*Edit, 0));
  EXPECT_TRUE(IsLinkAt(*Edit, Pos(u"http")));
  EXPECT_TRUE(IsLinkAt(*Edit, Pos(u"foo")));
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"-bar")));
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"bar")));  // the hyphen ends the word
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"HTTP:")));
  EXPECT_TRUE(IsLinkAt(*Edit, Pos(u"jan@example.pl")));
  // An address with no dot after the @ is not marked, nor is one where a dot follows the @
  // directly.
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"jan@example ")));
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"jan@.pl")));
  EXPECT_TRUE(IsLinkAt(*Edit, Pos(u"ftp://a")));
  EXPECT_FALSE(IsLinkAt(*Edit, Pos(u"ukasz@")));  // a piece of an address is none

  QTextCursor C(Edit->document());
  C.setPosition(Pos(u"http") + 1);
  EXPECT_EQ(C.charFormat().foreground().color(), QColor(0, 0, 255));  // URLColor clBlue
  EXPECT_TRUE(C.charFormat().fontUnderline());
}

TEST_F(RichEditTest, OwnScannerUsesTheEntriesLook) {
  TURLCollection Types = TURLCollection::Defaults();
  // Replaces the ftp entry: red text, the default cursor, and a last field of false, which goes
  // with no underline in the check below.
  Types.AddOrUpdate({"ftp", clRed, crDefault, false});
  Edit->SetCustomURLs(Types);
  Edit->SetAutoURLDetect(adExtended);
  Edit->WideLines().Add(u"ftp://host");
  QTextCursor C(Edit->document());
  C.setPosition(2);
  EXPECT_TRUE(C.charFormat().isAnchor());
  EXPECT_EQ(C.charFormat().foreground().color(), QColor(255, 0, 0));
  EXPECT_FALSE(C.charFormat().fontUnderline());
}

TEST_F(RichEditTest, OwnScannerTouchesOnlyWhatAnAppendChanged) {
  // Text formatted before the own scanner was switched on keeps its look when
  // lines are appended, wherever the caret is: the scan covers the new line
  // and the words it touches, not the span between the caret and the end.
  Edit->SetText(u"red words\r");
  Edit->SetSelStart(0);
  Edit->SetSelLength(3);
  // The first three characters turn red before the own scanner is on.
  Edit->SelAttributes().SetColor(clRed);
  Edit->SetAutoURLDetect(adExtended);
  for (int Caret : {0, 2, 6}) {
    SCOPED_TRACE(Caret);
    Edit->SetSelStart(Caret);
    Edit->SetSelLength(0);
    int Line = Edit->WideLines().Add(u"see http://example.com/x");
    // rfind, because every pass appends another line with the same text and the newest one is
    // checked.
    int At = static_cast<int>(Edit->Text().rfind(u"http"));
    EXPECT_EQ(Line, Edit->WideLines().Count() - 1);
    EXPECT_TRUE(IsLinkAt(*Edit, At));
    // At - 2 is the last letter of "see", which stays outside the link.
    EXPECT_FALSE(IsLinkAt(*Edit, At - 2));
    QTextCursor C(Edit->document());
    C.setPosition(1);
    EXPECT_EQ(C.charFormat().foreground().color(), QColor(255, 0, 0));
    // Add leaves the caret where it was.
    EXPECT_EQ(Edit->SelStart(), Caret);
  }
}

TEST_F(RichEditTest, TypingInsideAWordRescansTheWholeWord) {
  Edit->SetAutoURLDetect(adExtended);
  Edit->show();
  Edit->setFocus();
  Type(*Edit, "see http:");
  // "http:" alone is not marked yet. The typed x completes a link that spans positions 4 to 9.
  EXPECT_FALSE(IsLinkAt(*Edit, 4));
  Type(*Edit, "x");
  EXPECT_TRUE(IsLinkAt(*Edit, 4));
  EXPECT_TRUE(IsLinkAt(*Edit, 9));
  Type(*Edit, " after");
  EXPECT_FALSE(IsLinkAt(*Edit, 10));  // a blank typed after a link is no link
  EXPECT_FALSE(IsLinkAt(*Edit, 12));
  // Breaking the scheme unmarks the word, from its first character on.
  QTextCursor C = Edit->textCursor();
  // Position 6 lies between "ht" and "tp", so the hyphen breaks the scheme.
  C.setPosition(6);
  Edit->setTextCursor(C);
  Type(*Edit, "-");
  EXPECT_FALSE(IsLinkAt(*Edit, 4));
  EXPECT_FALSE(IsLinkAt(*Edit, 8));
  EXPECT_EQ(Edit->Text(), u"see ht-tp:x after");
}

TEST_F(RichEditTest, CursorAndEventsOverALink) {
  Edit->SetAutoURLDetect(adDefault);
  Edit->resize(500, 200);
  Edit->show();
  Edit->WideLines().Add(u"see http://example.com/x and sftp://host/y now");
  QApplication::processEvents();
  std::vector<std::string> Moves, Clicks;
  Edit->OnURLMove = [&](TObject* Sender, const std::string& Url) {
    EXPECT_EQ(Sender, Edit);
    Moves.push_back(Url);
  };
  Edit->OnURLClick = [&](TObject*, const std::string& Url) { Clicks.push_back(Url); };

  // Position 8 lies inside the first link, which starts at 4.
  QPoint OnLink = PointAt(*Edit, 8);
  EXPECT_EQ(Edit->LinkCursorAt(OnLink), crHandPoint);
  Move(*Edit, OnLink);
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::PointingHandCursor);
  // One move event is raised on entering the link. Moving to plain text or past the end of the
  // text raises none.
  ASSERT_EQ(Moves.size(), 1u);
  EXPECT_EQ(Moves[0], "http://example.com/x");
  Click(*Edit, OnLink);
  ASSERT_EQ(Clicks.size(), 1u);
  EXPECT_EQ(Clicks[0], "http://example.com/x");

  // Off the link the cursor is the text cursor again and nothing is raised.
  Move(*Edit, PointAt(*Edit, 1));
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::IBeamCursor);
  EXPECT_EQ(Moves.size(), 1u);
  Move(*Edit, QPoint(480, 180));
  EXPECT_EQ(Moves.size(), 1u);

  // An unknown scheme takes the last entry's cursor; the entries' crDefault
  // falls back to URLCursor.
  TURLCollection Types = TURLCollection::Defaults();
  Types.AddOrUpdate({"wais", clWindowText, crHelp, true});
  Types.AddOrUpdate({"http", clWindowText, crCross, true});
  Edit->SetCustomURLs(Types);
  // Position 31 lies in the second link, whose scheme has no entry of its own.
  Move(*Edit, PointAt(*Edit, 31));
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::WhatsThisCursor);
  Move(*Edit, OnLink);
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::CrossCursor);
  Edit->SetCustomURLs(TURLCollection::Defaults());
  // With the defaults back, whose entries use crDefault, the URLCursor set here decides the
  // cursor.
  Edit->SetURLCursor(crUpArrow);
  Move(*Edit, OnLink);
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::UpArrowCursor);

  // Without detection the same text has no links.
  Edit->SetAutoURLDetect(adNone);
  // crDefault from LinkCursorAt means no link at that point.
  EXPECT_EQ(Edit->LinkCursorAt(OnLink), crDefault);
  Edit->SetAutoURLDetect(adDefault);
  EXPECT_NE(Edit->LinkCursorAt(OnLink), crDefault);
}

TEST_F(RichEditTest, DisabledViewRaisesNoLinkEvents) {
  Edit->SetAutoURLDetect(adDefault);
  Edit->resize(500, 200);
  Edit->show();
  Edit->WideLines().Add(u"http://example.com/x");
  QApplication::processEvents();
  int Events = 0;
  Edit->OnURLMove = [&](TObject*, const std::string&) { ++Events; };
  Edit->OnURLClick = [&](TObject*, const std::string&) { ++Events; };
  Edit->SetEnabled(false);
  Move(*Edit, PointAt(*Edit, 3));
  Click(*Edit, PointAt(*Edit, 3));
  // While the view is disabled, neither the move nor the click raises an event. After it is
  // enabled again, one move raises one.
  EXPECT_EQ(Events, 0);
  Edit->SetEnabled(true);
  Move(*Edit, PointAt(*Edit, 3));
  EXPECT_EQ(Events, 1);
}

TEST_F(RichEditTest, VeryLongLinesKeepLinksAndRoundTripThroughRtf) {
  // 60000 units of words, followed by a link, on a single line.
  const std::u16string Line = LongLine(60000) + u" http://example.com/x end";
  // The body pane's settings.
  Edit->SetAutoURLDetect(adDefault);
  Edit->SetWordWrap(false);
  Edit->SetScrollBars(ssBoth);
  Edit->resize(500, 200);
  Edit->show();
  Edit->WideLines().Add(Line);
  std::vector<std::string> Clicked;
  Edit->OnURLClick = [&](TObject*, const std::string& Url) { Clicked.push_back(Url); };
  QApplication::processEvents();
  // The caret goes 3 units into the link, and centerCursor scrolls the unwrapped view so that the
  // link is on screen before PointAt measures it.
  Edit->SetSelStart(static_cast<int>(Line.find(u"http")) + 3);
  Edit->centerCursor();
  QApplication::processEvents();
  QPoint OnLink = PointAt(*Edit, Edit->textCursor().position());
  EXPECT_EQ(Edit->LinkCursorAt(OnLink), crHandPoint);
  Click(*Edit, OnLink);
  EXPECT_EQ(Clicked, std::vector<std::string>{"http://example.com/x"});

  Edit->SetOutputFormat(ofRTF);
  std::string Rtf = Save(*Edit);
  TRichEdit98* Copy = NewEdit();
  Copy->SetInputFormat(ifRTF);
  Load(*Copy, Rtf);
  // The RTF copy holds the whole line as one line, link text included.
  EXPECT_EQ(Copy->WideLines().Count(), 1);
  EXPECT_TRUE(Copy->WideLines().Get(0) == Line);
}

namespace {

// The built-in marks of every paragraph, as "text|marked|marked" lines.
std::vector<std::u16string> BuiltInMarks(TCustomRichEdit98& E) {
  std::vector<std::u16string> Out;
  for (QTextBlock B = E.document()->firstBlock(); B.isValid(); B = B.next()) {
    const QString T = B.text();
    std::u16string Line(reinterpret_cast<const char16_t*>(T.utf16()), static_cast<size_t>(T.size()));
    if (B.layout())
      for (const QTextLayout::FormatRange& R : B.layout()->formats())
        Line += u"|" + Line.substr(static_cast<size_t>(R.start), static_cast<size_t>(R.length));
    Out.push_back(Line);
  }
  return Out;
}

}  // namespace

// Lines that arrive together, before, between or after others, are marked as
// if each had come alone.
TEST_F(RichEditTest, BuiltInDetectionMarksEveryLineOfAnInsertion) {
  struct TCase {
    const char* Name;
    std::function<void(TCustomRichEdit98&)> Edit;
    std::vector<std::u16string> Marks;
  };
  // A final mark leaves an empty last block, shown as "". The third case ends on "b" without one,
  // because text added after an unmarked last line keeps ending unmarked.
  const TCase Cases[] = {
      {"several lines in one Add",
       [](TCustomRichEdit98& E) { E.WideLines().Add(u"see http://a.pl/1\r\rmail jan@b.pl or www.c.pl\rplain"); },
       {u"see http://a.pl/1|http://a.pl/1", u"", u"mail jan@b.pl or www.c.pl|jan@b.pl|www.c.pl", u"plain", u""}},
      {"Insert before lines that hold links",
       [](TCustomRichEdit98& E) {
         E.WideLines().Add(u"x http://old.pl y");
         E.WideLines().Add(u"tail");
         E.WideLines().Insert(0, u"http://new.pl\rmid");
       },
       {u"http://new.pl|http://new.pl", u"mid", u"x http://old.pl y|http://old.pl", u"tail", u""}},
      {"Add after a last line without a mark",
       [](TCustomRichEdit98& E) {
         E.SetText(u"ftp://first.pl");
         E.WideLines().Add(u"a www.second.pl\rb");
       },
       {u"ftp://first.pl|ftp://first.pl", u"a www.second.pl|www.second.pl", u"b"}},
      {"a paragraph mark inside the added text",
       [](TCustomRichEdit98& E) { E.WideLines().Add(u"http://a.pl/x\u2029http://b.pl/y"); },
       {u"http://a.pl/x|http://a.pl/x", u"http://b.pl/y|http://b.pl/y", u""}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto* E = NewEdit();
    E->SetAutoURLDetect(adDefault);
    C.Edit(*E);
    EXPECT_EQ(BuiltInMarks(*E), C.Marks);
  }
}

TEST_F(RichEditTest, BuiltInDetectionFollowsEdits) {
  Edit->SetAutoURLDetect(adDefault);
  Edit->resize(500, 200);
  Edit->show();
  Edit->WideLines().Add(u"a http://example.com/x b");
  QApplication::processEvents();
  QPoint OnLink = PointAt(*Edit, 5);
  ASSERT_NE(Edit->LinkCursorAt(OnLink), crDefault);
  // Replacing the line drops its mark once events have run.
  Edit->WideLines().Put(0, u"a plain line now");
  QApplication::processEvents();
  EXPECT_EQ(Edit->LinkCursorAt(OnLink), crDefault);
  // An exception from a handler does not escape into Qt: the application
  // reports it.
  std::vector<std::string> Reported;
  // The handler throws during a mouse move. The report receives the exception instead of Qt, and
  // it is reset to nullptr before the checks so it does not outlive this test.
  SetApplicationExceptionReport([&](std::exception_ptr P) {
    try {
      std::rethrow_exception(P);
    } catch (const Exception& E) {
      Reported.push_back(E.Message());
    }
  });
  Edit->WideLines().Put(0, u"a http://example.com/x b");
  Edit->OnURLMove = [](TObject*, const std::string&) { throw Exception("handler failed"); };
  QApplication::processEvents();
  Move(*Edit, PointAt(*Edit, 5));
  SetApplicationExceptionReport(nullptr);
  // The cursor still changes over the link although the handler threw.
  EXPECT_EQ(Edit->viewport()->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(Reported, std::vector<std::string>{"handler failed"});
}

TEST_F(RichEditTest, SelectionAndParagraphAttributesReachTheStreams) {
  Edit->SetText(u"plain bold\rcentered");
  Edit->SetSelStart(6);
  // Units 6 to 9 are "bold", and unit 12 lies in the second paragraph, which starts at 11.
  Edit->SetSelLength(4);
  Edit->SelAttributes().SetBold(true);
  Edit->SelAttributes().SetColor(clRed);
  EXPECT_TRUE(Edit->SelAttributes().Bold());
  EXPECT_EQ(Edit->SelAttributes().Color(), clRed);
  Edit->SetSelStart(12);
  Edit->Paragraph().SetAlignment(taCenter);
  EXPECT_EQ(Edit->Paragraph().Alignment(), taCenter);
  Edit->DefAttributes().SetSize(14);
  EXPECT_EQ(Edit->DefAttributes().Size(), 14);

  std::string Rtf = Save(*Edit);
  // \qc is RTF's centred paragraph alignment.
  EXPECT_NE(Rtf.find("\\qc"), std::string::npos);
  TRichEdit98* Copy = NewEdit();
  Load(*Copy, Rtf);
  EXPECT_EQ(Copy->Text(), u"plain bold\rcentered");
  Copy->SetSelStart(7);
  EXPECT_TRUE(Copy->SelAttributes().Bold());
  EXPECT_EQ(Copy->SelAttributes().Color(), clRed);
  Copy->SetSelStart(2);
  EXPECT_FALSE(Copy->SelAttributes().Bold());
  // Text without a colour of its own reports clWindowText.
  EXPECT_EQ(Copy->SelAttributes().Color(), clWindowText);
  Copy->SetSelStart(13);
  EXPECT_EQ(Copy->Paragraph().Alignment(), taCenter);
}
