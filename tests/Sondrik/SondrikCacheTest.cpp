// The recognition client's caches: the sequence service → cache file →
// memory, the cache file's schema and expiry (inspected with the sqlite3
// program), and what is never sent.
#include "SondrikTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sondriktest;

namespace {

// Drives a recognition client against a fake service and a cache file in a temporary folder, then
// checks what it answers, stores and sends. A client from Open() posts to Service, whose handler
// replies with whatever Answers holds at that moment, so a test fills Answers before the look-up
// that should reach the service. The Source of a result says where it came from: 1 the service, 2
// the database, 3 memory. Opening a new client on the same File drops the memory copy but keeps
// the rows. The last test needs no client and checks only how a setting becomes a URL.
const TIPAddr Ip = TIPAddr::Parse("10.0.0.7");

// Runs one statement in a separate sqlite3 process and strips the trailing newlines, so a one-row
// result compares equal to a plain literal. A non-zero exit is recorded as a failure, but the test
// goes on with whatever was printed.
std::string Sql(const std::string& file, const std::string& statement)
{
  std::string out;
  EXPECT_EQ(mrvtest::Run({"sqlite3", file, statement}, &out), 0) << statement;
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

struct SondrikCache : ::testing::Test {
  void SetUp() override
  {
    if (mrvtest::FindProgram("sqlite3").empty()) {
      MRV_REQUIRE(false, "the sqlite3 program");
    }
    File = mrvtest::TempDir() + "/Mirevane.DBM";
    // Answers is read through this at the time of each post, so a change to it also takes effect
    // for a client that is already open.
    Service.Answer = [this](const TBytes&, TBytes& reply) {
      reply = MakeReply(200, Answers);
      return true;
    };
  }
  std::unique_ptr<TSondrik> Open(const TSondrikConfig& config = OnlineConfig())
  {
    return std::make_unique<TSondrik>(File, config, std::make_unique<TFakeTransport>(Service), "PC",
                                      std::function<uint64_t()>(), 10);
  }
  std::string File;
  TFakeService Service;
  std::vector<TReplyDevice> Answers;
};

} // namespace

TEST_F(SondrikCache, ServiceThenFileThenMemoryAndTheFileAsTheSqlite3ProgramSeesIt)
{
  const THWAddr mac = THWAddr::Parse("0a:1b:2c:3d:4e:5f");
  Answers = {V4Device(mac, Ip, "PRINTER", "Acme")};
  {
    auto client = Open();
    TDeviceId id;
    EXPECT_FALSE(client->Lookup(HWAddrZero, Ip, "", id)); // zero MAC: nothing asked
    EXPECT_EQ(Service.Posts(), 0u);
    ASSERT_TRUE(client->Lookup(mac, Ip, "printer", id));
    EXPECT_EQ(id.Source, 1);
    EXPECT_EQ(id.TypeKey, "PRINTER");
    EXPECT_EQ(id.Brand, "Acme");
    // The answer from the service is not served from memory at once: the second look-up reads the
    // row (2), and only that read makes the third come from memory (3). The order of the two
    // values therefore matters.
    for (uint8_t source : {2, 3}) {
      TDeviceId again;
      ASSERT_TRUE(client->Lookup(mac, Ip, "printer", again));
      EXPECT_EQ(again.Source, source);
      EXPECT_EQ(again.Brand, "Acme");
    }
    EXPECT_EQ(Service.Posts(), 1u);
  }
  EXPECT_EQ(Sql(File, ".schema MAPPING"),
            "CREATE TABLE MAPPING (MAC CHAR(12) NOT NULL PRIMARY KEY, RESULT TEXT NOT NULL, CREATED TIMESTAMP NOT "
            "NULL DEFAULT CURRENT_TIMESTAMP);");
  // The key is the MAC as twelve upper-case hex digits without separators, although it was parsed
  // from lower case with colons. Model, OS and type name are empty here and have no member in the
  // JSON.
  EXPECT_EQ(Sql(File, "SELECT MAC, RESULT FROM MAPPING"), "0A1B2C3D4E5F|{\"type\":\"PRINTER\",\"brand\":\"Acme\"}");
  EXPECT_EQ(Sql(File, "PRAGMA journal_mode"), "delete");

  // A new client finds the row in the file; a row older than a month is
  // not used and the answer of the service replaces it.
  {
    auto client = Open();
    TDeviceId id;
    ASSERT_TRUE(client->Lookup(mac, Ip, "", id));
    EXPECT_EQ(id.Source, 2);
  }
  // 32 days is past the longest month, so the row is expired whatever the date of the run. Writing
  // OLD into it as well makes a wrongly used row visible in TypeKey.
  Sql(File, "UPDATE MAPPING SET CREATED=datetime('now','-32 days'), RESULT='{\"type\":\"OLD\"}'");
  Answers = {V4Device(mac, Ip, "SCANNER", "Acme")};
  {
    auto client = Open();
    TDeviceId id;
    ASSERT_TRUE(client->Lookup(mac, Ip, "", id));
    EXPECT_EQ(id.Source, 1);
    EXPECT_EQ(id.TypeKey, "SCANNER");
  }
  // The second column is 1 only if CREATED was renewed along with RESULT; had the old time stayed,
  // the new answer would count as expired at the next look-up.
  EXPECT_EQ(Sql(File, "SELECT RESULT, CREATED >= datetime('now','-1 minute') FROM MAPPING"),
            "{\"type\":\"SCANNER\",\"brand\":\"Acme\"}|1");
}

TEST_F(SondrikCache, RowsAsTheyAreReadBack)
{
  {
    auto client = Open(TSondrikConfig()); // creates the file
  }
  // CREATED is left out, so each row takes the current time by default and none is passed over
  // because of its age.
  Sql(File, "INSERT INTO MAPPING (MAC, RESULT) VALUES "
            "('000000000001', '{\"type\":\"TV\",\"extra\":\"x\",\"os-name\":\"Linux\",\"type-name\":\"Telly\"}'),"
            "('000000000002', '{}'),"
            "('000000000003', '{\"brand\":42}'),"
            "('00000000000a', '{\"type\":\"LOWER\"}'),"
            "('000000000004', 'not json')");
  auto client = Open(TSondrikConfig());
  const struct {
    const char* Mac;
    bool Found;
    TDeviceId Id;
  } cases[] = {
      {"000000000001", true, {"TV", "", "", "Linux", "Telly", 2}}, // extra member ignored
      {"000000000002", true, {"", "", "", "", "", 2}},             // all empty
      {"000000000003", false, {}},                                 // a number is a miss
      {"00000000000A", false, {}},                                 // stored in lower case: not found
      {"000000000004", false, {}},                                 // not JSON
  };
  for (const auto& c : cases) {
    TDeviceId id;
    EXPECT_EQ(client->LookupCached(THWAddr::Parse(c.Mac), id), c.Found) << c.Mac;
    // The whole id is compared on misses too: a failed look-up must leave it as
    // default-constructed, with no half-read texts from a bad row.
    EXPECT_EQ(id, c.Id) << c.Mac;
  }
  TDeviceId id;
  ASSERT_TRUE(client->LookupCached(THWAddr::Parse("000000000001"), id));
  EXPECT_EQ(id.Source, 3);
  // The text is built from the parsed fields, not copied from the row: the extra member is gone,
  // empty fields are left out and Source is not written.
  EXPECT_EQ(TSondrik::DeviceIdToJson(id), "{\"type\":\"TV\",\"os-name\":\"Linux\",\"type-name\":\"Telly\"}");
}

TEST_F(SondrikCache, AnAnswerWithNoTextsIsStoredAsAnEmptyObject)
{
  const THWAddr mac = MacOf(9);
  TReplyDevice d = V4Device(mac, Ip, "", "");
  // V4Device puts in two empty texts; clearing them makes the record carry no text field at all.
  // The device still counts as recognised, so Lookup returns true and the row becomes {}.
  d.Texts.clear();
  Answers = {d};
  auto client = Open();
  TDeviceId id;
  ASSERT_TRUE(client->Lookup(mac, Ip, "", id));
  EXPECT_EQ(id, (TDeviceId{"", "", "", "", "", 1}));
  EXPECT_EQ(Sql(File, "SELECT RESULT FROM MAPPING"), "{}");
}

TEST_F(SondrikCache, NothingIsSentWithoutAnAddressOrWhenOffOrNotConfigured)
{
  TIPAddr noFamily;
  // A value that is neither IPv4 nor IPv6, to show that an address of unknown family is refused
  // like the two unspecified ones.
  noFamily.AddrType = TAddrType(7);
  const TIPAddr unspecified[] = {TIPAddr::Parse("0.0.0.0"), TIPAddr::Parse("::"), noFamily};
  {
    auto client = Open();
    // The client is ready to go online here, so the refusals below come from the address and not
    // from the configuration.
    EXPECT_EQ(client->OnlineState(), osReady);
    for (const auto& ip : unspecified) {
      TDeviceId id;
      EXPECT_FALSE(client->Lookup(MacOf(1), ip, "name", id));
    }
  }
  TSondrikConfig noEndpoint = OnlineConfig("");
  TSondrikConfig noPhrase = OnlineConfig();
  noPhrase.ClientPhrase.clear();
  TSondrikConfig plainRemote = OnlineConfig("http://198.51.100.1");
  const std::pair<TSondrikConfig, TSondrikOnlineState> configs[] = {
      {TSondrikConfig(), osOff}, // the default: off
      {noEndpoint, osNotConfigured},
      {noPhrase, osNotConfigured},
      {plainRemote, osNotConfigured}, // device data never travels unencrypted
  };
  for (const auto& [config, state] : configs) {
    auto client = Open(config);
    EXPECT_EQ(client->OnlineState(), state);
    TDeviceId id;
    EXPECT_FALSE(client->Lookup(MacOf(1), Ip, "name", id));
  }
  EXPECT_EQ(Service.Posts(), 0u);
}

TEST_F(SondrikCache, AnUnwritableFolderFallsBackToMemory)
{
  // The missing folder is never created, and SQLite does not create folders, so the file cannot be
  // opened.
  File = mrvtest::TempDir() + "/missing-folder/Mirevane.DBM";
  const THWAddr mac = MacOf(4);
  Answers = {V4Device(mac, Ip, "TV", "")};
  auto client = Open();
  EXPECT_TRUE(client->UsesMemoryDatabase());
  TDeviceId id;
  ASSERT_TRUE(client->Lookup(mac, Ip, "", id));
  EXPECT_EQ(id.Source, 1);
  // The database in memory takes the place of the file: it still reports 2 first, and the copy
  // kept by the client then reports 3.
  for (uint8_t source : {2, 3}) {
    ASSERT_TRUE(client->Lookup(mac, Ip, "", id));
    EXPECT_EQ(id.Source, source);
  }
}

TEST(SondrikSettings, RecognitionUrlTakesOnlyAHostAndPort)
{
  // An empty second text means the setting is refused. Accepted settings get https when they name
  // no scheme, a lower-case scheme, and the fixed path in place of a lone trailing slash.
  const std::pair<const char*, const char*> cases[] = {
      {"https://rec.example", "https://rec.example/common/sondrik"},
      {"HTTPS://rec.example:8443/", "https://rec.example:8443/common/sondrik"},
      {"rec.example", "https://rec.example/common/sondrik"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/common/sondrik"},
      {"http://[::1]:81", "http://[::1]:81/common/sondrik"},
      {"http://localhost", "http://localhost/common/sondrik"},
      {"http://rec.example", ""}, // plain HTTP only on loopback
      {"ftp://rec.example", ""},
      {"https://user@rec.example", ""},
      {"https://rec.example/other/path", ""},
      {"https://rec.example?x=1", ""},
      {"https://rec.example\r\nX: y", ""},
      {"", ""},
  };
  for (const auto& [setting, url] : cases)
    EXPECT_EQ(RecognitionUrl(setting), url) << setting;
}
