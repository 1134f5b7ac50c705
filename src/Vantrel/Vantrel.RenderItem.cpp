#include "Vantrel/Vantrel.RenderItem.h"

#include <algorithm>

namespace {

TVantrelBoxMaker BoxMakers[bxClassCount] = {};

} // namespace

void RegisterBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker)
{
  if (boxClass < bxClassCount)
    BoxMakers[boxClass] = maker;
}

std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element)
{
  TVantrelBoxMaker maker = boxClass < bxClassCount ? BoxMakers[boxClass] : nullptr;
  std::unique_ptr<TVantrelRenderItem> box(maker ? maker(element) : new TVantrelRenderItem(element));
  box->BoxClass = boxClass;
  return box;
}

const char* BoxClassName(TVantrelBoxClass boxClass)
{
  static const char* const names[bxClassCount] = {"item", "block", "inline", "text", "table", "table-part",
                                                  "table-row", "flex", "grid"};
  return boxClass < bxClassCount ? names[boxClass] : "?";
}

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

void TVantrelRenderItem::UpdateScrollViews(TVantrelSizeF& content, float x, float y)
{
  const float left = x + X, top = y + Y;
  TVantrelPosition box = Pos;
  box.Inflate(Padding);
  box.Inflate(Borders);
  box.Inflate(Margins);
  content.width = std::max(content.width, left + box.x + box.width);
  content.height = std::max(content.height, top + box.y + box.height);
  for (const auto& child : Children)
    child->UpdateScrollViews(content, left, top);
}
