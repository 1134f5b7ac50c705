// Device recognition in the program itself, in the lab's scanner namespace
// on a virtual X server of its own: with online recognition on, a scan asks
// a fake recognition service over HTTPS (tests/Sondrik/
// fake_recognition_service.py, whose test authority the program trusts in a
// mount namespace of its own), and the list shows the kind, brand and model
// and the device-class picture of two lab hosts; the answers are in the
// cache file beside the database. Started again with the service gone and
// the comments cleared, the cache file answers the scan.
#include "ProgramRun.h"
#include "support/ProtoTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

namespace {

const char* const Phrase = "dGVzdC1waHJhc2UtMjEtYnl0ZXMh";

struct TLabDevice {
  const char* Mac; // twelve hex digits, as the cache file keeps it
  const char* Answer;
  const char* Comment; // what the list shows
  const char* Picture; // the device-class picture of the list
};
// The television at 10.231.7.11 and the camera at 10.231.7.12: classes no
// other row of the lab has (the computer's own row is a computer, the
// router's a network device).
const TLabDevice Devices[] = {
    {"02310700000B", R"({"type": "TELEVISION", "brand": "Acme", "model": "T1", "type_name": "TV"})",
     "Television → Acme → T1", "HOME_ENTERTAINMENT_16"},
    {"02310700000C", R"({"type": "SURVEILLANCE_CAMERA", "brand": "Watch", "model": "C2", "os": "Linux"})",
     "IP Camera → Watch → C2", "SECURITY_MONITORING_16"},
};

std::string CatalogQuery(const TLabDevice& D, const std::string& Condition)
{
  return std::string("SELECT COUNT(*) FROM DEVICE WHERE REPLACE(REPLACE(UPPER(HWADDR), '-', ''), ':', '') = '") +
         D.Mac + "' AND " + Condition;
}

int RecognisedCount(const std::string& Db)
{
  int n = 0;
  for (const TLabDevice& d : Devices)
    n += QueryCount(Db, CatalogQuery(d, std::string("INFO = '") + d.Comment + "'")) == 1;
  return n;
}

// The computer's name as the program reads it: the host name's first
// label, at most 15 characters.
std::string ComputerName()
{
  char buf[HOST_NAME_MAX + 1] = {};
  gethostname(buf, sizeof buf - 1);
  std::string name = buf;
  return name.substr(0, name.find('.')).substr(0, 15);
}

} // namespace

TEST(LabProgramRecognition, AScanShowsWhatTheServiceSaidAndAfterARestartTheCacheFileAnswers)
{
  MRV_REQUIRE(mrvtest::IsRoot() && mrvtest::LabIsUp(), "root and the lab (scripts/lab up)");
  MRV_REQUIRE(!mrvtest::FindProgram("xvfb-run").empty() && !mrvtest::FindProgram("sqlite3").empty() &&
                  !mrvtest::FindProgram("xwininfo").empty() && !mrvtest::FindProgram("unshare").empty(),
              "xvfb-run, sqlite3, xwininfo (x11-utils) and unshare");
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import google.protobuf, cryptography, Xlib, numpy, PIL"}) == 0,
              "python3-protobuf, python3-cryptography, python3-xlib, python3-numpy and python3-pil");
  const std::string dir = PrepareLabRun();
  const std::string service = dir + "/service";
  std::filesystem::create_directory(service);
  std::string answers = R"({"devices": {)";
  for (const TLabDevice& d : Devices)
    answers += std::string(&d == Devices ? "" : ", ") + "\"" + d.Mac + "\": " + d.Answer;
  mrvtest::WriteFile(service + "/answers.json", answers + "}}");
  auto server = std::make_unique<prototest::TPeerProcess>(
      std::vector<std::string>{"ip", "netns", "exec", mrvtest::LabNs("scan"), mrvtest::Python(),
                               mrvtest::SourceDir() + "/tests/Sondrik/fake_recognition_service.py", service,
                               ComputerName(), Phrase, "--tls", "--idle=600"},
      dir + "/service.log");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(service + "/port"); }, 15000))
      << mrvtest::ReadFile(dir + "/service.log");
  const std::string endpoint = "https://127.0.0.1:" + mrvtest::ReadFile(service + "/port");
  const std::string dbPath = WriteLabSettings(dir, [&](TDatabase& db) {
    db.WriteConfig("OnlineRecognition", true);
    db.WriteConfig("RecognitionEndpoint", endpoint);
    db.WriteConfig("RecognitionClientPhrase", Phrase);
  });
  const std::string cache = dir + "/data/Corvanel/Mirevane/Mirevane.DBM";
  // The program trusts the service's test authority in place of the
  // system's roots, in a mount namespace of its own.
  const std::vector<std::string> trusting = {"unshare",
                                             "--mount",
                                             "--",
                                             "sh",
                                             "-c",
                                             "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec \"$@\"",
                                             service + "/ca.pem"};
  std::vector<std::string> pictures;
  for (const TLabDevice& d : Devices)
    pictures.push_back(mrvtest::BinaryDir() + "/generated/resources/" + d.Picture + ".png");

  {
    TProgramRun program(dir, {"/scan"}, {}, trusting);
    EXPECT_TRUE(WaitFor([&] { return RecognisedCount(dbPath) == 2; }, 60000)) << program.Log();
    EXPECT_EQ(QueryCount(dbPath, CatalogQuery(Devices[0], "IMAGE_INDEX = 4")), 1);
    EXPECT_EQ(QueryCount(dbPath, CatalogQuery(Devices[1], "IMAGE_INDEX = 6")), 1);
    // The end of the scan saves its schedule; the alert window is closed so
    // that nothing lies over the list.
    EXPECT_TRUE(WaitFor(
        [&] { return QueryCount(dbPath, "SELECT COUNT(*) FROM CONFIG WHERE NAME = 'GenNextRescan'") == 1; }, 60000));
    EXPECT_TRUE(WaitFor(
        [&] {
          bool others = false;
          for (const auto& w : program.ShownWindows())
            if (w.Width < 800) {
              others = true;
              program.CloseWindow(w.Id);
            }
          return !others && !program.MainWindowShown().empty();
        },
        10000));
    std::vector<int> shown;
    EXPECT_TRUE(WaitFor(
        [&] {
          shown = program.PicturesShown(pictures);
          return shown == std::vector<int>{1, 1};
        },
        10000))
        << "the television's and the camera's class pictures in the list: " << ::testing::PrintToString(shown);
    EXPECT_TRUE(program.Quit());
  }
  for (const TLabDevice& d : Devices)
    EXPECT_EQ(QueryCount(cache, std::string("SELECT COUNT(*) FROM MAPPING WHERE MAC = '") + d.Mac + "'"), 1) << d.Mac;
  // Every request the service took was well formed, and none was about a
  // device it did not know twice: the cache file answered the rest.
  const std::string requests = mrvtest::ReadFile(service + "/requests.jsonl");
  EXPECT_FALSE(requests.empty());
  EXPECT_EQ(requests.find("\"errors\": [\""), std::string::npos) << requests;
  server.reset();

  // Again, with the service gone and the comments cleared: the cache file
  // beside the database answers.
  ASSERT_EQ(
      mrvtest::Run({"sqlite3", dbPath,
                    "UPDATE DEVICE SET INFO = '', IMAGE_INDEX = -1 WHERE REPLACE(REPLACE(UPPER(HWADDR), '-', ''), "
                    "':', '') IN ('02310700000B', '02310700000C')"}),
      0);
  ASSERT_EQ(RecognisedCount(dbPath), 0);
  {
    TProgramRun program(dir, {"/scan"});
    EXPECT_TRUE(WaitFor([&] { return RecognisedCount(dbPath) == 2; }, 60000)) << program.Log();
    EXPECT_EQ(QueryCount(dbPath, CatalogQuery(Devices[0], "IMAGE_INDEX = 4")), 1);
    EXPECT_EQ(QueryCount(dbPath, CatalogQuery(Devices[1], "IMAGE_INDEX = 6")), 1);
    EXPECT_TRUE(program.Quit());
  }
  EXPECT_EQ(mrvtest::ReadFile(service + "/requests.jsonl"), requests) << "the service was not there to ask";
  EXPECT_EQ(mrvtest::ReadFile(dir + "/program.log").find("ERROR"), std::string::npos)
      << mrvtest::ReadFile(dir + "/program.log");
}
