// Mouse, keyboard, incremental search, selection and header mouse handling of
// the headless tree, driven through its message entry points.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

namespace {

// A flat list of named rows in a 200 x 250 window (rows are 25 px high).
struct TListFixture {
  TVantrelRecordingCanvas Rec;
  TCustomBraxelStringTree Tree;
  std::vector<std::string> Names;
  explicit TListFixture(std::vector<std::string> names, bool multi = true) : Names(std::move(names))
  {
    Tree.SetPaintCanvas(&Rec);
    Tree.SetClientSize(200, 250);
    TBxAutoOptions ao = Tree.TreeOptions().AutoOptions();
    ao.Exclude(toAutoSort);
    Tree.TreeOptions().SetAutoOptions(ao);
    if (multi) {
      TBxSelectionOptions so = Tree.TreeOptions().SelectionOptions();
      so.Include(toMultiSelect);
      Tree.TreeOptions().SetSelectionOptions(so);
    }
    Tree.OnGetText = [this](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
      text = n->Index < Names.size() ? Names[n->Index] : "row";
    };
    Tree.SetRootNodeCount(static_cast<uint32_t>(Names.size()));
    Tree.HasFocus = true;
  }
  PBraxelNode Row(uint32_t i)
  {
    for (PBraxelNode n = Tree.GetFirst(); n; n = Tree.GetNextSibling(n))
      if (n->Index == i)
        return n;
    return nullptr;
  }
  std::set<uint32_t> Selection()
  {
    std::set<uint32_t> s;
    for (PBraxelNode n = Tree.GetFirstSelected(); n; n = Tree.GetNextSelected(n))
      s.insert(n->Index);
    return s;
  }
  void Click(int32_t x, int32_t y, TShiftState shift = {})
  {
    Tree.WMButtonDown(mbLeft, shift + TShiftState{ssLeft}, x, y);
    Tree.WMButtonUp(mbLeft, shift, x, y);
  }
  void ClickRow(uint32_t row, TShiftState shift = {}) { Click(100, int32_t(row) * 25 + 12, shift); }
  uint32_t Focus() { return Tree.FocusedNode ? Tree.FocusedNode->Index : 0xFFFFFFFF; }
};

std::vector<std::string> Numbered(int n)
{
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i)
    v.push_back("item " + std::to_string(i));
  return v;
}

TEST(BraxelMouse, ClicksWithModifiers)
{
  TListFixture f(Numbered(9));
  struct TStep {
    uint32_t Row;
    TShiftState Shift;
    std::set<uint32_t> Want;
  } steps[] = {
      {2, {}, {2}},
      {5, {ssCtrl}, {2, 5}},
      {7, {ssShift}, {5, 6, 7}},
      {8, {ssCtrl, ssShift}, {5, 6, 7, 8}},
      {6, {ssCtrl}, {5, 7, 8}},
      {3, {}, {3}},
  };
  for (const TStep& s : steps) {
    f.ClickRow(s.Row, s.Shift);
    EXPECT_EQ(f.Selection(), s.Want) << "row " << s.Row;
    EXPECT_EQ(f.Focus(), s.Row);
  }
  // A click below the rows clears a multi-selection...
  f.Click(100, 248);
  EXPECT_TRUE(f.Selection().empty());
  EXPECT_FALSE(f.Tree.TreeStates().Contains(tsLeftButtonDown));
  // ...but not a single selection.
  TListFixture single(Numbered(3), false);
  single.ClickRow(1);
  single.Click(100, 248);
  EXPECT_EQ(single.Selection(), (std::set<uint32_t>{1}));
}

TEST(BraxelMouse, RubberBandSelectsByRectangle)
{
  TListFixture f(Numbered(10));
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 30, 10);
  f.Tree.WMMouseMove({ssLeft}, 32, 11);
  EXPECT_TRUE(f.Tree.TreeStates().Contains(tsDrawSelPending)) << "within the drag threshold";
  f.Tree.WMMouseMove({ssLeft}, 60, 90);
  EXPECT_TRUE(f.Tree.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(f.Selection(), (std::set<uint32_t>{0, 1, 2, 3}));
  f.Tree.WMMouseMove({ssLeft}, 60, 40);
  EXPECT_EQ(f.Selection(), (std::set<uint32_t>{0, 1}));
  f.Tree.WMButtonUp(mbLeft, {}, 60, 40);
  EXPECT_FALSE(f.Tree.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(f.Selection(), (std::set<uint32_t>{0, 1}));
  // Escape stops a band.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 30, 110);
  f.Tree.WMMouseMove({ssLeft}, 60, 200);
  f.Tree.WMKeyDown(VK_ESCAPE, {});
  EXPECT_FALSE(f.Tree.TreeStates().Contains(tsDrawSelecting));
}

TEST(BraxelMouse, CheckBoxPressAndRelease)
{
  TListFixture f(Numbered(3));
  TBxMiscOptions mo = f.Tree.TreeOptions().MiscOptions();
  mo.Include(toCheckSupport);
  f.Tree.TreeOptions().SetMiscOptions(mo);
  PBraxelNode n = f.Row(1);
  f.Tree.SetCheckType(n, ctCheckBox);
  int32_t x = f.Tree.Margin + f.Tree.Indent + 4, y = 25 + 12;
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, x, y);
  EXPECT_EQ(n->CheckState, csUncheckedPressed);
  f.Tree.WMButtonUp(mbLeft, {}, x, y);
  EXPECT_EQ(n->CheckState, csCheckedNormal);
  // Released over another row: the press is undone.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, x, y);
  f.Tree.WMButtonUp(mbLeft, {}, x, 60);
  EXPECT_EQ(n->CheckState, csCheckedNormal);
  // The right button changes nothing.
  f.Tree.WMButtonDown(mbRight, {ssRight}, x, y);
  f.Tree.WMButtonUp(mbRight, {}, x, y);
  EXPECT_EQ(n->CheckState, csCheckedNormal);
  // The space bar presses and releases it too.
  f.Tree.FocusedNode = n;
  f.Tree.WMKeyDown(VK_SPACE, {});
  EXPECT_EQ(n->CheckState, csCheckedPressed);
  f.Tree.WMKeyUp(VK_SPACE, {});
  EXPECT_EQ(n->CheckState, csUncheckedNormal);
}

TEST(BraxelKeyboard, NavigationTable)
{
  TListFixture f(Numbered(30));
  PBraxelNode parent = f.Row(1);
  f.Tree.SetChildCount(parent, 2);
  struct TCase {
    uint16_t Key;
    TShiftState Shift;
    int32_t Focus; // index of the focused top-level row; -1: the first child of row 1
    size_t Selected;
  } cases[] = {
      {VK_DOWN, {}, 0, 1},        {VK_DOWN, {}, 1, 1},        {VK_RIGHT, {}, 1, 1}, // expands
      {VK_RIGHT, {}, -1, 1},      {VK_LEFT, {}, 1, 1},        {VK_LEFT, {}, 1, 1},  // collapses
      {VK_DOWN, {ssShift}, 2, 2}, {VK_DOWN, {ssShift}, 3, 3}, {VK_UP, {ssShift}, 2, 2}, {VK_END, {}, 29, 1},
      {VK_HOME, {}, 0, 1},        {VK_NEXT, {}, 8, 1},        {VK_PRIOR, {}, 0, 1},     {VK_END, {ssShift}, 29, 30},
  };
  for (const TCase& c : cases) {
    f.Tree.WMKeyDown(c.Key, c.Shift);
    if (c.Focus < 0) {
      EXPECT_EQ(f.Tree.FocusedNode, parent->FirstChild) << c.Key;
    } else {
      EXPECT_EQ(f.Focus(), uint32_t(c.Focus)) << c.Key;
    }
    EXPECT_EQ(f.Tree.SelectedCount(), c.Selected) << c.Key;
    if (c.Key == VK_RIGHT && c.Focus == 1) {
      EXPECT_TRUE(f.Tree.Expanded(parent));
    }
  }
  EXPECT_FALSE(f.Tree.Expanded(parent));
  // The focused row is always scrolled into view.
  f.Tree.WMKeyDown(VK_END, {});
  EXPECT_EQ(f.Tree.OffsetY(), 250 - 30 * 25);
  f.Tree.WMKeyDown(VK_A, {ssCtrl});
  EXPECT_EQ(f.Tree.SelectedCount(), 30u);
}

TEST(BraxelKeyboard, IncrementalSearchTable)
{
  TListFixture f({"apple", "banana", "blueberry", "cherry", "cranberry", "date"});
  f.Tree.SetIncrementalSearch(isAll);
  auto type = [&](const char* keys) {
    for (const char* k = keys; *k; ++k) {
      f.Tree.WMKeyDown(*k == 8 ? uint16_t(VK_BACK) : uint16_t(*k), {});
      f.Tree.WMChar(static_cast<char32_t>(*k));
    }
  };
  struct TCase {
    const char* Keys;
    bool Reset; // the search timer ran out before
    uint32_t Focus;
    const char* Text;
  } cases[] = {
      {"b", true, 1, "b"},   {"l", false, 2, "bl"}, {"c", true, 3, "c"},
      {"c", false, 4, "c"},  {"c", false, 3, "c"},  // the same letter cycles and wraps
      {"r", false, 4, "cr"}, {"\b", false, 3, "c"}, // backspace shortens and searches back
      {"x", false, 3, "c"},                         // no match keeps text and focus
      {"d", true, 5, "d"},   {"a", true, 0, "a"},
  };
  for (const TCase& c : cases) {
    if (c.Reset)
      f.Tree.TimerTick(SearchTimer);
    type(c.Keys);
    EXPECT_EQ(f.Focus(), c.Focus) << c.Keys;
    EXPECT_EQ(f.Tree.SearchText(), c.Text) << c.Keys;
    EXPECT_EQ(f.Tree.SelectedCount(), 1u);
  }
  f.Tree.TimerTick(SearchTimer);
  EXPECT_TRUE(f.Tree.SearchText().empty());
  EXPECT_FALSE(f.Tree.TreeStates().Contains(tsIncrementalSearching));
  // Backward search from the focused node.
  f.Tree.IncrementalSearchDirection = sdBackward;
  type("b");
  EXPECT_EQ(f.Focus(), 2u);
}

// Ctrl with the keypad's plus fits the columns, with its minus restores
// their widths; with Shift too they expand and collapse everything
// (toReverseFullExpandHotKey swaps the two).
TEST(BraxelKeyboard, FitAndRestoreKeysTable)
{
  TListFixture f({"a somewhat long row text", "b", "c"});
  for (int i = 0; i < 2; ++i)
    f.Tree.Header().Columns().Add().SetWidth(30);
  f.Tree.SetChildCount(f.Row(1), 1);
  const int32_t fitted = f.Tree.GetMaxColumnWidth(0, false);
  ASSERT_GT(fitted, 30);
  struct TCase {
    uint16_t Key;
    TShiftState Shift;
    bool Reverse;
    int32_t Width; // of column 0 afterwards
    bool Expanded; // row 1
  } cases[] = {
      {VK_ADD, {ssCtrl}, false, fitted, false},           {VK_SUBTRACT, {ssCtrl}, false, 30, false},
      {VK_ADD, {ssCtrl, ssShift}, false, 30, true}, // expands everything
      {VK_SUBTRACT, {ssCtrl, ssShift}, false, 30, false}, {VK_ADD, {ssCtrl, ssShift}, true, fitted, false},
      {VK_SUBTRACT, {ssCtrl, ssShift}, true, 30, false},  {VK_ADD, {ssCtrl}, true, fitted, false},
  };
  for (const TCase& c : cases) {
    TBxMiscOptions mo = f.Tree.TreeOptions().MiscOptions();
    mo.Set(toReverseFullExpandHotKey, c.Reverse);
    f.Tree.TreeOptions().SetMiscOptions(mo);
    f.Tree.WMKeyDown(c.Key, c.Shift);
    EXPECT_EQ(f.Tree.Header().Columns()[0].Width(), c.Width) << c.Key << " " << int(c.Shift.Raw()) << c.Reverse;
    EXPECT_EQ(f.Tree.Expanded(f.Row(1)), c.Expanded) << c.Key << " " << int(c.Shift.Raw()) << c.Reverse;
  }
}

TEST(BraxelReferences, DeletingANodeClearsEveryReferenceToIt)
{
  TListFixture f(Numbered(3));
  PBraxelNode n = f.Row(1);
  f.Tree.HotNode = f.Tree.DropTargetNode = f.Tree.LastSearchNode = f.Tree.CheckNode = f.Tree.HeightTrackNode = n;
  f.Tree.FocusedNode = f.Tree.RangeAnchor = n;
  f.Tree.AddToSelection(n);
  f.Tree.DeleteNode(n);
  for (PBraxelNode p : {f.Tree.HotNode, f.Tree.DropTargetNode, f.Tree.LastSearchNode, f.Tree.CheckNode,
                        f.Tree.HeightTrackNode, f.Tree.FocusedNode, f.Tree.RangeAnchor})
    EXPECT_EQ(p, nullptr);
  EXPECT_EQ(f.Tree.SelectedCount(), 0u);
  // A later move or release touches nothing that is gone.
  f.Tree.WMMouseMove({}, 50, 30);
  f.Tree.WMButtonUp(mbLeft, {}, 50, 30);
}

struct THeaderFixture : TListFixture {
  THeaderFixture() : TListFixture(Numbered(5))
  {
    for (const char* name : {"A", "B", "C"}) {
      TBraxelTreeColumn& c = Tree.Header().Columns().Add();
      c.Text = name;
    }
    for (TColumnIndex i = 0; i < 3; ++i)
      Tree.Header().Columns()[i].SetWidth(60);
    Tree.Header().SetOptions(Tree.Header().Options() + TBxHeaderOptions{hoVisible, hoHeaderClickAutoSort});
  }
  int32_t H() { return Tree.Header().Height(); }
  std::vector<TColumnIndex> Order() { return Tree.Header().Columns().PositionOrder; }
  void Drag(int32_t fromX, int32_t toX)
  {
    Tree.WMButtonDown(mbLeft, {ssLeft}, fromX, 5);
    Tree.WMMouseMove({ssLeft}, toX, 5);
    Tree.WMButtonUp(mbLeft, {}, toX, 5);
  }
};

TEST(BraxelHeaderMouse, ClicksSortAndDragsMoveColumns)
{
  THeaderFixture f;
  TBxHeader& h = f.Tree.Header();
  f.Click(90, 5);
  EXPECT_EQ(h.SortColumn(), 1);
  EXPECT_EQ(h.SortDirection(), sdAscending);
  f.Click(90, 5);
  EXPECT_EQ(h.SortDirection(), sdDescending);
  f.Click(90, 5);
  EXPECT_EQ(h.SortDirection(), sdAscending);
  EXPECT_EQ(f.Selection().size(), 0u) << "header clicks select no rows";
  // A onto the right half of C lands after C; back onto the left half of C before it.
  f.Drag(20, 170);
  EXPECT_EQ(f.Order(), (std::vector<TColumnIndex>{1, 2, 0}));
  f.Drag(150, 70);
  EXPECT_EQ(f.Order(), (std::vector<TColumnIndex>{1, 0, 2})) << "A onto C's left half lands before C";
  // Two pixels are no drag; Escape cancels one.
  f.Drag(20, 22);
  EXPECT_EQ(f.Order(), (std::vector<TColumnIndex>{1, 0, 2}));
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 20, 5);
  f.Tree.WMMouseMove({ssLeft}, 170, 5);
  f.Tree.WMKeyDown(VK_ESCAPE, {});
  f.Tree.WMButtonUp(mbLeft, {}, 170, 5);
  EXPECT_EQ(f.Order(), (std::vector<TColumnIndex>{1, 0, 2}));
  // The splitter right of B (now first) tracks its width.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 60, 5);
  f.Tree.WMMouseMove({ssLeft}, 100, 5);
  f.Tree.WMButtonUp(mbLeft, {}, 100, 5);
  EXPECT_EQ(h.Columns()[1].Width(), 100);
  EXPECT_EQ(h.Columns()[0].Left, 100);
  // Rows below the header are clicked in window coordinates.
  f.Click(50, f.H() + 25 + 5);
  EXPECT_EQ(f.Focus(), 1u);
}

} // namespace

namespace {

struct TCheckColumn : THeaderFixture {
  TCheckColumn()
  {
    TBraxelTreeColumn& c = Tree.Header().Columns()[0];
    c.CheckBox = true;
    c.CheckBoxRectValid = true;
    c.CheckBoxLeft = 2, c.CheckBoxTop = 2, c.CheckBoxWidth = 14, c.CheckBoxHeight = 14;
  }
};

} // namespace

// A left click on a column's check box moves it to the next state of its
// check type, and does not sort.
TEST(BraxelHeaderMouse, ColumnCheckBoxesCycleByTheirCheckType)
{
  struct TCase {
    TCheckType Type;
    std::vector<TCheckState> States; // after each click
  } cases[] = {
      {ctCheckBox, {csCheckedNormal, csUncheckedNormal, csCheckedNormal}},
      {ctTriStateCheckBox, {csCheckedNormal, csMixedNormal, csUncheckedNormal}},
      {ctRadioButton, {csCheckedNormal, csCheckedNormal}},
  };
  for (const TCase& c : cases) {
    TCheckColumn f;
    TBraxelTreeColumn& col = f.Tree.Header().Columns()[0];
    col.CheckType = c.Type;
    std::vector<TCheckState> seen;
    for (size_t i = 0; i < c.States.size(); ++i) {
      f.Click(8, 8);
      seen.push_back(col.CheckState);
    }
    EXPECT_EQ(seen, c.States) << int(c.Type);
    EXPECT_EQ(f.Tree.Header().SortColumn(), NoColumn);
  }
}

// Dragging a splitter: the application sees the start and every move and
// may move the track point or refuse; it decides where a splitter is; a
// double click fits the column unless it refuses. With hoAutoResize the
// splitter of the auto-size column moves its neighbour instead.
TEST(BraxelHeaderMouse, SplitterEventsAndTheAutoSizeNeighbour)
{
  THeaderFixture f;
  TBxHeader& h = f.Tree.Header();
  std::vector<std::string> log;
  h.OnBeforeColumnWidthTracking = [&](TBxHeader*, TColumnIndex c, TShiftState) {
    log.push_back("start " + std::to_string(c));
  };
  bool refuse = false;
  h.OnColumnWidthTracking = [&](TBxHeader*, TColumnIndex c, TShiftState, TBxPoint& track, TBxPoint p, bool& allowed) {
    log.push_back("track " + std::to_string(c) + " at " + std::to_string(p.X));
    track.X = 10; // the column starts 10 px further right
    allowed = !refuse;
  };
  auto drag = [&](int32_t from, int32_t to) {
    f.Tree.WMButtonDown(mbLeft, {ssLeft}, from, 5);
    f.Tree.WMMouseMove({ssLeft}, to, 5);
    f.Tree.WMButtonUp(mbLeft, {}, to, 5);
  };
  drag(60, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"start 0", "track 0 at 100"}));
  EXPECT_EQ(h.Columns()[0].Width(), 90);
  refuse = true;
  drag(90, 130);
  EXPECT_EQ(h.Columns()[0].Width(), 90) << "refused";
  refuse = false;
  // No splitter where the application says so.
  h.OnCanSplitterResizeColumn = [](TBxHeader*, TBxPoint, TColumnIndex c, bool& allowed) { allowed = c != 0; };
  log.clear();
  drag(90, 130);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(h.Columns()[0].Width(), 90);
  h.OnCanSplitterResizeColumn = nullptr;
  // Double clicks on a splitter fit the column (with hoDblClickResize).
  h.SetOptions(h.Options() + TBxHeaderOptions{hoDblClickResize});
  bool allowFit = false;
  h.OnColumnWidthDblClickResize = [&](TBxHeader*, TColumnIndex c, TShiftState, TBxPoint, bool& allowed) {
    log.push_back("fit " + std::to_string(c));
    allowed = allowFit;
  };
  log.clear();
  f.Tree.WMButtonDblClick(mbLeft, {ssLeft}, 90, 5);
  EXPECT_EQ(h.Columns()[0].Width(), 90) << "refused";
  allowFit = true;
  f.Tree.WMButtonDblClick(mbLeft, {ssLeft}, 90, 5);
  EXPECT_EQ(h.Columns()[0].Width(), f.Tree.GetMaxColumnWidth(0, false));
  EXPECT_EQ(log, (std::vector<std::string>{"fit 0", "fit 0"}));
  // The auto-size column's splitter: the column behind it gives way.
  h.OnColumnWidthTracking = nullptr;
  for (TColumnIndex i = 0; i < 3; ++i)
    h.Columns()[i].SetWidth(60);
  h.SetAutoSizeIndex(1);
  h.SetOptions(h.Options() + TBxHeaderOptions{hoAutoResize});
  EXPECT_EQ(h.Columns()[1].Width(), 200 - 120);
  drag(140, 150); // B's right edge 10 px further
  EXPECT_EQ(h.Columns()[1].Width(), 90);
  EXPECT_EQ(h.Columns()[2].Width(), 50);
  // The pointer over the header is reported.
  std::vector<int32_t> moves;
  h.OnHeaderMouseMove = [&](TBxHeader*, TShiftState, int32_t x, int32_t) { moves.push_back(x); };
  f.Tree.WMMouseMove({}, 33, 5);
  f.Tree.WMMouseMove({}, 33, f.H() + 30); // over the rows: not the header's
  EXPECT_EQ(moves, (std::vector<int32_t>{33}));
}

// Right to left, a column's splitter is its left edge and the width grows
// towards the left.
TEST(BraxelHeaderMouse, RightToLeftSplitters)
{
  THeaderFixture f;
  TBxHeader& h = f.Tree.Header();
  f.Tree.RightToLeft = true;
  // Position order A B C from the left, ending at the right edge of the
  // 200 px window: C's left edge is at 140.
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 140, 5);
  f.Tree.WMMouseMove({ssLeft}, 120, 5);
  f.Tree.WMButtonUp(mbLeft, {}, 120, 5);
  EXPECT_EQ(h.Columns()[2].Width(), 80);
}

// Row splitters in fixed columns: the application decides where one is,
// sees each move of a drag and may refuse it, and may refuse the double
// click that resets a row's height.
TEST(BraxelMouse, RowSplitterEvents)
{
  THeaderFixture f;
  TBxMiscOptions mo = f.Tree.TreeOptions().MiscOptions();
  mo.Include(toNodeHeightResize);
  mo.Include(toNodeHeightDblClickResize);
  f.Tree.TreeOptions().SetMiscOptions(mo);
  f.Tree.Header().Columns()[0].SetOptions(f.Tree.Header().Columns()[0].Options + TBxColumnOptions{coFixed});
  const int32_t split = f.H() + 25 - 1; // the lower edge of row 0
  bool canSplit = false;
  f.Tree.OnCanSplitterResizeNode = [&](TBaseBraxelTree*, TBxPoint, PBraxelNode n, TColumnIndex c, bool& allowed) {
    allowed = allowed && canSplit && n->Index == 0 && c == 0;
  };
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 20, split);
  f.Tree.WMMouseMove({ssLeft}, 20, split + 15);
  f.Tree.WMButtonUp(mbLeft, {}, 20, split + 15);
  EXPECT_EQ(f.Tree.NodeHeight(f.Row(0)), 25u) << "no splitter there";
  canSplit = true;
  std::vector<int32_t> tracked;
  bool allowMove = true;
  f.Tree.OnNodeHeightTracking = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TShiftState, TBxPoint&, TBxPoint p,
                                    bool& allowed) {
    tracked.push_back(p.Y);
    allowed = allowMove && n->Index == 0;
  };
  f.Tree.WMButtonDown(mbLeft, {ssLeft}, 20, split);
  f.Tree.WMMouseMove({ssLeft}, 20, split + 15);
  allowMove = false;
  f.Tree.WMMouseMove({ssLeft}, 20, split + 40);
  f.Tree.WMButtonUp(mbLeft, {}, 20, split + 40);
  EXPECT_EQ(f.Tree.NodeHeight(f.Row(0)), 39u) << "the refused move keeps the height of the one before";
  EXPECT_EQ(tracked, (std::vector<int32_t>{split + 15, split + 40}));
  bool allowReset = false;
  int resets = 0;
  f.Tree.OnNodeHeightDblClickResize = [&](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TShiftState, TBxPoint,
                                          bool& allowed) {
    ++resets;
    allowed = allowReset;
  };
  const int32_t lower = f.H() + 39 - 1;
  f.Tree.WMButtonDblClick(mbLeft, {ssLeft}, 20, lower);
  EXPECT_EQ(f.Tree.NodeHeight(f.Row(0)), 39u);
  allowReset = true;
  f.Tree.WMButtonDblClick(mbLeft, {ssLeft}, 20, lower);
  EXPECT_EQ(f.Tree.NodeHeight(f.Row(0)), 25u);
  EXPECT_EQ(resets, 2);
}
