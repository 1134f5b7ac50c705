/*
 * Stacks a block's children one under another, collapsing vertical margins that touch and steering
 * around floats. A running flow position drives the loop: an in-flow child is laid out at it and
 * then moves it down, while the last bottom margin stays pending so that the next top margin can
 * overlap it. Nested blocks pass collapsed margins up by changing their own margins during layout,
 * so a parent reads them again after rendering a child. Vertical alignment and baselines use the
 * positions this leaves, so they must come after layout.
 */
#include "Vantrel/document/Vantrel.RenderBlockContext.h"

#include "Vantrel/document/Vantrel.Element.h"
#include "Vantrel/document/Vantrel.FormattingContext.h"

#include <algorithm>

namespace {

constexpr uint8_t VerticalAlignMiddle = 5, VerticalAlignBottom = 6;

bool IsOutOfFlow(const TVantrelCssProperties* s) { return s->Position == cpAbsolute || s->Position == cpFixed; }

// The kinds of child that must not overlap floats.
bool AvoidsFloats(const TVantrelElement* e)
{
  return e->IsReplaced() || e->CreatesFormattingContext() || e->GetCss()->Display == cdTable;
}

// Pos is the content box, so taking off the top outline gives the child's margin-box top. The
// result counts from the top of box's own margin box: a child at y 30 with outline 10 and baseline
// 25, in a box with outline 5, gives 20 + 5 + 25 = 50.
float BaselineOf(const TVantrelRenderItem* box, const TVantrelRenderItem* child, bool first)
{
  const float top = child->Pos.y - child->TopOutline();
  return top + box->TopOutline() + (first ? child->GetFirstBaseline() : child->GetLastBaseline());
}

} // namespace

std::unique_ptr<TVantrelRenderItem> TVantrelRenderBlockContext::Clone() const
{
  auto box = std::make_unique<TVantrelRenderBlockContext>(Element);
  box->BoxClass = BoxClass;
  return box;
}

float TVantrelRenderBlockContext::RenderContent(float, float, bool secondPass, const TVantrelContainingBlock& cb,
                                                TVantrelFormattingContext* fc)
{
  float flow = 0, pending = 0, topMargin = Margins().top, maxWidth = 0;
  bool atTop = true;
  TVantrelRenderItem* last = nullptr;
  const bool collapsesTop = CollapsesTopMargin();
  for (auto& owned : Children) {
    TVantrelRenderItem* child = owned.get();
    if (!child->Element)
      continue;
    const TVantrelCssProperties* s = child->Element->GetCss();
    if (secondPass && IsOutOfFlow(s))
      continue;
    if (s->Float != 0) {
      maxWidth = std::max(maxWidth, PlaceFloat(child, flow, cb, fc));
      continue;
    }
    if (s->Display == cdNone)
      continue;
    if (IsOutOfFlow(s)) {
      // Static position only; the positioned pass places it for real.
      const float w = child->Render(0, flow, cb, fc, false);
      if (child->OuterWidth() > w && s->Width.IsKeyword())
        child->Render(0, flow, cb.WithWidth(w, 0), fc, false);
      continue;
    }
    float x = 0, available = cb.RenderWidth.Value;
    // The margins are read below, before Render, so they must be worked out here.
    child->ComputeOutlines(cb.Width.Value);
    // Clearance puts the border box at the floats' bottom when the margins
    // would leave it higher; the margin then lies within the clearance and
    // collapses with nothing.
    bool cleared = false;
    const float clearY = fc->GetClearY(s->Clear, s->Float, flow);
    if (clearY > flow) {
      const float mt = child->Margins().top;
      // With flow 50, pending 10, a margin of 20 and floats ending at 80, the border box would sit
      // at 60. Flow then becomes 60, and the margin ends exactly at 80.
      const float borderTop = flow - (mt > 0 ? std::min(pending, mt) : 0) + mt;
      if (borderTop < clearY) {
        flow = clearY - mt;
        cleared = true;
      }
    }
    const bool avoids = AvoidsFloats(child->Element);
    float left = 0, right = cb.RenderWidth.Value;
    if (avoids) {
      fc->GetLineEdges(flow, cb.RenderWidth.Value, left, right);
      // Only the border box has to clear the float; the margin may lie under it. A left edge of
      // 100 and a margin of 20 give x = 80.
      if (left != 0)
        x = left - child->Margins().left;
      if (right != cb.RenderWidth.Value)
        right += child->Margins().right;
      if (s->Width.IsKeyword())
        available = right - left;
    }
    const float saved = flow, oldTop = child->Margins().top;
    if (oldTop > 0 && !cleared) {
      if (atTop && collapsesTop) {
        flow -= oldTop;
        topMargin = std::max(topMargin, oldTop);
      } else {
        // The flow already holds the pending margin, so stepping back by the smaller one leaves
        // the larger as the gap: pending 20 and top 30 step back 20, for a gap of 30.
        flow -= std::min(pending, oldTop);
      }
    }
    float w = child->Render(x, flow, cb.WithWidth(available, 0), fc, false);
    if (s->Display == cdTable && w < available && s->Width.IsKeyword())
      w = child->Render(x, flow, cb.WithWidth(w, 0), fc, false);
    // Margins from inside the child may have raised its top margin during Render, so the overlap
    // is settled again. With pending 20 and a margin grown from 10 to 30, the overlap rises from
    // 10 to 20 and the child moves up 10 more.
    const float newTop = child->Margins().top;
    if (newTop > oldTop && !cleared) {
      if (atTop && collapsesTop) {
        const float d = newTop - oldTop;
        child->Pos.y -= d;
        flow -= d;
        topMargin = std::max(topMargin, newTop);
      } else if (!atTop) {
        const float a = oldTop > 0 ? std::min(pending, oldTop) : 0;
        const float b = std::min(pending, newTop);
        const float d = b - a;
        if (d > 0) {
          child->Pos.y -= d;
          flow -= d;
        }
      }
    }
    if (avoids) {
      const float marginRight = child->Pos.x - child->LeftOutline() + child->OuterWidth();
      if (marginRight > right) {
        const float outer = child->OuterWidth();
        const float y2 = fc->FindNextLineTop(flow, outer, outer);
        if (y2 != flow) {
          // The flow position stays at the moved child's margin-box top, so
          // the next sibling starts below its whole outer height.
          flow = y2;
          float l2 = 0, r2 = 0;
          fc->GetLineEdges(y2, outer, l2, r2);
          child->Pos.x = l2 + child->LeftOutline();
          child->Pos.y = y2 + child->TopOutline();
          // The moved child no longer touches the top, so its margin must not add to this box's.
          // Margins().top still holds the value from before this child.
          if (atTop && collapsesTop)
            topMargin = Margins().top;
        }
      }
    }
    const float off = child->ResolveAutoMargins(available);
    if (off != 0)
      child->Pos.x += off;
    maxWidth = std::max(maxWidth, w);
    MutableMargins().top = topMargin;
    const bool empty = child->Pos.height == 0 && child->Padding().top == 0 && child->Padding().bottom == 0 &&
                       child->Borders().top == 0 && child->Borders().bottom == 0;
    if (empty) {
      // The margins of an empty block collapse through it with the pending
      // margin, which the flow position already holds: the flow moves by
      // what the collapsed margin grew (at the top of a box whose top
      // margin collapses, the box's own margin grows instead).
      const float collapsed = std::max({pending, child->Margins().top, child->Margins().bottom});
      if (atTop && collapsesTop) {
        flow = saved;
        topMargin = std::max(topMargin, collapsed);
        MutableMargins().top = topMargin;
      } else {
        flow = saved + (collapsed - pending);
        pending = collapsed;
      }
    } else {
      flow += child->OuterHeight();
      pending = child->Margins().bottom;
      last = child;
      atTop = false;
    }
    // Applied after the flow has moved on, so the offset leaves the following siblings where they
    // are.
    if (s->Position == cpRelative)
      child->ApplyRelativeOffset(cb);
  }
  const bool autoHeight = cb.Height.Kind == blkAuto || cb.Height.Value <= 0 ||
                          (Element && Element->GetCss()->Display == cdTableCell);
  if (autoHeight) {
    Pos.height = flow;
    if (CollapsesBottomMargin()) {
      // The trailing margin leaves the height and joins this box's own: flow 120 with 20 pending
      // gives height 100.
      Pos.height -= pending;
      MutableMargins().bottom = std::max(Margins().bottom, pending);
      if (last)
        last->MutableMargins().bottom = 0;
    }
  } else {
    Pos.height = cb.Height.Value;
  }
  return maxWidth;
}

// The table calls this once the cell's height covers its rows. Content 40 high in a box of 100
// moves down 30 for middle or 60 for bottom; a second middle pass without a new layout would move
// it again.
void TVantrelRenderBlockContext::ApplyVerticalAlign()
{
  if (Children.empty() || !Element)
    return;
  float bottom = 0;
  for (const auto& child : Children)
    bottom = std::max(bottom, child->Pos.y + child->Pos.height + child->BottomOutline());
  if (bottom >= Pos.height)
    return;
  const uint8_t va = Element->GetCss()->VerticalAlign;
  const float offset = va == VerticalAlignMiddle   ? (Pos.height - bottom) * 0.5f
                       : va == VerticalAlignBottom ? Pos.height - bottom
                                                   : 0;
  if (offset != 0)
    for (const auto& child : Children)
      child->ShiftY(offset);
}

namespace {

bool CountsForBaseline(const TVantrelRenderItem* child)
{
  if (!child->Element)
    return false;
  const TVantrelCssProperties* s = child->Element->GetCss();
  return s->Display != cdNone && !IsOutOfFlow(s);
}

} // namespace

float TVantrelRenderBlockContext::GetFirstBaseline() const
{
  for (const auto& child : Children)
    if (CountsForBaseline(child.get()))
      return BaselineOf(this, child.get(), true);
  // With no child that counts, the baseline is the bottom border edge, measured from the
  // margin-box top.
  return Pos.height + TopOutline() + BottomOutline() - Margins().bottom;
}

float TVantrelRenderBlockContext::GetLastBaseline() const
{
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (CountsForBaseline(it->get()))
      return BaselineOf(this, it->get(), false);
  return Pos.height + TopOutline() + BottomOutline() - Margins().bottom;
}
