// The text input and text area: value, caret and selection as byte offsets
// on character boundaries, attribute parsing, content size, and editing by
// keys, typed text, the clipboard and the one-level undo.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A clipboard kept in a public string, so a test can set what the next paste reads and look at
// what a copy or cut has written.
class TFakeClipboard : public TVantrelClipboard {
public:
  std::string Text;
  std::string GetText() override { return Text; }
  void SetText(const std::string& text) override { Text = text; }
};

// Bits of the state given to OnKeyDown. They combine with |, so Ctrl | Alt, the state of AltGr, is
// 6.
enum : uint32_t { Shift = 1, Alt = 2, Ctrl = 4 };

// One step: a key (code, shift state), typed text, or text put on the clipboard.
struct TStep {
  char Kind; // 'k' key, 't' typed, 'p' clipboard text then Ctrl+V
  uint16_t Key = 0;
  uint32_t State = 0;
  std::string Text;
  bool Handled = true;
};
TStep Key(uint16_t key, uint32_t state = 0, bool handled = true)
{
  return {'k', key, state, {}, handled};
}
TStep Type(std::string text, bool handled = true)
{
  return {'t', 0, 0, std::move(text), handled};
}
// Expects the paste to be taken; a refused one is written as Key(86, Ctrl, false) instead.
TStep Paste(std::string text)
{
  return {'p', 86, Ctrl, std::move(text), true};
}

// Host is given the canvas's address and each document the host's, so Canvas is declared first and
// Doc after both: members are destroyed in reverse order.
class TextControlTest : public ::testing::Test {
protected:
  TVantrelRecordingCanvas Canvas;
  TVantrelNativeContainer Host{&Canvas};
  TFakeClipboard Clip;
  std::unique_ptr<TVantrelDocument> Doc;

  // Inline layout is switched on here and back off afterwards, for the
  // tests that run without it.
  TVantrelBlockClass SavedInlineClass = InlineContextClass;
  // SavedInlineClass gets its value before this body runs, so it holds the class from before the
  // registration.
  TextControlTest()
  {
    SetVantrelClipboard(&Clip);
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
  }
  ~TextControlTest() override
  {
    // The document goes first, while the clipboard and the layout class it was used with are still
    // set.
    Doc.reset();
    SetVantrelClipboard(nullptr);
    InlineContextClass = SavedInlineClass;
  }
  // Parses the markup into a new document and returns its element "t", or null if that is no text
  // control. Assigning Doc destroys the document before it, so a pointer from an earlier call is
  // dead once this returns.
  TVantrelElTextBase* Control(const std::string& html)
  {
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><body>" + html, &Host);
    return dynamic_cast<TVantrelElTextBase*>(Doc->FindElementById("t"));
  }
  // Each step acts on the text, caret and selection the one before it left. A wrong answer is only
  // an EXPECT, so the remaining steps still run.
  void Run(TVantrelElTextBase* c, const std::vector<TStep>& steps, const std::string& label)
  {
    for (const TStep& s : steps) {
      bool handled = false;
      if (s.Kind == 't') {
        handled = c->OnChar(s.Text);
      } else {
        // A 'p' step fills the clipboard and then goes on to the same key call as a 'k' step.
        if (s.Kind == 'p')
          Clip.Text = s.Text;
        handled = c->OnKeyDown(s.Key, s.State);
      }
      EXPECT_EQ(handled, s.Handled) << label << " step " << s.Kind << s.Key << " " << s.Text;
    }
  }
};

// Each case starts from a fresh document with the caret at the end of the value. Traced for "ctrl
// left by words": the caret goes from 8 to 5, X makes it 6, two more jumps take it to 5 and 0, and
// Y leaves it at 1.
TEST_F(TextControlTest, EditingKeys)
{
  const std::string four = "\xF0\x9F\x98\x80"; // U+1F600, four bytes
  // A key can be taken without changing anything: Backspace at the start, or in a read-only input,
  // still returns true, while typing and pasting into a read-only input return false. Enter in a
  // text area inserts its break on the key, so the "\r" typed after it is refused and there is one
  // break, not two.
  struct Case {
    const char* Label;
    std::string Html;
    std::vector<TStep> Steps;
    std::string Value;
    // Counted in bytes, while maxlength counts characters: with a limit of 4, "ab" takes two of
    // the three pasted four-byte characters and the caret ends at 2 + 8 = 10. An undo puts it back
    // where it stood before the edit, so "cut then undo" gives 2, not 3.
    int32_t Caret;
  } cases[] = {
      {"typing at the end", "<input id=t value=ab>", {Type("c"), Type("\xC3\xA9")}, "abc\xC3\xA9", 5},
      {"control bytes are not typed", "<input id=t value=ab>", {Type("\r", false), Type("\x7f", false)}, "ab", 2},
      {"CRLF paste, single line", "<input id=t>", {Paste("x\r\ny")}, "x y", 3},
      {"CRLF paste, text area", "<textarea id=t></textarea>", {Paste("x\r\ny")}, "x\ny", 3},
      {"pasted controls dropped",
       "<input id=t>",
       {Paste("a\tb\x01\x1b"
              "c")},
       "abc",
       3},
      {"pasted bad UTF-8 repaired", "<input id=t>", {Paste("a\xFF")}, "a\xEF\xBF\xBD", 4},
      {"backspace over four bytes", "<input id=t>", {Type("a" + four), Key(8)}, "a", 1},
      {"left over four bytes", "<input id=t>", {Type("a" + four), Key(37), Type("b")}, "ab" + four, 2},
      {"delete forward", "<input id=t value=abc>", {Key(36), Key(46)}, "bc", 0},
      {"nothing to delete", "<input id=t value=ab>", {Key(46), Key(36), Key(8)}, "ab", 0},
      {"ctrl left by words",
       "<input id=t value='one, two'>",
       {Key(37, Ctrl), Type("X"), Key(37, Ctrl), Key(37, Ctrl), Type("Y")},
       "Yone, Xtwo",
       1},
      {"ctrl right by words", "<input id=t value='one, two'>", {Key(36), Key(39, Ctrl), Type("|")}, "one, |two", 6},
      {"maxlength full", "<input id=t maxlength=3 value=abc>", {Type("d")}, "abc", 3},
      {"maxlength replaces selection",
       "<input id=t maxlength=3 value=abc>",
       {Key(37, Shift), Key(37, Shift), Type("d")},
       "ad",
       2},
      {"maxlength cuts a paste",
       "<input id=t maxlength=4 value=ab>",
       {Paste(four + four + four)},
       "ab" + four + four,
       10},
      {"select all and type", "<input id=t value=abc>", {Key(65, Ctrl), Type("z")}, "z", 1},
      {"AltGr is no command", "<input id=t value=abc>", {Key(65, Ctrl | Alt, false), Type("z")}, "abcz", 4},
      {"AltGr never pastes", "<input id=t value=a>", {Key(86, Ctrl | Alt, false)}, "a", 1},
      {"undo once", "<input id=t value=a>", {Type("b"), Type("c"), Key(90, Ctrl), Key(90, Ctrl, false)}, "ab", 2},
      {"cut then undo", "<input id=t value=abc>", {Key(37, Shift), Key(88, Ctrl), Key(90, Ctrl)}, "abc", 2},
      {"read only", "<input id=t readonly value=a>", {Type("b", false), Key(8), Key(86, Ctrl, false)}, "a", 1},
      {"disabled", "<input id=t disabled value=a>", {Type("b", false), Key(37, 0, false)}, "a", 1},
      {"value loses its line break", "<input id=t value='a&#10;b'>", {}, "ab", 2},
      {"text area enter", "<textarea id=t>ab</textarea>", {Key(37), Key(13), Type("\r", false)}, "a\nb", 2},
      {"text area up and down stay",
       "<textarea id=t>ab\ncd</textarea>",
       {Key(40), Type("1"), Key(36, Ctrl), Key(38), Type("2")},
       "2ab\ncd1",
       1},
      {"text area up keeps the column", "<textarea id=t>abcd\nxy</textarea>", {Key(38), Type("|")}, "ab|cd\nxy", 3},
      {"home and end by line",
       "<textarea id=t>ab\ncd</textarea>",
       {Key(36), Type("<"), Key(35), Type(">")},
       "ab\n<cd>",
       7},
  };
  for (const Case& c : cases) {
    TVantrelElTextBase* t = Control(c.Html);
    ASSERT_NE(t, nullptr) << c.Label;
    Doc->Render(600); // the text area's line keys measure on the canvas
    t->OnFocus();
    Run(t, c.Steps, c.Label);
    EXPECT_EQ(t->Value, c.Value) << c.Label;
    EXPECT_EQ(t->Caret, c.Caret) << c.Label;
  }
}

TEST_F(TextControlTest, ClipboardAndPasswords)
{
  TVantrelElTextBase* t = Control("<input id=t value='ab cd'>");
  t->OnFocus();
  Run(t, {Key(37, Shift), Key(37, Shift), Key(67, Ctrl)}, "copy");
  EXPECT_EQ(Clip.Text, "cd");
  EXPECT_EQ(t->SelectedText(), "cd");

  const std::string two = "\xC3\xA9"; // two bytes each
  t = Control("<input type=password id=t value='" + two + two + two + "'>");
  // One bullet (U+2022) per character, not per byte: the six-byte value shows three. A bullet
  // takes three bytes, so an offset into the value is not an offset into this text.
  EXPECT_EQ(t->DisplayText(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  EXPECT_EQ(t->GetDumpName(), "input type=\"password\"");
  Clip.Text = "kept";
  // Select all still works on a password; copy and cut return false and leave the clipboard alone.
  Run(t, {Key(65, Ctrl), Key(67, Ctrl, false), Key(88, Ctrl, false)}, "password");
  EXPECT_EQ(Clip.Text, "kept");
  t->OnFocus();
  t->MoveWord(-1, false); // the whole value is one word
  EXPECT_EQ(t->Caret, 0);
  int32_t a = 0, b = 0;
  EXPECT_TRUE(t->WordAt(2, a, b));
  EXPECT_EQ(b - a, 6);

  // Without a clipboard a cut would lose the text: it keeps it and the key
  // is left to others, like a copy.
  SetVantrelClipboard(nullptr);
  t = Control("<input id=t value='ab cd'>");
  t->OnFocus();
  Run(t, {Key(65, Ctrl), Key(88, Ctrl, false), Key(67, Ctrl, false)}, "no clipboard");
  EXPECT_EQ(t->Value, "ab cd");
  EXPECT_EQ(t->SelectedText(), "ab cd");
  SetVantrelClipboard(&Clip);
}

TEST_F(TextControlTest, AttributesAndSize)
{
  // At 10 px a character is 5 px wide. A size of 0 or one that is no number falls back to 20
  // characters (100 px), and 5000 is cut to 1000 (5000 px). rows=0 becomes 2 rows, 2 x 12 = 24.
  struct Case {
    const char* Html;
    float Width, Height;
  } cases[] = {
      // The recording canvas's font is 0.5 em per character; 13.333 px controls.
      {"<input id=t size=0 style='font-size:10px;line-height:12px'>", 100, 12},
      {"<input id=t size=abc style='font-size:10px;line-height:12px'>", 100, 12},
      {"<input id=t size=5000 style='font-size:10px;line-height:12px'>", 5000, 12},
      {"<input id=t size=4 style='font-size:10px;line-height:12px'>", 20, 12},
      {"<textarea id=t rows=0 cols=3 style='font-size:10px;line-height:12px'></textarea>", 15, 24},
      {"<textarea id=t rows=3 cols=99999999999 style='font-size:10px;line-height:12px'></textarea>", 5000, 36},
  };
  for (const Case& c : cases) {
    TVantrelElTextBase* t = Control(c.Html);
    ASSERT_NE(t, nullptr) << c.Html;
    TVantrelSizeF size;
    t->GetContentSize(size, 800);
    EXPECT_FLOAT_EQ(size.width, c.Width) << c.Html;
    EXPECT_FLOAT_EQ(size.height, c.Height) << c.Html;
  }
  struct MaxCase {
    const char* Attr;
    // -1 is the outcome for an empty, non-numeric or negative value and for one too large for
    // int32_t; spaces around a number are ignored.
    int32_t Want;
  } maxes[] = {{"maxlength=5", 5},   {"maxlength=''", -1},   {"maxlength=x", -1},
               {"maxlength=-2", -1}, {"maxlength=' 7 '", 7}, {"maxlength=99999999999", -1}};
  for (const MaxCase& m : maxes)
    EXPECT_EQ(Control(std::string("<input id=t ") + m.Attr + ">")->MaxLength, m.Want) << m.Attr;

  TVantrelElTextBase* t = Control("<input type=EMAIL id=t value='x' placeholder=p>");
  // An email input is treated as plain text, and the dump name gives that type, not the one in the
  // markup.
  EXPECT_EQ(t->GetDumpName(), "input type=\"text\"");
  EXPECT_EQ(t->Placeholder, "p");
  EXPECT_FALSE(t->IsPassword);
  EXPECT_TRUE(t->CanFocus());
}

TEST_F(TextControlTest, ScrollBarOfATextArea)
{
  // Five lines of 20 px make 100 px of content in a 40 px box, so 60 px can be scrolled. Padding
  // and border are zero to make the box exactly as high as the 40 passed to ScrollBarGeometry.
  auto* t =
      Control("<textarea id=t style='line-height:20px; height:40px; padding:0; border:0'>1\n2\n3\n4\n5</textarea>");
  Doc->Render(600);
  TVantrelRenderItem* box = t->GetFirstRender();
  ASSERT_NE(box, nullptr);
  ASSERT_FLOAT_EQ(box->Pos.height, 40);
  TVantrelElTextBase::TScrollBar bar;
  ASSERT_TRUE(t->ScrollBarGeometry(box->Pos.width, 40, bar));
  EXPECT_FLOAT_EQ(bar.ThumbHeight, 24); // 16 raised to the least
  EXPECT_FLOAT_EQ(bar.MaxScroll, 60);
  EXPECT_FLOAT_EQ(bar.BarX, box->Pos.width - 10);
  // The 24 px thumb has 40 - 24 = 16 px of travel, so a thumb top of 16 maps to the full scroll of
  // 60.
  t->ScrollFromThumb(16, box->Pos.width, 40); // the thumb at the bottom
  EXPECT_FLOAT_EQ(t->ScrollY, 60);
  ASSERT_TRUE(t->ScrollBarGeometry(box->Pos.width, 40, bar));
  EXPECT_FLOAT_EQ(bar.ThumbY, 16);
  // A positive delta scrolls up. One notch covers the whole 60 px here, and the scroll stops at 0
  // and at 60.
  EXPECT_TRUE(t->OnMouseWheel(120));
  EXPECT_FLOAT_EQ(t->ScrollY, 0);
  EXPECT_TRUE(t->OnMouseWheel(-120));
  EXPECT_FLOAT_EQ(t->ScrollY, 60);
  // Lines that fit have no bar, and the wheel is not taken.
  t = Control("<textarea id=t style='line-height:20px; height:40px'>1</textarea>");
  Doc->Render(600);
  EXPECT_FALSE(t->ScrollBarGeometry(200, 40, bar));
  EXPECT_FALSE(t->OnMouseWheel(120));
}

TEST(VantrelTextHelpers, StepsAndBreaks)
{
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // 1, 2, 3 and 4 bytes
  std::vector<int32_t> forward, back;
  for (int32_t i = 0; i < static_cast<int32_t>(s.size()); i = NextCharStart(s, i))
    forward.push_back(i);
  EXPECT_EQ(forward, (std::vector<int32_t>{0, 1, 3, 6}));
  // The offset is stored before the step back, so the list holds the end of each character, from
  // 10 down to 1; at 0 the loop stops.
  for (int32_t i = static_cast<int32_t>(s.size()); i > 0; i = PrevCharStart(s, i))
    back.push_back(i);
  EXPECT_EQ(back, (std::vector<int32_t>{10, 6, 3, 1}));
  EXPECT_EQ(CharCount(s), 4);
  EXPECT_EQ(NextCharStart("\xF0\x9F", 0), 2); // a cut sequence ends at the text's end
  // Offset 1 is the character between the letters: a space and a slash are breaks, a hyphen is
  // not. The end of the text counts as one too.
  EXPECT_TRUE(IsWordBreak("a b", 1));
  EXPECT_TRUE(IsWordBreak("a/b", 1));
  EXPECT_FALSE(IsWordBreak("a-b", 1));
  EXPECT_FALSE(IsWordBreak(s, 1));
  EXPECT_TRUE(IsWordBreak("ab", 2));
  // With true, CRLF and a lone CR each become one \n. With false each break becomes the third
  // argument once, so CRLF gives one space, not two.
  EXPECT_EQ(NormalizeNewlines("a\r\nb\rc\nd", true, " "), "a\nb\nc\nd");
  EXPECT_EQ(NormalizeNewlines("a\r\nb\rc\nd", false, " "), "a b c d");
  EXPECT_EQ(ParseSizeAttr("12", 2), 12);
  EXPECT_EQ(ParseSizeAttr("-3", 2), 2);
}

} // namespace
