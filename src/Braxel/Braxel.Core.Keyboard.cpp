/*
 * Turns key and focus messages into navigation, selection, check box changes and incremental
 * search. WMKeyDown sends movement keys to NavigateKey, handles commands itself and marks the
 * remaining text keys with tsIncrementalSearchPending; only then does WMChar pass the character to
 * the search. A check box toggled by the space bar is pressed on key down and committed on key up,
 * with CheckNode and PendingCheckState holding it in between. RangeAnchor is the fixed end of a
 * selection extended with Shift.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.Utf8.h"
#include "Braxel/Braxel.Header.h"

#include <algorithm>

// ---- Keyboard and incremental search ----------------------------------------------

int32_t TBaseBraxelTree::FindHelpContext()
{
  // Asks the handler for the focused node and then each ancestor until one gives a context other
  // than 0. Failing that, the tree's own HelpContext counts, then the parent's.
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

void TBaseBraxelTree::SetIncrementalSearch(TBxIncrementalSearch value)
{
  if (value == FIncrementalSearch)
    return;
  FIncrementalSearch = value;
  // Switching the search off drops its text and last hit, so a later search does not continue from
  // them.
  if (value == isNone) {
    StopTimer(SearchTimer);
    FSearchText.clear();
    LastSearchNode = nullptr;
  }
}

int32_t TBaseBraxelTree::DoIncrementalSearch(PBraxelNode node, const std::string& text)
{
  // Zero means a match, so without a handler no node is ever found.
  int32_t result = 1;
  if (OnIncrementalSearch)
    OnIncrementalSearch(this, node, text, result);
  return result;
}

// Returns true when the key is used up and false when the caller may treat it further. A handler
// that clears doDefault also uses the key up.
bool TBaseBraxelTree::WMKeyDown(uint16_t key, TShiftState shift)
{
  bool doDefault = true;
  if (OnKeyAction)
    OnKeyAction(this, key, shift, doDefault);
  if (!doDefault)
    return true;
  // Another key pressed while the space bar is held cancels the check: the box goes back to its
  // normal look and the pending state is not applied.
  if (TreeStates().Contains(tsKeyCheckPending) && key != VK_SPACE) {
    DoStateChange({}, {tsKeyCheckPending});
    if (CheckNode) {
      CheckNode->CheckState = NormalCheckState(CheckNode->CheckState);
      InvalidateNode(CheckNode);
      CheckNode = nullptr;
    }
  }
  // The virtual key codes from VK_PRIOR to VK_DOWN are contiguous and cover paging, End, Home and
  // the four arrows.
  bool navigation = key == VK_BACK || key == VK_TAB || (key >= VK_PRIOR && key <= VK_DOWN);
  if (navigation && Root->ChildCount > 0) {
    NavigateKey(key, shift);
    return true;
  }
  TBxMiscOptions mo = Options->MiscOptions();
  bool searching = TreeStates().Contains(tsIncrementalSearching);
  bool keypad = key == VK_MULTIPLY || key == VK_ADD || key == VK_SUBTRACT || key == VK_DIVIDE;
  // During a search these keys are text, not commands to expand or collapse.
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
      // Only the pressed look is set here. The new state waits in PendingCheckState until WMKeyUp,
      // and DoChecking can refuse it beforehand.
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
      // Without a focused node the handler gets -1, -1; otherwise the point is the middle of the
      // node's label.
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
  // Ctrl or Alt alone is a shortcut and not text. Both together pass, because AltGr arrives that
  // way and types characters.
  if (shift.Contains(ssAlt) != shift.Contains(ssCtrl) || key < 32)
    return false;
  DoStateChange({tsIncrementalSearchPending});
  return true;
}

// Works in two stages: the switch moves the focus or only scrolls, then the code after it adjusts
// the selection to the new focus. The flags clear and range, set up front and in part corrected by
// the cases, link the two.
void TBaseBraxelTree::NavigateKey(uint16_t key, TShiftState shift)
{
  TBxSelectionOptions so = Options->SelectionOptions();
  TBxMiscOptions mo = Options->MiscOptions();
  bool multi = so.Contains(toMultiSelect);
  bool extend = shift.Contains(ssShift) && multi;
  PBraxelNode start = FocusedNode ? FocusedNode : (!shift.Empty() ? GetFirstVisible() : nullptr);
  if (!RangeAnchor)
    RangeAnchor = GetFirstSelected() ? GetFirstSelected() : GetFirst();
  // The old selection goes on a plain key, without multi-selection, on Backspace and Tab, and with
  // grid extensions unless Shift is held.
  bool clear = shift.Empty() || (mo.Contains(toGridExtensions) && !shift.Contains(ssShift)) || !multi ||
               key == VK_BACK || key == VK_TAB;
  // These keys can jump over many rows, so the selection is rebuilt from the anchor; the up and
  // down arrows add or remove one row at a time.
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
      // The limit ends the search for a cell when no column accepts the focus or each change is
      // refused.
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
      // Adds up rows while they stay below a page: with rows of 20 and a page of 100, the sum
      // stops at 80 and the focus moves three rows.
      int32_t total = static_cast<int32_t>(n->NodeHeight);
      while (true) {
        PBraxelNode next = up ? GetPreviousVisible(n) : GetNextVisible(n);
        if (!next || total + static_cast<int32_t>(next->NodeHeight) >= page)
          break;
        total += next->NodeHeight;
        n = next;
      }
      // A row as tall as the page would otherwise trap the focus, so at least one row is moved.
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
    // Right-to-left layout swaps the two keys.
    bool home = (key == VK_HOME) != RightToLeft;
    PBraxelNode n = home ? GetFirstVisible() : GetLastVisible();
    // Ctrl alone scrolls to the end without moving the focus, unless grid extensions are on.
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
      // Columns that don't allow focus are skipped; if none is left in that direction, the focus
      // stays.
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
          // Earlier siblings lie between the node and its parent, so the whole range is selected
          // anew. From a first child the step is a single row, and the child is dropped if the
          // parent still lies after the anchor.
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
          // Moving down towards the anchor shrinks the selection, so the node being left is
          // removed.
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
      // Going back towards the anchor drops the row being left: with the anchor at row 3 and the
      // focus at row 6, Up removes row 6 and focuses row 5.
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
  // Nothing is cleared when the focus did not move and one node is selected, which spares a
  // needless selection change.
  if (clear && !(start == FocusedNode && Selected == 1)) {
    ClearSelection();
    cleared = true;
  }
  // A move without modifiers starts a new range, so the anchor follows the focus.
  if (shift.Empty() && FocusedNode) {
    RangeAnchor = FocusedNode;
    LastSelectionLevel = static_cast<int32_t>(GetNodeLevel(FocusedNode));
  }
  if (FocusedNode) {
    // After clearing, the focused node has to be added again even if the focus did not move.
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
  // Characters whose key down was used as a command lack this state and are ignored.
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
      // The check is committed only if the focus is still on the same node; otherwise just the
      // pressed look is undone.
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

// Ends whatever depends on further input: column tracking, timers, the search, held buttons and a
// pending drag. The key or button release may go to another window.
void TBaseBraxelTree::WMKillFocus()
{
  HasFocus = false;
  FHeader->CancelTracking();
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopTimer(SearchTimer);
  FSearchText.clear();
  LastSearchNode = nullptr;
  DoStateChange({}, {tsHint, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching, tsLeftButtonDown,
                     tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending, tsDragPending});
  Invalidate();
}

// Extends, repeats or shortens the search text and moves the focus to the next match. A zero
// character only restarts the timer, as does Backspace on an empty text.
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
      // A start node outside the set being searched is dropped, since step would otherwise begin
      // from a node the walk does not cover.
      if (startNode && FIncrementalSearch == isInitializedOnly && !startNode->States.Contains(vsInitialized))
        startNode = nullptr;
      if (startNode && FIncrementalSearch == isVisibleOnly &&
          (!FullyVisible(startNode) || IsEffectivelyFiltered(startNode)))
        startNode = nullptr;
      // Backspace searches against the set direction.
      bool forward = (IncrementalSearchDirection == sdForward) != backspace;
      std::string ch;
      if (!backspace)
        AppendUtf8(ch, c);
      // Typing a single letter again goes to the next hit: after "a", another "a" looks for the
      // next "a" node, unless the start node matches "aa", in which case the text grows.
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
      // A new, repeated or shortened search begins beyond the start node. Added letters are tested
      // on the start node first, so a hit that still matches keeps the focus.
      if (FSearchText.empty() || !startNode || sameLetter || backspace) {
        PBraxelNode s = startNode ? step(startNode) : nullptr;
        startNode = s ? s : first();
      }
      std::string text;
      if (sameLetter) {
        text = FSearchText;
      } else if (backspace) {
        // The position is one-based, so a character starting at 3 leaves 2 bytes. The lower bound
        // of 1 keeps the new size from going below zero.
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
      // Wraps round at the end and stops on returning to the start; the count limits the walk
      // should neither node come up again.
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
      // A typed character becomes part of FSearchText only on a match. After a failure the old
      // text remains and the next character is tried against it.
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
  // The timer runs anew after each character, so the timeout measures the pause between keys.
  StartTimer(SearchTimer, IncrementalSearchTimeout);
}
