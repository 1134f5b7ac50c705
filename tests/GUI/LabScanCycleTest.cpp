// The scan cycle in the lab's scanner namespace with real probe workers, a
// real DHCP monitor and client, an alert program and an SMTP server on the
// namespace's loopback: the catalog, the activity rows, the alert and the
// status line agree afterwards.
#include "Base/Base.MainThread.h"
#include "Core/Core.DHCP.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.ScanCycle.h"
#include "GUI/GUI.StatusLine.h"
#include "OSUtil/OSUtil.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace {

// Runs a full scan of the lab network and then a single-device scan set off by a DHCP join, and
// checks that rows, catalog, activity rows, alerts, sounds, mails and status line tell the same
// story. The test thread plays the program's main thread: what the cycle posts to the queue runs
// only while PumpUntil is pumping. Output of other processes (server log, mail files, the alert
// program's marker) is read from files in a temporary folder, by polling. The steps build on each
// other, so the second alert and the tenth device count on the nine hosts of the first scan.
THWAddr M(const std::string& s)
{
  return THWAddr::Parse(s);
}

// Takes the window's place as the cycle's host. Errors and Titles grow with each call, while
// Devices holds just the latest alert, so after the DHCP join it has one entry and not 7 + 1.
class THost : public TScanHost {
public:
  void ShowError(const std::string& text, const std::string& detail) override { Errors.push_back(text + "|" + detail); }
  void ShowAlert(const std::string& title, const std::vector<std::pair<std::string, std::string>>& d) override
  {
    Titles.push_back(title);
    Devices = d;
  }
  std::vector<std::string> Errors, Titles;
  std::vector<std::pair<std::string, std::string>> Devices;
};

// The extension is compared with its dot, so callers pass ".eml". Subfolders are not entered, and
// a folder that does not exist throws.
int CountFiles(const std::string& dir, const std::string& ext)
{
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ext)
      ++n;
  return n;
}

int ActivityRows(const THWAddr& mac)
{
  // Stays -1 when the query yields no row, which keeps a failed query apart from a true count of
  // 0.
  int n = -1;
  TDatabase& db = Database();
  db.WithStatement("SELECT COUNT(*) AS N FROM ACTIVITY WHERE HWADDR = :HWADDR", [&] {
    db.BindHWAddr("HWADDR", mac);
    if (db.Step())
      n = db.ColumnInt("N");
  });
  return n;
}

} // namespace

TEST(LabScanCycle, AFullScanThenADhcpJoinAlertAndAgree)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("busybox").empty(), "busybox (udhcpc, udhcpd)");
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import aiosmtpd"}) == 0, "python3-aiosmtpd");
  // Threads and child processes inherit the network namespace, so this comes before the mail
  // server, the probe workers and the DHCP monitor are started.
  ASSERT_TRUE(mrvtest::EnterNetns(mrvtest::LabNs("scan")));
  mrvtest::Run({"ip", "neigh", "flush", "all"});
  // An address left on this host by an earlier run would let the first scan find a tenth device
  // and spoil the later join.
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});

  const std::string dir = mrvtest::TempDir();
  // Both folders are redirected before the first use of the settings and the database, so the run
  // starts with an empty catalog.
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  const std::string mails = dir + "/mail";
  std::filesystem::create_directory(mails);
  prototest::TPeerProcess smtp(
      {mrvtest::Python(), mrvtest::SourceDir() + "/tests/GUI/oracles/smtp_sink.py", "2525", mails}, dir + "/smtp.log");
  const std::string command = dir + "/alert.sh", marker = dir + "/alerts";
  mrvtest::WriteFile(command, "#!/bin/sh\necho run >> " + marker + "\n");
  chmod(command.c_str(), 0755);
  const std::string sound = dir + "/alert.wav";
  // Four bytes are no playable sound, but the PlaySound hook below only notes the file name.
  mrvtest::WriteFile(sound, "RIFF");

  TPumpedMainThreadQueue queue;
  SetMainThreadQueue(&queue);
  Lang().SetLanguage("English");
  // This style writes MAC addresses with colons, the form compared in the alert and the mail
  // below.
  Formatter().MacStyle = 2;
  THost host;
  std::vector<std::string> sounds;
  {
    // The inner scope ends the cycle before the catalog, the database and the queue it works with
    // are torn down.
    TSettings settings;
    TScanCycle cycle(host, settings);
    cycle.PlaySound = [&](const std::string& f) {
      sounds.push_back(f);
      return true;
    };
    cycle.Settings.GenIfName = "eth0";
    cycle.Settings.GenRetryAttempts = 1;
    cycle.Settings.AdvOnlineRecog = false;
    cycle.Settings.GenSoundAlert = sound;
    cycle.Settings.GenExecCommand = command;
    cycle.Settings.AdvEnableMail = true;
    cycle.Settings.AdvAutoSmtp = false;
    cycle.Settings.AdvEmailOnce = true;
    cycle.Settings.AdvMailServer = "127.0.0.1:2525";
    cycle.Settings.AdvRecipients = "watch@lab.test";
    EmailSender().DefaultFromName = "Mirevane";
    EmailSender().MaxPerHour = 12;
    // Waits up to 200 x 50 ms = 10 s for the server's "ready", since the first mail would fail if
    // nothing listened yet.
    for (int i = 0; i < 200 && mrvtest::ReadFile(dir + "/smtp.log").find("ready") == std::string::npos; ++i)
      usleep(50000);
    ASSERT_NE(mrvtest::ReadFile(dir + "/smtp.log").find("ready"), std::string::npos)
        << mrvtest::ReadFile(dir + "/smtp.log");

    cycle.UpdateAdapterState();
    ASSERT_EQ(cycle.AdapterState(), asReady);
    ASSERT_TRUE(cycle.StartScan(false));
    ASSERT_TRUE(queue.PumpUntil([&] { return !cycle.IsScanning(); }, 60000));
    // A /24 has 256 addresses; less the network and broadcast addresses, 254 are left, this
    // computer's own among them.
    EXPECT_EQ(cycle.ProbedCount(), 254);
    EXPECT_TRUE(host.Errors.empty()) << host.Errors.front();

    // The last MAC byte is the last part of the address in hexadecimal: 11 is 0B, 41 is 29, 44 is
    // 2C.
    const std::map<std::string, std::string> expected = {
        {"10.231.7.1", "02:31:07:00:00:01"},  {"10.231.7.2", "02:31:07:00:00:02"},
        {"10.231.7.11", "02:31:07:00:00:0B"}, {"10.231.7.12", "02:31:07:00:00:0C"},
        {"10.231.7.13", "02:31:07:00:00:0D"}, {"10.231.7.41", "02:31:07:00:00:29"},
        {"10.231.7.42", "02:31:07:00:00:2A"}, {"10.231.7.43", "02:31:07:00:00:2B"},
        {"10.231.7.44", "02:31:07:00:00:2C"},
    };
    std::map<std::string, std::string> found;
    for (const TFoundDeviceItem* row : cycle.Rows())
      found[row->Address.ToString()] = row->Mac.ToString(':');
    EXPECT_EQ(found, expected);
    for (const auto& [ip, mac] : expected) {
      SCOPED_TRACE(ip);
      const TDeviceItem* rec = DeviceDict().Find(M(mac));
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(ActivityRows(M(mac)), 1);
    }
    EXPECT_EQ(DeviceDict().Find(M("02:31:07:00:00:01"))->Info, "Internet gateway");
    EXPECT_EQ(DeviceDict().Find(M("02:31:07:00:00:02"))->Info, "This computer");
    EXPECT_EQ(cycle.FindRowByIP(TIPAddr::Parse("10.231.7.2"))->HostName, OS().GetComputerName());

    // The alert: seven unknown devices in the window, the sound, the
    // program and one mail.
    ASSERT_EQ(host.Titles.size(), 1u);
    // Nine hosts less the two known ones, the gateway and this computer, leave seven.
    EXPECT_EQ(host.Titles[0], "Mirevane has found 7 unrecognised devices!");
    EXPECT_EQ(host.Devices.size(), 7u);
    EXPECT_EQ(sounds, std::vector<std::string>{sound});
    ASSERT_TRUE(queue.PumpUntil([&] { return CountFiles(mails, ".eml") == 1; }, 10000))
        << (host.Errors.empty() ? std::string() : host.Errors.back());
    const std::string mail = mrvtest::ReadFile(mails + "/1.eml");
    EXPECT_NE(mail.find("[" + OS().GetComputerName() + "] Mirevane has found 7 unrecognised devices!"),
              std::string::npos);
    // "=0902:31" reads as =09, a TAB, followed by the MAC's own 02:31. The leading line break
    // shows that the address starts its line.
    EXPECT_NE(mail.find("\n10.231.7.11=0902:31:07:00:00:0B=09"), std::string::npos) << mail; // quoted-printable TABs
    // The mail file can be there before the sender's result is back on this thread, so the queue
    // is pumped further until the flag is set.
    queue.PumpUntil([&] { return DeviceDict().Find(M("02:31:07:00:00:0B"))->Emailed; }, 5000);
    EXPECT_TRUE(DeviceDict().Find(M("02:31:07:00:00:0B"))->Emailed);

    const std::string line = StatusLineBody(BuildStatusLine(
        cycle, [](const std::string&) { return std::string(); }, Now()));
    EXPECT_NE(line.find("<span id=\"state\" class=\"chip\">Idle</span>"), std::string::npos) << line;
    EXPECT_NE(line.find("<span>Known devices: 2</span>"), std::string::npos) << line;
    EXPECT_NE(line.find("<span>Unknown devices: 7</span>"), std::string::npos) << line;
    EXPECT_NE(line.find("<span>Next scan in 30m</span>"), std::string::npos) << line;

    // A device joins: a DHCP request from udhcpc is reported by the
    // monitor, probed by a single-device scan and alerted alone.
    std::string conf = mrvtest::ReadFile(mrvtest::SourceDir() + "/tests/lab/udhcpd.conf");
    // Each pass replaces one 5-character marker and searches again from the start; it ends because
    // the folder's name does not contain the marker.
    for (size_t at; (at = conf.find("@DIR@")) != std::string::npos;)
      conf.replace(at, 5, dir);
    mrvtest::WriteFile(dir + "/udhcpd.conf", conf);
    mrvtest::WriteFile(dir + "/udhcpd.leases", "");
    {
      // Listens before the client starts, so that the request is not missed, and ends with this
      // block, because its callback uses the cycle.
      TDhcpThread monitor([&](const TIPAddr& a, const THWAddr& m) { cycle.DhcpDeviceFound(a, m); }, 1);
      ASSERT_TRUE(monitor.Listening());
      prototest::TPeerProcess server(
          {"ip", "netns", "exec", mrvtest::LabNs("rt"), "busybox", "udhcpd", "-f", dir + "/udhcpd.conf"},
          dir + "/udhcpd.log");
      ASSERT_TRUE(mrvtest::WaitForLabUdpPort("rt", 67)) << mrvtest::ReadFile(dir + "/udhcpd.log");
      // The client tries five times, a second apart, and exits with or without a lease, so it
      // cannot hang the test.
      prototest::TPeerProcess client({"ip", "netns", "exec", mrvtest::LabNs("dh"), "busybox", "udhcpc", "-f", "-q",
                                      "-n", "-t", "5", "-T", "1", "-i", "eth0", "-s",
                                      mrvtest::SourceDir() + "/tests/lab/udhcpc.script"},
                                     dir + "/udhcpc.log");
      // The alert alone is not enough: the checks below need the single-device scan finished as
      // well.
      const auto joined = [&] { return host.Titles.size() == 2 && !cycle.IsScanning(); };
      EXPECT_TRUE(queue.PumpUntil(joined, 20000));
    }
    ASSERT_EQ(host.Titles.size(), 2u);
    EXPECT_EQ(host.Titles[1], "Mirevane has found an unrecognised device!");
    ASSERT_EQ(host.Devices.size(), 1u);
    EXPECT_EQ(host.Devices[0].second, "02:31:07:00:00:DD");
    EXPECT_TRUE(
        TIPAddr::Parse(host.Devices[0].first).InRange(TIPAddr::Parse("10.231.7.100"), TIPAddr::Parse("10.231.7.110")));
    ASSERT_NE(DeviceDict().Find(M("02:31:07:00:00:DD")), nullptr);
    EXPECT_EQ(ActivityRows(M("02:31:07:00:00:DD")), 1);
    EXPECT_EQ(cycle.Rows().size(), 10u) << "the single-device scan keeps the list";
    EXPECT_TRUE(queue.PumpUntil([&] { return CountFiles(mails, ".eml") == 2; }, 10000));
    // The program runs by itself and needs no pumping; its second line is awaited for up to 1000 x
    // 20 ms = 20 s.
    for (int i = 0; i < 1000 && mrvtest::ReadFile(marker) != "run\nrun\n"; ++i)
      usleep(20000);
    EXPECT_EQ(mrvtest::ReadFile(marker), "run\nrun\n");
    // The condition is never true, so each call pumps the queue for its full 10 ms, letting work
    // still posted to this thread run during the shutdown.
    cycle.Shutdown([&] { queue.PumpUntil([] { return false; }, 10); });
  }
  // Mails still on their way must end before the catalog and the sender are taken down.
  EmailSender().WaitForSends();
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});

  // The catalog as stored: every device of the run.
  DoneDeviceDict();
  // The catalog in memory was just dropped, so the ten devices counted next can only come from the
  // database.
  EXPECT_EQ(DeviceDict().LoadFromDb(), 0);
  EXPECT_EQ(DeviceDict().Count(), 10u);
  DonePartialList();
  DoneDeviceDict();
  DoneDatabase();
  DoneEmailSender();
  // The queue is a local of this test, so the global pointer to it must not outlive it.
  SetMainThreadQueue(nullptr);
}
