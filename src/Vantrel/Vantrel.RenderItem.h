// The box of the render tree. Layout fills the geometry and the box
// classes; what the document needs of a box is declared here: the element
// it shows, its parent and owned children, its position relative to the
// parent, its box edges, its scroll view and the hit test.
#pragma once

#include "Vantrel/Vantrel.ScrollView.h"
#include "Vantrel/Vantrel.Types.h"

#include <memory>
#include <string>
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

  // ---- Text under a point, for selection; text boxes fill them ----
  // The text element under the point (document x, y), or nil. The base
  // answers the hit element when it is text.
  virtual TVantrelElement* GetTextAt(float x, float y);
  // The text element nearest to the point, or nil (the base knows none).
  virtual TVantrelElement* GetNearestText(float, float) { return nullptr; }
  // A box that shows a byte range of a text element.
  virtual bool IsTextBox() const { return false; }
  // Of a text box and its continuations: the piece whose vertical centre is
  // nearest to y; its start byte in the element's text, its text and its x.
  virtual const TVantrelRenderItem* FragmentAtY(float) const { return this; }
  virtual int32_t GetTextStart() const { return 0; }
  virtual std::string GetText() const { return {}; }

  // ---- What element painting asks of a box ----
  // The line fragments of an inline box, as margin boxes (none for others).
  virtual void GetInlineBoxes(std::vector<TVantrelPosition>&) const {}
  // From the margin-box top; the base: the bottom of the border box.
  virtual float GetFirstBaseline() const
  {
    return Margins.top + Borders.top + Padding.top + Pos.height + Padding.bottom + Borders.bottom;
  }
  // How far below the border-box top and above its bottom the box's own
  // background and border start and end (a table's captions).
  virtual float GetBorderSpacingX() const { return 0; }
  virtual float GetBorderSpacingY() const { return 0; }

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
