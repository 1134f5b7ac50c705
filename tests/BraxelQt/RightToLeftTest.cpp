// The tree in a right-to-left window, as a user meets it: the columns and
// everything in a cell laid out from the right edge, clicks that find what
// is painted there, sideways scrolling that starts at the right, the header
// sorting and sizing there; rows as tall as a large font needs; and the
// fixed columns' edge that can be dragged over the rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <map>
#include <memory>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"
#include "BraxelQt/TreeTestApp.h"

namespace {

QApplication& App()
{
  return braxelqttest::App("test_BraxelQt");
}

void Pump(int ms = 0)
{
  braxelqttest::Pump(App(), ms);
}

const QColor Window(255, 255, 255);

std::unique_ptr<TBraxelStringTree> MakeTree(uint32_t rows, std::vector<int32_t> widths, bool rightToLeft)
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  QPalette p = tree->palette();
  p.setColor(QPalette::Base, Window);
  tree->setPalette(p);
  TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  ao.Include(toAutoBidiColumnOrdering);
  tree->TreeOptions().SetAutoOptions(ao);
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, auto, std::string& text) {
    text = (c > 0 ? "detail " : "device ") + std::to_string(n->Index);
  };
  for (int32_t w : widths)
    tree->Header().Columns().Add().SetWidth(w);
  tree->resize(300, 200);
  tree->SetRootNodeCount(rows);
  tree->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  tree->show();
  Pump();
  return tree;
}

void Send(TBraxelStringTree& tree, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
  QMouseEvent e(type, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &e);
}

void Drag(TBraxelStringTree& tree, QPoint from, QPoint to)
{
  Send(tree, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Send(tree, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Send(tree, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void Click(TBraxelStringTree& tree, QPoint pos)
{
  Drag(tree, pos, pos);
}

// The left and right ends (inclusive) of what is painted in a row between
// two window x, or (-1, -1) when nothing is.
std::pair<int, int> InkExtent(TBraxelStringTree& tree, int left, int right, int top, int bottom)
{
  QImage shot = tree.viewport()->grab().toImage();
  int first = -1, last = -1;
  for (int x = left; x < right; ++x)
    for (int y = top; y < bottom; ++y)
      if (shot.pixelColor(x, y) != Window) {
        if (first < 0)
          first = x;
        last = x;
        break;
      }
  return {first, last};
}

// Each part of the main cell, painted alone, lands where the left-to-right
// one lands seen in a mirror: the column at the window's right edge, the
// button in the indentation at its right, the check box and the text left
// of it.
TEST(GuiBraxelRightToLeft, CellPartsArePaintedFromTheRightEdge)
{
  struct TCase {
    const char* Part;
    TBxPaintOptions Paint;
    bool Check, Text;
  } cases[] = {
      {"button", {toShowButtons, toShowRoot}, false, false},
      {"tree lines", {toShowTreeLines, toShowRoot, toShowRootTreeLines}, false, false},
      {"check box", {toShowRoot}, true, false},
      {"text", {toShowRoot}, false, true},
  };
  for (const TCase& c : cases) {
    int width = 0;
    std::pair<int, int> extent[2];
    for (bool rtl : {false, true}) {
      auto tree = MakeTree(2, {120, 80}, rtl);
      tree->Header().SetMainColumn(0);
      tree->TreeOptions().SetPaintOptions(c.Paint);
      if (c.Check) {
        TBxMiscOptions mo = tree->TreeOptions().MiscOptions();
        mo.Include(toCheckSupport);
        tree->TreeOptions().SetMiscOptions(mo);
        tree->SetCheckType(tree->GetFirst(), ctCheckBox);
      }
      const bool text = c.Text;
      tree->OnGetText = [text](TBaseBraxelTree*, PBraxelNode n, TColumnIndex col, auto, std::string& s) {
        s = col == 0 && text ? "device " + std::to_string(n->Index) : "";
      };
      tree->SetChildCount(tree->GetFirst(), 1);
      tree->viewport()->update();
      Pump();
      const TBxHeader& header = tree->Header();
      EXPECT_EQ(header.Columns().PositionOrder,
                rtl ? (std::vector<TColumnIndex>{1, 0}) : (std::vector<TColumnIndex>{0, 1}));
      int32_t l = 0, r = 0;
      header.Columns().GetColumnBounds(0, l, r);
      width = r - l;
      ASSERT_EQ(width, 120);
      if (rtl)
        EXPECT_EQ(r, tree->viewport()->width()) << "the first column ends at the right edge";
      else
        EXPECT_EQ(l, 0);
      auto ink = InkExtent(*tree, l, r, 0, 25);
      ASSERT_GE(ink.first, 0) << c.Part << (rtl ? " right to left" : "");
      extent[rtl] = {ink.first - l, ink.second - l};
    }
    // Mirrored within the cell (a pixel either way for smoothing and glyph shapes).
    EXPECT_NEAR(extent[1].first, width - 1 - extent[0].second, 2) << c.Part;
    EXPECT_NEAR(extent[1].second, width - 1 - extent[0].first, 2) << c.Part;
  }
}

// What a point hits is what is painted there, counted from the right edge;
// a click on the button opens the row and one on the box checks it.
TEST(GuiBraxelRightToLeft, ClicksHitWhatIsPaintedThere)
{
  auto tree = MakeTree(3, {100, 100}, true);
  TBxMiscOptions mo = tree->TreeOptions().MiscOptions();
  mo.Include(toCheckSupport);
  tree->TreeOptions().SetMiscOptions(mo);
  PBraxelNode first = tree->GetFirst();
  tree->SetCheckType(first, ctCheckBox);
  tree->SetChildCount(first, 2);
  Pump();
  const int w = tree->viewport()->width();
  const int indent = tree->Indent, margin = tree->Margin;
  struct TCase {
    int FromRight;
    THitPosition Want;
    TColumnIndex Column;
  } cases[] = {
      {indent / 2, hiOnItemButton, 0},
      {indent + margin + 8, hiOnItemCheckbox, 0},
      {indent + margin + 18 + 10, hiOnItemLabel, 0},
      {100 + 10, hiOnItemLabel, 1},         // the detail text ends at the right
      {100 + 95, hiOnItemLeft, 1},          // ... and leaves room at the left
      {200 + 10, hiNowhere, InvalidColumn}, // left of the columns
  };
  for (const TCase& c : cases) {
    THitInfo hi;
    tree->GetHitInfoAt(w - c.FromRight, 12, true, hi);
    EXPECT_TRUE(hi.HitPositions.Contains(c.Want)) << c.FromRight;
    EXPECT_EQ(hi.HitColumn, c.Column) << c.FromRight;
  }
  Click(*tree, QPoint(w - indent / 2, 12));
  EXPECT_TRUE(tree->Expanded(first));
  Click(*tree, QPoint(w - indent - margin - 8, 12));
  EXPECT_EQ(first->CheckState, csCheckedNormal);
}

// Wider than the window, the list starts at its right end with the bar at
// its start; the bar and the wheel move it the way the user points, and
// the header sorts and sizes the column under the pointer.
TEST(GuiBraxelRightToLeft, ScrollsFromTheRightSortsAndSizes)
{
  for (bool rtl : {false, true}) {
    auto tree = MakeTree(3, {200, 200, 200}, rtl);
    tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible, hoHeaderClickAutoSort});
    // Each row keeps its number through sorting.
    std::map<PBraxelNode, int> number;
    for (PBraxelNode n = tree->GetFirst(); n; n = tree->GetNextSibling(n))
      number[n] = static_cast<int>(number.size());
    tree->OnGetText = [&number](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, auto, std::string& text) {
      text = (c > 0 ? "detail " : "device ") + std::to_string(number[n]);
    };
    tree->OnCompareNodes = [&number](TBaseBraxelTree*, PBraxelNode a, PBraxelNode b, TColumnIndex, int32_t& result) {
      result = number[a] - number[b];
    };
    Pump();
    const int w = tree->viewport()->width();
    TBraxelTreeColumns& cols = tree->Header().Columns();
    int32_t l = 0, r = 0;
    cols.GetColumnBounds(0, l, r);
    EXPECT_EQ(rtl ? r : l, rtl ? w : 0) << "the first column shows first";
    QScrollBar* bar = tree->horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(tree->EffectiveOffsetX(), rtl ? 600 - w : 0);
    // The bar's far end shows the other end of the list.
    bar->setValue(bar->maximum());
    Pump();
    cols.GetColumnBounds(2, l, r);
    EXPECT_EQ(rtl ? l : r, rtl ? 0 : w) << "the last column shows at the far end";
    EXPECT_EQ(tree->EffectiveOffsetX(), rtl ? 0 : 600 - w);
    // From the right end, the wheel away from the user (Shift: sideways)
    // moves the picture right, whatever the reading order.
    bar->setValue(rtl ? 0 : bar->maximum());
    Pump();
    cols.GetColumnBounds(1, l, r);
    const int32_t before = l;
    QPointF at(50, 50);
    QWheelEvent wheel(at, tree->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ShiftModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(tree->viewport(), &wheel);
    cols.GetColumnBounds(1, l, r);
    EXPECT_GT(l, before) << (rtl ? "right to left" : "left to right");
    bar->setValue(0);
    Pump();
    // A click on the first column's header sorts by it, a second turns the order.
    const int firstX = rtl ? w - 100 : 100;
    Click(*tree, QPoint(firstX, 5));
    EXPECT_EQ(tree->Header().SortColumn(), 0);
    Click(*tree, QPoint(firstX, 5));
    EXPECT_EQ(number[tree->GetFirst()], 2) << "descending";
    // Its splitter is the edge towards the other columns; dragging it out widens it.
    const int edge = rtl ? w - 200 : 200;
    Drag(*tree, QPoint(edge, 5), QPoint(rtl ? edge - 30 : edge + 30, 5));
    EXPECT_EQ(cols[0].Width(), 230);
    // The last column scrolled into view from the start shows whole.
    tree->SetOffsetX(0);
    EXPECT_TRUE(tree->ScrollIntoView(2, false));
    cols.GetColumnBounds(2, l, r);
    EXPECT_GE(l, 0);
    EXPECT_LE(r, w);
    // In a window wider than the list the first column keeps its edge.
    tree->resize(900, 200);
    Pump();
    cols.GetColumnBounds(0, l, r);
    EXPECT_EQ(rtl ? r : l, rtl ? tree->viewport()->width() : 0);
    EXPECT_FALSE(bar->isVisible());
  }
}

// A font taller than the rows makes the rows as tall as "Tg" in it, unless
// the tree is told not to follow scaling: one set on the list, or the
// application's (the desktop's) that a new list starts with.
TEST(GuiBraxelRowHeight, ALargeFontRaisesTheRowHeight)
{
  struct TCase {
    int PixelSize;
    bool AutoChangeScale, Application;
    bool Raised;
  } cases[] = {{11, true, false, false}, {40, true, false, true}, {40, false, false, false}, {40, true, true, true}};
  for (const TCase& c : cases) {
    const QFont before = App().font();
    QFont f = before;
    f.setPixelSize(c.PixelSize);
    if (c.Application)
      QApplication::setFont(f);
    auto tree = MakeTree(0, {}, false);
    TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
    ao.Set(toAutoChangeScale, c.AutoChangeScale);
    tree->TreeOptions().SetAutoOptions(ao);
    if (!c.Application)
      tree->setFont(f);
    Pump();
    QApplication::setFont(before);
    tree->SetRootNodeCount(3);
    const uint32_t h = tree->DefaultNodeHeight();
    if (c.Raised) {
      EXPECT_GT(h, static_cast<uint32_t>(c.PixelSize)) << c.PixelSize;
      THitInfo hi;
      tree->GetHitInfoAt(5, static_cast<int32_t>(h) + 2, true, hi);
      EXPECT_EQ(hi.HitNode, tree->GetNextSibling(tree->GetFirst())) << "rows are that tall";
    } else {
      EXPECT_EQ(h, 25u) << c.PixelSize << c.AutoChangeScale;
    }
    EXPECT_EQ(tree->NodeHeight(tree->GetFirst()), h);
  }
}

// A window that sets its rows' density before it shows still gets rows as
// tall as its large font.
TEST(GuiBraxelRowHeight, ShowingAfterADensityFitsTheFont)
{
  App();
  TBraxelStringTree tree;
  QFont f = tree.font();
  f.setPixelSize(40);
  tree.setFont(f);
  tree.SetDensity(vdCompact);
  EXPECT_EQ(tree.DefaultNodeHeight(), 18u);
  tree.show();
  Pump();
  EXPECT_GT(tree.DefaultNodeHeight(), 40u);
}

// Over the rows the edge between the fixed columns and those that scroll is
// a splitter (as far down as there are rows); other column edges are not.
// Dragging it stays within the fixed area's share of the window.
TEST(GuiBraxelFixedArea, TheFixedEdgeIsASplitterOverTheRows)
{
  {
    auto tree = MakeTree(3, {80, 150, 150}, false);
    TBraxelTreeColumns& cols = tree->Header().Columns();
    tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible});
    cols[0].SetOptions(cols[0].Options + TBxColumnOptions{coFixed});
    tree->SetOffsetX(-40);
    Pump();
    const int h = tree->Header().Height();
    int32_t l = 0, fixedEdge = 0;
    cols.GetColumnBounds(0, l, fixedEdge);
    int32_t l1 = 0, nextEdge = 0;
    cols.GetColumnBounds(1, l1, nextEdge);
    struct TCase {
      int X, Y;
      bool Split;
    } cases[] = {
        {fixedEdge, h + 30, true},
        {fixedEdge + 1, h + 60, true},
        {nextEdge, h + 30, false},
        {fixedEdge, h + 3 * 25 + 10, false}, // below the last row
    };
    for (const TCase& c : cases) {
      Send(*tree, QEvent::MouseMove, QPoint(c.X, c.Y), Qt::NoButton, Qt::NoButton);
      EXPECT_EQ(tree->viewport()->cursor().shape() == Qt::SplitHCursor, c.Split) << c.X << "," << c.Y;
    }
    Drag(*tree, QPoint(fixedEdge, h + 30), QPoint(fixedEdge + 30, h + 30));
    EXPECT_EQ(cols[0].Width(), 110);
    tree->Header().FixedAreaConstraints().SetMaxWidthPercent(50);
    cols.GetColumnBounds(0, l, fixedEdge);
    Drag(*tree, QPoint(fixedEdge, h + 30), QPoint(fixedEdge + 200, h + 30));
    EXPECT_EQ(cols[0].Width(), tree->viewport()->width() / 2);
  }
}

} // namespace
