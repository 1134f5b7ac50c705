// Selection of the headless tree: constraints, bulk additions, the order of
// the reported selection, keeping one node selected and re-selecting rows
// of a rebuilt list by their text.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "BraxelTestSupport.h"

namespace {

void SetSelectionOption(TBaseBraxelTree& tree, TBxSelectionOption option, bool on = true)
{
  TBxSelectionOptions so = tree.TreeOptions().SelectionOptions();
  so.Set(option, on);
  tree.TreeOptions().SetSelectionOptions(so);
}

// Two top-level nodes with three expanded children each; every node is named.
struct TTwoLevels {
  TCustomBraxelStringTree Tree;
  std::map<PBraxelNode, std::string> Names;
  std::string Pending; // the name of the node being added
  PBraxelNode Top[2] = {};
  PBraxelNode Kid[2][3] = {};
  TTwoLevels()
  {
    braxeltest::NoAutoSort(Tree);
    braxeltest::MultiSelect(Tree);
    Tree.OnGetText = [this](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
      auto it = Names.find(n);
      text = it == Names.end() ? Pending : it->second;
    };
    for (int t = 0; t < 2; ++t) {
      Top[t] = Add(nullptr, "top" + std::to_string(t));
      for (int k = 0; k < 3; ++k)
        Kid[t][k] = Add(Top[t], "kid" + std::to_string(t) + std::to_string(k));
      Tree.SetExpanded(Top[t], true);
    }
  }
  PBraxelNode Add(PBraxelNode parent, const std::string& name)
  {
    Pending = name;
    PBraxelNode n = Tree.AddChild(parent);
    Names[n] = name;
    Pending.clear();
    return n;
  }
  std::vector<std::string> Selection()
  {
    std::vector<std::string> v;
    for (PBraxelNode n = Tree.GetFirstSelected(); n; n = Tree.GetNextSelected(n))
      v.push_back(Names[n]);
    return v;
  }
};

using TNames = std::vector<std::string>;

TEST(BraxelSelection, LevelAndSiblingConstraints)
{
  // Each case: the constraint, the nodes clicked (Ctrl held after the first),
  // then a Ctrl+Shift range to the last node; what ends up selected.
  struct TCase {
    TBxSelectionOption Constraint;
    const char* Why;
    TNames Want;
  } cases[] = {
      {toLevelSelectConstraint, "a top-level start keeps children out", {"top0", "top1"}},
      {toSiblingSelectConstraint, "only the anchor's siblings join", {"top0", "top1"}},
  };
  for (const TCase& c : cases) {
    TTwoLevels f;
    SetSelectionOption(f.Tree, c.Constraint);
    f.Tree.SetFocused(f.Top[0]);
    f.Tree.HandleClickSelection(nullptr, f.Top[0], {}, false);
    f.Tree.HandleClickSelection(f.Top[0], f.Kid[0][1], {ssCtrl}, false);
    f.Tree.HandleClickSelection(f.Kid[0][1], f.Top[1], {ssCtrl}, false);
    f.Tree.AddToSelection(f.Top[0], f.Kid[1][2], true);
    EXPECT_EQ(f.Selection(), c.Want) << c.Why;
    // Once the selection is cleared a child may start a new one.
    f.Tree.ClearSelection();
    f.Tree.SetSelected(f.Kid[1][0], true);
    f.Tree.HandleClickSelection(f.Kid[1][0], f.Kid[1][2], {ssCtrl}, false);
    f.Tree.HandleClickSelection(f.Kid[1][2], f.Kid[0][0], {ssCtrl}, false);
    TNames want =
        c.Constraint == toLevelSelectConstraint ? TNames{"kid00", "kid10", "kid12"} : TNames{"kid10", "kid12"};
    EXPECT_EQ(f.Selection(), want) << c.Why;
  }
  // Without a constraint, disabled nodes still stay out of ranges.
  TTwoLevels f;
  f.Kid[0][1]->States.Include(vsDisabled);
  f.Tree.AddToSelection(f.Top[0], f.Kid[0][2], false);
  EXPECT_EQ(f.Selection(), (TNames{"top0", "kid00", "kid02"}));
}

TEST(BraxelSelection, SingleSelectionSwapsWithEventsInOrder)
{
  TTwoLevels f;
  SetSelectionOption(f.Tree, toMultiSelect, false);
  std::vector<std::string> events;
  f.Tree.OnAddToSelection = [&](TBaseBraxelTree*, PBraxelNode n) { events.push_back("+" + f.Names[n]); };
  f.Tree.OnRemoveFromSelection = [&](TBaseBraxelTree*, PBraxelNode n) { events.push_back("-" + f.Names[n]); };
  f.Tree.OnChange = [&](TBaseBraxelTree*, PBraxelNode n) { events.push_back("change " + (n ? f.Names[n] : "*")); };
  f.Tree.SetSelected(f.Top[0], true);
  f.Tree.SetSelected(f.Kid[1][1], true);
  EXPECT_EQ(events, (TNames{"+top0", "change top0", "-top0", "change *", "+kid11", "change kid11"}));
  EXPECT_EQ(f.Tree.SelectedCount(), 1u);
  // A range never selects several nodes of a single-selection tree.
  f.Tree.AddToSelection(f.Top[0], f.Top[1], true);
  EXPECT_EQ(f.Selection(), TNames{"kid11"});
}

TEST(BraxelSelection, ReportedInTreeOrderWhateverTheAddressOrder)
{
  TTwoLevels f;
  for (PBraxelNode n : {f.Kid[1][2], f.Top[0], f.Kid[0][1], f.Top[1]})
    f.Tree.SetSelected(n, true);
  EXPECT_EQ(f.Tree.GetFirstSelected(), f.Top[0]);
  EXPECT_EQ(f.Selection(), (TNames{"top0", "kid01", "top1", "kid12"}));
  EXPECT_EQ(f.Tree.GetSortedSelection(false), (std::vector<PBraxelNode>{f.Top[0], f.Kid[0][1], f.Top[1], f.Kid[1][2]}));
  EXPECT_EQ(f.Tree.GetSortedSelection(true), (std::vector<PBraxelNode>{f.Top[0], f.Top[1]}));
  for (PBraxelNode n : {f.Top[0], f.Kid[0][1], f.Top[1], f.Kid[1][2], f.Kid[0][0]}) {
    int32_t index = -1;
    EXPECT_EQ(f.Tree.FindNodeInSelection(n, index), n != f.Kid[0][0]);
  }
}

TEST(BraxelSelection, ANodeDeletedInsideAnUpdateLeavesNoEntryBehind)
{
  TTwoLevels f;
  f.Tree.SetSelected(f.Kid[0][0], true);
  f.Tree.SetSelected(f.Kid[0][1], true);
  PBraxelNode gone = f.Kid[0][0];
  f.Tree.BeginUpdate();
  f.Tree.DeleteNode(gone);
  // The freed block comes back for the next node, at the same address as
  // the entry left behind until the update ends.
  PBraxelNode fresh = f.Add(f.Top[1], "fresh");
  EXPECT_EQ(fresh, gone);
  EXPECT_FALSE(f.Tree.IsSelected(fresh));
  f.Tree.SetSelected(fresh, true);
  EXPECT_EQ(f.Tree.SelectedCount(), 2u);
  f.Tree.RemoveFromSelection(fresh);
  EXPECT_FALSE(f.Tree.IsSelected(fresh));
  f.Tree.SetSelected(fresh, true);
  f.Tree.EndUpdate();
  EXPECT_EQ(f.Selection(), (TNames{"kid01", "fresh"}));
  f.Tree.RemoveFromSelection(fresh);
  EXPECT_EQ(f.Selection(), TNames{"kid01"});
}

TEST(BraxelSelection, AlwaysSelectNodeFallsBackInItsOrder)
{
  // Deleting the only selected node selects its next sibling, else the
  // previous one, else the parent, else nothing is left to pick.
  struct TCase {
    int Delete; // index into the flattened fixture below
    const char* Want;
  } cases[] = {{0, "kid01"}, {2, "kid01"}, {-1, "top0"}};
  for (const TCase& c : cases) {
    TTwoLevels f;
    SetSelectionOption(f.Tree, toAlwaysSelectNode);
    PBraxelNode victim;
    if (c.Delete >= 0) {
      victim = f.Kid[0][c.Delete];
    } else {
      // An only child falls back to its parent.
      f.Tree.DeleteNode(f.Kid[0][2]);
      f.Tree.DeleteNode(f.Kid[0][1]);
      victim = f.Kid[0][0];
    }
    f.Tree.SetSelected(victim, true);
    f.Tree.DeleteNode(victim);
    EXPECT_EQ(f.Selection(), TNames{c.Want}) << c.Delete;
  }
  // Collapsing hides the selected child: its parent takes the selection.
  TTwoLevels f;
  SetSelectionOption(f.Tree, toAlwaysSelectNode);
  SetSelectionOption(f.Tree, toLevelSelectConstraint);
  f.Tree.SetSelected(f.Kid[1][1], true);
  f.Tree.ToggleNode(f.Top[1]);
  EXPECT_EQ(f.Selection(), TNames{"top1"});
  // An update that ends with nothing selected selects the remembered node.
  f.Tree.BeginUpdate();
  f.Tree.RemoveFromSelection(f.Top[1]);
  f.Tree.EndUpdate();
  EXPECT_EQ(f.Selection(), TNames{"top0"});
  // A tree that gets the focus with nothing selected picks its first row.
  f.Tree.Clear();
  f.Add(nullptr, "only");
  f.Tree.HasFocus = false;
  f.Tree.WMSetFocus();
  EXPECT_EQ(f.Selection(), TNames{"only"});
}

TEST(BraxelSelection, RebuiltListGetsItsSelectionBackByText)
{
  TTwoLevels f;
  SetSelectionOption(f.Tree, toRestoreSelection);
  f.Tree.SetSelected(f.Top[1], true);
  f.Tree.SetSelected(f.Kid[0][2], true);
  f.Tree.SetSelected(f.Kid[0][0], true);
  f.Tree.RemoveFromSelection(f.Kid[0][0]); // deselected by the user: forgotten
  f.Tree.Clear();
  f.Names.clear();
  f.Tree.BeginUpdate();
  PBraxelNode a = f.Add(nullptr, "KID02"); // the match ignores case
  f.Add(nullptr, "kid00");
  PBraxelNode b = f.Add(nullptr, "Top1");
  f.Add(nullptr, "top0");
  f.Tree.EndUpdate();
  EXPECT_EQ(f.Tree.GetSortedSelection(false), (std::vector<PBraxelNode>{a, b}));
  // A fresh plain click forgets the old rows.
  f.Tree.ClearSelection();
  f.Tree.SetSelected(f.Tree.GetFirst()->NextSibling, true);
  f.Tree.Clear();
  f.Names.clear();
  f.Add(nullptr, "kid02");
  PBraxelNode c = f.Add(nullptr, "kid00");
  EXPECT_EQ(f.Tree.GetSortedSelection(false), std::vector<PBraxelNode>{c});
}

} // namespace
