/*
 * Gives tests their surroundings: environment settings, child processes, temporary folders, a
 * small file system to fill up, and access to the lab's network namespaces. Child programs go
 * through Run, which captures their output and turns their end into one number; the lab port wait
 * is built on it. Temporary folders are entered in a shared, mutex-guarded list that an exit
 * handler empties from disk. The small disk test builds on such a folder, forks, mounts a tmpfs in
 * the child only and sends the outcome back through a pipe.
 */
#include "support/TestSupport.h"

#include "Base/Base.MainThread.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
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
  // The old value is copied, because the setenv below may invalidate the pointer that getenv
  // returned. HadOld keeps a variable that was set to an empty text apart from one that was not
  // set.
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

TPeerEnvironment::TPeerEnvironment(const std::vector<std::string>& Extra)
{
  const std::string dir = SourceDir() + "/tests/support/peers/";
  std::vector<std::string> mine = {"OPENSSL_CONF=" + dir + "openssl.cnf",
                                   "GNUTLS_SYSTEM_PRIORITY_FILE=" + dir + "gnutls-priority.conf"};
  mine.insert(mine.end(), Extra.begin(), Extra.end());
  // The comparison covers the name and its '=': for OPENSSL_CONF that is 13 characters, so a
  // longer name such as OPENSSL_CONF_X is kept. Inherited entries with a replaced name are
  // dropped, since a duplicate would leave it to the peer which one counts.
  auto replaced = [&](const char* Entry) {
    for (const auto& m : mine)
      if (std::strncmp(Entry, m.c_str(), m.find('=') + 1) == 0)
        return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e))
      Entries.emplace_back(*e);
  Entries.insert(Entries.end(), mine.begin(), mine.end());
  // Pointers are taken only once Entries is complete; a later growth of the vector could move the
  // strings and leave them dangling.
  for (auto& e : Entries)
    Pointers.push_back(e.data());
  Pointers.push_back(nullptr);
}

void SkipCase(const std::string& what, const std::string& why)
{
  // The console shows each skipped case, while the recorded property holds one value per key, so
  // the last skipped case of a test wins there.
  std::cout << "[ case skipped ] " << what << ": " << why << std::endl;
  ::testing::Test::RecordProperty("skipped_case", what + ": " + why);
}

bool InCI()
{
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::string FindProgram(const std::string& name)
{
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fixed folders come last, so a program found through PATH takes precedence.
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

bool IsRoot()
{
  return geteuid() == 0;
}

std::string Python()
{
  return "/usr/bin/python3";
}

int Run(const std::vector<std::string>& argv, std::string* out, const std::string& input, char** envp)
{
  // A child may exit without reading its input; with SIGPIPE ignored the feeder's write then fails
  // instead of killing the test process. The setting stays in force after the call.
  signal(SIGPIPE, SIG_IGN);
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  // The child must not keep the write end of its own stdin, or it would never see the end of the
  // input.
  posix_spawn_file_actions_addclose(&fa, inPipe[1]);
  posix_spawn_file_actions_addclose(&fa, outPipe[0]);
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp ? envp : environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends. While it held outPipe[1], the read loop below could not
  // reach end of file.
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
  // Output is drained before waitpid, because a child blocked on a full pipe would never exit.
  while ((n = read(outPipe[0], buf, sizeof buf)) > 0)
    result.append(buf, static_cast<size_t>(n));
  close(outPipe[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  if (out)
    *out = std::move(result);
  // A child killed by a signal gives 128 plus its number, so SIGKILL (9) gives 137. A failure to
  // start gives -1.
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
// The tests run on the thread that starts the executable, which runs the
// static initialisation before gtest's main: the program's main thread.
struct TRecordMainThread {
  TRecordMainThread() { SetMainThread(); }
} g_RecordMainThread;

std::mutex g_TempLock;
std::vector<std::string>& TempDirs()
{
  // The vector is never destroyed, so the exit handler can still walk it whatever the order of
  // static destruction.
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
  // mkdtemp replaces the X characters in place and needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data()))
    return {};
  TempDirs().emplace_back(buf.data());
  return buf.data();
}

namespace {

// Writes the text in one call, as the kernel requires for id maps; a short write counts as
// failure.
bool WriteSmall(const std::string& path, const std::string& text)
{
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// In the child: a mount namespace (and, without root, a user namespace that
// maps the caller) whose mounts do not reach the parent, and the tmpfs.
std::string MountSmallDisk(size_t bytes, const std::string& dir)
{
  // The ids are read before unshare: inside a new user namespace without a map they would show as
  // the overflow id.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("user and mount namespaces: ") + strerror(errno);
    // An unprivileged process may write gid_map only after setgroups is denied. The result is not
    // checked here; the gid_map write reports a refusal.
    WriteSmall("/proc/self/setgroups", "deny");
    if (!WriteSmall("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteSmall("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return "the user namespace's id maps";
  } else if (unshare(CLONE_NEWNS) != 0) {
    return std::string("a mount namespace: ") + strerror(errno);
  }
  // Where the root mount is shared, the tmpfs would otherwise propagate to the parent's namespace.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + strerror(errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("mrvtest", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
    return std::string("a tmpfs: ") + strerror(errno);
  return {};
}

} // namespace

// body runs in a forked copy, so variables it changes and test failures it records do not reach
// the parent; only its returned text does. An exception from body also comes back as result text,
// not in why.
std::string OnSmallDisk(size_t bytes, const std::function<std::string(const std::string& dir)>& body, std::string& why)
{
  why.clear();
  const std::string dir = TempDir();
  int out[2];
  if (dir.empty() || pipe2(out, O_CLOEXEC) != 0) {
    why = "a folder and a pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The child never returns into the test runner, and leaves the
    // parent's temporary folders alone (_exit, no exit handlers).
    close(out[0]);
    std::string text;
    char tag = 'F';
    const std::string failed = MountSmallDisk(bytes, dir);
    if (!failed.empty()) {
      text = failed;
    } else {
      try {
        text = body(dir);
        tag = 'R';
      } catch (const std::exception& e) {
        text = std::string("body raised: ") + e.what();
        tag = 'R';
      }
    }
    // The leading tag tells a failed setup ('F') from a result ('R'). An empty result still
    // travels as "R", so receiving nothing means the child died early.
    text.insert(text.begin(), tag);
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(out[1], text.data() + done, text.size() - done);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // Without this close the parent would hold a write end itself and never read end of file.
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (pid > 0)
    waitpid(pid, &status, 0);
  if (pid < 0 || text.empty()) {
    why = pid < 0 ? "fork" : "the child ended without a result";
    return {};
  }
  if (text[0] == 'F') {
    why = text.substr(1);
    return {};
  }
  return text.substr(1);
}

void FillDisk(const std::string& dir)
{
  const std::string path = dir + "/filler";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  // The loop bounds cap the filler at 4 GiB (2^20 blocks of 4096 bytes) plus 4096 single bytes,
  // should the disk be larger than expected. The file stays, since removing it would free the
  // room.
  const std::string block(4096, 'x');
  // Whole pages first, then what is left of the last one.
  for (int i = 0; i < 1 << 20 && write(fd, block.data(), block.size()) > 0; ++i) {
  }
  for (int i = 0; i < 4096 && write(fd, block.data(), 1) > 0; ++i) {
  }
  close(fd);
}

// A file that cannot be opened reads as an empty text, the same as an empty file.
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
  // A variable that is set but empty counts as unset.
  const char* p = std::getenv("MRV_LAB_PREFIX");
  return p && *p ? p : "mrv";
}

std::string LabNs(const std::string& host)
{
  return LabPrefix() + "-" + host;
}

bool LabIsUp()
{
  return access(("/run/netns/" + LabNs("scan")).c_str(), F_OK) == 0;
}

bool WaitForLabUdpPort(const std::string& Host, int Port)
{
  // The -H option leaves out the header line, so any output at all means a matching socket.
  const std::vector<std::string> argv = {
      "ip", "netns", "exec", LabNs(Host), "ss", "-Hlun", "sport = :" + std::to_string(Port)};
  for (int i = 0; i < 400; ++i) {
    std::string out;
    if (Run(argv, &out) == 0 && !out.empty())
      return true;
    usleep(50000);
  }
  return false;
}

bool EnterNetns(const std::string& ns)
{
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // setns moves only the calling thread; threads that already run stay in the old namespace. The
  // descriptor is not needed afterwards to stay there.
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

} // namespace mrvtest
