#include "Braxel/Braxel.Core.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Base/Base.Utf8.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <new>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

int MulDiv(int value, int numerator, int denominator)
{
  int64_t p = static_cast<int64_t>(value) * numerator;
  int64_t half = denominator / 2;
  return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

bool IsCheckable(PBraxelNode n) { return n->CheckType == ctTriStateCheckBox || n->CheckType == ctCheckBox; }

} // namespace

TCheckState PressedCheckState(TCheckState s) { return static_cast<TCheckState>((s & ~1) | 1); }
TCheckState NormalCheckState(TCheckState s) { return static_cast<TCheckState>(s & ~1); }

// ---- Options -----------------------------------------------------------------

void TCustomBraxelTreeOptions::SetPaintOptions(TBxPaintOptions value)
{
  if (value.Contains(toFixedIndent) && !Paint.Contains(toFixedIndent))
    value.Include(toShowRoot);
  if (value == Paint)
    return;
  TBxPaintOptions old = Paint;
  Paint = value;
  if (Owner)
    Owner->OptionsChanged(old, Selection);
}

void TCustomBraxelTreeOptions::SetAutoOptions(TBxAutoOptions value)
{
  if (value == Auto)
    return;
  bool span = value.Contains(toAutoSpanColumns) != Auto.Contains(toAutoSpanColumns);
  Auto = value;
  if (span && Owner)
    Owner->OptionsChanged(Paint, Selection);
}

void TCustomBraxelTreeOptions::SetSelectionOptions(TBxSelectionOptions value)
{
  if (value == Selection)
    return;
  TBxSelectionOptions old = Selection;
  Selection = value;
  if (Owner)
    Owner->OptionsChanged(Paint, old);
}

void TCustomBraxelTreeOptions::SetMiscOptions(TBxMiscOptions value)
{
  if (value == Misc)
    return;
  Misc = value;
  if (Owner)
    Owner->OptionsChanged(Paint, Selection);
}

void TCustomBraxelTreeOptions::AssignTo(TCustomBraxelTreeOptions& dest) const
{
  dest.SetPaintOptions(Paint);
  dest.SetAnimationOptions(Animation);
  dest.SetAutoOptions(Auto);
  dest.SetSelectionOptions(Selection);
  dest.SetMiscOptions(Misc);
}

void TStringTreeOptions::SetStringOptions(TBxStringOptions value)
{
  if (value == Strings)
    return;
  Strings = value;
  if (Owner)
    Owner->OptionsChanged(Paint, Selection);
}

void TStringTreeOptions::AssignTo(TCustomBraxelTreeOptions& dest) const
{
  if (auto* s = dynamic_cast<TStringTreeOptions*>(&dest))
    s->SetStringOptions(Strings);
  TCustomBraxelTreeOptions::AssignTo(dest);
}

// ---- Construction --------------------------------------------------------------

namespace {

// The four validation states live in their own atomic bits, which the
// worker thread reads and writes; the rest of the set is the GUI's.
constexpr TBraxelTreeState ValidationStates[4] = {tsStopValidation, tsUseCache, tsValidating, tsValidationNeeded};

uint8_t ValidationBitsOf(TBraxelTreeStates s)
{
  uint8_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (s.Contains(ValidationStates[i]))
      bits |= uint8_t(1u << i);
  return bits;
}

TBraxelTreeStates WithoutValidation(TBraxelTreeStates s)
{
  for (TBraxelTreeState v : ValidationStates)
    s.Exclude(v);
  return s;
}

TBraxelTreeStates ValidationStatesOf(uint8_t bits)
{
  TBraxelTreeStates s;
  for (int i = 0; i < 4; ++i)
    if (bits & (1u << i))
      s.Include(ValidationStates[i]);
  return s;
}

} // namespace

void ReleaseValidationWorker(TBaseBraxelTree* tree);

TBaseBraxelTree::TBaseBraxelTree(int pixelsPerInch) : PixelsPerInch(pixelsPerInch > 0 ? pixelsPerInch : 96)
{
  DefaultHeight = static_cast<uint32_t>(Scale(25));
  Indent = Scale(18);
  Margin = Scale(4);
  TextMargin = Scale(4);
  DragHeight = Scale(350);
  DragWidth = Scale(200);
  Options = std::make_unique<TStringTreeOptions>(this);
  Font.PixelsPerInch = PixelsPerInch;
  FHeader = std::make_unique<TBxHeader>(*this, PixelsPerInch);
  Root = static_cast<PBraxelNode>(std::calloc(1, sizeof(TBraxelNode)));
  if (!Root)
    throw std::bad_alloc();
  Root->PrevSibling = Root;
  Root->NextSibling = Root;
  Root->States = {vsInitialized, vsExpanded, vsHasChildren, vsVisible};
  Root->TotalCount = 1;
  Root->NodeHeight = static_cast<uint16_t>(DefaultHeight);
  Root->TotalHeight = DefaultHeight;
  Root->Align = 50;
  UpdateVerticalRange();
}

TBaseBraxelTree::~TBaseBraxelTree()
{
  *SelfToken = nullptr;
  ReleaseValidationWorker(this);
  Destroying = true;
  TBxMiscOptions misc = Options->MiscOptions();
  misc.Exclude(toReadOnly);
  Options->SetMiscOptions(misc);
  Clear();
  std::free(Root);
}

int TBaseBraxelTree::Scale(int value96) const { return MulDiv(value96, PixelsPerInch, 96); }

size_t TBaseBraxelTree::AllocateInternalDataArea(size_t size)
{
  // Nodes that exist have their blocks: their data would move under them.
  if (Root->TotalCount > 1)
    throw EBraxelTreeError("The internal data area can only grow while the tree has no nodes.");
  size = (size + 7) & ~size_t(7);
  size_t offset = sizeof(TBraxelNode) + InternalSize;
  auto* grown = static_cast<PBraxelNode>(std::realloc(Root, offset + size));
  if (!grown)
    throw std::bad_alloc();
  std::memset(reinterpret_cast<char*>(grown) + offset, 0, size);
  if (grown != Root) {
    // Links that point at the root move with it.
    if (grown->PrevSibling == Root)
      grown->PrevSibling = grown;
    if (grown->NextSibling == Root)
      grown->NextSibling = grown;
    for (PBraxelNode c = grown->FirstChild; c; c = c->NextSibling)
      c->Parent = grown;
    Root = grown;
  }
  InternalSize += static_cast<uint32_t>(size);
  return offset;
}

void TBaseBraxelTree::SetDefaultNodeHeight(uint32_t value)
{
  InterruptValidation();
  if (value == 0)
    value = static_cast<uint32_t>(Scale(25));
  if (value == DefaultHeight)
    return;
  int64_t diff = static_cast<int64_t>(value) - DefaultHeight;
  Root->TotalHeight = static_cast<uint32_t>(Root->TotalHeight + diff);
  Root->NodeHeight = static_cast<uint16_t>(Root->NodeHeight + diff);
  DefaultHeight = value;
  InvalidateCache();
  UpdateVerticalRange();
  if (Updates == 0 && HandleAllocated()) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseBraxelTree::SetDensity(TBxDensity value)
{
  InterruptValidation();
  if (value == RowDensity)
    return;
  RowDensity = value;
  FHeader->DensityChanged();
  const int heights[] = {18, 24, 30};
  uint32_t h = static_cast<uint32_t>(Scale(heights[value]));
  BeginUpdate();
  TScopeExit end{[this] { EndUpdate(); }};
  ForEachNoInit([&](PBraxelNode n) {
    if (n->NodeHeight == h)
      return;
    int64_t diff = static_cast<int64_t>(h) - n->NodeHeight;
    n->NodeHeight = static_cast<uint16_t>(h);
    if (!IsEffectivelyFiltered(n))
      AdjustTotalHeight(n, diff, true);
  });
  Root->TotalHeight = static_cast<uint32_t>(Root->TotalHeight + (static_cast<int64_t>(h) - Root->NodeHeight));
  Root->NodeHeight = static_cast<uint16_t>(h);
  DefaultHeight = h;
  UpdateVerticalRange();
  InvalidateCache();
}

void TBaseBraxelTree::SetNodeDataSize(int32_t value)
{
  if (value < 0)
    value = -1;
  if (value == DataSize)
    return;
  uint32_t count = Root->ChildCount;
  Clear();
  DataSize = value;
  SetRootNodeCount(count);
}

void TBaseBraxelTree::SetBottomSpace(uint32_t value)
{
  InterruptValidation();
  if (value == Bottom)
    return;
  Bottom = value;
  UpdateVerticalRange();
  UpdateVerticalScrollBar(true);
}

void TBaseBraxelTree::SetAnimationDuration(uint32_t value)
{
  AnimDuration = value;
  TBxAnimationOptions a = Options->AnimationOptions();
  a.Set(toAnimatedToggle, value != 0);
  Options->SetAnimationOptions(a);
}

TBraxelTreeStates TBaseBraxelTree::TreeStates() const
{
  std::lock_guard<std::mutex> lock(StateLock);
  return States + ValidationStatesOf(ValidationBits.load(std::memory_order_acquire));
}

void TBaseBraxelTree::OptionsChanged(TBxPaintOptions oldPaint, TBxSelectionOptions oldSelection)
{
  TBxPaintOptions paint = Options->PaintOptions();
  if (paint.Contains(toShowFilteredNodes) != oldPaint.Contains(toShowFilteredNodes)) {
    bool shown = paint.Contains(toShowFilteredNodes);
    InterruptValidation();
    BeginUpdate();
    TScopeExit end{[this] { EndUpdate(); }};
    ForEachNoInit([&](PBraxelNode n) {
      if (!n->States.Contains(vsFiltered))
        return;
      if (FullyVisible(n))
        Visible += shown ? 1 : -1;
      int64_t h = n->NodeHeight;
      AdjustTotalHeight(n, shown ? h : -h, true);
    });
  }
  TBxSelectionOptions sel = Options->SelectionOptions();
  if (sel.Contains(toMultiSelect) != oldSelection.Contains(toMultiSelect) ||
      (sel.Contains(toLevelSelectConstraint) && !oldSelection.Contains(toLevelSelectConstraint)) ||
      (sel.Contains(toSiblingSelectConstraint) && !oldSelection.Contains(toSiblingSelectConstraint)))
    ClearSelection();
  if (paint.Contains(toChildrenAbove) != oldPaint.Contains(toChildrenAbove)) {
    InvalidateCache();
    if (Updates == 0)
      ValidateCache();
  }
  if (HandleAllocated())
    Invalidate();
}

// ---- Totals ------------------------------------------------------------------

void TBaseBraxelTree::AdjustTotalCount(PBraxelNode node, int64_t value, bool relative)
{
  if (!relative)
    value -= node->TotalCount;
  if (value == 0)
    return;
  for (PBraxelNode n = node; n; n = n->Parent)
    n->TotalCount = static_cast<uint32_t>(n->TotalCount + value);
}

void TBaseBraxelTree::AdjustTotalHeight(PBraxelNode node, int64_t value, bool relative)
{
  if (!relative)
    value -= node->TotalHeight;
  if (value != 0) {
    PBraxelNode n = node;
    for (;;) {
      n->TotalHeight = static_cast<uint32_t>(n->TotalHeight + value);
      if (!n->States.Contains(vsVisible) || n == Root || !n->Parent->States.Contains(vsExpanded))
        break;
      n = n->Parent;
    }
  }
  UpdateVerticalRange();
}

void TBaseBraxelTree::UpdateVerticalRange()
{
  if (Root->TotalHeight < DefaultHeight)
    Root->TotalHeight = DefaultHeight;
  Range = static_cast<int64_t>(Root->TotalHeight) + Bottom - Root->NodeHeight;
}

uint32_t TBaseBraxelTree::CountVisibleChildren(PBraxelNode node) const
{
  if (!node->States.Contains(vsExpanded))
    return 0;
  uint32_t count = 0;
  for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling)
    if (c->States.Contains(vsVisible))
      count += (IsEffectivelyVisible(c) ? 1 : 0) + CountVisibleChildren(c);
  return count;
}

bool TBaseBraxelTree::IsEffectivelyFiltered(PBraxelNode node) const
{
  return node && node->States.Contains(vsFiltered) && !Options->PaintOptions().Contains(toShowFilteredNodes);
}

bool TBaseBraxelTree::IsEffectivelyVisible(PBraxelNode node) const
{
  return node && node->States.Contains(vsVisible) && !IsEffectivelyFiltered(node);
}

bool TBaseBraxelTree::FullyVisible(PBraxelNode node) const
{
  if (!node)
    return false;
  if (node == Root)
    return true;
  if (!node->States.Contains(vsVisible))
    return false;
  for (PBraxelNode p = node->Parent; p != Root; p = p->Parent)
    if (!p->States.Contains(vsExpanded) || !p->States.Contains(vsVisible))
      return false;
  return true;
}

bool TBaseBraxelTree::IsVisible(PBraxelNode node)
{
  if (!node)
    node = Root;
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  return node->States.Contains(vsVisible);
}

// ---- Creating and deleting --------------------------------------------------------

PBraxelNode TBaseBraxelTree::MakeNewNode()
{
  if (DataSize == -1) {
    DataSize = DoGetNodeDataSize();
    if (DataSize < 0)
      DataSize = 0;
  }
  size_t bytes = sizeof(TBraxelNode) + InternalSize + static_cast<size_t>(DataSize);
  auto* n = static_cast<PBraxelNode>(NodePool.Allocate(bytes));
  n->TotalCount = 1;
  n->NodeHeight = static_cast<uint16_t>(DefaultHeight);
  n->TotalHeight = n->NodeHeight;
  n->States = {vsVisible};
  n->Align = 50;
  return n;
}

void TBaseBraxelTree::FreeNodeBlock(PBraxelNode node) { NodePool.Free(node); }

// ---- Node memory ---------------------------------------------------------------------

// Nodes of one tree share one size; they come from chunks of many nodes, and
// freed ones are reused. The chunks go back when the last node is freed.
void* TBraxelNodePool::Allocate(size_t bytes)
{
  bytes = (bytes + 7) & ~size_t(7);
  if (Live == 0 && bytes != Bytes)
    Reset(bytes);
  if (bytes != Bytes) {
    // Another size while nodes of the first live (not done by the tree).
    void* p = std::calloc(1, bytes);
    if (!p)
      throw std::bad_alloc();
    Foreign.insert(p);
    return p;
  }
  void* p;
  if (FreeList) {
    p = FreeList;
    Unpoison(p, Bytes);
    FreeList = *static_cast<void**>(p);
    std::memset(p, 0, Bytes);
  } else {
    // Fresh chunks come zeroed, so their blocks need no clearing.
    if (Chunks.empty() || Used == PerChunk) {
      void* chunk = std::calloc(PerChunk, Bytes);
      if (!chunk)
        throw std::bad_alloc();
      Poison(chunk, Bytes * PerChunk);
      Chunks.push_back(chunk);
      Used = 0;
    }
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
  Poison(static_cast<char*>(p) + sizeof(void*), Bytes - sizeof(void*));
  FreeList = p;
  if (--Live == 0)
    Reset(Bytes);
}

void TBraxelNodePool::Reset(size_t bytes)
{
  for (void* chunk : Chunks) {
    Unpoison(chunk, Bytes * PerChunk);
    std::free(chunk);
  }
  Chunks.clear();
  FreeList = nullptr;
  Used = 0;
  Bytes = bytes;
}

TBraxelNodePool::~TBraxelNodePool() { Reset(0); }

void TBaseBraxelTree::SetRootNodeCount(uint32_t value)
{
  InterruptValidation();
  BeginUpdate();
  TScopeExit end{[this] { EndUpdate(); }};
  InterruptValidation();
  SetChildCount(Root, value);
}

void TBaseBraxelTree::SetChildCount(PBraxelNode node, uint32_t newCount)
{
  InterruptValidation();
  if (Options->MiscOptions().Contains(toReadOnly))
    return;
  if (!node)
    node = Root;
  if (newCount == 0) {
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
        child->NodeHeight = static_cast<uint16_t>(std::clamp(h, 0, 65535));
        child->TotalHeight = child->NodeHeight;
      }
      sum += child->NodeHeight;
      // Counted at once, so that a failing measure leaves the totals exact.
      node->ChildCount++;
    }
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
  if (!parent->States.Contains(vsInitialized))
    InitNode(parent);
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
    std::memcpy(reinterpret_cast<char*>(result) + sizeof(TBraxelNode) + InternalSize, &userData, sizeof(void*));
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
    ++Updates;
    TScopeExit down{[this] { --Updates; }};
    InterruptValidation();
    bool parentVisible = node == Root || (FullyVisible(node) && node->States.Contains(vsExpanded));
    node->States.Include(vsClearing);
    while (PBraxelNode child = node->LastChild) {
      if (parentVisible && IsEffectivelyVisible(child))
        --Visible;
      child->States.Include(vsDeleting);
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
  DeleteChildren(node, false);
  InternalDisconnectNode(node, false, reindex);
  DoFreeNode(node);
  if (!parentClearing) {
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
  if (HeightTrackNode == node) {
    HeightTrackNode = nullptr;
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
  }
  if (CheckNode == nullptr && TreeStates().Contains(tsMouseCheckPending))
    DoStateChange({}, {tsMouseCheckPending});
  if (OnFreeNode &&
      (node->States.Contains(vsInitialized) || node->States.Contains(vsOnFreeNodeCallRequired)))
    OnFreeNode(this, node);
  FreeNodeBlock(node);
  if (Updates == 0)
    EnsureNodeSelected();
}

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
  if (node->States.Contains(vsDeleting))
    return;
  node->States.Exclude(vsChecking);
  // Counted while the node is still linked.
  if (FullyVisible(node))
    Visible -= static_cast<int32_t>(CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0));
  bool parentExpanded = parent->States.Contains(vsExpanded);
  AdjustTotalCount(parent, -static_cast<int64_t>(node->TotalCount), true);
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
  if (parent->States.Contains(vsExpanded) && node->States.Contains(vsVisible)) {
    AdjustTotalHeight(parent, node->TotalHeight, true);
    // Only rows that are on the surface count.
    if (FullyVisible(parent))
      Visible += static_cast<int32_t>(CountVisibleChildren(node) + (IsEffectivelyVisible(node) ? 1 : 0));
  }
  node->States.Exclude(vsChecking);
  node->States.Exclude(vsDeleting);
  node->States.Exclude(vsClearing);
  if (parent != Root) {
    if (IsEffectivelyVisible(node))
      parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1)
      parent->States.Include(vsAllChildrenHidden);
  }
}

bool TBaseBraxelTree::CanAttach(PBraxelNode node, PBraxelNode& destination, TBxNodeAttachMode mode) const
{
  if (!node || node == Root || mode == amNoWhere || Options->MiscOptions().Contains(toReadOnly))
    return false;
  if (!destination)
    destination = Root;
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
  InterruptValidation();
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
  const size_t block = sizeof(TBraxelNode) + InternalSize + static_cast<size_t>(std::max(DataSize, 0));
  std::vector<PBraxelNode> copies;
  // The copy of one node: its header and data, no links, no selection.
  auto copyOne = [&](PBraxelNode from) {
    auto* to = static_cast<PBraxelNode>(NodePool.Allocate(block));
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
      if (to->States.Contains(vsExpanded) && cc->States.Contains(vsVisible))
        to->TotalHeight += cc->TotalHeight;
    }
  };
  PBraxelNode copy = copyOne(node);
  copyChildren(node, copy);
  InternalConnectNode(copy, destination, mode);
  Attached(copy, crNodeCopied);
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
    for (PBraxelNode p = n->Parent; p && p != Root; p = p->Parent)
      if (p->States.Contains(vsSelected)) {
        covered = true;
        break;
      }
    if (!covered)
      list.push_back(n);
  }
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
  if (node->States.Contains(vsInitialized))
    states.Include(ivsReInit);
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
    InterruptValidation();
    node->States.Include(vsFiltered);
    if (!Options->PaintOptions().Contains(toShowFilteredNodes)) {
      AdjustTotalHeight(node, -static_cast<int64_t>(node->NodeHeight), true);
      if (FullyVisible(node))
        --Visible;
      UpdateScrollBars(true);
    }
  }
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
  uint32_t count = node->ChildCount;
  if (DoInitChildren(node, count)) {
    SetChildCount(node, count);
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
  int64_t diff = static_cast<int64_t>(value) - node->NodeHeight;
  node->NodeHeight = static_cast<uint16_t>(value);
  if (IsEffectivelyFiltered(node))
    return;
  AdjustTotalHeight(node, diff, true);
  InvalidateCache();
  TBraxelTreeStates s = TreeStates();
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
    node->States.Set(vsAllChildrenHidden, !node->States.Contains(vsHasChildren));
  }
}

void TBaseBraxelTree::DetermineHiddenChildrenFlagAllNodes()
{
  PauseValidation();
  ForEachNoInit([this](PBraxelNode n) { DetermineHiddenChildrenFlag(n); });
}

template <typename Fn>
void TBaseBraxelTree::ForEachNoInit(Fn fn)
{
  for (PBraxelNode n = GetFirstNoInit(); n;) {
    PBraxelNode next = GetNextNoInit(n);
    fn(n);
    n = next;
  }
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
  node->States.Include(vsOnFreeNodeCallRequired);
  return reinterpret_cast<char*>(node) + sizeof(TBraxelNode) + InternalSize;
}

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

bool TBaseBraxelTree::HasAsParent(PBraxelNode node, PBraxelNode potentialParent) const
{
  if (!node || !potentialParent || node == potentialParent)
    return false;
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    if (p == potentialParent)
      return true;
  return false;
}

int64_t TBaseBraxelTree::CompareNodePositions(PBraxelNode node1, PBraxelNode node2, bool considerChildrenAbove) const
{
  if (node1 == node2)
    return 0;
  bool above = ChildrenAboveOrder(considerChildrenAbove);
  if (HasAsParent(node1, node2))
    return above ? -1 : 1;
  if (HasAsParent(node2, node1))
    return above ? 1 : -1;
  uint32_t l1 = GetNodeLevel(node1), l2 = GetNodeLevel(node2);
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
  return Root;
}

PBraxelNode TBaseBraxelTree::GetNodeAt(int64_t y, bool relative, int64_t* nodeTop)
{
  int64_t a = y <= 0 ? 0 : y;
  if (relative)
    a -= OffY;
  int64_t top = 0;
  PBraxelNode n = nullptr;
  if (ValidationBits.load(std::memory_order_acquire) & 2) {
    auto it = std::upper_bound(PositionCache.begin(), PositionCache.end(), a,
                               [](int64_t v, const TCacheEntry& e) { return v < e.Offset; });
    if (it != PositionCache.begin()) {
      --it;
      n = it->Node;
      top = it->Offset;
    }
  }
  if (!n)
    n = GetFirstVisibleNoInit(nullptr, true, false);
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

// ---- Update brackets -------------------------------------------------------------

void TBaseBraxelTree::BeginUpdate()
{
  if (!Destroying && OnUpdating)
    OnUpdating(this, Updates == 0 ? usBegin : usUpdate);
  ++Updates;
  DoStateChange({tsUpdating});
}

void TBaseBraxelTree::EndUpdate()
{
  if (Updates > 0)
    --Updates;
  if (Destroying)
    return;
  if (Updates == 0 && TreeStates().Contains(tsUpdating)) {
    if (States.Contains(tsUpdateHiddenChildrenNeeded)) {
      DetermineHiddenChildrenFlagAllNodes();
      States.Exclude(tsUpdateHiddenChildrenNeeded);
    }
    DoStateChange({}, {tsUpdating});
    CompactSelection();
    InvalidateCache();
    ValidateCache();
    if (HandleAllocated())
      UpdateScrollBars(false);
    TBraxelTreeStates s = TreeStates();
    if (s.Contains(tsStructureChangePending))
      DoStructureChange(LastStructureChanged, LastReason);
    if (TreeStates().Contains(tsChangePending))
      DoChange(LastChanged);
    if (Options->AutoOptions().Contains(toAutoSort))
      SortTree(SortColumn, SortDirection, true);
    if (HandleAllocated())
      Invalidate();
  }
  if (OnUpdating)
    OnUpdating(this, Updates == 0 ? usEnd : usUpdate);
  if (Updates == 0)
    EnsureNodeSelected();
}

// ---- States and notifications ----------------------------------------------------


void TBaseBraxelTree::DoStateChange(TBraxelTreeStates enter, TBraxelTreeStates leave)
{
  std::lock_guard<std::mutex> lock(StateLock);
  TBraxelTreeStates current = States + ValidationStatesOf(ValidationBits.load(std::memory_order_acquire));
  if (OnStateChange && !((enter - current) + (current * leave)).Empty())
    OnStateChange(this, enter, leave);
  uint8_t in = ValidationBitsOf(enter), out = ValidationBitsOf(leave);
  if (in)
    ValidationBits.fetch_or(in, std::memory_order_acq_rel);
  if (out)
    ValidationBits.fetch_and(uint8_t(~out), std::memory_order_acq_rel);
  States = (States + WithoutValidation(enter)) - WithoutValidation(leave);
}

void TBaseBraxelTree::WorkerStateChange(uint8_t enter, uint8_t leave)
{
  if (enter)
    ValidationBits.fetch_or(enter, std::memory_order_acq_rel);
  if (leave)
    ValidationBits.fetch_and(uint8_t(~leave), std::memory_order_acq_rel);
}

void TBaseBraxelTree::Change(PBraxelNode node)
{
  if (TreeStates().Contains(tsChangePending))
    StopTimer(ChangeTimer);
  else
    DoStateChange({tsChangePending});
  LastChanged = node;
  if (Updates > 0)
    return;
  if (ChangeDelay == 0 || States.Contains(tsSynchMode))
    DoChange(node);
  else
    StartTimer(ChangeTimer, ChangeDelay);
}

void TBaseBraxelTree::StructureChange(PBraxelNode node, TChangeReason reason)
{
  if (TreeStates().Contains(tsStructureChangePending))
    StopTimer(StructureChangeTimer);
  else
    DoStateChange({tsStructureChangePending});
  LastStructureChanged = node;
  if (LastReason == crIgnore)
    LastReason = reason;
  else if (reason != crIgnore)
    LastReason = crAccumulated;
  if (Updates > 0)
    return;
  if (ChangeDelay == 0 || States.Contains(tsSynchMode))
    DoStructureChange(node, reason);
  else
    StartTimer(StructureChangeTimer, ChangeDelay);
}

void TBaseBraxelTree::DoChange(PBraxelNode node)
{
  StopTimer(ChangeTimer);
  if (OnChange)
    OnChange(this, node);
  DoStateChange({}, {tsChangePending});
  LastChanged = nullptr;
}

void TBaseBraxelTree::DoStructureChange(PBraxelNode node, TChangeReason reason)
{
  StopTimer(StructureChangeTimer);
  if (OnStructureChange)
    OnStructureChange(this, node, reason);
  DoStateChange({}, {tsStructureChangePending});
  LastStructureChanged = nullptr;
  LastReason = crIgnore;
}

void TBaseBraxelTree::TimerTick(TBxTimer timer)
{
  if (timer == ChangeTimer) {
    StopTimer(ChangeTimer);
    DoChange(LastChanged);
  } else if (timer == StructureChangeTimer) {
    StopTimer(StructureChangeTimer);
    DoStructureChange(LastStructureChanged, LastReason);
  } else if (timer == ScrollTimer) {
    if (TreeStates().Contains(tsScrollPending)) {
      DoStateChange({tsScrolling}, {tsScrollPending});
      StartTimer(ScrollTimer, AutoScrollInterval);
    }
    AutoScrollStep();
  } else if (timer == SearchTimer) {
    StopTimer(SearchTimer);
    DoStateChange({}, {tsIncrementalSearching});
    FSearchText.clear();
    LastSearchNode = nullptr;
  } else if (timer == ExpandTimer) {
    ExpandDropTarget();
  }
}

void TBaseBraxelTree::StartOperation(TBxOperationKind kind)
{
  ++Operations;
  if (OnStartOperation)
    OnStartOperation(this, kind);
  if (Operations == 1)
    Cancelled = false;
}

void TBaseBraxelTree::EndOperation(TBxOperationKind kind)
{
  --Operations;
  if (OnEndOperation)
    OnEndOperation(this, kind);
}

// ---- Dispatchers -------------------------------------------------------------------

void TBaseBraxelTree::DoInitNode(PBraxelNode parent, PBraxelNode node, TBraxelNodeInitStates& states)
{
  if (OnInitNode)
    OnInitNode(this, parent, node, states);
}

bool TBaseBraxelTree::DoInitChildren(PBraxelNode node, uint32_t& count)
{
  if (!OnInitChildren)
    return false;
  OnInitChildren(this, node, count);
  return true;
}

int32_t TBaseBraxelTree::DoGetNodeDataSize()
{
  int32_t size = 8;
  if (OnGetNodeDataSize)
    OnGetNodeDataSize(this, size);
  return size;
}

void TBaseBraxelTree::DoMeasureItem(TVantrelDrawingCanvas* canvas, PBraxelNode node, int32_t& height)
{
  if (OnMeasureItem)
    OnMeasureItem(this, canvas, node, height);
}

bool TBaseBraxelTree::DoExpanding(PBraxelNode node)
{
  bool allowed = true;
  if (OnExpanding)
    OnExpanding(this, node, allowed);
  return allowed;
}

bool TBaseBraxelTree::DoCollapsing(PBraxelNode node)
{
  bool allowed = true;
  if (OnCollapsing)
    OnCollapsing(this, node, allowed);
  return allowed;
}

void TBaseBraxelTree::DoExpanded(PBraxelNode node)
{
  if (OnExpanded)
    OnExpanded(this, node);
}

void TBaseBraxelTree::DoCollapsed(PBraxelNode node)
{
  if (OnCollapsed)
    OnCollapsed(this, node);
}

void TBaseBraxelTree::KeepSelectionAfterCollapse()
{
  if (!Options->SelectionOptions().Contains(toAlwaysSelectNode))
    return;
  // A selection hidden by the collapse moves up to the row that hides it.
  PBraxelNode first = GetFirstSelected();
  if (first && !FullyVisible(first)) {
    PBraxelNode parent = GetVisibleParent(first);
    if (parent && parent != Root) {
      SetSelected(first, false);
      SetSelected(parent, true);
    }
  }
  if (Selected == 0)
    EnsureNodeSelected();
}

int32_t TBaseBraxelTree::DoCompare(PBraxelNode node1, PBraxelNode node2, TColumnIndex column)
{
  int32_t result = 0;
  if (OnCompareNodes)
    OnCompareNodes(this, node1, node2, column, result);
  return result;
}

// ---- Selection bookkeeping -----------------------------------------------------------
//
// The selection array is kept sorted by node address, so that finding an
// entry is a binary search; a node removed inside an update leaves a
// tombstone until the array is compacted. Addresses are compared through
// std::less, which orders any two pointers.

namespace {

bool NodeBefore(PBraxelNode a, PBraxelNode b) { return std::less<PBraxelNode>{}(a, b); }

} // namespace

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

bool TBaseBraxelTree::InternalAddToSelection(std::vector<PBraxelNode>& nodes, bool forceInsert)
{
  PauseValidation();
  std::erase_if(nodes, [this](PBraxelNode n) { return !n || n == Root; });
  if (nodes.empty())
    return false;
  if (!forceInsert) {
    TBxSelectionOptions so = Options->SelectionOptions();
    bool levelConstraint = so.Contains(toLevelSelectConstraint);
    bool siblingConstraint = so.Contains(toSiblingSelectConstraint);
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
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  size_t old = Selection.size();
  auto before = [](const TSelectionEntry& a, const TSelectionEntry& b) { return NodeBefore(a.Node, b.Node); };
  if (nodes.size() <= 8 && nodes.size() * 16 < old) {
    // A few nodes into a large selection: each goes straight to its place
    // (every insert moves the entries after it, so only for a handful).
    for (PBraxelNode n : nodes) {
      n->States.Include(vsSelected);
      TSelectionEntry e{n, false};
      Selection.insert(std::upper_bound(Selection.begin(), Selection.end(), e, before), e);
    }
  } else {
    // Many: appended and merged in one pass.
    Selection.reserve(old + nodes.size());
    for (PBraxelNode n : nodes) {
      n->States.Include(vsSelected);
      Selection.push_back({n, false});
    }
    std::inplace_merge(Selection.begin(), Selection.begin() + static_cast<std::ptrdiff_t>(old), Selection.end(),
                       before);
  }
  // The count grows node by node, so that each event sees the nodes before it.
  for (PBraxelNode n : nodes) {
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
  if (Updates > 0) {
    Selection[static_cast<size_t>(index)].Removed = true;
  } else {
    Selection.erase(Selection.begin() + index);
    ShrinkSelection();
  }
  --Selected;
  if (Selected == 0)
    ResetRangeAnchor();
  if (Selected <= 1)
    UpdateNextNodeToSelect(node);
  DoRemoveFromSelection(node);
  Change(node);
}

void TBaseBraxelTree::CompactSelection()
{
  std::erase_if(Selection, [](const TSelectionEntry& e) { return e.Removed; });
  ShrinkSelection();
}

void TBaseBraxelTree::ShrinkSelection()
{
  // The memory follows the count down, but not at every single removal.
  if (Selection.capacity() > 2 * Selection.size() + 64)
    Selection.shrink_to_fit();
}

void TBaseBraxelTree::ClearSelection()
{
  if (Selected == 0 && Selection.empty())
    return;
  if (Destroying) {
    InternalClearSelection();
    return;
  }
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
  CompactSelection();
  std::vector<TSelectionEntry> entries;
  entries.swap(Selection);
  Selected = 0;
  for (size_t i = entries.size(); i-- > 0;) {
    entries[i].Node->States.Exclude(vsSelected);
    if (!Destroying)
      DoRemoveFromSelection(entries[i].Node);
  }
  ResetRangeAnchor();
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

void TBaseBraxelTree::SetStateDirect(TBraxelTreeState state, bool on)
{
  States.Set(state, on);
}

void TBaseBraxelTree::ResetRangeAnchor()
{
  RangeAnchor = FocusedNode;
  LastSelectionLevel = -1;
}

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
  if (next) {
    SetSelected(next, true);
  } else if (Focused()) {
    if (PBraxelNode first = GetFirstVisible())
      SetSelected(first, true);
  }
}

std::vector<PBraxelNode> TBaseBraxelTree::GetSortedSelection(bool resolve) const
{
  std::vector<PBraxelNode> result;
  if (Selected == 0)
    return result;
  result.reserve(Selected);
  for (PBraxelNode n = GetFirstNoInit(); n && result.size() < Selected;) {
    if (n->States.Contains(vsSelected)) {
      result.push_back(n);
      if (resolve) {
        // The selected node stands for its whole branch.
        PBraxelNode after = n;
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

// ---- Traversal -------------------------------------------------------------------

bool TBaseBraxelTree::ChildrenAboveOrder(bool consider) const
{
  return consider && Options->PaintOptions().Contains(toChildrenAbove);
}

namespace {

// Makes sure a node's children exist before a walk descends into it.
template <typename Tree>
void EnsureChildren(Tree* tree, PBraxelNode n, bool init)
{
  if (init && n->States.Contains(vsHasChildren) && !n->FirstChild)
    tree->InitChildren(n);
}

} // namespace

PBraxelNode TBaseBraxelTree::DeepestFirst(PBraxelNode node, bool init)
{
  PBraxelNode n = node;
  for (;;) {
    Prepare(n, init);
    EnsureChildren(this, n, init);
    if (!n->FirstChild)
      break;
    n = n->FirstChild;
  }
  return n == Root ? nullptr : n;
}

PBraxelNode TBaseBraxelTree::DeepestLast(PBraxelNode node, bool init)
{
  PBraxelNode n = node;
  for (;;) {
    Prepare(n, init);
    EnsureChildren(this, n, init);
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
  for (PBraxelNode n = node; !r && n && n != Root; n = n->Parent)
    r = n->NextSibling;
  Prepare(r, init);
  return r;
}

PBraxelNode TBaseBraxelTree::NextChildrenAbove(PBraxelNode node, bool init)
{
  if (node->NextSibling)
    return DeepestFirst(node->NextSibling, init);
  PBraxelNode p = node->Parent;
  return p == Root ? nullptr : p;
}

PBraxelNode TBaseBraxelTree::PreviousPreOrder(PBraxelNode node, bool init)
{
  if (node->PrevSibling)
    return DeepestLast(node->PrevSibling, init);
  PBraxelNode p = node->Parent;
  return p == Root ? nullptr : p;
}

PBraxelNode TBaseBraxelTree::PreviousChildrenAbove(PBraxelNode node, bool init)
{
  EnsureChildren(this, node, init);
  PBraxelNode r = node->LastChild;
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
  if (ChildrenAboveOrder(cca))
    return const_cast<TBaseBraxelTree*>(this)->DeepestFirst(Root, false);
  return Root->FirstChild;
}

PBraxelNode TBaseBraxelTree::GetNext(PBraxelNode node, bool cca)
{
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
  if (ChildrenAboveOrder(cca)) {
    EnsureChildren(this, node, true);
    Prepare(node->LastChild, true);
    return node->LastChild;
  }
  PBraxelNode r = DeepestLast(node, true);
  return r == node ? nullptr : r;
}

PBraxelNode TBaseBraxelTree::GetLastNoInit(PBraxelNode node, bool cca) const
{
  if (!node)
    node = Root;
  if (ChildrenAboveOrder(cca))
    return node->LastChild;
  PBraxelNode r = const_cast<TBaseBraxelTree*>(this)->DeepestLast(node, false);
  return r == node ? nullptr : r;
}

PBraxelNode TBaseBraxelTree::ChildEnd(PBraxelNode node, bool first, bool init)
{
  if (!node)
    node = Root;
  if (!node->States.Contains(vsHasChildren))
    return nullptr;
  EnsureChildren(this, node, init);
  PBraxelNode c = first ? node->FirstChild : node->LastChild;
  Prepare(c, init);
  return c;
}

PBraxelNode TBaseBraxelTree::GetFirstChild(PBraxelNode node) { return ChildEnd(node, true, true); }

PBraxelNode TBaseBraxelTree::GetFirstChildNoInit(PBraxelNode node) const
{
  return const_cast<TBaseBraxelTree*>(this)->ChildEnd(node, true, false);
}

PBraxelNode TBaseBraxelTree::GetLastChild(PBraxelNode node) { return ChildEnd(node, false, true); }

PBraxelNode TBaseBraxelTree::GetLastChildNoInit(PBraxelNode node) const
{
  return const_cast<TBaseBraxelTree*>(this)->ChildEnd(node, false, false);
}

PBraxelNode TBaseBraxelTree::GetNextSibling(PBraxelNode node)
{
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
    if (!n->States.Contains(vsExpanded))
      return false;
    EnsureChildren(this, n, init);
    return n->FirstChild != nullptr;
  };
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
    r = n == node ? nullptr : n;
  } else {
    r = VisibleStep(node, true, false, true);
  }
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
  PBraxelNode n = FullyVisible(node) ? node : GetVisibleParent(node, true);
  if (n == Root)
    return nullptr;
  do
    n = VisibleStep(n, forward, above, init);
  while (n && !IsEffectivelyVisible(n));
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextVisible(PBraxelNode node, bool cca) { return VisibleWalk(node, true, cca, true); }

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
    if (!node)
      node = Root;
    EnsureChildren(this, node, init);
  } else if (!node || node == Root) {
    return nullptr;
  }
  PBraxelNode from = which == 0 ? node->FirstChild : which > 0 ? node->NextSibling : node->PrevSibling;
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
  if (n && !n->States.Contains(vsInitialized))
    n = GetNextInitialized(n, cca);
  return n;
}

PBraxelNode TBaseBraxelTree::GetNextInitialized(PBraxelNode node, bool cca) const
{
  do
    node = GetNextNoInit(node, cca);
  while (node && !node->States.Contains(vsInitialized));
  return node;
}

PBraxelNode TBaseBraxelTree::GetFirstLeaf()
{
  PBraxelNode n = GetFirst();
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

PBraxelNode TBaseBraxelTree::GetFirstChecked(TCheckState state, bool cca) { return GetNextChecked(nullptr, state, cca); }

PBraxelNode TBaseBraxelTree::GetNextChecked(PBraxelNode node, TCheckState state, bool cca)
{
  PBraxelNode n = (!node || node == Root) ? GetFirstNoInit(cca) : GetNextNoInit(node, cca);
  while (n && n->CheckState != state)
    n = GetNextNoInit(n, cca);
  Prepare(n, true);
  return n;
}

TNodeEnumeration TBaseBraxelTree::Nodes(bool cca)
{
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
  return {TNodeEnumerationMode::Children, this, false, node};
}

TNodeEnumeration TBaseBraxelTree::VisibleNodes(PBraxelNode node, bool cca, bool includeFiltered)
{
  return {TNodeEnumerationMode::Visible, this, cca, node, 0, csUncheckedNormal, includeFiltered};
}

TNodeEnumeration TBaseBraxelTree::VisibleNoInitNodes(PBraxelNode node, bool cca, bool includeFiltered)
{
  return {TNodeEnumerationMode::VisibleNoInit, this, cca, node, 0, csUncheckedNormal, includeFiltered};
}

PBraxelNode TNodeEnumeration::First() const
{
  using M = TNodeEnumerationMode;
  switch (Mode) {
  case M::All: return Tree->GetFirst(ConsiderChildrenAbove);
  case M::Checked: return Tree->GetFirstChecked(State, ConsiderChildrenAbove);
  case M::Children: return Tree->GetFirstChild(Node);
  case M::Initialized: return Tree->GetFirstInitialized(ConsiderChildrenAbove);
  case M::Leaves: return Tree->GetFirstLeaf();
  case M::Level: return Tree->GetFirstLevel(Level);
  case M::NoInit: return Tree->GetFirstNoInit(ConsiderChildrenAbove);
  case M::Selected: return Tree->GetFirstSelected(ConsiderChildrenAbove);
  case M::Visible: return Tree->GetFirstVisible(Node, ConsiderChildrenAbove, IncludeFiltered);
  case M::VisibleChildren: return Tree->GetFirstVisibleChild(Node, IncludeFiltered);
  case M::VisibleNoInitChildren: return Tree->GetFirstVisibleChildNoInit(Node, IncludeFiltered);
  case M::VisibleNoInit: return Tree->GetFirstVisibleNoInit(Node, ConsiderChildrenAbove, IncludeFiltered);
  }
  return nullptr;
}

PBraxelNode TNodeEnumeration::Next(PBraxelNode n) const
{
  using M = TNodeEnumerationMode;
  switch (Mode) {
  case M::All: return Tree->GetNext(n, ConsiderChildrenAbove);
  case M::Checked: return Tree->GetNextChecked(n, State, ConsiderChildrenAbove);
  case M::Children: return Tree->GetNextSibling(n);
  case M::Initialized: return Tree->GetNextInitialized(n, ConsiderChildrenAbove);
  case M::Leaves: return Tree->GetNextLeaf(n);
  case M::Level: return Tree->GetNextLevel(n, Level);
  case M::NoInit: return Tree->GetNextNoInit(n, ConsiderChildrenAbove);
  case M::Selected: return Tree->GetNextSelected(n, ConsiderChildrenAbove);
  case M::Visible: return Tree->GetNextVisible(n, true);
  case M::VisibleChildren: return Tree->GetNextVisibleSibling(n, IncludeFiltered);
  case M::VisibleNoInitChildren: return Tree->GetNextVisibleSiblingNoInit(n, IncludeFiltered);
  case M::VisibleNoInit: return Tree->GetNextVisibleNoInit(n, ConsiderChildrenAbove);
  }
  return nullptr;
}

TNodeEnumeration::iterator TNodeEnumeration::begin() const { return iterator(this, First()); }

TNodeEnumeration::iterator& TNodeEnumeration::iterator::operator++()
{
  Current = Current ? Enum->Next(Current) : nullptr;
  return *this;
}

// ---- Expanding and collapsing -------------------------------------------------------

void TBaseBraxelTree::SetExpanded(PBraxelNode node, bool value)
{
  if (node && node != Root && node->States.Contains(vsExpanded) != value)
    ToggleNode(node);
}

void TBaseBraxelTree::ToggleNode(PBraxelNode node)
{
  InterruptValidation();
  if (!node || node == Root || node->States.Contains(vsToggling) || node->States.Contains(vsDeleting))
    return;
  bool wasToggling = TreeStates().Contains(tsToggling);
  DoStateChange({tsToggling});
  node->States.Include(vsToggling);
  TScopeExit restore{[&] {
    node->States.Exclude(vsToggling);
    if (!wasToggling)
      DoStateChange({}, {tsToggling});
  }};
  bool changed = false;
  bool expanding = false;
  bool scrollBack = false;
  int64_t delta = 0;
  TToggleFlags flags;
  const bool animated = HandleAllocated() && Options->AnimationOptions().Contains(toAnimatedToggle);
  if (node->States.Contains(vsExpanded)) {
    if (DoCollapsing(node)) {
      changed = true;
      delta = static_cast<int64_t>(node->NodeHeight) - node->TotalHeight;
      // The rows slide while the picture still shows the children.
      if (Updates == 0 && animated && !TreeStates().Contains(tsCollapsing))
        scrollBack = AnimateCollapse(node, delta);
      AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
      if (FullyVisible(node))
        Visible -= static_cast<int32_t>(CountVisibleChildren(node));
      node->States.Exclude(vsExpanded);
      DoCollapsed(node);
      KeepSelectionAfterCollapse();
      if (Options->AutoOptions().Contains(toAutoFreeOnCollapse) && node->ChildCount > 0) {
        DeleteChildren(node, false);
        node->States.Include(vsHasChildren);
      }
    }
  } else if (DoExpanding(node)) {
    changed = true;
    expanding = true;
    Prepare(node, true);
    EnsureChildren(this, node, true);
    if (node->ChildCount > 0) {
      for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling)
        if (c->States.Contains(vsVisible)) {
          MeasureItemHeight(nullptr, c);
          delta += c->TotalHeight;
        }
      flags = ExpandFlags(node, delta);
      TBraxelTreeStates s = TreeStates();
      const int64_t top = FullyVisible(node) ? NodeTop(node) : -1;
      // The rows make room for the children before they show.
      if (Updates == 0 && top >= 0 && top + OffY < ClientHeight() && animated && !s.Contains(tsExpanding) &&
          !s.Contains(tsPainting))
        AnimateExpand(node, delta, flags);
      if (Updates == 0 && Options->AutoOptions().Contains(toAutoSort))
        Sort(node, SortColumn, SortDirection, false);
    }
    // The application may have expanded it while it was initialised.
    if (!node->States.Contains(vsExpanded)) {
      node->States.Include(vsExpanded);
      AdjustTotalHeight(node, delta, true);
      if (FullyVisible(node))
        Visible += static_cast<int32_t>(CountVisibleChildren(node));
    }
    DoExpanded(node);
  }
  if (!changed)
    return;
  InvalidateCache();
  if (Updates > 0) {
    UpdateRanges();
    return;
  }
  ValidateCache();
  if (node->ChildCount == 0) {
    InvalidateNode(node);
    return;
  }
  UpdateRanges();
  UpdateScrollBars(true);
  // A collapse near the end of the content scrolls the view back into the
  // range that shrank.
  if (!expanding)
    SetOffsetXY(OffX, OffY);
  TBraxelTreeStates s = TreeStates();
  if (!HandleAllocated() || s.Contains(tsExpanding) || s.Contains(tsPainting)) {
    if (scrollBack)
      Invalidate();
    else
      InvalidateToBottom(node);
    return;
  }
  const bool above = Options->PaintOptions().Contains(toChildrenAbove);
  const bool autoScroll = Options->AutoOptions().Contains(toAutoScrollOnExpand);
  bool whole = true;
  if (expanding && !above) {
    if (autoScroll) {
      // Just far enough to show the new rows when they fit, else from the node down.
      if (flags.Fits)
        whole = ScrollIntoView(GetLastVisible(node, true, false), false, false);
      else
        SetTopNode(node);
    }
  } else if (expanding) {
    if (!autoScroll || (flags.Holdable && flags.Room && flags.InView)) {
      // The node's row keeps its place; its children take the room above it.
      SetOffsetY(static_cast<int32_t>(OffY - delta));
    } else if (flags.Fits && flags.InView) {
      // The whole branch from its first row down.
      SetOffsetY(static_cast<int32_t>(-NodeTop(GetFirstVisible(node, true, false))));
    } else {
      ShowExpandedNode(node);
    }
  } else if (above) {
    SetOffsetY(static_cast<int32_t>(OffY - delta));
  }
  if (whole)
    Invalidate();
  else
    InvalidateToBottom(node);
}

TBaseBraxelTree::TToggleFlags TBaseBraxelTree::ExpandFlags(PBraxelNode node, int64_t delta)
{
  TToggleFlags f;
  const int64_t h = node->NodeHeight, H = ClientHeight();
  const int64_t top = FullyVisible(node) ? NodeTop(node) + OffY : -1;
  f.Fits = H >= delta + h;
  f.Holdable = f.Fits && Range >= H;
  f.Room = top >= delta;
  f.InView = top + h <= H;
  return f;
}

void TBaseBraxelTree::ExpandAncestors(PBraxelNode node)
{
  for (PBraxelNode p = node->Parent; p && p != Root; p = p->Parent)
    if (!p->States.Contains(vsExpanded))
      ToggleNode(p);
}

void TBaseBraxelTree::ShowExpandedNode(PBraxelNode node)
{
  if (!node || node == Root)
    return;
  ExpandAncestors(node);
  const int64_t top = NodeTop(node);
  if (top < 0)
    return;
  // The node's row ends at the bottom of the client area; the pixels have
  // moved already, only the picture and the bars follow.
  SetOffsetXY(OffX, static_cast<int32_t>(ClientHeight() - top - node->NodeHeight), 2 | 8);
}

void TBaseBraxelTree::BeforeToggleAnimation()
{
  if (TreeStates().Contains(tsHint))
    DoStateChange({}, {tsHint});
  UpdateWindow();
}

bool TBaseBraxelTree::AnimateCollapse(PBraxelNode node, int64_t delta)
{
  const int64_t nodeTop = FullyVisible(node) ? NodeTop(node) : -1;
  if (nodeTop < 0)
    return false;
  const int64_t top = nodeTop + OffY, h = node->NodeHeight, H = ClientHeight(), W = ClientWidth();
  const bool advanced = Options->AnimationOptions().Contains(toAdvancedAnimatedToggle);
  TToggleAnimationData data;
  int64_t d1 = 0;
  bool scrollBack = false;
  if (!Options->PaintOptions().Contains(toChildrenAbove)) {
    if (advanced && Range + OffY + delta < H && H < Range && OffY != 0) {
      // The content's end would rise above the client bottom, so the view
      // scrolls back: the rows down to the node's slide down into the gap.
      data.R1 = TBxRect::Make(0, 0, W, static_cast<int32_t>(std::min(top + h, H)));
      data.Mode1 = 1;
      d1 = std::min<int64_t>(H - Range - OffY - delta, -OffY);
      scrollBack = true;
    } else {
      data.R1 = TBxRect::Make(0, static_cast<int32_t>(top + h), W, static_cast<int32_t>(H));
      data.Mode1 = 0;
      d1 = std::min<int64_t>(-delta, H + 1 - (top + h));
    }
  } else {
    if (top >= H)
      return false;
    if (OffY + node->TotalHeight - h <= 0 || !advanced) {
      data.R1 = TBxRect::Make(0, 0, W, static_cast<int32_t>(top));
      data.Mode1 = 1;
      d1 = std::min<int64_t>(node->TotalHeight - h, top + 1);
    } else {
      data.R1 = TBxRect::Make(0, static_cast<int32_t>(std::max<int64_t>(0, top + delta)), W, static_cast<int32_t>(H));
      data.Mode1 = 0;
      d1 = OffY - delta;
    }
  }
  if (data.R1.Top >= H)
    return false;
  BeforeToggleAnimation();
  RunToggleAnimation(data, d1, 0);
  return scrollBack;
}

void TBaseBraxelTree::AnimateExpand(PBraxelNode node, int64_t delta, const TToggleFlags& f)
{
  const int64_t top = NodeTop(node) + OffY, h = node->NodeHeight, H = ClientHeight(), W = ClientWidth();
  const bool advanced = Options->AnimationOptions().Contains(toAdvancedAnimatedToggle);
  const bool autoScroll = Options->AutoOptions().Contains(toAutoScrollOnExpand);
  TToggleAnimationData data;
  int64_t d1 = 0, d2 = 0;
  if (!Options->PaintOptions().Contains(toChildrenAbove)) {
    if (autoScroll && advanced && top > 0 && !(f.Fits && top + h + delta <= H)) {
      // The view will scroll: the rows above slide up while those below leave.
      const int64_t e = top + h + 1;
      data.R1 = TBxRect::Make(0, 0, W, static_cast<int32_t>(e));
      data.Mode1 = 0;
      d1 = std::min<int64_t>(top + 1, delta - (H - e));
      data.R2 = TBxRect::Make(0, static_cast<int32_t>(e), W, static_cast<int32_t>(H));
      data.Mode2 = 1;
      d2 = H - e;
    } else {
      data.R1 = TBxRect::Make(0, static_cast<int32_t>(top + h), W, static_cast<int32_t>(H));
      data.Mode1 = 1;
      d1 = std::min<int64_t>(delta, H - (top + h));
    }
  } else if (!advanced || (f.Holdable && ((f.InView && f.Room) || !autoScroll))) {
    data.R1 = TBxRect::Make(0, 0, W, static_cast<int32_t>(top));
    data.Mode1 = 0;
    d1 = std::min<int64_t>(top, delta);
  } else {
    data.R1 = TBxRect::Make(0, static_cast<int32_t>(top), W, static_cast<int32_t>(H));
    data.Mode1 = 1;
    data.R2 = TBxRect::Make(0, 0, W, static_cast<int32_t>(top));
    data.Mode2 = 0;
    if (autoScroll) {
      if (f.Fits && f.InView && Range + delta > H)
        d1 = top > delta ? H - Range : delta - top;
      else if (Range + delta > H)
        d1 = H - top - h;
      else {
        data.Mode2 = 2;
        d1 = delta;
      }
      if (data.Mode2 != 2) {
        if (d1 <= 0) {
          data.Mode1 = 2;
          d1 = 0;
          d2 = std::min<int64_t>(H, delta);
        } else {
          d2 = std::min<int64_t>(delta - d1, top);
        }
      }
    } else {
      d1 = delta - OffY - std::max<int64_t>(0, Range + delta - H);
      if (Range + delta <= H)
        data.Mode2 = 2;
      else
        d2 = std::min<int64_t>(top, Range + delta - H);
    }
  }
  if (data.R1.Top > H)
    return;
  BeforeToggleAnimation();
  RunToggleAnimation(data, d1, d2);
}

void TBaseBraxelTree::RunToggleAnimation(TToggleAnimationData& data, int64_t d1, int64_t d2)
{
  if (data.Mode1 == 2)
    d1 = 0;
  if (data.Mode2 == 2)
    d2 = 0;
  // Both move: the longer way leads and the other follows at its scale.
  if (data.Mode1 != 2 && data.Mode2 != 2 && d2 > d1) {
    std::swap(data.R1, data.R2);
    std::swap(data.Mode1, data.Mode2);
    std::swap(d1, d2);
  }
  data.ScaleFactor = data.Mode1 != 2 && data.Mode2 != 2 && d1 > 0 ? double(d2) / double(d1) : 0;
  data.MissedSteps = 0;
  const int64_t steps = data.Mode1 != 2 ? d1 : d2;
  if (steps <= 0)
    return;
  data.Distance = static_cast<int32_t>(steps);
  Animate(
      static_cast<uint32_t>(steps), AnimationDuration(),
      [this](int32_t step, int32_t size, TToggleAnimationData& d) { return ToggleAnimationStep(step, size, d); }, data);
}

void TBaseBraxelTree::FullCollapse(PBraxelNode node)
{
  if (Root->TotalCount < 2)
    return;
  if (!node)
    node = Root;
  DoStateChange({tsCollapsing});
  BeginUpdate();
  TScopeExit end{[this] {
    EndUpdate();
    DoStateChange({}, {tsCollapsing});
  }};
  // From the deepest last descendant, so that expanded nodes inside
  // collapsed branches are collapsed as well.
  for (PBraxelNode n = GetLastNoInit(node, false); n && n != node; n = GetPreviousNoInit(n, false))
    if (n->States.Contains(vsHasChildren) && n->States.Contains(vsExpanded))
      ToggleNode(n);
  if (node != Root && node->States.Contains(vsExpanded) && node->States.Contains(vsHasChildren))
    ToggleNode(node);
}

void TBaseBraxelTree::FullExpand(PBraxelNode node)
{
  if (Root->TotalCount < 2)
    return;
  DoStateChange({tsExpanding});
  BeginUpdate();
  TScopeExit end{[this] {
    EndUpdate();
    DoStateChange({}, {tsExpanding});
  }};
  PBraxelNode stop = nullptr;
  PBraxelNode n;
  if (!node || node == Root) {
    n = GetFirst();
  } else {
    Prepare(node, true);
    n = node;
    for (PBraxelNode a = node; a && a != Root && !stop; a = a->Parent)
      stop = a->NextSibling;
  }
  for (; n && n != stop; n = GetNext(n))
    if (!n->States.Contains(vsExpanded))
      ToggleNode(n);
}

// ---- Sorting -----------------------------------------------------------------------

PBraxelNode TBaseBraxelTree::MergeSortChain(PBraxelNode head, uint32_t n, TColumnIndex column,
                                            TSortDirection direction)
{
  if (n == 1) {
    head->NextSibling = nullptr;
    return head;
  }
  uint32_t na = n / 2;
  PBraxelNode bHead = head;
  for (uint32_t i = 0; i < na; ++i)
    bHead = bHead->NextSibling;
  PBraxelNode a = MergeSortChain(head, na, column, direction);
  PBraxelNode b = MergeSortChain(bHead, n - na, column, direction);
  PBraxelNode result = nullptr;
  PBraxelNode* tail = &result;
  while (a && b) {
    int32_t c = DoCompare(a, b, column);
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
  restore.Dismiss();
  PBraxelNode prev = nullptr;
  uint32_t i = 0;
  for (PBraxelNode n = head; n; n = n->NextSibling) {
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
    if (c->States.Contains(vsInitialized) && (!autoSort || c->States.Contains(vsExpanded)))
      SortRecursive(c, column, direction, doInit);
  }
}

void TBaseBraxelTree::SortTree(TColumnIndex column, TSortDirection direction, bool doInit)
{
  InterruptValidation();
  if (Root->TotalCount < 3)
    return;
  ++Updates;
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
    return n == csUncheckedNormal ? csCheckedNormal : n == csCheckedNormal ? csMixedNormal : csUncheckedNormal;
  case ctCheckBox:
    return n == csCheckedNormal ? csUncheckedNormal : csCheckedNormal;
  case ctRadioButton:
    return csCheckedNormal;
  default:
    return state;
  }
}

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
  if (!node || node == Root || node->States.Contains(vsChecking))
    return false;
  node->States.Include(vsChecking);
  TScopeExit clear{[node] { node->States.Exclude(vsChecking); }};
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  else if (node->CheckState == newState)
    return false;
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
  if (tracking && !parent->States.Contains(vsChecking) && !parent->States.Contains(vsDisabled) &&
      IsCheckable(node) && parent != Root && parent->CheckType == ctTriStateCheckBox)
    result = UpdateParentCheckState(node, newState);
  InvalidateNode(node);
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
    TCheckState s = c == node ? newState : c->CheckState;
    ++total;
    if (s == csCheckedNormal || s == csCheckedPressed)
      ++checked;
    if (s == csMixedNormal)
      mixed = true;
  }
  TCheckState s = (checked == 0 && !mixed) ? csUncheckedNormal : total > checked ? csMixedNormal : csCheckedNormal;
  bool allowed = DoChecking(parent, s);
  if (allowed)
    CommitCheckState(parent, s);
  return allowed;
}

int TBaseBraxelTree::CheckImageIndex(PBraxelNode node, TCheckType type, TCheckState state, bool enabled) const
{
  bool hot = false;
  if (node) {
    type = node->CheckType;
    state = node->CheckState;
    enabled = !node->States.Contains(vsDisabled) && Enabled;
    hot = node == HotNode;
  }
  if (type == ctNone)
    return -1;
  static const int box[6][3] = {{9, 10, 12}, {11, 11, 12}, {13, 14, 16}, {15, 15, 16}, {17, 18, 20}, {19, 19, 20}};
  static const int radio[6][3] = {{1, 2, 4}, {3, 3, 4}, {5, 6, 8}, {7, 7, 8}, {17, 18, 20}, {19, 19, 20}};
  int column = !enabled ? 2 : hot ? 1 : 0;
  int row = state <= csMixedPressed ? state : 0;
  return type == ctRadioButton ? radio[row][column] : box[row][column];
}

// ---- Scrolling ----------------------------------------------------------------------

int32_t TBaseBraxelTree::EffectiveOffsetX() const
{
  if (!RightToLeft)
    return -OffX;
  return static_cast<int32_t>(std::max<int64_t>(0, RangeX + OffX - ClientWidth()));
}

int32_t TBaseBraxelTree::RTLOffset() const
{
  if (!RightToLeft || !FHeader->UseColumns())
    return 0;
  // The vertical bar lies beside the client area, never over the header;
  // with columns the content is as wide as they are together.
  return std::max(0, FHeader->HeaderRect().Width() - FHeader->Columns().TotalWidth());
}

int32_t TBaseBraxelTree::HorizontalShift(bool fixedColumn) const
{
  return RTLOffset() - (fixedColumn ? 0 : EffectiveOffsetX());
}

int32_t TBaseBraxelTree::ContentX(int32_t windowX) const
{
  const int32_t fixed = FHeader->UseColumns() ? FHeader->Columns().FixedAreaWidth() : 0;
  const int32_t fixedShift = HorizontalShift(true);
  return windowX - HorizontalShift(windowX < fixedShift + fixed);
}

bool TBaseBraxelTree::SetOffsetXY(int32_t x, int32_t y, unsigned options)
{
  int64_t minX = static_cast<int64_t>(ClientWidth()) - RangeX, minY = static_cast<int64_t>(ClientHeight()) - Range;
  x = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(x, minX), 0));
  y = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(y, minY), 0));
  // Right to left the pixels move the other way as the offset grows.
  int32_t dx = RightToLeft ? OffX - x : x - OffX, dy = y - OffY;
  if (dx == 0 && dy == 0)
    return false;
  OffX = x;
  OffY = y;
  if (TreeStates().Contains(tsHint))
    DoStateChange({}, {tsHint});
  if (Updates == 0 && (options & 8)) {
    TBraxelTreeStates s = TreeStates();
    if (dy != 0 && !s.Contains(tsSizing) && !s.Contains(tsThumbTracking)) {
      UpdateVerticalScrollBar(options & 2);
      // Without columns the widest row in view may have changed.
      if (!FHeader->UseColumns() && !s.Contains(tsDrawSelPending) && !s.Contains(tsDrawSelecting) &&
          FScrollBarOptions.Allows(sbHorizontal))
        UpdateHorizontalScrollBar(options & 2);
    }
  }
  if (Updates == 0 && (options & 4) && !TreeStates().Contains(tsToggling))
    Invalidate();
  if (OnScroll)
    OnScroll(this, dx, dy);
  return true;
}

int64_t TBaseBraxelTree::NodeTop(PBraxelNode node)
{
  if (node && node != Root && (ValidationBits.load(std::memory_order_acquire) & 2) && FullyVisible(node) &&
      !IsEffectivelyFiltered(node)) {
    // Back to the nearest cached row.
    int64_t sum = 0;
    for (PBraxelNode n = node; n;) {
      auto it = CachedOffsets.find(n);
      if (it != CachedOffsets.end())
        return it->second + sum;
      n = GetPreviousVisibleNoInit(n, true);
      if (n)
        sum += n->NodeHeight;
    }
  }
  int64_t top = 0;
  for (PBraxelNode n = GetFirstVisibleNoInit(nullptr, true, false); n; n = GetNextVisibleNoInit(n, true)) {
    if (n == node)
      return top;
    top += n->NodeHeight;
  }
  return -1;
}

PBraxelNode TBaseBraxelTree::TopNode() { return GetNodeAt(0, true); }

PBraxelNode TBaseBraxelTree::BottomNode() { return GetNodeAt(ClientHeight() - 1, true); }

void TBaseBraxelTree::SetTopNode(PBraxelNode node)
{
  if (!node || node == Root)
    return;
  ExpandAncestors(node);
  int64_t top = NodeTop(node);
  if (top >= 0)
    SetOffsetY(static_cast<int32_t>(-top));
}

bool TBaseBraxelTree::ScrollIntoView(PBraxelNode node, bool centre, bool horizontally)
{
  if (!HandleAllocated() || !node || node == Root)
    return false;
  ExpandAncestors(node);
  int64_t abs = NodeTop(node);
  if (abs < 0)
    return false;
  bool result = false;
  int64_t top = abs + OffY, bottom = top + node->NodeHeight, h = ClientHeight();
  if (top < 0) {
    SetOffsetY(static_cast<int32_t>(OffY + (centre ? h / 2 : 0) - top));
    result = true;
  } else if (centre || h < bottom) {
    int64_t y = OffY + (centre ? h / 2 : h) - bottom;
    // Scrolling down may bring up the horizontal bar, which would cover the
    // row: leave room for it.
    if (!FHeader->UseColumns() && !HorizontalScrollBarShown() && ClientWidth() < RangeX)
      y -= HorizontalScrollBarHeight();
    SetOffsetY(static_cast<int32_t>(y));
    result = true;
  }
  if (horizontally && FHeader->UseColumns() && ScrollIntoView(FocusedColumn, centre))
    result = true;
  return result;
}

bool TBaseBraxelTree::ScrollIntoView(TColumnIndex column, bool centre)
{
  const TBraxelTreeColumns& columns = FHeader->Columns();
  if (!FHeader->UseColumns() || !columns.IsValidColumn(column) || !HandleAllocated())
    return false;
  const TBraxelTreeColumn& c = columns.At(column);
  // In content coordinates: the column's edges, the scrolled distance and
  // the fixed area that covers the left of the window.
  const int32_t left = c.Left, right = c.Left + c.Width();
  const int32_t scrolled = EffectiveOffsetX(), fixed = columns.FixedAreaWidth(), width = ClientWidth();
  int32_t wanted;
  if (centre) {
    wanted = left - fixed / 2 - width / 2 + (right - left) / 2;
  } else if (c.Options.Contains(coFixed)) {
    return true;
  } else if (right - scrolled > width) {
    wanted = right - width;
  } else if (left - scrolled < fixed) {
    wanted = left - fixed;
  } else {
    wanted = scrolled;
  }
  if (wanted != scrolled)
    SetOffsetX(RightToLeft ? static_cast<int32_t>(wanted + width - RangeX) : -wanted);
  return true;
}

TBxRect TBaseBraxelTree::GetDisplayRect(PBraxelNode node, TColumnIndex column, bool textOnly, bool unclipped,
                                        bool applyCellContentMargin)
{
  TBxRect r;
  if (!node || node == Root)
    return r;
  const TBraxelTreeColumns& columns = FHeader->Columns();
  if (!FHeader->UseColumns() || !columns.IsValidColumn(column))
    column = NoColumn;
  TColumnIndex main = FHeader->MainColumn();
  bool indentApplies = column == NoColumn || column == main;
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  if (!FullyVisible(node) || IsEffectivelyFiltered(node))
    return r;
  int64_t top = NodeTop(node);
  if (top < 0)
    return r;
  int32_t y = static_cast<int32_t>(top);
  int32_t width = static_cast<int32_t>(std::max<int64_t>(RangeX, ClientWidth()));
  r = TBxRect::Make(0, y, width, y + static_cast<int32_t>(node->NodeHeight));
  bool rtl = RightToLeft;
  TAlignment align = Alignment;
  if (column == NoColumn) {
    r.Offset(-EffectiveOffsetX(), 0);
  } else {
    const TBraxelTreeColumn& c = columns.At(column);
    columns.GetColumnBounds(column, r.Left, r.Right);
    rtl = c.RightToLeft;
    align = static_cast<TAlignment>(c.Alignment);
  }
  r.Offset(0, OffY);
  if (textOnly) {
    int32_t o = IndentOf(node, indentApplies) + Margin;
    if (indentApplies && Options->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
      o += CheckBoxSize() + 2;
    TColumnIndex imageColumn = column == NoColumn ? main : column;
    if (StateImages && HasImage(node, ikState, imageColumn)) {
      int32_t w, h;
      StateImages->ScaledSize(StateImagesWidth, w, h);
      o += w + 2;
    }
    if (Images && HasImage(node, ikNormal, imageColumn)) {
      int32_t w, h;
      GetNodeImageSize(node, w, h);
      o += w + 2;
    }
    if (rtl) {
      r.Right -= o;
      align = align == taLeftJustify ? taRightJustify : align == taRightJustify ? taLeftJustify : align;
    } else {
      r.Left += o;
    }
    int32_t rowHeight = r.Height();
    int32_t w = DoGetNodeWidth(node, column);
    if (applyCellContentMargin && OnBeforeCellPaint) {
      TBxPoint tl = GetCellContentMargin(node, column, 1);
      TBxPoint br = GetCellContentMargin(node, column, 2);
      r = TBxRect::Make(r.Left + tl.X, r.Top + tl.Y, r.Right - br.X, r.Bottom - br.Y);
    }
    auto place = [&] {
      if (align == taCenter) {
        r.Left = (r.Left + r.Right - w) / 2;
        r.Right = r.Left + w;
      } else if (align == taRightJustify) {
        r.Left = r.Right - w;
      } else {
        r.Right = r.Left + w;
      }
    };
    if (unclipped) {
      if (r.Width() < w - 1)
        align = rtl ? taRightJustify : taLeftJustify;
      SetCanvasFont(MeasureCanvas(), Font);
      int32_t t = static_cast<int32_t>(std::lround(MeasureCanvas().TextHeight()));
      int32_t d = std::min(rowHeight, t) - r.Height();
      if (d > 0) {
        r.Top -= (d + 1) / 2;
        r.Bottom += (d + 1) / 2;
      }
      place();
    } else if (w < r.Width()) {
      place();
    }
  }
  r.Offset(0, HeaderHeightVisible());
  return r;
}

// ---- The string tree ------------------------------------------------------------------

TCustomBraxelStringTree::TCustomBraxelStringTree(int pixelsPerInch) : TBaseBraxelTree(pixelsPerInch)
{
  TextWidthOffset = AllocateInternalDataArea(4);
}

uint32_t& TCustomBraxelStringTree::TextWidthSlot(PBraxelNode node)
{
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(node) + TextWidthOffset);
}

std::string TCustomBraxelStringTree::GetText(PBraxelNode node, TColumnIndex column)
{
  if (node && node != RootNode() && !node->States.Contains(vsInitialized))
    InitNode(node);
  std::string text = DefaultText;
  DoGetText(node, column, ttNormal, text);
  return text;
}

// ---- Re-selecting rows by their text --------------------------------------------

std::string TCustomBraxelStringTree::RestoreKey(PBraxelNode node)
{
  // Rows without a text of their own are never matched.
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  std::string text;
  DoGetText(node, Header().UseColumns() ? 0 : NoColumn, ttNormal, text);
  return text.empty() ? text : UnicodeLowerCase(text);
}

void TCustomBraxelStringTree::DoAddToSelection(PBraxelNode node)
{
  TBaseBraxelTree::DoAddToSelection(node);
  if (!TreeOptions().SelectionOptions().Contains(toRestoreSelection) ||
      TreeStates().Contains(tsPreviouslySelectedLocked))
    return;
  if (SelectedCount() == 1)
    RememberedSelection.clear();
  std::string key = RestoreKey(node);
  if (!key.empty())
    RememberedSelection.insert(std::move(key));
}

void TCustomBraxelStringTree::RemoveFromSelection(PBraxelNode node)
{
  bool was = IsSelected(node);
  TBaseBraxelTree::RemoveFromSelection(node);
  if (!was || IsSelected(node) || RememberedSelection.empty())
    return;
  if (SelectedCount() == 0)
    RememberedSelection.clear();
  else
    RememberedSelection.erase(RestoreKey(node));
}

PBraxelNode TCustomBraxelStringTree::AddChild(PBraxelNode parent, void* userData)
{
  PBraxelNode node = TBaseBraxelTree::AddChild(parent, userData);
  if (!node || RememberedSelection.empty() || !TreeOptions().SelectionOptions().Contains(toRestoreSelection))
    return node;
  std::string key = RestoreKey(node);
  if (key.empty() || !RememberedSelection.contains(key))
    return node;
  SetStateDirect(tsPreviouslySelectedLocked, true);
  {
    TScopeExit unlock{[this] { SetStateDirect(tsPreviouslySelectedLocked, false); }};
    SetSelected(node, true);
  }
  if (UpdateCount() > 0)
    ScrollToRestored = true;
  else if (PBraxelNode first = GetFirstSelected())
    ScrollIntoView(first, true, false);
  return node;
}

void TCustomBraxelStringTree::EndUpdate()
{
  TBaseBraxelTree::EndUpdate();
  if (UpdateCount() == 0 && ScrollToRestored) {
    ScrollToRestored = false;
    if (PBraxelNode first = GetFirstSelected())
      ScrollIntoView(first, true, false);
  }
}

std::string TCustomBraxelStringTree::GetStaticText(PBraxelNode node, TColumnIndex column)
{
  if (node && node != RootNode() && !node->States.Contains(vsInitialized))
    InitNode(node);
  std::string text;
  DoGetText(node, column, ttStatic, text);
  return text;
}

void TCustomBraxelStringTree::DoGetText(PBraxelNode node, TColumnIndex column, TBxTextType textType,
                                        std::string& cellText)
{
  if (OnGetText)
    OnGetText(this, node, column, textType, cellText);
}

void TCustomBraxelStringTree::DoNewText(PBraxelNode node, TColumnIndex column, const std::string& text)
{
  if (OnNewText)
    OnNewText(this, node, column, text);
  if (UpdateCount() == 0)
    UpdateScrollBars(true);
}

void TCustomBraxelStringTree::DoPaintText(PBraxelNode node, TVantrelDrawingCanvas& canvas, TColumnIndex column,
                                          TBxTextType textType)
{
  if (OnPaintText)
    OnPaintText(this, canvas, node, column, textType);
}

std::string TCustomBraxelStringTree::DoShortenString(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                     TColumnIndex column, const std::string& s, int32_t width)
{
  std::string result;
  bool done = false;
  if (OnShortenString)
    OnShortenString(this, canvas, node, column, s, width, result, done);
  return done ? result : canvas.EllipsizeText(s, float(width));
}

void TCustomBraxelStringTree::DoTextMeasuring(TVantrelDrawingCanvas& canvas, PBraxelNode node, TColumnIndex column,
                                              const std::string& text, int32_t& width, int32_t& height)
{
  TVantrelTextExtent e;
  canvas.MeasureText(e, text, 0, 0, MakeTreeTextOptions(Alignment, RightToLeft, node->States.Contains(vsMultiline)));
  width = static_cast<int32_t>(std::lround(e.Width));
  height = static_cast<int32_t>(std::lround(e.Height));
  if (OnMeasureTextWidth)
    OnMeasureTextWidth(this, canvas, node, column, text, width);
  if (OnMeasureTextHeight)
    OnMeasureTextHeight(this, canvas, node, column, text, height);
}

void TCustomBraxelStringTree::DoTextDrawing(TCellPaintInfo& info, const std::string& text, const TBxRect& cellRect,
                                            const TVantrelTextOptions& options)
{
  bool defaultDraw = true;
  if (OnDrawText)
    OnDrawText(this, *info.Canvas, info.Node, info.Column, text, cellRect, defaultDraw);
  if (defaultDraw && !cellRect.Empty()) {
    TVantrelTextExtent e;
    info.Canvas->TextRect(e, float(cellRect.Left), float(cellRect.Top), float(cellRect.Width()),
                          float(cellRect.Height()), text, options);
  }
}

int32_t TCustomBraxelStringTree::CalculateTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                    TColumnIndex column, const std::string& text)
{
  int32_t w = 2 * TextMargin;
  if (!text.empty()) {
    SetCanvasFont(canvas, Font);
    DoPaintText(node, canvas, column, ttNormal);
    int32_t tw, th;
    DoTextMeasuring(canvas, node, column, text, tw, th);
    w += tw;
  }
  return w;
}

int32_t TCustomBraxelStringTree::CalculateStaticTextWidth(TVantrelDrawingCanvas& canvas, PBraxelNode node,
                                                          TColumnIndex column, const std::string& text)
{
  if (text.empty() || Alignment == taCenter || node->States.Contains(vsMultiline) ||
      !TreeOptions().StringOptions().Contains(toShowStaticText))
    return 0;
  SetCanvasFont(canvas, Font);
  DoPaintText(node, canvas, column, ttStatic);
  int32_t tw, th;
  DoTextMeasuring(canvas, node, column, text, tw, th);
  return tw + TextMargin;
}

int32_t TCustomBraxelStringTree::DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas)
{
  if (!canvas)
    canvas = &MeasureCanvas();
  if (column >= 0 && node->States.Contains(vsMultiline) && Header().Columns().IsValidColumn(column))
    return Header().Columns().At(column).Width();
  if (column == Header().MainColumn()) {
    uint32_t& slot = TextWidthSlot(node);
    if (slot == 0) {
      // Measuring changes the canvas font; painting keeps its own.
      TVantrelDrawingFont saved = canvas->Font;
      slot = static_cast<uint32_t>(std::max(1, CalculateTextWidth(*canvas, node, column, GetText(node, column))));
      canvas->Font = saved;
    }
    return static_cast<int32_t>(slot);
  }
  TVantrelDrawingFont saved = canvas->Font;
  int32_t w = CalculateTextWidth(*canvas, node, column, GetText(node, column));
  canvas->Font = saved;
  return w;
}

int32_t TCustomBraxelStringTree::DoGetNodeExtraWidth(PBraxelNode node, TColumnIndex column,
                                                     TVantrelDrawingCanvas* canvas)
{
  return CalculateStaticTextWidth(canvas ? *canvas : MeasureCanvas(), node, column, GetStaticText(node, column));
}

bool TCustomBraxelStringTree::ColumnIsEmpty(PBraxelNode node, TColumnIndex column)
{
  if (!GetText(node, column).empty())
    return false;
  return TBaseBraxelTree::ColumnIsEmpty(node, column);
}

void TCustomBraxelStringTree::AdjustPaintCell(TCellPaintInfo& info, TColumnIndex& nextColumn)
{
  TBraxelTreeColumns& cols = Header().Columns();
  if (TreeOptions().AutoOptions().Contains(toAutoSpanColumns) && Header().UseColumns() && !info.RightToLeft) {
    nextColumn = cols.GetNextVisibleColumn(info.Column);
    while (nextColumn >= 0 && ColumnIsEmpty(info.Node, nextColumn) && !cols.At(nextColumn).RightToLeft) {
      info.CellRect.Right += cols.At(nextColumn).Width();
      nextColumn = cols.GetNextVisibleColumn(nextColumn);
    }
    return;
  }
  TBaseBraxelTree::AdjustPaintCell(info, nextColumn);
}

TBxFont TCustomBraxelStringTree::HintFont(PBraxelNode node, TColumnIndex column)
{
  if (!node || node == RootNode())
    return Font;
  TVantrelDrawingCanvas& c = MeasureCanvas();
  SetCanvasFont(c, Font);
  DoPaintText(node, c, column, ttNormal);
  TBxFont f = Font;
  SetFontFromCanvas(f, c);
  return f;
}

int32_t TCustomBraxelStringTree::ComputeNodeHeight(TVantrelDrawingCanvas* canvas, PBraxelNode node,
                                                   TColumnIndex column, std::string s)
{
  if (!node || node == RootNode())
    return 0;
  TVantrelDrawingCanvas& c = canvas ? *canvas : MeasureCanvas();
  if (s.empty())
    s = GetText(node, column);
  SetCanvasFont(c, Font);
  DoPaintText(node, c, column, ttNormal);
  TBraxelTreeColumns& cols = Header().Columns();
  TAlignment align = Alignment;
  bool rtl = RightToLeft;
  int32_t width;
  if (!Header().UseColumns() || !cols.IsValidColumn(column)) {
    width = ClientWidth();
  } else {
    const TBraxelTreeColumn& col = cols.At(column);
    align = static_cast<TAlignment>(col.Alignment);
    rtl = col.RightToLeft;
    int32_t left = TextMargin + Margin + IndentOf(node, column == Header().MainColumn());
    // Widened over empty neighbours as painting does.
    TCellPaintInfo info;
    info.Node = node;
    info.Column = column;
    info.RightToLeft = rtl;
    info.CellRect = TBxRect::Make(0, 0, col.Width(), int32_t(node->NodeHeight));
    TColumnIndex next = NoColumn;
    AdjustPaintCell(info, next);
    width = info.CellRect.Width() - TextMargin - left;
  }
  TVantrelTextExtent e;
  TVantrelTextOptions o = MakeTreeTextOptions(align, rtl, true);
  o.Ellipsis = false;
  c.MeasureText(e, s, float(std::max(1, width)), 0, o);
  int32_t h = static_cast<int32_t>(std::lround(e.Height));
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines))
    ++h;
  return h;
}

void TCustomBraxelStringTree::GetTextInfo(PBraxelNode node, TColumnIndex column, TBxFont& font, TBxRect& r,
                                          std::string& text)
{
  // HintFont leaves the measuring canvas in that font.
  font = HintFont(node, column);
  if (!node || node == RootNode()) {
    r = TBxRect{};
    text.clear();
    return;
  }
  TVantrelDrawingCanvas& c = MeasureCanvas();
  text = GetText(node, column);
  r = GetDisplayRect(node, column, true, !node->States.Contains(vsMultiline));
  if (r.Empty())
    return;
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines))
    --r.Bottom;
  int32_t line = static_cast<int32_t>(std::lround(c.TextHeight()));
  if (line > 0 && r.Height() > line) {
    r.Top = (r.Top + r.Bottom - line) / 2;
    r.Bottom = r.Top + line;
  }
}

void TCustomBraxelStringTree::MainColumnChanged()
{
  for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
    TextWidthSlot(n) = 0;
  TBaseBraxelTree::MainColumnChanged();
}

void TCustomBraxelStringTree::FontChanged()
{
  SetCanvasFont(MeasureCanvas(), Font);
  for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
    TextWidthSlot(n) = 0;
  Invalidate();
}

void TCustomBraxelStringTree::ReinitNode(PBraxelNode node, bool recursive)
{
  if (node && node != RootNode())
    TextWidthSlot(node) = 0;
  TBaseBraxelTree::ReinitNode(node, recursive);
}

void TCustomBraxelStringTree::InvalidateNode(PBraxelNode node)
{
  if (node && node != RootNode()) {
    TextWidthSlot(node) = 0;
    node->States.Exclude(vsHeightMeasured);
  }
  InvalidateNodeRect(node);
}

int32_t TCustomBraxelStringTree::DoIncrementalSearch(PBraxelNode node, const std::string& text)
{
  if (OnIncrementalSearch)
    return TBaseBraxelTree::DoIncrementalSearch(node, text);
  std::string t = GetText(node, FocusedColumn);
  return t.compare(0, text.size(), text) == 0 ? 0 : 1;
}

std::string TCustomBraxelStringTree::DoGetNodeTooltip(PBraxelNode node, TColumnIndex column,
                                                      TBxTooltipLineBreakStyle& lineBreakStyle)
{
  std::string text;
  if (OnGetHint) {
    OnGetHint(this, node, column, lineBreakStyle, text);
    return text;
  }
  return GetText(node, column);
}

std::string TCustomBraxelStringTree::DoGetNodeHint(PBraxelNode node, TColumnIndex column,
                                                   TBxTooltipLineBreakStyle& lineBreakStyle)
{
  std::string text = Hint;
  if (OnGetHint)
    OnGetHint(this, node, column, lineBreakStyle, text);
  return text;
}

void TCustomBraxelStringTree::FilterByText(const std::string& text)
{
  BeginUpdate();
  struct TEnd {
    TBaseBraxelTree* T;
    ~TEnd() { T->EndUpdate(); }
  } end{this};
  if (text.empty()) {
    for (PBraxelNode n = GetFirstNoInit(); n; n = GetNextNoInit(n))
      if (n->States.Contains(vsFiltered))
        SetFiltered(n, false);
    return;
  }
  std::string needle = UnicodeLowerCase(text);
  int32_t columns = std::max<int32_t>(static_cast<int32_t>(Header().Columns().Count()), 1);
  for (PBraxelNode n = GetFirst(); n; n = GetNext(n)) {
    bool match = false;
    for (TColumnIndex c = 0; c < columns && !match; ++c) {
      // Each cell starts from an empty text, so a handler that leaves it
      // alone never repeats the cell before it.
      std::string cell;
      DoGetText(n, Header().UseColumns() ? c : NoColumn, ttNormal, cell);
      match = UnicodeLowerCase(cell).find(needle) != std::string::npos;
    }
    if (match) {
      for (PBraxelNode a = n; a && a != RootNode(); a = a->Parent)
        if (a->States.Contains(vsFiltered))
          SetFiltered(a, false);
    } else if (!n->States.Contains(vsFiltered)) {
      SetFiltered(n, true);
    }
  }
}

void TCustomBraxelStringTree::DoPaintNode(TCellPaintInfo& info)
{
  std::string text = GetText(info.Node, info.Column);
  if (!text.empty())
    PaintNormalText(info, text);
  if (Alignment != taCenter && !info.Node->States.Contains(vsMultiline) &&
      TreeOptions().StringOptions().Contains(toShowStaticText)) {
    std::string st;
    DoGetText(info.Node, info.Column, ttStatic, st);
    if (!st.empty())
      PaintStaticText(info, st);
  }
}

void TCustomBraxelStringTree::InitializeTextProperties(TCellPaintInfo& info)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  SetCanvasFont(canvas, Font);
  TColor color = Enabled ? Font.Color : Colors.Get(TBxColors::DisabledColor);
  TBxPaintOptions po = TreeOptions().PaintOptions();
  if (po.Contains(toHotTrack) && info.Node == HotNode) {
    canvas.Font.Style |= fsUnderline;
    color = Colors.Get(TBxColors::HotColor);
  }
  bool selected = info.Node->States.Contains(vsSelected);
  bool focusedLook = Focused() || po.Contains(toPopupMode);
  if (info.PaintOptions.Contains(tpoSelection) &&
      (info.Column == FocusedColumn || TreeOptions().SelectionOptions().Contains(toFullRowSelect)) &&
      ((info.Node != DropTargetNode && selected && focusedLook) ||
       (info.Node == DropTargetNode && (LastDropMode == dmOnNode || selected))))
    color = Colors.Get(TBxColors::SelectionTextColor);
  if (color == clDefault)
    color = clWindowText;
  canvas.Font.Color = ToWebColor(color, 255);
}

void TCustomBraxelStringTree::PaintNormalText(TCellPaintInfo& info, std::string text)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  InitializeTextProperties(info);
  DoPaintText(node, canvas, info.Column, ttNormal);
  if (node->States.Contains(vsDisabled) || !Enabled)
    canvas.Font.Color = ToWebColor(Colors.Get(TBxColors::DisabledColor), 255);
  int32_t tw, th;
  DoTextMeasuring(canvas, node, info.Column, text, tw, th);
  info.NodeWidth = tw + 2 * TextMargin;
  TBxRect r = info.ContentRect;
  r.Left += TextMargin;
  r.Right -= TextMargin;
  bool wrap = node->States.Contains(vsMultiline);
  TVantrelTextOptions options = MakeTreeTextOptions(info.Alignment, info.RightToLeft, wrap);
  if (!wrap && info.Column >= 0 && r.Width() < tw) {
    text = DoShortenString(canvas, node, info.Column, text, r.Width());
    options.Ellipsis = false;
    if (info.Alignment != taRightJustify)
      options.HorzAlign = 0;
  }
  DoTextDrawing(info, text, r, options);
}

void TCustomBraxelStringTree::PaintStaticText(TCellPaintInfo& info, const std::string& text)
{
  TVantrelDrawingCanvas& canvas = *info.Canvas;
  PBraxelNode node = info.Node;
  SetCanvasFont(canvas, Font);
  TBxPaintOptions po = TreeOptions().PaintOptions();
  TColor color = Font.Color;
  if (info.PaintOptions.Contains(tpoSelection) && node->States.Contains(vsSelected) &&
      TreeOptions().SelectionOptions().Contains(toFullRowSelect) && (Focused() || po.Contains(toPopupMode)))
    color = Colors.Get(TBxColors::SelectionTextColor);
  canvas.Font.Color = ToWebColor(color == clDefault ? clWindowText : color, 255);
  DoPaintText(node, canvas, info.Column, ttStatic);
  if (node->States.Contains(vsDisabled) || !Enabled)
    canvas.Font.Color = ToWebColor(Colors.Get(TBxColors::DisabledColor), 255);
  TBxRect r = info.ContentRect;
  if (info.Alignment == taRightJustify)
    r.Right -= TextMargin + info.NodeWidth;
  else
    r.Left += TextMargin + info.NodeWidth;
  TVantrelTextExtent e;
  canvas.TextRect(e, float(r.Left), float(r.Top), float(r.Width()), float(r.Height()), text,
                  MakeTreeTextOptions(info.Alignment, info.RightToLeft, false));
}

// ---- Selection and focus --------------------------------------------------------

bool TBaseBraxelTree::AddToSelection(PBraxelNode startNode, PBraxelNode endNode, bool addOnly)
{
  PauseValidation();
  if (!startNode || !FullyVisible(startNode)) {
    PBraxelNode prev = startNode ? GetPreviousVisible(startNode) : nullptr;
    startNode = prev ? prev : GetFirstVisible();
  }
  if (!startNode || !endNode)
    return false;
  PBraxelNode anchor = RangeAnchor;
  bool cleared = !addOnly && Selected > 0;
  if (!addOnly)
    InternalClearSelection();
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
  if (cleared && !added) {
    Invalidate();
    Change(nullptr);
  }
  if (anchor && anchor->States.Contains(vsSelected))
    RangeAnchor = anchor;
  return added;
}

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
  CompactSelection();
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
      AddToSelection(RangeAnchor, newNode, true);
    } else {
      if (!so.Contains(toSiblingSelectConstraint))
        RangeAnchor = newNode;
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

bool TBaseBraxelTree::DoFocusChanging(PBraxelNode oldNode, PBraxelNode newNode, TColumnIndex oldColumn,
                                      TColumnIndex newColumn)
{
  bool allowed = true;
  if (OnFocusChanging)
    OnFocusChanging(this, oldNode, newNode, oldColumn, newColumn, allowed);
  return allowed;
}

void TBaseBraxelTree::DoFocusNode(PBraxelNode node, bool ask)
{
  if (node == Root)
    node = nullptr;
  if (node != FocusedNode) {
    if (ask && !DoFocusChanging(FocusedNode, node, FocusedColumn, FocusedColumn))
      return;
    PBraxelNode old = FocusedNode;
    TBxAutoOptions ao = Options->AutoOptions();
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
  if (FocusedNode != old && OnFocusChanged)
    OnFocusChanged(this, FocusedNode, FocusedColumn);
}

void TBaseBraxelTree::SetFocusedColumn(TColumnIndex column)
{
  if (column == FocusedColumn)
    return;
  if (!DoFocusChanging(FocusedNode, FocusedNode, FocusedColumn, column))
    return;
  InvalidateColumn(FocusedColumn);
  InvalidateColumn(column);
  FocusedColumn = column;
  if (FocusedNode &&
      ScrollIntoView(FocusedNode, Options->SelectionOptions().Contains(toCenterScrollIntoView), true))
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
  if (FHeader->Columns().IsValidColumn(column))
    FocusedColumn = column;
  DoFocusNode(node, true);
  if (node == Root)
    node = nullptr;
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
  if (rtl)
    std::tie(from, to) = std::make_pair(width - to, width - from);
  int64_t top = NodeTop(node);
  return TBxRect::Make(left + from, static_cast<int32_t>(top), left + to, static_cast<int32_t>(top + node->NodeHeight));
}

namespace {

bool Intersects(const TBxRect& a, const TBxRect& b)
{
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TBxRect NormalizedRect(const TBxRect& r)
{
  return TBxRect::Make(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                       std::max(r.Top, r.Bottom));
}

} // namespace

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
  bool hadOld = !oldRect.Empty() || oldRect.Left != oldRect.Right || oldRect.Top != oldRect.Bottom;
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
    if (inOld == inNew)
      continue;
    bool select = toggle ? !node->States.Contains(vsSelected) : inNew;
    if (select && !node->States.Contains(vsSelected))
      adds.push_back(node);
    else if (!select && node->States.Contains(vsSelected))
      InternalRemoveFromSelection(node);
    else
      continue;
    changed = true;
  }
  CompactSelection();
  InternalAddToSelection(adds, false);
  if (changed)
    Change(nullptr);
  return changed;
}

// ---- Mouse -------------------------------------------------------------------------------

void TBaseBraxelTree::WMButtonDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  static const TBraxelTreeState Down[] = {tsLeftButtonDown, tsRightButtonDown, tsMiddleButtonDown};
  DoStateChange({Down[button]});
  LastMousePos = TBxPoint{x, y};
  if (FHeader->HandleMouseDown(button, shift, x, y))
    return;
  TBxSelectionOptions so = Options->SelectionOptions();
  if ((button == mbMiddle && !so.Contains(toMiddleClickSelect)) ||
      (button == mbRight && !so.Contains(toRightClickSelect)))
    return;
  THitInfo hi;
  GetHitInfoAt(x, y, true, hi);
  HandleMouseDown(button, shift, x, y, hi);
}

void TBaseBraxelTree::WMButtonUp(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  TBxSelectionOptions so = Options->SelectionOptions();
  if (FHeader->HandleMouseUp(button, shift, x, y)) {
    static const TBraxelTreeState Down[] = {tsLeftButtonDown, tsRightButtonDown, tsMiddleButtonDown};
    DoStateChange({}, {Down[button]});
    return;
  }
  if (button == mbLeft) {
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
    HeightTrackNode = nullptr;
  } else if (button == mbMiddle) {
    DoStateChange({}, {tsMiddleButtonDown});
    if (!so.Contains(toMiddleClickSelect))
      return;
  } else {
    DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  }
  THitInfo hi;
  GetHitInfoAt(x, y, true, hi);
  if (button != mbRight || so.Contains(toRightClickSelect))
    HandleMouseUp(shift, hi);
  if (button == mbRight && OnGetPopupMenu && OnGetPopupMenu(this, hi.HitNode, hi.HitColumn, TBxPoint{x, y}))
    DoStateChange({tsPopupMenuShown});
}

void TBaseBraxelTree::WMButtonDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  static const TBraxelTreeState Dbl[] = {tsLeftDblClick, tsRightDblClick, tsMiddleDblClick};
  if (FHeader->HandleDblClick(button, shift, x, y))
    return;
  DoStateChange({Dbl[button]});
  TBxSelectionOptions so = Options->SelectionOptions();
  if (button == mbLeft || (button == mbMiddle && so.Contains(toMiddleClickSelect)) ||
      (button == mbRight && so.Contains(toRightClickSelect))) {
    THitInfo hi;
    GetHitInfoAt(x, y, true, hi);
    HandleMouseDblClick(button, shift, x, y, hi);
  }
  DoStateChange({}, {Dbl[button]});
}

void TBaseBraxelTree::HandleMouseDown(TBxMouseButton button, TShiftState shiftIn, int32_t x, int32_t y,
                                      THitInfo& hitInfo)
{
  TBxSelectionOptions so = Options->SelectionOptions();
  TBxMiscOptions mo = Options->MiscOptions();
  if (!Focused()) {
    HasFocus = true;
    GetHitInfoAt(x, y, true, hitInfo);
  }
  TColumnIndex column;
  bool newColumn;
  if (hitInfo.HitPositions.Contains(hiOnItemLabel) || so.Contains(toFullRowSelect) || mo.Contains(toGridExtensions)) {
    column = so.Contains(toExtendedFocus) ? hitInfo.HitColumn : FHeader->MainColumn();
    newColumn = FocusedColumn != column;
  } else {
    newColumn = false;
    column = FocusedColumn;
  }
  if (newColumn && FHeader->UseColumns() && !FHeader->AllowFocus(column)) {
    newColumn = false;
    column = FocusedColumn;
  }
  FHeader->Columns().ClickColumn = hitInfo.HitColumn;
  bool newNode = FocusedNode != hitInfo.HitNode;
  TShiftState shift = shiftIn * TShiftState{ssShift, ssAlt, ssCtrl};
  bool altPressed = shift.Contains(ssAlt);
  shift.Exclude(ssAlt);
  bool isCellHit = !altPressed && !so.Contains(toSimpleDrawSelection) &&
                   (hitInfo.HitPositions.Contains(hiOnItemLabel) || hitInfo.HitPositions.Contains(hiOnNormalIcon));
  bool isAnyHit = !altPressed && !isCellHit && hitInfo.HitNode &&
                  !hitInfo.HitPositions.Contains(hiOnItemButton) && !hitInfo.HitPositions.Contains(hiOnItemCheckbox) &&
                  (so.Contains(toFullRowSelect) || (mo.Contains(toGridExtensions) && hitInfo.HitColumn >= 0));
  bool isHit = isCellHit || isAnyHit;
  bool multi = so.Contains(toMultiSelect);
  bool shiftEmpty = shift.Empty();
  bool nodeSelected = isHit && hitInfo.HitNode->States.Contains(vsSelected);
  bool fullRowDrag = mo.Contains(toFullRowDrag);
  if (multi && !so.Contains(toDisableDrawSelection))
    fullRowDrag = fullRowDrag && isAnyHit && !hitInfo.HitPositions.Contains(hiNowhere) &&
                  (nodeSelected || hitInfo.HitPositions.Contains(hiOnItemLabel) ||
                   hitInfo.HitPositions.Contains(hiOnNormalIcon));
  bool heightTracking = button == mbLeft && hitInfo.HitPositions.Contains(hiOnItem) &&
                        (hitInfo.HitPositions.Contains(hiUpperSplitter) ||
                         hitInfo.HitPositions.Contains(hiLowerSplitter));
  bool autoDrag = false;
  if (hitInfo.HitNode && OnDragAllowed)
    autoDrag = OnDragAllowed(this, hitInfo.HitNode, column) && (fullRowDrag || isCellHit);
  if (heightTracking) {
    PBraxelNode n = hitInfo.HitPositions.Contains(hiUpperSplitter) ? GetPreviousVisible(hitInfo.HitNode)
                                                                   : hitInfo.HitNode;
    if (n && CanResizeNodeHeight(TBxPoint{x, y}, n, hitInfo.HitColumn)) {
      HeightTrackNode = n;
      HeightTrackColumn = hitInfo.HitColumn;
      int64_t top = NodeTop(n);
      HeightTrackPoint = TBxPoint{0, static_cast<int32_t>(top + OffsetY() + HeaderHeightVisible())};
      DoStateChange({tsNodeHeightTrackPending});
      return;
    }
  }
  if (hitInfo.HitPositions.Contains(hiOnItemButton) && hitInfo.HitNode &&
      hitInfo.HitNode->States.Contains(vsHasChildren)) {
    ToggleNode(hitInfo.HitNode);
    return;
  }
  if (hitInfo.HitPositions.Contains(hiOnItemCheckbox)) {
    TBraxelTreeStates st = TreeStates();
    PBraxelNode n = hitInfo.HitNode;
    if (st.Contains(tsKeyCheckPending) || st.Contains(tsMouseCheckPending) || n->States.Contains(vsDisabled))
      return;
    TCheckState next = NextCheckState(n->CheckType, n->CheckState);
    if (button == mbLeft && DoChecking(n, next)) {
      DoStateChange({tsMouseCheckPending});
      CheckNode = n;
      PendingCheckState = next;
      n->CheckState = PressedCheckState(n->CheckState);
      InvalidateNode(n);
    }
    return;
  }
  if ((Root->ChildCount > 0 && shiftEmpty) || Selected == 0) {
    PBraxelNode n = hitInfo.HitNode ? hitInfo.HitNode : GetLastVisible();
    LastSelectionLevel = n ? static_cast<int32_t>(GetNodeLevel(n)) : -1;
  }
  if (multi && shiftEmpty && isHit && autoDrag && nodeSelected)
    DoStateChange({tsClearPending});
  bool keepSelection = !autoDrag && !(TreeStates().Contains(tsRightButtonDown) && OnGetPopupMenu);
  bool rubberBand = multi && !so.Contains(toDisableDrawSelection) && !isCellHit && !fullRowDrag;
  if (rubberBand) {
    SetCapture(true);
    DoStateChange({tsDrawSelPending});
    DrawSelShiftState = shift;
    int32_t tx = x - HorizontalShift(false), ty = y - OffsetY() - HeaderHeightVisible();
    SelectRect = TBxRect::Make(tx, ty, tx, ty);
    LastSelRect = TBxRect{};
    LeftButtonDown = button == mbLeft;
  }
  if (DoFocusChanging(FocusedNode, hitInfo.HitNode, FocusedColumn, column) &&
      ((!fullRowDrag && !isHit && multi && shiftEmpty) ||
       (isHit && (!nodeSelected || keepSelection) && (!multi || shiftEmpty)))) {
    if (nodeSelected || (altPressed && hitInfo.HitNode && hitInfo.HitColumn == FHeader->MainColumn() &&
                         !hitInfo.HitPositions.Contains(hiNowhere))) {
      uint32_t count = Selected;
      ClearSelection();
      AddToSelection(hitInfo.HitNode);
      if (count > 1)
        Invalidate();
    } else if (!(hitInfo.HitPositions.Contains(hiNowhere) && so.Contains(toAlwaysSelectNode))) {
      ClearSelection();
    }
  }
  if (rubberBand && (!isAnyHit || hitInfo.HitPositions.Contains(hiNowhere)) && !isCellHit)
    return;
  LastClickPos = TBxPoint{x, y};
  if (isHit && DoFocusChanging(FocusedNode, hitInfo.HitNode, FocusedColumn, column)) {
    PBraxelNode lastFocused = FocusedNode;
    if (newColumn)
      FocusedColumn = column;
    if (newNode)
      DoFocusNode(hitInfo.HitNode, false);
    if (multi && !shiftEmpty) {
      HandleClickSelection(lastFocused, hitInfo.HitNode, shift, autoDrag);
    } else {
      if (shiftEmpty)
        RangeAnchor = hitInfo.HitNode;
      if (!nodeSelected)
        AddToSelection(hitInfo.HitNode);
    }
    if (newNode || newColumn) {
      ScrollIntoView(FocusedNode, so.Contains(toCenterScrollIntoView), !so.Contains(toFullRowSelect));
      if (OnFocusChanged)
        OnFocusChanged(this, FocusedNode, FocusedColumn);
    }
  }
  TBraxelTreeStates down = TreeStates();
  if (autoDrag && isHit &&
      (down.Contains(tsLeftButtonDown) || down.Contains(tsMiddleButtonDown) ||
       (down.Contains(tsRightButtonDown) && !OnGetPopupMenu)))
    BeginDrag(hitInfo.HitNode, x, y);
}

void TBaseBraxelTree::HandleMouseUp(TShiftState shift, const THitInfo& hitInfo)
{
  SetCapture(false);
  TBraxelTreeStates st = TreeStates();
  if (st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting)) {
    DoStateChange({}, {tsToggleFocusedSelection, tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  if (st.Contains(tsClearPending)) {
    bool was = FocusedNode && FocusedNode->States.Contains(vsSelected);
    ClearSelection();
    if (was)
      AddToSelection(FocusedNode);
  }
  if (st.Contains(tsToggleFocusedSelection) && hitInfo.HitNode && hitInfo.HitNode == FocusedNode) {
    if (!FocusedNode->States.Contains(vsSelected))
      AddToSelection(FocusedNode);
    else if (!(Options->SelectionOptions().Contains(toAlwaysSelectNode) && Selected <= 1))
      RemoveFromSelection(FocusedNode);
    InvalidateNode(FocusedNode);
  }
  DoStateChange({},
                {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending, tsDragPending});
  StopTimer(ScrollTimer);
  if (TreeStates().Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    if (CheckNode) {
      if (CheckNode == hitInfo.HitNode && hitInfo.HitPositions.Contains(hiOnItem))
        CommitCheckState(CheckNode, PendingCheckState);
      else
        CheckNode->CheckState = NormalCheckState(CheckNode->CheckState);
      InvalidateNode(CheckNode);
      CheckNode = nullptr;
    }
  }
  TColumnIndex clickColumn = FHeader->Columns().ClickColumn;
  if (clickColumn >= 0 && clickColumn == hitInfo.HitColumn && OnColumnClick)
    OnColumnClick(this, hitInfo.HitColumn, shift);
  if (hitInfo.HitNode && OnNodeClick)
    OnNodeClick(this, hitInfo);
}

void TBaseBraxelTree::HandleMouseDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y,
                                          const THitInfo& hitInfo)
{
  if (FHeader->Columns().ClickColumn == hitInfo.HitColumn && OnColumnDblClick)
    OnColumnDblClick(this, hitInfo.HitColumn, shift);
  if (hitInfo.HitNode && OnNodeDblClick)
    OnNodeDblClick(this, hitInfo);
  THitPositions p = hitInfo.HitPositions;
  if (p.Contains(hiOnItem) && hitInfo.HitColumn >= 0 && FHeader->Columns().IsValidColumn(hitInfo.HitColumn) &&
      FHeader->Columns().At(hitInfo.HitColumn).Options.Contains(coFixed)) {
    PBraxelNode n = p.Contains(hiUpperSplitter)   ? GetPreviousVisible(hitInfo.HitNode)
                    : p.Contains(hiLowerSplitter) ? hitInfo.HitNode
                                                  : nullptr;
    if (n && n != Root && Options->MiscOptions().Contains(toNodeHeightDblClickResize)) {
      bool allowed = true;
      if (OnNodeHeightDblClickResize)
        OnNodeHeightDblClickResize(this, n, hitInfo.HitColumn, shift, TBxPoint{x, y}, allowed);
      if (allowed) {
        SetNodeHeight(n, DefaultNodeHeight());
        Invalidate();
      }
      return;
    }
  }
  if (p.Contains(hiOnItemCheckbox)) {
    THitInfo copy = hitInfo;
    HandleMouseDown(button, shift, x, y, copy);
    return;
  }
  if (!hitInfo.HitNode)
    return;
  bool toggleHit = p.Contains(hiOnItemButton) || p.Contains(hiOnItemLabel) || p.Contains(hiOnNormalIcon) ||
                   p.Contains(hiOnStateIcon) || Options->SelectionOptions().Contains(toFullRowSelect);
  if (p.Contains(hiOnItemButton) || (Options->MiscOptions().Contains(toToggleOnDblClick) && toggleHit))
    ToggleNode(hitInfo.HitNode);
}

void TBaseBraxelTree::WMMouseMove(TShiftState shift, int32_t x, int32_t y)
{
  LastMousePos = TBxPoint{x, y};
  PointerInWindow = true;
  if (!TreeStates().Contains(tsDrawSelPending) && !TreeStates().Contains(tsDrawSelecting) &&
      FHeader->HandleMouseMove(shift, x, y))
    return;
  TBraxelTreeStates st = TreeStates();
  if (st.Contains(tsNodeHeightTrackPending)) {
    StopTimer(ExpandTimer);
    StopTimer(ScrollTimer);
    StopTimer(SearchTimer);
    FSearchText.clear();
    LastSearchNode = nullptr;
    DoStateChange({tsNodeHeightTracking},
                  {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling, tsScrollPending});
    st = TreeStates();
  }
  if (st.Contains(tsDrawSelPending)) {
    if (!UpdateSelectionRect(x, y))
      return;
    Invalidate();
    TBxRect r = NormalizedRect(SelectRect);
    if (r.Width() > DragThreshold() || r.Height() > DragThreshold()) {
      if (TreeStates().Contains(tsClearPending)) {
        DoStateChange({}, {tsClearPending});
        ClearSelection();
      }
      DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
      FocusedColumn = FHeader->MainColumn();
      HandleDrawSelection(LastSelRect, SelectRect);
      LastSelRect = SelectRect;
      Invalidate();
    }
    return;
  }
  if (st.Contains(tsNodeHeightTracking)) {
    bool allowed = true;
    if (HeightTrackNode && OnNodeHeightTracking)
      OnNodeHeightTracking(this, HeightTrackNode, HeightTrackColumn, shift, HeightTrackPoint, TBxPoint{x, y}, allowed);
    if (HeightTrackNode && allowed) {
      int32_t top = HeightTrackPoint.Y;
      SetNodeHeight(HeightTrackNode, static_cast<uint32_t>(std::max(y, top + 1) - top));
      Invalidate();
    }
    return;
  }
  if (AutoScrollAllowed())
    UpdateAutoScroll(x, y);
  bool selecting = st.Contains(tsDrawSelecting);
  if (!selecting) {
    TrackHotNode(x, y);
    UpdateCursor(x, y);
    return;
  }
  if (!st.Contains(tsScrolling)) {
    TBxRect before = SelectRect;
    if (UpdateSelectionRect(x, y)) {
      HandleDrawSelection(before, SelectRect);
      Invalidate();
    }
  }
}

void TBaseBraxelTree::UpdateCursor(int32_t x, int32_t y)
{
  // A column drag owns the pointer until it ends.
  if (FHeader->Dragging)
    return;
  TBxCursor cursor = crDefault;
  bool onSplitter = false;
  if (Options->MiscOptions().Contains(toNodeHeightResize)) {
    THitInfo hi;
    GetHitInfoAt(x, y, true, hi);
    if (hi.HitNode && hi.HitPositions.Contains(hiUpperSplitter))
      onSplitter = CanResizeNodeHeight(TBxPoint{x, y}, GetPreviousVisible(hi.HitNode), hi.HitColumn);
    else if (hi.HitNode && hi.HitPositions.Contains(hiLowerSplitter))
      onSplitter = CanResizeNodeHeight(TBxPoint{x, y}, hi.HitNode, hi.HitColumn);
  }
  if (onSplitter)
    cursor = crVSplit;
  else if (Options->PaintOptions().Contains(toHotTrack) && HotNode)
    cursor = HotCursor;
  if (OnGetCursor)
    OnGetCursor(this, cursor);
  if (cursor != FCursor)
    SetCursor(cursor);
}

TBxFont TBaseBraxelTree::HintFont(PBraxelNode, TColumnIndex) { return Font; }

TBxPoint TBaseBraxelTree::PlaceHint(TBxPoint pos, int32_t width, bool tooltip, bool rightToLeft, int32_t treeLeft,
                                    int32_t treeWidth, int32_t textRight)
{
  if (tooltip && width >= treeWidth)
    return pos;
  if (!rightToLeft)
    pos.X = std::max(pos.X, treeLeft);
  else if (tooltip)
    pos.X = textRight - width;
  else
    pos.X -= width - 20;
  return pos;
}

int32_t TBaseBraxelTree::FindHelpContext()
{
  int32_t context = 0;
  if (OnGetHelpContext)
    for (PBraxelNode n = FocusedNode; n && n != Root && context == 0; n = n->Parent)
      OnGetHelpContext(this, n, FocusedColumn >= 0 ? FocusedColumn : 0, context);
  if (context == 0)
    context = HelpContext != 0 ? HelpContext : ParentHelpContext();
  return context;
}

void TBaseBraxelTree::ShowHelpContext(int32_t context)
{
  if (OnShowHelp)
    OnShowHelp(this, context);
}

void TBaseBraxelTree::WMMouseLeave()
{
  PointerInWindow = false;
  FHeader->MouseLeave();
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
  if (HotNode) {
    if (OnHotChange)
      OnHotChange(this, HotNode, nullptr);
    TBxPaintOptions po = Options->PaintOptions();
    if (po.Contains(toHotTrack) || Options->MiscOptions().Contains(toCheckSupport))
      InvalidateNode(HotNode);
    HotNode = nullptr;
  }
  TBraxelTreeColumns& cols = FHeader->Columns();
  cols.HoverColumn = cols.PressedColumn = NoColumn;
  cols.CheckBoxHit = false;
}

void TBaseBraxelTree::WMCancelMode()
{
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopTimer(SearchTimer);
  FSearchText.clear();
  LastSearchNode = nullptr;
  DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching});
  SetCapture(false);
}

void TBaseBraxelTree::TrackHotNode(int32_t x, int32_t y)
{
  THitInfo hi;
  GetHitInfoAt(x, y, true, hi);
  PBraxelNode candidate = hi.HitNode;
  if (!hi.HitPositions.Contains(hiOnItemCheckbox) && !hi.HitPositions.Contains(hiOnItemLabel) &&
      (!Options->SelectionOptions().Contains(toFullRowSelect) || hi.HitPositions.Contains(hiNowhere)))
    candidate = nullptr;
  bool repaint = Options->PaintOptions().Contains(toHotTrack) || Options->MiscOptions().Contains(toCheckSupport);
  bool changed = false;
  if (candidate != HotNode || hi.HitColumn != HotColumn) {
    if (OnHotChange)
      OnHotChange(this, HotNode, candidate);
    if (repaint && HotNode)
      InvalidateNode(HotNode);
    HotNode = candidate;
    HotColumn = hi.HitColumn;
    changed = repaint;
  }
  bool buttonHit = hi.HitPositions.Contains(hiOnItemButtonExact) && Options->PaintOptions().Contains(toHotTrack);
  if (HotNode) {
    if (buttonHit != HotOnButton || changed) {
      HotOnButton = buttonHit;
      InvalidateNode(HotNode);
    }
  } else {
    HotOnButton = false;
  }
}

bool TBaseBraxelTree::UpdateSelectionRect(int32_t x, int32_t y)
{
  y -= HeaderHeightVisible();
  if (TreeStates().Contains(tsDrawSelecting))
    LastSelRect = SelectRect;
  TBxRect before = SelectRect;
  int64_t maxX = std::max<int64_t>(ClientWidth(), RangeX), maxY = std::max<int64_t>(ClientHeight(), RangeY());
  SelectRect.Right = static_cast<int32_t>(std::clamp<int64_t>(int64_t(x) - HorizontalShift(false), 0, maxX));
  SelectRect.Bottom = static_cast<int32_t>(std::clamp<int64_t>(int64_t(y) - OffsetY(), 0, maxY));
  return !(before == SelectRect);
}

bool TBaseBraxelTree::AutoScrollAllowed() const
{
  TBraxelTreeStates st = TreeStates();
  return Options->AutoOptions().Contains(toAutoScroll) &&
         (st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting) || st.Contains(tsDragging));
}

uint8_t TBaseBraxelTree::GetScrollDirections(int32_t x, int32_t y) const
{
  if (!AutoScrollAllowed())
    return 0;
  uint8_t d = 0;
  int32_t h = static_cast<int32_t>(DefaultNodeHeight());
  // Sideways as the window shows it: room on the left, room on the right.
  const int32_t scrolled = EffectiveOffsetX();
  if (x < h && scrolled != 0)
    d |= 1;
  if (ClientWidth() + scrolled < RangeX && x > ClientWidth() - h)
    d |= 4;
  if (ClientHeight() - OffsetY() < RangeY() && y > ClientHeight() + HeaderHeightVisible() - h)
    d |= 8;
  int32_t yy = y - HeaderHeightVisible();
  if (yy > 0 && yy < h && OffsetY() != 0)
    d |= 2;
  return d;
}

void TBaseBraxelTree::UpdateAutoScroll(int32_t x, int32_t y)
{
  ScrollDirections = GetScrollDirections(x, y);
  TBraxelTreeStates st = TreeStates();
  if (ScrollDirections != 0) {
    if (!st.Contains(tsScrolling) && !st.Contains(tsScrollPending)) {
      DoStateChange({tsScrollPending});
      StartTimer(ScrollTimer, AutoScrollDelay);
    }
  } else if (st.Contains(tsScrolling) || st.Contains(tsScrollPending)) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseBraxelTree::AutoScrollStep()
{
  TBraxelTreeStates st = TreeStates();
  bool selecting = st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting);
  if (!PointerInside() && !selecting)
    return;
  int32_t v = std::min<int32_t>(ClientHeight(), static_cast<int32_t>(FScrollBarOptions.VerticalIncrement()));
  int32_t hstep = static_cast<int32_t>(FScrollBarOptions.HorizontalIncrement());
  int32_t dx = 0, dy = 0;
  // A direction that has reached its end is dropped; the others step.
  auto take = [this](uint8_t bit, bool atEnd, int32_t delta, int32_t& out) {
    if (!(ScrollDirections & bit))
      return;
    if (atEnd)
      ScrollDirections &= static_cast<uint8_t>(~bit);
    else
      out = delta;
  };
  take(2, OffsetY() == 0, v, dy);
  take(8, ClientHeight() - OffsetY() >= RangeY(), -v, dy);
  take(1, EffectiveOffsetX() == 0, hstep, dx);
  take(4, ClientWidth() + EffectiveOffsetX() >= RangeX, -hstep, dx);
  if (RightToLeft)
    dx = -dx;
  if (dx != 0 || dy != 0) {
    SetOffsetXY(OffsetX() + dx, OffsetY() + dy);
    if (selecting) {
      TBxRect before = SelectRect;
      if (UpdateSelectionRect(LastMousePos.X, LastMousePos.Y))
        HandleDrawSelection(before, SelectRect);
    }
    UpdateScrollBars(true);
  }
  if (ScrollDirections == 0) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrollPending, tsScrolling});
  }
}

bool TBaseBraxelTree::CanResizeNodeHeight(TBxPoint p, PBraxelNode node, TColumnIndex column) const
{
  bool allowed = Options->MiscOptions().Contains(toNodeHeightResize) && node && node != Root && column >= 0 &&
                 FHeader->Columns().IsValidColumn(column) && FHeader->Columns().At(column).Options.Contains(coFixed);
  if (OnCanSplitterResizeNode)
    OnCanSplitterResizeNode(const_cast<TBaseBraxelTree*>(this), p, node, column, allowed);
  return allowed;
}

// ---- Keyboard and incremental search ----------------------------------------------

void TBaseBraxelTree::SetIncrementalSearch(TBxIncrementalSearch value)
{
  if (value == FIncrementalSearch)
    return;
  FIncrementalSearch = value;
  if (value == isNone) {
    StopTimer(SearchTimer);
    FSearchText.clear();
    LastSearchNode = nullptr;
  }
}

int32_t TBaseBraxelTree::DoIncrementalSearch(PBraxelNode node, const std::string& text)
{
  int32_t result = 1;
  if (OnIncrementalSearch)
    OnIncrementalSearch(this, node, text, result);
  return result;
}

bool TBaseBraxelTree::WMKeyDown(uint16_t key, TShiftState shift)
{
  bool doDefault = true;
  if (OnKeyAction)
    OnKeyAction(this, key, shift, doDefault);
  if (!doDefault)
    return true;
  if (TreeStates().Contains(tsKeyCheckPending) && key != VK_SPACE) {
    DoStateChange({}, {tsKeyCheckPending});
    if (CheckNode) {
      CheckNode->CheckState = NormalCheckState(CheckNode->CheckState);
      InvalidateNode(CheckNode);
      CheckNode = nullptr;
    }
  }
  bool navigation = key == VK_BACK || key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN);
  if (navigation && Root->ChildCount > 0) {
    NavigateKey(key, shift);
    return true;
  }
  TBxMiscOptions mo = Options->MiscOptions();
  bool searching = TreeStates().Contains(tsIncrementalSearching);
  bool keypad = key == VK_MULTIPLY || key == VK_ADD || key == VK_SUBTRACT || key == VK_DIVIDE;
  if (keypad && searching) {
    DoStateChange({tsIncrementalSearchPending});
    return true;
  }
  switch (key) {
  case VK_ESCAPE:
    if (FHeader->CancelTracking())
      return true;
    if (TreeStates().Contains(tsDrawSelPending) || TreeStates().Contains(tsDrawSelecting)) {
      DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
      Invalidate();
    }
    return true;
  case VK_SPACE: {
    PBraxelNode n = FocusedNode;
    TBraxelTreeStates st = TreeStates();
    if (mo.Contains(toCheckSupport) && n && n->CheckType != ctNone && !st.Contains(tsKeyCheckPending) &&
        !st.Contains(tsMouseCheckPending) && !n->States.Contains(vsDisabled)) {
      TCheckState next = NextCheckState(n->CheckType, n->CheckState);
      if (DoChecking(n, next)) {
        DoStateChange({tsKeyCheckPending});
        CheckNode = n;
        PendingCheckState = next;
        n->CheckState = PressedCheckState(n->CheckState);
        InvalidateNode(n);
      }
      return true;
    }
    DoStateChange({tsIncrementalSearchPending});
    return true;
  }
  case VK_MULTIPLY:
    if (FocusedNode)
      FullExpand(FocusedNode);
    return true;
  case VK_ADD:
    if (shift.Contains(ssCtrl)) {
      // Ctrl fits the columns to their cells; Ctrl+Shift expands everything
      // (the other way round with toReverseFullExpandHotKey).
      if (mo.Contains(toReverseFullExpandHotKey) || !shift.Contains(ssShift))
        FHeader->AutoFitColumns(smaUseColumnOption, 0, -1);
      else
        FullExpand();
    } else if (FocusedNode && !Expanded(FocusedNode)) {
      ToggleNode(FocusedNode);
    }
    return true;
  case VK_SUBTRACT:
    if (shift.Contains(ssCtrl)) {
      if (mo.Contains(toReverseFullExpandHotKey) || !shift.Contains(ssShift))
        FHeader->RestorePreviousWidths();
      else
        FullCollapse();
    } else if (FocusedNode && Expanded(FocusedNode)) {
      ToggleNode(FocusedNode);
    }
    return true;
  case VK_DIVIDE:
    if (FocusedNode)
      FullCollapse(FocusedNode);
    return true;
  case VK_F1:
    if (int32_t context = FindHelpContext(); context != 0) {
      ShowHelpContext(context);
      return true;
    }
    return false;
  case VK_APPS:
    if (OnGetPopupMenu) {
      TBxPoint p{-1, -1};
      if (FocusedNode) {
        int64_t top = NodeTop(FocusedNode);
        TBxRect label = LabelRect(FocusedNode);
        p = TBxPoint{label.Left + HorizontalShift(false) + label.Width() / 2,
                     static_cast<int32_t>(top + OffsetY() + HeaderHeightVisible() + FocusedNode->NodeHeight / 2)};
      }
      if (OnGetPopupMenu(this, FocusedNode, FocusedColumn, p))
        DoStateChange({tsPopupMenuShown});
    }
    return true;
  default:
    break;
  }
  if (key == VK_A && shift.Contains(ssCtrl)) {
    SelectAll(true);
    return true;
  }
  if (shift.Contains(ssAlt) != shift.Contains(ssCtrl) || key < 32)
    return false;
  DoStateChange({tsIncrementalSearchPending});
  return true;
}

void TBaseBraxelTree::NavigateKey(uint16_t key, TShiftState shift)
{
  TBxSelectionOptions so = Options->SelectionOptions();
  TBxMiscOptions mo = Options->MiscOptions();
  bool multi = so.Contains(toMultiSelect);
  bool extend = shift.Contains(ssShift) && multi;
  PBraxelNode start = FocusedNode ? FocusedNode : (!shift.Empty() ? GetFirstVisible() : nullptr);
  if (!RangeAnchor)
    RangeAnchor = GetFirstSelected() ? GetFirstSelected() : GetFirst();
  bool clear = shift.Empty() || (mo.Contains(toGridExtensions) && !shift.Contains(ssShift)) || !multi ||
               key == VK_BACK || key == VK_TAB;
  bool range = extend && (key == VK_PRIOR || key == VK_NEXT || key == VK_END || key == VK_HOME);
  bool repaintAll = range || Selected > 1;
  bool ctrl = shift.Contains(ssCtrl);
  PBraxelNode oldFocus = FocusedNode;
  auto focus = [&](PBraxelNode n) {
    if (n)
      SetFocused(n);
  };
  int32_t page = ClientHeight();
  switch (key) {
  case VK_BACK:
    if (TreeStates().Contains(tsIncrementalSearching))
      DoStateChange({tsIncrementalSearchPending});
    else if (FocusedNode && FocusedNode->Parent != Root)
      focus(FocusedNode->Parent);
    break;
  case VK_TAB:
    if (so.Contains(toExtendedFocus) && FHeader->UseColumns()) {
      TBraxelTreeColumns& cols = FHeader->Columns();
      TColumnIndex c = FocusedColumn;
      PBraxelNode n = FocusedNode ? FocusedNode : GetFirstVisible();
      for (int guard = 0; n && guard < 1000; ++guard) {
        c = shift.Contains(ssShift) ? cols.GetPreviousVisibleColumn(c) : cols.GetNextVisibleColumn(c);
        if (c < 0) {
          n = shift.Contains(ssShift) ? GetPreviousVisible(n) : GetNextVisible(n);
          c = shift.Contains(ssShift) ? cols.GetLastVisibleColumn() : cols.GetFirstVisibleColumn();
          if (!n)
            break;
        }
        if (cols.At(c).Options.Contains(coAllowFocus) && DoFocusChanging(FocusedNode, n, FocusedColumn, c)) {
          FocusedColumn = c;
          focus(n);
          break;
        }
      }
    }
    break;
  case VK_PRIOR:
  case VK_NEXT: {
    bool up = key == VK_PRIOR;
    if (ctrl && shift.Contains(ssShift)) {
      SetOffsetX(OffsetX() + (up ? ClientWidth() : -ClientWidth()));
    } else if (ctrl) {
      SetOffsetY(OffsetY() + (up ? page : -page));
    } else if (!FocusedNode) {
      focus(up ? GetFirstVisible() : GetLastVisible());
    } else {
      PBraxelNode n = FocusedNode;
      int32_t total = static_cast<int32_t>(n->NodeHeight);
      while (true) {
        PBraxelNode next = up ? GetPreviousVisible(n) : GetNextVisible(n);
        if (!next || total + static_cast<int32_t>(next->NodeHeight) >= page)
          break;
        total += next->NodeHeight;
        n = next;
      }
      if (n == FocusedNode) {
        PBraxelNode next = up ? GetPreviousVisible(n) : GetNextVisible(n);
        if (next)
          n = next;
      }
      focus(n);
    }
    break;
  }
  case VK_HOME:
  case VK_END: {
    bool home = (key == VK_HOME) != RightToLeft;
    PBraxelNode n = home ? GetFirstVisible() : GetLastVisible();
    if (shift == TShiftState{ssCtrl} && !mo.Contains(toGridExtensions)) {
      ScrollIntoView(n, so.Contains(toCenterScrollIntoView), true);
      SetOffsetX(home ? 0 : -static_cast<int32_t>(RangeX));
    } else {
      focus(n);
    }
    break;
  }
  case VK_LEFT:
  case VK_RIGHT: {
    bool left = key == VK_LEFT;
    int32_t d = RightToLeft ? -1 : 1;
    if (ctrl) {
      const int32_t step = FHeader->Columns().GetHorizontalScrollStep();
      SetOffsetX(OffsetX() + (left ? d : -d) * step);
      break;
    }
    if (so.Contains(toExtendedFocus) && mo.Contains(toGridExtensions) && FHeader->UseColumns()) {
      TBraxelTreeColumns& cols = FHeader->Columns();
      TColumnIndex c = FocusedColumn;
      do
        c = left ? cols.GetPreviousVisibleColumn(c) : cols.GetNextVisibleColumn(c);
      while (c >= 0 && !cols.At(c).Options.Contains(coAllowFocus));
      if (c >= 0)
        SetFocusedColumn(c);
      break;
    }
    PBraxelNode n = FocusedNode;
    if (!n) {
      focus(GetFirstVisible());
      break;
    }
    if (left) {
      if (Expanded(n) && n->ChildCount > 0 && shift.Empty()) {
        ToggleNode(n);
      } else if (n->Parent != Root) {
        PBraxelNode parent = n->Parent;
        if (extend) {
          if (n->Index > 0)
            range = true;
          else if (CompareNodePositions(parent, RangeAnchor) > 0)
            RemoveFromSelection(n);
        }
        focus(parent);
      }
    } else {
      if (!Expanded(n) && n->States.Contains(vsHasChildren) && shift.Empty()) {
        ToggleNode(n);
      } else {
        PBraxelNode child = GetFirstVisibleChild(n);
        if (child) {
          if (extend && CompareNodePositions(child, RangeAnchor) < 0)
            RemoveFromSelection(n);
          focus(child);
        }
      }
    }
    break;
  }
  case VK_UP:
  case VK_DOWN: {
    bool up = key == VK_UP;
    if (ctrl) {
      SetOffsetY(OffsetY() + (up ? 1 : -1) * static_cast<int32_t>(DefaultNodeHeight()));
      break;
    }
    PBraxelNode n = FocusedNode ? (up ? GetPreviousVisible(FocusedNode) : GetNextVisible(FocusedNode))
                                : (up ? GetLastVisible() : GetFirstVisible());
    if (n) {
      if (extend && start && RangeAnchor &&
          (up ? CompareNodePositions(start, RangeAnchor) > 0 : CompareNodePositions(start, RangeAnchor) < 0))
        RemoveFromSelection(start);
      if (FocusedColumn < 0 && FHeader->UseColumns())
        FocusedColumn = FHeader->MainColumn();
      focus(n);
    } else if (FocusedNode) {
      InvalidateNode(FocusedNode);
    }
    break;
  }
  default:
    break;
  }
  bool cleared = false;
  if (clear && !(start == FocusedNode && Selected == 1)) {
    ClearSelection();
    cleared = true;
  }
  if (shift.Empty() && FocusedNode) {
    RangeAnchor = FocusedNode;
    LastSelectionLevel = static_cast<int32_t>(GetNodeLevel(FocusedNode));
  }
  if (FocusedNode) {
    if (range)
      AddToSelection(RangeAnchor, FocusedNode, false);
    else if (FocusedNode != oldFocus || cleared)
      AddToSelection(FocusedNode);
  }
  if (repaintAll)
    Invalidate();
}

void TBaseBraxelTree::WMChar(char32_t c)
{
  if (TreeStates().Contains(tsIncrementalSearchPending)) {
    DoIncrementalSearchChar(c);
    DoStateChange({}, {tsIncrementalSearchPending});
  }
}

void TBaseBraxelTree::WMKeyUp(uint16_t key, TShiftState)
{
  if (key == VK_TAB && !FocusedNode)
    SetFocused(GetFirstVisible());
  if (key == VK_SPACE && TreeStates().Contains(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    if (CheckNode) {
      if (CheckNode == FocusedNode)
        CommitCheckState(CheckNode, PendingCheckState);
      else
        CheckNode->CheckState = NormalCheckState(CheckNode->CheckState);
      InvalidateNode(CheckNode);
      CheckNode = nullptr;
    }
  }
}

void TBaseBraxelTree::WMSetFocus()
{
  HasFocus = true;
  EnsureNodeSelected();
  if (!(Selected == 0 && Options->PaintOptions().Contains(toGhostedIfUnfocused)))
    Invalidate();
}

void TBaseBraxelTree::WMKillFocus()
{
  HasFocus = false;
  FHeader->CancelTracking();
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopTimer(SearchTimer);
  FSearchText.clear();
  LastSearchNode = nullptr;
  DoStateChange({}, {tsHint, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching,
                     tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending,
                     tsDragPending});
  Invalidate();
}

void TBaseBraxelTree::DoIncrementalSearchChar(char32_t c)
{
  StopTimer(SearchTimer);
  if (FIncrementalSearch == isNone)
    return;
  if (c != 0) {
    DoStateChange({tsIncrementalSearching});
    bool backspace = c == 8;
    if (!(backspace && FSearchText.empty())) {
      PBraxelNode startNode = IncrementalSearchStart == ssAlwaysStartOver ? nullptr
                              : IncrementalSearchStart == ssLastHit       ? LastSearchNode
                                                                          : FocusedNode;
      if (startNode && FIncrementalSearch == isInitializedOnly && !startNode->States.Contains(vsInitialized))
        startNode = nullptr;
      if (startNode && FIncrementalSearch == isVisibleOnly &&
          (!FullyVisible(startNode) || IsEffectivelyFiltered(startNode)))
        startNode = nullptr;
      bool forward = (IncrementalSearchDirection == sdForward) != backspace;
      std::string ch;
      if (!backspace)
        AppendUtf8(ch, c);
      bool sameLetter = !backspace && !FSearchText.empty() && FSearchText == ch;
      if (sameLetter && startNode && DoIncrementalSearch(startNode, FSearchText + ch) == 0)
        sameLetter = false;
      auto step = [&](PBraxelNode n) -> PBraxelNode {
        if (FIncrementalSearch == isVisibleOnly)
          return forward ? GetNextVisible(n) : GetPreviousVisible(n);
        if (FIncrementalSearch == isInitializedOnly)
          return forward ? GetNextNoInit(n) : GetPreviousNoInit(n);
        return forward ? GetNext(n) : GetPrevious(n);
      };
      auto first = [&]() -> PBraxelNode {
        if (FIncrementalSearch == isVisibleOnly)
          return forward ? GetFirstVisible() : GetLastVisible();
        if (FIncrementalSearch == isInitializedOnly)
          return forward ? GetFirstNoInit() : GetLastNoInit();
        return forward ? GetFirst() : GetLast();
      };
      PBraxelNode stopNode = startNode;
      if (FSearchText.empty() || !startNode || sameLetter || backspace) {
        PBraxelNode s = startNode ? step(startNode) : nullptr;
        startNode = s ? s : first();
      }
      std::string text;
      if (sameLetter) {
        text = FSearchText;
      } else if (backspace) {
        int32_t pos = static_cast<int32_t>(FSearchText.size()) + 1;
        Utf8PrevCharStart(FSearchText, pos);
        FSearchText.resize(static_cast<size_t>(std::max(pos, 1) - 1));
        text = FSearchText;
      } else {
        text = FSearchText + ch;
      }
      PBraxelNode n = startNode;
      PBraxelNode match = nullptr;
      PBraxelNode last = nullptr;
      for (size_t guard = 0; n && guard <= Root->TotalCount; ++guard) {
        last = n;
        if (DoIncrementalSearch(n, text) == 0) {
          match = n;
          break;
        }
        PBraxelNode next = step(n);
        if (!next)
          next = first();
        if (next == stopNode || next == startNode)
          break;
        n = next;
      }
      if (match) {
        ClearSelection();
        FSearchText = text;
        SetFocused(match);
        AddToSelection(match);
        LastSearchNode = match;
      } else if (last && !text.empty()) {
        Beep();
      }
    }
  }
  StartTimer(SearchTimer, IncrementalSearchTimeout);
}

// ---- Background validation ----------------------------------------------------------

// One worker for every tree of the process: it builds the position caches
// of queued trees. It reads node records only (no initialisation, no event,
// no application code) and changes nothing but the tree's cache and its
// validation bits; every change of the tree's nodes on the GUI thread first
// takes the tree off the worker and waits, on a condition, until the worker
// has let go of it.
class TBraxelValidationWorker {
public:
  TBraxelValidationWorker() : Thread([this] { Execute(); }) {}
  ~TBraxelValidationWorker()
  {
    {
      std::lock_guard<std::mutex> lock(Lock);
      Terminated = true;
    }
    Wake.notify_all();
    Thread.join();
  }
  void QueueTree(TBaseBraxelTree* tree)
  {
    tree->WorkerStateChange(0, 1 | 2);
    {
      std::lock_guard<std::mutex> lock(Lock);
      tree->InWorker.store(true, std::memory_order_release);
      if (std::find(Queue.begin(), Queue.end(), tree) == Queue.end())
        Queue.push_back(tree);
    }
    Wake.notify_one();
  }
  // Off the queue, and back only when the worker has let go of it.
  void DequeueTree(TBaseBraxelTree* tree)
  {
    std::unique_lock<std::mutex> lock(Lock);
    std::erase(Queue, tree);
    Released.wait(lock, [&] { return Current != tree; });
    tree->InWorker.store(false, std::memory_order_release);
  }
  static std::mutex GLock;
  static TBraxelValidationWorker* GInstance;
  static int GReferences;

private:
  void Execute()
  {
    std::unique_lock<std::mutex> lock(Lock);
    while (true) {
      Wake.wait(lock, [&] { return Terminated || !Queue.empty(); });
      if (Terminated)
        return;
      TBaseBraxelTree* tree = Queue.front();
      Queue.erase(Queue.begin());
      Current = tree;
      lock.unlock();
      tree->WorkerStateChange(4, 2 | 8);
      bool completed = !tree->StopRequested() && tree->BuildPositionCache();
      // An interrupted walk leaves the cache to a later validation.
      tree->WorkerStateChange(completed ? 2 : 8, 1 | 4);
      lock.lock();
      Current = nullptr;
      Released.notify_all();
    }
  }
  std::mutex Lock;
  std::condition_variable Wake, Released;
  std::vector<TBaseBraxelTree*> Queue;
  TBaseBraxelTree* Current = nullptr;
  bool Terminated = false;
  std::thread Thread;
};

std::mutex TBraxelValidationWorker::GLock;
TBraxelValidationWorker* TBraxelValidationWorker::GInstance = nullptr;
int TBraxelValidationWorker::GReferences = 0;

namespace {

constexpr uint32_t CacheThreshold = 2000;

void AcquireValidationWorker()
{
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  if (!TBraxelValidationWorker::GInstance)
    TBraxelValidationWorker::GInstance = new TBraxelValidationWorker;
  ++TBraxelValidationWorker::GReferences;
}

TBraxelValidationWorker* Worker()
{
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  return TBraxelValidationWorker::GInstance;
}

} // namespace

void ReleaseValidationWorker(TBaseBraxelTree* tree)
{
  if (!tree->RegisteredWithWorker)
    return;
  tree->InterruptValidation();
  tree->RegisteredWithWorker = false;
  std::lock_guard<std::mutex> lock(TBraxelValidationWorker::GLock);
  if (--TBraxelValidationWorker::GReferences == 0) {
    delete TBraxelValidationWorker::GInstance;
    TBraxelValidationWorker::GInstance = nullptr;
  }
}

void TBaseBraxelTree::InvalidateCache()
{
  if ((ValidationBits.load(std::memory_order_relaxed) & 10) != 8)
    WorkerStateChange(8, 2);
  RowIndexOutOfDate = true;
  if (Visible > static_cast<int32_t>(CacheThreshold))
    RequestRevalidation();
}

void TBaseBraxelTree::PauseValidation()
{
  if (!InWorker.load(std::memory_order_acquire))
    return;
  // A walk that is stopped halfway is done again later; a complete cache stays.
  WorkerStateChange(1, 0);
  if (TBraxelValidationWorker* w = Worker())
    w->DequeueTree(this);
  WorkerStateChange(0, 1);
  if (ValidationBits.load(std::memory_order_acquire) & 8)
    RequestRevalidation();
}

void TBaseBraxelTree::InterruptValidation()
{
  // The common case: no worker has the tree, only the cache goes.
  if (!InWorker.load(std::memory_order_acquire)) {
    if (ValidationBits.load(std::memory_order_relaxed) & 2)
      WorkerStateChange(0, 2);
    return;
  }
  WorkerStateChange(1, 2);
  if (InWorker.load(std::memory_order_acquire))
    if (TBraxelValidationWorker* w = Worker())
      w->DequeueTree(this);
  WorkerStateChange(0, 1);
}

void TBaseBraxelTree::RequestRevalidation()
{
  if (RevalidationRequested || Destroying)
    return;
  RevalidationRequested = true;
  std::weak_ptr<TBaseBraxelTree*> token = SelfToken;
  QueueCall([token] {
    if (auto alive = token.lock())
      if (*alive)
        (*alive)->RevalidateIfNeeded();
  });
}

void TBaseBraxelTree::QueueCall(std::function<void()> call) { QueueMainThreadCall(std::move(call)); }

void TBaseBraxelTree::RevalidateIfNeeded()
{
  RevalidationRequested = false;
  if (Updates == 0 && !Destroying && !InWorker.load(std::memory_order_acquire))
    QueueForValidation();
}

void TBaseBraxelTree::ValidateCache()
{
  InterruptValidation();
  if ((ValidationBits.load(std::memory_order_acquire) & 8) && Visible > static_cast<int32_t>(CacheThreshold))
    RequestRevalidation();
}

// The worker starts on a tree only from the event loop, never in the middle
// of an operation that may still write to the nodes after asking for it.
void TBaseBraxelTree::QueueForValidation()
{
  if (!(ValidationBits.load(std::memory_order_acquire) & 8) || Visible <= static_cast<int32_t>(CacheThreshold))
    return;
  if (!RegisteredWithWorker) {
    AcquireValidationWorker();
    RegisteredWithWorker = true;
  }
  if (TBraxelValidationWorker* w = Worker())
    w->QueueTree(this);
}

bool TBaseBraxelTree::BuildPositionCache()
{
  if (StopRequested())
    return false;
  PositionCache.clear();
  CachedOffsets.clear();
  int64_t offset = 0;
  uint32_t n = 0;
  PBraxelNode last = nullptr;
  for (PBraxelNode node = GetFirstVisibleNoInit(nullptr, true, false); node;
       node = GetNextVisibleNoInit(node, true)) {
    if (StopRequested())
      return false;
    if (n++ % CacheThreshold == 0) {
      PositionCache.push_back({node, offset});
      CachedOffsets.emplace(node, offset);
    }
    offset += node->NodeHeight;
    last = node;
  }
  if (!last)
    return false;
  PositionCache.push_back({last, offset - last->NodeHeight});
  return true;
}

// ---- Expand and collapse animation ---------------------------------------------------

void TBaseBraxelTree::Animate(uint32_t steps, uint32_t duration, const TBxAnimationCallback& callback,
                              TToggleAnimationData& data)
{
  if (TreeStates().Contains(tsInAnimation) || duration == 0)
    return;
  DoStateChange({tsInAnimation});
  TScopeExit leave{[this] { DoStateChange({}, {tsInAnimation}); }};
  auto now = [this]() -> int64_t {
    if (AnimationClock)
      return AnimationClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  int64_t remainingTime = duration;
  int64_t stepSize = std::max<int64_t>(1, std::llround(double(steps) / double(duration)));
  int64_t remainingSteps = steps / stepSize;
  int64_t nextStep = 0;
  while (remainingSteps > 0 && remainingTime > 0) {
    int64_t start = now();
    int64_t target = start + remainingTime / remainingSteps;
    if (!callback(static_cast<int32_t>(nextStep), static_cast<int32_t>(stepSize), data))
      break;
    while (now() < target) {
    }
    int64_t elapsed = now() - start;
    if (elapsed > remainingTime) {
      remainingTime = remainingSteps = 0;
    } else {
      remainingTime -= elapsed;
      --remainingSteps;
    }
    while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
      ++stepSize;
      remainingSteps = remainingTime / stepSize;
    }
    nextStep = steps - remainingSteps;
  }
  callback(0, 0, data);
}

bool TBaseBraxelTree::ToggleAnimationStep(int32_t, int32_t stepSize, TToggleAnimationData& data)
{
  if (stepSize <= 0)
    return true;
  int32_t size2;
  if (data.Mode1 != 2) {
    data.Moved1 += stepSize;
    if (data.Mode2 == 2) {
      AnimationStepPaint(data);
      return true;
    }
    if (!(data.ScaleFactor > 0)) {
      size2 = 0;
    } else {
      double exact = (stepSize + data.MissedSteps) * data.ScaleFactor;
      size2 = static_cast<int32_t>(std::nearbyint(exact));
      data.MissedSteps = stepSize * data.ScaleFactor + data.MissedSteps - size2;
    }
  } else {
    size2 = stepSize;
  }
  if (data.Mode2 != 2)
    data.Moved2 += size2;
  AnimationStepPaint(data);
  return true;
}

// ---- Drag and drop ------------------------------------------------------------------

TDropMode TBaseBraxelTree::DetermineDropMode(TBxPoint p, const THitInfo& hitInfo, const TBxRect& r)
{
  if (!hitInfo.HitNode)
    return dmNowhere;
  THitPositions hp = hitInfo.HitPositions;
  if (hp.Contains(hiOnNormalIcon) || hp.Contains(hiOnStateIcon) || hp.Contains(hiOnItemLabel) ||
      !Options->PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  return (r.Top + r.Bottom) / 2 > p.Y ? dmAbove : dmBelow;
}

int32_t TBaseBraxelTree::HandleDragOver(void* source, TShiftState shift, TBxDragState state, TBxPoint p)
{
  try {
    ScrollDirections = GetScrollDirections(p.X, p.Y);
    if (ScrollDirections) {
      int32_t dx = 0, dy = 0, v = std::min<int32_t>(ClientHeight(), static_cast<int32_t>(FScrollBarOptions.VerticalIncrement()));
      if ((ScrollDirections & 2) && OffsetY() != 0)
        dy = v;
      if ((ScrollDirections & 8) && ClientHeight() - OffsetY() != RangeY())
        dy = -v;
      if ((ScrollDirections & 1) && EffectiveOffsetX() != 0)
        dx = static_cast<int32_t>(FScrollBarOptions.HorizontalIncrement());
      if ((ScrollDirections & 4) && ClientWidth() + EffectiveOffsetX() != RangeX)
        dx = -static_cast<int32_t>(FScrollBarOptions.HorizontalIncrement());
      if (RightToLeft)
        dx = -dx;
      SetOffsetXY(OffsetX() + dx, OffsetY() + dy);
    }
    TBraxelTreeStates st = TreeStates();
    if (st.Contains(tsLeftButtonDown))
      shift.Include(ssLeft);
    if (st.Contains(tsMiddleButtonDown))
      shift.Include(ssMiddle);
    if (st.Contains(tsRightButtonDown))
      shift.Include(ssRight);
    THitInfo hi;
    GetHitInfoAt(p.X, p.Y, true, hi);
    TBxRect r;
    if (hi.HitNode) {
      int64_t top = NodeTop(hi.HitNode) + OffsetY() + HeaderHeightVisible();
      r = TBxRect::Make(0, static_cast<int32_t>(top), ClientWidth(), static_cast<int32_t>(top + hi.HitNode->NodeHeight));
    }
    TDropMode mode = DetermineDropMode(p, hi, r);
    if (hi.HitNode != DropTargetNode || mode != LastDropMode) {
      LastDropMode = mode;
      if (hi.HitNode != DropTargetNode) {
        StopTimer(ExpandTimer);
        DropTargetNode = hi.HitNode;
        if (FocusedColumn < 0 && FHeader->UseColumns())
          FocusedColumn = FHeader->MainColumn();
        if (Options->AutoOptions().Contains(toAutoDropExpand) && DropTargetNode &&
            DropTargetNode->States.Contains(vsHasChildren))
          StartTimer(ExpandTimer, AutoExpandDelay);
      }
      Invalidate();
    }
    bool accept = false;
    if (OnDragOver)
      OnDragOver(this, source, shift, state, p, LastDropMode, accept);
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

// One enter, move or leave of a drag over the tree; answers whether a drop
// would be accepted.
bool TBaseBraxelTree::DragEnterMoveLeave(void* source, TShiftState shift, TBxDragState state, TBxPoint p)
{
  if (state == dsDragEnter)
    DoStateChange({tsDragging});
  else if (state == dsDragLeave)
    DoStateChange({tsDragFinished}, {tsDragging});
  else
    UpdateAutoScroll(p.X, p.Y);
  HandleDragOver(source, shift, state, p);
  bool accept = false;
  if (OnDragOver)
    OnDragOver(this, source, shift * TShiftState{ssShift, ssCtrl}, state, p, LastDropMode, accept);
  LastDropTarget = DropTargetNode;
  if (state == dsDragLeave && DropTargetNode) {
    InvalidateNode(DropTargetNode);
    DropTargetNode = nullptr;
    StopTimer(ExpandTimer);
    StopTimer(ScrollTimer);
  }
  return accept;
}

void TBaseBraxelTree::DragDrop(void* source, TShiftState shift, TBxPoint p)
{
  if (DropTargetNode)
    InvalidateNode(DropTargetNode);
  DropTargetNode = LastDropTarget;
  if (OnDragDrop)
    OnDragDrop(this, source, shift * TShiftState{ssShift, ssCtrl}, p, LastDropMode);
  if (DropTargetNode)
    InvalidateNode(DropTargetNode);
  DropTargetNode = nullptr;
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsDragging, tsDragFinished, tsScrolling, tsScrollPending});
}

void TBaseBraxelTree::ExpandDropTarget()
{
  StopTimer(ExpandTimer);
  if (DropTargetNode && DropTargetNode->States.Contains(vsHasChildren) && !Expanded(DropTargetNode))
    ToggleNode(DropTargetNode);
}

void TBaseBraxelTree::BeginDrag(PBraxelNode node, int32_t x, int32_t y)
{
  DoStateChange({tsDragPending});
  DragNodes.clear();
  for (PBraxelNode n = GetFirstSelected(); n; n = GetNextSelected(n))
    DragNodes.push_back(n);
  if (DragNodes.empty())
    DragNodes.push_back(node);
  if (OnStartDrag)
    OnStartDrag(this, node, x, y);
}

void TBaseBraxelTree::FinishDrag()
{
  TBraxelTreeStates st = TreeStates();
  DragNodes.clear();
  if (!st.Contains(tsDragging) && !st.Contains(tsDragFinished) && !st.Contains(tsDragPending))
    return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragFinished, tsDragPending});
  TBxMouseButton b = st.Contains(tsRightButtonDown) ? mbRight : st.Contains(tsMiddleButtonDown) ? mbMiddle : mbLeft;
  WMButtonUp(b, {}, LastMousePos.X, LastMousePos.Y);
}

void TBraxelNodePool::Poison(void* p, size_t n)
{
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void TBraxelNodePool::Unpoison(void* p, size_t n)
{
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// ---- Hints of every tree ----------------------------------------------------------

std::string TBaseBraxelTree::DoGetNodeHint(PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle& lineBreakStyle)
{
  lineBreakStyle = hlbDefault;
  return Hint;
}

std::string TBaseBraxelTree::DoGetNodeTooltip(PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle& lineBreakStyle)
{
  lineBreakStyle = hlbDefault;
  return Hint;
}

TBxHintKind TBaseBraxelTree::DoGetHintKind(PBraxelNode node, TColumnIndex column)
{
  TBxHintKind kind = DefaultHintKind();
  if (OnGetHintKind)
    OnGetHintKind(this, node, column, kind);
  return kind;
}

void TBaseBraxelTree::DoGetHintSize(PBraxelNode node, TColumnIndex column, TBxRect& r)
{
  if (OnGetHintSize)
    OnGetHintSize(this, node, column, r);
}

void TBaseBraxelTree::DoDrawHint(TVantrelDrawingCanvas& canvas, PBraxelNode node, const TBxRect& r,
                                 TColumnIndex column)
{
  if (OnDrawHint)
    OnDrawHint(this, canvas, node, r, column);
}

// ---- The draw tree ------------------------------------------------------------------

int32_t TCustomBraxelDrawTree::DoGetNodeWidth(PBraxelNode node, TColumnIndex column, TVantrelDrawingCanvas* canvas)
{
  int32_t width = 2 * TextMargin;
  if (OnGetNodeWidth)
    OnGetNodeWidth(this, canvas ? *canvas : MeasureCanvas(), node, column, width);
  return width;
}

TBxPoint TCustomBraxelDrawTree::GetCellContentMargin(PBraxelNode node, TColumnIndex column, int kind,
                                                     TVantrelDrawingCanvas* canvas)
{
  TBxPoint margin;
  if (OnGetCellContentMargin)
    OnGetCellContentMargin(this, canvas ? *canvas : MeasureCanvas(), node, column, kind, margin);
  return margin;
}

std::string TCustomBraxelDrawTree::DoGetNodeHint(PBraxelNode node, TColumnIndex column,
                                                 TBxTooltipLineBreakStyle& lineBreakStyle)
{
  std::string text;
  if (DoGetHintKind(node, column) == vhkText && OnGetHint)
    OnGetHint(this, node, column, lineBreakStyle, text);
  return text;
}

void TCustomBraxelDrawTree::DoPaintNode(TCellPaintInfo& info)
{
  if (OnDrawNode)
    OnDrawNode(this, info);
}

// ---- Scroll bar options ----------------------------------------------------------------

void TScrollBarOptions::SetAlwaysVisible(bool value)
{
  if (value == FAlwaysVisible)
    return;
  FAlwaysVisible = value;
  if (Owner)
    Owner->ScrollBarOptionsChanged();
}

void TScrollBarOptions::SetScrollBars(TScrollStyle value)
{
  if (value == FScrollBars)
    return;
  FScrollBars = value;
  if (Owner)
    Owner->ScrollBarOptionsChanged();
}

bool TScrollBarOptions::Allows(TBxScrollBar bar) const
{
  switch (FScrollBars) {
  case ssBoth:
  case ssAutoBoth:
    return true;
  case ssHorizontal:
  case ssAutoHorizontal:
    return bar == sbHorizontal;
  case ssVertical:
  case ssAutoVertical:
    return bar == sbVertical;
  default:
    return false;
  }
}

void TScrollBarOptions::Assign(const TScrollBarOptions& source)
{
  if (&source == this)
    return;
  FHorizontal = source.FHorizontal;
  FVertical = source.FVertical;
  ScrollBarStyle = source.ScrollBarStyle;
  const bool changed = FAlwaysVisible != source.FAlwaysVisible || FScrollBars != source.FScrollBars;
  FAlwaysVisible = source.FAlwaysVisible;
  FScrollBars = source.FScrollBars;
  if (changed && Owner)
    Owner->ScrollBarOptionsChanged();
}

void TBaseBraxelTree::ShowScrollBar(TBxScrollBar bar, bool show)
{
  const uint8_t want = show ? 2 : 1;
  if (ScrollBarState[bar] == want)
    return;
  ScrollBarState[bar] = want;
  DoShowScrollBar(bar, show);
}

void TBaseBraxelTree::DoShowScrollBar(TBxScrollBar bar, bool show)
{
  if (OnShowScrollBar)
    OnShowScrollBar(this, bar, show);
}

// ---- Column widths -------------------------------------------------------------------

int32_t TBaseBraxelTree::GetMaxColumnWidth(TColumnIndex column, bool useSmartColumnWidth)
{
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (OperationCanceled())
    return cols.IsValidColumn(column) ? cols.At(column).Width() : 0;
  StartOperation(okGetMaxColumnWidth);
  TScopeExit end{[this] { EndOperation(okGetMaxColumnWidth); }};
  if (FHeader->OnBeforeGetMaxColumnWidth)
    FHeader->OnBeforeGetMaxColumnWidth(FHeader.get(), column, useSmartColumnWidth);
  PBraxelNode node = nullptr, stop = nullptr;
  if (useSmartColumnWidth) {
    node = TopNode();
    if (PBraxelNode bottom = BottomNode())
      stop = GetNextVisible(bottom);
  } else {
    node = GetFirstVisible();
  }
  const TBxPaintOptions po = Options->PaintOptions();
  const bool main = !FHeader->UseColumns() || column == FHeader->MainColumn();
  const bool fixedIndent = po.Contains(toFixedIndent);
  int32_t indent = 0;
  if (main && node)
    indent = fixedIndent ? Indent
                         : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  // Once a row of the walk showed a normal image, the others keep room for one.
  bool imageSeen = false;
  int32_t imageWidth = 0;
  int32_t widest = 0;
  while (node && node != stop && !OperationCanceled()) {
    widest = std::max(widest, CellWidth(node, column, main, indent, imageSeen, imageWidth));
    PBraxelNode next = GetNextVisible(node);
    if (main && !fixedIndent && next)
      indent += (static_cast<int32_t>(GetNodeLevel(next)) - static_cast<int32_t>(GetNodeLevel(node))) * Indent;
    node = next;
  }
  if (po.Contains(toShowVertGridLines))
    ++widest;
  if (FHeader->OnAfterGetMaxColumnWidth)
    FHeader->OnAfterGetMaxColumnWidth(FHeader.get(), column, widest);
  return widest;
}

int32_t TBaseBraxelTree::CellWidth(PBraxelNode node, TColumnIndex column, bool main, int32_t indent, bool& imageSeen,
                                   int32_t& imageWidth)
{
  // What painting puts before the text: the margin, the indent, the check
  // box, the state image and the normal image, each with 2 px after it.
  int32_t left = indent + Margin;
  if (main && Options->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone)
    left += CheckBoxSize() + 2;
  TCellPaintInfo info;
  info.Node = node;
  info.Column = column;
  if (Images) {
    GetImageInfo(info, ikNormal, 0, Images);
    if (info.ImageInfo[0].Index >= 0 && info.ImageInfo[0].Images) {
      TBxImageList* list = info.ImageInfo[0].Images;
      int32_t w, h;
      list->ScaledSize(list == Images ? ImagesWidth : list == StateImages ? StateImagesWidth : 0, w, h);
      imageWidth = w;
      imageSeen = true;
    }
    if (imageSeen)
      left += imageWidth + 2;
  }
  if (StateImages) {
    GetImageInfo(info, ikState, 1, StateImages);
    if (info.ImageInfo[1].Index >= 0) {
      int32_t w, h;
      StateImages->ScaledSize(StateImagesWidth, w, h);
      left += w + 2;
    }
  }
  return left + DoGetNodeWidth(node, column) + DoGetNodeExtraWidth(node, column) +
         GetCellContentMargin(node, column, 0).X;
}

int32_t TBaseBraxelTree::GetNodeColumnWidth(PBraxelNode node, TColumnIndex column)
{
  if (!node || node == Root)
    return 0;
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  const TBxPaintOptions po = Options->PaintOptions();
  const bool main = !FHeader->UseColumns() || column == FHeader->MainColumn();
  int32_t indent = 0;
  if (main)
    indent = po.Contains(toFixedIndent)
                 ? Indent
                 : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  bool imageSeen = false;
  int32_t imageWidth = 0;
  return CellWidth(node, column, main, indent, imageSeen, imageWidth) +
         (po.Contains(toShowVertGridLines) ? 1 : 0);
}

void TBaseBraxelTree::DoColumnResize(TColumnIndex column)
{
  if (!HandleAllocated() || Destroying)
    return;
  // Rows that wrap their text are measured again for the new width.
  if (AnyMultiline)
    ForEachNoInit([](PBraxelNode n) {
      if (n->States.Contains(vsInitialized) && n->States.Contains(vsMultiline))
        n->States.Exclude(vsHeightMeasured);
    });
  UpdateHorizontalScrollBar(true);
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (cols.IsValidColumn(column)) {
    const int32_t bottom = ClientHeight() + HeaderHeightVisible();
    if (Options->AutoOptions().Contains(toAutoSpanColumns)) {
      InvalidateWindowRect(TBxRect::Make(0, 0, ClientWidth(), bottom));
    } else {
      int32_t left, right;
      cols.GetColumnBounds(column, left, right);
      InvalidateWindowRect(RightToLeft ? TBxRect::Make(0, 0, right, bottom)
                                       : TBxRect::Make(left, 0, ClientWidth(), bottom));
    }
    TColumnIndex first = column;
    if (!cols.At(column).GroupText.empty())
      for (TColumnIndex c = cols.GetFirstVisibleColumn(); c >= 0; c = cols.GetNextVisibleColumn(c))
        if (cols.At(c).GroupText == cols.At(column).GroupText) {
          first = c;
          break;
        }
    FHeader->Invalidate(first, true);
  }
  if (!cols.Resizing() && FHeader->OnColumnResize)
    FHeader->OnColumnResize(FHeader.get(), column);
}

void TBaseBraxelTree::ToggleColumnCheckState(TColumnIndex column)
{
  TBraxelTreeColumns& cols = FHeader->Columns();
  if (!cols.IsValidColumn(column))
    return;
  TBraxelTreeColumn& c = cols[column];
  c.SetCheckState(NextCheckState(c.CheckType, c.CheckState));
}

int32_t TBaseBraxelTree::GetMaxRightExtend()
{
  PBraxelNode node = TopNode();
  if (!node)
    return 0;
  const TBxPaintOptions po = Options->PaintOptions();
  const bool fixedIndent = po.Contains(toFixedIndent);
  int32_t indent = fixedIndent
                       ? Indent
                       : static_cast<int32_t>(GetNodeLevel(node) + (po.Contains(toShowRoot) ? 1 : 0)) * Indent;
  int32_t images = 0;
  if (StateImages) {
    int32_t w, h;
    StateImages->ScaledSize(StateImagesWidth, w, h);
    images += w + 2;
  }
  if (Images) {
    int32_t w, h;
    GetNodeImageSize(node, w, h);
    images += w + 2;
  }
  const bool checks = Options->MiscOptions().Contains(toCheckSupport);
  int64_t rows = 0;
  int32_t widest = 0;
  while (node && rows <= ClientHeight()) {
    int32_t x = indent + images + (checks && node->CheckType != ctNone ? CheckBoxSize() + 2 : 0);
    widest = std::max(widest, x + DoGetNodeWidth(node, NoColumn) + DoGetNodeExtraWidth(node, NoColumn));
    rows += node->NodeHeight;
    PBraxelNode next = GetNextVisible(node);
    if (next && !fixedIndent)
      indent += (static_cast<int32_t>(GetNodeLevel(next)) - static_cast<int32_t>(GetNodeLevel(node))) * Indent;
    node = next;
  }
  return widest + Margin;
}

void TBaseBraxelTree::SetRightToLeft(bool value)
{
  if (value == RightToLeft)
    return;
  RightToLeft = value;
  TBraxelTreeColumns& cols = FHeader->Columns();
  for (size_t i = 0; i < cols.Count(); ++i) {
    TBraxelTreeColumn& c = cols[static_cast<TColumnIndex>(i)];
    if (c.Options.Contains(coParentBidiMode))
      c.RightToLeft = value;
  }
  if (Options->AutoOptions().Contains(toAutoBidiColumnOrdering))
    cols.ReorderColumns(value);
  // The same offset reads from the other end now; the bar follows.
  UpdateHorizontalScrollBar(false);
  FHeader->Invalidate(NoColumn);
  Invalidate();
}

void TBaseBraxelTree::AutoScale()
{
  if (!HandleAllocated() || !Options->AutoOptions().Contains(toAutoChangeScale))
    return;
  TVantrelDrawingCanvas& canvas = MeasureCanvas();
  SetCanvasFont(canvas, Font);
  TVantrelTextExtent e;
  canvas.MeasureText(e, "Tg", 0, 0, MakeTreeTextOptions(taLeftJustify, false, false));
  const auto height = static_cast<uint32_t>(std::ceil(e.Height));
  if (height > DefaultHeight)
    SetDefaultNodeHeight(height);
}

void TBaseBraxelTree::ChangeScale(int32_t m, int32_t d)
{
  if (m == d || d == 0 || !Options->AutoOptions().Contains(toAutoChangeScale))
    return;
  SetDefaultNodeHeight(static_cast<uint32_t>(MulDiv(static_cast<int32_t>(DefaultHeight), m, d)));
  FHeader->ScaleByRatio(m, d);
}

void TBaseBraxelTree::DoAutoAdjustLayout(double x, double y)
{
  if (x <= 0 || y <= 0)
    return;
  auto scaled = [](int64_t v, double f) { return static_cast<int32_t>(std::nearbyint(static_cast<double>(v) * f)); };
  // The font's resolution follows the screen first, so that the defaults
  // below are those of the new resolution.
  PixelsPerInch = std::max(1, scaled(PixelsPerInch, y));
  Font.PixelsPerInch = PixelsPerInch;
  FHeader->SetPixelsPerInch(PixelsPerInch);
  BeginUpdate();
  TScopeExit end{[this] { EndUpdate(); }};
  if (static_cast<int32_t>(DefaultHeight) != Scale(25)) {
    std::vector<PBraxelNode> nodes;
    ForEachNoInit([&](PBraxelNode n) { nodes.push_back(n); });
    for (PBraxelNode n : nodes)
      SetNodeHeight(n, static_cast<uint32_t>(std::max(1, scaled(n->NodeHeight, y))));
    SetDefaultNodeHeight(static_cast<uint32_t>(std::max(1, scaled(DefaultHeight, y))));
  }
  if (Indent != Scale(18))
    Indent = scaled(Indent, y);
  if (Margin != Scale(4))
    Margin = scaled(Margin, x);
  if (TextMargin != Scale(4))
    TextMargin = scaled(TextMargin, x);
  if (SelectionCurveRadius != 0)
    SelectionCurveRadius = static_cast<uint32_t>(scaled(SelectionCurveRadius, x));
  if (DragHeight != Scale(350))
    DragHeight = scaled(DragHeight, y);
  if (DragWidth != Scale(200))
    DragWidth = scaled(DragWidth, x);
  FHeader->ScaleByFactors(x, y);
}

void TBaseBraxelTree::Assign(const TBaseBraxelTree& source)
{
  if (&source == this || Options->MiscOptions().Contains(toReadOnly))
    return;
  AutoScrollDelay = source.AutoScrollDelay;
  AutoScrollInterval = source.AutoScrollInterval;
  SetRightToLeft(source.RightToLeft);
  ChangeDelay = source.ChangeDelay;
  CheckImageKind = source.CheckImageKind;
  Color = source.Color;
  Colors = source.Colors;
  SetDefaultNodeHeight(source.DefaultHeight);
  DefaultPasteMode = source.DefaultPasteMode;
  Enabled = source.Enabled;
  Font = source.Font;
  FHeader->Assign(*source.FHeader);
  HintMode = source.HintMode;
  HotCursor = source.HotCursor;
  Images = source.Images;
  Indent = source.Indent;
  Margin = source.Margin;
  NodeAlignment = source.NodeAlignment;
  SetNodeDataSize(source.DataSize);
  source.Options->AssignTo(*Options);
  SetRootNodeCount(source.RootNodeCount());
  FScrollBarOptions.Assign(source.FScrollBarOptions);
  Hint = source.Hint;
  StateImages = source.StateImages;
  SelectionCurveRadius = source.SelectionCurveRadius;
  SelectionBlendFactor = source.SelectionBlendFactor;
  EmptyListMessage = source.EmptyListMessage;
  ImagesWidth = source.ImagesWidth;
  StateImagesWidth = source.StateImagesWidth;
  UpdateScrollBars(true);
  Invalidate();
}

void TBaseBraxelTree::DoEndDrag(void* target, int32_t x, int32_t y)
{
  if (OnEndDrag)
    OnEndDrag(this, target, x, y);
  FinishDrag();
}

std::string TBaseBraxelTree::DoGetImageText(PBraxelNode node, TBxImageKind kind, TColumnIndex column)
{
  std::string text;
  if (OnGetImageText)
    OnGetImageText(this, node, kind, column, text);
  return text;
}
