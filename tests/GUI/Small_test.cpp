// Small things a new user meets: the notification-area icon offers every
// size of its picture, a hovered header caption keeps its colour, the
// Scanning page's numbers line up, and "--help" says what the program takes.
#include "Braxel/Braxel.Header.h"
#include "GUI/GUI.SettingsDialog.h"
#include "TrayIcon/TrayIcon.Qt.h"

#include "MainWindowTest.h"

#include <QMouseEvent>
#include <QSpinBox>
#include <QTest>

#include <filesystem>

namespace {

// The tests of this fixture call Make() first and use Window only after it.
class GuiSmall : public TMainWindowTest {};

TEST_F(GuiSmall, TheTrayIconOffersEverySizeOfItsPicture)
{
  Make();
  ASSERT_NE(Window->TrayIcon(), nullptr);
  const QList<QSize> sizes = Window->TrayIcon()->Icon().availableSizes();
  for (int size : {16, 20, 24, 28, 32, 48, 64})
    EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST_F(GuiSmall, AHoveredHeaderCaptionKeepsItsColour)
{
  Make();
  TDeviceListView* list = Window->DeviceList();
  const int headerHeight = list->Header().Height();
  ASSERT_GT(headerHeight, 0);
  // The header is painted in the list's viewport, so the caption is cut out from the viewport's
  // top left corner.
  const QRect caption(0, 0, list->Header().Columns().At(0).Width(), headerHeight);
  // The darkest pixel of the first caption (the light look: dark text).
  const auto darkest = [&] {
    // Pending repaints have to run first, or the picture could still show the state before the
    // mouse moved.
    QCoreApplication::processEvents();
    const QImage shot = list->viewport()->grab(caption).toImage();
    int g = 255;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        g = std::min(g, qGray(shot.pixel(x, y)));
    return g;
  };
  const auto moveTo = [&](QPoint At) {
    QMouseEvent move(QEvent::MouseMove, At, list->viewport()->mapToGlobal(At), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
  };
  // The mouse is first parked right of the caption and 4 pixels above the bottom edge, so the
  // plain picture is taken with nothing hovered there.
  moveTo(QPoint(caption.width() + 40, list->viewport()->height() - 4));
  const int plain = darkest();
  moveTo(caption.center());
  const int hovered = darkest();
  // This also guards the next check: a blank white picture would give 255 both times and pass it.
  // With text at 30, hovered text may be at most 50.
  EXPECT_LT(plain, 100) << "the caption's text";
  EXPECT_LE(hovered, plain + 20) << "hovered, it is not drawn pale";
}

TEST(GuiSmallSettings, TheScanningPagesNumbersLineUp)
{
  GuiApp();
  Lang().SetLanguage("English");
  TfmSettings dialog(nullptr);
  dialog.show();
  dialog.SelectPage(1);
  // The layout gives the spin boxes their final places only once the shown page has handled its
  // events.
  QCoreApplication::processEvents();
  const QSpinBox* spins[] = {dialog.seRescanFreq, dialog.seMaxThreads, dialog.seRetryAttempts};
  for (const QSpinBox* s : spins) {
    EXPECT_EQ(s->geometry().left(), spins[0]->geometry().left()) << s->objectName().toStdString();
    EXPECT_EQ(s->geometry().right(), spins[0]->geometry().right());
  }
  dialog.hide();
}

TEST(ProgramCommandLine, HelpSaysWhatTheProgramTakesAndStartsNothing)
{
  // Making a network namespace with unshare needs root.
  MRV_REQUIRE(mrvtest::IsRoot(), "root (the program runs in a network namespace of the test's own)");
  const std::string dir = mrvtest::TempDir();
  std::string out;
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    EXPECT_EQ(
        mrvtest::Run({"unshare", "--net", "env", "XDG_DATA_HOME=" + dir + "/data", "XDG_CONFIG_HOME=" + dir + "/config",
                      "XDG_RUNTIME_DIR=" + dir, mrvtest::BinaryDir() + "/Mirevane", help},
                     &out),
        0);
    // rfind from position 0 can match only at the very start, so output printed before the usage
    // line fails too.
    EXPECT_EQ(out.rfind("Usage: Mirevane [/scan] [--version] [--help]\n", 0), 0u) << out;
    EXPECT_NE(out.find("/scan, -scan"), std::string::npos);
  }
  // Looked at after both runs, so neither form of the option may have made the folder.
  EXPECT_FALSE(std::filesystem::exists(dir + "/data")) << "no database was opened";
}

} // namespace
