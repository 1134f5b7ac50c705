// The scan cycle headless: fake adapters and probe workers that answer from
// a table, a real program database in a temporary folder, a host that
// records what the window would show.
#include "Base/Base.MainThread.h"
#include "Base/Base.ScopeExit.h"
#include "Base/Base.Text.h"
#include "Core/Core.Database.h"
#include "Core/Core.DeviceList.h"
#include "Core/Core.Formatter.h"
#include "Core/Core.Lang.h"
#include "Core/Core.PartialMatch.h"
#include "GUI/GUI.ScanAlert.h"
#include "GUI/GUI.ScanCycle.h"
#include "OSUtil/OSUtil.SecretStore.h"

#include "support/StaticIfList.h"
#include "support/TestSupport.h"

#include "ScanCycleFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

using namespace scancycletest;

namespace {

// The expected counts are 2^(32 - Prefix) - 2: 256 - 2 = 254 for /24, 512 - 2 = 510 for /23 and 4
// - 2 = 2 for /30. The adapter's own address is among them.
TEST_F(ScanCycle, SubnetsQueueEveryHostButTheirOwnNetworkAndBroadcastAddress)
{
  const struct {
    const char* Addr;
    int Prefix;
    int Probed;
  } cases[] = {{"192.168.5.2", 24, 254}, {"10.1.2.3", 23, 510}, {"10.1.2.1", 30, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Addr);
    AdapterAddr = c.Addr;
    Prefix = c.Prefix;
    Cycle->Settings.GenMaxThreads = 256;
    Scan();
    EXPECT_EQ(Cycle->ProbedCount(), c.Probed);
  }
}

TEST_F(ScanCycle, CustomRangesQueueInTheOrderTyped)
{
  // The first range gives 50 addresses and the /24 gives 254. The IPv6 range adds nothing to the
  // expected count.
  Cycle->CustomRanges.SetText("10.0.0.1-10.0.0.50, 192.168.1.0/24, fd00::1-fd00::9");
  // The last address of the first range and the first of the second one answer, so the order of
  // the two rows shows the order of the ranges.
  Answers["10.0.0.50"] = {"02:11:00:00:00:50"};
  Answers["192.168.1.1"] = {"02:11:00:00:01:01"};
  Cycle->Settings.GenMaxThreads = 1; // one at a time: rows come in queue order
  Scan();
  EXPECT_EQ(Cycle->ProbedCount(), 50 + 254);
  const auto rows = Cycle->Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->Address.ToString(), "10.0.0.50");
  EXPECT_EQ(rows[1]->Address.ToString(), "192.168.1.1");
}

// A probe that ends in an error is logged and not taken for a silent
// address: when it learnt nothing, the address is probed once more.
TEST_F(ScanCycle, ProbesThatBreakOffAreLoggedAndProbedOnceMore)
{
  // BreaksOff = 1 fails the first probe and lets the repeat answer: two probes, one log line. With
  // 9 the repeat fails as well and there is no third try: two probes, two lines, nothing listed.
  // In the last row the device was already found, so one probe is enough.
  const struct {
    const char* What;
    int BreaksOff;
    bool AfterFinding;
    int Probes;
    bool Listed;
    int LogLines;
  } cases[] = {
      {"breaks off once, then answers", 1, false, 2, true, 1},
      {"breaks off every time", 9, false, 2, false, 2},
      {"breaks off after finding the device", 1, true, 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Both outlive a scan, so the counts of the previous row would be added to this one's. No
    // worker runs between scans, so the lock is not needed here.
    Answers.clear();
    Probes.Counts.clear();
    TAnswer a{"02:00:00:00:00:07"};
    a.BreaksOff = c.BreaksOff;
    a.BreaksOffAfterFinding = c.AfterFinding;
    Answers["192.168.5.7"] = a;
    testing::internal::CaptureStderr();
    Scan();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Probes.Counts["192.168.5.7"], c.Probes);
    // The neighbour is silent without an error and must not be probed again.
    EXPECT_EQ(Probes.Counts["192.168.5.8"], 1);
    EXPECT_EQ(Cycle->ProbedCount(), 254) << "each address counts once";
    EXPECT_EQ(Cycle->FoundAddresses().Contains(P("192.168.5.7")), c.Listed);
    int lines = 0;
    // Counts the matching lines: each search starts one character past the previous match, so the
    // loop moves on and ends when nothing more is found.
    for (size_t at = 0; (at = log.find("Mirevane: the probe of 192.168.5.7 broke off: ", at)) != std::string::npos;
         ++at)
      ++lines;
    EXPECT_EQ(lines, c.LogLines) << log;
  }
}

// Sets up one device for each way a record gets its comment and its known mark, runs one scan, and
// compares the catalog in memory, the rows, the activity and the stored catalog.
TEST_F(ScanCycle, ProbeResultsBecomeRowsCatalogRecordsAndActivity)
{
  std::string info;
  auto rule = std::make_unique<TPartialItem>();
  rule->ParseKey("02-AA-BB");
  rule->Info = "Office printers";
  PartialList().AddAndSave(std::move(rule));
  {
    // Seeds one record with a comment and one whose comment is only white space, each in memory
    // and in the database, as an earlier run would have left them.
    TDeviceItem& known = DeviceDict().FindOrAdd(M("00:11:22:33:44:55"));
    known.Known = true;
    known.Info = "My laptop";
    Database().SaveDevice(known);
    TDeviceItem& blank = DeviceDict().FindOrAdd(M("00:11:22:33:44:66"));
    // White space counts as no comment, so the scan is expected to replace it with what it
    // recognised.
    blank.Info = "  \t";
    Database().SaveDevice(blank);
  }
  Cycle->Settings.AdvAutoKnownLaa = true;
  Answers["192.168.5.1"] = {"00:50:56:00:00:01"};  // the gateway
  Answers["192.168.5.2"] = {"00:00:00:00:00:00"};  // the computer itself
  Answers["192.168.5.10"] = {"00:11:22:33:44:55"}; // known
  // The fake worker adds the brand Acme and the type Printer to a recognised device, from which
  // the comment "Printer → Acme" is made.
  Answers["192.168.5.11"] = {"00:11:22:33:44:66", 1, "", true, "PRINTER"};
  Answers["192.168.5.12"] = {"02:AA:BB:00:00:01"}; // prefix rule (and locally administered)
  Answers["192.168.5.13"] = {"06:00:00:00:00:01"}; // locally administered
  Answers["192.168.5.14"] = {"FF:FF:FF:FF:FF:FF"}; // never listed
  Answers["192.168.5.15"] = {"00:19:99:00:00:15", -1, "nas"};
  Scan();

  const struct {
    const char* Mac;
    bool Known;
    const char* Info;
    int Image;
  } records[] = {
      {"00:50:56:00:00:01", true, "Internet gateway", 0},
      {"02:00:00:00:00:02", true, "This computer", 2},
      {"00:11:22:33:44:55", true, "My laptop", -1},
      {"00:11:22:33:44:66", false, "Printer → Acme", -2},
      {"02:AA:BB:00:00:01", true, "Office printers", -1},
      {"06:00:00:00:00:01", true, "Locally administered address", -1},
      {"00:19:99:00:00:15", false, "", -1},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.Mac);
    const TDeviceItem* rec = DeviceDict().Find(M(r.Mac));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Known, r.Known);
    EXPECT_EQ(rec->Info, r.Info);
    // An Image of -2 stands for "not compared"; -1 is a value that is really expected.
    if (r.Image != -2) {
      EXPECT_EQ(rec->ImageIndex, r.Image);
    }
    EXPECT_GT(rec->LastSeen, Now() - 1.0 / 24);
    EXPECT_EQ(ActivityRows(r.Mac), 1);
  }
  EXPECT_EQ(DeviceDict().Find(M("FF:FF:FF:FF:FF:FF")), nullptr);
  // The rows in the order workers ended; the computer's own row.
  const auto rows = Cycle->Rows();
  // Eight addresses answer, and the one with the broadcast MAC gets neither a row nor a record,
  // which leaves seven.
  EXPECT_EQ(rows.size(), 7u);
  const TFoundDeviceItem* self = Cycle->FindRowByIP(P("192.168.5.2"));
  ASSERT_NE(self, nullptr);
  // The probe of the computer's own address answers with an all-zero MAC; the row must carry the
  // adapter's MAC and the computer's name instead.
  EXPECT_EQ(self->Mac.ToString(':'), "02:00:00:00:00:02");
  EXPECT_EQ(self->HostName, "deskhost");
  // The catalog as stored agrees.
  TDeviceDict stored;
  // A separate dictionary filled from the database shows what was stored, apart from what the
  // catalog holds in memory.
  stored.LoadFromDb();
  EXPECT_EQ(stored.Count(), 7u);
  EXPECT_EQ(stored.Find(M("00:50:56:00:00:01"))->Info, "Internet gateway");
  // The whole scan asks for the settings to be saved once, not once for each device.
  EXPECT_EQ(Host.Saves, 1);
  EXPECT_TRUE(Cycle->HasSchedule());

  // A second scan keeps known records as they were: only LastSeen, the
  // row and one more activity row (the same hour: none more).
  Scan();
  EXPECT_EQ(DeviceDict().Find(M("00:11:22:33:44:55"))->Info, "My laptop");
  EXPECT_EQ(Cycle->Rows().size(), 7u);
}

// On a full disk (a small file system of the test's own) the scan still
// runs and lists what it finds, the catalog lives on in memory, and the
// failure is shown once: not again for every device, for the settings that
// the scan's end saves, or for a second scan. Once there is room again the
// next scan stores everything.
TEST_F(ScanCycle, AFullDiskIsShownOnceAndTheScanGoesOn)
{
  Answers["192.168.5.1"] = {"00:50:56:00:00:01"};
  Answers["192.168.5.10"] = {"00:11:22:33:44:55"};
  Answers["192.168.5.11"] = {"00:11:22:33:44:66"};
  std::string why;
  // The body gathers its findings in one string and returns it, and that string is compared as a
  // whole after the small disk is gone.
  const std::string seen = mrvtest::OnSmallDisk(
      512 * 1024,
      [&](const std::string& dir) {
        mrvtest::TScopedEnv data("XDG_DATA_HOME", dir.c_str());
        auto store = CreateFileSecretStore(dir + "/secrets");
        // The recording host only counts saves by default. Here it stores the settings for real,
        // so that this write meets the full disk as well.
        Host.OnSave = [&] {
          TSettingsModel model;
          model.Values = Settings;
          model.SaveSettings(Database(), *store, {});
        };
        // A database that lives in memory would never notice the full disk. The returned reason
        // then fails the comparison and says why.
        if (Database().IsMemoryFallback())
          return "in memory: " + Database().FallbackReason();
        // Filled only after the database was opened above, so that the failure hits the writes of
        // a scan and not the opening.
        mrvtest::FillDisk(dir);
        std::string r;
        const auto scan = [&] {
          Cycle->UpdateAdapterState();
          if (!Cycle->StartScan(false) || !Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 20000))
            r += "the scan did not run; ";
          Queue.Pump();
          // Host.Errors is not cleared between the scans, so "1 shown" after each of the three
          // means that the later ones added nothing.
          r += std::to_string(Cycle->Rows().size()) + " rows, " + std::to_string(DeviceDict().Count()) +
               " in the catalog, " + std::to_string(Host.Errors.size()) + " shown; ";
        };
        scan();
        scan();
        // Makes room again; the third scan must then write all the records that the first two
        // could keep only in memory.
        std::filesystem::remove(dir + "/filler");
        scan();
        // Counted in the database, unlike the catalog numbers before it, which come from memory.
        r += std::to_string(Database().DeviceCount()) + " stored\n";
        for (const auto& e : Host.Errors)
          r += e + "\n";
        return r;
      },
      why);
  // A reason in "why" means that the small disk could not be set up, so the result says nothing
  // about the program.
  MRV_REQUIRE(why.empty(), "a file system of the test's own (" + why + ")");
  EXPECT_EQ(seen, "4 rows, 4 in the catalog, 1 shown; 4 rows, 4 in the catalog, 1 shown; 4 rows, 4 in the catalog, 1 "
                  "shown; 4 stored\nThe database cannot be written|Insertion failed because database is full: database "
                  "or disk is full\n");
}

// The rule covers the gateway's MAC, so two comments compete for a new record: the rule's text
// must win over "Internet gateway".
TEST_F(ScanCycle, AGatewayWithAPrefixRuleGetsTheRulesComment)
{
  auto rule = std::make_unique<TPartialItem>();
  rule->ParseKey("00-50-56");
  rule->Info = "Router";
  PartialList().AddAndSave(std::move(rule));
  Answers["192.168.5.1"] = {"00:50:56:00:00:01"};
  Scan();
  EXPECT_EQ(DeviceDict().Find(M("00:50:56:00:00:01"))->Info, "Router");
}

// The gateway is met in turn by a single-device scan, by a full scan over a stored unknown record,
// and by a full scan over a record with a comment. The first two must end in the same record; the
// last keeps the user's comment and only becomes known.
TEST_F(ScanCycle, TheGatewayGetsTheSameRecordWhicheverPathSawItFirst)
{
  Answers["192.168.5.1"] = {"00:50:56:00:00:01"};
  const THWAddr gateway = M("00:50:56:00:00:01");
  // Checks the record in memory and as stored; "path" names the route in a failure, since all
  // routes share these lines.
  const auto expectGateway = [&](const char* path) {
    const TDeviceItem* rec = DeviceDict().Find(gateway);
    ASSERT_NE(rec, nullptr) << path;
    EXPECT_TRUE(rec->Known) << path;
    EXPECT_EQ(rec->Info, "Internet gateway") << path;
    EXPECT_EQ(rec->ImageIndex, 0) << path;
    TDeviceDict stored;
    stored.LoadFromDb(&Database());
    ASSERT_NE(stored.Find(gateway), nullptr) << path;
    EXPECT_TRUE(stored.Find(gateway)->Known) << path;
    EXPECT_EQ(stored.Find(gateway)->Info, "Internet gateway") << path;
  };

  // Reported by the DHCP monitor or the neighbour watch before any scan.
  Cycle->UpdateAdapterState();
  // The report starts a scan of this one address, which must be pumped to its end before the
  // record is looked at.
  Cycle->DhcpDeviceFound(P("192.168.5.1"), gateway);
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  expectGateway("single-device scan first");
  EXPECT_EQ(Host.Alerts, 0) << "no alert about the user's own router";

  // A record an earlier run stored as unknown without a comment is
  // marked by the next scan; a comment of the user's stays.
  DeviceDict().Find(gateway)->Known = false;
  DeviceDict().Find(gateway)->Info = "";
  Database().SaveDevice(*DeviceDict().Find(gateway));
  Scan();
  expectGateway("a stored unknown record");
  DeviceDict().Find(gateway)->Known = false;
  DeviceDict().Find(gateway)->Info = "Fibre box";
  Scan();
  EXPECT_TRUE(DeviceDict().Find(gateway)->Known);
  EXPECT_EQ(DeviceDict().Find(gateway)->Info, "Fibre box");
  EXPECT_TRUE(Host.AlertDevices.empty());
}

// Two unknown devices, one of them mailed before, go through every kind of alert at once. The
// window lists both, while the mail covers only the one not yet mailed.
TEST_F(ScanCycle, AlertSoundCommandWindowAndMail)
{
  Answers["192.168.5.20"] = {"00:19:99:00:00:20"};
  Answers["192.168.5.21"] = {"00:19:99:00:00:21"};
  {
    TDeviceItem& r = DeviceDict().FindOrAdd(M("00:19:99:00:00:21"));
    // Marks the second device as already mailed, which is why the mail's subject speaks of one
    // device and its body has one line.
    r.Emailed = true;
    TDeviceItem& c = DeviceDict().FindOrAdd(M("00:19:99:00:00:20"));
    // Tries to start a new line in the mail through the comment; the checks of the body below
    // expect it flattened.
    c.Info = "line one\r\nBcc: someone@example.org\n";
  }
  const std::string sound = Dir + "/alert.wav", command = Dir + "/alert.sh", marker = Dir + "/ran";
  mrvtest::WriteFile(sound, "RIFF");
  // The script writes the number of its arguments, so the marker file shows both that it ran and
  // that it got none.
  mrvtest::WriteFile(command, "#!/bin/sh\necho \"$#\" > " + marker + "\n");
  // Without the executable bit the command would be refused as not an executable file.
  chmod(command.c_str(), 0755);
  Cycle->Settings.GenSoundAlert = sound;
  Cycle->Settings.GenExecCommand = command;
  Cycle->Settings.AdvEnableMail = true;
  Cycle->Settings.AdvRecipients = "me@example.org";
  Cycle->Settings.AdvAutoSmtp = false;
  // The port is part of the server setting and must be split off: host mail.example.org, port
  // 2525.
  Cycle->Settings.AdvMailServer = "mail.example.org:2525";
  Scan();

  EXPECT_EQ(Sounds, std::vector<std::string>{sound});
  EXPECT_EQ(Host.AlertTitle, "Mirevane has found 2 unrecognised devices!");
  ASSERT_EQ(Host.AlertDevices.size(), 2u);
  ASSERT_EQ(Mails.size(), 1u);
  const TEmailMessage& msg = *Mails[0].Msg;
  EXPECT_EQ(msg.Subject, "[deskhost] Mirevane has found an unrecognised device!");
  EXPECT_EQ(msg.To, "me@example.org");
  EXPECT_EQ(Mails[0].Settings.Host, "mail.example.org");
  EXPECT_EQ(Mails[0].Settings.Port, 2525);
  // Only the start and the end of the line are compared, because the time between them changes
  // from run to run.
  const std::string prefix = "192.168.5.20\t00-19-99-00-00-20\t";
  ASSERT_EQ(msg.Body.compare(0, prefix.size(), prefix), 0) << msg.Body;
  // The carriage return and the line feed each became a space, hence two in a row, and the final
  // line feed of the comment was cut off.
  const std::string end = "\tline one  Bcc: someone@example.org\r\n";
  EXPECT_EQ(msg.Body.substr(msg.Body.size() - end.size()), end);
  // One line feed in the whole body means one line: the comment did not add a second.
  EXPECT_EQ(std::count(msg.Body.begin(), msg.Body.end(), '\n'), 1);
  // The command ran with no arguments.
  for (int i = 0; i < 250 && mrvtest::ReadFile(marker) != "0\n"; ++i)
    usleep(20000);
  // The command runs on its own, so the loop above waits up to 250 x 20 ms = 5 seconds for its
  // output.
  EXPECT_EQ(mrvtest::ReadFile(marker), "0\n");

  // A successful send marks the mailed device.
  Mails[0].Done(true, "", Mails[0].Tag);
  EXPECT_TRUE(DeviceDict().Find(M("00:19:99:00:00:20"))->Emailed);
  // A failed send says so and marks nothing.
  Mails[0].Done(false, "Too many emails sent per hour (12 max)", Mails[0].Tag);
  ASSERT_FALSE(Host.Errors.empty());
  EXPECT_EQ(Host.Errors.back(), "Email sending failed|Too many emails sent per hour (12 max)");

  // Everything mailed already: the window as before, no mail.
  Scan();
  // One alert for each of the two scans. The mail count stays at 1, as both devices now carry the
  // Emailed mark.
  EXPECT_EQ(Host.Alerts, 2);
  EXPECT_EQ(Mails.size(), 1u);
}

// Mail switched on that cannot go is reported as a failed send is, never
// left out in silence; the alert itself goes on.
TEST_F(ScanCycle, AlertMailThatCannotGoSaysSo)
{
  Answers["192.168.5.20"] = {"00:19:99:00:00:20"};
  const struct {
    const char* Name;
    std::string Recipients, Server;
    bool Automatic;
  } cases[] = {
      {"no recipient", "", "mail.example.org", false},
      {"no server", "me@example.org", "", false},
  };
  // Either setting missing alone is enough to stop the mail, and both cases give the same message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Errors add up over scans; the comparison below expects this row's error alone.
    Host.Errors.clear();
    Cycle->Settings.AdvEnableMail = true;
    Cycle->Settings.AdvRecipients = c.Recipients;
    Cycle->Settings.AdvMailServer = c.Server;
    Cycle->Settings.AdvAutoSmtp = c.Automatic;
    Scan();
    EXPECT_EQ(Host.Errors,
              std::vector<std::string>{"Email sending failed|The SMTP server or the recipients are not set"});
    EXPECT_TRUE(Mails.empty());
    EXPECT_EQ(Host.AlertDevices.size(), 1u) << "the alert goes on";
  }
}

TEST_F(ScanCycle, AnAlertProgramThatIsNoExecutableFileIsNotRun)
{
  Answers["192.168.5.20"] = {"00:19:99:00:00:20"};
  const std::string plain = Dir + "/notes.txt";
  mrvtest::WriteFile(plain, "#!/bin/sh\n");
  // The text file lacks the executable bit, and the folder is no file even though it may carry
  // one: both are reported. A path that does not exist is passed over without an error.
  const struct {
    std::string Path;
    bool Error;
  } cases[] = {{plain, true}, {Dir, true}, {Dir + "/missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    Host.Errors.clear();
    Cycle->Settings.GenExecCommand = c.Path;
    Scan();
    if (c.Error) {
      ASSERT_EQ(Host.Errors.size(), 1u);
      EXPECT_EQ(Host.Errors[0], "Unable to run " + c.Path + "|not an executable file");
    } else {
      EXPECT_TRUE(Host.Errors.empty());
    }
    EXPECT_EQ(Host.AlertDevices.size(), 1u) << "the alert goes on";
  }
}

// Each control character becomes one space, so CR LF gives two, and a tab and a DEL one each.
// Nothing is trimmed here: a leading line feed stays as a space.
TEST_F(ScanCycle, MailFieldsCannotAddLines)
{
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {{"plain", "plain"}, {"a\r\nb", "a  b"}, {"a\tb\x7f", "a b "}, {"\nSubject: x", " Subject: x"}};
  for (const auto& c : cases)
    EXPECT_EQ(MailFieldText(c.In), c.Out);
  // The computer name goes into the subject as well and must pass through the same replacement.
  EXPECT_EQ(AlertSubject("host\r\nBcc: x", "s"), "[host  Bcc: x] s");
}

// The comment and the tab before it appear only when something is left after cleaning: "" and "
// \t\n" give the bare head, while "a b\n" gives a tab and "a b".
TEST_F(ScanCycle, AnAlertMailLineEndsWithItsLastField)
{
  // Date and time are parts of one number, whole days and a fraction of a day, so they can be
  // added.
  const TDateTime when = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 0);
  const std::string head = "10.0.0.7\t00-19-99-00-00-07\t" + ShortDateTimeText(when);
  const struct {
    const char* Info;
    std::string Line;
  } cases[] = {{"", head}, {" \t\n", head}, {"printer", head + "\tprinter"}, {"a b\n", head + "\ta b"}};
  for (const auto& c : cases)
    EXPECT_EQ(AlertMailLine("10.0.0.7", "00-19-99-00-00-07", when, c.Info), c.Line) << c.Info;
}

TEST_F(ScanCycle, DhcpReportsLookUpWithoutAddingAndJoinOnce)
{
  // A full scan first, so that the catalog and the schedule have their usual content before the
  // reports come in.
  Scan();
  const size_t before = DeviceDict().Count();
  // A report whose probe finds nothing leaves the catalog as it was.
  Cycle->DhcpDeviceFound(P("192.168.5.77"), M("00:19:99:00:00:77"));
  // The report starts a scan of its own even though no answer is set for the address; only the
  // probe decides whether the device is there.
  EXPECT_TRUE(Cycle->SingleDeviceScan());
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  EXPECT_EQ(DeviceDict().Count(), before);
  EXPECT_EQ(DeviceDict().Find(M("00:19:99:00:00:77")), nullptr);

  // Ignored: public address, group-less zero and broadcast MACs.
  const TDateTime schedule = Cycle->Settings.GenNextRescan;
  Cycle->DhcpDeviceFound(P("8.8.8.8"), M("00:19:99:00:00:78"));
  Cycle->DhcpDeviceFound(P("192.168.5.78"), M("00:00:00:00:00:00"));
  Cycle->DhcpDeviceFound(P("192.168.5.78"), M("FF:FF:FF:FF:FF:FF"));
  // None of the three reports above may have started a scan. The test does not pump in between, so
  // a scan begun by one of them would most likely still show here.
  EXPECT_FALSE(Cycle->IsScanning());

  // Found: listed, stored; the schedule stays where it was.
  Answers["192.168.5.78"] = {"00:19:99:00:00:78"};
  Cycle->DhcpDeviceFound(P("192.168.5.78"), M("00:19:99:00:00:78"));
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  ASSERT_NE(DeviceDict().Find(M("00:19:99:00:00:78")), nullptr);
  EXPECT_NE(Cycle->FindRowByIP(P("192.168.5.78")), nullptr);
  // A single-device scan must not put off the next full one.
  EXPECT_EQ(Cycle->Settings.GenNextRescan, schedule);
  // Listed with the same MAC: nothing more.
  Cycle->DhcpDeviceFound(P("192.168.5.78"), M("00:19:99:00:00:78"));
  // The address is now listed with this same MAC, so the report brings nothing new and no probe is
  // started.
  EXPECT_FALSE(Cycle->IsScanning());
}

TEST_F(ScanCycle, ANetworkChangeStopsTheScanWithoutAnAlertAndStartsAgain)
{
  Answers["192.168.5.30"] = {"00:19:99:00:00:30"};
  Cycle->Settings.GenMaxThreads = 4;
  Cycle->UpdateAdapterState();
  ASSERT_TRUE(Cycle->StartScan(true));
  EXPECT_FALSE(Cycle->NetworkChanged());
  AdapterAddr = "192.168.6.2"; // a new address under the running scan
  // The new address takes effect only here, when the adapter list is built again; the running scan
  // still belongs to the old subnet.
  Cycle->UpdateAdapterState();
  EXPECT_TRUE(Cycle->NetworkChanged());
  // The tick is what reacts to the change. Its argument tells whether the settings dialog is open.
  Cycle->TimerTick(false);
  EXPECT_TRUE(Cycle->Stopping());
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  EXPECT_EQ(Host.Alerts, 0);
  EXPECT_TRUE(Cycle->ScanPending());
  // The next tick with a ready adapter starts the scan again; with the
  // settings dialog open it waits.
  Cycle->TimerTick(true);
  EXPECT_FALSE(Cycle->IsScanning());
  Cycle->TimerTick(false);
  EXPECT_TRUE(Cycle->IsScanning());
  // Starting the scan uses up the pending mark, so later ticks do not start another one for the
  // same change.
  EXPECT_FALSE(Cycle->ScanPending());
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 20000));
  // The full 254 hosts of the new subnet: the count starts anew and does not include addresses of
  // the stopped scan.
  EXPECT_EQ(Cycle->ProbedCount(), 254);
}

TEST_F(ScanCycle, StopNowAlertsWhatWasFoundAndSchedules)
{
  for (int i = 1; i <= 254; ++i)
    Answers["192.168.5." + std::to_string(i)] = {"00:19:99:00:01:01"};
  // Replaces the entry made by the loop, giving the gateway a MAC of its own.
  Answers["192.168.5.1"] = {"00:19:99:00:00:01"};
  Cycle->Settings.GenMaxThreads = 1;
  Cycle->Settings.GenRescanFreq = 30;
  Cycle->UpdateAdapterState();
  ASSERT_TRUE(Cycle->StartScan(false));
  Cycle->StopScan();
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  EXPECT_EQ(Cycle->ProbedCount(), 1);
  EXPECT_EQ(Host.Alerts, 0) << "the one device found is the gateway, known";
  EXPECT_TRUE(Cycle->HasSchedule());
  EXPECT_FALSE(Cycle->Stopping());
}

// Each row is a different mix of known mark and comment, all but the last under the rule's prefix.
// The rule fills in only what is missing: the known mark, the comment, or both.
TEST_F(ScanCycle, PrefixRulesMarkUnknownDevicesAndNeverOverwriteAComment)
{
  auto rule = std::make_unique<TPartialItem>();
  rule->ParseKey("00-19-99");
  rule->Info = "Lab gear";
  PartialList().AddAndSave(std::move(rule));
  const struct {
    const char* Mac;
    bool Known;
    const char* Info;
    bool KnownAfter;
    const char* InfoAfter;
  } cases[] = {
      {"00:19:99:00:00:01", false, "", true, "Lab gear"},
      {"00:19:99:00:00:02", false, "my note", true, "my note"},
      {"00:19:99:00:00:03", true, "Desk phone", true, "Desk phone"},
      {"00:19:99:00:00:04", true, " ", true, "Lab gear"},
      {"00:20:00:00:00:05", false, "", false, ""},
  };
  for (const auto& c : cases) {
    TDeviceItem& r = DeviceDict().FindOrAdd(M(c.Mac));
    r.Known = c.Known;
    r.Info = c.Info;
  }
  // Rows one, two and four change: the first gets mark and comment, the second only the mark, the
  // fourth only the comment. Row three has both already, and row five does not match the prefix.
  EXPECT_EQ(ApplyPrefixRulesToCatalog(), 3);
  TDeviceDict stored;
  stored.LoadFromDb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mac);
    const TDeviceItem* r = DeviceDict().Find(M(c.Mac));
    EXPECT_EQ(r->Known, c.KnownAfter);
    EXPECT_EQ(r->Info, c.InfoAfter);
    // Only records that became known are looked up in the database. The test itself saved none of
    // them, so finding them there shows that the call stored its changes.
    if (c.KnownAfter && !c.Known) {
      ASSERT_NE(stored.Find(M(c.Mac)), nullptr);
      EXPECT_EQ(stored.Find(M(c.Mac))->Info, c.InfoAfter);
    }
  }
  EXPECT_EQ(ApplyPrefixRulesToCatalog(), 0) << "a second time changes nothing";
}

} // namespace

TEST_F(ScanCycle, TheCommentsItGivesAreStoredInTheUsersLanguage)
{
  const struct {
    const char* Language;
    const char* Gateway;
    const char* Computer;
  } cases[] = {{"German", "Internet-Gateway", "Dieser Computer"},
               {"Japanese", "インターネット ゲートウェイ", "このコンピューター"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Language);
    Lang().SetLanguage(c.Language);
    // Together with the DELETE at the end of the loop this gives each language new records; a
    // comment left from the previous language would not count as missing.
    DeviceDict().Clear();
    Answers["192.168.5.1"] = {"00:50:56:00:00:01"}; // the gateway
    Answers["192.168.5.2"] = {"00:00:00:00:00:00"}; // the computer itself
    Scan();
    ASSERT_NE(DeviceDict().Find(M("00:50:56:00:00:01")), nullptr);
    ASSERT_NE(DeviceDict().Find(M("02:00:00:00:00:02")), nullptr);
    EXPECT_EQ(DeviceDict().Find(M("00:50:56:00:00:01"))->Info, c.Gateway);
    EXPECT_EQ(DeviceDict().Find(M("02:00:00:00:00:02"))->Info, c.Computer);
    // And so the database keeps them.
    TDeviceDict stored;
    stored.LoadFromDb();
    ASSERT_NE(stored.Find(M("02:00:00:00:00:02")), nullptr);
    EXPECT_EQ(stored.Find(M("02:00:00:00:00:02"))->Info, c.Computer);
    Database().Exec("DELETE FROM DEVICE");
  }
  Lang().SetLanguage("English");
}

// A comment the program gave in another language is put in the current one
// without the program reading the other languages into memory.
TEST_F(ScanCycle, AutomaticCommentsOfAnyLanguageTakeTheCurrentOneWithOnlyItsSectionRead)
{
  TLanguage lang;
  lang.SetLanguage("Japanese");
  TLanguage& before = Lang();
  // Makes the local object the one that Lang() returns, so that its count of sections read can be
  // watched on its own.
  InstallLang(&lang);
  // Declared after lang, so it runs before lang is destroyed, also when a failed ASSERT leaves the
  // test early. Otherwise Lang() would refer to a dead object.
  TScopeExit restore{[&] { InstallLang(&before); }};
  // Taken after the language was set, so the section of the current language is already in the
  // count.
  const size_t read = lang.SectionsRead();
  // A separate object, so that looking up the other languages does not raise the count of the one
  // under test.
  const TLanguage other; // where the test finds the other languages' texts
  const struct {
    const char* Mac;
    const char* Section;
    const char* Key;
    const char* Stored; // when there is no key
    const char* After;
  } cases[] = {
      {"02:00:00:00:00:01", "German", "Internet gateway", "", "インターネット ゲートウェイ"},
      {"02:00:00:00:00:02", "French", "This computer", "", "このコンピューター"},
      {"02:00:00:00:00:03", "English", "Locally administered address", "", "ローカル管理アドレス"},
      {"02:00:00:00:00:04", "Japanese", "This computer", "", "このコンピューター"},
      {"02:00:00:00:00:05", "", "", "My laptop", "My laptop"},
      {"02:00:00:00:00:06", "", "", "", ""},
  };
  for (const auto& c : cases) {
    TDeviceItem& rec = DeviceDict().FindOrAdd(M(c.Mac));
    // A row with a section stores the text that this language has for the key; a row without one
    // stores its literal text.
    rec.Info = *c.Section ? *other.FindIn(c.Section, c.Key) : c.Stored;
    Database().SaveDevice(rec);
  }
  // The German, French and English texts change. The Japanese one is already in the current
  // language, and the user's own text and the empty comment are not the program's.
  EXPECT_EQ(RelabelAutomaticComments(), 3);
  EXPECT_EQ(lang.SectionsRead(), read) << "no other section read";
  TDeviceDict stored;
  stored.LoadFromDb();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mac);
    EXPECT_EQ(DeviceDict().Find(M(c.Mac))->Info, c.After);
    ASSERT_NE(stored.Find(M(c.Mac)), nullptr);
    EXPECT_EQ(stored.Find(M(c.Mac))->Info, c.After);
  }
  EXPECT_EQ(RelabelAutomaticComments(), 0) << "a second time changes nothing";
}

// In each case the first scan follows RefillAfterRestart and must stay quiet, while the second is
// an ordinary one and must alert about the same device, which is still unknown.
TEST_F(ScanCycle, TheScanAfterARestartRefillsTheListWithoutAlertsAndKeepsTheSchedule)
{
  Answers["192.168.5.9"] = {"00:19:99:00:00:09"}; // not known
  Cycle->Settings.GenRescanFreq = 30;
  const struct {
    const char* What;
    double ScheduledIn; // days from now; 0: no schedule
    bool Kept;
  } cases[] = {
      {"a schedule ahead stays", 20.0 / (24 * 60), true},
      {"a schedule that has passed is made anew", -1.0 / (24 * 60), false},
      {"without a schedule one is made", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Alerts are counted over the whole test, so the count starts again for each row.
    Host.Alerts = 0;
    // A value of 0 stands for no schedule and is passed on as it is, not added to the current
    // time.
    const TDateTime scheduled = c.ScheduledIn == 0 ? 0 : Now() + c.ScheduledIn;
    Cycle->Settings.GenNextRescan = scheduled;
    Cycle->RefillAfterRestart();
    Scan();
    EXPECT_GE(Cycle->Rows().size(), 1u) << "the list is filled again";
    EXPECT_EQ(Host.Alerts, 0) << "alerted before the restart";
    // A schedule still ahead must stay exactly as it was. A new one lies 30 minutes ahead of the
    // scan, and checking for more than 29 leaves a minute for the time the test takes.
    if (c.Kept)
      EXPECT_DOUBLE_EQ(Cycle->Settings.GenNextRescan, scheduled);
    else
      EXPECT_GT(Cycle->Settings.GenNextRescan, Now() + 29.0 / (24 * 60));
    // The scans after it alert and schedule as ever.
    Scan();
    // Exactly one: the quiet refill added nothing, and the effect of RefillAfterRestart ended with
    // the scan that used it.
    EXPECT_EQ(Host.Alerts, 1);
  }
}
