/*
 * Recognizes network devices by asking an online service in batches, and keeps the answers in an
 * SQLite database and in memory. TSondrik::Lookup tries the stored answers first, then queues the
 * device with TBatcherThread and waits. The thread takes the queue once per interval, wraps a
 * protobuf payload in a multipart body, posts it and lets the parser fill in the items. The
 * batcher's Lock guards the queue, the item flags and the backoff; the database lock also guards
 * the in-memory cache. Without a usable endpoint and phrase the service is not asked.
 */
#include "Sondrik/Sondrik.Core.h"

#include "Base/Base.Base64.h"
#include "Base/Base.DateTime.h"
#include "Base/Base.Text.h"
#include "Base/Base.Thread.h"
#include "Base/Base.Tick.h"
#include "Base/Base.Utf8.h"
#include "General/General.Protobuf.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.h"
#include "Hestra/http/Hestra.Http.Tls.h"
#include "XmlJson/XmlJson.Json.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>

// ---------------------------------------------------------------------------
// Settings

namespace {

// Upper-case hex digits without separators.
std::string PlainHex(TByteSpan bytes)
{
  std::string s = BytesToHex(bytes, "-");
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

bool IsLoopbackHost(const std::string& host)
{
  // The address parser gets the text without brackets, so "[::1]" is tested as "::1".
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
    h = h.substr(1, h.size() - 2);
  if (LowerAscii(h) == "localhost")
    return true;
  TIPAddr a;
  return TIPAddr::TryParse(h, a) && a.IsLoopback();
}

bool StartsWithNoCase(const std::string& s, std::string_view prefix)
{
  return s.size() >= prefix.size() && SameTextAscii(std::string_view(s).substr(0, prefix.size()), prefix);
}

} // namespace

// An empty result means that the endpoint cannot be used, which RecognitionState turns into
// osNotConfigured. Without a scheme https is taken, so "host:8443/" gives a secure address with
// port 8443 followed by RecognitionPath.
std::string RecognitionUrl(const std::string& endpoint)
{
  std::string e = TrimAscii(endpoint);
  while (!e.empty() && e.back() == '/')
    e.pop_back();
  bool secure = true;
  if (StartsWithNoCase(e, "https://"))
    e.erase(0, 8);
  else if (StartsWithNoCase(e, "http://")) {
    e.erase(0, 7);
    secure = false;
  } else if (e.find("://") != std::string::npos)
    return {};
  // Only a host and an optional port: no user part, path, query or fragment.
  if (e.empty())
    return {};
  for (unsigned char c : e)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return {};
  // The host is cut out only for the checks below; e keeps the port for the result. A bracketed
  // address is handled apart because it holds colons itself: in "[::1]:8080" the port begins after
  // the bracket.
  std::string host = e;
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos)
      return {};
    if (close + 1 < host.size() && host[close + 1] != ':')
      return {};
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty())
    return {};
  // Device data never crosses the network unencrypted.
  if (!secure && !IsLoopbackHost(host))
    return {};
  return (secure ? "https://" : "http://") + e + RecognitionPath;
}

TSondrikOnlineState RecognitionState(const TSondrikConfig& config)
{
  if (!config.Enabled)
    return osOff;
  // The phrase is decoded here only to see that it yields at least one byte, and the decoded copy
  // is overwritten straight away.
  TBytes phrase;
  const bool hasPhrase = DecodeBase64(config.ClientPhrase, phrase) && !phrase.empty();
  secure_zero(phrase.data(), phrase.size());
  return hasPhrase && !RecognitionUrl(config.Endpoint).empty() ? osReady : osNotConfigured;
}

// ---------------------------------------------------------------------------
// Protocol

std::string CleanServiceText(const std::string& text)
{
  std::string out = SanitizeUtf8(text);
  if (out.size() > MaxServiceTextBytes) {
    // The cut must not split a character. When the first byte dropped is a continuation byte, the
    // character began earlier, so the length moves back to its lead byte and the whole character
    // goes. This relies on the text having been made valid UTF-8 first.
    size_t len = MaxServiceTextBytes;
    while (len > 0 && (static_cast<uint8_t>(out[len]) & 0xC0) == 0x80)
      --len;
    out.resize(len);
  }
  return out;
}

int64_t RequestTimeStamp(TDateTime localNow)
{
  // The service wants the local wall-clock time as if it were UTC: the days
  // since 1970-01-01 of the local date-time, in milliseconds.
  constexpr double UnixDateDelta = 25569.0;
  // A local date-time of 25570.5 is 1.5 days after the start of 1970 and gives 129600000. Rounding
  // is needed because most fractions of a day have no exact double value.
  return static_cast<int64_t>(std::llround((localNow - UnixDateDelta) * MSecsPerDay));
}

std::string NewGuidText()
{
  uint8_t b[16];
  FillRandom(b, sizeof b);
  b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
  b[8] = uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
  const std::string h = LowerAscii(PlainHex(TByteSpan(b, sizeof b)));
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

// Both ids depend on the computer name alone, so the same name gives the same ids on every run.
// They use separate parts of the 40 hex digits: the first 12 go into systemId and the next 16 into
// clientId.
void ComputeClientIds(const std::string& computerName, std::string& clientId, std::string& systemId)
{
  THestraCryptoHash sha1(haSHA1);
  sha1.Update(TByteSpan(reinterpret_cast<const uint8_t*>(computerName.data()), computerName.size()));
  const std::string upper = PlainHex(sha1.Final());
  const std::string lower = LowerAscii(upper);
  clientId = "MA-" + lower.substr(12, 16);
  systemId = "mirv-" + upper.substr(0, 12);
}

namespace {

TByteSpan Span(const std::string& s)
{
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

bool HasFamily(const TIPAddr& ip)
{
  return ip.AddrType == atIPv4 || ip.AddrType == atIPv6;
}

// A message written into its own buffer, to be embedded as a field.
struct TMessage {
  // Stream has to be declared before Writer, because members are initialized in that order and the
  // writer is given the stream's address.
  TMemoryStream Stream;
  TProtoWriter Writer{&Stream};
  const TBytes& Bytes() const { return Stream.Bytes(); }
};

// Puts the message's length in front of it as a varint, so that a reader knows where the record
// ends: a message of 300 bytes is preceded by the two bytes AC 02.
void AppendFramed(TBytes& out, const TBytes& message)
{
  TMemoryStream s;
  TProtoWriter(&s).WriteVarint(message.size());
  out.insert(out.end(), s.Bytes().begin(), s.Bytes().end());
  out.insert(out.end(), message.begin(), message.end());
}

} // namespace

TProtobufBuilder::TProtobufBuilder(std::string name, TSecureBytes phrase)
    : Name(std::move(name)), Phrase(std::move(phrase))
{
}

// The device is encoded at once and appended to Items, so the arguments need not outlive the call.
// The header, which holds the count, is made later in Build.
void TProtobufBuilder::Add(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName)
{
  TMessage macMsg;
  macMsg.Writer.WriteBytesField(1, mac.ToBytes());
  TMessage addrMsg;
  addrMsg.Writer.WriteBytesField(1, HasFamily(ip) ? ip.ToBytes() : TBytes());
  // The address type is sent one higher than its enum value; ReadAddrMessage expects the same
  // shift in the reply.
  addrMsg.Writer.WriteVarintField(2, uint64_t(ip.AddrType) + 1);
  TMessage device;
  device.Writer.WriteBytesField(1, macMsg.Bytes());
  device.Writer.WriteBytesField(2, addrMsg.Bytes());
  device.Writer.WriteBytesField(4, Span(hostName));
  AppendFramed(Items, device.Bytes());
  ++Count;
}

void TProtobufBuilder::Build(TBytes& body)
{
  TMessage client;
  client.Writer.WriteBytesField(1, Phrase.Bytes());
  // The double is sent as its eight raw bytes, since a fixed64 field carries bits and not a
  // converted number.
  client.Writer.WriteFixed64Field(2, std::bit_cast<uint64_t>(1.0));
  TMessage batch;
  batch.Writer.WriteBytesField(1, Span(Name));
  batch.Writer.WriteVarintField(2, 1);
  batch.Writer.WriteVarintField(3, uint64_t(uint32_t(Count)));
  // A Time of zero stands for the current time; any other value is used as it is.
  batch.Writer.WriteVarintField(4, uint64_t(RequestTimeStamp(Time != 0 ? Time : Now())));
  TMessage header;
  header.Writer.WriteBytesField(1, client.Bytes());
  header.Writer.WriteBytesField(2, batch.Bytes());
  TBytes output;
  AppendFramed(output, header.Bytes());
  body = std::move(output);
  // The items already carry their own lengths, so they follow the header unchanged.
  body.insert(body.end(), Items.begin(), Items.end());
}

TMultipartBuilder::TMultipartBuilder(const std::string& computerName, TSecureBytes phrase) : Boundary(NewGuidText())
{
  // The ids must exist before the payload is made, because SystemId is its batch name. Build uses
  // the same id as the file name of the payload part.
  ComputeClientIds(computerName, ClientId, SystemId);
  Payload = std::make_unique<TProtobufBuilder>(SystemId, std::move(phrase));
}

void TMultipartBuilder::Add(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName)
{
  Payload->Add(mac, ip, hostName);
}

void TMultipartBuilder::Build(TBytes& body)
{
  TBytes payload;
  Payload->Build(payload);
  body.clear();
  auto text = [&](const std::string& s) { body.insert(body.end(), s.begin(), s.end()); };
  // Writes one part from its delimiter line to the line break after the content. That break
  // belongs to the next delimiter under the multipart rules, so Content-Length leaves it out.
  auto part = [&](const std::string& name, TByteSpan content, bool file) {
    text("--" + Boundary + "\r\n");
    text("Content-Disposition: form-data; name=\"" + name + "\"");
    if (file)
      text("; filename=\"" + SystemId + "\"\r\nContent-Type: application/octet-stream");
    text("\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
    body.insert(body.end(), content.begin(), content.end());
    text("\r\n");
  };
  part("ci", Span(ClientId), false);
  part("s", Span(SystemId), false);
  part("f", payload, true);
  part("pid", Span(std::string("FREE")), false);
  // The two extra hyphens after the boundary mark the end of the whole body.
  text("--" + Boundary + "--\r\n");
}

namespace {

// Moves past the value of a field the parser does not use, so that newer or unneeded fields do not
// stop the reading. The reader must work on the same stream s, because byte fields are skipped by
// moving the stream itself.
void SkipField(TProtoReader& r, TStream& s, int32_t wireType)
{
  switch (wireType) {
  case pwVarint:
    r.ReadVarint();
    break;
  case pwFixed64:
    r.ReadFixed64();
    break;
  case pwBytes: {
    const uint64_t n = r.ReadVarint();
    // The length is checked before the seek, so the position cannot leave the data: with 10 bytes
    // left a length of 11 throws.
    const int64_t left = s.Size() - s.Position();
    if (left < 0 || n > uint64_t(left))
      throw EReadError("Stream read error");
    s.Seek(int64_t(n), soCurrent);
    break;
  }
  case pwFixed32:
    r.ReadFixed32();
    break;
  default:
    break; // groups and unknown types: the key alone
  }
}

// One device of the reply. It can be matched to an item only when both the hardware and the
// network address were present; the texts in Id may all be empty.
struct TReplyRecord {
  bool HasMac = false, HasAddr = false;
  THWAddr Mac;
  TIPAddr Addr;
  TDeviceId Id;
};

void ReadMacMessage(const TBytes& data, TReplyRecord& rec)
{
  // The nested message gets a stream of its own, so the loop ends with the message and cannot run
  // on into the next field of the record.
  TMemoryStream s(data);
  TProtoReader r(&s);
  int32_t field, wt;
  while (r.ReadKey(field, wt)) {
    if (field == 1) {
      TBytes mac;
      r.ReadBytes(mac);
      rec.Mac = THWAddr::FromBytes(mac);
    } else {
      SkipField(r, s, wt);
    }
  }
}

void ReadAddrMessage(const TBytes& data, TReplyRecord& rec)
{
  TMemoryStream s(data);
  TProtoReader r(&s);
  int32_t field, wt;
  while (r.ReadKey(field, wt)) {
    if (field == 1) {
      TBytes addr;
      r.ReadBytes(addr);
      rec.Addr = TIPAddr::FromBytes(addr);
    } else if (field == 2) {
      // The type is compared with the address read so far, so field 1 is expected before field 2.
      // A mismatch throws and thereby discards the whole reply.
      if (r.ReadVarint() != uint64_t(rec.Addr.AddrType) + 1)
        throw ESondrikFormatError("TProtobufParser");
    } else {
      SkipField(r, s, wt);
    }
  }
}

void ReadIdMessage(const TBytes& data, TReplyRecord& rec)
{
  TMemoryStream s(data);
  TProtoReader r(&s);
  int32_t field, wt;
  while (r.ReadKey(field, wt)) {
    // The field number selects the text to fill; a target left null means that the field is
    // skipped.
    std::string* target = nullptr;
    switch (field) {
    case 10:
      target = &rec.Id.TypeKey;
      break;
    case 11:
      target = &rec.Id.Brand;
      break;
    case 12:
      target = &rec.Id.Model;
      break;
    case 13:
      target = &rec.Id.TypeName;
      break;
    case 14:
      target = &rec.Id.OsName;
      break;
    default:
      break;
    }
    if (target) {
      TBytes text;
      r.ReadBytes(text);
      *target = CleanServiceText(std::string(text.begin(), text.end()));
    } else {
      SkipField(r, s, wt);
    }
  }
}

} // namespace

void TProtobufParser::Apply(const TBatchList& items)
{
  // The whole reply is read before any item gets a result: a damaged reply
  // gives no result at all, so nothing of it reaches the cache file, and
  // its devices are asked again at their next lookup.
  TMemoryStream s(Reply);
  TProtoReader r(&s);
  r.ReadVarint(); // length of the header record
  int32_t field, wt;
  // The first field must be a varint status of 200. With any other status the items stay as they
  // are, and no exception is thrown.
  if (!r.ReadKey(field, wt) || field != 1 || wt != pwVarint || r.ReadVarint() != 200)
    return;
  {
    TBytes skipped;
    r.ReadBytes(skipped); // the service's second record
  }
  std::vector<TReplyRecord> records;
  while (s.Position() < s.Size()) {
    const uint64_t length = r.ReadVarint();
    const int64_t start = s.Position();
    // A record must lie within the reply: one cut off, even right after one
    // of its fields, is damage and not a record without texts.
    if (length > uint64_t(s.Size() - start))
      throw EReadError("Stream read error");
    TReplyRecord rec;
    // The record ends when its fields have used up its length. Nested messages are taken from s in
    // full before they are parsed, so the position counts them too.
    while (uint64_t(s.Position() - start) < length) {
      r.ReadKey(field, wt);
      if (field == 1 || field == 2 || field == 42) {
        TBytes data;
        r.ReadBytes(data);
        if (field == 1) {
          ReadMacMessage(data, rec);
          rec.HasMac = true;
        } else if (field == 2) {
          ReadAddrMessage(data, rec);
          rec.HasAddr = true;
        } else {
          ReadIdMessage(data, rec);
        }
      } else {
        SkipField(r, s, wt);
      }
    }
    if (rec.HasMac && rec.HasAddr)
      records.push_back(std::move(rec));
  }
  // Each item with the same pair of addresses gets the result, so several callers waiting for one
  // device are all answered by one record.
  for (const auto& rec : records)
    for (TBatchItem* item : items)
      if (item->MAC.Equal(rec.Mac) && item->IP.Equal(rec.Addr)) {
        item->Id = rec.Id;
        // TBatcherThread::Lookup accepts an item only with this value, which is how a service
        // answer is told from an item that was merely released.
        item->Id.Source = 1;
      }
}

// ---------------------------------------------------------------------------
// Transport

namespace {

// Posts over a connection that is kept between requests. Cancel may be called from another thread
// while Post runs: it touches only the atomic flag, which the progress callback and the retry
// check read. The flag is never cleared, so after Cancel each further Post fails.
class THttpsTransport : public TRecognitionTransport {
public:
  explicit THttpsTransport(const std::string& trustBundle)
  {
    Client.KeepAlive = true;
    Client.TrustBundle = trustBundle;
    // A reply that is still coming in when the program ends is given up.
    Client.OnProgress = [this](THestraHttpClient&, int64_t, int64_t, bool& cancel) { cancel = Cancelled.load(); };
  }
  bool Post(const std::string& url, const std::string& contentType, TByteSpan body, TBytes& reply) override
  {
    reply.clear();
    if (Cancelled)
      return false;
    // This must be asked before the exchange, which may open or drop a connection and so change
    // the answer.
    const bool kept = Client.HasConnection();
    bool ok = Exchange(url, contentType, body);
    // A kept connection that the service closed while it was idle fails
    // before any response arrives. The request only asks, so it is safe to
    // send once more, on a new connection.
    if (!ok && kept && Client.StatusCode() == 0 && !Cancelled)
      ok = Exchange(url, contentType, body);
    if (!ok || Client.StatusCode() != 200)
      return false;
    reply = std::move(Client.BodyStream);
    Client.BodyStream.clear();
    return true;
  }
  void Cancel() override { Cancelled = true; }

private:
  // BodyStream carries the request body in and the response body out, so Post has to take the
  // reply from it before the next exchange.
  bool Exchange(const std::string& url, const std::string& contentType, TByteSpan body)
  {
    Client.Reset();
    Client.ContentType = contentType;
    Client.BodyStream.assign(body.begin(), body.end());
    return Client.Request("POST", url);
  }

  THestraHttpsClient Client;
  std::atomic<bool> Cancelled{false};
};

std::atomic<TThreadTerminatedQuery> TerminatedQuery{TWaitableThread::CurrentTerminated};

bool CallerTerminated()
{
  // The pointer is loaded once, so that the null test and the call use the same function even if
  // another thread replaces it in between.
  const auto q = TerminatedQuery.load();
  return q != nullptr && q();
}

} // namespace

std::unique_ptr<TRecognitionTransport> CreateHttpsTransport(const std::string& trustBundle)
{
  return std::make_unique<THttpsTransport>(trustBundle);
}

void SetThreadTerminatedQuery(TThreadTerminatedQuery query)
{
  TerminatedQuery = query ? query : TWaitableThread::CurrentTerminated;
}

// ---------------------------------------------------------------------------
// Batcher

TBatcherThread::TBatcherThread(std::unique_ptr<TRecognitionTransport> transport, std::string url, TSecureBytes phrase,
                               std::string computerName, std::function<uint64_t()> clock, int32_t intervalMs)
    : Client(std::move(transport)), Url(std::move(url)), Phrase(std::move(phrase)),
      ComputerName(std::move(computerName)),
      Clock(clock ? std::move(clock) : std::function<uint64_t()>(GetTickCount64)),
      IntervalMs(intervalMs > 0 ? intervalMs : 1000)
{
  // The thread starts only here, after the initializers have run, because Execute uses the members
  // from the start.
  Thread.Start([this] { Execute(); }, StackSize);
}

TBatcherThread::~TBatcherThread()
{
  // The flag turns new lookups away and ends the loop, Cancel makes a running request give up, and
  // the event cuts the current wait short. All three must come before Join, which would otherwise
  // wait for a full request or interval.
  TerminatedFlag = true;
  if (Client)
    Client->Cancel();
  WakeEvent.SetEvent();
  Thread.Join();
  {
    std::lock_guard<std::mutex> g(Lock);
    ReleaseItems(Pending);
  }
  // Callers that have been signalled may still be using Lock and Pending on their way out of
  // Lookup, so the members must live until the last one has left.
  while (ActiveCallers.load() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int64_t TBatcherThread::BackoffMs() const
{
  std::lock_guard<std::mutex> g(Lock);
  return FBackoffMs;
}

uint64_t TBatcherThread::RetryAfter() const
{
  std::lock_guard<std::mutex> g(Lock);
  return FRetryAfter;
}

bool TBatcherThread::BackoffRunning() const
{
  // The callers already hold Lock, and taking it here again would deadlock because std::mutex is
  // not recursive. A retry time of zero means that no backoff is set.
  return FRetryAfter != 0 && Clock() < FRetryAfter;
}

// Queues the device and blocks until the thread has dealt with it or the calling thread is told to
// end. The caller owns the item while Pending and the batch hold a plain pointer to it; ownership
// passes to the thread only when the caller gives up in the middle of a batch.
bool TBatcherThread::Lookup(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName, TDeviceId& id)
{
  id = TDeviceId();
  ActiveCallers.fetch_add(1);
  // Lowers the count on every way out. It is declared before the lock guards and the item, so it
  // is destroyed after them, and the destructor of the batcher cannot go on while Lock is still
  // held here.
  struct TLeave {
    std::atomic<int32_t>& Count;
    ~TLeave() { Count.fetch_sub(1); }
  } leave{ActiveCallers};
  if (!Configured())
    return false;

  auto item = std::make_unique<TEventBatchItem>(mac, ip, hostName);
  {
    std::lock_guard<std::mutex> g(Lock);
    // The checks and the push share one hold of Lock, so no item is queued after the thread has
    // emptied the list for the last time on termination.
    if (TerminatedFlag || CallerTerminated() || BackoffRunning())
      return false;
    Pending.push_back(item.get());
  }
  bool signalled = false;
  for (;;) {
    // The wait is cut into slices of 100 ms so that a calling thread that has been told to end
    // notices it soon.
    if (item->Event.WaitFor(100)) {
      signalled = true;
      break;
    }
    if (CallerTerminated())
      break;
  }
  // The thread signals under Lock: taking it once more makes sure that the
  // signal has been given in full before the item (and its event) is freed.
  std::lock_guard<std::mutex> g(Lock);
  // A caller that gives up finds its item in one of three places. Still in Pending, it is taken
  // out and freed here; already done, its result is used after all; otherwise it is in the running
  // batch and must stay alive until ReleaseItems.
  if (!signalled) {
    const auto it = std::find(Pending.begin(), Pending.end(), item.get());
    if (it != Pending.end())
      Pending.erase(it);
    else if (item->Done)
      signalled = true;
    else {
      item->Abandoned = true;
      item.release(); // the thread frees it with its batch
      return false;
    }
  }
  // The signal only says that the item is finished, which is also the case after a failed request,
  // so the source decides whether there is a result.
  if (signalled && item->Id.Source == 1) {
    id = item->Id;
    return true;
  }
  return false;
}

void TBatcherThread::Execute()
{
  // The wait is also the collecting time: lookups that arrive during one interval go out in a
  // single request, at the price of up to one interval of delay.
  while (!WakeEvent.WaitFor(IntervalMs) && !TerminatedFlag) {
    TBatchList batch;
    {
      std::lock_guard<std::mutex> g(Lock);
      // Taking the whole list by swap keeps the hold on Lock short, so new lookups can queue while
      // the request runs.
      batch.swap(Pending);
    }
    if (batch.empty())
      continue;
    // Nothing may escape here, because the items must be released afterwards; otherwise their
    // callers would go on waiting.
    try {
      ProcessBatch(batch);
    } catch (...) {
    }
    std::lock_guard<std::mutex> g(Lock);
    ReleaseItems(batch);
  }
  std::lock_guard<std::mutex> g(Lock);
  ReleaseItems(Pending);
}

void TBatcherThread::ProcessBatch(const TBatchList& batch)
{
  {
    std::lock_guard<std::mutex> g(Lock);
    // These items may have been queued while the request that started the backoff was still
    // running. They are released without a result, and the delay does not grow, since no request
    // was made.
    if (BackoffRunning())
      return;
  }
  bool success = false;
  try {
    TMultipartBuilder builder(ComputerName, Phrase);
    for (TBatchItem* item : batch)
      builder.Add(item->MAC, item->IP, item->HostName);
    TBytes body, reply;
    builder.Build(body);
    if (Post(body, builder.Boundary, reply)) {
      // The reply counts as a success before it is parsed. A damaged one therefore gives no
      // results but starts no backoff.
      success = true;
      TProtobufParser(std::move(reply)).Apply(batch);
    }
  } catch (...) {
  }
  ReportOutcome(success);
}

bool TBatcherThread::Post(const TBytes& body, const std::string& boundary, TBytes& reply)
{
  reply.clear();
  // Requests have a lock of their own; under Lock a slow one would hold up every lookup.
  std::lock_guard<std::mutex> g(ClientLock);
  ++RequestCount;
  return Client && Client->Post(Url, "multipart/form-data; boundary=" + boundary, body, reply);
}

// Lock must be held. Abandoned items are freed here because their callers have left; the others
// are only signalled, since their callers still own them and may free them as soon as Lock is
// released.
void TBatcherThread::ReleaseItems(TBatchList& items)
{
  for (TBatchItem* base : items) {
    // The cast holds because Lookup puts nothing but TEventBatchItem objects into the list.
    auto* item = static_cast<TEventBatchItem*>(base);
    if (item->Abandoned)
      delete item;
    else {
      item->Done = true;
      item->Event.SetEvent();
    }
  }
  items.clear();
}

void TBatcherThread::ReportOutcome(bool success)
{
  std::lock_guard<std::mutex> g(Lock);
  if (success) {
    FBackoffMs = 0;
    FRetryAfter = 0;
  } else {
    // The first failure doubles zero, which the clamp raises to MinBackoffMs; each further one
    // doubles the delay until MaxBackoffMs is reached. One success sets it back to zero.
    FBackoffMs = std::clamp<int64_t>(FBackoffMs * 2, MinBackoffMs, MaxBackoffMs);
    FRetryAfter = Clock() + uint64_t(FBackoffMs);
  }
}

// ---------------------------------------------------------------------------
// Cache file

namespace {

// Holds the database lock for a scope, so that it is given back when a statement throws.
class TDbLock {
public:
  explicit TDbLock(TSQLiteDBEx& db) : Db(db) { Db.Lock(); }
  ~TDbLock() { Db.Unlock(); }

private:
  TSQLiteDBEx& Db;
};

// A row older than a month counts as missing, so the device is asked again. StoreSql names no
// CREATED value, so replacing the row gives it a fresh time stamp.
const char* const SelectSql = "SELECT * FROM MAPPING WHERE MAC = :MAC AND CREATED >= datetime('now', '-1 month')";
const char* const StoreSql = "INSERT OR REPLACE INTO MAPPING (MAC, RESULT) VALUES (:MAC, :RESULT)";

} // namespace

TNetDb::TNetDb(const std::string& fileName) : TSQLiteDBEx(fileName)
{
  InitSchema();
}

void TNetDb::InitSchema()
{
  TDbLock lock(*this);
  // The settings come before the transaction because SQLite does not let foreign key enforcement
  // or the synchronous level change inside one.
  Exec("PRAGMA temp_store = 2");
  Exec("PRAGMA foreign_keys = ON");
  Exec("PRAGMA synchronous = NORMAL");
  Exec("PRAGMA journal_mode = DELETE");
  TSQLiteTransaction transaction(*this);
  Exec("CREATE TABLE IF NOT EXISTS MAPPING (MAC CHAR(12) NOT NULL PRIMARY KEY, RESULT TEXT NOT NULL, "
       "CREATED TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// Client

namespace {

// Ties a JSON member name to the text it belongs to. Reading and writing go through the same
// table, so a text added there is handled in both directions.
struct TJsonMember {
  const char* Name;
  std::string TDeviceId::*Field;
};
const TJsonMember JsonMembers[] = {{"type", &TDeviceId::TypeKey},
                                   {"brand", &TDeviceId::Brand},
                                   {"model", &TDeviceId::Model},
                                   {"os-name", &TDeviceId::OsName},
                                   {"type-name", &TDeviceId::TypeName}};

TDeviceId DocumentToDeviceId(const TJsonDocument& doc, uint8_t source)
{
  TDeviceId id;
  TJsonNode* root = doc.Root();
  for (const auto& m : JsonMembers) {
    TJsonNode* member = nullptr;
    // A missing member, or a document without a root, leaves the text empty and is no error.
    if (root && root->TryGetMember(m.Name, member))
      member->GetString(id.*m.Field);
  }
  id.Source = source;
  return id;
}

} // namespace

TDeviceId TSondrik::JsonToDeviceId(const std::string& json, uint8_t source)
{
  TJsonDocument doc;
  doc.LoadFromUtf8(json);
  return DocumentToDeviceId(doc, source);
}

// Empty texts are left out and come back empty when read. The source is not stored, because it
// tells where an answer was found: 1 is the service, 2 the database and 3 the memory cache.
std::string TSondrik::DeviceIdToJson(const TDeviceId& id)
{
  auto root = TJsonNode::Create(jkObject);
  for (const auto& m : JsonMembers)
    if (!(id.*m.Field).empty())
      root->AddString(m.Name, id.*m.Field);
  return root->ToJson(false);
}

TSondrik::TSondrik(const std::string& cacheFileName, const TSondrikConfig& config,
                   std::unique_ptr<TRecognitionTransport> transport, const std::string& computerName,
                   std::function<uint64_t()> clock, int32_t intervalMs)
{
  // When the file cannot be opened or set up, a database in memory takes its place, so lookups
  // still work but results last only as long as this object.
  try {
    Db = std::make_unique<TNetDb>(cacheFileName);
  } catch (...) {
    Db = std::make_unique<TNetDb>(":memory:");
  }
  // The service's address and phrase are kept even while online
  // recognition is off, so that switching it on needs no new client.
  TSondrikConfig on = config;
  on.Enabled = true;
  std::string url;
  TSecureBytes phrase;
  FConfigured = RecognitionState(on) == osReady;
  if (FConfigured) {
    url = RecognitionUrl(config.Endpoint);
    DecodeBase64(config.ClientPhrase, phrase.Bytes());
  }
  FEnabled = config.Enabled;
  if (!transport)
    transport = CreateHttpsTransport();
  FBatcher = std::make_unique<TBatcherThread>(std::move(transport), std::move(url), std::move(phrase), computerName,
                                              std::move(clock), intervalMs);
}

TSondrikOnlineState TSondrik::OnlineState() const
{
  if (!FEnabled)
    return osOff;
  return FConfigured ? osReady : osNotConfigured;
}

TSondrik::~TSondrik()
{
  FBatcher.reset();
  Db.reset();
  Cache.clear();
}

bool TSondrik::Lookup(const THWAddr& mac, const TIPAddr& ip, const std::string& hostName, TDeviceId& id)
{
  id = TDeviceId();
  // An all-zero hardware address identifies no device and would serve as a shared key for
  // unrelated ones.
  if (mac.IsZero())
    return false;
  if (LookupCached(mac, id))
    return true;
  // Without an address the service is not asked; an address of no family
  // counts as none.
  if (OnlineState() != osReady || !HasFamily(ip) || ip.IsUnspecified())
    return false;
  id = TDeviceId();
  bool found = false;
  try {
    if (!FBatcher->Lookup(mac, ip, hostName, id))
      return false;
    // This is set before the result is stored, so a failed write to the cache loses the stored
    // copy but not the answer.
    found = true;
    StoreResult(mac, id);
  } catch (...) {
  }
  return found;
}

bool TSondrik::LookupCached(const THWAddr& mac, TDeviceId& id)
{
  id = TDeviceId();
  if (mac.IsZero())
    return false;
  bool found = false;
  try {
    // The lock covers the in-memory map as well as the statement, since lookups may come from
    // several threads.
    TDbLock lock(*Db);
    if (const auto it = Cache.find(mac); it != Cache.end()) {
      // The age limit in SelectSql is not applied to an entry that is already in memory.
      id = JsonToDeviceId(it->second, 3);
      return true;
    }
    std::string text;
    bool hasRow = false;
    Db->WithStatement(SelectSql, [&] {
      Db->BindText("MAC", mac.ToHex());
      if (Db->Step()) {
        hasRow = true;
        text = Db->ColumnText("RESULT");
      }
    });
    if (hasRow) {
      TJsonDocument doc;
      doc.LoadFromUtf8(text);
      id = DocumentToDeviceId(doc, 2);
      // The row counts as found before it is copied to memory. If that copy fails, the handler
      // below keeps the id; if the stored text cannot be parsed, it clears the id and the lookup
      // is a miss.
      found = true;
      Cache[mac] = doc.ToJson(false);
    }
  } catch (...) {
    if (!found)
      id = TDeviceId();
  }
  return found;
}

// Only the database is written. The next LookupCached reads the row with source 2 and puts it into
// the memory cache, from where later ones get it with source 3.
void TSondrik::StoreResult(const THWAddr& mac, const TDeviceId& id)
{
  const std::string text = DeviceIdToJson(id);
  TDbLock lock(*Db);
  Db->WithStatement(StoreSql, [&] {
    Db->BindText("MAC", mac.ToHex());
    Db->BindText("RESULT", text);
    Db->ExecPrepared();
  });
}

std::string RecognitionCacheFileName(const std::string& databaseFileName)
{
  if (databaseFileName.empty() || databaseFileName == ":memory:")
    return ":memory:";
  // "/data/net.db" gives "/data/net.DBM". In "/data.d/net" the last dot belongs to the directory,
  // at 5 before the name's start at 8, so the ending is appended: "/data.d/net.DBM".
  const size_t slash = databaseFileName.rfind('/');
  const size_t dot = databaseFileName.rfind('.');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot that begins the name is no extension.
  if (dot == std::string::npos || dot <= nameStart)
    return databaseFileName + ".DBM";
  return databaseFileName.substr(0, dot) + ".DBM";
}

std::atomic<TSondrik*> RecognitionClient{nullptr};

void SetRecognitionClient(std::unique_ptr<TSondrik> client)
{
  // The exchange puts the new client in place before the old one is deleted, and each old pointer
  // is handed to one caller only, so none is deleted twice. Deleting waits for the batcher thread
  // to end. Nobody may go on using a pointer read before this call.
  delete RecognitionClient.exchange(client.release());
}

void DoneRecognitionClient()
{
  delete RecognitionClient.exchange(nullptr);
}
