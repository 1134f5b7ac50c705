// The main window on a desktop with a window manager (openbox on the
// virtual X server): on its first start it widens itself to fit its list,
// and the window manager still places it, title bar and all, on the screen.
#include "GUI/GUI.AppStart.h"
#include "GUI/GUI.DeviceList.h"
#include "GUI/GUI.MainView.h"

#include "MainWindowTest.h"
#include "support/ProtoTestSupport.h"

#include <unistd.h>

#include <QScreen>
#include <QScrollBar>
#include <QToolBar>

#include <deque>
#include <filesystem>

namespace {

class GuiWindowPlace : public TMainWindowTest {};

// Polls Done (at most Ms) while the loop runs.
bool WaitFor(const std::function<bool()>& Done, int Ms)
{
  for (int waited = 0; waited <= Ms; waited += 20) {
    QCoreApplication::processEvents();
    if (Done())
      return true;
    usleep(20000);
  }
  return false;
}

// The window manager is there once it names itself on the root window.
bool WaitForWm()
{
  return WaitFor(
      [] {
        std::string out;
        mrvtest::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
        return out.find("window id") != std::string::npos;
      },
      10000);
}

TEST_F(GuiWindowPlace, TheFirstStartsTitleBarIsOnTheScreen)
{
  MRV_REQUIRE(!mrvtest::FindProgram("openbox").empty(), "openbox");
  prototest::TPeerProcess wm({"openbox"}, Dir + "/openbox.log");
  ASSERT_TRUE(WaitForWm());
  Make();
  ASSERT_TRUE(Window->isVisible());
  // Framed: the title bar sits above the client area.
  ASSERT_TRUE(WaitFor([&] { return Window->frameGeometry().top() < Window->geometry().top(); }, 10000));
  const QRect area = Window->screen()->availableGeometry();
  const QRect frame = Window->frameGeometry();
  EXPECT_GE(frame.top(), area.top()) << "title bar at " << frame.top();
  EXPECT_GE(frame.left(), area.left());
  EXPECT_GE(Window->width(), 800) << "the first show fitted the columns";
}

// The program's own start on that desktop: its first show widens the window
// until the tool bar's buttons and the list's columns fit, and the first
// rows of a scan, whose cells need more than the samples did, widen it again;
// no column ends behind the list's edge, the frame stays within the screen's
// work area, and the window manager still chooses where the window stands.
TEST(GuiWindowPlaceStart, TheWindowFitsTheToolBarAndTheColumnsOfItsRows)
{
  MRV_REQUIRE(!mrvtest::FindProgram("openbox").empty(), "openbox");
  const std::string dir = mrvtest::TempDir();
  prototest::TPeerProcess wm({"openbox"}, dir + "/openbox.log");
  ASSERT_TRUE(WaitForWm());
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  mrvtest::TScopedEnv runtime("XDG_RUNTIME_DIR", (dir + "/run").c_str());
  // An adapter that is not there: no first-start settings dialog, no scan.
  Database().WriteConfig("GenIfName", "eth9");
  Database().WriteConfig("AutoUpdateEnabled", false);
  DoneDatabase();
  ASSERT_TRUE(InitProgram({}));
  GuiApp();
  std::deque<TFoundDeviceItem> rows;
  {
    TProgramWindow program({});
    TfmMRVMain& window = program.MainWindow();
    ASSERT_TRUE(WaitFor([&] { return window.Ready(); }, 20000));
    ASSERT_TRUE(WaitFor([&] { return window.frameGeometry().top() < window.geometry().top(); }, 10000));
    TDeviceListView* list = window.DeviceList();
    auto expectFits = [&] {
      const QRect area = window.screen()->availableGeometry();
      const QRect frame = window.frameGeometry();
      EXPECT_TRUE(area.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << ", " << frame.width()
                                        << " x " << frame.height();
      EXPECT_GE(window.ToolBar()->width(), window.ToolBar()->sizeHint().width()) << "every tool button on the bar";
      EXPECT_LE(list->GetColumnsWidth(true), list->viewport()->width()) << "window " << window.width();
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    };
    expectFits();
    // A scan's rows, with names wider than the samples.
    for (int i = 1; i < 30; ++i) {
      TFoundDeviceItem& a = rows.emplace_back();
      a.Address = TIPAddr::Parse("192.168.100." + std::to_string(100 + i));
      a.Mac = THWAddr::Parse("00:19:99:00:00:" + std::to_string(10 + i));
      a.HostName = "printer-on-the-second-floor-" + std::to_string(i) + ".local";
      a.PingTime = 12;
      a.WebPort = 80;
      window.RowAdded(a);
    }
    const int before = window.width();
    ASSERT_TRUE(WaitFor([&] { return window.width() > before; }, 5000));
    WaitFor([] { return false; }, 200);
    expectFits();
  }
  DoneProgram();
}

} // namespace
