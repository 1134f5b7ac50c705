// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mrvtest {

// True when running under CI (CI=true): a missing peer or privilege then fails.
bool InCI();

// Skips the test outside CI, fails it inside CI, with a message saying what
// the test needs. Use as: if (!RequireProgram("snmpd")) return;
#define MRV_REQUIRE(cond, what)                                                                                        \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      if (::mrvtest::InCI())                                                                                           \
        FAIL() << "needs " << (what);                                                                                  \
      else                                                                                                             \
        GTEST_SKIP() << "needs " << (what);                                                                            \
    }                                                                                                                  \
  } while (0)

// Full path of a program on PATH (or in /usr/sbin, /sbin), empty when missing.
std::string FindProgram(const std::string& name);
bool IsRoot();

// Debian's own Python, which has the python3-* packages (not a pyenv shim).
std::string Python();

// Runs argv (no shell) with optional stdin text; returns the exit code and
// fills out with standard output. The child gets envp when given, else the
// test's own environment.
int Run(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& input = "",
        char** envp = nullptr);

// The environment a peer server starts with: the test process's own, with
// OpenSSL and GnuTLS pointed at configuration files of the tests
// (tests/support/peers/) instead of the machine's, so that a peer offers
// what its build can whatever policy the host sets. The program under test
// keeps the host's policy. Extra entries ("NAME=value") come on top.
class TPeerEnvironment {
public:
  explicit TPeerEnvironment(const std::vector<std::string>& Extra = {});
  char** Envp() { return Pointers.data(); }

private:
  std::vector<std::string> Entries;
  std::vector<char*> Pointers;
};

// Writes "[ case skipped ] <what>: <why>" for one case of a table that the peer's
// build cannot offer; the rest of the table runs.
void SkipCase(const std::string& what, const std::string& why);

// The source tree and the build tree.
std::string SourceDir();
std::string BinaryDir();
// A fresh empty directory under the build tree, removed at process exit.
std::string TempDir();

// The message of the std::exception that f raises; "(no error)" when it
// raises none.
std::string ErrorOf(const std::function<void()>& f);

// Sets an environment variable (or, given nullptr, unsets it) for its
// scope, and restores what was there before.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const char* value);
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
  std::string Name, Old;
  bool HadOld = false;
};

// Runs body in a child process that sees a file system of its own, `bytes`
// large (a tmpfs in a mount namespace of the child; as another user in a
// user namespace of its own), mounted on a fresh folder that body gets.
// Returns what body returned, for the parent to compare; when the child
// cannot make the file system, an empty text and the reason in why.
std::string OnSmallDisk(size_t bytes, const std::function<std::string(const std::string& dir)>& body, std::string& why);
// Fills the file system that holds dir until a write finds no room left.
void FillDisk(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// The network lab (scripts/lab): namespace names carry a prefix taken from
// MRV_LAB_PREFIX (default "mrv"), so that two checkouts can run labs side by
// side. LabNs("scan") is "<prefix>-scan".
std::string LabPrefix();
std::string LabNs(const std::string& host);
// True when the lab's namespaces exist (scripts/lab up has run).
bool LabIsUp();
// Waits up to 20 s until a UDP socket is bound to Port in the lab host's
// namespace (a server started there is ready for datagrams then); whether
// one is.
bool WaitForLabUdpPort(const std::string& Host, int Port);
// Moves the calling process into the named namespace (call at the start of a
// test, before any thread is started). False when it cannot.
bool EnterNetns(const std::string& ns);

} // namespace mrvtest
