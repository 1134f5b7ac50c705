/*
 * Steps through the node tree forwards and backwards, either over all nodes or over the rows
 * reachable through expanded, visible ones, and picks out nodes by state or level. Two orders
 * exist: parents before their children, or children before their parent. Initialising and NoInit
 * methods mostly share one worker with an init flag; in the initialising form, nodes go through
 * Prepare and EnsureChildren as the walk reaches them. Root bounds the walks, which report null on
 * arriving there. TNodeEnumeration wraps these walks as First and Next for use in range loops.
 */
#include "Braxel/Braxel.Core.h"

#include "Braxel/Braxel.Core.Internal.h"

using BraxelCoreInternal::EnsureChildren;

// ---- Traversal -------------------------------------------------------------------

bool TBaseBraxelTree::ChildrenAboveOrder(bool consider) const
{
  // The caller's wish alone is not enough; the tree option must be set as well.
  return consider && Options->PaintOptions().Contains(toChildrenAbove);
}

PBraxelNode TBaseBraxelTree::DeepestFirst(PBraxelNode node, bool init)
{
  PBraxelNode n = node;
  for (;;) {
    // Preparing the node and ensuring its children come before FirstChild is read, since either
    // may bring the children into being.
    Prepare(n, init);
    EnsureChildren(this, n, init);
    if (!n->FirstChild)
      break;
    n = n->FirstChild;
  }
  // A node without children is its own deepest descendant. Ending at Root means the tree is empty,
  // which is reported as null.
  return n == Root ? nullptr : n;
}

PBraxelNode TBaseBraxelTree::DeepestLast(PBraxelNode node, bool init)
{
  PBraxelNode n = node;
  for (;;) {
    Prepare(n, init);
    EnsureChildren(this, n, init);
    // Follows last children down, so the result is the final node of the subtree in parent-first
    // order.
    if (!n->LastChild)
      break;
    n = n->LastChild;
  }
  return n == Root ? nullptr : n;
}

PBraxelNode TBaseBraxelTree::NextPreOrder(PBraxelNode node, bool init)
{
  Prepare(node, init);
  EnsureChildren(this, node, init);
  PBraxelNode r = node->FirstChild;
  // Without a child, the walk climbs until the node or an ancestor has a next sibling. In A(A1,
  // A2), B the step from A2 finds no sibling, climbs to A and returns B. Reaching Root leaves r
  // null.
  for (PBraxelNode n = node; !r && n && n != Root; n = n->Parent)
    r = n->NextSibling;
  Prepare(r, init);
  return r;
}

PBraxelNode TBaseBraxelTree::NextChildrenAbove(PBraxelNode node, bool init)
{
  // The node's own children came before it, so they are not looked at. For A(A1, A2), B(B1) the
  // order is A1, A2, A, B1, B: from A the step goes down to B1, and from B1, which has no next
  // sibling, up to B.
  if (node->NextSibling)
    return DeepestFirst(node->NextSibling, init);
  PBraxelNode p = node->Parent;
  return p == Root ? nullptr : p;
}

PBraxelNode TBaseBraxelTree::PreviousPreOrder(PBraxelNode node, bool init)
{
  // Undoes NextPreOrder: in A(A1, A2), B the step back from B lands on A2, the deepest last node
  // under A, and from A1 on its parent A.
  if (node->PrevSibling)
    return DeepestLast(node->PrevSibling, init);
  PBraxelNode p = node->Parent;
  return p == Root ? nullptr : p;
}

PBraxelNode TBaseBraxelTree::PreviousChildrenAbove(PBraxelNode node, bool init)
{
  EnsureChildren(this, node, init);
  PBraxelNode r = node->LastChild;
  // Goes back through A1, A2, A, B1, B: from B to its last child B1, then from B1, which has no
  // previous sibling, up to B and across to A.
  for (PBraxelNode n = node; !r && n && n != Root; n = n->Parent)
    r = n->PrevSibling;
  Prepare(r, init);
  return r;
}

PBraxelNode TBaseBraxelTree::GetFirst(bool cca)
{
  if (ChildrenAboveOrder(cca))
    return DeepestFirst(Root, true);
  Prepare(Root->FirstChild, true);
  return Root->FirstChild;
}

PBraxelNode TBaseBraxelTree::GetFirstNoInit(bool cca) const
{
  // The worker is not const because it can also initialise; passing false keeps that part out.
  if (ChildrenAboveOrder(cca))
    return const_cast<TBaseBraxelTree*>(this)->DeepestFirst(Root, false);
  return Root->FirstChild;
}

PBraxelNode TBaseBraxelTree::GetNext(PBraxelNode node, bool cca)
{
  // Accepting null lets a search loop pass on the result of the step before without a check of its
  // own.
  if (!node || node == Root)
    return nullptr;
  return ChildrenAboveOrder(cca) ? NextChildrenAbove(node, true) : NextPreOrder(node, true);
}

PBraxelNode TBaseBraxelTree::GetNextNoInit(PBraxelNode node, bool cca) const
{
  if (!node || node == Root)
    return nullptr;
  auto* self = const_cast<TBaseBraxelTree*>(this);
  return ChildrenAboveOrder(cca) ? self->NextChildrenAbove(node, false) : self->NextPreOrder(node, false);
}

PBraxelNode TBaseBraxelTree::GetPrevious(PBraxelNode node, bool cca)
{
  if (!node || node == Root)
    return nullptr;
  return ChildrenAboveOrder(cca) ? PreviousChildrenAbove(node, true) : PreviousPreOrder(node, true);
}

PBraxelNode TBaseBraxelTree::GetPreviousNoInit(PBraxelNode node, bool cca) const
{
  if (!node || node == Root)
    return nullptr;
  auto* self = const_cast<TBaseBraxelTree*>(this);
  return ChildrenAboveOrder(cca) ? self->PreviousChildrenAbove(node, false) : self->PreviousPreOrder(node, false);
}

PBraxelNode TBaseBraxelTree::GetLast(PBraxelNode node, bool cca)
{
  if (!node)
    node = Root;
  // When children come first, a parent follows all its descendants, so the last node of the
  // subtree is simply the last direct child.
  if (ChildrenAboveOrder(cca)) {
    EnsureChildren(this, node, true);
    Prepare(node->LastChild, true);
    return node->LastChild;
  }
  PBraxelNode r = DeepestLast(node, true);
  // DeepestLast hands back its start when there are no children. A node is not its own descendant,
  // so that becomes null.
  return r == node ? nullptr : r;
}

PBraxelNode TBaseBraxelTree::GetLastNoInit(PBraxelNode node, bool cca) const
{
  if (!node)
    node = Root;
  // The link is read as it stands, so children not created yet do not show up.
  if (ChildrenAboveOrder(cca))
    return node->LastChild;
  PBraxelNode r = const_cast<TBaseBraxelTree*>(this)->DeepestLast(node, false);
  return r == node ? nullptr : r;
}

PBraxelNode TBaseBraxelTree::ChildEnd(PBraxelNode node, bool first, bool init)
{
  if (!node)
    node = Root;
  // The flag, not the child link, is tested first: a node can be marked as having children before
  // they exist, and EnsureChildren then sees to them.
  if (!node->States.Contains(vsHasChildren))
    return nullptr;
  EnsureChildren(this, node, init);
  PBraxelNode c = first ? node->FirstChild : node->LastChild;
  Prepare(c, init);
  return c;
}

PBraxelNode TBaseBraxelTree::GetFirstChild(PBraxelNode node)
{
  return ChildEnd(node, true, true);
}

PBraxelNode TBaseBraxelTree::GetFirstChildNoInit(PBraxelNode node) const
{
  return const_cast<TBaseBraxelTree*>(this)->ChildEnd(node, true, false);
}

PBraxelNode TBaseBraxelTree::GetLastChild(PBraxelNode node)
{
  return ChildEnd(node, false, true);
}

PBraxelNode TBaseBraxelTree::GetLastChildNoInit(PBraxelNode node) const
{
  return const_cast<TBaseBraxelTree*>(this)->ChildEnd(node, false, false);
}

PBraxelNode TBaseBraxelTree::GetNextSibling(PBraxelNode node)
{
  // Prepare is called even when there is no sibling, so it has to accept null; many callers here
  // rely on that.
  PBraxelNode s = node && node != Root ? node->NextSibling : nullptr;
  Prepare(s, true);
  return s;
}

PBraxelNode TBaseBraxelTree::GetPreviousSibling(PBraxelNode node)
{
  PBraxelNode s = node && node != Root ? node->PrevSibling : nullptr;
  Prepare(s, true);
  return s;
}

PBraxelNode TBaseBraxelTree::VisibleChildFrom(PBraxelNode first, bool forward, bool includeFiltered) const
{
  // The starting node is itself a candidate, so callers pass the first sibling they would accept,
  // not the one they stand on.
  for (PBraxelNode c = first; c; c = forward ? c->NextSibling : c->PrevSibling)
    if (c->States.Contains(vsVisible) && (includeFiltered || !IsEffectivelyFiltered(c)))
      return c;
  return nullptr;
}

// One step through the rows reachable over expanded, visible nodes; rows of
// effectively filtered nodes are returned too and skipped by the caller.
PBraxelNode TBaseBraxelTree::VisibleStep(PBraxelNode node, bool forward, bool above, bool init)
{
  auto openChildren = [&](PBraxelNode n) -> bool {
    // Testing for expansion first keeps the children of collapsed nodes from being created just
    // because a walk passes by.
    if (!n->States.Contains(vsExpanded))
      return false;
    EnsureChildren(this, n, init);
    return n->FirstChild != nullptr;
  };
  // Goes down while nodes are open, towards the first or last visible child, and stops at a node
  // that is collapsed or shows no child.
  auto descend = [&](PBraxelNode n, bool first) {
    for (;;) {
      Prepare(n, init);
      if (!openChildren(n))
        return n;
      PBraxelNode c = VisibleChildFrom(first ? n->FirstChild : n->LastChild, first, true);
      if (!c)
        return n;
      n = c;
    }
  };
  // True for forward parent-first and for backward children-first walks, which both enter the
  // children before moving sideways.
  bool preorderForward = forward != above; // children-above walks mirror the pre-order ones
  if (preorderForward) {
    // Into the children first (forward pre-order) or the last child (backward children-above).
    if (openChildren(node)) {
      PBraxelNode c = VisibleChildFrom(forward ? node->FirstChild : node->LastChild, forward, true);
      if (c) {
        Prepare(c, init);
        return c;
      }
    }
    // Starts with the node's own siblings and then tries those of each ancestor, so the end of a
    // branch leads to whatever follows the closest ancestor.
    for (PBraxelNode n = node; n && n != Root; n = n->Parent) {
      PBraxelNode s = VisibleChildFrom(forward ? n->NextSibling : n->PrevSibling, forward, true);
      if (s) {
        Prepare(s, init);
        return s;
      }
    }
    return nullptr;
  }
  // To the neighbour's deepest descendant on the near side, else the parent.
  if (node == Root)
    return nullptr;
  PBraxelNode s = VisibleChildFrom(forward ? node->NextSibling : node->PrevSibling, forward, true);
  // Going back from B in A(A1, A2), B gives A2 if A is expanded and A itself if it is collapsed.
  // With no visible sibling on that side, the parent is next.
  if (s)
    return descend(s, forward);
  PBraxelNode p = node->Parent;
  return p == Root ? nullptr : p;
}

PBraxelNode TBaseBraxelTree::GetFirstVisible(PBraxelNode node, bool cca, bool includeFiltered)
{
  if (!node)
    node = Root;
  bool above = ChildrenAboveOrder(cca);
  PBraxelNode r;
  // In children-first order the first row lies at the bottom of the chain of first visible
  // children. In the other order one step forward from the start is enough.
  if (above) {
    PBraxelNode n = node;
    for (;;) {
      Prepare(n, true);
      if (!n->States.Contains(vsExpanded))
        break;
      EnsureChildren(this, n, true);
      PBraxelNode c = VisibleChildFrom(n->FirstChild, true, true);
      if (!c)
        break;
      n = c;
    }
    // Never having moved down means that no visible child was found, so there is no row to report.
    r = n == node ? nullptr : n;
  } else {
    r = VisibleStep(node, true, false, true);
  }
  // A filtered row still serves as the starting point from which the next unfiltered one is found.
  if (r && !includeFiltered && IsEffectivelyFiltered(r))
    r = GetNextVisible(r, cca);
  return r;
}

PBraxelNode TBaseBraxelTree::GetFirstVisibleNoInit(PBraxelNode node, bool cca, bool includeFiltered) const
{
  auto* self = const_cast<TBaseBraxelTree*>(this);
  if (!node)
    node = Root;
  PBraxelNode r;
  if (ChildrenAboveOrder(cca)) {
    PBraxelNode n = node;
    // Same descent as in GetFirstVisible, but over the children that already exist.
    while (n->States.Contains(vsExpanded)) {
      PBraxelNode c = VisibleChildFrom(n->FirstChild, true, true);
      if (!c)
        break;
      n = c;
    }
    r = n == node ? nullptr : n;
  } else {
    r = self->VisibleStep(node, true, false, false);
  }
  if (r && !includeFiltered && IsEffectivelyFiltered(r))
    r = GetNextVisibleNoInit(r, cca);
  return r;
}

PBraxelNode TBaseBraxelTree::VisibleWalk(PBraxelNode node, bool forward, bool cca, bool init)
{
  if (!node || node == Root)
    return nullptr;
  bool above = ChildrenAboveOrder(cca);
  // A node inside a collapsed or hidden branch has no place among the rows, so the walk starts
  // from an ancestor that does. If that is Root, there is nothing to start from.
  PBraxelNode n = FullyVisible(node) ? node : GetVisibleParent(node, true);
  if (n == Root)
    return nullptr;
  // VisibleStep also returns filtered rows because their position is needed to go on; they are
  // passed over here.
  do
    n = VisibleStep(n, forward, above, init);
  while (n && !IsEffectivelyVisible(n));
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextVisible(PBraxelNode node, bool cca)
{
  return VisibleWalk(node, true, cca, true);
}

PBraxelNode TBaseBraxelTree::GetNextVisibleNoInit(PBraxelNode node, bool cca) const
{
  return const_cast<TBaseBraxelTree*>(this)->VisibleWalk(node, true, cca, false);
}

PBraxelNode TBaseBraxelTree::GetPreviousVisible(PBraxelNode node, bool cca)
{
  return VisibleWalk(node, false, cca, true);
}

PBraxelNode TBaseBraxelTree::GetPreviousVisibleNoInit(PBraxelNode node, bool cca) const
{
  return const_cast<TBaseBraxelTree*>(this)->VisibleWalk(node, false, cca, false);
}

PBraxelNode TBaseBraxelTree::GetLastVisible(PBraxelNode node, bool cca, bool includeFiltered)
{
  if (!node)
    node = Root;
  // Follows last visible children down from the start. A start other than Root that shows no
  // children is itself the result, unlike in GetLast, which gives null there.
  PBraxelNode n = node;
  for (;;) {
    Prepare(n, true);
    if (!n->States.Contains(vsExpanded))
      break;
    EnsureChildren(this, n, true);
    PBraxelNode c = VisibleChildFrom(n->LastChild, false, true);
    if (!c)
      break;
    n = c;
  }
  if (n == Root)
    return nullptr;
  // Looks backwards for an unfiltered row, since this one is already the last.
  if (!includeFiltered && IsEffectivelyFiltered(n))
    n = GetPreviousVisible(n, cca);
  return n;
}

PBraxelNode TBaseBraxelTree::GetLastVisibleNoInit(PBraxelNode node, bool cca, bool includeFiltered) const
{
  if (!node)
    node = Root;
  PBraxelNode n = node;
  while (n->States.Contains(vsExpanded)) {
    // Reads the links as they are and creates no children, which sets it apart from
    // GetLastVisible.
    PBraxelNode c = VisibleChildFrom(n->LastChild, false, true);
    if (!c)
      break;
    n = c;
  }
  if (n == Root)
    return nullptr;
  if (!includeFiltered && IsEffectivelyFiltered(n))
    n = GetPreviousVisibleNoInit(n, cca);
  return n;
}

PBraxelNode TBaseBraxelTree::VisibleNeighbour(PBraxelNode node, int which, bool includeFiltered, bool init)
{
  // which: 0 the first visible child, 1 the next and -1 the previous visible sibling.
  if (which == 0) {
    // Null stands for Root only when a child is wanted; the sibling cases return null for it.
    if (!node)
      node = Root;
    EnsureChildren(this, node, init);
  } else if (!node || node == Root) {
    return nullptr;
  }
  PBraxelNode from = which == 0 ? node->FirstChild : which > 0 ? node->NextSibling : node->PrevSibling;
  // Expansion is not tested, so the visible children of a collapsed node are found too.
  PBraxelNode c = VisibleChildFrom(from, which >= 0, includeFiltered);
  Prepare(c, init);
  return c;
}

PBraxelNode TBaseBraxelTree::GetFirstVisibleChild(PBraxelNode node, bool includeFiltered)
{
  return VisibleNeighbour(node, 0, includeFiltered, true);
}

PBraxelNode TBaseBraxelTree::GetFirstVisibleChildNoInit(PBraxelNode node, bool includeFiltered) const
{
  return const_cast<TBaseBraxelTree*>(this)->VisibleNeighbour(node, 0, includeFiltered, false);
}

PBraxelNode TBaseBraxelTree::GetNextVisibleSibling(PBraxelNode node, bool includeFiltered)
{
  return VisibleNeighbour(node, 1, includeFiltered, true);
}

PBraxelNode TBaseBraxelTree::GetNextVisibleSiblingNoInit(PBraxelNode node, bool includeFiltered) const
{
  return const_cast<TBaseBraxelTree*>(this)->VisibleNeighbour(node, 1, includeFiltered, false);
}

PBraxelNode TBaseBraxelTree::GetPreviousVisibleSibling(PBraxelNode node, bool includeFiltered)
{
  return VisibleNeighbour(node, -1, includeFiltered, true);
}

PBraxelNode TBaseBraxelTree::GetPreviousVisibleSiblingNoInit(PBraxelNode node, bool includeFiltered) const
{
  return const_cast<TBaseBraxelTree*>(this)->VisibleNeighbour(node, -1, includeFiltered, false);
}

PBraxelNode TBaseBraxelTree::GetFirstInitialized(bool cca) const
{
  PBraxelNode n = GetFirstNoInit(cca);
  // The first node is tested here because GetNextInitialized starts with the node after the one it
  // is given.
  if (n && !n->States.Contains(vsInitialized))
    n = GetNextInitialized(n, cca);
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextInitialized(PBraxelNode node, bool cca) const
{
  // Steps before testing, so the starting node is not returned again. The other searches built on
  // a do loop below follow the same rule.
  do
    node = GetNextNoInit(node, cca);
  while (node && !node->States.Contains(vsInitialized));
  return node;
}

PBraxelNode TBaseBraxelTree::GetFirstLeaf()
{
  PBraxelNode n = GetFirst();
  // A leaf is a node without the vsHasChildren flag. The flag is read after GetFirst or GetNext
  // has prepared the node.
  while (n && n->States.Contains(vsHasChildren))
    n = GetNext(n);
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextLeaf(PBraxelNode node)
{
  do
    node = GetNext(node);
  while (node && node->States.Contains(vsHasChildren));
  return node;
}

PBraxelNode TBaseBraxelTree::GetFirstLevel(uint32_t level)
{
  PBraxelNode n = GetFirst();
  // Levels have no links of their own, so the walk passes through the nodes in between, deeper
  // ones included, and prepares them on the way.
  while (n && GetNodeLevel(n) != level)
    n = GetNext(n);
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextLevel(PBraxelNode node, uint32_t level)
{
  do
    node = GetNext(node);
  while (node && GetNodeLevel(node) != level);
  return node;
}

PBraxelNode TBaseBraxelTree::GetFirstSelected(bool cca) const
{
  // The count saves a walk through the whole tree when nothing is selected.
  if (Selected == 0)
    return nullptr;
  PBraxelNode n = GetFirstNoInit(cca);
  if (n && !n->States.Contains(vsSelected))
    n = GetNextSelected(n, cca);
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextSelected(PBraxelNode node, bool cca) const
{
  do
    node = GetNextNoInit(node, cca);
  while (node && !node->States.Contains(vsSelected));
  return node;
}

PBraxelNode TBaseBraxelTree::GetFirstChecked(TCheckState state, bool cca)
{
  return GetNextChecked(nullptr, state, cca);
}

PBraxelNode TBaseBraxelTree::GetNextChecked(PBraxelNode node, TCheckState state, bool cca)
{
  // Null or Root means start from the beginning, which is how GetFirstChecked reuses this method.
  PBraxelNode n = (!node || node == Root) ? GetFirstNoInit(cca) : GetNextNoInit(node, cca);
  while (n && n->CheckState != state)
    n = GetNextNoInit(n, cca);
  // The search runs without initialising, and just the node found is prepared.
  Prepare(n, true);
  return n;
}

TNodeEnumeration TBaseBraxelTree::Nodes(bool cca)
{
  // This merely describes the walk; no node is visited before begin is called.
  return {TNodeEnumerationMode::All, this, cca};
}

TNodeEnumeration TBaseBraxelTree::NoInitNodes(bool cca)
{
  return {TNodeEnumerationMode::NoInit, this, cca};
}

TNodeEnumeration TBaseBraxelTree::SelectedNodes(bool cca)
{
  return {TNodeEnumerationMode::Selected, this, cca};
}

TNodeEnumeration TBaseBraxelTree::CheckedNodes(TCheckState state, bool cca)
{
  TNodeEnumeration e{TNodeEnumerationMode::Checked, this, cca};
  e.State = state;
  return e;
}

TNodeEnumeration TBaseBraxelTree::ChildNodes(PBraxelNode node)
{
  // Child order is the same in both walking orders, so the flag for children above is simply
  // false.
  return {TNodeEnumerationMode::Children, this, false, node};
}

TNodeEnumeration TBaseBraxelTree::VisibleNodes(PBraxelNode node, bool cca, bool includeFiltered)
{
  // The 0 and csUncheckedNormal fill the level and check state fields, which this mode does not
  // read; they are there to reach the last field.
  return {TNodeEnumerationMode::Visible, this, cca, node, 0, csUncheckedNormal, includeFiltered};
}

TNodeEnumeration TBaseBraxelTree::VisibleNoInitNodes(PBraxelNode node, bool cca, bool includeFiltered)
{
  return {TNodeEnumerationMode::VisibleNoInit, this, cca, node, 0, csUncheckedNormal, includeFiltered};
}

PBraxelNode TNodeEnumeration::First() const
{
  using M = TNodeEnumerationMode;
  // Each mode must have its counterpart in Next. A mode handled in neither gives null, that is, an
  // empty walk.
  switch (Mode) {
  case M::All:
    return Tree->GetFirst(ConsiderChildrenAbove);
  case M::Checked:
    return Tree->GetFirstChecked(State, ConsiderChildrenAbove);
  case M::Children:
    return Tree->GetFirstChild(Node);
  case M::Initialized:
    return Tree->GetFirstInitialized(ConsiderChildrenAbove);
  case M::Leaves:
    return Tree->GetFirstLeaf();
  case M::Level:
    return Tree->GetFirstLevel(Level);
  case M::NoInit:
    return Tree->GetFirstNoInit(ConsiderChildrenAbove);
  case M::Selected:
    return Tree->GetFirstSelected(ConsiderChildrenAbove);
  case M::Visible:
    return Tree->GetFirstVisible(Node, ConsiderChildrenAbove, IncludeFiltered);
  case M::VisibleChildren:
    return Tree->GetFirstVisibleChild(Node, IncludeFiltered);
  case M::VisibleNoInitChildren:
    return Tree->GetFirstVisibleChildNoInit(Node, IncludeFiltered);
  case M::VisibleNoInit:
    return Tree->GetFirstVisibleNoInit(Node, ConsiderChildrenAbove, IncludeFiltered);
  }
  return nullptr;
}

PBraxelNode TNodeEnumeration::Next(PBraxelNode n) const
{
  using M = TNodeEnumerationMode;
  switch (Mode) {
  case M::All:
    return Tree->GetNext(n, ConsiderChildrenAbove);
  case M::Checked:
    return Tree->GetNextChecked(n, State, ConsiderChildrenAbove);
  case M::Children:
    // Moving by siblings keeps the walk on one level, so grandchildren are not entered.
    return Tree->GetNextSibling(n);
  case M::Initialized:
    return Tree->GetNextInitialized(n, ConsiderChildrenAbove);
  case M::Leaves:
    return Tree->GetNextLeaf(n);
  case M::Level:
    return Tree->GetNextLevel(n, Level);
  case M::NoInit:
    return Tree->GetNextNoInit(n, ConsiderChildrenAbove);
  case M::Selected:
    return Tree->GetNextSelected(n, ConsiderChildrenAbove);
  case M::Visible:
    return Tree->GetNextVisible(n, true);
  case M::VisibleChildren:
    return Tree->GetNextVisibleSibling(n, IncludeFiltered);
  case M::VisibleNoInitChildren:
    return Tree->GetNextVisibleSiblingNoInit(n, IncludeFiltered);
  case M::VisibleNoInit:
    return Tree->GetNextVisibleNoInit(n, ConsiderChildrenAbove);
  }
  return nullptr;
}

TNodeEnumeration::iterator TNodeEnumeration::begin() const
{
  // The iterator keeps a pointer to this enumeration, which must therefore outlive it. A range
  // loop over a temporary meets this, as the temporary lives as long as the loop.
  return iterator(this, First());
}

TNodeEnumeration::iterator& TNodeEnumeration::iterator::operator++()
{
  // The null test matters for checked nodes: GetNextChecked takes null as a request to start over,
  // so stepping past the end would begin again. The next node is found from the current one, which
  // must still be in the tree at this point.
  Current = Current ? Enum->Next(Current) : nullptr;
  return *this;
}
