// The notification-area icon under a virtual X server that has no
// notification area: it says so, and it still keeps its state.
#include "TrayIcon/TrayIcon.Qt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

namespace {

QApplication& App()
{
  static int argc = 1;
  static char name[] = "test_TrayIcon";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

} // namespace

TEST(GuiTrayIcon, WithoutANotificationAreaItIsUnsupportedAndNeverShown)
{
  App();
  EXPECT_FALSE(TTrayIcon::IsSupported());
  TTrayIcon icon("Mirevane");
  EXPECT_FALSE(icon.Visible());
  icon.SetVisible(true);
  icon.SetVisible(true);
  EXPECT_TRUE(icon.Visible());
  EXPECT_FALSE(icon.Shown());
  icon.SetVisible(false);
  EXPECT_FALSE(icon.Visible());
}

TEST(GuiTrayIcon, LeftClickFiresOnClickAndOtherActivationsDoNot)
{
  App();
  TTrayIcon icon("Mirevane");
  int clicks = 0;
  icon.OnClick = [&] { ++clicks; };
  icon.Activated(QSystemTrayIcon::Context);
  icon.Activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(clicks, 0);
  icon.Activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(clicks, 1);
  QPixmap pm(16, 16);
  pm.fill(Qt::red);
  icon.SetIcon(QIcon(pm));
  EXPECT_FALSE(icon.Icon().isNull());
  QMenu menu;
  icon.SetPopupMenu(&menu);
  EXPECT_EQ(icon.PopupMenu(), &menu);
}

TEST(GuiTrayIcon, TooltipIsCutTo127UnitsWithoutSplittingACharacter)
{
  App();
  const QString longTitle(200, QChar('a'));
  EXPECT_EQ(TTrayIcon(longTitle).ToolTip().size(), 127);
  EXPECT_EQ(TTrayIcon("Mirevane").ToolTip(), "Mirevane");
  // A character of two units across the limit is left out whole.
  const QString emoji = QString(126, QChar('b')) + QString::fromUtf8("\xF0\x9F\x93\xA1") + "c";
  EXPECT_EQ(TTrayIcon::TipText(emoji), QString(126, QChar('b')));
}

TEST(TrayPicture, SizeIsTheFirstStepThatHoldsTheIcon)
{
  const struct {
    int W, H, Size;
  } cases[] = {{16, 16, 16}, {15, 10, 16}, {17, 17, 20}, {33, 24, 36}, {24, 33, 36}, {64, 64, 64}, {70, 70, 64}, {0, 0, 16}};
  for (const auto& c : cases)
    EXPECT_EQ(TrayPictureSize({c.W, c.H}), c.Size) << c.W << "x" << c.H;
  EXPECT_EQ(TrayPictureName(36), "MAIN_TRAY_ICON_WINDOWS_36");
}

TEST(GuiTrayPicture, EverySizeLoadsAsASquarePictureWithItsOwnPixels)
{
  App();
  for (int size = 16; size <= 64; size += 4) {
    const QImage picture = TrayPicture(size);
    ASSERT_FALSE(picture.isNull()) << size;
    EXPECT_EQ(picture.size(), QSize(size, size));
    EXPECT_TRUE(picture.hasAlphaChannel()) << size;
    // Rounded corners are see-through, the middle is painted.
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << size;
    EXPECT_EQ(picture.pixelColor(size / 2, size / 2).alpha(), 255) << size;
  }
  EXPECT_TRUE(TrayPicture(18).isNull()) << "only the steps of 4 exist";
  const QIcon icon = ProgramIcon();
  EXPECT_EQ(icon.availableSizes().size(), 13);
  EXPECT_EQ(icon.pixmap(QSize(64, 64)).size(), QSize(64, 64));
}
