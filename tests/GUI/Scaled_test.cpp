// The windows on a screen of two device pixels per window pixel, asked for
// in the two ways a desktop does: Qt's scale factor, and the X resources'
// "Xft.dpi: 192". Text the engine draws grows with everything else: it has
// the height Qt's own label draws the same text in, and a message box stays
// as wide as the same box at 100 %. Each case needs a process of its own
// (the application takes the screen's ratio once); ctest runs them so.
#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.MainView.h"
#include "GUI/GUI.MessageBox.h"

#include "GuiApp.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace {

// The rectangle of the pixels that differ from the image's top left one.
QRect InkBox(const QImage& Image)
{
  const QColor bg = Image.pixelColor(0, 0);
  QRect box;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const QColor c = Image.pixelColor(x, y);
      if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue()) > 90)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

// The ink height of Text as Qt's own label draws it in Font, in device
// pixels of this screen.
int LabelInkHeight(const std::string& Text, const QFont& Font)
{
  QLabel label(QString::fromStdString(Text));
  label.setFont(Font);
  label.setAutoFillBackground(true);
  label.adjustSize();
  label.show();
  QCoreApplication::processEvents();
  return InkBox(label.grab().toImage()).height();
}

enum TScaling { scFactor, scXftDpi };

class GuiScaled : public ::testing::TestWithParam<TScaling> {
protected:
  void SetUp() override
  {
    if (GetParam() == scFactor) {
      Factor.emplace("QT_SCALE_FACTOR", "2");
    } else {
      // What a desktop's settings daemon writes for 200 %. An X server
      // that resets when its last client goes forgets the root window's
      // properties, so a client stays connected until the application is
      // made.
      MRV_REQUIRE(!mrvtest::FindProgram("xprop").empty(), "xprop (x11-utils)");
      prototest::TPeerProcess holder({"xprop", "-root", "-spy", "WM_NAME"}, Dir + "/xprop.log");
      std::string shown;
      for (int i = 0; i < 100 && shown.find("192") == std::string::npos; ++i) {
        mrvtest::Run(
            {"xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t192\n"});
        shown.clear();
        mrvtest::Run({"xprop", "-root", "RESOURCE_MANAGER"}, &shown);
        if (shown.find("192") == std::string::npos)
          usleep(20000);
      }
      ASSERT_NE(shown.find("192"), std::string::npos) << shown;
      GuiApp();
      return SetUpCommon();
    }
    GuiApp();
    SetUpCommon();
  }
  void SetUpCommon()
  {
    if (qApp->devicePixelRatio() != 2.0)
      GTEST_SKIP() << "the application was made before this test with ratio " << qApp->devicePixelRatio()
                   << "; run it alone";
    TfmMRVMain::SettingsOnFirstStart = false;
    SetMainThreadQueue(&Queue);
    Lang().SetLanguage("English");
  }
  void TearDown() override
  {
    QCoreApplication::processEvents();
    SetMainThreadQueue(nullptr);
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }

  std::optional<mrvtest::TScopedEnv> Factor;
  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TQtMainThreadQueue Queue;
};

TEST_P(GuiScaled, MessageBoxTextHasTheLabelsSizeAndTheBoxItsWidth)
{
  TfmMRVMain window({}, false);
  window.show();
  QCoreApplication::processEvents();
  const std::string text = "Restart now? Hxgy";
  int inkHeight = 0, bodyWidth = 0, labelHeight = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<TfmBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    QCoreApplication::processEvents();
    const QImage body = box->Body()->grab().toImage();
    EXPECT_EQ(body.devicePixelRatio(), 2.0);
    inkHeight = InkBox(body).height();
    bodyWidth = box->Body()->width();
    labelHeight = LabelInkHeight(text, box->Body()->font());
    box->done(0);
  });
  ShowBox(bkPlain, "", HtmlEscape(text), {});
  ASSERT_GT(labelHeight, 10);
  EXPECT_GE(inkHeight, labelHeight * 8 / 10) << "label " << labelHeight;
  EXPECT_LE(inkHeight, labelHeight * 12 / 10) << "label " << labelHeight;
  // 440 window pixels, as at 100 %: the short message needs no more.
  EXPECT_EQ(bodyWidth, 440);
}

TEST_P(GuiScaled, StatusLineTextHasTheLabelsSize)
{
  TfmMRVMain window({}, false);
  window.show();
  QCoreApplication::processEvents();
  window.MainTimer();
  QCoreApplication::processEvents();
  FormHtmlView::TVantrelHtmlView* line = window.StatusView();
  // The status line's font rule is the window font in CSS pixels, which
  // are window pixels.
  const QFont font = line->font();
  EXPECT_NE(line->FontCss().find("font:" + std::to_string(QFontInfo(font).pixelSize()) + "px"), std::string::npos)
      << line->FontCss();
  // A caption view (the alert's headline is one) beside Qt's label.
  FormHtmlView::TVantrelHtmlView caption(&window);
  caption.resize(400, 40);
  caption.SetCaption("Hxgy Mirevane");
  caption.show();
  QCoreApplication::processEvents();
  const int ink = InkBox(caption.grab().toImage()).height();
  const int label = LabelInkHeight("Hxgy Mirevane", caption.font());
  ASSERT_GT(label, 10);
  EXPECT_GE(ink, label * 8 / 10) << "label " << label;
  EXPECT_LE(ink, label * 12 / 10) << "label " << label;
}

INSTANTIATE_TEST_SUITE_P(GuiScreens, GuiScaled, ::testing::Values(scFactor, scXftDpi),
                         [](const auto& Info) { return Info.param == scFactor ? "ScaleFactor" : "XftDpi"; });

} // namespace
