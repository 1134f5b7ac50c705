/*
 * Probes one address per worker thread: reachability first, then a name, then recognition.
 * DoExecute repeats ping and MAC resolution until one succeeds, and RunNameProbes then starts a
 * TProbeBatch whose NetBIOS, DNS, SNMP and web requests share one engine. Their callbacks store
 * the names in the batch while RunProbeBatch drives it, and PreferredName picks one by a fixed
 * order, not by arrival. Termination is checked between the stages and inside the batch loop, and
 * it also signals the descriptor that a waiting ping watches. The adapter helpers supply the
 * addresses and DNS servers a scan works with.
 */
#include "Core/Core.ThreadPool.h"

#include "Base/Base.Utf8.h"

#include "Base/Base.Text.h"

#include "Base/Base.Tick.h"
#include "Hestra/dns/Hestra.Dns.Async.h"
#include "Hestra/http/Hestra.Http.Async.h"
#include "Hestra/netbios/Hestra.NetBios.Async.h"
#include "Hestra/snmp/Hestra.Snmp.Async.h"
#include "Vantrel/html/Vantrel.HtmlTokenizer.h"

#include <algorithm>
#include <climits>
#include <exception>

std::unique_ptr<TIfList> CreateAdapterList()
{
  return CreateIfList();
}

// Only the first adapter with a matching name is examined, and its state is returned even when it
// has no usable address. On asNoAdapter and asNoAddress both outputs are 0.
TAdapterAddrState FindAdapterIPv4(const TIfList& list, const std::string& displayName, uint32_t& addr, uint32_t& mask)
{
  addr = mask = 0;
  if (displayName.empty())
    return asNoAdapter;
  for (const auto& item : list.Items) {
    if (item->DisplayName() != displayName)
      continue;
    TAdapterAddrState state = asNoAddress;
    // Addresses and masks are parallel lists; the shorter one bounds the index.
    const size_t n = std::min(item->Addresses.size(), item->Masks.size());
    for (size_t i = 0; i < n; ++i) {
      if (item->Masks[i] == 0)
        continue;
      const TIPAddr a = TIPAddr::FromV4(item->Addresses[i]);
      if (a.IsPrivate() || a.IsGlobal()) {
        addr = item->Addresses[i];
        mask = item->Masks[i];
        return asReady;
      }
      // The state test keeps the first link-local address, while the loop goes on looking for a
      // private or global one, which overwrites it and returns.
      if (a.IsLinkLocal() && state < asLinkLocal) {
        addr = item->Addresses[i];
        mask = item->Masks[i];
        state = asLinkLocal;
      }
    }
    return state;
  }
  return asNoAdapter;
}

std::vector<TIfDnsServers> GetIfDnsServers(TIfList& list)
{
  list.RefreshDnsServers();
  std::vector<TIfDnsServers> table;
  for (const auto& item : list.Items)
    table.push_back({item->IfIndex, std::vector<TIPAddr>(item->DnsServers.begin(), item->DnsServers.end())});
  return table;
}

TWorkerThread::TWorkerThread(const TIPAddr& target, bool recognize, int32_t retries, TDnsTable dnsTable)
    : Target(target), Recognize(recognize), Retries(retries), DnsTable(std::move(dnsTable))
{
}

TWorkerThread::~TWorkerThread()
{
  // The wait belongs in this destructor: the thread uses this class's members and virtual methods,
  // which are gone by the time the base destructor runs.
  TerminateAndWait();
}

bool TWorkerThread::PingTarget(int timeoutMs, int32_t& rttMs)
{
  // The resolution of the MAC runs while the ping waits; the watcher of the
  // neighbour table is shared by every worker for the attempts.
  if (!NeighbourWatch)
    NeighbourWatch = HoldNeighbourWatcher();
  ResolutionStart = StartNeighbourResolution(Target);
  const std::unique_ptr<TPing> ping = CreatePing();
  // TerminatedSet sets Stop, which is how termination reaches a ping that is already waiting.
  ping->StopFd = Stop.Get();
  int32_t ttl;
  return ping->PingRtt(Target, timeoutMs, rttMs, ttl);
}

void TWorkerThread::TerminatedSet()
{
  TWaitableThread::TerminatedSet();
  Stop.Set();
}

bool TWorkerThread::ResolveTarget(THWAddr& mac)
{
  // Taken and zeroed, so that a start time serves one resolution and is not reused by a later
  // attempt.
  const uint64_t start = ResolutionStart;
  ResolutionStart = 0;
  return CreatePing()->GetMac(Target, mac, start);
}

// ---- Name probes --------------------------------------------------------

void TWorkerThread::GetRouteAndDns(TRouteInfo& route, std::vector<TIPAddr>& servers)
{
  servers.clear();
  route = TRouteInfo();
  if (!CreateRoute()->GetBestRoute(Target, route)) {
    // A failed query may have left partial values behind. With the kind set to gateway,
    // TProbeBatch::Start sends no LLMNR question, as that needs an on-link route.
    route = TRouteInfo();
    route.Kind = rkGateway;
  }
  if (!DnsTable)
    return;
  for (const auto& entry : *DnsTable)
    if (entry.IfIndex == route.InterfaceIndex) {
      servers = entry.Servers;
      return;
    }
}

void TWorkerThread::RunNameProbes(bool pingAnswered)
{
  HostName.clear();
  WebPort = 0;
  TRouteInfo route;
  std::vector<TIPAddr> servers;
  GetRouteAndDns(route, servers);
  TProbeBatch batch;
  batch.Start(Target, pingAnswered, route, servers);
  // The loop may end by budget or termination with requests still open; the names that have
  // arrived by then are used all the same.
  RunProbeBatch(
      batch, NameProbeBudgetMs, [this] { return Terminated(); }, [this](int ms) { Sleep(ms); });
  std::string title;
  batch.GetWebResult(WebPort, title);
  HostName = batch.PreferredName();
}

bool TWorkerThread::RunRecognition()
{
  // The main window made the client before any scan; without one (a program
  // part that runs no window) nothing is recognised.
  TSondrik* client = RecognitionClient.load();
  return client != nullptr && client->Lookup(Mac, Target, HostName, DeviceId);
}

void TWorkerThread::DoExecute()
{
  try {
    Found = 0;
    // The ping timeout grows with the attempt: with Retries 3, a silent address is given 1000,
    // 2000 and 3000 ms. With Retries 0 nothing is tried and Found stays 0.
    for (int32_t attempt = 1; attempt <= Retries && !Terminated(); ++attempt) {
      int32_t rtt = 0;
      if (!Terminated() && PingTarget(attempt * 1000, rtt)) {
        RttMs = rtt;
        Found |= fbPing;
      }
      THWAddr mac;
      // Runs even when the ping has just answered, because recognition needs the MAC too; Found is
      // then 1 | 2 = 3.
      if (!Terminated() && ResolveTarget(mac)) {
        Mac = mac;
        Found |= fbMac;
      }
      if (Found != 0)
        break;
    }
    // The attempts are over, so the shared watcher is let go before the name probes, which can
    // take much longer.
    NeighbourWatch.reset();
    if (Found == 0 || Terminated())
      return;
    RunNameProbes((Found & fbPing) != 0);
    if (Terminated())
      return;
    if (Recognize) {
      DeviceId = TDeviceId();
      Recognized = RunRecognition();
    }
  } catch (const std::exception& e) {
    // Exceptions stop here instead of leaving the thread function. Fields set before the error
    // keep their values, so Failed has to be looked at before Found.
    Failed = true;
    FailureText = e.what();
  } catch (...) {
    Failed = true;
    FailureText = "unknown error";
  }
}

// ---- Name probes: the batch ------------------------------------------------

namespace {

const char* const ProbeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36";

TEndpoint MakeEndpoint(const TIPAddr& a, uint16_t port)
{
  TEndpoint e;
  if (a.AddrType == atIPv6) {
    e.Family = HestraFamilyIPv6;
    e.Host = IPv6ToStr(a.V6);
    // A link-local IPv6 address is ambiguous without its scope.
    e.ScopeId = a.ScopeId;
  } else {
    e.Family = HestraFamilyIPv4;
    e.Host = IPv4ToStr(a.V4);
  }
  e.Port = port;
  return e;
}

} // namespace

bool IsWebStatus(int32_t status)
{
  // A redirect or a request to log in still proves that a web server answers, though only a 200
  // has its title read.
  return status == 200 || status == 301 || status == 302 || status == 303 || status == 307 || status == 401;
}

namespace {

// The position just after "<title" when it opens a start tag at i (the
// name ends in white space, "/" or ">"), else npos.
size_t TitleTagAt(const std::string& upper, size_t i)
{
  // The character after the name must exist and end it: "<TITLE LANG" matches, "<TITLEBAR" does
  // not.
  if (upper.compare(i, 6, "<TITLE") != 0 || i + 6 >= upper.size())
    return std::string::npos;
  const char c = upper[i + 6];
  if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')
    return i + 6;
  return std::string::npos;
}

// The end of the start tag whose attributes begin at i: the position after
// its ">" (quoted values may hold one), else npos.
size_t StartTagEnd(const std::string& s, size_t i)
{
  // A quote opens only directly after "=", so a stray apostrophe does not swallow the rest of the
  // tag. In a="x>y"> the first ">" is inside the value and the second ends the tag.
  char quote = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote != 0) {
      if (c == quote)
        quote = 0;
    } else if ((c == '"' || c == '\'') && i > 0 && s[i - 1] == '=') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The title's text as a browser reads it: character references decoded
// by the engine's tokenizer in its RCDATA state.
std::string DecodeTitleText(const std::string& raw)
{
  TVantrelTokenizer tokenizer(raw);
  tokenizer.SetState(tsRcdata);
  std::string text;
  TVantrelToken token;
  for (;;) {
    tokenizer.NextToken(token);
    if (token.Kind == tkEndOfFile)
      break;
    if (token.Kind == tkCharacter)
      text += token.Data;
  }
  return text;
}

} // namespace

std::string ExtractTitle(const std::string& body)
{
  // Only ASCII letters are raised, byte for byte, so a position found in head is valid in body as
  // well.
  std::string head = body.substr(0, 8192);
  for (char& c : head)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
  size_t attrs = std::string::npos;
  // Goes on past longer tag names that merely begin with "<TITLE".
  for (size_t at = head.find("<TITLE"); at != std::string::npos; at = head.find("<TITLE", at + 1))
    if ((attrs = TitleTagAt(head, at)) != std::string::npos)
      break;
  if (attrs == std::string::npos)
    return {};
  const size_t from = StartTagEnd(head, attrs);
  if (from == std::string::npos)
    return {};
  // The end tag must lie within the same 8192 bytes, otherwise there is no title.
  const size_t close = head.find("</TITLE", from);
  if (close == std::string::npos)
    return {};
  // Cut from body, since head has lost the original case.
  const std::string title = DecodeTitleText(body.substr(from, close - from));
  // At most 32 characters; a character is one UTF-8 sequence (or one
  // stray byte).
  size_t i = 0;
  // Counts sequences, not bytes: 40 two-byte characters are cut after 32, at byte 64.
  for (int count = 0; i < title.size() && count < 32; ++count) {
    uint32_t cp;
    size_t len;
    Utf8DecodeAt(title, i, cp, len);
    i += len;
  }
  return TrimAscii(title.substr(0, i));
}

std::string SnmpNameText(const THestraSnmpVarBind& bind)
{
  if (bind.ValueType == snmpTagOctetString) {
    const std::string_view text(reinterpret_cast<const char*>(bind.Value.data()), bind.Value.size());
    if (IsValidUtf8(text))
      return std::string(text);
  }
  return SnmpValueToText(bind);
}

std::string SafeDeviceName(const std::string& name)
{
  return CleanForeignText(name, MaxDeviceNameBytes, ftName);
}

std::string DnsNameForDisplay(const std::string& name)
{
  std::string out;
  for (const auto& label : SplitDnsName(name)) {
    if (!out.empty())
      out += '.';
    out += label;
  }
  return out;
}

TProbeBatch::TProbeBatch() : Engine(std::make_unique<THestraAsyncEngine>()) {}

TProbeBatch::~TProbeBatch()
{
  // The managers were given a raw pointer to the engine, so they have to go before it.
  while (!Managers.empty())
    Managers.pop_back(); // the last created first
  Engine.reset();
}

std::string TProbeBatch::PtrName(const THestraDnsRequest& request) const
{
  const THestraDnsMessage* reply = request.FirstReply();
  if (!request.Succeeded() || !reply)
    return {};
  // Only a record about the address asked names the device: a responder
  // cannot name it by answering for another name.
  for (int i = FindDnsRecord(reply->Answers, dnsTypePTR, 0); i >= 0;
       i = FindDnsRecord(reply->Answers, dnsTypePTR, i + 1)) {
    const THestraDnsRecord& r = reply->Answers[static_cast<size_t>(i)];
    if (DnsNameEquals(r.Name, ReverseName))
      return r.Target;
  }
  return {};
}

void TProbeBatch::Start(const TIPAddr& target, bool pingAnswered, const TRouteInfo& route,
                        const std::vector<TIPAddr>& servers)
{
  const TEndpoint self = MakeEndpoint(target, 0);
  ReverseName = DnsReverseName(self.Host);
  // Managers takes ownership, and the typed pointer returned stays valid until the batch is
  // destroyed.
  auto add = [this](auto manager) {
    auto* raw = manager.get();
    Managers.push_back(std::move(manager));
    return raw;
  };

  NetBios = add(std::make_unique<THestraNetBiosAsync>(Engine.get()));
  NetBios->Timeout = 1000;
  // This callback and those below capture the batch itself, so it must outlive its requests; the
  // destructor ends the managers before the name fields go.
  NetBios->OnComplete = [this](THestraNetBiosRequest& r) {
    if (r.Succeeded())
      NetBiosName = SafeDeviceName(r.WorkstationName());
  };
  NetBios->NodeStatus(MakeEndpoint(target, Ports.NetBios));

  // Without a reverse name there is nothing to ask mDNS, LLMNR or DNS; the other probes still run.
  if (!ReverseName.empty()) {
    // mDNS: the question goes to the device itself, and only it may answer.
    Mdns = add(std::make_unique<THestraDnsAsync>(Engine.get(), dmMdns));
    Mdns->Timeout = 1000;
    Mdns->ResponsesWanted = 1;
    Mdns->OnSuccess =
        Mdns->OnFailure = [this](THestraDnsRequest& r) { MdnsName = SafeDeviceName(DnsNameForDisplay(PtrName(r))); };
    Mdns->AddServer(MakeEndpoint(target, Ports.Mdns));
    Mdns->Query(ReverseName, dnsTypePTR, dnsClassIN);

    // LLMNR is multicast on the local link, so the target has to be on-link. The route's source
    // address selects the interface to send from.
    if (target.AddrType == atIPv4 && route.Kind == rkOnLink && !route.Source.IsUnspecified()) {
      Llmnr = add(std::make_unique<THestraDnsAsync>(Engine.get(), dmLlmnr));
      Llmnr->MulticastInterface = MakeEndpoint(route.Source, 0).Host;
      Llmnr->AcceptOnlyFrom = self.Host;
      Llmnr->OnSuccess = Llmnr->OnFailure = [this](THestraDnsRequest& r) {
        LlmnrName = SafeDeviceName(DnsNameForDisplay(PtrName(r)));
      };
      Llmnr->Query(ReverseName, dnsTypePTR, dnsClassIN);
    }

    // At most two servers, matching the two slots of Dns and DnsNames.
    for (size_t i = 0; i < servers.size() && i < 2; ++i) {
      THestraDnsAsync* dns = add(std::make_unique<THestraDnsAsync>(Engine.get(), dmUnicast));
      Dns[i] = dns;
      dns->Timeout = 500;
      dns->TcpFallback = false;
      dns->OnSuccess = dns->OnFailure = [this](THestraDnsRequest& r) {
        // Keeps the host part alone: "nas.home.lan" becomes "nas". A reply without a usable PTR
        // record leaves the slot empty.
        const auto labels = SplitDnsName(PtrName(r));
        if (!labels.empty() && (r.Tag == 0 || r.Tag == 1))
          DnsNames[r.Tag] = SafeDeviceName(labels[0]);
      };
      dns->AddServer(MakeEndpoint(servers[i], Ports.Dns));
      // The tag carries the server's index to the callback, so the answers may arrive in either
      // order.
      dns->Query(ReverseName, dnsTypePTR, dnsClassIN)->Tag = static_cast<int64_t>(i);
    }
  }

  Snmp = add(std::make_unique<THestraSnmpAsync>(Engine.get()));
  Snmp->Version = svV1;
  Snmp->Community = "public";
  Snmp->Timeout = 1000;
  Snmp->Attempts = 1;
  Snmp->OnSuccess = Snmp->OnFailure = [this](THestraSnmpRequest& r) {
    THestraSnmpVarBindArray binds;
    r.GetVarBinds(binds);
    // sysName is a display string; an exception value or any other type
    // is no name.
    if (r.Succeeded() && r.ErrorStatus() == 0 && !binds.empty() && binds[0].ValueType == snmpTagOctetString)
      SnmpName = SafeDeviceName(SnmpNameText(binds[0]));
  };
  Snmp->Get(MakeEndpoint(target, Ports.Snmp), "1.3.6.1.2.1.1.5.0");

  // A device found by its MAC alone gets no web probes; its statuses stay 0 and GetWebResult
  // reports port 0.
  if (pingAnswered) {
    Http = add(std::make_unique<THestraHttpAsync>(Engine.get()));
    Http->ConnectTimeout = 1000;
    Http->Timeout = 2000;
    Http->TotalTimeout = 4000;
    Http->MaxBodySize = 0x40000;
    Http->UserAgent = ProbeUserAgent;
    Http->OnSuccess = Http->OnFailure = [this](THestraHttpAsyncRequest& r) {
      // The tag indexes arrays of three.
      if (r.Tag < 0 || r.Tag > 2)
        return;
      HttpStatus[r.Tag] = r.StatusCode();
      if (HttpStatus[r.Tag] == 200)
        HttpTitles[r.Tag] = SafeDeviceName(ExtractTitle(r.BodyText()));
    };
    for (int j = 0; j < 3; ++j) {
      const uint16_t port = Ports.Web[j];
      // Port 80 is the default for http and is left out; 8000 and 8080 are appended.
      const std::string url =
          port == 80 ? "http://" + target.ToUrlHost() : "http://" + target.ToUrlHost() + ":" + std::to_string(port);
      Http->Get(url)->Tag = j;
    }
  }
}

int TProbeBatch::Service(uint64_t now, int& pending)
{
  pending = 0;
  // Stays at this value when no manager asks for less; RunProbeBatch cuts it down.
  int wait = INT_MAX;
  for (auto& m : Managers) {
    wait = std::min(wait, m->Service(now));
    pending += m->PendingCount();
  }
  return wait;
}

bool TProbeBatch::GetWebResult(uint16_t& port, std::string& title) const
{
  // The order of the ports decides: a 401 on port 80 wins over a 200 with a title on 8000, and the
  // title is then empty.
  for (int j = 0; j < 3; ++j)
    if (IsWebStatus(HttpStatus[j])) {
      port = Ports.Web[j];
      title = HttpTitles[j];
      return true;
    }
  port = 0;
  title.clear();
  return false;
}

std::string TProbeBatch::BestDnsName() const
{
  // The second server's name counts only when the first gave none.
  return !DnsNames[0].empty() ? DnsNames[0] : DnsNames[1];
}

std::string TProbeBatch::PreferredName() const
{
  uint16_t port;
  std::string title;
  GetWebResult(port, title);
  // Names the device reports through these protocols come before the DNS servers' answer, and the
  // page title is the last resort.
  for (const std::string* n : {&NetBiosName, &MdnsName, &LlmnrName, &SnmpName})
    if (!n->empty())
      return *n;
  const std::string dns = BestDnsName();
  return !dns.empty() ? dns : title;
}

void RunProbeBatch(TProbeBatch& batch, int budgetMs, const std::function<bool()>& stop,
                   const std::function<void(int)>& sleep)
{
  const uint64_t t0 = GetTickCount64();
  for (;;) {
    const uint64_t now = GetTickCount64();
    int pending = 0;
    int wait = batch.Service(now, pending);
    // Checked after a service step, so even a budget of 0 gives the managers one turn. Open
    // handles keep the loop going when no request is pending.
    if ((pending == 0 && batch.Engine->HandleCount() == 0) || now - t0 > static_cast<uint64_t>(budgetMs) || stop())
      return;
    // The cap has stop() and the budget looked at about every 100 ms, however long a wait the
    // managers ask for. Without handles the sleep lasts at least 1 ms, so a wait of 0 does not
    // spin.
    wait = std::clamp(wait, 0, 100);
    if (batch.Engine->HandleCount() > 0)
      batch.Engine->Poll(wait);
    else
      sleep(std::max(wait, 1));
  }
}
