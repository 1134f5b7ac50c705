// A Qt window shows the engine's pixels without copying them: a QImage over
// an off-screen bitmap's buffer, painted by a widget, reads back the colours
// drawn by the canvas.
#include "Vantrel/cairo/Vantrel.Canvas.Cairo.h"
#include "Vantrel/view/Vantrel.Bitmap.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class View : public QWidget {
public:
  explicit View(const QImage& image) : Image(image) { resize(image.size()); }
  void paintEvent(QPaintEvent*) override
  {
    QPainter p(this);
    p.drawImage(0, 0, Image);
  }
  const QImage& Image;
};

} // namespace

TEST(GuiCanvasImage, QtShowsTheBufferWithoutACopy)
{
  MRV_REQUIRE(std::getenv("DISPLAY") != nullptr, "an X display (xvfb-run)");
  int argc = 1;
  char name[] = "test_VantrelGui";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);

  TVantrelCairoCanvas canvas;
  TVantrelBitmap bitmap(&canvas);
  TVantrelDrawingCanvas* dc = bitmap.BeginPaint(nullptr, 64, 32, TVantrelWebColor::White(), 1);
  ASSERT_NE(dc, nullptr);
  dc->SetFill(TVantrelWebColor::Create(255, 0, 0));
  dc->FillRect(0, 0, 32, 32);
  dc->SetFill(TVantrelWebColor::Create(0, 0, 255, 128));
  dc->FillRect(32, 0, 32, 32);
  bitmap.EndDraw();

  const QImage image(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.Stride(),
                     QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(image.constBits(), bitmap.Bits()); // the same memory
  EXPECT_EQ(image.pixel(5, 5), qRgb(255, 0, 0));

  View view(image);
  view.show();
  const QImage shown = view.grab().toImage();
  EXPECT_EQ(QColor(shown.pixel(5, 5)), QColor(255, 0, 0));
  const QColor blend(shown.pixel(40, 5)); // half blue over white
  EXPECT_NEAR(blend.red(), 127, 2);
  EXPECT_NEAR(blend.blue(), 255, 2);

  // Drawing again into the same buffer shows through the same image.
  dc = bitmap.BeginDraw();
  ASSERT_NE(dc, nullptr);
  dc->SetFill(TVantrelWebColor::Create(0, 128, 0));
  dc->FillRect(0, 0, 8, 8);
  bitmap.EndDraw();
  EXPECT_EQ(image.pixel(2, 2), qRgb(0, 128, 0));
}
