/*
 * Sizes and places flex items, one line at a time. Init gives an item its base, minimum and
 * maximum main sizes and a first target; the line's Layout then grows or shrinks the targets,
 * renders the boxes and finds the cross size, and PlaceItems shares out the space left and has
 * each item align itself. The calls must come in that order, since each stage reads what the one
 * before stored in the item or the line. Main sizes are margin-box sizes throughout, so Extras are
 * added to style lengths and taken off again before rendering. Row and column items differ in how
 * they measure, stretch and align to a baseline.
 */
#include "Vantrel/layout/Vantrel.FlexItem.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1;
constexpr int32_t KeywordAuto = 0;
constexpr int32_t AlignBaselineIndex = 3;
// These two stand in for an auto basis without a usable size: row items fall back to 4 and column
// items to 2. The switches in both ComputeBaseSize methods test the same numbers as literals.
constexpr int32_t BasisMaxContent = 4;
constexpr int32_t BasisFitContent = 2;

const TVantrelCssProperties* Css(const TVantrelRenderItem* b)
{
  return b->Element->GetCss();
}

bool IsBorderBox(const TVantrelRenderItem* b)
{
  return Css(b)->BoxSizing == BoxSizingBorderBox;
}

float HorizontalInner(const TVantrelRenderItem* b)
{
  return b->Padding().left + b->Padding().right + b->Borders().left + b->Borders().right;
}

float VerticalInner(const TVantrelRenderItem* b)
{
  return b->Padding().top + b->Padding().bottom + b->Borders().top + b->Borders().bottom;
}

// True while a flex parent is itself being measured without a pixel width. Percentages then have
// no width to refer to, so the row code treats a percentage width or basis as auto and ignores a
// percentage maximum.
bool IsMeasuringFlexContainer(const TVantrelRenderItem* parent, const TVantrelContainingBlock& cb)
{
  if (!(cb.SizeMode & TVantrelContainingBlock::smMeasureOnly) || cb.Width.Kind == blkPx || !parent || !parent->Element)
    return false;
  const uint8_t d = parent->Element->GetCss()->Display;
  return d == cdFlex || d == cdInlineFlex;
}

// Under the default rounding mode nearbyint takes ties to the even neighbour: 2.5 becomes 2 and
// 3.5 becomes 4.
float RoundHalfEven(float v)
{
  return std::nearbyint(v);
}

// One axis of a box: its two sides, and its offset and size in Pos.
struct TFlexAxis {
  // Pointers to members let one function serve both axes: Pos.*a.Size reads the width through
  // Horizontal and the height through Vertical.
  float TVantrelMargins::*Start;
  float TVantrelMargins::*End;
  float TVantrelPosition::*Offset;
  float TVantrelPosition::*Size;
};

constexpr TFlexAxis Horizontal{&TVantrelMargins::left, &TVantrelMargins::right, &TVantrelPosition::x,
                               &TVantrelPosition::width};
constexpr TFlexAxis Vertical{&TVantrelMargins::top, &TVantrelMargins::bottom, &TVantrelPosition::y,
                             &TVantrelPosition::height};

// Margin, border and padding on one side.
float Outline(const TVantrelRenderItem* b, float TVantrelMargins::*side)
{
  return b->Margins().*side + b->Borders().*side + b->Padding().*side;
}

// Pos holds the content box, so the outlines on both sides are added to get the margin box:
// content 100 with padding 10 and margin 5 on each side gives 130.
float OuterSize(const TVantrelRenderItem* b, const TFlexAxis& a)
{
  return b->Pos.*a.Size + Outline(b, a.Start) + Outline(b, a.End);
}

// The margin, and unless under border-box sizing the padding and border, on one side.
float Extra(const TVantrelRenderItem* b, float TVantrelMargins::*side)
{
  // With margin 5, border 1 and padding 10 this is 16, but 5 under border-box sizing, where the
  // style's size already contains the other 11.
  return b->Margins().*side + (IsBorderBox(b) ? 0 : b->Padding().*side + b->Borders().*side);
}

// The width and height a column item is rendered at for a cross size and
// a main (margin-box) size: content box, or border box under border-box sizing.
void ColumnRenderSize(const TVantrelRenderItem* b, float cross, float main, float& w, float& h)
{
  // For a cross size of 200 and side outlines of 30, 20 of them padding and border, w is 170, or
  // 190 under border-box sizing.
  const bool bb = IsBorderBox(b);
  w = cross - (b->LeftOutline() + b->RightOutline()) + (bb ? HorizontalInner(b) : 0);
  h = main - (b->TopOutline() + b->BottomOutline()) + (bb ? VerticalInner(b) : 0);
}

const TFlexAxis& MainAxis(bool row)
{
  return row ? Horizontal : Vertical;
}
const TFlexAxis& CrossAxis(bool row)
{
  return row ? Vertical : Horizontal;
}

// The box's last layout followed from its styles, its box tree and the
// block it was given alone, and any layout of it at the same width places
// the same lines: a plain block with a formatting context of its own (no
// float of an outer one reaches in) whose content is text and inline boxes
// only.
bool LaysOutFromStylesAlone(const TVantrelRenderItem* b)
{
  const auto* content = dynamic_cast<const TVantrelRenderInlineContext*>(b);
  return content && content->StylesOnly && Css(b)->Display == cdBlock && b->Element->CreatesFormattingContext();
}

} // namespace

// Keeps the stored measurements while the generation, the constraints and the item count are
// unchanged; otherwise it empties each slot, so no result outlives the styles or boxes it was
// taken from.
void TVantrelFlexMeasures::Begin(int64_t generation, const TVantrelContainingBlock& cb, size_t count)
{
  // The key is taken at width 0 in measuring mode, so it does not carry the caller's width. Each
  // measurement stores the width it was made at and is checked against that separately.
  const TVantrelContainingBlock key = cb.WithWidth(0, TVantrelContainingBlock::smMeasureOnly);
  if (generation == Generation && key.SameConstraints(Key, true) && Slots.size() == count)
    return;
  Generation = generation;
  Key = key;
  Slots.assign(count, TMeasure{});
}

// Keywords and negative gaps count as 0, and so does a percentage of an indefinite size. A gap of
// 5 percent of a definite 400 is 20.
float ResolveGapValue(const TVantrelCssLength& gap, float reference, bool definite)
{
  if (gap.IsKeyword() || gap.Value() < 0)
    return 0;
  if (gap.HasPercent())
    return definite ? std::max(0.0f, gap.CalcPercent(reference)) : 0;
  return gap.Value();
}

// Turns a factor into whole thousandths, so 1.5 becomes 1500 and sums can be compared with 1000
// exactly. NaN is caught first because clamp would let it through to the integer cast. Negative
// values take the fallback, which Init sets to 0 for growing and 1000 for shrinking.
int64_t ScaleFlexFactor(float factor, int64_t negativeFallback)
{
  if (std::isnan(factor))
    return negativeFallback;
  const double clamped = std::clamp(static_cast<double>(factor), -1e9, 1e9);
  const auto scaled = static_cast<int64_t>(std::nearbyint(clamped * 1000.0));
  return scaled < 0 ? negativeFallback : scaled;
}

TVantrelFlexItem::TVantrelFlexItem(TVantrelRenderItem* box, bool row) : Box(box), Row(row)
{
  // IsDefault on these three means not set: no maximum, and a main margin that is not auto. Assign
  // ends that state even with the value 0, which is how NoteAutoMargins marks an auto margin.
  MaxSize.Reset(0);
  MainStartMargin.Reset(0);
  MainEndMargin.Reset(0);
}

void TVantrelFlexItem::Init(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, int32_t alignItems)
{
  const TVantrelCssProperties* s = Css(Box);
  GrowFactor = ScaleFlexFactor(s->FlexGrow, 0);
  ShrinkFactor = ScaleFlexFactor(s->FlexShrink, 1000);
  // The outlines must be known before ComputeBaseSize, which adds margins, padding and borders to
  // the style lengths.
  Box->ComputeOutlines(cb.RenderWidth.Value);
  Order = s->Order;
  // Besides returning the shrink weight, this sets MinSize, MaxSize and BaseSize, which the
  // clamping below reads.
  ScaledShrink = ComputeBaseSize(cb, fc);
  Align = s->AlignSelf != 0 ? s->AlignSelf : alignItems;
  // The minimum is tested first, so it wins over a smaller maximum: base 50, minimum 80 and
  // maximum 60 give 80.
  if (MinSize > BaseSize)
    TargetSize = MinSize;
  else if (!MaxSize.IsDefault() && MaxSize.Value() < BaseSize)
    TargetSize = MaxSize.Value();
  else
    TargetSize = BaseSize;
  Frozen = false;
}

// Settles the main axis first and the cross axis second. The auto margins go in before
// SetMainPosition because the position includes the start margin.
void TVantrelFlexItem::Place(const TVantrelFlexLine& line, float p, const TVantrelContainingBlock& cb,
                             TVantrelFormattingContext* fc)
{
  ApplyMainAutoMargins();
  SetMainPosition(p);
  // Auto margins on the cross axis take up the free space themselves, so such an item is neither
  // aligned nor stretched.
  if (ResolveCrossAutoMargins(line.CrossStart, line.CrossSize))
    return;
  const int32_t a = Align & 0xff;
  // This may render the box again and change its cross size, so it has to come before end is
  // worked out from OuterCrossSize. The default branch is left out because AlignStretch sets the
  // size itself.
  if (a == 3 || a == 4 || a == 5 || a == 6 || a == 9 || a == 10)
    PrepareCrossAlign(line, cb, fc);
  const float start = line.CrossStart;
  const float end = line.CrossStart + line.CrossSize - OuterCrossSize();
  switch (a) {
  case 3:
    AlignBaseline(line);
    break;
  case 4:
    // Centres the margin box: a 40 high item in a 100 high line starts at 30. An item larger than
    // the line sticks out equally on both sides.
    SetCrossPosition(line.CrossStart + line.CrossSize * 0.5f - OuterCrossSize() * 0.5f);
    break;
  case 5:
    SetCrossPosition(start);
    break;
  case 6:
    SetCrossPosition(end);
    break;
  // Values 9 and 10 swap sides when the lines wrap in reverse, whereas 5 and 6 keep theirs.
  case 9:
    SetCrossPosition(line.WrapReverse ? end : start);
    break;
  case 10:
    SetCrossPosition(line.WrapReverse ? start : end);
    break;
  default:
    AlignStretch(line, cb, fc);
    break;
  }
}

float TVantrelFlexItem::StartExtra() const
{
  return Extra(Box, MainAxis(Row).Start);
}

float TVantrelFlexItem::EndExtra() const
{
  return Extra(Box, MainAxis(Row).End);
}

// Main auto margins become values that DistributeAutoMargins fills in later, while cross ones are
// just flags, as their share depends on the line's cross size. The caller decides which sides are
// main by the order of the arguments.
void TVantrelFlexItem::NoteAutoMargins(const TVantrelCssLength& mainStart, const TVantrelCssLength& mainEnd,
                                       const TVantrelCssLength& crossStart, const TVantrelCssLength& crossEnd)
{
  if (mainStart.IsKeyword())
    MainStartMargin.Assign(0);
  if (mainEnd.IsKeyword())
    MainEndMargin.Assign(0);
  CrossStartAuto = crossStart.IsKeyword();
  CrossEndAuto = crossEnd.IsKeyword();
}

void TVantrelFlexItem::ApplyMainAutoMargins()
{
  const TFlexAxis& a = MainAxis(Row);
  if (!MainStartMargin.IsDefault()) {
    // Shifts the box by the change in margin, not by the whole margin, so a second call with the
    // margin already in place moves nothing. AlignStretch relies on this when it calls again after
    // rendering.
    Box->Pos.*a.Offset += MainStartMargin.Value() - Box->Margins().*a.Start;
    Box->MutableMargins().*a.Start = MainStartMargin.Value();
  }
  if (!MainEndMargin.IsDefault())
    Box->MutableMargins().*a.End = MainEndMargin.Value();
}

bool TVantrelFlexItem::ResolveCrossAutoMargins(float start, float size)
{
  if (!CrossStartAuto && !CrossEndAuto)
    return false;
  const TFlexAxis& a = CrossAxis(Row);
  const int32_t sides = (CrossStartAuto ? 1 : 0) + (CrossEndAuto ? 1 : 0);
  // With 60 left in the line, two auto margins get 30 each and a single one gets 60. An item that
  // overflows the line gets 0 instead of a negative margin.
  const float share = std::max(0.0f, (size - OuterSize(Box, a)) / static_cast<float>(sides));
  if (CrossStartAuto)
    Box->MutableMargins().*a.Start = share;
  if (CrossEndAuto)
    Box->MutableMargins().*a.End = share;
  // The offset is set after the margins because Outline includes the new start margin.
  Box->Pos.*a.Offset = start + Outline(Box, a.Start);
  return true;
}

// Takes the position of the margin edge and adds the outline, since Pos refers to the content box.
// SetCrossPosition does the same on the other axis.
void TVantrelFlexItem::SetMainPosition(float p)
{
  Box->Pos.*MainAxis(Row).Offset = p + Outline(Box, MainAxis(Row).Start);
}

void TVantrelFlexItem::SetCrossPosition(float p)
{
  Box->Pos.*CrossAxis(Row).Offset = p + Outline(Box, CrossAxis(Row).Start);
}

float TVantrelFlexItem::OuterMainSize() const
{
  return OuterSize(Box, MainAxis(Row));
}

float TVantrelFlexItem::OuterCrossSize() const
{
  return OuterSize(Box, CrossAxis(Row));
}

// ---- Row items ----

double TVantrelFlexItemRow::ComputeBaseSize(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc)
{
  const TVantrelCssProperties* s = Css(Box);
  const float w = cb.RenderWidth.Value;
  const bool measuring = IsMeasuringFlexContainer(Box->Parent, cb);
  NoteAutoMargins(s->MarginLeft, s->MarginRight, s->MarginTop, s->MarginBottom);
  bool measured = false;
  float mc = 0, contentWidth = 0;
  // Lays the box out with room for its outlines alone, which leaves the content no width and
  // yields its narrowest size. It returns the outer result and leaves the content's own width in
  // contentWidth.
  auto minContent = [&]() {
    measured = true;
    const float outlines = Box->LeftOutline() + Box->RightOutline();
    // A stored result counts only for the same box at the same width. It replaces the render, so
    // what the render would have done to the outlines is repeated by hand.
    if (Measure && Measure->Box == Box && Measure->Width == outlines) {
      Box->ComputeOutlines(0); // as the measuring layout sets them
      contentWidth = Measure->ContentWidth;
      return Measure->Result;
    }
    const float r = Box->Render(0, 0, cb.WithWidth(outlines, TVantrelContainingBlock::smMeasureOnly), fc, false);
    contentWidth = Box->GetContentWidth();
    // A layout that depends on more than styles empties the slot, so that a later pass cannot pick
    // up an outdated result.
    if (Measure)
      *Measure = LaysOutFromStylesAlone(Box) ? TVantrelFlexMeasures::TMeasure{Box, outlines, r, contentWidth}
                                             : TVantrelFlexMeasures::TMeasure{};
    return r;
  };
  if (s->MinWidth.IsKeyword()) {
    mc = minContent();
    MinSize = Box->Margins().left + Box->Margins().right + HorizontalInner(Box) + contentWidth;
    if (!s->Width.IsKeyword() && !(measuring && s->Width.HasPercent())) {
      // The automatic minimum is the smaller of the specified width and
      // the min-content width of the content alone.
      Box->Render(0, 0,
                  cb.WithWidth(Box->LeftOutline() + Box->RightOutline(),
                               TVantrelContainingBlock::smMeasureOnly | TVantrelContainingBlock::smContentOnly),
                  fc, false);
      // With no extras, a width of 200 and content of 120 give a minimum of 120, so the item may
      // shrink below its width but not below its content.
      MinSize = std::min(s->Width.CalcPercent(w) + Extras(),
                         Box->Margins().left + Box->Margins().right + HorizontalInner(Box) + Box->GetContentWidth());
    }
  } else if (measuring && s->MinWidth.HasPercent()) {
    // A percentage minimum has nothing to refer to during this measuring, so just the extras
    // remain.
    MinSize = Extras();
  } else {
    MinSize = s->MinWidth.CalcPercent(w) + Extras();
  }
  if (!s->MaxWidth.IsKeyword() && !(measuring && s->MaxWidth.HasPercent()))
    MaxSize.Assign(s->MaxWidth.CalcPercent(w) + Extras());
  if (s->MinWidth.IsKeyword() && s->MinWidth.Keyword() == KeywordAuto)
    MaxSize.ClampMax(MinSize);

  // k is a basis keyword, or -1 for a usable length. A negative basis counts as auto, and auto
  // takes the item's width if it has a usable one. A width of 200 thus leads to case 0, and an
  // auto width to case 4.
  int32_t k;
  bool isLength = false;
  if (s->FlexBasis.IsKeyword()) {
    k = s->FlexBasis.Keyword();
  } else if (s->FlexBasis.Value() < 0 || (measuring && s->FlexBasis.HasPercent())) {
    k = KeywordAuto;
  } else {
    k = -1;
    isLength = true;
  }
  if (k == KeywordAuto && (s->Width.IsKeyword() || (measuring && s->Width.HasPercent())))
    k = BasisMaxContent;
  if (isLength) {
    BaseSize = s->FlexBasis.CalcPercent(w) + Extras();
  } else {
    switch (k) {
    case 0:
      BaseSize = s->Width.CalcPercent(w) + Extras();
      break;
    case 1:
    case 2:
      BaseSize = minContent();
      break;
    case 3:
      // The minimum above may already have measured this; reusing mc saves a layout.
      BaseSize = measured ? mc : minContent();
      break;
    case 4:
      Box->Render(0, 0, cb.WithWidth(w, TVantrelContainingBlock::smMeasureOnly), fc, false);
      BaseSize = Box->OuterWidth();
      break;
    default:
      BaseSize = 0;
      break;
    }
  }
  // The shrink weight is the factor times the base size without extras, so large items give up
  // more: factor 1000 and an inner size of 200 weigh 200000.
  return static_cast<double>(ShrinkFactor) * (BaseSize - Extras());
}

void TVantrelFlexItemRow::AlignStretch(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                                       TVantrelFormattingContext* fc)
{
  // An item with a height of its own is just put at the start of the line; the rest of the method
  // is for keyword heights.
  SetCrossPosition(line.CrossStart);
  if (!Css(Box)->Height.IsKeyword())
    return;
  const bool bb = IsBorderBox(Box);
  const float w = Box->Pos.width + (bb ? HorizontalInner(Box) : 0);
  // The line's cross size is a margin-box size: a line of 100 and outlines of 30 leave 70 for the
  // content. Under border-box sizing the padding and border are added back, as the render expects
  // them included.
  const float h = line.CrossSize - (Box->TopOutline() + Box->BottomOutline()) + (bb ? VerticalInner(Box) : 0);
  const float x = Box->Pos.x - Box->LeftOutline(), y = Box->Pos.y - Box->TopOutline();
  const TVantrelCssProperties* s = Css(Box);
  // Both widths are in the same terms, with padding and border included under border-box sizing,
  // so equality means Layout already rendered the box at this width.
  if (w == LaidOutWidth && LaysOutFromStylesAlone(Box) && !(s->AspectRatio > 0) && !Box->FillsInQuirks()) {
    // The line's layout at this width placed the lines a layout at this
    // width and height would place again: what that layout changes is the
    // height, given exactly, and the position.
    float height = h - (bb ? VerticalInner(Box) : 0);
    // A line limited to less than the outlines would otherwise give a negative height.
    if (height < 0)
      height = 0;
    Box->RelativeApplied = false;
    Box->Pos.height = height;
    Box->Pos.MoveTo(x + Box->LeftOutline(), y + Box->TopOutline());
  } else {
    Box->Render(
        x, y, cb.WithWidthHeight(w, h, TVantrelContainingBlock::smExactWidth | TVantrelContainingBlock::smExactHeight),
        fc, false);
  }
  ApplyMainAutoMargins();
}

void TVantrelFlexItemRow::AlignBaseline(const TVantrelFlexLine& line)
{
  // Puts the item's baseline on the line's: if the line's lies 30 below its top and the item's 12
  // below its margin edge, the item starts 18 into the line.
  SetCrossPosition(line.CrossStart + line.FirstBaseline.OffsetFromTop(line.CrossSize) - Box->GetFirstBaseline());
}

// ---- Column items ----

double TVantrelFlexItemColumn::ComputeBaseSize(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc)
{
  const TVantrelCssProperties* s = Css(Box);
  const float h = cb.Height.Value;
  // With an automatic container height, percentage heights are not usable: the specified height,
  // the maximum and the basis each test for this below.
  const bool autoHeight = cb.Height.Kind == blkAuto;
  NoteAutoMargins(s->MarginTop, s->MarginBottom, s->MarginLeft, s->MarginRight);
  if (s->MinHeight.IsKeyword()) {
    // The height depends on how the content wraps, so it is measured at the container's width and
    // not at a minimal one.
    Box->Render(0, 0, cb.WithWidth(cb.RenderWidth.Value, TVantrelContainingBlock::smMeasureOnly), fc, false);
    MinSize = Box->OuterHeight();
    if (!s->Height.IsKeyword() && !(autoHeight && s->Height.HasPercent())) {
      // The automatic minimum is the smaller of the specified height and
      // the height of the content alone.
      Box->Render(0, 0,
                  cb.WithWidth(cb.RenderWidth.Value,
                               TVantrelContainingBlock::smMeasureOnly | TVantrelContainingBlock::smContentOnly),
                  fc, false);
      MinSize = std::min(s->Height.CalcPercent(h) + Extras(), Box->OuterHeight());
    }
  } else {
    MinSize = s->MinHeight.CalcPercent(h) + Extras();
  }
  if (!s->MaxHeight.IsKeyword() && (!s->MaxHeight.HasPercent() || !autoHeight))
    MaxSize.Assign(s->MaxHeight.CalcPercent(h) + Extras());
  if (s->MinHeight.IsKeyword() && s->MinHeight.Keyword() == KeywordAuto)
    MaxSize.ClampMax(MinSize);

  int32_t k;
  bool isLength = false;
  const TVantrelCssLength& basis = s->FlexBasis;
  if (basis.IsKeyword()) {
    k = basis.Keyword();
  } else if (basis.Value() < 0) {
    k = KeywordAuto;
  } else if (autoHeight && (basis.HasPercent() || basis.Value() == 0)) {
    // In a container of automatic height a basis of 0 or a percentage is replaced by the content
    // height. Items with a zero basis would otherwise add no height to a container that takes its
    // height from them.
    k = BasisFitContent;
  } else {
    k = -1;
    isLength = true;
  }
  if (k == KeywordAuto && (s->Height.IsKeyword() || (s->Height.HasPercent() && autoHeight)))
    k = BasisFitContent;
  if (isLength) {
    // A basis in pixels is rounded to a whole number, so 10.5 counts as 10, while a percentage
    // result stays as it is.
    BaseSize = basis.HasPercent() ? basis.CalcPercent(h) + Extras() : RoundHalfEven(basis.Value()) + Extras();
  } else {
    switch (k) {
    case 0:
      BaseSize = s->Height.CalcPercent(h) + Extras();
      break;
    case 1:
    case 2:
    case 4:
      // All three keywords mean the height of the content here, read from a layout in the
      // unchanged containing block.
      Box->Render(0, 0, cb, fc, false);
      BaseSize = Box->OuterHeight();
      break;
    case 3:
      BaseSize = MinSize;
      break;
    default:
      BaseSize = 0;
      break;
    }
  }
  return static_cast<double>(ShrinkFactor) * (BaseSize - Extras());
}

// Renders the item again at the line's cross size and its final main size. Place has already set
// the main position, so y is taken from Pos, less the outline because Render is given the margin
// edge.
void TVantrelFlexItemColumn::AlignStretch(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                                          TVantrelFormattingContext* fc)
{
  const int32_t mode = Css(Box)->Width.IsKeyword() ? 3 : 2;
  float w, h;
  ColumnRenderSize(Box, line.CrossSize, TargetSize, w, h);
  Box->Render(line.CrossStart, Box->Pos.y - Box->TopOutline(), cb.WithWidthHeight(w, h, mode), fc, false);
  ApplyMainAutoMargins();
}

// An item with a keyword width keeps the size it got in the line's Layout. One with a width of its
// own is rendered again against the line's cross size, with just the height marked as exact.
void TVantrelFlexItemColumn::PrepareCrossAlign(const TVantrelFlexLine& line, const TVantrelContainingBlock& cb,
                                               TVantrelFormattingContext* fc)
{
  if (Css(Box)->Width.IsKeyword())
    return;
  float w, h;
  ColumnRenderSize(Box, line.CrossSize, TargetSize, w, h);
  Box->Render(Box->Pos.x - Box->LeftOutline(), Box->Pos.y - Box->TopOutline(),
              cb.WithWidthHeight(w, h, TVantrelContainingBlock::smExactHeight), fc, false);
}

// Items stacked in a column share no baseline along the line, so they go to its start, or to its
// end when the lines wrap in reverse.
void TVantrelFlexItemColumn::AlignBaseline(const TVantrelFlexLine& line)
{
  if (line.WrapReverse)
    SetCrossPosition(line.CrossStart + line.CrossSize - OuterCrossSize());
  else
    SetCrossPosition(line.CrossStart);
}

// Orders by Order and then by source position. The second key keeps items of equal Order in
// document order even if the sort used is not stable.
int32_t CompareItems(const TVantrelFlexItem& a, const TVantrelFlexItem& b)
{
  if (a.Order != b.Order)
    return a.Order < b.Order ? -1 : 1;
  if (a.SourceIndex != b.SourceIndex)
    return a.SourceIndex < b.SourceIndex ? -1 : 1;
  return 0;
}

// ---- Lines ----

namespace {

// The container's cross size, or its maximum where that is smaller (or the
// only one set); false when neither is set.
bool CrossLimit(const TVantrelBlockLength& size, const TVantrelBlockLength& max, float& limit)
{
  // A size of 200 with a maximum of 300 gives 200, and an automatic size gives 300. When neither
  // is set, limit is left unwritten, so callers must check the result first.
  bool set = false;
  if (size.Kind != blkAuto) {
    limit = size.Value;
    set = true;
  }
  if (max.Kind != blkNone) {
    limit = set ? std::min(limit, max.Value) : max.Value;
    set = true;
  }
  return set;
}

} // namespace

// Gaps lie between items only: four items with a gap of 10 need 30, and a single item needs none.
float TVantrelFlexLine::GapsTotal() const
{
  if (Gap <= 0 || Items.size() < 2)
    return 0;
  return static_cast<float>(Items.size() - 1) * Gap;
}

void TVantrelFlexLine::Layout(float m, bool exact, bool isRow, const TVantrelContainingBlock& cb,
                              TVantrelFormattingContext* fc)
{
  // With exact set, the items keep the targets they came with. This step must precede the reset of
  // UsedMain below, because it compares against the old sum.
  if (!exact)
    ResolveFlexibleLengths(m - GapsTotal());
  CrossSize = 0;
  UsedMain = 0;
  FirstBaseline.Clear();
  LastBaseline.Clear();
  if (isRow) {
    float limit = 0;
    const bool limitSet = CrossLimit(cb.Height, cb.MaxHeight, limit);
    // The minimum is applied last and so wins over a smaller maximum.
    if (limitSet && cb.MinHeight.Kind != blkNone)
      limit = std::max(limit, cb.MinHeight.Value);
    float above = 0, below = 0, maxCross = 0;
    bool anyBaseline = false;
    for (auto& item : Items) {
      TVantrelRenderItem* b = item->Box;
      // Stored so that AlignStretch can tell whether its own width would repeat this layout.
      item->LaidOutWidth = item->TargetSize - item->Extras();
      b->Render(0, 0, cb.WithWidth(item->LaidOutWidth, TVantrelContainingBlock::smExactWidth), fc, false);
      if ((item->Align & 0xff) == AlignBaselineIndex) {
        FirstBaseline.Kind = WrapReverse ? blFromBottom : blFromTop;
        // Measures each item from its baseline, up to a and down to d. Baselines 12 and 30 in
        // items 20 and 35 high give -12 to 8 and -30 to 5, so the line needs 38, more than either
        // item alone.
        const float a = -b->GetFirstBaseline();
        const float d = b->OuterHeight() + a;
        above = anyBaseline ? std::min(above, a) : a;
        below = anyBaseline ? std::max(below, d) : d;
        anyBaseline = true;
      } else {
        maxCross = std::max(maxCross, b->OuterHeight());
      }
      UsedMain += b->OuterWidth();
    }
    CrossSize = std::max(below - above, maxCross);
    if (limitSet)
      CrossSize = std::min(CrossSize, limit);
    FirstBaseline.Adjust(above, below);
  } else {
    float limit = 0;
    const bool limitSet = CrossLimit(cb.Width, cb.MaxWidth, limit);
    for (auto& item : Items) {
      TVantrelRenderItem* b = item->Box;
      // The first render finds the width the item takes in the container, and the second fixes
      // that width together with the flexed height.
      const float w = b->Render(0, 0, cb, fc, false);
      b->Render(0, 0,
                cb.WithWidthHeight(w - (b->LeftOutline() + b->RightOutline()),
                                   item->TargetSize - (b->TopOutline() + b->BottomOutline()),
                                   TVantrelContainingBlock::smExactWidth | TVantrelContainingBlock::smExactHeight),
                fc, false);
      UsedMain += b->OuterHeight();
      CrossSize = std::max(CrossSize, b->OuterWidth());
    }
    if (limitSet)
      CrossSize = std::min(CrossSize, limit);
  }
}

// The caller has already taken the gaps off available, but UsedMain still contains them. In a
// container of 400 with gaps of 20 and a sum of 320, 380 is compared with 300, so the items grow.
void TVantrelFlexLine::ResolveFlexibleLengths(float available)
{
  if (available > UsedMain - GapsTotal())
    GrowItems(available);
  else
    ShrinkItems(available);
}

namespace {

float FreeSpace(const std::vector<std::unique_ptr<TVantrelFlexItem>>& items, float available)
{
  // Frozen items count with their final size and the others with their base size, because every
  // pass shares out the space anew from the base sizes.
  double used = 0;
  for (const auto& i : items)
    used += i->Frozen ? i->TargetSize : i->BaseSize;
  return static_cast<float>(available - used);
}

// Freezes the items that cannot flex this way: a zero factor, or a
// hypothetical size already past the base size the other way. Whether all
// items are frozen.
bool FreezeInflexible(std::vector<std::unique_ptr<TVantrelFlexItem>>& items, int64_t TVantrelFlexItem::*factor,
                      bool growing)
{
  bool allFrozen = true;
  for (auto& i : items) {
    // An item with base 100 and maximum 80 already has target 80 when growing starts. It is frozen
    // there, since growing could only push it further past its limit.
    const bool past = growing ? i->BaseSize > i->TargetSize : i->BaseSize < i->TargetSize;
    if (i.get()->*factor == 0 || past) {
      i->Frozen = true;
      i->Violation = 1;
    } else {
      allFrozen = false;
    }
  }
  return allFrozen;
}

} // namespace

void TVantrelFlexLine::GrowItems(float available)
{
  const bool allFrozen = FreezeInflexible(Items, &TVantrelFlexItem::GrowFactor, true);
  const float initial = FreeSpace(Items, available);
  if (allFrozen)
    return;
  // Each pass that does not finish freezes at least one item through FixViolations, so the loop
  // ends.
  while (true) {
    float free = FreeSpace(Items, available);
    int64_t sum = 0;
    for (const auto& i : Items)
      if (!i->Frozen)
        sum += i->GrowFactor;
    // Factors adding up to less than 1 fill just that part of the space: with 200 free and a
    // single factor of 0.5, the item gets 100.
    if (sum < 1000)
      free = std::min(free, static_cast<float>(static_cast<double>(initial) * static_cast<double>(sum) / 1000.0));
    // Shares by factor: 100 free with factors 1000 and 3000 adds 25 and 75 to the base sizes.
    if (free != 0 && sum > 0)
      for (auto& i : Items)
        if (!i->Frozen)
          i->TargetSize = static_cast<float>(
              i->BaseSize + static_cast<double>(free) * static_cast<double>(i->GrowFactor) / static_cast<double>(sum));
    if (FixViolations())
      return;
  }
}

void TVantrelFlexLine::ShrinkItems(float available)
{
  const bool allFrozen = FreezeInflexible(Items, &TVantrelFlexItem::ShrinkFactor, false);
  const float initial = FreeSpace(Items, available);
  if (allFrozen)
    return;
  while (true) {
    float free = FreeSpace(Items, available);
    int64_t sum = 0;
    double scaled = 0;
    for (const auto& i : Items)
      if (!i->Frozen) {
        sum += i->ShrinkFactor;
        scaled += i->ScaledShrink;
      }
    // The free space is negative here, so max picks the smaller reduction: -100 with factors
    // summing to 500 becomes -50.
    if (sum < 1000)
      free = std::max(free, static_cast<float>(static_cast<double>(initial) * static_cast<double>(sum) / 1000.0));
    // Shares by weight, not by factor alone: bases of 300 and 100 without extras and with equal
    // factors lose 75 and 25 of a shortage of 100.
    if (free != 0 && scaled != 0)
      for (auto& i : Items)
        if (!i->Frozen)
          i->TargetSize = static_cast<float>(i->BaseSize + static_cast<double>(free) * i->ScaledShrink / scaled);
    if (FixViolations())
      return;
  }
}

// Clamps the unfrozen items to their limits and freezes those whose clamping caused the net error.
// Returns true once nothing is left to flex.
bool TVantrelFlexLine::FixViolations()
{
  float total = 0;
  for (auto& i : Items) {
    if (i->Frozen)
      continue;
    if (i->MinSize > i->TargetSize) {
      total += i->MinSize - i->TargetSize;
      i->TargetSize = i->MinSize;
      i->Violation = 2;
    } else if (!i->MaxSize.IsDefault() && i->MaxSize.Value() < i->TargetSize) {
      total += i->MaxSize.Value() - i->TargetSize;
      i->TargetSize = i->MaxSize.Value();
      i->Violation = 3;
    }
  }
  // No net change means the sizes still add up, whether no item was clamped or the corrections
  // cancelled out.
  if (total == 0) {
    for (auto& i : Items)
      i->Frozen = true;
    return true;
  }
  // If one item is raised by 30 to its minimum and another cut by 10 to its maximum, the total is
  // 20. The first is frozen and the second flexes again in the space that remains.
  const uint8_t kind = total > 0 ? 2 : 3;
  bool left = false;
  for (auto& i : Items) {
    if (i->Frozen)
      continue;
    if (i->Violation == kind) {
      i->Frozen = true;
    } else {
      i->Violation = 0;
      left = true;
    }
  }
  return !left;
}

bool TVantrelFlexLine::DistributeAutoMargins(float free)
{
  if (free <= 0 || (StartAutoMargins == 0 && EndAutoMargins == 0))
    return false;
  const float share = free / static_cast<float>(StartAutoMargins + EndAutoMargins);
  for (auto& i : Items) {
    if (!i->MainStartMargin.IsDefault()) {
      i->MainStartMargin.Assign(share);
      // The target is a margin-box size, so it grows with the margin. ColumnRenderSize later takes
      // off outlines that include this margin, which leaves the item's own height unchanged.
      i->TargetSize += share;
    }
    if (!i->MainEndMargin.IsDefault()) {
      i->MainEndMargin.Assign(share);
      i->TargetSize += share;
    }
  }
  // The margins use up all the free space, so PlaceItems finds none left to justify with.
  UsedMain += free;
  return true;
}

float TVantrelFlexLine::PlaceItems(float m, int32_t justify, bool isRow, const TVantrelContainingBlock& cb,
                                   TVantrelFormattingContext* fc)
{
  const auto n = static_cast<float>(Items.size());
  if (Items.empty())
    return 0;
  const float g = GapsTotal();
  DistributeAutoMargins(m - UsedMain - g);
  const float f = m - UsedMain - g;
  int32_t j = justify;
  // Spreading needs two items and space to spare, otherwise f / (n - 1) would divide by zero or
  // pull items over each other. Value 4 then falls to the default branch, and 5 and 10 fall back
  // to centring.
  if (j == 4 && (Items.size() == 1 || f < 0))
    j = 1;
  if ((j == 5 || j == 10) && (Items.size() == 1 || f < 0))
    j = 3;
  if ((j == 8 || j == 9) && !isRow)
    j = 6;
  // The steps stay unrounded: no remainder pixels are spread over the gaps.
  float s = 0, before = 0, after = 0;
  // With 120 free and three items, 4 puts 60 between them, 5 puts 20 at the ends and 40 between,
  // and 10 puts 30 everywhere. Case 2 and the default trade ends in a reversed line; the other
  // cases ignore Reverse.
  switch (j) {
  case 2:
    s = Reverse ? 0 : f;
    break;
  case 3:
    s = f * 0.5f;
    break;
  case 4:
    after = f / (n - 1);
    break;
  case 5:
    before = after = f / (2 * n);
    break;
  case 6:
  case 8:
    break;
  case 7:
  case 9:
    s = f;
    break;
  case 10:
    before = f / (n + 1);
    break;
  default:
    s = Reverse ? f : 0;
    break;
  }
  float pos = s, bottom = 0;
  for (size_t k = 0; k < Items.size(); ++k) {
    TVantrelFlexItem& item = *Items[k];
    float p = pos + before;
    if (k > 0 && Gap > 0)
      p += Gap;
    item.Place(*this, p, cb, fc);
    TVantrelRenderItem* b = item.Box;
    bottom = std::max(bottom, b->Pos.y - b->TopOutline() + b->OuterHeight());
    // The size is read after Place, which may have rendered the box again or given it auto
    // margins.
    pos = p + item.OuterMainSize() + after;
  }
  return bottom;
}
