/*
 * Drives the update check against a local HTTP server and records what the controller reports. The
 * fixture installs a queue that stands for the main thread, builds controllers whose callbacks
 * fill a TReport, and pumps the queue until the report's counter shows a finished check. The
 * callbacks hold the report by reference, so a report has to be declared before its controller.
 * Version texts, translation and a missing address are tested without a server.
 */
#include "General/General.OnlineUpdate.h"

#include "Base/Base.DateTime.h"
#include "Base/Base.MainThread.h"
#include "Base/Base.Resources.h"
#include "General/General.Lang.h"
#include "support/HttpTestServer.h"

#include <cmath>
#include <set>
#include <sstream>

namespace {

struct TReport {
  std::vector<std::pair<int, std::string>> Messages;
  std::vector<std::pair<std::string, std::string>> NewVersions;
  std::vector<std::string> Opened;
  // Counts finished checks, so a test can wait for the first one and later show that no second one
  // followed.
  int Done = 0;
  // Starts at a value that no row or check below expects, so a callback that never ran cannot pass
  // for a result.
  TUpdateResult Last = urUnexpected;
};

// A controller wired to a report, with a queue the test pumps.
class UpdateTest : public ::testing::Test {
protected:
  void SetUp() override { SetMainThreadQueue(&Queue); }
  // Runs after a failed assertion too, so neither a pinned clock nor a pointer to this fixture's
  // queue reaches the next test.
  void TearDown() override
  {
    SetNowForTesting(0);
    SetMainThreadQueue(nullptr);
  }
  std::unique_ptr<TOnlineUpdate> Make(const std::string& url, TReport& r, bool wantPage = false)
  {
    auto u = std::make_unique<TOnlineUpdate>(url, "https://example.invalid/products/mirevane/");
    u->LocalVersion = "1.2.3.4";
    u->OnMessage = [&r](TUpdateMessageKind k, const std::string& t) {
      r.Messages.push_back({k, t});
      return true;
    };
    u->OnNewVersion = [&r, wantPage](const std::string& l, const std::string& rv) {
      r.NewVersions.push_back({l, rv});
      return wantPage;
    };
    // The parameter hides Make's url: here it is the page to open, not the address of the version
    // file.
    u->OnOpenUrl = [&r](const std::string& url) {
      r.Opened.push_back(url);
      return true;
    };
    u->OnCheckDone = [&r](const TUpdateCheckOutcome& o) {
      ++r.Done;
      r.Last = o.Result;
    };
    return u;
  }
  // Compares with >= so that an extra completion cannot make the wait miss its target. Callers
  // assert the result, since after a timeout the report holds nothing worth checking.
  bool WaitDone(TReport& r, int n)
  {
    return Queue.PumpUntil([&] { return r.Done >= n; }, 20000);
  }
  TPumpedMainThreadQueue Queue;
};

// The same fixture under a second suite name: its tests each start an HTTP server, so a name
// filter can select them or leave them out.
class PeerUpdate : public UpdateTest {};

// Used both as the expected message and as a key looked up in the language text, so the two tests
// cannot drift apart.
const char* const SameText = "No new version is available at this time. You are using the latest version.";
const char* const RemoteText = "Unable to get version information from the server";

} // namespace

TEST(UpdateVersionText, Table)
{
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"1.2.3.4", true}, {"2.0-beta+1", true},
               {"v10_1", true},   {"", false},
               {"1.2 3", false},  {"<html>", false},
               {"1.2\n3", false}, {"12345678901234567890123456789012345678901234567890123456789012345", false}};
  // Letters, digits, dot, hyphen, plus and underscore pass; empty text, blanks, line breaks and
  // markup do not. The last row has 65 digits and is refused for its length alone.
  for (const auto& c : cases)
    EXPECT_EQ(IsVersionText(c.text), c.ok) << c.text;
  EXPECT_FALSE(ProductVersion().empty());
  EXPECT_TRUE(IsVersionText(ProductVersion()));
}

TEST(UpdateTranslate, GoesThroughTheTranslationEngine)
{
  TLanguage& lang = Lang();
  // Lang() returns a reference to an engine used outside this test, so the current language is
  // kept for the restore below.
  const std::string before = lang.CurrentLanguage();
  lang.Parse({"[English]", "[German]", "Update Found=Update gefunden"});
  lang.SetLanguage("German");
  EXPECT_EQ(TranslateUpdateText("German", "Update Found"), "Update gefunden");
  EXPECT_EQ(TranslateUpdateText("German", "Later"), "Later");               // key missing: English
  EXPECT_EQ(TranslateUpdateText("French", "Update Found"), "Update Found"); // not the shown language
  // Puts back the resource text and the earlier language. The checks above are EXPECT, which
  // carries on after a failure, so this restore is still reached.
  lang.LoadFromResource();
  lang.SetLanguage(before);
  EXPECT_EQ(TranslateUpdateText(before, "Update Found"), lang.Translate("Update Found"));
}

TEST(UpdateTranslate, EnglishSectionHoldsEveryTextTheCheckShows)
{
  // The shipped language text carries the check's texts, so translators find them.
  std::istringstream in{std::string(ResourceText("LANGUAGES"))};
  std::set<std::string> english;
  std::string line;
  std::getline(in, line);
  ASSERT_EQ(line, "[English]");
  // Reads up to the next section header; rfind with position 0 matches only at the start of a
  // line. The key is the part before '=', and a line without '=' is kept whole, because substr
  // accepts npos as a length.
  while (std::getline(in, line) && line.rfind("[", 0) != 0)
    if (!line.empty() && line[0] != ';')
      english.insert(line.substr(0, line.find('=')));
  for (const char* key :
       {"Would you like to check for new versions of %s automatically?", "Checking for Updates", "Update Found",
        "New version of %s is available!", "Your version", "New version", "Download Now", SameText, RemoteText,
        "Unable to read local version information", "Unexpected exception occurred",
        "The address of the version file is not set", "The address of the product page is not set"})
    EXPECT_EQ(english.count(key), 1u) << key;
}

TEST_F(UpdateTest, NoAddressConfiguredIsSaid)
{
  TReport r;
  auto u = Make("", r);
  u->Check(true);
  EXPECT_FALSE(u->Checking());
  EXPECT_TRUE(r.Messages.empty());
  // The message is read with no pumping in between, so this error has to be reported before Check
  // returns. The silent call above must say nothing.
  u->Check(false);
  ASSERT_EQ(r.Messages.size(), 1u);
  EXPECT_EQ(r.Messages[0].first, umError);
  EXPECT_EQ(r.Messages[0].second, "The address of the version file is not set");
}

TEST_F(PeerUpdate, VersionFileOutcomes)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  struct Case {
    std::string file; // the version file's content; "-" for none (404)
    std::string path;
    bool silent;
    TUpdateResult result;
    std::vector<std::pair<int, std::string>> messages;
    size_t newVersions;
  } cases[] = {
      {"1.2.3.4\r\n", "/files/v.txt", false, urSameVersion, {{umInformation, SameText}}, 0},
      {"  1.2.3.4", "/files/v.txt", true, urSameVersion, {}, 0},
      {"1.2.3.5\n", "/files/v.txt", true, urNewVersion, {}, 1},
      {"1.0.0.0", "/files/v.txt", false, urNewVersion, {}, 1}, // older still counts
      {"-", "/files/v.txt", false, urRemoteUnreadable, {{umError, RemoteText}}, 0},
      {"-", "/files/v.txt", true, urRemoteUnreadable, {}, 0},
      {"", "/files/v.txt", false, urRemoteUnreadable, {{umError, RemoteText}}, 0},
      {"<html><body>Not here</body></html>", "/files/v.txt", false, urRemoteUnreadable, {{umError, RemoteText}}, 0},
      {"1.2.3.4", "/status/204", false, urRemoteUnreadable, {{umError, RemoteText}}, 0},
      {"1.2.3.4", "/status/500", false, urRemoteUnreadable, {{umError, RemoteText}}, 0},
  };
  for (const auto& c : cases) {
    // The rows share one file name. Without the removal a "-" row would be served the previous
    // row's version instead of a 404.
    std::remove((dir + "/v.txt").c_str());
    if (c.file != "-")
      mrvtest::WriteFile(dir + "/v.txt", c.file);
    TReport r;
    auto u = Make(server.Url(c.path), r);
    u->Check(c.silent);
    // Nothing has pumped the queue yet, so the check must still count as running even if the
    // server has already answered.
    EXPECT_TRUE(u->Checking());
    ASSERT_TRUE(WaitDone(r, 1)) << c.file;
    EXPECT_FALSE(u->Checking());
    EXPECT_EQ(r.Last, c.result) << c.file;
    EXPECT_EQ(r.Messages, c.messages) << c.file;
    EXPECT_EQ(r.NewVersions.size(), c.newVersions) << c.file;
    // LastCheck holds whole days, so a time of 46377.75 is stored as 46377. The loop expects it
    // after failed checks as well as successful ones.
    EXPECT_EQ(u->LastCheck, static_cast<int32_t>(std::floor(Now())));
  }
  const std::string log = server.Requests();
  // The search stops at "random=" because the value behind it differs from request to request.
  EXPECT_NE(log.find("GET /files/v.txt?ver=1.2.3.4&random="), std::string::npos) << log;

  // A new version the user wants: the product page opens.
  mrvtest::WriteFile(dir + "/v.txt", "9.9");
  TReport r;
  auto u = Make(server.Url("/files/v.txt"), r, true);
  u->Check(true);
  ASSERT_TRUE(WaitDone(r, 1));
  EXPECT_EQ(r.NewVersions, (std::vector<std::pair<std::string, std::string>>{{"1.2.3.4", "9.9"}}));
  EXPECT_EQ(r.Opened, std::vector<std::string>{"https://example.invalid/products/mirevane/"});

  // The local version cannot be read.
  TReport l;
  auto nolocal = Make(server.Url("/files/v.txt"), l);
  nolocal->LocalVersion = "";
  // The version file still holds the valid text 9.9, so the failure can only come from the empty
  // local version.
  nolocal->Check(false);
  ASSERT_TRUE(WaitDone(l, 1));
  EXPECT_EQ(l.Last, urLocalUnreadable);
  EXPECT_EQ(l.Messages,
            (std::vector<std::pair<int, std::string>>{{umError, "Unable to read local version information"}}));
}

// Calls RunUpdateCheck directly, without controller or queue. Its ErrorText carries the detailed
// reason, while the message shown to the user is one general sentence.
TEST_F(PeerUpdate, AFailureKeepsItsReasonAndADripIsCut)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  // A server that sends a byte now and then never stalls, yet the whole
  // request has its limit.
  TUpdateCheckOutcome o = RunUpdateCheck(server.Url("/drip"), "1.2.3.4", nullptr, "", 1);
  EXPECT_EQ(o.Result, urRemoteUnreadable);
  EXPECT_NE(o.ErrorText.find("timed out"), std::string::npos) << o.ErrorText;
  // Nothing listens: the client's reason, not a bare "transport error".
  o = RunUpdateCheck("http://127.0.0.1:1/v.txt", "1.2.3.4");
  EXPECT_EQ(o.Result, urRemoteUnreadable);
  // Leaves out the first letter so that "Connect" and "connect" both match.
  EXPECT_NE(o.ErrorText.find("onnect"), std::string::npos) << o.ErrorText;
}

TEST_F(PeerUpdate, CommandDuringPeriodicCheckMakesItReport)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/v.txt", "1.2.3.4");
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  TReport r;
  auto u = Make(server.Url("/slow/v.txt"), r);
  u->Check(true);
  u->Check(false); // no second thread, but the running one reports
  ASSERT_TRUE(WaitDone(r, 1));
  // A silent check that finds the same version shows nothing, so this message proves that the
  // second call changed the running check.
  EXPECT_EQ(r.Messages, (std::vector<std::pair<int, std::string>>{{umInformation, SameText}}));
  // The condition is never true, so the queue is pumped for the full limit and a second completion
  // would have time to appear.
  Queue.PumpUntil([] { return false; }, 100);
  EXPECT_EQ(r.Done, 1);
  const std::string log = server.Requests();
  // The log has one line for each request, so a single line break shows that the second Check sent
  // nothing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  // A controller destroyed during a check reports to nobody.
  TReport gone;
  {
    // The report lives outside the block and the controller dies at its end, so a late callback
    // would still be recorded and noticed.
    auto v = Make(server.Url("/slow/v.txt"), gone);
    v->Check(false);
  }
  Queue.PumpUntil([] { return false; }, 200);
  EXPECT_EQ(gone.Done, 0);
  EXPECT_TRUE(gone.Messages.empty());
}

TEST_F(PeerUpdate, SevenAndEightDays)
{
  const std::string dir = mrvtest::TempDir();
  mrvtest::WriteFile(dir + "/v.txt", "1.2.3.4");
  mrvtest::THttpTestServer server(dir);
  MRV_REQUIRE(server.Started(), "python3 for the scripted HTTP server");
  const TDateTime day = EncodeDate(2026, 12, 21);
  struct Case {
    bool autoCheck;
    TDateTime now;
    int32_t lastCheck;
    bool checks;
  } cases[] = {
      {true, day + 0.5, static_cast<int32_t>(day) - 7, false},
      {true, day + 0.999, static_cast<int32_t>(day) - 7, false},
      {true, day, static_cast<int32_t>(day) - 8, true},
      {true, day + 0.25, 0, true},
      {false, day, static_cast<int32_t>(day) - 30, false},
  };
  // Whole days are compared, and more than seven must have passed. With now at day + 0.999 and the
  // last check at day - 7, the difference is 7 and nothing starts, although almost eight days have
  // gone by; day - 8 gives 8 and starts a check. A last check of 0 lies far enough back to count
  // as due, and AutoCheck false wins over any age.
  for (const auto& c : cases) {
    SetNowForTesting(c.now);
    TReport r;
    auto u = Make(server.Url("/files/v.txt"), r);
    u->AutoCheck = c.autoCheck;
    u->LastCheck = c.lastCheck;
    u->CheckPeriodically();
    EXPECT_EQ(u->Checking(), c.checks) << c.lastCheck;
    if (c.checks) {
      ASSERT_TRUE(WaitDone(r, 1));
      EXPECT_TRUE(r.Messages.empty()); // periodic checks are silent
      EXPECT_EQ(u->LastCheck, static_cast<int32_t>(day));
    } else {
      // A skipped check must leave the date alone; otherwise each call would restart the seven
      // days and the check would never fall due.
      EXPECT_EQ(u->LastCheck, c.lastCheck);
    }
  }
}
