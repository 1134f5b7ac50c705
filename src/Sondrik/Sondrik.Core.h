// Device recognition: the recognition client with its memory cache and cache
// file, the batcher thread that asks the recognition service once a second
// for every waiting device, and the request and reply of that service.
//
// Online recognition sends each device's MAC address, IP address and name
// to an outside service, so it is off unless the user switches it on, and it
// needs the service's address and the client-identity phrase from the
// settings; nothing of either is built in. Without them, or while it is off,
// only the caches answer.
#pragma once

#include "Base/Base.DateTime.h"
#include "Base/Base.Event.h"
#include "Base/Base.Thread.h"
#include "Base/Base.Types.h"
#include "General/General.SQLiteDB.h"
#include "NetUtil/NetUtil.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// What the recognition of one device found. Source: 0 nothing recognised,
// 1 the recognition service during this call, 2 the cache file, 3 the
// memory cache.
struct TDeviceId {
  std::string TypeKey;
  std::string Brand;
  std::string Model;
  std::string OsName;
  std::string TypeName;
  uint8_t Source = 0;

  bool operator==(const TDeviceId&) const = default;
};

// ---------------------------------------------------------------------------
// Settings

// Boolean, default false: whether found devices are sent to the service.
constexpr const char* OnlineRecognitionSetting = "OnlineRecognition";
// The service's address ("https://host" or "https://host:port"); the path
// "/common/sondrik" is appended. Empty: not configured.
constexpr const char* RecognitionEndpointSetting = "RecognitionEndpoint";
// The client-identity phrase the service expects, base64-encoded. Empty:
// not configured. Never logged or shown.
constexpr const char* RecognitionPhraseSetting = "RecognitionClientPhrase";
// What the settings say while online recognition is on but the service's
// address or phrase is missing (English; translated for display).
constexpr const char* RecognitionNotConfiguredText = "Online recognition is not configured";
constexpr const char* RecognitionPath = "/common/sondrik";

struct TSondrikConfig {
  bool Enabled = false;
  std::string Endpoint;     // as the setting holds it
  std::string ClientPhrase; // base64, as the setting holds it
};

enum TSondrikOnlineState : uint8_t { osOff = 0, osNotConfigured = 1, osReady = 2 };

// Whether the service could be asked with this configuration: on, with an
// endpoint RecognitionUrl accepts and a phrase that decodes to some bytes.
TSondrikOnlineState RecognitionState(const TSondrikConfig& config);

// The service's URL for an endpoint setting: "https://" (or "http://" for a
// loopback host only, never across the network), the host and port, then
// the fixed path. Empty when the setting is empty or not such an address.
std::string RecognitionUrl(const std::string& endpoint);

// ---------------------------------------------------------------------------
// Protocol

// Every text that came from the service, as it is kept: ill-formed UTF-8
// repaired, cut to at most 255 bytes at a character boundary.
constexpr size_t MaxServiceTextBytes = 255;
std::string CleanServiceText(const std::string& text);

// The request's time stamp in milliseconds: the local wall-clock date and
// time counted as if it were UTC (no time-zone conversion), which is what
// the service expects. localNow is a local date-time (Now()).
int64_t RequestTimeStamp(TDateTime localNow);

// A new random GUID in its 8-4-4-4-12 form, lower case, without braces.
std::string NewGuidText();

// The two identifiers sent with every request, from the computer's name:
// H = lower-case hex SHA-1 of the name; ClientId "MA-" + H[13..28],
// SystemId "mirv-" + upper-case H[1..12].
void ComputeClientIds(const std::string& computerName, std::string& clientId, std::string& systemId);

class TGenericBuilder {
public:
  virtual ~TGenericBuilder() = default;
  virtual void Build(TBytes& body) = 0;
  virtual void Add(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName) = 0;
};

// The protobuf payload: one framed header message, then the framed device
// messages in the order they were added.
class TProtobufBuilder : public TGenericBuilder {
public:
  TProtobufBuilder(std::string name, TSecureBytes phrase);
  void Build(TBytes& body) override;
  void Add(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName) override;

  std::string Name;
  int32_t Count = 0;
  TBytes Items;
  // The request's time; Now() unless a test sets it.
  TDateTime Time = 0;

private:
  TSecureBytes Phrase;
};

// The multipart/form-data request body: parts "ci", "s", "f" (the payload)
// and "pid".
class TMultipartBuilder : public TGenericBuilder {
public:
  // computerName: the OS's name of this computer (may be empty).
  TMultipartBuilder(const std::string& computerName, TSecureBytes phrase);
  void Build(TBytes& body) override;
  void Add(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName) override;

  std::string Boundary;
  std::string ClientId;
  std::string SystemId;
  std::unique_ptr<TProtobufBuilder> Payload;
};

// A reply record whose address does not fit ("TProtobufParser").
class ESondrikFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TBatchItem {
  TBatchItem(const THWAddr& mac, const TIPAddr& ip, std::string hostName)
      : MAC(mac), IP(ip), HostName(std::move(hostName))
  {
  }
  virtual ~TBatchItem() = default;
  THWAddr MAC;
  TIPAddr IP;
  std::string HostName;
  TDeviceId Id;
};

struct TEventBatchItem : TBatchItem {
  using TBatchItem::TBatchItem;
  TAutoResetEvent Event;
  bool Done = false;
  bool Abandoned = false;
};

// The items of one batch; the list never owns them.
using TBatchList = std::vector<TBatchItem*>;

// Reads the service's reply and gives the matching items their results.
// The whole reply is read first: a damaged one raises and gives no item a
// result, not even those that records before the damage matched. A
// truncated reply (a cut varint, fixed value or field, or a record whose
// length runs past the end of the reply, also when the cut falls between
// two of its fields) raises the stream's read error; an address that does
// not fit its kind ESondrikFormatError.
class TProtobufParser {
public:
  explicit TProtobufParser(TBytes reply) : Reply(std::move(reply)) {}
  void Apply(const TBatchList& items);

  TBytes Reply;
};

// ---------------------------------------------------------------------------
// Transport

// One request to the service. Post sends body with the content type and
// fills reply; false (never an exception for network failures) when no
// response arrived or its status is not 200.
class TRecognitionTransport {
public:
  virtual ~TRecognitionTransport() = default;
  virtual bool Post(const std::string& url, const std::string& contentType, TByteSpan body, TBytes& reply) = 0;
  // Stops a running Post as soon as it can (at shutdown); later Posts fail.
  virtual void Cancel() {}
};

// The transport over the program's own HTTPS client: one connection, kept
// open between batches while the service allows it; the service's
// certificate is checked against trustBundle (a PEM file; empty: the
// system's trusted roots); the client's time-outs (10 s) and its 16 MB
// reply limit; redirects are not followed.
std::unique_ptr<TRecognitionTransport> CreateHttpsTransport(const std::string& trustBundle = "");

// ---------------------------------------------------------------------------
// Batcher

// The calling thread's "told to terminate" flag. The default query asks the
// program's worker thread object of the calling thread
// (TWaitableThread::CurrentTerminated); other threads never count as
// terminated. Null restores the default.
using TThreadTerminatedQuery = bool (*)();
void SetThreadTerminatedQuery(TThreadTerminatedQuery query);

class TBatcherThread {
public:
  static constexpr size_t StackSize = 4u << 20;
  static constexpr int64_t MinBackoffMs = 30000;
  static constexpr int64_t MaxBackoffMs = 600000;

  // Starts the thread. url empty or phrase empty: every Lookup returns false
  // at once (not configured). clock: the monotonic millisecond tick count
  // (GetTickCount64 unless a test gives another). intervalMs: the time
  // between batches.
  TBatcherThread(std::unique_ptr<TRecognitionTransport> transport, std::string url, TSecureBytes phrase,
                 std::string computerName, std::function<uint64_t()> clock = {}, int32_t intervalMs = 1000);
  // Stops the thread, releases every waiting caller (each gets false) and
  // waits until no caller is inside Lookup.
  ~TBatcherThread();
  TBatcherThread(const TBatcherThread&) = delete;
  TBatcherThread& operator=(const TBatcherThread&) = delete;

  // Queues the device and waits for its batch; true only when the service
  // answered for it.
  bool Lookup(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName, TDeviceId& id);
  bool Configured() const { return !Url.empty() && !Phrase.Bytes().empty(); }

  // Back-off state, for the status line and for tests.
  int64_t BackoffMs() const;
  uint64_t RetryAfter() const;
  // Requests sent so far; callers inside Lookup now.
  uint64_t Requests() const { return RequestCount.load(); }
  int32_t ActiveCallerCount() const { return ActiveCallers.load(); }
  // How many lookups wait for the next batch.
  size_t PendingCount() const
  {
    std::lock_guard<std::mutex> g(Lock);
    return Pending.size();
  }

private:
  void Execute();
  void ProcessBatch(const TBatchList& batch);
  void ReleaseItems(TBatchList& items);
  void ReportOutcome(bool success);
  bool BackoffRunning() const;
  bool Post(const TBytes& body, const std::string& boundary, TBytes& reply);

  std::unique_ptr<TRecognitionTransport> Client;
  const std::string Url;
  const TSecureBytes Phrase;
  const std::string ComputerName;
  std::function<uint64_t()> Clock;
  const int32_t IntervalMs;

  TEvent WakeEvent{true, false};
  TBatchList Pending;
  mutable std::mutex Lock;
  std::mutex ClientLock;
  std::atomic<int32_t> ActiveCallers{0};
  std::atomic<bool> TerminatedFlag{false};
  std::atomic<uint64_t> RequestCount{0};
  int64_t FBackoffMs = 0;
  uint64_t FRetryAfter = 0;
  TNativeThread Thread;
};

// ---------------------------------------------------------------------------
// Cache file and client

// The recognition cache file: table MAPPING (MAC, RESULT, CREATED).
class TNetDb : public TSQLiteDBEx {
public:
  explicit TNetDb(const std::string& fileName);

protected:
  void InitSchema() override;
};

class TSondrik {
public:
  // Opens the cache file (":memory:" when it cannot be opened) and starts
  // the batcher. transport: the way to the service (the HTTPS transport
  // unless a test gives another); computerName: the OS's computer name.
  TSondrik(const std::string& cacheFileName, const TSondrikConfig& config,
           std::unique_ptr<TRecognitionTransport> transport = nullptr, const std::string& computerName = "",
           std::function<uint64_t()> clock = {}, int32_t intervalMs = 1000);
  ~TSondrik();
  TSondrik(const TSondrik&) = delete;
  TSondrik& operator=(const TSondrik&) = delete;

  // From the memory cache, the cache file (younger than a month), or (when
  // online recognition is on and ip is set) the service. Never raises.
  bool Lookup(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName, TDeviceId& id);
  bool LookupCached(const THWAddr& mac, TDeviceId& id);
  void StoreResult(const THWAddr& mac, const TDeviceId& id);

  // Off, not configured or ready; SetEnabled switches online recognition on
  // or off while the client runs (the settings dialog).
  TSondrikOnlineState OnlineState() const;
  void SetEnabled(bool enabled) { FEnabled = enabled; }
  bool UsesMemoryDatabase() const { return Db->IsInMemory(); }
  TNetDb& Database() { return *Db; }
  TBatcherThread& Batcher() { return *FBatcher; }

  static TDeviceId JsonToDeviceId(const std::string& json, uint8_t source);
  static std::string DeviceIdToJson(const TDeviceId& id);

private:
  std::unique_ptr<TNetDb> Db;
  std::map<THWAddr, std::string> Cache; // guarded by Db's lock
  std::atomic<bool> FEnabled{false};
  bool FConfigured = false;
  std::unique_ptr<TBatcherThread> FBatcher;
};

// The cache file that belongs to a program database: the same name with the
// extension ".DBM" in the same folder; ":memory:" for a database in memory.
std::string RecognitionCacheFileName(const std::string& databaseFileName);

// The process-wide recognition client: set by the main window when it
// creates the client, read by the probe workers; DoneRecognitionClient
// frees it. SetRecognitionClient frees the client it replaces, so it is
// called only while no probe worker runs.
extern std::atomic<TSondrik*> RecognitionClient;
void SetRecognitionClient(std::unique_ptr<TSondrik> client);
void DoneRecognitionClient();
