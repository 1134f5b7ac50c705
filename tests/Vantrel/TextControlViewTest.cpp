// Text inputs and text areas through the view, with the cairo canvas and the
// layout test font: clicks and drags against the caret offsets headless
// Chromium gives for the same points (caretPositionFromPoint in the same
// page, tests/Vantrel/caret_chromium.py), scrolled text areas included; and
// the pixels of a focused input with its selection and caret.
#include "DocTestSupport.h"
#include "LayoutTestHost.h"
#include "support/TestSupport.h"

#include "Base/Base.Base64.h"
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/layout/Vantrel.RenderBlock.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "Vantrel/view/Vantrel.HtmlView.Core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

// Inline layout on for one test, back to what it was afterwards.
struct TInlineLayout {
  TVantrelBlockClass Saved = InlineContextClass;
  TInlineLayout()
  {
    RegisterLayoutBoxClasses();
    RegisterInlineContextClass();
  }
  ~TInlineLayout() { InlineContextClass = Saved; }
};

struct TPoint {
  std::string Id;
  int32_t X, Y;
  float ScrollTop;
};

// The test font as a style rule.
std::string FontFace()
{
  const std::string font = mrvtest::ReadFile(layouttest::TestFontPath());
  return std::string("@font-face{font-family:") + layouttest::TestFontFamily + ";src:url(data:font/ttf;base64," +
         EncodeBase64(std::string_view(font)) + ") format('truetype')}";
}

std::string Page()
{
  return "<!DOCTYPE html><html><head><style>" + FontFace() +
         "body{margin:0}"
         "input,textarea{display:block;margin:0;border:0;padding:0;outline:none;width:240px;height:20px;"
         "font:16px/20px " +
         layouttest::TestFontFamily +
         "}"
         "textarea{height:40px;white-space:pre;overflow:hidden;resize:none}"
         "</style></head><body>"
         "<input id=a value='Hello, wide world'>"
         "<input id=c value='Wim said' style='text-align:center'>"
         "<textarea id=b wrap=off>ab\ncdef, gh\nmmiij\nkl\nlast line</textarea>"
         "</body></html>";
}

} // namespace

TEST(VantrelTextControlChromium, ClicksAndDragsPlaceTheCaretAsChromiumDoes)
{
  MRV_REQUIRE(!mrvtest::FindProgram("chromium").empty(), "chromium");
  const TInlineLayout layout;
  const std::string page = Page();
  TVantrelCairoCanvas canvas;
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [] { return 300.0f; };
  core.Host.ClientHeight = [] { return 200.0f; };
  core.LoadHtml(page, "");
  core.EnsureLayout();
  TVantrelDocument* doc = core.Document();
  ASSERT_NE(doc, nullptr);
  auto control = [&](const std::string& id) { return dynamic_cast<TVantrelElTextBase*>(doc->FindElementById(id)); };

  // Points at a third and two thirds of every character of each line, and
  // past the end; the text areas's at two scroll offsets.
  std::vector<TPoint> points;
  auto addLine = [&](const std::string& id, const std::string& text, float left, float top, float scrollTop) {
    float x = left;
    for (size_t i = 0; i < text.size(); ++i) {
      const float w = layouttest::TestTextWidth(text.substr(i, 1), 16);
      points.push_back({id, int32_t(std::lround(x + w / 3)), int32_t(top + 10), scrollTop});
      points.push_back({id, int32_t(std::lround(x + 2 * w / 3)), int32_t(top + 10), scrollTop});
      x += w;
    }
    points.push_back({id, int32_t(x) + 6, int32_t(top + 10), scrollTop});
  };
  for (const char* id : {"a", "c", "b"}) {
    TVantrelElTextBase* c = control(id);
    ASSERT_TRUE(c && c->GetFirstRender()) << id;
    const TVantrelPosition box = c->GetFirstRender()->GetAbsolutePosition();
    ASSERT_FLOAT_EQ(box.width, 240) << id;
    if (!c->Multiline) {
      const float room = box.width - layouttest::TestTextWidth(c->Value, 16);
      addLine(id, c->Value, box.x + (std::string(id) == "c" ? room / 2 : 0), box.y, 0);
      continue;
    }
    // Scrolled too far, the text area stops at its last line, as Chromium's
    // does: 5 lines of 20 px in 40 px.
    TVantrelElTextBase::TScrollBar bar;
    ASSERT_TRUE(c->ScrollBarGeometry(box.width, box.height, bar));
    ASSERT_FLOAT_EQ(bar.MaxScroll, 60);
    for (float scrollTop : {0.0f, 20.0f, 1000.0f})
      for (int32_t line = 0; line < 2; ++line)
        addLine(id, c->LineText(line + int32_t(std::min(scrollTop, bar.MaxScroll) / 20)), box.x,
                box.y + 20.0f * float(line), scrollTop);
  }

  std::string json = "{\"family\":" + doctest::JsonString(layouttest::TestFontFamily) +
                     ",\"html\":" + doctest::JsonString(page) + ",\"points\":[";
  for (size_t i = 0; i < points.size(); ++i)
    json += std::string(i ? "," : "") + "[" + doctest::JsonString(points[i].Id) + "," + std::to_string(points[i].X) +
            "," + std::to_string(points[i].Y) + "," + std::to_string(int(points[i].ScrollTop)) + "]";
  json += "]}";
  std::string out;
  const int rc =
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Vantrel/caret_chromium.py"}, &out, json);
  MRV_REQUIRE(rc == 0 && out.find("#end") != std::string::npos, "headless chromium");
  std::vector<int32_t> theirs(points.size(), -2);
  std::vector<float> theirTop(points.size(), -1);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t i = 0;
    int32_t offset = 0;
    float top = 0;
    if (std::sscanf(line.c_str(), "%zu\t%d\t%f", &i, &offset, &top) == 3 && i < points.size()) {
      theirs[i] = offset;
      theirTop[i] = top;
    }
  }

  // A click puts the caret there; the texts are ASCII, so bytes are UTF-16 units.
  for (size_t i = 0; i < points.size(); ++i) {
    const TPoint& p = points[i];
    TVantrelElTextBase* c = control(p.Id);
    TVantrelElTextBase::TScrollBar bar;
    const TVantrelRenderItem* box = c->GetFirstRender();
    c->ScrollY = c->ScrollBarGeometry(box->Pos.width, box->Pos.height, bar) ? std::min(p.ScrollTop, bar.MaxScroll) : 0;
    EXPECT_FLOAT_EQ(c->ScrollY, theirTop[i]) << p.Id << " scrolled to " << p.ScrollTop;
    core.MouseDown(true, false, float(p.X), float(p.Y), 1);
    core.MouseUp(true, float(p.X), float(p.Y));
    EXPECT_EQ(doc->FocusedElement(), c) << p.Id << " " << p.X << "," << p.Y;
    EXPECT_EQ(c->Caret, theirs[i]) << p.Id << " at " << p.X << "," << p.Y << " scrolled " << p.ScrollTop;
  }
  // A drag selects from the press to the pointer, either way round.
  for (size_t i = 0; i + 5 < points.size(); i += 7) {
    const TPoint &from = points[i], &to = points[i + 5];
    if (from.Id != to.Id || from.ScrollTop != to.ScrollTop || theirs[i] == theirs[i + 5])
      continue;
    TVantrelElTextBase* c = control(from.Id);
    c->ScrollY = theirTop[i];
    core.MouseDown(true, false, float(to.X), float(to.Y), 1);
    core.MouseMove(float(from.X), float(from.Y));
    core.MouseUp(true, float(from.X), float(from.Y));
    EXPECT_EQ(std::min(c->SelAnchor, c->SelEnd), std::min(theirs[i], theirs[i + 5])) << from.Id << " " << i;
    EXPECT_EQ(std::max(c->SelAnchor, c->SelEnd), std::max(theirs[i], theirs[i + 5])) << from.Id << " " << i;
  }
}

// Pixels of an input: the focus ring, the selection, white selected glyphs
// and the caret; after a blink no caret, without the focus the plain rim.
TEST(VantrelTextControlView, PaintsAFocusedInputWithItsSelectionAndCaret)
{
  const TInlineLayout layout;
  TVantrelCairoCanvas canvas;
  TVantrelHtmlViewCore core(&canvas);
  core.Host.ClientWidth = [] { return 240.0f; };
  core.Host.ClientHeight = [] { return 50.0f; };
  core.LoadHtml("<!DOCTYPE html><style>" + FontFace() +
                    "body{margin:0;background:#fff}input{margin:10px;padding:2px 4px;" +
                    "width:200px;color:#000;font:16px/20px " + layouttest::TestFontFamily + "}</style>" +
                    "<input id=t value=abcd>",
                "");
  core.EnsureLayout();
  auto* c = dynamic_cast<TVantrelElTextBase*>(core.Document()->FindElementById("t"));
  ASSERT_NE(c, nullptr);
  // The content box starts at (14, 12); every glyph is 8 px wide.
  ASSERT_FLOAT_EQ(c->GetFirstRender()->GetAbsolutePosition().x, 14);
  core.MouseDown(true, false, 14 + 9, 20, 1); // after "a"
  core.MouseMove(14 + 23, 20);                // to after "c"
  core.MouseUp(true, 14 + 23, 20);
  ASSERT_EQ(c->SelectedText(), "bc");

  auto paint = [&] {
    std::vector<uint8_t> px(240 * 50 * 4);
    TVantrelPaintTarget target{px.data(), 240, 50, 240 * 4};
    core.Paint(&target, TVantrelPosition::Create(0, 0, 240, 50));
    return px;
  };
  auto rgb = [](const std::vector<uint8_t>& px, int x, int y) {
    const uint8_t* p = px.data() + (size_t(y) * 240 + size_t(x)) * 4;
    return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
  };
  std::vector<uint8_t> px = paint();
  EXPECT_EQ(rgb(px, 10, 20), "0,112,201");       // the focus ring
  EXPECT_EQ(rgb(px, 13, 20), "255,255,255");     // inside it
  EXPECT_EQ(rgb(px, 18, 20), "0,0,0");           // "a"
  EXPECT_EQ(rgb(px, 30, 13), "51,102,204");      // the highlight above "c"
  EXPECT_EQ(rgb(px, 26, 20), "255,255,255");     // "b" in white on it
  EXPECT_EQ(rgb(px, 42, 20), "0,0,0");           // "d"
  const int caret = px[(28 * 240 + 38) * 4 + 2]; // half of the 1 px caret at x 38, below the glyphs
  EXPECT_GT(caret, 40);
  EXPECT_LT(caret, 215);

  core.CaretBlink(); // off
  px = paint();
  EXPECT_EQ(rgb(px, 38, 28), "255,255,255");
  core.Document()->SetFocusedElement(nullptr);
  px = paint();
  EXPECT_EQ(rgb(px, 10, 20), "153,153,153");
  EXPECT_EQ(rgb(px, 30, 13), "255,255,255");
  EXPECT_EQ(rgb(px, 26, 20), "0,0,0");

  // The third click of a run selects the whole value.
  core.MouseDown(true, false, 20, 20, 3);
  core.MouseUp(true, 20, 20);
  EXPECT_EQ(core.Document()->FocusedElement(), c);
  EXPECT_EQ(c->SelectedText(), "abcd");
}
