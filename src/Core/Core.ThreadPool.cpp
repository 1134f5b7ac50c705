#include "Core/Core.ThreadPool.h"

#include <exception>

std::unique_ptr<TIfList> CreateAdapterList() { return CreateIfList(); }

TAdapterAddrState FindAdapterIPv4(const TIfList& list, const std::string& displayName, uint32_t& addr, uint32_t& mask)
{
  addr = mask = 0;
  if (displayName.empty())
    return asNoAdapter;
  for (const auto& item : list.Items) {
    if (item->DisplayName() != displayName)
      continue;
    TAdapterAddrState state = asNoAddress;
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

TWorkerThread::~TWorkerThread() { TerminateAndWait(); }

bool TWorkerThread::PingTarget(int timeoutMs, int32_t& rttMs) { return PingHost(Target, timeoutMs, rttMs); }

bool TWorkerThread::ResolveTarget(THWAddr& mac) { return ResolveMacAddress(Target, mac); }

void TWorkerThread::RunNameProbes(bool /*pingAnswered*/)
{
  HostName.clear();
  WebPort = 0;
}

bool TWorkerThread::RunRecognition() { return false; }

void TWorkerThread::DoExecute()
{
  try {
    Found = 0;
    for (int32_t attempt = 1; attempt <= Retries && !Terminated(); ++attempt) {
      int32_t rtt = 0;
      if (!Terminated() && PingTarget(attempt * 1000, rtt)) {
        RttMs = rtt;
        Found |= fbPing;
      }
      THWAddr mac;
      if (!Terminated() && ResolveTarget(mac)) {
        Mac = mac;
        Found |= fbMac;
      }
      if (Found != 0)
        break;
    }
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
    Failed = true;
    FailureText = e.what();
  } catch (...) {
    Failed = true;
    FailureText = "unknown error";
  }
}
