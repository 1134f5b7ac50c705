// The probe worker of a scan and the adapter helpers the scan cycle uses.
#pragma once

#include "Base/Base.Fd.h"
#include "Core/Core.Common.h"
#include "NetUtil/NetUtil.h"
#include "Sondrik/Sondrik.Core.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class THestraAsyncEngine;
class THestraAsyncRequestManager;
class THestraNetBiosAsync;
class THestraDnsAsync;
class THestraDnsRequest;
class THestraSnmpAsync;
struct THestraSnmpVarBind;
class THestraHttpAsync;

// The DNS servers of one adapter.
struct TIfDnsServers {
  uint32_t IfIndex = 0;
  std::vector<TIPAddr> Servers;
};
// The table every worker of a scan shares, read-only.
using TDnsTable = std::shared_ptr<const std::vector<TIfDnsServers>>;

enum TAdapterAddrState : uint8_t { asNoAdapter = 0, asNoAddress = 1, asLinkLocal = 2, asReady = 3 };

std::unique_ptr<TIfList> CreateAdapterList();
// The IPv4 address and mask (network order) of the first adapter with that
// display name: a private or global address wins over a link-local one.
TAdapterAddrState FindAdapterIPv4(const TIfList& list, const std::string& displayName, uint32_t& addr, uint32_t& mask);
// Re-reads the DNS servers, then one entry per adapter in list order.
std::vector<TIfDnsServers> GetIfDnsServers(TIfList& list);

// Found bits of a worker.
enum TFoundBits : uint8_t { fbPing = 1, fbMac = 2 };

// Probes one address: up to Retries attempts of a ping (attempt i waits i
// seconds) and a MAC resolution, stopping at the first success; then the
// name probes and, when asked, the recognition. Created suspended: the owner
// sets OnTerminate, then calls Start(). The owner reads the results in
// OnTerminate, on the main thread.
class TWorkerThread : public TWaitableThread {
public:
  TWorkerThread(const TIPAddr& target, bool recognize, int32_t retries, TDnsTable dnsTable);
  ~TWorkerThread() override;

  TIPAddr Target;
  THWAddr Mac;
  std::string HostName;
  uint16_t WebPort = 0;
  int32_t RttMs = -1;
  TDeviceId DeviceId;
  bool Recognize = false;
  bool Recognized = false;
  int32_t Retries = 0;
  uint8_t Found = 0; // TFoundBits
  TDnsTable DnsTable;
  // Set when the probe broke off with an error: the results are incomplete
  // and must not be read as a silent address.
  bool Failed = false;
  std::string FailureText;

protected:
  void TerminatedSet() override;
  void DoExecute() override;
  // The network steps of an attempt (the platform's ping and MAC policy).
  // The ping ends at once when the worker is terminated (Stop).
  virtual bool PingTarget(int timeoutMs, int32_t& rttMs);
  // Set when the worker is terminated: its pings watch it.
  TStopDescriptor Stop;
  virtual bool ResolveTarget(THWAddr& mac);
  // When PingTarget started the attempt's MAC resolution (0: not started).
  uint64_t ResolutionStart = 0;
  std::shared_ptr<void> NeighbourWatch;

  // ---- Name probes ----------------------------------------------------
  // Looks for a name of the device (NetBIOS, mDNS, LLMNR, DNS, SNMP, web
  // page title) within NameProbeBudgetMs and sets HostName and WebPort.
  virtual void RunNameProbes(bool pingAnswered);
  // The best route to Target (zero-filled with Kind gateway when there is
  // none) and the DNS servers of the route's adapter.
  void GetRouteAndDns(TRouteInfo& route, std::vector<TIPAddr>& servers);
  // ---------------------------------------------------------------------

  // Asks the process-wide recognition client about Mac, Target and HostName
  // into DeviceId (from its caches, or from the service, which blocks this
  // thread until the answer of its batch); true when it recognised the
  // device.
  virtual bool RunRecognition();
};

// ---- Name probes --------------------------------------------------------

// How long a worker asks for a name at most.
constexpr int NameProbeBudgetMs = 30000;
// The longest name (in bytes) a probe hands on.
constexpr size_t MaxDeviceNameBytes = 255;

// The ports the probes ask on (the web probes in this order).
struct TProbePorts {
  uint16_t NetBios = 137;
  uint16_t Mdns = 5353;
  uint16_t Snmp = 161;
  uint16_t Dns = 0; // 0: the DNS client's default, 53
  uint16_t Web[3] = {80, 8000, 8080};
};

// True for 200, 301, 302, 303, 307 and 401.
bool IsWebStatus(int32_t status);
// The text of the first <title> element within the first 8192 characters
// of body (the start tag may carry attributes), its character references
// decoded, cut to 32 characters and trimmed; empty when there is none.
std::string ExtractTitle(const std::string& body);
// The device-name text of a sysName value: an OCTET STRING that is valid
// UTF-8 as it stands, any other value as SnmpValueToText gives it.
std::string SnmpNameText(const THestraSnmpVarBind& bind);
// A name that came from the network, made fit to be stored, shown, exported
// and mailed: invalid UTF-8 repaired, control characters turned into spaces,
// bidirectional formatting controls and U+FEFF removed,
// runs of spaces collapsed, both ends trimmed, at most MaxDeviceNameBytes.
std::string SafeDeviceName(const std::string& name);
// A DNS name in presentation form as a person reads it: escapes undone,
// labels joined with dots.
std::string DnsNameForDisplay(const std::string& name);

// All name probes of one device at once, on one engine of its own.
class TProbeBatch {
public:
  TProbeBatch();
  ~TProbeBatch();
  TProbeBatch(const TProbeBatch&) = delete;
  TProbeBatch& operator=(const TProbeBatch&) = delete;

  // Creates the managers and queues every probe.
  void Start(const TIPAddr& target, bool pingAnswered, const TRouteInfo& route, const std::vector<TIPAddr>& servers);
  // One service step of every manager; pending := what is left to do.
  // Returns the smallest wait the managers asked for, in ms.
  int Service(uint64_t now, int& pending);
  // The first web port whose status passes IsWebStatus, with its title.
  bool GetWebResult(uint16_t& port, std::string& title) const;
  std::string BestDnsName() const;
  // The first of the NetBIOS, mDNS, LLMNR, SNMP, DNS and web names.
  std::string PreferredName() const;

  std::unique_ptr<THestraAsyncEngine> Engine;
  std::vector<std::unique_ptr<THestraAsyncRequestManager>> Managers; // in creation order
  THestraNetBiosAsync* NetBios = nullptr;
  THestraDnsAsync* Mdns = nullptr;
  THestraDnsAsync* Llmnr = nullptr;
  THestraDnsAsync* Dns[2] = {nullptr, nullptr};
  THestraSnmpAsync* Snmp = nullptr;
  THestraHttpAsync* Http = nullptr;

  std::string NetBiosName;
  std::string MdnsName;
  std::string LlmnrName;
  std::string DnsNames[2]; // first label of the PTR target, per server
  std::string SnmpName;
  int32_t HttpStatus[3] = {0, 0, 0};
  std::string HttpTitles[3];

  TProbePorts Ports; // set before Start

private:
  // The target of the first PTR record that answers for the reverse name
  // that was asked; empty otherwise.
  std::string PtrName(const THestraDnsRequest& request) const;
  std::string ReverseName;
};

// Drives a started batch until it has nothing left to do, budgetMs have
// passed or stop() holds. sleep(ms) waits while no socket is open.
void RunProbeBatch(TProbeBatch& batch, int budgetMs, const std::function<bool()>& stop,
                   const std::function<void(int)>& sleep);
