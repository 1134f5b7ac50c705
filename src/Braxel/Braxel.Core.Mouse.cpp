/*
 * Turns mouse input into changes of the tree: selection, focus, check marks, row heights, dragging
 * and scrolling. The window handlers for buttons and moves offer the event to the header first,
 * then hit test the point and act on the result. A press often just records a pending state with
 * its data; WMMouseMove turns pending states into running ones and HandleMouseUp settles them, so
 * the state flags are the link between the calls. Points arrive in window coordinates with the
 * header included; tree positions are found by subtracting the header height and OffsetY, which
 * goes from 0 downwards as the tree scrolls.
 */
#include "Braxel/Braxel.Core.h"

#include "Braxel/Braxel.Core.Internal.h"
#include "Braxel/Braxel.Header.h"

#include <algorithm>
#include <cstdlib>

using BraxelCoreInternal::NormalizedRect;

// ---- Mouse -------------------------------------------------------------------------------

void TBaseBraxelTree::WMButtonDown(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  // Indexed by the button value, so the order here has to follow the enumerators: left, right,
  // middle.
  static const TBraxelTreeState Down[] = {tsLeftButtonDown, tsRightButtonDown, tsMiddleButtonDown};
  // Set before the header sees the press, so the flag is raised even when the header or the
  // options below swallow the click; WMButtonUp takes it back on each of its paths.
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
  // A release taken by the header clears just the button flag; pending selection or check states
  // are left as they are.
  if (FHeader->HandleMouseUp(button, shift, x, y)) {
    static const TBraxelTreeState Down[] = {tsLeftButtonDown, tsRightButtonDown, tsMiddleButtonDown};
    DoStateChange({}, {Down[button]});
    return;
  }
  if (button == mbLeft) {
    // The height was already applied move by move in WMMouseMove, so ending the tracking needs no
    // commit.
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
    HeightTrackNode = nullptr;
  } else if (button == mbMiddle) {
    DoStateChange({}, {tsMiddleButtonDown});
    // WMButtonDown started nothing for such a press, so there is nothing for HandleMouseUp to
    // settle.
    if (!so.Contains(toMiddleClickSelect))
      return;
  } else {
    DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  }
  THitInfo hi;
  GetHitInfoAt(x, y, true, hi);
  // A right click that may not select skips HandleMouseUp but can still ask for a popup menu
  // below.
  if (button != mbRight || so.Contains(toRightClickSelect))
    HandleMouseUp(shift, hi);
  // Asked after HandleMouseUp, so the handler sees the settled selection. The flag stays up after
  // this method; the next right release that the header does not take clears it above.
  if (button == mbRight && OnGetPopupMenu && OnGetPopupMenu(this, hi.HitNode, hi.HitColumn, TBxPoint{x, y}))
    DoStateChange({tsPopupMenuShown});
}

void TBaseBraxelTree::WMButtonDblClick(TBxMouseButton button, TShiftState shift, int32_t x, int32_t y)
{
  static const TBraxelTreeState Dbl[] = {tsLeftDblClick, tsRightDblClick, tsMiddleDblClick};
  if (FHeader->HandleDblClick(button, shift, x, y))
    return;
  // Raised just for the duration of the handling, so that event handlers called from it can tell a
  // double click from a press.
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

// Works from the most specific target to the least: row splitter, expand button and check box each
// end the press early; after them come the rubber band, the selection, the focus and finally a
// possible drag.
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
  // Picks the column that would get the focus. A click in column 2 gives column 2 with
  // toExtendedFocus and the main column without it; a hit that counts for neither label nor row
  // keeps the focused column.
  if (hitInfo.HitPositions.Contains(hiOnItemLabel) || so.Contains(toFullRowSelect) || mo.Contains(toGridExtensions)) {
    column = so.Contains(toExtendedFocus) ? hitInfo.HitColumn : FHeader->MainColumn();
    newColumn = FocusedColumn != column;
  } else {
    newColumn = false;
    column = FocusedColumn;
  }
  // A column that refuses the focus leaves the old one in place, but the node focus may still
  // move.
  if (newColumn && FHeader->UseColumns() && !FHeader->AllowFocus(column)) {
    newColumn = false;
    column = FocusedColumn;
  }
  // Remembered so that HandleMouseUp and HandleMouseDblClick can tell whether the later event hits
  // the same column.
  FHeader->Columns().ClickColumn = hitInfo.HitColumn;
  bool newNode = FocusedNode != hitInfo.HitNode;
  // The product is a set intersection that strips the button flags. Alt is then moved into
  // altPressed, so a click with Alt alone still counts as shiftEmpty.
  TShiftState shift = shiftIn * TShiftState{ssShift, ssAlt, ssCtrl};
  bool altPressed = shift.Contains(ssAlt);
  shift.Exclude(ssAlt);
  bool isCellHit = !altPressed && !so.Contains(toSimpleDrawSelection) &&
                   (hitInfo.HitPositions.Contains(hiOnItemLabel) || hitInfo.HitPositions.Contains(hiOnNormalIcon));
  // The weaker kind of hit: somewhere on the row, when full row selection or the grid makes the
  // whole row count. Button and check box are left out because they have their own handling below.
  bool isAnyHit = !altPressed && !isCellHit && hitInfo.HitNode && !hitInfo.HitPositions.Contains(hiOnItemButton) &&
                  !hitInfo.HitPositions.Contains(hiOnItemCheckbox) &&
                  (so.Contains(toFullRowSelect) || (mo.Contains(toGridExtensions) && hitInfo.HitColumn >= 0));
  bool isHit = isCellHit || isAnyHit;
  bool multi = so.Contains(toMultiSelect);
  bool shiftEmpty = shift.Empty();
  // isHit goes first, as HitNode can be null when nothing was hit.
  bool nodeSelected = isHit && hitInfo.HitNode->States.Contains(vsSelected);
  bool fullRowDrag = mo.Contains(toFullRowDrag);
  // When a rubber band is possible too, a full row drag must begin on a selected row or on a label
  // or icon. The blank part of an unselected row is left for the rubber band.
  if (multi && !so.Contains(toDisableDrawSelection))
    fullRowDrag =
        fullRowDrag && isAnyHit && !hitInfo.HitPositions.Contains(hiNowhere) &&
        (nodeSelected || hitInfo.HitPositions.Contains(hiOnItemLabel) || hitInfo.HitPositions.Contains(hiOnNormalIcon));
  bool heightTracking =
      button == mbLeft && hitInfo.HitPositions.Contains(hiOnItem) &&
      (hitInfo.HitPositions.Contains(hiUpperSplitter) || hitInfo.HitPositions.Contains(hiLowerSplitter));
  bool autoDrag = false;
  if (hitInfo.HitNode && OnDragAllowed)
    autoDrag = OnDragAllowed(this, hitInfo.HitNode, column) && (fullRowDrag || isCellHit);
  if (heightTracking) {
    // The upper splitter of a row is the lower edge of the row before it, so that one is resized.
    // Above the first row there is none, and the press goes on as a normal click.
    PBraxelNode n =
        hitInfo.HitPositions.Contains(hiUpperSplitter) ? GetPreviousVisible(hitInfo.HitNode) : hitInfo.HitNode;
    if (n && CanResizeNodeHeight(TBxPoint{x, y}, n, hitInfo.HitColumn)) {
      HeightTrackNode = n;
      HeightTrackColumn = hitInfo.HitColumn;
      int64_t top = NodeTop(n);
      // Window position of the node's top edge, from which WMMouseMove derives the height. With a
      // node top of 100, OffsetY -40 and a header of 20 it is 80.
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
    // One check at a time: a second press while one is pending is swallowed, as is a press on a
    // disabled node.
    if (st.Contains(tsKeyCheckPending) || st.Contains(tsMouseCheckPending) || n->States.Contains(vsDisabled))
      return;
    TCheckState next = NextCheckState(n->CheckType, n->CheckState);
    // The press only shows the pressed look and stores the agreed state; HandleMouseUp commits it
    // or restores the normal look.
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
  // A plain press on a selected node may start a drag of the whole selection, so the others are
  // not deselected yet. HandleMouseUp does it if the flag is still set then.
  if (multi && shiftEmpty && isHit && autoDrag && nodeSelected)
    DoStateChange({tsClearPending});
  // When true, a click on an already selected node reduces the selection to it at once. It is
  // false when a drag may follow or when a right press may lead to a popup menu for the selection.
  bool keepSelection = !autoDrag && !(TreeStates().Contains(tsRightButtonDown) && OnGetPopupMenu);
  bool rubberBand = multi && !so.Contains(toDisableDrawSelection) && !isCellHit && !fullRowDrag;
  if (rubberBand) {
    SetCapture(true);
    DoStateChange({tsDrawSelPending});
    DrawSelShiftState = shift;
    // The rectangle is kept in tree coordinates, so its anchor stays on the same row while the
    // tree scrolls. With y 90, a header of 20 and OffsetY -200 the anchor is at 270.
    int32_t tx = x - HorizontalShift(false), ty = y - OffsetY() - HeaderHeightVisible();
    SelectRect = TBxRect::Make(tx, ty, tx, ty);
    LastSelRect = TBxRect{};
    LeftButtonDown = button == mbLeft;
  }
  // DoFocusChanging is asked here before the selection is cleared and once more below before the
  // focus moves, so a handler can see two calls for one press.
  if (DoFocusChanging(FocusedNode, hitInfo.HitNode, FocusedColumn, column) &&
      ((!fullRowDrag && !isHit && multi && shiftEmpty) ||
       (isHit && (!nodeSelected || keepSelection) && (!multi || shiftEmpty)))) {
    if (nodeSelected || (altPressed && hitInfo.HitNode && hitInfo.HitColumn == FHeader->MainColumn() &&
                         !hitInfo.HitPositions.Contains(hiNowhere))) {
      // Read before clearing, which empties the selection. The clicked node is then added back, so
      // it stays selected while the others go.
      uint32_t count = Selected;
      ClearSelection();
      AddToSelection(hitInfo.HitNode);
      if (count > 1)
        Invalidate();
    } else if (!(hitInfo.HitPositions.Contains(hiNowhere) && so.Contains(toAlwaysSelectNode))) {
      ClearSelection();
    }
  }
  // A press on blank ground that began a rubber band must not move the focus or the range anchor.
  if (rubberBand && (!isAnyHit || hitInfo.HitPositions.Contains(hiNowhere)) && !isCellHit)
    return;
  LastClickPos = TBxPoint{x, y};
  if (isHit && DoFocusChanging(FocusedNode, hitInfo.HitNode, FocusedColumn, column)) {
    // DoFocusNode is about to change FocusedNode, but HandleClickSelection still needs the node
    // that had the focus before.
    PBraxelNode lastFocused = FocusedNode;
    if (newColumn)
      FocusedColumn = column;
    if (newNode)
      DoFocusNode(hitInfo.HitNode, false);
    if (multi && !shiftEmpty) {
      HandleClickSelection(lastFocused, hitInfo.HitNode, shift, autoDrag);
    } else {
      // A click without modifiers sets the start for later range selections; in a single-selection
      // tree a click with Shift or Ctrl leaves it alone.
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
  // Read afresh, since the event handlers called above may have changed the states. The right
  // button drags just when no popup handler is set.
  TBraxelTreeStates down = TreeStates();
  if (autoDrag && isHit &&
      (down.Contains(tsLeftButtonDown) || down.Contains(tsMiddleButtonDown) ||
       (down.Contains(tsRightButtonDown) && !OnGetPopupMenu)))
    BeginDrag(hitInfo.HitNode, x, y);
}

void TBaseBraxelTree::HandleMouseUp(TShiftState shift, const THitInfo& hitInfo)
{
  SetCapture(false);
  // A snapshot: the tests on st below see the flags as they were at the release, even after
  // DoStateChange has removed them from the live states.
  TBraxelTreeStates st = TreeStates();
  if (st.Contains(tsDrawSelPending) || st.Contains(tsDrawSelecting)) {
    DoStateChange({}, {tsToggleFocusedSelection, tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  if (st.Contains(tsClearPending)) {
    // Must be read before ClearSelection, which takes the mark away. The postponed click leaves
    // the focused node as the sole selected one if it was selected.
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
  DoStateChange(
      {}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending, tsDragPending});
  StopTimer(ScrollTimer);
  if (TreeStates().Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    if (CheckNode) {
      // The check counts when the release is on the node that was pressed; elsewhere the pressed
      // look is undone and the old state remains. DoFreeNode resets CheckNode if the node goes
      // away in between.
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
    // Same mapping as for height tracking: an upper splitter stands for the row before.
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
      // The double click is used up here even when the handler refused, so it does not also toggle
      // the node.
      return;
    }
  }
  if (p.Contains(hiOnItemCheckbox)) {
    // The second click of a quick pair acts as a new press, so fast clicking steps the box each
    // time. HandleMouseDown may rewrite the hit info, hence the copy.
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
  // During a rubber band the header gets no moves, so the band can be pulled across it without
  // interruption.
  if (!TreeStates().Contains(tsDrawSelPending) && !TreeStates().Contains(tsDrawSelecting) &&
      FHeader->HandleMouseMove(shift, x, y))
    return;
  TBraxelTreeStates st = TreeStates();
  // The first move after a press on a splitter starts the tracking. The states are read again so
  // that this same move already sets a height below.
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
    // Either side is enough: with a threshold of 4, a band 5 wide and 0 high starts selecting,
    // while one of 4 by 4 stays pending.
    if (r.Width() > DragThreshold() || r.Height() > DragThreshold()) {
      if (TreeStates().Contains(tsClearPending)) {
        DoStateChange({}, {tsClearPending});
        ClearSelection();
      }
      DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
      FocusedColumn = FHeader->MainColumn();
      // While pending, UpdateSelectionRect leaves LastSelRect as the press set it, so this first
      // call compares an empty rectangle with the whole band.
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
      // The height is at least 1: with the top at 80, y 110 gives 30 and y 50 gives 1.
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
  // While the tree scrolls by itself, AutoScrollStep extends the band from LastMousePos, so the
  // move leaves it alone.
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
    // Above the first row the previous node is null, which CanResizeNodeHeight answers by itself.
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

void TBaseBraxelTree::WMMouseLeave()
{
  PointerInWindow = false;
  FHeader->MouseLeave();
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
  if (HotNode) {
    // Told before HotNode is reset, so the handler still gets the node being left.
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
  // Pending work is dropped rather than carried out: a postponed clearing does not happen, and
  // what the band has selected so far stays selected.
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
  // Check boxes have hot images of their own, see CheckImageIndex, so they need a repaint even
  // without hot tracking.
  bool repaint = Options->PaintOptions().Contains(toHotTrack) || Options->MiscOptions().Contains(toCheckSupport);
  bool changed = false;
  // A change of column alone also counts, in which case the event gets the same node twice.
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

// Moves the free corner of the band to the given window point and tells whether it changed. The
// anchor in Left and Top stays, so the rectangle may be inverted; WMMouseMove normalises it before
// measuring.
bool TBaseBraxelTree::UpdateSelectionRect(int32_t x, int32_t y)
{
  y -= HeaderHeightVisible();
  if (TreeStates().Contains(tsDrawSelecting))
    LastSelRect = SelectRect;
  TBxRect before = SelectRect;
  // The corner is held within the larger of window and content. With a client height of 300 and a
  // range of 1000, a position of 1400 becomes 1000; 64 bits keep the sum from overflowing first.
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

// Returns a bit set: 1 left, 2 up, 4 right, 8 down. A direction is given when the pointer is
// within one default row height of that edge and there is content left to show there.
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
  // OffsetY is 0 or less: with a client height of 300, a range of 1000 and OffsetY -700 the end is
  // reached and no bit is set.
  if (ClientHeight() - OffsetY() < RangeY() && y > ClientHeight() + HeaderHeightVisible() - h)
    d |= 8;
  int32_t yy = y - HeaderHeightVisible();
  // yy must be above 0, so a pointer over the header does not scroll the rows up.
  if (yy > 0 && yy < h && OffsetY() != 0)
    d |= 2;
  return d;
}

void TBaseBraxelTree::UpdateAutoScroll(int32_t x, int32_t y)
{
  ScrollDirections = GetScrollDirections(x, y);
  TBraxelTreeStates st = TreeStates();
  if (ScrollDirections != 0) {
    // The timer is started once on entering the edge zone; further moves inside it must not
    // restart the delay.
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
  // Capped at the window height, so that one step does not jump over rows unseen.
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
      // The content moved under a resting pointer and no mouse move will come, so the band is
      // extended here from the last known position.
      TBxRect before = SelectRect;
      if (UpdateSelectionRect(LastMousePos.X, LastMousePos.Y))
        HandleDrawSelection(before, SelectRect);
    }
    UpdateScrollBars(true);
  }
  // Each direction has reached its end, so the timer is stopped until the pointer enters an edge
  // zone again.
  if (ScrollDirections == 0) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrollPending, tsScrolling});
  }
}

bool TBaseBraxelTree::CanResizeNodeHeight(TBxPoint p, PBraxelNode node, TColumnIndex column) const
{
  bool allowed = Options->MiscOptions().Contains(toNodeHeightResize) && node && node != Root && column >= 0 &&
                 FHeader->Columns().IsValidColumn(column) && FHeader->Columns().At(column).Options.Contains(coFixed);
  // Raised whatever the options decided, so a handler has to expect a null node or an invalid
  // column.
  if (OnCanSplitterResizeNode)
    OnCanSplitterResizeNode(const_cast<TBaseBraxelTree*>(this), p, node, column, allowed);
  return allowed;
}
