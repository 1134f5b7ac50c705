// Where a node's cells and texts lie in the window, the margins a program
// keeps inside cells, the height a wrapped cell text needs, and which strip
// of the window a column repaints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "BraxelTestSupport.h"
#include "Vantrel/canvas/Vantrel.Canvas.Recording.h"

namespace {

// Records the window rectangles it is asked to repaint.
class TRectTree : public TCustomBraxelStringTree {
public:
  std::vector<TBxRect> Repainted;
  int WholeRepaints = 0;

protected:
  void InvalidateWindowRect(const TBxRect& r) override { Repainted.push_back(r); }
  void Invalidate() override { ++WholeRepaints; }
};

// Three columns (60, 100, 80 px) in a 300 x 200 window; rows of 25 px; the
// second top-level node has two children, expanded.
struct TGeometry {
  TVantrelRecordingCanvas Rec;
  TRectTree Tree;
  std::string Text = "abcd";
  PBraxelNode A = nullptr, B = nullptr, Kid = nullptr;
  TGeometry()
  {
    braxeltest::NoAutoSort(Tree);
    Tree.SetPaintCanvas(&Rec);
    Tree.SetClientSize(300, 200);
    for (int w : {60, 100, 80})
      Tree.Header().Columns().Add().SetWidth(w);
    Tree.OnGetText = [this](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTextType, std::string& t) { t = Text; };
    A = Tree.AddChild(nullptr);
    B = Tree.AddChild(nullptr);
    Kid = Tree.AddChild(B);
    Tree.AddChild(B);
    Tree.SetExpanded(B, true);
    Tree.Repainted.clear();
  }
  int32_t TextWidth() { return Tree.DoGetNodeWidth(A, 0); }
  int32_t LineHeight() { return static_cast<int32_t>(std::lround(Tree.MeasureCanvas().TextHeight())); }
};

TEST(BraxelGeometry, DisplayRectOfRowsCellsAndTexts)
{
  TGeometry g;
  TRectTree& t = g.Tree;
  const int32_t indent = t.Indent, margin = t.Margin, w = g.TextWidth();
  ASSERT_GT(w, 0);
  // Whole cells: the column's bounds, rows one under the other.
  EXPECT_EQ(t.GetDisplayRect(g.B, 1, false), TBxRect::Make(60, 25, 160, 50));
  EXPECT_EQ(t.GetDisplayRect(g.Kid, 2, false), TBxRect::Make(160, 50, 240, 75));
  // The text of the main column starts after the indentation (one level
  // more for the child, and one for the root lines) and the margin.
  EXPECT_EQ(t.GetDisplayRect(g.A, 0, true), TBxRect::Make(indent + margin, 0, indent + margin + w, 25));
  EXPECT_EQ(t.GetDisplayRect(g.Kid, 0, true).Left, 2 * indent + margin);
  // Other columns are not indented; a right-aligned text hugs the right edge.
  t.Header().Columns()[2].Alignment = taRightJustify;
  EXPECT_EQ(t.GetDisplayRect(g.A, 2, true), TBxRect::Make(240 - w, 0, 240, 25));
  // A text wider than its cell is clipped to it unless asked otherwise.
  g.Text = std::string(40, 'x');
  t.FontChanged();
  TBxRect clipped = t.GetDisplayRect(g.A, 1, true), open = t.GetDisplayRect(g.A, 1, true, true);
  EXPECT_EQ(clipped, TBxRect::Make(60 + margin, 0, 160, 25));
  EXPECT_EQ(open.Left, 60 + margin);
  EXPECT_EQ(open.Width(), g.TextWidth());
  // Scrolled down by one row and with the header shown.
  t.SetClientSize(300, 60);
  t.SetOffsetY(-25);
  TBxHeaderOptions ho = t.Header().Options();
  ho.Include(hoVisible);
  t.Header().SetOptions(ho);
  EXPECT_EQ(t.GetDisplayRect(g.B, 1, false), TBxRect::Make(60, t.Header().Height(), 160, t.Header().Height() + 25));
  // No row, no rectangle.
  t.SetExpanded(g.B, false);
  EXPECT_TRUE(t.GetDisplayRect(g.Kid, 0, false).Empty());
  EXPECT_TRUE(t.GetDisplayRect(nullptr, 0, false).Empty());
}

TEST(BraxelGeometry, CellContentMarginsFromTheBeforeCellPaintHandler)
{
  TGeometry g;
  EXPECT_EQ(g.Tree.GetCellContentMargin(g.A, 1, 0).X, 0) << "no handler, no margin";
  std::vector<TBxCellPaintMode> modes;
  g.Tree.OnBeforeCellPaint = [&](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex,
                                 TBxCellPaintMode mode, const TBxRect& cell, TBxRect& content) {
    modes.push_back(mode);
    content = TBxRect::Make(cell.Left + 3, cell.Top + 2, cell.Right - 5, cell.Bottom - 4);
  };
  struct TCase {
    int Kind;
    int32_t X, Y;
  } cases[] = {{0, 8, 6}, {1, 3, 2}, {2, 5, 4}};
  for (const TCase& c : cases) {
    TBxPoint p = g.Tree.GetCellContentMargin(g.A, 1, c.Kind);
    EXPECT_EQ(p.X, c.X) << c.Kind;
    EXPECT_EQ(p.Y, c.Y) << c.Kind;
  }
  EXPECT_EQ(modes, std::vector<TBxCellPaintMode>(3, cpmGetContentMargin));
  // The text box of a cell can take them into account.
  TBxRect plain = g.Tree.GetDisplayRect(g.A, 1, true);
  TBxRect kept = g.Tree.GetDisplayRect(g.A, 1, true, false, true);
  EXPECT_EQ(kept.Left, plain.Left + 3);
  EXPECT_EQ(kept.Top, plain.Top + 2);
  EXPECT_EQ(kept.Bottom, plain.Bottom - 4);
}

TEST(BraxelGeometry, ColumnStripsRepaintWhenTheFocusedColumnMoves)
{
  TGeometry g;
  g.Tree.FocusedColumn = 0;
  g.Tree.SetFocusedColumn(2);
  EXPECT_EQ(g.Tree.Repainted, (std::vector<TBxRect>{TBxRect::Make(0, 0, 60, 200), TBxRect::Make(160, 0, 240, 200)}));
  // Scrolled sideways, below a visible header.
  TBxHeaderOptions ho = g.Tree.Header().Options();
  ho.Include(hoVisible);
  g.Tree.Header().SetOptions(ho);
  g.Tree.SetClientSize(200, 200);
  g.Tree.RangeX = 240;
  g.Tree.SetOffsetX(-30);
  g.Tree.Repainted.clear();
  g.Tree.InvalidateColumn(1);
  int32_t h = g.Tree.Header().Height();
  EXPECT_EQ(g.Tree.Repainted, std::vector<TBxRect>{TBxRect::Make(30, h, 130, h + 200)});
  // Nothing inside an update, nothing for a column that does not exist.
  g.Tree.Repainted.clear();
  g.Tree.BeginUpdate();
  g.Tree.InvalidateColumn(1);
  g.Tree.EndUpdate();
  g.Tree.InvalidateColumn(7);
  g.Tree.InvalidateColumn(NoColumn);
  EXPECT_TRUE(g.Tree.Repainted.empty());
}

TEST(BraxelGeometry, TextInfoAndWrappedHeight)
{
  TGeometry g;
  g.Tree.OnPaintText = [](TBaseBraxelTree*, TVantrelDrawingCanvas& canvas, PBraxelNode, TColumnIndex, TBxTextType) {
    canvas.Font.Style |= fsBold;
  };
  TBxFont font = g.Tree.Font;
  font.Size = g.Tree.Font.Size + 7; // what the caller passes in is not the start
  TBxRect r;
  std::string text;
  g.Tree.GetTextInfo(g.A, 1, font, r, text);
  EXPECT_TRUE(font == g.Tree.HintFont(g.A, 1)) << "the tree's font as painting changes it";
  EXPECT_EQ(text, "abcd");
  EXPECT_TRUE(font.Style & fsBold) << "the font painting would use comes back";
  int32_t line = g.LineHeight();
  ASSERT_GT(line, 0);
  ASSERT_LT(line, 25);
  EXPECT_EQ(r.Height(), line) << "shrunk to one line around the row's middle";
  EXPECT_EQ(r.Top, (25 - line) / 2);
  EXPECT_EQ(r.Left, 60 + g.Tree.Margin);
  // The base tree knows no text.
  TBaseBraxelTree plain;
  plain.GetTextInfo(nullptr, 0, font, r, text);
  EXPECT_TRUE(text.empty() && r.Empty());
  EXPECT_TRUE(font == plain.Font) << "the tree's own font";

  // Wrapped to the 100 px column, a long text takes several lines.
  g.Tree.OnPaintText = nullptr;
  std::string words;
  for (int i = 0; i < 12; ++i)
    words += "word ";
  int32_t one = g.Tree.ComputeNodeHeight(nullptr, g.A, 1, "word");
  int32_t many = g.Tree.ComputeNodeHeight(nullptr, g.A, 1, words);
  EXPECT_EQ(one, line);
  EXPECT_GE(many, 3 * line);
  EXPECT_EQ(many % line, 0);
  // A wider column needs fewer lines; the grid line adds a pixel.
  g.Tree.Header().Columns()[1].SetWidth(280);
  EXPECT_LT(g.Tree.ComputeNodeHeight(nullptr, g.A, 1, words), many);
  TBxPaintOptions po = g.Tree.TreeOptions().PaintOptions();
  po.Include(toShowHorzGridLines);
  g.Tree.TreeOptions().SetPaintOptions(po);
  EXPECT_EQ(g.Tree.ComputeNodeHeight(nullptr, g.A, 1, "word"), line + 1);
  EXPECT_EQ(g.Tree.ComputeNodeHeight(nullptr, g.A, 1), line + 1) << "an empty text asks for the cell's";
}

TEST(BraxelGeometry, ColumnsScrollIntoViewBesideTheFixedArea)
{
  TRectTree tree;
  tree.SetClientSize(200, 100);
  for (int w : {60, 100, 100, 100})
    tree.Header().Columns().Add().SetWidth(w);
  tree.Header().Columns()[0].Options.Include(coFixed);
  tree.RangeX = 360;
  tree.SetRootNodeCount(2);
  struct TStep {
    TColumnIndex Column;
    bool Centre;
    int32_t WantOffset;
  } steps[] = {
      {3, false, -160},                  // the right edge comes in at the window's right
      {1, false, 0},                     // the left edge comes out from under the fixed column
      {2, false, -60},  {2, false, -60}, // shown already: no move
      {0, false, -60},                   // a fixed column never needs one
      {2, true, -80},                    // centred in what the fixed column leaves
  };
  for (const TStep& s : steps) {
    EXPECT_TRUE(tree.ScrollIntoView(s.Column, s.Centre));
    EXPECT_EQ(tree.OffsetX(), s.WantOffset) << s.Column << " " << s.Centre;
  }
  EXPECT_FALSE(tree.ScrollIntoView(TColumnIndex(9), false));
  // Focusing a column of the focused row brings it into view.
  tree.SetFocused(tree.GetFirst());
  tree.SetFocusedColumn(3);
  EXPECT_EQ(tree.OffsetX(), -160);
}

} // namespace

namespace {

// A window whose horizontal bar is hidden now and 17 px high when it shows.
class TBarTree : public TCustomBraxelStringTree {
public:
  bool BarShown = false;

protected:
  bool HorizontalScrollBarShown() const override { return BarShown; }
  int32_t HorizontalScrollBarHeight() const override { return 17; }
};

TEST(BraxelGeometry, ScrollingDownLeavesRoomForTheHorizontalBarAboutToShow)
{
  struct TCase {
    bool Columns, BarShown;
    int64_t RangeX;
    int32_t WantOffset; // of row 9 (rows 225..250) in a 100 px high window
  } cases[] = {
      {false, false, 400, -150 - 17}, // wider content, bar still hidden: room for it
      {false, true, 400, -150},       // the bar already takes its place
      {false, false, 100, -150},      // the content fits: no bar will come
      {true, false, 400, -150},       // with columns the header keeps the range
  };
  for (const TCase& c : cases) {
    TBarTree tree;
    tree.SetClientSize(100, 100);
    if (c.Columns)
      tree.Header().Columns().Add().SetWidth(400);
    tree.BarShown = c.BarShown;
    tree.SetRootNodeCount(20);
    tree.RangeX = c.RangeX;
    PBraxelNode row = tree.GetFirst();
    for (int i = 0; i < 9; ++i)
      row = tree.GetNextSibling(row);
    EXPECT_TRUE(tree.ScrollIntoView(row, false, false));
    EXPECT_EQ(tree.OffsetY(), c.WantOffset) << c.Columns << c.BarShown << c.RangeX;
  }
}

} // namespace

namespace {

TEST(BraxelGeometry, HeaderRepaintsOneColumnOrItsStripToTheBorder)
{
  struct TCase {
    TColumnIndex Column;
    bool Expand, FullRepaint, RightToLeft;
    int32_t Left, Right; // in the 300 px window, scrolled 30 px
  } cases[] = {
      {0, false, false, false, 0, 60},   // the fixed column stays put
      {1, false, false, false, 30, 130}, // a scrolled column moves with the rows
      {1, true, false, false, 30, 300},  // widened to the right edge
      {1, true, false, true, 0, 130},    // right-to-left: to the left edge
      {1, true, true, false, 0, 300},    // full repaint: the whole width
      {NoColumn, false, false, false, 0, 300},
  };
  for (const TCase& c : cases) {
    TRectTree tree;
    tree.SetClientSize(300, 200);
    for (int w : {60, 100, 200})
      tree.Header().Columns().Add().SetWidth(w);
    tree.Header().Columns()[0].Options.Include(coFixed);
    TBxHeaderOptions ho = tree.Header().Options();
    ho.Include(hoVisible);
    if (c.FullRepaint)
      ho.Include(hoFullRepaintOnResize);
    tree.Header().SetOptions(ho);
    tree.RightToLeft = c.RightToLeft;
    tree.RangeX = 360;
    tree.SetOffsetX(-30);
    std::vector<TBxRect> parts;
    tree.Header().OnInvalidateRect = [&](const TBxRect& r) { parts.push_back(r); };
    tree.Header().Invalidate(c.Column, c.Expand);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].Left, c.Left) << c.Column << c.Expand << c.FullRepaint << c.RightToLeft;
    EXPECT_EQ(parts[0].Right, c.Right) << c.Column << c.Expand << c.FullRepaint << c.RightToLeft;
    EXPECT_EQ(parts[0].Top, 0);
    EXPECT_EQ(parts[0].Bottom, tree.Header().Height());
  }
  // Hidden header: nothing; hovering repaints the cells that change only.
  TRectTree tree;
  tree.SetClientSize(300, 200);
  for (int w : {60, 100, 200})
    tree.Header().Columns().Add().SetWidth(w);
  std::vector<TBxRect> parts;
  tree.Header().OnInvalidateRect = [&](const TBxRect& r) { parts.push_back(r); };
  tree.Header().Invalidate(1);
  EXPECT_TRUE(parts.empty());
  TBxHeaderOptions ho = tree.Header().Options();
  ho.Include(hoVisible);
  tree.Header().SetOptions(ho);
  parts.clear();
  tree.Header().HandleMouseMove({}, 70, 5);
  tree.Header().HandleMouseMove({}, 170, 5);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].Left, 60);  // column 1 gains the hover
  EXPECT_EQ(parts[1].Left, 60);  // then loses it
  EXPECT_EQ(parts[2].Left, 160); // to column 2
  EXPECT_EQ(parts[2].Right, 360);
}

} // namespace

namespace {

TEST(BraxelGeometry, HintPlacementByReadingOrder)
{
  // A tree from x 100 to 400 on screen; the cut text ends at 250.
  struct TCase {
    int32_t X, Width;
    bool Tooltip, RightToLeft;
    int32_t WantX;
  } cases[] = {
      {80, 50, true, false, 100},   // never left of the tree
      {150, 50, false, false, 150}, // inside: as asked
      {90, 300, true, false, 90},   // as wide as the tree: stays
      {120, 60, true, true, 190},   // right-to-left tooltip ends at the text's end
      {300, 100, false, true, 220}, // another hint ends near the pointer
  };
  for (const TCase& c : cases) {
    TBxPoint p = TBaseBraxelTree::PlaceHint(TBxPoint{c.X, 7}, c.Width, c.Tooltip, c.RightToLeft, 100, 300, 250);
    EXPECT_EQ(p.X, c.WantX) << c.X << " " << c.Width << c.Tooltip << c.RightToLeft;
    EXPECT_EQ(p.Y, 7);
  }
}

} // namespace

namespace {

// Without columns the tree is as wide as the widest row in view: its
// indent, pictures and text, and the margin.
TEST(BraxelGeometry, TheWidestRowInViewIsTheWidthWithoutColumns)
{
  TCustomBraxelStringTree tree;
  braxeltest::NoAutoSort(tree);
  tree.SetClientSize(100, 50); // two rows in view
  std::vector<std::string> texts{"a", "a longer row", "short", "the longest row of all of them"};
  tree.OnGetText = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& t) {
    t = tree.GetNodeLevel(n) > 0 ? "child" : texts[n->Index];
  };
  tree.SetRootNodeCount(4);
  auto need = [&](PBraxelNode n) {
    return static_cast<int32_t>(tree.GetNodeLevel(n) + 1) * tree.Indent + tree.DoGetNodeWidth(n, NoColumn) +
           tree.Margin;
  };
  PBraxelNode second = tree.GetFirst()->NextSibling;
  EXPECT_EQ(tree.GetMaxRightExtend(), need(second)) << "the last row is below the view";
  tree.SetOffsetY(-50);
  EXPECT_EQ(tree.GetMaxRightExtend(), need(tree.RootNode()->LastChild));
  TBxImageList images(16, 16);
  images.Add(TBytes(16 * 16 * 4, 0));
  tree.Images = &images;
  EXPECT_EQ(tree.GetMaxRightExtend(), need(tree.RootNode()->LastChild) + 16 + 2);
}

} // namespace
