// The dark look: the palette table, the HSV shades, and a few parts drawn by
// the proxy style compared by pixels with their colours.
#include "DarkMode/DarkMode.Qt.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPainter>
#include <QStatusBar>
#include <QStyleOption>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Builds the one QApplication of the test process at the first call and hands out the same object
// afterwards. It is never deleted, so no Qt teardown runs at exit. argc and argv are static
// because QApplication keeps referring to them for as long as it lives.
QApplication& App()
{
  static int argc = 1;
  static char name[] = "test_Windows";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Returns the red channel once all three channels are expected equal. The checks do not stop the
// test: a coloured pixel is reported with its position and its red value is still compared by the
// caller.
int GreyAt(const QImage& img, int x, int y)
{
  const QColor c = img.pixelColor(x, y);
  EXPECT_EQ(c.red(), c.green()) << x << "," << y;
  EXPECT_EQ(c.green(), c.blue()) << x << "," << y;
  return c.red();
}

// The magenta fill marks pixels that no drawing has touched. It is not a grey, so GreyAt reports
// any spot a style part should have covered but left out.
QImage Canvas(int w, int h)
{
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(QColor(255, 0, 255));
  return img;
}

// Shared by the drawing tests and never deleted. A widget given it through setStyle does not take
// ownership, so it has to outlive the widget.
TDarkProxyStyle& Style()
{
  static TDarkProxyStyle* style = new TDarkProxyStyle;
  return *style;
}

} // namespace

// Leaks of the system's font configuration and D-Bus libraries at exit are
// not ours.
extern "C" const char* __lsan_default_suppressions()
{
  // Each line is one LeakSanitizer suppression, matched by library name. The sanitizer's runtime
  // looks the function up by its exact C name, which is why it stands outside the anonymous
  // namespace.
  return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

TEST(DarkMode, PaletteAndShades)
{
  App();
  struct {
    int Index, R, G, B;
  } entries[] = {{0, 53, 53, 53},  {2, 42, 130, 218},  {5, 42, 42, 42},     {8, 255, 255, 255}, {13, 42, 130, 218},
                 {15, 53, 53, 53}, {16, 35, 35, 35},   {17, 160, 160, 160}, {23, 53, 53, 53},   {24, 255, 255, 255},
                 {25, 0, 0, 0},    {29, 42, 130, 218}, {30, 42, 42, 42},    {31, 53, 53, 53},   {40, 0, 0, 0}};
  for (const auto& e : entries)
    EXPECT_EQ(DarkColor(e.Index), QColor(e.R, e.G, e.B)) << e.Index;
  // Gives 0xDA822A, the reverse channel order of a QRgb, so an entry cannot be passed to QColor as
  // it is.
  EXPECT_EQ(DarkPalette()[13], 42u | (130u << 8) | (218u << 16)); // red in the low byte
  const QColor base(53, 53, 53);
  // The shades are 53 times the percentage, rounded to the nearest integer: 124 gives 65.72, so
  // 66, and 104 gives 55.12, so 55.
  struct {
    int Percent, Grey;
  } lighter[] = {{104, 55}, {116, 61}, {117, 62}, {124, 66}, {140, 74}, {146, 77}, {158, 84},
                 {160, 85}, {164, 87}, {166, 88}, {174, 92}, {176, 93}, {200, 106}};
  for (const auto& l : lighter)
    EXPECT_EQ(LightenColor(base, l.Percent), QColor(l.Grey, l.Grey, l.Grey)) << l.Percent;
  // Darkening divides instead: 53 / 1.16 = 45.7, so 46, and 53 / 1.4 = 37.9, so 38.
  EXPECT_EQ(DarkenColor(base, 116), QColor(46, 46, 46));
  EXPECT_EQ(DarkenColor(base, 140), QColor(38, 38, 38));
  // A percentage of 0 leaves the colour alone rather than turning it black, and one below 100
  // darkens by the inverse factor: 50 is the same as darkening by 200.
  EXPECT_EQ(LightenColor(base, 0), base);
  EXPECT_EQ(LightenColor(base, 50), DarkenColor(base, 200));
  // Value only: the hue stays, the value is capped at 1.
  EXPECT_EQ(LightenColor(QColor(200, 100, 0), 200), QColor(255, 128, 0));
  const QPalette p = DarkQPalette();
  EXPECT_EQ(p.color(QPalette::Window), QColor(53, 53, 53));
  EXPECT_EQ(p.color(QPalette::Base), QColor(42, 42, 42));
  EXPECT_EQ(p.color(QPalette::Highlight), QColor(42, 130, 218));
  EXPECT_EQ(p.color(QPalette::ToolTipText), QColor(53, 53, 53));
  EXPECT_EQ(p.color(QPalette::ToolTipBase), QColor(255, 255, 255));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(160, 160, 160));
}

TEST(GuiDarkMode, CheckAndRadioPictures)
{
  App();
  // The shorter side decides: 26 x 40 takes the 24-pixel picture and 20 x 21 the 20-pixel one. An
  // area of 10 x 10 still gets 16, so the picture can be larger than its area.
  struct {
    int W, H, Size;
  } sizes[] = {{18, 18, 16}, {26, 40, 24}, {40, 40, 32}, {10, 10, 16}, {20, 21, 20}};
  // The flags are, in order: radio, checked, pressed, enabled, mixed.
  for (const auto& s : sizes)
    EXPECT_EQ(DarkIndicatorImage(false, false, false, true, false, s.W, s.H).width(), s.Size) << s.W << "x" << s.H;
  // For a 20-pixel picture this samples x 3, y 10, near the left side and away from the centre.
  // Asking for high blue together with low red rules out white and every grey.
  auto isBlue = [](const QImage& img) {
    const QColor c = img.pixelColor(img.width() / 8 + 1, img.height() / 2);
    return c.blue() > 150 && c.red() < 60;
  };
  EXPECT_TRUE(isBlue(DarkIndicatorImage(false, true, false, true, false, 20, 20)));
  EXPECT_FALSE(isBlue(DarkIndicatorImage(false, false, false, true, false, 20, 20)));
  // A pressed check box is drawn in the state that releasing it will bring, hence the inverted
  // results. A click cannot switch a radio button off, so that one is not inverted.
  EXPECT_TRUE(isBlue(DarkIndicatorImage(false, false, true, true, false, 20, 20)));  // pressed unchecked
  EXPECT_FALSE(isBlue(DarkIndicatorImage(false, true, true, true, false, 20, 20)));  // pressed checked
  EXPECT_TRUE(isBlue(DarkIndicatorImage(true, true, true, true, false, 20, 20)));    // a radio keeps its state
  EXPECT_TRUE(DarkIndicatorImage(false, false, false, true, true, 20, 20).isNull()); // mixed
  const QImage grey = DarkIndicatorImage(false, true, false, false, false, 20, 20);
  const QColor g = grey.pixelColor(grey.width() / 8 + 1, grey.height() / 2);
  EXPECT_EQ(g.red(), g.green());
  EXPECT_EQ(g.green(), g.blue());
  // The disabled picture is the luminance of the blue (0, 112, 201): 80.1 + 14.5 + 0.5 gives 95,
  // so 89 to 101 passes.
  EXPECT_NEAR(g.red(), static_cast<int>(0.2125 * 0 + 0.7154 * 112 + 0.0721 * 201 + 0.5), 6);

  QImage img = Canvas(26, 40);
  QPainter p(&img);
  QStyleOptionButton o;
  o.rect = img.rect();
  o.state = QStyle::State_Enabled | QStyle::State_On;
  Style().drawPrimitive(QStyle::PE_IndicatorCheckBox, &o, &p);
  p.end();
  // A 24-pixel picture centred: its left edge at 13 - 12 = 1, top at 20 - 12 = 8.
  EXPECT_EQ(img.pixelColor(0, 20), QColor(255, 0, 255));
  EXPECT_EQ(img.pixelColor(13, 7), QColor(255, 0, 255));
  EXPECT_EQ(img.pixelColor(4, 20).blue(), 201);
}

TEST(GuiDarkMode, HeaderToolButtonsGripAndMenuBar)
{
  App();
  {
    QImage img = Canvas(60, 20);
    QPainter p(&img);
    QStyleOptionHeader o;
    o.rect = img.rect();
    o.state = QStyle::State_Enabled;
    Style().drawControl(QStyle::CE_HeaderSection, &o, &p);
    p.end();
    // All shades derive from 53: the top line is lightened by 164, the bottom one darkened by 140,
    // and the last two columns are lightened by 158 and 104. Between the lines the fill runs from
    // about 66 down to 61.
    EXPECT_EQ(GreyAt(img, 10, 0), 87);
    EXPECT_EQ(GreyAt(img, 10, 19), 38);
    EXPECT_EQ(GreyAt(img, 59, 10), 55);
    EXPECT_EQ(GreyAt(img, 58, 10), 84);
    EXPECT_NEAR(GreyAt(img, 10, 1), 66, 1);
    EXPECT_NEAR(GreyAt(img, 10, 18), 61, 1);
    QImage empty = Canvas(60, 20);
    QPainter q(&empty);
    Style().drawControl(QStyle::CE_HeaderEmptyArea, &o, &q);
    q.end();
    // Mid-height of the gradient is about 63. The tolerance of 3 still excludes the separator
    // shades 55 and 84.
    EXPECT_NEAR(GreyAt(empty, 59, 10), 63, 3); // no separator lines at the far end
  }
  // Hovering lightens 53 by 116, pressing darkens it by 116, and a switched-on button is lightened
  // by 146.
  struct {
    QStyle::State State;
    int Centre;
  } tools[] = {{QStyle::State_Enabled, 53},
               {QStyle::State_Enabled | QStyle::State_MouseOver, 61},
               {QStyle::State_Enabled | QStyle::State_Sunken, 46},
               {QStyle::State_Enabled | QStyle::State_On, 77}};
  for (const auto& t : tools) {
    QImage img = Canvas(30, 30);
    QPainter p(&img);
    QStyleOption o;
    o.rect = img.rect();
    o.state = t.State;
    Style().drawPrimitive(QStyle::PE_PanelButtonTool, &o, &p);
    p.end();
    EXPECT_EQ(GreyAt(img, 15, 15), t.Centre) << t.State;
  }
  {
    QImage img = Canvas(40, 30);
    QPainter p(&img);
    QStyleOption o;
    o.rect = img.rect();
    Style().drawControl(QStyle::CE_SizeGrip, &o, &p);
    p.end();
    // Squares of 4 x 4 at 18, 12 and 6 pixels left of the right edge.
    for (auto [x, y] : {std::pair{40 - 18, 30 - 6}, std::pair{40 - 12, 30 - 12}, std::pair{40 - 6, 30 - 18},
                        std::pair{40 - 3, 30 - 3}})
      EXPECT_EQ(GreyAt(img, x, y), 160) << x << "," << y;
    // The grip is a triangle: its upper left stays unpainted, and no background is filled in.
    EXPECT_EQ(img.pixelColor(40 - 18, 30 - 12), QColor(255, 0, 255));
  }
  {
    QImage img = Canvas(60, 24);
    QPainter p(&img);
    QStyleOptionMenuItem o;
    o.rect = img.rect();
    o.state = QStyle::State_Enabled | QStyle::State_Selected;
    o.text = "&File";
    Style().drawControl(QStyle::CE_MenuBarItem, &o, &p);
    // The second item is painted over one corner pixel of the first, so a single image shows both
    // states: (0, 0) the normal one and (2, 2) the selected one.
    o.rect = QRect(0, 0, 1, 1);
    o.state = QStyle::State_None;
    Style().drawControl(QStyle::CE_MenuBarItem, &o, &p);
    p.end();
    EXPECT_EQ(GreyAt(img, 2, 2), 65);
    EXPECT_EQ(GreyAt(img, 0, 0), 42);
  }
  {
    QImage img = Canvas(100, 12);
    QPainter p(&img);
    QStyleOptionProgressBar o;
    o.rect = img.rect();
    Style().drawControl(QStyle::CE_ProgressBarGroove, &o, &p);
    p.end();
    EXPECT_EQ(GreyAt(img, 0, 5), 35);
    EXPECT_EQ(GreyAt(img, 50, 5), 53);
  }
}

TEST(GuiDarkMode, SpinArrowFitsFortyFiveDegrees)
{
  App();
  // A vertical spin box of 17 x 22 has halves of 17 x 11: a base of 7 and a
  // height of 4, rows 7, 5, 3 and 1 wide from y 6 up to the tip at y 3.
  QImage img = Canvas(17, 11);
  img.fill(Qt::black);
  QPainter p(&img);
  DrawUpDownArrow(&p, QRect(0, 0, 17, 11), 2, Qt::white);
  p.end();
  // Only exact white counts, so an arrow with smoothed edges would come out too narrow.
  auto width = [&](int y) {
    int n = 0;
    for (int x = 0; x < 17; ++x)
      n += img.pixelColor(x, y) == QColor(Qt::white);
    return n;
  };
  EXPECT_EQ(width(6), 7);
  EXPECT_EQ(width(5), 5);
  EXPECT_EQ(width(4), 3);
  EXPECT_EQ(width(3), 1);
  // The empty rows above the tip and below the base pin the height to 4.
  EXPECT_EQ(width(2), 0);
  EXPECT_EQ(width(7), 0);
}

TEST(GuiDarkMode, AppliedOnceWithDarkTitleBars)
{
  QApplication& app = App();
  TDarkMode dark;
  EXPECT_TRUE(dark.IsDarkModeAvailable());
  dark.ApplyDarkMode(app);
  EXPECT_TRUE(dark.Applied());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
  EXPECT_NE(qobject_cast<TDarkProxyStyle*>(QApplication::style()), nullptr);
  QStyle* style = QApplication::style();
  dark.ApplyDarkMode(app);
  // Applying again must keep the same style object. QApplication deletes a style it replaces, so
  // only the pointer's value is compared here.
  EXPECT_EQ(QApplication::style(), style);
  EXPECT_EQ(dark.GetDarkWindowColor(), QColor(42, 42, 42));
  QListWidget list;
  QLineEdit edit;
  // The widgets are never shown, so polishing has to be forced before the style can change their
  // frames.
  list.ensurePolished();
  edit.ensurePolished();
  EXPECT_EQ(list.frameShape(), QFrame::NoFrame); // no sunken edge
  EXPECT_TRUE(edit.hasFrame());
  QMainWindow w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  if (QGuiApplication::platformName() == "xcb") {
    EXPECT_EQ(WindowThemeVariant(&w), "dark");
  }
}

namespace {

// The columns holding light (text) pixels.
std::vector<int> LightColumns(const QImage& img)
{
  std::vector<int> columns;
  // Columns come out in ascending order, each once. The exact grey 160 is skipped because the size
  // grip is drawn in it, and the canvas magenta has a qGray of 127, below the limit.
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (qGray(img.pixel(x, y)) > 150 && img.pixelColor(x, y) != QColor(160, 160, 160)) {
        columns.push_back(x);
        break;
      }
  return columns;
}

} // namespace

TEST(GuiDarkMode, StatusBarPanelsAndGrip)
{
  App();
  QImage img = Canvas(200, 22);
  {
    QPainter p(&img);
    p.setFont(QFont("DejaVu Sans", 9));
    // The panels are 100 and 50 wide, so the second begins at x 100. The upright strokes of the
    // text make its first light column a close measure of where the text starts.
    PaintDarkStatusBar(&p, img.rect(), img.rect(), {{"IIII", 100}, {"IIII", 50}}, true);
  }
  EXPECT_EQ(GreyAt(img, 2, 2), 53);
  const std::vector<int> light = LightColumns(img);
  ASSERT_FALSE(light.empty());
  // The first panel's text starts at 5, the second one's at 105.
  EXPECT_GE(light.front(), 5);
  EXPECT_LE(light.front(), 7);
  // This relies on the first text ending before x 100; otherwise its pixels would be taken for the
  // second panel's and fail the lower bound of 105.
  const auto second = std::find_if(light.begin(), light.end(), [](int x) { return x >= 100; });
  ASSERT_NE(second, light.end());
  EXPECT_GE(*second, 105);
  EXPECT_LE(*second, 107);
  for (auto [x, y] : {std::pair{200 - 18, 22 - 6}, std::pair{200 - 12, 22 - 12}, std::pair{200 - 6, 22 - 18}})
    EXPECT_EQ(GreyAt(img, x, y), 160) << x << "," << y;

  // A status bar showing a message paints it as its one panel.
  QStatusBar bar;
  bar.setStyle(&Style());
  bar.setSizeGripEnabled(false);
  bar.resize(200, 22);
  bar.showMessage("IIII");
  const QImage shot = bar.grab().toImage();
  EXPECT_EQ(GreyAt(shot, 1, 1), 53);
  const std::vector<int> message = LightColumns(shot);
  ASSERT_FALSE(message.empty());
  EXPECT_GE(message.front(), 5);
  // The bar draws with its own font, not the one set on the painter above, and the range reaches
  // one pixel further.
  EXPECT_LE(message.front(), 7);
}
