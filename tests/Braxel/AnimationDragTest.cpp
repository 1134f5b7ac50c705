// The animation driver's timing and the toggle step's pixel moves, on a fake
// clock; drag and drop over a tree: drop modes, targets, delayed expanding
// and the references a freed node leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

namespace {

// Drives the tree without a window or real time: a counter stands in for the clock, overridden
// paint hooks record the animation steps, and drag messages are sent by direct calls. The
// animation tests go from the step timing, through the pixel arithmetic of one step, to whole
// toggles, where they compare the strips that slide, the final scroll offset and the order of the
// events that follow. The drag tests share a fixture whose handlers note the drop modes and the
// node dropped on. Rows are 25 px high and the client area is 200 x 250, which the expected
// numbers rest on.
TEST(BraxelAnimation, StepSizesFollowStepsAndDuration)
{
  // Calls times StepSize gives Steps: 100 steps in 200 ms are 100 calls of size 1, two
  // milliseconds apart, while 1000 steps in 200 ms would need more than one call a millisecond and
  // become 200 calls of size 5.
  struct TCase {
    uint32_t Steps, Duration;
    int32_t StepSize;
    size_t Calls; // without the final call of size 0
  } cases[] = {{100, 200, 1, 100}, {1000, 200, 5, 200}, {10, 0, 0, 0}};
  for (const TCase& c : cases) {
    TBaseBraxelTree tree;
    int64_t clock = 0;
    // The clock advances one millisecond every second reading.
    tree.AnimationClock = [&] { return clock++ / 2; };
    std::vector<int32_t> sizes;
    TToggleAnimationData data;
    tree.Animate(
        c.Steps, c.Duration,
        [&](int32_t, int32_t size, TToggleAnimationData&) {
          sizes.push_back(size);
          return true;
        },
        data);
    // With no duration the callback is not called at all, not even with the closing 0, so there is
    // no first or last size to look at.
    if (c.Duration == 0) {
      EXPECT_TRUE(sizes.empty());
      continue;
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), c.StepSize) << c.Steps;
    EXPECT_EQ(sizes.back(), 0) << "a final call of size 0";
    // The closing call is taken off first. Reading the clock costs time as well, so up to a tenth
    // of the calls may be missing: 90 to 100 for the first case, 180 to 200 for the second.
    EXPECT_LE(sizes.size() - 1, c.Calls) << c.Steps;
    EXPECT_GE(sizes.size() - 1, c.Calls * 9 / 10) << c.Steps;
    EXPECT_FALSE(tree.TreeStates().Contains(tsInAnimation));
  }
}

TEST(BraxelAnimation, SecondRectangleFollowsTheScaleWithItsFraction)
{
  TBaseBraxelTree tree;
  TToggleAnimationData data;
  data.Mode1 = 1;
  data.Mode2 = 0;
  data.ScaleFactor = 0.5;
  std::vector<int32_t> moves;
  // Each step moves the second rectangle by 3 * 0.5 = 1.5 px. The exact totals 1.5, 3, 4.5 and 6
  // come out as 2, 3, 5 and 6, so the moves are 2, 1, 2, 1 and no pixel is lost. This works
  // because the same data is passed to each step; a fresh one would forget the fraction.
  for (int i = 0; i < 4; ++i) {
    int32_t before = data.Moved2;
    tree.ToggleAnimationStep(i, 3, data);
    moves.push_back(data.Moved2 - before);
  }
  EXPECT_EQ(moves, (std::vector<int32_t>{2, 1, 2, 1}));
  EXPECT_EQ(data.Moved1, 12);
  // Mode 2 keeps a rectangle still. The second one then moves the full 4 px, with ScaleFactor left
  // at its default.
  TToggleAnimationData still;
  still.Mode1 = 2;
  still.Mode2 = 1;
  tree.ToggleAnimationStep(0, 4, still);
  EXPECT_EQ(still.Moved2, 4);
  EXPECT_EQ(still.Moved1, 0);
}

// A tree that records each animation step it is asked to paint.
class TAnimatedTree : public TBaseBraxelTree {
public:
  std::vector<int32_t> Moves;
  // Moved1 is a running total, not the size of one step, so the recorded values must never fall
  // and the last one is the whole way travelled.
  void AnimationStepPaint(const TToggleAnimationData& data) override { Moves.push_back(data.Moved1); }
};

TEST(BraxelAnimation, ExpandingSlidesTheRowsBelow)
{
  TAnimatedTree tree;
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  // Sorting and scrolling are switched off so that the slide of the rows below is all that the
  // toggle does.
  ao.Exclude(toAutoSort);
  ao.Exclude(toAutoScrollOnExpand);
  tree.TreeOptions().SetAutoOptions(ao);
  tree.SetClientSize(200, 250);
  tree.SetAnimationDuration(100);
  tree.TreeOptions().SetAnimationOptions({toAnimatedToggle});
  int64_t clock = 0;
  tree.AnimationClock = [&] { return clock++; };
  tree.SetRootNodeCount(4);
  PBraxelNode first = tree.GetFirst();
  tree.SetChildCount(first, 3);
  tree.ToggleNode(first);
  ASSERT_FALSE(tree.Moves.empty());
  // Three rows of 25 px, less what the time left over cut short.
  EXPECT_LE(tree.Moves.back(), 75);
  EXPECT_GE(tree.Moves.back(), 60);
  EXPECT_TRUE(std::is_sorted(tree.Moves.begin(), tree.Moves.end()));
  // The collapse counts from 0 again, so the totals of the expansion have to go first.
  tree.Moves.clear();
  tree.ToggleNode(first);
  EXPECT_GE(tree.Moves.back(), 60) << "collapsing slides them back up";
  EXPECT_FALSE(tree.TreeStates().Contains(tsInAnimation));
}

// A tree that records the strips of each animated toggle, what the tree
// looked like while they moved, and the order of what followed.
class TStripTree : public TBaseBraxelTree {
public:
  std::vector<TToggleAnimationData> Runs; // the first step of each run
  std::vector<std::string> Log;
  // Set this before toggling; while it is null a run is logged as collapsed.
  PBraxelNode Watched = nullptr;
  bool RunStarts = false;
  // Called once before each run.
  void UpdateWindow() override { RunStarts = true; }
  void AnimationStepPaint(const TToggleAnimationData& data) override
  {
    // UpdateWindow arms the flag and the first step disarms it. A run therefore adds one entry to
    // Runs and one state entry to Log, taken while the node is still as the toggle found it, and
    // then a plain "step" for each paint.
    if (RunStarts) {
      RunStarts = false;
      Runs.push_back(data);
      Log.push_back(Watched && Expanded(Watched) ? "step (expanded)" : "step (collapsed)");
    }
    Log.push_back("step");
  }
};

// Rows of 25 px in a client area of 200 x 250, animated on a clock that
// ticks at each reading.
void SetUpToggling(TStripTree& tree, bool autoSort, bool autoScroll, int64_t& clock)
{
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  ao.Set(toAutoSort, autoSort);
  ao.Set(toAutoScrollOnExpand, autoScroll);
  tree.TreeOptions().SetAutoOptions(ao);
  tree.SetClientSize(200, 250);
  tree.SetAnimationDuration(100);
  // The tree keeps a reference to the caller's counter, so the counter must exist whenever the
  // tree reads the time. Each reading adds a millisecond, which makes an animation end without
  // real waiting.
  tree.AnimationClock = [&clock] { return clock++; };
}

// One toggle and what it should show. Rows counts the root nodes, Node is the index of the toggled
// one and Children its child count. Above, Advanced and AutoScroll switch the matching tree
// options, and Collapse means that the node starts expanded. The modes give the direction of a
// strip: 0 slides up, 1 slides down, 2 means no strip, and then R2 is not compared. Scale is the
// second strip's share of Distance. Offsets are zero or negative: -50 means the view is scrolled
// down by two rows.
struct TToggleCase {
  const char* Name;
  uint32_t Rows, Node, Children;
  bool Above, Advanced, AutoScroll, Collapse;
  int32_t OffsetBefore;
  TBxRect R1;
  uint8_t Mode1;
  TBxRect R2;
  uint8_t Mode2;
  int32_t Distance; // the leading strip's
  double Scale;
  int32_t OffsetAfter;
};

TEST(BraxelToggle, StripsAndScrollFollowTheView)
{
  auto strip = [](int32_t top, int32_t bottom) { return TBxRect::Make(0, top, 200, bottom); };
  const TBxRect none;
  // Node 2 lies at 50 to 75, so in the first case the rows from 75 down close a gap of 4 * 25 =
  // 100. With twelve children, 300 px, just 250 - 75 = 175 px below the node are visible, which
  // caps the distance at 175. In the advanced expansion of node 8, the strip above moves 76 and
  // the one below 76 * 24 / 76 = 24, together the 100 px of the four children.
  const TToggleCase cases[] = {
      {"collapse: the rows below slide up", 20, 2, 4, false, false, false, true, 0, strip(75, 250), 0, none, 2, 100, 0,
       0},
      {"collapse near the end: the rows above slide down as the view scrolls back", 10, 8, 4, false, true, false, true,
       -100, strip(0, 125), 1, none, 2, 100, 0, 0},
      {"children above, collapse: the rows above slide down, the node row stays", 20, 2, 4, true, false, false, true,
       -100, strip(0, 50), 1, none, 2, 51, 0, 0},
      {"children above, advanced collapse: the rest slides up", 20, 2, 4, true, true, false, true, -50, strip(0, 250),
       0, none, 2, 50, 0, 0},
      {"expand: the rows below slide down", 20, 2, 4, false, false, false, false, 0, strip(75, 250), 1, none, 2, 100, 0,
       0},
      {"expand that does not fit: the node becomes the top row", 20, 2, 12, false, false, true, false, 0,
       strip(75, 250), 1, none, 2, 175, 0, -50},
      {"advanced expand near the bottom: above slides up, below leaves", 20, 8, 4, false, true, true, false, 0,
       strip(0, 226), 0, strip(226, 250), 1, 76, 24.0 / 76.0, -75},
      {"children above: the rows above make room, the branch shows from its top", 20, 2, 4, true, false, true, false, 0,
       strip(0, 50), 0, none, 2, 50, 0, -50},
      {"children above, no auto scroll: the node row stays", 20, 2, 4, true, true, false, false, 0, strip(0, 50), 0,
       none, 2, 50, 0, -100},
      {"children above, advanced: below slides down, above slides up", 20, 2, 4, true, true, true, false, 0,
       strip(50, 250), 1, strip(0, 50), 0, 50, 1.0, -50},
      {"children above, room above: the node row stays", 20, 8, 4, true, true, true, false, 0, strip(0, 200), 0, none,
       2, 100, 0, -100},
      {"children above, too many to fit: the node row ends at the bottom", 20, 2, 12, true, true, true, false, 0,
       strip(50, 250), 1, strip(0, 50), 0, 175, 50.0 / 175.0, -125},
  };
  for (const TToggleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStripTree tree;
    int64_t clock = 0;
    SetUpToggling(tree, false, false, clock);
    TBxPaintOptions po = tree.TreeOptions().PaintOptions();
    po.Set(toChildrenAbove, c.Above);
    tree.TreeOptions().SetPaintOptions(po);
    // Animation and automatic scrolling stay off while the starting state is built. Otherwise
    // opening the node for a collapse case could add a run of its own or move the view.
    tree.TreeOptions().SetAnimationOptions({});
    tree.SetRootNodeCount(c.Rows);
    PBraxelNode node = tree.GetFirst();
    for (uint32_t i = 0; i < c.Node; ++i)
      node = tree.GetNextSibling(node);
    tree.SetChildCount(node, c.Children);
    tree.SetExpanded(node, c.Collapse);
    ASSERT_EQ(tree.Expanded(node), c.Collapse);
    TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
    ao.Set(toAutoScrollOnExpand, c.AutoScroll);
    tree.TreeOptions().SetAutoOptions(ao);
    TBxAnimationOptions an{toAnimatedToggle};
    if (c.Advanced)
      an.Include(toAdvancedAnimatedToggle);
    tree.TreeOptions().SetAnimationOptions(an);
    // The offset comes after the children are in place, because the height of the content limits
    // it: 10 rows and 4 children make 350 px, which allows -100 in a view of 250, while the 10
    // rows alone would allow none.
    tree.SetOffsetY(c.OffsetBefore);
    ASSERT_EQ(tree.OffsetY(), c.OffsetBefore);
    tree.Watched = node;
    tree.ToggleNode(node);
    // One toggle is one run, even when two strips move; they share the same data.
    ASSERT_EQ(tree.Runs.size(), 1u);
    const TToggleAnimationData& d = tree.Runs[0];
    EXPECT_EQ(d.R1.Top, c.R1.Top);
    EXPECT_EQ(d.R1.Bottom, c.R1.Bottom);
    EXPECT_EQ(d.Mode1, c.Mode1);
    EXPECT_EQ(d.Mode2, c.Mode2);
    if (c.Mode2 != 2) {
      EXPECT_EQ(d.R2.Top, c.R2.Top);
      EXPECT_EQ(d.R2.Bottom, c.R2.Bottom);
    }
    EXPECT_EQ(d.Distance, c.Distance);
    EXPECT_DOUBLE_EQ(d.ScaleFactor, c.Scale);
    // Two of the offsets traced: node 8 ends at 225 and its four children at 325, which is 75 past
    // the view, hence -75. With twelve children above node 2, its row moves to 350 to 375, and
    // -125 brings its lower edge to 250.
    EXPECT_EQ(tree.OffsetY(), c.OffsetAfter) << "where the view ends";
    EXPECT_EQ(tree.Expanded(node), !c.Collapse);
    // The first log entry holds the state at the first step, so it must still be the old one,
    // although the node has changed by the time ToggleNode returns.
    EXPECT_EQ(tree.Log.front(), c.Collapse ? "step (expanded)" : "step (collapsed)")
        << "the strips move before the node changes";
  }
}

// The rows slide first; then the children are sorted, the node reported
// expanded and the view scrolled.
TEST(BraxelToggle, FollowUpsComeAfterTheSlideInOrder)
{
  TStripTree tree;
  int64_t clock = 0;
  SetUpToggling(tree, true, true, clock);
  tree.TreeOptions().SetAnimationOptions({toAnimatedToggle});
  tree.SetRootNodeCount(20);
  PBraxelNode node = tree.GetFirst();
  for (int i = 0; i < 8; ++i)
    node = tree.GetNextSibling(node);
  // Node 8 lies at 200 to 225, so four children do not fit into the 250 px and the expansion has
  // to scroll. A node further up would leave no "scroll" in the log.
  tree.SetChildCount(node, 4);
  tree.Header().SetSortColumn(0);
  bool compared = false;
  tree.OnCompareNodes = [&](TBaseBraxelTree*, PBraxelNode a, PBraxelNode b, TColumnIndex, int32_t& r) {
    // The number of comparisons depends on the sort, so just the first is logged. Comparing by
    // Index keeps the children in the order they have.
    if (!compared)
      tree.Log.push_back("sort");
    compared = true;
    r = static_cast<int32_t>(a->Index) - static_cast<int32_t>(b->Index);
  };
  tree.OnExpanded = [&](TBaseBraxelTree*, PBraxelNode) { tree.Log.push_back("expanded"); };
  tree.OnCollapsed = [&](TBaseBraxelTree*, PBraxelNode) { tree.Log.push_back("collapsed"); };
  tree.OnScroll = [&](TBaseBraxelTree*, int32_t, int32_t) { tree.Log.push_back("scroll"); };
  tree.Watched = node;
  tree.ToggleNode(node);
  // The number of steps depends on the clock, so neighbouring repeats are merged into one. A step
  // painted after the sort would still stand out, because entries that are not neighbours are
  // kept.
  tree.Log.erase(std::unique(tree.Log.begin(), tree.Log.end()), tree.Log.end());
  EXPECT_EQ(tree.Log, (std::vector<std::string>{"step (collapsed)", "step", "sort", "expanded", "scroll"}));
  tree.Log.clear();
  tree.ToggleNode(node);
  tree.Log.erase(std::unique(tree.Log.begin(), tree.Log.end()), tree.Log.end());
  ASSERT_FALSE(tree.Log.empty());
  EXPECT_EQ(tree.Log.front(), "step (expanded)") << "the children still show while the rows slide";
  EXPECT_EQ(tree.Log.back(), "collapsed");
}

// The tree is handed a pointer to Rec, so Rec is declared first and destroyed last. The handlers
// capture this, so a copied or moved fixture would leave them pointing at the old one.
struct TDragFixture {
  TVantrelRecordingCanvas Rec;
  TCustomBraxelStringTree Tree;
  std::vector<TDropMode> Modes;
  int Drops = 0;
  PBraxelNode DroppedOn = nullptr;
  TDragFixture()
  {
    Tree.SetPaintCanvas(&Rec);
    Tree.SetClientSize(200, 250);
    TBxAutoOptions ao = Tree.TreeOptions().AutoOptions();
    ao.Exclude(toAutoSort);
    Tree.TreeOptions().SetAutoOptions(ao);
    Tree.OnGetText = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTextType, std::string& t) { t = "ab"; };
    Tree.SetRootNodeCount(5);
    Tree.OnDragOver = [this](TBaseBraxelTree*, void*, TShiftState, TBxDragState, TBxPoint, TDropMode m, bool& a) {
      Modes.push_back(m);
      // The handler accepts the drop through the reference parameter.
      a = true;
    };
    Tree.OnDragDrop = [this](TBaseBraxelTree* t, void*, TShiftState, TBxPoint, TDropMode) {
      ++Drops;
      // The target has to be read inside the handler, because the tree clears it once the drop is
      // done.
      DroppedOn = t->DropTargetNode;
    };
  }
};

TEST(BraxelDragDrop, ModesTargetsAndExpanding)
{
  TDragFixture f;
  int source = 0;
  // The second row spans 25 to 50. At x = 150 the height decides: 27 is near the top and gives
  // dmAbove, while 37 and 38, around the middle, give dmBelow. At x = 30 the same height of 37
  // gives dmOnNode. The five rows end at 125, so 240 hits nothing.
  struct TCase {
    int32_t X, Y;
    TDropMode Mode;
  } cases[] = {{150, 27, dmAbove}, {150, 37, dmBelow}, {150, 38, dmBelow}, {30, 37, dmOnNode}, {150, 240, dmNowhere}};
  for (const TCase& c : cases) {
    f.Modes.clear();
    f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{c.X, c.Y});
    EXPECT_EQ(f.Tree.LastDropMode, c.Mode) << c.X << "," << c.Y;
    EXPECT_EQ(f.Modes.size(), 2u) << "the drag-over event fires twice a message";
  }
  // Resting on a collapsed node with children expands it on the timer's tick.
  PBraxelNode second = f.Tree.GetNextSibling(f.Tree.GetFirst());
  f.Tree.SetChildCount(second, 2);
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{150, 30});
  EXPECT_EQ(f.Tree.DropTargetNode, second);
  // The tick is delivered by hand, so the test does not wait for the delay.
  f.Tree.TimerTick(ExpandTimer);
  EXPECT_TRUE(f.Tree.Expanded(second));
  // A drop after the pointer left still sees the last target.
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{150, 5});
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragLeave, TBxPoint{150, 5});
  EXPECT_EQ(f.Tree.DropTargetNode, nullptr);
  // Leaving cleared DropTargetNode, but LastDropTarget still holds the first node. The drop puts
  // it back for the handler and clears it again afterwards.
  f.Tree.DragDrop(&source, {}, TBxPoint{150, 5});
  EXPECT_EQ(f.Drops, 1);
  EXPECT_EQ(f.DroppedOn, f.Tree.GetFirst());
  EXPECT_EQ(f.Tree.DropTargetNode, nullptr);
}

TEST(BraxelDragDrop, FreedNodesLeaveTheDragAndTheLastTarget)
{
  TDragFixture f;
  PBraxelNode first = f.Tree.GetFirst(), second = f.Tree.GetNextSibling(first);
  f.Tree.DragNodes = {first, second};
  int source = 0;
  // Entering and leaving the first row makes it the remembered target, with no current one.
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{150, 5});
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragLeave, TBxPoint{150, 5});
  EXPECT_EQ(f.Tree.LastDropTarget, first);
  // Deleting must remove the node from both places that hold a bare pointer to it, the dragged
  // nodes and the remembered target; the second node stays in the drag.
  f.Tree.DeleteNode(first);
  EXPECT_EQ(f.Tree.DragNodes, (std::vector<PBraxelNode>{second}));
  EXPECT_EQ(f.Tree.LastDropTarget, nullptr);
  f.Tree.DragDrop(&source, {}, TBxPoint{150, 5});
  EXPECT_EQ(f.DroppedOn, nullptr) << "the freed target is not restored for the drop";
}

} // namespace
