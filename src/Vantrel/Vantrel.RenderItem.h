// The box of the render tree. Layout fills the geometry and the box
// classes; what the document needs of a box is declared here: the element
// it shows, its parent and owned children, its position relative to the
// parent, its box edges, its scroll view and the hit test.
#pragma once

#include "Vantrel/Vantrel.CssLength.h"
#include "Vantrel/Vantrel.ScrollView.h"
#include "Vantrel/Vantrel.Types.h"

#include <memory>
#include <vector>

class TVantrelElement;
class TVantrelFormattingContext;
struct TVantrelRenderItem;

// The box classes that elements and the document's table repair make
// without depending on the box units: each box unit registers a maker for
// its class; a class without one gets a plain box of the base class.
enum TVantrelBoxClass : uint8_t {
  bxItem, bxBlock, bxInline, bxText, bxTable, bxTablePart, bxTableRow, bxFlex, bxGrid, bxClassCount
};
using TVantrelBoxMaker = TVantrelRenderItem* (*)(TVantrelElement* element);
void RegisterBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker);
// The maker the layout units give a class; RegisterBoxClass overrides it
// (nil there goes back to the default).
void RegisterDefaultBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker);
std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element);
// The class name of a box class, for dumps ("block", "table-row" ...).
const char* BoxClassName(TVantrelBoxClass boxClass);

struct TVantrelRenderItem {
  // Outlines from the element's computed style, percentages as 0 (table
  // rows, cells, columns and groups have no margins).
  explicit TVantrelRenderItem(TVantrelElement* element);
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

  bool Skip = false;            // left out of painting, hit testing and extents (collapsed white space)
  bool RelativeApplied = false; // the relative offset is in Pos for this layout
  float ContentWidth = 0;       // a measured content width; 0 when not set
  bool Positioned = false;      // position is not static (refreshed by the positioned pass)
  float StickyX = 0, StickyY = 0; // the sticky offset of the current paint
  // The positioned descendants whose nearest positioned ancestor box is this one.
  std::unique_ptr<std::vector<TVantrelRenderItem*>> PositionedChildren;

  // Lays the box out with its margin box's top-left at (x, y) in the
  // parent's content coordinates: outlines (unless the caller resolved
  // them), the content box, then DoRender in the parent's formatting
  // context or in a new one when the element starts its own. The used
  // width of the margin box for blocks.
  float Render(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, bool secondPass);
  virtual float DoRender(float, float, const TVantrelContainingBlock&, TVantrelFormattingContext*, bool)
  {
    return 0;
  }
  // A new box of the same class for the same element, with fresh outlines.
  virtual std::unique_ptr<TVantrelRenderItem> Clone() const;
  virtual void ApplyVerticalAlign() {}
  // How far inside the border box the box's own background starts and ends.
  virtual float GetBackgroundInsetTop() const { return 0; }
  virtual float GetBackgroundInsetBottom() const { return 0; }
  // Margins, paddings and the left and right borders again, percentages
  // against the reference width (vertical ones too, as CSS wants).
  void ComputeOutlines(float referenceWidth);
  bool CollapsesTopMargin() const;
  bool CollapsesBottomMargin() const;
  bool IsFlexItem() const;
  bool IsGridItem() const;
  // Not skipped, displayed, and visible (a text box asks its parent element).
  bool IsVisible() const;
  // The containing block for the box's own content from the one it was given.
  void CalcContainingBlock(TVantrelContainingBlock& c, const TVantrelContainingBlock& cb) const;
  // Sets auto left and right margins of a block-level in-flow box for the
  // available width; how far the box must move right.
  float ResolveAutoMargins(float available);
  // A CSS length as a block length against the reference; keywords leave it.
  void ToBlockLength(const TVantrelCssLength& length, float reference, TVantrelBlockLength& target) const;

  // ---- Layout ----
  virtual float GetContentWidth() const { return ContentWidth > 0 ? ContentWidth : Pos.width; }
  // Baselines measured from the margin-box top: the bottom of the border box.
  virtual float GetFirstBaseline() const;
  virtual float GetLastBaseline() const { return GetFirstBaseline(); }
  // The fragments an inline box had on each line of the last layout.
  virtual void GetInlineBoxes(std::vector<TVantrelPosition>&) const {}
  virtual void AddInlineBox(const TVantrelPosition&) {}
  virtual void ClearInlineBoxes() {}
  virtual void ShiftY(float dy) { Pos.y += dy; }
  // Margin + border + padding on each side, and both sides together.
  float LeftOutline() const { return Margins.left + Borders.left + Padding.left; }
  float RightOutline() const { return Margins.right + Borders.right + Padding.right; }
  float TopOutline() const { return Margins.top + Borders.top + Padding.top; }
  float BottomOutline() const { return Margins.bottom + Borders.bottom + Padding.bottom; }
  float OuterWidth() const { return Pos.width + LeftOutline() + RightOutline(); }
  float OuterHeight() const { return Pos.height + TopOutline() + BottomOutline(); }
  // The offset of a relatively positioned box (0, 0 for others) against the
  // containing block, and moving the box by it once per layout.
  void GetRelativeOffset(const TVantrelContainingBlock& cb, float& dx, float& dy) const;
  void ApplyRelativeOffset(const TVantrelContainingBlock& cb);

  // Removes the child box from the children and frees it.
  void RemoveChild(TVantrelRenderItem* child);
  // Appends the box and sets its parent.
  TVantrelRenderItem* AddChild(std::unique_ptr<TVantrelRenderItem> child);
  // The position with the x and y of every ancestor box added.
  TVantrelPosition GetAbsolutePosition() const;
  // The deepest element whose box holds the point (document x, y; client
  // x, y for fixed boxes), or nil.
  virtual TVantrelElement* GetElementAtPoint(float x, float y, float clientX, float clientY);

  // ---- What the document's layout entry calls; the box classes fill them ----
  // Settles the box kind once the tree is built: the box to keep in this
  // one's place (this, or a new box, owned by the caller, that took over the
  // children). The base settles the children and keeps itself.
  virtual TVantrelRenderItem* Init();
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
