// The device-class pictures in the dark look: light ink on dark fills in
// the main list, the catalog, the properties' class strip and card, where
// the light look's dark ink would vanish on the dark rows. Each test runs in
// a process of its own, so the dark palette it sets reaches no other test.
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "DarkMode/DarkMode.Qt.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.DeviceManager.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.Properties.h"
#include "GUI/GUI.SharedStyle.h"
#include "Sondrik/Sondrik.Images.h"

#include "Braxel/Braxel.Header.h"
#include "Braxel/Braxel.Painting.h"
#include "GuiApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>

namespace {

// The outline ink of each look (tools/device_icons).
const QColor LightInk(0x34, 0x49, 0x5e);
const QColor DarkInk(0xdd, 0xe4, 0xec);

bool Near(const QColor& A, const QColor& B)
{
  return std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue()) < 12;
}

// Opaque pixels of Image near Ink inside Area (all of it when empty).
int InkPixels(const QImage& Image, const QColor& Ink, QRect Area = {})
{
  if (Area.isEmpty())
    Area = Image.rect();
  int n = 0;
  for (int y = Area.top(); y <= Area.bottom() && y < Image.height(); ++y)
    for (int x = Area.left(); x <= Area.right() && x < Image.width(); ++x) {
      const QColor c = Image.pixelColor(x, y);
      n += c.alpha() > 200 && Near(c, Ink);
    }
  return n;
}

// Image (in Area) is drawn in Ink: more than Least pixels of it, and far
// fewer of Other (edges blend inks and fills into a few pixels near it).
testing::AssertionResult DrawnIn(const QImage& Image, const QColor& Ink, const QColor& Other, int Least,
                                 QRect Area = {})
{
  const int ink = InkPixels(Image, Ink, Area), other = InkPixels(Image, Other, Area);
  if (ink > Least && other * 4 < ink)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << ink << " pixels of " << Ink.name().toStdString() << ", " << other << " of "
                                     << Other.name().toStdString();
}

QImage PictureOf(const TBxImageList& List, int Index, int Width)
{
  const TBxImageList::TResolution r = List.Resolution(Index, Width);
  if (!r.Pixels)
    return {};
  return QImage(r.Pixels->data(), r.Width, r.Height, r.Width * 4, QImage::Format_RGBA8888).copy();
}

// Relative luminance contrast (WCAG) of two colours.
double Contrast(const QColor& A, const QColor& B)
{
  const auto lum = [](const QColor& C) {
    const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(C.redF()) + 0.7152 * ch(C.greenF()) + 0.0722 * ch(C.blueF());
  };
  const double a = lum(A), b = lum(B);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TFoundDeviceItem Row(const char* Ip, const char* Mac, int Class)
{
  TFoundDeviceItem i;
  i.Address = TIPAddr::Parse(Ip);
  i.Mac = THWAddr::Parse(Mac);
  i.PingTime = 1;
  TDeviceItem& rec = DeviceDict().FindOrAdd(i.Mac);
  rec.Info = "shelf";
  rec.ImageIndex = Class;
  return i;
}

TEST(GuiDarkPictures, TheClassPicturesOfEachLookStandOutOnItsRows)
{
  GuiApp();
  const QColor darkRow = DarkQPalette().color(QPalette::Active, QPalette::Base);
  const QColor lightRow = QApplication::palette().color(QPalette::Active, QPalette::Base);
  EXPECT_GT(Contrast(DarkInk, darkRow), 4.5);
  EXPECT_LT(Contrast(LightInk, darkRow), 3.0) << "the fault: the light ink on a dark row";
  EXPECT_GT(Contrast(LightInk, lightRow), 4.5);
  const std::unique_ptr<TBxImageList> light = CreateDeviceClassPictures(false);
  const std::unique_ptr<TBxImageList> dark = CreateDeviceClassPictures(true);
  ASSERT_EQ(light->Count(), DeviceClassCount);
  ASSERT_EQ(dark->Count(), DeviceClassCount);
  for (int c = 0; c < DeviceClassCount; ++c) {
    SCOPED_TRACE(c);
    const std::string svg = ResourceText(DeviceClassPictureName(c, true));
    EXPECT_NE(svg.find("stroke=\"#dde4ec\""), std::string::npos) << svg;
    EXPECT_EQ(svg.find("#34495e"), std::string::npos) << svg;
    for (int size : DeviceClassIconSizes)
      EXPECT_EQ(PictureOf(*dark, c, size).size(), QSize(size, size)) << size;
    // At 32 pixels the outlines are two pixels wide: solid ink.
    EXPECT_TRUE(DrawnIn(PictureOf(*light, c, 32), LightInk, DarkInk, 32));
    EXPECT_TRUE(DrawnIn(PictureOf(*dark, c, 32), DarkInk, LightInk, 32));
  }
  EXPECT_EQ(DeviceClassPictureName(3, true), "DEVICE_CLASS_3_DARK_SVG");
  EXPECT_EQ(DeviceClassPictureName(42, false), "DEVICE_CLASS_8_SVG");
}

// The main list, the catalog and the properties draw the pictures of the
// look the palette shows.
TEST(GuiDarkPictures, EveryListDrawsThePicturesOfTheLook)
{
  GuiApp();
  Lang().SetLanguage("English");
  const QPalette before = QApplication::palette();
  TFoundDeviceItem item = Row("10.0.0.5", "00:19:99:00:00:05", 1);
  TDeviceListView view;
  view.resize(900, 200);
  view.AddItem(item);
  view.show();
  QCoreApplication::processEvents();
  const auto commentCells = [&] {
    const TBraxelTreeColumn& col = view.Header().Columns().At(dcComment);
    const QImage shot = view.viewport()->grab().toImage();
    const int top = view.Header().Height();
    // The picture's place at the cell's left, before the comment's text.
    return std::make_pair(shot, QRect(col.Left, top, 24, static_cast<int>(view.DefaultNodeHeight())));
  };
  {
    const auto [shot, cell] = commentCells();
    EXPECT_TRUE(DrawnIn(shot, LightInk, DarkInk, 8, cell)) << "the light look's picture";
  }

  QApplication::setPalette(DarkQPalette());
  QCoreApplication::processEvents();
  ASSERT_TRUE(IsDarkButtonFace());
  view.viewport()->update();
  QCoreApplication::processEvents();
  {
    const auto [shot, cell] = commentCells();
    EXPECT_TRUE(DrawnIn(shot, DarkInk, LightInk, 8, cell)) << "the dark look's picture on the dark row";
  }

  // The catalog takes the main list's pictures, or makes its own in the
  // look of the moment.
  for (TBxImageList* given : {&view.DeviceImages(), static_cast<TBxImageList*>(nullptr)}) {
    TfmDeviceManager catalog(nullptr, nullptr, given);
    ASSERT_NE(catalog.stDevices->ClassImages, nullptr);
    const QImage picture = PictureOf(*catalog.stDevices->ClassImages, 1, 16);
    EXPECT_TRUE(DrawnIn(picture, DarkInk, LightInk, 8));
  }

  // The properties: the class strip and the card's picture.
  TfmProperties properties(nullptr, item.Mac, "00-19-99-00-00-05", "Acme", Now(), Now());
  properties.SetDeviceClass(1);
  EXPECT_NE(properties.CardHtml().find("@DEVICE_CLASS_1_DARK_SVG"), std::string::npos);
  properties.show();
  QCoreApplication::processEvents();
  auto* strip = properties.findChild<QWidget*>("pbIcons");
  ASSERT_NE(strip, nullptr);
  const QImage icons = strip->grab().toImage();
  EXPECT_TRUE(DrawnIn(icons, DarkInk, LightInk, 9 * 8)) << "each of the nine pictures in the dark ink";
  auto* card = properties.findChild<FormHtmlView::TVantrelHtmlView*>();
  ASSERT_NE(card, nullptr);
  const QImage head = card->grab().toImage();
  // The card's 40-pixel picture (left of the title, whose text is light too).
  EXPECT_TRUE(DrawnIn(head, DarkInk, LightInk, 40, QRect(0, 0, 80, head.height()))) << "the card's picture";
  properties.close();

  view.Clear();
  QApplication::setPalette(before);
  DoneDeviceDict();
}

} // namespace
