/*
 * Lays out a block's inline content as a stack of line boxes. RenderContent clears what the last
 * run left, walks the inline subtree in document order and sends starts, ends and content through
 * Collect to PlaceItem, which adds to the last line, opens another with NewLine or places a float.
 * Only the last line is open to change, and FixLineWidth puts its items through PlaceItem again
 * when floats have narrowed it. Finally ReleaseItems empties the lines but keeps their geometry
 * and lists the content boxes in Placed, which ApplyVerticalAlign needs afterwards.
 */
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.ListMarker.h"
#include "Vantrel/layout/Vantrel.FormattingContext.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// An inline box that does not float is opened: its children are placed one by one and it adds only
// a start and an end marker itself. A floated one fails here and is taken whole by Accepts.
bool Descends(const TVantrelRenderItem* b)
{
  const TVantrelCssProperties* s = b->Element ? b->Element->GetCss() : nullptr;
  return s && s->Display == cdInline && s->Float == 0;
}

// A child that passes neither this nor Descends is left out of the lines altogether.
bool Accepts(const TVantrelRenderItem* b)
{
  const TVantrelCssProperties* s = b->Element ? b->Element->GetCss() : nullptr;
  if (!s)
    return false;
  const uint8_t d = s->Display;
  return d == cdInlineBlock || d == cdInlineTable || d == cdInlineText || d == cdInlineFlex || d == cdInlineGrid ||
         s->Float != 0;
}

const TVantrelCssProperties* CssOf(const TVantrelLineBoxItem& item)
{
  return item.Item && item.Item->Element ? item.Item->Element->GetCss() : nullptr;
}

} // namespace

TVantrelRenderInlineContext::~TVantrelRenderInlineContext() = default;

std::unique_ptr<TVantrelRenderItem> TVantrelRenderInlineContext::Clone() const
{
  auto box = std::make_unique<TVantrelRenderInlineContext>(Element);
  box->BoxClass = BoxClass;
  return box;
}

void TVantrelRenderInlineContext::UndoSplits()
{
  // Last split first, as each piece hands its range to the piece before it. MergeBack frees the
  // boxes, so the pointers in the list are dead afterwards.
  for (auto it = Fragments.rbegin(); it != Fragments.rend(); ++it)
    (*it)->MergeBack();
  Fragments.clear();
}

float TVantrelRenderInlineContext::RenderContent(float, float, bool, const TVantrelContainingBlock& cb,
                                                 TVantrelFormattingContext* fc)
{
  // These lists can point to pieces of split words, so they are emptied before UndoSplits frees
  // those boxes.
  Lines.clear();
  Placed.clear();
  Deferred.clear();
  UndoSplits();
  MaxWidth = 0;
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  // The line height quirks (no strut; inline boxes without text add no
  // line height) hold for the lines of every block in a quirks or
  // limited-quirks document, not only for those of table cells.
  TVantrelDocument* doc = Element ? Element->GetDocument() : nullptr;
  if (doc)
    doc->NoteInlineLayout();
  QuirksCell = doc && doc->DocumentMode() != qmNoQuirks;
  // Quirks mode: in a table cell of auto width pictures are never wrapped
  // apart from what touches them, so that its narrowest content holds them
  // on one line (a table of fixed layout sizes its cells without that).
  const TVantrelElement* parent = Element ? Element->GetParent() : nullptr;
  const TVantrelElement* cell = nullptr;
  if (s && s->Display == cdTableCell)
    cell = Element;
  else if (Element && Element->Anonymous && parent && parent->GetCss()->Display == cdTableCell)
    cell = parent;
  ImagesJoin = cell && doc->IsQuirks() && cell->GetCss()->Width.IsKeyword() && cell->GetCss()->Width.Keyword() == 0;
  // The nearest table around the cell decides, and the walk stops there.
  for (const TVantrelElement* t = cell; ImagesJoin && t; t = t->GetParent())
    if (t->GetCss()->Display == cdTable || t->GetCss()->Display == cdInlineTable) {
      ImagesJoin = t->GetCss()->TableLayout == 0;
      break;
    }
  const uint8_t ws = s ? s->WhiteSpace : 0;
  CollapseSpaces = ws == 0 || ws == 1 || ws == 3;
  // Starting as if after a space drops white space at the very beginning of the block.
  AfterSpace = CollapseSpaces;
  Block = cb;
  Context = fc;
  Spare = doc ? &doc->SpareLineItems() : nullptr;
  // Both flags start as true where they can and are withdrawn during placement. WidthFree falls
  // once a break or a position has depended on the width given; an indent in percent depends on it
  // from the start.
  StylesOnly = true;
  WidthFree = (cb.SizeMode & TVantrelContainingBlock::smMeasureOnly) && !(s && s->TextIndent.HasPercent());
  NeedWidth = 0;

  // Flatten: inline boxes report their start and end, content is reported
  // once; iterative, so that deep nesting cannot exhaust the stack.
  struct TFrame {
    TVantrelRenderItem* Box;
    size_t Next;
  };
  std::vector<TFrame> stack{{this, 0}};
  while (!stack.empty()) {
    TFrame& f = stack.back();
    // The child count is read anew in every round, since splitting a word appends boxes to the
    // parent while it is being walked.
    if (f.Next >= f.Box->Children.size()) {
      TVantrelRenderItem* done = f.Box;
      stack.pop_back();
      // The block itself is the bottom frame and gets no end marker, just as it got no start.
      if (!stack.empty())
        Collect(done, lbkEnd);
      continue;
    }
    // The index moves on before anything is pushed: push_back may move the frames and leave f
    // dangling.
    TVantrelRenderItem* child = f.Box->Children[f.Next++].get();
    // Pieces split off a word in this layout follow the children they came
    // from; the split itself places them.
    if (child->IsTextBox() && static_cast<TVantrelRenderText*>(child)->PrevFragment())
      continue;
    if (Descends(child)) {
      Collect(child, lbkStart);
      stack.push_back({child, 0});
    } else if (Accepts(child))
      Collect(child, lbkContent);
  }
  // The last line has to be finished first, because the deferred floats start at its bottom.
  FinishLastLine(true);
  PlaceDeferredFloats();
  if (!Lines.empty())
    Pos.height = Lines.back()->GetBottom();
  ReleaseItems();
  return MaxWidth;
}

void TVantrelRenderInlineContext::ReleaseItems()
{
  size_t n = 0;
  for (const auto& line : Lines)
    n += line->Items.size(); // markers included: one pass over the items, not two
  Placed.reserve(n);
  for (auto& line : Lines) {
    for (auto& item : line->Items)
      if (!item->IsMarker()) {
        Placed.push_back(item->Item);
        // Content items go back to the document's store for ContentItem to use again. Markers are
        // objects of other types and are simply freed.
        if (Spare)
          Spare->push_back(std::move(item));
      }
    // Swapping with an empty list also gives up the storage, which clear would keep for as long as
    // the line lives.
    TVantrelLineBoxItems().swap(line->Items);
  }
  Spare = nullptr;
}

std::unique_ptr<TVantrelLineBoxItem> TVantrelRenderInlineContext::ContentItem(TVantrelRenderItem* box)
{
  if (!Spare || Spare->empty())
    return std::make_unique<TVantrelLineBoxItem>(box);
  std::unique_ptr<TVantrelLineBoxItem> item = std::move(Spare->back());
  Spare->pop_back();
  item->Reuse(box);
  return item;
}

void TVantrelRenderInlineContext::Collect(TVantrelRenderItem* box, uint8_t kind)
{
  if (kind == lbkStart) {
    // Line finishing appends one fragment per line, so those of the previous layout must go before
    // the box is placed again.
    box->ClearInlineBoxes();
    PlaceItem(std::make_unique<TVantrelLbiStart>(box), false);
    return;
  }
  if (kind == lbkEnd) {
    PlaceItem(std::make_unique<TVantrelLbiEnd>(box), false);
    return;
  }
  // Of several spaces in a row only the first is placed. AfterSpace is not reset at the edges of
  // inline boxes, so a space ending one element also swallows the space that opens the next. A
  // forced break counts as a space, which drops the white space following it.
  if (CollapseSpaces && box->Element) {
    if (box->Element->IsWhiteSpace()) {
      if (AfterSpace) {
        box->Skip = true;
        return;
      }
      AfterSpace = true;
    } else
      AfterSpace = box->Element->IsBreak();
  }
  PlaceItem(ContentItem(box), false);
}

float TVantrelRenderInlineContext::FirstLineOffset() const
{
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  if (!s)
    return 0;
  const float marker = s->ListStyleType != lstNone && s->ListStylePosition == 0 ? s->FontSize() : 0;
  const float indent =
      s->TextIndent.IsKeyword() || s->TextIndent.Value() == 0 ? 0 : s->TextIndent.CalcPercent(Block.Width.Value);
  // With a font size of 16, a marker that takes room and an indent of 10% in a 300 px block, the
  // first line starts 46 px in.
  return marker + indent;
}

void TVantrelRenderInlineContext::PlaceItem(std::unique_ptr<TVantrelLineBoxItem> item, bool forced)
{
  const TVantrelCssProperties* s = CssOf(*item);
  TVantrelRenderItem* box = item->Item;
  if (!s || s->Display == cdNone)
    return;
  const float W = Block.RenderWidth.Value;
  const bool splits = CanSplitText(*item);
  if (!item->IsMarker() && (s->Float != 0 || box->Element->IsAtomicInline() || splits))
    StylesOnly = WidthFree = false;
  if (!item->IsMarker() && s->Float != 0) {
    // A float goes to the top of the current line when it fits beside what
    // the line holds already; otherwise below the line, as do the floats
    // after it.
    if (!Deferred.empty() || !FloatFitsOnLine(box))
      Deferred.push_back(box);
    else
      MaxWidth = std::max(MaxWidth, PlaceFloat(box, Lines.empty() ? 0 : Lines.back()->GetTop(), Block, Context));
    return;
  }
  float top = Lines.empty() ? 0 : Lines.back()->GetTop();
  float left = 0, right = W;
  Context->GetLineEdges(top, W, left, right);
  if (!item->IsMarker()) {
    if (box->Element->IsAtomicInline()) {
      // The first pass offers the room up to the right edge and returns the width the content
      // takes. A box of auto width that came out wider than this is laid out again at that width:
      // 120 px of content in a 500 px line ends up as a 120 px box.
      float w = box->Render(left, top, Block.WithWidth(right, 0), Context, false);
      if (box->OuterWidth() > w && s->Width.IsKeyword())
        w = box->Render(left, top, Block.WithWidth(w, 0), Context, false);
      item->SetExtent(w);
    } else if (s->Display == cdInlineText) {
      auto* text = static_cast<TVantrelRenderText*>(box);
      // A piece of a split word keeps the width SplitAt gave it; the element's size is that of the
      // whole word.
      if (text->IsWhole()) {
        TVantrelSizeF size;
        box->Element->GetContentSize(size, right);
        box->Pos.width = size.width;
        box->Pos.height = size.height;
        item->SetExtent(size.width);
      }
    }
  }
  bool newLine = true, joined = false;
  if (!forced && !Lines.empty()) {
    TVantrelLineBox& last = *Lines.back();
    TVantrelLineBoxItems run;
    // Stays NaN when the decision did not come from comparing widths, in which case nothing is
    // noted about the width needed.
    float need = std::numeric_limits<float>::quiet_NaN();
    const bool fits = last.CanPlace(*item, s ? Element->GetCss()->WhiteSpace : 0, &need);
    if (!std::isnan(need)) {
      if (fits)
        Needs(need);
      else
        WidthFree = false; // the width broke the line here
    }
    if (fits)
      newLine = false;
    else if ((joined = JoinsPicture(last, *item)))
      newLine = false;
    else if (last.TakeLastWord(*item, run)) {
      WidthFree = false;
      // The items taken off the line belong together with the new one. The first is forced onto a
      // new line, the others follow it, and the new item comes last, so the order is kept and the
      // word is not torn apart.
      if (!run.empty()) {
        bool first = true;
        for (auto& r : run) {
          PlaceItem(std::move(r), first);
          first = false;
        }
        PlaceItem(std::move(item), false);
        return;
      }
      // Nothing could be taken off, so the item cannot be parted from what the line holds. While
      // measuring it stays and the line grows; otherwise the line moves down as a whole to where
      // the floats leave room for both.
      const float total = last.GetWidth() + item->GetWidth();
      if ((Block.SizeMode & TVantrelContainingBlock::smMeasureOnly) && !splits)
        newLine = false;
      else if (total <= W) {
        const float y2 = Context->FindNextLineTop(last.GetTop(), total, W);
        if (y2 > last.GetTop()) {
          float left2 = 0, right2 = W;
          Context->GetLineEdges(y2, W, left2, right2);
          // Moves by the difference of the edges, which keeps a first-line offset: a line at 66
          // beside an edge of 50 goes to 16 when the new edge is 0.
          last.MoveTo(y2, last.GetLeft() + left2 - left, right2);
          newLine = false;
        }
      }
    }
  }
  // A box with its own formatting context must not stay on a line narrower than itself, even if
  // the tests above kept it there. A picture joined to its neighbour is exempt.
  if (!newLine && !joined && box->Element->CreatesFormattingContext() && !item->IsMarker() &&
      Lines.back()->GetRight() - Lines.back()->GetLeft() < item->GetExtent())
    newLine = true;
  if (newLine)
    NewLine(*item);
  // Each round puts one piece on the last line and opens a new line for what is left. A word of
  // 250 px in lines of 100 px takes three rounds if it can be cut at exactly those widths.
  for (bool first = true; item; first = false) {
    std::unique_ptr<TVantrelLineBoxItem> rest =
        TrySplitItem(*item, *Lines.back(), first ? splits : CanSplitText(*item));
    Lines.back()->AddItem(std::move(item));
    if (rest)
      NewLine(*rest);
    item = std::move(rest);
  }
}

bool TVantrelRenderInlineContext::JoinsPicture(const TVantrelLineBox& line, const TVantrelLineBoxItem& item) const
{
  // White space or a forced break on either side still allows a wrap; otherwise it is enough that
  // one of the two neighbours is an image.
  if (!ImagesJoin || item.IsMarker())
    return false;
  const TVantrelRenderItem* last = line.LastContentItem();
  const TVantrelElement* a = last ? last->Element : nullptr;
  const TVantrelElement* b = item.GetElement();
  if (!a || !b || a->IsWhiteSpace() || a->IsBreak() || b->IsWhiteSpace() || b->IsBreak() || !a->IsInlineLevel() ||
      !b->IsInlineLevel())
    return false;
  return a->GetTagId() == sidImg || b->GetTagId() == sidImg;
}

float TVantrelRenderInlineContext::NewLine(const TVantrelLineBoxItem& item)
{
  const TVantrelElement* e = item.GetElement();
  const TVantrelCssProperties* s = CssOf(item);
  // Noted before the line is finished, while it is still the last one.
  if (!Lines.empty() && e && e->IsBreak() && s->Clear != 0)
    Lines.back()->EndsWithClearedBreak = true;
  // The order matters: finishing fixes the bottom of the old line, the deferred floats are placed
  // there, and only then are the edges of the new line read, so that they take those floats into
  // account. Items that Finish hands back go first on the new line.
  TVantrelLineBoxItems carried = FinishLastLine(false);
  PlaceDeferredFloats();
  const float W = Block.RenderWidth.Value;
  float top = Context->GetClearY(s ? s->Clear : 0, s ? s->Float : 0, Lines.empty() ? 0 : Lines.back()->GetBottom());
  float left = 0, right = W;
  Context->GetLineEdges(top, W, left, right);
  const bool ownContext = e && !item.IsMarker() && e->CreatesFormattingContext();
  if (e && (e->IsInlineLevel() || ownContext)) {
    float need = std::max(item.GetExtent(), item.IsMarker() ? item.GetWidth() : item.Item->OuterWidth());
    // A word that may be broken needs room only for its first grapheme; TrySplitItem cuts the
    // rest.
    if (right - left < need && CanSplitText(item))
      need = std::min(need, static_cast<const TVantrelRenderText*>(item.Item)->FirstGraphemeWidth());
    if (right - left < need) {
      WidthFree = false;
      top = Context->FindNextLineTop(top, need, W);
      Context->GetLineEdges(top, W, left, right);
      // The box was laid out for the old position, and the room beside the floats may differ at
      // the new one.
      if (ownContext)
        item.Item->Render(left, top, Block.WithWidth(right - left, 0), Context, false);
    } else {
      Needs(left + need);
    }
  }
  const float offset = Lines.empty() ? FirstLineOffset() : 0;
  const TVantrelCssProperties* own = Element->GetCss();
  // Lines of one block hold about as many items as the one before: room
  // for that many at once, rather than growing item by item.
  const size_t room = Lines.empty() ? 0 : Lines.back()->Items.size();
  Lines.push_back(std::make_unique<TVantrelLineBox>(top, left + offset, right, own->LineHeight, own->LineHeightPx,
                                                    own->FontMetrics, own->TextAlign, QuirksCell));
  Lines.back()->Items.reserve(std::max(room, carried.size()) + 1);
  for (auto& m : carried)
    Lines.back()->AddItem(std::move(m));
  return top;
}

TVantrelLineBoxItems TVantrelRenderInlineContext::FinishLastLine(bool isLast)
{
  if (Lines.empty())
    return {};
  TVantrelLineBox& last = *Lines.back();
  TVantrelLineBoxItems carried = last.Finish(isLast, Block);
  // A blank line at the very end is removed and adds no height, unless it consists of a forced
  // break alone. Blank lines further up stay.
  if (last.IsBlank() && isLast && !last.EndsWithBreakOnly())
    Lines.pop_back();
  else
    MaxWidth = std::max(MaxWidth, last.GetLeft() + last.GetMeasuredWidth());
  return carried;
}

bool TVantrelRenderInlineContext::FloatFitsOnLine(TVantrelRenderItem* box)
{
  if (Lines.empty())
    return true;
  const TVantrelLineBox& last = *Lines.back();
  // After a forced break the line is closed to floats, so this one waits until the line is done.
  if (last.EndsWithBreak())
    return false;
  if (!last.FirstContentItem())
    return true;
  // The float's margin box as it would be laid out beside the line.
  const TVantrelCssProperties* fs = box->Element->GetCss();
  float left = 0, right = 0;
  Context->GetLineEdges(last.GetTop(), Block.RenderWidth.Value, left, right);
  const float w = box->Render(left, last.GetTop(), Block.WithWidth(right, 0), Context, false);
  // For an auto width the smaller of the content's width and the laid out width counts, as the
  // trial layout may have filled all the room.
  const float outer = fs->Width.IsKeyword() ? std::min(w, box->OuterWidth()) : box->OuterWidth();
  // The white space at the end of the line may give way to the float: one of 100 px after a 4 px
  // space needs only 96 px more.
  return last.CanHold(outer - last.TrailingSpaceWidth());
}

void TVantrelRenderInlineContext::PlaceDeferredFloats()
{
  const float y = Lines.empty() ? 0 : Lines.back()->GetBottom();
  // Makes FixLineWidth return at once: the last line is finished by now and must not be taken
  // apart for floats placed below it.
  PlacingDeferred = true;
  for (TVantrelRenderItem* box : Deferred)
    MaxWidth = std::max(MaxWidth, PlaceFloat(box, y, Block, Context));
  PlacingDeferred = false;
  Deferred.clear();
}

bool TVantrelRenderInlineContext::CanSplitText(const TVantrelLineBoxItem& item) const
{
  const TVantrelCssProperties* s = CssOf(item);
  if (!s || item.IsMarker() || s->Display != cdInlineText || item.GetElement()->IsSpace())
    return false;
  if (s->OverflowWrap != 1 && s->OverflowWrap != 2)
    return false;
  if (s->WhiteSpace == 1 || s->WhiteSpace == 2)
    return false;
  // With value 2 a word may also break while the content is being measured, which lets the block
  // become narrower than its longest word; with value 1 it counts in full there.
  return s->OverflowWrap == 2 || !(Block.SizeMode & TVantrelContainingBlock::smMeasureOnly);
}

std::unique_ptr<TVantrelLineBoxItem> TVantrelRenderInlineContext::TrySplitItem(TVantrelLineBoxItem& item,
                                                                               TVantrelLineBox& line, bool splits)
{
  if (!splits)
    return nullptr;
  auto* text = static_cast<TVantrelRenderText*>(item.Item);
  // This shortcut is only for whole words. The width of a piece is a mere difference, so SplitAt
  // measures it afresh.
  if (text->IsWhole() && line.CanHold(text->OuterWidth()))
    return nullptr;
  // A word is cut only at the start of a line; behind other content it stays in one piece.
  if (line.FirstContentItem())
    return nullptr;
  TVantrelRenderText* rest = text->SplitAt(line.GetRemaining());
  // SplitAt has narrowed the box, and the line must add up the new width. When everything fitted,
  // the width is unchanged.
  item.SetExtent(text->OuterWidth());
  if (!rest)
    return nullptr;
  Fragments.push_back(rest);
  auto next = ContentItem(rest);
  next->SetExtent(rest->OuterWidth());
  return next;
}

void TVantrelRenderInlineContext::FixLineWidth(uint8_t side, const TVantrelContainingBlock&, TVantrelFormattingContext*)
{
  if (Lines.empty() || !Context || PlacingDeferred)
    return;
  TVantrelLineBox& last = *Lines.back();
  const float W = Block.RenderWidth.Value;
  float left = 0, right = W;
  Context->GetLineEdges(last.GetTop(), W, left, right);
  const float offsets = Lines.size() == 1 ? FirstLineOffset() : 0;
  // Nothing to do if the line already lies within the new edges, or if its left side is free and
  // its content ends before the new right edge.
  if ((last.GetLeft() - offsets >= left && last.GetRight() <= right) ||
      (left <= last.GetLeft() && last.GetLeft() + last.GetContentWidth() <= right))
    return;
  const TVantrelRenderItem* first = last.FirstContentItem();
  const uint8_t clear = first && first->Element ? first->Element->GetCss()->Clear : 0;
  TVantrelLineBoxItems items;
  // A line whose first content clears this side is narrowed where it stands. In the other case the
  // line is removed and its items are placed afresh, which opens a new line at a position that
  // suits the floats.
  if (clear == 3 || clear == side) {
    items = last.Narrow(left + offsets, right);
  } else {
    last.ExtractItems(0, items);
    Lines.pop_back();
  }
  // The items are held in a local list by now, since placing them changes Lines.
  for (auto& item : items)
    PlaceItem(std::move(item), false);
}

void TVantrelRenderInlineContext::ApplyVerticalAlign()
{
  if (Lines.empty())
    return;
  const float bottom = Lines.back()->GetBottom();
  if (bottom >= Pos.height)
    return;
  const uint8_t va = Element ? Element->GetCss()->VerticalAlign : 0;
  // Lines ending at 60 in a box 100 high move by 20 for value 5 and by 40 for value 6; with other
  // values they stay at the top.
  const float offset = va == 5 ? (Pos.height - bottom) * 0.5f : va == 6 ? Pos.height - bottom : 0;
  if (offset == 0)
    return;
  for (auto& line : Lines)
    line->ShiftY(offset);
  for (TVantrelRenderItem* b : Placed)
    b->ShiftY(offset);
  // Placed already covers the content boxes at every depth. This walk moves only the inline boxes
  // around them, whose ShiftY shifts their fragments but not their children; shifting content here
  // as well would move it twice.
  std::vector<TVantrelRenderItem*> stack;
  for (auto& c : Children)
    stack.push_back(c.get());
  while (!stack.empty()) {
    TVantrelRenderItem* b = stack.back();
    stack.pop_back();
    if (b->Element && b->Element->GetCss()->Display == cdInline) {
      b->ShiftY(offset);
      for (auto& c : b->Children)
        stack.push_back(c.get());
    }
  }
}

float TVantrelRenderInlineContext::GetFirstBaseline() const
{
  if (Lines.empty())
    return TVantrelRenderBlock::GetFirstBaseline();
  // A line's baseline is counted up from its bottom: with an outline of 5, a bottom at 20 and a
  // baseline of 4 the result is 21. Without lines the block's own rule applies.
  return TopOutline() + Lines.front()->GetBottom() - Lines.front()->GetBaseline();
}

float TVantrelRenderInlineContext::GetLastBaseline() const
{
  if (Lines.empty())
    return TVantrelRenderBlock::GetLastBaseline();
  return TopOutline() + Lines.back()->GetBottom() - Lines.back()->GetBaseline();
}

void RegisterInlineContextClass()
{
  InlineContextClass = [](TVantrelElement* e) -> TVantrelRenderBlock* { return new TVantrelRenderInlineContext(e); };
}
