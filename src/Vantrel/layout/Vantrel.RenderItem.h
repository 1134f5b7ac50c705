// The box of the render tree. Layout fills the geometry and the box
// classes; what the document needs of a box is declared here: the element
// it shows, its parent and owned children, its position relative to the
// parent, its box edges, its scroll view and the hit test.
#pragma once

#include "Vantrel/base/Vantrel.CssLength.h"
#include "Vantrel/base/Vantrel.ScrollView.h"
#include "Vantrel/base/Vantrel.Types.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/dom/Vantrel.ChildList.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TVantrelContainer;
class TVantrelElement;
class TVantrelFormattingContext;
class TVantrelRenderText;
struct TVantrelRenderItem;

// The box classes that elements and the document's table repair make
// without depending on the box units: each box unit registers a maker for
// its class; a class without one gets a plain box of the base class.
enum TVantrelBoxClass : uint8_t {
  bxItem,
  bxBlock,
  bxInline,
  bxText,
  bxTable,
  bxTablePart,
  bxTableRow,
  bxFlex,
  bxGrid,
  bxClassCount
};
using TVantrelBoxMaker = TVantrelRenderItem* (*)(TVantrelElement* element);
void RegisterBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker);
// The maker the layout units give a class; RegisterBoxClass overrides it
// (nil there goes back to the default).
void RegisterDefaultBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker);
std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element);
// The class name of a box class, for dumps ("block", "table-row" ...).
const char* BoxClassName(TVantrelBoxClass boxClass);

// A box's owned children.
using TVantrelBoxChildren = TVantrelChildList<std::unique_ptr<TVantrelRenderItem>>;

// A box's margins, paddings and border widths.
struct TVantrelBoxEdges {
  TVantrelMargins Margins, Padding, Borders;
  bool IsZero() const;
};

struct TVantrelRenderItem {
  // Outlines from the element's computed style, percentages as 0 (table
  // rows, cells, columns and groups have no margins).
  explicit TVantrelRenderItem(TVantrelElement* element);
  virtual ~TVantrelRenderItem() = default;
  TVantrelRenderItem(const TVantrelRenderItem&) = delete;
  TVantrelRenderItem& operator=(const TVantrelRenderItem&) = delete;

  TVantrelElement* Element = nullptr; // not owned
  TVantrelRenderItem* Parent = nullptr;
  // The flags together, beside the element and parent that layout reads
  // with them, so that no padding falls between them.
  TVantrelBoxClass BoxClass = bxItem; // the class MakeBox was asked for
  bool Skip = false;                  // left out of painting, hit testing and extents (collapsed white space)
  bool RelativeApplied = false;       // the relative offset is in Pos for this layout
  bool InkOpen = true;                // see MeasureInk
  bool Positioned = false;            // position is not static (refreshed by the positioned pass)
  bool InkInside = false;             // see MeasureInk
  TVantrelBoxChildren Children;
  TVantrelPosition Pos; // the content box
  // The box edges. Most boxes (words, spaces, inline elements without
  // padding or borders) have none, so they are kept apart, made on the
  // first edge that is not zero; a box without them reads zeros.
  const TVantrelBoxEdges& Edges() const { return FSide ? FSide->Edges : NoEdges; }
  const TVantrelMargins& Margins() const { return Edges().Margins; }
  const TVantrelMargins& Padding() const { return Edges().Padding; }
  const TVantrelMargins& Borders() const { return Edges().Borders; }
  TVantrelMargins& MutableMargins() { return MutableEdges().Margins; }
  TVantrelMargins& MutablePadding() { return MutableEdges().Padding; }
  TVantrelMargins& MutableBorders() { return MutableEdges().Borders; }
  TVantrelBoxEdges& MutableEdges();
  // Sets all edges; zeros make no record.
  void SetEdges(const TVantrelBoxEdges& edges);
  // For overflow scroll or auto; nil for other boxes.
  TVantrelScrollView* ScrollView() const { return RareData() ? RareData()->ScrollView.get() : nullptr; }
  void SetScrollView(std::unique_ptr<TVantrelScrollView> view) { Rare().ScrollView = std::move(view); }
  // The positioned descendants whose nearest positioned ancestor box is
  // this one; nil until the first is added.
  std::vector<TVantrelRenderItem*>* PositionedChildren() const
  {
    return RareData() ? RareData()->PositionedChildren.get() : nullptr;
  }
  // The border widths a table with collapsing borders gives the box (a
  // table or a cell) in place of its own, which it then does not draw; nil
  // for the box's own borders.
  const TVantrelMargins* CollapsedBorders() const
  {
    return RareData() && RareData()->HasCollapsedBorders ? &RareData()->CollapsedBorders : nullptr;
  }
  void SetCollapsedBorders(const TVantrelMargins* borders);
  // The sticky offset of the current paint.
  float StickyX() const { return RareData() ? RareData()->StickyX : 0; }
  float StickyY() const { return RareData() ? RareData()->StickyY : 0; }
  void SetStickyOffset(float x, float y);

protected:
  // What few boxes hold, made on first use: a scroll view, a positioned
  // list, a sticky offset, or (for a text box) the part of a broken word
  // the box shows. Most boxes are words and spaces that need none of it.
  struct TRareData {
    std::unique_ptr<TVantrelScrollView> ScrollView;
    std::unique_ptr<std::vector<TVantrelRenderItem*>> PositionedChildren;
    float StickyX = 0, StickyY = 0;
    bool HasCollapsedBorders = false;
    TVantrelMargins CollapsedBorders;
    struct TTextPiece {
      int32_t Start = 0;
      int32_t End = 2147483647;
      TVantrelRenderText* Prev = nullptr;
      TVantrelRenderText* Next = nullptr;
    } Piece;
  };
  TRareData& Rare();
  const TRareData* RareData() const { return FSide ? FSide->Rare.get() : nullptr; }
  // The edges and the rare data behind one pointer, made at the first edge
  // that is not zero or the first rare datum: a word or a space has none.
  struct TSideData {
    TVantrelBoxEdges Edges;
    std::unique_ptr<TRareData> Rare;
  };
  std::unique_ptr<TSideData> FSide;
  TSideData& Side();
  static const TVantrelBoxEdges NoEdges;

public:
  // Lays the box out with its margin box's top-left at (x, y) in the
  // parent's content coordinates: outlines (unless the caller resolved
  // them), the content box, then DoRender in the parent's formatting
  // context or in a new one when the element starts its own. The used
  // width of the margin box for blocks.
  float Render(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, bool secondPass);
  virtual float DoRender(float, float, const TVantrelContainingBlock&, TVantrelFormattingContext*, bool) { return 0; }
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
  // Quirks mode: the height a percentage height resolves against when the
  // containing block's height is auto; false where it stays auto.
  bool QuirksPercentBase(float& base) const;
  // Quirks mode: an html root element of auto height fills the viewport,
  // and the document's body (the root's first body child) of auto height,
  // in flow, not floated and block-level, fills the root's content box:
  // each border box is at least the space given less its own margins.
  bool FillsInQuirks() const;

  // ---- Layout ----
  // The content box's width; a flex container gives the width its items measured.
  virtual float GetContentWidth() const { return Pos.width; }
  // Baselines measured from the margin-box top: the bottom of the border box.
  virtual float GetFirstBaseline() const;
  virtual float GetLastBaseline() const { return GetFirstBaseline(); }
  // The line height the line box gives the box: the element's computed one.
  virtual float GetLineHeight() const;
  // The fragments an inline box had on each line of the last layout.
  virtual void GetInlineBoxes(std::vector<TVantrelPosition>&) const {}
  virtual void AddInlineBox(const TVantrelPosition&) {}
  virtual void ClearInlineBoxes() {}
  virtual void ShiftY(float dy) { Pos.y += dy; }
  // Margin + border + padding on each side, and both sides together.
  float LeftOutline() const { return Edges().Margins.left + Edges().Borders.left + Edges().Padding.left; }
  float RightOutline() const { return Edges().Margins.right + Edges().Borders.right + Edges().Padding.right; }
  float TopOutline() const { return Edges().Margins.top + Edges().Borders.top + Edges().Padding.top; }
  float BottomOutline() const { return Edges().Margins.bottom + Edges().Borders.bottom + Edges().Padding.bottom; }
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
  // ---- Hit testing, in the exact reverse of the paint order ----
  // (x, y) in the coordinates of the parent's content box; the client point
  // in view coordinates, for fixed boxes. A box's own element is returned
  // only when the accept test (when given) takes the box.
  using TAcceptTest = std::function<bool(TVantrelRenderItem*)>;
  TVantrelElement* GetElementAtPoint(float x, float y, float clientX, float clientY,
                                     const TAcceptTest* accept = nullptr);
  virtual TVantrelElement* ChildAtPoint(float x, float y, float clientX, float clientY, int32_t layer, int32_t zIndex,
                                        const TAcceptTest* accept);
  // The point lies on the border box (on a line fragment of an inline box).
  bool HitsBox(float x, float y) const;
  // The point lies outside the area this box clips its content to.
  bool IsClippedOut(float x, float y) const;
  bool HasDegenerateTransform() const;
  void UntransformPoint(float& x, float& y) const;
  // The text element under the point, or nil.
  virtual TVantrelElement* GetTextAt(float x, float y);
  // The visible text element nearest to the point (a line counts 10000
  // times a column), or nil.
  virtual TVantrelElement* GetNearestText(float x, float y);

  // ---- Text under a point, for selection; text boxes fill them ----
  // A box that shows a byte range of a text element.
  virtual bool IsTextBox() const { return false; }
  // Of a text box and its continuations: the piece whose vertical centre is
  // nearest to y; its start byte in the element's text, its text and its x.
  virtual const TVantrelRenderItem* FragmentAtY(float) const { return this; }
  virtual int32_t GetTextStart() const { return 0; }
  virtual std::string GetText() const { return {}; }

  // ---- What element painting asks of a box ----
  // How far below the border-box top and above its bottom the box's own
  // background and border start and end (a table's captions).
  virtual float GetBorderSpacingX() const { return 0; }
  virtual float GetBorderSpacingY() const { return 0; }

  // ---- What the document's layout entry calls; the box classes fill them ----
  // Settles the box kind once the tree is built: the box to keep in this
  // one's place (this, or a new box, owned by the caller, that took over the
  // children). The base settles the children and keeps itself.
  virtual TVantrelRenderItem* Init();
  // Rebuilds the Positioned flags and positioned lists below this box; true
  // when the subtree holds an absolute or fixed box.
  bool CollectPositioned();
  // Appends to the list of this box when it is positioned or the root, else
  // of the nearest such ancestor.
  void AddPositioned(TVantrelRenderItem* box);
  // Places the absolute (kind 1), fixed (kind 2) or all (kind 0) boxes of
  // this box's positioned list against their containing blocks, lays out
  // those whose size changed, recurses into each, and sorts the list by
  // z-index (document order among equals).
  void LayoutPositioned(int32_t kind);
  // Places this absolute or fixed box in a containing block of cw x ch
  // (padding box) whose origin lies at o from its parent's content box,
  // and lays it out again when its size changed.
  void PlaceOutOfFlow(float cw, float ch, TVantrelPointF o);
  // Where the content box of p's parent lies in this box's padding box (in
  // the view for fixed boxes and the root's list).
  TVantrelPointF GetStaticOffset(const TVantrelRenderItem* p) const;
  // A positioned box's margin-box size for the content size v, clamped by
  // its min and max against the reference.
  float GetPositionedOuterHeight(float v, float reference) const;
  float GetPositionedOuterWidth(float v, float reference) const;
  // Unites the painted border boxes of the subtree (transformed, clipped by
  // overflow) with the bounds; x, y: where the parent's content box lies.
  void ExtendPaintBounds(TVantrelPosition& bounds, float x, float y) const;
  // The area a subtree paints into, in its parent's content coordinates.
  struct TInk {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
  };
  // Where each subtree paints and answers hit tests, from the layout just
  // made: InkOpen, it may paint anywhere (a fixed or sticky box, a
  // transform, a replaced element); InkInside, all of it lies within the
  // box's border box. Painting and hit testing pass over a subtree inside
  // its border box when that misses the clip or the point. The subtree's ink.
  virtual TInk MeasureInk();
  // The subtree, its parent's content box drawn at (dx, dy), may paint into
  // the rectangle: it is open, reaches out of its border box, or its border
  // box meets the rectangle (a pixel of slack on every side for the
  // rounding of what is drawn).
  bool InkMeets(const TVantrelPosition& r, float dx, float dy) const;
  // The border box's edges, in the parent's content coordinates.
  TInk BorderInk() const;
  // ---- Painting (x, y: where the parent's content box is drawn) ----
  // The descendants in stacking order: negative z-index boxes, blocks,
  // floats, inline content, then z-index 0 and positive ones.
  void PaintStackingContext(void* device, float x, float y, const TVantrelPosition* clip, bool withPositioned);
  // The descendants of a box painted as one opacity group.
  void PaintIsolated(void* device, float x, float y, const TVantrelPosition* clip);
  // The children of one paint layer: 1 blocks, 2 floats, 3 inline content,
  // 4 positioned boxes of the z-index.
  virtual void PaintChildren(void* device, float x, float y, const TVantrelPosition* clip, int32_t layer,
                             int32_t zIndex);
  // How far a sticky box moves for the drawing origin of its parent's content.
  void GetStickyOffset(TVantrelContainer* host, float ox, float oy, float& dx, float& dy) const;
  // The overlay thumbs of a scroll box over its content rectangle.
  void DrawScrollbars(void* device, TVantrelContainer* host, const TVantrelPosition& content) const;
  // The element's transform about its origin in drawing coordinates; false
  // without one.
  bool GetTransformMatrix(float ox, float oy, TVantrelMatrix& m) const;
  // Grows the extent to the margin boxes of the subtree (x, y: where the
  // parent's content box lies); scroll and auto boxes measure their own
  // content into their scroll views, hidden ones keep it to themselves.
  void UpdateScrollViews(TVantrelSizeF& content, float x, float y);
};

// A matrix with a value that is not a number or beyond 1e7, or that flattens
// the plane.
bool IsDegenerateMatrix(const TVantrelMatrix& m);

// What painting and hit testing both ask of a box.
namespace VantrelRenderItem {
// A positioned or transformed box is the containing block of the
// absolutely positioned boxes below it.
bool ContainsAbsolute(const TVantrelElement* e);
// Culling needs a clip and ink measured for the layout being painted.
bool InkCurrentFor(const TVantrelRenderItem* box);
int32_t ZIndexOf(const TVantrelRenderItem* box);
TVantrelContainer* HostOf(const TVantrelRenderItem* box);
// A flex or grid item with a z-index stacks as a positioned box does,
// though it is not positioned.
bool StacksAsPositioned(const TVantrelRenderItem* c);
} // namespace VantrelRenderItem
