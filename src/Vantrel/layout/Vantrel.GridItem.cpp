/*
 * Turns computed grid line values into track indexes and records which cells are taken.
 * GridLineValue encodes one property, ResolveGridLines settles a start and end pair, and
 * GridSpanOf reads the size from the result. The occupancy map grows as areas are marked.
 */
#include "Vantrel/layout/Vantrel.GridItem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void TVantrelGridOccupancy::Clear()
{
  Cells.clear();
  RowCount = ColumnCount = RowCapacity = ColumnCapacity = 0;
}

void TVantrelGridOccupancy::Grow(int32_t rowEnd, int32_t columnEnd)
{
  RowCount = std::max(RowCount, rowEnd);
  ColumnCount = std::max(ColumnCount, columnEnd);
  if (RowCapacity >= RowCount && ColumnCapacity >= ColumnCount)
    return;
  // Doubling limits how often rows are reallocated: capacity 4 becomes 8 for 5 rows, but 20 for
  // 20.
  if (RowCapacity < RowCount)
    RowCapacity = std::max(RowCount, 2 * RowCapacity);
  if (ColumnCapacity < ColumnCount)
    ColumnCapacity = std::max(ColumnCount, 2 * ColumnCapacity);
  Cells.resize(static_cast<size_t>(RowCapacity));
  for (auto& row : Cells)
    row.resize(static_cast<size_t>(ColumnCapacity), 0);
}

// Growing first makes the area addressable; c1 must not lie before c0, since the fill needs an
// ordered range.
void TVantrelGridOccupancy::Mark(int32_t r0, int32_t c0, int32_t r1, int32_t c1)
{
  Grow(r1, c1);
  for (int32_t r = std::max(r0, 0); r < r1; ++r)
    std::fill(Cells[static_cast<size_t>(r)].begin() + std::max(c0, 0), Cells[static_cast<size_t>(r)].begin() + c1, 1);
}

bool TVantrelGridOccupancy::IsOccupied(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const
{
  const int32_t rEnd = std::min(r1, RowCount), cEnd = std::min(c1, ColumnCount);
  for (int32_t r = std::max(r0, 0); r < rEnd; ++r) {
    const auto& row = Cells[static_cast<size_t>(r)];
    for (int32_t c = std::max(c0, 0); c < cEnd; ++c)
      if (row[static_cast<size_t>(c)])
        return true;
  }
  return false;
}

int32_t GridLineValue(const TVantrelCssLength& line)
{
  if (line.IsKeyword())
    return -1;
  const float v = line.Value();
  // NaN must leave here, as converting it to an integer is undefined.
  if (std::isnan(v))
    return -1;
  if (line.Units() == cssUnitsFr) {
    if (v > -1)
      return -1;
    return static_cast<int32_t>(std::nearbyint(std::max(v, -1001.0f))) - 100000;
  }
  if (v >= 1)
    return static_cast<int32_t>(std::nearbyint(std::min(v, 1001.0f))) - 1;
  if (v <= -1)
    return static_cast<int32_t>(std::nearbyint(std::max(v, -1000.0f)));
  return -1;
}

void ResolveGridLines(int32_t& start, int32_t& end, int32_t explicitCount)
{
  // With 3 explicit tracks, line -1 gives 3 + 1 - 1 = 3, the last line; line -5 would give -1 and
  // stops at 0.
  if (start <= -100000)
    start = std::max(0, explicitCount + 1 + (start + 100000));
  if (end <= -100000)
    end = std::max(0, explicitCount + 1 + (end + 100000));
  // A span counts from the known side: start 2 with end -3 ends at 5, and an auto end spans one
  // track. Two negative values stay unresolved.
  if (start >= 0 && end < 0)
    end = start + std::abs(end);
  else if (end >= 0 && start < 0)
    start = std::max(0, end - std::abs(start));
  else if (start >= 0 && end >= 0 && end < start)
    std::swap(start, end);
  if (start >= 0) {
    // Start stops one short of the last line, leaving room for at least one track.
    start = std::min(start, GridMaxLine - 1);
    end = std::min(end, GridMaxLine);
    if (end <= start)
      end = start + 1;
  }
}

// Expects a pair from ResolveGridLines. An unplaced start span wins over the end's; auto on both
// sides gives 1.
int32_t GridSpanOf(int32_t start, int32_t end)
{
  if (start >= 0)
    return end - start;
  if (start < -1)
    return -start;
  return std::max(-end, 1);
}
