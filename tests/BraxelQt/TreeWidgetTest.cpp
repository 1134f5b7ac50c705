// The tree widget under a virtual X server: clicks with modifiers, keys,
// the wheel, painting through the engine bitmap, cut-text tooltips and
// timers that die with the widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <memory>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"

namespace {

// One application for the run, ended after the last test.
class TAppEnvironment : public ::testing::Environment {
public:
  void TearDown() override { App.reset(); }
  std::unique_ptr<QApplication> App;
};
TAppEnvironment* const GEnvironment =
    static_cast<TAppEnvironment*>(::testing::AddGlobalTestEnvironment(new TAppEnvironment));

QApplication& App()
{
  static int argc = 1;
  static char name[] = "test_BraxelQt";
  static char* argv[] = {name, nullptr};
  if (!GEnvironment->App)
    GEnvironment->App = std::make_unique<QApplication>(argc, argv);
  return *GEnvironment->App;
}

void Pump(int ms = 0)
{
  QElapsedTimer t;
  t.start();
  do
    App().processEvents(QEventLoop::AllEvents, 5);
  while (t.elapsed() < ms);
}

std::unique_ptr<TBraxelStringTree> MakeTree(uint32_t rows)
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  TBxAutoOptions ao = tree->TreeOptions().AutoOptions();
  ao.Exclude(toAutoSort);
  tree->TreeOptions().SetAutoOptions(ao);
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex c, TVSTTextType, std::string& text) {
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
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), tree.viewport()->mapToGlobal(QPointF(pos)),
                    Qt::LeftButton, Qt::LeftButton, mods);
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

uint32_t IndexOf(PBraxelNode n) { return n ? n->Index : 0xFFFFFFFF; }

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
  // A click on the expand button opens the node.
  tree->SetOffsetY(0);
  PBraxelNode first = tree->GetFirst();
  tree->SetChildCount(first, 3);
  Pump();
  Click(*tree, QPoint(9, 12));
  EXPECT_TRUE(tree->Expanded(first));
  EXPECT_EQ(tree->VisibleCount(), 103);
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
    Pump(60);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(tree->TimerActive(ChangeTimer)) << "one tick per delayed change";
    tree->Change(tree->GetFirst());
  }
  Pump(60);
  EXPECT_EQ(changes, 1) << "no tick reaches a destroyed tree";
}

} // namespace
