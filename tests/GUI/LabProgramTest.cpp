// The program itself, end to end in the lab's scanner namespace on a
// virtual X server of its own: started against a fresh data folder with
// "/scan", it lists every host of the lab in its catalog; SIGTERM quits it
// cleanly, and a second start keeps every device; a restart it offers
// starts it again.
#include "ProgramRun.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

TEST(LabProgram, StartsScansQuitsAndKeepsItsCatalog)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty(),
              "xvfb-run and sqlite3");
  const std::string dir = PrepareLabRun();
  const std::string dbPath = WriteLabSettings(dir);
  ASSERT_EQ(dbPath, dir + "/data/Corvanel/Mirevane/Mirevane.DB");

  {
    TProgramRun program(dir, {"/scan"});
    int devices = 0;
    for (int i = 0; i < 300 && devices < 9; ++i) {
      usleep(100000);
      devices = QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE");
    }
    EXPECT_EQ(devices, 9) << mrvtest::ReadFile(dir + "/program.log");
    // The scan's end saves the settings with the next scan's time.
    int scheduled = 0;
    for (int i = 0; i < 100 && scheduled < 1; ++i) {
      usleep(100000);
      scheduled = QueryCount(dbPath, "SELECT COUNT(*) FROM CONFIG WHERE NAME = 'GenNextRescan'");
    }
    EXPECT_EQ(scheduled, 1);
    EXPECT_TRUE(program.Quit());
  }
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE WHERE INFO = 'Internet gateway' AND KNOWN = 1"), 1);
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE WHERE INFO = 'This computer' AND KNOWN = 1"), 1);
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(DISTINCT HWADDR) FROM ACTIVITY"), 9);

  // A second start without "/scan" keeps every device.
  {
    TProgramRun program(dir, {});
    usleep(1500000);
    EXPECT_TRUE(program.Quit());
  }
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE"), 9);
  EXPECT_EQ(mrvtest::ReadFile(dir + "/program.log").find("ERROR"), std::string::npos)
      << mrvtest::ReadFile(dir + "/program.log");
}

// Dark Mode asks for a restart; "Restart Now" (the box's default button)
// ends the program and starts it again with "/restart", in the dark look
// that was saved, on the same process.
TEST(LabProgram, RestartNowStartsTheProgramAgainInTheNewLook)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty(),
              "xvfb-run and sqlite3");
  const std::string dir = PrepareLabRun();
  const std::string dbPath = WriteLabSettings(dir, [](TDatabase& db) { db.WriteConfig("DarkMode", false); });
  TProgramRun program(dir, {});
  const pid_t pid = program.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return !program.MainWindowShown().empty(); }, 15000)) << program.Log();
  const auto commandLine = [pid] {
    std::string line = mrvtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
  };
  EXPECT_EQ(commandLine().find("/restart"), std::string::npos);
  // F10 opens the menu bar at File; View is next, Dark Mode its first
  // command; Return in the restart question is "Restart Now".
  ASSERT_TRUE(program.PressKeys({"F10", "Right", "Return"}));
  ASSERT_TRUE(WaitFor([&] { return program.ShownWindows().size() >= 2; }, 10000)) << "the restart question";
  ASSERT_TRUE(program.PressKeys({"Return"}));
  EXPECT_TRUE(WaitFor([&] { return commandLine().find("/restart") != std::string::npos; }, 15000)) << program.Log();
  EXPECT_NE(QueryCount(dbPath, "SELECT COUNT(*) FROM CONFIG WHERE NAME = 'DarkMode' AND VALUE <> 0"), 0);
  EXPECT_TRUE(WaitFor([&] { return !program.MainWindowShown().empty(); }, 15000)) << "the window again";
  EXPECT_TRUE(program.Quit());
}

// After a scan, a restart the program asks for (Dark Mode, "Restart Now")
// starts it again with a scan at once that fills the list again, alerts
// nothing a second time and keeps the schedule the first scan set.
TEST(LabProgram, ARestartItAsksForScansAgainAtOnceAndKeepsTheSchedule)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty(),
              "xvfb-run and sqlite3");
  const std::string dir = PrepareLabRun();
  const std::string command = dir + "/alert.sh", marker = dir + "/alerts";
  mrvtest::WriteFile(command, "#!/bin/sh\necho run >> " + marker + "\n");
  chmod(command.c_str(), 0755);
  const std::string dbPath = WriteLabSettings(dir, [&](TDatabase& db) {
    db.WriteConfig("DarkMode", false);
    db.WriteConfig("GenExecCommand", command);
  });
  const auto query = [&](const std::string& Sql) {
    std::string out;
    mrvtest::Run({"sqlite3", "-readonly", dbPath, Sql}, &out);
    return out;
  };
  TProgramRun program(dir, {"/scan"});
  const pid_t pid = program.Pid();
  ASSERT_GT(pid, 0);
  // The first scan: every lab host, one alert, the next scan's time.
  ASSERT_TRUE(WaitFor([&] { return !query("SELECT VALUE FROM CONFIG WHERE NAME = 'GenNextRescan'").empty(); }, 60000))
      << program.Log();
  ASSERT_TRUE(WaitFor([&] { return mrvtest::ReadFile(marker) == "run\n"; }, 10000)) << program.Log();
  const std::string schedule = query("SELECT VALUE FROM CONFIG WHERE NAME = 'GenNextRescan'");
  const std::string seen = query("SELECT MAX(LAST_SEEN) FROM DEVICE");
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE"), 9);
  sleep(2); // a later second for the sightings of the next scan
  ASSERT_TRUE(WaitFor([&] { return !program.MainWindowShown().empty(); }, 15000)) << program.Log();
  // View > Dark Mode, then "Restart Now".
  ASSERT_TRUE(program.PressKeys({"F10", "Right", "Return"}));
  ASSERT_TRUE(WaitFor([&] { return program.ShownWindows().size() >= 2; }, 10000)) << "the restart question";
  ASSERT_TRUE(program.PressKeys({"Return"}));
  const auto commandLine = [pid] {
    std::string line = mrvtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
  };
  ASSERT_TRUE(WaitFor([&] { return commandLine().find("/restart") != std::string::npos; }, 15000)) << program.Log();
  EXPECT_NE(commandLine().find("/scan"), std::string::npos) << commandLine();
  // The new start scans at once: every device is seen again.
  EXPECT_TRUE(WaitFor(
      [&] {
        return QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE WHERE LAST_SEEN > '" + seen.substr(0, 19) + "'") == 9;
      },
      60000))
      << program.Log();
  // Its end (the lab's silent addresses time out within seconds of the
  // last answer) is saved with the schedule it found.
  sleep(10);
  EXPECT_EQ(query("SELECT VALUE FROM CONFIG WHERE NAME = 'GenNextRescan'"), schedule);
  EXPECT_EQ(mrvtest::ReadFile(marker), "run\n") << "nothing alerted twice";
  EXPECT_TRUE(program.Quit());
}
