/*
 * Tracks a drag across the tree, as target and as source. Each move may scroll the view, finds the
 * row under the pointer and keeps it with the drop mode in DropTargetNode and LastDropMode, which
 * the drop handler later relies on. Staying on a row with children can expand it through
 * ExpandTimer. On the source side BeginDrag fills DragNodes, and FinishDrag empties it and clears
 * the drag states.
 */
#include "Braxel/Braxel.Core.h"

#include "Braxel/Braxel.Header.h"

#include <algorithm>
#include <exception>

// ---- Drag and drop ------------------------------------------------------------------

TDropMode TBaseBraxelTree::DetermineDropMode(TBxPoint p, const THitInfo& hitInfo, const TBxRect& r)
{
  if (!hitInfo.HitNode)
    return dmNowhere;
  THitPositions hp = hitInfo.HitPositions;
  if (hp.Contains(hiOnNormalIcon) || hp.Contains(hiOnStateIcon) || hp.Contains(hiOnItemLabel) ||
      !Options->PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  // The middle of the row decides: for a row from 100 to 120, a pointer at 109 gives dmAbove and
  // one at 110 gives dmBelow.
  return (r.Top + r.Bottom) / 2 > p.Y ? dmAbove : dmBelow;
}

int32_t TBaseBraxelTree::HandleDragOver(void* source, TShiftState shift, TBxDragState state, TBxPoint p)
{
  try {
    ScrollDirections = GetScrollDirections(p.X, p.Y);
    if (ScrollDirections) {
      int32_t dx = 0, dy = 0,
              v = std::min<int32_t>(ClientHeight(), static_cast<int32_t>(FScrollBarOptions.VerticalIncrement()));
      if ((ScrollDirections & 2) && OffsetY() != 0)
        dy = v;
      // The offset is negative once scrolled, so the end is reached when client height minus
      // offset equals the range, as with 200 + 800 = 1000.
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
      // NodeTop counts from the start of the content; offset and header height turn it into a
      // client position, for example 300 - 250 + 20 = 70.
      int64_t top = NodeTop(hi.HitNode) + OffsetY() + HeaderHeightVisible();
      r = TBxRect::Make(0, static_cast<int32_t>(top), ClientWidth(),
                        static_cast<int32_t>(top + hi.HitNode->NodeHeight));
    }
    TDropMode mode = DetermineDropMode(p, hi, r);
    // Repainting waits for a new target or mode, and the expand delay starts again only for a new
    // target, so moving within one row does not postpone the expansion.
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
  // Leaving swaps tsDragging for tsDragFinished, by which FinishDrag still recognises the drag.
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
  // Saved before the leave branch clears DropTargetNode, because DragDrop takes its target from
  // here.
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
  // The test for a collapsed node matters, since ToggleNode would close one that is already open.
  if (DropTargetNode && DropTargetNode->States.Contains(vsHasChildren) && !Expanded(DropTargetNode))
    ToggleNode(DropTargetNode);
}

void TBaseBraxelTree::BeginDrag(PBraxelNode node, int32_t x, int32_t y)
{
  DoStateChange({tsDragPending});
  DragNodes.clear();
  for (PBraxelNode n = GetFirstSelected(); n; n = GetNextSelected(n))
    DragNodes.push_back(n);
  // With nothing selected, the node under the drag travels alone.
  if (DragNodes.empty())
    DragNodes.push_back(node);
  if (OnStartDrag)
    OnStartDrag(this, node, x, y);
}

void TBaseBraxelTree::FinishDrag()
{
  // The states are copied first because the button to release is worked out from them after the
  // drag states are cleared.
  TBraxelTreeStates st = TreeStates();
  DragNodes.clear();
  if (!st.Contains(tsDragging) && !st.Contains(tsDragFinished) && !st.Contains(tsDragPending))
    return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragFinished, tsDragPending});
  TBxMouseButton b = st.Contains(tsRightButtonDown) ? mbRight : st.Contains(tsMiddleButtonDown) ? mbMiddle : mbLeft;
  WMButtonUp(b, {}, LastMousePos.X, LastMousePos.Y);
}

void TBaseBraxelTree::DoEndDrag(void* target, int32_t x, int32_t y)
{
  // The handler runs before FinishDrag empties DragNodes.
  if (OnEndDrag)
    OnEndDrag(this, target, x, y);
  FinishDrag();
}
