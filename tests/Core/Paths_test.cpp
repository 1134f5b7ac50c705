// Where the program's files go, for every way the environment can name the
// folders: the database, the autostart entry and the OS layer give one
// answer, and asking creates nothing.
#include "Core/Core.AutoRun.h"
#include "Core/Core.Database.h"
#include "OSUtil/OSUtil.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace {

// Stands for a variable that is not set at all, which is a different case from one set to an empty
// string.
const char* const kUnset = nullptr;

} // namespace

TEST(Paths, OneAnswerForEveryEnvironment)
{
  const std::string t = mrvtest::TempDir();
  std::string userHome;
  {
    // The block limits the change to this one question: with HOME unset, HomeFolder has to find
    // the user's folder some other way, and that answer is what the rows without a usable HOME
    // expect.
    mrvtest::TScopedEnv home("HOME", kUnset);
    userHome = HomeFolder();
  }
  ASSERT_EQ(userHome.front(), '/');
  // If the home is the root folder, it is turned into an empty string so that adding "/.config"
  // does not give "//.config".
  const std::string rh = userHome == "/" ? "" : userHome;

  // The table below keeps bare pointers into these strings, so they need names and must outlive
  // it; a temporary's c_str() would dangle.
  const std::string h = t + "/h", hSlashes = t + "/h//", cSlash = t + "/c/", xSlashes = t + "/x//", c0 = t + "/c",
                    x0 = t + "/x";
  const struct {
    const char* home;
    const char* config;
    const char* data;
    std::string configDir, dataDir;
  } cases[] = {
      {h.c_str(), kUnset, kUnset, t + "/h/.config", t + "/h/.local/share"},
      {hSlashes.c_str(), kUnset, kUnset, t + "/h/.config", t + "/h/.local/share"},
      // A relative or empty value is ignored.
      {"relhome", kUnset, kUnset, rh + "/.config", rh + "/.local/share"},
      {"", "", "", rh + "/.config", rh + "/.local/share"},
      {h.c_str(), "rel/config", "rel/data", t + "/h/.config", t + "/h/.local/share"},
      // Absolute values win, their trailing slashes dropped.
      {h.c_str(), cSlash.c_str(), xSlashes.c_str(), t + "/c", t + "/x"},
      {"relhome", c0.c_str(), x0.c_str(), t + "/c", t + "/x"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string("HOME=") + (c.home ? c.home : "(unset)") +
                             " XDG_CONFIG_HOME=" + (c.config ? c.config : "(unset)") +
                             " XDG_DATA_HOME=" + (c.data ? c.data : "(unset)");
    // The three variables hold for one turn of the loop and are put back at its end, so no row
    // sees the values of the one before.
    mrvtest::TScopedEnv home("HOME", c.home), config("XDG_CONFIG_HOME", c.config), data("XDG_DATA_HOME", c.data);
    EXPECT_EQ(XdgFolder("XDG_CONFIG_HOME", ".config"), c.configDir) << what;
    EXPECT_EQ(XdgFolder("XDG_DATA_HOME", ".local/share"), c.dataDir) << what;
    EXPECT_EQ(LegacyDatabasePath(), c.configDir + "/Mirevane/Mirevane.DB") << what;
    EXPECT_EQ(RoamingDatabasePath(), c.dataDir + "/Corvanel/Mirevane/Mirevane.DB") << what;
    // With no database file in either place under the test's folders, the answer is the one in the
    // data folder, not the legacy one in the configuration folder.
    EXPECT_EQ(DatabaseFilePath(), c.dataDir + "/Corvanel/Mirevane/Mirevane.DB") << what;
    EXPECT_EQ(TAutoRunStatus::EntryPath(), c.configDir + "/autostart/Mirevane.desktop") << what;
  }
  // None of those questions made a folder.
  EXPECT_FALSE(std::filesystem::exists(t + "/h"));
  EXPECT_FALSE(std::filesystem::exists(t + "/c"));
  EXPECT_FALSE(std::filesystem::exists(t + "/x"));
  // A relative HOME taken at its word would have made this folder in the current directory, not
  // under the test's own.
  EXPECT_FALSE(std::filesystem::exists("relhome"));
}

TEST(Paths, ForceFoldersMakesPrivateFolders)
{
  const std::string t = mrvtest::TempDir();
  ASSERT_TRUE(ForceFolders(t + "/a/b/c"));
  // An intermediate folder is looked at, since the private mode (0700) must hold for each level
  // that is created, not just the last. The mask drops the special bits, which may be inherited.
  EXPECT_EQ(std::filesystem::status(t + "/a/b").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(ForceFolders(t + "/a/b/c")); // already there
  mrvtest::WriteFile(t + "/file", "");
  // A plain file cannot be a parent folder, so the call reports failure.
  EXPECT_FALSE(ForceFolders(t + "/file/sub"));
  EXPECT_FALSE(ProgramPath().empty());
}

TEST(Paths, WriteFileAtomicallyReplacesOrLeavesThePathAsItWas)
{
  const std::string t = mrvtest::TempDir();
  // Starting from -1 shows that success really writes 0 and does not leave the variable as it was.
  int error = -1;
  ASSERT_TRUE(WriteFileAtomically(t + "/f", "one", error));
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(WriteFileAtomically(t + "/f", "two", error));
  EXPECT_EQ(mrvtest::ReadFile(t + "/f"), "two");
  // Even after replacing an existing file, the result is readable and writable by the owner alone
  // (0600).
  EXPECT_EQ(std::filesystem::status(t + "/f").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A missing parent folder is not created; the caller gets the system's error code.
  EXPECT_FALSE(WriteFileAtomically(t + "/missing/f", "x", error));
  EXPECT_EQ(error, ENOENT);
  // A folder in the way of the rename: the old state stays, no temporary is left.
  std::filesystem::create_directories(t + "/d/sub");
  // A file cannot be renamed over a folder, so this fails at the last step, after the content went
  // to a temporary beside the target. Just a nonzero error is asked for, not a particular code.
  EXPECT_FALSE(WriteFileAtomically(t + "/d", "x", error));
  EXPECT_NE(error, 0);
  EXPECT_TRUE(std::filesystem::is_directory(t + "/d/sub"));
  EXPECT_FALSE(std::filesystem::exists(t + "/d.tmp"));
}
