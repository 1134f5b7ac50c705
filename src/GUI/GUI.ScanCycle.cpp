/*
 * Runs network scans from target list to alert. StartScan or ScanSingleDevice fills the queue,
 * StartNextProbe hands one address to a worker, and the worker's end leads to ProbeDone, which
 * records the result and asks for the next probe. When queue and workers are both exhausted,
 * StartNextProbe closes the scan: it restarts, refills or alerts, sets the next time and saves the
 * settings. The cycle's state belongs to the main thread, and TimerTick starts due scans and
 * restarts those whose network changed. The device catalog outlives a scan, while rows last until
 * the next full scan.
 */
#include "GUI/GUI.ScanCycle.h"

#include "Base/Base.MainThread.h"
#include "Base/Base.Text.h"
#include "Core/Core.Common.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.ScanAlert.h"
#include "GUI/GUI.Spawn.Linux.h"
#include "OSUtil/OSUtil.h"
#include "Sondrik/Sondrik.Images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <vector>

namespace {

std::string _(const std::string& Text)
{
  return Lang().Translate(Text);
}

const THWAddr kAllOnes = THWAddr::Parse("FF-FF-FF-FF-FF-FF");

// An all-zero or all-ones address cannot identify one device, so it must not become a key in the
// catalog.
bool IsUsableMac(const THWAddr& Mac)
{
  return !Mac.IsZero() && !Mac.Equal(kAllOnes);
}

bool IsBlank(const std::string& Text)
{
  // Every byte up to 0x20 counts as blank. Without the cast, UTF-8 bytes above 0x7F would be
  // negative where char is signed, and a comment written wholly in such letters would look empty.
  for (char c : Text)
    if (static_cast<unsigned char>(c) > 0x20)
      return false;
  return true;
}

bool FileExists(const std::string& Path)
{
  // With the error code a path that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  return !Path.empty() && std::filesystem::exists(Path, ec);
}

} // namespace

// ---- TCustomQueue ----

void TCustomQueue::Push(const TIPAddr& Addr)
{
  Items.push_back(Addr);
  Mirror.insert(Addr);
}

bool TCustomQueue::Pop(TIPAddr& Addr)
{
  if (Items.empty())
    return false;
  Addr = Items.front();
  // Mirror keeps the popped address, so Contains answers for everything pushed since the last
  // Clear, not just for what still waits. DhcpDeviceFound relies on this to avoid queueing an
  // address that the running scan has already probed.
  Items.pop_front();
  return true;
}

bool TCustomQueue::Contains(const TIPAddr& Addr) const
{
  return Mirror.count(Addr) != 0;
}

void TCustomQueue::Clear()
{
  Items.clear();
  Mirror.clear();
}

int ApplyPrefixRulesToCatalog()
{
  int changed = 0;
  TDatabase& db = Database();
  for (const auto& [mac, rec] : DeviceDict()) {
    std::string info;
    if (!PartialList().MatchPrefix(mac, info))
      continue;
    // A comment already there is kept. The second test matters for a rule whose own text is blank:
    // without it a known device with the same blank comment would be saved and counted on every
    // call.
    const bool fill = IsBlank(rec->Info) && rec->Info != info;
    if (rec->Known && !fill)
      continue;
    rec->Known = true;
    if (fill)
      rec->Info = info;
    db.SaveDevice(*rec);
    ++changed;
  }
  return changed;
}

// Translates the comments the program itself wrote after a change of language. Only a comment that
// equals one of the three texts in some language is replaced; one the user has extended by a
// single word no longer matches and stays.
int RelabelAutomaticComments()
{
  static const std::string keys[] = {"This computer", "Internet gateway", "Locally administered address"};
  // The other languages' sections are searched, not read: the program keeps
  // only its own language in memory.
  const std::vector<std::vector<std::string>> texts = Lang().FindInEverySection(keys);
  std::map<std::string, std::string> current; // any language's text -> this language's
  // The index ties both lists together: texts[k] must hold the translations of keys[k].
  for (size_t k = 0; k < std::size(keys); ++k) {
    const std::string now = _(keys[k]);
    current[keys[k]] = now;
    for (const std::string& text : texts[k])
      if (!IsBlank(text))
        current[text] = now;
  }
  int changed = 0;
  TDatabase& db = Database();
  for (const auto& [mac, rec] : DeviceDict()) {
    const auto it = current.find(rec->Info);
    if (it == current.end() || it->second == rec->Info)
      continue;
    rec->Info = it->second;
    db.SaveDevice(*rec);
    ++changed;
  }
  return changed;
}

// ---- TScanCycle ----

TScanCycle::TScanCycle(TScanHost& AHost, TSettings& ASettings) : Settings(ASettings), Host(AHost)
{
  MRV_ASSERT_MAIN_THREAD();
  // The outside effects go through replaceable function members, so another adapter list, worker
  // or mail sender can be put in without touching the scan logic.
  AdapterListFactory = [] { return CreateAdapterList(); };
  WorkerFactory = [](const TIPAddr& Target, bool Recognize, int32_t Retries, TDnsTable Dns) {
    return std::make_unique<TWorkerThread>(Target, Recognize, Retries, std::move(Dns));
  };
  PlaySound = [](const std::string& File) { return OS().PlaySoundFile(File); };
  RunProgram = [](const std::string& Path, std::string& Error) { return StartProgramDirectly(Path, Error); };
  SendMail = [](const TEmailSettings& S, std::unique_ptr<TEmailMessage> M, TEmailDoneEvent Done, std::any Tag) {
    EmailSender().SendEmailAsync(S, std::move(M), std::move(Done), std::move(Tag));
  };
  ComputerName = [] { return OS().GetComputerName(); };
  // Starts as an empty list rather than a null pointer, because ScanSingleDevice dereferences it
  // before any scan has filled it.
  FDnsServers = std::make_shared<const std::vector<TIfDnsServers>>();
}

TScanCycle::~TScanCycle()
{
  // A termination handler still queued finds the cycle gone (FAlive) and
  // does nothing.
  FClosing = true;
  for (auto& w : FWorkers)
    w->Terminate();
  FWorkers.clear(); // each destructor waits for its thread
}

bool TScanCycle::HasSchedule() const
{
  // The whole part of the time is its day number, so 0 or a bare time of day such as 0.5 means
  // that nothing is scheduled.
  return std::trunc(Settings.GenNextRescan) != 0 && Settings.GenRescanFreq > 0;
}

bool TScanCycle::IsScanDue() const
{
  return HasSchedule() && Now() > Settings.GenNextRescan;
}

bool TScanCycle::NetworkChanged() const
{
  if (FAdapterState != asReady)
    return true;
  // The scan's address and mask matter only when its targets came from the subnet. For a single
  // device or custom ranges, a changed address does not make the targets wrong.
  if (FSingleDeviceScan || !CustomRanges.empty())
    return false;
  return FAdapterAddress != FScanAddress || FAdapterMask != FScanMask;
}

void TScanCycle::SetAdapterState(TAdapterAddrState State, uint32_t Addr, uint32_t Mask)
{
  // Custom ranges do not depend on the adapter's own subnet, so a link-local address is enough to
  // scan them.
  if (State == asLinkLocal && !CustomRanges.empty())
    State = asReady;
  FAdapterState = State;
  FAdapterAddress = Addr;
  FAdapterMask = Mask;
}

TIfList* TScanCycle::EnsureAdapters()
{
  if (!FAdapters)
    FAdapters = AdapterListFactory();
  return FAdapters.get();
}

void TScanCycle::UpdateAdapterState()
{
  // Uses a list of its own: replacing FAdapters here would invalidate pointers that
  // SelectedAdapter returned.
  auto list = AdapterListFactory();
  uint32_t addr = 0, mask = 0;
  const TAdapterAddrState state =
      Settings.GenIfName.empty() ? asNoAdapter : FindAdapterIPv4(*list, Settings.GenIfName, addr, mask);
  SetAdapterState(state, addr, mask);
}

void TScanCycle::ShowScanningCommand()
{
  FProbedCount = 0;
  // Clearing this gives every address one fresh retry per scan.
  FRetriedAddresses.clear();
  Host.ScanCommandChanged(true);
}

void TScanCycle::ShowIdleCommand()
{
  FQueue.Clear();
  Host.ScanCommandChanged(false);
}

bool TScanCycle::StartScan(bool Automatic)
{
  MRV_ASSERT_MAIN_THREAD();
  FAdapters = AdapterListFactory();
  uint32_t addr = 0, mask = 0;
  const TAdapterAddrState state =
      Settings.GenIfName.empty() ? asNoAdapter : FindAdapterIPv4(*FAdapters, Settings.GenIfName, addr, mask);
  SetAdapterState(state, addr, mask);
  const TIfItem* adapter = SelectedAdapter();
  // Both checks are needed, since the state comes from the address lookup and the pointer from the
  // name comparison. An automatic start fails silently, as the timer would otherwise raise the
  // same message again and again.
  if (FAdapterState != asReady || !adapter) {
    if (!Automatic) {
      if (IsWaitingForAddress())
        Host.ShowError(_("Waiting for a network address"), "");
      else if (!Settings.GenIfName.empty())
        Host.ShowError(FormatText(_("The selected network adapter is unavailable: %s"),
                                  std::vector<TFormatArg>{Settings.GenIfName}),
                       "");
      else
        Host.ShowError(_("No network adapter selected"), "");
    }
    return false;
  }

  // What the scan would queue, worked out before anything changes: a
  // subnet or ranges beyond the limit are refused as a whole.
  // A refused start waits for the next scheduled time, so the timer does
  // not try again every tick.
  const auto refuse = [&](const std::string& why) {
    FRefusal = why;
    FScanPending = false;
    if (Settings.GenRescanFreq > 0)
      ScheduleNextScan();
    if (!Automatic)
      Host.ShowError(FRefusal, "");
    Host.StatusChanged();
    return false;
  };
  std::vector<TIPAddr> targets;
  if (CustomRanges.empty()) {
    uint32_t first = 0, last = 0;
    if (addr != 0 && mask != 0 && MaskToRange(addr, mask, first, last)) {
      // The addresses are converted to host order before subtracting, and 64 bits keep the result
      // from overflowing. With .0 as first and .255 as last, count is 256, and the 254 left
      // without the two ends are held against the limit.
      const int64_t count =
          static_cast<int64_t>(NetworkToHost32(last)) - static_cast<int64_t>(NetworkToHost32(first)) + 1;
      if (count - 2 > MaxScanAddresses)
        return refuse(FormatText(_("The subnet of %s is too large to scan: %d addresses (at most %d)"),
                                 std::vector<TFormatArg>{Settings.GenIfName, count - 2, MaxScanAddresses}));
      AppendSubnetAddresses(addr, mask, targets);
    }
  } else {
    try {
      CustomRanges.AppendScanAddresses(targets);
    } catch (const std::exception& e) {
      return refuse(e.what());
    }
  }
  FRefusal.clear();

  // From here on the start is certain. The flags and the remembered address must be set before the
  // first probe, because NetworkChanged compares against them on later ticks.
  FSingleDeviceScan = false;
  FScanPending = false;
  FScanAddress = addr;
  FScanMask = mask;
  FFoundAddresses.clear();
  FRows.clear();
  Host.RowsCleared();
  FQueue.Clear();
  FDnsServers = std::make_shared<const std::vector<TIfDnsServers>>(GetIfDnsServers(*FAdapters));
  TakeAdapterAddresses(*adapter);
  for (const auto& t : targets)
    AddToQueue(t);
  ShowScanningCommand();
  const int32_t pool = std::max<int32_t>(Settings.GenMaxThreads, 1);
  // Starts as many probes as the pool allows; afterwards each finished one fetches its successor.
  // With a pool of 8 and 254 targets, 8 start here and the other 246 follow from ProbeDone.
  for (int32_t i = 0; i < pool; ++i)
    StartNextProbe();
  return true;
}

// The computer's own MAC and addresses and the gateways, which every scan,
// a whole subnet's or a single device's, needs to tell what it found.
void TScanCycle::TakeAdapterAddresses(const TIfItem& Adapter)
{
  FLocalMac = Adapter.Mac;
  // Only a missing record is created, so a comment or icon the user gave this computer survives
  // later scans.
  if (!DeviceDict().Find(FLocalMac)) {
    TDeviceItem& self = DeviceDict().FindOrAdd(FLocalMac);
    self.Known = true;
    self.Info = _("This computer");
    self.ImageIndex = 2;
    WriteDatabase([&] { Database().SaveDevice(self); });
  }
  FGateways.clear();
  FOwnAddresses.clear();
  // All adapters are covered, not just the selected one, so the computer is recognised under any
  // of its addresses.
  for (size_t i = 0; i < FAdapters->Count(); ++i) {
    const TIfItem& a = (*FAdapters)[i];
    for (const auto& g : a.Gateways)
      FGateways.push_back(g);
    for (uint32_t v4 : a.Addresses)
      FOwnAddresses.push_back(TIPAddr::FromV4(v4));
    for (const auto& v6 : a.Addresses6)
      FOwnAddresses.push_back(TIPAddr::FromV6(v6, a.IfIndex));
  }
}

const TIfItem* TScanCycle::SelectedAdapter() const
{
  if (FAdapters)
    for (size_t i = 0; i < FAdapters->Count(); ++i)
      if ((*FAdapters)[i].DisplayName() == Settings.GenIfName)
        return &(*FAdapters)[i];
  return nullptr;
}

void TScanCycle::AddToQueue(const TIPAddr& Addr)
{
  // The subnet's own network and broadcast addresses never reach here;
  // in a larger subnet an address ending in .0 or .255 is a host too.
  FQueue.Push(Addr);
}

void TScanCycle::ScanSingleDevice(const TIPAddr& Addr)
{
  // A device the DHCP monitor or the neighbour watch reports before any
  // scan ran gets the same record a scan would give it: the gateway and
  // this computer are told apart here as well.
  if (!SelectedAdapter())
    FAdapters = AdapterListFactory();
  if (const TIfItem* adapter = SelectedAdapter())
    TakeAdapterAddresses(*adapter);
  if (FDnsServers->empty() && FAdapters)
    FDnsServers = std::make_shared<const std::vector<TIfDnsServers>>(GetIfDnsServers(*FAdapters));
  // Call this only while no scan runs, since it empties the queue. FRows is left alone, so the
  // device joins the rows of the last full scan; FFoundAddresses is emptied, so RaiseAlert
  // considers this probe alone.
  FSingleDeviceScan = true;
  FFoundAddresses.clear();
  FQueue.Clear();
  AddToQueue(Addr);
  ShowScanningCommand();
  StartNextProbe();
}

void TScanCycle::StartNextProbe()
{
  if (FClosing)
    return;
  TIPAddr target;
  if (!FStopping && !FQuitting && FQueue.Pop(target)) {
    auto worker = WorkerFactory(target, Settings.AdvOnlineRecog, Settings.GenRetryAttempts, FDnsServers);
    // The weak pointer lets a handler that runs after the cycle's destruction notice it before
    // touching any member.
    std::weak_ptr<int> alive = FAlive;
    worker->OnTerminate = [this, alive](TWaitableThread& t) {
      if (!alive.expired())
        ProbeDone(static_cast<TWorkerThread&>(t));
    };
    TWorkerThread* raw = worker.get();
    // The worker is stored before it starts, so ProbeDone can find it in FWorkers however quickly
    // it ends.
    FWorkers.push_back(std::move(worker));
    raw->Start();
    return;
  }
  // An empty queue does not end the scan while other probes still run; the last of them to finish
  // gets past this test.
  if (!FWorkers.empty() || FQuitting)
    return;
  // The scan is over.
  FStopping = false;
  ShowIdleCommand();
  if (FRestartPending) {
    FRestartPending = false;
    if (!FSingleDeviceScan)
      FScanPending = true;
  } else if (FRefill && !FSingleDeviceScan) {
    // Its devices were alerted before the restart; the next scheduled scan
    // alerts any that are still not known.
    FRefill = false;
    // A remembered time still ahead is restored. One that has passed, or the 0 that stands for no
    // schedule, leads to a new time counted from now.
    if (FRefillSchedule > Now())
      Settings.GenNextRescan = FRefillSchedule;
    else
      ScheduleNextScan();
  } else {
    RaiseAlert();
    // A single-device probe leaves an existing schedule as it is; otherwise frequent DHCP reports
    // could keep postponing the full scan.
    if (!(FSingleDeviceScan && HasSchedule()))
      ScheduleNextScan();
  }
  WriteDatabase([this] { Host.SaveSettings(); });
  EndScanWrites();
  Host.StatusChanged();
}

void TScanCycle::WriteDatabase(const std::function<void()>& Write)
{
  try {
    Write();
  } catch (const ESQLiteException& e) {
    // Set even when no message follows, because EndScanWrites needs to know that this scan had a
    // failure.
    FWriteFailedInScan = true;
    if (FWriteErrorShown)
      return;
    FWriteErrorShown = true;
    Host.ShowError(_("The database cannot be written"), e.what());
  } catch (const std::exception& e) {
    // Not the database (the mail password's store): said as it is.
    Host.ShowError(e.what(), "");
  }
}

void TScanCycle::EndScanWrites()
{
  // The message is armed again only by a scan without failed writes. If scans 1 and 2 fail, only
  // scan 1 shows it; after a clean scan 3, a failure in scan 4 is shown again.
  if (!FWriteFailedInScan)
    FWriteErrorShown = false;
  FWriteFailedInScan = false;
}

void TScanCycle::ReleaseWorker(TWorkerThread& Worker)
{
  auto it = std::find_if(FWorkers.begin(), FWorkers.end(), [&](const auto& w) { return w.get() == &Worker; });
  if (it == FWorkers.end())
    return;
  // The worker is freed once its termination handler has returned.
  std::shared_ptr<TWorkerThread> done(std::move(*it));
  // The pointer was moved out, so erasing the slot destroys no worker; the queued empty call holds
  // the last reference.
  FWorkers.erase(it);
  QueueMainThreadCall([done] {});
}

void TScanCycle::ProbeDone(TWorkerThread& Worker)
{
  if (FClosing) {
    ReleaseWorker(Worker);
    return;
  }
  ++FProbedCount;
  // A probe that broke off with an error is no silent address: it goes to
  // the log, and when it learnt nothing its address is probed once more.
  if (Worker.Failed) {
    std::fprintf(stderr, "Mirevane: the probe of %s broke off: %s\n", Worker.Target.ToString().c_str(),
                 Worker.FailureText.c_str());
    // A stopped scan gets no retry, and neither does a probe that found something before it
    // failed. The address goes into the retried list first, so a second failure is final. Taking
    // the count back keeps an address probed twice from counting as two.
    if (Worker.Found == 0 && !FStopping && !FRetriedAddresses.Contains(Worker.Target)) {
      FRetriedAddresses.push_back(Worker.Target);
      --FProbedCount;
      AddToQueue(Worker.Target);
    }
  }
  try {
    RecordProbe(Worker);
  } catch (const std::exception& e) {
    Host.ShowError(e.what(), "");
  }
  // Release comes first: with the finished worker still in FWorkers, StartNextProbe would never
  // see the list empty and the scan would not end. An exception from RecordProbe is caught above
  // so that both steps are still reached.
  ReleaseWorker(Worker);
  StartNextProbe();
}

void TScanCycle::RecordProbe(const TWorkerThread& Worker)
{
  // The computer's own address is accepted even when its probe brought no usable MAC; FLocalMac is
  // used for it below.
  const bool own = FOwnAddresses.Contains(Worker.Target);
  if (!((Worker.Found != 0 && IsUsableMac(Worker.Mac)) || own))
    return;

  auto item = std::make_unique<TFoundDeviceItem>();
  item->Address = Worker.Target;
  item->HostName = Worker.HostName;
  item->PingTime = Worker.RttMs;
  item->WebPort = Worker.WebPort;
  item->DeviceId = Worker.DeviceId;
  item->Recognized = Worker.Recognized;
  if (own) {
    item->Mac = FLocalMac;
    if (item->HostName.empty())
      item->HostName = ComputerName();
  } else {
    item->Mac = Worker.Mac;
  }

  TDeviceDict& dict = DeviceDict();
  // A copy, because the item is moved from before the database write needs the address.
  const THWAddr mac = item->Mac;
  TDeviceItem* existing = dict.Find(mac);
  if (!existing || !existing->Known) {
    std::string info;
    if (PartialList().MatchPrefix(mac, info)) {
      TDeviceItem& rec = dict.FindOrAdd(mac);
      rec.Known = true;
      rec.Info = info;
    } else if (Settings.AdvAutoKnownLaa && (mac.GetByte(0) & 2) != 0) {
      // Bit 1 of the first byte marks a locally administered address: 0x5A & 2 gives 2 and
      // matches, while 0x3C & 2 gives 0.
      TDeviceItem& rec = dict.FindOrAdd(mac);
      rec.Known = true;
      rec.Info = _("Locally administered address");
    } else if (FGateways.Contains(item->Address)) {
      // Also a record another path stored before the gateway was known as
      // one: it is marked now, and a comment already there stays.
      TDeviceItem& rec = dict.FindOrAdd(mac);
      rec.Known = true;
      if (IsBlank(rec.Info)) {
        rec.Info = _("Internet gateway");
        rec.ImageIndex = 0;
      }
    }
    TDeviceItem& rec = dict.FindOrAdd(mac);
    // Recognition only describes the device. Known is not touched, so a recognised newcomer still
    // counts as unknown and is alerted.
    if (item->Recognized && IsBlank(rec.Info)) {
      rec.Info = DeviceIdDescription(item->DeviceId);
      rec.ImageIndex = DeviceClassIndex().ClassIndexOf(item->DeviceId.TypeKey);
    }
  }
  TDeviceItem& rec = dict.FindOrAdd(mac);
  rec.LastSeen = Now();

  FFoundAddresses.push_back(item->Address);
  // A repeated address overwrites its row in place, so pointers handed out by Rows stay valid.
  TFoundDeviceItem* row = FindRowByIP(item->Address);
  if (row) {
    *row = std::move(*item);
    Host.RowReplaced(*row);
  } else {
    FRows.push_back(std::move(item));
    Host.RowAdded(*FRows.back());
  }
  WriteDatabase([&] {
    TDatabase& db = Database();
    db.SaveDevice(rec);
    db.AddActivity(mac, Worker.Target);
  });
}

void TScanCycle::StopScan()
{
  MRV_ASSERT_MAIN_THREAD();
  // Nothing is finished here. The terminated workers still pass through ProbeDone, and the last of
  // them lets StartNextProbe close the scan.
  FStopping = true;
  for (auto& w : FWorkers)
    w->Terminate();
  Host.StatusChanged();
}

void TScanCycle::RestartScan()
{
  // Set before stopping, so that the end of the scan finds it and marks a new full scan as
  // pending; TimerTick then starts that scan once the adapter is ready.
  FRestartPending = true;
  StopScan();
}

void TScanCycle::AddStatusNote(const std::string& Text, const std::string& Detail)
{
  // FNotesShown keeps a text after TakeStatusNote has removed the note, so the same text does not
  // come back at every scan. Detail plays no part in the comparison.
  if (Text.empty() || std::find(FNotesShown.begin(), FNotesShown.end(), Text) != FNotesShown.end())
    return;
  FNotesShown.push_back(Text);
  FNotes.push_back({Text, Detail});
  Host.StatusChanged();
}

TScanCycle::TStatusNote TScanCycle::TakeStatusNote()
{
  if (FNotes.empty())
    return {};
  TStatusNote note = FNotes.front();
  FNotes.erase(FNotes.begin());
  Host.StatusChanged();
  return note;
}

void TScanCycle::RefillAfterRestart()
{
  FRefill = true;
  FRefillSchedule = HasSchedule() ? Settings.GenNextRescan : 0;
}

void TScanCycle::ScheduleNextScan()
{
  // The frequency is in minutes and the date in days: 30 becomes 30/1440 of a day. Dropping the
  // seconds turns a start at 10:15:40 into 10:45:00.
  TDateParts p = DecodeDateTime(Now() + Settings.GenRescanFreq / (24.0 * 60.0));
  p.Second = 0;
  Settings.GenNextRescan = EncodeDateTime(p);
}

void TScanCycle::DhcpDeviceFound(const TIPAddr& Addr, const THWAddr& Mac)
{
  MRV_ASSERT_MAIN_THREAD();
  if (FAdapterState != asReady || !Addr.IsPrivate() || !IsUsableMac(Mac))
    return;
  // Looked up only: a record is made when the probe finds the device, so
  // forged DHCP traffic cannot grow the catalog.
  if (const TDeviceItem* rec = DeviceDict().Find(Mac); rec && rec->Known)
    return;
  // The same device at the same address is already listed. A different MAC at that address goes on
  // to be probed.
  if (const TFoundDeviceItem* row = FindRowByIP(Addr); row && row->Mac.Equal(Mac))
    return;
  if (!IsScanning())
    ScanSingleDevice(Addr);
  else if (!FQueue.Contains(Addr))
    AddToQueue(Addr);
}

void TScanCycle::TimerTick(bool SettingsOpen)
{
  MRV_ASSERT_MAIN_THREAD();
  ReapStartedPrograms();
  if (IsScanning()) {
    // FStopping keeps later ticks from asking for the restart again while the workers wind down.
    // If a scan outlasts its interval, the branch below moves the schedule on, so another one does
    // not follow at once.
    if (!FStopping && NetworkChanged())
      RestartScan();
    else if (IsScanDue() && !FSingleDeviceScan)
      ScheduleNextScan();
  } else if (FAdapterState == asReady && !SettingsOpen && (FScanPending || IsScanDue())) {
    StartScan(true);
  }
}

void TScanCycle::Shutdown(const std::function<void()>& Pump)
{
  FClosing = true;
  for (auto& w : FWorkers)
    w->Terminate();
  // Pump has to let queued termination handlers run: with FClosing set, ProbeDone merely releases
  // its worker, and that is what empties the list.
  while (!FWorkers.empty())
    Pump();
  Pump(); // the released workers themselves
}

// The pointers belong to FRows and become invalid when StartScan clears it, so callers should not
// keep them.
std::vector<TFoundDeviceItem*> TScanCycle::Rows() const
{
  std::vector<TFoundDeviceItem*> rows;
  rows.reserve(FRows.size());
  for (const auto& r : FRows)
    rows.push_back(r.get());
  Host.OrderRows(rows);
  return rows;
}

TFoundDeviceItem* TScanCycle::FindRowByIP(const TIPAddr& Addr) const
{
  for (const auto& r : FRows)
    if (r->Address.Equal(Addr))
      return r.get();
  return nullptr;
}

void TScanCycle::CountDevices(int& Known, int& Unknown) const
{
  Known = Unknown = 0;
  for (const auto& r : FRows) {
    const TDeviceItem* rec = DeviceDict().Find(r->Mac);
    if (rec && rec->Known)
      ++Known;
    else
      ++Unknown;
  }
}

// ---- alert ----

TEmailSettings TScanCycle::MailSettings() const
{
  TEmailSettings s;
  s.UseAutomatic = Settings.AdvAutoSmtp;
  s.SetServerText(Settings.AdvMailServer);
  s.UserName = Settings.AdvMailUserName;
  s.Password = Settings.AdvMailPassword;
  s.Connection = static_cast<uint8_t>(Settings.AdvMailConnection);
  return s;
}

void TScanCycle::RaiseAlert()
{
  std::vector<TFoundDeviceItem*> devices;
  for (TFoundDeviceItem* row : Rows()) {
    const TDeviceItem* rec = DeviceDict().Find(row->Mac);
    // After a single-device probe the rows still include earlier finds; the test against
    // FFoundAddresses keeps those from being alerted again.
    if ((!rec || !rec->Known) && FFoundAddresses.Contains(row->Address))
      devices.push_back(row);
  }
  if (devices.empty())
    return;

  // A sound that does not play (not a WAV file, no sound device) says so.
  if (!Settings.GenSoundAlert.empty() && (!FileExists(Settings.GenSoundAlert) || !PlaySound(Settings.GenSoundAlert)))
    AddStatusNote(
        FormatText(_("The alert sound could not be played: %s"), std::vector<TFormatArg>{Settings.GenSoundAlert}));
  if (FileExists(Settings.GenExecCommand)) {
    std::string error;
    if (!RunProgram(Settings.GenExecCommand, error))
      Host.ShowError(FormatText(_("Unable to run %s"), std::vector<TFormatArg>{Settings.GenExecCommand}), error);
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const TFoundDeviceItem* d : devices)
    pairs.emplace_back(d->Address.ToString(), Formatter().FormatMAC(d->Mac));
  Host.ShowAlert(AlertSentence(static_cast<int64_t>(devices.size())), pairs);

  if (!Settings.AdvEnableMail)
    return;
  // Mail that cannot go says so, as a failed send does.
  if (Settings.AdvRecipients.empty() || (!Settings.AdvAutoSmtp && Settings.AdvMailServer.empty())) {
    Host.ShowError(_("Email sending failed"), _("The SMTP server or the recipients are not set"));
    return;
  }
  TBytes macs;
  std::string body;
  int64_t lines = 0;
  const TDateTime now = Now();
  for (const TFoundDeviceItem* d : devices) {
    const TDeviceItem& rec = DeviceDict().FindOrAdd(d->Mac);
    // Devices already mailed are left out, so the subject counts lines instead of devices: with
    // three unknown and one of them mailed before, the window says 3 and the mail 2.
    if (Settings.AdvEmailOnce && rec.Emailed)
      continue;
    const TBytes b = d->Mac.ToBytes();
    macs.insert(macs.end(), b.begin(), b.end());
    body += AlertMailLine(d->Address.ToString(), Formatter().FormatMAC(d->Mac), now, rec.Info) + "\r\n";
    ++lines;
  }
  if (lines == 0)
    return;
  auto msg = std::make_unique<TEmailMessage>();
  msg->To = Settings.AdvRecipients;
  msg->Subject = AlertSubject(ComputerName(), AlertSentence(lines));
  msg->Body = body;
  std::weak_ptr<int> alive = FAlive;
  // The password is asked for before MailSettings copies it out of Settings.
  if (!Settings.AdvAutoSmtp && !Settings.AdvMailUserName.empty())
    Host.EnsureMailPassword();
  SendMail(
      MailSettings(), std::move(msg),
      [this, alive](bool ok, const std::string& error, const std::any& tag) {
        if (alive.expired())
          return;
        const TBytes* m = std::any_cast<TBytes>(&tag);
        EmailDone(ok, error, m ? *m : TBytes{});
      },
      std::any(macs));
}

void TScanCycle::EmailDone(bool Success, const std::string& ErrorText, const TBytes& Macs)
{
  if (!Success) {
    Host.ShowError(_("Email sending failed"), ErrorText);
    return;
  }
  if (!Settings.AdvEmailOnce)
    return;
  // The tag holds the MACs end to end, six bytes each, so 12 bytes yield two devices and an
  // incomplete tail is ignored. Marking happens only after a successful send, so devices of a
  // failed mail are included next time.
  for (size_t i = 0; i + 6 <= Macs.size(); i += 6) {
    const THWAddr mac = THWAddr::FromBytes(TByteSpan(Macs.data() + i, 6));
    TDeviceItem& rec = DeviceDict().FindOrAdd(mac);
    // Checked again because the user may have marked the device as known while the mail was under
    // way.
    if (!rec.Known && !rec.Emailed) {
      rec.Emailed = true;
      WriteDatabase([&] { Database().SaveDevice(rec); });
    }
  }
}
