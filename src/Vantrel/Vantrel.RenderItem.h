// The box of the render tree. Layout fills the geometry and the box
// classes; what the document needs of a box is declared here: the element
// it shows, its parent and owned children, its position relative to the
// parent, its box edges, its scroll view and the hit test.
#pragma once

#include "Vantrel/Vantrel.ScrollView.h"
#include "Vantrel/Vantrel.Types.h"

#include <memory>
#include <vector>

class TVantrelElement;
struct TVantrelRenderItem;

// The box classes that elements and the document's table repair make
// without depending on the box units: each box unit registers a maker for
// its class; a class without one gets a plain box of the base class.
enum TVantrelBoxClass : uint8_t {
  bxItem, bxBlock, bxInline, bxText, bxTable, bxTablePart, bxTableRow, bxFlex, bxGrid, bxClassCount
};
using TVantrelBoxMaker = TVantrelRenderItem* (*)(TVantrelElement* element);
void RegisterBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker);
std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element);
// The class name of a box class, for dumps ("block", "table-row" ...).
const char* BoxClassName(TVantrelBoxClass boxClass);

struct TVantrelRenderItem {
  explicit TVantrelRenderItem(TVantrelElement* element) : Element(element) {}
  virtual ~TVantrelRenderItem() = default;
  TVantrelRenderItem(const TVantrelRenderItem&) = delete;
  TVantrelRenderItem& operator=(const TVantrelRenderItem&) = delete;

  TVantrelElement* Element = nullptr; // not owned
  TVantrelRenderItem* Parent = nullptr;
  std::vector<std::unique_ptr<TVantrelRenderItem>> Children;
  float X = 0, Y = 0;   // relative to the parent box
  TVantrelPosition Pos; // the content box
  TVantrelMargins Margins, Padding, Borders;
  std::unique_ptr<TVantrelScrollView> ScrollView; // for overflow scroll or auto
  TVantrelBoxClass BoxClass = bxItem;              // the class MakeBox was asked for

  // Appends the box and sets its parent.
  TVantrelRenderItem* AddChild(std::unique_ptr<TVantrelRenderItem> child);
  // The position with the x and y of every ancestor box added.
  TVantrelPosition GetAbsolutePosition() const;
  // The deepest element whose box holds the point (document x, y; client
  // x, y for fixed boxes), or nil.
  virtual TVantrelElement* GetElementAtPoint(float x, float y, float clientX, float clientY);

  // ---- What the document's layout entry calls; the box classes fill them ----
  // Settles the box kind once the tree is built: the box to keep in this
  // one's place (this, or a new box that took over the children).
  virtual TVantrelRenderItem* Init() { return this; }
  // Lays the box out at (x, y) in the containing block; the used width.
  virtual float Render(float, float, const TVantrelContainingBlock&, void* /*context*/, bool /*secondPass*/)
  {
    return Pos.width;
  }
  // True when the subtree holds an absolute or fixed box.
  virtual bool CollectPositioned() { return false; }
  // Lays out the positioned boxes (kind 0: all).
  virtual void LayoutPositioned(int32_t /*kind*/) {}
  // Paints the subtree at the offset (the device handle goes to the host).
  virtual void PaintStackingContext(void* /*device*/, float /*x*/, float /*y*/, const TVantrelPosition* /*clip*/,
                                    bool /*withPositioned*/)
  {
  }
  // Grows the content size to the margin boxes of the subtree (x, y: the
  // offset of this box's parent) and keeps the scroll views up to date.
  virtual void UpdateScrollViews(TVantrelSizeF& content, float x, float y);
};
