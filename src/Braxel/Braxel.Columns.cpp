#include "Braxel/Braxel.Columns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

TBraxelTreeColumn::TBraxelTreeColumn(TBraxelTreeColumns* owner, TColumnIndex index, int32_t width)
    : PreviousWidth(width), Position(index), Owner(owner), MyIndex(index), MyWidth(width)
{
}

void TBraxelTreeColumn::SetWidth(int32_t value)
{
  if (!Owner->Recalculating)
    value = std::clamp(value, MyMinWidth, MyMaxWidth);
  if (value == MyWidth)
    return;
  PreviousWidth = MyWidth;
  if (!Owner->InResize)
    ExtraPixel = false;
  MyWidth = value;
  Owner->UpdatePositions();
  if (!Owner->InResize && Owner->OnColumnResize)
    Owner->OnColumnResize(MyIndex);
}

void TBraxelTreeColumn::SetMinWidth(int32_t value)
{
  MyMinWidth = std::min(std::max(0, value), MyMaxWidth);
  SetWidth(MyWidth);
}

void TBraxelTreeColumn::SetMaxWidth(int32_t value)
{
  MyMaxWidth = std::max(MyMinWidth, value);
  SetWidth(MyWidth);
}

TBraxelTreeColumns::TBraxelTreeColumns(int pixelsPerInch)
    : DefaultWidth(static_cast<int32_t>((50 * static_cast<int64_t>(pixelsPerInch) + 48) / 96))
{
}

TBraxelTreeColumn& TBraxelTreeColumns::Add()
{
  TColumnIndex index = static_cast<TColumnIndex>(Items.size());
  Items.emplace_back(this, index, DefaultWidth);
  PositionOrder.push_back(index);
  UpdatePositions();
  return Items.back();
}

void TBraxelTreeColumns::UpdatePositions()
{
  int32_t left = 0;
  for (size_t p = 0; p < PositionOrder.size(); ++p) {
    TBraxelTreeColumn& c = Items[static_cast<size_t>(PositionOrder[p])];
    c.Position = static_cast<int32_t>(p);
    c.Left = left;
    if (c.Options.Contains(coVisible))
      left += c.Width();
  }
}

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
  std::vector<int32_t> work(n), limit(n);
  std::vector<bool> matches(n);
  auto col = [&](size_t i) -> TBraxelTreeColumn& { return Items[static_cast<size_t>(rangeStart) + i]; };
  for (size_t i = 0; i < n; ++i) {
    work[i] = col(i).Width();
    limit[i] = grow ? col(i).MaxWidth() : col(i).MinWidth();
    matches[i] = (col(i).Options * options) == options;
  }
  auto room = [&](size_t i) -> int64_t { return grow ? limit[i] - work[i] : work[i] - limit[i]; };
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
      if (!(Recalculating && !grow && std::abs(static_cast<int64_t>(changeBy)) > r))
        break;
      // Give the widest column a lower minimum so that the fixed area fits.
      size_t widest = n;
      for (size_t i = 0; i < n; ++i)
        if (matches[i] && (widest == n || col(i).Width() > col(widest).Width()))
          widest = i;
      if (widest == n || limit[widest] <= 10)
        break;
      limit[widest] -= limit[widest] / 10;
    }
    if (count == 0 || r == 0)
      break;
    remaining = std::min(remaining, r);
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
          col(i).ExtraPixel = !col(i).ExtraPixel;
          anyRoom = anyRoom || room(i) > 0;
        }
      if (!anyRoom && !movedAny)
        break;
    }
  }
  int32_t result = 0;
  InResize = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{InResize};
  for (size_t i = 0; i < n; ++i)
    if (matches[i]) {
      int32_t before = col(i).Width();
      col(i).SetWidth(work[i]);
      result += col(i).Width() - before;
    }
  return result;
}

void TBraxelTreeColumns::AdjustSpringColumns(int32_t headerWidth)
{
  int32_t d = headerWidth - LastHeaderWidth;
  if (AutoSpring && LastHeaderWidth != 0 && d != 0) {
    std::vector<TBraxelTreeColumn*> springs;
    for (auto& c : Items)
      if (c.Options.Contains(coVisible) && c.Options.Contains(coAutoSpring))
        springs.push_back(&c);
    if (!springs.empty()) {
      float left = static_cast<float>(std::abs(d));
      float share = left / static_cast<float>(springs.size());
      for (TBraxelTreeColumn* c : springs) {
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
  LastHeaderWidth = headerWidth;
}

TColumnIndex TBraxelTreeColumns::GetFirstVisibleColumn() const
{
  for (TColumnIndex i : PositionOrder)
    if (At(i).Visible())
      return i;
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetLastVisibleColumn() const
{
  for (auto it = PositionOrder.rbegin(); it != PositionOrder.rend(); ++it)
    if (At(*it).Visible())
      return *it;
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetNextVisibleColumn(TColumnIndex column) const
{
  if (!IsValidColumn(column))
    return InvalidColumn;
  for (size_t p = static_cast<size_t>(At(column).Position) + 1; p < PositionOrder.size(); ++p)
    if (At(PositionOrder[p]).Visible())
      return PositionOrder[p];
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetPreviousVisibleColumn(TColumnIndex column) const
{
  if (!IsValidColumn(column))
    return InvalidColumn;
  for (int32_t p = At(column).Position - 1; p >= 0; --p)
    if (At(PositionOrder[static_cast<size_t>(p)]).Visible())
      return PositionOrder[static_cast<size_t>(p)];
  return InvalidColumn;
}

TColumnIndex TBraxelTreeColumns::GetColumnAndBounds(int32_t x, int32_t& left, int32_t& right) const
{
  for (TColumnIndex i : PositionOrder) {
    const TBraxelTreeColumn& c = At(i);
    if (c.Visible() && x >= c.Left && x < c.Left + c.Width()) {
      left = c.Left;
      right = c.Left + c.Width();
      return i;
    }
  }
  left = right = 0;
  return InvalidColumn;
}

int32_t TBraxelTreeColumns::TotalWidth() const
{
  int32_t w = 0;
  for (const TBraxelTreeColumn& c : Items)
    if (c.Visible())
      w += c.Width();
  return w;
}

int32_t TBraxelTreeColumns::FixedAreaWidth() const
{
  int32_t w = 0;
  for (const TBraxelTreeColumn& c : Items)
    if (c.Visible() && c.Options.Contains(coFixed))
      w += c.Width();
  return w;
}
