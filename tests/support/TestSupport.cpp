#include "support/TestSupport.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

extern char** environ;

namespace mrvtest {

std::string ErrorOf(const std::function<void()>& f)
{
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TScopedEnv::TScopedEnv(const char* name, const char* value) : Name(name)
{
  if (const char* old = std::getenv(name))
    Old = old, HadOld = true;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TScopedEnv::~TScopedEnv()
{
  if (HadOld)
    setenv(Name.c_str(), Old.c_str(), 1);
  else
    unsetenv(Name.c_str());
}

bool InCI()
{
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string FindProgram(const std::string& name)
{
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty())
      continue;
    const std::string p = dir + "/" + name;
    if (access(p.c_str(), X_OK) == 0)
      return p;
  }
  return {};
}

bool IsRoot() { return geteuid() == 0; }

std::string Python() { return "/usr/bin/python3"; }

int Run(const std::vector<std::string>& argv, std::string* out, const std::string& input)
{
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_addclose(&fa, inPipe[1]);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return -1;
  }
  // Feed the input from a thread so that a large input cannot dead-lock
  // against a child that writes before it has read everything.
  std::string result;
  char buf[65536];
  std::thread feeder([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(inPipe[1], input.data() + off, input.size() - off);
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
    close(inPipe[1]);
  });
  ssize_t n;
  while ((n = read(outPipe[0], buf, sizeof buf)) > 0)
    result.append(buf, static_cast<size_t>(n));
  close(outPipe[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (out)
    *out = std::move(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string SourceDir()
{
  const char* s = std::getenv("MRV_SOURCE_DIR");
  return s ? s : MRV_SOURCE_DIR_DEFAULT;
}

std::string BinaryDir()
{
  const char* s = std::getenv("MRV_BINARY_DIR");
  return s ? s : MRV_BINARY_DIR_DEFAULT;
}

namespace {
std::mutex g_TempLock;
std::vector<std::string>& TempDirs()
{
  static std::vector<std::string>* dirs = [] {
    auto* d = new std::vector<std::string>;
    std::atexit([] {
      for (auto& p : TempDirs()) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
      }
    });
    return d;
  }();
  return *dirs;
}
} // namespace

std::string TempDir()
{
  std::lock_guard<std::mutex> g(g_TempLock);
  std::string tmpl = BinaryDir() + "/tmp";
  std::filesystem::create_directories(tmpl);
  tmpl += "/t-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    return {};
  TempDirs().emplace_back(buf.data());
  return buf.data();
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data)
{
  std::ofstream o(path, std::ios::binary);
  o << data;
}

std::string LabPrefix()
{
  const char* p = std::getenv("MRV_LAB_PREFIX");
  return p && *p ? p : "mrv";
}

std::string LabNs(const std::string& host) { return LabPrefix() + "-" + host; }

bool LabIsUp() { return access(("/run/netns/" + LabNs("scan")).c_str(), F_OK) == 0; }

bool EnterNetns(const std::string& ns)
{
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

} // namespace mrvtest
