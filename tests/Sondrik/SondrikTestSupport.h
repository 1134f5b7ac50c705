// Shared pieces of the recognition tests: replies in the service's format
// and a transport that answers in process.
#pragma once

#include "General/General.Protobuf.h"
#include "Sondrik/Sondrik.Core.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sondriktest {

// Builds replies in the service's wire format and supplies a transport that hands each request to
// a function of the test. A TReplyDevice is encoded by DeviceRecord, and MakeReply puts a length
// before each message and joins them. On the sending side TFakeTransport records a post in the
// shared TFakeService and then calls its Answer. The transport keeps only a reference, so the
// service must outlive the client that owns the transport.
struct TReplyDevice {
  TBytes Mac;
  TBytes Addr;
  uint64_t Kind = 1;
  // Field number (10 type key, 11 brand, 12 model, 13 type name, 14 OS) and text.
  std::vector<std::pair<int32_t, std::string>> Texts;
  bool WithMac = true, WithAddr = true;
};

// Puts the length before the message as a varint: 300 bytes get the prefix AC 02.
inline TBytes Framed(const TBytes& message)
{
  TMemoryStream s;
  TProtoWriter(&s).WriteVarint(message.size());
  TBytes out = s.Bytes();
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

inline TBytes Message(const std::function<void(TProtoWriter&)>& fill)
{
  TMemoryStream s;
  TProtoWriter w(&s);
  fill(w);
  return s.Bytes();
}

inline TBytes Text(const std::string& s)
{
  return TBytes(s.begin(), s.end());
}

// Switched-off parts and an empty Texts list leave their field out entirely, which differs from a
// field of length 0. The texts come last, and tests that cut a record rely on that.
inline TBytes DeviceRecord(const TReplyDevice& d)
{
  return Message([&](TProtoWriter& w) {
    if (d.WithMac)
      w.WriteBytesField(1, Message([&](TProtoWriter& m) { m.WriteBytesField(1, d.Mac); }));
    if (d.WithAddr)
      w.WriteBytesField(2, Message([&](TProtoWriter& a) {
                          a.WriteBytesField(1, d.Addr);
                          a.WriteVarintField(2, d.Kind);
                        }));
    if (!d.Texts.empty())
      w.WriteBytesField(42, Message([&](TProtoWriter& t) {
                          for (const auto& [field, text] : d.Texts)
                            t.WriteBytesField(field, Text(text));
                        }));
  });
}

inline TBytes MakeReply(uint64_t status, const std::vector<TReplyDevice>& devices)
{
  TBytes out = Framed(Message([&](TProtoWriter& w) { w.WriteVarintField(1, status); }));
  // The second message is not a protobuf message: its first byte, 'o' (0x6F), would be a key with
  // the undefined wire type 7. A parser has to step over it by its length.
  const TBytes second = Framed(Text("opaque"));
  out.insert(out.end(), second.begin(), second.end());
  for (const auto& d : devices) {
    const TBytes r = Framed(DeviceRecord(d));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

inline TReplyDevice V4Device(const THWAddr& mac, const TIPAddr& ip, const std::string& type, const std::string& brand)
{
  TReplyDevice d;
  d.Mac = mac.ToBytes();
  d.Addr = ip.ToBytes();
  // Derived from the address, so an IPv6 address would get kind 2 in spite of the function's name.
  d.Kind = ip.AddrType + 1;
  d.Texts = {{10, type}, {11, brand}};
  return d;
}

// Answers each Post through a function of the test; records what was sent.
struct TFakeService {
  // Guards the recorded posts and Cancelled, which a client may touch from another thread; Changed
  // is notified whenever either is updated.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TBytes> Bodies;
  std::vector<std::string> ContentTypes;
  std::vector<std::string> Urls;
  bool Cancelled = false;
  std::function<bool(const TBytes& body, TBytes& reply)> Answer;

  size_t Posts()
  {
    std::lock_guard<std::mutex> g(Lock);
    return Bodies.size();
  }
};

class TFakeTransport : public TRecognitionTransport {
public:
  explicit TFakeTransport(TFakeService& service) : Service(service) {}
  bool Post(const std::string& url, const std::string& contentType, TByteSpan body, TBytes& reply) override
  {
    std::function<bool(const TBytes&, TBytes&)> answer;
    // The span is only a view of the caller's bytes, so the record needs a copy of its own.
    TBytes copy(body.begin(), body.end());
    {
      std::lock_guard<std::mutex> g(Service.Lock);
      Service.Bodies.push_back(copy);
      Service.ContentTypes.push_back(contentType);
      Service.Urls.push_back(url);
      // Copied under the lock but called after its release: an Answer that calls Posts() or waits
      // on Changed would otherwise deadlock, since std::mutex is not recursive.
      answer = Service.Answer;
      Service.Changed.notify_all();
    }
    // Without an Answer the post counts as failed and reply stays untouched.
    return answer && answer(copy, reply);
  }
  void Cancel() override
  {
    std::lock_guard<std::mutex> g(Service.Lock);
    // Sets the flag and wakes waiters, no more: an Answer that blocks has to watch Cancelled
    // itself to return early.
    Service.Cancelled = true;
    Service.Changed.notify_all();
  }

private:
  TFakeService& Service;
};

inline THWAddr MacOf(uint32_t n)
{
  THWAddr a;
  // The number fills the last four bytes, high byte first, so different numbers give different
  // addresses, and the fixed first bytes keep MacOf(0) from being the zero MAC.
  a.Bytes = {0x02, 0x11, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  return a;
}

inline TSondrikConfig OnlineConfig(const std::string& endpoint = "http://127.0.0.1:9")
{
  TSondrikConfig c;
  c.Enabled = true;
  c.Endpoint = endpoint;
  c.ClientPhrase = "dGVzdC1waHJhc2UtMjEtYnl0ZXMh"; // "test-phrase-21-bytes!"
  return c;
}

} // namespace sondriktest
