/*
 * Opens and closes branches, singly or in bulk, and animates the change. ToggleNode is the centre:
 * it asks the application, works out the height difference delta, lets the animation slide the old
 * picture, then updates heights, the visible count, ranges and scroll position. AnimateCollapse
 * and AnimateExpand choose which regions move and how far, and RunToggleAnimation passes that to
 * the timed loop in Animate. The bulk methods set tsExpanding or tsCollapsing, which keeps
 * ToggleNode from animating each node in that direction.
 */
#include "Braxel/Braxel.Core.h"

#include "Base/Base.ScopeExit.h"
#include "Braxel/Braxel.Core.Internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using BraxelCoreInternal::EnsureChildren;

// ---- Expanding and collapsing -------------------------------------------------------

void TBaseBraxelTree::SetExpanded(PBraxelNode node, bool value)
{
  if (node && node != Root && node->States.Contains(vsExpanded) != value)
    ToggleNode(node);
}

// Flips the expanded state unless DoExpanding or DoCollapsing refuses. The vsToggling mark turns
// away a second toggle of the same node from inside a handler, while other nodes may still be
// toggled there.
void TBaseBraxelTree::ToggleNode(PBraxelNode node)
{
  InterruptValidation();
  if (!node || node == Root || node->States.Contains(vsToggling) || node->States.Contains(vsDeleting))
    return;
  bool wasToggling = TreeStates().Contains(tsToggling);
  DoStateChange({tsToggling});
  node->States.Include(vsToggling);
  // Runs on each way out, exceptions included. Only the outermost toggle clears tsToggling, so a
  // nested one does not end the state too early.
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
      // Negative on a collapse: a row of 20 in a branch of 120 gives -100. It must be taken before
      // TotalHeight is reduced.
      delta = static_cast<int64_t>(node->NodeHeight) - node->TotalHeight;
      // The rows slide while the picture still shows the children.
      if (Updates == 0 && animated && !TreeStates().Contains(tsCollapsing))
        scrollBack = AnimateCollapse(node, delta);
      AdjustTotalHeight(node, IsEffectivelyFiltered(node) ? 0 : node->NodeHeight, false);
      // Counted while vsExpanded is still set; the expanding branch counts after setting it, so
      // both see the node as open.
      if (FullyVisible(node))
        Visible -= static_cast<int32_t>(CountVisibleChildren(node));
      node->States.Exclude(vsExpanded);
      DoCollapsed(node);
      KeepSelectionAfterCollapse();
      // The freed node keeps vsHasChildren, so EnsureChildren can create its children again on the
      // next expansion.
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
      // Hidden children add nothing: with three children of 20 and one hidden, delta is 40.
      // Measuring comes first because it can change the total that is added.
      for (PBraxelNode c = node->FirstChild; c; c = c->NextSibling)
        if (c->States.Contains(vsVisible)) {
          MeasureItemHeight(nullptr, c);
          delta += c->TotalHeight;
        }
      // Taken before any height changes, as the flags describe the old layout plus delta.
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
  // During an update only the ranges are kept current; scrolling and painting are left out here.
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
  // After a view that scrolled back, the rows above the node have moved too, so repainting from
  // the node down would not be enough.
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
    // Children placed above push the node down by delta, and the offset takes that back: -100
    // becomes -160 for 60 pixels of children.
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
    // Here delta is negative, so the offset grows by the height that vanished above the node and
    // its row stays put.
    SetOffsetY(static_cast<int32_t>(OffY - delta));
  }
  if (whole)
    Invalidate();
  else
    InvalidateToBottom(node);
}

// Tells how the grown branch would lie in the client area. With a height of 300, a row of 20 at
// 250 and a delta of 240, the branch fits (260), has room above (250) and ends in view (270). A
// node that is not fully visible gets top -1, which rules out Room.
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

// Works from the parent upwards. An ancestor stays closed if DoExpanding refuses it, so callers
// can't count on the node being visible afterwards.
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
  // With a client height of 300 and a row of 20 at 500, the offset becomes -220 and the row covers
  // 280 to 300.
  const int64_t top = NodeTop(node);
  if (top < 0)
    return;
  // The node's row ends at the bottom of the client area; the pixels have
  // moved already, only the picture and the bars follow.
  SetOffsetXY(OffX, static_cast<int32_t>(ClientHeight() - top - node->NodeHeight), 2 | 8);
}

// Must come before the regions are set moving, as both toggle animations do.
void TBaseBraxelTree::BeforeToggleAnimation()
{
  if (TreeStates().Contains(tsHint))
    DoStateChange({}, {tsHint});
  UpdateWindow();
}

// Must run before the heights change. The result is true only if the view scrolls back, which
// makes ToggleNode repaint everything. In the animation data, mode 0 moves a region up, 1 moves it
// down and 2 leaves it still.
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
    // With range 1000, offset -700, client height 300 and delta -100, the content would end at
    // 200. The rows above then slide down 100, but never further than the view is scrolled.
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
    // If the offset can grow by the children's height without passing 0, the node's row holds its
    // place and the rows above come down to it.
    if (OffY + node->TotalHeight - h <= 0 || !advanced) {
      data.R1 = TBxRect::Make(0, 0, W, static_cast<int32_t>(top));
      data.Mode1 = 1;
      d1 = std::min<int64_t>(node->TotalHeight - h, top + 1);
    } else {
      data.R1 = TBxRect::Make(0, static_cast<int32_t>(std::max<int64_t>(0, top + delta)), W, static_cast<int32_t>(H));
      data.Mode1 = 0;
      // The offset can only rise to 0 and the rows move up for the rest: at offset -30 with delta
      // -100 that is 70.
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
      // With the row at 200, 20 high, a client height of 300 and delta 150, 79 pixels lie below e.
      // The upper rows make up the other 71 by moving up.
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
      // Splits delta between both directions: with top 40 and delta 100, the node's row goes down
      // 60 and the rows above go up 40.
      if (f.Fits && f.InView && Range + delta > H)
        d1 = top > delta ? H - Range : delta - top;
      else if (Range + delta > H)
        d1 = H - top - h;
      else {
        // The grown content still fits the client area, so nothing has to move up.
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
      // What overflows the client area is taken from the way down: at offset 0, range 200, height
      // 300 and delta 150 give 100 down and up to 50 up.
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
  // The follower's pixels for each pixel of the leader, so 40 against 80 gives 0.5. Zero means
  // only one region moves.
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
  // The state and the update lock cover the whole walk, and the scope exit releases both even if a
  // handler throws.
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
    // The walk ends at the next sibling of the node or of its nearest ancestor that has one. If
    // none has, stop remains null and the walk runs to the end of the tree.
    for (PBraxelNode a = node; a && a != Root && !stop; a = a->Parent)
      stop = a->NextSibling;
  }
  // Toggling before stepping on lets the walk enter children that the toggle has just created.
  for (; n && n != stop; n = GetNext(n))
    if (!n->States.Contains(vsExpanded))
      ToggleNode(n);
}

// ---- Expand and collapse animation ---------------------------------------------------

void TBaseBraxelTree::Animate(uint32_t steps, uint32_t duration, const TBxAnimationCallback& callback,
                              TToggleAnimationData& data)
{
  // An animation started inside another is dropped, and a duration of 0 skips the callback
  // altogether.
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
  // Pixels per millisecond, at least 1: 600 steps in 200 ms give a size of 3.
  int64_t stepSize = std::max<int64_t>(1, std::llround(double(steps) / double(duration)));
  int64_t remainingSteps = steps / stepSize;
  int64_t nextStep = 0;
  while (remainingSteps > 0 && remainingTime > 0) {
    int64_t start = now();
    // Each step gets an even share of the time left, so a slow paint shortens the waits that
    // follow.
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
  // The closing call from Animate has size 0 and moves nothing.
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
      // The rounding remainder is carried on. At scale 0.4 with steps of 1, the first step moves 0
      // and leaves 0.4; the second gets 1.4 * 0.4 = 0.56, moves 1 and leaves -0.2.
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
