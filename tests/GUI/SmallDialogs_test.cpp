// The prefix rule input and the about window's usage note.
#include "Core/Core.Lang.h"
#include "GUI/GUI.About.h"
#include "GUI/GUI.PartialEdit.h"

#include "Core/Core.Database.h"

#include "GuiApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLineEdit>

// The four accepted rows differ only in separator and case: colons, dashes, dots or none, in
// capitals or small letters. The refused ones are two octets, three zero octets, letters beyond F,
// and a comment that is empty or only blanks and tabs.
TEST(PrefixInput, ThreeOctetsAndAComment)
{
  const struct {
    const char* Prefix;
    const char* Comment;
    bool Ok;
  } cases[] = {
      {"AA:BB:CC", "printers", true}, {"AA-BB-CC", "x", true}, {"AABBCC", "x", true},
      {"aa.bb.cc", "x", true},        {"AA:BB", "x", false},   {"00:00:00", "x", false},
      {"GG:HH:II", "x", false},       {"AA:BB:CC", "", false}, {"AA:BB:CC", " \t ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidPrefixInput(c.Prefix, c.Comment), c.Ok) << c.Prefix << " / " << c.Comment;
}

TEST(GuiPrefixInput, CanAcceptRefusesWithTheMessage)
{
  GuiApp();
  Lang().SetLanguage("English");
  TfmPartialInput dialog;
  std::string error;
  dialog.OnError = [&](const std::string& e) { error = e; };
  // "AA:BB:CC" is 8 characters: six hex digits and two separators.
  EXPECT_EQ(dialog.edPartial->maxLength(), 8);
  dialog.edPartial->setText("AA:BB");
  dialog.edComment->setText("x");
  // accept goes into the first call true and into the second false, so CanAccept has to write the
  // flag both times, not only when it refuses.
  bool accept = true;
  dialog.CanAccept(accept);
  EXPECT_FALSE(accept);
  EXPECT_EQ(error, "Three octets of a MAC address and a comment are required");
  dialog.edPartial->setText("AA:BB:CC");
  dialog.CanAccept(accept);
  EXPECT_TRUE(accept);
}

TEST(AboutNote, UsageLines)
{
  Lang().SetLanguage("English");
  // Times count in days, so a minute is 1/1440. 90 minutes show as 1 whole hour, and 3000 minutes,
  // about 2.08 days, as 2 days.
  const TDateTime now = 46000.5, minute = 1.0 / 1440;
  const struct {
    int Devices;
    TDateTime Earliest, Latest;
    std::vector<std::string> Texts;
  } cases[] = {
      {0, 0, 0, {"Tracked 0 devices"}},
      {3,
       now - 0.2,
       now - 90 * minute,
       {"Tracked 3 devices", "Started watching your network today", "Last scan: 1 hour ago"}},
      {1,
       now - 10,
       now - 3000 * minute,
       {"Tracked 1 device", "Watched your network for 10 days", "Last scan: 2 days ago"}},
      {2, 0, now - 59 * minute, {"Tracked 2 devices", "Last scan: 59 minutes ago"}},
      {2, 0, now, {"Tracked 2 devices", "Last scan: just now"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& line : UsageNoteLines(c.Devices, c.Earliest, c.Latest, now))
      texts.push_back(line.Text);
    // Comparing whole vectors checks the order and number of lines too: an Earliest or Latest of 0
    // must drop its line.
    EXPECT_EQ(texts, c.Texts);
  }
  EXPECT_EQ(UsageNoteLines(2, 0, now, now).back().Icon, "STATUS_CLOCK_SVG");
}

TEST(GuiAbout, TheNoteOfAnEmptyDatabase)
{
  GuiApp();
  Lang().SetLanguage("English");
  const std::string dir = mrvtest::TempDir();
  // Both folders are redirected before the window is made, so the note counts an empty database.
  mrvtest::TScopedEnv config("XDG_CONFIG_HOME", (dir + "/config").c_str());
  mrvtest::TScopedEnv data("XDG_DATA_HOME", (dir + "/data").c_str());
  {
    TfmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Mirevane");
    const std::string& html = about.AboutHtml();
    EXPECT_NE(html.find("<div class=\"name\">Mirevane</div>"), std::string::npos);
    EXPECT_EQ(html.find("mrv:website"), std::string::npos) << "no address, no link";
    EXPECT_NE(html.find("<b>Since installation Mirevane has:</b>"), std::string::npos);
    EXPECT_NE(html.find("Tracked 0 devices"), std::string::npos);
    EXPECT_EQ(html.find("Last scan"), std::string::npos);
  }
  // The window is gone by now, and the redirected folders are still in force while the database
  // closes.
  DoneDatabase();
}
