/*
 * Does the SQLite wrapper's file work with plain system calls: creating files private, copying
 * them under unique names beside a target, renaming them into place and clearing leftovers. Both
 * kinds of copy are filled by CopyInto through the descriptor that mkstemp opened. A restore copy
 * is flushed to disk before its path is returned, while a work copy is held by flock for its
 * object's life. RemoveStaleWorkCopies relies on that lock to tell an abandoned copy from one in
 * use.
 */
#include "General/General.SQLiteDB.Linux.h"

#include "Base/Base.Fd.h"
#include "Base/Base.File.h"
#include "Base/Base.ScopeExit.h"
#include "General/General.SQLiteDB.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the bytes of src into the open descriptor fd, and makes them
// durable when asked.
void CopyInto(const std::string& src, int fd, bool durable)
{
  // A regular file only: a FIFO would block, a device copy until the disk
  // is full.
  std::string error;
  const TUniqueFd in = OpenRegularFile(src, &error);
  if (!in)
    throw ESQLiteException(error);
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf, sizeof buf);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Saved first, because building the message may change errno.
      const int e = errno;
      throw ESQLiteException(SQLiteSystemError("Cannot read file \"" + src + "\"", e));
    }
    // A write may take fewer bytes than asked: with n = 65536 and a first write of 40000, the next
    // pass writes the remaining 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR)
          continue;
        const int e = errno;
        throw ESQLiteException(SQLiteSystemError("Cannot write the database copy", e));
      }
      done += w;
    }
  }
  if (durable && ::fsync(fd) != 0)
    throw ESQLiteException(SQLiteSystemError("Cannot write the database copy", errno));
}

} // namespace

std::string SQLiteSystemError(const std::string& what, int err)
{
  return what + ": " + std::strerror(err);
}

bool SQLiteFileExists(const std::string& path)
{
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void CreatePrivateFile(const std::string& path) noexcept
{
  // O_EXCL leaves alone a file that has appeared since the caller looked. The descriptor closes at
  // once, and the empty file left behind is a valid new database to SQLite.
  const TUniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

std::string CopyBeside(const std::string& src, const std::string& target)
{
  std::string copy = target + ".restore-XXXXXX";
  // mkstemp writes the chosen suffix over the six X characters, so copy holds the real name from
  // here on.
  TUniqueFd fd(::mkstemp(copy.data()));
  if (!fd)
    throw ESQLiteException(SQLiteSystemError("Cannot create a file beside \"" + target + "\"", errno));
  TScopeExit remove{[&] {
    fd.Reset();
    RemoveCopy(copy);
  }};
  CopyInto(src, fd.Get(), true);
  remove.Dismiss();
  return copy;
}

void RemoveCopy(const std::string& copy) noexcept
{
  ::unlink(copy.c_str());
  ::unlink((copy + "-journal").c_str());
}

TSQLiteWorkCopy::TSQLiteWorkCopy(const std::string& Source, const std::string& Target)
{
  std::string path = Target + ".part-XXXXXX";
  TUniqueFd fd(::mkstemp(path.data()));
  if (!fd)
    throw ESQLiteException(SQLiteSystemError("Cannot create a file beside \"" + Target + "\"", errno));
  // Held from the start: a start-up that looks now leaves it alone.
  ::flock(fd.Get(), LOCK_EX);
  TScopeExit remove{[&] { RemoveCopy(path); }};
  // A scratch copy: it need not outlive a crash.
  if (!Source.empty())
    CopyInto(Source, fd.Get(), false);
  // A constructor that throws gets no destructor call, so the guard covers everything up to here;
  // afterwards the members own the path and the locked descriptor.
  remove.Dismiss();
  FPath = std::move(path);
  FHandle = fd.Release();
}

TSQLiteWorkCopy::~TSQLiteWorkCopy()
{
  // Unlinked while the lock is still held, so that a concurrent RemoveStaleWorkCopies cannot take
  // the file in between.
  RemoveCopy(FPath);
  if (FHandle >= 0)
    ::close(FHandle); // the lock goes with the last descriptor
}

void RemoveStaleWorkCopies(const std::string& Target) noexcept
{
  namespace fs = std::filesystem;
  const fs::path target(Target);
  // For a target named "app.db" the prefix is "app.db.part", which matches "app.db.part-a1B2c3"
  // and its "-journal".
  const std::string prefix = target.filename().string() + ".part";
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0)
      continue;
    const std::string path = it->path().string();
    const bool journal = name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0;
    if (journal) {
      // A journal whose copy is gone.
      if (!SQLiteFileExists(path.substr(0, path.size() - 8)))
        ::unlink(path.c_str());
      continue;
    }
    const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // LOCK_NB makes a lock held elsewhere fail at once, and that copy is skipped.
    if (fd && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
      RemoveCopy(path);
  }
}

int ReplaceFile(const std::string& from, const std::string& to) noexcept
{
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
