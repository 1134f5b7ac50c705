// The text input and text area between text and pixels: the caret under a
// point, the caret's offset and scrolling it into view, the mouse (press,
// drag, double and triple clicks, the text area's scroll bar, the cursor)
// and what they draw: frame, text, placeholder, selection, caret and thumb.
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

// The recording canvas's font is half an em wide per code point: with
// font-size 10px every character, a bullet included, is 5 px wide.
constexpr const char* Font = "font:10px/20px sans-serif;";

class TextControlGeometry : public ::testing::Test {
protected:
  TVantrelRecordingCanvas Canvas;
  TVantrelNativeContainer Host{&Canvas};
  std::unique_ptr<TVantrelDocument> Doc;
  TVantrelBlockClass SavedInlineClass = InlineContextClass;
  TextControlGeometry()
  {
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
  }
  ~TextControlGeometry() override
  {
    Doc.reset();
    InlineContextClass = SavedInlineClass;
  }
  // The control of id t in a laid-out page; style goes on the control.
  TVantrelElTextBase* Control(const std::string& tag, const std::string& attrs, const std::string& style,
                              const std::string& text = {})
  {
    std::string html = "<!DOCTYPE html><body style='margin:0'><" + tag + " id=t " + attrs + " style='" + Font +
                       "padding:0;" + style + "'>";
    if (tag == "textarea")
      html += text + "</textarea>";
    Doc = TVantrelDocument::CreateFromString(html, &Host);
    Doc->Render(600);
    auto* c = dynamic_cast<TVantrelElTextBase*>(Doc->FindElementById("t"));
    EXPECT_NE(c, nullptr);
    EXPECT_NE(c ? c->GetFirstRender() : nullptr, nullptr);
    return c;
  }
  // A point given relative to the control's content box, in the document.
  TVantrelPointF At(TVantrelElTextBase* c, float x, float y)
  {
    const TVantrelPosition p = c->GetFirstRender()->GetAbsolutePosition();
    return TVantrelPointF{p.x + x, p.y + y};
  }
  void Press(TVantrelElTextBase* c, float x, float y, bool isDouble = false)
  {
    const TVantrelPointF p = At(c, x, y);
    Doc->OnMouseDown(p.x, p.y, p.x, p.y, isDouble);
  }
  bool Drag(TVantrelElTextBase* c, float x, float y)
  {
    const TVantrelPointF p = At(c, x, y);
    return c->OnMouseMove(p.x, p.y);
  }
  // The canvas calls of painting the control alone.
  std::vector<std::string> Paint(TVantrelElTextBase* c)
  {
    Canvas.ClearTrace();
    TVantrelRenderItem* box = c->GetFirstRender();
    const TVantrelPosition p = box->GetAbsolutePosition();
    c->Draw(nullptr, p.x - box->Pos.x, p.y - box->Pos.y, nullptr, box);
    return Canvas.Ops;
  }
  static std::vector<std::string> Matching(const std::vector<std::string>& ops, const std::string& start)
  {
    std::vector<std::string> out;
    for (const std::string& op : ops)
      if (op.rfind(start, 0) == 0)
        out.push_back(op);
    return out;
  }
};

TEST_F(TextControlGeometry, CaretIndexNearestToX)
{
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // 1, 2, 3 and 4 bytes: starts 0, 1, 3, 6
  auto* c = Control("input", "", "");
  struct Case {
    std::string Text;
    float X;
    int32_t Want;
  } cases[] = {
      {"abcd", -3, 0},   {"abcd", 0, 0},  {"abcd", 2.4f, 0}, {"abcd", 2.5f, 0}, // a tie goes to the earlier index
      {"abcd", 2.6f, 1}, {"abcd", 12, 2}, {"abcd", 19, 4},   {"abcd", 500, 4},  {"", 7, 0},
      {mixed, 6, 1},     {mixed, 12, 3},  {mixed, 13, 6},    {mixed, 18, 10},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c->CharIndexAtX(k.Text, k.X), k.Want) << k.Text << " at " << k.X;
}

TEST_F(TextControlGeometry, HitTestingByAlignmentScrollAndPassword)
{
  struct Case {
    const char* Label;
    const char* Attrs;
    const char* Style;
    float ScrollX, X;
    int32_t Want;
  } cases[] = {
      {"left half of a character", "value=abcd", "", 0, 6, 1},
      {"right half", "value=abcd", "", 0, 8, 2},
      {"right of the end", "value=abcd", "", 0, 90, 4},
      {"scrolled", "value=abcdefgh", "", 10, 6, 3},
      // size=20: a 100 px box; "ab" is 10 px wide.
      {"centred", "value=ab", "text-align:center", 0, 50, 1},
      {"right aligned", "value=ab", "text-align:right", 0, 99, 2},
      {"-webkit-right", "value=ab", "text-align:-webkit-right", 0, 91, 0},
      // Wider than the box: no alignment offset, only scrolling.
      {"centred but too long", "size=2 value=abcdef", "text-align:center", 0, 6, 1},
      // Three 2-byte characters: after the second bullet is byte 4.
      {"password", "type=password value='\xC3\xA9\xC3\xA9\xC3\xA9'", "", 0, 10, 4},
  };
  for (const Case& k : cases) {
    auto* c = Control("input", k.Attrs, k.Style);
    ASSERT_NE(c, nullptr) << k.Label;
    c->ScrollX = k.ScrollX;
    EXPECT_EQ(c->HitTestCaret(k.X, 10), k.Want) << k.Label;
  }
}

TEST_F(TextControlGeometry, TextAreaLinesAndTheZeroLineHeight)
{
  auto* c = Control("textarea", "rows=2", "", "ab\ncd\nef");
  EXPECT_EQ(c->HitTestCaret(6, 5), 1);
  EXPECT_EQ(c->HitTestCaret(6, 25), 4);
  EXPECT_EQ(c->HitTestCaret(6, 500), 7); // below the last line: the last line
  EXPECT_EQ(c->HitTestCaret(6, -30), 1); // above: the first
  c->ScrollY = 20;
  EXPECT_EQ(c->HitTestCaret(6, 5), 4);
  // The caret offset of "cd|" on line 1, scrolled by a line.
  c->Caret = 5;
  float x = 0, y = 0;
  ASSERT_TRUE(c->GetCaretOffset(x, y));
  EXPECT_FLOAT_EQ(x, 10);
  EXPECT_FLOAT_EQ(y, 0);

  // No font: a line height of 0 puts every point on the first line.
  c = Control("textarea", "", "font-size:0;line-height:0", "ab\ncd\nef");
  ASSERT_FLOAT_EQ(c->LineHeight(), 0);
  EXPECT_LE(c->HitTestCaret(6, 50), 2);
  c->ScrollToCaret(100, 40);
  EXPECT_FLOAT_EQ(c->ScrollY, 0);
}

TEST_F(TextControlGeometry, CaretScrollsIntoView)
{
  // A 20 px box (size=4); typing past its right edge keeps the caret 4 px
  // inside it; going home scrolls back to 0.
  auto* c = Control("input", "size=4", "");
  c->OnFocus();
  for (int i = 0; i < 10; ++i)
    c->OnChar("x");
  Paint(c);
  EXPECT_FLOAT_EQ(c->ScrollX, 50 - 20 + 4);
  EXPECT_FALSE(c->Changed);
  float x = 0, y = 0;
  c->GetCaretOffset(x, y);
  EXPECT_FLOAT_EQ(x, 16);
  c->MoveHome(false);
  Paint(c);
  EXPECT_FLOAT_EQ(c->ScrollX, 0);

  // A text area of two 20 px lines follows the caret down and up.
  c = Control("textarea", "rows=2", "", "1\n2\n3\n4\n5");
  c->Caret = static_cast<int32_t>(c->Value.size());
  c->ScrollToCaret(100, 40);
  EXPECT_FLOAT_EQ(c->ScrollY, 60);
  c->Caret = 2; // line 1
  c->ScrollToCaret(100, 40);
  EXPECT_FLOAT_EQ(c->ScrollY, 20);
}

TEST_F(TextControlGeometry, PressDragAndDoubleClick)
{
  // one 0..15, two 20..35, three 40..65
  auto* c = Control("input", "value='one two three'", "");
  Press(c, 27, 10);
  EXPECT_EQ(Doc->FocusedElement(), c);
  EXPECT_EQ(c->Caret, 5); // inside the word, at that character
  EXPECT_FALSE(c->HasSelection());
  EXPECT_FALSE(Drag(c, 26, 10)); // the same caret: no change
  EXPECT_TRUE(Drag(c, 52, 10));
  EXPECT_EQ(c->SelectedText(), "wo th");
  EXPECT_TRUE(Drag(c, 2, 10)); // back past the anchor
  EXPECT_EQ(c->SelectedText(), "one t");
  EXPECT_EQ(c->Caret, 0);

  // A double click selects the word; a drag then goes by whole words.
  Press(c, 27, 10);
  EXPECT_TRUE(c->OnDoubleClick());
  EXPECT_EQ(c->SelectedText(), "two");
  EXPECT_TRUE(Drag(c, 52, 10));
  EXPECT_EQ(c->SelectedText(), "two three");
  EXPECT_TRUE(Drag(c, 2, 10)); // from the end of "two" back to the start of "one"
  EXPECT_EQ(c->SelAnchor, 7);
  EXPECT_EQ(c->SelEnd, 0);
  // Typing while the button is still held ends the drag by words: the
  // word chosen before lies in the old text.
  Press(c, 52, 10);
  ASSERT_TRUE(c->OnDoubleClick()); // "three", 8..13
  c->OnKeyDown(65, 4);             // Ctrl+A, then a short value typed over it
  c->OnChar("xy");
  EXPECT_FALSE(c->WordSelecting);
  EXPECT_TRUE(Drag(c, 2, 10));
  EXPECT_EQ(c->SelAnchor, 2);
  EXPECT_EQ(c->SelEnd, 0);
  c->SetValue("one two three");
  // Three clicks select the value, in a text area the caret's line; four all.
  EXPECT_TRUE(c->OnMultiClick(3));
  EXPECT_EQ(c->SelectedText(), "one two three");
  // A double click between two spaces selects nothing; a drag then moves
  // the caret end as a plain one does.
  c = Control("input", "value='one  two'", "");
  Press(c, 21, 10);
  EXPECT_FALSE(c->OnDoubleClick());
  EXPECT_FALSE(c->WordSelecting);
  EXPECT_TRUE(Drag(c, 34, 10));
  EXPECT_EQ(c->SelectedText(), " tw");
  auto* area = Control("textarea", "", "", "ab cd\nef");
  Press(area, 7, 5);
  EXPECT_TRUE(area->OnMultiClick(3));
  EXPECT_EQ(area->SelectedText(), "ab cd");
  EXPECT_TRUE(area->OnMultiClick(4));
  EXPECT_EQ(area->SelectedText(), "ab cd\nef");

  // A disabled control neither takes the focus nor moves its caret.
  c = Control("input", "disabled value=abc", "");
  const int32_t caret = c->Caret;
  Press(c, 2, 10);
  EXPECT_EQ(Doc->FocusedElement(), nullptr);
  EXPECT_EQ(c->Caret, caret);
  EXPECT_FALSE(c->OnDoubleClick());
  EXPECT_FALSE(Drag(c, 12, 10));
}

TEST_F(TextControlGeometry, ScrollBarPressDragAndCursor)
{
  // Five 20 px lines in a 40 px box: a 24 px thumb, 60 px to scroll.
  auto* c = Control("textarea", "", "height:40px;border:0", "1\n2\n3\n4\n5");
  const float w = c->GetFirstRender()->Pos.width;
  // Below the thumb: the thumb is centred on the press (offset 12).
  Press(c, w - 5, 26);
  EXPECT_TRUE(c->DraggingScrollBar);
  EXPECT_FLOAT_EQ(c->DragOffset, 12);
  EXPECT_FLOAT_EQ(c->ScrollY, 60 * 14 / 16.0f);
  EXPECT_TRUE(Drag(c, w - 5, 100)); // to the bottom
  EXPECT_FLOAT_EQ(c->ScrollY, 60);
  EXPECT_TRUE(c->OnMouseWheel(120)); // a notch up: three lines
  EXPECT_FLOAT_EQ(c->ScrollY, 0);
  // On the thumb the grab point stays under the pointer.
  Press(c, w - 5, 4);
  EXPECT_FLOAT_EQ(c->DragOffset, 4);
  EXPECT_FLOAT_EQ(c->ScrollY, 0);

  const TVantrelPointF bar = At(c, w - 5, 4), text = At(c, 5, 4);
  EXPECT_EQ(c->GetCursor(bar.x, bar.y), "default");
  EXPECT_EQ(c->GetCursor(text.x, text.y), c->GetCss()->Cursor);
  // Text presses never grab the bar.
  Press(c, 5, 25);
  EXPECT_FALSE(c->DraggingScrollBar);
  EXPECT_EQ(c->Caret, 3);
}

TEST_F(TextControlGeometry, CaretPositionForTheInputMethod)
{
  auto* c = Control("input", "value=abcd", "position:relative;left:30px;top:7px");
  Press(c, 12, 10);
  float x = 0, y = 0, h = 0;
  ASSERT_TRUE(Doc->GetCaretRect(x, y, h));
  const TVantrelPosition p = c->GetFirstRender()->GetAbsolutePosition();
  EXPECT_FLOAT_EQ(x, p.x + 10);
  EXPECT_FLOAT_EQ(y, p.y);
  EXPECT_FLOAT_EQ(h, 10);
  Doc->SetFocusedElement(nullptr);
  EXPECT_FALSE(Doc->GetCaretRect(x, y, h));

  // A centred value's caret is where it is drawn: 45 px in for "ab" in 100.
  c = Control("input", "value=ab", "text-align:center");
  Press(c, 56, 10);
  ASSERT_EQ(c->Caret, 2);
  ASSERT_TRUE(Doc->GetCaretRect(x, y, h));
  EXPECT_FLOAT_EQ(x, c->GetFirstRender()->GetAbsolutePosition().x + 55);
  Host.CaretVisible = true;
  const std::vector<std::string> caret = Matching(Paint(c), "DrawLine");
  ASSERT_EQ(caret.size(), 1u);
  EXPECT_EQ(caret[0].rfind("DrawLine 55 ", 0), 0u) << caret[0];
}

TEST_F(TextControlGeometry, InsideAScrolledBoxThePointerMeetsTheDrawnText)
{
  Doc = TVantrelDocument::CreateFromString(std::string("<!DOCTYPE html><body style='margin:0'><div id=s "
                                                       "style='overflow:auto;height:40px'><div style='height:60px'>"
                                                       "</div><input id=t value=abcd style='") +
                                               Font + "padding:0'></div>",
                                           &Host);
  Doc->Render(600);
  auto* c = dynamic_cast<TVantrelElTextBase*>(Doc->FindElementById("t"));
  TVantrelRenderItem* box = Doc->FindElementById("s")->GetFirstRender();
  ASSERT_TRUE(c && box && box->ScrollView());
  ASSERT_FLOAT_EQ(box->ScrollView()->ScrollByY(30), 30);
  // The input is drawn 30 px higher than its place in the page.
  const TVantrelPointF at = At(c, 12, 5);
  Doc->OnMouseDown(at.x, at.y - 30, at.x, at.y - 30, false);
  ASSERT_EQ(Doc->FocusedElement(), c);
  EXPECT_EQ(c->Caret, 2);
  float x = 0, y = 0, h = 0;
  ASSERT_TRUE(Doc->GetCaretRect(x, y, h));
  EXPECT_FLOAT_EQ(y, at.y - 5 - 30);
}

TEST_F(TextControlGeometry, PaintsValueSelectionAndCaret)
{
  // Focused, "b" selected by Shift+Right after a press before it, caret on.
  auto* c = Control("input", "value='abcd'", "");
  Press(c, 6, 5);
  c->OnKeyDown(39, 1);
  Host.CaretVisible = true;
  EXPECT_EQ(Paint(c), (std::vector<std::string>{
                          "FillRoundRect 0 0 100 20 r0 0070C9FF", // the focus ring
                          "FillRoundRect 2 2 96 16 r0 FFFFFFFF",
                          "SaveTransform",
                          "PushClipRect 0 0 100 20 r0",
                          "DrawText \"abcd\" font2 000000FF 0 5 200 20",
                          "FillRect 5 0 5 20 3366CCFF",
                          "DrawText \"b\" font2 FFFFFFFF 5 5 105 20",
                          "DrawLine 10 6 10 14 000000FF 1 0",
                          "RestoreTransform",
                      }));
  // The caret blinks off; without the focus neither the selection nor the
  // caret shows, and the frame is the plain rim.
  Host.CaretVisible = false;
  EXPECT_TRUE(Matching(Paint(c), "DrawLine").empty());
  Doc->SetFocusedElement(nullptr);
  c->SelAnchor = 1;
  c->SelEnd = 2;
  Host.CaretVisible = true;
  const std::vector<std::string> blurred = Paint(c);
  EXPECT_EQ(Matching(blurred, "FillRoundRect 0 0"), std::vector<std::string>{"FillRoundRect 0 0 100 20 r0 999999FF"});
  EXPECT_TRUE(Matching(blurred, "FillRect").empty());
  EXPECT_TRUE(Matching(blurred, "DrawLine").empty());

  // A text area: the selection runs over the line break (half a "ch"
  // more), the caret sits on the second line, the thumb on the right.
  c = Control("textarea", "", "height:40px", "ab\ncd\nef\ngh");
  Press(c, 6, 5);
  c->OnKeyDown(40, 1);
  const std::vector<std::string> area = Paint(c);
  EXPECT_EQ(Matching(area, "FillRect"),
            (std::vector<std::string>{"FillRect 5 0 7.5 20 3366CCFF", "FillRect 0 20 5 20 3366CCFF"}));
  EXPECT_EQ(Matching(area, "DrawLine"), std::vector<std::string>{"DrawLine 5 26 5 34 000000FF 1 0"});
  EXPECT_EQ(Matching(area, "FillRoundRect 92"),
            std::vector<std::string>{"FillRoundRect 92 0 6 24 r(3,3,3,3,3,3,3,3) A0A0A0FF"});
  EXPECT_TRUE(Matching(area, "DrawText \"gh\"").empty()); // below the box
}

TEST_F(TextControlGeometry, PaintsPlaceholderPasswordAndDisabledFrames)
{
  struct Case {
    const char* Label;
    const char* Attrs;
    const char* Style;
    bool Focus;
    std::vector<std::string> Want; // the frame and text calls
  } cases[] = {
      {"placeholder",
       "placeholder=Name",
       "",
       false,
       {"FillRoundRect 0 0 100 20 r0 999999FF", "FillRoundRect 1 1 98 18 r0 FFFFFFFF",
        "DrawText \"Name\" font 999999FF 0 5 100 20"}},
      {"centred placeholder",
       "placeholder=Name",
       "text-align:center",
       false,
       {"FillRoundRect 0 0 100 20 r0 999999FF", "FillRoundRect 1 1 98 18 r0 FFFFFFFF",
        "DrawText \"Name\" font 999999FF 40 5 100 20"}},
      {"password bullets, selected",
       "type=password value=ab",
       "",
       true,
       {"FillRoundRect 0 0 100 20 r0 0070C9FF", "FillRoundRect 2 2 96 16 r0 FFFFFFFF",
        "DrawText \"\xE2\x80\xA2\xE2\x80\xA2\" font 000000FF 0 5 200 20",
        "DrawText \"\xE2\x80\xA2\xE2\x80\xA2\" font FFFFFFFF 0 5 110 20"}},
      // A CSS border: no default frame and no focus ring.
      {"own border",
       "value=a",
       "border:2px solid rgb(255,0,0)",
       true,
       {"DrawText \"a\" font 000000FF 2 7 200 20", "DrawText \"a\" font FFFFFFFF 2 7 105 20"}},
      // Disabled: the frame in the CSS colours, grey text.
      {"disabled own border",
       "disabled value=a",
       "border:2px solid rgb(255,0,0);background:rgb(0,0,255)",
       false,
       {"FillRoundRect 0 0 104 24 r0 0000FFFF", // the CSS background
        "FillRoundRect 2 2 100 20 r0 FF0000FF", "FillRoundRect 4 4 96 16 r0 0000FFFF",
        "DrawText \"a\" font 999999FF 2 7 200 20"}},
      {"disabled default",
       "disabled value=a",
       "",
       false,
       {"FillRoundRect 0 0 100 20 r0 CCCCCCFF", "FillRoundRect 1 1 98 18 r0 F5F5F5FF",
        "DrawText \"a\" font 999999FF 0 5 200 20"}},
  };
  for (const Case& k : cases) {
    auto* c = Control("input", k.Attrs, k.Style);
    ASSERT_NE(c, nullptr) << k.Label;
    if (k.Focus) {
      Doc->SetFocusedElement(c);
      c->SelectAll();
    }
    std::vector<std::string> got;
    for (std::string op : Paint(c))
      if (op.rfind("FillRoundRect", 0) == 0 || op.rfind("DrawText", 0) == 0) {
        const size_t f = op.find(" font");
        if (f != std::string::npos) // the font's number grows with every document
          op.erase(f + 5, op.find(' ', f + 1) - f - 5);
        got.push_back(op);
      }
    EXPECT_EQ(got, k.Want) << k.Label;
  }
}

} // namespace
