// Notices devices that join the network between scans: DHCP requests on UDP
// port 67 (where the process may bind it) and new MACs in the IPv4
// neighbour table.
#pragma once

#include "Core/Core.Common.h"
#include "NetUtil/NetUtil.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A DHCP request as the monitor reads it: the requested address (option 50,
// else ciaddr) and the client's MAC.
struct TDhcpRequest {
  TIPAddr Requested;
  THWAddr Mac;
};

// Reads a boot request; false for anything else (a reply, another hardware
// type, a wrong cookie, a message type other than DHCPREQUEST, a bad option
// length, or data too short for what is read).
bool ParseDhcpRequest(TByteSpan data, TDhcpRequest& out);
// Whether addr lies inside the IPv4 subnet of one of the adapters.
bool InAdapterSubnet(const TIPAddr& addr, const TIfList& adapters);
// What the user is told once when the monitor may not bind the DHCP port.
std::string DhcpBindNote();
// Whether a request can stand for a device that joins: its MAC is no group
// (multicast or broadcast) MAC, and neither its MAC nor its address is one
// of the computer's own.
bool IsForeignRequest(const TDhcpRequest& request, const TIfList& adapters);

// A set of MACs that keeps at most Capacity entries; adding one more drops
// the oldest.
class TBoundedMacSet {
public:
  explicit TBoundedMacSet(size_t capacity) : Capacity(capacity) {}
  bool Contains(const THWAddr& mac) const { return Set.count(mac.ToUInt64()) != 0; }
  void Add(const THWAddr& mac);
  size_t Count() const { return Set.size(); }

private:
  size_t Capacity;
  std::set<uint64_t> Set;
  std::deque<uint64_t> Order;
};

class TDhcpThread final : public TWaitableThread {
public:
  using TNewDeviceEvent = std::function<void(const TIPAddr& addr, const THWAddr& mac)>;
  // Makes the pings of the confirmations (CreatePing when empty).
  using TPingFactory = std::function<std::unique_ptr<TPing>()>;
  // At most this many MACs are remembered besides the catalog's known
  // devices; the oldest goes first.
  static constexpr size_t MaxSeenMacs = 4096;

  // Starts at once. Binds UDP port 67 when it may; otherwise it only
  // watches the neighbour table. Created on the main thread: the catalog's
  // known devices are taken from it then, and a reported device that the
  // catalog knows by the time its report has run joins them. What the
  // neighbour table holds then is taken as seen; what joins it later is
  // reported. Terminating it ends the confirmations' pings at once (their
  // StopFd), so that it is waited for no longer than a table read.
  TDhcpThread(TNewDeviceEvent onNewDevice, int32_t retries, uint16_t port = 67, TPingFactory pingFactory = {});
  ~TDhcpThread() override;

  // Whether the DHCP port could be bound.
  bool Listening() const { return Bound; }
  // When the port could not be bound for want of the right, what to tell
  // the user (once); empty otherwise.
  const std::string& BindNote() const { return Note; }
  // Requests confirmed at the same time at most; more are dropped, and so
  // is a repeat of a request (same MAC and address) still being confirmed.
  static constexpr size_t MaxConfirmations = 16;

  THWAddr LastMac;
  TIPAddr LastAddr;
  TNewDeviceEvent OnNewDevice;
  int32_t Retries;

protected:
  void TerminatedSet() override;
  void DoExecute() override;

private:
  void HandleDatagram(TByteSpan data, uint16_t sourcePort);
  void WatchTable();
  void Report(const TIPAddr& addr, const THWAddr& mac);
  // Confirms one request on a thread of its own, within 2 x Retries seconds.
  void Confirm(const TDhcpRequest& request);
  // Waits up to ms unless the monitor is terminated; false when it is.
  bool ConfirmWait(int64_t ms);
  void JoinConfirmations(bool all);

  struct TConfirmation {
    std::thread Worker;
    std::shared_ptr<std::atomic<bool>> Done;
    uint64_t Mac = 0;
    uint32_t Addr = 0;
  };
  std::vector<TConfirmation> Confirmations;
  std::mutex ConfirmLock; // the wait of the confirmations
  std::condition_variable ConfirmWake;
  std::mutex ReportLock; // LastAddr, LastMac, SeenMacs, KnownMacs and the report itself

  TPingFactory PingFactory;
  std::string Note;
  int Socket = -1;
  bool Bound = false;
  int WakeFd = -1;
  std::unique_ptr<TPhysMap> Map;
  TBoundedMacSet SeenMacs{MaxSeenMacs};
  // The catalog's known devices: never reported by the table watch, and
  // not counted in SeenMacs, so that strangers cannot push them out.
  std::set<uint64_t> KnownMacs;
  // Whether the table watch reports mac (call with ReportLock held).
  bool IsNewMac(const THWAddr& mac) const;
  // Fills KnownMacs from the catalog (on the main thread, before the start).
  void TakeKnownMacs();
};
