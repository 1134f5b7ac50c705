// The vector glyphs and the painting helpers, checked on the recording canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Braxel/Braxel.Painting.h"
#include "Braxel/Braxel.Rendering.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

namespace {

// Pairs a recording canvas with a drawing canvas aimed at it, so each instance starts with an
// empty log. Rec is declared first and so outlives Canvas, which holds on to its address.
struct TRecorded {
  TVantrelRecordingCanvas Rec;
  TVantrelDrawingCanvas Canvas;
  TRecorded() { Canvas.SetTarget(&Rec, 100, 100, 1.0f); }
  std::string Trace() { return Rec.Trace(); }
  // Matches a substring within a single recorded operation, so a pattern may leave out trailing
  // arguments.
  bool Has(const std::string& s) const
  {
    return std::any_of(Rec.Ops.begin(), Rec.Ops.end(), [&](const std::string& op) { return op.find(s) != op.npos; });
  }
};

TEST(BraxelGlyphs, ExpandButtonGeometry)
{
  TRecorded r;
  TTreeRenderer renderer;
  renderer.DrawExpandButton(r.Canvas, TBxRect::Make(0, 0, 13, 13), false, false);
  // Inset 1, side 11, radius 2, line width 1; a plus of two lines.
  EXPECT_TRUE(r.Has("FillRoundRect 1 1 11 11 r(2,2")) << r.Trace();
  // The stroke runs from one third to two thirds of the 13 px side, 13/3 to 26/3, through the
  // centre at 6.5. The trailing space pins the line width, as "1" alone would also match 1.5 or
  // 10.
  EXPECT_TRUE(r.Has("DrawLine 4.3333335 6.5 8.666666 6.5 000000FF 1 ")) << r.Trace();
  EXPECT_TRUE(r.Has("DrawLine 6.5 4.3333335 6.5 8.666666 000000FF 1 ")) << r.Trace();
  // A wide rectangle centres a square of its height.
  TRecorded wide;
  // The 20 x 10 rectangle gives a 10 px square from x 15 to 25. Everything scales by 10/13, so the
  // inset is 0.769 and the side 110/13 = 8.46.
  renderer.DrawExpandButton(wide.Canvas, TBxRect::Make(10, 0, 30, 10), true, false);
  EXPECT_TRUE(wide.Has("FillRoundRect 15.769231 0.7692308 8.461538 8.461538")) << wide.Trace();
  // The plus sign's vertical stroke would start at the centre, x = 20; the horizontal one starts
  // further left and cannot match.
  EXPECT_FALSE(wide.Has("DrawLine 20 ")) << "an expanded button shows a minus";
  // Nothing at all for an empty rectangle, and pen and brush come back.
  TRecorded none;
  // A width other than the glyph's own 1 makes a missing restore visible.
  none.Canvas.Pen.Width = 3;
  renderer.DrawExpandButton(none.Canvas, TBxRect::Make(0, 0, 0, 13), false, false);
  renderer.DrawExpandButton(none.Canvas, TBxRect::Make(0, 0, 13, 13), false, true);
  EXPECT_EQ(none.Canvas.Pen.Width, 3);
  // Each transform pushed while drawing must be popped again, for the empty rectangle too.
  EXPECT_EQ(none.Rec.TransformDepth(), 0);
}

TEST(BraxelGlyphs, SortArrowDropMarkAndArrow)
{
  TRecorded r;
  TTreeRenderer renderer;
  renderer.DrawSortArrow(r.Canvas, TBxRect::Make(0, 0, 22, 7), false);
  // Half width 10, half height 2: apex up at (11, 1.5).
  EXPECT_TRUE(r.Has("MoveTo 11 1.5")) << r.Trace();
  // The left foot lies at 11 - 10 = 1 and 3.5 + 2 = 5.5.
  EXPECT_TRUE(r.Has("LineTo 1 5.5")) << r.Trace();
  EXPECT_TRUE(r.Has("808080FF")) << r.Trace();
  TRecorded mark;
  // The flag picks the edge: with true the checked points lie near the top at y 2 and 6, with
  // false near the bottom at y 16 of 20.
  renderer.DrawDropMark(mark.Canvas, TBxRect::Make(0, 0, 100, 20), true, TVantrelWebColor::Create(255, 0, 0));
  EXPECT_TRUE(mark.Has("LineTo 100 6")) << mark.Trace();
  EXPECT_TRUE(mark.Has("LineTo 94 2")) << mark.Trace();
  TRecorded narrow;
  renderer.DrawDropMark(narrow.Canvas, TBxRect::Make(0, 0, 8, 20), false, TVantrelWebColor::Create(255, 0, 0));
  EXPECT_TRUE(narrow.Has("LineTo 8 16")) << narrow.Trace();
  TRecorded arrow;
  // Dark stays set on the shared renderer, so the drawings that expect the light look come before
  // this.
  renderer.Dark = true;
  renderer.DrawDropArrow(arrow.Canvas, TBxRect::Make(0, 0, 24, 24), true);
  EXPECT_TRUE(arrow.Has("2D2D2DDC")) << arrow.Trace();
  EXPECT_TRUE(arrow.Has("0078D7FF")) << arrow.Trace();
}

TEST(BraxelGlyphs, CheckGlyphTable)
{
  TTreeRenderer renderer;
  // Drawable indexes run from 1 to 24. The values just outside and a negative one must record no
  // operation at all.
  for (int index : {0, 25, -3}) {
    TRecorded r;
    renderer.DrawCheckGlyph(r.Canvas, TBxRect::Make(0, 0, 16, 16), index);
    EXPECT_TRUE(r.Rec.Ops.empty()) << index;
  }
  // Fill and Mark are colours as the trace prints them, red, green, blue and alpha in hex.
  struct TCase {
    int Index;
    bool Dark;
    const char* Fill;
    const char* Mark; // empty: no mark
  };
  const TCase cases[] = {
      {1, false, "FFFFFFFF", ""},          {6, false, "FFFFFFFF", "000000FF"}, // hot radio, checked
      {13, false, "FFFFFFFF", "2C2C2CFF"}, {19, true, "C8C8C8FF", "2C2C2CFF"}, // pressed dark mixed
      {24, false, "E0E0E080", ""},         {16, true, "BEBEBE80", "78787880"}, // disabled
  };
  for (const TCase& c : cases) {
    TRecorded r;
    // Set for every row, because the renderer is shared: the light row 24 follows the dark row 19.
    renderer.Dark = c.Dark;
    renderer.DrawCheckGlyph(r.Canvas, TBxRect::Make(0, 0, 16, 16), c.Index);
    EXPECT_TRUE(r.Has(c.Fill)) << c.Index << "\n" << r.Trace();
    // Without a mark no operation may begin with DrawLine; rfind from position 0 tests just the
    // start of the text.
    if (*c.Mark)
      EXPECT_TRUE(r.Has(c.Mark)) << c.Index << "\n" << r.Trace();
    else
      EXPECT_EQ(std::count_if(r.Rec.Ops.begin(), r.Rec.Ops.end(),
                              [](const std::string& op) { return op.rfind("DrawLine", 0) == 0; }),
                0);
  }
}

TEST(BraxelGlyphs, DarkTestFollowsTheWindowColour)
{
  EXPECT_FALSE(IsDarkColor(RGBColor(255, 255, 255)));
  EXPECT_TRUE(IsDarkColor(RGBColor(30, 30, 30)));
  // The override is global, so it must be reset before the test ends or later tests would see a
  // dark window.
  SetSystemColor(COLOR_WINDOW, RGBColor(30, 30, 30));
  EXPECT_TRUE(IsDarkColor());
  ResetSystemColors();
  EXPECT_FALSE(IsDarkColor());
}

TEST(BraxelImageCache, EntriesFollowTheListsPixels)
{
  TVantrelRecordingCanvas rec;
  TVantrelDrawingCanvas canvas;
  canvas.SetTarget(&rec, 100, 100, 1.0f);
  TBxImageList list(2, 2);
  // Four RGBA pixels for a 2 x 2 image: an opaque red row above a transparent one.
  TBytes red{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  list.Add(red);
  {
    // The inner scope destroys the cache before the count of live images is checked below.
    TTreeImageCache cache(rec);
    // The list holds only index 0, so -1 and 1 must leave no entry behind.
    cache.Draw(canvas, &list, 0, -1, 0, 0, deNormal);
    cache.Draw(canvas, &list, 0, 1, 0, 0, deNormal);
    EXPECT_EQ(cache.EntryCount(), 0u);
    // The position is not part of the key: the draw at 5, 5 reuses the first entry, and only the
    // width of 4 adds a second.
    cache.Draw(canvas, &list, 0, 0, 0, 0, deNormal);
    cache.Draw(canvas, &list, 0, 0, 5, 5, deNormal);
    cache.Draw(canvas, &list, 4, 0, 0, 0, deNormal);
    EXPECT_EQ(cache.EntryCount(), 2u) << "two scaled widths";
    // A change without a notification is noticed by the pixel comparison.
    TBytes blue = red;
    // Changing a single pixel is enough to make the cached image stale.
    blue[0] = 0, blue[2] = 255;
    list.Replace(0, blue, false);
    // Clearing the trace ensures that the free and the create found below come from the next draw.
    rec.ClearTrace();
    cache.Draw(canvas, &list, 0, 0, 0, 0, deNormal);
    EXPECT_NE(rec.Trace().find("FreeImage"), std::string::npos) << rec.Trace();
    EXPECT_NE(rec.Trace().find("CreateImage"), std::string::npos) << rec.Trace();
    // A notified change empties the cache.
    list.Add(red);
    EXPECT_EQ(cache.EntryCount(), 0u);
    // Index 1 exists now, so this leaves an image in the cache for its destructor to free.
    cache.Draw(canvas, &list, 0, 1, 0, 0, deDisabled);
  }
  EXPECT_EQ(rec.LiveImages(), 0u) << "the cache frees its images";
  // The pointer is only formatted, as 16 hex digits, and never dereferenced.
  EXPECT_EQ(TTreeImageCache::Key(reinterpret_cast<TBxImageList*>(0x1A2B3C40), 16, 20, 3, deNormal),
            "000000001A2B3C40:16:20:3:0:0");
  // The result is in BGRA order, so opaque red 255, 0, 0, 255 becomes 0, 0, 255, 255.
  EXPECT_EQ(TTreeImageCache::Premultiply(red, deNormal),
            (TBytes{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A 2 x 2 image needs 16 bytes, so three are refused.
  EXPECT_THROW(list.Add(TBytes(3)), EBraxelImageError);
  EXPECT_EQ(list.Count(), 2) << "a refused image changes nothing";
}

TEST(BraxelImageCache, ListRemovalDropsTheLink)
{
  TVantrelRecordingCanvas rec;
  TVantrelDrawingCanvas canvas;
  canvas.SetTarget(&rec, 10, 10, 1.0f);
  // Here the cache outlives the list, the reverse of the test above. Entries are keyed by the
  // list's address, which a later list could get again, so they must go with the list.
  TTreeImageCache cache(rec);
  {
    TBxImageList list(1, 1);
    list.Add(TBytes{1, 2, 3, 255});
    cache.Draw(canvas, &list, 0, 0, 0, 0, deNormal);
    EXPECT_EQ(cache.EntryCount(), 1u);
  }
  EXPECT_EQ(cache.EntryCount(), 0u);
  EXPECT_EQ(rec.LiveImages(), 0u);
}

TEST(BraxelCanvasHelpers, FontsFramesAndTextOptions)
{
  TRecorded r;
  TBxFont font;
  font.Name = "DejaVu Sans";
  font.Size = 9;
  font.Style = fsBold | fsUnderline;
  SetCanvasFont(r.Canvas, font);
  // 9 points at 96 pixels per inch are 9 * 96 / 72 = 12 pixels.
  EXPECT_EQ(r.Canvas.Font.Size, 12.0f);
  EXPECT_EQ(r.Canvas.Font.Family, "DejaVu Sans");
  EXPECT_EQ(r.Canvas.Font.Style, dfBold | dfUnderline);
  SetDefaultFontFace("Liberation Sans", 13);
  // The names are compared without regard to case.
  for (const char* name : {"", "default", "DEFAULT gui FONT"}) {
    font.Name = name;
    SetCanvasFont(r.Canvas, font);
    EXPECT_EQ(r.Canvas.Font.Family, "Liberation Sans") << name;
  }
  // The default face is global too, so it is put back for later tests.
  SetDefaultFontFace("", 0);
  TBxFont back;
  SetFontFromCanvas(back, r.Canvas);
  // A negative height gives the character height in pixels, the Windows convention.
  EXPECT_EQ(back.Height, -12);
  EXPECT_EQ(back.Style, fsBold | fsUnderline);
  r.Canvas.Pen.Width = 2;
  DrawFrameRect(r.Canvas, TBxRect::Make(3, 4, 4, 5), TVantrelWebColor::Create(1, 2, 3), true);
  // A 1 x 1 frame shrinks to a line that starts and ends at the pixel's centre, 3.5, 4.5.
  // Half-pixel coordinates keep a 1 px line on one pixel row.
  EXPECT_TRUE(r.Has("DrawLine 3.5 4.5 3.5 4.5 010203FF 1 2")) << r.Trace();
  EXPECT_EQ(r.Canvas.Pen.Width, 2);
  TVantrelTextOptions o = MakeTreeTextOptions(taCenter, true, false);
  EXPECT_EQ(o.HorzAlign, 2);
  // Without word wrap, text that does not fit ends in an ellipsis.
  EXPECT_TRUE(o.RightToLeft && o.Ellipsis && !o.WordWrap);
  EXPECT_EQ(o.VertAlign, 5);
}

} // namespace
