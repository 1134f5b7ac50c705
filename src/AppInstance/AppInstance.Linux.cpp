/*
 * Holds the single-instance channel as a Unix-domain socket guarded by an flock, and carries
 * command lines across it. TryLock takes the lock, binds the socket and starts a listener thread,
 * where Listen accepts one client at a time and Serve reads its message. Serve queues DoMessage on
 * the main thread and sends the acknowledgement once that call has run; Send is the other end of
 * this exchange. Unlock must run on the main thread, and it ends the listener but keeps the lock,
 * which the destructor releases last.
 */
#include "AppInstance/AppInstance.Linux.h"

#include "Base/Base.MainThread.h"
#include "XmlJson/XmlJson.Common.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Shared by the listener and the calls it queues. A queued call may run after the instance is
// gone, so it holds this through a shared_ptr and reads Alive before touching the instance.
struct TLinuxAppInstance::TDelivery {
  std::mutex M;
  std::condition_variable C;
  bool Alive = true;
};

namespace {

// The value becomes part of a file name, so a slash or a dot is refused, as is an empty text.
bool SafeName(const std::string& s)
{
  if (s.empty() || s.size() > 32)
    return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
      return false;
  return true;
}

// A folder that only this user can enter.
bool PrivateDir(const std::string& dir)
{
  struct stat st;
  // Mode 0700 passes; 0750 & 0077 leaves 0050 and fails.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0077) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr)
{
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because the terminating NUL needs a byte: the memset supplies
  // it, the memcpy does not.
  if (path.size() >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

int64_t NowMs()
{
  // The steady clock keeps deadlines right when the wall clock is changed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

std::string TLinuxAppInstance::SessionId()
{
  const char* s = std::getenv("XDG_SESSION_ID");
  if (s && SafeName(s))
    return s;
  return std::to_string(getuid());
}

std::string TLinuxAppInstance::RuntimeDir()
{
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/' && PrivateDir(d)) {
    std::string s = d;
    // Processes that got the same folder with and without a trailing slash must build the same
    // path; "/" itself stays.
    while (s.size() > 1 && s.back() == '/')
      s.pop_back();
    return s;
  }
  return FallbackDir();
}

std::string TLinuxAppInstance::FallbackDir()
{
  // A folder under the user's own home, which no other user can create
  // first: $XDG_CACHE_HOME/Mirevane, else ~/.cache/Mirevane (absolute
  // values only).
  std::string base;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
    base = c;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    base = std::string(h) + "/.cache";
  else if (const passwd* pw = ::getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
    base = std::string(pw->pw_dir) + "/.cache";
  else
    return {};
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  ::mkdir(base.c_str(), 0700);
  // The mkdir results are ignored because the folders usually exist already. ChannelUsable and
  // TryLock judge what is really there.
  const std::string dir = base + "/Mirevane";
  ::mkdir(dir.c_str(), 0700);
  return dir;
}

TLinuxAppInstance::TLinuxAppInstance(std::string key)
    : TAppInstance(std::move(key)), AllowedUid(getuid()), Dir(RuntimeDir()),
      Name("AppInstance-" + SessionId() + "-" + Key), Delivery(std::make_shared<TDelivery>())
{
  // A socket path must fit its address; a deep runtime folder gives way to
  // the private folder in /tmp.
  if (SocketPath().size() >= sizeof(sockaddr_un::sun_path))
    Dir = FallbackDir();
}

TLinuxAppInstance::~TLinuxAppInstance()
{
  // The lock thread goes first, since it could still call TryLock and start a new listener. Unlock
  // takes Lock itself, so it runs before the guard below, and it joins the listener before the
  // descriptors it polls are closed. The socket file is removed while the flock is held, so a
  // successor's new socket cannot be hit.
  StopLockThread();
  Unlock();
  std::lock_guard<std::mutex> g(Lock);
  if (ListenFd >= 0) {
    ::close(ListenFd);
    ::unlink(SocketPath().c_str());
  }
  if (LockFd >= 0)
    ::close(LockFd); // releases the flock
  for (int& fd : StopPipe)
    if (fd >= 0)
      ::close(fd);
}

bool TLinuxAppInstance::ChannelUsable() const
{
  return !Dir.empty() && PrivateDir(Dir) && SocketPath().size() < sizeof(sockaddr_un::sun_path);
}

bool TLinuxAppInstance::TryLock()
{
  std::lock_guard<std::mutex> g(Lock);
  // Already held: a second call neither binds again nor starts another listener.
  if (LockFd >= 0)
    return true;
  if (!PrivateDir(Dir))
    return false;
  const std::string path = SocketPath();
  sockaddr_un addr;
  if (!MakeAddress(path, addr))
    return false;
  // O_CLOEXEC matters here: a started program that inherited this descriptor would keep the flock
  // after this process ended.
  const int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0)
    return false;
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    return false;
  }
  // The holder of the lock owns the name: a socket file left by an instance
  // that died is removed.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The mode is narrowed before listen, so no client connects under a wider one. The pipe comes
  // last, so no failure leaves one open.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0 || ::pipe2(StopPipe, O_CLOEXEC) != 0) {
    if (fd >= 0)
      ::close(fd);
    ::close(lockFd);
    return false;
  }
  // The members are set only after every step worked, and before the thread starts, because Listen
  // reads the descriptors without taking Lock.
  LockFd = lockFd;
  ListenFd = fd;
  Locked = true;
  ListeningFlag = true;
  Listener = std::thread([this] { Listen(); });
  return true;
}

void TLinuxAppInstance::Unlock()
{
  {
    // Alive is cleared before the join: Serve may be waiting for a main-thread call that cannot
    // run while this method blocks the main thread.
    std::lock_guard<std::mutex> l(Delivery->M);
    Delivery->Alive = false;
  }
  Delivery->C.notify_all();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(Lock);
    // The byte is never read out, so it wakes the poll in Serve as well as the one in Listen.
    if (StopPipe[1] >= 0) {
      const char b = 1;
      (void)!::write(StopPipe[1], &b, 1);
    }
    t = std::move(Listener);
  }
  if (t.joinable())
    t.join();
  ListeningFlag = false;
}

void TLinuxAppInstance::Listen()
{
  for (;;) {
    pollfd p[2] = {{ListenFd, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
    const int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || (p[1].revents & POLLIN))
      return;
    if (!(p[0].revents & POLLIN))
      continue;
    const int client = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    Serve(client);
    ::close(client);
    std::lock_guard<std::mutex> l(Delivery->M);
    if (!Delivery->Alive)
      return;
  }
}

void TLinuxAppInstance::Serve(int client)
{
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel reports the peer's uid; nothing the client sends is used for it.
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != AllowedUid) {
    ++Dropped;
    return;
  }
  // The client writes its message and closes its end: read to the end,
  // within the size cap and the time-out.
  std::string text;
  // One deadline covers the whole message, so a client that sends a byte now and then gains no
  // time.
  const int64_t deadline = NowMs() + MessageTimeoutMs;
  char buf[16384];
  for (;;) {
    const int64_t left = deadline - NowMs();
    pollfd p[2] = {{client, POLLIN, 0}, {StopPipe[0], POLLIN, 0}};
    // Once no time is left, n becomes 0 and counts as a time-out; a negative value passed to poll
    // would wait without end.
    const int n = left > 0 ? ::poll(p, 2, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || (p[1].revents & POLLIN)) {
      ++Dropped;
      return;
    }
    const ssize_t r = ::recv(client, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0) {
      ++Dropped;
      return;
    }
    if (r == 0)
      break;
    // Checked before appending: 60000 bytes held and 6000 received make 66000, above 65536, and
    // the message is dropped.
    if (text.size() + static_cast<size_t>(r) > MaxMessage) {
      ++Dropped;
      return;
    }
    text.append(buf, static_cast<size_t>(r));
  }
  if (text.empty())
    return;
  // A message that is not UTF-8 text or holds a NUL is not a command line.
  try {
    (void)Utf8ToUnicode(text, false);
  } catch (const EXmlJsonUnicodeError&) {
    ++Dropped;
    return;
  }
  if (text.find('\0') != std::string::npos) {
    ++Dropped;
    return;
  }
  auto msg = std::make_shared<std::vector<std::string>>(DecodeParams(text));
  auto done = std::make_shared<bool>(false);
  auto d = Delivery;
  QueueMainThreadCall([this, d, msg, done] {
    bool alive;
    {
      // M is released before DoMessage, because a handler that calls Unlock would lock it again.
      std::lock_guard<std::mutex> l(d->M);
      alive = d->Alive;
    }
    // Unlock runs on the main thread too, so the instance is still there.
    if (alive)
      DoMessage(*msg);
    {
      std::lock_guard<std::mutex> l(d->M);
      *done = true;
    }
    d->C.notify_all();
  });
  bool delivered;
  {
    std::unique_lock<std::mutex> l(d->M);
    // The predicate also covers a call that finished before this wait began. If Unlock ends the
    // wait first, done is still false and no acknowledgement is sent.
    d->C.wait(l, [&] { return *done || !d->Alive; });
    delivered = *done;
  }
  // The sender learns that the command line arrived.
  if (delivered)
    (void)!::send(client, &AckByte, 1, MSG_NOSIGNAL);
}

bool TLinuxAppInstance::Send(const std::vector<std::string>& params)
{
  SendError.clear();
  const std::string text = EncodeParams(params);
  if (text.size() > MaxMessage) {
    SendError = "The command line is too long to hand to the running instance.";
    return false;
  }
  sockaddr_un addr;
  if (!MakeAddress(SocketPath(), addr)) {
    SendError = "The running instance cannot be reached.";
    return false;
  }
  const char* const noAnswer = "The running instance did not answer.";
  // Everything, from the connection to the answer, within SendTimeout:
  // a non-blocking connect meets a full backlog with EAGAIN instead of
  // waiting for ever.
  const int64_t deadline = NowMs() + SendTimeout;
  int fd = -1;
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      SendError = noAnswer;
      return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      break;
    const int e = errno;
    ::close(fd);
    fd = -1;
    // ENOENT and ECONNREFUSED can mean that the holder has its lock but does not listen yet, so
    // they are retried until the deadline. Other errors, such as EACCES, end the attempt at once.
    if ((e != ENOENT && e != ECONNREFUSED && e != EAGAIN && e != EINTR) || NowMs() >= deadline) {
      SendError = noAnswer;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Waits until fd is ready for events or the deadline passes.
  auto wait = [&](short events) {
    for (;;) {
      const int64_t left = deadline - NowMs();
      if (left <= 0)
        return false;
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR)
        continue;
      // A hang-up or error also counts as ready; the next send or recv then reports it.
      return n > 0;
    }
  };
  size_t done = 0;
  bool ok = true;
  // A send may take only part of the text, so done marks where to go on. The shutdown afterwards
  // makes recv in Serve return 0, which ends the message, while this side can still read the
  // answer.
  while (ok && done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR)
      continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      ok = wait(POLLOUT);
    else
      ok = false;
  }
  ::shutdown(fd, SHUT_WR);
  // The listener answers once the command line has been handed on.
  char ack = 0;
  while (ok) {
    const ssize_t n = ::recv(fd, &ack, 1, 0);
    if (n == 1)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ok = wait(POLLIN);
      continue;
    }
    // Reached with n == 0 when the listener closed without acknowledging, as it does for a refused
    // message.
    ok = false;
  }
  ::close(fd);
  if (!ok || ack != AckByte) {
    SendError = noAnswer;
    return false;
  }
  return true;
}
