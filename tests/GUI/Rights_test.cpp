// The main window of a program without the right to bind UDP port 67 or to
// ping: each lack is told once, in the status line, and a click on it shows
// the whole note with the command that gives the rights. The test takes the
// two rights away from its own process (ctest runs it alone); the program
// that it starts after it is given them again by the system as usual.
#include "Core/Core.DHCP.h"
#include "GUI/GUI.FormHtmlView.h"
#include "GUI/GUI.StatusLine.h"
#include "NetUtil/NetUtil.h"
#include "OSUtil/OSUtil.h"

#include "MainWindowTest.h"

#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Drops CAP_NET_RAW and CAP_NET_BIND_SERVICE from this process.
bool DropNetworkRights()
{
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  for (const int cap : {CAP_NET_RAW, CAP_NET_BIND_SERVICE})
    for (uint32_t* set : {&data[cap / 32].effective, &data[cap / 32].permitted, &data[cap / 32].inheritable})
      *set &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

class GuiRights : public TMainWindowTest {};

TEST_F(GuiRights, EachMissingRightIsToldOnceInTheStatusLine)
{
  ASSERT_TRUE(DropNetworkRights());
  Make();
  std::vector<std::string> notes = {DhcpBindNote()};
  if (!MayPing())
    notes.push_back(Lang().Translate(
        "Without the right to send pings, every ping time shows as \"---\" and no names are read from the devices' web "
        "pages. To give the program that right, run once: sudo setcap cap_net_bind_service,cap_net_raw+ep followed by "
        "the program's path"));
  else
    std::fprintf(stderr, "ping sockets are open to every group here: the ping note is not checked\n");
  for (const std::string& note : notes) {
    SCOPED_TRACE(note.substr(0, 40));
    Window->MainTimer();
    const std::string& html = Window->StatusHtml();
    EXPECT_NE(
        html.find("<a id=\"grow\" class=\"grow note bad\" href=\"mrv:note\"><span>" + HtmlEscape(note) + "</span>"),
        std::string::npos)
        << html;
    EXPECT_EQ(Window->StatusView()->toolTip().toStdString(), note);
    // A click, or Enter once Tab has reached it, shows it whole, with the
    // command for this program.
    Errors.clear();
    if (note == notes.front()) {
      Window->StatusView()->setFocus(Qt::TabFocusReason);
      ASSERT_EQ(Window->StatusView()->FocusedLink(), "mrv:note");
      QTest::keyClick(Window->StatusView(), Qt::Key_Return);
    } else {
      Window->StatusView()->OnAnchorClick(Window->StatusView(), nullptr, "mrv:note");
    }
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], note + "\n\n" + RightsCommand(ProgramPath()) + "|");
  }
  // Told once: neither comes back, whatever the window does next.
  Window->MainTimer();
  EXPECT_EQ(Window->StatusHtml().find("mrv:note"), std::string::npos) << Window->StatusHtml();
  EXPECT_EQ(Window->Cycle().StatusNotes().size(), 0u);
  Window->Cycle().AddStatusNote(DhcpBindNote());
  EXPECT_EQ(Window->Cycle().StatusNotes().size(), 0u);
}

} // namespace
