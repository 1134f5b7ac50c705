// Pictures drawn from the program's SVG resources in the palette's ink and
// faded for disabled commands: the main window's tool-bar pictures.
#include "GUI/GUI.Pictures.h"
#include "GUI/GUI.SharedStyle.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <cstdlib>

namespace {

// Pixels drawn at more than half opacity.
int Painted(const QImage& Image)
{
  int n = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x)
      n += Image.pixelColor(x, y).alpha() > 128;
  return n;
}

// Pixels drawn within a few steps of Ink.
int InInk(const QImage& Image, const QColor& Ink)
{
  int n = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const QColor c = Image.pixelColor(x, y);
      n += c.alpha() > 200 && std::abs(c.red() - Ink.red()) < 24 && std::abs(c.green() - Ink.green()) < 24 &&
           std::abs(c.blue() - Ink.blue()) < 24;
    }
  return n;
}

TEST(ToolbarPictureWidth, SnapsDownToTheListSizes)
{
  const std::pair<int, int> toolbar[] = {{10, 24}, {24, 24}, {31, 24},  {40, 32},   {48, 48},
                                         {60, 48}, {72, 64}, {127, 64}, {128, 128}, {200, 200}};
  for (const auto& [asked, width] : toolbar)
    EXPECT_EQ(ToolbarPictureWidth(asked), width) << asked;
  const int devices[] = {16, 32, 48, 64};
  EXPECT_EQ(SnapPictureWidth(40, devices), 32);
  EXPECT_EQ(SnapPictureWidth(15, devices), 16);
  EXPECT_EQ(SnapPictureWidth(80, devices), 80);
  EXPECT_EQ(SnapPictureWidth(7, {}), 7);
}

// Each picture is an SVG drawing that the engine draws in the ink it is
// given (currentColor), about as much of it as rsvg-convert draws, and
// faded and grey for a disabled command.
TEST(GuiToolbarPictures, EachLoadsAndDrawsInItsInkAndFadesWhenDisabled)
{
  GuiApp();
  const bool oracle = !mrvtest::FindProgram("rsvg-convert").empty();
  const std::string dir = mrvtest::TempDir();
  EXPECT_EQ(ToolbarPictureName(ToolbarPictureCount), "");
  for (int i = 0; i < ToolbarPictureCount; ++i) {
    const std::string name = ToolbarPictureName(i);
    SCOPED_TRACE(name);
    ASSERT_TRUE(IsSvgText(SvgByName(name)));
    const QImage dark = SvgResourcePicture(name, 48, QColor(0x20, 0x20, 0x20));
    const QImage light = SvgResourcePicture(name, 48, QColor(0xf0, 0xf0, 0xf0));
    ASSERT_EQ(dark.size(), QSize(48, 48));
    const int painted = Painted(dark);
    EXPECT_GT(painted, 150);
    EXPECT_LT(painted, 48 * 48 * 2 / 3) << "a line picture, not a filled square";
    EXPECT_GT(InInk(dark, QColor(0x20, 0x20, 0x20)), 100);
    EXPECT_GT(InInk(light, QColor(0xf0, 0xf0, 0xf0)), 100) << "the outline follows the ink";

    const QImage off = DisabledPicture(dark);
    int opaque = 0, coloured = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        const QColor c = off.pixelColor(x, y);
        opaque += c.alpha() > 128;
        coloured += c.red() != c.green() || c.green() != c.blue();
      }
    EXPECT_EQ(opaque, 0);
    EXPECT_EQ(coloured, 0);

    if (oracle) {
      mrvtest::WriteFile(dir + "/p.svg", SvgByName(name));
      ASSERT_EQ(
          mrvtest::Run({"rsvg-convert", "-w", "48", "-h", "48", "-f", "png", "-o", dir + "/p.png", dir + "/p.svg"}), 0);
      QImage theirs;
      ASSERT_TRUE(theirs.load(QString::fromStdString(dir + "/p.png")));
      const int expected = Painted(theirs);
      EXPECT_LT(std::abs(painted - expected), expected / 10 + 8) << painted << " against " << expected;
    }
  }
  EXPECT_TRUE(SvgResourcePicture("NO_SUCH_PICTURE", 48, Qt::black).isNull());
  EXPECT_TRUE(RenderSvgPicture("<html/>", 48, Qt::black).isNull());
  EXPECT_TRUE(ToolbarIcon(-1).isNull());
  // On a scaled screen the picture takes the list's width for the place in
  // window pixels, drawn with the screen's pixels (48 at 150 % is 72 device
  // pixels, at 200 % 96), never more than asked.
  const QIcon scan = ToolbarIcon(tpScan);
  EXPECT_EQ(scan.pixmap(QSize(48, 48), 1.5).size(), QSize(72, 72));
  EXPECT_EQ(scan.pixmap(QSize(48, 48), 2.0).size(), QSize(96, 96));
  EXPECT_EQ(scan.pixmap(QSize(48, 48), 2.0).deviceIndependentSize(), QSizeF(48, 48));
  EXPECT_EQ(scan.pixmap(QSize(40, 40), 2.0).size(), QSize(64, 64)) << "40 snaps to 32";
  EXPECT_EQ(scan.pixmap(QSize(48, 48), 1.0).size(), QSize(48, 48));
  EXPECT_EQ(scan.pixmap(QSize(20, 20), 1.0).size(), QSize(20, 20));
  EXPECT_EQ(scan.actualSize(QSize(100, 100)), QSize(64, 64));
}

} // namespace
