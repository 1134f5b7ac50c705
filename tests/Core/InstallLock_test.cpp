// The install locks: every instance holds them shared for its life, an
// installer's test sees whether any instance runs, and two installations or
// sessions with folders of their own never see each other's locks.
#include "AppInstance/AppInstance.h"
#include "Core/Core.Install.Linux.h"
#include "Core/Core.Lang.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(InstallLock, HeldWhileAnyInstanceRunsAndOnlyInItsOwnFolder)
{
  const std::string sessionA = mrvtest::TempDir(), sessionB = mrvtest::TempDir(), global = mrvtest::TempDir();
  EXPECT_FALSE(TInstallMutex::IsHeld(sessionA, "Mirevane"));

  // An instance of another process holds the lock until it ends.
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TInstallMutex m("Mirevane", sessionA, global);
    char c = m.Handle >= 0 && m.GlobalHandle >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(stop[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_TRUE(TInstallMutex::IsHeld(sessionA, "Mirevane"));
  EXPECT_TRUE(TInstallMutex::IsHeld(global, "Global-Mirevane"));
  // Another session's folder knows nothing of it.
  EXPECT_FALSE(TInstallMutex::IsHeld(sessionB, "Mirevane"));

  {
    // A second instance (another installation beside it) holds it too: the
    // locks never keep an instance from starting.
    TInstallMutex second("Mirevane", sessionA, global);
    EXPECT_GE(second.Handle, 0);
    EXPECT_GE(second.GlobalHandle, 0);
    c = 'x';
    ASSERT_EQ(write(stop[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(TInstallMutex::IsHeld(sessionA, "Mirevane"));
  }
  EXPECT_FALSE(TInstallMutex::IsHeld(sessionA, "Mirevane"));
  EXPECT_FALSE(TInstallMutex::IsHeld(global, "Global-Mirevane"));
  struct stat st {};
  ASSERT_EQ(stat(TInstallMutex::LockPath(sessionA, "Mirevane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  for (int fd : {ready[0], ready[1], stop[0], stop[1]})
    close(fd);

  // Two installations have single-instance channels of their own.
  EXPECT_NE(InstanceKey("/opt/a/Mirevane"), InstanceKey("/opt/b/Mirevane"));
}

TEST(InstallLock, ALinkInPlaceOfTheLockFileIsNotFollowed)
{
  const std::string dir = mrvtest::TempDir(), elsewhere = mrvtest::TempDir();
  ASSERT_EQ(symlink((elsewhere + "/target").c_str(), TInstallMutex::LockPath(dir, "Mirevane").c_str()), 0);
  TInstallMutex m("Mirevane", dir, "");
  EXPECT_EQ(m.Handle, -1);
  EXPECT_EQ(m.GlobalHandle, -1);
  struct stat st {};
  EXPECT_NE(stat((elsewhere + "/target").c_str(), &st), 0);
}

TEST(ProgramLang, InitInstallsTheInstanceAndDoneTakesItBack)
{
  InitLang();
  TLanguage& first = Lang();
  InitLang();
  EXPECT_EQ(&Lang(), &first);
  EXPECT_EQ(first.Translate("Stopping scan..."), "Stopping scan...");
  DoneLang();
  EXPECT_EQ(Lang().Translate("Idle"), "Idle");
}
