// The notification-area icon under a virtual X server that has no
// notification area: it says so, and it still keeps its state; and with a
// real notification area on a private session bus.
#include "TrayIcon/TrayIcon.Qt.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <filesystem>
#include <functional>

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

// The D-Bus libraries keep their connection data until exit; not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\nleak:libQt6DBus.so\nleak:libdbus-1.so\n";
}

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
  } cases[] = {{16, 16, 16}, {15, 10, 16}, {17, 17, 20}, {33, 24, 36},
               {24, 33, 36}, {64, 64, 64}, {70, 70, 64}, {0, 0, 16}};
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

// The icon made before its pictures are decoded draws them once they are,
// whether a helper decoded them ahead or the icon itself when asked, and
// answers every question as an icon holding the pictures does.
TEST(GuiTrayPicture, TheIconTakesThePicturesWhenAskedDecodedAheadOrNot)
{
  App();
  const QIcon early = ProgramIcon();
  PrepareProgramPictures();
  PrepareProgramPictures();
  WaitForProgramPictures();
  WaitForProgramPictures();
  QIcon plain;
  for (int size = 16; size <= 64; size += 4)
    plain.addPixmap(QPixmap::fromImage(TrayPicture(size)));
  EXPECT_FALSE(early.isNull());
  EXPECT_EQ(early.availableSizes(), plain.availableSizes());
  for (int size : {16, 18, 32, 40, 64, 100}) {
    const QSize s(size, size);
    EXPECT_EQ(early.actualSize(s), plain.actualSize(s)) << size;
    EXPECT_EQ(early.pixmap(s).toImage(), plain.pixmap(s).toImage()) << size;
    EXPECT_EQ(early.pixmap(s, 2.0).toImage(), plain.pixmap(s, 2.0).toImage()) << size;
  }
  EXPECT_EQ(early.pixmap(QSize(32, 32), QIcon::Disabled).toImage(),
            plain.pixmap(QSize(32, 32), QIcon::Disabled).toImage());
  QImage drawn(48, 48, QImage::Format_ARGB32_Premultiplied), expected = drawn;
  drawn.fill(Qt::transparent);
  expected.fill(Qt::transparent);
  {
    QPainter a(&drawn), b(&expected);
    early.paint(&a, QRect(0, 0, 48, 48));
    plain.paint(&b, QRect(0, 0, 48, 48));
  }
  EXPECT_EQ(drawn, expected);
  EXPECT_EQ(drawn, TrayPicture(48).convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

namespace {

// Pumps the Qt loop (the notification area calls into this process) until
// Done holds or Ms pass.
bool PumpUntil(const std::function<bool()>& Done, int Ms)
{
  for (int waited = 0; waited <= Ms; waited += 20) {
    if (Done())
      return true;
    QTest::qWait(20);
  }
  return false;
}

} // namespace

// A real notification area on a private session bus (a StatusNotifier
// watcher and host): the icon is supported, comes with its tooltip, every
// picture size and its menu, and a click on it reaches OnClick.
TEST(PeerTrayIcon, ANotificationAreaShowsTheIconAndReportsAClick)
{
  MRV_REQUIRE(!mrvtest::FindProgram("dbus-daemon").empty(), "dbus-daemon");
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import dbus, gi.repository.GLib"}) == 0,
              "python3-dbus and python3-gi");
  const std::string dir = mrvtest::TempDir(), bus = "unix:path=" + dir + "/bus", area = dir + "/area";
  std::filesystem::create_directory(area);
  prototest::TPeerProcess host(
      {mrvtest::Python(), mrvtest::SourceDir() + "/tests/GUI/oracles/notification_area.py", dir + "/bus", area},
      dir + "/host.log");
  ASSERT_TRUE(PumpUntil([&] { return mrvtest::ReadFile(dir + "/host.log").find("ready") != std::string::npos; }, 10000))
      << mrvtest::ReadFile(dir + "/host.log");
  mrvtest::TScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.c_str());
  App();
  ASSERT_TRUE(TTrayIcon::IsSupported());

  TTrayIcon icon("Mirevane");
  int clicks = 0;
  icon.OnClick = [&] { ++clicks; };
  icon.SetIcon(ProgramIcon());
  QMenu menu;
  menu.addAction("Show Mirevane");
  menu.addSeparator();
  menu.addAction("Quit");
  icon.SetPopupMenu(&menu);
  icon.SetVisible(true);
  EXPECT_TRUE(icon.Shown());
  const auto log = [&] { return mrvtest::ReadFile(area + "/log"); };
  ASSERT_TRUE(PumpUntil([&] { return log().find("registered") != std::string::npos; }, 10000)) << log();

  // The notification area's view of the icon, then a left click on it.
  const auto command = [&](const std::string& c) {
    mrvtest::WriteFile(area + "/command.tmp", c);
    std::filesystem::rename(area + "/command.tmp", area + "/command");
    return PumpUntil([&] { return log().find("done " + c) != std::string::npos; }, 5000);
  };
  ASSERT_TRUE(command("inspect")) << log();
  const std::string item = mrvtest::ReadFile(area + "/item.json");
  EXPECT_NE(item.find("\"tooltip\": \"Mirevane\""), std::string::npos) << item;
  EXPECT_NE(item.find("\"menu\": [\"Show Mirevane\", \"-\", \"Quit\"]"), std::string::npos) << item;
  for (int size = 16; size <= 64; size += 4)
    EXPECT_NE(item.find("[" + std::to_string(size) + ", " + std::to_string(size) + "]"), std::string::npos)
        << size << item;
  ASSERT_TRUE(command("activate")) << log();
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }, 5000));
  icon.SetVisible(false);
  EXPECT_FALSE(icon.Shown());
}
