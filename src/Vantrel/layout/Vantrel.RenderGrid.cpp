/*
 * Lays out the children of a grid container, with RenderContent as the driver. Each layout
 * rebuilds the item list and the template tracks, then places the items on an occupancy map, which
 * may append implicit tracks. Columns are sized first from measured item widths, and rows
 * afterwards from the heights the items take at those column widths, so the two axes cannot be
 * swapped. The steps hand their results on through Items, Columns, Rows and the gap fields rather
 * than through return values. Positions are written last, once the track positions are final.
 */
#include "Vantrel/layout/Vantrel.RenderGrid.h"

#include "Vantrel/dom/Vantrel.CssProperties.h"
#include "Vantrel/dom/Vantrel.Element.h"
#include "Vantrel/layout/Vantrel.FlexItem.h"
#include "Vantrel/layout/Vantrel.RenderFlex.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

constexpr uint8_t BoxSizingBorderBox = 1;
// A keyword with this value in a template list says that the next two entries are the minimum and
// maximum of one track.
constexpr int32_t MinMaxMarker = 32766;
// Limit of a track that still shares in the fr space; SizeTracks freezes such a track by lowering
// its limit below this value.
constexpr float FlexibleLimit = 1e9f;

const TVantrelCssProperties* Css(const TVantrelRenderItem* b)
{
  return b->Element->GetCss();
}

bool IsBorderBox(const TVantrelRenderItem* b)
{
  return Css(b)->BoxSizing == BoxSizingBorderBox;
}

// The part of an area's width that the width handed to Render must leave out. With margins 5+5,
// padding 10+10 and borders 1+1 this is 32 for a content-box item but 10 for a border-box one,
// whose width already includes padding and borders.
float HorizontalOutline(const TVantrelRenderItem* b)
{
  float o = b->Margins().left + b->Margins().right;
  if (!IsBorderBox(b))
    o += b->Padding().left + b->Padding().right + b->Borders().left + b->Borders().right;
  return o;
}

float VerticalOutline(const TVantrelRenderItem* b)
{
  float o = b->Margins().top + b->Margins().bottom;
  if (!IsBorderBox(b))
    o += b->Padding().top + b->Padding().bottom + b->Borders().top + b->Borders().bottom;
  return o;
}

// A percentage against an indefinite size counts as not fixed, so SizeTracks sizes such a track
// from its content instead.
bool IsFixedLength(const TVantrelCssLength& l, bool definite)
{
  if (l.IsKeyword() || l.Units() == cssUnitsFr)
    return false;
  return !l.HasPercent() || definite;
}

// Negative and NaN results become 0, so a bad length cannot shrink the sums SizeTracks builds from
// the bases.
float ResolveTrackLength(const TVantrelCssLength& l, float available)
{
  const float v = l.HasPercent() ? l.CalcPercent(available) : l.Value();
  return v < 0 || std::isnan(v) ? 0 : v;
}

// Appends implicit tracks until there are count of them and never removes any. Their size is a
// keyword, which IsFixedLength rejects, so they take their size from their items.
void EnsureTracks(std::vector<TVantrelGridTrack>& tracks, int32_t count)
{
  while (static_cast<int32_t>(tracks.size()) < count) {
    TVantrelGridTrack t;
    t.Size = TVantrelCssLength::CreateKeyword(0);
    tracks.push_back(t);
  }
}

} // namespace

std::unique_ptr<TVantrelRenderItem> TVantrelRenderGrid::Clone() const
{
  auto box = std::make_unique<TVantrelRenderGrid>(Element);
  box->BoxClass = BoxClass;
  return box;
}

// Records the document order before any sorting, since SortChildrenByOrder rearranges Children in
// place and needs a way back.
TVantrelRenderItem* TVantrelRenderGrid::Init()
{
  BuildItemChildren(this, false, [](const TVantrelElement* e) { return e->IsWhiteSpace(); });
  FSourceOrder.clear();
  for (const auto& child : Children)
    FSourceOrder.push_back(child->Element);
  FReordered = false;
  return this;
}

// Sorts Children by their order value, with document order deciding between equals. FReordered
// remembers an earlier sort: if A, B, C had orders 0, 1, 0 they stand as A, C, B, and when all
// orders become 0 again one more sort is needed to restore A, B, C.
void TVantrelRenderGrid::SortChildrenByOrder()
{
  // Boxes out of flow are no items: they keep the place of order 0.
  const auto orderOf = [](const TVantrelRenderItem* c) {
    if (!c->Element)
      return 0;
    const TVantrelCssProperties* s = Css(c);
    return s->Position == cpAbsolute || s->Position == cpFixed ? 0 : s->Order;
  };
  const bool differs = std::any_of(Children.begin(), Children.end(),
                                   [&](const auto& c) { return orderOf(c.get()) != orderOf(Children.front().get()); });
  if (!differs && !FReordered)
    return;
  // Keyed by element, which outlives any box the tree swaps in for it.
  std::unordered_map<const TVantrelElement*, size_t> source;
  for (size_t i = 0; i < FSourceOrder.size(); ++i)
    source.emplace(FSourceOrder[i], i);
  const auto sourceIndex = [&](const TVantrelRenderItem* c) {
    const auto it = source.find(c->Element);
    // A box whose element was not seen by Init goes after the known ones of the same order.
    return it == source.end() ? FSourceOrder.size() : it->second;
  };
  std::stable_sort(Children.begin(), Children.end(), [&](const auto& a, const auto& b) {
    const int32_t oa = orderOf(a.get()), ob = orderOf(b.get());
    return oa != ob ? oa < ob : sourceIndex(a.get()) < sourceIndex(b.get());
  });
  FReordered = differs;
}

// Items are made anew for each layout, which also drops the results LayoutItem cached in them. A
// child without an element, with display none or out of flow makes no item.
void TVantrelRenderGrid::CollectItems()
{
  Items.clear();
  if (Children.empty())
    return;
  // Placement, painting and hit testing all take the items in
  // order-modified document order.
  SortChildrenByOrder();
  const TVantrelCssProperties* g = Css(this);
  for (auto& child : Children) {
    if (!child->Element)
      continue;
    const TVantrelCssProperties* s = Css(child.get());
    if (s->Display == cdNone || s->Position == cpAbsolute || s->Position == cpFixed)
      continue;
    auto item = std::make_unique<TVantrelGridItem>(child.get());
    item->Area.ColumnStart = GridLineValue(s->GridColumnStart);
    item->Area.ColumnEnd = GridLineValue(s->GridColumnEnd);
    item->Area.RowStart = GridLineValue(s->GridRowStart);
    item->Area.RowEnd = GridLineValue(s->GridRowEnd);
    // A self value of 0 defers to the container's value, and 1 is treated as 2, the value that the
    // stretch tests below look for.
    item->Justify = s->JustifySelf != 0 ? s->JustifySelf : g->JustifyItems;
    if (item->Justify == 1)
      item->Justify = 2;
    item->Align = s->AlignSelf != 0 ? s->AlignSelf : g->AlignItems;
    if (item->Align == 1)
      item->Align = 2;
    const bool ml = s->MarginLeft.IsKeyword(), mr = s->MarginRight.IsKeyword();
    const bool mt = s->MarginTop.IsKeyword(), mb = s->MarginBottom.IsKeyword();
    item->AutoMarginX = ml || mr;
    item->AutoMarginY = mt || mb;
    // Only the height is checked for a keyword here; LayoutItemInArea makes the same check on the
    // width before it uses StretchX.
    item->StretchX = item->Justify == 2 && !item->AutoMarginX;
    item->StretchY = s->Height.IsKeyword() && item->Align == 2 && !item->AutoMarginY;
    // Auto margins take over from the alignment: on both sides they centre the item (4), on the
    // leading side alone they push it to the far end (6), on the trailing side alone they leave it
    // at the start (5).
    if (item->AutoMarginY)
      item->Align = mt && mb ? 4 : (mt ? 6 : 5);
    if (item->AutoMarginX)
      item->Justify = ml && mr ? 4 : (ml ? 6 : 5);
    Items.push_back(std::move(item));
  }
}

// Starts from the templates again on every layout, because MarkArea has appended implicit tracks
// to the same vectors. Without a template the axis begins with no tracks.
void TVantrelRenderGrid::BuildTracks()
{
  auto build = [](std::vector<TVantrelGridTrack>& tracks, const TVantrelCssLengthList* tpl) {
    tracks.clear();
    if (!tpl)
      return;
    const size_t n = tpl->size();
    size_t i = 0;
    while (i < n && tracks.size() < static_cast<size_t>(GridMaxLine)) {
      TVantrelGridTrack t;
      const TVantrelCssLength& e = (*tpl)[i];
      // The marker and its two values use up three entries but make one track, so marker, 100px,
      // 1fr, 50px gives two tracks. A marker with fewer than two entries after it falls through
      // and becomes a plain keyword track.
      if (e.IsKeyword() && e.Keyword() == MinMaxMarker && i + 2 < n) {
        t.IsMinMax = true;
        t.Min = (*tpl)[i + 1];
        t.Max = (*tpl)[i + 2];
        t.Size = t.Max;
        i += 3;
      } else {
        t.Size = e;
        i += 1;
      }
      tracks.push_back(t);
    }
  };
  const TVantrelCssProperties* s = Css(this);
  build(Columns, s->GridTemplateColumns.get());
  build(Rows, s->GridTemplateRows.get());
}

// Limits the total work of one placement run, counted in cells tested or marked. A refusal leaves
// the budget as it was, so a smaller request can still succeed; the product is 64-bit to keep
// large spans from overflowing.
bool TVantrelRenderGrid::TakeBudget(int64_t rows, int64_t columns)
{
  const int64_t cells = rows * columns;
  if (cells > FBudget)
    return false;
  FBudget -= cells;
  return true;
}

// The tracks are added before the budget is asked, so the item has tracks to stand on even when
// its cells are not marked. The product of rows and columns is checked as well, which bounds the
// size of the occupancy map.
void TVantrelRenderGrid::MarkArea(const TVantrelGridArea& a)
{
  EnsureTracks(Columns, a.ColumnEnd);
  EnsureTracks(Rows, a.RowEnd);
  const int64_t rows = std::max(Occupancy.RowCount, a.RowEnd);
  const int64_t cols = std::max(Occupancy.ColumnCount, a.ColumnEnd);
  if (rows * cols <= GridCellBudget && TakeBudget(a.RowEnd - a.RowStart, a.ColumnEnd - a.ColumnStart))
    Occupancy.Mark(a.RowStart, a.ColumnStart, a.RowEnd, a.ColumnEnd);
}

// Places items in three rounds: those with both a row and a column, those with a row only, and
// then the rest. Earlier rounds mark their cells so that later ones can go around them. A negative
// start stands for a position still to be found.
void TVantrelRenderGrid::PlaceItems()
{
  Occupancy.Clear();
  // Taken before any implicit track is added, so the lines of every item are resolved against the
  // template's tracks alone.
  const auto explicitColumns = static_cast<int32_t>(Columns.size());
  const auto explicitRows = static_cast<int32_t>(Rows.size());
  for (auto& item : Items) {
    ResolveGridLines(item->Area.ColumnStart, item->Area.ColumnEnd, explicitColumns);
    ResolveGridLines(item->Area.RowStart, item->Area.RowEnd, explicitRows);
  }
  FBudget = GridCellBudget;
  for (auto& item : Items)
    if (item->Area.RowStart >= 0 && item->Area.ColumnStart >= 0)
      MarkArea(item->Area);
  int32_t columnLimit = std::max<int32_t>(1, static_cast<int32_t>(Columns.size()));
  auto occupied = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
    // A test the budget refuses ends the search where it stands.
    if (!TakeBudget(r1 - r0, c1 - c0))
      return false;
    return Occupancy.IsOccupied(r0, c0, r1, c1);
  };
  // An item locked to a row goes past those this step put in that row
  // before it.
  std::unordered_map<int32_t, int32_t> rowCursor;
  for (auto& item : Items) {
    TVantrelGridArea& a = item->Area;
    if (a.RowStart < 0 || a.ColumnStart >= 0)
      continue;
    const int32_t s = GridSpanOf(a.ColumnStart, a.ColumnEnd);
    int32_t& past = rowCursor[a.RowStart];
    int32_t j = past;
    // The search may stop just past the last column, which adds a column. With two columns both
    // taken in the row, j ends at 2, the item gets columns 2 to 3 and columnLimit becomes 3.
    while (j < columnLimit && occupied(a.RowStart, j, a.RowEnd, j + s))
      ++j;
    // Keeps the end of the span within GridMaxLine, even if that makes the item overlap another.
    j = std::min(j, GridMaxLine - s);
    a.ColumnStart = j;
    a.ColumnEnd = j + s;
    past = a.ColumnEnd;
    MarkArea(a);
    columnLimit = std::max(columnLimit, static_cast<int32_t>(Columns.size()));
  }
  // The cursor holds the start of the item placed last and does not move back, so gaps left before
  // it stay empty.
  int32_t cursorRow = 0, cursorColumn = 0;
  for (auto& item : Items) {
    TVantrelGridArea& a = item->Area;
    if (a.RowStart >= 0)
      continue;
    const int32_t cs = GridSpanOf(a.ColumnStart, a.ColumnEnd);
    const int32_t rs = GridSpanOf(a.RowStart, a.RowEnd);
    // An item that spans more columns than exist widens the limit first; otherwise it would fit in
    // no row and the search would run to rowLimit.
    columnLimit = std::max(columnLimit, cs);
    const int32_t rowLimit =
        std::min(std::max(static_cast<int32_t>(GridCellBudget / columnLimit), GridMaxLine), 100000);
    int32_t r = cursorRow;
    int32_t j;
    if (a.ColumnStart >= 0) {
      j = a.ColumnStart;
      // A fixed column that lies before the cursor can only be reached on a later row.
      if (j < cursorColumn)
        ++r;
      while (r + rs < rowLimit && occupied(r, j, r + rs, j + cs))
        ++r;
    } else {
      j = cursorColumn;
      // Tries the columns of a row from left to right, then starts the next row at column 0. With
      // three columns, the cursor at row 0, column 1 on a taken cell and a span of 2, j moves to
      // 2, where the span would end at 4, so the item goes to row 1, columns 0 to 2.
      while (r + rs < rowLimit) {
        while (j + cs <= columnLimit && occupied(r, j, r + rs, j + cs))
          ++j;
        if (j + cs <= columnLimit)
          break;
        ++r;
        j = 0;
      }
      if (j + cs > columnLimit)
        j = 0;
    }
    // When the search ran out of rows, the item is put in the last rows allowed.
    if (r + rs > rowLimit)
      r = rowLimit - rs;
    a.RowStart = r;
    a.RowEnd = r + rs;
    a.ColumnStart = j;
    a.ColumnEnd = j + cs;
    MarkArea(a);
    columnLimit = std::max(columnLimit, static_cast<int32_t>(Columns.size()));
    cursorRow = r;
    cursorColumn = j;
  }
}

float TVantrelRenderGrid::TrackStart(const std::vector<TVantrelGridTrack>& tracks, int32_t index)
{
  if (tracks.empty())
    return 0;
  if (index >= 0 && index < static_cast<int32_t>(tracks.size()))
    return tracks[static_cast<size_t>(index)].Position;
  // An index outside the tracks gives the far edge of the last one.
  return tracks.back().Position + tracks.back().Base;
}

// Measured from positions, so the gaps between the spanned tracks are included, as is any space
// JustifyColumns put there. Two tracks of 100 with a gap of 10 start at 0 and 110 and span 210.
float TVantrelRenderGrid::TrackSpanSize(const std::vector<TVantrelGridTrack>& tracks, int32_t first, int32_t end)
{
  first = std::max(first, 0);
  end = std::min(end, static_cast<int32_t>(tracks.size()));
  if (first >= end)
    return 0;
  const TVantrelGridTrack& last = tracks[static_cast<size_t>(end - 1)];
  return last.Position + last.Base - tracks[static_cast<size_t>(first)].Position;
}

// Sizes one axis in steps: starting sizes from the track lengths, growth to fit the items, growth
// towards the limits, then fr sharing or stretching, and finally the positions. Base and Limit are
// set afresh at the start, so it can be run again after the item contributions change.
void TVantrelRenderGrid::SizeTracks(std::vector<TVantrelGridTrack>& tracks, bool columns, float available,
                                    bool definite, bool stretchAuto)
{
  const TVantrelCssProperties* s = Css(this);
  const float gap = columns ? ResolveGapValue(s->ColumnGap, FGapWidth, true)
                            : ResolveGapValue(s->RowGap, FGapHeight, FGapHeightDefinite);
  const auto count = static_cast<int32_t>(tracks.size());
  const float totalGaps = count >= 2 ? static_cast<float>(count - 1) * gap : 0;
  bool anyFlex = false;
  for (auto& t : tracks) {
    const TVantrelCssLength& minV = t.IsMinMax ? t.Min : t.Size;
    const TVantrelCssLength& maxV = t.IsMinMax ? t.Max : t.Size;
    // A track of 0fr gets no Flex, and as fr is not a fixed length it is then sized from its
    // content.
    t.Flex = !maxV.IsKeyword() && maxV.Units() == cssUnitsFr && maxV.Value() > 0 ? maxV.Value() : 0;
    t.MinIntrinsic = !IsFixedLength(minV, definite);
    t.MaxIntrinsic = t.Flex == 0 && !IsFixedLength(maxV, definite);
    t.Base = t.MinIntrinsic ? 0 : ResolveTrackLength(minV, available);
    if (t.Flex > 0)
      t.Limit = FlexibleLimit;
    else if (t.MaxIntrinsic)
      t.Limit = t.Base;
    else
      t.Limit = std::max(ResolveTrackLength(maxV, available), t.Base);
    anyFlex = anyFlex || t.Flex > 0;
  }

  // Items in a single track go first, so that spanning items add only what those tracks still
  // lack.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& item : Items) {
      const int32_t a = columns ? item->Area.ColumnStart : item->Area.RowStart;
      const int32_t b = columns ? item->Area.ColumnEnd : item->Area.RowEnd;
      if (a < 0 || b > count || b <= a)
        continue;
      if ((pass == 0) != (b - a <= 1))
        continue;
      const float minC = columns ? item->MinContribution : item->HeightContribution;
      const float maxC = columns ? item->MaxContribution : item->HeightContribution;
      const float spanGaps = static_cast<float>(b - a - 1) * gap;
      float bases = spanGaps, limits = spanGaps;
      int32_t minCount = 0, minFlexCount = 0, maxCount = 0;
      bool spanFlex = false;
      for (int32_t k = a; k < b; ++k) {
        const TVantrelGridTrack& t = tracks[static_cast<size_t>(k)];
        // Sums are taken anew for each item, so growth caused by earlier items counts. Bases of 30
        // and 50 with a gap of 10 give 90; an item needing 120 then adds 15 to each of two
        // intrinsic tracks, making 45 and 65.
        bases += t.Base;
        limits += t.Limit;
        minCount += t.MinIntrinsic ? 1 : 0;
        minFlexCount += t.MinIntrinsic && t.Flex > 0 ? 1 : 0;
        maxCount += t.MaxIntrinsic ? 1 : 0;
        spanFlex = spanFlex || t.Flex > 0;
      }
      // When a spanning item covers an fr track, only the fr tracks with an intrinsic minimum take
      // up the shortage, and no limit is raised for it.
      const bool spansFlexible = spanFlex && pass == 1;
      if (spansFlexible)
        minCount = minFlexCount;
      for (int32_t k = a; k < b; ++k) {
        TVantrelGridTrack& t = tracks[static_cast<size_t>(k)];
        if (t.MinIntrinsic && bases < minC && (t.Flex > 0 || !spansFlexible) && minCount > 0)
          t.Base += (minC - bases) / static_cast<float>(minCount);
        if (t.MaxIntrinsic && limits < maxC && !spansFlexible && maxCount > 0)
          t.Limit += (maxC - limits) / static_cast<float>(maxCount);
        // Keeps the limit at or above the base, which the growth steps below rely on.
        if (t.Base > t.Limit)
          t.Limit = t.Base;
      }
    }
  }

  auto sumBase = [&]() {
    float sum = 0;
    for (const auto& t : tracks)
      sum += t.Base;
    return sum;
  };
  if (definite) {
    float free = available - totalGaps - sumBase();
    // Shares the free space equally among tracks below their limit; what a full track cannot take
    // goes to the next round. With 100 free and room for 20 and 200, the first round gives 20 and
    // 50, the second gives the remaining 30 to the second track. A round that leaves space over
    // fills at least one track, so count rounds are enough.
    for (int32_t round = 0; round < std::max(count, 1); ++round) {
      int32_t growing = 0;
      for (const auto& t : tracks)
        if (t.Flex == 0 && t.Limit > t.Base)
          ++growing;
      if (growing == 0 || free <= 0.01f)
        break;
      const float share = free / static_cast<float>(growing);
      for (auto& t : tracks)
        if (t.Flex == 0 && t.Limit > t.Base) {
          const float add = std::min(share, t.Limit - t.Base);
          t.Base += add;
          free -= add;
        }
    }
  } else {
    // With no definite size there is no free space to share out, so the tracks go straight to
    // their limits.
    for (auto& t : tracks)
      if (t.Flex == 0)
        t.Base = t.Limit;
  }

  if (anyFlex) {
    if (definite) {
      float frSize = 0;
      bool frozen = true;
      // A track whose content is larger than its fr share is frozen at its base and the share
      // worked out again for the others. For 300 and two 1fr tracks with bases 200 and 50, the
      // first share is 150, which freezes the 200; the second track then gets 100. Each repeat
      // freezes a track, so the loop ends.
      while (frozen) {
        frozen = false;
        float fixedSum = totalGaps, flexSum = 0;
        for (const auto& t : tracks) {
          if (t.Limit < FlexibleLimit)
            fixedSum += t.Base;
          else
            flexSum += t.Flex;
        }
        if (flexSum == 0)
          break;
        // A flex sum below 1 is raised to 1, so a lone 0.5fr track in 200 takes 100 and leaves the
        // rest empty.
        frSize = std::max(0.0f, available - fixedSum) / std::max(flexSum, 1.0f);
        for (auto& t : tracks)
          if (t.Limit >= FlexibleLimit && t.Base > t.Flex * frSize) {
            t.Limit = t.Base;
            frozen = true;
          }
      }
      for (auto& t : tracks)
        if (t.Limit >= FlexibleLimit)
          t.Base = t.Flex * frSize;
    } else {
      // Without a definite size the track needing the most per fr sets the unit: bases of 60 at
      // 2fr and 40 at 1fr give 30 and 40, so the tracks become 80 and 40.
      float frSize = 0;
      for (const auto& t : tracks)
        if (t.Flex > 0)
          frSize = std::max(frSize, t.Base / std::max(t.Flex, 1.0f));
      for (auto& t : tracks)
        if (t.Flex > 0)
          t.Base = std::max(t.Base, t.Flex * frSize);
    }
  } else if (definite && stretchAuto) {
    // With no fr track to take it, leftover space goes in equal parts to the tracks with an
    // intrinsic maximum.
    const float free = available - totalGaps - sumBase();
    int32_t n = 0;
    for (const auto& t : tracks)
      n += t.MaxIntrinsic ? 1 : 0;
    if (free > 0 && n > 0)
      for (auto& t : tracks)
        if (t.MaxIntrinsic)
          t.Base += free / static_cast<float>(n);
  }

  float pos = 0;
  for (auto& t : tracks) {
    t.Position = pos;
    pos += t.Base + gap;
  }
}

// Renders the item unless its last render had the same width, height and mode. There is a single
// cache entry, replaced by every render, so a hit means the box was last laid out here with just
// these values.
float TVantrelRenderGrid::LayoutItem(TVantrelGridItem& item, float width, float height, int32_t mode, bool withHeight,
                                     const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc)
{
  if (!withHeight)
    height = -1e9f;
  if (item.CacheValid && item.CachedWidth == width && item.CachedHeight == height && item.CachedMode == mode)
    return item.CachedResult;
  const TVantrelContainingBlock c = withHeight ? cb.WithWidthHeight(width, height, mode) : cb.WithWidth(width, mode);
  const float r = item.Box->Render(0, 0, c, fc, false);
  item.CacheValid = true;
  item.CachedWidth = width;
  item.CachedHeight = height;
  item.CachedMode = mode;
  item.CachedResult = r;
  return r;
}

// Fills the width contributions that SizeTracks reads for columns and tells whether any item was
// measured. The first pass may use the maximum as a provisional minimum; the second replaces it
// with a real measure, which costs another render and is therefore left until the columns turn out
// too wide.
bool TVantrelRenderGrid::MeasureItems(const TVantrelContainingBlock& cb, TVantrelFormattingContext* fc, bool secondPass)
{
  bool any = false;
  for (auto& itemPtr : Items) {
    TVantrelGridItem& item = *itemPtr;
    if (secondPass) {
      if (item.MinMeasured || item.MaxContribution <= 0)
        continue;
      // Rendering at width 0 makes the item report the least width it can do with.
      const float m = LayoutItem(item, 0, 0, TVantrelContainingBlock::smMeasureOnly, false, cb, fc);
      item.MinContribution = std::min(item.MaxContribution, m);
      item.MinMeasured = true;
      any = true;
      continue;
    }
    item.MinContribution = item.MaxContribution = 0;
    item.MinMeasured = true;
    // The kinds of the spanned columns decide what is measured; an item over fixed columns alone
    // keeps contributions of 0 and is not rendered here.
    bool intrinsicMax = false, flexibleMax = false, intrinsicMin = false;
    const int32_t end = std::min(item.Area.ColumnEnd, static_cast<int32_t>(Columns.size()));
    for (int32_t k = std::max(item.Area.ColumnStart, 0); k < end; ++k) {
      const TVantrelGridTrack& t = Columns[static_cast<size_t>(k)];
      const TVantrelCssLength& maxV = t.IsMinMax ? t.Max : t.Size;
      const TVantrelCssLength& minV = t.IsMinMax ? t.Min : t.Size;
      if (maxV.IsKeyword())
        intrinsicMax = true;
      else if (maxV.Units() == cssUnitsFr)
        flexibleMax = true;
      if (minV.IsKeyword() || minV.Units() == cssUnitsFr)
        intrinsicMin = true;
    }
    bool ranMax = false;
    if (intrinsicMax) {
      LayoutItem(item, cb.RenderWidth.Value - HorizontalOutline(item.Box), 0, TVantrelContainingBlock::smMeasureOnly,
                 false, cb, fc);
      item.MaxContribution = item.Box->OuterWidth();
      item.MinContribution = item.MaxContribution;
      // Leaves the item for the second pass, unless the block below measures its minimum at once.
      item.MinMeasured = false;
      ranMax = any = true;
    }
    if (intrinsicMin && (flexibleMax || !intrinsicMax)) {
      const float m = LayoutItem(item, 0, 0, TVantrelContainingBlock::smMeasureOnly, false, cb, fc);
      item.MinContribution = ranMax ? std::min(m, item.MaxContribution) : m;
      if (!ranMax)
        item.MaxContribution = item.MinContribution;
      item.MinMeasured = true;
      any = true;
    }
  }
  return any;
}

// Lays the item out at the size of its area. The first pass hands over no height, so that the box
// shows the natural height from which rows are sized; the stretch pass can use the finished rows.
// A px height does not depend on the area and so needs none handed over.
float TVantrelRenderGrid::LayoutItemInArea(TVantrelGridItem& item, const TVantrelContainingBlock& cb,
                                           TVantrelFormattingContext* fc, bool stretchPass)
{
  const float w = TrackSpanSize(Columns, item.Area.ColumnStart, item.Area.ColumnEnd);
  const float h = TrackSpanSize(Rows, item.Area.RowStart, item.Area.RowEnd);
  const TVantrelCssProperties* s = Css(item.Box);
  int32_t mode = stretchPass && item.StretchY ? TVantrelContainingBlock::smExactHeight : 0;
  // A keyword width fills the area when the item stretches and otherwise shrinks to its content.
  if (s->Width.IsKeyword())
    mode += item.StretchX ? TVantrelContainingBlock::smExactWidth : TVantrelContainingBlock::smMeasureOnly;
  const bool heightIsPx = !s->Height.IsKeyword() && s->Height.Units() == cssUnitsPx;
  const bool withHeight = stretchPass && (item.StretchY || (!s->Height.IsKeyword() && !heightIsPx));
  return LayoutItem(item, w - HorizontalOutline(item.Box), h - VerticalOutline(item.Box), mode, withHeight, cb, fc);
}

// Spreads leftover width by moving the column positions; the column sizes stay. It has to run
// after the last sizing of the columns, which would reset the positions, and before items are laid
// out, because spanning items grow by the added gaps.
void TVantrelRenderGrid::JustifyColumns(float available)
{
  if (Columns.empty())
    return;
  const float free = available - TrackSpanSize(Columns, 0, static_cast<int32_t>(Columns.size()));
  if (free <= 0)
    return;
  const auto n = static_cast<float>(Columns.size());
  float offset = 0, gap = 0;
  switch (Css(this)->JustifyContent) {
  case 2:
  case 7:
  case 9:
    offset = free;
    break;
  case 3:
    offset = free * 0.5f;
    break;
  case 4:
    gap = Columns.size() > 1 ? free / (n - 1) : 0;
    break;
  case 5:
    // Half a gap stands at each end: 90 free over three columns gives gaps of 30 and an offset of
    // 15.
    gap = free / n;
    offset = gap * 0.5f;
    break;
  case 10:
    // The ends get a full gap too: 80 free over three columns gives four spaces of 20.
    gap = free / (n + 1);
    offset = gap;
    break;
  default:
    return;
  }
  for (size_t i = 0; i < Columns.size(); ++i)
    Columns[i].Position += static_cast<float>(i) * gap + offset;
}

void TVantrelRenderGrid::PositionItems()
{
  auto offset = [](int32_t align, bool autoMargin, float area, float outer) {
    // An item with auto margins that is larger than its area starts at the area's edge, where
    // centring would give it a negative offset.
    if (autoMargin && area < outer)
      align = 5;
    switch (align) {
    case 4:
      return (area - outer) * 0.5f;
    case 6:
    case 8:
    case 10:
      return area - outer;
    default:
      return 0.0f;
    }
  };
  for (auto& item : Items) {
    TVantrelRenderItem* b = item->Box;
    const TVantrelGridArea& a = item->Area;
    const float ax = TrackStart(Columns, a.ColumnStart), ay = TrackStart(Rows, a.RowStart);
    const float aw = TrackSpanSize(Columns, a.ColumnStart, a.ColumnEnd);
    const float ah = TrackSpanSize(Rows, a.RowStart, a.RowEnd);
    // The outline is added because Pos is the corner of the content box, while the offset places
    // the outer box.
    b->Pos.y = ay + offset(item->Align, item->AutoMarginY, ah, b->OuterHeight()) + b->TopOutline();
    b->Pos.x = ax + offset(item->Justify, item->AutoMarginX, aw, b->OuterWidth()) + b->LeftOutline();
  }
}

float TVantrelRenderGrid::RenderContent(float, float, bool, const TVantrelContainingBlock& cb,
                                        TVantrelFormattingContext* fc)
{
  const float availableWidth = cb.RenderWidth.Value;
  const bool indefinite = cb.Height.Kind == blkAuto && cb.MinHeight.Kind == blkNone;
  float availableHeight = 0;
  // A minimum height stands in for an automatic height, so rows can still grow into it.
  if (cb.Height.Kind != blkAuto || cb.MinHeight.Kind != blkNone) {
    availableHeight = cb.Height.Kind != blkAuto ? cb.Height.Value : cb.MinHeight.Value;
    if (IsBorderBox(this))
      availableHeight -= Padding().top + Padding().bottom + Borders().top + Borders().bottom;
  }
  // Percentage gaps resolve against the content size of their axis; a row
  // gap against an indefinite height is 0.
  FGapWidth = availableWidth;
  FGapHeight = availableHeight;
  // Left false when only a minimum height is known, even though the rows are then sized against
  // that value.
  FGapHeightDefinite = cb.Height.Kind != blkAuto;

  CollectItems();
  BuildTracks();
  PlaceItems();
  const bool measuring = cb.SizeMode & TVantrelContainingBlock::smMeasureOnly;
  const int32_t jc = Css(this)->JustifyContent;
  // When only measuring, columns are neither stretched nor justified, so the returned width
  // reflects the content rather than the space offered.
  const bool stretchAuto = !measuring && (jc == 0 || jc == 1);
  const auto columnCount = static_cast<int32_t>(Columns.size());

  MeasureItems(cb, fc, false);
  SizeTracks(Columns, true, availableWidth, true, stretchAuto);
  // The real minimum widths are fetched only if the columns overflow; half a pixel of excess is
  // tolerated as rounding.
  if (TrackSpanSize(Columns, 0, columnCount) > availableWidth + 0.5f && MeasureItems(cb, fc, true))
    SizeTracks(Columns, true, availableWidth, true, stretchAuto);
  if (!measuring)
    JustifyColumns(availableWidth);
  for (auto& item : Items) {
    LayoutItemInArea(*item, cb, fc, false);
    item->HeightContribution = item->Box->OuterHeight();
  }
  SizeTracks(Rows, false, availableHeight, !indefinite, false);
  bool changed = false;
  for (auto& item : Items) {
    LayoutItemInArea(*item, cb, fc, true);
    // An item can come out taller than its rows once it is laid out against them. Its new height
    // then becomes its contribution, the rows are sized again and the items get one more layout;
    // LayoutItem skips those whose area did not change.
    if (TrackSpanSize(Rows, item->Area.RowStart, item->Area.RowEnd) + 0.01f < item->Box->OuterHeight()) {
      item->HeightContribution = item->Box->OuterHeight();
      changed = true;
    }
  }
  if (changed) {
    SizeTracks(Rows, false, availableHeight, !indefinite, false);
    for (auto& item : Items)
      LayoutItemInArea(*item, cb, fc, true);
  }
  PositionItems();
  // Out-of-flow children take no part in placement and are rendered after the items have their
  // positions.
  for (auto& child : Children) {
    const uint8_t p = child->Element ? Css(child.get())->Position : 0;
    if (p == cpAbsolute || p == cpFixed)
      child->Render(0, 0, cb, fc, false);
  }
  Pos.height = Rows.empty() ? 0 : Rows.back().Position + Rows.back().Base;
  return TrackSpanSize(Columns, 0, columnCount);
}

namespace {

TVantrelRenderItem* MakeGrid(TVantrelElement* element)
{
  return new TVantrelRenderGrid(element);
}

} // namespace

void RegisterGridBoxClass()
{
  // Both the class registered for bxGrid and the RenderGridClass hook are set, so either way of
  // creating a grid box yields the same type.
  RegisterDefaultBoxClass(bxGrid, MakeGrid);
  RenderGridClass = [](TVantrelElement* e) -> TVantrelRenderBlock* { return new TVantrelRenderGrid(e); };
}
