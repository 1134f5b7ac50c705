// Fitting columns to their cells, measured against real painting: after a
// fit no cell text is cut, one pixel less cuts the widest; restoring the
// previous widths; the events of fitting and measuring.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Braxel/Braxel.Columns.h"
#include "Braxel/Braxel.Core.h"
#include "Braxel/Braxel.Header.h"
#include "BraxelTestSupport.h"
#include "Vantrel/canvas/Vantrel.Canvas.h"
#include "Vantrel/view/Vantrel.Engine.h"

namespace {

// Three columns over rows whose texts differ in length; the first column
// may carry check boxes, pictures, state pictures and a level of children.
struct TFitTree {
  TCustomBraxelStringTree Tree;
  TBxImageList Images{16, 16}, States{12, 12};
  std::vector<std::string> Texts{"Raspberry Pi Four", "Kitchen speaker", "router", "Samsung Galaxy Tab S7+"};
  // Cell texts the painting had to shorten, by column.
  std::map<TColumnIndex, int> Cut;
  explicit TFitTree(int32_t clientHeight = 300)
  {
    braxeltest::NoAutoSort(Tree);
    Tree.SetClientSize(900, clientHeight);
    for (int i = 0; i < 3; ++i)
      Tree.Header().Columns().Add().SetWidth(40);
    Tree.OnGetText = [this](TBaseBraxelTree* t, PBraxelNode n, TColumnIndex c, TBxTextType, std::string& s) {
      uint32_t row = t->GetNodeLevel(n) > 0 ? n->Parent->Index + 1 : n->Index;
      s = Texts[(row + static_cast<uint32_t>(c)) % Texts.size()] + (t->GetNodeLevel(n) > 0 ? " child" : "");
    };
    Tree.OnShortenString = [this](TBaseBraxelTree*, TVantrelDrawingCanvas&, PBraxelNode, TColumnIndex c,
                                  const std::string&, int32_t, std::string&, bool&) { ++Cut[c]; };
    Images.Add(TBytes(16 * 16 * 4, 200));
    States.Add(TBytes(12 * 12 * 4, 100));
    Tree.SetRootNodeCount(static_cast<uint32_t>(Texts.size()));
  }
  TBraxelTreeColumns& Cols() { return Tree.Header().Columns(); }
  // Paints the whole window at a scale and counts the shortened texts.
  void Paint(double scale = 1.0)
  {
    Cut.clear();
    std::unique_ptr<TVantrelCanvas> canvas = CreateDefaultCanvas();
    Tree.SetPaintCanvas(canvas.get());
    Tree.ScaleFactor = scale;
    const int32_t w = static_cast<int32_t>(900 * scale), h = static_cast<int32_t>(300 * scale);
    TBytes pixels(size_t(w) * size_t(h) * 4);
    TVantrelPaintTarget target;
    target.Bits = pixels.data(), target.Width = w, target.Height = h, target.Stride = w * 4;
    Tree.PaintWindow(&target, TBxRect::Make(0, 0, 900, 300));
    Tree.SetPaintCanvas(nullptr);
  }
  void Include(TBxMiscOption o)
  {
    TBxMiscOptions m = Tree.TreeOptions().MiscOptions();
    m.Include(o);
    Tree.TreeOptions().SetMiscOptions(m);
  }
  void Include(TBxPaintOption o)
  {
    TBxPaintOptions p = Tree.TreeOptions().PaintOptions();
    p.Include(o);
    Tree.TreeOptions().SetPaintOptions(p);
  }
};

} // namespace

TEST(BraxelColumnFit, AFittedColumnShowsEveryCellWholeAndNoPixelMore)
{
  struct TCase {
    const char* Name;
    bool Checks, Pictures, StatePictures, Children, Grid;
    double Scale;
  } cases[] = {
      {"plain", false, false, false, false, false, 1.0},     {"check boxes", true, false, false, false, false, 1.0},
      {"pictures", false, true, true, false, false, 1.0},    {"children", false, false, false, true, false, 1.0},
      {"grid lines", false, false, false, false, true, 1.0}, {"everything at 200 %", true, true, true, true, true, 2.0},
  };
  for (const TCase& c : cases) {
    TFitTree f;
    PBraxelNode first = f.Tree.GetFirst();
    if (c.Checks) {
      f.Include(toCheckSupport);
      for (PBraxelNode n = first; n; n = f.Tree.GetNextSibling(n))
        f.Tree.SetCheckType(n, ctCheckBox);
    }
    if (c.Pictures || c.StatePictures) {
      f.Tree.Images = c.Pictures ? &f.Images : nullptr;
      f.Tree.StateImages = c.StatePictures ? &f.States : nullptr;
      f.Tree.OnGetImageIndex = [](TBaseBraxelTree*, PBraxelNode, TBxImageKind, TColumnIndex column, bool&,
                                  int32_t& index) { index = column == 0 ? 0 : -1; };
    }
    if (c.Children) {
      f.Tree.AddChild(first);
      f.Tree.SetExpanded(first, true);
    }
    if (c.Grid)
      f.Include(toShowVertGridLines);
    f.Tree.Header().AutoFitColumns(smaNoColumn);
    f.Paint(c.Scale);
    EXPECT_TRUE(f.Cut.empty()) << c.Name << ": " << f.Cut.size() << " columns cut";
    // The fit is tight: one pixel less cuts the widest cell of the column.
    for (TColumnIndex col = 0; col < 3; ++col) {
      const int32_t fitted = f.Cols()[col].Width();
      f.Cols()[col].SetWidth(fitted - 1);
      f.Paint(c.Scale);
      EXPECT_GE(f.Cut[col], 1) << c.Name << ", column " << col;
      f.Cols()[col].SetWidth(fitted);
    }
  }
}

TEST(BraxelColumnFit, RowsInViewRangesAndRestoringTheWidths)
{
  // Two rows of 25 px in view; the long text lies below them.
  TFitTree f(50);
  TBxHeader& h = f.Tree.Header();
  const int32_t all = f.Tree.GetMaxColumnWidth(1, false), inView = f.Tree.GetMaxColumnWidth(1, true);
  EXPECT_GT(all, inView) << "the rows below the view count only when all rows are measured";
  struct TCase {
    TSmartAutoFitType Type;
    bool SmartOption;
    int32_t Want;
  } cases[] = {{smaNoColumn, true, all},
               {smaAllColumns, false, inView},
               {smaUseColumnOption, true, inView},
               {smaUseColumnOption, false, all}};
  for (const TCase& c : cases) {
    f.Cols()[1].SetWidth(40);
    f.Cols()[1].SetOptions(c.SmartOption ? f.Cols()[1].Options + TBxColumnOptions{coSmartResize}
                                         : f.Cols()[1].Options - TBxColumnOptions{coSmartResize});
    h.AutoFitColumns(c.Type, 1, 1);
    EXPECT_EQ(f.Cols()[1].Width(), c.Want) << int(c.Type) << c.SmartOption;
  }
  // Positions, not indexes; a range that runs backwards fits nothing; an
  // end past the last position means the last.
  f.Cols()[2].SetPosition(0);
  for (TColumnIndex i = 0; i < 3; ++i)
    f.Cols()[i].SetWidth(40);
  h.AutoFitColumns(smaNoColumn, 0, 0);
  EXPECT_GT(f.Cols()[2].Width(), 40);
  EXPECT_EQ(f.Cols()[0].Width(), 40);
  h.AutoFitColumns(smaNoColumn, 2, 1);
  EXPECT_EQ(f.Cols()[0].Width(), 40);
  h.AutoFitColumns(smaNoColumn, 1, 99);
  EXPECT_GT(f.Cols()[0].Width(), 40);
  // Back to the widths before the fit; a column that may not be resized
  // keeps its own.
  f.Cols()[1].SetWidth(40);
  f.Cols()[2].SetWidth(40);
  f.Cols()[0].SetWidth(40);
  f.Cols()[1].SetOptions(f.Cols()[1].Options - TBxColumnOptions{coResizable});
  h.AutoFitColumns(smaNoColumn);
  EXPECT_EQ(f.Cols()[1].Width(), 40) << "not resizable: not fitted";
  EXPECT_GT(f.Cols()[0].Width(), 40);
  f.Cols()[1].SetWidth(90);
  h.RestorePreviousWidths();
  EXPECT_EQ(f.Cols()[0].Width(), 40);
  EXPECT_EQ(f.Cols()[2].Width(), 40);
  EXPECT_EQ(f.Cols()[1].Width(), 90);
}

TEST(BraxelColumnFit, FitEventsWhenTheyFireAndWhatTheAnswersChange)
{
  TFitTree f(50);
  TBxHeader& h = f.Tree.Header();
  std::vector<std::string> log;
  const int32_t all0 = f.Tree.GetMaxColumnWidth(0, false), inView2 = f.Tree.GetMaxColumnWidth(2, true);
  h.OnBeforeAutoFitColumns = [&](TBxHeader*, TSmartAutoFitType& type) {
    log.push_back("before all");
    type = smaAllColumns; // only the rows in view
  };
  h.OnBeforeAutoFitColumn = [&](TBxHeader*, TColumnIndex c, TSmartAutoFitType&, bool& allowed) {
    log.push_back("before " + std::to_string(c));
    allowed = c != 1;
  };
  h.OnBeforeGetMaxColumnWidth = [&](TBxHeader*, TColumnIndex c, bool& smart) {
    log.push_back("measure " + std::to_string(c) + (smart ? " in view" : " all"));
    smart = smart && c != 0; // the first column counts every row again
  };
  h.OnAfterGetMaxColumnWidth = [&](TBxHeader*, TColumnIndex c, int32_t& width) {
    log.push_back("measured " + std::to_string(c));
    width += c == 2 ? 7 : 0;
  };
  h.OnAfterAutoFitColumn = [&](TBxHeader*, TColumnIndex c) { log.push_back("after " + std::to_string(c)); };
  h.OnAfterAutoFitColumns = [&](TBxHeader*) { log.push_back("after all"); };
  std::vector<TBxOperationKind> operations;
  f.Tree.OnStartOperation = [&](TBaseBraxelTree*, TBxOperationKind k) { operations.push_back(k); };
  h.AutoFitColumns(smaNoColumn);
  EXPECT_EQ(
      log, (std::vector<std::string>{"before all", "before 0", "measure 0 in view", "measured 0", "after 0", "before 1",
                                     "before 2", "measure 2 in view", "measured 2", "after 2", "after all"}));
  EXPECT_EQ(f.Cols()[0].Width(), all0);
  EXPECT_EQ(f.Cols()[1].Width(), 40) << "refused";
  EXPECT_EQ(f.Cols()[2].Width(), inView2 + 7);
  EXPECT_EQ(operations, (std::vector<TBxOperationKind>{okAutoFitColumns, okGetMaxColumnWidth, okGetMaxColumnWidth}));
  // Cancelled after the first column, the others are skipped, and measuring
  // answers the width as it is without asking anyone.
  for (TColumnIndex i = 0; i < 3; ++i)
    f.Cols()[i].SetWidth(40);
  log.clear();
  int32_t asked = 0;
  h.OnAfterAutoFitColumn = [&](TBxHeader*, TColumnIndex c) {
    log.push_back("after " + std::to_string(c));
    f.Tree.CancelOperation();
    asked = f.Tree.GetMaxColumnWidth(2, false);
  };
  h.AutoFitColumns(smaNoColumn);
  EXPECT_EQ(log, (std::vector<std::string>{"before all", "before 0", "measure 0 in view", "measured 0", "after 0",
                                           "before 1", "before 2", "after all"}));
  EXPECT_EQ(asked, 40);
  EXPECT_EQ(f.Cols()[0].Width(), all0);
  EXPECT_EQ(f.Cols()[2].Width(), 40);
  EXPECT_FALSE(f.Tree.OperationCanceled()) << "over with the operation";
}

TEST(BraxelColumnFit, ColumnResizeIsReportedOnceAndRepaintsFromTheColumn)
{
  struct TRecording : TCustomBraxelStringTree {
    std::vector<TBxRect> Rects;
    void InvalidateWindowRect(const TBxRect& r) override { Rects.push_back(r); }
  } tree;
  tree.SetClientSize(400, 200);
  for (int i = 0; i < 3; ++i)
    tree.Header().Columns().Add();
  std::vector<TColumnIndex> resized;
  tree.Header().OnColumnResize = [&](TBxHeader*, TColumnIndex c) { resized.push_back(c); };
  tree.Header().Columns()[1].SetWidth(70);
  EXPECT_EQ(resized, (std::vector<TColumnIndex>{1}));
  ASSERT_FALSE(tree.Rects.empty());
  EXPECT_EQ(tree.Rects.front().Left, 50) << "from the column's left edge";
  EXPECT_EQ(tree.Rects.front().Right, 400);
  // Spread over several columns at once: not reported column by column.
  resized.clear();
  EXPECT_EQ(tree.Header().ResizeColumns(9, 0, 2), 9);
  EXPECT_TRUE(resized.empty());
  // Rows that wrap are measured again for the new width.
  tree.OnInitNode = [](TBaseBraxelTree*, PBraxelNode, PBraxelNode, TBraxelNodeInitStates& s) {
    s.Include(ivsMultiline);
  };
  tree.SetRootNodeCount(1);
  PBraxelNode n = tree.GetFirst();
  n->States.Include(vsHeightMeasured);
  tree.Header().Columns()[0].SetWidth(90);
  EXPECT_FALSE(n->States.Contains(vsHeightMeasured));
}
