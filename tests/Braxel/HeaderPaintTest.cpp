// Header painting on the recording canvas: the flat cell look, hot and
// pressed cells, the sort arrow's slot and the last column's separator;
// and on the engine's canvas, a partial repaint against a whole one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/view/Vantrel.Engine.h"

namespace {

size_t Count(const TVantrelRecordingCanvas& rec, const std::string& what)
{
  return static_cast<size_t>(
      std::count_if(rec.Ops.begin(), rec.Ops.end(), [&](const std::string& op) { return op.find(what) != op.npos; }));
}

struct THeaderPaint {
  TVantrelRecordingCanvas Rec;
  TCustomBraxelStringTree Tree;
  TVantrelDrawingCanvas Canvas;
  THeaderPaint()
  {
    Tree.SetPaintCanvas(&Rec);
    Tree.SetClientSize(300, 200);
    Canvas.SetTarget(&Rec, 300, 25, 1.0f);
    for (const char* name : {"Name", "Address"}) {
      TBraxelTreeColumn& c = Tree.Header().Columns().Add();
      c.Text = name;
    }
    Tree.Header().Columns()[0].SetWidth(100);
    Tree.Header().Columns()[1].SetWidth(120);
    Tree.Header().SetOptions(Tree.Header().Options() + TBxHeaderOptions{hoVisible});
  }
  void Paint()
  {
    Rec.ClearTrace();
    Tree.Header().PaintHeader(Canvas, TBxRect::Make(0, 0, 300, 25), TBxPoint{0, 0}, 0);
  }
};

TEST(BraxelHeaderPaint, CellsHotPressedAndSeparators)
{
  THeaderPaint h;
  h.Paint();
  // The strip and both cells: background, bottom line; a separator each.
  EXPECT_EQ(Count(h.Rec, "FillRect 0 0 300 25 F0F0F0FF"), 1u) << h.Rec.Trace();
  EXPECT_EQ(Count(h.Rec, "FillRect 0 24 300 1 A0A0A064"), 1u);
  EXPECT_EQ(Count(h.Rec, "FillRect 99 4 1 17 A0A0A064"), 1u) << h.Rec.Trace();
  EXPECT_EQ(Count(h.Rec, "FillRect 219 4 1 17 A0A0A064"), 1u);
  EXPECT_EQ(Count(h.Rec, "\"Name\""), 1u);
  // Hot: highlight at 16 of 255; pressed: 32, and the caption moves 1 px.
  h.Tree.Header().Columns().HoverColumn = 0;
  h.Tree.Header().SetOptions(h.Tree.Header().Options() + TBxHeaderOptions{hoHotTrack});
  h.Paint();
  EXPECT_EQ(Count(h.Rec, "0078D710"), 1u) << h.Rec.Trace();
  std::string hotTrace = h.Rec.Trace();
  h.Tree.Header().Columns().HoverColumn = NoColumn;
  h.Tree.Header().Columns().PressedColumn = 0;
  h.Paint();
  EXPECT_EQ(Count(h.Rec, "0078D720"), 1u);
  EXPECT_NE(h.Rec.Trace(), hotTrace);
  // With automatic resizing the last column reaches the strip's end, and
  // the flat style leaves it open.
  h.Tree.Header().Columns().PressedColumn = NoColumn;
  h.Tree.Header().SetAutoSizeIndex(1);
  h.Tree.Header().SetOptions(h.Tree.Header().Options() + TBxHeaderOptions{hoAutoResize});
  EXPECT_EQ(h.Tree.Header().Columns()[1].Width(), 200);
  h.Paint();
  EXPECT_EQ(Count(h.Rec, "FillRect 299 4 1 17"), 0u);
  h.Tree.Header().Style = hsThickButtons;
  h.Paint();
  EXPECT_EQ(Count(h.Rec, "FillRect 299 4 1 17"), 1u);
}

TEST(BraxelHeaderPaint, SortArrowSitsAtTheTrailingMargin)
{
  THeaderPaint h;
  h.Tree.Header().SetSortColumn(1);
  h.Paint();
  // Cell 100..220 deflated by 2, margin 4: the 29-px slot starts at 218 - 4 - 29,
  // and the arrow is drawn 11 x 9 from there, vertically centred.
  EXPECT_EQ(Count(h.Rec, "PushClipRect 185 8 11 9"), 1u) << h.Rec.Trace();
  TBxPoint glyph, sort, sortSize;
  TBxRect text;
  h.Tree.Header().CalculateHeaderLayout(h.Canvas, 1, TBxRect::Make(102, 2, 218, 23), false, true, glyph, sort, sortSize,
                                        text);
  EXPECT_EQ(sort.X, 185);
  EXPECT_LE(text.Right, 185 - h.Tree.Header().Columns()[1].Spacing) << "the caption stays clear of the arrow";
  // A column with nothing to show paints only its background.
  h.Tree.Header().Columns()[0].Text.clear();
  h.Paint();
  EXPECT_EQ(Count(h.Rec, "DrawText"), 1u);
}

TEST(BraxelHeaderPaint, GroupRowSpansRunsOfEqualGroupTexts)
{
  THeaderPaint h;
  TBxHeader& hd = h.Tree.Header();
  hd.Columns().Add().SetWidth(60);
  hd.Columns()[2].Text = "Vendor";
  hd.SetHeight(50);
  h.Canvas.SetTarget(&h.Rec, 300, 50, 1.0f);
  auto paint = [&] {
    h.Rec.ClearTrace();
    hd.PaintHeader(h.Canvas, TBxRect::Make(0, 0, 300, 50), TBxPoint{0, 0}, 0);
  };
  paint();
  EXPECT_EQ(Count(h.Rec, "FillRect 0 0 100 50 F0F0F0FF"), 1u) << "no group text, no group row";
  // Two neighbours share one group cell in the upper half; the cells move below it.
  hd.Columns()[0].GroupText = hd.Columns()[1].GroupText = "Device";
  paint();
  EXPECT_EQ(Count(h.Rec, "FillRect 0 0 220 25 F0F0F0FF"), 1u) << h.Rec.Trace();
  EXPECT_EQ(Count(h.Rec, "\"Device\""), 1u);
  EXPECT_EQ(Count(h.Rec, "FillRect 0 25 100 25 F0F0F0FF"), 1u);
  EXPECT_EQ(Count(h.Rec, "FillRect 220 0 60 25 F0F0F0FF"), 0u) << "an empty group text gets no cell";
  // A column with another group text between them splits the run.
  hd.Columns().PositionOrder = {0, 2, 1};
  hd.Columns().UpdatePositions();
  paint();
  EXPECT_EQ(Count(h.Rec, "\"Device\""), 2u);
  EXPECT_EQ(Count(h.Rec, "FillRect 0 0 100 25 F0F0F0FF"), 1u);
  EXPECT_EQ(Count(h.Rec, "FillRect 160 0 120 25 F0F0F0FF"), 1u);
}

TEST(BraxelHeaderPaint, OwnerDrawnCellsAndElements)
{
  THeaderPaint h;
  TBxHeader& hd = h.Tree.Header();
  std::vector<std::string> drawn;
  hd.OnHeaderDraw = [&](TBxHeader*, TVantrelDrawingCanvas&, TBraxelTreeColumn& c, const TBxRect& r, bool, bool,
                        TBxDropMarkMode) { drawn.push_back(c.Text + " " + std::to_string(r.Left)); };
  h.Paint();
  EXPECT_TRUE(drawn.empty()) << "only with hoOwnerDraw";
  hd.SetOptions(hd.Options() + TBxHeaderOptions{hoOwnerDraw});
  h.Paint();
  EXPECT_EQ(drawn, (std::vector<std::string>{"Name 0", "Address 100"}));
  EXPECT_EQ(Count(h.Rec, "\"Name\""), 0u) << "the whole cell is the application's";
  // The advanced pair claims single elements: the strip's background and
  // the second caption; everything else is drawn as usual.
  drawn.clear();
  std::vector<std::string> advanced;
  hd.OnHeaderDrawQueryElements = [](TBxHeader*, THeaderPaintInfo& info, THeaderPaintElements& elements) {
    if (!info.Column)
      elements.Include(hpeBackground);
    else if (info.Column->Index() == 1)
      elements.Include(hpeText);
  };
  hd.OnAdvancedHeaderDraw = [&](TBxHeader*, THeaderPaintInfo& info, THeaderPaintElements elements) {
    advanced.push_back((info.Column ? info.Column->Text : "strip") + (elements.Contains(hpeText) ? " text" : "") +
                       (elements.Contains(hpeBackground) ? " background" : ""));
  };
  h.Paint();
  EXPECT_TRUE(drawn.empty()) << "the advanced pair wins";
  EXPECT_EQ(advanced, (std::vector<std::string>{"strip background", "Address text"}));
  EXPECT_EQ(Count(h.Rec, "\"Name\""), 1u);
  EXPECT_EQ(Count(h.Rec, "\"Address\""), 0u);
  EXPECT_EQ(Count(h.Rec, "FillRect 0 0 300 25 F0F0F0FF"), 0u) << h.Rec.Trace();
}

// A repaint of part of the header shows what a whole one shows there: the
// fixed column keeps its place, scrolled or not, and a right-to-left list
// narrower than the window keeps its cells at the right edge.
TEST(BraxelHeaderPaint, APartialRepaintMatchesTheWholeHeader)
{
  struct TCase {
    bool RightToLeft, Fixed;
    int32_t Offset, From;
  } cases[] = {
      {false, true, -30, 100}, // the update starts right of the fixed column
      {false, true, -30, 40},  // ... or inside it
      {false, false, -30, 60},
      {true, false, 0, 90}, // right to left, the cells at the right edge
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TVantrelCanvas> cairo = CreateDefaultCanvas();
    TCustomBraxelStringTree tree;
    tree.SetPaintCanvas(cairo.get());
    const int32_t width = 300;
    tree.SetClientSize(width, 100);
    const int32_t widths[] = {80, 100, c.RightToLeft ? 60 : 150};
    for (const char* name : {"Fixed", "Name", "Address"}) {
      TBraxelTreeColumn& col = tree.Header().Columns().Add();
      col.Text = name;
      col.SetWidth(widths[tree.Header().Columns().Count() - 1]);
    }
    if (c.Fixed)
      tree.Header().Columns()[0].Options.Include(coFixed);
    tree.Header().SetOptions(tree.Header().Options() + TBxHeaderOptions{hoVisible});
    tree.SetRightToLeft(c.RightToLeft);
    tree.RangeX = tree.Header().Columns().TotalWidth();
    tree.SetOffsetX(c.Offset);
    const int32_t h = tree.Header().Height();
    auto paint = [&](int32_t from) {
      TBytes pixels(size_t(width) * size_t(h) * 4);
      TVantrelPaintTarget target;
      target.Bits = pixels.data(), target.Width = width, target.Height = h, target.Stride = width * 4;
      tree.PaintWindow(&target, TBxRect::Make(from, 0, width, h));
      return pixels;
    };
    const TBytes whole = paint(0), part = paint(c.From);
    int differ = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = c.From; x < width; ++x)
        for (int k = 0; k < 4; ++k)
          differ += whole[(size_t(y) * width + size_t(x)) * 4 + k] != part[(size_t(y) * width + size_t(x)) * 4 + k];
    EXPECT_EQ(differ, 0) << c.RightToLeft << c.Fixed << " from " << c.From;
  }
}

} // namespace
