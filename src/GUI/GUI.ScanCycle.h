// The scan cycle of the main window: the watched adapter's state, the queue
// of addresses, a pool of probe workers, the automatic known-marks, the
// catalog and activity updates, the alert at the end of a scan, the
// schedule, and the devices the DHCP monitor reports between scans.
//
// It holds no widget: the window is reached through TScanHost, so the whole
// cycle runs headless in tests and in the lab. Main thread only; workers
// report back through the main-thread queue.
#pragma once

#include "Base/Base.DateTime.h"
#include "Core/Core.CustomRange.h"
#include "Core/Core.ThreadPool.h"
#include "GUI/GUI.Settings.h"
#include "General/General.Email.h"
#include "NetUtil/NetUtil.h"

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One row of the device list: what a probe found.
struct TFoundDeviceItem {
  THWAddr Mac;
  TIPAddr Address;
  int32_t PingTime = -1; // ms; -1 when no echo answered
  std::string HostName;
  uint16_t WebPort = 0;
  TDeviceId DeviceId;
  bool Recognized = false;
};

// Addresses still to probe, first in first out, with a record of every
// address queued since the last Clear (taken ones included).
class TCustomQueue {
public:
  void Push(const TIPAddr& Addr);
  bool Pop(TIPAddr& Addr);
  bool Empty() const { return Items.empty(); }
  size_t Count() const { return Items.size(); }
  // Queued since the last Clear, waiting or already taken.
  bool Contains(const TIPAddr& Addr) const;
  void Clear();

private:
  std::deque<TIPAddr> Items;
  std::set<TIPAddr> Mirror;
};

// The parts of the main window the cycle drives. Every method has a
// do-nothing default.
class TScanHost {
public:
  virtual ~TScanHost() = default;
  virtual void RowsCleared() {}
  virtual void RowAdded(TFoundDeviceItem&) {}
  // The row of Item's address got Item in place of its old one (the list
  // repaints it and sorts again by its sort column).
  virtual void RowReplaced(TFoundDeviceItem&) {}
  // The rows in the list's current order (the cycle passes them in arrival
  // order; a sorted list reorders them).
  virtual void OrderRows(std::vector<TFoundDeviceItem*>&) {}
  // The Scan Now command shows "Stop Now" while scanning, else "Scan Now".
  virtual void ScanCommandChanged(bool /*Scanning*/) {}
  // An error box (only for what the user asked for).
  virtual void ShowError(const std::string& /*Text*/, const std::string& /*Detail*/) {}
  // The one alert window: its title and the (IP, MAC text) pairs.
  virtual void ShowAlert(const std::string& /*Title*/, const std::vector<std::pair<std::string, std::string>>&) {}
  virtual void SaveSettings() {}
  // Before an alert mail goes out: the mail password, read from the secret
  // store only now that it is needed.
  virtual void EnsureMailPassword() {}
  virtual void StatusChanged() {}
};

// After the settings are accepted: every catalog record whose MAC matches a
// prefix rule becomes known, and takes the rule's comment when it has none
// of its own: a user's comment is never overwritten. Changed records are
// saved; returns how many.
int ApplyPrefixRulesToCatalog();
// The comments the scan gives by itself ("This computer", "Internet
// gateway", "Locally administered address") in the language of the windows:
// a catalog comment that is one of them in any language is put in the
// current one and saved; comments of the user's stay. The number changed.
int RelabelAutomaticComments();

class TScanCycle {
public:
  // Settings is the window's settings model, read as it stands at each step.
  TScanCycle(TScanHost& Host, TSettings& Settings);
  // Terminates every worker and waits for each to end.
  ~TScanCycle();
  TScanCycle(const TScanCycle&) = delete;
  TScanCycle& operator=(const TScanCycle&) = delete;

  TSettings& Settings;
  // The parsed custom ranges (the window's, from AdvCustRange).
  TCustomRange CustomRanges;

  // ---- predicates ----
  bool IsScanning() const { return !FWorkers.empty(); }
  bool HasSchedule() const;
  bool IsScanDue() const;
  bool NetworkChanged() const;
  bool IsWaitingForAddress() const { return FAdapterState == asNoAddress || FAdapterState == asLinkLocal; }

  // ---- operations ----
  void UpdateAdapterState();
  // Starts a full scan; Automatic keeps the error boxes back. False when
  // it did not start.
  bool StartScan(bool Automatic);
  void ScanSingleDevice(const TIPAddr& Addr);
  void StartNextProbe();
  void ProbeDone(TWorkerThread& Worker);
  void StopScan();
  void RestartScan();
  void ScheduleNextScan();
  // The next full scan shows again what a scan before a restart showed: no
  // alert, and the schedule the settings hold stays (unless it has passed).
  void RefillAfterRestart();
  void AddToQueue(const TIPAddr& Addr);
  void DhcpDeviceFound(const TIPAddr& Addr, const THWAddr& Mac);
  // The main timer's scan steps (after UpdateAdapterState).
  void TimerTick(bool SettingsOpen);
  // Keeps new workers from starting (Quit).
  void SetQuitting() { FQuitting = true; }
  // Window destruction: ask every worker to end and wait, pumping with
  // pump() (which runs the queued termination handlers), until all are gone.
  void Shutdown(const std::function<void()>& Pump);

  // ---- alert ----
  void RaiseAlert();
  void EmailDone(bool Success, const std::string& ErrorText, const TBytes& Macs);

  // ---- state, read by the status line and the window ----
  TAdapterAddrState AdapterState() const { return FAdapterState; }
  // The adapters that are up (null before the first adapter check).
  TIfList* Adapters() const { return FAdapters.get(); }
  // The adapter list, made now when no scan has made it yet (the settings
  // dialog offers it before the first scan).
  TIfList* EnsureAdapters();
  bool Stopping() const { return FStopping; }
  bool SingleDeviceScan() const { return FSingleDeviceScan; }
  bool ScanPending() const { return FScanPending; }
  void SetScanPending(bool Value) { FScanPending = Value; }
  int32_t ProbedCount() const { return FProbedCount; }
  size_t QueuedCount() const { return FQueue.Count(); }
  size_t RunningCount() const { return FWorkers.size(); }
  const TCustomQueue& Queue() const { return FQueue; }
  const TIPAddrList& FoundAddresses() const { return FFoundAddresses; }
  const TIPAddrList& OwnAddresses() const { return FOwnAddresses; }
  const TIPAddrList& Gateways() const { return FGateways; }
  // Why the last start was refused (a subnet too large); empty otherwise.
  const std::string& RefusalText() const { return FRefusal; }
  // The rows in the list's order (through the host).
  std::vector<TFoundDeviceItem*> Rows() const;
  TFoundDeviceItem* FindRowByIP(const TIPAddr& Addr) const;
  // Known and unknown rows by their catalog records.
  void CountDevices(int& Known, int& Unknown) const;
  // What the user is told once (rights the program lacks, a sound that
  // does not play): the status line shows the first note until it is
  // clicked, which shows it whole with its Detail (the command that gives
  // the rights). Adding a note that was told already does nothing.
  struct TStatusNote {
    std::string Text, Detail;
  };
  void AddStatusNote(const std::string& Text, const std::string& Detail = "");
  const std::vector<TStatusNote>& StatusNotes() const { return FNotes; }
  // The first note, taken away (it is not shown again); empty when none.
  TStatusNote TakeStatusNote();
  // The most addresses a scan queues.
  static constexpr int64_t MaxScanAddresses = 65535;

  // ---- replaceable for tests ----
  std::function<std::unique_ptr<TIfList>()> AdapterListFactory;
  std::function<std::unique_ptr<TWorkerThread>(const TIPAddr&, bool, int32_t, TDnsTable)> WorkerFactory;
  std::function<bool(const std::string&)> PlaySound;
  // Starts the program at the path with no arguments and no shell; false
  // with the reason when it cannot.
  std::function<bool(const std::string&, std::string&)> RunProgram;
  std::function<void(const TEmailSettings&, std::unique_ptr<TEmailMessage>, TEmailDoneEvent, std::any)> SendMail;
  std::function<std::string()> ComputerName;

private:
  void SetAdapterState(TAdapterAddrState State, uint32_t Addr, uint32_t Mask);
  void ShowScanningCommand();
  void ShowIdleCommand();
  void ReleaseWorker(TWorkerThread& Worker);
  // Turns a finished worker into a row, a catalog record and an activity.
  void RecordProbe(const TWorkerThread& Worker);
  void TakeAdapterAddresses(const TIfItem& Adapter);
  const TIfItem* SelectedAdapter() const;
  TEmailSettings MailSettings() const;
  // Runs a write of the database (or the host's settings save). A failure
  // (a full disk, a file that turned read-only) is shown once and the cycle
  // goes on with the catalog in memory; another failure is shown only after
  // a scan in which every write succeeded.
  void WriteDatabase(const std::function<void()>& Write);
  void EndScanWrites();

  TScanHost& Host;
  std::unique_ptr<TIfList> FAdapters;
  TAdapterAddrState FAdapterState = asNoAdapter;
  uint32_t FAdapterAddress = 0, FAdapterMask = 0;
  uint32_t FScanAddress = 0, FScanMask = 0;
  THWAddr FLocalMac;
  TIPAddrList FGateways, FOwnAddresses, FFoundAddresses;
  // Addresses whose probe broke off before it knew anything, queued again
  // once in this scan.
  TIPAddrList FRetriedAddresses;
  TDnsTable FDnsServers;
  TCustomQueue FQueue;
  std::vector<std::unique_ptr<TWorkerThread>> FWorkers;
  std::vector<std::unique_ptr<TFoundDeviceItem>> FRows; // arrival order
  int32_t FProbedCount = 0;
  bool FStopping = false, FSingleDeviceScan = false, FRestartPending = false, FScanPending = false;
  std::vector<TStatusNote> FNotes;
  std::vector<std::string> FNotesShown;
  bool FRefill = false; // the scan refills the list after a restart
  TDateTime FRefillSchedule = 0;
  bool FQuitting = false, FClosing = false;
  bool FWriteErrorShown = false, FWriteFailedInScan = false;
  std::string FRefusal;
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
