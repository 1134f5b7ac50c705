/*
 * Implements the boxes of inline elements and of text, and above all the breaking of a word that
 * is too wide for its line. SplitAt gets the cut from FindBreakOffset, keeps the start in its own
 * box and links a new box for the rest; MergeBack hands the range back. The pieces of a word form
 * a doubly linked chain whose byte ranges adjoin. Offsets stored in a piece are 0-based, while
 * those given to MeasureText and FindBreakOffset are 1-based, hence the steps of one between them.
 */
#include "Vantrel/layout/Vantrel.RenderInline.h"

#include "Vantrel/base/Vantrel.Unicode.h"
#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"

#include <algorithm>
#include <cmath>

namespace {

float FontBaseline(const TVantrelElement* element)
{
  if (!element)
    return 0;
  const TVantrelFontMetrics& m = element->GetCss()->FontMetrics;
  return m.Height - m.Descent;
}

} // namespace

float TVantrelRenderInline::GetFirstBaseline() const
{
  return FontBaseline(Element);
}

float TVantrelRenderText::GetFirstBaseline() const
{
  return FontBaseline(Element);
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderInline::Clone() const
{
  auto box = std::make_unique<TVantrelRenderInline>(Element);
  box->BoxClass = BoxClass;
  return box;
}

std::unique_ptr<TVantrelRenderItem> TVantrelRenderText::Clone() const
{
  // The byte range and the links to other pieces are not copied, so the clone of a piece stands
  // for the whole word and is in no chain.
  auto box = std::make_unique<TVantrelRenderText>(Element);
  box->BoxClass = BoxClass;
  return box;
}

void TVantrelRenderInline::ShiftY(float dy)
{
  if (Element && Element->GetCss()->Display == cdInlineText)
    TVantrelRenderItem::ShiftY(dy);
  for (TVantrelPosition& p : InlineBoxes)
    p.y += dy;
}

void TVantrelRenderText::ShiftY(float dy)
{
  if (Element && Element->GetCss()->Display == cdInlineText)
    TVantrelRenderItem::ShiftY(dy);
}

void TVantrelRenderText::GetText(std::string& text) const
{
  if (!Element) {
    text.clear();
    return;
  }
  Element->GetRenderedText(text);
  if (IsWhole())
    return;
  // Clamping to the text's size turns WholeEnd into the real end and keeps substr in range if the
  // element's text is now shorter than the stored offsets.
  const size_t start = std::min(static_cast<size_t>(std::max(TextStart(), 0)), text.size());
  const size_t end = std::min(static_cast<size_t>(std::max(TextEnd(), TextStart())), text.size());
  text = text.substr(start, end - start);
}

float TVantrelRenderText::MeasureText(const std::string& text, int32_t from, int32_t to) const
{
  if (!Element || to <= from)
    return 0;
  TVantrelDocument* doc = Element->GetDocument();
  TVantrelContainer* host = doc ? doc->Container() : nullptr;
  if (!host)
    return 0;
  // From 1-based positions to 0-based bytes: 3 to 6 of "layout" measures "you".
  const size_t a = static_cast<size_t>(std::max(from, 1) - 1);
  const size_t b = std::min(static_cast<size_t>(to - 1), text.size());
  if (b <= a)
    return 0;
  return host->GetTextWidth(text.substr(a, b - a), Element->GetCss()->Font);
}

float TVantrelRenderText::FirstGraphemeWidth() const
{
  std::string text;
  GetText(text);
  if (text.empty())
    return 0;
  // The bound is the 1-based end of the text. NewLine takes this width as the least a breakable
  // word needs on a line.
  const int32_t end = std::min(NextGraphemeBoundary(text, 1), static_cast<int32_t>(text.size()) + 1);
  return MeasureText(text, 1, end);
}

// Keeps the number of measurements low: a first guess from the average width, growing steps while
// the text fits, then a binary search. With 10 single-byte letters of 8 px and 40 px of room, the
// first try is 5 letters and fits, the second is all 10 and fails, and the search between them
// leaves the break after the fifth.
int32_t TVantrelRenderText::FindBreakOffset(const std::string& text, int32_t from, int32_t to, float maxWidth,
                                            float& width) const
{
  width = 0;
  auto next = [&](int32_t p) { return std::min(NextGraphemeBoundary(text, p), to); };
  // The average byte width of the whole text sets the first step.
  float avg = 0;
  if (Element && !text.empty()) {
    TVantrelSizeF size;
    Element->GetContentSize(size, 0);
    avg = size.width / static_cast<float>(text.size());
  }
  int32_t step = 1;
  if (maxWidth >= static_cast<float>(to - from) * avg)
    step = to - from;
  else if (maxWidth > 0 && avg > 0)
    step = std::max(1, static_cast<int32_t>(maxWidth / avg));
  // Galloping over grapheme boundaries.
  int32_t pos = from, q = from;
  while (pos < to) {
    q = pos;
    do
      q = next(q);
    while (q < to && q < pos + step);
    // Measured from the start each time, because the width of a run need not equal the sum of its
    // parts.
    const float w = MeasureText(text, from, q);
    if (w > maxWidth)
      break;
    pos = q;
    width = w;
    // The step counts from pos, so the next try covers three times the length that has just
    // fitted.
    step = 2 * (pos - from);
  }
  if (pos < to) {
    // The last fitting boundary between pos and the failing q.
    std::vector<int32_t> bounds;
    // Only the boundaries strictly between are candidates: pos is known to fit and q is known not
    // to.
    for (int32_t b = next(pos); b < q; b = next(b))
      bounds.push_back(b);
    size_t lo = 0, hi = bounds.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const float w = MeasureText(text, from, bounds[mid]);
      if (w <= maxWidth) {
        pos = bounds[mid];
        width = w;
        lo = mid + 1;
      } else
        hi = mid;
    }
    // Not even one grapheme fits. It is taken all the same, wider than maxWidth, since an empty
    // piece would keep the caller splitting without end.
    if (pos == from) {
      pos = next(from);
      width = MeasureText(text, from, pos);
    }
  }
  return pos;
}

TVantrelRenderText* TVantrelRenderText::SplitAt(float maxWidth)
{
  std::string text;
  if (Element)
    Element->GetRenderedText(text);
  // Turns an open end into the real text size. A parent is required because the new box is
  // appended to it.
  const int32_t e = std::min(static_cast<int32_t>(text.size()), TextEnd());
  if (TextStart() >= e || !Parent)
    return nullptr;
  const float old = Pos.width;
  float width = 0;
  const int32_t p = FindBreakOffset(text, TextStart() + 1, e + 1, maxWidth, width);
  Pos.width = width;
  if (p - 1 >= e) {
    Pos.width = old;
    return nullptr;
  }
  auto rest = std::make_unique<TVantrelRenderText>(Element);
  TPiece& piece = Piece();
  TPiece& restPiece = rest->Piece();
  restPiece.Start = p - 1;
  restPiece.End = piece.End;
  // The difference of two measured widths can fall slightly below 0, hence the floor.
  rest->Pos.width = std::max(0.0f, old - width);
  rest->Pos.height = Pos.height;
  rest->RelativeApplied = RelativeApplied;
  rest->SetEdges(Edges());
  restPiece.Prev = this;
  restPiece.Next = piece.Next;
  if (piece.Next)
    piece.Next->Piece().Prev = rest.get();
  piece.Next = rest.get();
  // A cut after 4 bytes turns the range 0 to 9 into 0 to 4 here and 4 to 9 in the rest; an open
  // end passes to the rest unchanged.
  piece.End = p - 1;
  return static_cast<TVantrelRenderText*>(Parent->AddChild(std::move(rest)));
}

void TVantrelRenderText::MergeBack()
{
  TVantrelRenderText* prev = PrevFragment();
  if (!prev || !Parent)
    return;
  TVantrelRenderText* next = NextFragment();
  // Only the range and the links go back. The previous box keeps the width of its shortened text
  // until the next layout measures it.
  prev->Piece().End = TextEnd();
  prev->Piece().Next = next;
  if (next)
    next->Piece().Prev = prev;
  Parent->RemoveChild(this); // frees this box
}

TVantrelRenderText* TVantrelRenderText::FragmentAtY(float y)
{
  TVantrelRenderText* best = this;
  float bestDistance = std::fabs(Pos.y + Pos.height * 0.5f - y);
  for (TVantrelRenderText* f = NextFragment(); f; f = f->NextFragment()) {
    const float d = std::fabs(f->Pos.y + f->Pos.height * 0.5f - y);
    if (d < bestDistance) {
      bestDistance = d;
      best = f;
    }
  }
  return best;
}

void RegisterInlineBoxClasses()
{
  RegisterBoxClass(bxInline, [](TVantrelElement* e) -> TVantrelRenderItem* { return new TVantrelRenderInline(e); });
  RegisterBoxClass(bxText, [](TVantrelElement* e) -> TVantrelRenderItem* { return new TVantrelRenderText(e); });
}
