#include "OSUtil/OSUtil.Linux.h"

#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using TEnvVar = mrvtest::TScopedEnv;

// A desktop whose settings answer from a table: "gdbus:<key>" and
// "gsettings:<schema> <key>".
struct TFakeDesktop {
  // A key that is missing here counts as a command that failed, so an empty table is a desktop
  // where neither tool answers.
  std::map<std::string, std::string> Answers;
  // Records the keys in the order they were asked, including those without an answer, so a test
  // can check which questions were put and how often.
  std::vector<std::string> Asked;
  // The returned function keeps a pointer to this object, so the desktop must outlive each
  // TPlatformOSUtil that uses it; the tests therefore declare it first.
  TCommandRunner Runner()
  {
    return [this](const std::vector<std::string>& argv, std::string& out) {
      std::string key;
      // A gdbus call is told apart by its last argument alone, the setting's key. For gsettings,
      // argv[1] is passed over and argv[2] and argv[3] form "schema key".
      if (argv[0] == "gdbus")
        key = "gdbus:" + argv.back();
      else if (argv[0] == "gsettings")
        key = "gsettings:" + argv[2] + " " + argv[3];
      Asked.push_back(key);
      auto it = Answers.find(key);
      // On failure the output string is left as the caller passed it.
      if (it == Answers.end())
        return false;
      out = it->second;
      return true;
    };
  }
};

// Builds a WAV file of silence with a 44-byte header. One channel, 16 bits and 100 frames give 200
// data bytes, a RIFF size of 236 and 244 bytes in all. Unusual arguments are written as given,
// which is how the invalid files are made.
std::string WaveBytes(uint16_t channels, uint32_t rate, uint16_t bits, size_t frames, uint16_t format = 1)
{
  // RIFF numbers are little-endian; shifting the bytes out one by one gives that order on any
  // host.
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // The multiplication comes before the division, so 10 mono frames of 12 bits give 15 bytes
  // rather than 10.
  const uint32_t data = static_cast<uint32_t>(frames * channels * bits / 8);
  std::string fmt = le16(format) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                    le16(static_cast<uint16_t>(channels * bits / 8)) + le16(bits);
  // The RIFF size counts what follows it: "WAVE" (4), the fmt header (8) and body (16), the data
  // header (8) and the samples.
  return "RIFF" + le32(4 + 8 + 16 + 8 + data) + "WAVE" + "fmt " + le32(16) + fmt + "data" + le32(data) +
         std::string(data, '\0');
}

} // namespace

TEST(OSColour, WorkedValues)
{
  // Black is raised to a mid grey when going towards light and white is lowered when going towards
  // dark, while the opposite pairs come back unchanged. 0x0078D4 stays as it is in both
  // directions.
  struct Case {
    TColorRGB in;
    bool towardsLight;
    TColorRGB out;
  } cases[] = {{0xFFFFFF, true, 0xFFFFFF}, {0xFFFFFF, false, 0x858585}, {0x000000, true, 0x7A7A7A},
               {0x0078D4, true, 0x0078D4}, {0x0078D4, false, 0x0078D4}, {0x000000, false, 0x000000}};
  for (const auto& c : cases)
    EXPECT_EQ(AdjustForContrast(c.in, c.towardsLight), c.out) << std::hex << c.in << " " << c.towardsLight;
  // The ratio is (lighter + 0.05) / (darker + 0.05). 0x2B2B2B has a luminance of about 0.0242, so
  // white against it gives 1.05 / 0.0742, about 14.16; against black it is 1.05 / 0.05 = 21.
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x2B2B2B), 14.16, 0.01);
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);
  // The channel weights add up to 1, so a grey's luminance is its linearised channel: 128/255 =
  // 0.502 becomes about 0.216, not 0.5.
  EXPECT_NEAR(RelativeLuminance(0x808080), 0.2158605, 1e-6);
  // The top byte of the argument is dropped. Dark and Light equal the base here, in agreement with
  // the two 0x0078D4 rows of the table above.
  const TAccentPalette p = MakeAccentPalette(0xFF0078D4, asDefault);
  EXPECT_EQ(p.Base, 0x0078D4u);
  EXPECT_EQ(p.Dark, 0x0078D4u);
  EXPECT_EQ(p.Light, 0x0078D4u);
  // A grey has no saturation, so the conversion back rests on the lightness alone and must still
  // hit the exact byte. 0x7F7F7F and 0x808080 lie just below and just above a lightness of one
  // half.
  for (TColorRGB grey : {0x000000u, 0x7F7F7Fu, 0x808080u, 0xC0C0C0u, 0xFFFFFFu})
    EXPECT_EQ(HslToRgb(RgbToHsl(grey)), grey);
  // Saturated colours survive the round trip too.
  for (TColorRGB c : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0x3584E4u, 0xE62D42u})
    EXPECT_EQ(HslToRgb(RgbToHsl(c)), c) << std::hex << c;
  const THsl red = RgbToHsl(0xFF0000);
  EXPECT_DOUBLE_EQ(red.H, 0);
  EXPECT_DOUBLE_EQ(red.S, 1);
  EXPECT_FLOAT_EQ(red.L, 0.5f);
  EXPECT_EQ(ColorToHtml(0x0078D4), "#0078d4");
  EXPECT_EQ(AccentSourceName(asPortal), "portal");
  EXPECT_EQ(AccentSourceName(asDefault), "default");
  // A number without a source gives an empty name instead of an error.
  EXPECT_EQ(AccentSourceName(11), "");
}

TEST(OSDesktop, AccentPaletteSources)
{
  // Pointing XDG_CONFIG_HOME at a temporary directory keeps the settings of the user who runs the
  // tests out of the results.
  const std::string dir = mrvtest::TempDir();
  TEnvVar cfg("XDG_CONFIG_HOME", dir.c_str());
  // The rows follow the order of the sources: high contrast ends the search, then come the portal,
  // GNOME's settings, kdeglobals and the default. A source with an unusable value is passed over,
  // as with the portal's -1.0 triple or KDE's 999. The portal's fractions are scaled by 255:
  // 0.2078 gives 53 (0x35), 0.5176 gives 132 (0x84) and 0.8941 gives 228 (0xE4).
  struct Case {
    std::map<std::string, std::string> answers;
    std::string kdeglobals;
    // True just when a desktop source supplied the colour. With high contrast or the default the
    // call returns false, yet the palette is still filled in.
    bool result;
    uint8_t source;
    TColorRGB base;
    // The first log line tells the high-contrast finding and the last one the deciding source;
    // with high contrast on, both are the same text.
    std::string firstLog, lastLog;
  } cases[] = {
      {{{"gdbus:contrast", "(<<uint32 1>>,)"}},
       "",
       false,
       asHighContrast,
       DefaultAccentColor,
       "high-contrast: on",
       "high-contrast: on"},
      {{{"gsettings:org.gnome.desktop.a11y.interface high-contrast", "true\n"}},
       "",
       false,
       asHighContrast,
       DefaultAccentColor,
       "high-contrast: on",
       "high-contrast: on"},
      {{{"gdbus:accent-color", "(<<(0.20784313976764679, 0.51764705882352946, 0.89411764705882357)>>,)"}},
       "",
       true,
       asPortal,
       0x3584E4,
       "high-contrast: off",
       "portal: #3584e4"},
      {{{"gdbus:accent-color", "(<<(-1.0, -1.0, -1.0)>>,)"},
        {"gsettings:org.gnome.desktop.interface accent-color", "'teal'\n"}},
       "",
       true,
       asGnomeSettings,
       0x2190A4,
       "high-contrast: off",
       "gnome-settings: teal (#2190a4)"},
      {{},
       "[General]\nAccentColor=61,174,233\n",
       true,
       asKdeGlobals,
       0x3DAEE9,
       "high-contrast: off",
       "kde-globals: #3daee9"},
      {{},
       "[General]\nAccentColor=999,0,0\n",
       false,
       asDefault,
       DefaultAccentColor,
       "high-contrast: off",
       "default: #0078d4"},
      {{}, "", false, asDefault, DefaultAccentColor, "high-contrast: off", "default: #0078d4"},
  };
  for (const auto& c : cases) {
    // Written even when the text is empty, so that the colour of the previous row does not stay
    // behind.
    mrvtest::WriteFile(dir + "/kdeglobals", c.kdeglobals);
    TFakeDesktop desk;
    desk.Answers = c.answers;
    TPlatformOSUtil os;
    os.RunCommand = desk.Runner();
    TAccentPalette p;
    std::vector<std::string> log;
    EXPECT_EQ(os.GetAccentPalette(p, &log), c.result) << c.lastLog;
    EXPECT_EQ(p.Source, c.source) << c.lastLog;
    EXPECT_EQ(p.Base, c.base) << c.lastLog;
    // front() and back() are undefined on an empty vector, so the test has to stop here if nothing
    // was logged.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), c.firstLog);
    EXPECT_EQ(log.back(), c.lastLog);
    EXPECT_TRUE(os.GetAccentPalette(p, nullptr) == c.result); // no log wanted
  }
}

TEST(OSDesktop, DarkThemeSources)
{
  const std::string dir = mrvtest::TempDir();
  TEnvVar cfg("XDG_CONFIG_HOME", dir.c_str());
  mkdir((dir + "/gtk-3.0").c_str(), 0700);
  // The portal's 1 means dark and 2 means light, and either one settles the question; 0 passes it
  // on to gsettings. After that come kdeglobals and the GTK sources. The "prefer-light" row shows
  // gsettings overruling GTK_THEME, and the BreezeClassic row shows a light KDE scheme overruling
  // GTK's dark preference. With no source at all the theme is light.
  struct Case {
    std::map<std::string, std::string> answers;
    std::string kde, gtk;
    // Null stands for a run without GTK_THEME, so that a value from the tester's own session
    // cannot decide a row.
    const char* gtkThemeEnv;
    bool dark;
  } cases[] = {
      {{{"gdbus:color-scheme", "(<<uint32 1>>,)"}}, "", "", nullptr, true},
      {{{"gdbus:color-scheme", "(<<uint32 2>>,)"},
        {"gsettings:org.gnome.desktop.interface color-scheme", "'prefer-dark'"}},
       "",
       "",
       nullptr,
       false},
      {{{"gdbus:color-scheme", "(<<uint32 0>>,)"},
        {"gsettings:org.gnome.desktop.interface color-scheme", "'prefer-dark'"}},
       "",
       "",
       nullptr,
       true},
      {{{"gsettings:org.gnome.desktop.interface color-scheme", "'prefer-light'"}}, "", "", "Adwaita:dark", false},
      {{}, "[General]\nColorScheme=BreezeDark\n", "", nullptr, true},
      {{},
       "[General]\nColorScheme=BreezeClassic\n",
       "[Settings]\ngtk-application-prefer-dark-theme=1\n",
       nullptr,
       false},
      {{}, "", "[Settings]\ngtk-application-prefer-dark-theme=true\n", nullptr, true},
      {{}, "", "[Settings]\ngtk-theme-name=Adwaita-dark\n", nullptr, true},
      {{}, "", "", "Adwaita:dark", true},
      {{}, "", "", nullptr, false},
  };
  for (const auto& c : cases) {
    mrvtest::WriteFile(dir + "/kdeglobals", c.kde);
    mrvtest::WriteFile(dir + "/gtk-3.0/settings.ini", c.gtk);
    TEnvVar theme("GTK_THEME", c.gtkThemeEnv);
    TFakeDesktop desk;
    desk.Answers = c.answers;
    TPlatformOSUtil os;
    os.RunCommand = desk.Runner();
    EXPECT_EQ(os.IsDarkTheme(), c.dark) << c.kde << c.gtk;
    EXPECT_EQ(os.IsWindowColorDark(), c.dark);
  }
}

TEST(OSDesktop, DarkThemeAskedAheadIsTakenOnce)
{
  const std::string dir = mrvtest::TempDir();
  TEnvVar cfg("XDG_CONFIG_HOME", dir.c_str());
  TEnvVar theme("GTK_THEME", nullptr);
  TFakeDesktop desk;
  desk.Answers = {{"gdbus:color-scheme", "(<<uint32 1>>,)"}};
  // Written on whichever thread runs the command. Reading it is in order only after IsDarkTheme
  // has returned, because by then the answer asked ahead has been collected.
  std::thread::id askedOn;
  const TCommandRunner runner = desk.Runner();
  TPlatformOSUtil os;
  os.RunCommand = [&](const std::vector<std::string>& argv, std::string& out) {
    askedOn = std::this_thread::get_id();
    return runner(argv, out);
  };
  os.PrepareDarkTheme();
  os.PrepareDarkTheme(); // once asked, not twice
  EXPECT_TRUE(os.IsDarkTheme());
  // Checked after IsDarkTheme, since the background thread may still be adding to the list before
  // that. One entry also shows that a portal answer of 1 leads to no gsettings question.
  EXPECT_EQ(desk.Asked, std::vector<std::string>{"gdbus:color-scheme"});
  EXPECT_NE(askedOn, std::this_thread::get_id());
  // Later questions are asked afresh: the desktop's choice may change.
  desk.Answers = {{"gdbus:color-scheme", "(<<uint32 2>>,)"}};
  // The prepared answer was used up by the first call; had it been kept, this would still say
  // dark.
  EXPECT_FALSE(os.IsDarkTheme());
  EXPECT_EQ(desk.Asked.size(), 2u);
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  // An answer asked ahead that nobody takes is waited for at the end.
  TPlatformOSUtil other;
  // The plain runner is used here, not the wrapper above, so the background thread does not touch
  // askedOn. It does use desk, which was declared earlier and so is destroyed after this object.
  other.RunCommand = runner;
  other.PrepareDarkTheme();
}

TEST(OSDesktop, SessionBusFromTheEnvironment)
{
  const std::string dir = mrvtest::TempDir();
  TEnvVar runtime("XDG_RUNTIME_DIR", dir.c_str());
  // A display alone counts as a session bus, so the one of the machine running the test has to be
  // hidden before the negative checks.
  TEnvVar display("DISPLAY", nullptr);
  {
    TEnvVar bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    EXPECT_FALSE(HasSessionBus());
    mrvtest::WriteFile(dir + "/bus", ""); // a file is no bus
    EXPECT_FALSE(HasSessionBus());
    TEnvVar x("DISPLAY", ":5");
    EXPECT_TRUE(HasSessionBus());
  }
  // The address is taken at its word: the socket it names does not exist, and the answer is still
  // yes.
  TEnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
  EXPECT_TRUE(HasSessionBus());
}

TEST(OSDesktop, ThemeFilesThatAreNoFilesAreNotRead)
{
  const std::string dir = mrvtest::TempDir();
  TEnvVar cfg("XDG_CONFIG_HOME", dir.c_str());
  TEnvVar theme("GTK_THEME", nullptr);
  mkdir((dir + "/gtk-3.0").c_str(), 0700);
  // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never reaches an end.
  // Code that read either one would hang this test rather than fail an expectation.
  ASSERT_EQ(mkfifo((dir + "/kdeglobals").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/gtk-3.0/settings.ini").c_str()), 0);
  // The empty answer table makes the command sources fail, so the search does get as far as the
  // two files.
  TFakeDesktop desk;
  TPlatformOSUtil os;
  os.RunCommand = desk.Runner();
  EXPECT_FALSE(os.IsDarkTheme()); // returns, having read neither
}

TEST(OSFolders, XdgDirectoriesAndAppDataPath)
{
  const std::string dir = mrvtest::TempDir();
  {
    // The trailing slash must not survive, or the joined paths below would contain a double one.
    TEnvVar data("XDG_DATA_HOME", (dir + "/data/").c_str());
    TPlatformOSUtil os;
    EXPECT_EQ(os.GetAppDataDir(), dir + "/data");
    // The directory did not exist before: GetAppDataDir creates it, open to its owner alone.
    struct stat st;
    ASSERT_EQ(stat((dir + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(GetAppDataPath("Corvanel", "Mirevane"), dir + "/data/Corvanel/Mirevane");
    // An empty part is left out together with its separator.
    EXPECT_EQ(GetAppDataPath("", "Mirevane"), dir + "/data/Mirevane");
    EXPECT_EQ(GetAppDataPath("", ""), dir + "/data");
  }
  {
    // The XDG rules have relative paths ignored, so the result falls back to .local/share under
    // HOME.
    TEnvVar data("XDG_DATA_HOME", "relative/ignored");
    TEnvVar home("HOME", dir.c_str());
    TPlatformOSUtil os;
    EXPECT_EQ(os.GetAppDataDir(), dir + "/.local/share");
  }
  TPlatformOSUtil os;
  EXPECT_TRUE(os.IsDirWritable(dir));
  EXPECT_FALSE(os.IsDirWritable(dir + "/missing"));
  uint64_t freeBytes = 0, total = 0;
  EXPECT_TRUE(os.GetDiskFree(dir, freeBytes, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(freeBytes, total);
  // The odd start value shows that a failing call leaves the free-space output untouched.
  uint64_t f2 = 7, t2 = 9;
  EXPECT_FALSE(os.GetDiskFree(dir + "/missing", f2, t2));
  EXPECT_EQ(f2, 7u);
  uint64_t avail = 0, mem = 0;
  EXPECT_TRUE(os.GetMemoryStatus(avail, mem));
  EXPECT_GT(mem, avail);
  mrvtest::WriteFile(dir + "/f.txt", "12345");
  TDateTime created, modified;
  int64_t size = 0;
  ASSERT_TRUE(os.GetFileTimes(dir + "/f.txt", created, modified, size));
  EXPECT_EQ(size, 5);
  // A TDateTime counts days, so 1/1440 allows one minute between writing the file and this check.
  EXPECT_NEAR(modified, Now(), 1.0 / 1440);
  EXPECT_FALSE(os.GetFileTimes(dir + "/missing", created, modified, size));
  EXPECT_FALSE(os.GetUserName().empty());
  const std::string host = os.GetComputerName();
  EXPECT_FALSE(host.empty());
  EXPECT_LE(host.size(), 15u);
  EXPECT_EQ(os.IsAdmin(), geteuid() == 0);
}

TEST(OSText, ExpandEnvVarsAndFirstDayOfWeek)
{
  TEnvVar a("MRV_TEST_A", "alpha");
  TEnvVar b("MRV_TEST_B", nullptr);
  TPlatformOSUtil os;
  // A name that is not set stays in the text with its percent signs. The closing sign of a failed
  // reference may open the next one: in "100% sure %MRV_TEST_A%" the name " sure " is unknown, so
  // its second sign starts the real reference. In the same way "50%%MRV_TEST_A%" keeps one sign
  // and expands the rest to "50%alpha".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"no references", "no references"},
               {"%MRV_TEST_A%", "alpha"},
               {"x%MRV_TEST_A%y%MRV_TEST_A%", "xalphayalpha"},
               {"%MRV_TEST_B%", "%MRV_TEST_B%"},
               {"100% sure %MRV_TEST_A%", "100% sure alpha"},
               {"50%%MRV_TEST_A%", "50%alpha"},
               {"%", "%"},
               {"%%", "%%"}};
  for (const auto& c : cases)
    EXPECT_EQ(os.ExpandEnvVars(c.in), c.out) << c.in;

  struct Day {
    const char* locale;
    // Days are numbered from Monday = 1 to Sunday = 7, so the 6 for Egypt is Saturday.
    int first;
  } days[] = {{"en_US.UTF-8", 7}, {"de_DE.UTF-8", 1}, {"en_GB.UTF-8", 1}, {"ar_EG.UTF-8", 6}, {"C", 7}};
  for (const auto& d : days) {
    // This only probes whether the locale is installed. An unknown name yields 1, as the last
    // check shows, so without the probe a missing locale could pass for a Monday one.
    locale_t loc = newlocale(LC_TIME_MASK, d.locale, static_cast<locale_t>(0));
    MRV_REQUIRE(loc != static_cast<locale_t>(0), std::string("the locale ") + d.locale + " (locales-all)");
    freelocale(loc);
    EXPECT_EQ(TPlatformOSUtil::FirstDayOfWeekOf(d.locale), d.first) << d.locale;
  }
  EXPECT_EQ(TPlatformOSUtil::FirstDayOfWeekOf("xx_NOPE"), 1);
}

TEST(OSOpen, DocumentsGoToXdgOpenAsOneArgument)
{
  const std::string dir = mrvtest::TempDir();
  const std::string log = dir + "/args.txt";
  // One write per call, so that the three calls running at once cannot
  // interleave their lines.
  mrvtest::WriteFile(dir + "/xdg-open", "#!/bin/sh\nline=''\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                                        "printf '%s\\n' \"$line\" >> '" +
                                            log + "'\n");
  chmod((dir + "/xdg-open").c_str(), 0755);
  // The fake comes first in the search path and so hides a real xdg-open; a missing PATH is
  // treated as empty.
  const std::string path = dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  TEnvVar p("PATH", path.c_str());
  TPlatformOSUtil os;
  // A shell would split this at the space, cut it at the "&" and run "$(id)". The script puts each
  // argument in brackets, so a split would show up as "[..][..]".
  ASSERT_TRUE(os.OpenDocument("https://example.invalid/a b?x=1&y=$(id)"));
  ASSERT_TRUE(os.OpenDocument("file name; rm -rf x"));
  // The folder that holds the file is opened, not the file: the log is expected to contain just
  // the directory.
  ASSERT_TRUE(os.ShowInExplorer(dir + "/some file.txt"));
  EXPECT_FALSE(os.OpenDocument(""));
  // The open calls return before the script has written its line, so the log is polled until three
  // lines are there or five seconds have passed. The lines are then looked up in no particular
  // order.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = mrvtest::ReadFile(log);
    if (std::count(text.begin(), text.end(), '\n') >= 3)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(text.find("[https://example.invalid/a b?x=1&y=$(id)]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[file name; rm -rf x]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[" + dir + "]\n"), std::string::npos) << text;
  // With no xdg-open to be found, the failure to start is reported by the call itself.
  TEnvVar none("PATH", "/nonexistent");
  EXPECT_FALSE(os.OpenDocument("x"));
}

TEST(OSRestart, ParametersAndRealExec)
{
  using V = std::vector<std::string>;
  // The parameter "/restart" is put in front, and an existing one is removed whatever its case, so
  // repeated restarts do not pile it up. "-restart" is an ordinary parameter and stays.
  EXPECT_EQ(TPlatformOSUtil::RestartParams({"scan", "/RESTART"}), (V{"/restart", "scan"}));
  EXPECT_EQ(TPlatformOSUtil::RestartParams({}), (V{"/restart"}));
  EXPECT_EQ(TPlatformOSUtil::RestartParams({"/home/u/My Files/x", "-restart"}),
            (V{"/restart", "/home/u/My Files/x", "-restart"}));

  // In a child: the test program restarts itself and the new image writes
  // the parameters it got.
  const char* stage = std::getenv("MRV_RESTART_STAGE");
  // Three process images pass through this test: the parent with no stage, the child with stage 1,
  // and the image the child turns into with stage 2. The stage is raised before Restart because
  // the environment is what carries it over.
  if (stage && std::string(stage) == "1") {
    setenv("MRV_RESTART_STAGE", "2", 1);
    OS().Restart();
    // Reached only if Restart comes back, that is, if it failed; the parent then sees 3 instead of
    // 0.
    _exit(3);
  }
  if (stage && std::string(stage) == "2") {
    std::string all;
    for (const auto& p : TPlatformOSUtil::CommandLineParams())
      all += "[" + p + "]";
    mrvtest::WriteFile(std::getenv("MRV_RESTART_OUT"), all);
    // Leaves at once, so the rest of the test is not run again in this image.
    _exit(0);
  }
  const std::string out = mrvtest::TempDir() + "/params.txt";
  TEnvVar s("MRV_RESTART_STAGE", "1");
  TEnvVar o("MRV_RESTART_OUT", out.c_str());
  // The filter keeps the child to this one test. It is itself a parameter that must survive the
  // restart, or the second image would run the whole suite.
  const int rc = mrvtest::Run({TPlatformOSUtil::ExecutablePath(), "--gtest_filter=OSRestart.ParametersAndRealExec",
                               "a b", "/RESTART", "\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(mrvtest::ReadFile(out),
            "[/restart][--gtest_filter=OSRestart.ParametersAndRealExec][a b][\xC3\xA9t\xC3\xA9]");
}

TEST(OSSound, WaveFilesAreCheckedBeforePlaying)
{
  // A file is accepted when its format can be played and at least some samples are present. Cut to
  // 60 bytes, it still holds the 44-byte header and 8 frames of 2 bytes, so it passes; cut to 30
  // bytes, it ends inside the fmt chunk and fails. The row with the data size 0xFFFFFFFF has no
  // fmt chunk and no samples.
  struct Case {
    std::string bytes;
    bool ok;
  } cases[] = {
      {WaveBytes(1, 8000, 16, 100), true},
      {WaveBytes(2, 44100, 8, 10), true},
      {WaveBytes(2, 48000, 24, 10), true},
      {WaveBytes(1, 8000, 32, 10, 3), true},
      {WaveBytes(1, 8000, 12, 10), false},
      {WaveBytes(0, 8000, 16, 10), false},
      {WaveBytes(1, 10, 16, 10), false},
      {WaveBytes(1, 8000, 16, 10, 2), false},
      {WaveBytes(1, 8000, 16, 0), false},
      {WaveBytes(1, 8000, 16, 100).substr(0, 30), false},
      {WaveBytes(1, 8000, 16, 100).substr(0, 60), true}, // cut inside the samples
      {"RIFF....WAVEdata\xFF\xFF\xFF\xFF", false},
      {"not a wave file at all", false},
      {"", false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    TWaveData w;
    EXPECT_EQ(ParseWave(cases[i].bytes, w), cases[i].ok) << i;
  }
}

namespace {
// Notes the file names instead of making a sound, so the test can see what PlaySoundFile passes
// on.
class TRecordingPlayer : public TSoundPlayer {
public:
  // Not owned: the list belongs to the test and must outlive the TPlatformOSUtil that owns this
  // player.
  std::vector<std::string>* Played;
  explicit TRecordingPlayer(std::vector<std::string>* played) : Played(played) {}
  bool Play(const std::string& f) override
  {
    Played->push_back(f);
    return true;
  }
  void Stop() override {}
};
} // namespace

TEST(OSSound, PlaysThroughTheInstalledPlayerAndAlsa)
{
  std::vector<std::string> played;
  TPlatformOSUtil os;
  os.SetSoundPlayer(std::make_unique<TRecordingPlayer>(&played));
  EXPECT_TRUE(os.PlaySoundFile("/x/alert.wav"));
  EXPECT_EQ(played, std::vector<std::string>{"/x/alert.wav"});

  // The ALSA player against ALSA's null device: a real WAV plays on the
  // player's thread to its end; a file that is not WAV does not start.
  const std::string dir = mrvtest::TempDir();
  // 800 frames at 8000 per second last a tenth of a second.
  mrvtest::WriteFile(dir + "/a.wav", WaveBytes(1, 8000, 16, 800));
  mrvtest::WriteFile(dir + "/bad.wav", "RIFF");
  TAlsaSoundPlayer alsa("null");
  EXPECT_FALSE(alsa.Play(dir + "/bad.wav"));
  EXPECT_FALSE(alsa.Play(dir + "/missing.wav"));
  ASSERT_TRUE(alsa.Play(dir + "/a.wav"));
  EXPECT_TRUE(alsa.Play(dir + "/a.wav")); // a new sound stops the one before
  alsa.Stop();
  // Once Stop has returned, the player no longer counts as playing.
  EXPECT_FALSE(alsa.Playing());
  // A device that cannot be opened is reported by Play itself, not later on the player's thread.
  TAlsaSoundPlayer nowhere("no-such-alsa-device");
  EXPECT_FALSE(nowhere.Play(dir + "/a.wav"));
  // Neither a FIFO nor a link to a device is read as a sound.
  ASSERT_EQ(mkfifo((dir + "/fifo.wav").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.wav").c_str()), 0);
  EXPECT_FALSE(alsa.Play(dir + "/fifo.wav"));
  EXPECT_FALSE(alsa.Play(dir + "/zero.wav"));
}
