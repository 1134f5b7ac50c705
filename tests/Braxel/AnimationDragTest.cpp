// The animation driver's timing and the toggle step's pixel moves, on a fake
// clock; drag and drop over a tree: drop modes, targets, delayed expanding
// and the references a freed node leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

namespace {

TEST(BraxelAnimation, StepSizesFollowStepsAndDuration)
{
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
    tree.Animate(c.Steps, c.Duration,
                 [&](int32_t, int32_t size, TToggleAnimationData&) {
                   sizes.push_back(size);
                   return true;
                 },
                 data);
    if (c.Duration == 0) {
      EXPECT_TRUE(sizes.empty());
      continue;
    }
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.front(), c.StepSize) << c.Steps;
    EXPECT_EQ(sizes.back(), 0) << "a final call of size 0";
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
  for (int i = 0; i < 4; ++i) {
    int32_t before = data.Moved2;
    tree.ToggleAnimationStep(i, 3, data);
    moves.push_back(data.Moved2 - before);
  }
  EXPECT_EQ(moves, (std::vector<int32_t>{2, 1, 2, 1}));
  EXPECT_EQ(data.Moved1, 12);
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
  void AnimationStepPaint(const TToggleAnimationData& data) override { Moves.push_back(data.Moved1); }
};

TEST(BraxelAnimation, ExpandingSlidesTheRowsBelow)
{
  TAnimatedTree tree;
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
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
  tree.Moves.clear();
  tree.ToggleNode(first);
  EXPECT_GE(tree.Moves.back(), 60) << "collapsing slides them back up";
  EXPECT_FALSE(tree.TreeStates().Contains(tsInAnimation));
}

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
    Tree.OnGetText = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TVSTTextType, std::string& t) { t = "ab"; };
    Tree.SetRootNodeCount(5);
    Tree.OnDragOver = [this](TBaseBraxelTree*, void*, TShiftState, TBxDragState, TBxPoint, TDropMode m, bool& a) {
      Modes.push_back(m);
      a = true;
    };
    Tree.OnDragDrop = [this](TBaseBraxelTree* t, void*, TShiftState, TBxPoint, TDropMode) {
      ++Drops;
      DroppedOn = t->DropTargetNode;
    };
  }
};

TEST(BraxelDragDrop, ModesTargetsAndExpanding)
{
  TDragFixture f;
  int source = 0;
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
  f.Tree.TimerTick(ExpandTimer);
  EXPECT_TRUE(f.Tree.Expanded(second));
  // A drop after the pointer left still sees the last target.
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{150, 5});
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragLeave, TBxPoint{150, 5});
  EXPECT_EQ(f.Tree.DropTargetNode, nullptr);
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
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragMove, TBxPoint{150, 5});
  f.Tree.DragEnterMoveLeave(&source, {}, dsDragLeave, TBxPoint{150, 5});
  EXPECT_EQ(f.Tree.LastDropTarget, first);
  f.Tree.DeleteNode(first);
  EXPECT_EQ(f.Tree.DragNodes, (std::vector<PBraxelNode>{second}));
  EXPECT_EQ(f.Tree.LastDropTarget, nullptr);
  f.Tree.DragDrop(&source, {}, TBxPoint{150, 5});
  EXPECT_EQ(f.DroppedOn, nullptr) << "the freed target is not restored for the drop";
}

} // namespace
