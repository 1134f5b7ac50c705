/*
 * Keeps a node tree's settings, running totals and state flags consistent with one another. Option
 * setters store a new set, then tell the owning tree, which compares it with the old one and
 * corrects totals, selection or cache. Height and count changes climb from a node through its
 * parents to the hidden root, whose total yields the scroll range. BeginUpdate and EndUpdate nest;
 * while they are open, change notifications are only recorded, and the outermost EndUpdate
 * delivers them after it has invalidated the cache. Validation flags live in atomic bits shared
 * with the worker thread, the other states under StateLock.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Core.Internal.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Rounds to nearest, with halves going away from zero: 25 * 144 / 96 is 37.5 and gives 38, and
// -37.5 gives -38. The product is formed in 64 bits so that it cannot overflow before the
// division. The denominator must not be zero.
int MulDiv(int value, int numerator, int denominator)
{
  int64_t p = static_cast<int64_t>(value) * numerator;
  int64_t half = denominator / 2;
  return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

} // namespace

// ---- Options -----------------------------------------------------------------

void TCustomBraxelTreeOptions::SetPaintOptions(TBxPaintOptions value)
{
  // Only the switch from off to on pulls toShowRoot in; once toFixedIndent is set, a later call
  // may drop toShowRoot again. This precedes the equality test so that the set compared is the one
  // that would be stored.
  if (value.Contains(toFixedIndent) && !Paint.Contains(toFixedIndent))
    value.Include(toShowRoot);
  if (value == Paint)
    return;
  // OptionsChanged reads the new options back from this object and gets the old ones as arguments,
  // so the field has to be assigned before the call.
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
  // Handing over the current sets as the old ones means that no comparison in OptionsChanged finds
  // a difference; what remains is the repaint.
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

// Goes through the setters rather than the fields, so the destination's own tree reacts to each
// set that differs.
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
  // The destination may be a plain option object without string options; then just the common sets
  // are copied.
  if (auto* s = dynamic_cast<TStringTreeOptions*>(&dest))
    s->SetStringOptions(Strings);
  TCustomBraxelTreeOptions::AssignTo(dest);
}

// ---- Construction --------------------------------------------------------------

namespace {

// The four validation states live in their own atomic bits, which the
// worker thread reads and writes; the rest of the set is the GUI's.
constexpr TBraxelTreeState ValidationStates[4] = {tsStopValidation, tsUseCache, tsValidating, tsValidationNeeded};

// Bit i stands for ValidationStates[i], so 1 is tsStopValidation, 2 tsUseCache, 4 tsValidating and
// 8 tsValidationNeeded. The worker code uses these numbers as literals, so the order of the array
// must not change. A set of tsUseCache and tsValidationNeeded becomes 2 | 8 = 10.
uint8_t ValidationBitsOf(TBraxelTreeStates s)
{
  uint8_t bits = 0;
  for (int i = 0; i < 4; ++i)
    if (s.Contains(ValidationStates[i]))
      bits |= uint8_t(1u << i);
  return bits;
}

// Applied before anything is merged into States, so that the plain set never holds a second, stale
// copy of a flag the worker may change.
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

// A resolution of zero or less falls back to 96. PixelsPerInch is set in the initialiser because
// each Scale call in the body depends on it.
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
  // The root must come from the C allocator: AllocateInternalDataArea resizes it with realloc and
  // the destructor releases it with free. Zeroed memory also leaves it without parent and
  // children.
  Root = static_cast<PBraxelNode>(std::calloc(1, sizeof(TBraxelNode)));
  if (!Root)
    throw std::bad_alloc();
  Root->PrevSibling = Root;
  Root->NextSibling = Root;
  Root->States = {vsInitialized, vsExpanded, vsHasChildren, vsVisible};
  // A node's total includes the node itself, so 1 on the root means an empty tree.
  Root->TotalCount = 1;
  Root->NodeHeight = static_cast<uint16_t>(DefaultHeight);
  Root->TotalHeight = DefaultHeight;
  Root->Align = 50;
  UpdateVerticalRange();
}

TBaseBraxelTree::~TBaseBraxelTree()
{
  *SelfToken = nullptr;
  // Has to come before Clear: it takes the tree off the worker and waits, so no background walk
  // can still be reading nodes that are about to be freed.
  ReleaseValidationWorker(this);
  // From here on the update brackets raise no OnUpdating event and EndUpdate skips its closing
  // work; no new revalidation is queued either.
  Destroying = true;
  TBxMiscOptions misc = Options->MiscOptions();
  misc.Exclude(toReadOnly);
  Options->SetMiscOptions(misc);
  Clear();
  std::free(Root);
}

int TBaseBraxelTree::Scale(int value96) const
{
  return MulDiv(value96, PixelsPerInch, 96);
}

// Reserves extra bytes behind the node record and returns their offset from the start of a node.
// Successive calls stack up, each area starting where the previous one ended.
size_t TBaseBraxelTree::AllocateInternalDataArea(size_t size)
{
  // Nodes that exist have their blocks: their data would move under them.
  if (Root->TotalCount > 1)
    throw EBraxelTreeError("The internal data area can only grow while the tree has no nodes.");
  // Rounded up to a multiple of 8 so that the next area's offset keeps that step: 5 becomes 8, 8
  // stays 8, 13 becomes 16.
  size = (size + 7) & ~size_t(7);
  size_t offset = sizeof(TBraxelNode) + InternalSize;
  auto* grown = static_cast<PBraxelNode>(std::realloc(Root, offset + size));
  if (!grown)
    throw std::bad_alloc();
  // realloc leaves the added bytes undefined, while the rest of the root started out zeroed.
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
  // Raised only once the block has grown; after a failed realloc the old root and the old size are
  // still valid together.
  InternalSize += static_cast<uint32_t>(size);
  return offset;
}

void TBaseBraxelTree::SetDefaultNodeHeight(uint32_t value)
{
  InterruptValidation();
  // Zero asks for the standard height, 25 units scaled to the current resolution.
  if (value == 0)
    value = static_cast<uint32_t>(Scale(25));
  if (value == DefaultHeight)
    return;
  // Signed, because the height may shrink: from 25 to 18 the difference is -7. Only the root's own
  // height and total move by it; existing nodes keep their heights.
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
  // The density value indexes the table, so it must be 0, 1 or 2. At 144 pixels per inch the
  // heights 18, 24 and 30 become 27, 36 and 45.
  uint32_t h = static_cast<uint32_t>(Scale(heights[value]));
  BeginUpdate();
  // Closes the bracket on an exception too. On the normal path it runs after the last line of the
  // method, so EndUpdate works with the finished heights.
  TScopeExit end{[this] { EndUpdate(); }};
  ForEachNoInit([&](PBraxelNode n) {
    if (n->NodeHeight == h)
      return;
    int64_t diff = static_cast<int64_t>(h) - n->NodeHeight;
    n->NodeHeight = static_cast<uint16_t>(h);
    // The height of a filtered-out row is in no total, so only its NodeHeight changes.
    // OptionsChanged adds that new height should filtered rows be shown later.
    if (!IsEffectivelyFiltered(n))
      AdjustTotalHeight(n, diff, true);
  });
  // The total must move with the root's own height, since UpdateVerticalRange subtracts that
  // height from the total again.
  Root->TotalHeight = static_cast<uint32_t>(Root->TotalHeight + (static_cast<int64_t>(h) - Root->NodeHeight));
  Root->NodeHeight = static_cast<uint16_t>(h);
  DefaultHeight = h;
  UpdateVerticalRange();
  InvalidateCache();
}

// Changing the size discards the nodes. The same number of top-level nodes is created again, but
// deeper levels and node data are lost. Negative sizes are all stored as -1.
void TBaseBraxelTree::SetNodeDataSize(int32_t value)
{
  if (value < 0)
    value = -1;
  if (value == DataSize)
    return;
  // Read before Clear, which empties the root.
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
  // The option follows the duration: zero switches animated toggling off, any other value switches
  // it on, whatever was set before.
  a.Set(toAnimatedToggle, value != 0);
  Options->SetAnimationOptions(a);
}

TBraxelTreeStates TBaseBraxelTree::TreeStates() const
{
  // Joins the locked set with a snapshot of the atomic bits; the worker may change those right
  // after the load.
  std::lock_guard<std::mutex> lock(StateLock);
  return States + ValidationStatesOf(ValidationBits.load(std::memory_order_acquire));
}

// Expects the new options to be stored already; the arguments are the former sets. A caller with
// nothing to report for a set passes its current value.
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
      // FullyVisible ignores the filter, so it gives the same answer in both directions. Of three
      // filtered nodes, one of them under a collapsed parent, only two change the visible count.
      if (FullyVisible(n))
        Visible += shown ? 1 : -1;
      int64_t h = n->NodeHeight;
      AdjustTotalHeight(n, shown ? h : -h, true);
    });
  }
  TBxSelectionOptions sel = Options->SelectionOptions();
  // Switching multiple selection either way, or tightening a constraint, may leave a selection
  // that the new rules forbid. Loosening a constraint keeps it.
  if (sel.Contains(toMultiSelect) != oldSelection.Contains(toMultiSelect) ||
      (sel.Contains(toLevelSelectConstraint) && !oldSelection.Contains(toLevelSelectConstraint)) ||
      (sel.Contains(toSiblingSelectConstraint) && !oldSelection.Contains(toSiblingSelectConstraint)))
    ClearSelection();
  if (paint.Contains(toChildrenAbove) != oldPaint.Contains(toChildrenAbove)) {
    InvalidateCache();
    // Inside an update bracket this is left to EndUpdate, which validates anyway.
    if (Updates == 0)
      ValidateCache();
  }
  if (HandleAllocated())
    Invalidate();
}

// ---- Totals ------------------------------------------------------------------

void TBaseBraxelTree::AdjustTotalCount(PBraxelNode node, int64_t value, bool relative)
{
  // An absolute value is turned into a difference: a total of 3 set to 5 adds 2 to the node and to
  // each ancestor up to the root. Unlike heights, counts climb regardless of visibility or
  // expansion.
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
      // Climbing stops at a hidden node or below a collapsed parent, because a parent's total
      // holds only what it currently shows. The node where it stops has already been updated. The
      // root test must precede the parent access, as the root has no parent.
      if (!n->States.Contains(vsVisible) || n == Root || !n->Parent->States.Contains(vsExpanded))
        break;
      n = n->Parent;
    }
  }
  UpdateVerticalRange();
}

void TBaseBraxelTree::UpdateVerticalRange()
{
  // The total never falls below one default row. With a root row of 25, four rows of 25 and a
  // bottom space of 10, the range is 125 + 10 - 25 = 110.
  if (Root->TotalHeight < DefaultHeight)
    Root->TotalHeight = DefaultHeight;
  Range = static_cast<int64_t>(Root->TotalHeight) + Bottom - Root->NodeHeight;
}

uint32_t TBaseBraxelTree::CountVisibleChildren(PBraxelNode node) const
{
  if (!node->States.Contains(vsExpanded))
    return 0;
  uint32_t count = 0;
  // A hidden child cuts off its whole branch, whereas a filtered child counts as 0 but its
  // children are still counted. The node passed in is not part of the result.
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
  // Looks at the node alone; whether its ancestors are expanded is the business of FullyVisible.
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
  // The node must be linked below the root, which ends this loop. Its own expansion does not
  // matter, only that of its ancestors.
  for (PBraxelNode p = node->Parent; p != Root; p = p->Parent)
    if (!p->States.Contains(vsExpanded) || !p->States.Contains(vsVisible))
      return false;
  return true;
}

bool TBaseBraxelTree::IsVisible(PBraxelNode node)
{
  if (!node)
    node = Root;
  // Initialisation comes first because it can decide the visible flag. This query can therefore
  // change the node, unlike the NoInit walks.
  if (!node->States.Contains(vsInitialized))
    InitNode(node);
  return node->States.Contains(vsVisible);
}

// ---- Update brackets -------------------------------------------------------------

void TBaseBraxelTree::BeginUpdate()
{
  // Raised before the counter moves, so only the outermost call reports usBegin.
  if (!Destroying && OnUpdating)
    OnUpdating(this, Updates == 0 ? usBegin : usUpdate);
  ++Updates;
  DoStateChange({tsUpdating});
}

void TBaseBraxelTree::EndUpdate()
{
  // A surplus call leaves the counter at zero, and the tsUpdating test below keeps it from
  // repeating the closing work.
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
    // Delivers what StructureChange and Change merely recorded during the bracket: three calls of
    // Change lead to one OnChange, for the last node.
    if (s.Contains(tsStructureChangePending))
      DoStructureChange(LastStructureChanged, LastReason);
    // The states are read afresh because the structure event's handler may have altered them.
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
  // The event comes before the change and only if there is one: a state to enter that is not set
  // yet, or a state to leave that is set.
  if (OnStateChange && !((enter - current) + (current * leave)).Empty())
    OnStateChange(this, enter, leave);
  uint8_t in = ValidationBitsOf(enter), out = ValidationBitsOf(leave);
  // Atomic or/and operations are needed even under the lock, since the worker changes these bits
  // without taking it.
  if (in)
    ValidationBits.fetch_or(in, std::memory_order_acq_rel);
  if (out)
    ValidationBits.fetch_and(uint8_t(~out), std::memory_order_acq_rel);
  States = (States + WithoutValidation(enter)) - WithoutValidation(leave);
}

// Takes no lock and raises no event, which lets the worker thread call it. Bits are set before
// others are cleared, so a reader in between may see both the old and the new state, but not
// neither.
void TBaseBraxelTree::WorkerStateChange(uint8_t enter, uint8_t leave)
{
  if (enter)
    ValidationBits.fetch_or(enter, std::memory_order_acq_rel);
  if (leave)
    ValidationBits.fetch_and(uint8_t(~leave), std::memory_order_acq_rel);
}

void TBaseBraxelTree::Change(PBraxelNode node)
{
  // A further change while one is pending restarts the delay, so a burst ends in a single event
  // that carries the latest node.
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
  // The first reason is kept, and any further one other than crIgnore turns it into crAccumulated,
  // even if both are equal. DoStructureChange resets it to crIgnore.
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
  // Callers may arrive here directly, so a tick still waiting is cancelled to avoid reporting the
  // same change twice.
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
    // One timer serves two phases: the first tick ends the waiting period and restarts the timer
    // at the scrolling interval, later ticks just scroll a step.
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
  // Only the outermost operation clears the flag; a nested one must not wipe out a cancellation of
  // the operation around it.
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
  // The result tells whether a handler was asked, not whether it changed the count.
  if (!OnInitChildren)
    return false;
  OnInitChildren(this, node, count);
  return true;
}

int32_t TBaseBraxelTree::DoGetNodeDataSize()
{
  // Nodes get 8 bytes of data unless the handler says otherwise.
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
  // Without a handler all nodes compare as equal.
  int32_t result = 0;
  if (OnCompareNodes)
    OnCompareNodes(this, node1, node2, column, result);
  return result;
}

void TBaseBraxelTree::SetRightToLeft(bool value)
{
  if (value == RightToLeft)
    return;
  RightToLeft = value;
  TBraxelTreeColumns& cols = FHeader->Columns();
  for (size_t i = 0; i < cols.Count(); ++i) {
    TBraxelTreeColumn& c = cols[static_cast<TColumnIndex>(i)];
    // Columns without coParentBidiMode keep their own direction.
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
  // Rounded up so that a fraction of a pixel is not cut off: 20.3 gives 21. The default height
  // only ever grows here.
  const auto height = static_cast<uint32_t>(std::ceil(e.Height));
  if (height > DefaultHeight)
    SetDefaultNodeHeight(height);
}

void TBaseBraxelTree::ChangeScale(int32_t m, int32_t d)
{
  // The ratio is m to d, so equal values change nothing and a zero divisor is refused.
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
  // Compared with the default at the new resolution: a value that already equals it is left alone,
  // anything else is scaled. Going from 96 to 144, an indent of 18 differs from 27 and becomes 27,
  // while one of 27 stays.
  if (static_cast<int32_t>(DefaultHeight) != Scale(25)) {
    // The nodes are collected first, so that no height is changed while the walk is under way.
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

// Copies settings and the number of top-level nodes, but neither node contents nor event handlers.
// A read-only target is left as it is.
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
  // Precedes SetRootNodeCount because a different data size clears the target's nodes and would
  // otherwise build the new ones twice.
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
