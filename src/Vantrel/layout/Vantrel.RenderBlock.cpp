/*
 * Turns generic block boxes into boxes that lay out their content, then sizes them and places the
 * floats they meet. Init reshapes the child list and moves it into a replacement box of the block
 * or inline context class; whoever calls it must put the returned box in the old one's place.
 * DoRender resolves the widths and heights, leaves the content to the virtual RenderContent and
 * may run it again when the final width differs. PlaceFloat positions a float and records it in
 * the shared formatting context. RegisterLayoutBoxClasses must run before Init, because it sets up
 * the factories that Init reads.
 */
#include "Vantrel/layout/Vantrel.RenderBlock.h"

#include "Vantrel/dom/Vantrel.Container.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"
#include "Vantrel/dom/Vantrel.ListMarker.h"
#include "Vantrel/layout/Vantrel.FormattingContext.h"
#include "Vantrel/layout/Vantrel.RenderBlockContext.h"
#include "Vantrel/layout/Vantrel.RenderFlex.h"
#include "Vantrel/layout/Vantrel.RenderGrid.h"
#include "Vantrel/layout/Vantrel.RenderInline.h"
#include "Vantrel/layout/Vantrel.RenderInlineContext.h"

#include <algorithm>
#include <charconv>
#include <limits>

// Null until registration; MakeReplacement then falls back to a plain TVantrelRenderBlock.
TVantrelBlockClass BlockContextClass = nullptr;
TVantrelBlockClass InlineContextClass = nullptr;
TVantrelBlockClass RenderGridClass = nullptr;

namespace {

constexpr uint8_t BoxSizingBorderBox = 1;
constexpr int32_t WidthFitContent = 1;

// A box without an element counts as content-box.
bool IsBorderBox(const TVantrelRenderItem* box)
{
  return box->Element && box->Element->GetCss()->BoxSizing == BoxSizingBorderBox;
}

// Padding and borders without margins: the difference between a border-box width and a content
// width.
float HorizontalInner(const TVantrelRenderItem* b)
{
  return b->Padding().left + b->Padding().right + b->Borders().left + b->Borders().right;
}

float VerticalInner(const TVantrelRenderItem* b)
{
  return b->Padding().top + b->Padding().bottom + b->Borders().top + b->Borders().bottom;
}

// In quirks mode the html root and the document's body may fill the space
// given (FillsInQuirks): the content height that asks for, 0 where neither
// applies. cb is that space: the viewport for the root, the root's content
// box for the body.
float QuirksFillHeight(const TVantrelRenderItem* box, const TVantrelContainingBlock& cb)
{
  if (!box->FillsInQuirks())
    return 0;
  // Negative when the outlines exceed the space. DoRender takes the larger of this and its own
  // height, so such a value never shrinks the box.
  return cb.Height.Value - box->TopOutline() - box->BottomOutline();
}

std::unique_ptr<TVantrelRenderBlock> MakeReplacement(TVantrelBlockClass cls, TVantrelElement* element)
{
  std::unique_ptr<TVantrelRenderBlock> box(cls ? cls(element) : new TVantrelRenderBlock(element));
  box->BoxClass = bxBlock;
  return box;
}

// Numbers the list items of the parent once, when its first item's box settles.
void NumberListItems(TVantrelElement* item)
{
  TVantrelElement* parent = item->GetParent();
  if (!parent)
    return;
  const auto& children = parent->GetChildren();
  auto first = std::find_if(children.begin(), children.end(),
                            [](const TVantrelElement* e) { return e->GetCss()->Display == cdListItem; });
  // Init calls this for every list item, but only the first one under the parent gets past this
  // test and numbers them all.
  if (first == children.end() || *first != item)
    return;
  const std::string start = parent->GetAttr("start", "1");
  int32_t n = 1;
  const char* b = start.data();
  const char* e = b + start.size();
  // std::from_chars accepts neither leading white space nor a plus sign, so both are stepped over
  // here: " +5" starts at 5.
  while (b < e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r' || *b == '\f'))
    ++b;
  if (b < e && *b == '+')
    ++b;
  auto res = std::from_chars(b, e, n);
  // Text without a number, or one too large for int32_t, starts the list at 1. Only the leading
  // digits need to parse, so "7abc" starts at 7.
  if (res.ec != std::errc() || res.ptr == b)
    n = 1;
  for (auto it = first; it != children.end(); ++it) {
    TVantrelElement* li = *it;
    if (li->GetCss()->Display != cdListItem)
      continue;
    // Items with a style up to lstSquare get no list_index but still use up a number: with start 3
    // and such a style on the second item, the first gets 3 and the third gets 5.
    if (li->GetCss()->ListStyleType > lstSquare) {
      // The longest int32_t takes 11 characters. to_chars writes no terminator, hence the string
      // is built from the range.
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, n);
      li->SetAttr("list_index", std::string(buf, r.ptr));
    }
    // Stays at the maximum, since signed overflow would be undefined.
    n = n == INT32_MAX ? n : n + 1;
  }
}

} // namespace

// Children and position are not copied; the caller fills the clone.
std::unique_ptr<TVantrelRenderItem> TVantrelRenderBlock::Clone() const
{
  auto box = std::make_unique<TVantrelRenderBlock>(Element);
  box->BoxClass = BoxClass;
  return box;
}

// Splits b around the first in-flow block inside it. For span[a, em[x, div, y], c] the results are
// span[a, em[x]], div and span[em[y], c]. Returns false with the tree untouched when there is no
// such block; otherwise b is left without children, still owned by the caller. The before and
// after pieces may be empty but are never null.
bool SplitInline(TVantrelRenderItem* b, std::unique_ptr<TVantrelRenderItem>& before,
                 std::unique_ptr<TVantrelRenderItem>& block, std::unique_ptr<TVantrelRenderItem>& after)
{
  // The walk goes down through nested inline boxes without recursion; each
  // level remembers the index of the child it descended into.
  std::vector<std::pair<TVantrelRenderItem*, size_t>> path;
  TVantrelRenderItem* box = b;
  size_t i = 0;
  std::unique_ptr<TVantrelRenderItem> found;
  while (true) {
    // This level is exhausted: go back to the parent and resume after the child that was entered.
    if (i >= box->Children.size()) {
      if (path.empty())
        return false;
      box = path.back().first;
      i = path.back().second + 1;
      path.pop_back();
      continue;
    }
    TVantrelRenderItem* c = box->Children[i].get();
    TVantrelElement* e = c->Element;
    // Floats and absolutely or fixed positioned boxes are out of flow, so they don't split the
    // inline box around them.
    if (e && e->IsBlockBox() && !e->IsFloated() && e->GetCss()->Position != cpAbsolute &&
        e->GetCss()->Position != cpFixed) {
      // Leaves a null slot at index i; the loops below must skip it.
      found = std::move(box->Children[i]);
      break;
    }
    // Only display inline is entered. A block inside an inline-block, for instance, stays where it
    // is.
    if (e && e->GetCss()->Display == cdInline && !c->Children.empty()) {
      path.emplace_back(box, i);
      box = c;
      i = 0;
      continue;
    }
    ++i;
  }
  // Split from the innermost level out: at each level the pieces before and
  // after the split point go to two clones of that level's box.
  std::unique_ptr<TVantrelRenderItem> innerBefore, innerAfter;
  // The innermost level joins the path, so the loop treats it like the levels above it.
  path.emplace_back(box, i);
  for (auto level = path.rbegin(); level != path.rend(); ++level) {
    TVantrelRenderItem* owner = level->first;
    const size_t at = level->second;
    auto pre = owner->Clone();
    auto post = owner->Clone();
    for (size_t k = 0; k < at; ++k)
      pre->AddChild(std::move(owner->Children[k]));
    // The inner pieces touch the split point: last in the front clone, first in the back one. This
    // keeps document order.
    if (innerBefore)
      pre->AddChild(std::move(innerBefore));
    if (innerAfter)
      post->AddChild(std::move(innerAfter));
    for (size_t k = at + 1; k < owner->Children.size(); ++k)
      post->AddChild(std::move(owner->Children[k]));
    if (owner != b) {
      // The box of this level is spent: the clones take its place one level up.
      auto parentLevel = std::next(level);
      // Destroys owner, so it must come after both clones are made and its children moved out.
      parentLevel->first->Children[parentLevel->second].reset();
    } else {
      owner->Children.clear();
    }
    innerBefore = std::move(pre);
    innerAfter = std::move(post);
  }
  before = std::move(innerBefore);
  after = std::move(innerAfter);
  block = std::move(found);
  return true;
}

// Returns a new box that the caller owns. This box has given up its children by then and is only
// fit to be destroyed.
TVantrelRenderItem* TVantrelRenderBlock::Init()
{
  TVantrelElement* element = Element;
  if (element && element->GetCss()->Display == cdListItem)
    NumberListItems(element);

  // Inline boxes that hold blocks are split around them.
  for (size_t i = 0; i < Children.size();) {
    TVantrelRenderItem* child = Children[i].get();
    std::unique_ptr<TVantrelRenderItem> before, block, after;
    if (child->Element && child->Element->GetCss()->Display == cdInline && !child->Children.empty() &&
        SplitInline(child, before, block, after)) {
      // Destroys child, which must not be used from here on. The three inserts at the same index
      // run backwards, so the order becomes before, block, after.
      Children.erase(Children.begin() + static_cast<ptrdiff_t>(i));
      before->Parent = block->Parent = after->Parent = this;
      Children.insert(Children.begin() + static_cast<ptrdiff_t>(i), std::move(after));
      Children.insert(Children.begin() + static_cast<ptrdiff_t>(i), std::move(block));
      Children.insert(Children.begin() + static_cast<ptrdiff_t>(i), std::move(before));
      // The index stays put because the after piece may hold more blocks: span[a, div1, b, div2]
      // first gives span[a], div1, span[b, div2], and the last piece is split when its turn comes.
      continue; // the pieces are examined in turn
    }
    ++i;
  }

  bool hasBlock = false, hasInline = false;
  for (const auto& child : Children) {
    const TVantrelElement* e = child->Element;
    // Floats don't decide the kind of context: a box holding nothing but floats gets an inline
    // context.
    if (!e || e->IsFloated())
      continue;
    if (e->IsBlockBox())
      hasBlock = true;
    else if (e->IsInlineLevel())
      hasInline = true;
    if (hasBlock && hasInline)
      break;
  }

  std::unique_ptr<TVantrelRenderBlock> replacement;
  if (hasBlock) {
    replacement = MakeReplacement(BlockContextClass, element);
    TVantrelBoxChildren list, run;
    bool runHasContent = false;
    // Ends the current inline run. A run of white space alone gets no wrapper and its boxes are
    // destroyed, so spaces between two blocks don't make an empty line.
    auto flush = [&]() {
      if (runHasContent && element) {
        // The document owns the anonymous element from here on.
        TVantrelHtmlTag* anon = TVantrelHtmlTag::CreateAnonymous(element, "display: block");
        auto wrapper = std::make_unique<TVantrelRenderBlock>(anon);
        wrapper->BoxClass = bxBlock;
        for (auto& b : run)
          wrapper->AddChild(std::move(b));
        wrapper->Parent = replacement.get();
        list.push_back(std::move(wrapper));
      }
      run.clear();
      runHasContent = false;
    };
    for (auto& child : Children) {
      const TVantrelElement* e = child->Element;
      // A float met after inline content belongs to its lines: it goes
      // beside or below the line it comes in, not below the whole run.
      if (e && ((e->IsInlineLevel() && !e->IsFloated()) || (e->IsFloated() && runHasContent))) {
        // White space waits in the run and survives only if content joins it before the next
        // flush.
        if (!e->IsWhiteSpace())
          runHasContent = true;
        run.push_back(std::move(child));
      } else {
        flush();
        child->Parent = replacement.get();
        list.push_back(std::move(child));
      }
    }
    flush();
    Children.clear();
    replacement->Children = std::move(list);
  } else {
    replacement = MakeReplacement(InlineContextClass, element);
    for (auto& child : Children)
      child->Parent = replacement.get();
    replacement->Children = std::move(Children);
    Children.clear();
  }
  replacement->Parent = Parent;
  // Overrides the bxBlock set by MakeReplacement, so the new box keeps the class of the old.
  replacement->BoxClass = BoxClass;
  for (auto& child : replacement->Children) {
    // A child may replace itself in the same way; the reset then destroys the old child and takes
    // ownership of the new one.
    TVantrelRenderItem* r = child->Init();
    if (r && r != child.get()) {
      child.reset(r);
      r->Parent = replacement.get();
    }
  }
  return replacement.release();
}

// Two widths are kept apart: Pos.width is the width the box uses, while w, returned with the
// outlines added, is what its content asks for. PlaceFloat compares them to shrink a float to its
// content.
float TVantrelRenderBlock::DoRender(float x, float y, const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc,
                                    bool secondPass)
{
  const TVantrelCssProperties* s = Element ? Element->GetCss() : nullptr;
  TVantrelContainingBlock cc;
  CalcContainingBlock(cc, cb);
  // The content's pass collapses the children's margins into this box's;
  // a second pass starts again from the box's own.
  const float ownTop = Margins().top, ownBottom = Margins().bottom;
  const bool measuring = cb.SizeMode & TVantrelContainingBlock::smMeasureOnly;
  // A max-width below the width given means a second pass at the max-width
  // (below); this one then yields only the content's width, and that only
  // as far as the max-width cuts it (a length cuts it, a percentage not).
  // Content given a width of its own yields it whatever it holds.
  const bool cut = s && !measuring && !secondPass && Parent && fc && cc.MaxWidth.Kind != blkNone &&
                   cc.MaxWidth.Value < cc.RenderWidth.Value;
  float w;
  // With a width in pixels, w is overwritten by RenderWidth below, so the content's own width
  // doesn't matter here.
  if (cut && cc.Width.Kind == blkPx)
    w = RenderContentWiderThan(x, y, -std::numeric_limits<float>::infinity(), cc, fc);
  else if (cut && s->MaxWidth.Units() != cssUnitsPercentage)
    w = RenderContentWiderThan(x, y, cc.MaxWidth.Value, cc, fc);
  else
    w = RenderContent(x, y, secondPass, cc, fc);
  // An empty list item still takes one line.
  if (s && s->Display == cdListItem && Pos.height == 0)
    Pos.height = s->LineHeightPx;
  bool changed = false;
  if (!measuring) {
    Pos.width = cc.RenderWidth.Value;
    if (cc.Width.Kind == blkPx)
      w = cc.RenderWidth.Value;
  } else if (cc.Width.Kind == blkPx) {
    Pos.width = w = cc.RenderWidth.Value;
  } else {
    Pos.width = w;
  }
  // The content was laid out in the wider room, so shrinking the box calls for a second pass.
  if (s && !measuring && s->Width.IsKeyword() && s->Width.Keyword() == WidthFitContent && w < Pos.width) {
    Pos.width = w;
    changed = true;
  }
  // The maximum is applied before the minimum, so the minimum wins: width 800 with max 300 and min
  // 400 ends at 400. Percentage limits cut Pos.width but leave w alone.
  if (cc.MaxWidth.Kind != blkNone) {
    if (cc.MaxWidth.Value < Pos.width) {
      Pos.width = cc.MaxWidth.Value;
      changed = true;
    }
    if (s && s->MaxWidth.Units() != cssUnitsPercentage && cc.MaxWidth.Value < w)
      w = cc.MaxWidth.Value;
  }
  if (cc.MinWidth.Kind == blkNone) {
    if (Pos.width < 0)
      Pos.width = 0;
  } else {
    if (Pos.width < cc.MinWidth.Value) {
      Pos.width = cc.MinWidth.Value;
      changed = true;
    }
    if (s && s->MinWidth.Units() != cssUnitsPercentage && w < cc.MinWidth.Value)
      w = cc.MinWidth.Value;
  }
  // Floats recorded by the first pass are removed first, or the second would flow around their old
  // positions.
  if (changed && !secondPass && Parent && fc) {
    if (Element && Element->CreatesFormattingContext())
      fc->RemoveFloatsFrom(-1);
    else
      fc->RemoveFloatsOf(this);
    // Pos.width is a content width. With 10 of padding and 1 of border on each side, 300 is passed
    // on as 322 for border-box and as 300 otherwise.
    const float width = Pos.width + (IsBorderBox(this) ? HorizontalInner(this) : 0);
    const TVantrelContainingBlock cc2 = cc.WithWidth(width, 0);
    MutableMargins().top = ownTop;
    MutableMargins().bottom = ownBottom;
    // The result is ignored, so w keeps the value from the first pass.
    RenderContent(x, y, true, cc2, fc);
  }
  if (cc.Height.Kind == blkAuto || measuring) {
    // A box that creates a formatting context grows to enclose its floats.
    if (Element && Element->CreatesFormattingContext() && fc && fc->GetFloatLimit(0) > Pos.height)
      Pos.height = fc->GetFloatLimit(0);
  } else {
    const float inner = IsBorderBox(this) ? VerticalInner(this) : 0;
    // For a table cell the height is only a minimum: 50 with content of 80 stays 80, where another
    // box would become 50. A percentage that resolves to nothing leaves the content's height.
    if (s && s->Display == cdTableCell)
      Pos.height = std::max(Pos.height, cc.Height.Value - inner);
    else if (!(cc.Height.Kind == blkPercent && cc.Height.Value <= 0))
      Pos.height = cc.Height.Value - inner;
  }
  if (measuring && cc.Height.Kind == blkPx)
    Pos.height = cc.Height.Value - (IsBorderBox(this) ? VerticalInner(this) : 0);
  if (Pos.height < 0)
    Pos.height = 0;
  // Replaces the content's height: 160 wide at ratio 2 gives 80. It comes before the limits below
  // so that they still apply, again with the minimum winning.
  if (s && s->AspectRatio > 0 && s->Height.IsKeyword() && Pos.width > 0)
    Pos.height = ClampCssValue(Pos.width / s->AspectRatio);
  if (cc.MaxHeight.Kind != blkNone && Pos.height > cc.MaxHeight.Value)
    Pos.height = cc.MaxHeight.Value;
  if (cc.MinHeight.Kind != blkNone && Pos.height < cc.MinHeight.Value)
    Pos.height = cc.MinHeight.Value;
  // Comes after the limits, so a max-height doesn't hold back the quirks fill.
  if (!measuring)
    Pos.height = std::max(Pos.height, QuirksFillHeight(this, cb));
  // Computed only now because RenderContent may have changed the margins by collapsing, and the
  // content box starts inside the outlines.
  Pos.MoveTo(x + LeftOutline(), y + TopOutline());
  if (s && s->Display == cdListItem && !s->ListStyleImage.empty() && Element->GetDocument()) {
    if (TVantrelContainer* host = Element->GetDocument()->Container()) {
      TVantrelSizeF size;
      host->GetImageSize(s->ListStyleImage, s->ListStyleImageBaseUrl, size);
      Pos.height = std::max(Pos.height, size.height);
    }
  }
  return w + LeftOutline() + RightOutline();
}

// Lays the float out, shrinks it if its width is a keyword, moves it where it fits and records it.
// Returns the width that floats on its side take up at top. fc must not be null.
float TVantrelRenderBlock::PlaceFloat(TVantrelRenderItem* f, float y, const TVantrelContainingBlock& cc,
                                      TVantrelFormattingContext* fc)
{
  const TVantrelCssProperties* fs = f->Element->GetCss();
  // Besides obeying clear, the float starts no higher than GetFloatsTop: y 40 with floats at 60
  // gives 60.
  const float top = std::max(fc->GetClearY(fs->Clear, fs->Float, y), fc->GetFloatsTop());
  float left = 0, right = 0;
  fc->GetLineEdges(top, cc.RenderWidth.Value, left, right);
  float w = f->Render(left, top, cc.WithWidth(right, 0), fc, false);
  // Shrink to fit: n is a content width. With w 120, padding of 5 on each side and a border-box
  // max-width of 80, n goes from 110 to 70 and the float is rendered again at exactly 70 + 10 =
  // 80.
  if (w < f->OuterWidth() && fs->Width.IsKeyword()) {
    float n = w - f->LeftOutline() - f->RightOutline();
    const float inner = fs->BoxSizing == BoxSizingBorderBox ? HorizontalInner(f) : 0;
    if (!fs->MaxWidth.IsKeyword())
      n = std::min(n, fs->MaxWidth.CalcPercent(cc.RenderWidth.Value) - inner);
    if (!fs->MinWidth.IsKeyword())
      n = std::max(n, fs->MinWidth.CalcPercent(cc.RenderWidth.Value) - inner);
    n = std::max(n, 0.0f);
    w = f->Render(left, top, cc.WithWidth(n + inner, TVantrelContainingBlock::smExactWidth), fc, false);
  }
  TVantrelFloatedBox box;
  box.Pos = TVantrelPosition::Create(f->Pos.x - f->LeftOutline(), f->Pos.y - f->TopOutline(), f->OuterWidth(),
                                     f->OuterHeight());
  box.FloatSide = static_cast<TVantrelElementFloat>(fs->Float);
  box.ClearSide = static_cast<TVantrelElementClear>(fs->Clear);
  box.RenderItem = f;
  box.ContextIndex = cc.ContextIndex;
  box.UsedWidth = w;
  float result;
  // f->Pos is the content box and box.Pos the outer box, so both have to move together.
  auto moveTo = [&](float cx, float cy) {
    f->Pos.x = cx;
    f->Pos.y = cy;
    box.Pos.x = cx - f->LeftOutline();
    box.Pos.y = cy - f->TopOutline();
  };
  if (fs->Float == efLeft) {
    // Too wide for the room beside earlier floats: with edges 100 and 300, a width of 250 would
    // reach 350, so it drops to the next place where it fits.
    if (right < box.Pos.Right()) {
      const float t = fc->FindNextLineTop(box.Pos.y, box.Pos.width, cc.RenderWidth.Value);
      moveTo(fc->GetLineLeft(t) + f->LeftOutline(), t + f->TopOutline());
    }
    // Recorded before the width below is read, so that the result includes this float.
    fc->AddFloat(box);
    FixLineWidth(1, cc, fc);
    result = fc->GetLeftFloatsWidth(top, cc.ContextIndex);
  } else {
    if (left + box.Pos.width <= right) {
      // The float was rendered at the left edge and now moves over: with a right edge of 300 and a
      // width of 120, its outer box starts at 180.
      moveTo(right - box.Pos.width + f->LeftOutline(), f->Pos.y);
    } else {
      const float t = fc->FindNextLineTop(box.Pos.y, box.Pos.width, cc.RenderWidth.Value);
      moveTo(fc->GetLineRight(t, cc.RenderWidth.Value) - box.Pos.width + f->LeftOutline(), t + f->TopOutline());
    }
    fc->AddFloat(box);
    FixLineWidth(2, cc, fc);
    result = cc.RenderWidth.Value - fc->GetRightFloatsEdge(top, cc.RenderWidth.Value, cc.ContextIndex);
  }
  // Done last and only to f, so box.Pos keeps the unshifted place: a relative offset moves the box
  // but not the room it takes.
  if (fs->Position == cpRelative)
    f->ApplyRelativeOffset(cc);
  return result;
}

namespace {

// The factories return raw pointers that the receiver must own; MakeReplacement wraps its result
// at once.
TVantrelRenderItem* MakeBlock(TVantrelElement* element)
{
  return new TVantrelRenderBlock(element);
}

TVantrelRenderItem* MakeInline(TVantrelElement* element)
{
  return new TVantrelRenderInline(element);
}

TVantrelRenderItem* MakeText(TVantrelElement* element)
{
  return new TVantrelRenderText(element);
}

TVantrelRenderBlock* MakeBlockContext(TVantrelElement* element)
{
  return new TVantrelRenderBlockContext(element);
}

} // namespace

void RegisterLayoutBoxClasses()
{
  // A static local is initialised once, even with concurrent callers, so repeated calls do
  // nothing.
  static const bool done = [] {
    RegisterDefaultBoxClass(bxBlock, MakeBlock);
    RegisterDefaultBoxClass(bxInline, MakeInline);
    RegisterDefaultBoxClass(bxText, MakeText);
    BlockContextClass = MakeBlockContext;
    RegisterInlineContextClass();
    RegisterFlexBoxClass();
    RegisterGridBoxClass();
    return true;
  }();
  (void)done;
}
