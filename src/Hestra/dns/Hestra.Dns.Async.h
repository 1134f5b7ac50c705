// DNS queries without blocking, on the asynchronous engine: unicast DNS to a
// list of servers (UDP with retries, TCP when a reply is truncated),
// multicast DNS (RFC 6762) and LLMNR (RFC 4795). Each query is one request
// owned by the manager and driven by its Service; replies and failures reach
// the caller through OnSuccess and OnFailure, called from Service.
#pragma once

#include "Hestra/dns/Hestra.Dns.Protocol.h"
#include "Hestra/sys/Hestra.Async.Request.h"

#include <functional>
#include <string>
#include <vector>

enum THestraDnsMode : uint8_t { dmUnicast = 0, dmMdns = 1, dmLlmnr = 2 };

enum THestraDnsFailure : uint8_t {
  dnfNone = 0,
  dnfSettings = 1,    // bad settings, a query that fails its own encoding, an IPv6 group without interface
  dnfSend = 2,        // a datagram could not be sent or the socket could not be prepared
  dnfSocket = 3,      // the UDP socket reported an error
  dnfNoReply = 4,     // all attempts on all servers ran out
  dnfBadTcpReply = 5, // a TCP reply too short or not answering the query
  dnfTcp = 6,         // the TCP connection failed or closed mid-reply
  dnfFailed = 7,      // any other failure, such as a TCP time-out
};

enum THestraDnsRequestState : uint8_t {
  drsIdle = 0,
  drsWaitWritable = 1,
  drsWaitReply = 2,
  drsTcpConnecting = 3,
  drsTcpSending = 4,
  drsTcpReceiving = 5,
  drsDone = 6,
  drsFailed = 7,
};

class THestraDnsAsync;
class THestraDnsRequest;
using THestraDnsEvent = std::function<void(THestraDnsRequest& Request)>;
using THestraDnsReplyArray = std::vector<THestraDnsMessage>;

class THestraDnsRequest : public THestraAsyncRequest {
public:
  explicit THestraDnsRequest(THestraDnsAsync& Manager);
  ~THestraDnsRequest() override;

  void Step(uint64_t Now) override;

  bool Succeeded() const { return State == drsDone; }
  // The first accepted reply; null when none was accepted.
  const THestraDnsMessage* FirstReply() const { return ReplyCount > 0 ? &Replies[0] : nullptr; }

  // Settings copied from the manager when the request was made.
  THestraDnsMode Mode;
  TEndpointArray Servers;
  int Timeout;
  int Attempts;
  int ConnectTimeout;
  int ResponsesWanted;
  bool TcpFallback;
  std::string MulticastInterface;
  uint32_t InterfaceIndex;
  int MulticastHops;
  int SendsPerAttempt;
  std::string AcceptOnlyFrom;
  THestraDnsEvent OnSuccess;
  THestraDnsEvent OnFailure;

  THestraDnsMessage Query; // the query as read back from the bytes sent
  TBytes QueryBytes;
  THestraDnsReplyArray Replies;
  TEndpointArray Responders;
  int ReplyCount = 0;
  TEndpoint Target;
  int ServerIndex = 0;
  int AttemptNo = 1;
  bool Conflict = false; // an LLMNR reply with the C bit was accepted
  std::string ErrorText;
  THestraDnsFailure FailureKind = dnfNone;
  THestraDnsRequestState State = drsIdle;
  int64_t Tag = 0; // free for the caller

private:
  friend class THestraDnsAsync;
  enum TAction : uint8_t {
    paNone = 0,
    paStartAttempt = 1,
    paNextAttempt = 2,
    paSwitchToTcp = 3,
    paComplete = 4,
    paFail = 5
  };

  void SetPending(TAction Action);
  void FailAtOnce(THestraDnsFailure Kind, const std::string& Text);
  void SetError(THestraDnsFailure Kind, const std::string& Text);
  void StartAttempt(uint64_t Now);
  void Resend();
  bool PrepareSocket();
  void SendQuery();
  void SendFailure();
  void NextAttempt(uint64_t Now);
  void SwitchToTcp(uint64_t Now);
  void TcpSendMore();
  void Complete();
  void Fail();
  bool Accept(const uint8_t* Data, size_t Length, const TEndpoint& Source);
  void HandleReadable();
  void HandleWritable();
  void HandleError(int Code);
  void HandleConnected();
  void HookHandle();

  THestraDnsAsync& Manager;
  TAction PendingAction = paNone;
  uint64_t AttemptEnd = 0;
  int ResendsLeft = 0;
  TBytes TcpSendBuffer;
  size_t TcpSent = 0;
  TBytes TcpReceiveBuffer;
  size_t TcpReceived = 0;
};

class THestraDnsAsync : public THestraAsyncRequestManager {
public:
  THestraDnsAsync(THestraAsyncEngine* Engine, THestraDnsMode Mode);

  // Appends a copy; a port of 0 becomes DefaultPort.
  void AddServer(const TEndpoint& Server);
  // Adds every endpoint the host resolves to; raises EHestraResolveError.
  void AddServerByName(const std::string& Host);
  // One question; the request always belongs to the manager. A name that
  // cannot be encoded raises EHestraException and makes no request.
  THestraDnsRequest* Query(const std::string& Name, uint16_t QType, uint16_t QClass = dnsClassIN);
  // Sends a prepared message (the mode sets its Id and flags).
  THestraDnsRequest* Send(THestraDnsMessage& Message);
  uint16_t NextId();

  THestraDnsMode Mode() const { return FMode; }

  uint16_t DefaultPort;
  int Timeout;         // ms per attempt; must be positive
  int Attempts;        // per server
  int ConnectTimeout;  // ms, TCP fall-back
  int ResponsesWanted; // replies after which a request completes
  bool RecursionDesired;
  bool TcpFallback;               // retry over TCP when a UDP reply is truncated
  uint16_t EdnsPayloadSize;       // unicast: adds an OPT record when non-zero
  std::string MulticastInterface; // local address whose interface sends the query
  uint32_t InterfaceIndex = 0;    // IPv6 multicast and link-local binding
  int MulticastHops = 1;
  int SendsPerAttempt;
  // mDNS and LLMNR: when set, replies from any other address are dropped, so
  // that only the device asked about can answer for itself. An mDNS query
  // sent to a unicast address accepts replies from that address only.
  std::string AcceptOnlyFrom;
  TEndpointArray Servers;
  THestraDnsEvent OnSuccess;
  THestraDnsEvent OnFailure;

private:
  friend class THestraDnsRequest;
  THestraDnsMode FMode;
  THestraDnsMessage Template;
  TBytes ReceiveBuffer;
  uint64_t IdState = 0;
};

// Whether two address texts name the same address (different spellings of
// one IPv6 address match).
bool SameAddressText(const std::string& A, const std::string& B);

// Receives the datagrams waiting on a handle into Buffer, one Each call per
// datagram, until none is waiting or Stop holds.
void ReceiveDatagrams(THestraAsyncHandle& Handle, TBytes& Buffer, const std::function<bool()>& Stop,
                      const std::function<void(const uint8_t* Data, size_t Length, const TEndpoint& From)>& Each);
