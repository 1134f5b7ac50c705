// The probe worker of a scan and the adapter helpers the scan cycle uses.
#pragma once

#include "Core/Core.Common.h"
#include "NetUtil/NetUtil.h"
#include "Sondrik/Sondrik.Core.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  void DoExecute() override;
  // The network steps of an attempt (the platform's ping and MAC policy).
  virtual bool PingTarget(int timeoutMs, int32_t& rttMs);
  virtual bool ResolveTarget(THWAddr& mac);

  // ---- Name probes ----------------------------------------------------
  // Looks for a name of the device (NetBIOS, mDNS, LLMNR, DNS, SNMP, web
  // page title) and sets HostName and WebPort. No name probes exist yet:
  // the name stays empty.
  virtual void RunNameProbes(bool pingAnswered);
  // ---------------------------------------------------------------------

  // Asks the recognition client about Mac, Target and HostName into
  // DeviceId; true when it recognised the device. No recognition client is
  // linked yet, so nothing is recognised.
  virtual bool RunRecognition();
};
