/*
 * Builds one line of inline layout: it collects items from left to right, decides whether another
 * still fits, and gives the finished line its alignment, height and final positions. Content items
 * move the render item itself, while start, end and continue markers carry the edges of an inline
 * box that may span several lines. A caller tests an item with CanPlace, adds it with AddItem and
 * calls Finish when the line is full. Width is a running sum that each step removing items must
 * keep in step with the list, and the Skip flag on a render item records that its space or break
 * was dropped. Finish hands back the markers with which the next line must begin.
 */
#include "Vantrel/Vantrel.LineBox.h"

#include "Vantrel/Vantrel.Element.h"
#include "Vantrel/Vantrel.RenderItem.h"

#include <algorithm>
#include <cmath>

namespace {

// These values are compared directly with the VerticalAlign and TextAlign numbers of the styles,
// so the order must match that encoding.
enum : uint8_t { vaBaseline = 0, vaSub, vaSuper, vaTop, vaTextTop, vaMiddle, vaBottom, vaTextBottom };
enum : uint8_t { taLeft = 0, taRight, taCenter, taJustify, taWebkitCenter, taWebkitLeft, taWebkitRight };

const TVantrelCssProperties* CssOf(const TVantrelRenderItem* box)
{
  return box && box->Element ? box->Element->GetCss() : nullptr;
}

bool IsForcedBreak(const TVantrelElement* e)
{
  return e && e->IsBreak();
}
bool IsCollapsible(const TVantrelElement* e)
{
  return e && e->IsWhiteSpace();
}
// A missing element counts as 0. An existing one must have style properties, as they are read
// without a test.
uint8_t ClearOf(const TVantrelElement* e)
{
  return e ? e->GetCss()->Clear : 0;
}

} // namespace

// ---- Items ----

void TVantrelLineBoxItem::Extend(float top, float bottom)
{
  // The range only grows, so it must be cleared before a new measurement. Finish does that when a
  // top- or bottom-aligned box opens.
  ExtentTop = std::min(ExtentTop, top);
  ExtentBottom = std::max(ExtentBottom, bottom);
}

TVantrelElement* TVantrelLineBoxItem::GetElement() const
{
  return Item ? Item->Element : nullptr;
}

TVantrelPosition& TVantrelLineBoxItem::GetPosRef()
{
  return Item->Pos;
}

void TVantrelLineBoxItem::PlaceAt(float x, float y)
{
  // x and y name the outer corner, while Pos holds the content corner. With x 10 and a left
  // outline of 5, Pos.x becomes 15 and GetLeft gives 10 again.
  Item->Pos.x = x + Item->LeftOutline();
  Item->Pos.y = y + Item->TopOutline();
}

float TVantrelLineBoxItem::GetWidth() const
{
  return Item->OuterWidth();
}
float TVantrelLineBoxItem::GetHeight() const
{
  return Item->OuterHeight();
}
float TVantrelLineBoxItem::GetTop() const
{
  return Item->Pos.y - Item->TopOutline();
}
float TVantrelLineBoxItem::GetBottom() const
{
  return GetTop() + Item->OuterHeight();
}
float TVantrelLineBoxItem::GetRight() const
{
  return GetLeft() + Item->OuterWidth();
}
float TVantrelLineBoxItem::GetLeft() const
{
  return Item->Pos.x - Item->LeftOutline();
}
void TVantrelLineBoxItem::ShiftY(float dy)
{
  Item->ShiftY(dy);
}
float TVantrelLineBoxItem::GetContentWidth() const
{
  return Item->GetContentWidth();
}

TVantrelLbiStart::TVantrelLbiStart(TVantrelRenderItem* box) : TVantrelLineBoxItem(box)
{
  // A start marker is as wide as the box's left outline, which is how margins, borders and padding
  // push the following text along.
  Pos.width = box->LeftOutline();
  if (const TVantrelCssProperties* s = CssOf(box))
    Pos.height = s->FontMetrics.Height;
}

void TVantrelLbiStart::PlaceAt(float x, float y)
{
  // Pos.x lies past the outline, so GetLeft has to take it off again to return the x given here.
  Pos.x = x + Item->LeftOutline();
  Pos.y = y;
}

float TVantrelLbiStart::GetLeft() const
{
  return Pos.x - Item->LeftOutline();
}

// The base constructor has already set the height from the font; just the width is replaced, by
// the right outline.
TVantrelLbiEnd::TVantrelLbiEnd(TVantrelRenderItem* box) : TVantrelLbiStart(box)
{
  Pos.width = box->RightOutline();
}

void TVantrelLbiEnd::PlaceAt(float x, float y)
{
  // An end marker's outline lies to the right of its content, so nothing is added to x.
  Pos.x = x;
  Pos.y = y;
}

TVantrelLbiContinue::TVantrelLbiContinue(TVantrelRenderItem* box) : TVantrelLbiStart(box)
{
  // A box carried over from an earlier line has already spent its left outline there, so it takes
  // no width here.
  Pos.width = 0;
}

void TVantrelLbiContinue::PlaceAt(float x, float y)
{
  Pos.x = x;
  Pos.y = y;
}

// ---- The line ----

TVantrelLineBox::TVantrelLineBox(float top, float left, float right, const TVantrelCssLength& lineHeight,
                                 float lineHeightPx, const TVantrelFontMetrics& fontMetrics, uint8_t textAlign,
                                 bool quirksCell)
    : Top(top), Left(left), Right(right), LineHeight(lineHeight), LineHeightPx(lineHeightPx), FontMetrics(fontMetrics),
      TextAlign(textAlign), QuirksCell(quirksCell)
{
}

float TVantrelLineBox::GetContentWidth() const
{
  float w = 0;
  for (const auto& item : Items)
    w += item->GetContentWidth();
  return w;
}

TVantrelRenderItem* TVantrelLineBox::FirstContentItem() const
{
  for (const auto& item : Items)
    if (!item->IsMarker())
      return item->Item;
  return nullptr;
}

TVantrelRenderItem* TVantrelLineBox::LastContentItem() const
{
  for (auto it = Items.rbegin(); it != Items.rend(); ++it)
    if (!(*it)->IsMarker())
      return (*it)->Item;
  return nullptr;
}

// Skipped items and forced breaks do not count as content, so a line holding just markers and a
// break is blank, as is an empty one.
bool TVantrelLineBox::IsBlank() const
{
  for (const auto& item : Items)
    if (!item->IsMarker() && !item->Item->Skip && !IsForcedBreak(item->GetElement()))
      return false;
  return true;
}

bool TVantrelLineBox::EndsWithSpaceOrBreak() const
{
  const TVantrelRenderItem* last = LastContentItem();
  return last && (IsCollapsible(last->Element) || IsForcedBreak(last->Element));
}

// The walk goes on past each break, so the whole line is checked: text followed by a break gives
// false, and a line of markers, skipped items and at least one break gives true.
bool TVantrelLineBox::EndsWithBreakOnly() const
{
  bool any = false;
  for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
    if ((*it)->IsMarker())
      continue;
    const bool brk = IsForcedBreak((*it)->GetElement());
    if (!brk && !(*it)->Item->Skip)
      return false;
    any |= brk;
  }
  return any;
}

// A break that also clears floats is not counted here; CanPlace likewise treats the two sorts
// differently.
bool TVantrelLineBox::EndsWithBreak() const
{
  const TVantrelRenderItem* last = LastContentItem();
  return last && IsForcedBreak(last->Element) && ClearOf(last->Element) == ecNone;
}

void TVantrelLineBox::AddItem(std::unique_ptr<TVantrelLineBoxItem> item)
{
  // The item may have been skipped on an earlier line, so the flag starts afresh with each
  // attempt.
  item->Item->Skip = false;
  // White space collapses at the start of a line and after another space or a break. The flag
  // outlives the freed item because it sits on the render item.
  if (!item->IsMarker() && IsCollapsible(item->GetElement()) && (IsBlank() || EndsWithSpaceOrBreak())) {
    item->Item->Skip = true;
    return; // the item is freed
  }
  // Placed before Width grows: the old Width is the distance from Left to the free spot.
  item->PlaceAt(Left + Width, Top);
  Width += item->GetWidth();
  // A provisional height; Finish computes the real one.
  Height = std::max(Height, item->Item->OuterHeight());
  Items.push_back(std::move(item));
}

// The order of the tests matters, as the first that applies decides. need is written only when the
// width decides, and is otherwise left as the caller set it.
bool TVantrelLineBox::CanPlace(const TVantrelLineBoxItem& item, uint8_t whiteSpace, float* need) const
{
  const TVantrelElement* e = item.GetElement();
  if (!e || !e->IsInlineLevel())
    return false;
  if (item.IsMarker())
    return true;
  if (IsForcedBreak(e) && ClearOf(e) != ecNone)
    return false;
  // A line without content takes an item however wide it is; otherwise an item wider than the line
  // could never be placed.
  const TVantrelRenderItem* last = LastContentItem();
  if (!last)
    return true;
  // Nothing but markers may follow a plain break. This comes before the next test, so a second
  // break also goes to a new line.
  if (IsForcedBreak(last->Element) && ClearOf(last->Element) == ecNone)
    return false;
  if (IsForcedBreak(e))
    return true;
  if (whiteSpace == 1 || whiteSpace == 2) // nowrap, pre
    return true;
  if (whiteSpace == 4 && e->IsSpace()) // pre-wrap: spaces hang
    return true;
  // The width only decides here: the line's right edge must be at least
  // this far.
  if (need)
    *need = Left + Width + item.GetWidth() - 0.5f;
  return CanHold(item.GetWidth());
}

// Finds the tail of the line that must stay together with the incoming item. False means the item
// is not joined to anything. True with an empty run means it is joined but the line cannot be
// split there; otherwise run holds the items to carry over.
bool TVantrelLineBox::TakeLastWord(const TVantrelLineBoxItem& item, TVantrelLineBoxItems& run)
{
  run.clear();
  if (item.IsMarker())
    return false;
  const TVantrelElement* remembered = item.GetElement();
  int32_t c = -1;
  bool opportunity = false;
  // Walks back while each item keeps with the one before it; c ends as the first item of the word.
  // For "a", space, "foo" and an incoming "bar" joined to "foo", c is 2 and "foo" is taken.
  for (int32_t i = static_cast<int32_t>(Items.size()) - 1; i >= BreakFloor; --i) {
    const TVantrelLineBoxItem& it = *Items[size_t(i)];
    if (!it.IsMarker()) {
      if (!remembered || !remembered->KeepsWithPrevious(it.GetElement())) {
        opportunity = true;
        break;
      }
      remembered = it.GetElement();
      // A wbr marker is a place to break even inside a joined word; other markers are passed over.
      c = i;
    } else if (it.GetElement() && it.GetElement()->GetTagName() == "wbr") {
      opportunity = true;
      break;
    }
  }
  if (c < 0)
    return false;
  // If no content stays in front of the word, moving it would leave this line without any, so the
  // word is kept.
  bool contentBefore = false;
  for (int32_t i = 0; i < c && !contentBefore; ++i)
    contentBefore = !Items[size_t(i)]->IsMarker();
  if (!opportunity || !contentBefore) {
    // Records that everything up to here has been searched without a usable break, so later calls
    // look just at newer items.
    BreakFloor = static_cast<int32_t>(Items.size());
    return true;
  }
  // Must come before ExtractItems, which leaves Width alone and moves the pointers away.
  for (size_t i = size_t(c); i < Items.size(); ++i)
    Width -= Items[i]->GetWidth();
  ExtractItems(size_t(c), run);
  return true;
}

void TVantrelLineBox::ExtractItems(size_t start, TVantrelLineBoxItems& list)
{
  for (size_t i = start; i < Items.size(); ++i)
    list.push_back(std::move(Items[i]));
  if (start < Items.size())
    Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(start), Items.end());
  // The floor is an index into the old list and would be wrong for the shortened one.
  BreakFloor = 0;
}

void TVantrelLineBox::MoveTo(float top, float left, float right)
{
  Top = top;
  Left = left;
  Right = right;
  // Places the items afresh from the left edge, so any horizontal shift made earlier is replaced.
  float x = left;
  for (auto& item : Items) {
    item->PlaceAt(x, top);
    x += item->GetWidth();
  }
}

// Fits the line into new edges. Items that still fit are shifted; the rest are returned in order,
// not yet shifted, for the caller to place.
TVantrelLineBoxItems TVantrelLineBox::Narrow(float left, float right)
{
  TVantrelLineBoxItems result;
  const float d = left - Left;
  if (d == 0 && right == Right)
    return result;
  Left = left;
  Right = right;
  // Width is rebuilt item by item, so at each test it covers just the items already kept.
  Width = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TVantrelLineBoxItem& item = *Items[i];
    if (!item.IsMarker() && item.Item->Skip)
      continue;
    // The first item stays whatever its width, so the line is not emptied.
    if (i > 0 && !CanHold(item.GetWidth())) {
      ExtractItems(i, result);
      break;
    }
    item.GetPosRef().x += d;
    Width += item.GetWidth();
  }
  return result;
}

void TVantrelLineBox::ShiftY(float dy)
{
  Top += dy;
  for (auto& item : Items)
    item->ShiftY(dy);
}

// ---- Finishing ----

namespace {

// The state of the innermost open inline box, saved at its opening marker and restored at its end.
// In the second pass, Baseline is an absolute position for contexts that have a Box.
struct TVaContext {
  float LineHeight = 0;
  float Baseline = 0; // relative to the line's baseline
  TVantrelFontMetrics FontMetrics;
  TVantrelLineBoxItem* Box = nullptr; // the marker of an enclosing top- or bottom-aligned box
};

// Top and Bottom start at 0, the baseline, so Top stays at or above it and Bottom at or below. An
// item from -20 to -5 gives a height of 20, not 15. Count tells an empty group from one of zero
// height.
struct TVaExtent {
  float Top = 0, Bottom = 0, MaxHeight = 0;
  int32_t Count = 0;
  void Add(const TVantrelLineBoxItem& item)
  {
    Top = std::min(Top, item.GetTop());
    Bottom = std::max(Bottom, item.GetBottom());
    MaxHeight = std::max(MaxHeight, item.GetHeight());
    ++Count;
  }
  float Height() const { return Bottom - Top; }
  bool Empty() const { return Count == 0; }
};

// A fragment whose width is unknown until the end marker, or the end of the line, is reached.
struct TInlineItemBox {
  TVantrelRenderItem* Box;
  TVantrelPosition Pos;
};

float AscentOf(const TVantrelFontMetrics& m)
{
  return m.Height - m.Descent;
}

// Returns the baseline for a box with font fm inside ctx. y grows downwards, so sub adds and super
// subtracts. For text-top with parent ascent 15, own ascent 10 and baseline 0, the result is -5
// and both tops lie at -15.
float GetVaBaseline(const TVaContext& ctx, uint8_t value, const TVantrelFontMetrics& fm, float top, float bottom)
{
  switch (value) {
  case vaSub:
    return ctx.Baseline + ctx.FontMetrics.SubShift;
  case vaSuper:
    return ctx.Baseline - ctx.FontMetrics.SuperShift;
  case vaTop:
    return top + AscentOf(fm);
  case vaTextTop:
    return ctx.Baseline - AscentOf(ctx.FontMetrics) + AscentOf(fm);
  case vaMiddle:
    return ctx.Baseline - ctx.FontMetrics.XHeight * 0.5f;
  case vaBottom:
    return bottom - fm.Descent;
  case vaTextBottom:
    return ctx.Baseline + ctx.FontMetrics.Descent - fm.Descent;
  default:
    return ctx.Baseline;
  }
}

uint8_t VerticalAlignOf(const TVantrelRenderItem* box)
{
  const TVantrelCssProperties* s = CssOf(box);
  return s ? s->VerticalAlign : 0;
}

// These boxes align to the edges of the line, which are known only once the rest has been
// measured.
bool IsTopOrBottom(uint8_t va)
{
  return va == vaTop || va == vaBottom;
}

} // namespace

// Works in two vertical passes, because the height needed for the final positions depends on all
// items. The result holds a continue marker for each box left open after the second pass,
// outermost first, then any start markers taken off the end.
TVantrelLineBoxItems TVantrelLineBox::Finish(bool isLast, const TVantrelContainingBlock& containingBlock)
{
  TVantrelLineBoxItems result;

  // 1. Lines that are never justified. The first forced break is noted
  // before trailing breaks leave the line: an empty line in a quirks cell
  // still takes the break's own height.
  const TVantrelElement* firstBreak = nullptr;
  bool plainBreak = false;
  for (const auto& item : Items)
    if (!item->IsMarker() && IsForcedBreak(item->GetElement())) {
      if (!firstBreak)
        firstBreak = item->GetElement();
      plainBreak |= ClearOf(item->GetElement()) == ecNone;
    }
  const bool noJustify = isLast || EndsWithClearedBreak || (TextAlign == taJustify && plainBreak);

  // 2. Trailing items.
  if (isLast) {
    // Markers stay, since their boxes still close on this line, but those after a removed space
    // move left by its width: for text, a space of 4 and an end marker, the marker moves by 4.
    for (size_t i = Items.size(); i-- > 0;) {
      TVantrelLineBoxItem& item = *Items[i];
      if (item.IsMarker())
        continue;
      if (!IsCollapsible(item.GetElement()))
        break;
      const float w = item.GetWidth();
      item.Item->Skip = true;
      Width -= w;
      for (size_t k = i + 1; k < Items.size(); ++k)
        Items[k]->GetPosRef().x -= w;
      Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
    }
  } else {
    TVantrelLineBoxItems moved; // start markers, last first
    while (!Items.empty()) {
      TVantrelLineBoxItem& item = *Items.back();
      // A box that opens at the very end has no content here, so its marker goes to the next line
      // and its left outline leaves Width.
      if (item.GetKind() == lbkStart) {
        Width -= item.GetWidth();
        moved.push_back(std::move(Items.back()));
        Items.pop_back();
        continue;
      }
      // An end or continue marker stops the trimming.
      if (item.IsMarker())
        break;
      if (!IsForcedBreak(item.GetElement()) && !IsCollapsible(item.GetElement()))
        break;
      Width -= item.GetWidth();
      item.Item->Skip = true;
      Items.pop_back();
    }
    // Moved off in reverse; the next line opens them in their own order.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      result.push_back(std::move(*it));
  }

  // 3. An empty line.
  if (IsBlank() || (isLast && EndsWithBreakOnly())) {
    Height = LineHeightPx;
    Baseline = FontMetrics.BaseLine();
    // A blank line in a quirks cell has no height unless a forced break was in it.
    if (QuirksCell) {
      Height = Baseline = 0;
      if (firstBreak) {
        Height = firstBreak->GetCss()->LineHeightPx;
        Baseline = firstBreak->GetCss()->FontMetrics.BaseLine();
      }
    }
    return result;
  }

  // 4. Horizontal alignment, applied in the first vertical pass.
  const float avail = Right - Left;
  float offset = 0, extra = 0;
  switch (TextAlign) {
  case taRight:
  case taWebkitRight:
    if (Width < avail)
      offset = avail - Width;
    break;
  case taCenter:
  case taWebkitCenter:
    if (Width < avail)
      offset = (avail - Width) * 0.5f;
    break;
  case taJustify:
    if (Width < avail && !noJustify) {
      extra = avail - Width;
      // A line that would stretch by more than a quarter of its width stays unjustified: at Width
      // 400, 80 spare is spread but 120 is not.
      if (extra > Width * 0.25f)
        extra = 0;
    }
    break;
  default:
    break;
  }
  const float gap = Items.size() > 1 ? extra / static_cast<float>(Items.size() - 1) : 0;
  float acc = 0;
  MeasuredWidth = 0;

  // 5. Vertical pass 1: positions relative to the baseline.
  TVaContext ctx;
  ctx.LineHeight = LineHeightPx;
  ctx.FontMetrics = FontMetrics;
  std::vector<TVaContext> stack;
  // A collects inline text and markers about the baseline, D atomic boxes, B whatever is
  // top-aligned and C whatever is bottom-aligned.
  TVaExtent A, B, C, D;
  bool hasText = false;
  // A keyword line height gives no strut; the height then comes from the items' own extents.
  bool strutSet = !LineHeight.IsKeyword();
  float strut = strutSet ? LineHeightPx : 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TVantrelLineBoxItem& item = *Items[i];
    TVantrelRenderItem* box = item.Item;
    const bool last = i + 1 == Items.size();
    // Horizontal.
    TVantrelPosition& p = item.GetPosRef();
    if (extra != 0 && i > 0) {
      acc += gap;
      if (last)
        acc += 0.99f;
      // acc keeps the fractions while the shifts are whole numbers, so rounding does not build up.
      // With 10 spare over three gaps the shifts are 3, 6 and 10.
      p.x += std::trunc(acc);
    }
    if (last && ((TextAlign == taRight && offset != 0) || extra != 0))
      p.x += Right - item.GetRight(); // flush with the right edge
    else if (offset != 0)
      p.x += offset;
    MeasuredWidth += item.GetExtent();

    const uint8_t kind = item.GetKind();
    const TVantrelCssProperties* s = CssOf(box);
    // 5.1 A marker opens its inline box.
    if (kind == lbkStart || kind == lbkContinue) {
      // The outer context is saved before any change, so the end marker can bring it back.
      stack.push_back(ctx);
      const uint8_t va = VerticalAlignOf(box);
      if (IsTopOrBottom(va)) {
        // The box is measured about a baseline of its own at 0; its extents later tell the second
        // pass where that baseline belongs.
        ctx.Baseline = 0;
        ctx.Box = &item;
        item.ClearExtents();
      } else {
        const float top = ctx.Box ? ctx.Box->GetTop() : A.Top;
        const float bottom = ctx.Box ? ctx.Box->GetBottom() : A.Bottom;
        ctx.Baseline = GetVaBaseline(ctx, va, s->FontMetrics, top, bottom);
      }
      ctx.FontMetrics = s->FontMetrics;
      ctx.LineHeight = s->LineHeightPx;
    }
    // 5.2 The item's baseline.
    float b = ctx.Baseline;
    bool contentYSet = false, topBottom = false;
    const bool atomic = box->Element && box->Element->IsAtomicInline();
    const bool isReplaced = box->Element && box->Element->IsReplaced();
    const float t = kind == lbkContent ? box->TopOutline() : 0;
    // Only content with a non-inline display applies its own vertical alignment; text takes the
    // baseline of the box around it.
    if (kind == lbkContent && s && s->Display != cdInline && s->Display != cdInlineText) {
      const uint8_t va = s->VerticalAlign;
      const float xh = ctx.FontMetrics.XHeight;
      switch (va) {
      case vaTop:
      case vaBottom:
        // Only the height matters for now; the second pass sets the real position.
        b = 0;
        topBottom = true;
        break;
      case vaTextTop:
        p.y = ctx.Baseline - AscentOf(ctx.FontMetrics) + t;
        contentYSet = true;
        break;
      case vaMiddle:
        if (isReplaced) {
          const float h =
              box->Pos.height + box->Padding.top + box->Padding.bottom + box->Borders.top + box->Borders.bottom;
          // Centres the border box, without margins, half an x-height above the baseline. With
          // baseline 0, x-height 8, height 20, padding 2 and border 1 on each side, h is 26 and
          // p.y is -14, so the box runs from -17 to 9 about -4.
          p.y = ctx.Baseline - xh * 0.5f - h * 0.5f + box->Padding.top + box->Borders.top;
        } else
          p.y = ctx.Baseline - xh * 0.5f - box->OuterHeight() * 0.5f + t;
        contentYSet = true;
        break;
      case vaTextBottom:
        p.y = ctx.Baseline + ctx.FontMetrics.Descent - box->OuterHeight() + t;
        contentYSet = true;
        break;
      default:
        b = GetVaBaseline(ctx, va, s->FontMetrics, A.Top, A.Bottom);
        break;
      }
    }
    // 5.3 The item's baseline on b.
    if (!contentYSet)
      p.y = b - box->GetLastBaseline() + t;
    // 5.4 Grouping.
    if (topBottom)
      (s->VerticalAlign == vaTop ? B : C).Add(item);
    else if (ctx.Box) {
      // The enclosing aligned box grows with its contents, and they count in its group, so they do
      // not disturb the baseline group.
      ctx.Box->Extend(item.GetTop(), item.GetBottom());
      (VerticalAlignOf(ctx.Box->Item) == vaTop ? B : C).Add(item);
    } else if (!atomic) {
      A.Add(item);
      hasText |= kind == lbkContent;
    } else
      D.Add(item);
    // 5.5 The strut.
    if (!atomic && s && !s->LineHeight.IsKeyword()) {
      // The first set line height replaces the 0; after that the largest wins.
      strut = strutSet ? std::max(strut, s->LineHeightPx) : s->LineHeightPx;
      strutSet = true;
    }
    // 5.6 An end marker closes its box.
    if (kind == lbkEnd && !stack.empty()) {
      ctx = stack.back();
      stack.pop_back();
    }
  }

  // 6. Height and baseline; lead is the distance from the top edge down to
  // the baseline.
  float lead = 0;
  if (strutSet) {
    Height = strut;
    if (!A.Empty() && (hasText || !QuirksCell)) {
      // Half the leading goes on each side. A strut of 24 and text from -15 to 5 give half 2, lead
      // 17 and Baseline 7. With a strut of 16, half is -2 and the text overflows both edges.
      const float half = (strut - A.Height()) * 0.5f;
      Baseline = A.Bottom + half;
      lead = std::fabs(A.Top) + half;
      if (!D.Empty()) {
        // Atomic boxes enlarge the line only where they pass its edges: a top at -30 against a
        // lead of 17 adds 13 to both Height and lead.
        const float over = std::fabs(D.Top) - lead;
        if (over > 0) {
          Height += over;
          lead += over;
        }
        const float under = D.Bottom - (A.Bottom + half);
        if (under > 0) {
          Height += under;
          Baseline += under;
        }
      }
    } else if (D.Empty()) {
      lead = 0;
    } else if (QuirksCell) {
      lead = std::fabs(D.Top);
      Baseline = D.Bottom;
      Height = Baseline + lead;
    } else {
      // Room for the line's own font is kept even without text. With strut 24, font height 20,
      // descent 5 and a box from -40 to 0, lead is 40, Baseline 7 and Height 47.
      const float half = (strut - FontMetrics.Height) * 0.5f;
      lead = std::max(AscentOf(FontMetrics) + half, std::fabs(D.Top));
      Baseline = std::max(FontMetrics.Descent + half, D.Bottom);
      Height = Baseline + lead;
    }
  } else if (QuirksCell && !hasText && !D.Empty()) {
    Height = std::max({C.Height(), B.Height(), D.Height()});
    lead = std::fabs(D.Top);
    Baseline = D.Bottom;
  } else {
    // A line of atomic boxes alone still holds the root inline box's strut
    // (the line's own font about the baseline), as with a set line height.
    if (A.Empty() && !D.Empty() && !QuirksCell) {
      A.Top = -AscentOf(FontMetrics);
      A.Bottom = FontMetrics.Descent;
    }
    if (!D.Empty()) {
      A.Top = std::min(A.Top, D.Top);
      A.Bottom = std::max(A.Bottom, D.Bottom);
    }
    Height = std::max({C.Height(), B.Height(), A.Height()});
    // A taller bottom-aligned group extends upwards from the lowest edge: with A from -15 to 5 and
    // C 30 high, lead is 25 rather than 15.
    lead = -std::min(A.Top, A.Bottom - C.Height());
    Baseline = A.Bottom;
  }
  const float tallest = std::max(B.MaxHeight, C.MaxHeight);
  // With bottom-aligned items the added height goes above the baseline: Height 24, lead 17 and C
  // 40 high give lead 33. With C empty, lead stays and the line grows downwards.
  if (tallest > Height) {
    if (!C.Empty())
      lead = lead + C.Height() - Height;
    Height = tallest;
  }

  // 7. Vertical pass 2: final positions and the fragments of inline boxes.
  stack.clear();
  ctx = TVaContext{};
  ctx.FontMetrics = FontMetrics;
  std::vector<TInlineItemBox> open;
  for (auto& owned : Items) {
    TVantrelLineBoxItem& item = *owned;
    TVantrelRenderItem* box = item.Item;
    const uint8_t kind = item.GetKind();
    const TVantrelCssProperties* s = CssOf(box);
    if (kind == lbkStart || kind == lbkContinue) {
      stack.push_back(ctx);
      ctx.FontMetrics = s->FontMetrics;
      const uint8_t va = s->VerticalAlign;
      if (va == vaTop) {
        // Puts the top of the measured contents on the line's top: Top 100 and ExtentTop -15 give
        // a baseline of 115. The bottom case does the same with the lower edge.
        ctx.Baseline = Top - item.ExtentTop;
        ctx.Box = &item;
      } else if (va == vaBottom) {
        ctx.Baseline = Top + Height - item.ExtentBottom;
        ctx.Box = &item;
      }
    } else if (kind == lbkEnd && !stack.empty()) {
      ctx = stack.back();
      stack.pop_back();
    }
    TVantrelPosition& p = item.GetPosRef();
    const float t = kind == lbkContent ? box->TopOutline() : 0;
    // Items that are neither edge-aligned nor inside such a box keep their first-pass y, which is
    // relative to the baseline, and are moved by Top plus lead.
    const uint8_t own = kind == lbkContent && s && s->Display != cdInline && s->Display != cdInlineText
                            ? s->VerticalAlign
                            : static_cast<uint8_t>(vaBaseline);
    if (ctx.Box)
      p.y = ctx.Baseline - box->GetLastBaseline() + t;
    else if (own == vaTop)
      p.y = Top + t;
    else if (own == vaBottom)
      p.y = Top + Height - box->OuterHeight() + t;
    else
      p.y += Top + lead;
    box->ApplyRelativeOffset(containingBlock);
    // The marker's own position needs the relative offset too, since the fragment is measured from
    // it.
    if (kind == lbkStart || kind == lbkContinue) {
      float dx = 0, dy = 0;
      box->GetRelativeOffset(containingBlock, dx, dy);
      p.x += dx;
      p.y += dy;
      // Only the first fragment clears the list; a continue marker adds to the fragments of
      // earlier lines.
      if (kind == lbkStart)
        box->ClearInlineBoxes();
      const float top = box->Margins.top + box->Borders.top + box->Padding.top;
      const float bottom = box->Margins.bottom + box->Borders.bottom + box->Padding.bottom;
      open.push_back(TInlineItemBox{
          box, TVantrelPosition::Create(item.GetLeft(), item.GetTop() - top, 0, item.GetHeight() + top + bottom)});
    } else if (kind == lbkEnd && !open.empty()) {
      TInlineItemBox r = open.back();
      open.pop_back();
      r.Pos.width = item.GetRight() - r.Pos.x;
      r.Box->AddInlineBox(r.Pos);
    }
  }
  // A box still open has its fragment on this line end at the last item's right edge.
  const float lineEnd = Items.empty() ? Left : Items.back()->GetRight();
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    it->Pos.width = lineEnd - it->Pos.x;
    it->Box->AddInlineBox(it->Pos);
    // The walk runs from the innermost box outwards and inserts at the front, so the outermost box
    // reopens first, ahead of the moved start markers.
    result.insert(result.begin(), std::make_unique<TVantrelLbiContinue>(it->Box));
  }
  return result;
}
