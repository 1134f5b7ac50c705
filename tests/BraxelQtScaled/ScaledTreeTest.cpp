// The tree widget on a screen with two device pixels per window pixel: the
// rows and the header are drawn in the screen's pixels, not enlarged.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <memory>

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Platform.Qt.h"
#include "BraxelQt/TreeTestApp.h"

namespace {

QApplication& App()
{
  // Every window of this run has a pixel ratio of 2.
  qputenv("QT_SCALE_FACTOR", "2");
  return braxelqttest::App("test_BraxelQtScaled");
}

bool IsBlack(QRgb p)
{
  return qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40;
}

TEST(GuiBraxelScaled, RowsAndHeaderUseTheScreensPixels)
{
  App();
  TBraxelStringTree tree;
  tree.OnGetText = [](TBaseBraxelTree*, PBraxelNode n, TColumnIndex, TBxTextType, std::string& text) {
    text = "device " + std::to_string(n->Index);
  };
  // Half a window pixel wide, half a pixel in: one whole device column.
  int paints = 0;
  tree.OnAfterPaint = [&paints](TBaseBraxelTree*, TVantrelDrawingCanvas& canvas) {
    ++paints;
    canvas.Target()->FillRect(10.5f, 40.0f, 0.5f, 10.0f, TVantrelWebColor{0, 0, 0, 255});
  };
  tree.Header().Columns().Add().SetWidth(120);
  tree.Header().Columns().Add().SetWidth(120);
  tree.Header().SetOptions(tree.Header().Options() + TBxHeaderOptions{hoVisible});
  tree.resize(300, 200);
  tree.SetRootNodeCount(5);
  tree.show();
  // The tree takes the screen's ratio when it paints, once the X server has
  // shown it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 20000));
  ASSERT_DOUBLE_EQ(tree.viewport()->devicePixelRatioF(), 2.0) << "the run sets a pixel ratio of 2";
  EXPECT_DOUBLE_EQ(tree.ScaleFactor, 2.0);
  QImage shot = tree.viewport()->grab().toImage();
  if (qEnvironmentVariableIsSet("MRV_SHOT"))
    shot.save(qEnvironmentVariable("MRV_SHOT"));
  ASSERT_EQ(shot.width(), tree.viewport()->width() * 2);
  // The canvas of the rows starts below the header.
  int y = 2 * (tree.Header().Height() + 45);
  EXPECT_TRUE(IsBlack(shot.pixel(21, y))) << std::hex << shot.pixel(21, y);
  EXPECT_FALSE(IsBlack(shot.pixel(20, y))) << "an enlarged picture would blur into both device columns";
  EXPECT_FALSE(IsBlack(shot.pixel(22, y)));
  // The header's bottom line lies over the header's last window pixel, in
  // device pixels, and the rows start right below it.
  int h = tree.Header().Height();
  QRgb line = shot.pixel(60, 2 * h - 1), cell = shot.pixel(60, 2 * h - 4);
  EXPECT_NE(line, cell);
  EXPECT_EQ(shot.pixel(60, 2 * h - 2), line) << "a window pixel is two device rows";
}

} // namespace
