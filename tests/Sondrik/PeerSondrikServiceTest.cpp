// The recognition client against a fake recognition service on loopback
// (tests/Sondrik/fake_recognition_service.py), which takes every request
// apart with Python's multipart parser and python3-protobuf and checks each
// field of it.
#include "SondrikTestSupport.h"

#include "Net/Net.UrlClient.h"
#include "XmlJson/XmlJson.Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace sondriktest;

namespace {

// The service is started with this value, and the first test puts the same one into the client's
// ClientPhrase, so both ends have to change together.
const char* const Phrase = "dGVzdC1waHJhc2UtMjEtYnl0ZXMh";

// Runs the Python service on a thread of its own and talks to it through files in Folder:
// answers.json goes in, the port file comes out. What the process prints is its request log, which
// Stop() hands over once the process has ended. The thread holds this, so the object has to stay
// where it was built.
class TServiceProcess {
public:
  // tls: HTTPS with a certificate from a test authority (CaFile()).
  explicit TServiceProcess(const std::string& answers, bool tls = false) : Tls(tls), Folder(mrvtest::TempDir())
  {
    // Written before the thread starts, so the answers are in place when the service comes up.
    SetAnswers(answers);
    Runner = std::thread([this] {
      mrvtest::TPeerEnvironment env;
      mrvtest::Run({mrvtest::Python(), mrvtest::SourceDir() + "/tests/Sondrik/fake_recognition_service.py", Folder,
                    "TESTPC", Phrase, Tls ? "--tls" : ""},
                   &Output, "", env.Envp());
    });
    // Waits up to 300 x 50 ms = 15 seconds for the service to write its port. An empty port text
    // leaves Port at 0, which the tests assert against before they go on.
    for (int i = 0; i < 300 && !std::filesystem::exists(Folder + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string port = mrvtest::ReadFile(Folder + "/port");
    Port = port.empty() ? 0 : std::stoi(port);
  }
  ~TServiceProcess() { Stop(); }

  // Tests also call this while the service runs, to change what later requests get.
  void SetAnswers(const std::string& answers) { mrvtest::WriteFile(Folder + "/answers.json", answers); }
  std::string Endpoint() const { return (Tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(Port); }
  std::string CaFile() const { return Folder + "/ca.pem"; }

  // Ends the server; one decoded request per entry.
  std::vector<std::unique_ptr<TJsonDocument>> Stop()
  {
    std::vector<std::unique_ptr<TJsonDocument>> log;
    // After an explicit Stop() the destructor comes here again; the thread is already joined, so
    // the second call returns an empty log.
    if (!Runner.joinable())
      return log;
    // A client separate from the one under test. It bypasses any proxy because the service is on
    // loopback, and with TLS it needs the test authority to get its request accepted.
    TUrlClient quit;
    quit.UseProxy = false;
    if (Tls)
      quit.CaFile = CaFile();
    std::string body;
    if (Port)
      quit.Get(Endpoint() + "/quit", body);
    // Output belongs to the runner thread until this join; reading it earlier would be a data
    // race.
    Runner.join();
    size_t start = 0;
    // One JSON document per line. For "a\nb" the first pass takes "a" and sets start to 2; the
    // second finds no newline, so the huge count makes substr take the rest, and start becomes the
    // size. A final newline adds no empty entry.
    while (start < Output.size()) {
      const size_t end = Output.find('\n', start);
      auto doc = std::make_unique<TJsonDocument>();
      doc->LoadFromUtf8(Output.substr(start, end - start));
      log.push_back(std::move(doc));
      start = end == std::string::npos ? Output.size() : end + 1;
    }
    return log;
  }

  int Port = 0;

private:
  bool Tls;
  std::string Folder;
  std::string Output;
  std::thread Runner;
};

// Every log entry must have an "errors" member, even when the list is empty, because the result of
// FindMember is used unchecked.
std::vector<std::string> Errors(const TJsonDocument& entry)
{
  std::vector<std::string> out;
  for (TJsonNode* n = entry.Root()->FindMember("errors")->FirstChild(); n; n = n->NextSibling())
    out.push_back(n->GetString());
  return out;
}

// Collects one member of each device in the order sent, so a comparison also checks the order. An
// entry without "devices" gives an empty list, but each listed device must have the member.
std::vector<std::string> Devices(const TJsonDocument& entry, const char* member)
{
  std::vector<std::string> out;
  if (TJsonNode* list = entry.Root()->FindMember("devices"))
    for (TJsonNode* n = list->FirstChild(); n; n = n->NextSibling())
      out.push_back(n->FindMember(member)->GetString());
  return out;
}

std::string MacHex(uint32_t n)
{
  return MacOf(n).ToHex();
}

// The client's port of the request's connection.
std::string Peer(const TJsonDocument& entry)
{
  return entry.Root()->FindMember("peer")->Value();
}

} // namespace

TEST(PeerSondrikService, LookupsOfOneSecondBecomeOnePostAndEachCallerGetsItsAnswer)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import google.protobuf"}) == 0, "python3-protobuf");
  TServiceProcess service(R"({"devices": {")" + MacHex(100) + R"(": {"type": "ROUTER", "brand": "Warm"},
    ")" + MacHex(1) + R"(": {"type": "PRINTER", "brand": "Acme", "model": "P1", "type_name": "Printer", "os": "RTOS"},
    ")" + MacHex(4) + R"(": {"type": "MOBILE", "brand": "Phone\u00e9"}},
    "unasked": [{"mac": ")" +
                          MacHex(999) + R"(", "addr": "10.9.9.9", "type": "TV"}]})");
  ASSERT_GT(service.Port, 0);
  TSondrikConfig config = OnlineConfig(service.Endpoint());
  config.ClientPhrase = Phrase;
  TSondrik client(":memory:", config, CreateHttpsTransport(), "TESTPC");
  ASSERT_EQ(client.OnlineState(), osReady);

  // The first answer comes right after a batch: the next one is a second away.
  TDeviceId warm;
  ASSERT_TRUE(client.Lookup(MacOf(100), TIPAddr::Parse("10.0.0.100"), "warm", warm));
  EXPECT_EQ(warm.Brand, "Warm");

  std::vector<std::thread> callers;
  // Sized before the threads start, so each caller writes its own element and nothing reallocates.
  // found holds int because neighbouring vector<bool> elements share storage and could not be
  // written concurrently; -1 means no result was stored.
  std::vector<TDeviceId> ids(10);
  std::vector<int> found(10, -1);
  std::vector<std::string> addrs;
  for (uint32_t i = 0; i < 10; ++i)
    addrs.push_back(i % 3 == 2 ? "fd00::" + std::to_string(i + 1) : "10.0.0." + std::to_string(i + 1));
  for (uint32_t i = 0; i < 10; ++i) {
    callers.emplace_back([&, i] {
      found[i] = client.Lookup(MacOf(i), TIPAddr::Parse(addrs[i]), i == 0 ? "" : "host" + std::to_string(i), ids[i]);
    });
    // Queued in this order: the next caller starts once this one waits.
    for (int k = 0; k < 1000 && client.Batcher().PendingCount() < i + 1; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(client.Batcher().PendingCount(), i + 1);
  }
  for (auto& t : callers)
    t.join();
  // Only MACs 1 and 4 have an entry in the answers; the other callers must return without a
  // result.
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(found[i], i == 1 || i == 4) << i;
  EXPECT_EQ(ids[1], (TDeviceId{"PRINTER", "Acme", "P1", "RTOS", "Printer", 1}));
  EXPECT_EQ(ids[4].Brand, "Phone\xC3\xA9");
  // The record of a device that was not asked is ignored.
  TDeviceId unasked;
  EXPECT_FALSE(client.LookupCached(MacOf(999), unasked));

  const auto log = service.Stop();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log)
    EXPECT_EQ(Errors(*entry), std::vector<std::string>());
  std::vector<std::string> macs, expectedAddrs, names;
  for (uint32_t i = 0; i < 10; ++i) {
    macs.push_back(MacHex(i));
    names.push_back(i == 0 ? "" : "host" + std::to_string(i));
  }
  EXPECT_EQ(Devices(*log[1], "mac"), macs);
  EXPECT_EQ(Devices(*log[1], "addr"), addrs);
  EXPECT_EQ(Devices(*log[1], "name"), names);
  EXPECT_EQ(Devices(*log[0], "name"), std::vector<std::string>{"warm"});
  EXPECT_EQ(Peer(*log[0]), Peer(*log[1])) << "both batches over one kept-alive connection";
}

TEST(PeerSondrikService, AKeptConnectionTheServiceClosedIsReplacedAndTheBatchStillAnswered)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import google.protobuf, cryptography"}) == 0,
              "python3-protobuf and python3-cryptography");
  // The outer brace is left open, so the text can be closed either with drop_after_reply or with a
  // plain "}".
  const std::string answer = R"({"devices": {")" + MacHex(1) + R"(": {"type": "TV"}, ")" + MacHex(2) +
                             R"(": {"type": "PRINTER"}, ")" + MacHex(3) + R"(": {"type": "ROUTER"}})";
  TServiceProcess service(answer + R"(, "drop_after_reply": true})", true);
  ASSERT_GT(service.Port, 0);
  TSondrik client(":memory:", OnlineConfig(service.Endpoint()), CreateHttpsTransport(service.CaFile()), "TESTPC", {},
                  20);
  const TIPAddr ip = TIPAddr::Parse("10.0.0.1");
  TDeviceId id;
  ASSERT_TRUE(client.Lookup(MacOf(1), ip, "", id));
  // The service closed the connection after its reply without saying so:
  // the next batch finds it dead and goes out again on a new one.
  service.SetAnswers(answer + "}");
  ASSERT_TRUE(client.Lookup(MacOf(2), ip, "", id));
  EXPECT_EQ(id.TypeKey, "PRINTER");
  // Replacing the dead connection must not count as a failed request.
  EXPECT_EQ(client.Batcher().BackoffMs(), 0);
  ASSERT_TRUE(client.Lookup(MacOf(3), ip, "", id));
  EXPECT_EQ(id.TypeKey, "ROUTER");
  const auto log = service.Stop();
  ASSERT_GE(log.size(), 3u);
  for (const auto& entry : log)
    EXPECT_EQ(Errors(*entry), std::vector<std::string>());
  // Indexed from the end because the log may hold more than three entries: the last two are the
  // lookups of MACs 2 and 3.
  EXPECT_NE(Peer(*log[0]), Peer(*log[log.size() - 2]));
  EXPECT_EQ(Peer(*log[log.size() - 2]), Peer(*log.back())) << "the new connection is kept";
}

TEST(PeerSondrikService, AFailingServiceIsLeftAloneForTheBackoffAndOneSuccessEndsIt)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import google.protobuf"}) == 0, "python3-protobuf");
  TServiceProcess service(R"({"http_status": 503})");
  ASSERT_GT(service.Port, 0);
  TSondrikConfig config = OnlineConfig(service.Endpoint());
  std::atomic<uint64_t> now{5000000};
  TSondrik client(
      ":memory:", config, CreateHttpsTransport(), "TESTPC", [&] { return now.load(); }, 20);
  const TIPAddr ip = TIPAddr::Parse("10.0.0.1");
  TDeviceId id;
  EXPECT_FALSE(client.Lookup(MacOf(1), ip, "a", id));
  EXPECT_EQ(client.Batcher().BackoffMs(), 30000);
  EXPECT_FALSE(client.Lookup(MacOf(1), ip, "a", id)); // not sent
  // Lands exactly on the end of the back-off, 5000000 + 30000, where a request is allowed again.
  now += 30000;
  EXPECT_FALSE(client.Lookup(MacOf(1), ip, "a", id));
  EXPECT_EQ(client.Batcher().BackoffMs(), 60000);
  // A reply whose own status is not 200 gives nothing but counts as success.
  service.SetAnswers(R"({"status": 404, "devices": {")" + MacHex(1) + R"(": {"type": "TV"}}})");
  now += 60000;
  EXPECT_FALSE(client.Lookup(MacOf(1), ip, "a", id));
  EXPECT_EQ(client.Batcher().BackoffMs(), 0);
  service.SetAnswers(R"({"devices": {")" + MacHex(1) + R"(": {"type": "TV"}}})");
  // The clock has not moved since the last lookup: with the back-off cleared, the next request
  // goes out at once.
  EXPECT_TRUE(client.Lookup(MacOf(1), ip, "a", id));
  EXPECT_EQ(id.TypeKey, "TV");
  const auto log = service.Stop();
  // Five lookups but four requests, as the one made during the back-off never reached the service.
  EXPECT_EQ(log.size(), 4u);
  for (const auto& entry : log)
    EXPECT_EQ(Errors(*entry), std::vector<std::string>());
}

TEST(PeerSondrikService, HttpsWithTheServiceCertificateChecked)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", "import google.protobuf, cryptography"}) == 0,
              "python3-protobuf and python3-cryptography");
  TServiceProcess service(R"({"devices": {")" + MacHex(1) + R"(": {"type": "PRINTER"}}})", true);
  ASSERT_GT(service.Port, 0);
  const TSondrikConfig config = OnlineConfig(service.Endpoint());
  const TIPAddr ip = TIPAddr::Parse("10.0.0.1");
  {
    // The system's trusted roots do not know the test authority: refused.
    TSondrik client(":memory:", config, CreateHttpsTransport(), "TESTPC", {}, 20);
    TDeviceId id;
    EXPECT_FALSE(client.Lookup(MacOf(1), ip, "", id));
    EXPECT_EQ(client.Batcher().BackoffMs(), 30000);
  }
  // A new client starts with its own back-off state, so the 30000 ms of the refused one do not
  // hold it up.
  TSondrik client(":memory:", config, CreateHttpsTransport(service.CaFile()), "TESTPC", {}, 20);
  TDeviceId id;
  ASSERT_TRUE(client.Lookup(MacOf(1), ip, "", id));
  EXPECT_EQ(id.TypeKey, "PRINTER");
  const auto log = service.Stop();
  // The refused client contributes no entry: its connection failed at the certificate check,
  // before any request was sent.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Errors(*log[0]), std::vector<std::string>());
}
