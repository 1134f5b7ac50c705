/*
 * Maintains the selected nodes, the focused node and column, and selection by dragging a
 * rectangle. A selected node is recorded in three places that must agree: the vsSelected flag, a
 * live entry in Selection and the count in Selected. The Internal methods update these and raise
 * the per-node events, but leave repainting and Change to their callers. Loops that remove many
 * nodes mark entries as removed, then call CompactSelection before they add new ones. RangeAnchor
 * is the fixed end for range selection and falls back to the focused node when the selection is
 * emptied.
 */
#include "Braxel/Braxel.Core.h"

#include "Braxel/Braxel.Core.Internal.h"
#include "Braxel/Braxel.Header.h"

#include <algorithm>

using BraxelCoreInternal::NormalizedRect;

// ---- Selection bookkeeping -----------------------------------------------------------
//
// The selection array is kept sorted by node address, so that finding an
// entry is a binary search; a node removed inside an update leaves a
// tombstone until the array is compacted. Addresses are compared through
// std::less, which orders any two pointers.

namespace {

// Address order says nothing about the order in the tree; GetSortedSelection walks the tree for
// that.
bool NodeBefore(PBraxelNode a, PBraxelNode b)
{
  return std::less<PBraxelNode>{}(a, b);
}

} // namespace

// Negative bounds mean the whole array. If the node is missing, index is still set, to the place
// where it would belong: among addresses 10, 20 and 30 a search for 25 returns false with index 2.
// An empty array gives index 0.
bool TBaseBraxelTree::FindNodeInSelection(PBraxelNode p, int32_t& index, int32_t lowBound, int32_t highBound) const
{
  int32_t last = static_cast<int32_t>(Selection.size()) - 1;
  int32_t low = lowBound < 0 ? 0 : lowBound;
  int32_t high = highBound < 0 || highBound > last ? last : highBound;
  // The first entry not below P.
  int32_t lo = low, hi = high + 1;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (NodeBefore(Selection[static_cast<size_t>(mid)].Node, p))
      lo = mid + 1;
    else
      hi = mid;
  }
  index = lo;
  // A tombstone may share its address with a live node that reused the block.
  for (int32_t i = lo; i <= high && Selection[static_cast<size_t>(i)].Node == p; ++i)
    if (!Selection[static_cast<size_t>(i)].Removed) {
      index = i;
      return true;
    }
  return false;
}

// Edits the caller's list: on success it holds exactly the nodes added, without duplicates and in
// address order. Returns false if nothing is left to add. Repainting and Change are up to the
// caller.
bool TBaseBraxelTree::InternalAddToSelection(std::vector<PBraxelNode>& nodes, bool forceInsert)
{
  PauseValidation();
  std::erase_if(nodes, [this](PBraxelNode n) { return !n || n == Root; });
  if (nodes.empty())
    return false;
  // A forced insert skips the disabled check and both constraints; nodes already selected are
  // dropped either way.
  if (!forceInsert) {
    TBxSelectionOptions so = Options->SelectionOptions();
    bool levelConstraint = so.Contains(toLevelSelectConstraint);
    bool siblingConstraint = so.Contains(toSiblingSelectConstraint);
    // If no level or anchor is set yet, the first node of the list decides which level or which
    // parent the others must share.
    if (levelConstraint && LastSelectionLevel < 0)
      LastSelectionLevel = static_cast<int32_t>(GetNodeLevel(nodes.front()));
    if (siblingConstraint && !RangeAnchor)
      RangeAnchor = nodes.front();
    PBraxelNode siblingParent = RangeAnchor ? RangeAnchor->Parent : nullptr;
    std::erase_if(nodes, [&](PBraxelNode n) {
      return n->States.Contains(vsSelected) || n->States.Contains(vsDisabled) ||
             (levelConstraint && static_cast<int32_t>(GetNodeLevel(n)) != LastSelectionLevel) ||
             (siblingConstraint && n->Parent != siblingParent);
    });
  } else {
    std::erase_if(nodes, [](PBraxelNode n) { return n->States.Contains(vsSelected); });
  }
  if (nodes.empty())
    return false;
  // One node twice in the list is added once.
  std::sort(nodes.begin(), nodes.end(), NodeBefore);
  // Needs the sort above, since std::unique drops only neighbouring duplicates. The merge further
  // down relies on the same order.
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  size_t old = Selection.size();
  auto before = [](const TSelectionEntry& a, const TSelectionEntry& b) { return NodeBefore(a.Node, b.Node); };
  // With 3 nodes, 3 * 16 = 48 must be below the present size: they are inserted singly into 100
  // entries but merged into 40.
  if (nodes.size() <= 8 && nodes.size() * 16 < old) {
    // A few nodes into a large selection: each goes straight to its place
    // (every insert moves the entries after it, so only for a handful).
    for (PBraxelNode n : nodes) {
      n->States.Include(vsSelected);
      TSelectionEntry e{n, false};
      // The upper bound puts the new entry behind a tombstone with the same address, which keeps
      // the array sorted.
      Selection.insert(std::upper_bound(Selection.begin(), Selection.end(), e, before), e);
    }
  } else {
    // Many: appended and merged in one pass.
    Selection.reserve(old + nodes.size());
    for (PBraxelNode n : nodes) {
      n->States.Include(vsSelected);
      Selection.push_back({n, false});
    }
    // Both halves must already be sorted by address: the old entries are by the rule of the array,
    // the new ones by the sort above.
    std::inplace_merge(Selection.begin(), Selection.begin() + static_cast<std::ptrdiff_t>(old), Selection.end(),
                       before);
  }
  // The count grows node by node, so that each event sees the nodes before it.
  for (PBraxelNode n : nodes) {
    // Flags and entries are complete before the first event; Selected alone still lags behind.
    ++Selected;
    DoAddToSelection(n);
  }
  return true;
}

void TBaseBraxelTree::AddToSelection(PBraxelNode node)
{
  if (!node || node == Root || node->States.Contains(vsSelected))
    return;
  // A single-selection tree never holds two nodes.
  if (!Options->SelectionOptions().Contains(toMultiSelect))
    ClearSelection();
  std::vector<PBraxelNode> one{node};
  if (InternalAddToSelection(one, false)) {
    InvalidateNode(node);
    Change(node);
  }
  UpdateNextNodeToSelect(node);
}

// The list is taken by value because the filtering edits it. If one node remains, its row is
// repainted and named in Change; otherwise the whole window is repainted and Change gets null.
bool TBaseBraxelTree::AddToSelection(std::vector<PBraxelNode> nodes, bool forceInsert)
{
  if (!InternalAddToSelection(nodes, forceInsert))
    return false;
  if (nodes.size() == 1) {
    InvalidateNode(nodes.front());
    Change(nodes.front());
  } else {
    Invalidate();
    Change(nullptr);
  }
  return true;
}

// Leaves a tombstone instead of closing the gap, which spares moving the later entries for each
// node in a loop. The caller has to run CompactSelection afterwards. A node that is not selected
// is ignored.
void TBaseBraxelTree::InternalRemoveFromSelection(PBraxelNode node)
{
  PauseValidation();
  int32_t index;
  if (!node || !FindNodeInSelection(node, index, -1, -1))
    return;
  node->States.Exclude(vsSelected);
  Selection[static_cast<size_t>(index)].Removed = true;
  --Selected;
  DoRemoveFromSelection(node);
  // Recorded, delivered with the next change that is.
  if (!TreeStates().Contains(tsChangePending))
    DoStateChange({tsChangePending});
  LastChanged = node;
}

void TBaseBraxelTree::RemoveFromSelection(PBraxelNode node)
{
  PauseValidation();
  int32_t index;
  if (!node || !node->States.Contains(vsSelected) || !FindNodeInSelection(node, index, -1, -1))
    return;
  node->States.Exclude(vsSelected);
  // Inside an update the entry is only marked; outside one it is erased at once.
  if (Updates > 0) {
    Selection[static_cast<size_t>(index)].Removed = true;
  } else {
    Selection.erase(Selection.begin() + index);
    ShrinkSelection();
  }
  --Selected;
  if (Selected == 0)
    ResetRangeAnchor();
  // With one node or none left, a successor is noted for toAlwaysSelectNode while the removed node
  // is still linked to its neighbours.
  if (Selected <= 1)
    UpdateNextNodeToSelect(node);
  DoRemoveFromSelection(node);
  Change(node);
}

void TBaseBraxelTree::CompactSelection()
{
  // Removing entries keeps the order of the rest, so no new sort is needed.
  std::erase_if(Selection, [](const TSelectionEntry& e) { return e.Removed; });
  ShrinkSelection();
}

// For 100 entries the capacity has to exceed 264 before memory is given back, so repeated adding
// and removing does not reallocate each time.
void TBaseBraxelTree::ShrinkSelection()
{
  // The memory follows the count down, but not at every single removal.
  if (Selection.capacity() > 2 * Selection.size() + 64)
    Selection.shrink_to_fit();
}

void TBaseBraxelTree::ClearSelection()
{
  // With Selected at 0 there may still be tombstones, and then the clearing goes ahead.
  if (Selected == 0 && Selection.empty())
    return;
  if (Destroying) {
    InternalClearSelection();
    return;
  }
  // The rows have to be invalidated before the array is emptied, as it is what tells which rows to
  // repaint.
  if (Updates == 0 && HandleAllocated()) {
    // A few rows are repainted one by one, many as a whole window.
    if (Selected > 16)
      Invalidate();
    else
      for (const TSelectionEntry& e : Selection)
        if (!e.Removed)
          InvalidateNode(e.Node);
  }
  InternalClearSelection();
  Change(nullptr);
}

void TBaseBraxelTree::InternalClearSelection()
{
  PauseValidation();
  // Tombstones go first: their nodes may no longer exist, and the loop below writes to each node
  // it finds.
  CompactSelection();
  std::vector<TSelectionEntry> entries;
  // The array is empty and the count 0 before the first event, so a handler sees a cleared
  // selection and can change it without disturbing this loop.
  entries.swap(Selection);
  Selected = 0;
  // The test comes before the decrement, so the unsigned index ends at 0 without wrapping: two
  // entries are visited as 1, then 0.
  for (size_t i = entries.size(); i-- > 0;) {
    entries[i].Node->States.Exclude(vsSelected);
    if (!Destroying)
      DoRemoveFromSelection(entries[i].Node);
  }
  ResetRangeAnchor();
  // A clear that was still pending has been carried out by this one.
  if (TreeStates().Contains(tsClearPending))
    DoStateChange({}, {tsClearPending});
}

void TBaseBraxelTree::DoAddToSelection(PBraxelNode node)
{
  if (OnAddToSelection)
    OnAddToSelection(this, node);
}

void TBaseBraxelTree::DoRemoveFromSelection(PBraxelNode node)
{
  if (OnRemoveFromSelection)
    OnRemoveFromSelection(this, node);
}

// Writes the state bit without going through DoStateChange.
void TBaseBraxelTree::SetStateDirect(TBraxelTreeState state, bool on)
{
  States.Set(state, on);
}

void TBaseBraxelTree::ResetRangeAnchor()
{
  RangeAnchor = FocusedNode;
  // -1 stands for no level chosen, so the next addition under the level constraint takes it from
  // its first node.
  LastSelectionLevel = -1;
}

// Notes which node should take over the selection: the next sibling, then the previous one, the
// parent, and for a lone top-level node its first child. That child may be null.
void TBaseBraxelTree::UpdateNextNodeToSelect(PBraxelNode node)
{
  if (!node || node == Root || !Options->SelectionOptions().Contains(toAlwaysSelectNode))
    return;
  if (node->NextSibling)
    NextNodeToSelect = node->NextSibling;
  else if (node->PrevSibling)
    NextNodeToSelect = node->PrevSibling;
  else if (node->Parent != Root)
    NextNodeToSelect = node->Parent;
  else
    NextNodeToSelect = node->FirstChild;
}

void TBaseBraxelTree::EnsureNodeSelected()
{
  if (!Options->SelectionOptions().Contains(toAlwaysSelectNode) || Selected > 0 || Destroying)
    return;
  PBraxelNode next = NextNodeToSelect;
  // A node on its way out is no candidate (its whole branch goes).
  for (PBraxelNode p = next; p && p != Root; p = p->Parent)
    if (p->States.Contains(vsDeleting) || p->States.Contains(vsClearing)) {
      next = nullptr;
      break;
    }
  // The noted successor is preferred. Without one, the first visible node is selected, but only
  // while the tree has the focus.
  if (next) {
    SetSelected(next, true);
  } else if (Focused()) {
    if (PBraxelNode first = GetFirstVisible())
      SetSelected(first, true);
  }
}

// Returns the selected nodes in tree order. With resolve, selected nodes below another selected
// node are left out.
std::vector<PBraxelNode> TBaseBraxelTree::GetSortedSelection(bool resolve) const
{
  std::vector<PBraxelNode> result;
  if (Selected == 0)
    return result;
  result.reserve(Selected);
  // Stops as soon as Selected nodes are found. With resolve that number may not be reached,
  // because skipped descendants are not collected, and the walk then runs to the end of the tree.
  for (PBraxelNode n = GetFirstNoInit(); n && result.size() < Selected;) {
    if (n->States.Contains(vsSelected)) {
      result.push_back(n);
      if (resolve) {
        // The selected node stands for its whole branch.
        PBraxelNode after = n;
        // Climbs to the nearest ancestor that has a next sibling. If A is the last child of B and
        // C follows B, the walk goes on at C; arriving at the root ends it.
        while (after != Root && !after->NextSibling)
          after = after->Parent;
        n = after == Root ? nullptr : after->NextSibling;
        continue;
      }
    }
    n = GetNextNoInit(n);
  }
  result.shrink_to_fit();
  return result;
}

// ---- Selection and focus --------------------------------------------------------

bool TBaseBraxelTree::AddToSelection(PBraxelNode startNode, PBraxelNode endNode, bool addOnly)
{
  PauseValidation();
  // A range cannot start at a hidden row, so the visible row before it is taken, or else the first
  // visible row.
  if (!startNode || !FullyVisible(startNode)) {
    PBraxelNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : GetFirstVisible();
  }
  if (!startNode || !endNode)
    return false;
  // Saved because InternalClearSelection resets the anchor to the focused node. It is put back
  // below only if it ended up selected.
  PBraxelNode anchor = RangeAnchor;
  bool cleared = !addOnly && Selected > 0;
  if (!addOnly)
    InternalClearSelection();
  // The walk goes forward only, so the ends are put into tree order; the caller may pass them
  // either way round.
  if (CompareNodePositions(startNode, endNode) > 0)
    std::swap(startNode, endNode);
  bool added = false;
  // A range is one selection only where several nodes may be selected.
  if (Options->SelectionOptions().Contains(toMultiSelect)) {
    std::vector<PBraxelNode> cache;
    for (PBraxelNode n = startNode; n; n = GetNextVisible(n, true)) {
      cache.push_back(n);
      if (n == endNode)
        break;
    }
    added = AddToSelection(std::move(cache), false);
  }
  // InternalClearSelection does not call Change, and AddToSelection does so only when it added
  // something. This covers a selection that was cleared with nothing put in its place.
  if (cleared && !added) {
    Invalidate();
    Change(nullptr);
  }
  if (anchor && anchor->States.Contains(vsSelected))
    RangeAnchor = anchor;
  return added;
}

// Flips the rows between the two nodes as a range grows or shrinks around RangeAnchor. An end row
// is flipped only if it lies on the far side from the anchor. With the anchor at row 5, moving
// from 5 to 8 flips 6, 7 and 8; moving back from 8 to 6 flips 7 and 8 and leaves 6 selected.
void TBaseBraxelTree::ToggleSelection(PBraxelNode startNode, PBraxelNode endNode)
{
  PauseValidation();
  if (!startNode)
    startNode = Root->FirstChild;
  else if (!FullyVisible(startNode))
    startNode = GetPreviousVisible(startNode);
  if (!startNode || !endNode || startNode == endNode)
    return;
  bool reversed = CompareNodePositions(startNode, endNode) > 0;
  if (reversed)
    std::swap(startNode, endNode);
  PBraxelNode anchor = RangeAnchor;
  bool toggleFirst = anchor && CompareNodePositions(startNode, anchor) < 0;
  bool toggleLast = anchor && CompareNodePositions(endNode, anchor) > 0;
  std::vector<PBraxelNode> adds;
  // Removals are marked at once, while additions are collected, so the array is not reordered
  // during the walk.
  auto toggle = [&](PBraxelNode n) {
    if (n->States.Contains(vsSelected))
      InternalRemoveFromSelection(n);
    else
      adds.push_back(n);
  };
  for (PBraxelNode n = startNode; n; n = GetNextVisible(n, true)) {
    if (n == startNode) {
      if (toggleFirst)
        toggle(n);
    } else if (n == endNode) {
      if (toggleLast)
        toggle(n);
      break;
    } else {
      toggle(n);
    }
  }
  // The tombstones have to go before the merge, so that the additions meet an array of live
  // entries.
  CompactSelection();
  // The anchor is offered for selection again, even if the walk has just deselected it.
  if (anchor && !anchor->States.Contains(vsSelected))
    adds.push_back(anchor);
  InternalAddToSelection(adds, false);
  Invalidate();
  Change(nullptr);
}

void TBaseBraxelTree::RemoveSelection(PBraxelNode startNode, PBraxelNode endNode)
{
  if (!startNode || !endNode)
    return;
  if (CompareNodePositions(startNode, endNode) > 0)
    std::swap(startNode, endNode);
  // Both ends are included. Nodes in the range that are not selected pass through
  // InternalRemoveFromSelection without effect.
  for (PBraxelNode n = startNode; n; n = GetNextVisible(n, true)) {
    InternalRemoveFromSelection(n);
    if (n == endNode)
      break;
  }
  CompactSelection();
}

void TBaseBraxelTree::HandleClickSelection(PBraxelNode, PBraxelNode newNode, TShiftState shift, bool dragPending)
{
  if (!newNode)
    return;
  TBxSelectionOptions so = Options->SelectionOptions();
  if (shift.Contains(ssCtrl)) {
    if (shift.Contains(ssShift)) {
      // Ctrl with Shift adds the range to what is selected; Shift alone, below, replaces the
      // selection with it.
      AddToSelection(RangeAnchor, newNode, true);
    } else {
      // Under the sibling constraint the anchor's parent decides which nodes may be added, so Ctrl
      // does not move the anchor.
      if (!so.Contains(toSiblingSelectConstraint))
        RangeAnchor = newNode;
      // While a drag may still begin, the toggle is only noted as a state and not carried out
      // here.
      if (dragPending)
        DoStateChange({tsToggleFocusedSelection});
      else if (newNode->States.Contains(vsSelected))
        RemoveFromSelection(newNode);
      else
        AddToSelection(newNode);
    }
    Invalidate();
  } else if (shift.Contains(ssShift)) {
    if (!RangeAnchor)
      RangeAnchor = Root->FirstChild;
    if (!RangeAnchor)
      return;
    AddToSelection(RangeAnchor, newNode, false);
    Invalidate();
  } else {
    // Other selected nodes are not cleared here, except in a tree without toMultiSelect, where
    // AddToSelection does it.
    if (!newNode->States.Contains(vsSelected))
      AddToSelection(newNode);
    RangeAnchor = newNode;
  }
}

void TBaseBraxelTree::SelectAll(bool visibleOnly)
{
  PauseValidation();
  if (!Options->SelectionOptions().Contains(toMultiSelect))
    return;
  PBraxelNode anchor = RangeAnchor;
  PBraxelNode first = visibleOnly ? GetFirstVisible() : GetFirst();
  PBraxelNode last = visibleOnly ? GetLastVisible() : GetLast();
  if (!first)
    return;
  (void)last;
  std::vector<PBraxelNode> cache;
  for (PBraxelNode n = first; n; n = visibleOnly ? GetNextVisible(n, true) : GetNext(n))
    if (!n->States.Contains(vsSelected))
      cache.push_back(n);
  // Not forced, so disabled nodes are left out and the level and sibling constraints still hold.
  AddToSelection(std::move(cache), false);
  if (anchor)
    RangeAnchor = anchor;
  Invalidate();
}

void TBaseBraxelTree::SetSelected(PBraxelNode node, bool value)
{
  if (!node || node == Root || node->States.Contains(vsSelected) == value)
    return;
  if (value) {
    // The first node of a new selection becomes the anchor for later ranges.
    if (Selected == 0)
      RangeAnchor = node;
    else if (!Options->SelectionOptions().Contains(toMultiSelect))
      ClearSelection();
    AddToSelection(node);
    if (FHeader->UseColumns()) {
      const TBraxelTreeColumns& columns = FHeader->Columns();
      auto usable = [&](TColumnIndex c) {
        return columns.IsValidColumn(c) && columns.At(c).Options.Contains(coVisible) &&
               columns.At(c).Options.Contains(coAllowFocus);
      };
      // The focused column must exist and be visible. If not, the main column takes its place, or
      // else the first visible column that accepts the focus; if none does, FocusedColumn stays as
      // it is.
      if (!columns.IsValidColumn(FocusedColumn) || !columns.At(FocusedColumn).Options.Contains(coVisible)) {
        TColumnIndex main = FHeader->MainColumn();
        if (usable(main)) {
          FocusedColumn = main;
        } else {
          for (TColumnIndex c = columns.GetFirstVisibleColumn(); c > NoColumn; c = columns.GetNextVisibleColumn(c))
            if (usable(c)) {
              FocusedColumn = c;
              break;
            }
        }
      }
    }
    // ClearSelection resets the anchor to the focused node, which may be null, so the new node
    // fills the gap.
    if (!RangeAnchor)
      RangeAnchor = node;
  } else {
    RemoveFromSelection(node);
    if (Selected == 0)
      ResetRangeAnchor();
  }
  if (FullyVisible(node) && !IsEffectivelyFiltered(node))
    InvalidateNode(node);
}

// Without a handler the change is allowed; a handler can refuse it through the last argument.
bool TBaseBraxelTree::DoFocusChanging(PBraxelNode oldNode, PBraxelNode newNode, TColumnIndex oldColumn,
                                      TColumnIndex newColumn)
{
  bool allowed = true;
  if (OnFocusChanging)
    OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
  return allowed;
}

// Raises no OnFocusChanged: callers compare FocusedNode before and after. Root counts as no node,
// and a refusal returns before anything has changed.
void TBaseBraxelTree::DoFocusNode(PBraxelNode node, bool ask)
{
  if (node == Root)
    node = nullptr;
  if (node != FocusedNode) {
    if (ask && !DoFocusChanging(FocusedNode, node, FocusedColumn, FocusedColumn))
      return;
    PBraxelNode old = FocusedNode;
    TBxAutoOptions ao = Options->AutoOptions();
    // With toAutoExpand, moving between siblings closes the old branch. A move to another parent
    // leaves it open, since the new node may lie inside it.
    if (old && node && ao.Contains(toAutoExpand) && old->Parent == node->Parent && Expanded(old))
      ToggleNode(old);
    else if (old)
      InvalidateNode(old);
    FocusedNode = node;
  }
  if (FocusedNode) {
    if (FHeader->UseColumns() && !FHeader->Columns().IsValidColumn(FocusedColumn))
      FocusedColumn = FHeader->MainColumn();
    if (Options->AutoOptions().Contains(toAutoExpand) && !Expanded(FocusedNode))
      ToggleNode(FocusedNode);
    InvalidateNode(FocusedNode);
    if (Updates == 0) {
      TBraxelTreeStates st = TreeStates();
      bool buttons = st.Contains(tsLeftButtonDown) || st.Contains(tsMiddleButtonDown) || st.Contains(tsRightButtonDown);
      TBxSelectionOptions so = Options->SelectionOptions();
      // Runs even if the node already had the focus, so focusing it again brings it back into
      // view. Centring is left out while a mouse button is down, which would move the row away
      // from under the pointer.
      ScrollIntoView(FocusedNode, so.Contains(toCenterScrollIntoView) && !buttons, !so.Contains(toFullRowSelect));
    }
  }
  if (Selected == 0)
    RangeAnchor = FocusedNode;
}

void TBaseBraxelTree::SetFocused(PBraxelNode node)
{
  PBraxelNode old = FocusedNode;
  DoFocusNode(node, true);
  // The comparison keeps the event from firing when the change was refused or the node stayed the
  // same.
  if (FocusedNode != old && OnFocusChanged)
    OnFocusChanged(this, FocusedNode, FocusedColumn);
}

void TBaseBraxelTree::SetFocusedColumn(TColumnIndex column)
{
  if (column == FocusedColumn)
    return;
  if (!DoFocusChanging(FocusedNode, FocusedNode, FocusedColumn, column))
    return;
  // Both the old and the new column are invalidated, so the old one must be handled before
  // FocusedColumn is overwritten.
  InvalidateColumn(FocusedColumn);
  InvalidateColumn(column);
  FocusedColumn = column;
  if (FocusedNode && ScrollIntoView(FocusedNode, Options->SelectionOptions().Contains(toCenterScrollIntoView), true))
    InvalidateNode(FocusedNode);
  if (DropTargetNode)
    InvalidateNode(DropTargetNode);
  if (OnFocusChanged)
    OnFocusChanged(this, FocusedNode, FocusedColumn);
}

bool TBaseBraxelTree::SetFocusedNodeAndColumn(PBraxelNode node, TColumnIndex column)
{
  PBraxelNode oldNode = FocusedNode;
  TColumnIndex oldColumn = FocusedColumn;
  // Set before DoFocusNode, because the scrolling there brings FocusedColumn into view. An invalid
  // column is ignored.
  if (FHeader->Columns().IsValidColumn(column))
    FocusedColumn = column;
  DoFocusNode(node, true);
  if (node == Root)
    node = nullptr;
  // The node change was refused, so the column set in advance is taken back and no event is
  // raised.
  if (FocusedNode != node) {
    FocusedColumn = oldColumn;
    return false;
  }
  if ((FocusedNode != oldNode || FocusedColumn != oldColumn) && OnFocusChanged)
    OnFocusChanged(this, FocusedNode, FocusedColumn);
  return true;
}

void TBaseBraxelTree::EnsureNodeFocused()
{
  if (!FocusedNode)
    if (PBraxelNode first = GetFirstVisible())
      SetFocused(first);
}

// Gives the label's place in content coordinates: neither OffY nor the horizontal scrolling is
// applied, unlike in GetDisplayRect. InvalidColumn stands for the main column.
TBxRect TBaseBraxelTree::LabelRect(PBraxelNode node, bool textOnly, TColumnIndex column)
{
  TColumnIndex mainColumn = FHeader->MainColumn();
  TColumnIndex main = column == InvalidColumn ? mainColumn : column;
  int32_t left = 0, width = static_cast<int32_t>(std::max<int64_t>(RangeX, ClientWidth()));
  bool rtl = RightToLeft;
  TAlignment align = Alignment;
  if (FHeader->UseColumns()) {
    const TBraxelTreeColumn& c = FHeader->Columns().At(main);
    left = c.Left;
    width = c.Width();
    rtl = c.RightToLeft;
    align = static_cast<TAlignment>(c.Alignment);
  }
  int32_t p = IndentOf(node, main == mainColumn) + Margin;
  if (main == mainColumn && Options->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
    p += CheckBoxSize() + 2;
  if (StateImages && HasImage(node, ikState, main)) {
    int32_t w, h;
    StateImages->ScaledSize(StateImagesWidth, w, h);
    p += w + 2;
  }
  if (Images && HasImage(node, ikNormal, main)) {
    int32_t w, h;
    GetNodeImageSize(node, w, h);
    p += w + 2;
  }
  int32_t t = DoGetNodeWidth(node, main);
  int32_t from, to;
  TBxSelectionOptions so = Options->SelectionOptions();
  if (textOnly) {
    // With a cell width of 200, 30 px before the text and text 50 wide, left alignment gives 30 to
    // 80, right 150 to 200, and centre (30 + 200 - 50) / 2 = 90 to 140. Text that does not fit
    // starts at 30.
    from = align == taRightJustify ? width - t : align == taCenter ? (p + width - t) / 2 : p;
    if (width - p < t)
      from = p;
    to = from + t;
  } else if (so.Contains(toFullRowSelect) || so.Contains(toSimpleDrawSelection)) {
    from = p;
    to = width;
  } else if (align == taRightJustify) {
    from = std::max(p, width - t), to = width;
  } else if (align == taCenter) {
    from = std::max(p, (p + width - t) / 2), to = std::min(width, from + t);
  } else {
    from = p, to = std::min(width, p + t);
  }
  // Mirrors the span within the cell: 30 to 80 in a width of 200 becomes 120 to 170. This also
  // swaps left and right alignment, so align needs no change. The pair is built before the
  // assignment, so from is still the old value when it is read.
  if (rtl)
    std::tie(from, to) = std::make_pair(width - to, width - from);
  int64_t top = NodeTop(node);
  return TBxRect::Make(left + from, static_cast<int32_t>(top), left + to, static_cast<int32_t>(top + node->NodeHeight));
}

namespace {

// Edges that merely touch do not count: spans 0 to 10 and 10 to 20 do not intersect. That is why
// the selection rectangle must be at least one pixel wide and high.
bool Intersects(const TBxRect& a, const TBxRect& b)
{
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

} // namespace

// Handles one step of the drag by comparing the old rectangle with the new one, both in content
// coordinates. Returns whether any row was due to change.
bool TBaseBraxelTree::HandleDrawSelection(const TBxRect& oldRect, const TBxRect& newRect)
{
  PauseValidation();
  if (Root->TotalCount <= 2 || !TreeStates().Contains(tsDrawSelecting))
    return false;
  TBxRect o = NormalizedRect(oldRect), n = NormalizedRect(newRect);
  // A rectangle of no height still selects the row it touches.
  if (o.Bottom == o.Top)
    o.Bottom++;
  if (n.Bottom == n.Top)
    n.Bottom++;
  if (o.Right == o.Left)
    o.Right++;
  if (n.Right == n.Left)
    n.Right++;
  // An old rectangle that is a single point means that the drag has only begun, so no row counts
  // as covered before.
  bool hadOld = !oldRect.Empty() || oldRect.Left != oldRect.Right || oldRect.Top != oldRect.Bottom;
  // Rows outside the combined height of both rectangles cannot change, so the walk is limited to
  // that span.
  int32_t top = std::min(o.Top, n.Top), bottom = std::max(o.Bottom, n.Bottom);
  int64_t nodeTop = 0;
  PBraxelNode node = GetNodeAt(std::max(0, top), false, &nodeTop);
  bool toggle = DrawSelShiftState.Contains(ssCtrl);
  bool changed = false;
  std::vector<PBraxelNode> adds;
  for (; node && nodeTop < bottom; nodeTop += node->NodeHeight, node = GetNextVisible(node, true)) {
    TBxRect label = LabelRect(node);
    bool inOld = hadOld && Intersects(label, o);
    bool inNew = Intersects(label, n);
    // Only rows that enter or leave are treated. If the rectangle grows from 0 to 40 to 0 to 60
    // with 20 px rows, the first two are skipped and the third is selected.
    if (inOld == inNew)
      continue;
    // With Ctrl a row flips when it enters and flips back when it leaves, which restores its state
    // from before the drag. Otherwise it simply follows the rectangle.
    bool select = toggle ? !node->States.Contains(vsSelected) : inNew;
    if (select && !node->States.Contains(vsSelected))
      adds.push_back(node);
    else if (!select && node->States.Contains(vsSelected))
      InternalRemoveFromSelection(node);
    else
      continue;
    changed = true;
  }
  // Removed entries are cleared out before the collected rows are merged in; Change is then called
  // once for the whole step.
  CompactSelection();
  InternalAddToSelection(adds, false);
  if (changed)
    Change(nullptr);
  return changed;
}
