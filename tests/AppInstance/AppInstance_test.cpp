/*
 * Checks how a first instance of a program takes a local socket channel and how later starts hand
 * it their command line. Messages are encoded as lines, sent over the socket, and given to
 * OnMessage through the main-thread queue, which the test itself must pump; a sender gets its
 * confirmation only after that. So a Send that is to succeed runs on another thread while the test
 * thread pumps. Two tests start this same test program again as a child process, which learns its
 * role from an environment variable and reports through its exit code. The fixture gives each test
 * its own runtime folder, so channels of different tests do not meet.
 */
#include "AppInstance/AppInstance.Linux.h"

#include "Base/Base.MainThread.h"

#include "support/TestSupport.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The path both starts the child process and yields the instance key, so parent and child meet on
// one channel. readlink writes no terminating NUL, which is why the string is built from the
// returned length.
std::string SelfExe()
{
  char buf[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  return std::string(buf, static_cast<size_t>(n));
}

// Reads the arguments back from the kernel's copy, where each one ends in a NUL, so empty
// arguments survive. For example "exe", "scan", "", "/x" is stored as 13 bytes; the search finds
// ends at 3, 8, 9 and 12, and the result is "scan", "", "/x".
std::vector<std::string> OwnParams()
{
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> r;
  size_t i = 0;
  while (i < all.size()) {
    const size_t z = all.find('\0', i);
    r.push_back(all.substr(i, z - i));
    i = z + 1;
  }
  // The program path goes, as in main, which passes on only what follows argv[0].
  r.erase(r.begin());
  return r;
}

// Gives the test its own runtime folder and a main-thread queue it pumps.
class AppInstanceTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // HadRuntime keeps "not set" apart from "set but empty", so that TearDown can restore either
    // state exactly.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
      OldRuntime = old, HadRuntime = true;
    // A child keeps the folder it inherited from its parent; with a folder of its own it would
    // look for the socket in the wrong place and never meet the first instance.
    if (!std::getenv("MRV_APPINSTANCE_CHILD")) {
      // A short private folder, as the user's runtime folder is.
      char tmpl[] = "/tmp/mrv-ai-XXXXXX";
      ASSERT_NE(mkdtemp(tmpl), nullptr);
      Runtime = tmpl;
      setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
    }
    SetMainThreadQueue(&Queue);
  }
  void TearDown() override
  {
    // The queue is a member of the fixture and dies with it, so it is detached first; a later call
    // must not land in a destroyed queue.
    SetMainThreadQueue(nullptr);
    // The folder belongs to the parent, which is still using it.
    if (std::getenv("MRV_APPINSTANCE_CHILD"))
      return;
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(Runtime, ec);
    if (HadRuntime)
      setenv("XDG_RUNTIME_DIR", OldRuntime.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // Sends raw bytes to the socket as a client would.
  static bool RawSend(const std::string& path, const std::string& bytes)
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroing the whole address also supplies the NUL after the copied path; the path must
    // therefore be shorter than sun_path.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return false;
    }
    // A stream socket may take only part of the data per call, so the loop goes on from what was
    // accepted. MSG_NOSIGNAL turns a peer that has closed into an error return instead of a
    // SIGPIPE that would end the test program.
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    return done == bytes.size();
  }

  TPumpedMainThreadQueue Queue;
  std::string Runtime, OldRuntime;
  bool HadRuntime = false;
};

} // namespace

TEST(AppInstanceMessage, EncodingAndSwitches)
{
  using V = std::vector<std::string>;
  EXPECT_EQ(EncodeParams({"/usr/bin/Mirevane", "scan"}), "/usr/bin/Mirevane\r\nscan\r\n");
  EXPECT_EQ(EncodeParams({}), "");
  // CR LF, a lone LF and a lone CR each end one line, and a last line needs no end. In "x\n\r" the
  // LF ends "x" and the CR then ends an empty second line, since only the order CR LF counts as
  // one.
  struct Case {
    std::string text;
    V lines;
  } cases[] = {{"a\r\nb\r\n", {"a", "b"}},
               {"a\nb", {"a", "b"}},
               {"a\rb\r", {"a", "b"}},
               {"a\r\n\r\nb\r\n", {"a", "", "b"}},
               {"", {}},
               {"\r\n", {""}},
               {"x\n\r", {"x", ""}},
               {"\xC3\xA9\r\n", {"\xC3\xA9"}}};
  for (const auto& c : cases)
    EXPECT_EQ(DecodeParams(c.text), c.lines) << c.text;
  const V roundTrip{"/opt/x y/Mirevane", "", "\xE6\x97\xA5\xE6\x9C\xAC", "-a"};
  EXPECT_EQ(DecodeParams(EncodeParams(roundTrip)), roundTrip);
  // One slash or one hyphen must come first, the letter case is free, and nothing may follow the
  // word.
  struct Switch {
    const char* text;
    bool is;
  } switches[] = {{"/restart", true},   {"-RESTART", true},   {"/ReStArT", true}, {"restart", false},
                  {"--restart", false}, {"/restarts", false}, {"", false}};
  for (const auto& s : switches)
    EXPECT_EQ(IsRestartSwitch(s.text), s.is) << s.text;
}

// The expected digest comes from Python's hashlib, an independent implementation. The path goes in
// as raw bytes on standard input, so no text decoding can alter its non-ASCII part.
TEST(AppInstanceMessage, KeyIsTheMd5OfThePath)
{
  const std::string path = "/opt/Mirevane dir/\xC3\xA9/Mirevane";
  std::string py;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c",
                          "import hashlib,sys;print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(),end='')"},
                         &py, path),
            0);
  EXPECT_EQ(InstanceKey(path), py);
  EXPECT_EQ(InstanceKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  TLinuxAppInstance a(InstanceKey(path));
  EXPECT_EQ(a.ChannelName(), "AppInstance-" + TLinuxAppInstance::SessionId() + "-" + InstanceKey(path));
}

TEST_F(AppInstanceTest, SecondProcessForwardsItsCommandLine)
{
  if (std::getenv("MRV_APPINSTANCE_CHILD")) {
    // The second instance: sends and ends.
    const bool goesOn = InitAppInstance(OwnParams());
    DoneAppInstance();
    // _exit leaves at once, without the rest of the test run, so the exit code is the child's
    // whole report: 0 when InitAppInstance said not to go on, meaning the command line was
    // forwarded.
    _exit(goesOn ? 1 : 0);
  }
  TLinuxAppInstance first(InstanceKey(SelfExe()));
  std::vector<std::vector<std::string>> got;
  first.OnMessage = [&](TAppInstance&, const std::vector<std::string>& p) { got.push_back(p); };
  ASSERT_TRUE(first.TryLock());
  ASSERT_TRUE(first.Locked);
  // The same channel cannot be taken twice.
  TLinuxAppInstance other(InstanceKey(SelfExe()));
  EXPECT_FALSE(other.TryLock());
  // A copy elsewhere has another key and runs beside it.
  TLinuxAppInstance elsewhere(InstanceKey("/another/folder/Mirevane"));
  EXPECT_TRUE(elsewhere.TryLock());

  // Set before the thread starts the child, which inherits the environment, and removed only after
  // the join.
  setenv("MRV_APPINSTANCE_CHILD", "1", 1);
  int rc = -1;
  // Run returns when the child ends, and the child waits for an answer that needs this thread to
  // pump; calling Run here directly would hold both up.
  std::thread child([&] {
    rc = mrvtest::Run({SelfExe(), "--gtest_filter=AppInstanceTest.SecondProcessForwardsItsCommandLine", "scan",
                       "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "", "/x"});
  });
  EXPECT_TRUE(Queue.PumpUntil([&] { return !got.empty(); }, 15000));
  child.join();
  unsetenv("MRV_APPINSTANCE_CHILD");
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            (std::vector<std::string>{SelfExe(), "--gtest_filter=AppInstanceTest.SecondProcessForwardsItsCommandLine",
                                      "scan", "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5", "", "/x"}));
}

// Rejections happen on the listener's side, so each is awaited through the Dropped counter before
// the next message goes out; a wrong count then points to one case. The later good message shows
// that the listener survived them all.
TEST_F(AppInstanceTest, RefusesOtherUsersAndCorruptMessages)
{
  TLinuxAppInstance first(InstanceKey("/opt/Mirevane/Mirevane"));
  std::vector<std::vector<std::string>> got;
  first.OnMessage = [&](TAppInstance&, const std::vector<std::string>& p) { got.push_back(p); };
  ASSERT_TRUE(first.TryLock());
  const std::string path = first.SocketPath();

  struct Case {
    std::string bytes;
    const char* what;
  } bad[] = {{std::string("a\xFF\r\n"), "not UTF-8"},
             {std::string("a\0b\r\n", 5), "a NUL"},
             {std::string(TLinuxAppInstance::MaxMessage + 1, 'x'), "over the cap"}};
  int dropped = 0;
  for (const auto& c : bad) {
    // The result is ignored because the listener may close before all bytes are written; Dropped
    // is what counts.
    RawSend(path, c.bytes);
    ++dropped;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (first.Dropped.load() < dropped && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(first.Dropped.load(), dropped) << c.what;
  }
  // The peer's user is checked: a listener that hears only another uid
  // drops this process's message.
  first.AllowedUid = getuid() + 1;
  TLinuxAppInstance sender(InstanceKey("/opt/Mirevane/Mirevane"));
  (void)sender.Send({"from the wrong user"}); // the listener may close before the write
  ++dropped;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (first.Dropped.load() < dropped && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(first.Dropped.load(), dropped);
  // The right user is accepted again, or the good message below would be dropped too.
  first.AllowedUid = getuid();
  // A connection that sends nothing is no message.
  RawSend(path, "");
  // The listener goes on with the next client, and confirms once the
  // message was handed on.
  bool sent = false;
  std::thread t([&] { sent = sender.Send({"ok", "\xC3\xA9"}); });
  EXPECT_TRUE(Queue.PumpUntil([&] { return !got.empty(); }, 10000));
  t.join();
  EXPECT_TRUE(sent) << sender.SendError;
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"ok", "\xC3\xA9"}}));
  // The text alone fills the cap, and the CR LF that EncodeParams puts after a parameter takes it
  // two bytes over.
  EXPECT_FALSE(sender.Send({std::string(TLinuxAppInstance::MaxMessage, 'y')}));
  EXPECT_EQ(sender.SendError, "The command line is too long to hand to the running instance.");

  // Another user cannot reach the socket at all.
  if (geteuid() == 0) {
    // Only root can take another user's identity, hence the check above. The group is changed
    // first, because after setuid the process no longer has the right to do so. Exit code 3 means
    // the identity could not be changed, 1 that the connection succeeded, 0 that it was refused.
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(3);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path, path.c_str(), path.size());
      _exit(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "another user connected";
  }
  // Runs whatever might still be queued, so a rejected or empty message that had been handed on
  // after all would show up in the count.
  Queue.Pump();
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(AppInstanceTest, ASenderNeverWaitsLongOnAStuckInstance)
{
  // The first instance's main thread never runs: nothing it is sent is
  // handed on, its listener stays on the first client, the backlog fills.
  TLinuxAppInstance first(InstanceKey("/opt/Mirevane/Mirevane"));
  first.OnMessage = [](TAppInstance&, const std::vector<std::string>&) {};
  ASSERT_TRUE(first.TryLock());
  constexpr int senders = 14;
  std::vector<std::unique_ptr<TLinuxAppInstance>> s;
  // Each thread writes its own element, which is safe with char but not with vector<bool>, whose
  // elements share bytes. The start value 1 makes a result that was never written fail the check.
  std::vector<char> sent(senders, 1);
  std::vector<std::thread> threads;
  // All senders exist before the first thread starts, since a growing vector would move its
  // elements under the running threads.
  for (int i = 0; i < senders; ++i) {
    s.push_back(std::make_unique<TLinuxAppInstance>(InstanceKey("/opt/Mirevane/Mirevane")));
    s.back()->SendTimeout = 400;
  }
  for (int i = 0; i < senders; ++i)
    threads.emplace_back([&, i] { sent[static_cast<size_t>(i)] = s[static_cast<size_t>(i)]->Send({"x"}); });
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < senders; ++i) {
    EXPECT_FALSE(sent[static_cast<size_t>(i)]) << i << " claims it forwarded its command line";
    EXPECT_EQ(s[static_cast<size_t>(i)]->SendError, "The running instance did not answer.") << i;
  }
  first.Unlock();
}

TEST_F(AppInstanceTest, WithoutARuntimeFolderTheChannelLivesUnderTheHome)
{
  // No runtime folder: a private folder under the user's home, which no
  // other user can create first (as one can in /tmp).
  const std::string home = mrvtest::TempDir();
  const char* oldHome = std::getenv("HOME");
  // A copy is needed because the setenv below may invalidate the pointer getenv returned.
  const std::string savedHome = oldHome ? oldHome : "";
  unsetenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", home.c_str(), 1);
  {
    TLinuxAppInstance a(InstanceKey("/opt/Mirevane/Mirevane"));
    EXPECT_EQ(a.SocketPath(), home + "/.cache/Mirevane/" + a.ChannelName());
    EXPECT_TRUE(a.ChannelUsable());
    EXPECT_TRUE(a.TryLock());
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    TLinuxAppInstance b(InstanceKey("/opt/Mirevane/Mirevane"));
    EXPECT_EQ(b.SocketPath(), home + "/cache/Mirevane/" + b.ChannelName());
    // The XDG base directory rules accept absolute paths only, so the default under HOME applies
    // again and c meets the channel a holds.
    setenv("XDG_CACHE_HOME", "relative/cache", 1); // ignored
    TLinuxAppInstance c(InstanceKey("/opt/Mirevane/Mirevane"));
    EXPECT_EQ(c.SocketPath(), a.SocketPath());
    EXPECT_FALSE(c.TryLock()) << "the same channel";
  }
  unsetenv("XDG_CACHE_HOME");
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
}

TEST_F(AppInstanceTest, RestartTakesOverWhenTheOldInstanceEnds)
{
  if (std::getenv("MRV_APPINSTANCE_CHILD")) {
    // The restarted instance: runs at once and takes the channel when free.
    const bool goesOn = InitAppInstance(OwnParams());
    // With the restart switch the child must count as locked even though the old instance still
    // has the channel; Listening tells when it really has taken over.
    if (!goesOn || !AppInstance()->Locked)
      _exit(2);
    // The temporary stream is closed at the end of this statement, so the parent can read the text
    // at once, and _exit, which flushes nothing, cannot lose it.
    std::ofstream(std::getenv("MRV_APPINSTANCE_READY")) << "running";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AppInstance()->Listening() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool took = AppInstance()->Listening();
    DoneAppInstance();
    _exit(took ? 0 : 4);
  }
  auto old = std::make_unique<TLinuxAppInstance>(InstanceKey(SelfExe()));
  ASSERT_TRUE(old->TryLock());
  const std::string ready = Runtime + "/ready";
  setenv("MRV_APPINSTANCE_CHILD", "1", 1);
  setenv("MRV_APPINSTANCE_READY", ready.c_str(), 1);
  int rc = -1;
  std::thread child([&] {
    rc = mrvtest::Run(
        {SelfExe(), "--gtest_filter=AppInstanceTest.RestartTakesOverWhenTheOldInstanceEnds", "/RESTART", "scan"});
  });
  // The new instance runs while the old one still holds the channel.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Waiting for content rather than for the file's existence avoids reading it between its
  // creation and the write.
  while (mrvtest::ReadFile(ready).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mrvtest::ReadFile(ready), "running");
  EXPECT_TRUE(old->Listening());
  // This must come before the join: the child waits for the channel to become free and would
  // otherwise give up after 20 seconds with exit code 4.
  old.reset(); // the old instance ends
  child.join();
  unsetenv("MRV_APPINSTANCE_CHILD");
  unsetenv("MRV_APPINSTANCE_READY");
  EXPECT_EQ(rc, 0);
}

TEST_F(AppInstanceTest, SharedRuntimeFolderIsNotUsed)
{
  // A runtime folder others may enter is passed over for a private one.
  const std::string shared = mrvtest::TempDir();
  chmod(shared.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
  const std::string cache = mrvtest::TempDir();
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  TLinuxAppInstance a(InstanceKey("/opt/Mirevane/Mirevane"));
  // rfind with start 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(a.SocketPath().rfind(cache + "/Mirevane/", 0), 0u) << a.SocketPath();
  EXPECT_TRUE(a.ChannelUsable());
  setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  TLinuxAppInstance b(InstanceKey("/opt/Mirevane/Mirevane"));
  EXPECT_EQ(b.SocketPath(), Runtime + "/" + b.ChannelName());
  // A runtime folder too deep for a socket address gives way too.
  const std::string deep = Runtime + "/" + std::string(100, 'd');
  mkdir(deep.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  TLinuxAppInstance c(InstanceKey("/opt/Mirevane/" + std::to_string(getpid()) + "/Mirevane"));
  EXPECT_EQ(c.SocketPath().rfind(cache + "/Mirevane/", 0), 0u) << c.SocketPath();
  EXPECT_TRUE(c.TryLock());
  setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
}

TEST_F(AppInstanceTest, ACommandLineThatCameBeforeTheLoopIsHandedOnOnceTheLoopTakesOver)
{
  // The program starts its channel before its loop has a queue: what a
  // second start sends then waits in the start-up queue, and the sender
  // waits for its answer, until the loop runs what waited.
  SetMainThreadQueue(nullptr);
  // Without a queue set, MainThreadQueue gives the start-up queue; its concrete type is needed for
  // Pending and Pump.
  auto* early = dynamic_cast<TPumpedMainThreadQueue*>(&MainThreadQueue());
  ASSERT_NE(early, nullptr);
  TLinuxAppInstance first(InstanceKey("/opt/Mirevane/Mirevane"));
  std::vector<std::vector<std::string>> got;
  first.OnMessage = [&](TAppInstance&, const std::vector<std::string>& p) { got.push_back(p); };
  ASSERT_TRUE(first.TryLock());
  TLinuxAppInstance second(InstanceKey("/opt/Mirevane/Mirevane"));
  bool sent = false;
  std::thread sender([&] { sent = second.Send({"/opt/Mirevane/Mirevane", "/scan"}); });
  // Waits up to 2 seconds (200 times 10 ms) without pumping, so the message is seen waiting in the
  // queue while got is still empty.
  for (int i = 0; i < 200 && early->Pending() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(early->Pending(), 1u);
  EXPECT_TRUE(got.empty());
  // The loop's queue comes, and its first call runs what waited.
  SetMainThreadQueue(&Queue);
  // The old queue is pumped from within a call of the new one, so the waiting message still runs
  // on this thread, and the sender gets its answer.
  Queue.Queue([early] { early->Pump(); });
  EXPECT_TRUE(Queue.PumpUntil([&] { return !got.empty(); }, 5000));
  sender.join();
  EXPECT_TRUE(sent) << second.SendError;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::vector<std::string>{"/opt/Mirevane/Mirevane", "/scan"}));
  // The channel goes on serving later starts.
  TLinuxAppInstance third(InstanceKey("/opt/Mirevane/Mirevane"));
  std::thread later([&] { sent = third.Send({"/opt/Mirevane/Mirevane"}); });
  EXPECT_TRUE(Queue.PumpUntil([&] { return got.size() == 2; }, 5000));
  later.join();
  EXPECT_TRUE(sent) << third.SendError;
  first.Unlock();
}
