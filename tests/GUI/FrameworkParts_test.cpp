// Small parts of the dialog framework: the segmented switch's colours, the
// bridge to the engine's bitmap, the width of a dialog that keeps its size,
// page insets, the message box after a resolution change and the fitted
// list's design minimum width.
#include "Braxel/Braxel.Header.h"
#include "GUI/GUI.DialogBase.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Layout.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.PageNav.h"
#include "GUI/GUI.SegmentedSwitch.h"
#include "GUI/GUI.SharedStyle.h"
#include "GUI/GUI.TreeFit.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Packs the channels as 0xRRGGBB so they can be compared with the hexadecimal values below: 0x35,
// 0x44 and 0x6A give 0x35446A. Alpha is dropped, which is why the shadow's alpha has a check of
// its own.
uint32_t Rgb(const TVantrelWebColor& C)
{
  return (uint32_t(C.r) << 16) | (uint32_t(C.g) << 8) | C.b;
}

// Puts the application's palette back when the scope ends, also when a failed ASSERT leaves the
// test early. Without it the dark palette would leak into later tests.
struct TPaletteScope {
  QPalette Saved = QApplication::palette();
  ~TPaletteScope() { QApplication::setPalette(Saved); }
};

} // namespace

TEST(GuiFrameworkParts, SegmentedSwitchTakesTheSharedColours)
{
  GuiApp();
  TPaletteScope scope;
  // One switch serves both rounds, so Colors has to follow the palette in force at the call and
  // not the one at construction.
  SegmentedSwitch::TVantrelSegmentedSwitch sw;
  for (bool dark : {false, true}) {
    QPalette p = scope.Saved;
    p.setColor(QPalette::Button, dark ? QColor(0x35, 0x35, 0x35) : QColor(0xF0, 0xF0, 0xF0));
    p.setColor(QPalette::ButtonText, dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x10, 0x10, 0x10));
    QApplication::setPalette(p);
    // The colours below depend on this decision; if the face were judged wrongly, each of them
    // would fail without showing the cause.
    ASSERT_EQ(IsDarkButtonFace(), dark);
    const TVantrelSwitchColors c = sw.Colors();
    SCOPED_TRACE(dark ? "dark" : "light");
    EXPECT_EQ(Rgb(c.Track), dark ? 0x444444u : 0xE2E2E2u);
    EXPECT_EQ(Rgb(c.Thumb), dark ? 0x6A6A6Au : 0xFFFFFFu);
    // A QRgb carries alpha in its top byte, so it is masked off before the comparison.
    EXPECT_EQ(Rgb(c.Focus), static_cast<uint32_t>(ThemeColor(1, dark).rgb() & 0xFFFFFF)) << "the accent";
    EXPECT_EQ(Rgb(c.SelectedText), dark ? 0xEEEEEEu : 0x101010u);
    EXPECT_EQ(Rgb(c.Text), dark ? 0xFFFFFFu : 0x101010u);
    EXPECT_EQ(c.Shadow.a, dark ? 0 : 36);
  }
}

TEST(GuiFrameworkParts, BitmapPaintBlendsTheEngineDrawingOntoAPainter)
{
  GuiApp();
  QWidget control;
  QImage image(60, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0, 0, 255));
  TVantrelBitmap bitmap;
  {
    // The painter must be finished before the pixels are read, and the end of this block destroys
    // it.
    QPainter painter(&image);
    const QRect r(10, 10, 20, 20);
    TVantrelDrawingCanvas* canvas = BeginBitmapPaint(bitmap, painter, r, &control);
    ASSERT_NE(canvas, nullptr);
    // A second begin is refused and leaves the running drawing intact: the first canvas is still
    // used below.
    EXPECT_EQ(BeginBitmapPaint(bitmap, painter, r, &control), nullptr) << "already drawing";
    canvas->SetFill(TVantrelWebColor::Create(255, 0, 0));
    // Canvas coordinates start at the rectangle's corner, so 0 to 10 covers the image columns 10
    // to 19. Column 12 is therefore red, column 25 lies in the half left empty, and column 5 is
    // outside the rectangle.
    canvas->FillRect(0, 0, 10, 20); // the left half only
    EndBitmapPaint(bitmap, painter, r);
    EXPECT_FALSE(bitmap.Drawing());
  }
  EXPECT_EQ(image.pixelColor(12, 15), QColor(255, 0, 0)) << "drawn at the rectangle's left and top";
  EXPECT_EQ(image.pixelColor(25, 15), QColor(0, 0, 255)) << "transparent where nothing was drawn";
  EXPECT_EQ(image.pixelColor(5, 5), QColor(0, 0, 255));
}

TEST(GuiFrameworkParts, ADialogThatKeepsItsSizeWidensForItsButtonRow)
{
  GuiApp();
  TButtonDialog dialog;
  // Without automatic sizing the dialog would stay at the 200 pixels set below, which is too
  // narrow for four extra buttons beside the standard ones.
  dialog.SetAutoSize(false);
  for (const char* caption : {"First extra", "Second extra", "Third extra", "Fourth extra"})
    dialog.ButtonRow()->AddButton(caption);
  auto* tall = new QWidget(dialog.Content());
  tall->setMinimumHeight(10);
  dialog.resize(200, 300);
  dialog.show();
  // The width is corrected in the course of showing, so it is read only after the window is up.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  const QMargins m = dialog.contentsMargins();
  EXPECT_GE(dialog.width(), dialog.ButtonRow()->sizeHint().width() + m.left() + m.right());
  EXPECT_EQ(dialog.height(), 300) << "the height stays as given";
  dialog.hide();
}

TEST(GuiFrameworkParts, PageContentIsInsetOnBothSides)
{
  GuiApp();
  QWidget laidOut;
  auto* l = new QVBoxLayout(&laidOut);
  l->setContentsMargins(0, 3, 0, 3);
  IndentPageContent(&laidOut);
  // The side margins grow from 0 to 5 pixels; the 3 pixels above and below are kept.
  EXPECT_EQ(l->contentsMargins(), QMargins(5, 3, 5, 3));

  QWidget free;
  free.resize(200, 100);
  auto* left = new QWidget(&free);
  left->setGeometry(0, 0, 50, 20);
  auto* wide = new QWidget(&free);
  wide->setGeometry(0, 30, 200, 20);
  // Without a layout the children themselves are moved by 5 pixels. The narrow one still fits at
  // its own width, but the wide one would reach 205 on a page of 200, so it shrinks to 200 - 5 - 5
  // = 190.
  IndentPageContent(&free);
  EXPECT_EQ(left->geometry(), QRect(5, 0, 50, 20));
  EXPECT_EQ(wide->geometry(), QRect(5, 30, 190, 20)) << "a child across the page keeps 5 pixels on the right";
}

TEST(GuiFrameworkParts, AFittedMessageBoxWorksOutItsHeightAgainAfterAResolutionChange)
{
  GuiApp();
  TBoxSpec spec;
  InitBoxSpec(spec, bkInformation, "Note", "<p>Short message</p>");
  TfmBox box(spec, {}, nullptr);
  // A height of 0 means that no fit has been made, and the change must not start one.
  box.AfterDpiChange(); // before the fit: nothing to redo
  EXPECT_EQ(box.Body()->MaxHeight, 0);
  box.FitSize();
  const int fitted = box.Body()->MaxHeight;
  EXPECT_GT(fitted, 0);
  // A value no fit would give: if the next call did nothing, the 1 would remain and the comparison
  // would fail.
  box.Body()->MaxHeight = 1;
  box.AfterDpiChange();
  EXPECT_EQ(box.Body()->MaxHeight, fitted);
  EXPECT_GT(box.Body()->FContentHeight, 0) << "the message is laid out again";
}

TEST(GuiFrameworkParts, TheDesignMinimumWidthFollowsTheLayoutScale)
{
  GuiApp();
  TreeFit::TBraxelStringTree list;
  list.setMinimumWidth(200);
  list.Header().Columns().Add().Text = "Name";
  list.SetColumnText(0, "a sample", false);
  EXPECT_EQ(list.DesignMinWidth(), 200);
  list.DoAutoAdjustLayout(1.5, 1.5);
  EXPECT_EQ(list.DesignMinWidth(), 300);
  // Scaling goes on from the current value: 200 * 1.5 = 300, then 300 * 0.5 = 150. Starting from
  // the first 200 again would give 100.
  list.DoAutoAdjustLayout(0.5, 0.5);
  EXPECT_EQ(list.DesignMinWidth(), 150);
}
