/*
 * Builds the boxes of the render tree and works out their edges, sizes, positions and hit tests
 * from computed style. MakeBox picks a maker from two tables, so a class's maker has to be
 * registered before such a box is asked for. Render settles the outlines and the content box, then
 * hands over to DoRender. CalcContainingBlock and ResolveAutoMargins read those outlines and don't
 * compute them, so they give right results only after ComputeOutlines has run for the current
 * width. A parent owns its children, while Parent and Element are plain pointers.
 */
#include "Vantrel/Vantrel.RenderItem.h"

#include "Vantrel/Vantrel.Document.h"
#include "Vantrel/Vantrel.Element.h"
#include "Vantrel/Vantrel.FormattingContext.h"

#include <algorithm>

namespace {

// Static storage starts out null, and MakeBox reads null as "no maker registered".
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

std::unique_ptr<TVantrelRenderItem> MakeBox(TVantrelBoxClass boxClass, TVantrelElement* element)
{
  TVantrelBoxMaker maker = nullptr;
  // An override wins over the default. An out-of-range class skips the lookup and, like a class
  // with no maker, ends as a plain base box.
  if (boxClass < bxClassCount)
    maker = BoxMakers[boxClass] ? BoxMakers[boxClass] : DefaultBoxMakers[boxClass];
  std::unique_ptr<TVantrelRenderItem> box(maker ? maker(element) : new TVantrelRenderItem(element));
  // Set even when the base box stood in, so BoxClass does not prove the dynamic type of the box.
  box->BoxClass = boxClass;
  return box;
}

const char* BoxClassName(TVantrelBoxClass boxClass)
{
  // Indexed by the enum value, so the names must stay in the order of TVantrelBoxClass; a class
  // added without a name would yield a null pointer here.
  static const char* const names[bxClassCount] = {"item", "block", "inline", "text", "table", "table-part",
                                                  "table-row", "flex", "grid"};
  return boxClass < bxClassCount ? names[boxClass] : "?";
}

TVantrelRenderItem* TVantrelRenderItem::AddChild(std::unique_ptr<TVantrelRenderItem> child)
{
  // Parent is set before the move, which empties child; child must not be null. The returned
  // pointer stays good when Children grows, because only the owning pointers move.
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
    // The copy of Pos above already holds this box's own offset, so only its X and Y are added; an
    // ancestor adds both pairs.
    if (b != this) {
      p.x += b->Pos.x;
      p.y += b->Pos.y;
    }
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
  // Works on a copy so that growing it to the border box leaves the layout alone. Margins are not
  // added, so a point in the margin misses, and a box without an element yields null even when
  // hit.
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
  // The size only ever grows here, so the caller chooses the starting value, and boxes left of or
  // above the origin add nothing.
  content.width = std::max(content.width, left + box.x + box.width);
  content.height = std::max(content.height, top + box.y + box.height);
  for (const auto& child : Children)
    child->UpdateScrollViews(content, left, top);
}

float TVantrelRenderItem::GetFirstBaseline() const
{
  // The bottom margin is left out: margin 10, border 1, padding 5 and height 20 give 10 + 1 + 5 +
  // 20 + 5 + 1 = 42.
  return Margins.top + Borders.top + Padding.top + Pos.height + Padding.bottom + Borders.bottom;
}

void TVantrelRenderItem::GetRelativeOffset(const TVantrelContainingBlock& cb, float& dx, float& dy) const
{
  dx = dy = 0;
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  if (!s || s->Position != cpRelative)
    return;
  // Left wins over right and top over bottom when both are set. Right and bottom push the other
  // way: right 5px alone gives dx = -5.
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
  // Pos is moved in place, so a second call in the same layout would shift the box twice; the flag
  // stops that until Render resets it.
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
  // Looks among the direct children only and does nothing when there is no match. After a match
  // the caller's pointer is dangling.
  auto it = std::find_if(Children.begin(), Children.end(), [child](const auto& c) { return c.get() == child; });
  if (it != Children.end())
    Children.erase(it);
}

namespace {

// Table rows, cells, columns and their groups have no margins.
bool HasNoMargins(uint8_t display)
{
  switch (display) {
  case cdTableCell: case cdTableColumn: case cdTableColumnGroup: case cdTableFooterGroup: case cdTableHeaderGroup:
  case cdTableRow: case cdTableRowGroup:
    return true;
  default:
    return false;
  }
}

bool ParentDisplayIs(const TVantrelRenderItem* box, uint8_t a, uint8_t b)
{
  // A parent box without an element has no display value, so it matches neither.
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

TVantrelRenderItem::TVantrelRenderItem(TVantrelElement* element) : Element(element)
{
  if (!element)
    return;
  ComputeOutlines(0);
  const TVantrelCssProperties* s = element->GetCss();
  // ComputeOutlines leaves the top and bottom borders alone, so they are set here, once, when the
  // box is made.
  Borders.top = s->Borders.Top.Width.CalcPercent(0);
  Borders.bottom = s->Borders.Bottom.Width.CalcPercent(0);
}

void TVantrelRenderItem::ComputeOutlines(float w)
{
  if (!Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  auto px = [w](const TVantrelCssLength& l) { return ClampCssValue(l.CalcPercent(w)); };
  Padding.left = px(s->PaddingLeft);
  Padding.right = px(s->PaddingRight);
  Borders.left = px(s->Borders.Left.Width);
  Borders.right = px(s->Borders.Right.Width);
  if (HasNoMargins(s->Display)) {
    Margins.Clear();
  } else {
    // This overwrites whatever ResolveAutoMargins stored, so auto margins have to be resolved
    // again after each call.
    Margins.left = px(s->MarginLeft);
    Margins.right = px(s->MarginRight);
    Margins.top = px(s->MarginTop);
    Margins.bottom = px(s->MarginBottom);
  }
  Padding.top = px(s->PaddingTop);
  Padding.bottom = px(s->PaddingBottom);
}

float TVantrelRenderItem::Render(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                                 bool secondPass)
{
  // While measuring, percentages count as 0. Otherwise the outlines are worked out again only if
  // the caller fixed neither the width (bit 1) nor the height (bit 2).
  if (cb.SizeMode & TVantrelContainingBlock::smMeasureOnly)
    ComputeOutlines(0);
  else if (!(cb.SizeMode & 3))
    ComputeOutlines(cb.Width.Value);
  Pos.Clear();
  Pos.MoveTo(x, y);
  RelativeApplied = false;
  // Needs the outlines from above. Pos goes from the margin box corner to the content box: with
  // margin 8, border 1 and padding 10, x = 0 becomes 19.
  const float dx = LeftOutline(), dy = TopOutline();
  Pos.x += dx;
  Pos.y += dy;
  if (!fc || (Element && Element->CreatesFormattingContext())) {
    // This context lives on the stack for the one DoRender call, so nothing may keep a pointer to
    // it.
    TVantrelFormattingContext own;
    return DoRender(x, y, cb, &own, secondPass);
  }
  fc->PushOrigin(x + dx, y + dy);
  const float w = DoRender(x, y, cb, fc, secondPass);
  // Uses the saved dx and dy, so the pop matches the push even if the margins changed during
  // DoRender.
  fc->PopOrigin(x + dx, y + dy);
  return w;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderItem::Clone() const
{
  // Creates the base type whatever BoxClass says, so a derived box must override this to keep its
  // type. Children and geometry are not copied.
  auto box = std::make_unique<TVantrelRenderItem>(Element);
  box->BoxClass = BoxClass;
  return box;
}

TVantrelRenderItem* TVantrelRenderItem::Init()
{
  for (auto& child : Children) {
    TVantrelRenderItem* r = child->Init();
    // The identity check matters: resetting a unique_ptr to the pointer it already holds would
    // free the box and keep a dangling pointer. A real replacement frees the old box, which must
    // have given up its children by then.
    if (r && r != child.get()) {
      child.reset(r);
      r->Parent = this;
    }
  }
  return this;
}

bool TVantrelRenderItem::IsFlexItem() const { return ParentDisplayIs(this, cdFlex, cdInlineFlex); }

bool TVantrelRenderItem::IsGridItem() const { return ParentDisplayIs(this, cdGrid, cdInlineGrid); }

bool TVantrelRenderItem::CollapsesTopMargin() const
{
  // Any top border or padding keeps the margins apart, and a negative margin or a box without a
  // parent never collapses here. The outlines must be up to date.
  if (!Element || Borders.top != 0 || Padding.top != 0 || Margins.top < 0 || !Parent)
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  return Element->InNormalFlow() && s->Float == 0 && !IsFlexItem() && !IsGridItem() &&
         s->Overflow != OverflowHidden && s->Overflow != OverflowScroll && s->Overflow != OverflowAuto;
}

bool TVantrelRenderItem::CollapsesBottomMargin() const
{
  if (!Element || Borders.bottom != 0 || Padding.bottom != 0 || Margins.bottom < 0 || !Parent)
    return false;
  const TVantrelCssProperties* s = Element->GetCss();
  return Element->InNormalFlow() && s->Float == 0 && s->Overflow != OverflowHidden &&
         s->Overflow != OverflowScroll && s->Overflow != OverflowAuto;
}

bool TVantrelRenderItem::IsVisible() const
{
  if (Skip || !Element || Element->GetCss()->Display == cdNone)
    return false;
  const TVantrelElement* e = Element->IsText() && Element->GetParent() ? Element->GetParent() : Element;
  return e->GetCss()->Visibility == 0;
}

void TVantrelRenderItem::ToBlockLength(const TVantrelCssLength& l, float r, TVantrelBlockLength& t) const
{
  // The target keeps what the caller put there, so an auto or none from Init survives.
  if (l.IsKeyword())
    return;
  if (l.IsCalc() || l.IsMath()) {
    t.Value = ClampCssValue(l.CalcPercent(r));
    // One percentage inside the expression marks the whole result as a percentage: calc(50% +
    // 10px) against 200 is 110 of kind blkPercent.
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

void TVantrelRenderItem::CalcContainingBlock(TVantrelContainingBlock& c, const TVantrelContainingBlock& cb) const
{
  // Clears c before cb is read, so the two must be different objects. Without an element c stays
  // in this state.
  c.Init();
  if (!Element)
    return;
  const TVantrelCssProperties* s = Element->GetCss();
  const TVantrelRenderItem* parent = Parent;
  const TVantrelCssProperties* ps = parent && parent->Element ? parent->Element->GetCss() : nullptr;
  const bool parentFlex = ps && (ps->Display == cdFlex || ps->Display == cdInlineFlex);
  // While a flex item is measured against a width that is not fixed, its percentage widths have no
  // base, so they are skipped below.
  const bool measuringFlex = (cb.SizeMode & TVantrelContainingBlock::smMeasureOnly) && cb.Width.Kind != blkPx &&
                             parentFlex;
  const float hOut = LeftOutline() + RightOutline(), vOut = TopOutline() + BottomOutline();
  c.ContextIndex = cb.ContextIndex + 1;
  // Only the measuring bit passes down; a fixed width or height concerns this box, not its
  // children.
  c.SizeMode = cb.SizeMode & TVantrelContainingBlock::smMeasureOnly;
  c.Width.Value = cb.Width.Value - hOut;
  c.MaxWidth.Value = c.Width.Value;
  if (s->Position != cpAbsolute && s->Position != cpFixed)
    c.Height.Value = cb.Height.Value - vOut;
  if (s->Display == cdTableCell) {
    if (!s->Height.IsKeyword() && s->Height.Units() != cssUnitsPercentage) {
      ToBlockLength(s->Height, cb.Height.Value, c.Height);
      const TVantrelDocument* doc = Element->GetDocument();
      // In quirks mode a cell's height includes its padding and borders: 50 with padding 5 and
      // border 1 on both sides leaves 38.
      if (c.Height.Kind != blkAuto && s->BoxSizing != BoxSizingBorderBox && doc && doc->IsQuirks())
        c.Height.Value -= Padding.top + Padding.bottom + Borders.top + Borders.bottom;
    }
  } else {
    // A set flex basis replaces the size along the main axis, so width becomes auto in a row and
    // height in a column.
    const bool basisSet = !s->FlexBasis.IsKeyword() && s->FlexBasis.Value() >= 0;
    if (cb.SizeMode & 1) {
      c.Width = {cb.Width.Value, blkPx};
    } else if (parentFlex && basisSet && (ps->FlexDirection == FlexRow || ps->FlexDirection == FlexRowReverse)) {
      c.Width = {0, blkAuto};
    } else if (!(measuringFlex && s->Width.HasPercent())) {
      ToBlockLength(s->Width, cb.Width.Value, c.Width);
    }
    if (cb.SizeMode & 2) {
      c.Height = {cb.Height.Value, blkPx};
    } else {
      if (parentFlex && basisSet && (ps->FlexDirection == FlexColumn || ps->FlexDirection == FlexColumnReverse))
        c.Height = {0, blkAuto};
      else if (!(s->Height.HasPercent() && cb.Height.Kind == blkAuto))
        ToBlockLength(s->Height, cb.Height.Value, c.Height);
      // Needs the width settled above: a width of 300 and a ratio of 1.5 give a height of 200.
      if (s->AspectRatio > 0 && c.Height.Kind == blkAuto && c.Width.Kind != blkAuto && c.Width.Value > 0)
        c.Height = {ClampCssValue(c.Width.Value / s->AspectRatio), blkPx};
    }
    if (s->Display == cdTable || Element->IsRoot()) {
      if (c.Width.Kind != blkAuto)
        c.Width.Value -= hOut;
      if (c.Height.Kind != blkAuto)
        c.Height.Value -= vOut;
    }
  }
  // Copied only after all changes to Width, since box-sizing below lowers RenderWidth and leaves
  // Width as specified.
  c.RenderWidth = c.Width;
  if (!(cb.SizeMode & 1)) {
    if (!(measuringFlex && s->MinWidth.HasPercent()))
      ToBlockLength(s->MinWidth, cb.Width.Value, c.MinWidth);
    if (!(measuringFlex && s->MaxWidth.HasPercent()))
      ToBlockLength(s->MaxWidth, cb.Width.Value, c.MaxWidth);
  }
  if (!(cb.SizeMode & 2)) {
    if (!(s->MinHeight.HasPercent() && cb.Height.Kind == blkAuto))
      ToBlockLength(s->MinHeight, cb.Height.Value, c.MinHeight);
    if (!(s->MaxHeight.HasPercent() && cb.Height.Kind == blkAuto))
      ToBlockLength(s->MaxHeight, cb.Height.Value, c.MaxHeight);
  }
  // With width 200, padding 10 and border 1 on each side, RenderWidth becomes 178. The limits
  // shrink likewise, so they apply to the content box.
  if (s->BoxSizing == BoxSizingBorderBox) {
    const float ph = Padding.left + Padding.right + Borders.left + Borders.right;
    const float pv = Padding.top + Padding.bottom + Borders.top + Borders.bottom;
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

float TVantrelRenderItem::ResolveAutoMargins(float available)
{
  if (!Element)
    return 0;
  const TVantrelCssProperties* s = Element->GetCss();
  switch (s->Display) {
  case cdBlock: case cdTable: case cdFlex: case cdInlineFlex: case cdGrid: case cdInlineGrid: case cdFlowRoot:
    break;
  default:
    return 0;
  }
  if (s->Position == cpAbsolute || s->Float != 0)
    return 0;
  const TVantrelElement* parent = Element->GetParent();
  const uint8_t ta = parent ? parent->GetCss()->TextAlign : 0;
  // Pos.width must be final by now. The margins are left out, as they are what is being solved
  // for.
  const float bw = Pos.width + Padding.left + Padding.right + Borders.left + Borders.right;
  const float freeSpace = available >= bw ? available - bw : 0;
  const bool leftAuto = s->MarginLeft.IsKeyword(), rightAuto = s->MarginRight.IsKeyword();
  // The parent's -webkit- alignments place the box even when its margins are not auto; two auto
  // margins under any other alignment centre it.
  if ((leftAuto && rightAuto) || ta == TextAlignWebkitCenter || ta == TextAlignWebkitLeft ||
      ta == TextAlignWebkitRight) {
    if (ta == TextAlignWebkitLeft) {
      Margins.left = 0;
      Margins.right = freeSpace;
    } else if (ta == TextAlignWebkitRight) {
      Margins.left = freeSpace;
      Margins.right = 0;
    } else {
      Margins.left = freeSpace * 0.5f;
      // The right side takes the remainder, so both add up to the free space: 600 available and a
      // 400 box give 100 and 100.
      Margins.right = freeSpace - Margins.left;
    }
    return Margins.left;
  }
  if (leftAuto) {
    // A single auto margin takes all that is left: 600 - (50 + 400) = 150, or 0 when the box is
    // too wide.
    Margins.left = std::max(0.0f, available - (Margins.right + bw));
    return Margins.left;
  }
  // An auto right margin fills the space behind the box, which therefore does not move, hence the
  // 0.
  if (rightAuto)
    Margins.right = std::max(0.0f, available - (Margins.left + bw));
  return 0;
}
