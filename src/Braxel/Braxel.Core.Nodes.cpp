/*
 * Creates, links, measures, sorts, checks and frees the nodes of the tree. Nodes live in pool
 * blocks of one size and carry running totals of count and height; these, the number of visible
 * rows and the position cache have to follow each structural change. Such changes first stop the
 * validation, then relink, adjust the totals and invalidate the cache; while Updates is above 0,
 * validating and redrawing are left for later. Deleting goes from DeleteNode through
 * DeleteChildren and InternalDisconnectNode to DoFreeNode. Check changes run through DoChecking,
 * ApplyCheckState and DoChecked, and spread to children and parent.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Core.Internal.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The two types that take part in check propagation; radio buttons are handled among their
// siblings instead.
bool IsCheckable(PBraxelNode n)
{
  return n->CheckType == ctTriStateCheckBox || n->CheckType == ctCheckBox;
}

} // namespace

// Each normal state is even and its pressed twin is the odd value after it, so setting the lowest
// bit gives the pressed one: 2 becomes 3, and 3 stays 3. NormalCheckState clears the bit again.
TCheckState PressedCheckState(TCheckState s)
{
  return static_cast<TCheckState>((s & ~1) | 1);
}
TCheckState NormalCheckState(TCheckState s)
{
  return static_cast<TCheckState>(s & ~1);
}

// ---- Creating and deleting --------------------------------------------------------

PBraxelNode TBaseBraxelTree::MakeNewNode()
{
  // -1 means the size has not been asked for yet. It is fixed with the first node, since the pool
  // and the data offset rely on one size for the whole tree.
  if (DataSize == -1) {
    DataSize = DoGetNodeDataSize();
    if (DataSize < 0)
      DataSize = 0;
  }
  // Block layout: the node header, then InternalSize bytes, then the user data. The pool hands out
  // zeroed memory, so links and counters not set below start as null and 0.
  size_t bytes = sizeof(TBraxelNode) + InternalSize + static_cast<size_t>(DataSize);
  auto* n = static_cast<PBraxelNode>(NodePool.Allocate(bytes));
  // Both totals include the node itself, so a leaf has a count of 1 and its own height.
  n->TotalCount = 1;
  n->NodeHeight = static_cast<uint16_t>(DefaultHeight);
  n->TotalHeight = n->NodeHeight;
  n->States = {vsVisible};
  n->Align = 50;
  return n;
}

void TBaseBraxelTree::FreeNodeBlock(PBraxelNode node)
{
  NodePool.Free(node);
}

// ---- Node memory ---------------------------------------------------------------------

// Nodes of one tree share one size; they come from chunks of many nodes, and
// freed ones are reused. The chunks go back when the last node is freed.
void* TBraxelNodePool::Allocate(size_t bytes)
{
  // Rounded up to a multiple of 8, so 100 bytes become 104. This keeps the blocks of a chunk
  // aligned and leaves room for the free list link.
  bytes = (bytes + 7) & ~size_t(7);
  // The block size may change just while no block is live, because Reset frees the chunks that
  // blocks lie in.
  if (Live == 0 && bytes != Bytes)
    Reset(bytes);
  if (bytes != Bytes) {
    // Another size while nodes of the first live (not done by the tree).
    void* p = std::calloc(1, bytes);
    if (!p)
      throw std::bad_alloc();
    // Such blocks are not counted in Live; Free recognises them by this set and returns them to
    // the heap directly.
    Foreign.insert(p);
    return p;
  }
  void* p;
  if (FreeList) {
    p = FreeList;
    Unpoison(p, Bytes);
    // The link to the next free block is stored in the block itself, so it has to be read before
    // the memory is cleared.
    FreeList = *static_cast<void**>(p);
    std::memset(p, 0, Bytes);
  } else {
    // Fresh chunks come zeroed, so their blocks need no clearing.
    if (Chunks.empty() || Used == PerChunk) {
      void* chunk = std::calloc(PerChunk, Bytes);
      if (!chunk)
        throw std::bad_alloc();
      // The whole chunk is closed first, and each block is opened when it is handed out, so an
      // access to an unused block shows up in sanitizer builds.
      Poison(chunk, Bytes * PerChunk);
      Chunks.push_back(chunk);
      Used = 0;
    }
    // Takes the next unused block of the newest chunk: with 104 bytes per block and Used at 3, the
    // block starts at 312 and Used becomes 4.
    p = static_cast<char*>(Chunks.back()) + Bytes * Used++;
    Unpoison(p, Bytes);
  }
  ++Live;
  return p;
}

void TBraxelNodePool::Free(void* p)
{
  if (!p)
    return;
  if (!Foreign.empty() && Foreign.erase(p)) {
    std::free(p);
    return;
  }
  *static_cast<void**>(p) = FreeList;
  // The first bytes stay accessible because they hold the free list link, which Allocate reads
  // later.
  Poison(static_cast<char*>(p) + sizeof(void*), Bytes - sizeof(void*));
  FreeList = p;
  // With no live block left, the chunks go back to the heap; Reset also drops the free list, which
  // points into them.
  if (--Live == 0)
    Reset(Bytes);
}

void TBraxelNodePool::Reset(size_t bytes)
{
  for (void* chunk : Chunks) {
    // Uses the old block size, with which the chunk was allocated, so Bytes must not be changed
    // before the loop is done.
    Unpoison(chunk, Bytes * PerChunk);
    std::free(chunk);
  }
  Chunks.clear();
  FreeList = nullptr;
  Used = 0;
  Bytes = bytes;
}

TBraxelNodePool::~TBraxelNodePool()
{
  Reset(0);
}

void TBaseBraxelTree::SetRootNodeCount(uint32_t value)
{
  InterruptValidation();
  BeginUpdate();
  // Ends the update even when creating the nodes throws.
  TScopeExit end{[this] { EndUpdate(); }};
  InterruptValidation();
  SetChildCount(Root, value);
}

// Grows or shrinks the child list at its end, so the children that remain keep their indexes. Null
// stands for the root; a read-only tree is left alone.
void TBaseBraxelTree::SetChildCount(PBraxelNode node, uint32_t newCount)
{
  InterruptValidation();
  if (Options->MiscOptions().Contains(toReadOnly))
    return;
  if (!node)
    node = Root;
  if (newCount == 0) {
    // Keeps vsHasChildren, so the node may still announce children; callers that know better clear
    // it, as InitChildren does.
    DeleteChildren(node, false);
    return;
  }
  if (newCount == node->ChildCount)
    return;
  InterruptValidation();
  if (newCount > node->ChildCount) {
    uint32_t index = node->LastChild ? node->LastChild->Index + 1 : 0;
    if (!node->LastChild)
      node->States.Include(vsHasChildren);
    node->States.Exclude(vsAllChildrenHidden);
    node->States.Exclude(vsHeightMeasured);
    uint32_t added = newCount - node->ChildCount;
    bool variable = Options->MiscOptions().Contains(toVariableNodeHeight);
    int64_t sum = 0;
    for (uint32_t i = 0; i < added; ++i) {
      PBraxelNode child = MakeNewNode();
      child->Index = index++;
      child->Parent = node;
      child->PrevSibling = node->LastChild;
      if (node->LastChild)
        node->LastChild->NextSibling = child;
      else
        node->FirstChild = child;
      node->LastChild = child;
      if (variable) {
        int32_t h = static_cast<int32_t>(DefaultHeight);
        DoMeasureItem(nullptr, child, h);
        // The stored height has 16 bits, so a measured value is cut to 0..65535 rather than
        // wrapping around.
        child->NodeHeight = static_cast<uint16_t>(std::clamp(h, 0, 65535));
        child->TotalHeight = child->NodeHeight;
      }
      sum += child->NodeHeight;
      // Counted at once, so that a failing measure leaves the totals exact.
      node->ChildCount++;
    }
    // A collapsed node does not include its children's heights. Three new children of 18 add 54 to
    // an expanded node; the visible rows grow just when that node itself is on the surface.
    if (node->States.Contains(vsExpanded)) {
      AdjustTotalHeight(node, sum, true);
      if (FullyVisible(node))
        Visible += static_cast<int32_t>(added);
    }
    AdjustTotalCount(node, added, true);
    if (Updates == 0 && Options->AutoOptions().Contains(toAutoSort) && SortColumn > InvalidColumn)
      Sort(node, SortColumn, SortDirection, true);
    InvalidateCache();
  } else {
    // Ends because DeleteNode lowers ChildCount each time; the read-only case, in which it would
    // do nothing, has returned above.
    while (node->ChildCount > newCount)
      DeleteNode(node->LastChild, true);
  }
  if (Updates == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(node == Root ? nullptr : node, crChildAdded);
}

PBraxelNode TBaseBraxelTree::AddChild(PBraxelNode parent, void* userData)
{
  InterruptValidation();
  if (Options->MiscOptions().Contains(toReadOnly))
    return nullptr;
  if (!parent)
    parent = Root;
  // The parent's own initialisation runs before it gets the child, as that may set up children
  // too.
  if (!parent->States.Contains(vsInitialized))
    InitNode(parent);
  // Keeps SetChildCount from validating, sorting and redrawing on its own; this is done once
  // below, when the user data is in place.
  ++Updates;
  {
    TScopeExit down{[this] { --Updates; }};
    SetChildCount(parent, parent->ChildCount + 1);
    parent->States.Exclude(vsAllChildrenHidden);
  }
  PBraxelNode result = parent->LastChild;
  if (userData) {
    if (DataSize < 8)
      throw EBraxelTreeError("Cannot set initial user data because there is not enough user data space allocated.");
    // Stores the pointer value itself at the start of the user data, not what it points to.
    std::memcpy(reinterpret_cast<char*>(result) + sizeof(TBraxelNode) + InternalSize, &userData, sizeof(void*));
    // Makes DoFreeNode call OnFreeNode even if the node is never initialised, so the owner can
    // release what was passed in.
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (Updates == 0) {
    ValidateCache();
    if (TreeStates().Contains(tsStructureChangePending))
      StructureChange(parent == Root ? nullptr : parent, crChildAdded);
    if (Options->AutoOptions().Contains(toAutoSort) && SortColumn > InvalidColumn)
      Sort(parent, SortColumn, SortDirection, true);
    InvalidateToBottom(parent);
    if (HandleAllocated())
      UpdateVerticalScrollBar(true);
  }
  return result;
}

void TBaseBraxelTree::DeleteChildren(PBraxelNode node, bool resetHasChildren)
{
  InterruptValidation();
  if (!node)
    node = Root;
  if (node->ChildCount == 0 || Options->MiscOptions().Contains(toReadOnly)) {
    if (resetHasChildren && node->ChildCount == 0)
      node->States.Exclude(vsHasChildren);
    return;
  }
  {
    // Raised so that the nested deletions do not validate or redraw for each child.
    ++Updates;
    TScopeExit down{[this] { --Updates; }};
    InterruptValidation();
    // Tells whether the children's rows are on the surface. It has to be taken before vsExpanded
    // is cleared further down.
    bool parentVisible = node == Root || (FullyVisible(node) && node->States.Contains(vsExpanded));
    // Tells DeleteNode and InternalDisconnectNode that the whole list is going, so they skip
    // notifications and flags of the parent.
    node->States.Include(vsClearing);
    while (PBraxelNode child = node->LastChild) {
      // InternalDisconnectNode returns early for a node marked vsDeleting, so its row has to be
      // counted off here.
      if (parentVisible && IsEffectivelyVisible(child))
        --Visible;
      child->States.Include(vsDeleting);
      // The child is taken off the end of the list but keeps its Parent, which DeleteNode still
      // reads.
      node->LastChild = child->PrevSibling;
      if (node->LastChild)
        node->LastChild->NextSibling = nullptr;
      child->PrevSibling = nullptr;
      DeleteNode(child, true);
    }
    node->States.Exclude(vsClearing);
    if (resetHasChildren)
      node->States.Exclude(vsHasChildren);
    if (node != Root)
      node->States.Exclude(vsExpanded);
    node->ChildCount = 0;
    // A node marked vsDeleting is going away with a clearing parent, which sets its own totals
    // afterwards, so no ancestors need correcting here.
    if (node == Root || node->States.Contains(vsDeleting)) {
      node->TotalCount = 1;
      node->TotalHeight = (node == Root ? 0 : node->NodeHeight) + DefaultHeight;
      if (node == Root)
        UpdateVerticalRange();
    } else {
      // An effectively filtered node keeps no height of its own.
      AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
      AdjustTotalCount(node, 1, false);
    }
    node->FirstChild = nullptr;
    node->LastChild = nullptr;
  }
  InvalidateCache();
  if (Updates == 0) {
    // While Updates was raised, nodes left the selection through InternalRemoveFromSelection; the
    // list is tidied once at the end.
    CompactSelection();
    ValidateCache();
    UpdateScrollBars(true);
    InvalidateToBottom(node);
  }
  StructureChange(node, crChildDeleted);
  if (Updates == 0)
    EnsureNodeSelected();
}

void TBaseBraxelTree::DeleteNode(PBraxelNode node, bool reindex)
{
  InterruptValidation();
  if (!node || node == Root || Options->MiscOptions().Contains(toReadOnly))
    return;
  // Kept in a local, as the node's links are cut and its memory is freed before the parent is used
  // again.
  PBraxelNode parent = node->Parent;
  bool parentClearing = parent->States.Contains(vsClearing);
  if (!parentClearing)
    StructureChange(parent == Root ? nullptr : parent, crChildDeleted);
  if (node->States.Contains(vsSelected)) {
    if (Updates > 0)
      InternalRemoveFromSelection(node);
    else
      RemoveFromSelection(node);
  }
  InvalidateToBottom(parent);
  if (TreeStates().Contains(tsHint))
    DoStateChange({}, {tsHint});
  if (!parentClearing)
    InterruptValidation();
  // Descendants go first, so that the node's totals cover just itself when it is taken out of its
  // parent.
  DeleteChildren(node, false);
  InternalDisconnectNode(node, false, reindex);
  DoFreeNode(node);
  if (!parentClearing) {
    // Worked out after the unlinking, so the deleted node no longer counts as a visible child.
    DetermineHiddenChildrenFlag(parent);
    InvalidateCache();
    if (Updates == 0) {
      ValidateCache();
      UpdateScrollBars(true);
    }
  }
}

void TBaseBraxelTree::DoFreeNode(PBraxelNode node)
{
  if (node->States.Contains(vsSelected))
    InternalRemoveFromSelection(node);
  // No reference the control keeps may outlive the node.
  if (LastChanged == node)
    LastChanged = nullptr;
  if (LastStructureChanged == node)
    LastStructureChanged = nullptr;
  if (HotNode == node)
    HotNode = nullptr;
  if (DropTargetNode == node)
    DropTargetNode = nullptr;
  if (NextNodeToSelect == node)
    NextNodeToSelect = nullptr;
  if (FocusedNode == node)
    FocusedNode = nullptr;
  if (RangeAnchor == node)
    RangeAnchor = nullptr;
  if (CheckNode == node)
    CheckNode = nullptr;
  if (LastSearchNode == node)
    LastSearchNode = nullptr;
  if (LastDropTarget == node)
    LastDropTarget = nullptr;
  if (!DragNodes.empty())
    std::erase(DragNodes, node);
  // Without its node the tracking has nothing to resize, so the states are dropped as well and the
  // next move does not continue it.
  if (HeightTrackNode == node) {
    HeightTrackNode = nullptr;
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
  }
  if (CheckNode == nullptr && TreeStates().Contains(tsMouseCheckPending))
    DoStateChange({}, {tsMouseCheckPending});
  // Called while the block is still valid. A node that was neither initialised nor had its data
  // handed out is freed silently.
  if (OnFreeNode && (node->States.Contains(vsInitialized) || node->States.Contains(vsOnFreeNodeCallRequired)))
    OnFreeNode(this, node);
  FreeNodeBlock(node);
  if (Updates == 0)
    EnsureNodeSelected();
}

// Takes the node with its subtree out of its parent and corrects the totals, without freeing it.
// MoveTo passes keepFocus, since the node stays in the tree; the range anchor is given up in
// either case.
void TBaseBraxelTree::InternalDisconnectNode(PBraxelNode node, bool keepFocus, bool reindex)
{
  InterruptValidation();
  PBraxelNode parent = node->Parent;
  if (node == FocusedNode && !keepFocus)
    FocusedNode = nullptr;
  if (node == RangeAnchor)
    RangeAnchor = nullptr;
  if (parent != Root && !parent->States.Contains(vsClearing)) {
    if (Updates == 0)
      DetermineHiddenChildrenFlag(parent);
    else
      States.Include(tsUpdateHiddenChildrenNeeded);
  }
  // DeleteChildren has already cut this node out of the list and accounts for the totals itself.
  if (node->States.Contains(vsDeleting))
    return;
  node->States.Exclude(vsChecking);
  // Counted while the node is still linked.
  if (FullyVisible(node))
    Visible -= static_cast<int32_t>(CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0));
  // Read before the parent may lose the flag below.
  bool parentExpanded = parent->States.Contains(vsExpanded);
  AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
  // Mirrors InternalConnectNode: the height was added just for a visible node in an expanded
  // parent, so it is taken off under the same condition.
  if (parentExpanded && node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, -static_cast<int64_t>(node->TotalHeight), true);
  if (node->PrevSibling)
    node->PrevSibling->NextSibling = node->NextSibling;
  else
    parent->FirstChild = node->NextSibling;
  if (node->NextSibling)
    node->NextSibling->PrevSibling = node->PrevSibling;
  else
    parent->LastChild = node->PrevSibling;
  // Later siblings move up: with 2 taken out of 0..4, 3 becomes 2 and 4 becomes 3. Callers that
  // delete several siblings can postpone this to the last one.
  if (reindex) {
    uint32_t i = node->Index;
    for (PBraxelNode s = node->NextSibling; s; s = s->NextSibling)
      s->Index = i++;
  }
  if (--parent->ChildCount == 0) {
    parent->States.Exclude(vsHasChildren);
    parent->States.Exclude(vsAllChildrenHidden);
    if (parent != Root) {
      // Its own row stays; the children's rows went with them.
      parent->States.Exclude(vsExpanded);
    }
  }
  node->Parent = nullptr;
  node->PrevSibling = nullptr;
  node->NextSibling = nullptr;
}

void TBaseBraxelTree::InternalConnectNode(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode)
{
  InterruptValidation();
  if (mode == amNoWhere)
    return;
  if (!destination)
    destination = Root;
  // The insert modes make the node a sibling of the destination, the other modes make it a child.
  PBraxelNode parent = (mode == amInsertBefore || mode == amInsertAfter) ? destination->Parent : destination;
  node->Parent = parent;
  switch (mode) {
  case amInsertBefore:
    node->PrevSibling = destination->PrevSibling;
    node->NextSibling = destination;
    if (destination->PrevSibling)
      destination->PrevSibling->NextSibling = node;
    else
      parent->FirstChild = node;
    destination->PrevSibling = node;
    // The node takes over the destination's index, and the destination and those after it go up by
    // one: inserted before 2, the node is 2 and the destination 3.
    node->Index = destination->Index;
    for (PBraxelNode s = destination; s; s = s->NextSibling)
      ++s->Index;
    break;
  case amInsertAfter: {
    node->PrevSibling = destination;
    node->NextSibling = destination->NextSibling;
    if (destination->NextSibling)
      destination->NextSibling->PrevSibling = node;
    else
      parent->LastChild = node;
    destination->NextSibling = node;
    uint32_t i = destination->Index + 1;
    for (PBraxelNode s = node; s; s = s->NextSibling)
      s->Index = i++;
    break;
  }
  case amAddChildFirst: {
    node->PrevSibling = nullptr;
    node->NextSibling = parent->FirstChild;
    if (parent->FirstChild)
      parent->FirstChild->PrevSibling = node;
    else
      parent->LastChild = node;
    parent->FirstChild = node;
    uint32_t i = 0;
    for (PBraxelNode s = node; s; s = s->NextSibling)
      s->Index = i++;
    break;
  }
  default:
    node->NextSibling = nullptr;
    node->PrevSibling = parent->LastChild;
    node->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
    if (parent->LastChild)
      parent->LastChild->NextSibling = node;
    else
      parent->FirstChild = node;
    parent->LastChild = node;
    break;
  }
  parent->ChildCount++;
  parent->States.Include(vsHasChildren);
  AdjustTotalCount(parent, node->TotalCount, true);
  // The same rule as in InternalDisconnectNode; a collapsed parent takes over the count but not
  // the height.
  if (parent->States.Contains(vsExpanded) && node->States.Contains(vsVisible)) {
    AdjustTotalHeight(parent, node->TotalHeight, true);
    // Only rows that are on the surface count.
    if (FullyVisible(parent))
      Visible += static_cast<int32_t>(CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0));
  }
  // A copied node brings the flags of its source along, and work in progress there must not seem
  // to go on here.
  node->States.Exclude(vsChecking);
  node->States.Exclude(vsDeleting);
  node->States.Exclude(vsClearing);
  // A visible child settles the flag at once. A hidden one matters just when it is the sole child;
  // otherwise the siblings already decided it.
  if (parent != Root) {
    if (IsEffectivelyVisible(node))
      parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1)
      parent->States.Include(vsAllChildrenHidden);
  }
}

// Shared check of MoveTo and CopyTo. The destination is a reference, so a null passed in comes
// back to the caller as the root.
bool TBaseBraxelTree::CanAttach(PBraxelNode node, PBraxelNode& destination, TBxNodeAttachMode mode) const
{
  if (!node || node == Root || mode == amNoWhere || Options->MiscOptions().Contains(toReadOnly))
    return false;
  if (!destination)
    destination = Root;
  // The root has no siblings, so nothing can be inserted next to it.
  if ((mode == amInsertBefore || mode == amInsertAfter) && destination == Root)
    return false;
  // A node cannot become its own descendant.
  return destination != node && !HasAsParent(destination, node);
}

void TBaseBraxelTree::Attached(PBraxelNode node, TChangeReason reason)
{
  InvalidateCache();
  if (Updates == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(node, reason);
}

void TBaseBraxelTree::MoveTo(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode)
{
  InterruptValidation();
  if (!CanAttach(node, destination, mode))
    return;
  bool allowed = true;
  if (OnNodeMoving)
    OnNodeMoving(this, node, destination, allowed);
  if (!allowed)
    return;
  // The handler above ran foreign code, so the validation is stopped once more before links
  // change.
  InterruptValidation();
  // The node keeps its address and its data, so pointers held elsewhere stay valid across the
  // move.
  InternalDisconnectNode(node, true, true);
  InternalConnectNode(node, destination, mode);
  Attached(node, crNodeMoved);
  if (OnNodeMoved)
    OnNodeMoved(this, node);
}

PBraxelNode TBaseBraxelTree::CopyTo(PBraxelNode node, PBraxelNode destination, TBxNodeAttachMode mode)
{
  if (!CanAttach(node, destination, mode))
    return nullptr;
  bool allowed = true;
  if (OnNodeCopying)
    OnNodeCopying(this, node, destination, allowed);
  if (!allowed)
    return nullptr;
  InterruptValidation();
  // The same size as in MakeNewNode, so the copies come from the same pool. DataSize can still be
  // -1 here, which counts as 0.
  const size_t block = sizeof(TBraxelNode) + InternalSize + static_cast<size_t>(std::max(DataSize, 0));
  std::vector<PBraxelNode> copies;
  // The copy of one node: its header and data, no links, no selection.
  auto copyOne = [&](PBraxelNode from) {
    auto* to = static_cast<PBraxelNode>(NodePool.Allocate(block));
    // A plain byte copy: a pointer stored in the user data is then held by both nodes. The links
    // copied along belong to the source and are reset next.
    std::memcpy(static_cast<void*>(to), from, block);
    to->Parent = to->PrevSibling = to->NextSibling = to->FirstChild = to->LastChild = nullptr;
    to->ChildCount = 0;
    to->TotalCount = 1;
    to->TotalHeight = IsEffectivelyFiltered(from) ? 0 : from->NodeHeight;
    to->States.Exclude(vsSelected);
    copies.push_back(to);
    return to;
  };
  // Children are linked into the copy first, so that the totals are right
  // when the copy joins the tree.
  std::function<void(PBraxelNode, PBraxelNode)> copyChildren = [&](PBraxelNode from, PBraxelNode to) {
    for (PBraxelNode c = from->FirstChild; c; c = c->NextSibling) {
      PBraxelNode cc = copyOne(c);
      // The child's own subtree is finished first, so the totals added to the parent below are
      // final.
      copyChildren(c, cc);
      cc->Parent = to;
      cc->Index = to->ChildCount++;
      cc->PrevSibling = to->LastChild;
      if (to->LastChild)
        to->LastChild->NextSibling = cc;
      else
        to->FirstChild = cc;
      to->LastChild = cc;
      to->TotalCount += cc->TotalCount;
      // Follows the rule of the live tree: children add height just while the parent is expanded.
      if (to->States.Contains(vsExpanded) && cc->States.Contains(vsVisible))
        to->TotalHeight += cc->TotalHeight;
    }
  };
  PBraxelNode copy = copyOne(node);
  copyChildren(node, copy);
  InternalConnectNode(copy, destination, mode);
  Attached(copy, crNodeCopied);
  // Raised after the whole copy is linked in, with each parent before its children.
  if (OnNodeCopied)
    for (PBraxelNode c : copies)
      OnNodeCopied(this, c);
  return copy;
}

void TBaseBraxelTree::DeleteSelectedNodes()
{
  if (Selected == 0 || Options->MiscOptions().Contains(toReadOnly))
    return;
  BeginUpdate();
  TScopeExit end{[this] { EndUpdate(); }};
  // In tree order, without selected descendants of selected nodes.
  std::vector<PBraxelNode> list;
  for (PBraxelNode n = GetFirstSelected(); n; n = GetNextSelected(n)) {
    bool covered = false;
    // A node under a selected ancestor is freed together with it; deleting it separately would
    // touch freed memory.
    for (PBraxelNode p = n->Parent; p && p != Root; p = p->Parent)
      if (p->States.Contains(vsSelected)) {
        covered = true;
        break;
      }
    if (!covered)
      list.push_back(n);
  }
  // Goes backwards and renumbers just when the next one to go has another parent. With 1 and 3
  // selected out of 0..4, 3 goes without renumbering; deleting 1 then turns 2 and 4 into 1 and 2.
  for (size_t i = list.size(); i-- > 1;)
    DeleteNode(list[i], list[i - 1]->Parent != list[i]->Parent);
  DeleteNode(list[0], true);
}

void TBaseBraxelTree::Clear()
{
  InterruptValidation();
  if (Options->MiscOptions().Contains(toReadOnly) && !Destroying)
    return;
  BeginUpdate();
  {
    TScopeExit end{[this] { EndUpdate(); }};
    InterruptValidation();
    ClearSelection();
    FocusedNode = HotNode = DropTargetNode = LastChanged = RangeAnchor = CheckNode = LastSearchNode = nullptr;
    NextNodeToSelect = nullptr;
    DeleteChildren(Root, true);
    OffX = OffY = 0;
  }
}

// ---- Initialisation ------------------------------------------------------------

void TBaseBraxelTree::InitNode(PBraxelNode node)
{
  // What moves rows below (filtering, expanding, children) stops the worker
  // and drops the cache itself.
  PauseValidation();
  if (!node || node == Root)
    return;
  TBraxelNodeInitStates states;
  // Tells the handler that the node has been initialised before, as happens through ReinitNode.
  if (node->States.Contains(vsInitialized))
    states.Include(ivsReInit);
  // Set before the handler runs, so that calls from there which prepare the node do not initialise
  // it again.
  node->States.Include(vsInitialized);
  DoInitNode(node->Parent == Root ? nullptr : node->Parent, node, states);
  if (states.Contains(ivsDisabled))
    node->States.Include(vsDisabled);
  if (states.Contains(ivsHasChildren))
    node->States.Include(vsHasChildren);
  if (states.Contains(ivsSelected) && !node->States.Contains(vsSelected)) {
    // Quietly: no change notification and no redraw while initialising
    // (painting may be what asked); a single-selection tree still keeps one.
    if (!Options->SelectionOptions().Contains(toMultiSelect) && Selected > 0)
      InternalClearSelection();
    std::vector<PBraxelNode> one{node};
    InternalAddToSelection(one, false);
  }
  if (states.Contains(ivsMultiline)) {
    node->States.Include(vsMultiline);
    AnyMultiline = true;
  }
  if (states.Contains(ivsFiltered) && !node->States.Contains(vsFiltered)) {
    // Same bookkeeping as in SetFiltered: the node's own row and height disappear, unless filtered
    // nodes are shown.
    InterruptValidation();
    node->States.Include(vsFiltered);
    if (!Options->PaintOptions().Contains(toShowFilteredNodes)) {
      AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
      if (FullyVisible(node))
        --Visible;
      UpdateScrollBars(true);
    }
  }
  // A collapsed node that asks for ivsExpanded is toggled open. The opposite does not collapse it:
  // an expanded node without ivsExpanded has its children asked for again.
  if (node->States.Contains(vsExpanded) != states.Contains(ivsExpanded)) {
    if (states.Contains(ivsExpanded))
      ToggleNode(node);
    else if (node->States.Contains(vsHasChildren))
      InitChildren(node);
  }
}

void TBaseBraxelTree::InitChildren(PBraxelNode node)
{
  InterruptValidation();
  if (!node || node == Root || !node->States.Contains(vsHasChildren))
    return;
  // The handler starts from the present count, so one that leaves it unchanged causes no change in
  // SetChildCount.
  uint32_t count = node->ChildCount;
  if (DoInitChildren(node, count)) {
    SetChildCount(node, count);
    // SetChildCount keeps the flag when it removes the children, so it is dropped here, where the
    // answer is known to be none.
    if (count == 0)
      node->States.Exclude(vsHasChildren);
  }
}

void TBaseBraxelTree::ReinitNode(PBraxelNode node, bool recursive)
{
  InterruptValidation();
  if (node && node != Root) {
    node->States.Exclude(vsChecking);
    node->States.Exclude(vsDeleting);
    // Lets a tree with variable heights measure the node again. vsInitialized stays set, so that
    // InitNode reports a repeated initialisation.
    node->States.Exclude(vsHeightMeasured);
    InitNode(node);
  }
  if (recursive)
    ReinitChildren(node, true);
}

void TBaseBraxelTree::ReinitChildren(PBraxelNode node, bool recursive)
{
  if (!node)
    node = Root;
  InitChildren(node);
  for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling)
    ReinitNode(c, recursive);
}

// Puts the node back into the state before its initialisation: children gone, collapsed, and ready
// to be initialised when it is next needed. For the root this means emptying the tree.
void TBaseBraxelTree::ResetNode(PBraxelNode node)
{
  InterruptValidation();
  if (!node || node == Root) {
    Clear();
    return;
  }
  if (OnResetNode)
    OnResetNode(this, node);
  DeleteChildren(node, false);
  for (auto s : {vsInitialized, vsChecking, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured})
    node->States.Exclude(s);
  InvalidateNode(node);
}

void TBaseBraxelTree::ValidateNode(PBraxelNode node, bool recursive)
{
  if (!node)
    node = Root;
  if (node != Root && !node->States.Contains(vsInitialized))
    InitNode(node);
  if (recursive)
    ValidateChildren(node, true);
}

void TBaseBraxelTree::ValidateChildren(PBraxelNode node, bool recursive)
{
  if (!node)
    node = Root;
  // Children are requested just when the node announces some and has none yet. With recursion this
  // builds the complete subtree, which can be costly in a large tree.
  if (node->States.Contains(vsHasChildren) && !node->FirstChild)
    InitChildren(node);
  for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling)
    ValidateNode(c, recursive);
}

void TBaseBraxelTree::Prepare(PBraxelNode node, bool init)
{
  if (init && node && node != Root && !node->States.Contains(vsInitialized))
    InitNode(node);
}

// ---- Heights, filters, hidden-children flag -------------------------------------

void TBaseBraxelTree::SetFiltered(PBraxelNode node, bool value)
{
  InterruptValidation();
  if (!node || node == Root)
    return;
  // Initialising may itself set the filter, so it comes before the comparison with the wanted
  // value.
  Prepare(node, true);
  if (node->States.Contains(vsFiltered) == value)
    return;
  InterruptValidation();
  int32_t before = Visible;
  bool shown = Options->PaintOptions().Contains(toShowFilteredNodes);
  if (value) {
    node->States.Include(vsFiltered);
    if (!shown) {
      AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
      if (FullyVisible(node))
        --Visible;
    }
    // Hiding a node can leave the parent without a visible child, which takes a scan of the
    // siblings. During an update a note is left instead.
    if (Updates == 0)
      DetermineHiddenChildrenFlag(node->Parent);
    else
      States.Include(tsUpdateHiddenChildrenNeeded);
  } else {
    node->States.Exclude(vsFiltered);
    if (!shown) {
      AdjustTotalHeight(node, node->NodeHeight, true);
      if (FullyVisible(node))
        ++Visible;
    }
    // In this direction no scan is needed, as one visible child is enough to clear the flag.
    if (node->States.Contains(vsVisible))
      node->Parent->States.Exclude(vsAllChildrenHidden);
  }
  InvalidateCache();
  if (Visible != before && Updates == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

uint32_t TBaseBraxelTree::NodeHeight(PBraxelNode node)
{
  if (!node || node == Root)
    return 0;
  // Asking for a height can initialise and measure the node, which runs event handlers, so this is
  // kept to the main thread; others get the stored value.
  if (Options->MiscOptions().Contains(toVariableNodeHeight) && !node->States.Contains(vsDeleting) &&
      std::this_thread::get_id() == MainThreadId) {
    Prepare(node, true);
    MeasureItemHeight(nullptr, node);
  }
  return node->NodeHeight;
}

void TBaseBraxelTree::SetNodeHeight(PBraxelNode node, uint32_t value)
{
  InterruptValidation();
  if (!node || node == Root || Options->MiscOptions().Contains(toReadOnly))
    return;
  value = std::min<uint32_t>(value, 65535);
  if (value == node->NodeHeight)
    return;
  // Signed and 64 bits wide, because the difference can be negative: from 30 to 18 it is -12.
  int64_t diff = static_cast<int64_t>(value) - node->NodeHeight;
  node->NodeHeight = static_cast<uint16_t>(value);
  // Such a node adds no height to the totals; SetFiltered adds the height stored here when the
  // filter is lifted.
  if (IsEffectivelyFiltered(node))
    return;
  AdjustTotalHeight(node, diff, true);
  InvalidateCache();
  TBraxelTreeStates s = TreeStates();
  // While the tree is validating, painting, sizing or updating, only the totals change; validating
  // and redrawing from here would reach into that work.
  if (!s.Contains(tsValidating) && Updates == 0 && !s.Contains(tsPainting) && !s.Contains(tsSizing) &&
      FullyVisible(node)) {
    ValidateCache();
    InvalidateToBottom(node);
    UpdateScrollBars(true);
  }
}

void TBaseBraxelTree::MeasureItemHeight(TVantrelDrawingCanvas* canvas, PBraxelNode node)
{
  PauseValidation();
  if (!node || node == Root || node->States.Contains(vsHeightMeasured) || std::this_thread::get_id() != MainThreadId)
    return;
  // Set before measuring, so a handler that asks for the height of the same node does not start
  // the measuring again.
  node->States.Include(vsHeightMeasured);
  if (Options->MiscOptions().Contains(toVariableNodeHeight)) {
    int32_t h = node->NodeHeight;
    DoMeasureItem(canvas, node, h);
    SetNodeHeight(node, static_cast<uint32_t>(std::clamp(h, 0, 65535)));
  }
}

void TBaseBraxelTree::DetermineHiddenChildrenFlag(PBraxelNode node)
{
  PauseValidation();
  if (!node)
    return;
  if (node->ChildCount > 0) {
    bool any = false;
    for (PBraxelNode c = node->FirstChild; c && !any; c = c->NextSibling)
      any = IsEffectivelyVisible(c);
    node->States.Set(vsAllChildrenHidden, !any);
  } else {
    // Without children yet, the flag is set just if none are announced; a node that may still get
    // some is not marked.
    node->States.Set(vsAllChildrenHidden, !node->States.Contains(vsHasChildren));
  }
}

void TBaseBraxelTree::DetermineHiddenChildrenFlagAllNodes()
{
  PauseValidation();
  ForEachNoInit([this](PBraxelNode n) { DetermineHiddenChildrenFlag(n); });
}

PBraxelNode TBaseBraxelTree::NodeParent(PBraxelNode node) const
{
  if (!node || node == Root || node->Parent == Root)
    return nullptr;
  return node->Parent;
}

void* TBaseBraxelTree::GetNodeData(PBraxelNode node)
{
  if (DataSize <= 0 || !node || node == Root)
    return nullptr;
  // The caller may store something through the pointer, so the node is marked to have OnFreeNode
  // called later.
  node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(node) + sizeof(TBraxelNode) + InternalSize;
}

// Nodes directly below the root have level 0; null and the root give 0 too.
uint32_t TBaseBraxelTree::GetNodeLevel(PBraxelNode node) const
{
  uint32_t level = 0;
  if (!node || node == Root)
    return 0;
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    ++level;
  return level;
}

int32_t TBaseBraxelTree::CountLevelDifference(PBraxelNode node1, PBraxelNode node2) const
{
  return static_cast<int32_t>(GetNodeLevel(node2)) - static_cast<int32_t>(GetNodeLevel(node1));
}

// Looks for a true ancestor: a node is not its own parent, and the root is not found either, as
// the walk stops before it.
bool TBaseBraxelTree::HasAsParent(PBraxelNode node, PBraxelNode potentialParent) const
{
  if (!node || !potentialParent || node == potentialParent)
    return false;
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    if (p == potentialParent)
      return true;
  return false;
}

// Negative when node1 comes first, positive when node2 does, 0 for the same node. Both have to be
// nodes of this tree.
int64_t TBaseBraxelTree::CompareNodePositions(PBraxelNode node1, PBraxelNode node2, bool considerChildrenAbove) const
{
  if (node1 == node2)
    return 0;
  bool above = ChildrenAboveOrder(considerChildrenAbove);
  // An ancestor and its descendant cannot be compared as siblings; which comes first depends on
  // whether children are shown above their parent.
  if (HasAsParent(node1, node2))
    return above ? -1 : 1;
  if (HasAsParent(node2, node1))
    return above ? 1 : -1;
  uint32_t l1 = GetNodeLevel(node1), l2 = GetNodeLevel(node2);
  // The deeper node is lifted to the level of the other, then both until they are siblings. For
  // the index paths 0,3,1 and 0,5 the first is lifted to 0,3, and 3 - 5 gives -2.
  while (l1 > l2) {
    node1 = node1->Parent;
    --l1;
  }
  while (l2 > l1) {
    node2 = node2->Parent;
    --l2;
  }
  while (node1->Parent != node2->Parent) {
    node1 = node1->Parent;
    node2 = node2->Parent;
  }
  return static_cast<int64_t>(node1->Index) - static_cast<int64_t>(node2->Index);
}

PBraxelNode TBaseBraxelTree::GetVisibleParent(PBraxelNode node, bool includeFiltered) const
{
  if (!node || node == Root)
    return Root;
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    if (FullyVisible(p) && (includeFiltered || !IsEffectivelyFiltered(p)))
      return p;
  // Falls back to the root, not to null, when no ancestor qualifies.
  return Root;
}

PBraxelNode TBaseBraxelTree::GetNodeAt(int64_t y, bool relative, int64_t* nodeTop)
{
  int64_t a = y <= 0 ? 0 : y;
  // From a window position to a tree position: y 30 with OffY -100 gives 130.
  if (relative)
    a -= OffY;
  int64_t top = 0;
  PBraxelNode n = nullptr;
  // The load with acquire order comes before the cache is read, so entries published with a
  // matching release are complete.
  if (ValidationBits.load(std::memory_order_acquire) & 2) {
    // Finds the last cached row at or above the position, from which a short walk follows. With
    // entries at 0, 2000 and 4000, position 2500 starts at 2000.
    auto it = std::upper_bound(PositionCache.begin(), PositionCache.end(), a,
                               [](int64_t v, const TCacheEntry& e) { return v < e.Offset; });
    if (it != PositionCache.begin()) {
      --it;
      n = it->Node;
      top = it->Offset;
    }
  }
  // Without a usable cache the walk starts at the first row, which gives the same answer more
  // slowly.
  if (!n)
    n = GetFirstVisibleNoInit(nullptr, true, false);
  // The lower edge belongs to the next row, and rows of height 0 are passed over.
  while (n && a >= top + n->NodeHeight) {
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (!n || n == Root)
    return nullptr;
  if (nodeTop)
    *nodeTop = top + (relative ? OffY : 0);
  return n;
}

// ---- Sorting -----------------------------------------------------------------------

PBraxelNode TBaseBraxelTree::MergeSortChain(PBraxelNode head, uint32_t n, TColumnIndex column, TSortDirection direction)
{
  // Sorts a chain of exactly n nodes, n at least 1, through the forward links alone. A single node
  // is cut off from the rest, so each sorted part ends in null.
  if (n == 1) {
    head->NextSibling = nullptr;
    return head;
  }
  uint32_t na = n / 2;
  // The second half has to be found before the first is sorted, since that rewrites the links
  // leading to it. With n = 5 the parts have 2 and 3 nodes.
  PBraxelNode bHead = head;
  for (uint32_t i = 0; i < na; ++i)
    bHead = bHead->NextSibling;
  PBraxelNode a = MergeSortChain(head, na, column, direction);
  PBraxelNode b = MergeSortChain(bHead, n - na, column, direction);
  PBraxelNode result = nullptr;
  PBraxelNode* tail = &result;
  while (a && b) {
    int32_t c = DoCompare(a, b, column);
    // On a tie the node from the first half is taken in either direction, so equal nodes keep
    // their order.
    bool takeB = direction == sdAscending ? c > 0 : c < 0;
    if (takeB) {
      *tail = b;
      b = b->NextSibling;
    } else {
      *tail = a;
      a = a->NextSibling;
    }
    tail = &(*tail)->NextSibling;
  }
  *tail = a ? a : b;
  return result;
}

void TBaseBraxelTree::Sort(PBraxelNode node, TColumnIndex column, TSortDirection direction, bool doInit)
{
  InterruptValidation();
  InterruptValidation();
  if (!node)
    node = Root;
  if (!node->States.Contains(vsHasChildren))
    return;
  // The comparison needs children that exist and are initialised, so this is done before any link
  // is touched.
  if (doInit) {
    if (node->ChildCount == 0)
      InitChildren(node);
    else
      ValidateChildren(node, false);
  }
  if (node->ChildCount < 2)
    return;
  StartOperation(okSortNode);
  TScopeExit end{[&] { EndOperation(okSortNode); }};
  // The merge only rewrites the forward links: when it fails, the backward
  // chain still holds the old order, which is restored.
  TScopeExit restore{[&] {
    PBraxelNode next = nullptr;
    for (PBraxelNode n = node->LastChild; n; n = n->PrevSibling) {
      n->NextSibling = next;
      next = n;
    }
    node->FirstChild = next;
  }};
  const PBraxelNode head = MergeSortChain(node->FirstChild, node->ChildCount, column, direction);
  // From here on the new order is valid, and the backward links may be overwritten. Guards run in
  // reverse order, so on failure the old links are back before the operation ends.
  restore.Dismiss();
  PBraxelNode prev = nullptr;
  uint32_t i = 0;
  for (PBraxelNode n = head; n; n = n->NextSibling) {
    // The merge left index and backward links stale; one pass over the new chain sets both and
    // finds the last child.
    n->Index = i++;
    n->PrevSibling = prev;
    prev = n;
  }
  node->FirstChild = head;
  node->LastChild = prev;
  InvalidateCache();
  if (Updates == 0) {
    ValidateCache();
    Invalidate();
  }
}

void TBaseBraxelTree::SortRecursive(PBraxelNode node, TColumnIndex column, TSortDirection direction, bool doInit)
{
  Sort(node, column, direction, doInit);
  bool autoSort = Options->AutoOptions().Contains(toAutoSort);
  for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling) {
    Prepare(c, doInit);
    // With automatic sorting, collapsed nodes are left out.
    if (c->States.Contains(vsInitialized) && (!autoSort || c->States.Contains(vsExpanded)))
      SortRecursive(c, column, direction, doInit);
  }
}

void TBaseBraxelTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit)
{
  InterruptValidation();
  // The count includes the root itself, so below 3 there is at most one node and nothing to sort.
  if (Root->TotalCount < 3)
    return;
  ++Updates;
  // The raised counter keeps each single Sort from validating and redrawing. The guard does it
  // once, after InvalidateCache at the end of the method has run.
  TScopeExit down{[this] {
    if (--Updates == 0) {
      ValidateCache();
      Invalidate();
    }
  }};
  if (column > InvalidColumn) {
    StartOperation(okSortTree);
    TScopeExit end{[this] { EndOperation(okSortTree); }};
    SortRecursive(Root, column, direction, doInit);
  }
  InvalidateCache();
}

// ---- Check states ------------------------------------------------------------------

TCheckState TBaseBraxelTree::NextCheckState(TCheckType type, TCheckState state) const
{
  TCheckState n = NormalCheckState(state);
  switch (type) {
  case ctTriStateCheckBox:
    // Three-way cycle: unchecked, checked, mixed, then unchecked again. The plain box has two
    // steps and goes from mixed to checked, and a radio button cannot be switched off by clicking
    // it.
    return n == csUncheckedNormal ? csCheckedNormal : n == csCheckedNormal ? csMixedNormal : csUncheckedNormal;
  case ctCheckBox:
    return n == csCheckedNormal ? csUncheckedNormal : csCheckedNormal;
  case ctRadioButton:
    return csCheckedNormal;
  default:
    return state;
  }
}

// newState is a reference, so a handler can not just refuse the change but also replace the state
// that the caller then commits.
bool TBaseBraxelTree::DoChecking(PBraxelNode node, TCheckState& newState)
{
  if (Options->MiscOptions().Contains(toReadOnly))
    return false;
  bool allowed = true;
  if (OnChecking)
    OnChecking(this, node, newState, allowed);
  return allowed;
}

void TBaseBraxelTree::DoChecked(PBraxelNode node)
{
  if (OnChecked)
    OnChecked(this, node);
}

// Asks no permission; that is up to the caller. The event follows just when the state was really
// applied.
void TBaseBraxelTree::CommitCheckState(PBraxelNode node, TCheckState newState)
{
  PauseValidation();
  if (ApplyCheckState(node, newState))
    DoChecked(node);
}

void TBaseBraxelTree::SetCheckState(PBraxelNode node, TCheckState value)
{
  PauseValidation();
  if (!node || node == Root || node->CheckState == value || node->States.Contains(vsDisabled))
    return;
  TCheckState s = value;
  if (DoChecking(node, s))
    CommitCheckState(node, s);
}

void TBaseBraxelTree::SetCheckType(PBraxelNode node, TCheckType value)
{
  PauseValidation();
  if (!node || node == Root || node->CheckType == value)
    return;
  node->CheckType = value;
  InvalidateNode(node);
}

bool TBaseBraxelTree::ApplyCheckState(PBraxelNode node, TCheckState newState)
{
  PauseValidation();
  // A node already in the middle of a change is not entered again, which ends the loop from child
  // to parent and back.
  if (!node || node == Root || node->States.Contains(vsChecking))
    return false;
  node->States.Include(vsChecking);
  TScopeExit clear{[node] { node->States.Exclude(vsChecking); }};
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  else if (node->CheckState == newState)
    return false;
  // Changes nest through children and parent, so the outermost call alone raises the state and,
  // through the guard, lowers it.
  if (CheckDepth == 0)
    DoStateChange({tsCheckPropagation});
  ++CheckDepth;
  TScopeExit depth{[this] {
    if (--CheckDepth == 0)
      DoStateChange({}, {tsCheckPropagation});
  }};
  bool tracking = Options->AutoOptions().Contains(toAutoTristateTracking);
  if (node->CheckType == ctTriStateCheckBox) {
    if (tracking && (newState == csUncheckedNormal || newState == csCheckedNormal) && node->ChildCount > 0) {
      uint32_t unchecked = 0, checked = 0, mixed = 0;
      for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling) {
        if (!IsCheckable(c))
          continue;
        // A child may refuse or be disabled, so the results are counted instead of assumed: if two
        // of three children get checked and one stays unchecked, the node becomes mixed.
        SetCheckState(c, newState);
        if (c->CheckState == csUncheckedNormal)
          ++unchecked;
        else if (c->CheckState == csCheckedNormal)
          ++checked;
        else if (c->CheckState == csMixedNormal)
          ++mixed;
      }
      if (mixed > 0 || (checked > 0 && unchecked > 0))
        newState = csMixedNormal;
      else if (checked > 0)
        newState = csCheckedNormal;
    }
  } else if (node->CheckType == ctRadioButton && newState == csCheckedNormal) {
    // The siblings form the radio group. Their states are written directly, so no check events are
    // raised for them; the node itself is cleared as well and set again right after.
    for (PBraxelNode s = node->Parent->FirstChild; s; s = s->NextSibling)
      if (s->CheckType == ctRadioButton)
        s->CheckState = csUncheckedNormal;
    Invalidate();
  }
  node->CheckState = newState;
  PBraxelNode parent = node->Parent;
  if (!parent->States.Contains(vsInitialized))
    InitNode(parent);
  bool result = true;
  // While the parent is passing its own state down it carries vsChecking, so its children do not
  // report back for each change.
  if (tracking && !parent->States.Contains(vsChecking) && !parent->States.Contains(vsDisabled) && IsCheckable(node) &&
      parent != Root && parent->CheckType == ctTriStateCheckBox)
    result = UpdateParentCheckState(node, newState);
  InvalidateNode(node);
  // False when the parent's change was refused, in which case CommitCheckState does not raise the
  // event for this node.
  return result;
}

bool TBaseBraxelTree::UpdateParentCheckState(PBraxelNode node, TCheckState newState)
{
  PBraxelNode parent = node->Parent;
  uint32_t total = 0, checked = 0;
  bool mixed = false;
  for (PBraxelNode c = parent->FirstChild; c; c = c->NextSibling) {
    if (!IsCheckable(c))
      continue;
    // The changed node counts with the state handed in, the others with the one they have.
    TCheckState s = c == node ? newState : c->CheckState;
    ++total;
    if (s == csCheckedNormal || s == csCheckedPressed)
      ++checked;
    if (s == csMixedNormal)
      mixed = true;
  }
  // Of three children, none checked or mixed gives unchecked, two checked gives mixed, three gives
  // checked. A single mixed child makes the parent mixed even if none is checked.
  TCheckState s = (checked == 0 && !mixed) ? csUncheckedNormal : total > checked ? csMixedNormal : csCheckedNormal;
  bool allowed = DoChecking(parent, s);
  // The parent passes the state down in turn, but children that already have it are skipped by
  // SetCheckState.
  if (allowed)
    CommitCheckState(parent, s);
  return allowed;
}

int TBaseBraxelTree::CheckImageIndex(PBraxelNode node, TCheckType type, TCheckState state, bool enabled) const
{
  bool hot = false;
  // With a node given, its own values replace the type, state and enabled arguments; without one
  // the caller's values count.
  if (node) {
    type = node->CheckType;
    state = node->CheckState;
    enabled = !node->States.Contains(vsDisabled) && Enabled;
    hot = node == HotNode;
  }
  if (type == ctNone)
    return -1;
  // The row is the check state, normal and pressed in turns; the column is normal, hot or
  // disabled. State 2 of a check box gives 13, hot 14 and disabled 16. Pressed rows have no
  // separate hot image.
  static const int box[6][3] = {{9, 10, 12}, {11, 11, 12}, {13, 14, 16}, {15, 15, 16}, {17, 18, 20}, {19, 19, 20}};
  static const int radio[6][3] = {{1, 2, 4}, {3, 3, 4}, {5, 6, 8}, {7, 7, 8}, {17, 18, 20}, {19, 19, 20}};
  int column = !enabled ? 2 : hot ? 1 : 0;
  // A state beyond the table uses the first row instead of reading past the end.
  int row = state <= csMixedPressed ? state : 0;
  return type == ctRadioButton ? radio[row][column] : box[row][column];
}

// Has an effect in AddressSanitizer builds alone, where touching the marked bytes is reported;
// otherwise the arguments are merely consumed.
void TBraxelNodePool::Poison(void* p, size_t n)
{
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// Has to come before the pool or the tree reads or writes a closed block, and before a chunk goes
// back to the heap.
void TBraxelNodePool::Unpoison(void* p, size_t n)
{
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
