/*
 * Checks the autostart entry that TAutoRunStatus writes, reads back and removes, using real files
 * in a temporary folder. The fixture points XDG_CONFIG_HOME at that folder, so it must be in place
 * before a test asks for the entry's path. The tests switch the entry on and off, put wrong
 * content or special files where it belongs, and pass program paths through EntryText and back
 * through ExecProgram. What IsEnabled reports thus depends on the file found at that moment.
 */
#include "Core/Core.AutoRun.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class AutoRunTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Dir = mrvtest::TempDir();
    Config = std::make_unique<mrvtest::TScopedEnv>("XDG_CONFIG_HOME", Dir.c_str());
    // The space in the folder name makes each test that uses Exe depend on correct quoting in the
    // Exec line.
    Exe = Dir + "/bin dir/Mirevane";
    mkdir((Dir + "/bin dir").c_str(), 0700);
    mrvtest::WriteFile(Exe, "#!/bin/sh\n");
    chmod(Exe.c_str(), 0755);
  }
  void TearDown() override { Config.reset(); }
  std::string Entry() const { return Dir + "/autostart/Mirevane.desktop"; }
  std::string Dir, Exe;
  std::unique_ptr<mrvtest::TScopedEnv> Config;
};

} // namespace

TEST_F(AutoRunTest, EnableOnceDisableAndTheEntryIsValid)
{
  TAutoRunStatus a(Exe);
  EXPECT_EQ(TAutoRunStatus::EntryPath(), Entry());
  EXPECT_FALSE(a.IsEnabled());
  a.SetEnabled(true);
  EXPECT_TRUE(a.IsEnabled());
  struct stat st1, st2;
  ASSERT_EQ(stat(Entry().c_str(), &st1), 0);
  a.SetEnabled(true); // already right: written once
  ASSERT_EQ(stat(Entry().c_str(), &st2), 0);
  // An unchanged inode shows that the second call did not put a new file in place of the first.
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_EQ(TAutoRunStatus::ExecProgram(mrvtest::ReadFile(Entry())), Exe);
  const std::string validate = mrvtest::FindProgram("desktop-file-validate");
  if (!validate.empty()) {
    std::string out;
    EXPECT_EQ(mrvtest::Run({validate, Entry()}, &out), 0) << out;
    EXPECT_EQ(out, "");
  }
  a.SetEnabled(false);
  EXPECT_FALSE(a.IsEnabled());
  // Disabling has to remove the file itself, not just mark the entry as hidden.
  EXPECT_NE(access(Entry().c_str(), F_OK), 0);
  a.SetEnabled(false); // nothing to remove
}

TEST_F(AutoRunTest, AFifoOrDeviceInPlaceOfTheEntryIsNoEntry)
{
  TAutoRunStatus a(Exe);
  std::filesystem::create_directories(std::filesystem::path(Entry()).parent_path());
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so a plain open
  // and read would hang the test.
  ASSERT_EQ(mkfifo(Entry().c_str(), 0600), 0);
  EXPECT_FALSE(a.IsEnabled()); // returns at once
  a.SetEnabled(true);          // a real entry takes its place
  EXPECT_TRUE(a.IsEnabled());
  // symlink fails when the name already exists, so the real entry has to go first.
  ASSERT_EQ(unlink(Entry().c_str()), 0);
  // Reading /dev/zero never reaches an end, and the link has to be followed to see that it leads
  // to a device.
  ASSERT_EQ(symlink("/dev/zero", Entry().c_str()), 0);
  EXPECT_FALSE(a.IsEnabled());
}

TEST_F(AutoRunTest, EntryThatStartsSomethingElseIsRewritten)
{
  mkdir((Dir + "/autostart").c_str(), 0700);
  // In order: another program, the right program but hidden, switched off by the GNOME key, Exec
  // in the wrong group, a quote left open, and no entry at all.
  struct Case {
    std::string text;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nName=Mirevane\nExec=/usr/bin/evil --flag\n"},
      {"[Desktop Entry]\nType=Application\nName=Mirevane\nExec=\"" + Exe + "\"\nHidden=true\n"},
      {"[Desktop Entry]\nType=Application\nName=Mirevane\nExec=\"" + Exe + "\"\nX-GNOME-Autostart-enabled=false\n"},
      {"[Other]\nExec=\"" + Exe + "\"\n"},
      {"[Desktop Entry]\nExec=\"" + Exe + "\n"},
      {"garbage"},
  };
  for (const auto& c : cases) {
    mrvtest::WriteFile(Entry(), c.text);
    TAutoRunStatus a(Exe);
    EXPECT_FALSE(a.IsEnabled()) << c.text;
    a.SetEnabled(true);
    EXPECT_TRUE(a.IsEnabled()) << c.text;
    // Comparing the whole text proves that leftover keys such as Hidden=true are gone, not merely
    // overridden.
    EXPECT_EQ(mrvtest::ReadFile(Entry()), TAutoRunStatus::EntryText(Exe));
  }
}

TEST_F(AutoRunTest, ExecQuotingRoundTrips)
{
  const std::string paths[] = {"/opt/Mirevane/Mirevane", "/home/u/My Files/Mirevane", "/a\"b/$HOME/`x`/c\\d/100%/e",
                               "/x/\xC3\xA9t\xC3\xA9/M"};
  for (const auto& p : paths) {
    const std::string text = TAutoRunStatus::EntryText(p);
    EXPECT_EQ(TAutoRunStatus::ExecProgram(text), p) << text;
  }
  // A line break in the path stays inside the Exec line: it can neither cut
  // the path short nor add a key of its own.
  const std::string plain = TAutoRunStatus::EntryText("/M");
  for (const std::string p : {"/opt/a\nExec=/bin/false\nb/M", "/opt/a\r\nHidden=true/M"}) {
    const std::string text = TAutoRunStatus::EntryText(p);
    EXPECT_EQ(TAutoRunStatus::ExecProgram(text), p) << text;
    // Equal line counts show that the break was escaped: a raw one in the path would add a line to
    // the entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(plain.begin(), plain.end(), '\n')) << text;
  }
  // The field code %U is an argument, so only the program before it comes back.
  EXPECT_EQ(TAutoRunStatus::ExecProgram("[Desktop Entry]\nExec=/usr/bin/prog %U\n"), "/usr/bin/prog");
  EXPECT_EQ(TAutoRunStatus::ExecProgram("[Desktop Entry]\nName=x\n"), "");
  // desktop-file-validate accepts the hard cases.
  const std::string validate = mrvtest::FindProgram("desktop-file-validate");
  MRV_REQUIRE(!validate.empty(), "desktop-file-validate (desktop-file-utils)");
  for (const auto& p : paths) {
    mrvtest::WriteFile(Dir + "/t.desktop", TAutoRunStatus::EntryText(p));
    std::string out;
    EXPECT_EQ(mrvtest::Run({validate, Dir + "/t.desktop"}, &out), 0) << p << "\n" << out;
  }
}

TEST_F(AutoRunTest, FolderThatCannotBeMadeRaises)
{
  // A regular file under the folder's name makes creation fail even for root, whom permission bits
  // would not stop.
  mrvtest::WriteFile(Dir + "/autostart", "a file where the folder should be");
  TAutoRunStatus a(Exe);
  EXPECT_THROW(a.SetEnabled(true), EAutoRunError);
  EXPECT_FALSE(a.IsEnabled());
}
