// The boxes each kind of element asks for: the element classes declare
// CreateRenderItem, and layout builds the boxes here.
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.ElImage.h"
#include "Vantrel/dom/Vantrel.ElInput.h"
#include "Vantrel/dom/Vantrel.ElMisc.h"
#include "Vantrel/dom/Vantrel.ElProgress.h"
#include "Vantrel/dom/Vantrel.ElRange.h"
#include "Vantrel/dom/Vantrel.ElSvg.h"
#include "Vantrel/dom/Vantrel.ElTextInput.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderImage.h"
#include "Vantrel/layout/Vantrel.RenderInput.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <memory>

// Builds the box tree depth first and hands ownership up: the caller owns the returned box, while
// Renders and the children's Parent links hold plain pointers. With cdNone it returns null before
// the children are visited, so the whole subtree goes without boxes.
std::unique_ptr<TVantrelRenderItem> TVantrelElement::CreateRenderItem(TVantrelRenderItem* parent)
{
  TVantrelBoxClass boxClass;
  const uint8_t display = Css->Display;
  switch (display) {
  case cdNone:
    return nullptr;
  case cdInline:
    boxClass = bxInline;
    break;
  case cdInlineText:
    boxClass = bxText;
    break;
  case cdTable:
  case cdInlineTable:
    boxClass = bxTable;
    break;
  case cdTableRow:
    boxClass = bxTableRow;
    break;
  case cdTableColumn:
  case cdTableColumnGroup:
  case cdTableHeaderGroup:
  case cdTableFooterGroup:
  case cdTableRowGroup:
    boxClass = bxTablePart;
    break;
  case cdFlex:
  case cdInlineFlex:
    boxClass = bxFlex;
    break;
  case cdGrid:
  case cdInlineGrid:
    boxClass = bxGrid;
    break;
  default:
    boxClass = bxBlock;
    break;
  }
  std::unique_ptr<TVantrelRenderItem> box = MakeBox(boxClass, this);
  // The range test counts on the table part values lying between cdTable and cdTableRowGroup in
  // the enumeration; a value moved outside that range would no longer register its box with the
  // document.
  if (Document && (display == cdInlineTable || (display >= cdTable && display <= cdTableRowGroup)))
    Document->AddTabularItem(box.get());
  box->Parent = parent;
  Renders.push_back(box.get());
  // The children are built once the box has its Parent, so they can follow the chain upwards. A
  // null result adds nothing to the box.
  for (TVantrelElement* child : Children)
    if (auto b = child->CreateRenderItem(box.get()))
      box->AddChild(std::move(b));
  return box;
}

std::unique_ptr<TVantrelRenderItem> TVantrelElImage::CreateRenderItem(TVantrelRenderItem* parent)
{
  if (GetCss()->Display == cdNone)
    return nullptr;
  return MakeImageBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElToggle::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElButton::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElGauge::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElRange::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElSvg::CreateRenderItem(TVantrelRenderItem* parent)
{
  if (GetCss()->Display == cdNone)
    return nullptr;
  return MakeImageBox(this, parent);
}

std::unique_ptr<TVantrelRenderItem> TVantrelElTextBase::CreateRenderItem(TVantrelRenderItem* parent)
{
  return MakeControlBox(this, parent);
}

// Returns null whatever the display style, so the child loop of the parent element skips it.
std::unique_ptr<TVantrelRenderItem> TVantrelElScript::CreateRenderItem(TVantrelRenderItem*)
{
  return nullptr;
}

// Reports the first box of an element in three forms: Content as Pos holds it, Absolute, and
// Scrolled, which also takes off the ancestors' scroll offsets. Without a box it returns false and
// leaves geometry as it was.
bool GetBoxGeometry(const TVantrelElement& element, TVantrelBoxGeometry& geometry)
{
  const TVantrelRenderItem* box = element.GetFirstRender();
  if (!box)
    return false;
  const TVantrelPosition p = box->GetAbsolutePosition();
  float x = p.x, y = p.y;
  // The walk starts at the parent, so the box's own scrolling does not shift it. An absolute y of
  // 500 inside ancestors scrolled by 120 and 30 gives 350.
  for (const TVantrelRenderItem* a = box->Parent; a; a = a->Parent)
    if (a->ScrollView() && a->BoxClass != bxTableRow && a->BoxClass != bxTablePart) {
      x -= a->ScrollView()->ScrollX();
      y -= a->ScrollView()->ScrollY();
    }
  geometry.Content = box->Pos;
  geometry.Absolute = TVantrelPointF::Create(p.x, p.y);
  geometry.Scrolled = TVantrelPointF::Create(x, y);
  return true;
}
