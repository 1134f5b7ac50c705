/*
 * Holds shared file locks that show other processes that an instance runs. The constructor locks
 * one file in the session folder and one in the machine-wide folder, and the destructor closes
 * both, which releases them. The kernel also drops the locks when a process dies, so a file left
 * behind means nothing by itself; what counts is the lock, which IsHeld tests.
 */
#include "Core/Core.Install.Linux.h"

#include "AppInstance/AppInstance.Linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Opens the lock file without following a link planted in its place and
// takes a shared lock without waiting. The file is readable by everyone
// (an installer of another account may test it) and writable by none.
int TakeShared(const std::string& path)
{
  // The mode applies only when the file is created, and a read-only descriptor is enough for
  // flock. O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding
  // the lock on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<TInstallMutex> g_InstallMutex;

} // namespace

std::string TInstallMutex::LockPath(const std::string& Dir, const std::string& Name)
{
  return Dir + "/" + Name + ".lock";
}

std::string TInstallMutex::GlobalLockDir()
{
  struct stat st {};
  if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode))
    return "/run/lock";
  return {};
}

TInstallMutex::TInstallMutex(const std::string& name)
    : TInstallMutex(name, TLinuxAppInstance::RuntimeDir(), GlobalLockDir())
{
}

TInstallMutex::TInstallMutex(const std::string& name, const std::string& SessionDir, const std::string& GlobalDir)
    : Name(name)
{
  if (!SessionDir.empty())
    Handle = TakeShared(LockPath(SessionDir, Name));
  if (!GlobalDir.empty())
    GlobalHandle = TakeShared(LockPath(GlobalDir, "Global-" + Name));
}

TInstallMutex::~TInstallMutex()
{
  if (Handle >= 0)
    ::close(Handle);
  if (GlobalHandle >= 0)
    ::close(GlobalHandle);
}

bool TInstallMutex::IsHeld(const std::string& Dir, const std::string& Name)
{
  const int fd = ::open(LockPath(Dir, Name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  // An exclusive lock conflicts with a shared one, so its refusal counts as held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held)
    ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

void InitInstallLocks()
{
  if (!g_InstallMutex)
    g_InstallMutex = std::make_unique<TInstallMutex>("Mirevane");
}

void DoneInstallLocks()
{
  g_InstallMutex.reset();
}

TInstallMutex* InstallMutex()
{
  return g_InstallMutex.get();
}
