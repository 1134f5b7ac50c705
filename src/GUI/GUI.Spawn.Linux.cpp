/*
 * Spawns a program without waiting for it and keeps its process ID until a later reap finds it
 * ended, with a lock around the shared list.
 */
#include "GUI/GUI.Spawn.Linux.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace {
std::mutex g_Lock;
std::vector<pid_t> g_Started;
} // namespace

bool StartProgramDirectly(const std::string& Path, std::string& Error)
{
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) {
    Error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(Path.c_str(), X_OK) != 0) {
    Error = "not an executable file";
    return false;
  }
  std::string arg0 = Path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, Path.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawn returns its error code, so errno is not consulted here.
  if (rc != 0) {
    Error = std::strerror(rc);
    return false;
  }
  std::lock_guard<std::mutex> g(g_Lock);
  g_Started.push_back(pid);
  return true;
}

int ReapStartedPrograms()
{
  std::lock_guard<std::mutex> g(g_Lock);
  for (size_t i = 0; i < g_Started.size();) {
    const pid_t r = ::waitpid(g_Started[i], nullptr, WNOHANG);
    // Zero from waitpid means still running. ECHILD means there is no such child left to wait for,
    // so the entry goes as well.
    if (r == g_Started[i] || (r < 0 && errno == ECHILD))
      g_Started.erase(g_Started.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  return static_cast<int>(g_Started.size());
}
