// The program on a desktop with a notification area, end to end in the
// lab's scanner namespace: a StatusNotifier watcher and host on a private
// session bus takes its icon; started by the desktop's autostart entry it
// lives there hidden; a device that joins by DHCP raises the alert window
// and runs the alert program and sends the alert mail; a second start hands
// over to the first, which shows its window; closing the window hides it, a
// click on the icon shows it again; "Quit" in the icon's menu ends the
// program cleanly.
#include "ProgramRun.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

// The catalog record of the lab's DHCP client, not marked known.
const char* const kJoined = "SELECT COUNT(*) FROM DEVICE WHERE REPLACE(REPLACE(UPPER(HWADDR), '-', ''), ':', '') = "
                            "'0231070000DD' AND KNOWN = 0";

bool Contains(const std::string& Text, const std::string& Part)
{
  return Text.find(Part) != std::string::npos;
}

// Gives the notification area a command and waits for its outcome line.
std::string TrayCommand(const std::string& Dir, const std::string& Command)
{
  const size_t before = mrvtest::ReadFile(Dir + "/log").size();
  mrvtest::WriteFile(Dir + "/command.tmp", Command);
  std::filesystem::rename(Dir + "/command.tmp", Dir + "/command");
  std::string outcome;
  WaitFor(
      [&] {
        const std::string log = mrvtest::ReadFile(Dir + "/log");
        const size_t end = log.find('\n', before);
        if (log.size() <= before || end == std::string::npos)
          return false;
        outcome = log.substr(before, end - before);
        return outcome.rfind("done", 0) == 0 || outcome.rfind("failed", 0) == 0;
      },
      5000);
  return outcome;
}

} // namespace

TEST(LabProgramDesktop, LivesInTheTrayAlertsAJoinHandsOverASecondStartAndQuitsFromTheMenu)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty() &&
                  !mrvtest::FindProgram("xwininfo").empty() && !mrvtest::FindProgram("dbus-daemon").empty() &&
                  !mrvtest::FindProgram("busybox").empty(),
              "xvfb-run, sqlite3, xwininfo (x11-utils), dbus-daemon and busybox");
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import aiosmtpd, Xlib"}) == 0,
              "python3-aiosmtpd and python3-xlib");
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import dbus, gi.repository.GLib"}) == 0,
              "python3-dbus and python3-gi");
  const std::string dir = PrepareLabRun();
  const std::string program = mrvtest::BinaryDir() + "/Mirevane";
  const std::string command = dir + "/alert.sh", marker = dir + "/alerts";
  mrvtest::WriteFile(command, "#!/bin/sh\necho run >> " + marker + "\n");
  chmod(command.c_str(), 0755);
  // No schedule (only the DHCP monitor finds devices) and the alert
  // program; the desktop's autostart entry, so the program starts hidden in
  // the notification area.
  const std::string dbPath = WriteLabSettings(dir, [&](TDatabase& db) {
    db.WriteConfig("GenRescanFreq", 0);
    db.WriteConfig("GenExecCommand", command);
    db.WriteConfig("AdvEnableMail", true);
    db.WriteConfig("AdvAutoSmtp", false);
    db.WriteConfig("AdvMailServer", "127.0.0.1:2525");
    db.WriteConfig("AdvRecipients", "watch@lab.test");
  });
  // The alert mail's server, on the scanner's own loopback.
  const std::string mails = dir + "/mail";
  std::filesystem::create_directory(mails);
  prototest::TPeerProcess smtp({"ip", "netns", "exec", mrvtest::LabNs("scan"), mrvtest::Python(),
                                mrvtest::SourceDir() + "/tests/GUI/oracles/smtp_sink.py", "2525", mails},
                               dir + "/smtp.log");
  std::filesystem::create_directories(dir + "/config/autostart");
  mrvtest::WriteFile(dir + "/config/autostart/Mirevane.desktop",
                     "[Desktop Entry]\nType=Application\nName=Mirevane\nExec=" + program + "\n");

  const std::string bus = "unix:path=" + dir + "/bus", tray = dir + "/tray";
  std::filesystem::create_directory(tray);
  prototest::TPeerProcess area(
      {mrvtest::Python(), mrvtest::SourceDir() + "/tests/GUI/oracles/notification_area.py", dir + "/bus", tray},
      dir + "/area.log");
  ASSERT_TRUE(WaitFor([&] { return Contains(mrvtest::ReadFile(dir + "/area.log"), "ready"); }, 10000))
      << mrvtest::ReadFile(dir + "/area.log");

  ASSERT_TRUE(WaitFor([&] { return Contains(mrvtest::ReadFile(dir + "/smtp.log"), "ready"); }, 10000))
      << mrvtest::ReadFile(dir + "/smtp.log");
  const std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + bus;
  TProgramRun run(dir, {}, {busEnv});
  // The icon comes, with the program's tooltip, pictures and menu.
  ASSERT_TRUE(WaitFor([&] { return Contains(mrvtest::ReadFile(tray + "/log"), "registered"); }, 15000)) << run.Log();
  std::string item;
  for (int i = 0; i < 20 && !Contains(item, "Quit"); ++i) {
    EXPECT_EQ(TrayCommand(tray, "inspect"), "done inspect");
    item = mrvtest::ReadFile(tray + "/item.json");
    if (!Contains(item, "Quit"))
      usleep(100000);
  }
  EXPECT_TRUE(Contains(item, "\"tooltip\": \"Mirevane\"")) << item;
  EXPECT_TRUE(Contains(item, "\"status\": \"Active\"")) << item;
  EXPECT_TRUE(Contains(item, "\"menu\": [\"Show Mirevane\", \"-\", \"Scan Now\", \"Settings\", \"-\", \"Quit\"]"))
      << item;
  EXPECT_FALSE(Contains(item, "\"pixmaps\": []")) << item;
  EXPECT_TRUE(run.ShownWindows().empty()) << "started by the desktop, the window waits in the notification area";

  // A device joins: a DHCP request from udhcpc, the alert window and the
  // alert program; the device is in the catalog.
  std::string conf = mrvtest::ReadFile(mrvtest::SourceDir() + "/tests/lab/udhcpd.conf");
  for (size_t at; (at = conf.find("@DIR@")) != std::string::npos;)
    conf.replace(at, 5, dir);
  mrvtest::WriteFile(dir + "/udhcpd.conf", conf);
  mrvtest::WriteFile(dir + "/udhcpd.leases", "");
  {
    // The program's DHCP monitor binds its port once the program is ready.
    ASSERT_TRUE(mrvtest::WaitForLabUdpPort("scan", 67)) << run.Log();
    prototest::TPeerProcess server(
        {"ip", "netns", "exec", mrvtest::LabNs("rt"), "busybox", "udhcpd", "-f", dir + "/udhcpd.conf"},
        dir + "/udhcpd.log");
    ASSERT_TRUE(mrvtest::WaitForLabUdpPort("rt", 67)) << mrvtest::ReadFile(dir + "/udhcpd.log");
    prototest::TPeerProcess client({"ip", "netns", "exec", mrvtest::LabNs("dh"), "busybox", "udhcpc", "-f", "-q", "-n",
                                    "-t", "5", "-T", "1", "-i", "eth0", "-s",
                                    mrvtest::SourceDir() + "/tests/lab/udhcpc.script"},
                                   dir + "/udhcpc.log");
    EXPECT_TRUE(WaitFor([&] { return !mrvtest::ReadFile(marker).empty(); }, 20000))
        << run.Log() << mrvtest::ReadFile(dir + "/udhcpc.log");
  }
  EXPECT_TRUE(WaitFor([&] { return run.ShownWindows().size() == 1 && run.MainWindowShown().empty(); }, 5000))
      << "the alert window alone";
  // A neighbour that shows up in the scanner's neighbour table on its own
  // (a lab host that spoke to it) may be alerted first, in an alert and a
  // mail of its own: the client's record and mail are waited for.
  EXPECT_TRUE(WaitFor([&] { return QueryCount(dbPath, kJoined) == 1; }, 10000)) << run.Log();
  std::string mail, mailsSeen;
  EXPECT_TRUE(WaitFor(
      [&] {
        mailsSeen.clear();
        for (int n = 1; n <= 8; ++n) {
          const std::string text = mrvtest::ReadFile(mails + "/" + std::to_string(n) + ".eml");
          mailsSeen += text;
          if (Contains(text, "02:31:07:00:00:DD") || Contains(text, "02-31-07-00-00-DD")) {
            mail = text;
            return true;
          }
        }
        return false;
      },
      10000))
      << run.Log() << mailsSeen;
  // The neighbours the probe met on its way (name servers, the router) may
  // be in it too: no full scan has marked the router known yet.
  EXPECT_TRUE(Contains(mail, "Subject: [") && Contains(mail, "] Mirevane has found ")) << mail;

  // A second start hands over: it ends at once with 0, and the first shows
  // its main window beside the alert.
  std::string second;
  std::vector<std::string> argv = {"ip", "netns", "exec", mrvtest::LabNs("scan"), "env"};
  for (const auto& e : TProgramRun::Folders(dir))
    argv.push_back(e);
  argv.insert(argv.end(), {busEnv, "DISPLAY=", program, "/scan"});
  EXPECT_EQ(mrvtest::Run(argv, &second), 0) << second;
  EXPECT_TRUE(Contains(second, "already runs")) << second;
  EXPECT_TRUE(WaitFor([&] { return !run.MainWindowShown().empty(); }, 5000)) << run.Log();

  // Closing the window puts it back into the notification area; a click on
  // the icon brings it out again.
  EXPECT_TRUE(run.CloseWindow(run.MainWindowShown()));
  EXPECT_TRUE(WaitFor([&] { return run.MainWindowShown().empty(); }, 5000));
  EXPECT_EQ(run.WaitExit(0), -1) << "closing only hid the window";
  EXPECT_EQ(TrayCommand(tray, "activate"), "done activate");
  EXPECT_TRUE(WaitFor([&] { return !run.MainWindowShown().empty(); }, 5000));

  // "Quit" from the icon's menu: the program ends by itself with 0, its
  // icon leaves the notification area, and the device stays in the catalog.
  EXPECT_EQ(TrayCommand(tray, "menu Quit"), "done menu Quit");
  EXPECT_EQ(run.WaitExit(10000), 0) << run.Log();
  EXPECT_TRUE(WaitFor([&] { return Contains(mrvtest::ReadFile(tray + "/log"), "gone"); }, 5000));
  EXPECT_EQ(QueryCount(dbPath, kJoined), 1);
  EXPECT_FALSE(Contains(run.Log(), "ERROR")) << run.Log();
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});
}
