/*
 * Lays out a box's children as flex items along a main axis, breaks them into lines and
 * distributes the leftover cross space among those lines. Init first wraps text runs and non-block
 * children into anonymous blocks, so that each item is one box. RenderContent then settles the
 * main size, has BuildLines measure and group the items, lays out each line, gives it a cross
 * position and only then places its items. The finished lines stay in Lines, where the two
 * baseline methods read them, so baselines depend on a completed layout pass. ClampHeight and
 * BuildItemChildren work on their arguments alone and need no flex box.
 */
#include "Vantrel/layout/Vantrel.RenderFlex.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/dom/Vantrel.Document.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/dom/Vantrel.HtmlTag.h"

#include <algorithm>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1;
constexpr uint8_t DirRowReverse = 1, DirColumn = 2, DirColumnReverse = 3;
constexpr uint8_t WrapNone = 0, WrapReverse = 2;
constexpr int32_t AlignStretchContent = 7;

bool IsOutOfFlow(const TVantrelRenderItem* b)
{
  // A box without an element counts as in flow here, so callers that need an element must test for
  // one themselves, as BuildLines does.
  if (!b->Element)
    return false;
  const uint8_t p = b->Element->GetCss()->Position;
  return p == cpAbsolute || p == cpFixed;
}

// Takes the box's replacement from Init in its place.
std::unique_ptr<TVantrelRenderItem> Settle(std::unique_ptr<TVantrelRenderItem> box, TVantrelRenderItem* parent)
{
  // Parent is set before Init so that the box can see its place in the tree, and again afterwards
  // because Init may have handed back a different box.
  box->Parent = parent;
  TVantrelRenderItem* r = box->Init();
  // A box may return itself from Init, as the flex box does; resetting the pointer to the box it
  // already owns would delete it.
  if (r && r != box.get())
    box.reset(r);
  box->Parent = parent;
  return box;
}

} // namespace

// The minimum is applied last and so wins over a smaller maximum: a height of 300 with maximum 200
// and minimum 250 gives 250.
float ClampHeight(float h, const TVantrelContainingBlock& cb)
{
  if (cb.MaxHeight.Kind != blkNone && h > cb.MaxHeight.Value)
    h = cb.MaxHeight.Value;
  if (cb.MinHeight.Kind != blkNone && h < cb.MinHeight.Value)
    h = cb.MinHeight.Value;
  return h;
}

// Copies only the element and box class; the clone starts without children, lines or measurements.
std::unique_ptr<TVantrelRenderItem> TVantrelRenderFlex::Clone() const
{
  auto box = std::make_unique<TVantrelRenderFlex>(Element);
  box->BoxClass = BoxClass;
  return box;
}

// Rebuilds the child list in order, moving boxes into result. Consecutive inline texts share one
// anonymous block, while another child that is not block-level gets its own. With wrapFromChild
// that block's anonymous element is created under the child's element, otherwise under the box's
// own.
void BuildItemChildren(TVantrelRenderItem* box, bool wrapFromChild, bool (*dropsAtRunEnd)(const TVantrelElement*))
{
  TVantrelBoxChildren result, run;
  TVantrelElement* own = box->Element;
  auto wrap = [&](TVantrelElement* parent, TVantrelBoxChildren& boxes, bool settle) {
    // The document owns the anonymous element.
    TVantrelHtmlTag* anon = TVantrelHtmlTag::CreateAnonymous(parent, "display: block");
    auto wrapper = std::make_unique<TVantrelRenderBlock>(anon);
    wrapper->BoxClass = bxBlock;
    // Text from a run goes in unsettled, whereas a single wrapped child runs its own Init first;
    // the wrapper itself is settled last, once its children are in.
    for (auto& b : boxes)
      wrapper->AddChild(settle ? Settle(std::move(b), wrapper.get()) : std::move(b));
    boxes.clear();
    result.push_back(Settle(std::move(wrapper), box));
  };
  auto flushRun = [&]() {
    // Trailing boxes the caller's predicate rejects are dropped before wrapping, so a run that
    // empties produces no anonymous block. Without an element on the box the run is discarded.
    while (!run.empty() && run.back()->Element && dropsAtRunEnd(run.back()->Element))
      run.pop_back();
    if (!run.empty() && own)
      wrap(own, run, false);
    run.clear();
  };
  for (auto& child : box->Children) {
    TVantrelElement* e = child->Element;
    if (e && e->GetCss()->Display == cdInlineText) {
      // White space is skipped only at the start of a run; between two texts it is kept, since it
      // may separate words.
      if (run.empty() && e->IsWhiteSpace())
        continue; // freed with the old child list
      run.push_back(std::move(child));
      continue;
    }
    flushRun();
    TVantrelElement* parent = wrapFromChild ? e : own;
    if (!e || e->IsBlockBox() || !parent) {
      result.push_back(Settle(std::move(child), box));
      continue;
    }
    TVantrelBoxChildren one;
    one.push_back(std::move(child));
    wrap(parent, one, true);
  }
  flushRun();
  box->Children = std::move(result);
}

TVantrelRenderItem* TVantrelRenderFlex::Init()
{
  BuildItemChildren(this, true, [](const TVantrelElement* e) { return e->IsSpace(); });
  return this;
}

// Sorts the children, measures the in-flow ones and fills lines greedily. A mainSize of 0 is
// harmless for an auto-height column because the caller then also passes singleLine, which turns
// off the width test.
std::vector<std::unique_ptr<TVantrelFlexLine>> TVantrelRenderFlex::BuildLines(const TVantrelContainingBlock& cb,
                                                                              TVantrelFormattingContext* fc, bool isRow,
                                                                              float mainSize, bool singleLine)
{
  const TVantrelCssProperties* s = Element->GetCss();
  const float g = isRow ? ResolveGapValue(s->ColumnGap, cb.RenderWidth.Value, true)
                        : ResolveGapValue(s->RowGap, mainSize, cb.Height.Kind != blkAuto);
  const bool reverse = isRow ? s->FlexDirection == DirRowReverse : s->FlexDirection == DirColumnReverse;
  const bool wrapReverse = s->FlexWrap == WrapReverse;

  // The boxes stand in order-modified document order, which painting
  // and hit testing follow as layout does.
  const auto orderOf = [](const std::unique_ptr<TVantrelRenderItem>& c) {
    return c->Element ? c->Element->GetCss()->Order : 0;
  };
  const auto byOrder = [&](const auto& a, const auto& b) { return orderOf(a) < orderOf(b); };
  // This reorders Children itself, and must precede the measuring below, whose slots are indexed
  // by position in Children. The stable sort keeps document order among equal values.
  if (!std::is_sorted(Children.begin(), Children.end(), byOrder))
    std::stable_sort(Children.begin(), Children.end(), byOrder);

  const TVantrelDocument* doc = Element->GetDocument();
  if (doc)
    Measures.Begin(doc->StyleGeneration(), cb, Children.size());
  std::vector<std::unique_ptr<TVantrelFlexItem>> items;
  int32_t index = 0;
  for (size_t c = 0; c < Children.size(); ++c) {
    TVantrelRenderItem* child = Children[c].get();
    if (IsOutOfFlow(child) || !child->Element)
      continue;
    std::unique_ptr<TVantrelFlexItem> item;
    if (isRow)
      item = std::make_unique<TVantrelFlexItemRow>(child);
    else
      item = std::make_unique<TVantrelFlexItemColumn>(child);
    item->Measure = doc ? Measures.Slot(c) : nullptr;
    item->Init(cb, fc, s->AlignItems);
    // SourceIndex counts flex items only, so it falls behind the child index once an out-of-flow
    // child has been skipped.
    item->SourceIndex = index++;
    items.push_back(std::move(item));
  }
  const bool orderDiffers =
      std::any_of(items.begin(), items.end(), [&](const auto& i) { return i->Order != items.front()->Order; });
  if (orderDiffers)
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return CompareItems(*a, *b) < 0; });

  std::vector<std::unique_ptr<TVantrelFlexLine>> lines;
  auto line = std::make_unique<TVantrelFlexLine>(reverse, wrapReverse);
  line->Gap = g;
  auto newLine = [&]() {
    lines.push_back(std::move(line));
    line = std::make_unique<TVantrelFlexLine>(reverse, wrapReverse);
    line->Gap = g;
  };
  for (auto& item : items) {
    // A break ends the current line and is not an item itself; leading or repeated breaks create
    // no empty lines.
    if (item->Box->Element->IsBreak()) {
      if (!line->Items.empty())
        newLine();
      continue;
    }
    // The 0.01 absorbs float rounding. With a main size of 300, 200 used and a gap of 10, an item
    // of 90 still fits, while one of 91 starts a new line. The first item is accepted however
    // large it is, so no line is empty.
    if (!line->Items.empty() && !singleLine && mainSize + 0.01f < line->UsedMain + g + item->TargetSize)
      newLine();
    if (!line->Items.empty()) {
      line->BaseSum += g;
      line->UsedMain += g;
    }
    line->BaseSum += item->BaseSize;
    line->UsedMain += item->TargetSize;
    if (!item->MainStartMargin.IsDefault())
      ++line->StartAutoMargins;
    if (!item->MainEndMargin.IsDefault())
      ++line->EndAutoMargins;
    line->Items.push_back(std::move(item));
  }
  if (!line->Items.empty())
    lines.push_back(std::move(line));
  return lines;
}

float TVantrelRenderFlex::RenderContent(float x, float y, bool, const TVantrelContainingBlock& cb,
                                        TVantrelFormattingContext* fc)
{
  const TVantrelCssProperties* s = Element->GetCss();
  const uint8_t dir = s->FlexDirection;
  const bool isRow = dir != DirColumn && dir != DirColumnReverse;
  const bool reverse = dir == DirRowReverse || dir == DirColumnReverse;
  bool singleLine = s->FlexWrap == WrapNone;
  const bool borderBox = s->BoxSizing == BoxSizingBorderBox;
  // With border-box sizing the given height includes padding and borders, which must come off
  // before it can serve as content height.
  const float vInner = borderBox ? Padding().top + Padding().bottom + Borders().top + Borders().bottom : 0;

  float m = 0;
  bool indefinite = false;
  if (isRow) {
    m = cb.RenderWidth.Value;
  } else if (cb.Height.Kind != blkAuto) {
    m = ClampHeight(cb.Height.Value - vInner, cb);
  } else {
    // An auto-height column has no main size yet. Without wrapping or a max-height nothing can
    // force a break, so one line is built; otherwise the max-height is the limit at which lines
    // wrap.
    indefinite = true;
    if (singleLine || cb.MaxHeight.Kind == blkNone) {
      m = 0;
      singleLine = true;
    } else {
      m = ClampHeight(cb.MaxHeight.Value, cb);
    }
  }
  // The old lines go first because their items refer to the child boxes that BuildLines is about
  // to sort and measure again.
  Lines.clear();
  Lines = BuildLines(cb, fc, isRow, m, singleLine);
  // The longest line now determines the column's main size, within the height limits.
  if (indefinite) {
    float largest = 0;
    for (const auto& l : Lines)
      largest = std::max(largest, l->UsedMain);
    m = ClampHeight(largest, cb);
  }

  ContentWidth = 0;
  float r = 0, crossTotal = 0, maxMain = 0;
  for (auto& line : Lines) {
    if (isRow) {
      r += line->BaseSum;
      float w = 0;
      // The narrowest usable width of a row: without wrapping, all minimum sizes plus gaps; with
      // wrapping, the widest single minimum, since each item could stand on its own line. Minimums
      // of 50 and 80 with a gap of 10 give 140 or 80.
      if (singleLine) {
        w = line->GapsTotal();
        for (const auto& i : line->Items)
          w += i->MinSize;
      } else {
        for (const auto& i : line->Items)
          w = std::max(w, i->MinSize);
      }
      ContentWidth = std::max(ContentWidth, w);
    }
    // Exact float equality works here because m is a copy of the longest line's UsedMain unless
    // ClampHeight changed it.
    const bool exact = indefinite && m == line->UsedMain;
    line->Layout(m, exact, isRow, cb, fc);
    crossTotal += line->CrossSize;
    maxMain = std::max(maxMain, line->UsedMain);
    // Reversal waits until Layout is done, so PlaceItems and the baseline methods see the items in
    // reversed order.
    if (reverse)
      std::reverse(line->Items.begin(), line->Items.end());
  }
  if (m == 0)
    m = maxMain;

  // The cross gap: a row gap resolves against a definite content height,
  // a column gap against the content width.
  const bool heightDefinite = cb.Height.Kind != blkAuto;
  const float heightRef = heightDefinite ? ClampHeight(cb.Height.Value - vInner, cb) : 0;
  const float cg = isRow ? ResolveGapValue(s->RowGap, heightRef, heightDefinite)
                         : ResolveGapValue(s->ColumnGap, cb.RenderWidth.Value, true);
  const auto n = static_cast<int32_t>(Lines.size());
  if (n >= 2)
    crossTotal += static_cast<float>(n - 1) * cg;

  float f;
  // An auto-height row has free cross space only where its min-height exceeds the lines; in the
  // other cases f can be negative, meaning overflow.
  if (isRow && !heightDefinite) {
    f = 0;
    if (cb.MinHeight.Kind != blkNone && cb.MinHeight.Value - crossTotal > 0)
      f = cb.MinHeight.Value - crossTotal;
  } else if (isRow) {
    f = heightRef - crossTotal;
  } else {
    f = cb.RenderWidth.Value - crossTotal;
    r = crossTotal;
  }

  // Lines on the cross axis.
  if (n > 0) {
    int32_t a = s->AlignContent;
    // A lone line of a non-wrapping box takes all the free cross space, whatever align-content
    // says. This tests FlexWrap, not singleLine, so a wrapping column reduced to one line keeps
    // its own alignment.
    if (s->FlexWrap == WrapNone && n == 1)
      a = AlignStretchContent;
    // Values that spread space between lines need two lines and no overflow; otherwise 5 falls
    // back to the start, and 6 and 8 to centring.
    if (a == 5 && (n == 1 || f < 0))
      a = 0;
    if ((a == 6 || a == 8) && (n == 1 || f < 0))
      a = 4;
    if (a == AlignStretchContent && f > 0) {
      for (auto& l : Lines)
        l->CrossSize += f / static_cast<float>(n);
      f = 0;
    }
    const bool wrapRev = s->FlexWrap == WrapReverse;
    if (wrapRev)
      std::reverse(Lines.begin(), Lines.end());
    float start = 0, before = 0, after = 0;
    // With 60 free and three lines, 5 leaves 30 between lines, 6 leaves 10 at each end and 20
    // between, and 8 leaves 15 in all four places. Gaps come on top, as f already excludes them.
    switch (a) {
    case 2:
      start = wrapRev ? 0 : f;
      break;
    case 3:
      start = f;
      break;
    case 4:
      start = f * 0.5f;
      break;
    case 5:
      after = n >= 2 ? f / static_cast<float>(n - 1) : 0;
      break;
    case 6:
      before = after = f / static_cast<float>(2 * n);
      break;
    case 8:
      before = f / static_cast<float>(n + 1);
      break;
    default:
      start = wrapRev ? f : 0;
      break;
    }
    float pos = start;
    for (int32_t i = 0; i < n; ++i) {
      float c = pos + before;
      if (i > 0 && cg > 0)
        c += cg;
      Lines[static_cast<size_t>(i)]->CrossStart = c;
      pos = c + Lines[static_cast<size_t>(i)]->CrossSize + after;
    }
  }

  int32_t justify = s->JustifyContent;
  if (!isRow && (justify == 8 || justify == 9))
    justify = 6;
  // Must follow the cross positioning above, since CrossStart and the stretched CrossSize are
  // final only now.
  for (auto& line : Lines)
    Pos.height = std::max(Pos.height, line->PlaceItems(m, justify, isRow, cb, fc));

  for (auto& child : Children)
    if (IsOutOfFlow(child.get()))
      child->Render(0, 0, cb, fc, false);
  Pos.MoveTo(x + LeftOutline(), y + TopOutline());
  return r;
}

// A row uses its first line's shared baseline if it has one; otherwise the first item's baseline
// is converted from its margin-box top to this box's. Without lines the outer height serves as the
// baseline.
float TVantrelRenderFlex::GetFirstBaseline() const
{
  const uint8_t dir = Element ? Element->GetCss()->FlexDirection : 0;
  const bool isRow = dir != DirColumn && dir != DirColumnReverse;
  if (!Lines.empty()) {
    const TVantrelFlexLine& line = *Lines.front();
    if (isRow && line.FirstBaseline.Kind != blNone)
      return TopOutline() + line.CrossStart + line.FirstBaseline.OffsetFromTop(line.CrossSize);
    if (!line.Items.empty()) {
      const TVantrelRenderItem* b = line.Items.front()->Box;
      return TopOutline() + b->Pos.y - b->TopOutline() + b->GetFirstBaseline();
    }
  }
  return OuterHeight();
}

float TVantrelRenderFlex::GetLastBaseline() const
{
  const uint8_t dir = Element ? Element->GetCss()->FlexDirection : 0;
  const bool isRow = dir != DirColumn && dir != DirColumnReverse;
  if (!Lines.empty()) {
    // The last line in cross order and the item laid out last on it.
    const TVantrelFlexLine* line = Lines.back().get();
    // Picks the line with the greatest CrossStart; on a tie the last stored line stays.
    for (const auto& l : Lines)
      if (l->CrossStart > line->CrossStart)
        line = l.get();
    if (isRow && line->LastBaseline.Kind != blNone)
      return TopOutline() + line->CrossStart + line->LastBaseline.OffsetFromTop(line->CrossSize);
    if (!line->Items.empty()) {
      const TVantrelRenderItem* b = line->Items.back()->Box;
      return TopOutline() + b->Pos.y - b->TopOutline() + b->GetLastBaseline();
    }
  }
  return OuterHeight();
}

namespace {

TVantrelRenderItem* MakeFlex(TVantrelElement* element)
{
  return new TVantrelRenderFlex(element);
}

} // namespace

void RegisterFlexBoxClass()
{
  RegisterDefaultBoxClass(bxFlex, MakeFlex);
}
