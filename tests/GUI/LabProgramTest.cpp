// The program itself, end to end in the lab's scanner namespace on a
// virtual X server of its own: started against a fresh data folder with
// "/scan", it lists every host of the lab in its catalog; SIGTERM quits it
// cleanly, and a second start keeps every device.
#include "Core/Core.Database.h"
#include "General/General.SQLiteDB.h"

#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace {

// The number a query of the sqlite3 program gives, or -1.
int QueryCount(const std::string& db, const std::string& sql)
{
  std::string out;
  if (mrvtest::Run({"sqlite3", "-readonly", db, sql}, &out) != 0 || out.empty())
    return -1;
  return std::atoi(out.c_str());
}

class TProgram {
public:
  TProgram(const std::string& dir, const std::vector<std::string>& params)
  {
    std::vector<std::string> argv = {"ip", "netns", "exec", mrvtest::LabNs("scan"), "env",
                                     "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_DATA_HOME=" + dir + "/data",
                                     "XDG_CONFIG_HOME=" + dir + "/config", "xvfb-run", "-a", "sh", "-c",
                                     "echo $$ > \"$0\"; exec \"$@\"", PidFile, mrvtest::BinaryDir() + "/Mirevane"};
    argv.insert(argv.end(), params.begin(), params.end());
    Process = std::make_unique<prototest::TPeerProcess>(argv, dir + "/program.log");
  }
  // SIGTERM to the program itself, as the session's end sends it; true
  // when it ended by itself within 10 s.
  bool Quit()
  {
    pid_t pid = 0;
    for (int i = 0; i < 100 && pid <= 0; ++i) {
      pid = std::atoi(mrvtest::ReadFile(PidFile).c_str());
      if (pid <= 0)
        usleep(50000);
    }
    bool ended = false;
    if (pid > 0 && ::kill(pid, SIGTERM) == 0)
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = ::kill(pid, 0) != 0;
        if (!ended)
          usleep(50000);
      }
    Process.reset();
    return ended;
  }

private:
  std::string PidFile = mrvtest::TempDir() + "/pid";
  std::unique_ptr<prototest::TPeerProcess> Process;
};

} // namespace

TEST(LabProgram, StartsScansQuitsAndKeepsItsCatalog)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty(),
              "xvfb-run and sqlite3");
  // The DHCP client host has no address unless a test gave it one, and the
  // scanner remembers no neighbour an earlier test met.
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("dh"), "addr", "flush", "dev", "eth0"});
  mrvtest::Run({"ip", "-n", mrvtest::LabNs("scan"), "neigh", "flush", "all"});
  const std::string dir = mrvtest::TempDir();
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  const std::string dbPath = dir + "/data/Corvanel/Mirevane/Mirevane.DB";
  {
    // The settings a user gave: the lab's adapter, one attempt, no online
    // recognition, no update check.
    mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
    mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
    TDatabase& db = Database();
    ASSERT_EQ(DatabaseFilePath(), dbPath);
    db.WriteConfig("GenIfName", "eth0");
    db.WriteConfig("GenRetryAttempts", 1);
    db.WriteConfig("AdvOnlineRecog", false);
    db.WriteConfig("AutoUpdateEnabled", false);
    DoneDatabase();
  }

  {
    TProgram program(dir, {"/scan"});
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
    TProgram program(dir, {});
    usleep(1500000);
    EXPECT_TRUE(program.Quit());
  }
  EXPECT_EQ(QueryCount(dbPath, "SELECT COUNT(*) FROM DEVICE"), 9);
  EXPECT_EQ(mrvtest::ReadFile(dir + "/program.log").find("ERROR"), std::string::npos)
      << mrvtest::ReadFile(dir + "/program.log");
}
