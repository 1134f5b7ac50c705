// The status line of the main window over the headless scan cycle (the
// scan cycle's own fixture).
#include "Base/Base.Text.h"
#include "Core/Core.Lang.h"
#include "GUI/GUI.ScanCycle.h"
#include "GUI/GUI.StatusLine.h"

#include "GUIModel/ScanCycleFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace scancycletest;

namespace {

// A /15 holds 2^17 = 131072 addresses, 131070 without the network and the broadcast address, which
// is over the 65535 of the refusal text. The same refusal is tried as an automatic start (true)
// and as a manual one (false), which differ in whether the host shows a box.
TEST_F(ScanCycle, ASubnetBeyondTheCapIsRefusedWithAStatusMessage)
{
  AdapterAddr = "10.0.0.2";
  Prefix = 15; // 131,070 hosts
  Cycle->Settings.GenRescanFreq = 30;
  Cycle->UpdateAdapterState();
  EXPECT_FALSE(Cycle->StartScan(true));
  EXPECT_FALSE(Cycle->IsScanning());
  EXPECT_TRUE(Host.Errors.empty()) << "an automatic start shows no box";
  EXPECT_EQ(Cycle->RefusalText(), "The subnet of eth0 is too large to scan: 131070 addresses (at most 65535)");
  EXPECT_TRUE(Cycle->HasSchedule()) << "the timer does not retry at once";
  EXPECT_FALSE(Cycle->IsScanDue());
  // The icon lookup returns nothing here, so the state part holds the refusal text alone and can
  // be compared with it whole.
  const TStatusLine line = BuildStatusLine(
      *Cycle, [](const std::string&) { return std::string(); }, Now());
  EXPECT_EQ(line.Parts[ssState].Html, HtmlEscape(Cycle->RefusalText()));
  // The manual start does show a box. That the count is exactly one also confirms that the
  // automatic start before it added none.
  EXPECT_FALSE(Cycle->StartScan(false));
  ASSERT_EQ(Host.Errors.size(), 1u);
}

// One Cycle is led through its states, each step building on the settings left by the one before,
// so the blocks cannot be reordered freely.
TEST_F(ScanCycle, StatusLineHtmlPerState)
{
  const auto svg = [](const std::string& name) { return "<svg " + name + "/>"; };
  const std::string tail =
      "<span id=\"known\" class=\"item dot\"><svg STATUS_KNOWN_SVG/><span>Known devices: 0</span></span>"
      "<span id=\"unknown\" class=\"item dot\"><svg STATUS_UNKNOWN_SVG/><span>Unknown devices: 0</span></span>"
      "<span id=\"grow\" class=\"grow\"></span>";
  // No adapter of that name.
  AdapterAddr.clear();
  // The angle brackets must come out escaped in the HTML but unchanged in the hint, which is plain
  // text.
  Cycle->Settings.GenIfName = "wlan<1>";
  Cycle->UpdateAdapterState();
  TStatusLine line = BuildStatusLine(*Cycle, svg, Now());
  EXPECT_EQ(StatusLineBody(line),
            "<div class=\"line\"><span id=\"state\" class=\"chip\">Idle</span>" + tail +
                "<span id=\"next\" class=\"item hide\"><svg STATUS_CLOCK_SVG/></span>"
                "<span id=\"adapter\" class=\"item end bad\"><svg STATUS_NO_ADAPTER_SVG/><span><a "
                "href=\"mrv:settings\">wlan&lt;1&gt;</a></span></span></div>");
  EXPECT_EQ(line.Hint, "The selected network adapter is unavailable: wlan<1>");

  // Ready, scheduled in 90 minutes.
  AdapterAddr = "192.168.5.2";
  // The fixture lists only eth0, and only while AdapterAddr is set, so both must be back before
  // UpdateAdapterState can find the adapter.
  Cycle->Settings.GenIfName = "eth0";
  Cycle->UpdateAdapterState();
  const TDateTime now = Now();
  // Times count in days, so 90 minutes are 90 / 1440 = 0.0625. The builder gets the same "now",
  // which keeps the remaining time at 1h 30m however slowly the test runs.
  Cycle->Settings.GenNextRescan = now + 90.0 / (24 * 60);
  line = BuildStatusLine(*Cycle, svg, now);
  EXPECT_EQ(StatusLineBody(line), "<div class=\"line\"><span id=\"state\" class=\"chip\">Idle</span>" + tail +
                                      "<span id=\"next\" class=\"item\"><svg STATUS_CLOCK_SVG/><span>Next scan in 1h "
                                      "30m</span></span><span id=\"adapter\" class=\"item end\"><svg "
                                      "STATUS_ADAPTER_SVG/><span>eth0</span></span></div>");
  EXPECT_EQ(line.Hint, "");
  // An interval of 0 must win over GenNextRescan, which still holds the time set above.
  Cycle->Settings.GenRescanFreq = 0;
  EXPECT_EQ(BuildStatusLine(*Cycle, svg, now).Parts[ssNext].Html, "<svg STATUS_CLOCK_SVG/><span>Not scheduled</span>");

  // Scanning, then stopping.
  Cycle->Settings.GenMaxThreads = 2;
  // With two workers for 254 addresses, addresses should still be waiting when StopScan comes,
  // which the count at the end relies on.
  ASSERT_TRUE(Cycle->StartScan(false));
  line = BuildStatusLine(*Cycle, svg, now);
  EXPECT_EQ(line.Parts[ssState].CssClass, "chip scan");
  // rfind from position 0 tests for a prefix; what follows depends on the scan's progress and is
  // left open.
  EXPECT_EQ(line.Parts[ssState].Html.rfind("<svg STATUS_SCAN_SVG/>Scanning the network: ", 0), 0u);
  EXPECT_EQ(line.Parts[ssNext].CssClass, "item hide");
  Cycle->StopScan();
  line = BuildStatusLine(*Cycle, svg, now);
  // The scan may be over by the time StopScan returns, so the stopping chip is checked only while
  // it still runs.
  if (Cycle->IsScanning()) {
    EXPECT_EQ(line.Parts[ssState].CssClass, "chip stop");
    EXPECT_EQ(line.Parts[ssState].Html, "<svg STATUS_STOP_SVG/>Stopping scan...");
  }
  ASSERT_TRUE(Queue.PumpUntil([&] { return !Cycle->IsScanning(); }, 5000));
  EXPECT_LT(Cycle->ProbedCount(), 254) << "a stopped scan takes no more addresses";
}

// The delay is rounded up to whole minutes and never falls below one: 3m 20s gives 4m, and a time
// five minutes past gives 1m. Rounding comes before the split into hours, so 59.5 minutes become
// 60 and read 1h; zero minutes are left out, as in 2h.
TEST(StatusLine, NextScanDelayText)
{
  Lang().SetLanguage("English");
  const double minute = 1.0 / (24 * 60);
  const struct {
    double Minutes;
    const char* Text;
  } cases[] = {{3 + 20 / 60.0, "4m"}, {0.5, "1m"}, {-5, "1m"}, {120, "2h"}, {90, "1h 30m"}, {59.5, "1h"}, {1, "1m"}};
  const TDateTime now = 46000.5;
  for (const auto& c : cases)
    EXPECT_EQ(NextScanDelayText(now + c.Minutes * minute, now), c.Text) << c.Minutes;
}

} // namespace

TEST_F(ScanCycle, ASoundThatDoesNotPlaySaysSoOnce)
{
  const std::string wave = Dir + "/bell.wav";
  mrvtest::WriteFile(wave, "RIFF");
  Answers["192.168.5.9"] = {"00:19:99:00:00:09"}; // not known
  bool plays = true;
  Cycle->PlaySound = [&](const std::string&) { return plays; };
  // The order of the rows matters: the third repeats the second's failing file to show that it is
  // not reported again. In the last row the player would succeed, so the note can only come from
  // the missing file.
  const struct {
    const char* What;
    std::string File;
    bool Plays;
    bool Told;
  } cases[] = {
      {"a sound that plays", wave, true, false},
      {"a file that does not play", wave, false, true},
      {"the same again is not told twice", wave, false, false},
      {"a file that is not there", Dir + "/gone.wav", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Takes out the notes of the previous row until an empty one comes back; a leftover would be
    // counted as this row's.
    while (!Cycle->TakeStatusNote().Text.empty()) {
    }
    Cycle->Settings.GenSoundAlert = c.File;
    plays = c.Plays;
    Scan();
    // Must be an ASSERT, since the note is read by index below.
    ASSERT_EQ(Cycle->StatusNotes().size(), c.Told ? 1u : 0u);
    if (c.Told) {
      EXPECT_EQ(Cycle->StatusNotes()[0].Text, "The alert sound could not be played: " + c.File);
      const TStatusLine line = BuildStatusLine(
          *Cycle, [](const std::string&) { return std::string(); }, Now());
      // While a note is waiting, the stretch in the middle of the line becomes the link to it.
      EXPECT_EQ(line.Parts[ssGrow].Href, "mrv:note");
    }
  }
}
