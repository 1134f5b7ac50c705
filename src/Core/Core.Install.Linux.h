// The install locks: every running instance of the program holds them for
// its whole life, so that another process (the program's installer, say)
// can tell that the program runs without talking to it. Each is a lock file
// with a shared flock: any number of instances hold it at once, and a test
// for an exclusive lock that fails means at least one instance runs.
#pragma once

#include <string>

class TInstallMutex {
public:
  // Takes the lock Name in the user's runtime folder and, when the shared
  // folder exists, in the machine-wide lock folder (every user's sessions).
  // Folders may be given (tests); an empty one is skipped. A lock that
  // cannot be taken leaves its handle -1 and is not reported.
  explicit TInstallMutex(const std::string& name);
  TInstallMutex(const std::string& name, const std::string& SessionDir, const std::string& GlobalDir);
  ~TInstallMutex();
  TInstallMutex(const TInstallMutex&) = delete;
  TInstallMutex& operator=(const TInstallMutex&) = delete;

  const std::string Name;
  int Handle = -1;       // the session's lock file
  int GlobalHandle = -1; // the machine-wide one

  // The lock file of Name in Dir.
  static std::string LockPath(const std::string& Dir, const std::string& Name);
  // True when an instance holds the lock Name in Dir (the installer's test).
  static bool IsHeld(const std::string& Dir, const std::string& Name);
  // The machine-wide lock folder ("/run/lock" when it exists, else empty).
  static std::string GlobalLockDir();
};

// The program's instance, named "Mirevane".
void InitInstallLocks();
void DoneInstallLocks();
TInstallMutex* InstallMutex();
