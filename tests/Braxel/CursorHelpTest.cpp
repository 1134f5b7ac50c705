// The pointer the tree and its header choose, and F1's help context.
#include <gtest/gtest.h>

#include <vector>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "BraxelTestSupport.h"

namespace {

// Three 60 px columns under a visible 25 px header, four 25 px rows.
struct TPointerFixture {
  TCustomBraxelStringTree Tree;
  TPointerFixture()
  {
    braxeltest::NoAutoSort(Tree);
    Tree.SetClientSize(200, 150);
    for (int i = 0; i < 3; ++i)
      Tree.Header().Columns().Add().SetWidth(60);
    // With the header shown, mouse positions count from its top, so row n (from 0) covers y 25 +
    // 25n to 50 + 25n and the four rows end at 125.
    Tree.Header().SetOptions(Tree.Header().Options() + TBxHeaderOptions{hoVisible});
    Tree.SetRootNodeCount(4);
  }
  // Sends a real mouse move and returns the pointer the tree chose for it. The move also advances
  // a drag in progress, so the order of calls matters.
  TBxCursor At(int32_t x, int32_t y, TShiftState shift = {})
  {
    Tree.WMMouseMove(shift, x, y);
    return Tree.Cursor();
  }
};

TEST(BraxelPointer, HeaderSplittersCellsAndColumnDrags)
{
  TPointerFixture f;
  TBxHeader& h = f.Tree.Header();
  EXPECT_EQ(f.At(30, 10), crDefault);
  EXPECT_EQ(f.At(60, 10), crHSplit) << "the edge between the first two columns";
  EXPECT_EQ(f.At(90, 10), crDefault);
  EXPECT_EQ(f.At(90, 25), crDefault) << "the header's bottom edge only with hoHeightResize";
  h.SetOptions(h.Options() + TBxHeaderOptions{hoHeightResize});
  EXPECT_EQ(f.At(90, 25), crVSplit);
  TBxCursor wanted = crHandPoint;
  // The handler reads the captured variable when it is called, so wanted has to outlive it.
  h.OnGetHeaderCursor = [&](TBxHeader*, TBxCursor& c) { c = wanted; };
  EXPECT_EQ(f.At(30, 10), crHandPoint);
  h.OnGetHeaderCursor = nullptr;
  // A column being dragged shows the drag pointer until it is dropped.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 20, 5);
  // The press at x 20 took the first column (0 to 60); ssLeft stays in the shift state because the
  // button is still down.
  EXPECT_EQ(f.At(100, 5, {ssLeft}), crDrag);
  EXPECT_EQ(f.At(150, 5, {ssLeft}), crDrag);
  f.Tree.WMButtonUp(mbLeft, {}, 150, 5);
  // Read without another move: the release itself has to restore the pointer.
  EXPECT_EQ(f.Tree.Cursor(), crDefault);
  // Escape ends a drag the same way.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 20, 5);
  f.At(100, 5, {ssLeft});
  f.Tree.WMKeyDown(VK_ESCAPE, {});
  EXPECT_EQ(f.Tree.Cursor(), crDefault);
  f.Tree.WMButtonUp(mbLeft, {}, 100, 5);
}

TEST(BraxelPointer, RowsHotTrackingAndHeightSplitters)
{
  TPointerFixture f;
  f.Tree.HotCursor = crHandPoint;
  EXPECT_EQ(f.At(30, 40), crDefault) << "the hot pointer needs toHotTrack";
  TBxPaintOptions po = f.Tree.TreeOptions().PaintOptions();
  po.Include(toHotTrack);
  f.Tree.TreeOptions().SetPaintOptions(po);
  EXPECT_EQ(f.At(30, 40), crHandPoint);
  // The rows end at 125, so y 140 is inside the window but on no row.
  EXPECT_EQ(f.At(30, 140), crDefault) << "below the last row nothing is hot";
  // Row splitters of a fixed column resize rows.
  TBxMiscOptions mo = f.Tree.TreeOptions().MiscOptions();
  mo.Include(toNodeHeightResize);
  f.Tree.TreeOptions().SetMiscOptions(mo);
  f.Tree.Header().Columns()[0].Options.Include(coFixed);
  // 25 px of header plus one 25 px row puts the border at y 50.
  EXPECT_EQ(f.At(30, 50), crVSplit) << "between the first and the second row";
  // The third column spans 120 to 180 and is not fixed, so the same border gives the hot pointer.
  EXPECT_EQ(f.At(130, 50), crHandPoint) << "not in a column that scrolls";
  f.Tree.OnGetCursor = [](TBaseBraxelTree*, TBxCursor& c) { c = crArrow; };
  // The handler has the last word, even over the splitter pointer seen here before.
  EXPECT_EQ(f.At(30, 50), crArrow);
}

TEST(BraxelHelp, F1AsksTheFocusedCellThenItsParentsThenTheTree)
{
  TCustomBraxelStringTree tree;
  braxeltest::NoAutoSort(tree);
  PBraxelNode top = tree.AddChild(nullptr);
  PBraxelNode kid = tree.AddChild(top);
  tree.SetExpanded(top, true);
  std::vector<int32_t> shown;
  tree.OnShowHelp = [&](TBaseBraxelTree*, int32_t c) { shown.push_back(c); };
  EXPECT_FALSE(tree.WMKeyDown(VK_F1, {})) << "no context anywhere: the key is not the tree's";
  tree.HelpContext = 7;
  EXPECT_TRUE(tree.WMKeyDown(VK_F1, {}));
  // Filled from here on, so it records just the key press with the child focused.
  std::vector<std::pair<PBraxelNode, TColumnIndex>> asked;
  tree.OnGetHelpContext = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, int32_t& context) {
    asked.push_back({n, c});
    // The child's context is left as it came, which sends the search on to its parent.
    if (n == top)
      context = 42;
  };
  tree.SetFocused(kid);
  tree.WMKeyDown(VK_F1, {});
  // The first press showed nothing, the second the tree's 7; in the third the parent's 42 wins
  // over that 7.
  EXPECT_EQ(shown, (std::vector<int32_t>{7, 42}));
  EXPECT_EQ(asked, (std::vector<std::pair<PBraxelNode, TColumnIndex>>{{kid, 0}, {top, 0}}));
}

} // namespace
