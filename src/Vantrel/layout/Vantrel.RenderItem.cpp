/*
 * Implements the base of the box tree: making boxes by class, resolving their edges and containing
 * blocks, placing positioned boxes and finding the element at a point. Render sets Pos to the
 * content corner inside the parent and hands over to the virtual DoRender. CollectPositioned
 * builds the lists that LayoutPositioned solves and sorts and that hit testing reads. Placement
 * needs finished in-flow geometry, since the static position and current size feed the solver.
 * Edges and rarer data sit in side storage allocated on first need.
 */
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include "Vantrel/canvas/Vantrel.Background.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.FormattingContext.h"

#include <algorithm>
#include <cmath>

using namespace VantrelRenderItem;

namespace {

TVantrelBoxMaker BoxMakers[bxClassCount] = {};
TVantrelBoxMaker DefaultBoxMakers[bxClassCount] = {};

} // namespace

void RegisterBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker)
{
  if (boxClass < bxClassCount)
    BoxMakers[boxClass] = maker;
}

void RegisterDefaultBoxClass(TVantrelBoxClass boxClass, TVantrelBoxMaker maker)
{
  if (boxClass < bxClassCount)
    DefaultBoxMakers[boxClass] = maker;
}

// A maker returns a raw pointer that the unique_ptr takes over here; it must not be null, since
// BoxClass is written straight after. A class without a maker, or a number outside the tables,
// gives a plain TVantrelRenderItem.
std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element)
{
  TVantrelBoxMaker maker = nullptr;
  if (boxClass < bxClassCount)
    maker = BoxMakers[boxClass] ? BoxMakers[boxClass] : DefaultBoxMakers[boxClass];
  std::unique_ptr<TVantrelRenderItem> box(maker ? maker(element) : new TVantrelRenderItem(element));
  box->BoxClass = boxClass;
  return box;
}

const char* BoxClassName(TVantrelBoxClass boxClass)
{
  static const char* const names[bxClassCount] = {"item",       "block",     "inline", "text", "table",
                                                  "table-part", "table-row", "flex",   "grid"};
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
  for (const TVantrelRenderItem* b = Parent; b; b = b->Parent) {
    // Rows and row groups place their rows and cells in the table's
    // content coordinates, not in their own.
    if (b->BoxClass == bxTableRow || b->BoxClass == bxTablePart)
      continue;
    p.x += b->Pos.x;
    p.y += b->Pos.y;
  }
  return p;
}

// Without lines of its own a box stands with its bottom border edge on the baseline, measured from
// the top margin edge. Margin 5, border 1, padding 2 and height 20 give 5+1+2+20+2+1 = 31; the
// bottom margin is left out.
float TVantrelRenderItem::GetFirstBaseline() const
{
  return Margins().top + Borders().top + Padding().top + Pos.height + Padding().bottom + Borders().bottom;
}

float TVantrelRenderItem::GetLineHeight() const
{
  return Element ? Element->GetCss()->LineHeightPx : 0;
}

// Left wins over right and top over bottom when both are set. Right and bottom are negated, so
// right: 10px moves the box 10 to the left. An axis with keywords on both sides stays at 0.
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

// RelativeApplied keeps a second call from shifting Pos twice; Render clears it when it sets a new
// Pos.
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

namespace {

// Table rows, cells, columns and their groups have no margins.
bool HasNoMargins(uint8_t display)
{
  switch (display) {
  case cdTableCell:
  case cdTableColumn:
  case cdTableColumnGroup:
  case cdTableFooterGroup:
  case cdTableHeaderGroup:
  case cdTableRow:
  case cdTableRowGroup:
    return true;
  default:
    return false;
  }
}

bool ParentDisplayIs(const TVantrelRenderItem* box, uint8_t a, uint8_t b)
{
  if (!box->Parent || !box->Parent->Element)
    return false;
  const uint8_t d = box->Parent->Element->GetCss()->Display;
  return d == a || d == b;
}

constexpr uint8_t BoxSizingBorderBox = 1;
constexpr uint8_t WidthFitContent = 1;
constexpr uint8_t OverflowHidden = 1, OverflowScroll = 2, OverflowAuto = 3;
constexpr uint8_t TextAlignWebkitCenter = 4, TextAlignWebkitLeft = 5, TextAlignWebkitRight = 6;
constexpr uint8_t FlexRow = 0, FlexRowReverse = 1, FlexColumn = 2, FlexColumnReverse = 3;

} // namespace

// ComputeOutlines leaves the top and bottom border widths as they are, so the constructor sets
// them from the style. Percentages count as 0 here, because no containing block is known yet;
// Render resolves those of padding and margins later.
TVantrelRenderItem::TVantrelRenderItem(TVantrelElement* element) : Element(element)
{
  if (!element)
    return;
  ComputeOutlines(0);
  const TVantrelCssProperties* s = element->GetCss();
  TVantrelBoxEdges e = Edges();
  e.Borders.top = s->Borders.Top.Width.CalcPercent(0);
  e.Borders.bottom = s->Borders.Bottom.Width.CalcPercent(0);
  SetEdges(e);
}

const TVantrelBoxEdges TVantrelRenderItem::NoEdges;

bool TVantrelBoxEdges::IsZero() const
{
  auto zero = [](const TVantrelMargins& m) { return m.left == 0 && m.right == 0 && m.top == 0 && m.bottom == 0; };
  return zero(Margins) && zero(Padding) && zero(Borders);
}

TVantrelRenderItem::TSideData& TVantrelRenderItem::Side()
{
  if (!FSide)
    FSide = std::make_unique<TSideData>();
  return *FSide;
}

TVantrelBoxEdges& TVantrelRenderItem::MutableEdges()
{
  return Side().Edges;
}

// Zero edges for a box without side data need no storage. Once FSide exists the zeros must be
// written too, or the old edges would remain.
void TVantrelRenderItem::SetEdges(const TVantrelBoxEdges& edges)
{
  if (FSide || !edges.IsZero())
    Side().Edges = edges;
}

TVantrelRenderItem::TRareData& TVantrelRenderItem::Rare()
{
  TSideData& side = Side();
  if (!side.Rare)
    side.Rare = std::make_unique<TRareData>();
  return *side.Rare;
}

void TVantrelRenderItem::SetStickyOffset(float x, float y)
{
  if (!RareData() && x == 0 && y == 0)
    return;
  Rare().StickyX = x;
  Rare().StickyY = y;
}

// Null takes the collapsed borders off again. The flag is cleared before ComputeOutlines runs,
// because that method copies the collapsed borders over the style's widths while they are set. The
// top and bottom widths are restored by hand, since ComputeOutlines does not read them from the
// style.
void TVantrelRenderItem::SetCollapsedBorders(const TVantrelMargins* borders)
{
  if (!borders && !CollapsedBorders())
    return;
  TVantrelBoxEdges e = Edges();
  if (borders) {
    Rare().HasCollapsedBorders = true;
    Rare().CollapsedBorders = *borders;
    e.Borders = *borders;
  } else {
    Rare().HasCollapsedBorders = false;
    const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
    e.Borders.top = s ? s->Borders.Top.Width.CalcPercent(0) : 0;
    e.Borders.bottom = s ? s->Borders.Bottom.Width.CalcPercent(0) : 0;
  }
  SetEdges(e);
  if (!borders)
    ComputeOutlines(0);
}

// Percentages of padding and margins, the vertical ones included, refer to the width w, as CSS
// asks. A w of 0 thus drops percentages and keeps fixed lengths: padding 5% becomes 0, padding 8px
// stays 8.
void TVantrelRenderItem::ComputeOutlines(float w)
{
  if (!Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  auto px = [w](const TVantrelCssLength& l) { return ClampCssValue(l.CalcPercent(w)); };
  TVantrelBoxEdges e = Edges(); // the top and bottom borders stay
  e.Padding.left = px(s->PaddingLeft);
  e.Padding.right = px(s->PaddingRight);
  e.Borders.left = px(s->Borders.Left.Width);
  e.Borders.right = px(s->Borders.Right.Width);
  if (HasNoMargins(s->Display)) {
    e.Margins.Clear();
  } else {
    e.Margins.left = px(s->MarginLeft);
    e.Margins.right = px(s->MarginRight);
    e.Margins.top = px(s->MarginTop);
    e.Margins.bottom = px(s->MarginBottom);
  }
  e.Padding.top = px(s->PaddingTop);
  e.Padding.bottom = px(s->PaddingBottom);
  if (const TVantrelMargins* collapsed = CollapsedBorders())
    e.Borders = *collapsed;
  SetEdges(e);
}

// Turns the margin-box corner (x, y) into the content corner in Pos and runs DoRender. A measuring
// pass counts percentages as 0. With an exact width or height the edges are left untouched, which
// PlaceOutOfFlow relies on: it has just solved the auto margins and would lose them to a fresh
// ComputeOutlines.
float TVantrelRenderItem::Render(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                                 bool secondPass)
{
  if (cb.SizeMode & TVantrelContainingBlock::smMeasureOnly)
    ComputeOutlines(0);
  else if (!(cb.SizeMode & (TVantrelContainingBlock::smExactWidth | TVantrelContainingBlock::smExactHeight)))
    ComputeOutlines(cb.Width.Value);
  Pos.Clear();
  Pos.MoveTo(x, y);
  RelativeApplied = false;
  const float dx = LeftOutline(), dy = TopOutline();
  Pos.x += dx;
  Pos.y += dy;
  // A box that starts its own formatting context gets a fresh one, so floats outside and inside do
  // not affect each other. It lives only for this call, so a pointer to it must not be used
  // afterwards.
  if (!fc || (Element && Element->CreatesFormattingContext())) {
    TVantrelFormattingContext own;
    return DoRender(x, y, cb, &own, secondPass);
  }
  fc->PushOrigin(x + dx, y + dy);
  const float w = DoRender(x, y, cb, fc, secondPass);
  fc->PopOrigin(x + dx, y + dy);
  return w;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderItem::Clone() const
{
  auto box = std::make_unique<TVantrelRenderItem>(Element);
  box->BoxClass = BoxClass;
  return box;
}

// Init may return a different box to stand in for the child. The slot takes ownership of that box
// and destroys the old child, so the new box must not be owned by the old one. Null or the child
// itself means no change.
TVantrelRenderItem* TVantrelRenderItem::Init()
{
  for (auto& child : Children) {
    TVantrelRenderItem* r = child->Init();
    if (r && r != child.get()) {
      child.reset(r);
      r->Parent = this;
    }
  }
  return this;
}

bool TVantrelRenderItem::IsFlexItem() const
{
  return ParentDisplayIs(this, cdFlex, cdInlineFlex);
}

bool TVantrelRenderItem::IsGridItem() const
{
  return ParentDisplayIs(this, cdGrid, cdInlineGrid);
}

// A top margin can join that of the contents only if nothing separates them: no top border or
// padding, no float, flex or grid item, no clipping or scrolling, no formatting context of its
// own. A box without a parent keeps its margin apart.
bool TVantrelRenderItem::CollapsesTopMargin() const
{
  if (!Element || Borders().top != 0 || Padding().top != 0 || !Parent)
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  return Element->InNormalFlow() && s->Float == 0 && !IsFlexItem() && !IsGridItem() && s->Overflow != OverflowHidden &&
         s->Overflow != OverflowScroll && s->Overflow != OverflowAuto && !Element->CreatesFormattingContext();
}

bool TVantrelRenderItem::CollapsesBottomMargin() const
{
  if (!Element || Borders().bottom != 0 || Padding().bottom != 0 || !Parent)
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  return Element->InNormalFlow() && s->Float == 0 && s->Overflow != OverflowHidden && s->Overflow != OverflowScroll &&
         s->Overflow != OverflowAuto && !Element->CreatesFormattingContext();
}

bool TVantrelRenderItem::IsVisible() const
{
  if (Skip || !Element || Element->GetCss()->Display == cdNone)
    return false;
  const TVantrelElement* e = Element->IsText() && Element->GetParent() ? Element->GetParent() : Element;
  return e->GetCss()->Visibility == 0;
}

// A keyword leaves t as it was, so the defaults that the caller put there stay in force. A calc()
// with a percentage in it counts as blkPercent even when it also has fixed parts; r is what
// percentages refer to.
void TVantrelRenderItem::ToBlockLength(const TVantrelCssLength& l, float r, TVantrelBlockLength& t) const
{
  if (l.IsKeyword())
    return;
  if (l.IsCalc() || l.IsMath()) {
    t.Value = ClampCssValue(l.CalcPercent(r));
    t.Kind = l.HasPercent() ? blkPercent : blkPx;
  } else if (l.Units() == cssUnitsPercentage) {
    t.Value = ClampCssValue(l.CalcPercent(r));
    t.Kind = blkPercent;
  } else {
    const TVantrelDocument* doc = Element ? Element->GetDocument() : nullptr;
    t.Value = doc ? doc->ToPixels(l, Element->GetCss()->FontMetrics, 0) : ClampCssValue(l.CalcPercent(0));
    t.Kind = blkPx;
  }
}

namespace {

float ViewportHeight(const TVantrelDocument* doc)
{
  TVantrelPosition viewport;
  if (doc->Container())
    doc->Container()->GetViewport(viewport);
  return viewport.height;
}

// The content height of a box whose height is set to a length; false for a
// percentage (which an ancestor of auto height leaves open) or calc().
bool SetHeight(const TVantrelRenderItem* box, float& height)
{
  const TVantrelCssProperties* s = box->Element->GetCss();
  TVantrelBlockLength h;
  box->ToBlockLength(s->Height, 0, h);
  if (s->Height.IsKeyword() || h.Kind != blkPx)
    return false;
  height = h.Value;
  if (s->BoxSizing == BoxSizingBorderBox)
    height -= box->Padding().top + box->Padding().bottom + box->Borders().top + box->Borders().bottom;
  height = std::max(height, 0.0f);
  return true;
}

} // namespace

bool TVantrelRenderItem::FillsInQuirks() const
{
  const TVantrelElement* e = Element;
  const TVantrelDocument* doc = e ? e->GetDocument() : nullptr;
  if (!doc || !doc->IsQuirks())
    return false;
  const TVantrelCssProperties* s = e->GetCss();
  if (!s->Height.IsKeyword() || s->Height.Keyword() != 0)
    return false;
  if (e->IsRoot())
    return e->GetTagId() == sidHtml;
  const TVantrelElement* parent = e->GetParent();
  if (!e->IsBody() || !parent || !parent->IsRoot() || parent->GetTagId() != sidHtml || s->Position == cpAbsolute ||
      s->Position == cpFixed || s->Float != 0 || e->IsInlineLevel())
    return false;
  for (const TVantrelElement* c : parent->GetChildren())
    if (c->IsBody())
      return c == e;
  return false;
}

// Finds the height that a percentage refers to in quirks mode, climbing from the parent. Boxes
// without an element are passed over. The climb fails at a table cell, and at an ancestor with no
// set height that is absolutely or fixed positioned or whose display is not among the listed
// containers. Running past the root leaves the viewport height.
bool TVantrelRenderItem::QuirksPercentBase(float& base) const
{
  const TVantrelDocument* doc = Element ? Element->GetDocument() : nullptr;
  if (!doc || !doc->IsQuirks())
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  if ((s->Position != cpStatic && s->Position != cpRelative) ||
      (s->Display >= cdTableCaption && s->Display <= cdTableRowGroup && s->Display != cdTableColumn &&
       s->Display != cdTableColumnGroup))
    return false;
  // A percentage height under blocks of auto height resolves against the
  // nearest ancestor whose height is set, or against the viewport above the
  // root.
  for (const TVantrelRenderItem* a = Parent; a; a = a->Parent) {
    if (!a->Element || a->Element->IsText())
      continue; // an anonymous block
    const TVantrelCssProperties* as = a->Element->GetCss();
    if (as->Display == cdTableCell)
      return false;
    if (a->FillsInQuirks()) {
      // The root and the body that fill the space given count as that high.
      float given = 0;
      if (a->Element->IsRoot())
        given = ViewportHeight(doc);
      else if (const TVantrelRenderItem* root = a->Parent; root && root->FillsInQuirks())
        given = ViewportHeight(doc) - root->TopOutline() - root->BottomOutline();
      else if (!root || !root->Element || !SetHeight(root, given))
        return false;
      // The ancestor's own edges come off: in a viewport 600 high, a root without edges and a body
      // with margins of 8 above and below give 600 - 16 = 584.
      base = std::max(given - a->TopOutline() - a->BottomOutline(), 0.0f);
      return true;
    }
    if (!as->Height.IsKeyword())
      return SetHeight(a, base);
    const uint8_t d = as->Display;
    const bool container = d == cdBlock || d == cdListItem || d == cdInlineBlock || d == cdFlowRoot ||
                           d == cdTableCaption || d == cdTable || d == cdInlineTable;
    if (as->Position == cpAbsolute || as->Position == cpFixed || !container)
      return false;
  }
  base = ViewportHeight(doc);
  return true;
}

// Derives the block that the content is laid out against from the parent's block cb. The box's
// edges must be current, as the sums below use them. Under border-box sizing RenderWidth and the
// minimum and maximum sizes lose padding and borders, while Width and Height keep them. A table
// cell takes no width property here.
void TVantrelRenderItem::CalcContainingBlock(TVantrelContainingBlock& c, const TVantrelContainingBlock& cb) const
{
  c.Init();
  if (!Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  const TVantrelRenderItem* parent = Parent;
  const TVantrelCssProperties* ps = parent && parent->Element ? parent->Element->GetCss() : nullptr;
  const bool parentFlex = ps && (ps->Display == cdFlex || ps->Display == cdInlineFlex);
  const bool measuringFlex =
      (cb.SizeMode & TVantrelContainingBlock::smMeasureOnly) && cb.Width.Kind != blkPx && parentFlex;
  const float hOut = LeftOutline() + RightOutline(), vOut = TopOutline() + BottomOutline();
  c.ContextIndex = cb.ContextIndex + 1;
  c.SizeMode = cb.SizeMode & TVantrelContainingBlock::smMeasureOnly;
  c.Width.Value = cb.Width.Value - hOut;
  c.MaxWidth.Value = c.Width.Value;
  if (s->Position != cpAbsolute && s->Position != cpFixed)
    c.Height.Value = cb.Height.Value - vOut;
  if (s->Display == cdTableCell) {
    if (!s->Height.IsKeyword() && s->Height.Units() != cssUnitsPercentage) {
      ToBlockLength(s->Height, cb.Height.Value, c.Height);
      const TVantrelDocument* doc = Element->GetDocument();
      if (c.Height.Kind != blkAuto && s->BoxSizing != BoxSizingBorderBox && doc && doc->IsQuirks())
        c.Height.Value -= Padding().top + Padding().bottom + Borders().top + Borders().bottom;
    }
  } else {
    const bool basisSet = !s->FlexBasis.IsKeyword() && s->FlexBasis.Value() >= 0;
    const bool contentOnly = cb.SizeMode & TVantrelContainingBlock::smContentOnly;
    // An exact size wins over the style, then the content-only measure, then flex-basis along the
    // main axis, and the width property comes last. A percentage width is left out while a flex
    // container is being measured, as there is no definite width for it to refer to.
    if (cb.SizeMode & TVantrelContainingBlock::smExactWidth) {
      c.Width = {cb.Width.Value, blkPx};
    } else if (contentOnly) {
      // The width stays auto: the content alone is measured.
    } else if (parentFlex && basisSet && (ps->FlexDirection == FlexRow || ps->FlexDirection == FlexRowReverse)) {
      c.Width = {0, blkAuto};
    } else if (!(measuringFlex && s->Width.HasPercent())) {
      ToBlockLength(s->Width, cb.Width.Value, c.Width);
    }
    if (cb.SizeMode & TVantrelContainingBlock::smExactHeight) {
      c.Height = {cb.Height.Value, blkPx};
    } else if (!contentOnly) {
      if (parentFlex && basisSet && (ps->FlexDirection == FlexColumn || ps->FlexDirection == FlexColumnReverse))
        c.Height = {0, blkAuto};
      else if (!(s->Height.HasPercent() && cb.Height.Kind == blkAuto))
        ToBlockLength(s->Height, cb.Height.Value, c.Height);
      else if (float base = 0; QuirksPercentBase(base))
        ToBlockLength(s->Height, base, c.Height);
      // Runs after both sizes are settled, since it only fills in a height that is still auto:
      // width 320 with a ratio of 1.6 gives 200.
      if (s->AspectRatio > 0 && c.Height.Kind == blkAuto && c.Width.Kind != blkAuto && c.Width.Value > 0)
        c.Height = {ClampCssValue(c.Width.Value / s->AspectRatio), blkPx};
    }
  }
  // Copied before the border-box step, which then reduces RenderWidth and leaves Width whole:
  // width 200 with padding 10 and border 1 on each side gives a RenderWidth of 178.
  c.RenderWidth = c.Width;
  if (!(cb.SizeMode & TVantrelContainingBlock::smExactWidth)) {
    if (!(measuringFlex && s->MinWidth.HasPercent()))
      ToBlockLength(s->MinWidth, cb.Width.Value, c.MinWidth);
    if (!(measuringFlex && s->MaxWidth.HasPercent()))
      ToBlockLength(s->MaxWidth, cb.Width.Value, c.MaxWidth);
  }
  if (!(cb.SizeMode & TVantrelContainingBlock::smExactHeight)) {
    if (!(s->MinHeight.HasPercent() && cb.Height.Kind == blkAuto))
      ToBlockLength(s->MinHeight, cb.Height.Value, c.MinHeight);
    if (!(s->MaxHeight.HasPercent() && cb.Height.Kind == blkAuto))
      ToBlockLength(s->MaxHeight, cb.Height.Value, c.MaxHeight);
  }
  if (s->BoxSizing == BoxSizingBorderBox) {
    const float ph = Padding().left + Padding().right + Borders().left + Borders().right;
    const float pv = Padding().top + Padding().bottom + Borders().top + Borders().bottom;
    if (c.Width.Kind != blkAuto)
      c.RenderWidth.Value = c.Width.Value - ph;
    if (c.MinWidth.Kind != blkNone)
      c.MinWidth.Value -= ph;
    if (c.MaxWidth.Kind != blkNone)
      c.MaxWidth.Value -= ph;
    if (c.MinHeight.Kind != blkNone)
      c.MinHeight.Value -= pv;
    if (c.MaxHeight.Kind != blkNone)
      c.MaxHeight.Value -= pv;
  }
}

// Shares the free width among auto margins and returns the left margin it set, or 0 if it set
// none. Pos.width must already hold the content width. With 600 available and a border box of 400,
// two auto margins get 100 each; a box wider than the room gets 0 for both. The parent's webkit
// alignments take the same path even if the margins are not auto.
float TVantrelRenderItem::ResolveAutoMargins(float available)
{
  if (!Element)
    return 0;
  const TVantrelCssProperties* s = Element->GetCss();
  switch (s->Display) {
  case cdBlock:
  case cdTable:
  case cdFlex:
  case cdInlineFlex:
  case cdGrid:
  case cdInlineGrid:
  case cdFlowRoot:
    break;
  default:
    return 0;
  }
  if (s->Position == cpAbsolute || s->Float != 0)
    return 0;
  const TVantrelElement* parent = Element->GetParent();
  const uint8_t ta = parent ? parent->GetCss()->TextAlign : 0;
  const float bw = Pos.width + Padding().left + Padding().right + Borders().left + Borders().right;
  const float freeSpace = available >= bw ? available - bw : 0;
  const bool leftAuto = s->MarginLeft.IsKeyword(), rightAuto = s->MarginRight.IsKeyword();
  if ((leftAuto && rightAuto) || ta == TextAlignWebkitCenter || ta == TextAlignWebkitLeft ||
      ta == TextAlignWebkitRight) {
    if (ta == TextAlignWebkitLeft) {
      MutableMargins().left = 0;
      MutableMargins().right = freeSpace;
    } else if (ta == TextAlignWebkitRight) {
      MutableMargins().left = freeSpace;
      MutableMargins().right = 0;
    } else {
      MutableMargins().left = freeSpace * 0.5f;
      MutableMargins().right = freeSpace - Margins().left;
    }
    return Margins().left;
  }
  if (leftAuto) {
    MutableMargins().left = std::max(0.0f, available - (Margins().right + bw));
    return Margins().left;
  }
  if (rightAuto)
    MutableMargins().right = std::max(0.0f, available - (Margins().left + bw));
  return 0;
}

// ---- Positioned lists ----

namespace {

bool IsOutOfFlowBox(const TVantrelRenderItem* c)
{
  const uint8_t p = c->Element ? c->Element->GetCss()->Position : uint8_t(cpStatic);
  return p == cpAbsolute || p == cpFixed;
}

} // namespace

// Rebuilds the lists from scratch. Each box clears its own list before it visits its children, and
// new entries go to this box or an ancestor, so a walk from the root does not wipe fresh entries.
// Positioned is set before descending because AddPositioned reads it. Returns whether an absolute
// or fixed box lies below.
bool TVantrelRenderItem::CollectPositioned()
{
  if (PositionedChildren())
    PositionedChildren()->clear();
  bool outOfFlow = false;
  for (auto& child : Children) {
    const TVantrelCssProperties* s = child->Element ? child->Element->GetCss() : nullptr;
    child->Positioned = s && StacksAsPositioned(child.get());
    if (child->Positioned) {
      AddPositioned(child.get());
      if (s->Position == cpAbsolute || s->Position == cpFixed)
        outOfFlow = true;
    }
    // A box without children (a word, a space) holds no positioned list
    // to rebuild.
    if ((!child->Children.empty() || child->PositionedChildren()) && child->CollectPositioned())
      outOfFlow = true;
  }
  return outOfFlow;
}

void TVantrelRenderItem::AddPositioned(TVantrelRenderItem* box)
{
  // An absolutely positioned box belongs to its containing block, which a
  // stacked item that is not positioned is not.
  const bool outOfFlow = IsOutOfFlowBox(box);
  TVantrelRenderItem* owner = this;
  // The climb ends at the root if no ancestor qualifies. Element is read without a test, because
  // CollectPositioned sets Positioned only for boxes that have one.
  while (owner->Parent && !(owner->Positioned && (!outOfFlow || owner->Element->IsPositioned())))
    owner = owner->Parent;
  auto& list = owner->Rare().PositionedChildren;
  if (!list)
    list = std::make_unique<std::vector<TVantrelRenderItem*>>();
  list->push_back(box);
}

namespace VantrelRenderItem {

// Flex and grid items with a z-index stack like positioned boxes even when their position is
// static; a z-index that is a keyword does not count.
bool StacksAsPositioned(const TVantrelRenderItem* c)
{
  const TVantrelElement* e = c->Element;
  if (!e)
    return false;
  if (e->IsPositioned())
    return true;
  return !e->GetCss()->ZIndexLength.IsKeyword() && (c->IsFlexItem() || c->IsGridItem());
}

bool ContainsAbsolute(const TVantrelElement* e)
{
  return e->IsPositioned() || e->GetCss()->HasTransform();
}

bool InkCurrentFor(const TVantrelRenderItem* box)
{
  const TVantrelDocument* doc = box->Element ? box->Element->GetDocument() : nullptr;
  return doc && doc->InkCurrent();
}

int32_t ZIndexOf(const TVantrelRenderItem* box)
{
  return box->Element ? box->Element->GetCss()->ZIndex() : 0;
}

TVantrelContainer* HostOf(const TVantrelRenderItem* box)
{
  const TVantrelDocument* doc = box->Element ? box->Element->GetDocument() : nullptr;
  return doc ? doc->Container() : nullptr;
}

} // namespace VantrelRenderItem

namespace {

// How far a sticky margin box [lo, hi) moves along one axis: to the start
// inset from the view's start edge, or to the end inset from the viewport's
// far edge, never leaving the parent's content [parentLo, parentHi).
// Percentages refer to the viewport the box sticks to.
float StickAlong(const TVantrelCssLength& start, const TVantrelCssLength& end, float lo, float hi, float parentLo,
                 float parentHi, float viewSize)
{
  // The start inset wins if both are set. With an inset of 0, lo = -30, hi = 20 and parentHi = 300
  // the box moves 30; with parentHi = 40 only 20 are left below it, so it moves 20.
  if (!start.IsKeyword()) {
    const float t = start.CalcPercent(viewSize);
    return t > lo ? std::max(0.0f, std::min(t - lo, parentHi - hi)) : 0;
  }
  if (!end.IsKeyword()) {
    const float limit = viewSize - end.CalcPercent(viewSize);
    return limit < hi ? std::min(0.0f, std::max(limit - hi, parentLo - lo)) : 0;
  }
  return 0;
}

} // namespace

// Works on the margin box, so the margins stay inside the parent's content too. The corner (ox,
// oy) of that content is compared with the viewport's edges, so it must be given in viewport
// coordinates with scrolling already counted.
void TVantrelRenderItem::GetStickyOffset(TVantrelContainer* host, float ox, float oy, float& dx, float& dy) const
{
  dx = dy = 0;
  if (!Parent || !Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  const float top = Pos.y + oy - TopOutline(), bottom = Pos.y + oy + Pos.height + BottomOutline();
  const float left = Pos.x + ox - LeftOutline(), right = Pos.x + ox + Pos.width + RightOutline();
  const float parentTop = oy, parentBottom = oy + Parent->Pos.height;
  const float parentLeft = ox, parentRight = ox + Parent->Pos.width;
  TVantrelPosition view;
  if (host)
    host->GetViewport(view);
  dy = StickAlong(s->Top, s->Bottom, top, bottom, parentTop, parentBottom, view.height);
  dx = StickAlong(s->Left, s->Right, left, right, parentLeft, parentRight, view.width);
}

// Moves the origin (cx, cy) to zero, applies the operations multiplied in list order, and moves
// back. Origin and percentages refer to the border box: an origin of 50% on a box 200 wide lies
// 100 from its left edge. Multiply writes its second argument, so each product goes through t
// before it returns to m.
bool TVantrelRenderItem::GetTransformMatrix(float ox, float oy, TVantrelMatrix& result) const
{
  if (!Element || Element->GetCss()->TransformOps.empty())
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  const TVantrelDocument* doc = Element->GetDocument();
  const float bw = Pos.width + Padding().left + Padding().right + Borders().left + Borders().right;
  const float bh = Pos.height + Padding().top + Padding().bottom + Borders().top + Borders().bottom;
  auto px = [&](const TVantrelCssLength& l, float ref) {
    return doc ? doc->ToPixels(l, s->FontMetrics, ref) : l.CalcPercent(ref);
  };
  const float cx = px(s->TransformOriginX, bw) + (Pos.x + ox - Padding().left - Borders().left);
  const float cy = px(s->TransformOriginY, bh) + (Pos.y + oy - Padding().top - Borders().top);
  TVantrelMatrix m, f, t;
  TVantrelMatrix::Identity(m);
  for (const TVantrelTransformOp& op : s->TransformOps) {
    switch (op.Kind) {
    case toTranslate:
      TVantrelMatrix::Translation(f, px(op.TranslateX, bw), px(op.TranslateY, bh));
      break;
    case toScale:
      TVantrelMatrix::Scaling(f, op.A, op.B);
      break;
    case toRotate:
      TVantrelMatrix::Rotation(f, op.A);
      break;
    case toSkew:
      TVantrelMatrix::Skew(f, op.A, op.B);
      break;
    default:
      f = TVantrelMatrix{op.A, op.B, op.C, op.D, op.E, op.F};
      break;
    }
    TVantrelMatrix::Multiply(m, t, f);
    m = t;
  }
  TVantrelMatrix to, back;
  TVantrelMatrix::Translation(to, cx, cy);
  TVantrelMatrix::Translation(back, -cx, -cy);
  TVantrelMatrix::Multiply(to, t, m);
  TVantrelMatrix::Multiply(t, result, back);
  return true;
}

// The determinant is compared with the squares of the entries, so a uniformly small scale passes
// while one that flattens the plane counts as degenerate: scale(1, 1e-10) has a determinant of
// 1e-10 against a limit of about 1e-9. NaN needs its own test, because comparisons with it are
// false.
bool IsDegenerateMatrix(const TVantrelMatrix& m)
{
  for (float v : {m.a, m.b, m.c, m.d, m.e, m.f})
    if (std::isnan(v) || std::fabs(v) > 1e7f)
      return true;
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  return std::fabs(det) <= 1e-9 * (double(m.a) * m.a + double(m.b) * m.b + double(m.c) * m.c + double(m.d) * m.d);
}

// ---- Hit testing ----

namespace {

bool Accepted(TVantrelRenderItem* box, const TVantrelRenderItem::TAcceptTest* accept)
{
  return !accept || !*accept || (*accept)(box);
}

bool IsInlineText(const TVantrelRenderItem* c)
{
  return c->Element->GetCss()->Display == cdInlineText;
}

} // namespace

// Searches from front to back, so the topmost box wins: positive z-indexes from high to low,
// z-index 0, then inline content (layer 3), floats (2) and blocks (1), then negative z-indexes and
// at last the box itself. (x, y) is in the parent's content coordinates; clientX and clientY are
// in the viewport's, for fixed boxes.
TVantrelElement* TVantrelRenderItem::GetElementAtPoint(float x, float y, float clientX, float clientY,
                                                       const TAcceptTest* accept)
{
  if (Skip || !Element || Element->GetCss()->Display == cdNone)
    return nullptr;
  std::vector<int32_t> zs;
  if (PositionedChildren())
    for (const TVantrelRenderItem* p : *PositionedChildren())
      zs.push_back(ZIndexOf(p));
  std::sort(zs.begin(), zs.end());
  zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
  for (auto it = zs.rbegin(); it != zs.rend(); ++it)
    if (*it > 0)
      if (TVantrelElement* h = ChildAtPoint(x, y, clientX, clientY, 4, *it, accept))
        return h;
  if (TVantrelElement* h = ChildAtPoint(x, y, clientX, clientY, 4, 0, accept))
    return h;
  for (int32_t layer = 3; layer >= 1; --layer)
    if (TVantrelElement* h = ChildAtPoint(x, y, clientX, clientY, layer, 0, accept))
      return h;
  for (auto it = zs.rbegin(); it != zs.rend(); ++it)
    if (*it < 0)
      if (TVantrelElement* h = ChildAtPoint(x, y, clientX, clientY, 4, *it, accept))
        return h;
  const bool fixed = Element->GetCss()->Position == cpFixed;
  if ((fixed ? HitsBox(clientX, clientY) : HitsBox(x, y)) && Accepted(this, accept))
    return Element;
  return nullptr;
}

namespace {

// Set while hit testing below an overflow clip that the point lies outside
// of, on the way to the positioned boxes: only the absolutely positioned
// ones, which escape such a clip, can be hit there.
thread_local bool OutsideClip = false;

// Sets the flag for one subtree walk and puts the earlier value back when the scope ends, so
// nested walks and early returns leave it right.
class TOutsideClipScope {
public:
  explicit TOutsideClipScope(bool outside) : FSaved(OutsideClip) { OutsideClip = outside; }
  ~TOutsideClipScope() { OutsideClip = FSaved; }
  TOutsideClipScope(const TOutsideClipScope&) = delete;
  TOutsideClipScope& operator=(const TOutsideClipScope&) = delete;

private:
  bool FSaved;
};

} // namespace

// Looks for a hit among the children for one layer; in layer 4 only boxes with the given zIndex
// count. The last child is tried first, as it paints over earlier ones. Floats, inline and
// positioned children are searched as a whole by GetElementAtPoint, while a plain block passes the
// same layer down, so its contents keep their place in the order.
TVantrelElement* TVantrelRenderItem::ChildAtPoint(float x, float y, float clientX, float clientY, int32_t layer,
                                                  int32_t zIndex, const TAcceptTest* accept)
{
  // As the painter does, the clip of a box that contains no absolutely
  // positioned box leaves those below it to be hit.
  const bool clippedOut = IsClippedOut(x, y);
  if (clippedOut && (layer != 4 || !Element || ContainsAbsolute(Element)))
    return nullptr;
  const TOutsideClipScope outside(OutsideClip || clippedOut);
  const float sx = ScrollView() ? ScrollView()->ScrollX() : 0, sy = ScrollView() ? ScrollView()->ScrollY() : 0;
  const float cx = x - Pos.x + sx, cy = y - Pos.y + sy;
  const bool cull = InkCurrentFor(this);
  const TVantrelPosition point = TVantrelPosition::Create(cx, cy, 0, 0);
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    TVantrelRenderItem* c = it->get();
    TVantrelElement* e = c->Element;
    if (c->Skip || !e || e->GetCss()->Display == cdNone || IsInlineText(c) || c->HasDegenerateTransform() ||
        (cull && !c->InkMeets(point, 0, 0)))
      continue;
    const TVantrelCssProperties* s = e->GetCss();
    const bool fixed = s->Position == cpFixed;
    float px = cx, py = cy;
    if (s->Position == cpSticky) {
      px -= c->StickyX();
      py -= c->StickyY();
    }
    if (s->HasTransform() && !fixed)
      c->UntransformPoint(px, py);
    const bool floated = e->IsFloated(), positioned = StacksAsPositioned(c), inlineLevel = e->IsInlineLevel();
    bool taken = false;
    TVantrelElement* h = nullptr;
    switch (layer) {
    case 1:
      // Stays in layer 1 by calling ChildAtPoint and not GetElementAtPoint: floats and inline
      // content inside this block belong to layers 2 and 3, which GetElementAtPoint has already
      // tried.
      if (!inlineLevel && !floated && !positioned) {
        taken = true;
        h = c->ChildAtPoint(px, py, clientX, clientY, 1, zIndex, accept);
        if (!h && c->HitsBox(px, py) && Accepted(c, accept))
          h = e;
      }
      break;
    case 2:
      if (floated && !positioned) {
        taken = true;
        h = c->GetElementAtPoint(px, py, clientX, clientY, accept);
        if (!h && c->HitsBox(px, py) && Accepted(c, accept))
          h = e;
      }
      break;
    case 3:
      if (inlineLevel && !floated && !positioned) {
        taken = true;
        h = c->GetElementAtPoint(px, py, clientX, clientY, accept);
        if (!h && c->HitsBox(px, py) && Accepted(c, accept))
          h = e;
      }
      break;
    default:
      // Outside the clip only absolute and fixed boxes qualify. The flag is reset for the chosen
      // box's subtree, because the box has escaped the clip and its contents can be hit as usual.
      if (positioned && s->ZIndex() == zIndex && (!OutsideClip || IsOutOfFlowBox(c))) {
        taken = true;
        const TOutsideClipScope inside(false);
        const float hx = fixed ? clientX : px, hy = fixed ? clientY : py;
        h = c->GetElementAtPoint(hx, hy, clientX, clientY, accept);
        if (!h && c->HitsBox(hx, hy) && Accepted(c, accept))
          h = e;
      }
      break;
    }
    if (h)
      return h;
    // A box taken here has had its contents searched, and a positioned one keeps its contents for
    // its own stacking level, so neither is entered again.
    if (taken || positioned)
      continue;
    if (layer == 4) {
      // Outside the clip, a transformed box contains what lies below it.
      if (OutsideClip && s->HasTransform())
        continue;
      h = c->ChildAtPoint(px, py, clientX, clientY, 4, zIndex, accept);
    } else if (!floated && s->Display != cdInlineBlock && s->Display != cdInlineFlex && s->Display != cdInlineGrid) {
      h = c->ChildAtPoint(px, py, clientX, clientY, layer, zIndex, accept);
    }
    if (h)
      return h;
  }
  return nullptr;
}

bool TVantrelRenderItem::HitsBox(float x, float y) const
{
  if (!IsVisible())
    return false;
  const uint8_t d = Element->GetCss()->Display;
  if (d == cdInline || d == cdTableRow) {
    std::vector<TVantrelPosition> boxes;
    GetInlineBoxes(boxes);
    // A box that was never put on a line answers for its own rectangle.
    if (!boxes.empty())
      return std::any_of(boxes.begin(), boxes.end(), [x, y](const auto& r) { return r.Contains(x, y); });
  }
  TVantrelPosition r = Pos;
  r.Inflate(Padding());
  r.Inflate(Borders());
  return r.Contains(x, y);
}

// A set Overflow clips both axes at the padding box; with only OverflowX set, just the horizontal
// range is tested, with the right edge excluded. Inline boxes do not clip.
bool TVantrelRenderItem::IsClippedOut(float x, float y) const
{
  if (!Element)
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  if (s->Display == cdInline || (s->Overflow == 0 && s->OverflowX == 0))
    return false;
  TVantrelPosition r = Pos;
  r.Inflate(Padding());
  if (s->Overflow != 0)
    return !r.Contains(x, y);
  return x < r.x || x >= r.x + r.width;
}

bool TVantrelRenderItem::HasDegenerateTransform() const
{
  TVantrelMatrix m;
  return Element && Element->GetCss()->HasTransform() && GetTransformMatrix(0, 0, m) && IsDegenerateMatrix(m);
}

void TVantrelRenderItem::UntransformPoint(float& x, float& y) const
{
  TVantrelMatrix m, inv;
  if (!GetTransformMatrix(0, 0, m))
    return;
  // A matrix without an inverse has no point to map back to, so the point is sent far away, where
  // it misses ordinary boxes.
  if (!TVantrelMatrix::Invert(m, inv)) {
    x = y = -1e20f;
    return;
  }
  TVantrelMatrix::TransformPoint(inv, x, y, x, y);
}

TVantrelElement* TVantrelRenderItem::GetTextAt(float x, float y)
{
  if (Skip || !Element || Element->GetCss()->Display == cdNone || IsClippedOut(x, y))
    return nullptr;
  const float sx = ScrollView() ? ScrollView()->ScrollX() : 0, sy = ScrollView() ? ScrollView()->ScrollY() : 0;
  const float cx = x - Pos.x + sx, cy = y - Pos.y + sy;
  for (auto it = Children.rbegin(); it != Children.rend(); ++it) {
    TVantrelRenderItem* c = it->get();
    if (c->Skip || !c->Element || c->Element->GetCss()->Display == cdNone || c->HasDegenerateTransform())
      continue;
    float px = cx, py = cy;
    if (c->Element->GetCss()->HasTransform())
      c->UntransformPoint(px, py);
    if (IsInlineText(c)) {
      if (c->HitsBox(px, py))
        return c->Element;
    } else if (TVantrelElement* t = c->GetTextAt(px, py)) {
      return t;
    }
  }
  return nullptr;
}

// Finds the visible text box closest to the point, which need not be hit. The stack holds each box
// with the point already converted to its parent's content coordinates. On equal scores the text
// found first stays; null comes back if no visible text was reached.
TVantrelElement* TVantrelRenderItem::GetNearestText(float x, float y)
{
  // An explicit stack keeps deep trees off the call stack.
  struct TStep {
    TVantrelRenderItem* Box;
    float X, Y;
  };
  TVantrelRenderItem* best = nullptr;
  float bestScore = 0;
  std::vector<TStep> stack{{this, x, y}};
  while (!stack.empty()) {
    const TStep step = stack.back();
    stack.pop_back();
    TVantrelRenderItem* b = step.Box;
    if (b->Skip || !b->Element || b->Element->GetCss()->Display == cdNone || b->IsClippedOut(step.X, step.Y))
      continue;
    const float sx = b->ScrollView() ? b->ScrollView()->ScrollX() : 0,
                sy = b->ScrollView() ? b->ScrollView()->ScrollY() : 0;
    const float cx = step.X - b->Pos.x + sx, cy = step.Y - b->Pos.y + sy;
    std::vector<TStep> later;
    for (auto& owned : b->Children) {
      TVantrelRenderItem* c = owned.get();
      if (c->Skip || !c->Element || c->Element->GetCss()->Display == cdNone || c->HasDegenerateTransform())
        continue;
      float px = cx, py = cy;
      if (c->Element->GetCss()->HasTransform())
        c->UntransformPoint(px, py);
      if (IsInlineText(c)) {
        if (!c->IsVisible())
          continue;
        const float gx = px < c->Pos.x ? c->Pos.x - px : px > c->Pos.Right() ? px - c->Pos.Right() : 0;
        const float gy = py < c->Pos.y ? c->Pos.y - py : py > c->Pos.Bottom() ? py - c->Pos.Bottom() : 0;
        // The factor makes vertical distance count far more: a word 300 to the side on the same
        // line scores 300, one just 5 above or below scores 50000, so the same line wins.
        const float score = gx + 10000 * gy;
        if (!best || score < bestScore) {
          best = c;
          bestScore = score;
        }
      } else {
        later.push_back({c, px, py});
      }
    }
    // Children are walked in document order: push them reversed.
    for (auto it = later.rbegin(); it != later.rend(); ++it)
      stack.push_back(*it);
  }
  return best ? best->Element : nullptr;
}

// ---- Positioned boxes and extents ----

namespace {

// One axis of a positioned box, so that the same code solves both. MarginStart and MarginEnd point
// into the box's own margins: SolveAxis writes the auto margins there, and outlines read
// afterwards include them.
struct TAxis {
  const TVantrelCssLength *Start, *End, *Size, *Max;
  bool StartAuto, EndAuto; // the margins
  float* MarginStart;
  float* MarginEnd;
  float Cb;          // the containing block's size on this axis
  float StaticStart; // the static position of the content box
  float LeadOutline; // margin, border and padding before the content
  float Outlines;    // both sides
  float Content;     // the current content size
  bool Replaced, Horizontal;
};

// Solves one axis: the margin-box start and the outer size.
void SolveAxis(const TAxis& a, float outerFromSize, float& start, float& outer)
{
  const bool s = !a.Start->IsKeyword(), e = !a.End->IsKeyword(), z = !a.Size->IsKeyword();
  const float S = s ? a.Start->CalcPercent(a.Cb) : 0, E = e ? a.End->CalcPercent(a.Cb) : 0;
  const int autos = int(a.StartAuto) + int(a.EndAuto);
  auto zeroAuto = [&]() {
    if (a.StartAuto)
      *a.MarginStart = 0;
    if (a.EndAuto)
      *a.MarginEnd = 0;
  };
  // Shares an amount among the auto margins; nothing to share without one.
  auto share = [&](float amount) {
    if (autos == 0)
      return 0.0f;
    const float each = amount / float(autos);
    if (a.StartAuto)
      *a.MarginStart += each;
    if (a.EndAuto)
      *a.MarginEnd += each;
    return amount;
  };
  const float current = a.Content + a.Outlines;
  // With both insets and a size set, free space goes to the auto margins: Cb 500, insets of 0 and
  // an outer size of 200 leave 300, so two auto margins get 150 each and outer becomes 500.
  // Without auto margins the end inset gives way.
  if (s && e && z) {
    zeroAuto();
    outer = outerFromSize;
    start = S;
    const float freeSpace = a.Cb - outer - S - E;
    if (a.StartAuto && a.EndAuto) {
      *a.MarginStart = freeSpace * 0.5f;
      *a.MarginEnd = freeSpace - *a.MarginStart;
      // Horizontally, a box too wide to centre stays at its start inset and runs over the end: a
      // free space of -40 gives margins 0 and -40, not -20 and -20.
      if (a.Horizontal && *a.MarginStart < 0) {
        *a.MarginStart = 0;
        *a.MarginEnd = freeSpace;
      }
      outer += freeSpace;
    } else if (a.StartAuto || a.EndAuto) {
      (a.StartAuto ? *a.MarginStart : *a.MarginEnd) = freeSpace;
      outer += freeSpace;
    }
    return;
  }
  zeroAuto();
  if (s && e) {
    start = S;
    const float outlines = a.Outlines;
    float content;
    if (!a.Replaced) {
      content = a.Cb - S - E - outlines;
    } else {
      content = a.Content;
      const float freeSpace = a.Cb - S - E - content - outlines;
      if (a.Horizontal ? freeSpace != 0 : freeSpace > 0)
        share(freeSpace);
    }
    // What the maximum cuts off is offered to the auto margins: Cb 500, insets of 50 and no
    // outlines stretch the content to 400, a maximum of 300 frees 100 and two auto margins take 50
    // each, so outer is still 400.
    if (!a.Max->IsKeyword()) {
      const float cap = a.Max->CalcPercent(a.Cb);
      if (content > cap) {
        share(content - cap);
        content = cap;
      }
    }
    outer = content + a.Outlines + (a.StartAuto ? *a.MarginStart : 0) + (a.EndAuto ? *a.MarginEnd : 0);
    return;
  }
  // At most one inset is set from here on. The end inset is measured back from the far edge; with
  // no inset the margin box starts where normal flow had put it.
  outer = z ? outerFromSize : current;
  if (s)
    start = S;
  else if (e)
    start = a.Cb - outer - E;
  else
    start = a.StaticStart - a.LeadOutline;
}

} // namespace

// Gives the offset that turns coordinates of p's parent into those of the containing block's
// padding box. Pos counts from content corners, hence the added padding: padding 10 and one box
// between at (5, 20) give (15, 30). For a fixed box, or a root that is not positioned, the root's
// own position is added instead.
TVantrelPointF TVantrelRenderItem::GetStaticOffset(const TVantrelRenderItem* p) const
{
  const bool fixed = p->Element && p->Element->GetCss()->Position == cpFixed;
  const TVantrelRenderItem* r = this;
  if (fixed)
    while (r->Parent)
      r = r->Parent;
  TVantrelPointF sum{0, 0};
  for (const TVantrelRenderItem* b = p->Parent; b && b != r; b = b->Parent) {
    sum.x += b->Pos.x;
    sum.y += b->Pos.y;
  }
  if (!fixed && (Parent || (Element && Element->IsPositioned())))
    return TVantrelPointF{Padding().left + sum.x, Padding().top + sum.y};
  return TVantrelPointF{r->Pos.x + sum.x, r->Pos.y + sum.y};
}

namespace {

// A positioned box's size v clamped by its min and max (percentages of r),
// less padding and border under border-box sizing, no less than 0, plus
// the outlines on both sides.
float ClampedOuterSize(float v, float r, const TVantrelCssLength& min, const TVantrelCssLength& max, bool borderBox,
                       float inner, float startOutline, float endOutline)
{
  // The minimum is applied last and so wins over a smaller maximum: v 120 with maximum 100 and
  // minimum 150 ends at 150.
  if (!max.IsKeyword())
    v = std::min(v, max.CalcPercent(r));
  if (!min.IsKeyword())
    v = std::max(v, min.CalcPercent(r));
  if (borderBox)
    v -= inner;
  return std::max(0.0f, v) + startOutline + endOutline;
}

} // namespace

float TVantrelRenderItem::GetPositionedOuterHeight(float v, float r) const
{
  const TVantrelCssProperties* s = Element->GetCss();
  return ClampedOuterSize(v, r, s->MinHeight, s->MaxHeight, s->BoxSizing == BoxSizingBorderBox,
                          Padding().top + Padding().bottom + Borders().top + Borders().bottom, TopOutline(),
                          BottomOutline());
}

float TVantrelRenderItem::GetPositionedOuterWidth(float v, float r) const
{
  const TVantrelCssProperties* s = Element->GetCss();
  return ClampedOuterSize(v, r, s->MinWidth, s->MaxWidth, s->BoxSizing == BoxSizingBorderBox,
                          Padding().left + Padding().right + Borders().left + Borders().right, LeftOutline(),
                          RightOutline());
}

// Solves both axes for an absolute or fixed box after its ordinary layout, whose Pos supplies the
// static position and the content size. cw and ch are the containing block's size; o converts from
// the parent's coordinates to that block's.
void TVantrelRenderItem::PlaceOutOfFlow(float cw, float ch, TVantrelPointF o)
{
  const TVantrelCssProperties* s = Element->GetCss();
  const bool fixed = s->Position == cpFixed;
  bool changed = false;
  const float oldW = Pos.width, oldH = Pos.height;
  float top = 0, outerV = 0;
  TVantrelMargins& pm = MutableMargins();
  TAxis v{&s->Top,
          &s->Bottom,
          &s->Height,
          &s->MaxHeight,
          s->MarginTop.IsKeyword(),
          s->MarginBottom.IsKeyword(),
          &pm.top,
          &pm.bottom,
          ch,
          o.y + Pos.y,
          TopOutline(),
          TopOutline() + BottomOutline(),
          Pos.height,
          Element->IsReplaced(),
          false};
  SolveAxis(v, s->Height.IsKeyword() ? 0 : GetPositionedOuterHeight(s->Height.CalcPercent(ch), ch), top, outerV);
  // TopOutline is read again after SolveAxis, since the auto margins it includes may have changed;
  // the copies in v still hold the earlier sums.
  Pos.y = top + TopOutline();
  const float h = outerV - TopOutline() - BottomOutline();
  if (h != oldH) {
    Pos.height = h;
    changed = true;
  }
  float left = 0, outerH = 0;
  TAxis hz{&s->Left,
           &s->Right,
           &s->Width,
           &s->MaxWidth,
           s->MarginLeft.IsKeyword(),
           s->MarginRight.IsKeyword(),
           &pm.left,
           &pm.right,
           cw,
           o.x + Pos.x,
           LeftOutline(),
           LeftOutline() + RightOutline(),
           Pos.width,
           Element->IsReplaced(),
           true};
  SolveAxis(hz, s->Width.IsKeyword() ? 0 : GetPositionedOuterWidth(s->Width.CalcPercent(cw), cw), left, outerH);
  Pos.x = left + LeftOutline();
  const float w = outerH - LeftOutline() - RightOutline();
  if (w != oldW) {
    Pos.width = w;
    changed = true;
  }
  // Goes back to the parent's content coordinates. A fixed box keeps viewport coordinates, as hit
  // testing compares it with the client point.
  if (!fixed) {
    Pos.x -= o.x;
    Pos.y -= o.y;
  }
  if (changed) {
    const TVantrelPosition keep = Pos;
    const bool borderBox = s->BoxSizing == BoxSizingBorderBox;
    TVantrelContainingBlock cb;
    cb.Init();
    // Padding and borders are added for border-box sizing because CalcContainingBlock takes them
    // off RenderWidth again: a content width of 178 with 22 of edges is passed as 200.
    cb.Width = {keep.width + (borderBox ? Padding().left + Padding().right + Borders().left + Borders().right : 0),
                blkPx};
    cb.Height = {keep.height + (borderBox ? Padding().top + Padding().bottom + Borders().top + Borders().bottom : 0),
                 blkPx};
    cb.RenderWidth = cb.Width;
    cb.SizeMode = TVantrelContainingBlock::smExactWidth | TVantrelContainingBlock::smExactHeight;
    Render(keep.x - LeftOutline(), keep.y - TopOutline(), cb, nullptr, true);
    // Render has set Pos anew and DoRender may arrive at another size, so the solved rectangle is
    // put back.
    Pos = keep;
  }
}

// Kind 1 places the absolute boxes of this list, 2 the fixed ones and 0 both; the lists further
// down are walked with 0. A box is placed before its own list is laid out, since boxes in that
// list may take their size from its padding box. Boxes of other positions are not moved, but their
// lists are still walked.
void TVantrelRenderItem::LayoutPositioned(int32_t kind)
{
  if (!PositionedChildren())
    return;
  TVantrelPosition viewport;
  if (TVantrelContainer* host = HostOf(this))
    host->GetViewport(viewport);
  for (TVantrelRenderItem* p : *PositionedChildren()) {
    const TVantrelCssProperties* s = p->Element ? p->Element->GetCss() : nullptr;
    if (!s)
      continue;
    const bool fixed = s->Position == cpFixed;
    const bool placed = s->Display != cdNone && ((s->Position == cpAbsolute && kind != 2) || (fixed && kind != 1));
    if (placed) {
      float cw, ch;
      if (fixed || (!Parent && !(Element && Element->IsPositioned()))) {
        cw = viewport.width;
        ch = viewport.height;
      } else {
        cw = Pos.width + Padding().left + Padding().right;
        ch = Pos.height + Padding().top + Padding().bottom;
      }
      p->PlaceOutOfFlow(cw, ch, GetStaticOffset(p));
      if (fixed) {
        TVantrelPosition bounds = p->Pos;
        p->ExtendPaintBounds(bounds, 0, 0);
        if (TVantrelDocument* doc = p->Element->GetDocument())
          doc->AddFixedBox(bounds);
      }
    }
    p->LayoutPositioned(0);
  }
  // The sort is stable, so boxes of equal z-index keep their tree order.
  std::stable_sort(PositionedChildren()->begin(), PositionedChildren()->end(),
                   [](const TVantrelRenderItem* a, const TVantrelRenderItem* b) { return ZIndexOf(a) < ZIndexOf(b); });
}

namespace {

void Unite(TVantrelPosition& bounds, float l, float t, float r, float b)
{
  const float left = std::min(bounds.x, l), top = std::min(bounds.y, t);
  const float right = std::max(bounds.Right(), r), bottom = std::max(bounds.Bottom(), b);
  bounds = TVantrelPosition::Create(left, top, right - left, bottom - top);
}

} // namespace

// Grows bounds by the border box and by what the children add beyond it; (x, y) is the corner that
// Pos counts from. Contents of a box with Overflow set add nothing, and fixed children are left
// out because LayoutPositioned reports them to the document itself.
void TVantrelRenderItem::ExtendPaintBounds(TVantrelPosition& bounds, float x, float y) const
{
  if (Skip || !Element || Element->GetCss()->Display == cdNone)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  TVantrelPosition border = Pos;
  border.MoveTo(x + Pos.x, y + Pos.y);
  border.Inflate(Padding());
  border.Inflate(Borders());
  auto children = [&](TVantrelPosition& into) {
    if (s->Overflow != 0)
      return;
    for (const auto& c : Children)
      if (!(c->Element && c->Element->GetCss()->Position == cpFixed))
        c->ExtendPaintBounds(into, x + Pos.x, y + Pos.y);
  };
  TVantrelMatrix m;
  if (s->HasTransform() && GetTransformMatrix(x, y, m)) {
    if (IsDegenerateMatrix(m))
      return;
    // The children are gathered in untransformed space first and the four corners of the union are
    // mapped afterwards, as the extent of a transformed rectangle is set by its corners.
    TVantrelPosition local = border;
    children(local);
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (const auto& [cx, cy] : {std::pair{local.x, local.y}, std::pair{local.Right(), local.y},
                                 std::pair{local.x, local.Bottom()}, std::pair{local.Right(), local.Bottom()}}) {
      float tx = 0, ty = 0;
      TVantrelMatrix::TransformPoint(m, cx, cy, tx, ty);
      l = std::min(l, tx);
      t = std::min(t, ty);
      r = std::max(r, tx);
      b = std::max(b, ty);
    }
    Unite(bounds, l, t, r, b);
    return;
  }
  Unite(bounds, border.x, border.y, border.Right(), border.Bottom());
  children(bounds);
}

// Collects in e how far content reaches to the right and down, with (x, y) as the offset of the
// parent's content corner, and updates scroll views on the way. e only grows. Inline boxes and
// rows answer with the rectangles they cover and are not descended into.
void TVantrelRenderItem::UpdateScrollViews(TVantrelSizeF& e, float x, float y)
{
  if (!Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  if (s->Display == cdInline || s->Display == cdTableRow) {
    std::vector<TVantrelPosition> boxes;
    GetInlineBoxes(boxes);
    for (const auto& r : boxes) {
      e.width = std::max(e.width, r.Right() + x);
      e.height = std::max(e.height, r.Bottom() + y);
    }
    return;
  }
  if (Skip || s->Display == cdNone)
    return;
  if (s->Position != cpFixed) {
    TVantrelPosition box = Pos;
    if (FSide) { // words and spaces have no edges
      box.Inflate(Padding());
      box.Inflate(Borders());
      box.Inflate(Margins());
    }
    e.width = std::max(e.width, x + box.Right());
    e.height = std::max(e.height, y + box.Bottom());
  }
  const auto scrolls = [](uint8_t o) { return o == OverflowScroll || o == OverflowAuto; };
  // A scrolling box measures its contents from its own content corner into c and keeps that from
  // e: the outer box sees this box's margin box, not what can be scrolled to inside it.
  if (scrolls(s->Overflow) || scrolls(s->OverflowX)) {
    TVantrelSizeF c{};
    for (const auto& child : Children)
      child->UpdateScrollViews(c, 0, 0);
    if (TVantrelScrollView* view = ScrollView())
      view->Update(Pos, c);
    else
      SetScrollView(std::make_unique<TVantrelScrollView>(Pos, c));
  } else if (s->Overflow == 0 && s->Display != cdTable) {
    for (const auto& child : Children)
      child->UpdateScrollViews(e, x + Pos.x, y + Pos.y);
  } else {
    // Contents that are clipped, or inside a table, do not widen e, but the walk goes on with a
    // scratch size so that scroll views deeper down are still updated.
    TVantrelSizeF scratch{};
    for (const auto& child : Children)
      child->UpdateScrollViews(scratch, 0, 0);
  }
}
