// The scan cycle headless: fake adapters and probe workers that answer from
// a table, a real program database in a temporary folder, a host that
// records what the window would show. The fixture of the scan cycle's tests
// and of the status line built from it.
#pragma once

#include "Base/Base.MainThread.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.ScanCycle.h"

#include "support/StaticIfList.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace scancycletest {

inline TIPAddr P(const std::string& s)
{
  return TIPAddr::Parse(s);
}
inline THWAddr M(const std::string& s)
{
  return THWAddr::Parse(s);
}

// What a probe finds at one address. With the defaults, a MAC alone is enough for a device that
// answers; an address without an entry stays silent.
struct TAnswer {
  const char* Mac;
  int32_t Rtt = 1;
  const char* Name = "";
  bool Recognized = false;
  const char* TypeKey = "";
  int BreaksOff = 0;                  // the first probes of the address end in an error
  bool BreaksOffAfterFinding = false; // ... after the device was found
};

// How often each address was probed (workers run side by side).
struct TProbeCounts {
  std::mutex Lock;
  std::map<std::string, int> Counts;
  // Returns the count with this probe included, so the first probe gets 1. With BreaksOff = 1,
  // probe 1 fails and probe 2 goes through.
  int Next(const std::string& addr)
  {
    std::lock_guard<std::mutex> g(Lock);
    return ++Counts[addr];
  }
};

// Answers for the addresses of its table; every other address is silent.
class TFakeWorker : public TWorkerThread {
public:
  TFakeWorker(const TIPAddr& t, bool r, int32_t n, TDnsTable d, const std::map<std::string, TAnswer>& table,
              TProbeCounts& counts)
      : TWorkerThread(t, r, n, std::move(d)), Table(table), Counts(counts)
  {
  }

protected:
  // Counts the probe before the lookup, so silent addresses are counted too. A failure comes
  // either before anything is set, as a probe that learnt nothing, or after Mac and Found, as one
  // that found the device but could not finish.
  void DoExecute() override
  {
    const int probe = Counts.Next(Target.ToString());
    auto it = Table.find(Target.ToString());
    if (it == Table.end())
      return;
    if (probe <= it->second.BreaksOff && !it->second.BreaksOffAfterFinding) {
      Failed = true;
      FailureText = "no file descriptors left";
      return;
    }
    Mac = M(it->second.Mac);
    Found = fbPing | fbMac;
    if (probe <= it->second.BreaksOff) {
      Failed = true;
      FailureText = "the name probes cannot start";
      return;
    }
    RttMs = it->second.Rtt;
    HostName = it->second.Name;
    Recognized = it->second.Recognized;
    if (Recognized) {
      DeviceId.TypeKey = it->second.TypeKey;
      DeviceId.Brand = "Acme";
      DeviceId.TypeName = "Printer";
    }
  }

private:
  // Refers to the fixture's own table, which workers read without a lock: tests may change Answers
  // only while no scan is running.
  const std::map<std::string, TAnswer>& Table;
  TProbeCounts& Counts;
};

using TStaticList = mrvtest::TStaticIfList;

// Keeps what the scan cycle asks the window to show. Errors gather over all scans of a test unless
// it clears them, while the alert's title and devices are those of the last alert only.
class TRecordingHost : public TScanHost {
public:
  // Text and detail are joined with a bar, so tests compare both as one string.
  void ShowError(const std::string& text, const std::string& detail) override { Errors.push_back(text + "|" + detail); }
  void ShowAlert(const std::string& title, const std::vector<std::pair<std::string, std::string>>& d) override
  {
    AlertTitle = title;
    AlertDevices = d;
    ++Alerts;
  }
  void SaveSettings() override
  {
    ++Saves;
    // Lets a test store the settings for real; without it a save is only counted.
    if (OnSave)
      OnSave();
  }
  std::function<void()> OnSave;
  std::vector<std::string> Errors;
  std::string AlertTitle;
  std::vector<std::pair<std::string, std::string>> AlertDevices;
  int Alerts = 0, Saves = 0;
};

// A mail taken instead of sent. Nothing calls Done by itself: the test plays the sender and passes
// Tag back with the outcome.
struct TSentMail {
  TEmailSettings Settings;
  std::unique_ptr<TEmailMessage> Msg;
  TEmailDoneEvent Done;
  std::any Tag;
};

class ScanCycle : public ::testing::Test {
protected:
  // The queue is installed before the cycle is made. Adapters, workers, computer name, sound and
  // mail are replaced by fakes, so a scan neither touches the network nor depends on the machine.
  void SetUp() override
  {
    SetMainThreadQueue(&Queue);
    Lang().SetLanguage("English");
    Formatter().MacStyle = 1;
    Cycle = std::make_unique<TScanCycle>(Host, Settings);
    // Builds the list anew on each call from AdapterAddr and Prefix, so a test changes these and
    // then calls UpdateAdapterState. An empty address means no adapter at all.
    Cycle->AdapterListFactory = [this] {
      auto list = std::make_unique<TStaticList>();
      if (!AdapterAddr.empty()) {
        auto& a = list->FindOrAdd("eth0");
        a.Mac = M("02:00:00:00:00:02");
        a.Addresses = {P(AdapterAddr).V4};
        a.Masks = {PrefixToMask(Prefix)};
        a.Gateways = {P("192.168.5.1")};
      }
      return list;
    };
    Cycle->WorkerFactory = [this](const TIPAddr& t, bool r, int32_t n, TDnsTable d) {
      return std::make_unique<TFakeWorker>(t, r, n, std::move(d), Answers, Probes);
    };
    Cycle->ComputerName = [] { return std::string("deskhost"); };
    Cycle->PlaySound = [this](const std::string& f) {
      Sounds.push_back(f);
      return true;
    };
    Cycle->SendMail = [this](const TEmailSettings& s, std::unique_ptr<TEmailMessage> m, TEmailDoneEvent d, std::any t) {
      Mails.push_back({s, std::move(m), std::move(d), std::move(t)});
    };
    Cycle->Settings.GenIfName = "eth0";
  }
  // The cycle goes first, then the queue runs what it left behind while the queue is still
  // installed. The database is closed last, before the members' destructors put the environment
  // back.
  void TearDown() override
  {
    Cycle.reset();
    Queue.Pump();
    SetMainThreadQueue(nullptr);
    DonePartialList();
    DoneDeviceDict();
    DoneDatabase();
  }
  // Runs a full scan to its end.
  void Scan()
  {
    // Picks up the AdapterAddr and Prefix that the test may have changed since the last scan.
    Cycle->UpdateAdapterState();
    // A failed ASSERT leaves only Scan, not the test that called it.
    ASSERT_TRUE(Cycle->StartScan(false)) << (Host.Errors.empty() ? "" : Host.Errors.back());
    ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 20000));
    // Runs what the end of the scan itself may have queued, so that tests see the finished state.
    Queue.Pump();
  }
  // COUNT yields one row even for an unknown MAC, so 0 means no activity, while -1 means that the
  // query gave no row.
  int ActivityRows(const std::string& mac)
  {
    int n = -1;
    TDatabase& db = Database();
    db.WithStatement("SELECT COUNT(*) AS N FROM ACTIVITY WHERE HWADDR = :HWADDR", [&] {
      db.BindHWAddr("HWADDR", M(mac));
      if (db.Step())
        n = db.ColumnInt("N");
    });
    return n;
  }

  // Must stay ahead of Config and Data, since members are initialised in the order declared and
  // both use it.
  std::string Dir = mrvtest::TempDir();
  mrvtest::TScopedEnv Config{"XDG_CONFIG_HOME", (Dir + "/config").c_str()};
  mrvtest::TScopedEnv Data{"XDG_DATA_HOME", (Dir + "/data").c_str()};
  TPumpedMainThreadQueue Queue;
  TRecordingHost Host;
  TSettings Settings;
  std::unique_ptr<TScanCycle> Cycle;
  std::map<std::string, TAnswer> Answers;
  TProbeCounts Probes;
  std::string AdapterAddr = "192.168.5.2";
  int Prefix = 24;
  std::vector<std::string> Sounds;
  std::vector<TSentMail> Mails;
};

} // namespace scancycletest
