// Where the tree's hint pop-ups go on screen and in which font, and the help
// context the widgets around a tree give it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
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

// Two columns, the first too narrow for its text; its text painted bold.
std::unique_ptr<TBraxelStringTree> MakeCutTree()
{
  App();
  auto tree = std::make_unique<TBraxelStringTree>();
  tree->OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
    text = "a rather long device name " + std::to_string(n->Index);
  };
  tree->OnPaintText = [](TBaseBraxelTree*, TVantrelDrawingCanvas& canvas, PBraxelNode, TColumnIndex column,
                         TBxTextType) {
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

// The hint window breaks the text as the answer's line-break style asks: its
// own line breaks (CR LF, CR or LF) by default, all on one line, or wrapped
// to the cell's text width (the default of a multi-line node).
TEST(GuiBraxelHint, LineBreakStyleShapesTheHintText)
{
  const std::string twoLines = "first line\r\nsecond line";
  const std::string longText = "a very long text of many words that cannot fit in a narrow cell";
  struct TCase {
    const char* Name;
    std::string Text;
    TBxTooltipLineBreakStyle Style;
    bool MultilineNode;
    const char* Shown;
    int Lines; // 2: two lines or more
    bool WithinCell;
  } cases[] = {
      {"default keeps the breaks", twoLines, hlbDefault, false, "first line\nsecond line", 2, false},
      {"a lone CR breaks too", "first line\rsecond line", hlbDefault, false, "first line\nsecond line", 2, false},
      {"single line joins them", twoLines, hlbForceSingleLine, false, "first line second line", 1, false},
      {"single line wins on a multi-line node", twoLines, hlbForceSingleLine, true, "first line second line", 1, false},
      {"default does not wrap to the cell", longText, hlbDefault, false, nullptr, 1, false},
      {"multi-line wraps to the cell", longText, hlbForceMultiLine, false, nullptr, 2, true},
      {"a multi-line node wraps by default", longText, hlbDefault, true, nullptr, 2, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tree = MakeCutTree();
    tree->HintMode = hmHint;
    tree->OnGetHint = [&c](TBaseBraxelTree*, PBraxelNode, TColumnIndex, TBxTooltipLineBreakStyle& style,
                           std::string& text) {
      EXPECT_EQ(style, hlbDefault) << "the answer starts from the default";
      style = c.Style;
      text = c.Text;
    };
    PBraxelNode first = tree->GetFirst();
    if (c.MultilineNode)
      first->States.Include(vsMultiline);
    Hover(*tree, QPoint(30, 10));
    auto* hint = qobject_cast<QLabel*>(tree->TextHint());
    ASSERT_NE(hint, nullptr);
    if (c.Shown) {
      EXPECT_EQ(hint->text().toStdString(), c.Shown);
    }
    const int line = QFontMetrics(hint->font()).lineSpacing();
    if (c.Lines == 1) {
      EXPECT_LT(hint->height(), 2 * line) << "one line";
    } else {
      EXPECT_GE(hint->height(), 2 * line) << "more lines";
    }
    const int textWidth = hint->width() - 2 * hint->margin();
    const int cellText = tree->LabelRect(first, true, 0).Width();
    if (c.WithinCell) {
      EXPECT_LE(textWidth, cellText);
    } else if (c.Lines == 1 && c.Text == longText) {
      EXPECT_GT(textWidth, cellText);
    }
  }
}

// A multi-line cell wraps its text inside the cell, so it is never cut at
// its right edge: its tooltip shows over its label all the same, wrapped
// as the cell wraps it.
TEST(GuiBraxelHint, AMultiLineCellShowsItsTooltipOverItsLabel)
{
  auto tree = MakeCutTree();
  const QPoint onText(80, 10);
  Hover(*tree, onText);
  EXPECT_EQ(tree->TextHint(), nullptr) << "the second column's text fits";
  PBraxelNode first = tree->GetFirst();
  first->States.Include(vsMultiline);
  Hover(*tree, onText);
  auto* hint = qobject_cast<QLabel*>(tree->TextHint());
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text().toStdString(), "a rather long device name 0");
  EXPECT_TRUE(hint->wordWrap());
  EXPECT_LE(hint->width() - 2 * hint->margin(), tree->LabelRect(first, true, 1).Width());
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
