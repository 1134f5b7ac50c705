#include "Vantrel/Vantrel.RenderItem.h"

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
