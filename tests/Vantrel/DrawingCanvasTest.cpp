// The drawing canvas on the recording canvas (a fixed-advance fake font:
// size 10 gives 5 px a code point, ascent 8, line height 10) and the
// off-screen bitmap on the cairo canvas.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/canvas/Vantrel.DrawingCanvas.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Gives each test a recording canvas and a drawing canvas of 200 x 100 bound to it, with font F at
// 10. The members are in this order so that the canvas drawn to is destroyed after the one that
// points at it.
struct Fixture {
  TVantrelRecordingCanvas Rec;
  TVantrelDrawingCanvas Dc;
  Fixture()
  {
    Dc.SetTarget(&Rec, 200, 100, 1);
    Dc.SetFont("F", 10, TVantrelWebColor::Black(), false);
    // Whatever binding and font setup recorded is dropped here, so a test sees just its own
    // operations.
    Rec.ClearTrace();
  }
  // Joins the recorded operations one to a line and empties the record, so a second call returns
  // what came after the first. Font creation is left out because it depends on what is already
  // cached, not on the drawing under test.
  std::string Trace()
  {
    std::string t;
    for (const std::string& op : Rec.Ops)
      if (op.rfind("CreateFont", 0) != 0)
        t += op + "\n";
    Rec.ClearTrace();
    return t;
  }
  // Lays the text out with the current font and returns the text of the lines. The measured extent
  // is copied out when the caller passes a pointer for it.
  std::vector<std::string> Lines(const std::string& text, float w, float h, TVantrelTextOptions o,
                                 TVantrelTextExtent* extent = nullptr)
  {
    TVantrelTextExtent e;
    TVantrelTextLayoutLines lines;
    Dc.LayoutText(e, text, w, h, o, lines);
    if (extent)
      *extent = e;
    std::vector<std::string> r;
    for (auto& l : lines)
      r.push_back(l.Text);
    return r;
  }
};

using Strings = std::vector<std::string>;

} // namespace

TEST(VantrelDrawingCanvas, ShapesFollowPenAndBrush)
{
  Fixture f;
  TVantrelDrawingCanvas fresh;
  EXPECT_EQ(fresh.Pen.Width, 1);
  EXPECT_EQ(fresh.Pen.Style, psSolid);
  EXPECT_EQ(fresh.Brush.Color, TVantrelWebColor::White());
  EXPECT_EQ(fresh.Font.Family, "sans-serif");
  EXPECT_EQ(fresh.Font.Size, 13);
  fresh.Rectangle(0, 0, 5, 5); // detached: nothing
  EXPECT_EQ(fresh.TextWidth("abc"), 0);

  const TVantrelPointF tri[] = {{0, 0}, {10, 0}, {0, 10}};
  const TVantrelPointF one[] = {{0, 0}};
  // The whole trace is compared, so an extra operation fails a case just as a missing one does.
  struct {
    std::function<void(TVantrelDrawingCanvas&)> draw;
    const char* trace;
  } cases[] = {
      {[](auto& d) { d.Rectangle(1, 2, 3, 4); }, "FillRect 1 2 3 4 FFFFFFFF\nStrokeRect 1 2 3 4 000000FF 1\n"},
      {[](auto& d) {
         // Setting a fill also switches the outline off: the trace has no StrokeRect.
         d.SetFill(TVantrelWebColor::Create(1, 2, 3));
         d.Rectangle(1, 2, 3, 4);
       },
       "FillRect 1 2 3 4 010203FF\n"},
      {[](auto& d) {
         // The reverse holds for a stroke: the white brush no longer fills.
         d.SetStroke(TVantrelWebColor::Black(), 2, psSolid);
         d.Rectangle(1, 2, 3, 4);
       },
       "StrokeRect 1 2 3 4 000000FF 2\n"},
      {[](auto& d) {
         // A dashed outline goes out as four separate lines, clockwise from the top left corner.
         // The last number is the pen style: 3 here, 2 for dots, 0 for solid.
         d.SetStroke(TVantrelWebColor::Black(), 1, psDash);
         d.Rectangle(0, 0, 3, 4);
       },
       "DrawLine 0 0 3 0 000000FF 1 3\nDrawLine 3 0 3 4 000000FF 1 3\nDrawLine 3 4 0 4 000000FF 1 3\n"
       "DrawLine 0 4 0 0 000000FF 1 3\n"},
      {[](auto& d) {
         d.SetFill(TVantrelWebColor::White());
         // The radius is held to half the shorter side, so 50 becomes 5 on a height of 10.
         d.RoundRect(0, 0, 20, 10, 50);
       },
       "FillRoundRect 0 0 20 10 r(5,5,5,5,5,5,5,5) FFFFFFFF\n"},
      {[](auto& d) {
         d.SetFill(TVantrelWebColor::White());
         // With no radius the plain rectangle operation is used.
         d.RoundRect(0, 0, 20, 10, 0);
       },
       "FillRect 0 0 20 10 FFFFFFFF\n"},
      {[](auto& d) {
         d.SetStroke(TVantrelWebColor::Black(), 1, psNone);
         d.Line(0, 0, 5, 5);
       },
       ""},
      {[](auto& d) {
         // Writing the style field leaves the rest of the pen and the brush alone, unlike
         // SetStroke.
         d.Pen.Style = psDot;
         d.Line(0.5f, 0.5f, 5.5f, 0.5f);
       },
       "DrawLine 0.5 0.5 5.5 0.5 000000FF 1 2\n"},
      {[&](auto& d) { d.Polygon(tri); },
       "BeginPath\nMoveTo 0 0\nLineTo 10 0\nLineTo 0 10\nClosePath\nFillAndStrokePath FFFFFFFF 000000FF 1\n"},
      {[&](auto& d) {
         // One point makes neither an area nor a line, so both calls record nothing.
         d.Polygon(one);
         d.Polyline(one);
       },
       ""},
      {[&](auto& d) { d.Polyline(tri); }, "DrawPolyline 0 0 10 0 0 10 000000FF 1\n"},
      {[&](auto& d) {
         // A dashed polyline is split into a line for each segment, while a solid one is a single
         // operation.
         d.Pen.Style = psDash;
         d.Polyline(tri);
       },
       "DrawLine 0 0 10 0 000000FF 1 3\nDrawLine 10 0 0 10 000000FF 1 3\n"},
      {[](auto& d) { d.Circle(5, 5, 2); }, "FillEllipse 3 3 4 4 FFFFFFFF\nStrokeEllipse 3 3 4 4 000000FF 1\n"},
      {[](auto& d) {
         d.SaveState();
         // Restoring records one operation and no separate clip removal, so the clip ends with the
         // saved state.
         d.ClipRect(1.5f, 2, 3, 4);
         d.RestoreState();
       },
       "SaveTransform\nPushClipRect 1.5 2 3 4 r0\nRestoreTransform\n"},
  };
  for (auto& t : cases) {
    // A new fixture for each case keeps pen and brush changes from reaching the next one.
    Fixture g;
    t.draw(g.Dc);
    EXPECT_EQ(g.Trace(), t.trace);
  }
  // A rounded outline is a path stroked solid, with the corner curves.
  Fixture r;
  r.Dc.SetStroke(TVantrelWebColor::Black(), 1, psDash);
  // The one rounded corner runs from (16, 0) to (20, 4). Its first control point is 16 + 4 *
  // 0.5522848 = 18.209139, and the other corners stay sharp.
  r.Dc.RoundRectCorners(0, 0, 20, 20, 4, rcTopRight);
  EXPECT_EQ(r.Trace(), "BeginPath\nMoveTo 0 0\nLineTo 16 0\nCubicTo 18.209139 0 20 1.790861 20 4\nLineTo 20 20\n"
                       "LineTo 0 20\nLineTo 0 0\nClosePath\nStrokePath 000000FF 1\n");
}

TEST(VantrelDrawingCanvas, TextOutDecorationsAndFonts)
{
  Fixture f;
  f.Dc.Font.Style = dfUnderline | dfStrikeOut;
  // Three code points at 5 px are 15 px wide, so both decoration lines run from x = 10 to 25. The
  // strike-out lies at 20 + 8 - 5 / 2 = 25.5.
  f.Dc.TextOut(10, 20, "abc");
  EXPECT_EQ(f.Trace(), "DrawText \"abc\" font1 000000FF 10 20 1e+06 1e+06\n"
                       "DrawLine 10 30 25 30 000000FF 1 0\n"       // underline: ascent 8 + 2
                       "DrawLine 10 25.5 25 25.5 000000FF 1 0\n"); // strike-out: ascent - x-height / 2
  EXPECT_EQ(f.Dc.TextHeight(), 10);
  // Underline does not change the font; bold does; so does the family's letter case.
  int calls = f.Rec.CreateFontCalls;
  // The fields are assigned directly, so a measurement follows each change to make the canvas look
  // the font up.
  f.Dc.Font.Style = 0;
  f.Dc.TextWidth("x");
  EXPECT_EQ(f.Rec.CreateFontCalls, calls);
  f.Dc.Font.Style = dfBold;
  f.Dc.TextWidth("x");
  f.Dc.Font.Family = "f";
  f.Dc.TextWidth("x");
  EXPECT_EQ(f.Rec.CreateFontCalls, calls + 2);
  // No font: nothing drawn or measured.
  f.Rec.MissingFamilies.insert("Gone");
  f.Dc.Font.Family = "Gone";
  EXPECT_EQ(f.Dc.TextWidth("abc"), 0);
  f.Dc.TextOut(0, 0, "abc");
  // Trace leaves out font creation, so this is about drawing alone.
  EXPECT_EQ(f.Trace(), "");
}

TEST(VantrelDrawingCanvas, HeldFontsSurviveTheCacheWhileAttached)
{
  Fixture f;
  // Measuring makes the drawing canvas fetch its font and hold it.
  f.Dc.TextWidth("x");
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = "F";
  d.Size = 10;
  TVantrelFontMetrics m;
  // The description equals the one the fixture set, so this is the handle the drawing canvas
  // holds.
  const TVantrelFontHandle held = f.Rec.GetFont(d, m);
  // The sizes 20 to 719 are all new and none is 10, so they crowd the cache without refreshing the
  // held font.
  for (int i = 0; i < 700; ++i) {
    TVantrelFontDescription o = d;
    o.Size = 20.0f + i;
    f.Rec.GetFont(o, m);
  }
  EXPECT_EQ(f.Rec.GetFont(d, m), held); // still cached, not freed
  // Letting go of the target also gives up the hold, so the font may now be evicted.
  f.Dc.ClearTarget();
  // Sizes from 1000 on were not used by the first loop, so each is a new entry again.
  for (int i = 0; i < 700; ++i) {
    TVantrelFontDescription o = d;
    o.Size = 1000.0f + i;
    f.Rec.GetFont(o, m);
  }
  // Evicted while detached: attaching again fetches a live handle.
  f.Dc.SetTarget(&f.Rec, 100, 100, 1);
  // Measuring first also gets the font creation over with, so that after the clear below the draw
  // is the one recorded operation.
  EXPECT_EQ(f.Dc.TextWidth("abc"), 15);
  f.Rec.ClearTrace();
  f.Dc.TextOut(0, 0, "a");
  EXPECT_EQ(f.Rec.Ops.size(), 1u);
  EXPECT_EQ(f.Rec.Ops[0].find("font?"), std::string::npos) << f.Rec.Ops[0];
}

TEST(VantrelDrawingCanvas, LayoutWrapsBreaksAndEllipsizes)
{
  Fixture f;
  TVantrelTextOptions wrap = DefaultTextOptions();
  TVantrelTextOptions single = wrap;
  single.WordWrap = false;
  TVantrelTextOptions ell = wrap;
  ell.Ellipsis = true;
  TVantrelTextOptions ellSingle = single;
  ellSingle.Ellipsis = true;
  struct {
    std::string text;
    // A width of 0 turns wrapping off and a height of 0 sets no limit on lines. At 5 px a code
    // point, 27 holds "aa bb" (25 px) and 22 holds four letters. A height of 25 holds two lines of
    // 10.
    float w, h;
    TVantrelTextOptions o;
    // Spaces at a break are dropped, and a final line end adds no empty line. The ellipsis counts
    // as one code point: "cc d" with it is 25 px and fits in 27, but "cc dd" with it would be 30.
    Strings lines;
  } cases[] = {
      {"a\r\nb", 0, 0, wrap, {"a", "b"}},
      {"a\n", 0, 0, wrap, {"a"}},
      {"a\r\rb", 0, 0, wrap, {"a", "", "b"}},
      {"aa bb cc", 27, 0, wrap, {"aa bb", "cc"}},
      {"aa   bb", 12, 0, wrap, {"aa", "bb"}},
      {"abcdefghij", 22, 0, wrap, {"abcd", "efgh", "ij"}}, // broken between clusters, never dropped
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 10, 0, wrap, {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
      {"aa bb cc dd", 27, 25, wrap, {"aa bb", "cc dd"}},
      {"aa bb cc dd ee", 27, 25, ell, {"aa bb", "cc d\xE2\x80\xA6"}},
      {"abcdefgh", 22, 0, ellSingle, {"abc\xE2\x80\xA6"}},
      {"abcdefgh", 0, 0, ellSingle, {"abcdefgh"}},
      {"ab", 22, 0, ellSingle, {"ab"}},
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       22,
       0,
       wrap,
       {"e\xCC\x81"
        "e\xCC\x81",
        "e\xCC\x81"}}, // clusters (two code points, 10 px) stay whole
  };
  for (auto& t : cases)
    EXPECT_EQ(f.Lines(t.text, t.w, t.h, t.o), t.lines) << t.text;

  TVantrelTextExtent e;
  f.Lines("aa bb cc dd ee", 27, 25, ell, &e);
  // The word "ee" was cut off, which sets Truncated. The two lines kept are 20 px high and fit in
  // 25, so Overflows stays false.
  EXPECT_TRUE(e.Truncated);
  EXPECT_EQ(e.LineCount, 2);
  EXPECT_EQ(e.Height, 20);
  EXPECT_FALSE(e.Overflows);
  std::string many;
  for (int i = 0; i < 50; ++i)
    many += "x\n";
  EXPECT_EQ(f.Lines(many, 100, 0, wrap, &e).size(), 50u); // no height: no line limit
  EXPECT_FALSE(e.Truncated);
  EXPECT_TRUE(e.Overflows); // no positive box height
  // Empty text has no lines, yet the line height is still filled in from the font.
  f.Lines("", 100, 100, wrap, &e);
  EXPECT_EQ(e.LineCount, 0);
  EXPECT_EQ(e.LineHeight, 10);
  EXPECT_EQ(f.Dc.EllipsizeText("fits", 100), "fits");
  // Even the ellipsis alone is 5 px, wider than the 3 allowed, and it is returned all the same.
  EXPECT_EQ(f.Dc.EllipsizeText("abcdefgh", 3), "\xE2\x80\xA6");
}

TEST(VantrelDrawingCanvas, TextRectAlignsAndClips)
{
  // The options are shared by the cases, so every field that varies is set again in the loop.
  TVantrelTextOptions o = DefaultTextOptions();
  // The text is 20 x 10 px in a box 100 high. Right aligned it starts at 100 - 20 = 80, centred at
  // 40 and 45, and at the bottom at 90. In the last case it starts at 10 - 20 = -10.
  struct {
    uint8_t h, v;
    bool rtl;
    float w;
    const char* text;
    const char* draw;
  } cases[] = {
      {0, 3, false, 100, "abcd", "DrawTextAt \"abcd\" font1 000000FF 0 0"},
      {1, 3, false, 100, "abcd", "DrawTextAt \"abcd\" font1 000000FF 80 0"},
      {2, 5, false, 100, "abcd", "DrawTextAt \"abcd\" font1 000000FF 40 45"},
      {0, 6, false, 100, "abcd", "DrawTextAt \"abcd\" font1 000000FF 0 90"},
      {0, 3, true, 10, "abcd", "DrawTextAt \"abcd\" font1 000000FF -10 0 rtl"}, // wider: ends at the right edge
  };
  for (auto& t : cases) {
    Fixture f;
    o.HorzAlign = t.h;
    o.VertAlign = t.v;
    o.RightToLeft = t.rtl;
    // Without this the 10 px box would break "abcd" into two lines.
    o.WordWrap = false;
    TVantrelTextExtent e;
    f.Dc.TextRect(e, 0, 0, t.w, 100, t.text, o);
    // Operations 0 and 2 are counted but not compared. The Trace call in the message runs only on
    // failure, so it does not empty the record before the checks below.
    ASSERT_EQ(f.Rec.Ops.size(), 5u) << f.Trace();
    EXPECT_EQ(f.Rec.Ops[1], "SaveTransform");
    EXPECT_EQ(f.Rec.Ops[3], t.draw);
    EXPECT_EQ(f.Rec.Ops[4], "RestoreTransform");
  }
  Fixture f;
  TVantrelTextExtent e;
  f.Dc.TextRect(e, 0, 0, 0, 100, "abc", DefaultTextOptions()); // clipped to nothing
  EXPECT_EQ(f.Trace(), "");
  // Layout still ran and reported its line, although nothing was drawn.
  EXPECT_EQ(e.LineCount, 1);
}

namespace {

// A cairo canvas whose device scale the test sets, so the results do not depend on a display.
class ScaledCanvas : public TVantrelCairoCanvas {
public:
  float Device = 1;
  float GetDeviceScale(TVantrelDC) override { return Device; }
};

} // namespace

TEST(VantrelBitmap, SizesScalesAndPainting)
{
  // Declared before the bitmap, which keeps its address, so that it is destroyed after it.
  ScaledCanvas c;
  TVantrelBitmap bmp(&c);
  EXPECT_EQ(bmp.BeginDraw(), nullptr); // no surface yet
  TVantrelDrawingCanvas* dc = bmp.BeginPaint(nullptr, 100, 40, TVantrelWebColor::Create(0, 0, 255), 2);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(bmp.Width(), 100);
  // The scale given divides the drawing area, 100 / 2 = 50 units, and leaves the bitmap at 100
  // pixels.
  EXPECT_FLOAT_EQ(dc->Width, 50);
  EXPECT_EQ(bmp.BeginDraw(), nullptr); // already drawing
  EXPECT_EQ(bmp.BeginPaint(nullptr, 10, 10, TVantrelWebColor::White(), 1), nullptr);
  dc->SetFill(TVantrelWebColor::Create(255, 0, 0));
  dc->FillRect(0, 0, 10, 10); // 20 x 20 pixels
  TBytes window(4 * 100 * 40, 0);
  TVantrelPaintTarget target{window.data(), 100, 40, 400};
  // This copies the pixels to the window and also ends the drawing, so BeginPaint is accepted
  // again.
  bmp.EndPaint(&target, 0, 0, 100, 40, true);
  // Pixels are four bytes with blue first and red third. Pixel (19, 19) is the last one inside the
  // red square of 20 x 20.
  EXPECT_EQ(window[2], 255);                       // red at (0, 0)
  EXPECT_EQ(window[(19 * 100 + 19) * 4 + 2], 255); // red at (19, 19)
  EXPECT_EQ(window[(30 * 100 + 50) * 4 + 0], 255); // blue beyond
  uint8_t* bits = bmp.Bits();

  // Width 0: none, the surface stays; same size keeps the pixels.
  EXPECT_EQ(bmp.BeginPaint(nullptr, 0, 40, TVantrelWebColor::White(), 1), nullptr);
  EXPECT_EQ(bmp.Bits(), bits);
  bmp.SetSize(100, 40);
  EXPECT_EQ(bmp.Bits(), bits);
  EXPECT_EQ(bits[2], 255);
  // Scale 0 and a device scale outside 0.1 .. 16 count as 1.
  c.Device = 20;
  dc = bmp.BeginPaint(nullptr, 30, 10, TVantrelWebColor::White(), 0);
  ASSERT_NE(dc, nullptr);
  // A device scale of 20 taken as it is would have given 600.
  EXPECT_EQ(bmp.Width(), 30);
  EXPECT_FLOAT_EQ(dc->Scale, 1);
  bmp.EndDraw();
  c.Device = 1.5f;
  dc = bmp.BeginPaint(nullptr, 30, 10, TVantrelWebColor::White(), 1);
  // An accepted device scale does enlarge the bitmap: 30 * 1.5 = 45 pixels.
  EXPECT_EQ(bmp.Width(), 45);
  bmp.EndDraw();
  bmp.SetSize(0, 0);
  EXPECT_EQ(bmp.Width(), 0);
  EXPECT_EQ(bmp.Stride(), 0);
  EXPECT_EQ(bmp.Bits(), nullptr);
  bmp.EndPaint(&target, 0, 0, 10, 10, false); // no surface: nothing
  // No result is checked: the call just has to return with no surface there.
  bmp.DrawTo(c, 0, 0, 1, 1, 1);
}

// On the cairo canvas paragraphs are broken where pango breaks them.
TEST(VantrelDrawingCanvas, WrapsThroughTheCanvasLineBreaker)
{
  TVantrelCairoCanvas c;
  MRV_REQUIRE(c.FamilyExists("DejaVu Sans"), "fonts-dejavu-core");
  TVantrelDrawingCanvas dc;
  dc.SetTargetCanvas(&c);
  dc.SetFont("DejaVu Sans", 12, TVantrelWebColor::Black(), false);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  TVantrelTextExtent e;
  TVantrelTextLayoutLines lines;
  dc.LayoutText(e, text, 80, 0, DefaultTextOptions(), lines);
  // With fewer lines the checks below would say little about wrapping.
  ASSERT_GT(lines.size(), 2u);
  std::string joined;
  for (const auto& l : lines) {
    // The small margin allows for float rounding in the summed widths.
    EXPECT_LE(l.Width, 80.01f) << l.Text;
    EXPECT_FLOAT_EQ(l.Width, dc.TextWidth(l.Text));
    // One space stands for the one dropped at each break, so equality shows that no word was lost,
    // split or repeated.
    joined += (joined.empty() ? "" : " ") + l.Text;
  }
  EXPECT_EQ(joined, text);
  TVantrelFontDescription d;
  TVantrelFontDescription::Init(d);
  d.Family = "DejaVu Sans";
  d.Size = 12;
  TVantrelFontMetrics m;
  TVantrelTextEnds ends;
  // The same text, font and width go straight to the canvas, to compare its breaks with the
  // layout's.
  ASSERT_TRUE(c.BreakLines(text, c.GetFont(d, m), 80, false, ends));
  EXPECT_EQ(ends.size(), lines.size()); // the canvas's own breaks were taken
}
