/*
 * Lays out the columns of a tree: it limits widths, keeps the screen order apart from the index
 * and spreads width changes over several columns. Setters such as SetText and SetOptions store
 * their value and call Changed, which runs Update on the owning collection. Update completes
 * PositionOrder, derives Position and Left from it, then tells the header and the tree.
 * PositionOrder is the source of the screen order, so a change to it or to a width needs
 * UpdatePositions before Position or Left is read. Between BeginUpdate and the last matching
 * EndUpdate that layout waits unless it is forced.
 */
#include "Braxel/Braxel.Columns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Braxel/Braxel.Header.h"

namespace {

int32_t MulDiv96(int32_t v, int ppi)
{
  // Adding 48, half the divisor, rounds halves up: 50 at 120 ppi gives (6000 + 48) / 96 = 63. The
  // 64-bit product keeps large lengths from overflowing.
  return static_cast<int32_t>((int64_t(v) * ppi + 48) / 96);
}

} // namespace

// ---- One column -------------------------------------------------------------------

TBraxelTreeColumn::TBraxelTreeColumn(TBraxelTreeColumns* owner, TColumnIndex index, int32_t width)
    : PreviousWidth(width), Position(index), Owner(owner), MyIndex(index), MyWidth(width)
{
  // The default lengths are scaled once, here: at 144 ppi the margin becomes 6 and the spacing 5.
  // SetPixelsPerInch itself rescales no existing column.
  Margin = MulDiv96(4, owner->Ppi);
  Spacing = MulDiv96(3, owner->Ppi);
  // A new column reads as its tree does.
  if (const TBaseBraxelTree* tree = owner->Tree(); tree && Options.Contains(coParentBidiMode))
    RightToLeft = tree->RightToLeft;
}

// Limits the value first, then stores it, lays the columns out and tells the tree. A value that
// ends up equal to the current width changes nothing, not even PreviousWidth.
void TBraxelTreeColumn::SetWidth(int32_t value)
{
  TBxHeader* header = Owner->FHeader;
  TBaseBraxelTree* tree = Owner->Tree();
  // While the fixed area is being recalculated the value is taken as it comes, because
  // ResizeColumns may then go below a column's own minimum.
  if (!Owner->Recalculating) {
    if (header && Visible() && Options.Contains(coFixed)) {
      // The fixed columns together stay within their own limits and within
      // the share of the client width the header allows them.
      int64_t lmin = 0, lmax = 0;
      for (const auto& c : Owner->Items)
        if (c->Visible() && c->Options.Contains(coFixed)) {
          lmin += c->MyMinWidth;
          lmax += c->MyMaxWidth;
        }
      const TBxFixedAreaConstraints& f = header->FixedAreaConstraints();
      // The percentages are shares of the client width, so without a window they count as 0 and
      // set no limit.
      const bool window = tree->HandleAllocated();
      const int64_t client = window ? tree->ClientWidth() : 0;
      const uint8_t minP = window ? f.MinWidthPercent() : 0, maxP = window ? f.MaxWidthPercent() : 0;
      if (maxP > 0)
        lmin = std::min<int64_t>(lmin, client * maxP / 100);
      if (minP > 0)
        lmax = std::max<int64_t>(lmax, client * minP / 100);
      // What the other visible fixed columns take; this column is counted in FixedAreaWidth, so
      // its present width comes off.
      const int64_t others = Owner->FixedAreaWidth() - MyWidth;
      int64_t v = value;
      // The upper bound is applied last and wins when the two bounds cross.
      v = std::min(std::max(v, std::max<int64_t>(MyMinWidth, lmin - others)),
                   std::min<int64_t>(MyMaxWidth, lmax - others));
      if (minP > 0)
        v = std::max(v, client * minP / 100 - others);
      // The largest share has the last word. With a client width of 800, a maximum of 50 percent
      // and 300 taken by the other fixed columns, a wish for 250 ends at 400 - 300 = 100.
      if (maxP > 0)
        v = std::min(v, client * maxP / 100 - others);
      value = static_cast<int32_t>(v);
    } else {
      value = std::min(std::max(value, MyMinWidth), MyMaxWidth);
    }
  }
  if (value == MyWidth)
    return;
  PreviousWidth = MyWidth;
  // ResizeColumns sets InResize because it needs its odd-pixel marks again next time; any other
  // width change makes the mark meaningless.
  if (!Owner->InResize)
    ExtraPixel = false;
  const bool autoResize = header && header->Options().Contains(hoAutoResize);
  // The auto-size column's width is what the others leave.
  if (!(autoResize && Owner->GetAutoSizeColumn() == MyIndex)) {
    MyWidth = value;
    Owner->UpdatePositions();
  }
  // During an update the new width is only stored; the last EndUpdate brings layout and auto-size
  // up to date.
  if (Owner->Updates > 0 || !tree)
    return;
  // AdjustAutoSize writes the auto-size column's width directly, so this does not come back into
  // SetWidth.
  if (autoResize)
    Owner->AdjustAutoSize();
  tree->DoColumnResize(MyIndex);
}

void TBraxelTreeColumn::SetMinWidth(int32_t value)
{
  // The minimum stays within 0 and the present maximum and never pushes the maximum up. To raise
  // both limits, set the maximum first.
  MyMinWidth = std::min(std::max(0, value), MyMaxWidth);
  // Setting the present width again pulls it inside the new limits.
  SetWidth(MyWidth);
}

void TBraxelTreeColumn::SetMaxWidth(int32_t value)
{
  // The maximum never falls below the present minimum, so to lower both limits, set the minimum
  // first.
  MyMaxWidth = std::max(MyMinWidth, value);
  SetWidth(MyWidth);
}

void TBraxelTreeColumn::SetOptions(TBxColumnOptions value)
{
  const TBxColumnOptions old = Options;
  if (value == old)
    return;
  // Stored before anything else happens, since the header and the layout read Options while they
  // react to the change.
  Options = value;
  const TBxColumnOptions added = value - old, removed = old - value;
  // A column that becomes a spring starts without a fraction left from an earlier time as one.
  if (added.Contains(coAutoSpring))
    SpringRemainder = 0;
  TBxHeader* header = Owner->FHeader;
  if ((added.Contains(coFixed) || removed.Contains(coFixed)) && value.Contains(coVisible) && header)
    header->RecalculateHeader();
  Changed();
  const bool visibility = added.Contains(coVisible) || removed.Contains(coVisible);
  TBaseBraxelTree* tree = Owner->Tree();
  if (visibility && tree && Owner->Updates == 0 && tree->UpdateCount() == 0 && tree->HandleAllocated()) {
    // A tree exists only through a header, so the check for the tree above covers the header too.
    if (header->Options().Contains(hoAutoResize))
      Owner->AdjustAutoSize();
    tree->UpdateHorizontalScrollBar(false);
    tree->Invalidate();
  }
}

void TBraxelTreeColumn::SetPosition(int32_t value)
{
  const auto count = static_cast<int32_t>(Owner->Items.size());
  if (value < 0 || value >= count)
    value = count - 1;
  if (value == Position)
    return;
  // The move works on entries of PositionOrder, so the order must first cover all columns.
  Owner->EnsurePositionOrder();
  Owner->MovePosition(MyIndex, Position, value);
  // The layout that Changed runs renews Position, which the choice of the neighbour reads.
  Changed();
  // The fixed columns stay together at the left: a moved column takes the
  // fixed flag of the column before it (a fixed one not in front) or of the
  // one after it.
  TColumnIndex neighbour = NoColumn;
  // With A and B fixed and C scrolling, moving C to the front gives C, A, B: C looks right, finds
  // A fixed and becomes fixed. Moving A to the end instead gives B, C, A: A looks left, finds C
  // and loses the flag.
  if (Options.Contains(coFixed) && Position != 0)
    neighbour = Owner->ColumnFromPosition(Position - 1);
  else
    neighbour = Owner->ColumnFromPosition(Position + 1);
  // A scrolling column moved to the last place has no column after it and keeps its flag.
  if (neighbour >= 0) {
    TBxColumnOptions o = Options;
    o.Set(coFixed, Owner->At(neighbour).Options.Contains(coFixed));
    SetOptions(o);
  }
  if (TBaseBraxelTree* tree = Owner->Tree(); tree && Owner->Updates == 0 && tree->HandleAllocated()) {
    Owner->FHeader->Invalidate(NoColumn);
    tree->Invalidate();
  }
}

void TBraxelTreeColumn::SetText(const std::string& value)
{
  if (value == Text)
    return;
  Text = value;
  CaptionText.clear();
  Changed();
}

void TBraxelTreeColumn::SetCheckState(TCheckState value)
{
  if (value == CheckState)
    return;
  CheckState = value;
  Changed();
}

std::string TBraxelTreeColumn::DisplayName() const
{
  // The number is the index and not the screen position, so it stays the same when the column is
  // moved.
  return Text.empty() ? "Column " + std::to_string(MyIndex) : Text;
}

void TBraxelTreeColumn::Changed()
{
  Owner->Update(MyIndex);
}

// SetWidth records the width it replaces, so a second call undoes the first: after a change from
// 50 to 80 the calls give 50, then 80.
void TBraxelTreeColumn::RestorePreviousWidth()
{
  if (Options.Contains(coResizable))
    SetWidth(PreviousWidth);
}

// Left 200 with an effective offset of 50 shows at 150, while a visible fixed column with Left 200
// stays at 200.
int32_t TBraxelTreeColumn::GetVisibleLeft() const
{
  TBaseBraxelTree* tree = Owner->Tree();
  if (!tree || (Visible() && Options.Contains(coFixed)))
    return Left;
  return Left - tree->EffectiveOffsetX();
}

TBxRect TBraxelTreeColumn::GetRect() const
{
  // Top and bottom are those of the header strip; only the horizontal edges are the column's own.
  TBxRect r = Owner->FHeader ? Owner->FHeader->HeaderRect() : TBxRect{};
  r.Left += Left;
  r.Right = r.Left + MyWidth;
  return r;
}

// Leaves Options without the source's flags, so the caller must set them afterwards. With
// coVisible missing, SetWidth skips the fixed-area limits and uses the column's own.
void TBraxelTreeColumn::AssignValues(const TBraxelTreeColumn& s, bool withPosition)
{
  // No parent values may be pulled in while the values arrive.
  Options = {};
  RightToLeft = s.RightToLeft;
  ImageIndex = s.ImageIndex;
  Layout = s.Layout;
  Margin = s.Margin;
  // Both limits are written directly and before SetWidth. Their setters would clamp each one
  // against the old value of the other, and the width must be held to the new pair.
  MyMaxWidth = s.MyMaxWidth;
  MyMinWidth = s.MyMinWidth;
  if (withPosition)
    SetPosition(s.Position);
  Spacing = s.Spacing;
  Text = s.Text;
  CaptionText.clear();
  GroupText = s.GroupText;
  Hint = s.Hint;
  SetWidth(s.MyWidth);
  Alignment = s.Alignment;
  CaptionAlignment = s.CaptionAlignment;
  Color = s.Color;
  Tag = s.Tag;
}

void TBraxelTreeColumn::Assign(const TBraxelTreeColumn& source)
{
  if (&source == this)
    return;
  AssignValues(source, true);
  // The options come after the values, so that visibility and the fixed area are worked out with
  // the copied limits.
  SetOptions(source.Options);
  // SetOptions returns early when the options are already equal, so the change is reported here in
  // any case.
  Changed();
}

// Position takes part, so two columns alike in all else differ when they stand at different
// places. PreviousWidth and the check box fields do not count.
bool TBraxelTreeColumn::Equals(const TBraxelTreeColumn& o) const
{
  return RightToLeft == o.RightToLeft && ImageIndex == o.ImageIndex && Layout == o.Layout && Margin == o.Margin &&
         MyMaxWidth == o.MyMaxWidth && MyMinWidth == o.MyMinWidth && Position == o.Position && Spacing == o.Spacing &&
         Text == o.Text && GroupText == o.GroupText && Hint == o.Hint && MyWidth == o.MyWidth &&
         Alignment == o.Alignment && CaptionAlignment == o.CaptionAlignment && Color == o.Color && Tag == o.Tag &&
         Options == o.Options;
}

// ---- The collection -------------------------------------------------------------

TBraxelTreeColumns::TBraxelTreeColumns(int pixelsPerInch, TBxHeader* header)
    : DefaultWidth(MulDiv96(50, pixelsPerInch > 0 ? pixelsPerInch : 96)), FHeader(header),
      Ppi(pixelsPerInch > 0 ? pixelsPerInch : 96)
{
}

TBaseBraxelTree* TBraxelTreeColumns::Tree() const
{
  return FHeader ? &FHeader->Tree() : nullptr;
}

// The new column gets the highest index and the last position. The reference stays good while
// others are added, because the collection holds pointers to its columns; Delete or Clear ends it.
TBraxelTreeColumn& TBraxelTreeColumns::Add()
{
  const auto index = static_cast<TColumnIndex>(Items.size());
  Items.push_back(std::make_unique<TBraxelTreeColumn>(this, index, DefaultWidth));
  EnsurePositionOrder();
  Update(NoColumn);
  return *Items.back();
}

// After column 2 is deleted, an index of 5 becomes 4, 2 becomes NoColumn and 1 stays.
void TBraxelTreeColumns::IndexDeleted(TColumnIndex& index, TColumnIndex deleted) const
{
  if (index == deleted)
    index = NoColumn;
  else if (index > deleted)
    --index;
}

void TBraxelTreeColumns::Delete(TColumnIndex index)
{
  if (!IsValidColumn(index))
    return;
  // Done while the column still exists, so that the order and the collection each lose exactly one
  // entry.
  EnsurePositionOrder();
  auto at = std::find(PositionOrder.begin(), PositionOrder.end(), index);
  if (at != PositionOrder.end())
    PositionOrder.erase(at);
  // The order names columns by index, so higher entries move down: from 2, 0, 1, 3 the deletion of
  // column 1 leaves 2, 0, 3, which becomes 1, 0, 2.
  for (TColumnIndex& p : PositionOrder)
    if (p > index)
      --p;
  for (TColumnIndex* t : {&HoverColumn, &PressedColumn, &TrackColumn, &ClickColumn, &DragColumn, &DropTarget})
    IndexDeleted(*t, index);
  if (FallbackColumn == index)
    FallbackColumn = NoColumn;
  else if (FallbackColumn > index)
    --FallbackColumn;
  Items.erase(Items.begin() + index);
  // The columns behind the gap learn their new index before Update, since AdjustAutoSize compares
  // MyIndex to leave out the auto-size column.
  for (size_t i = static_cast<size_t>(index); i < Items.size(); ++i)
    Items[i]->MyIndex = static_cast<TColumnIndex>(i);
  if (FHeader) {
    TBaseBraxelTree& tree = FHeader->Tree();
    // When the auto-size column itself goes, the index becomes NoColumn and GetAutoSizeColumn
    // turns to the last column.
    IndexDeleted(FHeader->FAutoSizeIndex, index);
    TColumnIndex sort = FHeader->FSortColumn;
    IndexDeleted(sort, index);
    // The header and the tree each hold the sort column, and both must get the same value.
    FHeader->FSortColumn = sort;
    tree.SortColumn = sort;
    // The main column follows its column; losing it, the first one takes over.
    if (FHeader->FMainColumn == index)
      FHeader->FMainColumn = Items.empty() ? NoColumn : 0;
    else if (FHeader->FMainColumn > index)
      --FHeader->FMainColumn;
    if (tree.FocusedColumn == index)
      tree.FocusedColumn = NoColumn;
    else if (tree.FocusedColumn > index)
      --tree.FocusedColumn;
    if (tree.HotColumn == index)
      tree.HotColumn = NoColumn;
    else if (tree.HotColumn > index)
      --tree.HotColumn;
  }
  // Comes last because it reaches the header and the tree, which must find only corrected indices.
  Update(NoColumn);
}

void TBraxelTreeColumns::Clear()
{
  FClearing = true;
  // The destructor lowers the flag on each way out, also when an exception passes. Clearing
  // therefore still answers true during the closing Update.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FClearing};
  // The indices go before the columns do, so none of them points at a column that is gone.
  HoverColumn = PressedColumn = TrackColumn = ClickColumn = DragColumn = DropTarget = NoColumn;
  CheckBoxHit = false;
  FallbackColumn = NoColumn;
  if (FHeader) {
    FHeader->FAutoSizeIndex = NoColumn;
    FHeader->FMainColumn = NoColumn;
    FHeader->FSortColumn = NoColumn;
    FHeader->Tree().SortColumn = NoColumn;
    FHeader->Tree().FocusedColumn = NoColumn;
    FHeader->Tree().HotColumn = NoColumn;
  }
  Items.clear();
  PositionOrder.clear();
  Update(NoColumn);
}

void TBraxelTreeColumns::EndUpdate()
{
  // Only the outermost call runs Update, so two BeginUpdate calls need two EndUpdate calls. A call
  // without an open update is ignored and cannot wrap the unsigned count.
  if (Updates > 0 && --Updates == 0)
    Update(NoColumn);
}

void TBraxelTreeColumns::Update(TColumnIndex item)
{
  TBaseBraxelTree* tree = Tree();
  if (tree && tree->Destroying)
    return;
  // The order must be complete first, because UpdatePositions places only the columns it finds in
  // it.
  EnsurePositionOrder();
  UpdatePositions();
  if (!tree || Updates > 0)
    return;
  // Follows the layout because the auto-size column depends on the other widths; AdjustAutoSize
  // lays out again when it changes one.
  if (FHeader->Options().Contains(hoAutoResize))
    AdjustAutoSize();
  if (tree->HandleAllocated()) {
    // One changed column needs only its header cell painted here; a change of the whole collection
    // also touches the scroll bar and the tree's contents.
    if (IsValidColumn(item)) {
      FHeader->Invalidate(item);
    } else {
      tree->UpdateHorizontalScrollBar(false);
      FHeader->Invalidate(NoColumn);
      tree->Invalidate();
    }
  }
  tree->ColumnsChanged(item);
}

void TBraxelTreeColumns::EnsurePositionOrder()
{
  const auto count = static_cast<TColumnIndex>(Items.size());
  if (static_cast<TColumnIndex>(PositionOrder.size()) > count) {
    // For two columns the order 3, 0, 2, 1 is cut to 3, 0, and the 3 then comes down to 1, giving
    // 1, 0.
    PositionOrder.resize(static_cast<size_t>(count));
    // Entries that point past the end come down until none does.
    for (;;) {
      bool stale = false;
      for (TColumnIndex& p : PositionOrder)
        if (p >= count) {
          --p;
          stale = true;
        }
      if (!stale)
        break;
    }
  }
  // Missing columns are added at the end in index order: 1, 0 with four columns becomes 1, 0, 2,
  // 3. This counts on the entries present being the lowest indices.
  for (auto p = static_cast<TColumnIndex>(PositionOrder.size()); p < count; ++p)
    PositionOrder.push_back(p);
}

// The caller passes the column whose entry stands at the old position. Only the order changes;
// Position and Left follow with the next UpdatePositions.
void TBraxelTreeColumns::MovePosition(TColumnIndex column, int32_t from, int32_t to)
{
  if (from < 0 || to < 0 || static_cast<size_t>(from) >= PositionOrder.size() ||
      static_cast<size_t>(to) >= PositionOrder.size() || from == to)
    return;
  PositionOrder.erase(PositionOrder.begin() + from);
  // The target counts places after the removal, so the column lands exactly there: moving 0 from
  // place 0 to 2 in 0, 1, 2, 3 gives 1, 2, 0, 3.
  PositionOrder.insert(PositionOrder.begin() + to, column);
}

void TBraxelTreeColumns::ReorderColumns(bool rightToLeft)
{
  // An order the user made is replaced: three columns give 0, 1, 2, or 2, 1, 0 from right to left.
  // The layout is forced, so it happens even during an update.
  PositionOrder.resize(Items.size());
  for (size_t p = 0; p < PositionOrder.size(); ++p)
    PositionOrder[p] = static_cast<TColumnIndex>(rightToLeft ? PositionOrder.size() - 1 - p : p);
  UpdatePositions(true);
}

void TBraxelTreeColumns::UpdatePositions(bool force)
{
  if (!force && Updates > 0)
    return;
  int32_t left = 0;
  for (size_t p = 0; p < PositionOrder.size(); ++p) {
    if (!IsValidColumn(PositionOrder[p]))
      continue;
    TBraxelTreeColumn& c = *Items[static_cast<size_t>(PositionOrder[p])];
    c.Position = static_cast<int32_t>(p);
    c.Left = left;
    // A hidden column gets a position and a left edge but takes no room: widths 50, hidden 80 and
    // 30 give the left edges 0, 50 and 50.
    if (c.Visible())
      left += c.Width();
  }
  if (TBaseBraxelTree* tree = Tree(); tree && !tree->Destroying)
    tree->UpdateHorizontalScrollBar(false);
}

// Works in rounds on copies of the widths: equal shares first, then the odd pixels, then again
// with what full columns could not take. The columns themselves change only at the end, through
// SetWidth.
int32_t TBraxelTreeColumns::ResizeColumns(int32_t changeBy, TColumnIndex rangeStart, TColumnIndex rangeEnd,
                                          TBxColumnOptions options)
{
  if (changeBy == 0 || Items.empty())
    return 0;
  rangeStart = std::max<TColumnIndex>(rangeStart, 0);
  rangeEnd = std::min<TColumnIndex>(rangeEnd, static_cast<TColumnIndex>(Items.size()) - 1);
  if (rangeStart > rangeEnd)
    return 0;
  bool grow = changeBy > 0;
  int step = grow ? 1 : -1;
  int64_t remaining = std::abs(static_cast<int64_t>(changeBy));
  size_t n = static_cast<size_t>(rangeEnd - rangeStart + 1);
  // The limits are copies too, so lowering one below leaves the column's own minimum alone.
  std::vector<int32_t> work(n), limit(n);
  std::vector<bool> matches(n);
  auto col = [&](size_t i) -> TBraxelTreeColumn& { return *Items[static_cast<size_t>(rangeStart) + i]; };
  for (size_t i = 0; i < n; ++i) {
    work[i] = col(i).Width();
    limit[i] = grow ? col(i).MaxWidth() : col(i).MinWidth();
    // An empty option set matches each column in the range, hidden ones included.
    matches[i] = (col(i).Options * options) == options;
  }
  auto room = [&](size_t i) -> int64_t { return grow ? limit[i] - work[i] : work[i] - limit[i]; };
  // Takes at most the room the column has and answers what it really took, so the remainder stays
  // exact.
  auto move = [&](size_t i, int64_t by) {
    int64_t moved = std::min(by, room(i));
    work[i] += static_cast<int32_t>(step * moved);
    return moved;
  };
  while (remaining > 0) {
    size_t count = 0;
    int64_t r = 0;
    for (;;) {
      count = 0;
      r = 0;
      for (size_t i = 0; i < n; ++i)
        if (matches[i] && room(i) > 0) {
          ++count;
          r += room(i);
        }
      // Only a shrinking recalculation may go below the minimums, and only when the room does not
      // cover the whole change.
      if (!(Recalculating && !grow && std::abs(static_cast<int64_t>(changeBy)) > r))
        break;
      // Give the widest column a lower minimum so that the fixed area fits.
      size_t widest = n;
      for (size_t i = 0; i < n; ++i)
        if (matches[i] && (widest == n || col(i).Width() > col(widest).Width()))
          widest = i;
      if (widest == n || limit[widest] <= 10)
        break;
      // A tenth at a time, 100 goes to 90, 81 and 73. Above 10 the step is at least 1, so the loop
      // comes to an end.
      limit[widest] -= limit[widest] / 10;
    }
    if (count == 0 || r == 0)
      break;
    // More than the total room can never be placed; without this cap the outer loop would wait for
    // it.
    remaining = std::min(remaining, r);
    // For 10 pixels over three columns each gets 3 and 1 is left over.
    int64_t each = remaining / static_cast<int64_t>(count);
    int64_t rest = remaining % static_cast<int64_t>(count);
    if (each > 0)
      for (size_t i = 0; i < n; ++i)
        if (matches[i] && room(i) > 0)
          remaining -= move(i, each);
    // The odd pixels go to the columns that did not get one last time.
    while (rest > 0) {
      bool movedAny = false;
      for (size_t k = 0; k < n && rest > 0; ++k) {
        // Growing starts at the left and shrinking at the right. A mark equal to the direction
        // means the column had its odd pixel already.
        size_t i = grow ? k : n - 1 - k;
        if (!matches[i] || room(i) <= 0 || col(i).ExtraPixel == grow)
          continue;
        remaining -= move(i, 1);
        --rest;
        col(i).ExtraPixel = grow;
        movedAny = true;
      }
      if (rest == 0)
        break;
      bool anyRoom = false;
      for (size_t i = 0; i < n; ++i)
        if (matches[i]) {
          // Turning the marks opens a new turn. Three columns grown by 1 pixel four times get it
          // in the order first, second, third, first: the fourth time all are marked, the marks
          // turn and the first is served again.
          col(i).ExtraPixel = !col(i).ExtraPixel;
          anyRoom = anyRoom || room(i) > 0;
        }
      if (!anyRoom && !movedAny)
        break;
    }
  }
  int32_t result = 0;
  // Must be set before the SetWidth calls, which would otherwise clear the marks just handed out.
  InResize = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{InResize};
  for (size_t i = 0; i < n; ++i)
    if (matches[i]) {
      int32_t before = col(i).Width();
      col(i).SetWidth(work[i]);
      // Measured and not assumed, since SetWidth may limit the width further; the sum can differ
      // from the change asked for.
      result += col(i).Width() - before;
    }
  return result;
}

void TBraxelTreeColumns::AdjustSpringColumns(int32_t headerWidth)
{
  int32_t d = headerWidth - LastHeaderWidth;
  // The first call only records the width, as there is nothing yet to compare it with.
  if (AutoSpring && LastHeaderWidth != 0 && d != 0) {
    std::vector<TBraxelTreeColumn*> springs;
    for (auto& c : Items)
      if (c->Visible() && c->Options.Contains(coAutoSpring))
        springs.push_back(c.get());
    if (!springs.empty()) {
      float left = static_cast<float>(std::abs(d));
      float share = left / static_cast<float>(springs.size());
      for (TBraxelTreeColumn* c : springs) {
        // Whole pixels are applied and the fraction waits for the next change. With two springs
        // and a header growing by 1 twice, each has 0.5 after the first time and gets 1 pixel the
        // second time.
        float sum = share + c->SpringRemainder;
        float whole = std::floor(sum);
        if (whole >= 1.0f)
          c->SetWidth(c->Width() + (d > 0 ? 1 : -1) * static_cast<int32_t>(whole));
        c->SpringRemainder = sum - whole;
        left -= share;
        if (left < 0)
          break;
      }
    }
  }
  // Recorded even when no spring took part, so that a later call shares only the change since this
  // one.
  LastHeaderWidth = headerWidth;
}

namespace {

bool Takes(const TBraxelTreeColumn& c, bool considerAllowFocus)
{
  return c.Visible() && (!considerAllowFocus || c.Options.Contains(coAllowFocus));
}

} // namespace

TColumnIndex TBraxelTreeColumns::GetFirstVisibleColumn(bool considerAllowFocus) const
{
  for (TColumnIndex i : PositionOrder)
    if (IsValidColumn(i) && Takes(At(i), considerAllowFocus))
      return i;
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetLastVisibleColumn(bool considerAllowFocus) const
{
  for (auto it = PositionOrder.rbegin(); it != PositionOrder.rend(); ++it)
    if (IsValidColumn(*it) && Takes(At(*it), considerAllowFocus))
      return *it;
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetNextVisibleColumn(TColumnIndex column, bool considerAllowFocus) const
{
  if (!IsValidColumn(column))
    return InvalidColumn;
  // Starts from the stored Position, so the layout must be current. The given column may itself be
  // hidden.
  for (size_t p = static_cast<size_t>(At(column).Position) + 1; p < PositionOrder.size(); ++p)
    if (IsValidColumn(PositionOrder[p]) && Takes(At(PositionOrder[p]), considerAllowFocus))
      return PositionOrder[p];
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetPreviousVisibleColumn(TColumnIndex column, bool considerAllowFocus) const
{
  if (!IsValidColumn(column))
    return InvalidColumn;
  // The counter is signed so that it can drop below 0 and end the loop.
  for (int32_t p = At(column).Position - 1; p >= 0; --p)
    if (IsValidColumn(PositionOrder[static_cast<size_t>(p)]) &&
        Takes(At(PositionOrder[static_cast<size_t>(p)]), considerAllowFocus))
      return PositionOrder[static_cast<size_t>(p)];
  return InvalidColumn;
}

TColumnsArray TBraxelTreeColumns::GetVisibleColumns() const
{
  TColumnsArray a;
  for (TColumnIndex i : PositionOrder)
    if (IsValidColumn(i) && At(i).Visible())
      a.push_back(i);
  return a;
}

TColumnIndex TBraxelTreeColumns::ColumnFromPosition(int32_t positionIndex) const
{
  if (positionIndex < 0 || static_cast<size_t>(positionIndex) >= PositionOrder.size())
    return NoColumn;
  return PositionOrder[static_cast<size_t>(positionIndex)];
}

TColumnIndex TBraxelTreeColumns::ColumnFromPosition(TBxPoint p, bool relative) const
{
  TBaseBraxelTree* tree = Tree();
  // The group row is the upper half of the header: at a height of 40, Y from 0 to 19 belongs to no
  // column.
  if (FHeader && FHeader->HasGroupRow() && p.Y >= 0 && p.Y < FHeader->Height() / 2)
    return InvalidColumn;
  if (p.X < 0 || p.Y < 0 || (tree && p.Y > tree->ClientHeight() + tree->HeaderHeightVisible()))
    return InvalidColumn;
  int32_t x = 0;
  // Fixed columns do not scroll, so only points beyond them are measured from the scrolled start.
  // With widths 100 (fixed), 80 and 80, an offset of 50 and no RTL offset, X 150 passes the edges
  // 50 and 130 and hits the third column; X 90 hits the fixed one.
  if (relative && tree && p.X >= FixedAreaWidth())
    x = -tree->EffectiveOffsetX();
  if (tree)
    x += tree->RTLOffset();
  for (TColumnIndex i : PositionOrder) {
    if (!IsValidColumn(i) || !At(i).Visible())
      continue;
    x += At(i).Width();
    if (p.X < x)
      return i;
  }
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetColumnAndBounds(int32_t x, int32_t& left, int32_t& right) const
{
  for (TColumnIndex i : PositionOrder) {
    if (!IsValidColumn(i))
      continue;
    const TBraxelTreeColumn& c = At(i);
    // The right edge belongs to the next column, so neighbours never both claim an x. Here x is
    // unscrolled, as Left is.
    if (c.Visible() && x >= c.Left && x < c.Left + c.Width()) {
      left = c.Left;
      right = c.Left + c.Width();
      return i;
    }
  }
  left = right = 0;
  return InvalidColumn;
}

void TBraxelTreeColumns::GetColumnBounds(TColumnIndex column, int32_t& left, int32_t& right) const
{
  if (!IsValidColumn(column)) {
    left = 0;
    right = Tree() ? Tree()->ClientWidth() : 0;
    return;
  }
  // Right to left a narrow content ends at the right edge.
  left = At(column).GetVisibleLeft() + (Tree() ? Tree()->RTLOffset() : 0);
  right = left + At(column).Width();
}

int32_t TBraxelTreeColumns::TotalWidth() const
{
  int32_t w = 0;
  for (const auto& c : Items)
    if (c->Visible())
      w += c->Width();
  return w;
}

// Summed from the widths and not from Left, so it is right even while the layout waits, and
// SetWidth relies on that.
int32_t TBraxelTreeColumns::FixedAreaWidth() const
{
  int32_t w = 0;
  for (const auto& c : Items)
    if (c->Visible() && c->Options.Contains(coFixed))
      w += c->Width();
  return w;
}

int32_t TBraxelTreeColumns::GetTotalWidth() const
{
  // Uses the Left of the last layout, so during an update it can lag behind TotalWidth, which adds
  // up the current widths.
  TColumnIndex last = GetLastVisibleColumn();
  return last >= 0 ? At(last).Left + At(last).Width() : 0;
}

int32_t TBraxelTreeColumns::GetHorizontalScrollStep() const
{
  int64_t sum = 0, count = 0;
  for (const auto& c : Items)
    if (c->Visible() && !c->Options.Contains(coFixed)) {
      sum += c->Width();
      ++count;
    }
  if (count == 0)
    return Tree() ? Tree()->Indent : MulDiv96(18, Ppi);
  // In the default rounding mode widths 50 and 51 average to 50 and widths 51 and 52 to 52.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / static_cast<double>(count)));
}

TColumnIndex TBraxelTreeColumns::GetAutoSizeColumn() const
{
  if (Items.empty())
    return NoColumn;
  const TColumnIndex wanted = FHeader ? FHeader->AutoSizeIndex() : NoColumn;
  TColumnIndex c = IsValidColumn(wanted) ? wanted : static_cast<TColumnIndex>(Items.size()) - 1;
  if (!At(c).Visible() && PositionOrder.size() >= Items.size()) {
    c = GetLastVisibleColumn();
    if (c < 0)
      return NoColumn;
  }
  return c;
}

void TBraxelTreeColumns::AdjustAutoSize(bool force)
{
  if (Items.empty())
    return;
  const TColumnIndex a = GetAutoSizeColumn();
  if (a != FallbackColumn) {
    if (IsValidColumn(FallbackColumn)) {
      Items[static_cast<size_t>(FallbackColumn)]->MyWidth = FallbackWidth;
      UpdatePositions();
    }
    FallbackColumn = NoColumn;
    const TColumnIndex wanted = FHeader ? FHeader->AutoSizeIndex() : NoColumn;
    const TColumnIndex own = IsValidColumn(wanted) ? wanted : static_cast<TColumnIndex>(Items.size()) - 1;
    if (a >= 0 && a != own) {
      FallbackColumn = a;
      // Saved before the width is overwritten below. If hidden column 2 is replaced by column 1
      // with width 60, column 1 may grow to 300 and returns to 60 once column 2 is visible again.
      FallbackWidth = At(a).Width();
    }
  }
  if (a < 0)
    return;
  TBaseBraxelTree* tree = Tree();
  int64_t space = tree ? tree->ClientWidth() : 0;
  for (const auto& c : Items)
    if (c->MyIndex != a && c->Visible())
      space -= c->Width();
  TBraxelTreeColumn& c = *Items[static_cast<size_t>(a)];
  // A client width of 400 with 270 taken by the others gives 130. When the others take more than
  // there is, the column stays at its minimum.
  const auto width = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(space, c.MyMinWidth), c.MyMaxWidth));
  if (!force && width == c.MyWidth)
    return;
  // Written directly because SetWidth refuses a new width for the auto-size column; PreviousWidth
  // is left alone.
  c.MyWidth = width;
  UpdatePositions();
  if (tree)
    tree->DoColumnResize(a);
}

bool TBraxelTreeColumns::DoCanSplitterResize(TBxPoint p, TColumnIndex column) const
{
  if (!IsValidColumn(column))
    return false;
  bool allowed = At(column).Options.Contains(coResizable) && At(column).Visible();
  if (FHeader && FHeader->OnCanSplitterResizeColumn)
    FHeader->OnCanSplitterResizeColumn(FHeader, p, column, allowed);
  return allowed;
}

void TBraxelTreeColumns::Assign(const TBraxelTreeColumns& source)
{
  if (&source == this)
    return;
  // Holds back the layout and the notices to the tree while the collection is only partly filled.
  BeginUpdate();
  Clear();
  for (size_t i = 0; i < source.Items.size(); ++i) {
    const auto index = static_cast<TColumnIndex>(Items.size());
    Items.push_back(std::make_unique<TBraxelTreeColumn>(this, index, DefaultWidth));
    TBraxelTreeColumn& c = *Items.back();
    // Positions are left out because the whole order is copied afterwards; moving columns one by
    // one would disturb it.
    c.AssignValues(*source.Items[i], false);
    c.Options = source.Items[i]->Options;
    c.CheckBox = source.Items[i]->CheckBox;
    c.CheckType = source.Items[i]->CheckType;
    c.CheckState = source.Items[i]->CheckState;
    c.DefaultSortDirection = source.Items[i]->DefaultSortDirection;
    // Set after AssignValues, whose SetWidth call may have overwritten it.
    c.PreviousWidth = source.Items[i]->PreviousWidth;
  }
  PositionOrder = source.PositionOrder;
  EnsurePositionOrder();
  // The count must be zero here, or the closing Update would return before it reaches the tree.
  Updates = 0;
  UpdatePositions(true);
  Update(NoColumn);
}

bool TBraxelTreeColumns::Equals(const TBraxelTreeColumns& other) const
{
  // The sizes are compared first, so the loop can use the same index in both collections.
  if (Items.size() != other.Items.size() || PositionOrder != other.PositionOrder)
    return false;
  for (size_t i = 0; i < Items.size(); ++i)
    if (!Items[i]->Equals(*other.Items[i]))
      return false;
  return true;
}
