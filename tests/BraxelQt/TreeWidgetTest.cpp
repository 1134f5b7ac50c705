// The tree widget under a virtual X server: clicks with modifiers, keys,
// the wheel, painting through the engine bitmap, cut-text tooltips and
// timers that die with the widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <memory>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"
#include "BraxelQt/TreeTestApp.h"
#include "support/QtWait.h"

namespace {

QApplication& App()
{
  return braxelqttest::App("test_BraxelQt");
}

void Pump(int ms = 0)
{
  braxelqttest::Pump(App(), ms);
}

std::unique_ptr<TBraxelStringTree> MakeTree(uint32_t rows)
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  tree->TreeOptions().SetAutoOptions(ao);
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& text) {
    text = (c > 0 ? "detail " : "device ") + std::to_string(n->Index);
  };
  tree->resize(300, 200);
  tree->SetRootNodeCount(rows);
  tree->show();
  Pump();
  return tree;
}

void Click(TBraxelStringTree& tree, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                    Qt::LeftButton, mods);
  QApplication::sendEvent(tree.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)),
                      Qt::LeftButton, Qt::NoButton, mods);
  QApplication::sendEvent(tree.viewport(), &release);
}

void Key(TBraxelStringTree& tree, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(&tree, &e);
}

uint32_t IndexOf(PBraxelNode n)
{
  return n ? n->Index : 0xFFFFFFFF;
}

TEST(GuiBraxelTree, ClicksWithModifiersAndKeys)
{
  auto tree = MakeTree(1000);
  TBxSelectionOptions so = tree->TreeOptions().SelectionOptions();
  so.Include(toMultiSelect);
  tree->TreeOptions().SetSelectionOptions(so);
  Click(*tree, QPoint(60, 2 * 25 + 10));
  EXPECT_EQ(IndexOf(tree->FocusedNode), 2u);
  EXPECT_EQ(tree->SelectedCount(), 1u);
  Click(*tree, QPoint(60, 4 * 25 + 10), Qt::ControlModifier);
  EXPECT_EQ(tree->SelectedCount(), 2u);
  Click(*tree, QPoint(60, 6 * 25 + 10), Qt::ShiftModifier);
  EXPECT_EQ(tree->SelectedCount(), 3u) << "rows 4 to 6 from the last anchor";
  struct TCase {
    int Key;
    uint32_t Focus;
  } keys[] = {{Qt::Key_Down, 7}, {Qt::Key_Up, 6}, {Qt::Key_Home, 0}, {Qt::Key_PageDown, 0}, {Qt::Key_End, 999}};
  for (const TCase& k : keys) {
    Key(*tree, k.Key);
    if (k.Key == Qt::Key_PageDown)
      EXPECT_GT(IndexOf(tree->FocusedNode), 4u);
    else
      EXPECT_EQ(IndexOf(tree->FocusedNode), k.Focus) << k.Key;
  }
  EXPECT_EQ(tree->SelectedCount(), 1u);
  // The focused last row was scrolled into view.
  EXPECT_EQ(tree->OffsetY(), tree->ClientHeightForTest() - 1000 * 25);
  Key(*tree, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(tree->SelectedCount(), 1000u);
}

TEST(GuiBraxelTree, WheelAndExpandButtons)
{
  auto tree = MakeTree(100);
  QPointF at(50, 50);
  QWheelEvent wheel(at, tree->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(tree->viewport(), &wheel);
  EXPECT_EQ(tree->OffsetY(), -QApplication::wheelScrollLines() * 25);
  EXPECT_EQ(tree->verticalScrollBar()->value(), -tree->OffsetY());
  // A click on the expand button opens the node, the rows below sliding down.
  tree->SetOffsetY(0);
  PBraxelNode first = tree->GetFirst();
  tree->SetChildCount(first, 3);
  tree->SetAnimationDuration(40);
  tree->TreeOptions().SetAnimationOptions({toAnimatedToggle});
  Pump();
  Click(*tree, QPoint(9, 12));
  EXPECT_TRUE(tree->Expanded(first));
  EXPECT_EQ(tree->VisibleCount(), 103);
  EXPECT_FALSE(tree->TreeStates().Contains(tsInAnimation));
}

// A tree that keeps what the screen showed at each step of an expand or
// collapse, with how far the leading strip had moved.
class TFilmedTree : public TBraxelStringTree {
public:
  std::vector<std::pair<QImage, int32_t>> Frames;

protected:
  void AnimationStepPaint(const TToggleAnimationData& step) override
  {
    TBraxelStringTree::AnimationStepPaint(step);
    QWidget* vp = viewport();
    const QPoint at = vp->mapToGlobal(QPoint(0, 0));
    QImage shot = vp->screen()->grabWindow(0, at.x(), at.y(), vp->width(), vp->height()).toImage();
    Frames.emplace_back(shot.convertToFormat(QImage::Format_RGB32), step.Moved1);
  }
};

// With the children above their parent, expanding a node slides the rows
// above it up out of the way while the node's row stays where the user
// clicked; afterwards the children fill the rows above it.
TEST(GuiBraxelTree, ExpandingWithChildrenAboveKeepsTheNodeRow)
{
  App();
  auto tree = std::make_unique<TFilmedTree>();
  TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  ao.Exclude(toAutoScrollOnExpand);
  tree->TreeOptions().SetAutoOptions(ao);
  TBxPaintOptions po = tree->TreeOptions().PaintOptions();
  po.Include(toChildrenAbove);
  tree->TreeOptions().SetPaintOptions(po);
  tree->OnGetText = [](TBaseBraxelTree* t, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
    text = (t->GetNodeLevel(n) > 0 ? "child " : "device ") + std::to_string(n->Index);
  };
  tree->resize(300, 200);
  tree->SetRootNodeCount(20);
  PBraxelNode node = tree->GetFirst();
  for (int i = 0; i < 3; ++i)
    node = tree->GetNextSibling(node);
  tree->SetChildCount(node, 4);
  tree->show();
  tree->SetAnimationDuration(40);
  tree->TreeOptions().SetAnimationOptions({toAnimatedToggle});
  int64_t clock = 0;
  tree->AnimationClock = [&] { return clock++; };
  Pump(20);
  const int w = tree->viewport()->width(), h = tree->viewport()->height();
  const QImage before = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  Click(*tree, QPoint(9, 3 * 25 + 12));
  ASSERT_TRUE(tree->Expanded(node));
  EXPECT_EQ(tree->OffsetY(), -100) << "the children's 100 px went above the node";
  ASSERT_FALSE(tree->Frames.empty());
  ASSERT_FALSE(tree->Frames.back().first.isNull()) << "the screen could not be read";
  // The last frame: the rows above the node moved up, the room they left in
  // the background colour, the node's row and all below it untouched.
  const auto& [frame, moved] = tree->Frames.back();
  ASSERT_GT(moved, 0);
  ASSERT_LE(moved, 75);
  EXPECT_EQ(frame.copy(0, 0, w, 75 - moved), before.copy(0, moved, w, 75 - moved));
  EXPECT_EQ(frame.copy(0, 75, w, h - 75), before.copy(0, 75, w, h - 75));
  const QColor background = frame.pixelColor(w / 2, 75 - moved / 2);
  EXPECT_EQ(frame.copy(0, 75 - moved, w, moved), [&] {
    QImage fill(w, moved, QImage::Format_RGB32);
    fill.fill(background);
    return fill;
  }());
  // After it, the window shows the node's row where it was (its button now
  // a minus) and its last child right above it.
  Pump(20);
  const QImage after = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(after.copy(20, 75, w - 20, 25), before.copy(20, 75, w - 20, 25));
  EXPECT_NE(after.copy(20, 50, w - 20, 25), before.copy(20, 50, w - 20, 25));
  int64_t top = 0;
  PBraxelNode above = tree->GetNodeAt(60, true, &top);
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(above, tree->GetLastChild(node));
}

// Collapsing a node near the end of a list scrolled to its bottom: the
// rows above slide down as the view scrolls back into the shorter range,
// and the bar says where the view is.
TEST(GuiBraxelTree, CollapsingNearTheEndScrollsBack)
{
  auto tree = MakeTree(10);
  PBraxelNode node = tree->GetLastChild(tree->RootNode());
  node = tree->GetPreviousSibling(node);
  tree->SetChildCount(node, 4);
  tree->TreeOptions().SetAnimationOptions({});
  tree->SetExpanded(node, true);
  const int h = tree->ClientHeightForTest();
  tree->SetOffsetY(-1000);
  ASSERT_EQ(tree->OffsetY(), h - 14 * 25) << "at the bottom";
  tree->SetAnimationDuration(40);
  tree->TreeOptions().SetAnimationOptions({toAnimatedToggle, toAdvancedAnimatedToggle});
  Pump(20);
  const int rowTop = 8 * 25 + tree->OffsetY();
  Click(*tree, QPoint(9, rowTop + 12));
  ASSERT_FALSE(tree->Expanded(node));
  EXPECT_EQ(tree->OffsetY(), h - 10 * 25) << "no empty rows below the last";
  EXPECT_EQ(tree->verticalScrollBar()->value(), -tree->OffsetY());
  EXPECT_EQ(tree->GetNodeAt(h - 1, true), tree->GetLastChild(tree->RootNode()));
}

TEST(GuiBraxelTree, PaintsRowsHeaderAndSelection)
{
  auto tree = MakeTree(20);
  QPalette p = tree->palette();
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::Highlight, QColor(200, 10, 10));
  p.setColor(QPalette::Button, QColor(10, 200, 10));
  tree->setPalette(p);
  tree->Header().Columns().Add().SetWidth(150);
  tree->Header().Columns().Add().SetWidth(150);
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible});
  tree->AddToSelection(tree->GetFirst());
  tree->setFocus();
  Pump(20);
  QImage shot = tree->viewport()->grab().toImage();
  int h = tree->Header().Height();
  // Header strip, then the selected first row in the highlight colour (the
  // button colour while the window has no focus on the virtual server), then
  // background of the dark window colour.
  EXPECT_EQ(shot.pixelColor(200, 2), QColor(10, 200, 10));
  QColor selected = shot.pixelColor(250, h + 12);
  EXPECT_TRUE(selected == QColor(200, 10, 10) || selected == QColor(10, 200, 10)) << selected.name().toStdString();
  EXPECT_EQ(shot.pixelColor(250, h + 25 + 12), QColor(30, 30, 30));
  EXPECT_TRUE(IsDarkColor()) << "glyphs follow the palette's window colour";
  tree->setPalette(QApplication::palette());
  tree->ApplyPalette();
}

TEST(GuiBraxelTree, TooltipOnlyForCutText)
{
  auto tree = MakeTree(2);
  tree->Header().Columns().Add().SetWidth(40);
  tree->Header().Columns().Add().SetWidth(250);
  Pump();
  EXPECT_EQ(tree->TooltipAt(QPoint(30, 10)).toStdString(), "device 0");
  EXPECT_TRUE(tree->TooltipAt(QPoint(60, 10)).isEmpty());
  // Header hints, and the other hint modes.
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible, hoShowHint});
  tree->Header().Columns()[1].Hint = "The vendor";
  tree->Hint = "Devices";
  int h = tree->Header().Height();
  EXPECT_EQ(tree->TooltipAt(QPoint(60, 5)).toStdString(), "The vendor");
  EXPECT_TRUE(tree->TooltipAt(QPoint(10, 5)).isEmpty()) << "a column without a hint shows nothing";
  tree->HintMode = hmHintAndDefault;
  EXPECT_EQ(tree->TooltipAt(QPoint(60, h + 80)).toStdString(), "Devices") << "below the rows";
  tree->HintMode = hmHint;
  EXPECT_TRUE(tree->TooltipAt(QPoint(60, h + 80)).isEmpty());
  EXPECT_EQ(tree->TooltipAt(QPoint(60, h + 10)).toStdString(), "Devices");
}

void Move(TBraxelStringTree& tree, QPoint pos, Qt::MouseButtons buttons)
{
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)), Qt::NoButton, buttons,
                   Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &move);
}

void Press(TBraxelStringTree& tree, QPoint pos)
{
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &press);
}

void Release(TBraxelStringTree& tree, QPoint pos)
{
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &release);
}

TEST(GuiBraxelTree, HeaderDragResizeAndRubberBand)
{
  auto tree = MakeTree(30);
  for (int i = 0; i < 3; ++i)
    tree->Header().Columns().Add().SetWidth(80);
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible});
  TBxSelectionOptions so = tree->TreeOptions().SelectionOptions();
  so.Include(toMultiSelect);
  tree->TreeOptions().SetSelectionOptions(so);
  Pump();
  // The first column dragged onto the right half of the third.
  Press(*tree, QPoint(20, 5));
  Move(*tree, QPoint(60, 5), Qt::LeftButton);
  Move(*tree, QPoint(220, 5), Qt::LeftButton);
  Release(*tree, QPoint(220, 5));
  EXPECT_EQ(tree->Header().Columns().PositionOrder, (std::vector<TColumnIndex>{1, 2, 0}));
  // The splitter right of the now first column widens it.
  Press(*tree, QPoint(80, 5));
  Move(*tree, QPoint(120, 5), Qt::LeftButton);
  Release(*tree, QPoint(120, 5));
  EXPECT_EQ(tree->Header().Columns()[1].Width(), 120);
  // A band over three rows of the main column (now the last) selects them.
  int h = tree->Header().Height();
  Press(*tree, QPoint(230, h + 5));
  Move(*tree, QPoint(240, h + 8), Qt::LeftButton);
  Move(*tree, QPoint(260, h + 70), Qt::LeftButton);
  Release(*tree, QPoint(260, h + 70));
  EXPECT_EQ(tree->SelectedCount(), 3u);
}

TEST(GuiBraxelTree, DragBetweenTwoTrees)
{
  auto source = MakeTree(5);
  auto target = MakeTree(5);
  TBxSelectionOptions so = source->TreeOptions().SelectionOptions();
  so.Include(toMultiSelect);
  source->TreeOptions().SetSelectionOptions(so);
  source->AddToSelection(source->GetFirst());
  source->AddToSelection(source->GetNextSibling(source->GetFirst()));
  source->BeginDrag(source->GetFirst(), 10, 10);
  ASSERT_EQ(source->DragNodes.size(), 2u);
  TBaseBraxelTree* dropSource = nullptr;
  TDropMode mode = dmNowhere;
  PBraxelNode on = nullptr;
  target->OnDragOver = [](TBaseBraxelTree*, void*, TShiftState, TBxDragState, TBxPoint, TDropMode, bool& accept) {
    accept = true;
  };
  target->OnDragDrop = [&](TBaseBraxelTree* t, void* src, TShiftState, TBxPoint, TDropMode m) {
    dropSource = static_cast<TBraxelStringTree*>(src);
    mode = m;
    on = t->DropTargetNode;
  };
  std::unique_ptr<QMimeData> data(source->CreateDragData());
  QPointF at(150, 2 * 25 + 3);
  QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at.toPoint(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target->viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(target->DropTargetNode, target->GetNextSibling(target->GetNextSibling(target->GetFirst())));
  QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target->viewport(), &drop);
  EXPECT_EQ(dropSource, static_cast<TBaseBraxelTree*>(source.get()));
  EXPECT_EQ(mode, dmAbove);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->Index, 2u);
  EXPECT_EQ(TBraxelStringTree::DragSource(data.get()), source.get());
  // Data that names no live tree of this process is refused.
  QMimeData forged;
  forged.setData(TBraxelStringTree::DragMimeType, QByteArray::number(QCoreApplication::applicationPid()) + ":1234");
  EXPECT_EQ(TBraxelStringTree::DragSource(&forged), nullptr);
  QDragEnterEvent refused(at.toPoint(), Qt::MoveAction, &forged, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target->viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  source->FinishDrag();
}

// The reference: the expand button of a 13-px square at (3, 5) drawn with
// cairo alone, from the glyph's geometry and colours.
QImage ReferenceButton(QSize size, QColor window, bool dark)
{
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(window);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(image.bits(), CAIRO_FORMAT_ARGB32, image.width(),
                                                                 image.height(), int(image.bytesPerLine()));
  cairo_t* cr = cairo_create(surface);
  const double s = 13, x0 = 3, y0 = 5, inset = s / 13, side = s - 2 * inset, r = s / 6.5;
  const double x = x0 + inset, y = y0 + inset;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + side - r, y + side - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + side - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  double fill = (dark ? 45 : 240) / 255.0, border = (dark ? 100 : 173) / 255.0, sign = (dark ? 200 : 0) / 255.0;
  cairo_set_source_rgb(cr, fill, fill, fill);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, border, border, border);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, sign, sign, sign);
  const double cx = x0 + s / 2, cy = y0 + s / 2;
  cairo_move_to(cr, x0 + s / 3, cy);
  cairo_line_to(cr, x0 + s - s / 3, cy);
  cairo_move_to(cr, cx, y0 + s / 3);
  cairo_line_to(cr, cx, y0 + s - s / 3);
  cairo_stroke(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return image;
}

TEST(GuiBraxelTree, RealDragCarriesRowsToAnotherWindow)
{
  auto source = MakeTree(5);
  auto target = MakeTree(5);
  source->move(0, 0);
  target->move(400, 0);
  Pump(50);
  source->OnDragAllowed = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex) { return true; };
  TBxMiscOptions mo = source->TreeOptions().MiscOptions();
  mo.Include(toFullRowDrag);
  source->TreeOptions().SetMiscOptions(mo);
  target->OnDragOver = [](TBaseBraxelTree*, void*, TShiftState, TBxDragState, TBxPoint, TDropMode, bool& accept) {
    accept = true;
  };
  TBaseBraxelTree* dropSource = nullptr;
  uint32_t dropOn = 0xFFFFFFFF;
  target->OnDragDrop = [&](TBaseBraxelTree* t, void* src, TShiftState, TBxPoint, TDropMode) {
    dropSource = static_cast<TBraxelStringTree*>(src);
    dropOn = t->DropTargetNode ? t->DropTargetNode->Index : 0xFFFFFFFF;
  };
  // The source hears where its drag ended, before its release runs.
  void* endedOn = nullptr;
  int ends = 0;
  bool draggingAtEnd = false;
  source->OnEndDrag = [&](TBaseBraxelTree* t, void* on, int32_t, int32_t) {
    endedOn = on;
    ++ends;
    draggingAtEnd = t->TreeStates().Contains(tsDragFinished);
  };
  QWindow* from = source->window()->windowHandle();
  QWindow* to = target->window()->windowHandle();
  ASSERT_TRUE(from && to);
  QPoint onRow1 = target->viewport()->mapTo(target->window(), QPoint(60, 25 + 12));
  // The drag runs its own event loop: the pointer moves and lets go in it.
  // (The timers die with the target window.)
  QTimer::singleShot(100, target.get(), [to, onRow1] { QTest::mouseMove(to, onRow1 - QPoint(5, 0)); });
  QTimer::singleShot(200, target.get(), [to, onRow1] { QTest::mouseMove(to, onRow1); });
  QTimer::singleShot(300, target.get(), [to, onRow1] { QTest::mouseRelease(to, Qt::LeftButton, {}, onRow1); });
  // Should the release go astray, Escape ends the drag rather than the run.
  QTimer::singleShot(3000, target.get(), [to] { QTest::keyClick(to, Qt::Key_Escape); });
  QPoint start = source->viewport()->mapTo(source->window(), QPoint(40, 12));
  QTest::mousePress(from, Qt::LeftButton, {}, start);
  QTest::mouseMove(from, start + QPoint(30, 0));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ends > 0 && !source->TreeStates().Contains(tsLeftButtonDown); }, 20000));
  EXPECT_EQ(dropSource, static_cast<TBaseBraxelTree*>(source.get()));
  EXPECT_EQ(dropOn, 1u);
  EXPECT_FALSE(source->TreeStates().Contains(tsDragging));
  EXPECT_FALSE(source->TreeStates().Contains(tsLeftButtonDown)) << "the swallowed release ran afterwards";
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(endedOn, static_cast<TBaseBraxelTree*>(target.get()));
  EXPECT_TRUE(draggingAtEnd);
}

TEST(GuiBraxelTree, ExpandButtonMatchesAReferenceInLightAndDark)
{
  for (bool dark : {false, true}) {
    auto tree = MakeTree(3);
    QColor window = dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
    QPalette p = tree->palette();
    p.setColor(QPalette::Base, window);
    tree->setPalette(p);
    tree->SetChildCount(tree->GetFirst(), 2);
    Pump(10);
    QImage shot = tree->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage want = ReferenceButton(shot.size(), window, dark);
    int differing = 0, inked = 0;
    for (int y = 5; y < 18; ++y)
      for (int x = 3; x < 16; ++x) {
        QColor a = shot.pixelColor(x, y), b = want.pixelColor(x, y);
        int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        differing += d > 64;
        inked += b != window;
      }
    EXPECT_GT(inked, 100) << "the reference draws a button";
    EXPECT_LE(differing, 6) << (dark ? "dark" : "light");
    // Outside the button both show the window colour.
    EXPECT_EQ(shot.pixelColor(1, 1), window);
    tree->setPalette(QApplication::palette());
    tree->ApplyPalette();
  }
}

TEST(GuiBraxelTree, DrawnHintsAndPointers)
{
  auto tree = MakeTree(3);
  tree->HintMode = hmHint;
  int drawn = 0;
  TBxRect drawnRect;
  TBxRect size = TBxRect::Make(0, 0, 60, 24);
  tree->OnGetHintKind = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxHintKind& k) { k = vhkOwnerDraw; };
  tree->OnGetHintSize = [&](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxRect& r) { r = size; };
  tree->OnDrawHint = [&](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, const TBxRect& r, TColumnIndex) {
    ++drawn;
    drawnRect = r;
  };
  auto hover = [&](QPoint pos) {
    QHelpEvent help(QEvent::ToolTip, pos, tree->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree->viewport(), &help);
    Pump();
  };
  hover(QPoint(20, 30));
  ASSERT_NE(tree->OwnerHint(), nullptr);
  EXPECT_EQ(tree->OwnerHint()->size(), QSize(60, 24));
  // The pop-up paints once the X server has shown it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return drawn >= 1; }, 20000));
  EXPECT_GE(drawn, 1);
  EXPECT_EQ(drawnRect, TBxRect::Make(0, 0, 58, 22));
  // Its node going away takes it along; an empty size shows nothing.
  tree->DeleteNode(tree->GetNodeAt(30, true));
  EXPECT_EQ(tree->OwnerHint(), nullptr);
  size = TBxRect{};
  hover(QPoint(20, 10));
  EXPECT_EQ(tree->OwnerHint(), nullptr);
  // Pointers: a split over the header's column edges, none over a caption.
  tree->Header().Columns().Add().SetWidth(100);
  tree->Header().Columns().Add().SetWidth(100);
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible});
  Pump();
  Move(*tree, QPoint(100, 5), Qt::NoButton);
  EXPECT_EQ(tree->viewport()->cursor().shape(), Qt::SplitHCursor);
  Move(*tree, QPoint(50, 5), Qt::NoButton);
  EXPECT_EQ(tree->viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST(GuiBraxelTree, TimersDieWithTheWidget)
{
  int changes = 0;
  {
    auto tree = MakeTree(1);
    tree->ChangeDelay = 10;
    tree->OnChange = [&](TBaseBraxelTree*, PBraxelNode) { ++changes; };
    tree->Change(tree->GetFirst());
    EXPECT_TRUE(tree->TimerActive(ChangeTimer));
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 20000));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(tree->TimerActive(ChangeTimer)) << "one tick per delayed change";
    tree->Change(tree->GetFirst());
  }
  // Long past the tick the destroyed tree's timer would have given.
  ASSERT_TRUE(mrvtest::PumpPast(20 * 10));
  EXPECT_EQ(changes, 1) << "no tick reaches a destroyed tree";
}

} // namespace

namespace {

void DoubleClick(TBraxelStringTree& tree, QPoint pos)
{
  QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &e);
}

} // namespace

// A double click on a splitter fits the column to its cells; Ctrl with the
// keypad's plus fits every column, its minus brings the widths back; a
// spring column takes its share when the window is resized.
TEST(GuiBraxelTree, SplitterDoubleClickKeypadFitAndSprings)
{
  auto tree = MakeTree(4);
  for (int i = 0; i < 2; ++i)
    tree->Header().Columns().Add().SetWidth(40);
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible, hoDblClickResize});
  Pump();
  const int32_t fitted0 = tree->GetMaxColumnWidth(0, false), fitted1 = tree->GetMaxColumnWidth(1, false);
  ASSERT_GT(fitted0, 40);
  Press(*tree, QPoint(40, 5));
  Release(*tree, QPoint(40, 5));
  DoubleClick(*tree, QPoint(40, 5));
  EXPECT_EQ(tree->Header().Columns()[0].Width(), fitted0);
  EXPECT_EQ(tree->Header().Columns()[1].Width(), 40);
  tree->Header().Columns()[0].SetWidth(40);
  tree->setFocus();
  Key(*tree, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(tree->Header().Columns()[0].Width(), fitted0);
  EXPECT_EQ(tree->Header().Columns()[1].Width(), fitted1);
  Key(*tree, Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
  EXPECT_EQ(tree->Header().Columns()[0].Width(), 40);
  EXPECT_EQ(tree->Header().Columns()[1].Width(), 40);
  // The window's shortcuts do not take the keys away from the tree.
  QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
  QApplication::sendEvent(tree.get(), &over);
  EXPECT_TRUE(over.isAccepted());
  // Springs: the header option alone lets them share the new width.
  TBraxelTreeColumn& spring = tree->Header().Columns()[1];
  spring.SetOptions(spring.Options + TBxColumnOptions{coAutoSpring});
  tree->resize(320, 200);
  Pump();
  EXPECT_EQ(spring.Width(), 40) << "without hoAutoSpring";
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoAutoSpring});
  tree->resize(350, 200);
  Pump();
  EXPECT_EQ(spring.Width(), 70);
}

// The scroll bars as the options ask: none, one, or always shown (disabled
// while there is nothing to scroll); each change of what shows is reported.
// Without columns the widest row in view decides how far it scrolls sideways.
TEST(GuiBraxelTree, ScrollBarOptionsAndRowsWiderThanTheWindow)
{
  auto tree = MakeTree(3);
  std::vector<std::string> shown;
  tree->OnShowScrollBar = [&](TBaseBraxelTree*, TBxScrollBar bar, bool show) {
    shown.push_back(std::string(bar == sbHorizontal ? "h" : "v") + (show ? "+" : "-"));
  };
  std::string wide(120, 'w');
  tree->SetRootNodeCount(0);
  tree->OnGetText = [&](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
    text = n->Index == 1 ? wide : "row";
  };
  tree->SetRootNodeCount(60);
  Pump();
  EXPECT_TRUE(tree->verticalScrollBar()->isVisible());
  EXPECT_TRUE(tree->horizontalScrollBar()->isVisible()) << "row 1 is wider than the window";
  EXPECT_EQ(tree->RangeX, tree->GetMaxRightExtend());
  EXPECT_GT(tree->RangeX, tree->viewport()->width());
  tree->SetOffsetX(-50);
  EXPECT_EQ(tree->OffsetX(), -50) << "it scrolls sideways";
  // Scrolled down past the wide row, nothing is left to scroll sideways.
  tree->verticalScrollBar()->setValue(25 * 20);
  Pump();
  EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
  struct TCase {
    TScrollStyle Style;
    bool Always;
    bool Horizontal, Vertical, HorizontalEnabled;
  } cases[] = {
      {ssNone, false, false, false, false},     {ssVertical, false, false, true, false},
      {ssBoth, true, true, true, false},        {ssAutoBoth, false, false, true, false},
      {ssHorizontal, true, true, false, false},
  };
  for (const TCase& c : cases) {
    shown.clear();
    tree->ScrollBarOptions().SetScrollBars(c.Style);
    tree->ScrollBarOptions().SetAlwaysVisible(c.Always);
    Pump();
    EXPECT_EQ(tree->horizontalScrollBar()->isVisible(), c.Horizontal) << int(c.Style) << c.Always;
    EXPECT_EQ(tree->verticalScrollBar()->isVisible(), c.Vertical) << int(c.Style) << c.Always;
    if (c.Horizontal) {
      EXPECT_EQ(tree->horizontalScrollBar()->isEnabled(), c.HorizontalEnabled);
    }
  }
  // Only changes are reported; the arrows' step follows the option.
  shown.clear();
  tree->ScrollBarOptions().SetScrollBars(ssBoth);
  tree->ScrollBarOptions().SetAlwaysVisible(false);
  tree->ScrollBarOptions().SetVerticalIncrement(7);
  tree->SetRootNodeCount(61); // the bars are worked out again: nothing new shows
  EXPECT_EQ(shown, (std::vector<std::string>{"v+", "h-"}));
  EXPECT_EQ(tree->verticalScrollBar()->singleStep(), 7);
}

// Over a row's picture the hint tells what the picture stands for.
TEST(GuiBraxelTree, ThePictureHintIsTheImageText)
{
  auto tree = MakeTree(3);
  TBxImageList images(16, 16);
  images.Add(TBytes(16 * 16 * 4, 128));
  tree->Images = &images;
  tree->OnGetImageIndex = [](TBaseBraxelTree*, PBraxelNode, TBxImageKind, TColumnIndex, bool&, int32_t& index) {
    index = 0;
  };
  std::vector<TBxImageKind> asked;
  tree->OnGetImageText = [&](TBaseBraxelTree*, PBraxelNode n, TBxImageKind kind, TColumnIndex, std::string& text) {
    asked.push_back(kind);
    text = n->Index == 1 ? "a printer" : "";
  };
  Pump();
  THitInfo hi;
  tree->GetHitInfoAt(tree->Indent + tree->Margin + 4, 25 + 10, true, hi);
  ASSERT_TRUE(hi.HitPositions.Contains(hiOnNormalIcon));
  EXPECT_EQ(tree->TooltipAt(QPoint(tree->Indent + tree->Margin + 4, 25 + 10)), "a printer");
  EXPECT_EQ(tree->TooltipAt(QPoint(tree->Indent + tree->Margin + 4, 10)), "") << "no words: the usual hint";
  EXPECT_EQ(asked, (std::vector<TBxImageKind>{ikNormal, ikNormal}));
  tree->Images = nullptr;
}
