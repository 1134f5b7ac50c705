#include "Vantrel/layout/Vantrel.LineBox.h"

#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.RenderItem.h"

#include <algorithm>
#include <cmath>

namespace {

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
uint8_t ClearOf(const TVantrelElement* e)
{
  return e ? e->GetCss()->Clear : 0;
}

} // namespace

// ---- Items ----

void TVantrelLineBoxItem::Extend(float top, float bottom)
{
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

TVantrelLbiStart::TVantrelLbiStart(TVantrelRenderItem* box, uint8_t kind) : TVantrelLineBoxItem(box, kind)
{
  Pos.width = box->LeftOutline();
  if (const TVantrelCssProperties* s = CssOf(box))
    Pos.height = s->FontMetrics.Height;
}

void TVantrelLbiStart::PlaceAt(float x, float y)
{
  Pos.x = x + Item->LeftOutline();
  Pos.y = y;
}

float TVantrelLbiStart::GetLeft() const
{
  return Pos.x - Item->LeftOutline();
}

TVantrelLbiEnd::TVantrelLbiEnd(TVantrelRenderItem* box) : TVantrelLbiStart(box, lbkEnd)
{
  Pos.width = box->RightOutline();
}

void TVantrelLbiEnd::PlaceAt(float x, float y)
{
  Pos.x = x;
  Pos.y = y;
}

TVantrelLbiContinue::TVantrelLbiContinue(TVantrelRenderItem* box) : TVantrelLbiStart(box, lbkContinue)
{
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
    : Top(top), Left(left), Right(right), LineHeightPx(lineHeightPx), FontMetrics(fontMetrics), TextAlign(textAlign),
      LineHeightSet(!lineHeight.IsKeyword()), QuirksCell(quirksCell)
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

float TVantrelLineBox::TrailingSpaceWidth() const
{
  float w = 0;
  for (auto it = Items.rbegin(); it != Items.rend(); ++it) {
    if ((*it)->IsMarker())
      continue;
    if (!IsCollapsible((*it)->GetElement()))
      break;
    w += (*it)->GetWidth();
  }
  return w;
}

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

bool TVantrelLineBox::EndsWithBreak() const
{
  const TVantrelRenderItem* last = LastContentItem();
  return last && IsForcedBreak(last->Element) && ClearOf(last->Element) == ecNone;
}

void TVantrelLineBox::AddItem(std::unique_ptr<TVantrelLineBoxItem> item)
{
  item->Item->Skip = false;
  if (!item->IsMarker() && IsCollapsible(item->GetElement()) && (IsBlank() || EndsWithSpaceOrBreak())) {
    item->Item->Skip = true;
    return; // the item is freed
  }
  item->PlaceAt(Left + Width, Top);
  Width += item->GetWidth();
  Height = std::max(Height, item->Item->OuterHeight());
  Items.push_back(std::move(item));
}

bool TVantrelLineBox::CanPlace(const TVantrelLineBoxItem& item, uint8_t whiteSpace, float* need) const
{
  const TVantrelElement* e = item.GetElement();
  if (!e || !e->IsInlineLevel())
    return false;
  if (item.IsMarker())
    return true;
  if (IsForcedBreak(e) && ClearOf(e) != ecNone)
    return false;
  const TVantrelRenderItem* last = LastContentItem();
  if (!last)
    return true;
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

bool TVantrelLineBox::TakeLastWord(const TVantrelLineBoxItem& item, TVantrelLineBoxItems& run)
{
  run.clear();
  if (item.IsMarker())
    return false;
  const TVantrelElement* remembered = item.GetElement();
  int32_t c = -1;
  bool opportunity = false;
  for (int32_t i = static_cast<int32_t>(Items.size()) - 1; i >= BreakFloor; --i) {
    const TVantrelLineBoxItem& it = *Items[size_t(i)];
    if (!it.IsMarker()) {
      if (!remembered || !remembered->KeepsWithPrevious(it.GetElement())) {
        opportunity = true;
        break;
      }
      remembered = it.GetElement();
      c = i;
    } else if (it.GetElement() && it.GetElement()->GetTagName() == "wbr") {
      opportunity = true;
      break;
    }
  }
  if (c < 0)
    return false;
  bool contentBefore = false;
  for (int32_t i = 0; i < c && !contentBefore; ++i)
    contentBefore = !Items[size_t(i)]->IsMarker();
  if (!opportunity || !contentBefore) {
    BreakFloor = static_cast<int32_t>(Items.size());
    return true;
  }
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
  BreakFloor = 0;
}

void TVantrelLineBox::MoveTo(float top, float left, float right)
{
  Top = top;
  Left = left;
  Right = right;
  float x = left;
  for (auto& item : Items) {
    item->PlaceAt(x, top);
    x += item->GetWidth();
  }
}

TVantrelLineBoxItems TVantrelLineBox::Narrow(float left, float right)
{
  TVantrelLineBoxItems result;
  const float d = left - Left;
  if (d == 0 && right == Right)
    return result;
  Left = left;
  Right = right;
  Width = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TVantrelLineBoxItem& item = *Items[i];
    if (!item.IsMarker() && item.Item->Skip)
      continue;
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

struct TVaContext {
  float LineHeight = 0;
  float Baseline = 0; // relative to the line's baseline
  TVantrelFontMetrics FontMetrics;
  TVantrelLineBoxItem* Box = nullptr; // the marker of an enclosing top- or bottom-aligned box
};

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

struct TInlineItemBox {
  TVantrelRenderItem* Box;
  TVantrelPosition Pos;
};

float AscentOf(const TVantrelFontMetrics& m)
{
  return m.Height - m.Descent;
}

// The part of the leading put above the inline content: half of it, on the
// pixel grid (the rest goes below), so that the baseline of a line whose
// font metrics are whole pixels is too.
float HalfLeadingAbove(float leading)
{
  return std::floor(leading * 0.5f);
}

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

bool IsTopOrBottom(uint8_t va)
{
  return va == vaTop || va == vaBottom;
}

// The own vertical-align of a content item that is not an inline-level text
// run or inline box (an atomic inline box); baseline for everything else.
uint8_t OwnVerticalAlign(const TVantrelLineBoxItem& item)
{
  const TVantrelCssProperties* s = CssOf(item.Item);
  return item.GetKind() == lbkContent && s && s->Display != cdInline && s->Display != cdInlineText
             ? s->VerticalAlign
             : static_cast<uint8_t>(vaBaseline);
}

// In the second vertical pass: a marker that opens a top- or bottom-aligned
// inline box puts the box's baseline where its extent meets the line's top or
// bottom edge; an end marker returns to the box around it.
void TrackEdgeAlignedBox(TVaContext& ctx, std::vector<TVaContext>& stack, TVantrelLineBoxItem& item, float lineTop,
                         float lineHeight)
{
  const uint8_t kind = item.GetKind();
  if (kind == lbkStart || kind == lbkContinue) {
    const TVantrelCssProperties* s = CssOf(item.Item);
    stack.push_back(ctx);
    ctx.FontMetrics = s->FontMetrics;
    const uint8_t va = s->VerticalAlign;
    if (va == vaTop) {
      ctx.Baseline = lineTop - item.ExtentTop;
      ctx.Box = &item;
    } else if (va == vaBottom) {
      ctx.Baseline = lineTop + lineHeight - item.ExtentBottom;
      ctx.Box = &item;
    }
  } else if (kind == lbkEnd && !stack.empty()) {
    ctx = stack.back();
    stack.pop_back();
  }
}

// The item's final top: inside a top- or bottom-aligned box on that box's
// baseline, a top- or bottom-aligned atomic box against the line's edge, and
// every other item moved from the baseline-relative place of the first pass
// down by the line's top and lead.
void PlaceItemInLine(const TVaContext& ctx, TVantrelLineBoxItem& item, float lineTop, float lineHeight, float lead)
{
  TVantrelRenderItem* box = item.Item;
  TVantrelPosition& p = item.GetPosRef();
  const float t = item.GetKind() == lbkContent ? box->TopOutline() : 0;
  const uint8_t own = OwnVerticalAlign(item);
  if (ctx.Box)
    p.y = ctx.Baseline - box->GetLastBaseline() + t;
  else if (own == vaTop)
    p.y = lineTop + t;
  else if (own == vaBottom)
    p.y = lineTop + lineHeight - box->OuterHeight() + t;
  else
    p.y += lineTop + lead;
}

// A start or continue marker moves by its box's relative offset (content
// items take theirs from ApplyRelativeOffset) and opens a fragment of the
// box, from the marker's edge and over its content, padding, border and
// margin heights; the end marker closes the fragment at its right edge and
// hands it to the box.
void TrackInlineBoxFragment(TVantrelLineBoxItem& item, const TVantrelContainingBlock& containingBlock,
                            std::vector<TInlineItemBox>& open)
{
  TVantrelRenderItem* box = item.Item;
  const uint8_t kind = item.GetKind();
  if (kind == lbkStart || kind == lbkContinue) {
    TVantrelPosition& p = item.GetPosRef();
    float dx = 0, dy = 0;
    box->GetRelativeOffset(containingBlock, dx, dy);
    p.x += dx;
    p.y += dy;
    if (kind == lbkStart)
      box->ClearInlineBoxes();
    const float top = box->Margins().top + box->Borders().top + box->Padding().top;
    const float bottom = box->Margins().bottom + box->Borders().bottom + box->Padding().bottom;
    open.push_back(TInlineItemBox{
        box, TVantrelPosition::Create(item.GetLeft(), item.GetTop() - top, 0, item.GetHeight() + top + bottom)});
  } else if (kind == lbkEnd && !open.empty()) {
    TInlineItemBox r = open.back();
    open.pop_back();
    r.Pos.width = item.GetRight() - r.Pos.x;
    r.Box->AddInlineBox(r.Pos);
  }
}

} // namespace

// The first vertical pass places every item about the line's baseline (y 0)
// and sorts it into a group whose extent decides the line's height: text and
// inline boxes on the baseline, atomic inline boxes on the baseline, and the
// items of top- and bottom-aligned boxes, which are placed about their own
// box and only meet the line's edges in the second pass. The strut is the
// greatest line height set on the line's inline-level content.
struct TVantrelLineBox::TBaselinePass {
  TVaContext Ctx;                // the innermost open inline box
  std::vector<TVaContext> Stack; // the boxes around it
  TVaExtent Inline, TopAligned, BottomAligned, Atomic;
  bool HasText = false;
  bool StrutSet;
  float Strut;

  explicit TBaselinePass(const TVantrelLineBox& line)
      : StrutSet(line.LineHeightSet), Strut(StrutSet ? line.LineHeightPx : 0)
  {
    Ctx.LineHeight = line.LineHeightPx;
    Ctx.FontMetrics = line.FontMetrics;
  }

  // A start or continue marker opens its inline box: the box's baseline
  // shifts by its vertical-align from the baseline of the box around it, or
  // restarts at 0 in a box aligned with the line's top or bottom edge.
  void OpenBox(TVantrelLineBoxItem& item)
  {
    TVantrelRenderItem* box = item.Item;
    const TVantrelCssProperties* s = CssOf(box);
    Stack.push_back(Ctx);
    const uint8_t va = VerticalAlignOf(box);
    if (IsTopOrBottom(va)) {
      Ctx.Baseline = 0;
      Ctx.Box = &item;
      item.ClearExtents();
    } else {
      const float top = Ctx.Box ? Ctx.Box->GetTop() : Inline.Top;
      const float bottom = Ctx.Box ? Ctx.Box->GetBottom() : Inline.Bottom;
      Ctx.Baseline = GetVaBaseline(Ctx, va, s->FontMetrics, top, bottom);
    }
    Ctx.FontMetrics = s->FontMetrics;
    Ctx.LineHeight = s->LineHeightPx;
  }

  // Puts the item's last baseline on the baseline of its box, shifted by an
  // atomic box's own vertical-align; text-top, middle and text-bottom place
  // the box's top directly. Returns true for an atomic box aligned with the
  // line's top or bottom edge, placed about baseline 0 until the second pass.
  bool PlaceOnBaseline(TVantrelLineBoxItem& item) const
  {
    TVantrelRenderItem* box = item.Item;
    const uint8_t kind = item.GetKind();
    const TVantrelCssProperties* s = CssOf(box);
    TVantrelPosition& p = item.GetPosRef();
    float b = Ctx.Baseline;
    bool contentYSet = false, topBottom = false;
    const bool isReplaced = box->Element && box->Element->IsReplaced();
    const float t = kind == lbkContent ? box->TopOutline() : 0;
    if (kind == lbkContent && s && s->Display != cdInline && s->Display != cdInlineText) {
      const uint8_t va = s->VerticalAlign;
      const float xh = Ctx.FontMetrics.XHeight;
      switch (va) {
      case vaTop:
      case vaBottom:
        b = 0;
        topBottom = true;
        break;
      case vaTextTop:
        p.y = Ctx.Baseline - AscentOf(Ctx.FontMetrics) + t;
        contentYSet = true;
        break;
      case vaMiddle:
        if (isReplaced) {
          const float h =
              box->Pos.height + box->Padding().top + box->Padding().bottom + box->Borders().top + box->Borders().bottom;
          p.y = Ctx.Baseline - xh * 0.5f - h * 0.5f + box->Padding().top + box->Borders().top;
        } else
          p.y = Ctx.Baseline - xh * 0.5f - box->OuterHeight() * 0.5f + t;
        contentYSet = true;
        break;
      case vaTextBottom:
        p.y = Ctx.Baseline + Ctx.FontMetrics.Descent - box->OuterHeight() + t;
        contentYSet = true;
        break;
      default:
        b = GetVaBaseline(Ctx, va, s->FontMetrics, Inline.Top, Inline.Bottom);
        break;
      }
    }
    if (!contentYSet)
      p.y = b - box->GetLastBaseline() + t;
    return topBottom;
  }

  // Adds the item's extent to its group; inside a top- or bottom-aligned box
  // it also widens that box's extent.
  void Group(TVantrelLineBoxItem& item, bool topBottom, bool atomic)
  {
    if (topBottom)
      (CssOf(item.Item)->VerticalAlign == vaTop ? TopAligned : BottomAligned).Add(item);
    else if (Ctx.Box) {
      Ctx.Box->Extend(item.GetTop(), item.GetBottom());
      (VerticalAlignOf(Ctx.Box->Item) == vaTop ? TopAligned : BottomAligned).Add(item);
    } else if (!atomic) {
      Inline.Add(item);
      HasText |= item.GetKind() == lbkContent;
    } else
      Atomic.Add(item);
  }

  // Inline-level content with a set line height raises the strut to it.
  void WidenStrut(const TVantrelLineBoxItem& item, bool atomic)
  {
    const TVantrelCssProperties* s = CssOf(item.Item);
    if (!atomic && s && !s->LineHeight.IsKeyword()) {
      Strut = StrutSet ? std::max(Strut, item.Item->GetLineHeight()) : item.Item->GetLineHeight();
      StrutSet = true;
    }
  }

  // An end marker returns to the box around the one it closes.
  void CloseBox()
  {
    if (!Stack.empty()) {
      Ctx = Stack.back();
      Stack.pop_back();
    }
  }
};

// The first forced break is noted before trailing breaks leave the line: an
// empty line in a quirks cell still takes the break's own height.
const TVantrelElement* TVantrelLineBox::FindFirstForcedBreak(bool& plainBreak) const
{
  const TVantrelElement* firstBreak = nullptr;
  for (const auto& item : Items)
    if (!item->IsMarker() && IsForcedBreak(item->GetElement())) {
      if (!firstBreak)
        firstBreak = item->GetElement();
      plainBreak |= ClearOf(item->GetElement()) == ecNone;
    }
  return firstBreak;
}

// The last line of the content drops its trailing collapsible white space
// (the items after it move back by its width); markers stay.
void TVantrelLineBox::DropTrailingWhiteSpace()
{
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
}

// Any other line drops its trailing white space and forced breaks, and moves
// the start markers at its end to the next line (appended to next), which
// opens those boxes instead.
void TVantrelLineBox::DropTrailingBreaksAndMoveMarkers(TVantrelLineBoxItems& next)
{
  TVantrelLineBoxItems moved; // start markers, last first
  while (!Items.empty()) {
    TVantrelLineBoxItem& item = *Items.back();
    if (item.GetKind() == lbkStart) {
      Width -= item.GetWidth();
      moved.push_back(std::move(Items.back()));
      Items.pop_back();
      continue;
    }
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
    next.push_back(std::move(*it));
}

// A line with nothing to show takes the block's line height and baseline; in
// a quirks cell it collapses to nothing, or to the first forced break's own
// line height.
void TVantrelLineBox::SetBlankLineMetrics(const TVantrelElement* firstBreak)
{
  Height = LineHeightPx;
  Baseline = FontMetrics.BaseLine();
  if (QuirksCell) {
    Height = Baseline = 0;
    if (firstBreak) {
      Height = firstBreak->GetCss()->LineHeightPx;
      Baseline = firstBreak->GetCss()->FontMetrics.BaseLine();
    }
  }
}

// Right and centre alignment shift every item by one offset; justification
// spreads the free room between the items, unless that room is more than a
// quarter of the content's width.
void TVantrelLineBox::MeasureAlignment(bool noJustify, float& offset, float& extra) const
{
  const float avail = Right - Left;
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
      if (extra > Width * 0.25f)
        extra = 0;
    }
    break;
  default:
    break;
  }
}

// Moves the item by the alignment and adds it to the measured width. A
// justified item moves by the gaps so far, truncated to whole pixels (the
// last rounded up), and the last item of a justified or right-aligned line
// ends flush with the right edge.
void TVantrelLineBox::AlignItem(size_t index, float offset, float extra, float gap, float& acc)
{
  TVantrelLineBoxItem& item = *Items[index];
  const bool last = index + 1 == Items.size();
  TVantrelPosition& p = item.GetPosRef();
  if (extra != 0 && index > 0) {
    acc += gap;
    if (last)
      acc += 0.99f;
    p.x += std::trunc(acc);
  }
  if (last && ((TextAlign == taRight && offset != 0) || extra != 0))
    p.x += Right - item.GetRight(); // flush with the right edge
  else if (offset != 0)
    p.x += offset;
  MeasuredWidth += item.GetExtent();
}

// Aligns the items horizontally and places them about the baseline in one
// walk over the items.
void TVantrelLineBox::PlaceOnBaseline(float offset, float extra, TBaselinePass& pass)
{
  const float gap = Items.size() > 1 ? extra / static_cast<float>(Items.size() - 1) : 0;
  float acc = 0;
  MeasuredWidth = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    TVantrelLineBoxItem& item = *Items[i];
    TVantrelRenderItem* box = item.Item;
    AlignItem(i, offset, extra, gap, acc);
    const uint8_t kind = item.GetKind();
    if (kind == lbkStart || kind == lbkContinue)
      pass.OpenBox(item);
    const bool atomic = box->Element && box->Element->IsAtomicInline();
    const bool topBottom = pass.PlaceOnBaseline(item);
    pass.Group(item, topBottom, atomic);
    pass.WidenStrut(item, atomic);
    if (kind == lbkEnd)
      pass.CloseBox();
  }
}

// The line's height and baseline from the groups of the first pass. With a
// set line height the strut holds the inline content, half the leading
// above and half below, and atomic boxes that reach past it grow the line;
// a quirks cell without text fits its atomic boxes alone. Otherwise the
// line spans its content, and top- and bottom-aligned boxes taller than that
// grow it (the baseline moves down with a bottom-aligned box).
float TVantrelLineBox::SetHeightAndBaseline(TBaselinePass& pass)
{
  TVaExtent& inl = pass.Inline;
  const TVaExtent& atomic = pass.Atomic;
  const TVaExtent& topAligned = pass.TopAligned;
  const TVaExtent& bottomAligned = pass.BottomAligned;
  float lead = 0;
  if (pass.StrutSet) {
    const float strut = pass.Strut;
    Height = strut;
    if (!inl.Empty() && (pass.HasText || !QuirksCell)) {
      const float leading = strut - inl.Height();
      const float above = HalfLeadingAbove(leading);
      Baseline = inl.Bottom + leading - above;
      lead = std::fabs(inl.Top) + above;
      if (!atomic.Empty()) {
        const float over = std::fabs(atomic.Top) - lead;
        if (over > 0) {
          Height += over;
          lead += over;
        }
        const float under = atomic.Bottom - (inl.Bottom + leading - above);
        if (under > 0) {
          Height += under;
          Baseline += under;
        }
      }
    } else if (atomic.Empty()) {
      lead = 0;
    } else if (QuirksCell) {
      lead = std::fabs(atomic.Top);
      Baseline = atomic.Bottom;
      Height = Baseline + lead;
    } else {
      const float leading = strut - FontMetrics.Height;
      const float above = HalfLeadingAbove(leading);
      lead = std::max(AscentOf(FontMetrics) + above, std::fabs(atomic.Top));
      Baseline = std::max(FontMetrics.Descent + leading - above, atomic.Bottom);
      Height = Baseline + lead;
    }
  } else if (QuirksCell && !pass.HasText && !atomic.Empty()) {
    Height = std::max({bottomAligned.Height(), topAligned.Height(), atomic.Height()});
    lead = std::fabs(atomic.Top);
    Baseline = atomic.Bottom;
  } else {
    // A line of atomic boxes alone still holds the root inline box's strut
    // (the line's own font about the baseline), as with a set line height.
    if (inl.Empty() && !atomic.Empty() && !QuirksCell) {
      inl.Top = -AscentOf(FontMetrics);
      inl.Bottom = FontMetrics.Descent;
    }
    if (!atomic.Empty()) {
      inl.Top = std::min(inl.Top, atomic.Top);
      inl.Bottom = std::max(inl.Bottom, atomic.Bottom);
    }
    Height = std::max({bottomAligned.Height(), topAligned.Height(), inl.Height()});
    lead = -std::min(inl.Top, inl.Bottom - bottomAligned.Height());
    Baseline = inl.Bottom;
  }
  const float tallest = std::max(topAligned.MaxHeight, bottomAligned.MaxHeight);
  if (tallest > Height) {
    if (!bottomAligned.Empty())
      lead = lead + bottomAligned.Height() - Height;
    Height = tallest;
  }
  return lead;
}

// The second vertical pass: every item at its final place in the line, with
// its relative offset, and the fragment of every inline box on the line
// handed to the box. A box still open at the line's end is cut there and
// reopens on the next line with a continue marker (put in front of next,
// outermost first).
void TVantrelLineBox::PlaceInLine(float lead, const TVantrelContainingBlock& containingBlock,
                                  TVantrelLineBoxItems& next)
{
  std::vector<TVaContext> stack;
  TVaContext ctx;
  ctx.FontMetrics = FontMetrics;
  std::vector<TInlineItemBox> open;
  for (auto& owned : Items) {
    TVantrelLineBoxItem& item = *owned;
    TrackEdgeAlignedBox(ctx, stack, item, Top, Height);
    PlaceItemInLine(ctx, item, Top, Height, lead);
    item.Item->ApplyRelativeOffset(containingBlock);
    TrackInlineBoxFragment(item, containingBlock, open);
  }
  const float lineEnd = Items.empty() ? Left : Items.back()->GetRight();
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    it->Pos.width = lineEnd - it->Pos.x;
    it->Box->AddInlineBox(it->Pos);
    next.insert(next.begin(), std::make_unique<TVantrelLbiContinue>(it->Box));
  }
}

// Completes the line in phases: what may be justified, trailing items off,
// a blank line's metrics, horizontal alignment with the first vertical pass
// (about the baseline), the height and baseline, then the second vertical
// pass (final places and inline-box fragments).
TVantrelLineBoxItems TVantrelLineBox::Finish(bool isLast, const TVantrelContainingBlock& containingBlock)
{
  TVantrelLineBoxItems result;

  // The last line, a line ended by a break that clears floats and a
  // justified line with a plain forced break are never justified.
  bool plainBreak = false;
  const TVantrelElement* firstBreak = FindFirstForcedBreak(plainBreak);
  const bool noJustify = isLast || EndsWithClearedBreak || (TextAlign == taJustify && plainBreak);

  if (isLast)
    DropTrailingWhiteSpace();
  else
    DropTrailingBreaksAndMoveMarkers(result);

  if (IsBlank() || (isLast && EndsWithBreakOnly())) {
    SetBlankLineMetrics(firstBreak);
    return result;
  }

  float offset = 0, extra = 0;
  MeasureAlignment(noJustify, offset, extra);
  TBaselinePass pass(*this);
  PlaceOnBaseline(offset, extra, pass);
  const float lead = SetHeightAndBaseline(pass);
  PlaceInLine(lead, containingBlock, result);
  return result;
}
