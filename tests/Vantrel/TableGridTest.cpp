// The table cell model: placement under spans, the size caps, column width
// and row height sharing, and the column and row edges.
#include "Vantrel/layout/Vantrel.Table.h"

#include <gtest/gtest.h>

namespace {

// Distinct fake boxes: the grid only stores and compares the pointers.
TVantrelRenderItem* FakeBox(int n)
{
  // The 16-byte step keeps the addresses distinct, and the 0x1000 base keeps box 0 from being
  // null, which would read as a filler. Layout undoes this sum to get the number back.
  return reinterpret_cast<TVantrelRenderItem*>(uintptr_t(0x1000 + 16 * n));
}

const TVantrelCssLength Auto = TVantrelCssLength::CreateKeyword(0);

TVantrelCssLength Px(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsPx);
}
TVantrelCssLength Pct(float v)
{
  return TVantrelCssLength::Create(v, cssUnitsPercentage);
}

// The cell goes into the row added last, so each test calls AddRow first. Both declared sizes are
// Auto.
void AddCell(TVantrelTableGrid& g, int box, int colSpan = 1, int rowSpan = 1, TVantrelMargins borders = {})
{
  g.AddCell(FakeBox(box), colSpan, rowSpan, borders, Auto, Auto);
}

// Grid rows as text: a box number per position, '.' for a filler.
std::string Layout(TVantrelTableGrid& g)
{
  std::string s;
  for (int r = 0; r < g.RowCount; ++r) {
    if (r)
      s += '/';
    for (int c = 0; c < g.ColCount; ++c) {
      TVantrelRenderItem* b = g.Cell(c, r)->Box;
      // One character per box, so only box numbers 0 to 9 come out as digits.
      s += b ? char('0' + (reinterpret_cast<uintptr_t>(b) - 0x1000) / 16) : '.';
    }
  }
  return s;
}

} // namespace

// Cell 1 holds column 0 of two rows, so in the second row cells 3 and 4 start at column 1. Cell 2
// covers columns 1 to 3, of which only the first stores its box. Positions no cell reaches become
// fillers, and a position outside the grid gives null instead.
TEST(VantrelTableGrid, SpansPlaceCellsAroundEachOther)
{
  TVantrelTableGrid g;
  g.AddRow(nullptr, Auto);
  AddCell(g, 1, 1, 2);
  AddCell(g, 2, 3);
  g.AddRow(nullptr, Auto);
  AddCell(g, 3);
  AddCell(g, 4);
  g.AddRow(nullptr, Auto);
  AddCell(g, 5);
  g.EndRowGroup();
  g.Finish();
  EXPECT_EQ(Layout(g), "12../.34./5...");
  EXPECT_EQ(g.Cell(1, 0)->ColSpan, 3u);
  EXPECT_EQ(g.Cell(4, 0), nullptr);
  EXPECT_EQ(g.Cell(0, 3), nullptr);
  EXPECT_EQ(g.Cell(-1, 0), nullptr);
}

// A span of 65534 rows is cut to the 3 rows its group has when EndRowGroup runs, before the next
// group's first row is added.
TEST(VantrelTableGrid, RowSpansEndWithTheirGroup)
{
  TVantrelTableGrid g;
  g.AddRow(nullptr, Auto);
  AddCell(g, 1, 1, 65534);
  g.AddRow(nullptr, Auto);
  g.AddRow(nullptr, Auto);
  g.EndRowGroup();
  EXPECT_FALSE(g.IsOccupied(3, 0));
  g.AddRow(nullptr, Auto);
  AddCell(g, 2);
  g.EndRowGroup();
  g.Finish();
  EXPECT_EQ(g.Cell(0, 0)->RowSpan, 3u);
  EXPECT_EQ(Layout(g), "1/././2"); // the next group starts at column 0 again
}

TEST(VantrelTableGrid, SpanTotalAndPositionCaps)
{
  TVantrelTableGrid g;
  g.AddRow(nullptr, Auto);
  AddCell(g, 1, 999999); // 999,998 extra columns
  AddCell(g, 2, 5);
  AddCell(g, 3, 7);
  // Cell 1 fills positions 0 to 999998. One more extra column is allowed in the row, so cell 2
  // shrinks from 5 to 2 and cell 3 from 7 to 1: 999999 + 2 + 1 = 1000002 positions until Finish
  // trims them.
  ASSERT_EQ(g.CellRows[0].size(), 1000002u);
  EXPECT_EQ(g.CellRows[0][999999].ColSpan, 2u);
  EXPECT_EQ(g.CellRows[0][1000001].ColSpan, 1u);
  g.Finish();
  EXPECT_EQ(g.ColCount, 1000000);
  EXPECT_EQ(g.Cell(999999, 0)->ColSpan, 1u); // shortened to end at the cap

  TVantrelTableGrid wide;
  wide.AddRow(nullptr, Auto);
  AddCell(wide, 1, 600000);
  wide.AddRow(nullptr, Auto);
  AddCell(wide, 2);
  wide.Finish();
  // The column limit falls as rows are added: 2 rows of 500000 make the same 1000000 positions
  // that the single row above was allowed. The short second row is padded with fillers to the full
  // width.
  EXPECT_EQ(wide.ColCount, 500000);
  EXPECT_EQ(wide.Cell(0, 0)->ColSpan, 500000u);
  EXPECT_EQ(wide.CellRows[1].size(), 500000u);
}

TEST(VantrelTableGrid, EmptyTable)
{
  TVantrelTableGrid g;
  g.AddCell(FakeBox(1), 1, 1, {}, Auto, Auto); // no row yet: ignored
  g.Finish();
  EXPECT_EQ(g.RowCount, 0);
  EXPECT_EQ(g.ColCount, 0);
  EXPECT_EQ(g.Cell(0, 0), nullptr);
  // Starting from -1 shows that the minimum is written even when there are no columns.
  float mn = -1, mx = -1;
  EXPECT_EQ(g.CalcColumnWidths(300, false, false, mn, mx), 0);
  EXPECT_EQ(mn, 0);
  g.DistributeRowHeights(100); // nothing to share over
  // Both calls name column 0, which does not exist here, and must return without touching Columns.
  g.DistributeWidth(50, 0, 0);
  g.DistributeSpanMin(50, 0, 0);
  EXPECT_TRUE(g.Rows.empty());
}

// A column keeps the widest left border of its cells, 5 out of 3, 0 and 5. The width declared in
// the middle row survives the Auto cell that follows it.
TEST(VantrelTableGrid, CollapsedBordersAndDeclaredWidths)
{
  TVantrelTableGrid g;
  const float lefts[] = {3, 0, 5};
  for (int r = 0; r < 3; ++r) {
    g.AddRow(nullptr, Auto);
    TVantrelMargins b;
    b.left = lefts[r];
    g.AddCell(FakeBox(r), 1, 1, b, r == 1 ? Px(100) : Auto, Auto);
  }
  g.Finish();
  EXPECT_EQ(g.Columns[0].BorderLeft, 5);
  EXPECT_EQ(g.Columns[0].CssWidth.Value(), 100);
}

TEST(VantrelTableGrid, AutomaticWidths)
{
  auto grid = [](std::initializer_list<std::pair<float, float>> cols) {
    TVantrelTableGrid g;
    g.AddRow(nullptr, Auto);
    for (size_t i = 0; i < cols.size(); ++i)
      AddCell(g, int(i));
    g.Finish();
    size_t i = 0;
    // The limits are written straight into Columns, which has its entries only once Finish has
    // run.
    for (auto [mn, mx] : cols) {
      g.Columns[i].MinWidth = mn;
      g.Columns[i].MaxWidth = mx;
      ++i;
    }
    return g;
  };
  float mn = 0, mx = 0;
  TVantrelTableGrid g = grid({{50, 100}, {50, 400}});
  // The 200 left above the minima is shared by the gap between maximum and minimum, 50 to 350: 50
  // + 25 = 75 and 50 + 175 = 225.
  EXPECT_FLOAT_EQ(g.CalcColumnWidths(300, false, false, mn, mx), 300);
  EXPECT_FLOAT_EQ(g.Columns[0].Width, 75);
  EXPECT_FLOAT_EQ(g.Columns[1].Width, 225);
  EXPECT_EQ(mn, 100);
  EXPECT_EQ(mx, 500);

  // An auto-width table without percentage columns stops at the maxima.
  TVantrelTableGrid a = grid({{20, 50}, {30, 100}});
  EXPECT_FLOAT_EQ(a.CalcColumnWidths(600, true, false, mn, mx), 150);
  // Beyond the maxima the width is shared in proportion to them: 600 split 50 to 100 gives 200 and
  // 400.
  EXPECT_FLOAT_EQ(a.CalcColumnWidths(600, false, false, mn, mx), 600);
  EXPECT_FLOAT_EQ(a.Columns[0].Width, 200);
  EXPECT_FLOAT_EQ(a.Columns[1].Width, 400);

  // Fixed layout: declared widths, the rest shared among auto columns.
  TVantrelTableGrid f = grid({{0, 0}, {0, 0}, {0, 0}});
  f.Columns[0].CssWidth = Px(100);
  f.Columns[1].CssWidth = Pct(10);
  // 100 is declared and 10% of 400 is 40, which leaves 260 for the auto column.
  EXPECT_FLOAT_EQ(f.CalcColumnWidths(400, false, true, mn, mx), 400);
  EXPECT_FLOAT_EQ(f.Columns[1].Width, 40);
  EXPECT_FLOAT_EQ(f.Columns[2].Width, 260);
  // The percentage was set after Finish, so CalcColumnWidths itself has to notice it.
  EXPECT_TRUE(f.HasPercentColumns);

  // Too narrow with percentage columns: they take the room left.
  TVantrelTableGrid p = grid({{100, 100}, {10, 10}, {10, 10}});
  p.Columns[1].CssWidth = Pct(30);
  p.Columns[2].CssWidth = Pct(10);
  // Column 0 keeps its minimum of 100. The remaining 50 is less than the 60 that 40% of 150 asks
  // for, so it is split 30 to 10.
  EXPECT_FLOAT_EQ(p.CalcColumnWidths(150, false, false, mn, mx), 150);
  EXPECT_FLOAT_EQ(p.Columns[1].Width, 37.5f);
  EXPECT_FLOAT_EQ(p.Columns[2].Width, 12.5f);

  // Equal minimum and maximum: all of it to the last listed column.
  TVantrelTableGrid e = grid({{40, 40}, {40, 40}});
  e.DistributeWidth(30, 0, 1);
  EXPECT_EQ(e.Columns[0].Width, 0);
  EXPECT_EQ(e.Columns[1].Width, 30);

  // A span over columns without maxima shares equally.
  TVantrelTableGrid s = grid({{0, 0}, {0, 0}, {0, 0}});
  // The column range includes its last index: 90 over columns 0 to 2 is 30 each.
  s.DistributeSpanMin(90, 0, 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(s.Columns[size_t(i)].MinWidth, 30);
}

TEST(VantrelTableGrid, RowHeights)
{
  TVantrelTableGrid g;
  g.AddRow(nullptr, Auto);
  g.AddRow(nullptr, Px(30));
  g.Finish();
  g.Rows[0].Height = 20;
  // The declared row gets its 30 and the auto row takes the rest, growing from 20 to 70.
  g.DistributeRowHeights(100);
  EXPECT_EQ(g.Rows[0].Height, 70);
  EXPECT_EQ(g.Rows[1].Height, 30);

  TVantrelTableGrid p;
  p.AddRow(nullptr, Pct(80));
  p.AddRow(nullptr, Pct(50));
  p.Finish();
  p.DistributeRowHeights(100); // 80 + 50 > 100: the last grown row gives back 30
  EXPECT_EQ(p.Rows[0].Height, 80);
  EXPECT_EQ(p.Rows[1].Height, 20);
}

TEST(VantrelTableGrid, EdgesAndRounding)
{
  // Halves go to the even neighbour, so 2.5 falls to 2 while 3.5 rises to 4, and results stop at
  // 10000000 either side of zero.
  const struct {
    float in, out;
  } cases[] = {{2.5f, 2}, {3.5f, 4}, {-0.5f, 0}, {1e8f, 10000000}, {-1e8f, -10000000}, {1.4f, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(RoundTableCoord(c.in), c.out) << c.in;
  EXPECT_EQ(NormalizeTableLength(Px(5e7f)).Value(), 10000000);
  EXPECT_EQ(NormalizeTableLength(Pct(-5e7f)).Value(), -10000000);
  EXPECT_EQ(NormalizeTableLength(Pct(-5e7f)).Units(), cssUnitsPercentage);

  TVantrelTableGrid g;
  g.AddRow(nullptr, Auto);
  TVantrelMargins b{1, 1, 1, 1};
  for (int i = 0; i < 3; ++i)
    AddCell(g, i, 1, 1, b);
  g.Finish();
  for (auto& c : g.Columns)
    c.Width = 10;
  g.PlaceColumns({}, 1, 2);
  EXPECT_EQ(g.Columns[0].Left, 2);
  // Counted from the left: 2 + 10 + 2 + 10 + 2 + 10 = 36.
  EXPECT_EQ(g.Columns[2].Right, 36); // 4 spacings + 30
  TVantrelMargins table{2, 2, 2, 2};
  g.PlaceColumns(table, 0, 0);
  // Without spacing the borders overlap: the first column moves out by the cells' border of 1, not
  // the table's 2, and neighbouring columns share 1.
  EXPECT_EQ(g.Columns[0].Left, -1);
  EXPECT_EQ(g.Columns[1].Left, g.Columns[0].Right - 1);
  g.Rows[0].Height = 10.5f;
  g.PlaceRows({}, 1, 2);
  EXPECT_EQ(g.Rows[0].Top, 2);
  // The row would end at 2 + 10.5 = 12.5, and the half goes to the even 12.
  EXPECT_EQ(g.Rows[0].Bottom, 12);
}

// Leading digits count, with white space or a plus sign before them, and what follows is ignored.
// Zero, negative, empty or non-numeric text gives 1. Larger values stop at the maximum, even
// 99999999999, which does not fit in 32 bits.
TEST(VantrelTableGrid, SpanValues)
{
  const struct {
    const char* text;
    int32_t max, out;
  } cases[] = {{"0", 1000, 1},   {"abc", 1000, 1}, {"5000", 1000, 1000},
               {" 3 ", 1000, 3}, {"-4", 1000, 1},  {"99999999999", 65534, 65534},
               {"2x", 1000, 2},  {"", 1000, 1},    {"+7", 1000, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(ReadSpanValue(c.text, c.max), c.out) << c.text;
}
