// The program itself, end to end in the lab's scanner namespace on a
// virtual X server of its own: started against a fresh data folder with
// "/scan", it lists every host of the lab in its catalog; SIGTERM quits it
// cleanly, and a second start keeps every device.
#include "ProgramRun.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
