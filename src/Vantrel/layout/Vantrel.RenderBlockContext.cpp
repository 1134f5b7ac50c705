#include "Vantrel/layout/Vantrel.RenderBlockContext.h"

#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.FormattingContext.h"

#include <algorithm>
#include <limits>

namespace {

constexpr uint8_t VerticalAlignMiddle = 5, VerticalAlignBottom = 6;

bool IsOutOfFlow(const TVantrelCssProperties* s)
{
  return s->Position == cpAbsolute || s->Position == cpFixed;
}

// The kinds of child that must not overlap floats.
bool AvoidsFloats(const TVantrelElement* e)
{
  return e->IsReplaced() || e->CreatesFormattingContext() || e->GetCss()->Display == cdTable;
}

// Margins that adjoin collapse into the largest positive one plus the most
// negative one.
struct TAdjoiningMargins {
  float Positive = 0, Negative = 0;
  TAdjoiningMargins With(float m) const
  {
    return m > 0 ? TAdjoiningMargins{std::max(Positive, m), Negative}
                 : TAdjoiningMargins{Positive, std::min(Negative, m)};
  }
  float Value() const { return Positive + Negative; }
};

// How much of the margin m the pending margins already hold.
float MarginOverlap(const TAdjoiningMargins& pending, float m)
{
  return pending.Value() + m - pending.With(m).Value();
}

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
  return StackChildren(secondPass, cb, fc, std::numeric_limits<float>::infinity());
}

float TVantrelRenderBlockContext::RenderContentWiderThan(float, float, float width, const TVantrelContainingBlock& cb,
                                                         TVantrelFormattingContext* fc)
{
  return StackChildren(false, cb, fc, width);
}

float TVantrelRenderBlockContext::StackChildren(bool secondPass, const TVantrelContainingBlock& cb,
                                                TVantrelFormattingContext* fc, float stopAbove)
{
  float flow = 0, topMargin = Margins().top, maxWidth = 0;
  TAdjoiningMargins pending, topSet = TAdjoiningMargins{}.With(topMargin);
  bool atTop = true;
  TVantrelRenderItem* last = nullptr;
  const bool collapsesTop = CollapsesTopMargin();
  // The children before the last absolute or fixed one are all laid out:
  // that one takes its static position from the flow.
  size_t mustReach = 0;
  if (stopAbove < std::numeric_limits<float>::infinity())
    for (size_t i = 0; i < Children.size(); ++i)
      if (const TVantrelElement* e = Children[i]->Element; e && IsOutOfFlow(e->GetCss()))
        mustReach = i + 1;
  size_t index = 0;
  for (auto& owned : Children) {
    if (maxWidth > stopAbove && index >= mustReach)
      break;
    ++index;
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
    child->ComputeOutlines(cb.Width.Value);
    // Clearance puts the border box at the floats' bottom when the margins
    // would leave it higher; the margin then lies within the clearance and
    // collapses with nothing.
    bool cleared = false;
    const float clearY = fc->GetClearY(s->Clear, s->Float, flow);
    // Where the border edge would lie without clearance, for a top margin
    // of mt collapsed with the pending one. At the top of a box whose top
    // margin collapses with its children's, the margin would go out with
    // the box's own and take the floats along: the edge stays at the top.
    const float unclearedFlow = flow;
    const bool throughParent = atTop && collapsesTop;
    const auto hypotheticalTop = [&](float mt) {
      return throughParent ? unclearedFlow : unclearedFlow - MarginOverlap(pending, mt) + mt;
    };
    const bool clearing = clearY > flow;
    if (clearing && hypotheticalTop(child->Margins().top) < clearY) {
      flow = clearY - child->Margins().top;
      cleared = true;
    }
    const bool avoids = AvoidsFloats(child->Element);
    float left = 0, right = cb.RenderWidth.Value;
    if (avoids) {
      fc->GetLineEdges(flow, cb.RenderWidth.Value, left, right);
      if (left != 0)
        x = left - child->Margins().left;
      if (right != cb.RenderWidth.Value)
        right += child->Margins().right;
      if (s->Width.IsKeyword())
        available = right - left;
    }
    const float saved = flow, oldTop = child->Margins().top;
    const TAdjoiningMargins topBefore = topSet;
    if (oldTop != 0 && !cleared) {
      if (atTop && collapsesTop) {
        flow -= oldTop;
        topSet = topBefore.With(oldTop);
        topMargin = topSet.Value();
      } else if (!atTop) {
        flow -= MarginOverlap(pending, oldTop);
      }
    }
    float w = child->Render(x, flow, cb.WithWidth(available, 0), fc, false);
    if (s->Display == cdTable && w < available && s->Width.IsKeyword())
      w = child->Render(x, flow, cb.WithWidth(w, 0), fc, false);
    const float newTop = child->Margins().top;
    if (clearing && newTop != oldTop) {
      // The child's top margin collapsed with its first child's: the
      // hypothetical edge and the clearance follow the collapsed margin,
      // and the border edge lies at the lower of it and the floats' bottom.
      const float hypothetical = hypotheticalTop(newTop);
      const float borderTop = std::max(hypothetical, clearY);
      const float d = borderTop - (child->Pos.y - child->TopOutline() + newTop);
      child->Pos.y += d;
      flow = borderTop - newTop;
      cleared = hypothetical < clearY;
    } else if (newTop != oldTop && !cleared) {
      if (atTop && collapsesTop) {
        const float d = newTop - oldTop;
        child->Pos.y -= d;
        flow -= d;
        topSet = topBefore.With(newTop);
        topMargin = topSet.Value();
      } else if (!atTop) {
        const float d = MarginOverlap(pending, newTop) - MarginOverlap(pending, oldTop);
        child->Pos.y -= d;
        flow -= d;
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
          if (atTop && collapsesTop) {
            topMargin = Margins().top;
            topSet = TAdjoiningMargins{}.With(topMargin);
          }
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
      const float top = child->Margins().top, bottom = child->Margins().bottom;
      if (atTop && collapsesTop) {
        flow = saved;
        topSet = topBefore.With(top).With(bottom);
        topMargin = topSet.Value();
        MutableMargins().top = topMargin;
      } else {
        const TAdjoiningMargins collapsed = pending.With(top).With(bottom);
        flow = saved + (collapsed.Value() - pending.Value());
        pending = collapsed;
      }
    } else {
      flow += child->OuterHeight();
      pending = TAdjoiningMargins{}.With(child->Margins().bottom);
      last = child;
      atTop = false;
    }
    if (s->Position == cpRelative)
      child->ApplyRelativeOffset(cb);
  }
  const bool autoHeight =
      cb.Height.Kind == blkAuto || cb.Height.Value <= 0 || (Element && Element->GetCss()->Display == cdTableCell);
  if (autoHeight) {
    Pos.height = flow;
    if (CollapsesBottomMargin()) {
      Pos.height -= pending.Value();
      MutableMargins().bottom = pending.With(Margins().bottom).Value();
      if (last)
        last->MutableMargins().bottom = 0;
    }
  } else {
    Pos.height = cb.Height.Value;
  }
  return maxWidth;
}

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
  return Pos.height + TopOutline() + BottomOutline() - Margins().bottom;
}

float TVantrelRenderBlockContext::GetLastBaseline() const
{
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (CountsForBaseline(it->get()))
      return BaselineOf(this, it->get(), false);
  return Pos.height + TopOutline() + BottomOutline() - Margins().bottom;
}
