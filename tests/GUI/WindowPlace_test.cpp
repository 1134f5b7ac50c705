// The main window on a desktop with a window manager (openbox on the
// virtual X server): on its first start it widens itself to fit its list,
// and the window manager still places it, title bar and all, on the screen.
#include "GUI/GUI.MainView.h"

#include "MainWindowTest.h"
#include "support/ProtoTestSupport.h"

#include <unistd.h>

#include <QScreen>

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

TEST_F(GuiWindowPlace, TheFirstStartsTitleBarIsOnTheScreen)
{
  MRV_REQUIRE(!mrvtest::FindProgram("openbox").empty(), "openbox");
  prototest::TPeerProcess wm({"openbox"}, Dir + "/openbox.log");
  // The window manager is there once it names itself on the root window.
  ASSERT_TRUE(WaitFor(
      [] {
        std::string out;
        mrvtest::Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
        return out.find("window id") != std::string::npos;
      },
      10000));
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

} // namespace
