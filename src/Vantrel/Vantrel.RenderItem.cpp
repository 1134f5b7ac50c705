#include "Vantrel/Vantrel.RenderItem.h"

#include "Vantrel/Vantrel.Element.h"

#include <algorithm>

TVantrelRenderItem* TVantrelRenderItem::AddChild(std::unique_ptr<TVantrelRenderItem> child)
{
  child->Parent = this;
  Children.push_back(std::move(child));
  return Children.back().get();
}

TVantrelPosition TVantrelRenderItem::GetAbsolutePosition() const
{
  TVantrelPosition p = Pos;
  for (const TVantrelRenderItem* b = this; b; b = b->Parent) {
    p.x += b->X;
    p.y += b->Y;
  }
  return p;
}

TVantrelElement* TVantrelRenderItem::GetElementAtPoint(float x, float y, float clientX, float clientY)
{
  // Children first, the last painted on top; positions are relative.
  const float sx = ScrollView ? ScrollView->ScrollX() : 0, sy = ScrollView ? ScrollView->ScrollY() : 0;
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (TVantrelElement* e = (*it)->GetElementAtPoint(x - X + sx, y - Y + sy, clientX, clientY))
      return e;
  TVantrelPosition box = Pos;
  box.Inflate(Padding);
  box.Inflate(Borders);
  box.MoveTo(box.x + X, box.y + Y);
  return box.Contains(x, y) ? Element : nullptr;
}

float TVantrelRenderItem::GetFirstBaseline() const
{
  return Margins.top + Borders.top + Padding.top + Pos.height + Padding.bottom + Borders.bottom;
}

void TVantrelRenderItem::GetRelativeOffset(const TVantrelContainingBlock& cb, float& dx, float& dy) const
{
  dx = dy = 0;
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  if (!s || s->Position != cpRelative)
    return;
  if (!s->Left.IsKeyword())
    dx = s->Left.CalcPercent(cb.Width.Value);
  else if (!s->Right.IsKeyword())
    dx = -s->Right.CalcPercent(cb.Width.Value);
  if (!s->Top.IsKeyword())
    dy = s->Top.CalcPercent(cb.Height.Value);
  else if (!s->Bottom.IsKeyword())
    dy = -s->Bottom.CalcPercent(cb.Height.Value);
}

void TVantrelRenderItem::ApplyRelativeOffset(const TVantrelContainingBlock& cb)
{
  if (RelativeApplied || !Element || Element->GetCss()->Position != cpRelative)
    return;
  float dx = 0, dy = 0;
  GetRelativeOffset(cb, dx, dy);
  Pos.x += dx;
  Pos.y += dy;
  RelativeApplied = true;
}

void TVantrelRenderItem::RemoveChild(TVantrelRenderItem* child)
{
  auto it = std::find_if(Children.begin(), Children.end(), [child](const auto& c) { return c.get() == child; });
  if (it != Children.end())
    Children.erase(it);
}
