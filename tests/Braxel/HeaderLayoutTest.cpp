// The header's height by density, group row and limits, the fixed area's
// width limits, and scaling.
#include <gtest/gtest.h>

#include <vector>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"

namespace {

// Changes one option on a copy and writes the whole set back through SetOptions, so the other
// options stay and the header can react, for instance by doubling its height for the group row.
void SetHeaderOption(TBxHeader& h, TBxHeaderOption o, bool on)
{
  TBxHeaderOptions ho = h.Options();
  ho.Set(o, on);
  h.SetOptions(ho);
}

TEST(BraxelHeaderLayout, HeightFollowsDensityGroupViewAndLimits)
{
  // 144 pixels per inch is 1.5 times 96, so the standard height of 25 becomes 37.5, rounded to 38.
  // The group row doubles the height: 27 to 54 and 45 to 90.
  TBaseBraxelTree tree(144);
  TBxHeader& h = tree.Header();
  struct TCase {
    TBxDensity Density;
    bool Groups;
    int32_t Want;
  } cases[] = {{vdCompact, false, 27},
               {vdExpanded, false, 45},
               {vdStandard, false, 38},
               {vdCompact, true, 54},
               {vdExpanded, true, 90}};
  // The rows share one header, so each must reach its height from whatever state the row before
  // left.
  for (const TCase& c : cases) {
    SetHeaderOption(h, hoGroupView, c.Groups);
    tree.SetDensity(c.Density);
    EXPECT_EQ(h.Height(), c.Want) << int(c.Density) << c.Groups;
  }
  // MaxHeight is a plain field; the new limit takes effect once DensityChanged works the height
  // out again, here cutting 90 to 60.
  h.MaxHeight = 60;
  h.DensityChanged();
  EXPECT_EQ(h.Height(), 60) << "the maximum still limits a doubled height";
  // A height set by hand stays through density changes; the group row
  // doubles and halves it.
  h.MaxHeight = 10000;
  // The group row goes off first, so that the 40 set next is the height of a single row.
  SetHeaderOption(h, hoGroupView, false);
  h.SetHeight(40);
  tree.SetDensity(vdCompact);
  EXPECT_EQ(h.Height(), 40);
  SetHeaderOption(h, hoGroupView, true);
  EXPECT_EQ(h.Height(), 80);
  SetHeaderOption(h, hoGroupView, false);
  EXPECT_EQ(h.Height(), 40);
}

TEST(BraxelHeaderLayout, HeightPercentsOfTheWindow)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  TBxFixedAreaConstraints& fc = h.FixedAreaConstraints();
  // Without a window the limits wait for one.
  fc.SetMaxHeightPercent(10);
  h.SetHeight(50);
  EXPECT_EQ(h.Height(), 50);
  EXPECT_TRUE(h.RecalculatePending);
  // Setting the size runs the pending calculation: 10% of 300 is 30.
  tree.SetClientSize(200, 250); // 250 + the 50 px header = 300
  EXPECT_FALSE(h.RecalculatePending);
  EXPECT_EQ(h.Height(), 30);
  fc.SetMaxHeightPercent(0);
  // The header is now 30 px high, so the base is 250 + 30 = 280 and 20% of it is 56.
  fc.SetMinHeightPercent(20);
  EXPECT_EQ(h.Height(), 56) << "20% of the 280 px of window and header";
  h.SetHeight(20);
  // Only a lower bound is checked, because the header's own height is part of the base: at 56 px
  // the base is already 306.
  EXPECT_GE(h.Height(), 56);
  // A maximum below the minimum takes the minimum with it, and back.
  fc.SetMaxHeightPercent(5);
  EXPECT_EQ(fc.MinHeightPercent(), 5);
  fc.SetMinHeightPercent(30);
  EXPECT_EQ(fc.MaxHeightPercent(), 30);
  fc.SetMinWidthPercent(200);
  EXPECT_EQ(fc.MinWidthPercent(), 100) << "percentages end at 100";
}

TEST(BraxelHeaderLayout, FixedColumnsStayWithinTheirWidthPercents)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  // The first two columns become fixed and take 200 of the 300 px window; the 50% limit squeezes
  // them to 150 together.
  for (int w : {100, 100, 150})
    h.Columns().Add().SetWidth(w);
  h.Columns()[0].Options.Include(coFixed);
  h.Columns()[1].Options.Include(coFixed);
  tree.SetClientSize(300, 200);
  h.FixedAreaConstraints().SetMaxWidthPercent(50);
  EXPECT_EQ(h.Columns().FixedAreaWidth(), 150);
  EXPECT_EQ(h.Columns()[0].Width() + h.Columns()[1].Width(), 150);
  EXPECT_EQ(h.Columns()[2].Width(), 150) << "columns that scroll keep their width";
  // The scrolling column moves left to close up with the narrower fixed area.
  EXPECT_EQ(h.Columns()[2].Left, 150);
  // A wider window lets a minimum pull them wider again.
  h.FixedAreaConstraints().SetMaxWidthPercent(0);
  // At 300 px the 40% minimum is 120, below the present 150, so nothing changes until the window
  // grows to 600 and the minimum to 240.
  h.FixedAreaConstraints().SetMinWidthPercent(40);
  tree.SetClientSize(600, 200);
  EXPECT_EQ(h.Columns().FixedAreaWidth(), 240);
}

TEST(BraxelHeaderLayout, ScalingKeepsProportions)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  h.Columns().Add().SetWidth(80);
  h.Columns().Add().SetWidth(31);
  h.ScaleByRatio(3, 2);
  EXPECT_EQ(h.Columns()[0].Width(), 120);
  // 31 * 1.5 = 46.5 rounds up to 47.
  EXPECT_EQ(h.Columns()[1].Width(), 47);
  EXPECT_EQ(h.Height(), 38) << "the density's height at 1.5 times 25";
  h.SetHeight(30);
  // The first factor is horizontal, the second vertical: the height goes from 30 to 45, the widths
  // double.
  h.ScaleByFactors(2.0, 1.5);
  EXPECT_EQ(h.Height(), 45);
  EXPECT_EQ(h.Columns()[0].Width(), 240);
  // Scaling starts from the rounded 47, which gives 94, and not from the first width of 31, which
  // would give 93.
  EXPECT_EQ(h.Columns()[1].Width(), 94);
}

// The tree's own scaling reaches the header and its columns: by a ratio
// (with toAutoChangeScale), and by a new screen resolution, where lengths
// at their default follow the new resolution's defaults.
TEST(BraxelHeaderLayout, TheTreesScalingReachesTheHeader)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  h.Columns().Add().SetWidth(80);
  h.Columns().Add().SetWidth(31);
  h.Columns()[1].SetMaxWidth(300);
  tree.SetRootNodeCount(3);
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  // The option goes off first, to show that the same ChangeScale call leaves the column widths
  // alone without it.
  ao.Exclude(toAutoChangeScale);
  tree.TreeOptions().SetAutoOptions(ao);
  tree.ChangeScale(3, 2);
  EXPECT_EQ(h.Columns()[0].Width(), 80) << "only with toAutoChangeScale";
  ao.Include(toAutoChangeScale);
  tree.TreeOptions().SetAutoOptions(ao);
  tree.ChangeScale(3, 2);
  EXPECT_EQ(tree.DefaultNodeHeight(), 38u);
  EXPECT_EQ(h.Height(), 38);
  EXPECT_EQ(h.Columns()[0].Width(), 120);
  EXPECT_EQ(h.Columns()[1].Width(), 47);

  TBaseBraxelTree moved;
  TBxHeader& m = moved.Header();
  m.Columns().Add().SetWidth(80);
  m.Columns().Add().SetWidth(31);
  m.Columns()[1].SetMaxWidth(300);
  moved.SetRootNodeCount(3);
  // Doubles the resolution from 96 to 192 pixels per inch.
  moved.DoAutoAdjustLayout(2.0, 2.0);
  EXPECT_EQ(moved.PixelsPerInchValue(), 192);
  EXPECT_EQ(moved.DefaultNodeHeight(), 50u);
  EXPECT_EQ(moved.NodeHeight(moved.GetFirst()), 50u);
  // The root node counts its own height as well as the three rows, which makes four times 50.
  EXPECT_EQ(moved.RootNode()->TotalHeight, 4u * 50u) << "the totals follow the rows";
  EXPECT_EQ(moved.Indent, 36);
  EXPECT_EQ(moved.Margin, 8);
  EXPECT_EQ(m.Height(), 50);
  EXPECT_EQ(m.Columns().DefaultWidth, 100);
  // The maximum of 300 set by hand doubles to 600, while the first column's default maximum of
  // 10000 stays as it is.
  struct {
    TColumnIndex Column;
    int32_t Width, MinWidth, MaxWidth, Margin;
  } columns[] = {{0, 160, 20, 10000, 8}, {1, 62, 20, 600, 8}};
  for (auto& c : columns) {
    EXPECT_EQ(m.Columns()[c.Column].Width(), c.Width) << c.Column;
    EXPECT_EQ(m.Columns()[c.Column].MinWidth(), c.MinWidth) << c.Column;
    EXPECT_EQ(m.Columns()[c.Column].MaxWidth(), c.MaxWidth) << c.Column;
    EXPECT_EQ(m.Columns()[c.Column].Margin, c.Margin) << c.Column;
  }
  // Factors of 1 must change nothing; the doubling above is not applied a second time.
  moved.DoAutoAdjustLayout(1.0, 1.0);
  EXPECT_EQ(m.Columns()[0].Width(), 160);
  EXPECT_EQ(moved.DefaultNodeHeight(), 50u);
}

TEST(BraxelHeaderLayout, RightClickOnTheHeaderAsksForItsMenu)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  for (int w : {60, 60})
    h.Columns().Add().SetWidth(w);
  SetHeaderOption(h, hoVisible, true);
  tree.SetClientSize(200, 100);
  tree.SetRootNodeCount(3);
  // A selected row would show it if the click got through to the rows.
  tree.SetSelected(tree.GetFirst(), true);
  struct TAsked {
    PBraxelNode Node;
    TColumnIndex Column;
  };
  std::vector<TAsked> asked;
  tree.OnGetPopupMenu = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TBxPoint) {
    asked.push_back({n, c});
    return true;
  };
  std::vector<TBxMouseButton> clicks;
  h.OnHeaderClick = [&](TBxHeader*, const TBxHeader::THitInfo& hi) { clicks.push_back(hi.Button); };
  // A full click: the shift state holds the right button on the press and is empty on the release.
  auto rightClick = [&](int32_t x, int32_t y) {
    tree.WMButtonDown(mbRight, {ssRight}, x, y);
    tree.WMButtonUp(mbRight, {}, x, y);
  };
  // The columns cover 0 to 60 and 60 to 120, so x = 90 hits column 1, and y = 5 lies within the
  // header.
  rightClick(90, 5);
  // ASSERT stops the test here, since the lines below read asked[0].
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Node, nullptr);
  EXPECT_EQ(asked[0].Column, 1);
  EXPECT_EQ(clicks, std::vector<TBxMouseButton>{mbRight});
  EXPECT_TRUE(tree.IsSelected(tree.GetFirst())) << "the rows never see a press on the header";
  EXPECT_FALSE(tree.TreeStates().Contains(tsRightButtonDown));
  // The header's own menu comes first; past the last column there is none.
  std::vector<TColumnIndex> own;
  // Returning true settles the request, so the tree's OnGetPopupMenu is not asked again and its
  // count stays at 1.
  h.PopupMenu = [&](TBxHeader*, TColumnIndex c, TBxPoint) {
    own.push_back(c);
    return true;
  };
  rightClick(20, 5);
  // x = 150 lies past the last column's end at 120, so the handler gets NoColumn.
  rightClick(150, 5);
  EXPECT_EQ(own, (std::vector<TColumnIndex>{0, NoColumn}));
  EXPECT_EQ(asked.size(), 1u);
}

TEST(BraxelHeaderLayout, TheBottomEdgeDragsTheHeight)
{
  TBaseBraxelTree tree;
  TBxHeader& h = tree.Header();
  h.Columns().Add().SetWidth(100);
  SetHeaderOption(h, hoVisible, true);
  tree.SetClientSize(200, 150);
  // The drags below start at the bottom edge, so their coordinates depend on this height.
  ASSERT_EQ(h.Height(), 25);
  // The first value is the press, each later one a move, and the release comes at the last. x = 50
  // keeps clear of the column's own edge at 100.
  auto drag = [&](std::initializer_list<int32_t> ys) {
    auto y = ys.begin();
    tree.WMButtonDown(mbLeft, {ssLeft}, 50, *y);
    for (++y; y != ys.end(); ++y)
      tree.WMMouseMove({ssLeft}, 50, *y);
    tree.WMButtonUp(mbLeft, {}, 50, *(ys.end() - 1));
  };
  drag({25, 45});
  EXPECT_EQ(h.Height(), 25) << "only with hoHeightResize";
  // The refused drag must not turn into a column resize or a selection either.
  EXPECT_TRUE(h.Columns()[0].Width() == 100 && tree.SelectedCount() == 0);
  SetHeaderOption(h, hoHeightResize, true);
  std::vector<int32_t> moves;
  int after = 0;
  h.OnHeaderHeightTracking = [&](TBxHeader*, TBxPoint& p, TShiftState, bool&) { moves.push_back(p.Y); };
  h.OnAfterHeaderHeightTracking = [&](TBxHeader*) { ++after; };
  // The first move gives 45 - 25 = 20 and the edge follows to 45, so the second gives 50 - 45 = 5.
  drag({25, 45, 50});
  EXPECT_EQ(h.Height(), 50);
  EXPECT_TRUE(h.HeightFixed());
  EXPECT_EQ(moves, (std::vector<int32_t>{20, 5})) << "each move relative to the edge as it is then";
  // Called once for the whole drag, not for each move.
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(h.Busy());
  // The application may refuse, and the pointer shows the edge.
  h.OnCanSplitterResizeHeader = [](TBxHeader*, TBxPoint p, bool& allowed) { allowed = p.X > 100; };
  drag({50, 70});
  EXPECT_EQ(h.Height(), 50);
  tree.WMMouseMove({}, 150, 50);
  EXPECT_EQ(tree.Cursor(), crVSplit);
  // A double click on the edge drops to the minimum height.
  SetHeaderOption(h, hoHeightDblClickResize, true);
  tree.WMButtonDblClick(mbLeft, {ssLeft}, 150, 50);
  EXPECT_EQ(h.Height(), h.MinHeight);
}

} // namespace
