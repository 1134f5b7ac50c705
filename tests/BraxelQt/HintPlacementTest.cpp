// Where the tree's hint pop-ups go on screen and in which font, and the help
// context the widgets around a tree give it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHelpEvent>
#include <QScreen>
#include <QTest>
#include <memory>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"
#include "BraxelQt/TreeTestApp.h"

namespace {

QApplication& App() { return braxelqttest::App("test_BraxelQt"); }

void Pump(int ms = 0) { braxelqttest::Pump(App(), ms); }

// Two columns, the first too narrow for its text; its text painted bold.
std::unique_ptr<TBraxelStringTree> MakeCutTree()
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TVSTTextType, std::string& text) {
    text = "a rather long device name " + std::to_string(n->Index);
  };
  tree->OnPaintText = [](TBaseBraxelTree*, TVantrelDrawingCanvas& canvas, PBraxelNode, TColumnIndex column,
                         TVSTTextType) {
    if (column == 0)
      canvas.Font.Style |= fsBold;
  };
  tree->Header().Columns().Add().SetWidth(60);
  tree->Header().Columns().Add().SetWidth(200);
  tree->resize(300, 200);
  tree->SetRootNodeCount(3);
  tree->show();
  Pump();
  return tree;
}

void Hover(TBraxelStringTree& tree, QPoint pos)
{
  QHelpEvent help(QEvent::ToolTip, pos, tree.viewport()->mapToGlobal(pos));
  QApplication::sendEvent(tree.viewport(), &help);
  Pump(10);
}

TEST(GuiBraxelHint, TooltipShowsInTheCellsFontOverItsText)
{
  auto tree = MakeCutTree();
  Hover(*tree, QPoint(30, 10));
  QWidget* hint = tree->TextHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->font().bold()) << "the font the cell's text is painted in";
  QPoint origin = tree->viewport()->mapToGlobal(QPoint(0, 0));
  EXPECT_GE(hint->x(), origin.x()) << "never left of the tree";
  EXPECT_LT(hint->x(), origin.x() + 30) << "over the cell's text";
  EXPECT_LT(hint->y(), origin.y() + 25);
  // Leaving the tree takes the hint away.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tree.get(), &leave);
  EXPECT_EQ(tree->TextHint(), nullptr);
  // A column's hint is no cell text: the hint font, not bold.
  tree->Header().SetOptions(tree->Header().Options() + TBxHeaderOptions{hoVisible, hoShowHint});
  tree->Header().Columns()[1].Hint = "The vendor";
  Hover(*tree, QPoint(100, 5));
  ASSERT_NE(tree->TextHint(), nullptr);
  EXPECT_FALSE(tree->TextHint()->font().bold());
}

TEST(GuiBraxelHint, RightToLeftHintsEndAtTheTextOrThePointer)
{
  auto tree = MakeCutTree();
  tree->RightToLeft = true;
  tree->HintMode = hmHint;
  tree->Hint = "Devices";
  QPoint pos(150, 10);
  Hover(*tree, pos);
  QWidget* hint = tree->TextHint();
  ASSERT_NE(hint, nullptr);
  QPoint pointer = tree->viewport()->mapToGlobal(pos);
  EXPECT_EQ(hint->x(), pointer.x() - (hint->width() - 20)) << "ends near the pointer";
}

TEST(GuiBraxelHint, HintsStayOnTheScreen)
{
  auto tree = MakeCutTree();
  QRect area = tree->screen()->availableGeometry();
  // The tree's right edge beyond the screen's: a hint below the pointer
  // there would run off it.
  tree->move(area.right() - 120, area.bottom() - 60);
  tree->HintMode = hmHint;
  tree->Hint = "A hint much wider than what is left of the screen here";
  Pump(20);
  Hover(*tree, QPoint(100, 30));
  QWidget* hint = tree->TextHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(area.contains(hint->geometry())) << hint->x() << "," << hint->y();
}

TEST(GuiBraxelHelp, HelpContextComesFromTheWidgetsAroundTheTree)
{
  App();
  QWidget outer, inner(&outer);
  outer.setProperty(TBraxelStringTree::HelpContextProperty, 31);
  auto* tree = new TBraxelStringTree(&inner);
  tree->SetRootNodeCount(2);
  std::vector<int32_t> shown;
  tree->OnShowHelp = [&](TBaseBraxelTree*, int32_t c) { shown.push_back(c); };
  tree->OnGetHelpContext = [](TBaseBraxelTree*, PBraxelNode, TColumnIndex, int32_t&) {};
  outer.show();
  tree->setFocus();
  Pump();
  EXPECT_EQ(tree->FindHelpContext(), 31) << "the outer window's";
  inner.setProperty(TBraxelStringTree::HelpContextProperty, 12);
  EXPECT_EQ(tree->FindHelpContext(), 12) << "the nearest widget's";
  tree->HelpContext = 5;
  EXPECT_EQ(tree->FindHelpContext(), 5) << "the tree's own first";
  QTest::keyClick(tree, Qt::Key_F1);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 5);
}

} // namespace
