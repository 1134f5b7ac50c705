// Sorting against std::stable_sort on the same keys, and the check-state
// rules as tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

#include "Braxel/Braxel.Core.h"

namespace {

// Sorting is checked by giving nodes integer keys, sorting through the tree's compare event and
// comparing the resulting sibling order with an order worked out independently. Children snapshots
// a chain as a vector of node pointers, and ExpectValidChain verifies the links behind it, so a
// correct order with broken back links still fails. The check-state half starts with two tables
// and then uses a fixture of one parent and three children, whose event handlers log nodes into
// vectors so that both the final states and the order of notifications can be compared.
int& Key(TBaseBraxelTree& tree, PBraxelNode n)
{
  // The reference points into the node's own data, so writing through it stores the key. The node
  // data must therefore hold at least an int.
  return *static_cast<int*>(tree.GetNodeData(n));
}

// The snapshot keeps the order at the time of the call, so it can be compared after a sort has
// relinked the nodes. A parent without children gives an empty vector.
std::vector<PBraxelNode> Children(PBraxelNode parent)
{
  std::vector<PBraxelNode> out;
  for (PBraxelNode c = parent->FirstChild; c; c = c->NextSibling)
    out.push_back(c);
  return out;
}

// Walks forward and checks each node's index and back link, then the count and the last child. In
// an empty chain prev stays null, so LastChild must be null and ChildCount 0. A failing ASSERT
// leaves this helper but not the calling test.
void ExpectValidChain(PBraxelNode parent)
{
  uint32_t i = 0;
  PBraxelNode prev = nullptr;
  for (PBraxelNode c = parent->FirstChild; c; c = c->NextSibling, ++i) {
    ASSERT_EQ(c->Index, i);
    ASSERT_EQ(c->PrevSibling, prev);
    prev = c;
  }
  ASSERT_EQ(i, parent->ChildCount);
  ASSERT_EQ(parent->LastChild, prev);
}

TEST(Sorting, SiblingChainsMatchStableSortInBothDirections)
{
  // The fixed seed repeats the same keys on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (uint32_t n : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    for (TSortDirection dir : {sdAscending, sdDescending}) {
      TBaseBraxelTree tree;
      tree.SetRootNodeCount(n);
      for (PBraxelNode c : Children(tree.RootNode()))
        Key(tree, c) = static_cast<int>(rng() % 7); // many duplicates
      int compared = 0;
      // The sign of r orders the pair. Keys lie between 0 and 6, so the subtraction cannot
      // overflow.
      tree.OnCompareNodes = [&](TBaseBraxelTree* t, PBraxelNode a, PBraxelNode b, TColumnIndex column, int32_t& r) {
        EXPECT_EQ(column, 3);
        ++compared;
        r = Key(*t, a) - Key(*t, b);
      };
      // Taken before the sort, because stability is judged against the original order. Descending
      // uses > instead of reversing the result, so equal keys keep their order both ways: 2a, 1,
      // 2b becomes 2a, 2b, 1.
      std::vector<PBraxelNode> expected = Children(tree.RootNode());
      std::stable_sort(expected.begin(), expected.end(), [&](PBraxelNode a, PBraxelNode b) {
        return dir == sdAscending ? Key(tree, a) < Key(tree, b) : Key(tree, a) > Key(tree, b);
      });
      tree.Sort(nullptr, 3, dir);
      EXPECT_EQ(Children(tree.RootNode()), expected) << n << " nodes";
      ExpectValidChain(tree.RootNode());
      // With no pair to compare, the event must not fire at all.
      if (n < 2) {
        EXPECT_EQ(compared, 0);
      }
    }
  }
}

TEST(Sorting, SortTreeSortsEveryBranchButSkipsCollapsedOnesWithAutoSort)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(3);
  for (PBraxelNode c : Children(tree.RootNode())) {
    // Indices 0, 1, 2 get keys 3, 2, 1 on both levels, so an ascending sort has to reverse a chain
    // and an untouched one is easy to recognise.
    Key(tree, c) = 3 - static_cast<int>(c->Index);
    tree.SetChildCount(c, 3);
    for (PBraxelNode g : Children(c))
      Key(tree, g) = 3 - static_cast<int>(g->Index);
  }
  tree.OnCompareNodes = [](TBaseBraxelTree* t, PBraxelNode a, PBraxelNode b, TColumnIndex, int32_t& r) {
    r = Key(*t, a) - Key(*t, b);
  };
  PBraxelNode first = tree.RootNode()->FirstChild;
  // Only this branch is expanded. It happens before OnStartOperation is set, so nothing it starts
  // ends up in ops.
  tree.ToggleNode(first); // sorted on expanding (automatic sort is on by default)
  std::vector<TBxOperationKind> ops;
  tree.OnStartOperation = [&](TBaseBraxelTree*, TBxOperationKind k) { ops.push_back(k); };
  tree.SortTree(0, sdAscending);
  for (PBraxelNode c : Children(tree.RootNode())) {
    std::vector<int> keys;
    for (PBraxelNode g : Children(c))
      keys.push_back(Key(tree, g));
    // The expanded branch reads 1, 2, 3; the two collapsed ones still hold their initial 3, 2, 1.
    std::vector<int> want = tree.Expanded(c) ? std::vector<int>{1, 2, 3} : std::vector<int>{3, 2, 1};
    EXPECT_EQ(keys, want);
  }
  EXPECT_EQ(Key(tree, tree.RootNode()->FirstChild), 1);
  EXPECT_EQ(ops.front(), okSortTree);

  ops.clear();
  // Neither an invalid column nor, below, a tree with a single node may start an operation.
  tree.SortTree(InvalidColumn, sdAscending);
  EXPECT_TRUE(ops.empty());
  TBaseBraxelTree one;
  one.SetRootNodeCount(1);
  one.OnStartOperation = [&](TBaseBraxelTree*, TBxOperationKind k) { ops.push_back(k); };
  one.SortTree(0, sdAscending);
  EXPECT_TRUE(ops.empty());
}

TEST(Sorting, AFailingComparisonLeavesTheOldChainAndLowersTheCounters)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(50);
  std::vector<PBraxelNode> before = Children(tree.RootNode());
  int calls = 0;
  // Throws on the 60th comparison, in the middle of the sort. Until then r = 1 puts the first node
  // of each pair after the second, so a partly applied order would show up against the saved one.
  tree.OnCompareNodes = [&](TBaseBraxelTree*, PBraxelNode, PBraxelNode, TColumnIndex, int32_t& r) {
    if (++calls == 60)
      throw std::runtime_error("compare failed");
    r = 1;
  };
  EXPECT_THROW(tree.Sort(nullptr, 0, sdAscending), std::runtime_error);
  EXPECT_EQ(Children(tree.RootNode()), before);
  ExpectValidChain(tree.RootNode());
  EXPECT_FALSE(tree.OperationCanceled());
  // The handler throws at exactly 60, so without this reset the second sort would count on from
  // there and not fail.
  calls = 0;
  EXPECT_THROW(tree.SortTree(0, sdAscending), std::runtime_error);
  // SortTree must also lower the update counter when an exception passes through it.
  EXPECT_EQ(tree.UpdateCount(), 0u);
}

// ---- Check states -----------------------------------------------------------------------

TEST(CheckStates, NextStateAndImageIndexTables)
{
  TBaseBraxelTree tree;
  // Pressed and normal starting states lead to a normal state. Tri-state boxes cycle unchecked,
  // checked, mixed, unchecked; a plain box goes from mixed to checked, and a checked radio button
  // stays checked.
  struct {
    TCheckType type;
    TCheckState from, to;
  } next[] = {
      {ctTriStateCheckBox, csUncheckedPressed, csCheckedNormal},
      {ctTriStateCheckBox, csCheckedNormal, csMixedNormal},
      {ctTriStateCheckBox, csMixedPressed, csUncheckedNormal},
      {ctCheckBox, csCheckedPressed, csUncheckedNormal},
      {ctCheckBox, csMixedNormal, csCheckedNormal},
      {ctRadioButton, csCheckedNormal, csCheckedNormal},
      {ctRadioButton, csUncheckedNormal, csCheckedNormal},
  };
  for (auto& c : next)
    EXPECT_EQ(tree.NextCheckState(c.type, c.from), c.to) << int(c.type) << " " << int(c.from);

  tree.SetRootNodeCount(1);
  PBraxelNode n = tree.RootNode()->FirstChild;
  struct {
    TCheckType type;
    TCheckState state;
    bool disabled, hot;
    int index;
  } images[] = {
      {ctNone, csCheckedNormal, false, false, -1},        {ctCheckBox, csCheckedNormal, true, false, 16},
      {ctRadioButton, csUncheckedNormal, false, true, 2}, {ctTriStateCheckBox, csMixedPressed, false, false, 19},
      {ctRadioButton, csMixedNormal, false, false, 17},   {ctCheckBox, csUncheckedPressed, false, true, 11},
  };
  // One node serves all rows, so each row sets all four inputs again, including clearing HotNode.
  // The fields are written directly, which keeps SetCheckState and its propagation out of this
  // table.
  for (auto& c : images) {
    n->CheckType = c.type;
    n->CheckState = c.state;
    n->States.Set(vsDisabled, c.disabled);
    tree.HotNode = c.hot ? n : nullptr;
    EXPECT_EQ(tree.CheckImageIndex(n, ctNone, csUncheckedNormal, true), c.index);
  }
  EXPECT_EQ(PressedCheckState(csMixedNormal), csMixedPressed);
  EXPECT_EQ(NormalCheckState(csCheckedPressed), csCheckedNormal);
}

// A tri-state parent with three check box children. Checked logs OnChecked in the order of
// arrival; Asked fills only once Refuse has installed its handler.
class CheckFamily : public ::testing::Test {
protected:
  TBaseBraxelTree Tree;
  PBraxelNode Parent = nullptr;
  std::vector<PBraxelNode> Kids;
  std::vector<PBraxelNode> Checked;
  std::vector<PBraxelNode> Asked;

  void SetUp() override
  {
    Tree.SetRootNodeCount(1);
    Parent = Tree.RootNode()->FirstChild;
    Tree.SetChildCount(Parent, 3);
    Parent->CheckType = ctTriStateCheckBox;
    Kids = {Parent->FirstChild, Parent->FirstChild->NextSibling, Parent->LastChild};
    for (PBraxelNode k : Kids)
      k->CheckType = ctCheckBox;
    Tree.OnChecked = [this](TBaseBraxelTree*, PBraxelNode n) { Checked.push_back(n); };
  }
  // Refuses one child, or with nullptr every node except Parent. For other nodes allowed keeps the
  // value the tree passed in. Naming Parent itself would allow it, since the result is n ==
  // Parent.
  void Refuse(PBraxelNode who)
  {
    Tree.OnChecking = [this, who](TBaseBraxelTree*, PBraxelNode n, TCheckState&, bool& allowed) {
      Asked.push_back(n);
      if (n == who || who == nullptr)
        allowed = n == Parent;
    };
  }
};

TEST_F(CheckFamily, CheckingTheParentChecksEveryChild)
{
  Tree.SetCheckState(Parent, csCheckedNormal);
  for (PBraxelNode k : Kids)
    EXPECT_EQ(k->CheckState, csCheckedNormal);
  EXPECT_EQ(Parent->CheckState, csCheckedNormal);
  // When the change starts at the parent, the children report first and the parent last.
  EXPECT_EQ(Checked, (std::vector<PBraxelNode>{Kids[0], Kids[1], Kids[2], Parent}));
  EXPECT_FALSE(Tree.TreeStates().Contains(tsCheckPropagation));
}

TEST_F(CheckFamily, ARefusingChildMakesTheParentMixed)
{
  // Two children accept and one stays unchecked, so the parent cannot keep the checked state it
  // was asked for.
  Refuse(Kids[1]);
  Tree.SetCheckState(Parent, csCheckedNormal);
  EXPECT_EQ(Kids[1]->CheckState, csUncheckedNormal);
  EXPECT_EQ(Parent->CheckState, csMixedNormal);
}

TEST_F(CheckFamily, UncheckingWhenAllChildrenRefuseKeepsTheParentChecked)
{
  // The family has to be checked before the refusals are installed, otherwise there would be
  // nothing to refuse unchecking.
  Tree.SetCheckState(Parent, csCheckedNormal);
  Refuse(nullptr);
  Tree.SetCheckState(Parent, csUncheckedNormal);
  // The parent itself was allowed to change, but all three children stayed checked and its state
  // follows theirs.
  EXPECT_EQ(Parent->CheckState, csCheckedNormal);
}

TEST_F(CheckFamily, TheLastChildCompletesTheParentButNeverTheRoot)
{
  Tree.SetCheckState(Kids[0], csCheckedNormal);
  Tree.SetCheckState(Kids[1], csCheckedNormal);
  EXPECT_EQ(Parent->CheckState, csMixedNormal);
  // Drops the notifications of the first two children, so the log below covers just the completing
  // step.
  Checked.clear();
  Tree.SetCheckState(Kids[2], csCheckedNormal);
  EXPECT_EQ(Parent->CheckState, csCheckedNormal);
  // When the change starts at a child, the parent reports before that child, the reverse of
  // checking the parent.
  EXPECT_EQ(Checked, (std::vector<PBraxelNode>{Parent, Kids[2]}));
  EXPECT_EQ(Tree.RootNode()->CheckState, csUncheckedNormal);
}

TEST_F(CheckFamily, DisabledChildrenAndPlainParents)
{
  Kids[2]->States.Include(vsDisabled);
  Tree.SetCheckState(Parent, csCheckedNormal);
  EXPECT_EQ(Kids[2]->CheckState, csUncheckedNormal);
  EXPECT_EQ(Parent->CheckState, csMixedNormal);
  Tree.SetCheckState(Kids[2], csCheckedNormal); // disabled: no change
  EXPECT_EQ(Kids[2]->CheckState, csUncheckedNormal);

  // As a plain check box the parent no longer follows its children. Kids[0] really changes here
  // while Kids[1] stays checked, which would make a tri-state parent mixed.
  Parent->CheckType = ctCheckBox;
  Parent->CheckState = csUncheckedNormal;
  Tree.SetCheckState(Kids[0], csUncheckedNormal);
  EXPECT_EQ(Parent->CheckState, csUncheckedNormal);
}

TEST_F(CheckFamily, RadioSiblingsAndReadOnly)
{
  for (PBraxelNode k : Kids)
    k->CheckType = ctRadioButton;
  Tree.SetCheckState(Kids[0], csCheckedNormal);
  Tree.SetCheckState(Kids[2], csCheckedNormal);
  EXPECT_EQ(Kids[0]->CheckState, csUncheckedNormal);
  EXPECT_EQ(Kids[2]->CheckState, csCheckedNormal);
  // Kids[0] is logged for its own checking only; being unchecked by its sibling adds no entry.
  EXPECT_EQ(Checked, (std::vector<PBraxelNode>{Kids[0], Kids[2]}));
  EXPECT_EQ(Parent->CheckState, csUncheckedNormal); // radio buttons are not counted

  TBxMiscOptions m = Tree.TreeOptions().MiscOptions();
  m.Include(toReadOnly);
  Tree.TreeOptions().SetMiscOptions(m);
  // Used here for its log: an empty Asked shows that a read-only tree turns the change down before
  // asking the application.
  Refuse(nullptr);
  Tree.SetCheckState(Kids[1], csCheckedNormal);
  EXPECT_EQ(Kids[1]->CheckState, csUncheckedNormal);
  EXPECT_TRUE(Asked.empty());
}

TEST_F(CheckFamily, AFailingHandlerClearsTheCheckingFlag)
{
  // Replaces the fixture's logging handler. A child's change also updates the parent, so both
  // nodes are checked for a leftover flag.
  Tree.OnChecked = [](TBaseBraxelTree*, PBraxelNode) { throw std::runtime_error("handler failed"); };
  EXPECT_THROW(Tree.SetCheckState(Kids[0], csCheckedNormal), std::runtime_error);
  for (PBraxelNode n : {Parent, Kids[0]})
    EXPECT_FALSE(n->States.Contains(vsChecking));
  EXPECT_FALSE(Tree.TreeStates().Contains(tsCheckPropagation));
}

TEST_F(CheckFamily, CheckedWalksNeverReturnTheirStart)
{
  // Checking two of three children leaves the parent mixed, so the walk for checked nodes skips it
  // and the search for mixed ones finds it.
  Tree.SetCheckState(Kids[0], csCheckedNormal);
  Tree.SetCheckState(Kids[2], csCheckedNormal);
  std::vector<PBraxelNode> found;
  for (PBraxelNode n : Tree.CheckedNodes(csCheckedNormal))
    found.push_back(n);
  EXPECT_EQ(found, (std::vector<PBraxelNode>{Kids[0], Kids[2]}));
  EXPECT_EQ(Tree.GetNextChecked(Kids[2]), nullptr);
  EXPECT_EQ(Tree.GetFirstChecked(csMixedNormal), Parent);
}

} // namespace
