// Tree painting on the recording canvas, hit testing against the painted
// layout, and the string tree's texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "BraxelTestSupport.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"
#include "Vantrel/view/Vantrel.Bitmap.h"
#include "Vantrel/view/Vantrel.Engine.h"

namespace {

using braxeltest::MultiSelect;
using braxeltest::NoAutoSort;

// Texts by event: "row <index>" with the level in front for children.
void TextsByIndex(TCustomBraxelStringTree& tree, std::map<std::pair<uint32_t, TColumnIndex>, std::string> extra = {})
{
  // The map is captured by value because the parameter is gone once this function returns, while
  // the handler runs later. The lookup uses index and column but not the level, so an entry
  // applies to nodes with that index under any parent.
  tree.OnGetText = [extra](TBaseBraxelTree* t, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& text) {
    auto it = extra.find({n->Index, c});
    if (it != extra.end()) {
      text = it->second;
      return;
    }
    // The second child of a top-level node gives "c2 row 1.1" in column 2 and "row 1.1" in column
    // 0 or without columns.
    text = (c > 0 ? "c" + std::to_string(c) + " " : "") + "row " + std::to_string(n->Index) + "." +
           std::to_string(t->GetNodeLevel(n));
  };
}

// Counts recorded operations that contain the text; one operation counts once however often it
// occurs in it. Searching with the quotes included matches a drawn string as a whole.
size_t CountOps(const TVantrelRecordingCanvas& rec, const std::string& what)
{
  return static_cast<size_t>(
      std::count_if(rec.Ops.begin(), rec.Ops.end(), [&](const std::string& op) { return op.find(what) != op.npos; }));
}

TEST(BraxelTreePaint, EmptyListMessageAndStripes)
{
  // Declared before the tree, so it is destroyed after it and the tree's canvas pointer stays
  // valid throughout.
  TVantrelRecordingCanvas rec;
  TCustomBraxelStringTree tree;
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(200, 100);
  tree.EmptyListMessage = "No devices";
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 100), TBxPoint{0, 0}, WindowPaintOptions);
  EXPECT_EQ(CountOps(rec, "\"No devices\""), 1u) << rec.Trace();
  EXPECT_EQ(CountOps(rec, "6D6D6DFF"), 1u) << "grey text\n" << rec.Trace();

  // The trace accumulates over paints, so it is emptied to let the counts below describe the
  // second paint alone.
  rec.ClearTrace();
  NoAutoSort(tree);
  tree.Colors.Set(TBxColors::OddRowColor, RGBColor(255, 0, 0));
  tree.SetRootNodeCount(3);
  // Three top-level rows and one expanded child make four rows of 25 px, which fill the 100 px
  // height exactly: three red fills and one white.
  tree.AddChild(tree.GetFirst());
  tree.SetExpanded(tree.GetFirst(), true);
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 100), TBxPoint{0, 0}, WindowPaintOptions);
  EXPECT_EQ(CountOps(rec, "\"No devices\""), 0u);
  // Rows 1 (and its child) and 3 are striped, row 2 keeps the background.
  EXPECT_EQ(CountOps(rec, "FillRect 0 0 200 25 FF0000FF"), 3u) << rec.Trace();
  EXPECT_EQ(CountOps(rec, "FillRect 0 0 200 25 FFFFFFFF"), 1u) << rec.Trace();
  EXPECT_EQ(CountOps(rec, "\"Node\""), 4u) << "the default text without a text event";
  EXPECT_EQ(rec.TransformDepth(), 0) << "every saved state is restored";
  EXPECT_FALSE(tree.TreeStates().Contains(tsPainting));
}

// The application may move the tree line of each level before it is drawn.
TEST(BraxelTreePaint, TreeLinesGoWhereTheApplicationPutsThem)
{
  TVantrelRecordingCanvas rec;
  TCustomBraxelStringTree tree;
  NoAutoSort(tree);
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(200, 100);
  tree.SetRootNodeCount(1);
  tree.AddChild(tree.GetFirst());
  tree.SetExpanded(tree.GetFirst(), true);
  std::vector<std::pair<int32_t, int32_t>> asked; // level, x
  // x is logged before it is moved, so asked shows what the tree proposed. The move carries over
  // to the next level: 0 becomes 100, and one indent of 18 further gives the 118 expected for
  // level 1.
  tree.OnBeforeDrawTreeLine = [&](TBaseBraxelTree*, PBraxelNode, int32_t level, int32_t& x) {
    asked.emplace_back(level, x);
    x += 100;
  };
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 100), TBxPoint{0, 0}, WindowPaintOptions);
  // The parent's row has one level, the child's two (with the root shown).
  EXPECT_EQ(asked, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 0}, {1, 118}}));
  // The child's line joins its parent's 100 px further right than its own.
  std::string trace = rec.Trace();
  // Level 1 is proposed at 118 and moved to 218, and the line is drawn 9.5 px into the indent, at
  // 227.5. Without either move it would be at 18 + 9.5 = 27.5, which must not appear.
  EXPECT_EQ(CountOps(rec, "Line 227.5 0 227.5 11 "), 1u) << trace;
  EXPECT_EQ(CountOps(rec, "Line 27.5 "), 0u) << trace;
}

TEST(BraxelTreePaint, ButtonsAndSelectedOnly)
{
  TVantrelRecordingCanvas rec;
  TCustomBraxelStringTree tree;
  NoAutoSort(tree);
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(200, 200);
  TextsByIndex(tree);
  PBraxelNode a = tree.AddChild(nullptr);
  PBraxelNode child = tree.AddChild(a);
  tree.AddChild(nullptr);
  // The first node is still collapsed and is the only one with a child, so exactly one button is
  // expected.
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 200), TBxPoint{0, 0}, WindowPaintOptions);
  // Indent 18, a 13-px button: ButtonX 3 (2.5 rounds to even), ButtonY = VAlign 12 - 7 in a 25-px row.
  EXPECT_EQ(CountOps(rec, "FillRoundRect 4 6 11 11"), 1u) << rec.Trace();
  // Only the selected child's row, on a transparent background.
  tree.SetExpanded(a, true);
  // The child is "row 0.1", index 0 on level 1, and its parent "row 0.0". The parent must be
  // expanded first for the child's row to be visible.
  tree.AddToSelection(child);
  rec.ClearTrace();
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 200), TBxPoint{0, 0},
                 WindowPaintOptions + TTreePaintOptions{tpoSelectedOnly});
  EXPECT_EQ(CountOps(rec, "ClearSurface 00000000"), 1u) << rec.Trace();
  EXPECT_EQ(CountOps(rec, "\"row 0.1\""), 1u) << rec.Trace();
  EXPECT_EQ(CountOps(rec, "\"row 0.0\""), 0u) << rec.Trace();
  // A paint that starts while one runs paints nothing.
  rec.ClearTrace();
  // The handler runs inside a paint and asks for another one. If the inner call painted, it would
  // fire this event again and recurse.
  tree.OnBeforePaint = [&](TBaseBraxelTree* t, TVantrelDrawingCanvas&) {
    t->PaintTree(nullptr, TBxRect::Make(0, 0, 10, 10), TBxPoint{0, 0}, WindowPaintOptions);
  };
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 200), TBxPoint{0, 0}, WindowPaintOptions);
  EXPECT_EQ(CountOps(rec, "BeginSurfacePaint"), 1u) << rec.Trace();
}

TEST(BraxelTreePaint, CutTextIsShortened)
{
  TVantrelRecordingCanvas rec;
  TCustomBraxelStringTree tree;
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(300, 50);
  tree.Header().Columns().Add().SetWidth(80);
  tree.Header().Columns().Add().SetWidth(200);
  tree.Header().Columns()[0].Alignment = taCenter;
  // Only the first cell gets a text too long for its 80 px. The 200 px column shows that a text
  // with enough room is drawn unshortened.
  TextsByIndex(tree, {{{0, 0}, "a rather long device name"}});
  tree.SetRootNodeCount(1);
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 300, 50), TBxPoint{0, 0}, WindowPaintOptions);
  std::string trace = rec.Trace();
  EXPECT_NE(trace.find("…"), std::string::npos) << trace;
  EXPECT_NE(trace.find("\"c1 row 0.0\""), std::string::npos) << trace;
}

// Records each part the window paint hands to PaintTree.
class TPartsTree : public TCustomBraxelStringTree {
public:
  struct TPart {
    TBxRect Window;
    TBxPoint Target;
  };
  std::vector<TPart> Parts;
  // Records the part first and then paints it as usual, so cell events still fire for each part.
  void PaintTree(TVantrelDC dc, const TBxRect& window, TBxPoint target, TTreePaintOptions options) override
  {
    Parts.push_back({window, target});
    TCustomBraxelStringTree::PaintTree(dc, window, target, options);
  }
};

TEST(BraxelTreePaint, FixedColumnsStayPutWhileTheRestScrolls)
{
  TVantrelRecordingCanvas rec;
  TPartsTree tree;
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(200, 100);
  tree.Header().Columns().Add().SetWidth(80);
  tree.Header().Columns().Add().SetWidth(200);
  TextsByIndex(tree);
  tree.SetRootNodeCount(3);
  // The columns are 80 + 200 = 280 px wide in a 200 px window, which leaves 80 px to scroll. An
  // offset of -50 lies within that.
  tree.RangeX = 280;
  tree.SetOffsetX(-50);
  std::vector<TColumnIndex> cells;
  tree.OnAfterCellPaint = [&](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode n, TColumnIndex c, const TBxRect&) {
    // Logging one row is enough to see which columns a part paints, and in which order.
    if (n->Index == 0)
      cells.push_back(c);
  };
  // Without a fixed column one part, scrolled as a whole.
  tree.PaintWindow(nullptr, TBxRect::Make(0, 0, 200, 100));
  ASSERT_EQ(tree.Parts.size(), 1u);
  // Part rectangles are in tree coordinates: window 0 to 200, scrolled by 50, becomes 50 to 250.
  EXPECT_EQ(tree.Parts[0].Window, TBxRect::Make(50, 0, 250, 100));
  EXPECT_EQ(cells, (std::vector<TColumnIndex>{0, 1}));
  // A fixed first column is painted unscrolled; the rest starts beside it.
  tree.Header().Columns()[0].Options.Include(coFixed);
  tree.Parts.clear();
  cells.clear();
  tree.PaintWindow(nullptr, TBxRect::Make(0, 0, 200, 100));
  ASSERT_EQ(tree.Parts.size(), 2u);
  EXPECT_EQ(tree.Parts[0].Window, TBxRect::Make(0, 0, 80, 100));
  EXPECT_EQ(tree.Parts[0].Target.X, 0);
  // The scrolling part starts at 80 on the screen, beside the fixed column, which is 80 + 50 = 130
  // in the tree. Its target is therefore 80 and not 0.
  EXPECT_EQ(tree.Parts[1].Window, TBxRect::Make(130, 0, 250, 100));
  EXPECT_EQ(tree.Parts[1].Target.X, 80);
  EXPECT_EQ(cells, (std::vector<TColumnIndex>{0, 1})) << "each part paints its own column";
  // An update inside the scrolling part paints that part only, below a visible header.
  tree.Header().SetOptions(tree.Header().Options() + TBxHeaderOptions{hoVisible});
  tree.Parts.clear();
  int32_t h = tree.Header().Height();
  // The update begins at 100, right of the fixed column, so that part is left out. Horizontally it
  // becomes 150 to 200; the top h pixels belong to the header, so 30 px of tree remain, drawn from
  // y = h.
  tree.PaintWindow(nullptr, TBxRect::Make(100, 0, 150, h + 30));
  ASSERT_EQ(tree.Parts.size(), 1u);
  EXPECT_EQ(tree.Parts[0].Window, TBxRect::Make(150, 0, 200, 30));
  EXPECT_EQ(tree.Parts[0].Target.Y, h);
}

TEST(BraxelDrawTree, CellsWidthsMarginsAndHintsAreTheApplications)
{
  TVantrelRecordingCanvas rec;
  TCustomBraxelDrawTree tree;
  tree.SetPaintCanvas(&rec);
  tree.SetClientSize(200, 60);
  tree.Header().Columns().Add().SetWidth(100);
  tree.Header().Columns().Add().SetWidth(100);
  tree.SetRootNodeCount(2);
  std::vector<std::pair<uint32_t, TColumnIndex>> cells;
  // Cells arrive row by row and, within a row, column by column. Both 25 px rows fit into the 60
  // px height.
  tree.OnDrawNode = [&](TBaseBraxelTree*, TCellPaintInfo& info) { cells.push_back({info.Node->Index, info.Column}); };
  tree.PaintTree(nullptr, TBxRect::Make(0, 0, 200, 60), TBxPoint{0, 0}, WindowPaintOptions);
  EXPECT_EQ(cells, (std::vector<std::pair<uint32_t, TColumnIndex>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  PBraxelNode first = tree.GetFirst();
  // Without a width event the cell has no content of its own, so just the two margins are left.
  // Once the event is set, its value comes back unchanged.
  EXPECT_EQ(tree.DoGetNodeWidth(first, 0), 2 * tree.TextMargin);
  tree.OnGetNodeWidth = [](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, int32_t& w) { w = 33; };
  EXPECT_EQ(tree.DoGetNodeWidth(first, 0), 33);
  EXPECT_EQ(tree.GetCellContentMargin(first, 1, 0).X, 0);
  // The handler builds the point from the kind it receives, which proves that the argument is
  // passed on: kind 2 gives (2, 4).
  tree.OnGetCellContentMargin = [](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex, int kind,
                                   TBxPoint& p) {
    p = TBxPoint{kind, 2 * kind};
  };
  EXPECT_EQ(tree.GetCellContentMargin(first, 1, 2).Y, 4);
  // Hints are drawn unless the kind says text; a text hint comes from OnGetHint.
  EXPECT_EQ(tree.DoGetHintKind(first, 0), vhkOwnerDraw);
  tree.OnGetHint = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle&, std::string& t) {
    t = "a hint";
  };
  // OnGetHint is already set here, but the kind is still owner-drawn, so its text must not be used
  // until OnGetHintKind says text.
  TBxTooltipLineBreakStyle style = hlbDefault;
  EXPECT_TRUE(tree.DoGetNodeHint(first, 0, style).empty());
  tree.OnGetHintKind = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxHintKind& k) { k = vhkText; };
  EXPECT_EQ(tree.DoGetNodeHint(first, 0, style), "a hint");
  TBxRect hintRect;
  tree.OnDrawHint = [&](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode n, const TBxRect& r, TColumnIndex) {
    if (n == first)
      hintRect = r;
  };
  tree.PaintOwnerDrawnHint(nullptr, first, 0, 80, 30);
  // The handler gets a rectangle 2 px smaller than the 80 by 30 hint in each direction. Had it not
  // been called for this node, hintRect would have kept its initial value.
  EXPECT_EQ(hintRect, TBxRect::Make(0, 0, 78, 28));
}

// Hit testing by self-consistency: the debug pass paints every hit region of
// every cell through the painting code; the hit test at each pixel must name
// the region painted there.
THitRegion RegionOf(const THitInfo& hi)
{
  // A hit can carry several flags at once, so the order of the tests decides. The exact button
  // comes before the wider button area, and the left and right remainders come last; an item hit
  // with none of these flags is indent.
  const THitPositions p = hi.HitPositions;
  if (!p.Contains(hiOnItem))
    return hrNone;
  if (p.Contains(hiOnItemButtonExact))
    return hrButtonExact;
  if (p.Contains(hiOnItemButton))
    return hrButton;
  if (p.Contains(hiOnItemCheckbox))
    return hrCheckbox;
  if (p.Contains(hiOnStateIcon))
    return hrStateIcon;
  if (p.Contains(hiOnNormalIcon))
    return hrNormalIcon;
  if (p.Contains(hiOnItemLabel))
    return hrLabel;
  if (p.Contains(hiOnItemLeft))
    return hrLeft;
  if (p.Contains(hiOnItemRight))
    return hrRight;
  return hrIndent;
}

// Paints the tree with its regions in colour and then runs the hit test on each pixel of the same
// area. The tree must be fully set up before the call, since nodes, columns and options are taken
// as they are.
void CheckHitConsistency(TCustomBraxelStringTree& tree, int32_t width, int32_t height)
{
  // Owned by this function while the tree outlives it, so the tree's pointer is reset before
  // returning.
  std::unique_ptr<TVantrelCanvas> cairo = CreateDefaultCanvas();
  tree.SetPaintCanvas(cairo.get());
  tree.SetClientSize(width, height);
  tree.DebugHitRegions = true;
  TVantrelPaintTarget target;
  // Four bytes per pixel, with the factors widened before multiplying so the product is not
  // computed in 32-bit int.
  TBytes pixels(size_t(width) * size_t(height) * 4);
  target.Bits = pixels.data(), target.Width = width, target.Height = height, target.Stride = width * 4;
  tree.PaintWindow(&target, TBxRect::Make(0, 0, width, height));
  std::map<THitRegion, int> seen;
  int mismatches = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      THitInfo hi;
      tree.GetHitInfoAt(x, y, true, hi);
      THitRegion expected = RegionOf(hi);
      const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
      // Where the hit test finds no item, the plain window background must be visible.
      TVantrelWebColor want = expected == hrNone ? ToWebColor(clWindow) : HitRegionColor(expected);
      // The bytes lie in the order blue, green, red; the fourth is not compared.
      bool same = p[2] == want.r && p[1] == want.g && p[0] == want.b;
      // The counter goes up for each wrong pixel, but only the first four are described, so one
      // shifted region does not flood the log.
      if (!same && ++mismatches < 5)
        ADD_FAILURE() << "at " << x << "," << y << " the hit test says region " << int(expected) << ", painted "
                      << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
      ++seen[expected];
    }
  }
  EXPECT_EQ(mismatches, 0);
  tree.SetPaintCanvas(nullptr);
  // Guards against an empty success: if a layout never produced one of these regions, no pixel
  // could have disagreed about it.
  for (THitRegion r : {hrIndent, hrButton, hrButtonExact, hrLabel})
    EXPECT_GT(seen[r], 0) << "region " << int(r) << " was tested";
}

TEST(BraxelHitTest, EveryPixelNamesItsPaintedRegion)
{
  {
    TCustomBraxelStringTree tree;
    NoAutoSort(tree);
    TextsByIndex(tree);
    // Builds three nested levels and a second top-level node. Expanded, that is four rows or 100
    // px, so the 120 px window also has an empty strip below the tree.
    PBraxelNode a = tree.AddChild(nullptr);
    tree.AddChild(tree.AddChild(a));
    tree.AddChild(nullptr);
    tree.FullExpand();
    CheckHitConsistency(tree, 160, 120);
  }
  for (bool rtl : {false, true}) {
    // Columns with alignments, check boxes, state and normal images; right
    // to left mirrored and, narrower than the window, at its right edge.
    TCustomBraxelStringTree tree;
    NoAutoSort(tree);
    // Blanks the last column of the second top-level node, so a cell without text is hit tested
    // too.
    TextsByIndex(tree, {{{1, 2}, ""}});
    // The widths add up to 240, narrower than both the 260 and the 300 px window, which leaves an
    // area beside the columns to test.
    for (int32_t w : {110, 70, 60})
      tree.Header().Columns().Add().SetWidth(w);
    tree.Header().Columns()[1].Alignment = taCenter;
    tree.Header().Columns()[2].Alignment = taRightJustify;
    TBxMiscOptions mo = tree.TreeOptions().MiscOptions();
    mo.Include(toCheckSupport);
    tree.TreeOptions().SetMiscOptions(mo);
    TBxImageList images(16, 16), states(12, 12);
    images.Add(TBytes(16 * 16 * 4, 200));
    states.Add(TBytes(12 * 12 * 4, 100));
    tree.Images = &images;
    tree.StateImages = &states;
    // Normal images appear in the first column of every row, the state image just in rows with
    // index 1. Rows with and without it thus put their labels at different positions.
    tree.OnGetImageIndex = [](TBaseBraxelTree*, PBraxelNode n, TBxImageKind kind, TColumnIndex c, bool&,
                              int32_t& index) {
      if (c == 0 && (kind == ikNormal || kind == ikSelected))
        index = 0;
      if (c == 0 && kind == ikState && n->Index == 1)
        index = 0;
    };
    PBraxelNode a = tree.AddChild(nullptr);
    tree.SetCheckType(a, ctCheckBox);
    tree.AddChild(a);
    tree.SetCheckType(tree.AddChild(nullptr), ctRadioButton);
    tree.FullExpand();
    TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
    ao.Include(toAutoBidiColumnOrdering);
    tree.TreeOptions().SetAutoOptions(ao);
    // Set after the column ordering option, so the switch to right to left happens with automatic
    // reordering already on.
    tree.SetBiDiMode(rtl ? bdRightToLeft : bdLeftToRight);
    CheckHitConsistency(tree, rtl ? 300 : 260, 100);
  }
}

TEST(BraxelHitTest, OutsideAndSplitters)
{
  TCustomBraxelStringTree tree;
  TextsByIndex(tree);
  tree.SetClientSize(100, 100);
  tree.SetRootNodeCount(2);
  TBxMiscOptions mo = tree.TreeOptions().MiscOptions();
  mo.Include(toNodeHeightResize);
  tree.TreeOptions().SetMiscOptions(mo);
  // The client area is 100 px wide and the two rows end at y = 50. So x = -1 and 101 lie outside,
  // y = 60 is below the last row, and y = 1 and 23 are near the top and bottom edges of the first
  // 25 px row.
  struct TCase {
    int32_t X, Y;
    THitPositions Want;
  } cases[] = {
      {-1, 5, {hiToLeft}},
      {95, 1, {hiOnItem, hiOnItemRight, hiUpperSplitter}},
      {95, 23, {hiOnItem, hiOnItemRight, hiLowerSplitter}},
      {30, 2, {hiOnItem, hiOnItemLabel}},
      {50, 60, {hiNowhere}},
      {101, 5, {hiToRight}},
  };
  for (const TCase& c : cases) {
    THitInfo hi;
    tree.GetHitInfoAt(c.X, c.Y, true, hi);
    // Comparing the raw sets makes an additional flag fail as well as a missing one. The tree has
    // no columns, so the hit column is NoColumn even for a hit on an item.
    EXPECT_EQ(hi.HitPositions.Raw(), c.Want.Raw()) << c.X << "," << c.Y;
    EXPECT_EQ(hi.HitColumn, NoColumn);
  }
}

TEST(BraxelStringTree, FilterByTextKeepsMatchesAndTheirAncestors)
{
  TCustomBraxelStringTree tree;
  NoAutoSort(tree);
  tree.Header().Columns().Add();
  tree.Header().Columns().Add();
  PBraxelNode room = tree.AddChild(nullptr);
  PBraxelNode speaker = tree.AddChild(room);
  PBraxelNode lamp = tree.AddChild(room);
  PBraxelNode other = tree.AddChild(nullptr);
  // The search word occurs in a single cell, in the second column of speaker. Cells not covered
  // here keep the text the tree passed in.
  tree.OnGetText = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& text) {
    if (n == speaker && c == 1)
      text = "Kitchen speaker";
    else if (c == 0)
      text = n == lamp ? "Lamp" : "Device";
  };
  tree.FullExpand();
  // Upper case against "Kitchen speaker" shows that case is ignored. The room's own text is
  // "Device", so it stays visible merely as the ancestor of a match.
  tree.FilterByText("KITCHEN");
  EXPECT_FALSE(tree.IsFiltered(room));
  EXPECT_FALSE(tree.IsFiltered(speaker));
  EXPECT_TRUE(tree.IsFiltered(lamp));
  EXPECT_TRUE(tree.IsFiltered(other));
  // An empty text removes the filter from all nodes again.
  tree.FilterByText("");
  for (PBraxelNode n : {room, speaker, lamp, other})
    EXPECT_FALSE(tree.IsFiltered(n));
}

TEST(BraxelStringTree, WidthCacheAndSpanning)
{
  TVantrelRecordingCanvas rec;
  TCustomBraxelStringTree tree;
  tree.SetPaintCanvas(&rec);
  std::string text = "abcd";
  // text is captured by reference, so assigning to it later changes the answer without the tree
  // noticing. That is how the cached width is told apart from a fresh one.
  tree.OnGetText = [&](TBaseBraxelTree*, PBraxelNode, TColumnIndex c, TBxTextType, std::string& t) {
    t = c <= 0 ? text : "";
  };
  tree.SetRootNodeCount(1);
  PBraxelNode n = tree.GetFirst();
  int32_t w = tree.DoGetNodeWidth(n, NoColumn);
  text = "abcdefgh";
  EXPECT_EQ(tree.DoGetNodeWidth(n, NoColumn), w) << "cached until the node is invalidated";
  // Reinitialising the node drops its cached width, so the longer text is measured now.
  tree.ReinitNode(n, false);
  EXPECT_GT(tree.DoGetNodeWidth(n, NoColumn), w);
  EXPECT_TRUE(tree.ColumnIsEmpty(n, 1));
  EXPECT_FALSE(tree.ColumnIsEmpty(n, 0));
  // With automatic spanning the first cell grows over the two empty ones.
  for (int i = 0; i < 3; ++i)
    tree.Header().Columns().Add().SetWidth(50);
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  ao.Include(toAutoSpanColumns);
  tree.TreeOptions().SetAutoOptions(ao);
  TCellPaintInfo info;
  info.Node = n;
  info.Column = 0;
  // The cell starts with its own 50 px. Both following cells are empty, so it grows to 3 * 50 =
  // 150, and since no column is left after them, next becomes InvalidColumn.
  info.CellRect = TBxRect::Make(0, 0, 50, 25);
  TColumnIndex next = 0;
  tree.AdjustPaintCell(info, next);
  EXPECT_EQ(info.CellRect.Right, 150);
  EXPECT_EQ(next, InvalidColumn);
}

} // namespace
