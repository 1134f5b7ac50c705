// The engine-drawn gauges, slider, check boxes, radio buttons, labels and
// buttons: their attributes, their behaviour on clicks and keys, the size
// of their box, and what they ask the canvas to draw.
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElProgress.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.NativeContainer.h"
#include "Vantrel/image/Vantrel.AnimatedImage.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "Vantrel/layout/Vantrel.RenderInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Loads small HTML pages into a document whose host paints onto a recording canvas, calls the
// controls' own handlers directly, and compares the resulting fields, box sizes and trace text. A
// test calls Load first, which registers the layout classes, parses and renders at a width of 400;
// ById and Paint then work on that document, and Paint also needs the layout box that rendering
// made. Expected traces are exact strings, so both the order of the canvas calls and their number
// format count. The two number tests call the parsing and colour functions directly and need no
// page.
class FormControlsTest : public ::testing::Test {
protected:
  TVantrelRecordingCanvas Canvas;
  TVantrelNativeContainer Host{&Canvas};
  std::unique_ptr<TVantrelDocument> Doc;
  // Inline layout is switched on here and back off afterwards, for the
  // tests that run without it.
  TVantrelBlockClass SavedInlineClass = InlineContextClass;
  // The document is released first, while the inline class it was laid out with is still the
  // registered one; only then does the global go back to its saved value.
  ~FormControlsTest() override
  {
    Doc.reset();
    InlineContextClass = SavedInlineClass;
  }

  // Both registrations come before the document is made and rendered, since they set which box
  // classes layout uses. The zero body margin keeps the page's content at the left edge. A second
  // call replaces the document, so element pointers from an earlier one must not be kept.
  void Load(const std::string& html)
  {
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
    Doc = TVantrelDocument::CreateFromString("<!DOCTYPE html><body style='margin:0'>" + html, &Host);
    Doc->Render(400);
  }
  // Gives null when the element is not of the type asked for, so a test that expects a given
  // control class can check the class and the lookup in one step.
  template <class T = TVantrelHtmlTag> T* ById(const std::string& id)
  {
    return dynamic_cast<T*>(Doc->FindElementById(id));
  }
  // The canvas calls of painting the element's box alone, its content box
  // drawn at (0, 0).
  std::string Paint(const std::string& id)
  {
    auto* e = ById(id);
    EXPECT_NE(e, nullptr) << id;
    if (!e || !e->GetFirstRender())
      return {};
    // The canvas goes on recording from one paint to the next; clearing here leaves just this
    // element's calls in the returned text.
    Canvas.ClearTrace();
    TVantrelRenderItem* box = e->GetFirstRender();
    // The negated position cancels the place layout gave the box: one at (12, 5) is drawn with the
    // offset (-12, -5). Expected strings thus stay the same when controls are added before it on
    // the page.
    e->Draw(nullptr, -box->Pos.x, -box->Pos.y, nullptr, box);
    return Canvas.Trace();
  }
};

// The longest numeric start of the text counts and the rest is ignored: " \t2.5e1x" skips the
// blanks, reads 2.5e1 as 25 and stops at the x, while "1e" drops the exponent that has no digits.
// A number too large for a double, such as 1e999, is a failure and not infinity. After a failure
// the output value is left unchecked.
TEST(VantrelControlNumbers, AttributesReadAsHtmlFloatingPointNumbers)
{
  struct Case {
    const char* Text;
    bool Ok;
    double Want;
  } cases[] = {
      {"5", true, 5},    {" \t2.5e1x", true, 25}, {"-10", true, -10}, {"+3", true, 3},       {".5", true, 0.5},
      {"1..2", true, 1}, {"1e", true, 1},         {"7.", true, 7},    {"-.25", true, -0.25}, {"", false, 0},
      {"abc", false, 0}, {"-", false, 0},         {"+-1", false, 0},  {"1e999", false, 0},   {"1,5", true, 1},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseHtmlFloat(c.Text, v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Want) << c.Text;
    }
  }
}

// The region holding the optimum is the good one. With low 25 and high 75, an optimum of 90 makes
// 80 good, 50 average and 10 bad. An optimum equal to low counts as lying in the middle region, so
// 50 is good and 10 is average, not bad.
TEST(VantrelControlNumbers, MeterColourByOptimum)
{
  const TVantrelWebColor good = TVantrelWebColor::Create(84, 179, 40), average = TVantrelWebColor::Create(250, 196, 55),
                         bad = TVantrelWebColor::Create(217, 83, 79);
  struct Case {
    float Value, Low, High, Optimum;
    TVantrelWebColor Want;
  } cases[] = {
      {50, 25, 75, 90, average}, {10, 25, 75, 90, bad},     {80, 25, 75, 90, good}, // high is best
      {10, 25, 75, 5, good},     {50, 25, 75, 5, average},  {80, 25, 75, 5, bad},   // low is best
      {50, 25, 75, 25, good},    {10, 25, 75, 25, average},                         // optimum on low: middle case
  };
  for (const Case& c : cases)
    EXPECT_EQ(TVantrelWebColor::ToHex(MeterColor(c.Value, c.Low, c.High, c.Optimum)), TVantrelWebColor::ToHex(c.Want))
        << c.Value << " " << c.Optimum;
}

// Values snap to steps counted from the minimum: 10 at step 3 is 3.33 steps, rounded to 3, which
// gives 9. With max=1 and step=2 the value 1 is half a step and goes to the even count 0. A
// maximum below the minimum is raised to it, a step of zero or less becomes 1, and a missing or
// unreadable value becomes the middle of the range. The word "any" is matched without regard to
// case or outer blanks; Step then reads 1, yet the value is not snapped.
TEST_F(FormControlsTest, RangeReadsClampsAndSnaps)
{
  struct Case {
    const char* Attrs;
    float Min, Max, Step, Value;
  } cases[] = {
      {"min=0 max=10 step=3 value=10", 0, 10, 3, 9},
      {"", 0, 100, 1, 50},
      {"min=-10 max=10", -10, 10, 1, 0}, // negative bounds are numbers
      {"min=5 max=2", 5, 5, 1, 5},
      {"step=0 value=7.4", 0, 100, 1, 7},
      {"step=-2 value=2.5", 0, 100, 1, 2}, // halves go to even
      {"min=0 max=1 step=2 value=1", 0, 1, 2, 0},
      {"step=' ANY ' value=33.3", 0, 100, 1, 33.3f},
      {"value=abc", 0, 100, 1, 50},
  };
  std::string html;
  for (size_t i = 0; i < std::size(cases); ++i)
    html += "<input type=range id=r" + std::to_string(i) + " " + cases[i].Attrs + ">";
  Load(html);
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto* r = ById<TVantrelElRange>("r" + std::to_string(i));
    ASSERT_NE(r, nullptr) << i;
    EXPECT_FLOAT_EQ(r->Min, cases[i].Min) << cases[i].Attrs;
    EXPECT_FLOAT_EQ(r->Max, cases[i].Max) << cases[i].Attrs;
    EXPECT_FLOAT_EQ(r->Step, cases[i].Step) << cases[i].Attrs;
    EXPECT_FLOAT_EQ(r->Value, cases[i].Value) << cases[i].Attrs;
  }
}

// Each slider covers one situation: a has no step grid, b has no room to move, c takes the full
// run of keys and pointer positions, and d is disabled.
TEST_F(FormControlsTest, RangeKeysAndPointer)
{
  Load("<input type=range id=a step=any min=0 max=50 value=10>"
       "<input type=range id=b min=3 max=3>"
       "<input type=range id=c value=20>"
       "<input type=range id=d disabled value=20>");
  auto* a = ById<TVantrelElRange>("a");
  EXPECT_TRUE(a->OnKeyDown(39, 0));
  EXPECT_FLOAT_EQ(a->Value, 10.5f); // 1/100 of the span
  EXPECT_TRUE(a->OnKeyDown(40, 0));
  EXPECT_FLOAT_EQ(a->Value, 10);
  auto* b = ById<TVantrelElRange>("b");
  EXPECT_FLOAT_EQ(b->StepSize(), 1);
  // With equal bounds the step is still 1, and the key is reported as handled although clamping
  // brings 4 back to 3.
  EXPECT_TRUE(b->OnKeyDown(38, 0));
  EXPECT_FLOAT_EQ(b->Value, 3);

  // Each key starts from the value the one before it left, so the order of the table matters: 20
  // rises by ten steps to 30, falls back to 20, jumps to 100 and stays there on a further step up,
  // then drops to 0, stays there on a step down, and ends with one step up and one down.
  auto* c = ById<TVantrelElRange>("c");
  struct Key {
    uint16_t Code;
    float Want;
  } keys[] = {{33, 30}, {34, 20}, {35, 100}, {39, 100}, {36, 0}, {37, 0}, {38, 1}, {40, 0}};
  for (const Key& k : keys) {
    EXPECT_TRUE(c->OnKeyDown(k.Code, 0));
    EXPECT_FLOAT_EQ(c->Value, k.Want) << k.Code;
  }
  EXPECT_FALSE(c->OnKeyDown(65, 0));

  // The box is 160 x 16: the track runs from 8 to 152 in local x.
  TVantrelRenderItem* box = c->GetFirstRender();
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->Pos.width, 160);
  EXPECT_FLOAT_EQ(box->Pos.height, 16);
  // Pointer positions are given in document coordinates, so the local ones below are added to the
  // box's absolute left edge.
  const float left = box->GetAbsolutePosition().x;
  EXPECT_TRUE(c->OnMouseMove(left - 30, 0));
  EXPECT_FLOAT_EQ(c->Value, 0);
  EXPECT_TRUE(c->OnMouseMove(left + 500, 0));
  EXPECT_FLOAT_EQ(c->Value, 100);
  // The track is 144 px long, so 72 px from its start is one half, or 50. Positions beyond either
  // end, as in the two moves above, clamp to the bounds.
  EXPECT_TRUE(c->OnMouseMove(left + 8 + 72, 0));
  EXPECT_FLOAT_EQ(c->Value, 50);
  // OnMouseDown takes no coordinates and reads the press position from the document, so this must
  // be set before the call. 36 of 144 px is a quarter, or 25.
  Doc->MouseDownX = left + 8 + 36;
  EXPECT_TRUE(c->OnMouseDown());
  EXPECT_FLOAT_EQ(c->Value, 25);
  EXPECT_EQ(Doc->FocusedElement(), c);

  // Every handler of a disabled slider returns false, which reports the event as not handled, and
  // the value stays at 20.
  auto* d = ById<TVantrelElRange>("d");
  EXPECT_FALSE(d->CanFocus());
  EXPECT_FALSE(d->OnKeyDown(39, 0));
  EXPECT_FALSE(d->OnMouseDown());
  EXPECT_FALSE(d->OnMouseMove(0, 0));
  EXPECT_FLOAT_EQ(d->Value, 20);
}

// Pos holds the content size and OuterWidth adds padding, border and margin: for p, 160 + 2 * (2 +
// 3 + 5) = 180. With border-box sizing the padding comes out of the CSS size, so m has 50 - 8 = 42
// by 30 - 8 = 22.
TEST_F(FormControlsTest, ControlBoxSize)
{
  Load("<progress id=p style='padding:2px; border:3px solid; margin:5px'></progress>"
       "<meter id=m style='width:50px; height:30px; box-sizing:border-box; padding:4px'></meter>"
       "<input type=checkbox id=c>");
  struct Case {
    const char* Id;
    float W, H, Outer;
  } cases[] = {{"p", 160, 16, 180}, {"m", 42, 22, 50}, {"c", 16, 16, 16}};
  for (const Case& c : cases) {
    TVantrelRenderItem* box = ById(c.Id)->GetFirstRender();
    ASSERT_NE(box, nullptr) << c.Id;
    EXPECT_FLOAT_EQ(box->Pos.width, c.W) << c.Id;
    EXPECT_FLOAT_EQ(box->Pos.height, c.H) << c.Id;
    EXPECT_FLOAT_EQ(box->OuterWidth(), c.Outer) << c.Id;
  }
}

// Bars are the value's share of the width, so 50 of 100 fills 80 of 160 px, here in the average
// colour because the optimum of 90 lies above high. For the slider, the 16 px thumb has 144 px of
// travel: a value of 25 puts its left edge at 36, and the filled part ends at its centre, 44. The
// white disc inset by 1 px leaves a grey ring.
TEST_F(FormControlsTest, GaugesDraw)
{
  Load("<progress id=small value=1 max=100></progress>"
       "<progress id=zero value=0></progress>"
       "<progress id=full value=5 max=-5></progress>"
       "<progress id=busy style='width:20px; height:10px'></progress>"
       "<meter id=m min=0 max=100 low=25 high=75 optimum=90 value=50></meter>"
       "<input type=range id=r value=25 min=0 max=100>");
  const std::string track = "FillRoundRect 0 0 160 16 r(8,8,8,8,8,8,8,8) E6E6E6FF\n";
  struct Case {
    const char* Id;
    std::string Want;
  } cases[] = {
      // A value of 1 of 100 still shows a bar twice the radius wide.
      {"small", track + "FillRoundRect 0 0 16 16 r(8,8,8,8,8,8,8,8) 0070C9FF\n"},
      {"zero", track},
      // A max of 0 or less counts as 1: the bar is full.
      {"full", track + "FillRoundRect 0 0 160 16 r(8,8,8,8,8,8,8,8) 0070C9FF\n"},
      {"m", track + "FillRoundRect 0 0 80 16 r(8,8,8,8,8,8,8,8) FAC437FF\n"},
      {"r", "FillRoundRect 0 6 160 4 r(2,2,2,2,2,2,2,2) C8C8C8FF\n"
            "FillRoundRect 0 6 44 4 r(2,2,2,2,2,2,2,2) 0070C9FF\n"
            "FillEllipse 36 0 16 16 969696FF\nFillEllipse 37 1 14 14 FFFFFFFF\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Paint(c.Id), c.Want) << c.Id;

  // Without a value: stripes 6 px wide every 12 px, clipped to the rounded track.
  const std::string busy = Paint("busy");
  EXPECT_EQ(busy.find("FillRoundRect 0 0 20 10 r(5,5,5,5,5,5,5,5) E6E6E6FF\nSaveTransform\nBeginPath\nMoveTo 5 0\n"),
            0u);
  EXPECT_NE(busy.find("ClipToPath\nBeginPath\nMoveTo -10 10\nLineTo 0 0\nLineTo 6 0\nLineTo -4 10\n"),
            std::string::npos);
  EXPECT_NE(busy.find("MoveTo 26 10\nLineTo 36 0\nLineTo 42 0\nLineTo 32 10\nClosePath\nFillPath 0070C9FF\n"
                      "RestoreTransform\n"),
            std::string::npos);
  // Clipping happens between a save and a restore; a depth other than 0 would mean that the clip
  // stays in force for whatever is painted next.
  EXPECT_EQ(Canvas.TransformDepth(), 0);

  // Any host but the native one gets the CSS box alone.
  TVantrelQuietContainer quiet;
  auto other = TVantrelDocument::CreateFromString("<progress id=p value=1></progress>", &quiet);
  other->Render(400);
  Canvas.ClearTrace();
  other->Draw(nullptr, 0, 0, nullptr);
  EXPECT_EQ(Canvas.Trace(), "");
}

} // namespace

namespace {

// A control counts as checked only when its field and its :checked pseudo-class agree, so a click
// that updates the field but not the style state shows up as unchecked. Other elements, and null,
// record a failure.
bool IsChecked(TVantrelElement* e)
{
  if (auto* c = dynamic_cast<TVantrelElCheckbox*>(e))
    return c->Checked && c->HasPseudoClass(sidChecked);
  if (auto* r = dynamic_cast<TVantrelElRadio*>(e))
    return r->Checked && r->HasPseudoClass(sidChecked);
  ADD_FAILURE() << "not a check box or radio button";
  return false;
}

TEST_F(FormControlsTest, LabelsForwardClicksOnce)
{
  Load("<label id=l1><input type=checkbox id=c1> one</label>"
       "<label id=l2 for=t><input type=checkbox id=c2></label><input id=t>"
       "<label id=l3 for=missing><span><input type=radio id=r3 name=g></span></label>"
       "<label id=l4 for=c1>far</label>"
       "<input type=checkbox id=off disabled checked>");
  // If the label passed the click back to the control inside it, the box would toggle twice and
  // end up unchecked. The flag must be down again afterwards, or it would still mark a control
  // click as running when the next label is clicked.
  ById("c1")->OnClick(); // inside its label: toggled once
  EXPECT_TRUE(IsChecked(ById("c1")));
  EXPECT_FALSE(ControlClickActive);
  ById("l1")->OnClick();
  EXPECT_FALSE(IsChecked(ById("c1")));
  ById("l2")->OnClick(); // names a text input: nothing toggles
  EXPECT_FALSE(IsChecked(ById("c2")));
  ById("l3")->OnClick(); // names no element: the first control inside
  EXPECT_TRUE(IsChecked(ById("r3")));
  // The label stands outside the box it names; l1 unchecked that box above, so this click checks
  // it again.
  ById("l4")->OnClick();
  EXPECT_TRUE(IsChecked(ById("c1")));
  ById("off")->OnClick();
  EXPECT_TRUE(IsChecked(ById("off")));
  EXPECT_EQ(ById("off")->GetDumpName(), "input type=\"checkbox\" checked");
}

TEST_F(FormControlsTest, RadioGroupsStayInTheirForm)
{
  Load("<form id=f><input type=radio name=g id=a checked><input type=radio name=G id=caps checked>"
       "<input type=radio name=g id=b></form>"
       "<form><input type=radio name=g id=other checked></form>"
       "<input type=radio id=free1 checked><input type=radio id=free2>");
  // The parser drops a form inside a form; script can still build one.
  TVantrelElement* inner = Doc->CreateElementForTag("form", {});
  TVantrelElement* nested = Doc->CreateElementForTag("input", {{"type", "radio"}, {"name", "g"}, {"checked", ""}});
  nested->ParseAttributes();
  inner->AppendChild(nested);
  // The nested radio shares b's group name and lies below f in the tree, but its nearest form is
  // the inner one. Checking b must therefore leave it checked.
  ById("f")->AppendChild(inner);
  auto* b = ById<TVantrelElRadio>("b");
  b->OnClick();
  EXPECT_TRUE(IsChecked(nested));
  EXPECT_TRUE(IsChecked(b));
  EXPECT_FALSE(IsChecked(ById("a")));
  EXPECT_TRUE(IsChecked(ById("caps")));  // names compare with case
  EXPECT_TRUE(IsChecked(ById("other"))); // another form
  b->OnClick();                          // clicking a checked one keeps it
  EXPECT_TRUE(IsChecked(b));
  ById("free2")->OnClick(); // no name: no group
  EXPECT_TRUE(IsChecked(ById("free1")));
  EXPECT_TRUE(IsChecked(ById("free2")));
}

TEST_F(FormControlsTest, ButtonsCaptionAndFrame)
{
  // Characters become half the font size wide. This is set before Load because layout measures the
  // button text.
  Canvas.Advance = 0.5f;
  Load("<input type=button id=plain style='font-size:10px; padding:0'>"
       "<input type=RESET id=reset><input type=reset value='' id=empty><input type=submit id=submit>"
       "<button id=b style='font-size:10px; padding:1px 2px'> Go </button>"
       "<input type=button id=css style='background:red'>"
       "<button id=off disabled style='border:2px solid #00f; font-size:10px; padding:0'>X</button>");
  // An attribute value wins even when it is empty, so "empty" has no caption while "reset" gets
  // the default word, its type matched without regard to case. For a button element the text is
  // used with its outer blanks removed. "plain" reports an empty caption here, though "Button" is
  // what gets measured and drawn for it.
  auto caption = [&](const char* id) { return ById<TVantrelElButton>(id)->Caption(); };
  EXPECT_EQ(caption("plain"), "");
  EXPECT_EQ(caption("reset"), "Reset");
  EXPECT_EQ(caption("empty"), "");
  EXPECT_EQ(caption("submit"), "Submit");
  EXPECT_EQ(caption("b"), "Go");
  // "Button" in a 10 px font of 5 px per character.
  TVantrelRenderItem* box = ById("plain")->GetFirstRender();
  EXPECT_FLOAT_EQ(box->Pos.width, 30);

  const std::string plain = Paint("plain");
  EXPECT_EQ(plain.find("FillRoundRect 0 0 30 "), 0u) << plain;
  EXPECT_NE(plain.find("B9B9B9FF"), std::string::npos) << plain;
  EXPECT_NE(plain.find("DrawText \"Button\""), std::string::npos) << plain;
  // A CSS background: no frame and no default caption.
  const std::string css = Paint("css");
  EXPECT_EQ(css.find("B9B9B9FF"), std::string::npos) << css;
  EXPECT_EQ(css.find("EFEFEFFF"), std::string::npos) << css;
  EXPECT_EQ(css.find("DrawText"), std::string::npos) << css;
  // Disabled: the frame in the CSS border colour, grey text; clicks stop here.
  const std::string off = Paint("off");
  EXPECT_NE(off.find("0000FFFF"), std::string::npos) << off;
  EXPECT_NE(off.find("A9A9A9FF"), std::string::npos) << off;
  EXPECT_TRUE(ById("off")->OnClick());
}

TEST_F(FormControlsTest, CheckMarksScaleWithTheBox)
{
  Load("<input type=checkbox id=c checked><input type=radio id=r checked>");
  // A 16 px box: s = 2/3 px, the mark 4/3 px wide.
  const std::string c = Paint("c");
  EXPECT_NE(c.find("0061A9FF"), std::string::npos) << c;
  EXPECT_NE(c.find("0070C9FF"), std::string::npos) << c;
  // In units of s the mark runs from (7, 12) through (10, 15) to (17, 8) and is 2 units wide. The
  // numbers are compared as text, so reordering the float arithmetic can change a last digit and
  // fail the test.
  EXPECT_NE(c.find("DrawPolyline 4.666667 8 6.666667 10 11.333334 5.3333335 FFFFFFFF 1.3333334"), std::string::npos)
      << c;
  const std::string r = Paint("r");
  // The dot starts at 8 units and is 8 units wide, 5.33 px each in a 16 px box, which leaves the
  // same margin on both sides.
  EXPECT_NE(r.find("FillEllipse 5.333333 5.333333 5.3333335 5.3333335 FFFFFFFF"), std::string::npos) << r;
}

} // namespace
