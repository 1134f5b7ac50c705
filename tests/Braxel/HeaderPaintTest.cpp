// Header painting on the recording canvas: the flat cell look, hot and
// pressed cells, the sort arrow's slot and the last column's separator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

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

} // namespace
