// The main window as it first appears: the dark look is there from the
// first show when the setting asks for it (and the light look stays when it
// does not; each case runs in a process of its own, so the look of one never
// reaches the other), and the status line shows its pictures.
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "DarkMode/DarkMode.Qt.h"
#include "GUI/GUI.Common.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"
#include "GUI/GUI.SharedStyle.h"
#include "Vantrel/svg/Vantrel.SvgRenderer.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

namespace {

// A fresh data folder, the main-thread queue on the Qt loop, English.
class TFreshStart {
public:
  TFreshStart()
  {
    GuiApp();
    TfmMRVMain::SettingsOnFirstStart = false;
    SetMainThreadQueue(&Queue);
    Lang().SetLanguage("English");
  }
  ~TFreshStart()
  {
    QCoreApplication::processEvents();
    SetMainThreadQueue(nullptr);
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }

private:
  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TQtMainThreadQueue Queue;
};

// Starts the window over a database whose "DarkMode" is Stored and checks
// whether the dark look is there before anything is shown.
void CheckLookAtStart(bool Stored)
{
  TFreshStart start;
  Database().WriteConfig("DarkMode", Stored);
  // The style the test application was given before it existed is no
  // child of it, so a new style would leave it behind.
  QStyle* before = QApplication::style();
  {
    TfmMRVMain window({}, false);
    QCoreApplication::processEvents();
    ASSERT_TRUE(window.DarkMode());
    EXPECT_EQ(window.DarkMode()->Applied(), Stored);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window) == DarkColor(15), Stored);
    EXPECT_EQ(window.DeviceList()->palette().color(QPalette::Base) == DarkColor(5), Stored);
    EXPECT_EQ(qobject_cast<TDarkProxyStyle*>(QApplication::style()) != nullptr, Stored);
    // The HTML views pick their colours from the same palette.
    EXPECT_EQ(IsDarkButtonFace(), Stored);
    window.show();
    QCoreApplication::processEvents();
    // The window manager is asked for a dark title bar.
    EXPECT_EQ(WindowThemeVariant(&window) == "dark", Stored);
    window.MainTimer();
    EXPECT_FALSE(window.StatusHtml().empty());
    // The status line is painted in the same look.
    const QImage line = window.StatusView()->grab().toImage();
    const QColor corner = line.pixelColor(line.width() / 2, 2);
    EXPECT_EQ(qGray(corner.rgb()) < 128, Stored) << corner.name().toStdString();
    // Its text stands out from it: light text on the dark look.
    int light = 0, dark = 0;
    for (int y = 0; y < line.height(); ++y)
      for (int x = 0; x < line.width(); ++x) {
        const int g = qGray(line.pixel(x, y));
        light += g > 200;
        dark += g < 60;
      }
    EXPECT_GT(Stored ? light : dark, 20) << light << " " << dark;
  }
  if (QApplication::style() != before && before->parent() != qApp)
    delete before;
}

// A message box over the window in the look the setting chose: the message
// sits on the box's own colour, and its text stands out from it in the
// box's text colour.
void CheckBoxLook(bool Dark)
{
  TFreshStart start;
  Database().WriteConfig("DarkMode", Dark);
  QStyle* before = QApplication::style();
  {
    TfmMRVMain window({}, false);
    window.show();
    QCoreApplication::processEvents();
    QImage body;
    QColor face, ink;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<TfmBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      QCoreApplication::processEvents();
      face = box->palette().color(QPalette::Window);
      ink = box->palette().color(QPalette::ButtonText);
      body = box->Body()->grab().toImage();
      box->done(0);
    });
    ShowInfoText("Forget the selected device?");
    ASSERT_FALSE(body.isNull());
    EXPECT_EQ(qGray(face.rgb()) < 128, Dark) << face.name().toStdString();
    // The right end of the first line is past the short message.
    const QColor corner = body.pixelColor(body.width() - 4, 4);
    EXPECT_EQ(corner.rgb() & 0xFFFFFF, face.rgb() & 0xFFFFFF)
        << corner.name().toStdString() << " on " << face.name().toStdString();
    int inked = 0;
    for (int y = 0; y < body.height(); ++y)
      for (int x = 0; x < body.width(); ++x) {
        const QColor c = body.pixelColor(x, y);
        inked +=
            std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 60;
      }
    EXPECT_GT(inked, 30) << "the message in the box's text colour";
  }
  if (QApplication::style() != before && before->parent() != qApp)
    delete before;
}

TEST(GuiDarkStart, TheDarkLookIsAppliedWhileTheWindowIsMade)
{
  CheckLookAtStart(true);
}

TEST(GuiDarkStart, MessageBoxesTakeTheDarkFormsColours)
{
  CheckBoxLook(true);
}

TEST(GuiDarkStart, MessageBoxesTakeTheLightFormsColours)
{
  CheckBoxLook(false);
}

TEST(GuiDarkStart, TheLightLookStaysWhenDarkModeIsOff)
{
  CheckLookAtStart(false);
}

TEST(GuiStatusPictures, EveryPartOfTheLineCarriesItsPicture)
{
  TFreshStart start;
  TfmMRVMain window({}, false);
  QCoreApplication::processEvents();
  window.MainTimer();
  const std::string& html = window.StatusHtml();
  for (const char* id : {"known", "unknown", "adapter"}) {
    const size_t at = html.find(std::string("id=\"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id << html;
    EXPECT_EQ(html.compare(html.find('>', at) + 1, 4, "<svg"), 0) << id << html;
  }
}

// Every picture the status line and the windows name is an SVG document
// that draws something (rendered by rsvg-convert as the oracle).
TEST(ProgramPictures, EachIsAnSvgPictureThatDraws)
{
  MRV_REQUIRE(!mrvtest::FindProgram("rsvg-convert").empty(), "rsvg-convert (librsvg2-bin)");
  const std::string dir = mrvtest::TempDir();
  for (const char* name :
       {"STATUS_KNOWN_SVG", "STATUS_UNKNOWN_SVG", "STATUS_CLOCK_SVG", "STATUS_ADAPTER_SVG", "STATUS_NO_ADAPTER_SVG",
        "STATUS_SCAN_SVG", "STATUS_STOP_SVG", "ICON_COLOR_SVG", "COPY_SVG", "STATS_DEVICES_SVG", "STATS_WATCHED_SVG"}) {
    SCOPED_TRACE(name);
    const std::string svg = SvgByName(name);
    ASSERT_TRUE(IsSvgText(svg));
    mrvtest::WriteFile(dir + "/p.svg", svg);
    ASSERT_EQ(mrvtest::Run({"rsvg-convert", "-w", "32", "-h", "32", "-f", "png", "-o", dir + "/p.png", dir + "/p.svg"}),
              0);
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(dir + "/p.png")));
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        painted += image.pixelColor(x, y).alpha() > 128;
    EXPECT_GT(painted, 32);
  }
}

} // namespace
