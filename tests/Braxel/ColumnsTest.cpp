// Width distribution over columns as tables.
#include <gtest/gtest.h>

#include <vector>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"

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
      {7, {53, 52, 52}, 7},                         // 3, 2, 2
      {1, {53, 53, 52}, 1},                         // to a column that had none
      {1, {53, 53, 53}, 1},   {1, {54, 53, 53}, 1}, // every column had one: the turn starts again
      {-2, {53, 53, 52}, -2},                       // shrinking takes the odd pixels back first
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

// ---- Columns of a tree ---------------------------------------------------------

namespace {

// Columns of 50 px (the default width) in a 400 x 200 window.
struct TColumnTree {
  TCustomBraxelStringTree Tree;
  explicit TColumnTree(int columns, int32_t width = 400)
  {
    Tree.SetClientSize(width, 200);
    for (int i = 0; i < columns; ++i)
      Tree.Header().Columns().Add().Text = std::string(1, char('A' + i));
  }
  TBraxelTreeColumns& Cols() { return Tree.Header().Columns(); }
  TBxHeader& Header() { return Tree.Header(); }
  void SetHeaderOption(TBxHeaderOption o, bool on = true)
  {
    TBxHeaderOptions h = Header().Options();
    h.Set(o, on);
    Header().SetOptions(h);
  }
};

void SetFixed(TBraxelTreeColumn& c, bool on)
{
  TBxColumnOptions o = c.Options;
  o.Set(coFixed, on);
  c.SetOptions(o);
}

} // namespace

TEST(BraxelColumns, FixedAreaLimitsTheWidthOfTheFixedColumns)
{
  // Two fixed columns of 50 px and a scrolling one; the client is 400 px.
  struct TCase {
    uint8_t MinPercent, MaxPercent;
    int32_t MinWidth, MaxWidth; // of the first column
    int32_t Set, Want;
  } cases[] = {
      {0, 0, 10, 10000, 300, 300},   // no limit of the area: the column's own
      {0, 0, 10, 120, 300, 120},     // its maximum
      {0, 0, 60, 10000, 20, 60},     // its minimum
      {0, 50, 10, 10000, 300, 150},  // half of 400 for both: 200 - 50
      {0, 50, 10, 10000, 140, 140},  // within the half
      {25, 0, 10, 10000, 20, 50},    // a quarter: 100 - 50
      {25, 0, 10, 30, 20, 50},       // the area's minimum beats the column's maximum
      {25, 50, 10, 10000, 180, 150}, // both: the maximum is applied last
  };
  for (const TCase& c : cases) {
    TColumnTree t(3);
    SetFixed(t.Cols()[0], true);
    SetFixed(t.Cols()[1], true);
    TBxFixedAreaConstraints& f = t.Header().FixedAreaConstraints();
    f.SetMaxWidthPercent(c.MaxPercent);
    f.SetMinWidthPercent(c.MinPercent);
    t.Cols()[0].SetMaxWidth(c.MaxWidth);
    t.Cols()[0].SetMinWidth(c.MinWidth);
    t.Cols()[0].SetWidth(c.Set);
    EXPECT_EQ(t.Cols()[0].Width(), c.Want) << int(c.MinPercent) << "/" << int(c.MaxPercent) << " set " << c.Set;
    // The scrolling column knows only its own limits.
    t.Cols()[2].SetWidth(390);
    EXPECT_EQ(t.Cols()[2].Width(), 390);
  }
}

TEST(BraxelColumns, TheAutoSizeColumnTakesWhatTheOthersLeave)
{
  TColumnTree t(3);
  std::vector<TColumnIndex> resized;
  t.Header().OnColumnResize = [&](TBxHeader*, TColumnIndex c) { resized.push_back(c); };
  t.Header().SetAutoSizeIndex(2);
  t.SetHeaderOption(hoAutoResize);
  EXPECT_EQ(Widths(t.Cols()), (std::vector<int32_t>{50, 50, 300}));
  EXPECT_EQ(resized, (std::vector<TColumnIndex>{2}));
  // A wider neighbour narrows it; its own width is not the user's to set,
  // but the change is reported and remembered.
  resized.clear();
  t.Cols()[0].SetWidth(100);
  EXPECT_EQ(Widths(t.Cols()), (std::vector<int32_t>{100, 50, 250}));
  t.Cols()[2].SetWidth(80);
  EXPECT_EQ(t.Cols()[2].Width(), 250);
  EXPECT_EQ(t.Cols()[2].PreviousWidth, 250);
  // The auto-size column moves before the change is reported.
  EXPECT_EQ(resized, (std::vector<TColumnIndex>{2, 0, 2}));
  // Within its limits.
  t.Cols()[2].SetMaxWidth(200);
  EXPECT_EQ(t.Cols()[2].Width(), 200);
  t.Cols()[2].SetMaxWidth(10000);
  t.Cols()[2].SetMinWidth(300);
  EXPECT_EQ(t.Cols()[2].Width(), 300) << "beyond the client: the list scrolls sideways";
  t.Cols()[2].SetMinWidth(10);
  // Hidden, it hands the free width to the last visible column, which gets
  // its own width back when the column shows again.
  TBxColumnOptions o = t.Cols()[2].Options;
  o.Exclude(coVisible);
  t.Cols()[2].SetOptions(o);
  EXPECT_EQ(t.Cols().GetAutoSizeColumn(), 1);
  EXPECT_EQ(t.Cols()[1].Width(), 300);
  o.Include(coVisible);
  t.Cols()[2].SetOptions(o);
  EXPECT_EQ(Widths(t.Cols()), (std::vector<int32_t>{100, 50, 250}));
  // An index outside the columns means the last; the window's width moves it.
  t.Header().SetAutoSizeIndex(7);
  t.Tree.SetClientSize(500, 200);
  t.Header().HandleResize();
  EXPECT_EQ(t.Cols()[2].Width(), 350);
  // Without columns there is none.
  TColumnTree none(0);
  EXPECT_EQ(none.Cols().GetAutoSizeColumn(), NoColumn);
}

TEST(BraxelColumns, SpringsShareTheWindowsChangeThroughTheHeaderOption)
{
  TColumnTree t(3);
  t.Cols()[0].SetOptions(t.Cols()[0].Options + TBxColumnOptions{coAutoSpring});
  t.Cols()[1].SetOptions(t.Cols()[1].Options + TBxColumnOptions{coAutoSpring});
  t.Header().HandleResize(); // remembers 400
  struct {
    int32_t Window;
    std::vector<int32_t> Widths;
  } steps[] = {{405, {50, 50, 50}}, {400, {50, 50, 50}}}; // no option: nothing moves
  for (auto& s : steps) {
    t.Tree.SetClientSize(s.Window, 200);
    t.Header().HandleResize();
    EXPECT_EQ(Widths(t.Cols()), s.Widths) << s.Window;
  }
  t.SetHeaderOption(hoAutoSpring);
  struct {
    int32_t Window;
    std::vector<int32_t> Widths;
    float Remainder;
  } springs[] = {
      {405, {52, 52, 50}, 0.5f}, // 2.5 px each: the halves wait
      {406, {53, 53, 50}, 0.0f}, // half a pixel more each: one whole
      {403, {52, 52, 50}, 0.5f}, // narrower: 1.5 each, one whole
  };
  for (auto& s : springs) {
    t.Tree.SetClientSize(s.Window, 200);
    t.Header().HandleResize();
    EXPECT_EQ(Widths(t.Cols()), s.Widths) << s.Window;
    EXPECT_FLOAT_EQ(t.Cols()[0].SpringRemainder, s.Remainder) << s.Window;
  }
}

TEST(BraxelColumns, PositionsKeepTheFixedColumnsTogether)
{
  // Start: A and B fixed, C and D scroll. Each move starts afresh.
  struct TCase {
    TColumnIndex Column;
    int32_t To;
    std::vector<TColumnIndex> Order;
    std::vector<bool> Fixed; // by index
  } cases[] = {
      {2, 0, {2, 0, 1, 3}, {true, true, true, false}},    // in front of the fixed ones: fixed
      {0, 3, {1, 2, 3, 0}, {false, true, false, false}},  // behind a scrolling one: scrolls
      {3, 1, {0, 3, 1, 2}, {true, true, false, true}},    // between two fixed ones: fixed
      {1, 0, {1, 0, 2, 3}, {true, true, false, false}},   // among the fixed: stays
      {0, -3, {1, 2, 3, 0}, {false, true, false, false}}, // out of range: the last place
      {2, 2, {0, 1, 2, 3}, {true, true, false, false}},   // where it is: nothing
  };
  for (const TCase& c : cases) {
    TColumnTree t(4);
    SetFixed(t.Cols()[0], true);
    SetFixed(t.Cols()[1], true);
    t.Cols()[c.Column].SetPosition(c.To);
    EXPECT_EQ(t.Cols().PositionOrder, c.Order) << c.Column << " to " << c.To;
    std::vector<bool> fixed;
    for (TColumnIndex i = 0; i < 4; ++i)
      fixed.push_back(t.Cols()[i].Options.Contains(coFixed));
    EXPECT_EQ(fixed, c.Fixed) << c.Column << " to " << c.To;
    for (TColumnIndex i = 0; i < 4; ++i)
      EXPECT_EQ(t.Cols().PositionOrder[static_cast<size_t>(t.Cols()[i].Position)], i);
  }
}

TEST(BraxelColumns, RemovalKeepsEveryIndexOnItsColumn)
{
  struct TCase {
    TColumnIndex Deleted;
    TColumnIndex Main, Sort, AutoSize, Focused; // before: 1, 2, 3, 3
    TColumnIndex WantMain, WantSort, WantAutoSize, WantFocused;
  } cases[] = {
      {0, 1, 2, 3, 3, 0, 1, 2, 2},        // all above it move down
      {1, 1, 2, 3, 3, 0, 1, 2, 2},        // the main column: the first takes over
      {2, 1, 2, 3, 3, 1, NoColumn, 2, 2}, // the sort column: none
      {3, 1, 2, 3, 3, 1, 2, NoColumn, NoColumn},
  };
  for (const TCase& c : cases) {
    TColumnTree t(4);
    t.Header().SetMainColumn(c.Main);
    t.Header().SetSortColumn(c.Sort);
    t.Header().SetAutoSizeIndex(c.AutoSize);
    t.Tree.FocusedColumn = c.Focused;
    t.Cols().HoverColumn = c.Deleted;
    t.Cols()[1].SetPosition(3); // order A C D B
    t.Cols().Delete(c.Deleted);
    EXPECT_EQ(t.Cols().Count(), 3u);
    EXPECT_EQ(t.Header().MainColumn(), c.WantMain) << c.Deleted;
    EXPECT_EQ(t.Header().SortColumn(), c.WantSort) << c.Deleted;
    EXPECT_EQ(t.Tree.SortColumn, c.WantSort) << c.Deleted;
    EXPECT_EQ(t.Header().AutoSizeIndex(), c.WantAutoSize) << c.Deleted;
    EXPECT_EQ(t.Tree.FocusedColumn, c.WantFocused) << c.Deleted;
    EXPECT_EQ(t.Cols().HoverColumn, NoColumn);
    // The order keeps the others' places, and indexes stay dense.
    std::string order;
    for (TColumnIndex i : t.Cols().PositionOrder)
      order += t.Cols()[i].Text;
    std::string want;
    for (char x : std::string("ACDB"))
      if (x != char('A' + c.Deleted))
        want += x;
    EXPECT_EQ(order, want) << c.Deleted;
    for (TColumnIndex i = 0; i < 3; ++i)
      EXPECT_EQ(t.Cols()[i].Index(), i);
  }
  TColumnTree t(3);
  t.Header().SetMainColumn(2);
  t.Cols().Clear();
  EXPECT_EQ(t.Cols().Count(), 0u);
  EXPECT_EQ(t.Header().MainColumn(), NoColumn);
  EXPECT_EQ(t.Cols().GetFirstVisibleColumn(), InvalidColumn);
  EXPECT_EQ(t.Cols().GetTotalWidth(), 0);
}

TEST(BraxelColumns, RightToLeftOrderBoundsAndScrollStep)
{
  TColumnTree t(3);
  TBxAutoOptions ao = t.Tree.TreeOptions().AutoOptions();
  ao.Include(toAutoBidiColumnOrdering);
  t.Tree.TreeOptions().SetAutoOptions(ao);
  t.Cols()[0].SetWidth(60);
  t.Cols()[1].SetWidth(80);
  t.Cols()[2].SetWidth(101);
  t.Tree.SetRightToLeft(true);
  EXPECT_EQ(t.Cols().PositionOrder, (std::vector<TColumnIndex>{2, 1, 0}));
  EXPECT_TRUE(t.Cols()[0].RightToLeft) << "columns follow the tree's reading order";
  // The narrow content ends at the right edge: the first column is there.
  int32_t l = 0, r = 0;
  t.Cols().GetColumnBounds(0, l, r);
  EXPECT_EQ(l, 340);
  EXPECT_EQ(r, 400);
  t.Cols().GetColumnBounds(NoColumn, l, r);
  EXPECT_EQ(r, 400);
  t.Tree.SetRightToLeft(false);
  EXPECT_EQ(t.Cols().PositionOrder, (std::vector<TColumnIndex>{0, 1, 2}));
  // The step is the average width of the scrolling columns, halves to even.
  struct {
    std::vector<int32_t> Widths;
    bool FirstFixed;
    int32_t Step;
  } steps[] = {
      {{60, 80, 101}, false, 80}, {{51, 52, 52}, true, 52}, {{50, 51, 51}, true, 51}, {{51, 50, 51}, true, 50}};
  for (auto& s : steps) {
    for (TColumnIndex i = 0; i < 3; ++i)
      t.Cols()[i].SetWidth(s.Widths[static_cast<size_t>(i)]);
    SetFixed(t.Cols()[0], s.FirstFixed);
    EXPECT_EQ(t.Cols().GetHorizontalScrollStep(), s.Step);
  }
  TColumnTree none(0);
  EXPECT_EQ(none.Cols().GetHorizontalScrollStep(), none.Tree.Indent);
}

TEST(BraxelColumns, AssignCopiesColumnsHeaderAndTree)
{
  TColumnTree a(3), b(1);
  a.Cols()[1].SetWidth(77);
  a.Cols()[1].SetMinWidth(20);
  a.Cols()[2].Hint = "hint";
  a.Cols()[0].SetPosition(2);
  a.Header().SetSortColumn(1);
  a.Header().SetAutoSizeIndex(2);
  a.SetHeaderOption(hoVisible);
  a.Header().SetHeight(40);
  EXPECT_FALSE(b.Cols().Equals(a.Cols()));
  b.Header().Assign(a.Header());
  EXPECT_TRUE(b.Cols().Equals(a.Cols()));
  EXPECT_EQ(b.Header().SortColumn(), 1);
  EXPECT_EQ(b.Header().AutoSizeIndex(), 2);
  EXPECT_EQ(b.Header().Height(), 40);
  EXPECT_TRUE(b.Header().HeightFixed());
  b.Cols()[2].Hint = "other";
  EXPECT_FALSE(b.Cols().Equals(a.Cols()));
  // One column from another: what it shows and how it is sized, not its check box.
  a.Cols()[2].CheckBox = true;
  b.Cols()[0].Assign(a.Cols()[2]);
  EXPECT_EQ(b.Cols()[0].Hint, "hint");
  EXPECT_FALSE(b.Cols()[0].CheckBox);
  // A whole tree; nothing goes into a read-only one.
  TCustomBraxelStringTree copy, locked;
  a.Tree.Indent = 30;
  a.Tree.SetRootNodeCount(4);
  a.Tree.ScrollBarOptions().SetScrollBars(ssVertical);
  copy.Assign(a.Tree);
  EXPECT_EQ(copy.Indent, 30);
  EXPECT_EQ(copy.RootNodeCount(), 4u);
  EXPECT_EQ(copy.ScrollBarOptions().ScrollBars(), ssVertical);
  EXPECT_TRUE(copy.Header().Columns().Equals(a.Cols()));
  TBxMiscOptions mo = locked.TreeOptions().MiscOptions();
  mo.Include(toReadOnly);
  locked.TreeOptions().SetMiscOptions(mo);
  locked.Assign(a.Tree);
  EXPECT_EQ(locked.RootNodeCount(), 0u);
  EXPECT_EQ(locked.Header().Columns().Count(), 0u);
}
