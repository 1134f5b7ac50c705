// Width distribution over columns as tables.
#include <gtest/gtest.h>

#include <vector>

#include "Braxel/Braxel.Columns.h"

namespace {

std::vector<int32_t> Widths(TBraxelTreeColumns& cols)
{
  std::vector<int32_t> w;
  for (size_t i = 0; i < cols.Count(); ++i)
    w.push_back(cols[static_cast<TColumnIndex>(i)].Width());
  return w;
}

TEST(ColumnWidths, OddPixelsAreHandedOutInTurn)
{
  struct {
    int32_t change;
    std::vector<int32_t> widths;
    int32_t result;
  } steps[] = {
      {7, {53, 52, 52}, 7},  // 3, 2, 2
      {1, {53, 53, 52}, 1},  // to a column that had none
      {1, {53, 53, 53}, 1},
      {1, {54, 53, 53}, 1},  // every column had one: the turn starts again
      {-2, {53, 53, 52}, -2}, // shrinking takes the odd pixels back first
      {0, {53, 53, 52}, 0},
  };
  TBraxelTreeColumns cols;
  for (int i = 0; i < 3; ++i)
    cols.Add();
  for (auto& s : steps) {
    EXPECT_EQ(cols.ResizeColumns(s.change, 0, 2), s.result) << s.change;
    EXPECT_EQ(Widths(cols), s.widths) << s.change;
  }
}

TEST(ColumnWidths, LimitsOptionsAndNoRoom)
{
  TBraxelTreeColumns cols;
  for (int i = 0; i < 3; ++i)
    cols.Add();
  cols[0].SetMaxWidth(52);
  cols[1].Options.Exclude(coResizable);
  EXPECT_EQ(cols.ResizeColumns(10, 0, 2, {coResizable}), 10);
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{52, 50, 58}));
  cols[2].SetMaxWidth(58);
  EXPECT_EQ(cols.ResizeColumns(5, 0, 2, {coResizable}), 0);
  EXPECT_EQ(cols.ResizeColumns(-500, 0, 2), -(52 - 10) - (50 - 10) - (58 - 10));
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{10, 10, 10}));
  cols[0].SetWidth(5);
  EXPECT_EQ(cols[0].Width(), 10);
  cols[0].SetWidth(20000);
  EXPECT_EQ(cols[0].Width(), 52);
}

TEST(ColumnWidths, SpringColumnsShareHeaderChangesWithRemainders)
{
  TBraxelTreeColumns cols;
  for (int i = 0; i < 3; ++i)
    cols.Add();
  cols.AutoSpring = true;
  cols[0].Options.Include(coAutoSpring);
  cols[2].Options.Include(coAutoSpring);
  cols.AdjustSpringColumns(300); // the first pass only remembers the width
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{50, 50, 50}));
  cols.AdjustSpringColumns(305);
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{52, 50, 52}));
  EXPECT_FLOAT_EQ(cols[0].SpringRemainder, 0.5f);
  EXPECT_FLOAT_EQ(cols[2].SpringRemainder, 0.5f);
  cols.AdjustSpringColumns(306);
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{53, 50, 53}));
  cols.AdjustSpringColumns(296);
  EXPECT_EQ(Widths(cols), (std::vector<int32_t>{48, 50, 48}));
}

TEST(ColumnWidths, PositionsFollowTheOrderAndDefaultOptions)
{
  TBraxelTreeColumns cols(144);
  EXPECT_EQ(cols.DefaultWidth, 75);
  cols.Add();
  cols.Add();
  cols.PositionOrder = {1, 0};
  cols.UpdatePositions();
  EXPECT_EQ(cols[0].Position, 1);
  EXPECT_EQ(cols[0].Left, 75);
  EXPECT_EQ(cols[1].Left, 0);
  EXPECT_TRUE(cols[0].Options.Contains(coAllowFocus));
  EXPECT_FALSE(cols[0].Options.Contains(coAutoSpring));
}

} // namespace
