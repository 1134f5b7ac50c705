// The node model against a plain recursive tree: after every random change
// the totals, the orders of every walk, the row under each position and the
// visible count must agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "BraxelTestSupport.h"

namespace {

using braxeltest::MultiSelect;
using braxeltest::NoAutoSort;

// One node of the model. Kids own the branch below, while Node and Parent only point: Node at the
// counterpart in the tree under test, Parent at the owner of the vector this node sits in.
struct TModelNode {
  PBraxelNode Node = nullptr;
  // Null for the model's root alone, which is how Unlink tells the root from other parents.
  TModelNode* Parent = nullptr;
  std::vector<std::unique_ptr<TModelNode>> Kids;
  // The root keeps this 25, and CheckAgainstModel subtracts it again; added nodes take the tree's
  // default height instead.
  uint32_t Height = 25;
  bool Expanded = false;
  bool Filtered = false;
};

// The reference the tree is measured against. It caches nothing: counts, heights and orders are
// worked out anew by recursion on each call, so a total the tree updates incrementally cannot be
// wrong in the same way here.
class TModel {
public:
  // Recognised by its address in Height and Rows, and top-level nodes point back to it, so the
  // model has to stay where it was built. Its Expanded flag stays false although its children do
  // show.
  TModelNode Root;
  bool ShowFiltered = false;

  // A node's own flag hides it only while filtered nodes are not shown. ShowFiltered has to follow
  // the tree's toShowFilteredNodes, which Step switches together with it.
  bool EffFiltered(const TModelNode* m) const { return m->Filtered && !ShowFiltered; }
  // Counts m itself too, like TotalCount: a leaf gives 1, a root with three leaves gives 4.
  uint32_t Count(const TModelNode* m) const
  {
    uint32_t c = 1;
    for (auto& k : m->Kids)
      c += Count(k.get());
    return c;
  }
  // Filtering takes away only the node's own height, while collapsing takes away everything below
  // it. An expanded node with two children, all 25 high, gives 75, or 50 when it is filtered, or
  // 25 when it is collapsed instead.
  uint32_t Height(const TModelNode* m) const
  {
    uint32_t h = EffFiltered(m) ? 0 : m->Height;
    // The root is let through by address, since it is never marked as expanded.
    if (m->Expanded || m == &Root)
      for (auto& k : m->Kids)
        h += Height(k.get());
    return h;
  }
  // Lists everything below m, whether expanded, filtered or not, but leaves m out, so the root
  // never turns up in a list. With post set a node follows its branch, which is the order of
  // toChildrenAbove.
  void PreOrder(const TModelNode* m, std::vector<PBraxelNode>& out, bool post) const
  {
    for (auto& k : m->Kids) {
      if (!post)
        out.push_back(k->Node);
      PreOrder(k.get(), out, post);
      if (post)
        out.push_back(k->Node);
    }
  }
  // The rows a user would see, in the same two orders as PreOrder. A collapsed node ends the
  // descent, but a filtered one does not: its row is left out and its children are still visited.
  void Rows(const TModelNode* m, std::vector<const TModelNode*>& out, bool post) const
  {
    if (m != &Root && !m->Expanded)
      return;
    for (auto& k : m->Kids) {
      if (!post && !EffFiltered(k.get()))
        out.push_back(k.get());
      Rows(k.get(), out, post);
      if (post && !EffFiltered(k.get()))
        out.push_back(k.get());
    }
  }
  // Collects pointers that may be changed, parents before their descendants. They stay valid when
  // a Kids vector grows, because the nodes live on the heap and only their owners move.
  void All(TModelNode* m, std::vector<TModelNode*>& out)
  {
    for (auto& k : m->Kids) {
      out.push_back(k.get());
      All(k.get(), out);
    }
  }
  // Takes m out of its parent and hands its ownership to holder, so the caller decides whether the
  // branch dies or is put in elsewhere. m must not be the root. Its Parent still names the old
  // parent afterwards, so a caller that keeps m has to set it.
  static void Unlink(TModelNode* m, std::unique_ptr<TModelNode>& holder)
  {
    auto& kids = m->Parent->Kids;
    auto it = std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.get() == m; });
    // Ownership has to leave the vector before the erase, which would otherwise destroy m and its
    // whole branch.
    holder = std::move(*it);
    kids.erase(it);
    // A parent left without children is no longer expanded.
    if (kids.empty() && m->Parent->Parent)
      m->Parent->Expanded = false;
  }
};

// Keeps a tree and its model in step: Step makes the same random change to both, and
// CheckAgainstModel compares them. Both are new for each test, as googletest builds a fixture
// object per test.
class TModelTest : public ::testing::Test {
protected:
  TBaseBraxelTree Tree;
  TModel Model;
  // The fixed seed makes a failing step number come back on the next run. Another standard library
  // may still give other steps, since it is free to map the generator's values to a range in its
  // own way.
  std::mt19937 Rng{12345};

  // Ties the two roots together, so that the root can be passed to the tree's methods and to
  // CheckLinks like any other node.
  void SetUp() override { Model.Root.Node = Tree.RootNode(); }

  // A number from 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest value;
  // callers therefore test for empty lists first.
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(Rng); }

  // Walks the tree's sibling chain side by side with the model's Kids and goes down into each
  // child. Links, index, totals and the expanded flag must all agree at each level, also inside
  // collapsed branches.
  void CheckLinks(PBraxelNode n, const TModelNode* m)
  {
    ASSERT_EQ(n->ChildCount, m->Kids.size());
    PBraxelNode c = n->FirstChild;
    PBraxelNode prev = nullptr;
    for (size_t i = 0; i < m->Kids.size(); ++i) {
      // Compared before anything is read through c, so a chain that ends too early fails here and
      // not on a null pointer.
      ASSERT_EQ(c, m->Kids[i]->Node);
      ASSERT_EQ(c->Index, i);
      ASSERT_EQ(c->Parent, n);
      ASSERT_EQ(c->PrevSibling, prev);
      ASSERT_EQ(c->TotalCount, Model.Count(m->Kids[i].get()));
      ASSERT_EQ(c->TotalHeight, Model.Height(m->Kids[i].get()));
      ASSERT_EQ(Tree.Expanded(c), m->Kids[i]->Expanded);
      CheckLinks(c, m->Kids[i].get());
      prev = c;
      c = c->NextSibling;
    }
    // The chain must end exactly after the last model child. With no children this also requires
    // FirstChild and LastChild to be null.
    ASSERT_EQ(c, nullptr);
    ASSERT_EQ(n->LastChild, prev);
  }

  // Compares the structure first and then what is derived from it. It switches toChildrenAbove on
  // the way and turns it off again at the end, so the next random step starts with parents above
  // their children.
  void CheckAgainstModel()
  {
    // A failed ASSERT leaves only the function it stands in; the wrapper makes this function stop
    // as well, before it walks a tree whose links are broken.
    ASSERT_NO_FATAL_FAILURE(CheckLinks(Tree.RootNode(), &Model.Root));
    ASSERT_EQ(Tree.RootNode()->TotalCount, Model.Count(&Model.Root));
    // The root's own height counts in its total but is no row. It can be subtracted as it stands
    // because Step never filters or resizes the root.
    uint32_t content = Model.Height(&Model.Root) - Model.Root.Height;
    ASSERT_EQ(Tree.RangeY(), content);

    // Every walk, forwards and backwards, in both orders.
    for (bool above : {false, true}) {
      // Read, changed and written back, so that toShowFilteredNodes, which Step may have set,
      // survives.
      TBxPaintOptions p = Tree.TreeOptions().PaintOptions();
      p.Set(toChildrenAbove, above);
      Tree.TreeOptions().SetPaintOptions(p);

      std::vector<PBraxelNode> all;
      // above doubles as the model's post flag: the option in the tree and the order in the model
      // change together.
      Model.PreOrder(&Model.Root, all, above);
      std::vector<PBraxelNode> walked;
      for (PBraxelNode n : Tree.NoInitNodes(true))
        walked.push_back(n);
      ASSERT_EQ(walked, all);
      std::vector<PBraxelNode> back;
      // Starts from the model's last node, so the backward walk is tested without relying on a
      // method of the tree that finds the end.
      for (PBraxelNode n = all.empty() ? nullptr : all.back(); n; n = Tree.GetPreviousNoInit(n, true))
        back.push_back(n);
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, all);

      std::vector<const TModelNode*> rows;
      Model.Rows(&Model.Root, rows, above);
      std::vector<PBraxelNode> rowNodes;
      for (auto* r : rows)
        rowNodes.push_back(r->Node);
      std::vector<PBraxelNode> visible;
      for (PBraxelNode n : Tree.VisibleNoInitNodes(nullptr, true))
        visible.push_back(n);
      ASSERT_EQ(visible, rowNodes);
      std::vector<PBraxelNode> visibleBack;
      // With children above their parents the condition ends this loop at once. That order starts
      // from the model's last row further down.
      for (PBraxelNode n = Tree.GetLastVisibleNoInit(nullptr, true); n && !above;
           n = Tree.GetPreviousVisibleNoInit(n, true))
        visibleBack.push_back(n);
      if (!above) {
        std::reverse(visibleBack.begin(), visibleBack.end());
        ASSERT_EQ(visibleBack, rowNodes);
      } else {
        std::vector<PBraxelNode> b;
        for (PBraxelNode n = rowNodes.empty() ? nullptr : rowNodes.back(); n;
             n = Tree.GetPreviousVisibleNoInit(n, true))
          b.push_back(n);
        std::reverse(b.begin(), b.end());
        ASSERT_EQ(b, rowNodes);
      }
      // Count and positions are compared in the pass with parents above their children only.
      if (above)
        continue;
      ASSERT_EQ(Tree.VisibleCount(), static_cast<int32_t>(rows.size()));

      // The row under every position, at row edges and inside.
      int64_t top = 0;
      // top is the sum of the heights passed so far. With rows of 25 and 30, the first must answer
      // at 0 and 24, the second at 25 and 54, and 55 must find nothing.
      for (auto* r : rows) {
        // A value no row can start at, so a lookup that never writes the row's top is noticed.
        int64_t got = -1;
        ASSERT_EQ(Tree.GetNodeAt(top, false, &got), r->Node);
        ASSERT_EQ(got, top);
        // The last pixel still belongs to the row; an error of one at the border would return the
        // next one.
        ASSERT_EQ(Tree.GetNodeAt(top + r->Height - 1), r->Node);
        top += r->Height;
      }
      // Just below the last row there is no node. In an empty tree this asks for position 0.
      ASSERT_EQ(Tree.GetNodeAt(top), nullptr);
      // A position above the content gives the first row rather than nothing.
      ASSERT_EQ(Tree.GetNodeAt(-5), rows.empty() ? nullptr : rows.front()->Node);
    }
    TBxPaintOptions p = Tree.TreeOptions().PaintOptions();
    p.Exclude(toChildrenAbove);
    Tree.TreeOptions().SetPaintOptions(p);
  }

  // Picks evenly among all nodes, hidden ones included. With allowRoot there is at least the root
  // to return; without it the result is null for an empty tree, which callers have to check.
  TModelNode* RandomNode(bool allowRoot)
  {
    std::vector<TModelNode*> all;
    if (allowRoot)
      all.push_back(&Model.Root);
    Model.All(&Model.Root, all);
    return all.empty() ? nullptr : all[Pick(all.size())];
  }

  // Adds several children in one call and then gives the model the same ones. This relies on new
  // children being appended: with 3 present and 2 more asked for, the count is set to 5, three are
  // skipped and the last two are mirrored.
  void AddTo(TModelNode* parent, uint32_t count)
  {
    uint32_t before = Tree.ChildCount(parent->Node);
    Tree.SetChildCount(parent->Node, before + count);
    PBraxelNode c = parent->Node->FirstChild;
    for (uint32_t i = 0; i < before; ++i)
      c = c->NextSibling;
    for (; c; c = c->NextSibling) {
      auto m = std::make_unique<TModelNode>();
      m->Node = c;
      m->Parent = parent;
      m->Height = Tree.DefaultNodeHeight();
      parent->Kids.push_back(std::move(m));
    }
  }

  // Makes one random change to the tree and repeats it in the model. Adding and toggling have two
  // of the nine cases each, so they come twice as often as a move or a deletion. A step that finds
  // no suitable node changes neither side.
  void Step()
  {
    switch (Pick(9)) {
    case 0:
    case 1: {
      TModelNode* p = RandomNode(true);
      // Half of the additions go through AddChild, the others through SetChildCount with one to
      // four new nodes, so both ways of growing are covered.
      if (Pick(2) == 0) {
        PBraxelNode n = Tree.AddChild(p->Node);
        auto m = std::make_unique<TModelNode>();
        m->Node = n;
        m->Parent = p;
        m->Height = Tree.DefaultNodeHeight();
        p->Kids.push_back(std::move(m));
      } else {
        AddTo(p, static_cast<uint32_t>(1 + Pick(4)));
      }
      break;
    }
    case 2: {
      TModelNode* m = RandomNode(false);
      if (!m)
        break;
      // The tree goes first because m->Node is read from the model node, which is destroyed a
      // moment later.
      Tree.DeleteNode(m->Node);
      // Receives the branch from Unlink and frees it at the end of this block, along with its
      // descendants.
      std::unique_ptr<TModelNode> gone;
      TModel::Unlink(m, gone);
      break;
    }
    case 3: {
      TModelNode* m = RandomNode(false);
      TModelNode* d = RandomNode(true);
      if (!m || d == m)
        break;
      // Climbs from the target to the root. If m is met on the way, the target lies inside the
      // branch to be moved, and the step ends before either side is touched.
      for (TModelNode* a = d; a; a = a->Parent)
        if (a == m)
          return;
      // The values 1 to 4 are cast straight to the enum, so renumbering it would change what is
      // tested here. Below, three modes are told apart by name and whatever remains is added as
      // the last child.
      TBxNodeAttachMode mode = static_cast<TBxNodeAttachMode>(1 + Pick(4));
      // The root has no siblings and no parent whose Kids could take the node, so an insertion
      // beside it becomes one below it.
      if (d == &Model.Root && (mode == amInsertBefore || mode == amInsertAfter))
        mode = amAddChildLast;
      Tree.MoveTo(m->Node, d->Node, mode);
      std::unique_ptr<TModelNode> held;
      // Must come before the search for d: when both are siblings, removing m shifts d and
      // invalidates iterators. It also settles a special case: if m is the only child of d and is
      // added to d again, the parent is empty for a moment, and the model expects it collapsed
      // afterwards.
      TModel::Unlink(m, held);
      if (mode == amInsertBefore || mode == amInsertAfter) {
        auto& kids = d->Parent->Kids;
        auto it = std::find_if(kids.begin(), kids.end(), [&](auto& k) { return k.get() == d; });
        held->Parent = d->Parent;
        // Takes the target's place to stand before it, or the place after it. it + 1 may be the
        // end, which insert accepts.
        kids.insert(mode == amInsertBefore ? it : it + 1, std::move(held));
      } else {
        held->Parent = d;
        d->Kids.insert(mode == amAddChildFirst ? d->Kids.begin() : d->Kids.end(), std::move(held));
      }
      break;
    }
    case 4:
    case 5: {
      TModelNode* m = RandomNode(false);
      if (!m)
        break;
      Tree.ToggleNode(m->Node);
      // Flipped for childless nodes as well, so the tree has to keep the flag there too. Children
      // added to such a node later show at once.
      m->Expanded = !m->Expanded;
      break;
    }
    case 6: {
      TModelNode* m = RandomNode(false);
      if (!m)
        break;
      // From 10 to 49, so rows differ in height and positions cannot be had by multiplying.
      uint32_t h = static_cast<uint32_t>(10 + Pick(40));
      Tree.SetNodeHeight(m->Node, h);
      m->Height = h;
      break;
    }
    case 7: {
      TModelNode* m = RandomNode(false);
      if (!m)
        break;
      m->Filtered = !m->Filtered;
      Tree.SetFiltered(m->Node, m->Filtered);
      break;
    }
    case 8: {
      // In a quarter of these steps the display of filtered nodes is switched, which changes the
      // heights of all filtered nodes at once. Model and option must change together.
      if (Pick(4) == 0) {
        TBxPaintOptions p = Tree.TreeOptions().PaintOptions();
        Model.ShowFiltered = !Model.ShowFiltered;
        p.Set(toShowFilteredNodes, Model.ShowFiltered);
        Tree.TreeOptions().SetPaintOptions(p);
      } else {
        TModelNode* m = RandomNode(true);
        if (m->Kids.empty())
          break;
        // Always less than the present count, so at least one child goes; 0 is possible and
        // empties the node.
        uint32_t keep = static_cast<uint32_t>(Pick(m->Kids.size()));
        Tree.SetChildCount(m->Node, keep);
        // Drops the surplus from the end, which is where the tree is expected to delete too.
        m->Kids.resize(keep);
        if (keep == 0 && m != &Model.Root)
          m->Expanded = false;
      }
      break;
    }
    }
  }
};

// Comparing after each single step, not just at the end, names the first change that breaks the
// tree. Later steps would build on the damage and hide its cause.
TEST_F(TModelTest, RandomChangesKeepTotalsOrdersAndRowsExact)
{
  for (int i = 0; i < 1500; ++i) {
    Step();
    ASSERT_NO_FATAL_FAILURE(CheckAgainstModel()) << "after step " << i;
  }
}

// Starts from a random tree, so branches are already partly open, filtered and resized. Neither
// call adds or removes nodes, which keeps the collected model pointers usable throughout.
TEST_F(TModelTest, FullExpandAndFullCollapseMatchTheModel)
{
  for (int i = 0; i < 300; ++i)
    Step();
  Tree.FullExpand();
  std::vector<TModelNode*> all;
  Model.All(&Model.Root, all);
  // Includes childless nodes: FullExpand is expected to mark them as well.
  for (TModelNode* m : all)
    m->Expanded = true;
  for (TModelNode* m : all)
    EXPECT_TRUE(Tree.Expanded(m->Node));
  ASSERT_NO_FATAL_FAILURE(CheckAgainstModel());
  Tree.FullCollapse();
  // Takes the flags from the tree, because a childless node may stay marked after FullCollapse.
  // The next loop then insists only on nodes that have children.
  for (TModelNode* m : all)
    m->Expanded = Tree.Expanded(m->Node);
  for (TModelNode* m : all)
    EXPECT_FALSE(m->Expanded && !m->Kids.empty()) << "a node with children stayed expanded";
  ASSERT_NO_FATAL_FAILURE(CheckAgainstModel());
  // With nothing open, the rows left are the top-level nodes that are not filtered.
  uint32_t topVisible = 0;
  for (auto& k : Model.Root.Kids)
    topVisible += Model.EffFiltered(k.get()) ? 0 : 1;
  EXPECT_EQ(Tree.VisibleCount(), static_cast<int32_t>(topVisible));
}

// ---- Fixed cases ------------------------------------------------------------------

TEST(NodeModel, FreshTreeAndThreeTopLevelNodes)
{
  // The root counts itself in its totals, hence 1 node and 25 px in an empty tree, but not in
  // RangeY. Three nodes make it 4 and 100.
  TBaseBraxelTree tree;
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
  EXPECT_EQ(tree.RootNode()->TotalHeight, 25u);
  EXPECT_EQ(tree.RangeY(), 0);
  std::vector<std::pair<PBraxelNode, TChangeReason>> events;
  tree.OnStructureChange = [&](TBaseBraxelTree*, PBraxelNode n, TChangeReason r) { events.push_back({n, r}); };
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(tree.AddChild(nullptr)->Index, i);
  EXPECT_EQ(tree.RootNode()->TotalCount, 4u);
  EXPECT_EQ(tree.RootNode()->TotalHeight, 100u);
  EXPECT_EQ(tree.VisibleCount(), 3);
  ASSERT_EQ(events.size(), 3u);
  // For a top-level node the event passes null, not the tree's hidden root.
  for (auto& e : events)
    EXPECT_EQ(e, std::make_pair(PBraxelNode(nullptr), crChildAdded));
  events.clear();
  // Two additions inside one update are reported as a single event.
  tree.BeginUpdate();
  tree.AddChild(nullptr);
  tree.AddChild(nullptr);
  tree.EndUpdate();
  EXPECT_EQ(events.size(), 1u);
}

// The pointer given to AddChild is itself stored in the node's data area, so the test reads a
// pointer back and not the number 7. Where the area is too small, the call throws after the child
// has been linked in.
TEST(NodeModel, InitialUserDataNeedsRoomAndErrorKeepsTheChild)
{
  TBaseBraxelTree tree;
  int value = 7;
  PBraxelNode n = tree.AddChild(nullptr, &value);
  void* stored = nullptr;
  std::memcpy(&stored, tree.GetNodeData(n), sizeof stored);
  EXPECT_EQ(stored, &value);

  TBaseBraxelTree small;
  // Four bytes are less than a 64-bit pointer needs.
  small.SetNodeDataSize(4);
  EXPECT_THROW(
      {
        try {
          small.AddChild(nullptr, &value);
        } catch (const EBraxelTreeError& e) {
          EXPECT_STREQ(e.what(), "Cannot set initial user data because there is not enough user data space allocated.");
          // Thrown on after the text was checked, so that EXPECT_THROW can check the type as well.
          throw;
        }
      },
      EBraxelTreeError);
  EXPECT_EQ(small.RootNodeCount(), 1u);
}

// Asking for a node's data is enough to earn it the event, even without initialisation. The third
// node had neither and is freed silently. b comes before a because Clear works from the end.
TEST(NodeModel, FreeEventFiresForInitialisedOrTouchedNodesOnly)
{
  TBaseBraxelTree tree;
  // Automatic sorting would initialise the top-level nodes for comparing.
  NoAutoSort(tree);
  std::vector<PBraxelNode> freed;
  tree.OnFreeNode = [&](TBaseBraxelTree*, PBraxelNode n) { freed.push_back(n); };
  tree.SetRootNodeCount(3);
  PBraxelNode a = tree.RootNode()->FirstChild;
  PBraxelNode b = a->NextSibling;
  tree.GetNodeData(a);
  tree.InitNode(b);
  tree.Clear();
  EXPECT_EQ(freed, (std::vector<PBraxelNode>{b, a}));
}

TEST(NodeModel, ShrinkingDeletesFromTheEndAndEmptiedParentCollapses)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(5);
  PBraxelNode first = tree.RootNode()->FirstChild;
  tree.SetRootNodeCount(2);
  EXPECT_EQ(tree.RootNode()->FirstChild, first);
  EXPECT_EQ(tree.RootNode()->LastChild->Index, 1u);
  tree.SetChildCount(first, 2);
  tree.ToggleNode(first);
  EXPECT_EQ(tree.VisibleCount(), 4);
  // LastChild is read again for each call, as the first deletion changes it. Only the second one
  // empties the parent and must clear both flags.
  tree.DeleteNode(first->LastChild);
  tree.DeleteNode(first->LastChild);
  EXPECT_FALSE(first->States.Contains(vsExpanded));
  EXPECT_FALSE(first->States.Contains(vsHasChildren));
  EXPECT_EQ(tree.VisibleCount(), 2);
  EXPECT_EQ(first->TotalHeight, 25u);
}

TEST(NodeModel, PositionsLevelsAndParents)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(3);
  PBraxelNode a = tree.RootNode()->FirstChild, c = tree.RootNode()->LastChild;
  // Index 0 against index 2: negative when the first argument comes earlier.
  EXPECT_EQ(tree.CompareNodePositions(a, c), -2);
  tree.SetChildCount(a, 2);
  PBraxelNode a1 = a->FirstChild;
  EXPECT_EQ(tree.CompareNodePositions(a1, a), 1);
  EXPECT_EQ(tree.CompareNodePositions(a, a1), -1);
  EXPECT_EQ(tree.GetNodeLevel(a1), 1u);
  EXPECT_EQ(tree.GetFirstLevel(1), a1);
  EXPECT_EQ(tree.NodeParent(a1), a);
  EXPECT_EQ(tree.NodeParent(a), nullptr);
  EXPECT_TRUE(tree.HasAsParent(a1, a));
  EXPECT_FALSE(tree.HasAsParent(a, a));
  // The level of the second node minus that of the first, 1 - 0.
  EXPECT_EQ(tree.CountLevelDifference(a, a1), 1);
}

// Only the outermost pair reports usBegin and usEnd; nested calls report usUpdate on the way in
// and out. One EndUpdate too many must leave the count at 0 and not wrap the unsigned value.
TEST(NodeModel, UpdateBracketsFireTheirEventsAndNeverGoBelowZero)
{
  TBaseBraxelTree tree;
  std::vector<TBxUpdateState> seen;
  tree.OnUpdating = [&](TBaseBraxelTree*, TBxUpdateState s) { seen.push_back(s); };
  tree.BeginUpdate();
  tree.BeginUpdate();
  tree.EndUpdate();
  EXPECT_EQ(seen, (std::vector<TBxUpdateState>{usBegin, usUpdate, usUpdate}));
  tree.EndUpdate();
  EXPECT_EQ(seen.back(), usEnd);
  tree.EndUpdate();
  EXPECT_EQ(tree.UpdateCount(), 0u);
}

// Three rows of 25 make 75. Filtering the parent takes its own 25 and leaves its children visible,
// so the first visible row is a child. Showing filtered nodes brings the 75 back.
TEST(NodeModel, FilteringRemovesOnlyTheOwnRow)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(1);
  PBraxelNode a = tree.RootNode()->FirstChild;
  tree.SetChildCount(a, 2);
  tree.ToggleNode(a);
  tree.SetFiltered(a, true);
  EXPECT_EQ(a->TotalHeight, 50u);
  EXPECT_EQ(tree.VisibleCount(), 2);
  EXPECT_EQ(tree.GetFirstVisible(), a->FirstChild);
  TBxPaintOptions p = tree.TreeOptions().PaintOptions();
  p.Include(toShowFilteredNodes);
  tree.TreeOptions().SetPaintOptions(p);
  EXPECT_EQ(a->TotalHeight, 75u);
  EXPECT_EQ(tree.VisibleCount(), 3);
}

// ---- Properties and options -----------------------------------------------------------

TEST(TreeProperties, DefaultsScaleWithTheFont)
{
  struct {
    int ppi;
    uint32_t height;
    int indent, margin, textMargin;
  } cases[] = {{96, 25, 18, 4, 4}, {144, 38, 27, 6, 6}};
  for (auto& c : cases) {
    TBaseBraxelTree tree(c.ppi);
    EXPECT_EQ(tree.DefaultNodeHeight(), c.height);
    EXPECT_EQ(tree.Indent, c.indent);
    EXPECT_EQ(tree.Margin, c.margin);
    EXPECT_EQ(tree.TextMargin, c.textMargin);
    tree.SetDefaultNodeHeight(40);
    // Zero returns to the height scaled for the font and undoes the 40 set before.
    tree.SetDefaultNodeHeight(0);
    EXPECT_EQ(tree.DefaultNodeHeight(), c.height);
  }
}

// Ten top-level nodes and 990 opened children give 1000 rows. Setting the same density again must
// change nothing, which would show up if a height difference were applied twice.
TEST(TreeProperties, DensityReheightsEveryNode)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(10);
  tree.SetChildCount(tree.RootNode()->FirstChild, 990);
  tree.ToggleNode(tree.RootNode()->FirstChild);
  tree.SetDensity(vdCompact);
  EXPECT_EQ(tree.DefaultNodeHeight(), 18u);
  EXPECT_EQ(tree.RootNode()->NodeHeight, 18u);
  for (PBraxelNode n : tree.NoInitNodes())
    ASSERT_EQ(n->NodeHeight, 18u);
  EXPECT_EQ(tree.RangeY(), 1000 * 18);
  tree.SetDensity(vdCompact);
  EXPECT_EQ(tree.RangeY(), 1000 * 18);
}

TEST(TreeProperties, NodeDataSizeAndAnimationDuration)
{
  TBaseBraxelTree tree;
  tree.SetNodeDataSize(16);
  // Negative sizes all end up as -1.
  tree.SetNodeDataSize(-5);
  EXPECT_EQ(tree.NodeDataSize(), -1);
  tree.SetRootNodeCount(3);
  tree.SetChildCount(tree.RootNode()->FirstChild, 2);
  // A new size while nodes exist rebuilds the top level only: the total is 4, the root and three
  // nodes, so the two children are gone.
  tree.SetNodeDataSize(16);
  EXPECT_EQ(tree.NodeDataSize(), 16);
  EXPECT_EQ(tree.RootNodeCount(), 3u);
  EXPECT_EQ(tree.RootNode()->TotalCount, 4u);
  // A duration of 0 switches the animated toggle off, and a positive one switches it on.
  tree.SetAnimationDuration(0);
  EXPECT_FALSE(tree.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
  tree.SetAnimationDuration(150);
  EXPECT_TRUE(tree.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
}

TEST(TreeOptions, FixedIndentBringsShowRootAndMultiSelectChangeClears)
{
  TBaseBraxelTree tree;
  TBxPaintOptions p;
  p.Include(toFixedIndent);
  tree.TreeOptions().SetPaintOptions(p);
  EXPECT_TRUE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));
  // Read again because the tree added toShowRoot by itself; writing back the old p would remove it
  // and spoil the check that it stays.
  p = tree.TreeOptions().PaintOptions();
  p.Exclude(toFixedIndent);
  tree.TreeOptions().SetPaintOptions(p);
  EXPECT_TRUE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));

  MultiSelect(tree);
  tree.SetRootNodeCount(2);
  tree.AddToSelection(tree.RootNode()->FirstChild);
  TBxSelectionOptions s = tree.TreeOptions().SelectionOptions();
  s.Exclude(toMultiSelect);
  tree.TreeOptions().SetSelectionOptions(s);
  EXPECT_EQ(tree.SelectedCount(), 0u);
  EXPECT_FALSE(tree.RootNode()->FirstChild->States.Contains(vsSelected));
}

// ---- States and notifications -----------------------------------------------------------

TEST(TreeStates, StateChangeFiresOnlyWhenSomethingChanges)
{
  TBaseBraxelTree tree;
  int fired = 0;
  tree.OnStateChange = [&](TBaseBraxelTree*, TBraxelTreeStates, TBraxelTreeStates) { ++fired; };
  tree.DoStateChange({tsPainting});
  // Entering a state that is already set is no change and fires nothing.
  tree.DoStateChange({tsPainting});
  EXPECT_EQ(fired, 1);
  // Entering and leaving the same state in one call fires once and ends with the state left.
  tree.DoStateChange({tsHint}, {tsHint});
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(tree.TreeStates().Contains(tsHint));
  tree.DoStateChange({tsWindowCreating});
  EXPECT_TRUE(tree.TreeStates().Contains(tsWindowCreating));
  // State 47 does not fit into 32 bits, so the set has to be eight bytes wide.
  static_assert(sizeof(TBraxelTreeStates) == 8 && tsWindowCreating == 47);
}

// Of several changed nodes the last one is delivered. Two different structure reasons merge into
// crAccumulated, while crIgnore leaves the waiting reason as it was.
TEST(TreeStates, ChangesInsideAnUpdateArriveOnceAtItsEnd)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(2);
  std::vector<PBraxelNode> changes;
  std::vector<TChangeReason> reasons;
  tree.OnChange = [&](TBaseBraxelTree*, PBraxelNode n) { changes.push_back(n); };
  tree.OnStructureChange = [&](TBaseBraxelTree*, PBraxelNode, TChangeReason r) { reasons.push_back(r); };
  PBraxelNode a = tree.RootNode()->FirstChild;
  tree.BeginUpdate();
  tree.Change(a);
  tree.Change(a->NextSibling);
  tree.StructureChange(a, crChildAdded);
  tree.StructureChange(a, crChildDeleted);
  EXPECT_TRUE(changes.empty());
  tree.EndUpdate();
  EXPECT_EQ(changes, std::vector<PBraxelNode>{a->NextSibling});
  EXPECT_EQ(reasons, std::vector<TChangeReason>{crAccumulated});
  reasons.clear();
  tree.BeginUpdate();
  tree.StructureChange(a, crChildAdded);
  tree.StructureChange(a, crIgnore);
  tree.EndUpdate();
  EXPECT_EQ(reasons, std::vector<TChangeReason>{crChildAdded});
}

// ---- Traversal ----------------------------------------------------------------------------

TEST(Traversal, OrdersOfASmallTree)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(2);
  PBraxelNode a = tree.RootNode()->FirstChild, b = a->NextSibling;
  tree.SetChildCount(a, 2);
  PBraxelNode a1 = a->FirstChild, a2 = a->LastChild;
  std::vector<PBraxelNode> seen;
  for (PBraxelNode n : tree.Nodes())
    seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<PBraxelNode>{a, a1, a2, b}));
  TBxPaintOptions p = tree.TreeOptions().PaintOptions();
  p.Include(toChildrenAbove);
  tree.TreeOptions().SetPaintOptions(p);
  seen.clear();
  for (PBraxelNode n : tree.Nodes(true))
    seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<PBraxelNode>{a1, a2, a, b}));
  p.Exclude(toChildrenAbove);
  tree.TreeOptions().SetPaintOptions(p);
  // While a is collapsed, the next visible row skips its children; once it is open, the first
  // child follows.
  EXPECT_EQ(tree.GetNextVisible(a), b);
  tree.ToggleNode(a);
  EXPECT_EQ(tree.GetNextVisible(a), a1);
  EXPECT_EQ(tree.GetLast(), b);
  EXPECT_EQ(tree.GetPrevious(b), a2);
}

// vsHasChildren is a promise that children can be asked for. A walk without initialisation ignores
// it and goes on to the sibling; GetNext redeems it by asking once, creating three children and
// initialising the first.
TEST(Traversal, InitialisingWalksAskForChildrenAndNoInitWalksDoNot)
{
  TBaseBraxelTree tree;
  int asked = 0;
  tree.OnInitNode = [](TBaseBraxelTree*, PBraxelNode, PBraxelNode n, TBraxelNodeInitStates& s) {
    // The second condition limits this to the top level. Without it a's own first child, which
    // also has index 0, would claim children too.
    if (n->Index == 0 && n->Parent->Parent == nullptr)
      s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [&](TBaseBraxelTree*, PBraxelNode, uint32_t& count) {
    ++asked;
    count = 3;
  };
  tree.SetRootNodeCount(2);
  PBraxelNode a = tree.RootNode()->FirstChild;
  a->States.Include(vsHasChildren);
  EXPECT_EQ(tree.GetNextNoInit(a), a->NextSibling);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(tree.GetNext(a), a->FirstChild);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(a->ChildCount, 3u);
  EXPECT_TRUE(a->FirstChild->States.Contains(vsInitialized));
}

// When the promised children turn out to be none, vsHasChildren is withdrawn but the node stays
// marked as expanded, and the content remains one row high.
TEST(Traversal, ExpandingAChildlessNodeSetsTheFlagOnly)
{
  TBaseBraxelTree tree;
  tree.OnInitChildren = [](TBaseBraxelTree*, PBraxelNode, uint32_t& count) { count = 0; };
  tree.SetRootNodeCount(1);
  PBraxelNode a = tree.RootNode()->FirstChild;
  a->States.Include(vsHasChildren);
  tree.ToggleNode(a);
  EXPECT_TRUE(tree.Expanded(a));
  EXPECT_FALSE(a->States.Contains(vsHasChildren));
  EXPECT_EQ(tree.RangeY(), 25);
}

TEST(ExpandCollapse, RefusalReentryAndFreeOnCollapse)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(1);
  PBraxelNode a = tree.RootNode()->FirstChild;
  tree.SetChildCount(a, 10);
  bool allow = false;
  tree.OnExpanding = [&](TBaseBraxelTree* t, PBraxelNode n, bool& allowed) {
    // Were this call not ignored, it would raise the same event again and never return.
    t->ToggleNode(n); // ignored while the node toggles
    allowed = allow;
  };
  tree.ToggleNode(a);
  EXPECT_FALSE(tree.Expanded(a));
  EXPECT_EQ(tree.VisibleCount(), 1);
  allow = true;
  tree.ToggleNode(a);
  EXPECT_EQ(tree.VisibleCount(), 11);
  // The root's own 25 plus eleven rows: 300.
  EXPECT_EQ(tree.RootNode()->TotalHeight, 25u + 11 * 25);

  int initChildren = 0;
  tree.OnInitChildren = [&](TBaseBraxelTree*, PBraxelNode, uint32_t& count) {
    ++initChildren;
    count = 4;
  };
  TBxAutoOptions ao = tree.TreeOptions().AutoOptions();
  ao.Include(toAutoFreeOnCollapse);
  tree.TreeOptions().SetAutoOptions(ao);
  // Collapsing now deletes the children but keeps vsHasChildren, so the node can be opened again.
  // The next toggle asks the handler once and shows the four new children and the node itself.
  tree.ToggleNode(a);
  EXPECT_EQ(a->ChildCount, 0u);
  EXPECT_TRUE(a->States.Contains(vsHasChildren));
  EXPECT_EQ(tree.VisibleCount(), 1);
  tree.ToggleNode(a);
  EXPECT_EQ(initChildren, 1);
  EXPECT_EQ(tree.VisibleCount(), 5);
}

// ---- Sound behaviour: no reference outlives its node --------------------------------

TEST(NodeModel, DeletingANodeClearsEveryReferenceToIt)
{
  TBaseBraxelTree tree;
  MultiSelect(tree);
  tree.SetRootNodeCount(2);
  PBraxelNode a = tree.RootNode()->FirstChild;
  tree.SetChildCount(a, 3);
  PBraxelNode a2 = a->FirstChild->NextSibling;
  tree.FocusedNode = tree.HotNode = tree.DropTargetNode = tree.RangeAnchor = a2;
  tree.LastSearchNode = tree.NextNodeToSelect = tree.CheckNode = a2;
  // Outside an update both notifications would go out at once. Here they wait and hold on to a2,
  // so the deletion has to clear them as well.
  tree.BeginUpdate();
  tree.Change(a2);
  tree.StructureChange(a2, crNodeMoved);
  tree.AddToSelection(a2);
  tree.AddToSelection(a->LastChild);
  tree.DeleteNode(a); // a2 goes with its parent
  EXPECT_EQ(tree.SelectedCount(), 0u);
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
  for (PBraxelNode ref :
       {tree.FocusedNode, tree.HotNode, tree.DropTargetNode, tree.RangeAnchor, tree.LastSearchNode,
        tree.NextNodeToSelect, tree.CheckNode, tree.LastChangedNode(), tree.LastStructureChangeNode()})
    EXPECT_EQ(ref, nullptr);
  tree.EndUpdate(); // delivers nothing that points at freed memory
}

// Within an update the deleted node leaves a gap in the selection. Neither the count nor the walk
// may show it: both give four nodes.
TEST(Selection, DeletedSelectedNodesLeaveTombstonesUntilTheUpdateEnds)
{
  TBaseBraxelTree tree;
  MultiSelect(tree);
  tree.SetRootNodeCount(5);
  for (PBraxelNode n : tree.Nodes())
    tree.AddToSelection(n);
  PBraxelNode third = tree.RootNode()->FirstChild->NextSibling->NextSibling;
  tree.BeginUpdate();
  tree.DeleteNode(third);
  EXPECT_EQ(tree.SelectedCount(), 4u);
  std::vector<PBraxelNode> sel;
  for (PBraxelNode n : tree.SelectedNodes())
    sel.push_back(n);
  EXPECT_EQ(sel.size(), 4u);
  tree.EndUpdate();
  tree.DeleteSelectedNodes();
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(tree.SelectedCount(), 0u);
}

// Deleting b takes its selected child along, which must not be deleted a second time. The two
// survivors close ranks with the indexes 0 and 1, and the total is 3 with the root.
TEST(Selection, DeleteSelectedNodesDeletesAParentOnceAndRenumbers)
{
  TBaseBraxelTree tree;
  MultiSelect(tree);
  tree.SetRootNodeCount(4);
  PBraxelNode b = tree.RootNode()->FirstChild->NextSibling;
  tree.SetChildCount(b, 2);
  tree.AddToSelection(b);
  tree.AddToSelection(b->FirstChild);
  tree.AddToSelection(tree.RootNode()->LastChild);
  tree.DeleteSelectedNodes();
  ASSERT_EQ(tree.RootNodeCount(), 2u);
  EXPECT_EQ(tree.RootNode()->FirstChild->Index, 0u);
  EXPECT_EQ(tree.RootNode()->LastChild->Index, 1u);
  EXPECT_EQ(tree.RootNode()->TotalCount, 3u);
}

} // namespace

namespace {

// A tree whose timers are recorded instead of run.
class TTimedTree : public TBaseBraxelTree {
public:
  // Kept in the order of the calls, each with its delay in milliseconds. Since nothing runs out by
  // itself, a test plays the timer with TimerTick.
  std::vector<std::pair<TBxTimer, uint32_t>> Started;
  int Stopped = 0;

protected:
  void StartTimer(TBxTimer t, uint32_t ms) override { Started.push_back({t, ms}); }
  void StopTimer(TBxTimer) override { ++Stopped; }
};

// Each change starts the timer anew, hence two starts, and the tick delivers only b.
TEST(TreeStates, DelayedChangesRestartTheTimerAndDeliverTheLastNode)
{
  TTimedTree tree;
  tree.SetRootNodeCount(2);
  tree.ChangeDelay = 200;
  std::vector<PBraxelNode> changes;
  tree.OnChange = [&](TBaseBraxelTree*, PBraxelNode n) { changes.push_back(n); };
  PBraxelNode a = tree.RootNode()->FirstChild, b = a->NextSibling;
  tree.Change(a);
  tree.Change(b);
  EXPECT_TRUE(changes.empty());
  ASSERT_EQ(tree.Started.size(), 2u);
  EXPECT_EQ(tree.Started.back(), std::make_pair(ChangeTimer, 200u));
  tree.TimerTick(ChangeTimer);
  EXPECT_EQ(changes, std::vector<PBraxelNode>{b});
  EXPECT_FALSE(tree.TreeStates().Contains(tsChangePending));
  // A node deleted while its change waits is not delivered.
  tree.Change(a);
  tree.DeleteNode(a);
  tree.TimerTick(ChangeTimer);
  // The handler is still called, but with null in place of the deleted node.
  EXPECT_EQ(changes.back(), nullptr);
}

TEST(NodeModel, MovingIntoACollapsedBranchCountsOnlyRowsOnTheSurface)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(3);
  PBraxelNode a = tree.RootNode()->FirstChild, c = tree.RootNode()->LastChild;
  tree.SetChildCount(a, 1);
  PBraxelNode a1 = a->FirstChild;
  tree.SetChildCount(a1, 1);
  // The flag is set without any row appearing, because a above it is closed.
  tree.ToggleNode(a1); // expanded, but below the collapsed a
  EXPECT_EQ(tree.VisibleCount(), 3);
  tree.MoveTo(c, a1, amAddChildLast);
  // c leaves the top level and lands where nobody sees it, so the count drops to a and b. Opening
  // a then reveals a1, its child and c: five rows, 125 px.
  EXPECT_EQ(tree.VisibleCount(), 2);
  EXPECT_EQ(tree.RangeY(), 50);
  tree.ToggleNode(a);
  EXPECT_EQ(tree.VisibleCount(), 5);
  EXPECT_EQ(tree.RangeY(), 125);
}

// Opening b afterwards is the proof: three rows, the two top-level nodes and b's child, whose own
// children stay hidden.
TEST(ExpandCollapse, FullCollapseReachesExpandedNodesInsideCollapsedBranches)
{
  TBaseBraxelTree tree;
  tree.SetRootNodeCount(2);
  PBraxelNode b = tree.RootNode()->LastChild;
  tree.SetChildCount(b, 1);
  tree.SetChildCount(b->FirstChild, 2);
  tree.ToggleNode(b->FirstChild); // expanded below the collapsed b
  tree.FullCollapse();
  EXPECT_FALSE(tree.Expanded(b->FirstChild));
  tree.ToggleNode(b);
  EXPECT_EQ(tree.VisibleCount(), 3);
}

} // namespace

namespace {

// Top-level nodes answer by their index: 0 has two children and opens
// itself, 1 is disabled and filtered, 2 selects itself.
class InitTree : public ::testing::Test {
protected:
  TBaseBraxelTree Tree;
  // One entry for each initialisation, in order, telling whether it was a repeated one. The size
  // therefore also counts the events.
  std::vector<bool> ReInit;

  void SetUp() override
  {
    Tree.OnInitNode = [this](TBaseBraxelTree*, PBraxelNode parent, PBraxelNode n, TBraxelNodeInitStates& s) {
      ReInit.push_back(s.Contains(ivsReInit));
      // Children take no states. Otherwise the first child would, with index 0, have children and
      // open itself in turn, and so on without end.
      if (parent)
        return;
      if (n->Index == 0)
        s = s + TBraxelNodeInitStates{ivsHasChildren, ivsExpanded};
      if (n->Index == 1)
        s = s + TBraxelNodeInitStates{ivsDisabled, ivsFiltered};
      if (n->Index == 2)
        s.Include(ivsSelected);
    };
    Tree.OnInitChildren = [](TBaseBraxelTree*, PBraxelNode, uint32_t& count) { count = 2; };
    // Automatic sorting would initialise whatever it compares.
    NoAutoSort(Tree);
    Tree.SetRootNodeCount(3);
  }
};

// Initialising the top level alone creates a's children but does not initialise them; the
// recursive call at the end does. b is filtered and adds no row.
TEST_F(InitTree, InitialStatesAreApplied)
{
  int changes = 0;
  Tree.OnChange = [&](TBaseBraxelTree*, PBraxelNode) { ++changes; };
  Tree.ValidateChildren(nullptr, false);
  EXPECT_EQ(changes, 0) << "a node selected by its initialisation is no change";
  PBraxelNode a = Tree.RootNode()->FirstChild, b = a->NextSibling, c = b->NextSibling;
  EXPECT_TRUE(Tree.Expanded(a));
  EXPECT_EQ(a->ChildCount, 2u);
  EXPECT_TRUE(b->States.Contains(vsDisabled));
  EXPECT_TRUE(Tree.IsFiltered(b));
  EXPECT_TRUE(Tree.IsSelected(c));
  EXPECT_EQ(Tree.SelectedCount(), 1u);
  EXPECT_EQ(Tree.VisibleCount(), 4); // a, its two children and c
  EXPECT_EQ(Tree.RangeY(), 4 * 25);
  EXPECT_FALSE(a->FirstChild->States.Contains(vsInitialized));
  Tree.ValidateNode(nullptr, true);
  EXPECT_TRUE(a->FirstChild->States.Contains(vsInitialized));
}

// A node initialised before is told so through ivsReInit. Resetting drops children, flags and
// height, leaving the root and three plain nodes.
TEST_F(InitTree, ReinitReportsItselfAndResetForgetsTheBranch)
{
  PBraxelNode a = Tree.RootNode()->FirstChild;
  Tree.InitNode(a);
  ReInit.clear();
  Tree.ReinitNode(a, false);
  EXPECT_EQ(ReInit, std::vector<bool>{true});
  int reset = 0;
  Tree.OnResetNode = [&](TBaseBraxelTree*, PBraxelNode) { ++reset; };
  Tree.ResetNode(a);
  EXPECT_EQ(reset, 1);
  EXPECT_EQ(a->ChildCount, 0u);
  EXPECT_FALSE(a->States.Contains(vsInitialized));
  EXPECT_FALSE(Tree.Expanded(a));
  EXPECT_EQ(Tree.RootNode()->TotalCount, 4u);
  EXPECT_EQ(a->TotalHeight, 25u);
  ReInit.clear();
  Tree.ReinitChildren(nullptr, true);
  EXPECT_EQ(a->ChildCount, 2u);
  EXPECT_EQ(ReInit.size(), 5u); // a, its two children, b and c
}

} // namespace

namespace {

// A tree with a client area of its own.
class TWindowTree : public TBaseBraxelTree {
public:
  // Four rows of 25 fill the height. The overrides below report a window of this size although
  // none is created.
  int32_t Width = 200, Height = 100;

protected:
  bool HandleAllocated() const override { return true; }
  int32_t ClientWidth() const override { return Width; }
  int32_t ClientHeight() const override { return Height; }
};

// Offsets run from 0 down to -150, the client height less the content. Each case starts where the
// one before ended; the last sets what is already there and so fires no event. The event carries
// the distance really moved, not the one asked for.
TEST(Scrolling, OffsetsStayInsideTheRanges)
{
  TWindowTree tree;
  tree.SetRootNodeCount(10); // 250 px of rows in a 100 px client area
  std::vector<std::pair<int32_t, int32_t>> scrolls;
  tree.OnScroll = [&](TBaseBraxelTree*, int32_t dx, int32_t dy) { scrolls.push_back({dx, dy}); };
  struct {
    int32_t set, offset;
  } cases[] = {{-60, -60}, {10, 0}, {-1000, -150}, {-150, -150}};
  for (auto& c : cases) {
    tree.SetOffsetY(c.set);
    EXPECT_EQ(tree.OffsetY(), c.offset) << c.set;
  }
  EXPECT_EQ(scrolls, (std::vector<std::pair<int32_t, int32_t>>{{0, -60}, {0, 60}, {0, -150}}));
  // At -150 the first row is 150 / 25 = 6, and 9 is the last of the ten.
  EXPECT_EQ(tree.TopNode()->Index, 6u);
  EXPECT_EQ(tree.BottomNode()->Index, 9u);
  tree.SetOffsetX(-5); // no wider content than the client area
  EXPECT_EQ(tree.OffsetX(), 0);
}

// The eighth node covers 175 to 200. Its twenty rows are 500 px high, so none of the expected
// offsets is cut off by the end of the range.
TEST(Scrolling, ScrollIntoViewMovesAsLittleAsNeededOrCentres)
{
  TWindowTree tree;
  tree.SetRootNodeCount(20);
  PBraxelNode eighth = tree.RootNode()->FirstChild;
  for (int i = 0; i < 7; ++i)
    eighth = eighth->NextSibling;
  struct {
    int32_t start;
    bool centre;
    bool scrolled;
    int32_t offset;
  } cases[] = {
      {0, false, true, -100},     // below: its bottom at the client bottom (200 - 100)
      {-100, false, false, -100}, // already in view
      {-300, false, true, -175},  // above: its top at the client top
      {0, true, true, -150},      // centred: 175 + 25 - 50
  };
  for (auto& c : cases) {
    tree.SetOffsetY(c.start);
    EXPECT_EQ(tree.ScrollIntoView(eighth, c.centre), c.scrolled) << c.start;
    EXPECT_EQ(tree.OffsetY(), c.offset) << c.start;
  }
  tree.SetTopNode(eighth);
  EXPECT_EQ(tree.TopNode(), eighth);
}

TEST(Scrolling, ExpandingNearTheBottomShowsTheNewRows)
{
  TWindowTree tree;
  NoAutoSort(tree);
  tree.SetRootNodeCount(4); // rows 0..100, the client shows all of them
  PBraxelNode last = tree.RootNode()->LastChild;
  tree.SetChildCount(last, 2);
  // The content grows from 100 to 150 px, so 50 px of scrolling bring both children into view.
  tree.ToggleNode(last); // two new rows fit: scrolled just far enough
  EXPECT_EQ(tree.OffsetY(), -50);
  tree.ToggleNode(last);
  tree.SetChildCount(last, 10);
  tree.ToggleNode(last); // ten rows do not fit: the node becomes the top row
  EXPECT_EQ(tree.TopNode(), last);
}

} // namespace

namespace {

// Each area is rounded up to a multiple of 8: 4 takes 8 and 9 takes 16, 24 in all, and the user
// data begins behind them. Once a node exists its layout is fixed, so a further request throws and
// leaves the total alone.
TEST(NodeModel, InternalAreaLiesBeforeTheUserAreaAndGrowsOnlyWhileEmpty)
{
  TBaseBraxelTree tree;
  size_t first = tree.AllocateInternalDataArea(4);
  size_t second = tree.AllocateInternalDataArea(9);
  EXPECT_EQ(first, sizeof(TBraxelNode));
  EXPECT_EQ(second, sizeof(TBraxelNode) + 8);
  EXPECT_EQ(tree.TotalInternalDataSize(), 24u);
  PBraxelNode n = tree.AddChild(nullptr);
  EXPECT_EQ(n->Parent, tree.RootNode());
  EXPECT_EQ(static_cast<char*>(tree.GetNodeData(n)) - reinterpret_cast<char*>(n),
            static_cast<std::ptrdiff_t>(sizeof(TBraxelNode) + 24));
  EXPECT_THROW(tree.AllocateInternalDataArea(4), EBraxelTreeError);
  EXPECT_EQ(tree.TotalInternalDataSize(), 24u);
}

} // namespace

namespace {

// Moving and copying a branch: the application may refuse, sees the moved
// node and every copy (its data copied byte for byte), and the totals stay
// exact.
TEST(NodeModel, MovingAndCopyingABranchWithTheirEvents)
{
  TBaseBraxelTree tree;
  tree.SetNodeDataSize(8);
  tree.SetRootNodeCount(3);
  PBraxelNode a = tree.GetFirst(), c = tree.RootNode()->LastChild;
  tree.SetChildCount(a, 2);
  tree.ToggleNode(a);
  *static_cast<uint64_t*>(tree.GetNodeData(a->FirstChild)) = 42;
  std::vector<std::string> log;
  bool allow = false;
  tree.OnNodeMoving = [&](TBaseBraxelTree*, PBraxelNode, PBraxelNode target, bool& allowed) {
    log.push_back(target == c ? "moving to c" : "moving");
    allowed = allow;
  };
  tree.OnNodeMoved = [&](TBaseBraxelTree*, PBraxelNode n) { log.push_back(n == a ? "moved a" : "moved"); };
  tree.OnNodeCopying = [&](TBaseBraxelTree*, PBraxelNode, PBraxelNode, bool& allowed) {
    log.push_back("copying");
    allowed = allow;
  };
  std::vector<uint64_t> copied;
  // Reading the data inside the event shows that it was copied before the event was raised.
  tree.OnNodeCopied = [&](TBaseBraxelTree* t, PBraxelNode n) {
    copied.push_back(*static_cast<uint64_t*>(t->GetNodeData(n)));
  };
  tree.MoveTo(a, c, amAddChildLast);
  EXPECT_EQ(a->Parent, tree.RootNode()) << "refused";
  EXPECT_EQ(tree.CopyTo(a, c, amAddChildLast), nullptr);
  allow = true;
  tree.MoveTo(a, c, amAddChildLast);
  EXPECT_EQ(a->Parent, c);
  // A refused move or copy leaves just the question in the log; "moved a" follows only the allowed
  // move.
  EXPECT_EQ(log, (std::vector<std::string>{"moving to c", "copying", "moving to c", "moved a"}));
  log.clear();
  // a now lies below c, so GetFirst returns the second of the original nodes and the copy lands
  // beside it on the top level.
  PBraxelNode copy = tree.CopyTo(a, tree.GetFirst(), amInsertAfter);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"copying"});
  EXPECT_EQ(copied, (std::vector<uint64_t>{0, 42, 0})) << "the branch's node first, then its children";
  EXPECT_EQ(copy->ChildCount, 2u);
  EXPECT_EQ(*static_cast<uint64_t*>(tree.GetNodeData(copy->FirstChild)), 42u);
  // The root, three top-level nodes, the copy's two children, and a with its own two below c.
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u + 3u + 2u + 3u);
  EXPECT_EQ(tree.RootNodeCount(), 3u);
  // A branch cannot go into itself.
  EXPECT_EQ(tree.CopyTo(a, a->FirstChild, amAddChildLast), nullptr);
  tree.ToggleNode(c);
  EXPECT_EQ(tree.VisibleCount(), 3 + 3 + 2) << "copy expanded like its original, c opened";
}

} // namespace
