/*
 * Builds the cell grid of one table and then turns it into column widths, row heights and edge
 * positions. Rows and cells are added top to bottom, each group is closed so its row spans stop
 * there, and Finish squares the grid off and derives the per-column data. Only then do the sizing
 * methods work, since they read Columns and Rows. The placing methods come last and turn the
 * widths and heights into rounded edges. Positions covered by a span hold filler cells without a
 * box, so a column index means the same in each row.
 */
#include "Vantrel/layout/Vantrel.Table.h"

#include "Vantrel/css/Vantrel.CssText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// Below 2 to the 24th, so each whole number up to this limit is exact in a float and rounding to
// whole pixels loses nothing.
constexpr float CoordLimit = 10000000.0f;

// Any keyword counts as auto here, and a default-built cell, column or row carries keyword 0.
bool IsAuto(const TVantrelCssLength& l)
{
  return l.IsKeyword();
}
bool IsPercent(const TVantrelCssLength& l)
{
  return !l.IsKeyword() && l.Units() == cssUnitsPercentage;
}

// Whether a cell's declared width gives its column a greater least width
// than the one so far: a percentage wins over a length, the greater of two
// of a kind wins; of expressions the first stays.
bool WiderDeclared(const TVantrelCssLength& cell, const TVantrelCssLength& column)
{
  auto expression = [](const TVantrelCssLength& l) { return l.IsCalc() || l.IsMath(); };
  if (IsAuto(cell))
    return false;
  if (IsAuto(column))
    return true;
  // The auto tests above must come first: an expression may replace auto, but once a column holds
  // one, no later length or percentage displaces it, and an expression never displaces a length.
  if (expression(cell) || expression(column))
    return false;
  if (IsPercent(cell) != IsPercent(column))
    return IsPercent(cell);
  // Strictly greater, so of two equal widths the earlier cell's stays.
  return cell.Value() > column.Value();
}

// The smaller of a running border and a new one; 0 so far counts as none.
float MergeBorder(float current, float next)
{
  return current == 0 ? next : std::min(current, next);
}

} // namespace

TVantrelTableColumn TVantrelTableColumn::Create(float minWidth, float maxWidth)
{
  TVantrelTableColumn c;
  c.MinWidth = minWidth;
  c.MaxWidth = maxWidth;
  return c;
}

TVantrelTableRow TVantrelTableRow::Create(float height, TVantrelRenderItem* box, const TVantrelCssLength& cssHeight)
{
  TVantrelTableRow r;
  r.Height = height;
  r.Box = box;
  r.CssHeight = cssHeight;
  return r;
}

TVantrelCssLength NormalizeTableLength(const TVantrelCssLength& length)
{
  if (length.IsKeyword() || length.IsCalc() || length.IsMath())
    return length;
  const float v = length.Value();
  if (v >= CoordLimit)
    return TVantrelCssLength::Create(CoordLimit, length.Units());
  if (v < -CoordLimit)
    return TVantrelCssLength::Create(-CoordLimit, length.Units());
  return length;
}

// Halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. The limits are tested
// before rounding, so infinities come back as the limit too.
float RoundTableCoord(float x)
{
  if (x >= CoordLimit)
    return CoordLimit;
  if (x < -CoordLimit)
    return -CoordLimit;
  // The default floating-point rounding mode rounds halves to even.
  return std::nearbyint(x);
}

// CellRows and Rows grow together, so one index serves both. Finish and the sizing code rely on
// that; never add to only one of them.
void TVantrelTableGrid::AddRow(TVantrelRenderItem* box, const TVantrelCssLength& cssHeight)
{
  CellRows.emplace_back();
  Rows.push_back(TVantrelTableRow::Create(0, box, NormalizeTableLength(cssHeight)));
}

// Columns past the end of FSpanEnd have had no row span yet and count as free.
bool TVantrelTableGrid::IsOccupied(int32_t row, int32_t column) const
{
  return column >= 0 && size_t(column) < FSpanEnd.size() && row < FSpanEnd[size_t(column)];
}

void TVantrelTableGrid::AddCell(TVantrelRenderItem* box, int32_t colSpan, int32_t rowSpan,
                                const TVantrelMargins& borders, const TVantrelCssLength& width,
                                const TVantrelCssLength& height)
{
  if (CellRows.empty())
    return;
  // Caps the extra columns of the whole table, not of one cell. With FSpanTotal at 999,990 a
  // colSpan of 20 is cut to 10, which adds 9 and reaches MaxSpanTotal exactly; from then on each
  // cell gets a span of 1.
  colSpan = std::max(std::min(colSpan, MaxSpanTotal + 1 - FSpanTotal), 1);
  FSpanTotal += colSpan - 1;
  TVantrelTableCell cell;
  cell.Box = box;
  cell.ColSpan = uint32_t(colSpan);
  cell.RowSpan = uint32_t(std::max(rowSpan, 1));
  cell.Borders = borders;
  cell.CssWidth = NormalizeTableLength(width);
  cell.CssHeight = NormalizeTableLength(height);
  const int32_t r = int32_t(CellRows.size()) - 1;
  TVantrelTableCellList& row = CellRows.back();
  // Fillers go in wherever a cell from a row above reaches down. If row 0 starts with a cell of
  // rowSpan 2, the first cell added to row 1 lands in column 1.
  while (IsOccupied(r, int32_t(row.size())))
    row.emplace_back();
  const size_t c0 = row.size();
  row.push_back(cell);
  // The cell sits at its first column, and the other columns it spans become fillers: colSpan 3
  // gives one cell and two fillers.
  row.resize(row.size() + size_t(colSpan - 1));
  if (rowSpan >= 2) {
    if (FSpanEnd.size() < c0 + size_t(colSpan))
      FSpanEnd.resize(c0 + size_t(colSpan), 0);
    // Added in 64 bits because a huge rowSpan plus the row index could overflow 32 bits.
    const int32_t end = int32_t(std::min<int64_t>(int64_t(r) + rowSpan, INT32_MAX));
    // Keeps the later end, since a column may already be covered by a longer span from an earlier
    // row.
    for (size_t c = c0; c < c0 + size_t(colSpan); ++c)
      FSpanEnd[c] = std::max(FSpanEnd[c], end);
  }
}

// Closes the group that began at FGroupStart. Pulling the span ends back to the row count makes
// the next row free in all columns; without it a long span would push cells of the next group
// aside.
void TVantrelTableGrid::EndRowGroup()
{
  const int32_t n = int32_t(CellRows.size());
  for (int32_t& end : FSpanEnd)
    end = std::min(end, n);
  // Trims the cells' own spans to match. With 5 rows so far, a cell in row 4 with RowSpan 3 is cut
  // to 1. Rows of earlier groups were trimmed when those groups closed.
  for (int32_t j = FGroupStart; j < n; ++j)
    for (TVantrelTableCell& cell : CellRows[size_t(j)])
      if (int64_t(j) + cell.RowSpan > n)
        cell.RowSpan = uint32_t(n - j);
  FGroupStart = n;
}

void TVantrelTableGrid::Finish()
{
  RowCount = int32_t(CellRows.size());
  ColCount = 0;
  for (const auto& row : CellRows)
    ColCount = std::max(ColCount, int32_t(row.size()));
  if (RowCount > 0) {
    // Keeps rows times columns within MaxPositions: 300,000 rows leave room for 3 columns. With
    // more rows than MaxPositions the limit is 0, and one column is kept all the same.
    const int32_t limit = MaxPositions / RowCount;
    if (ColCount > limit) {
      ColCount = std::max(limit, 1);
      for (auto& row : CellRows) {
        if (int32_t(row.size()) <= ColCount)
          continue;
        // Spans are shortened before the row is cut, so none points past the last column: with 3
        // columns, a cell at column 1 spanning 4 becomes 2.
        for (int32_t i = 0; i < ColCount; ++i)
          if (int64_t(row[size_t(i)].ColSpan) + i > ColCount)
            row[size_t(i)].ColSpan = uint32_t(ColCount - i);
        row.resize(size_t(ColCount));
      }
    }
  }
  // Pads short rows with fillers, so that any row and column below the counts can be indexed
  // without a further check, as the loops below and Cell do.
  for (auto& row : CellRows)
    if (int32_t(row.size()) < ColCount)
      row.resize(size_t(ColCount));
  // Throws away all earlier column data, so the borders and declared widths have to be gathered
  // after this.
  Columns.assign(size_t(ColCount), TVantrelTableColumn::Create(0, 0));
  for (int32_t k = 0; k < ColCount; ++k) {
    TVantrelTableColumn& col = Columns[size_t(k)];
    for (int32_t l = 0; l < RowCount; ++l) {
      const TVantrelTableCell& cell = CellRows[size_t(l)][size_t(k)];
      // Fillers have no borders of their own; taking part would mix zeros into the merged values.
      if (!cell.Box)
        continue;
      col.BorderLeft = MergeBorder(col.BorderLeft, cell.Borders.left);
      col.BorderRight = MergeBorder(col.BorderRight, cell.Borders.right);
      TVantrelTableRow& row = Rows[size_t(l)];
      row.BorderTop = MergeBorder(row.BorderTop, cell.Borders.top);
      row.BorderBottom = MergeBorder(row.BorderBottom, cell.Borders.bottom);
    }
  }
  DeclareColumnWidthsFromCells();
}

// Starts each column from auto again, so it can be run anew after cell widths change. It indexes
// by RowCount and ColCount and therefore needs a finished grid.
void TVantrelTableGrid::DeclareColumnWidthsFromCells()
{
  for (int32_t k = 0; k < ColCount; ++k) {
    TVantrelTableColumn& col = Columns[size_t(k)];
    col.CssWidth = TVantrelCssLength::CreateKeyword(0);
    for (int32_t l = 0; l < RowCount; ++l) {
      const TVantrelTableCell& cell = CellRows[size_t(l)][size_t(k)];
      if (cell.Box && cell.ColSpan <= 1 && WiderDeclared(cell.CssWidth, col.CssWidth))
        col.CssWidth = cell.CssWidth;
    }
  }
}

// Takes the column first, while the storage is indexed by row first. The pointer goes into
// CellRows and is good only until rows or cells are added or resized.
TVantrelTableCell* TVantrelTableGrid::Cell(int32_t column, int32_t row)
{
  if (column < 0 || column >= ColCount || row < 0 || row >= RowCount)
    return nullptr;
  return &CellRows[size_t(row)][size_t(column)];
}

float TVantrelTableGrid::GetColumnValue(const TVantrelTableColumn& column, int32_t which)
{
  switch (which) {
  case 0:
    return column.MinWidth;
  case 1:
    return column.MaxWidth;
  case 2:
    return column.Width;
  default:
    return 0;
  }
}

void TVantrelTableGrid::SetColumnValue(TVantrelTableColumn& column, int32_t which, float value)
{
  switch (which) {
  case 0:
    column.MinWidth = value;
    break;
  case 1:
    column.MaxWidth = value;
    break;
  case 2:
    column.Width = value;
    break;
  default:
    break;
  }
}

// In a grid without columns this refuses every range, which keeps the distributing methods from
// touching an empty Columns.
bool TVantrelTableGrid::ColumnRange(int32_t first, int32_t last) const
{
  return first >= 0 && first < ColCount && last >= 0 && last < ColCount;
}

// Adds amount to the chosen value of the columns in proportion to their MaxWidth: with maxima of
// 100 and 300, an amount of 40 adds 10 and 30. If all maxima are 0, the columns get equal parts.
void TVantrelTableGrid::DistributeSpan(float amount, int32_t first, int32_t last, int32_t which)
{
  if (!ColumnRange(first, last))
    return;
  // Summed before anything is written, because with which at 1 the loop below changes the very
  // MaxWidth values the shares are based on.
  float total = 0;
  for (int32_t i = first; i <= last; ++i)
    total += Columns[size_t(i)].MaxWidth;
  float share = amount / float(last - first + 1);
  float given = 0;
  for (int32_t i = first; i <= last; ++i) {
    TVantrelTableColumn& col = Columns[size_t(i)];
    if (total != 0)
      share = col.MaxWidth / total * amount;
    given += share;
    SetColumnValue(col, which, GetColumnValue(col, which) + share);
  }
  // Rounding can leave the shares a little short of amount; the first column takes the rest.
  if (amount > given) {
    TVantrelTableColumn& col = Columns[size_t(first)];
    SetColumnValue(col, which, GetColumnValue(col, which) + amount - given);
  }
}

// Shares extra over the columns in up to three passes: auto columns, then percentages, then all.
// Each pass hands on what it could not place, so in general the later ones see only a remainder or
// run because the earlier lists were empty.
void TVantrelTableGrid::DistributeWidth(float extra, int32_t first, int32_t last)
{
  if (!ColumnRange(first, last))
    return;
  std::vector<TVantrelTableColumn*> list;
  for (int pass = 0; pass < 3; ++pass) {
    list.clear();
    for (int32_t i = first; i <= last; ++i) {
      TVantrelTableColumn& col = Columns[size_t(i)];
      if (pass == 2 || (pass == 0 && IsAuto(col.CssWidth)) || (pass == 1 && IsPercent(col.CssWidth)))
        list.push_back(&col);
    }
    float given = 0;
    if (list.empty()) {
      if (pass < 2)
        continue;
      return;
    }
    float range = 0;
    for (const TVantrelTableColumn* col : list)
      range += col->MaxWidth - col->MinWidth;
    if (range != 0) {
      for (TVantrelTableColumn* col : list) {
        // Shares follow how far a column can stretch between its least and greatest width: with
        // ranges of 30 and 10, an extra of 20 gives 15 and 5.
        const float share = (col->MaxWidth - col->MinWidth) / range * extra;
        // Matters when extra is negative: a column stops at MinWidth and only what it really gave
        // up is counted. At width 50, least width 40 and a share of -20, given changes by -10.
        if (col->Width + share < col->MinWidth) {
          given += col->MinWidth - col->Width;
          col->Width = col->MinWidth;
        } else {
          col->Width += share;
          given += share;
        }
      }
      // From the second pass on, a rounding remainder goes to the first column, so that given
      // equals extra exactly and the loop ends.
      if (pass > 0 && extra > given) {
        list.front()->Width += extra - given;
        given = extra;
      }
    } else {
      // No column has any stretch to go by, and dividing by range would fail, so the last one
      // takes everything.
      list.back()->Width += extra;
      given = extra;
    }
    if (given == extra)
      return;
    extra -= given;
  }
}

// Like DistributeWidth, but by MaxWidth rather than by stretch, for auto columns that already
// stand at their maximum. Maxima of 100 and 50 split an extra of 30 into 20 and 10. Without auto
// columns, or with maxima of 0, it falls back to DistributeWidth.
void TVantrelTableGrid::DistributeWidthToAuto(float extra, int32_t first, int32_t last)
{
  if (!ColumnRange(first, last))
    return;
  float sum = 0;
  int32_t lastAuto = -1;
  for (int32_t i = first; i <= last; ++i)
    if (IsAuto(Columns[size_t(i)].CssWidth)) {
      sum += Columns[size_t(i)].MaxWidth;
      lastAuto = i;
    }
  if (lastAuto < 0 || sum <= 0) {
    DistributeWidth(extra, first, last);
    return;
  }
  float given = 0;
  for (int32_t i = first; i <= last; ++i) {
    TVantrelTableColumn& col = Columns[size_t(i)];
    if (!IsAuto(col.CssWidth))
      continue;
    const float share = col.MaxWidth / sum * extra;
    col.Width += share;
    given += share;
  }
  if (extra > given)
    Columns[size_t(lastAuto)].Width += extra - given;
}

// Fixed layout looks only at declared widths. Otherwise columns start at their least or declared
// width, and the difference to available is shared out, or taken from percentage columns alone.
// The result may exceed available.
float TVantrelTableGrid::CalcColumnWidths(float available, bool autoWidth, bool fixedLayout, float& minTotal,
                                          float& maxTotal)
{
  minTotal = maxTotal = 0;
  HasPercentColumns = false;
  auto sumWidths = [this] {
    float s = 0;
    for (const TVantrelTableColumn& col : Columns)
      s += col.Width;
    return s;
  };
  if (fixedLayout) {
    float sum = 0;
    int32_t autoCount = 0;
    for (TVantrelTableColumn& col : Columns) {
      if (IsAuto(col.CssWidth)) {
        col.Width = 0;
        ++autoCount;
      } else if (IsPercent(col.CssWidth)) {
        col.Width = col.CssWidth.CalcPercent(available);
        HasPercentColumns = true;
      } else {
        col.Width = col.CssWidth.Value();
      }
      sum += col.Width;
    }
    // The room the set columns leave goes to the others, or, when every
    // column is set, to all of them by their widths; columns wider together
    // than the room make the table wider.
    if (autoCount > 0 && available > sum) {
      // With 500 available and columns of 100, 200 and two auto ones, each auto column gets 100.
      for (TVantrelTableColumn& col : Columns)
        if (IsAuto(col.CssWidth))
          col.Width = (available - sum) / float(autoCount);
    } else if (autoCount == 0 && sum > 0 && available > sum) {
      for (TVantrelTableColumn& col : Columns)
        col.Width *= available / sum;
    }
    const float used = std::max(available, sum);
    minTotal = maxTotal = used;
    return used;
  }
  float total = 0, autoMax = 0, autoMin = 0;
  for (TVantrelTableColumn& col : Columns) {
    minTotal += col.MinWidth;
    maxTotal += col.MaxWidth;
    if (IsAuto(col.CssWidth)) {
      col.Width = col.MinWidth;
      autoMax += col.MaxWidth;
      autoMin += col.MinWidth;
    } else {
      if (IsPercent(col.CssWidth))
        HasPercentColumns = true;
      // A declared width never takes a column below what its content needs.
      col.Width = std::max(col.CssWidth.CalcPercent(available), col.MinWidth);
    }
    total += col.Width;
  }
  if (available == total)
    return total;
  if (available > total) {
    // Asks whether all auto columns can have their maximum. With a set column of 100 and an auto
    // one of 50 to 200, total is 150 and the test needs 300.
    if (available >= total - autoMin + autoMax) {
      for (TVantrelTableColumn& col : Columns)
        if (IsAuto(col.CssWidth))
          col.Width = col.MaxWidth;
      total = sumWidths();
      // A table of automatic width stops at its content's width. Percentage columns make it fill
      // the available room even so.
      if (available == total || (autoWidth && !HasPercentColumns))
        return total;
      DistributeWidthToAuto(available - total, 0, ColCount - 1);
    } else {
      DistributeWidth(available - total, 0, ColCount - 1);
    }
    return sumWidths();
  }
  float fixedSum = 0, percentSum = 0;
  for (const TVantrelTableColumn& col : Columns)
    if (IsPercent(col.CssWidth))
      percentSum += col.CssWidth.Value();
    else
      fixedSum += col.Width;
  // Without percentages nothing can shrink, so the table stays wider than the room. This also
  // guards the division below.
  if (percentSum <= 0)
    return total;
  // Percentages are scaled to make up 100 together: 20% and 30% become 40 and 60 of the room.
  const float scale = 100 / percentSum;
  float room = available - fixedSum;
  for (const TVantrelTableColumn& col : Columns) {
    if (!IsPercent(col.CssWidth))
      continue;
    const float p = col.CssWidth.Value() * scale;
    // Raises the room until each percentage column's part covers its least width: a least width of
    // 60 at a scaled 40 needs a room of 150.
    if (p > 0)
      room = std::max(room, col.MinWidth * 100 / p);
  }
  float result = fixedSum;
  for (TVantrelTableColumn& col : Columns)
    if (IsPercent(col.CssWidth)) {
      col.Width = room * (col.CssWidth.Value() * scale / 100);
      result += col.Width;
    }
  return result;
}

// Row heights are first raised to declared lengths, and that becomes each row's floor. Percentage
// rows then grow toward their part of target, and what is left goes to auto rows, or to all rows
// alike when none is auto.
void TVantrelTableGrid::DistributeRowHeights(float target)
{
  float sum = 0;
  for (TVantrelTableRow& row : Rows) {
    if (!IsAuto(row.CssHeight) && !IsPercent(row.CssHeight))
      row.Height = std::max(row.Height, row.CssHeight.Value());
    row.MinHeight = row.Height;
    sum += row.Height;
  }
  if (target <= sum)
    return;
  float remaining = target - sum;
  int32_t autoRows = 0;
  for (TVantrelTableRow& row : Rows) {
    if (IsPercent(row.CssHeight)) {
      row.Height = std::max(row.CssHeight.CalcPercent(target), row.MinHeight);
      remaining -= row.Height - row.MinHeight;
      if (remaining <= 0)
        break;
    } else if (IsAuto(row.CssHeight)) {
      ++autoRows;
    }
  }
  // Percentages asked for too much, so height is taken back from the last row upward, never below
  // MinHeight. Two rows of least height 20 at 50% and 80% of 300 become 150 and 240; the 90 too
  // many comes off the second, leaving 150.
  if (remaining < 0) {
    float deficit = -remaining;
    for (auto it = Rows.rbegin(); it != Rows.rend() && deficit > 0; ++it) {
      if (it->MinHeight >= it->Height)
        continue;
      if (it->MinHeight > it->Height - deficit) {
        deficit -= it->Height - it->MinHeight;
        it->Height = it->MinHeight;
      } else {
        it->Height -= deficit;
        deficit = 0;
      }
    }
    return;
  }
  if (remaining == 0 || Rows.empty())
    return; // no rows to share over
  if (autoRows == 0) {
    for (TVantrelTableRow& row : Rows)
      row.Height += remaining / float(Rows.size());
  } else {
    for (TVantrelTableRow& row : Rows)
      if (IsAuto(row.CssHeight))
        row.Height += remaining / float(autoRows);
  }
}

// Positions run on in unrounded x, so rounding errors do not add up. With spacing 2 and two widths
// of 33.4, the second column runs from 37.4 to 70.8 and gets edges 37 and 71.
void TVantrelTableGrid::PlaceColumns(const TVantrelMargins& tableBorders, uint8_t borderCollapse, float spacing)
{
  if (borderCollapse == 1) {
    float x = spacing;
    for (TVantrelTableColumn& col : Columns) {
      col.Left = RoundTableCoord(x);
      x += col.Width;
      col.Right = RoundTableCoord(x);
      x += spacing;
    }
    return;
  }
  float x = 0;
  if (!Columns.empty())
    x = -std::min(tableBorders.left, Columns[0].BorderLeft);
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i > 0)
      x -= std::min(Columns[i - 1].BorderRight, Columns[i].BorderLeft);
    Columns[i].Left = RoundTableCoord(x);
    x += Columns[i].Width;
    Columns[i].Right = RoundTableCoord(x);
  }
}

void TVantrelTableGrid::PlaceRows(const TVantrelMargins& tableBorders, uint8_t borderCollapse, float spacing)
{
  if (borderCollapse == 1) {
    float y = spacing;
    for (TVantrelTableRow& row : Rows) {
      row.Top = RoundTableCoord(y);
      row.Bottom = RoundTableCoord(y + row.Height);
      y = row.Bottom + spacing;
    }
    return;
  }
  float y = 0;
  if (!Rows.empty())
    y = -std::min(tableBorders.top, Rows[0].BorderTop);
  for (size_t i = 0; i < Rows.size(); ++i) {
    // Neighbours overlap by the smaller border: a bottom of 3 meeting a top of 1 moves the row up
    // by 1.
    if (i > 0)
      y -= std::min(Rows[i - 1].BorderBottom, Rows[i].BorderTop);
    Rows[i].Top = RoundTableCoord(y);
    Rows[i].Bottom = RoundTableCoord(y + Rows[i].Height);
    y = Rows[i].Bottom;
  }
}

int32_t ReadSpanValue(std::string_view text, int32_t maximum)
{
  const std::string trimmed = TrimChars(text, CssWhitespaceChars);
  // A view into trimmed, which must stay alive as a named string until the digits are read.
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign is taken off by hand because from_chars accepts no plus sign.
    digits.remove_prefix(1);
  }
  size_t n = 0;
  while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9')
    ++n;
  if (n == 0)
    return 1;
  int32_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + n, value);
  // Digits beyond 32 bits leave value untouched, so the error code has to be checked: 99999999999
  // gives the maximum, and the same with a minus gives 1.
  if (r.ec == std::errc::result_out_of_range)
    return negative ? 1 : maximum; // too large for 32 bits: the maximum
  if (negative)
    value = -value;
  return std::min(std::max(value, 1), maximum);
}
