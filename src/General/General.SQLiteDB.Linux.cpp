#include "General/General.SQLiteDB.Linux.h"

#include "Base/Base.Fd.h"
#include "Base/Base.File.h"
#include "General/General.SQLiteDB.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies the bytes of src into the open descriptor fd and makes them durable.
void CopyInto(const std::string& src, int fd)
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
      const int e = errno;
      throw ESQLiteException(SQLiteSystemError("Cannot read file \"" + src + "\"", e));
    }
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
  if (::fsync(fd) != 0)
    throw ESQLiteException(SQLiteSystemError("Cannot write the database copy", errno));
}

} // namespace

std::string SQLiteSystemError(const std::string& what, int err)
{
  return what + ": " + std::strerror(err);
}

bool SQLiteFileExists(const std::string& path)
{
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

void CreatePrivateFile(const std::string& path) noexcept
{
  const TUniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

std::string CopyBeside(const std::string& src, const std::string& target)
{
  std::string copy = target + ".restore-XXXXXX";
  TUniqueFd fd(::mkstemp(copy.data()));
  if (!fd)
    throw ESQLiteException(SQLiteSystemError("Cannot create a file beside \"" + target + "\"", errno));
  try {
    CopyInto(src, fd.Get());
  } catch (...) {
    fd.Reset();
    RemoveCopy(copy);
    throw;
  }
  return copy;
}

void RemoveCopy(const std::string& copy) noexcept
{
  ::unlink(copy.c_str());
  ::unlink((copy + "-journal").c_str());
}

int ReplaceFile(const std::string& from, const std::string& to) noexcept
{
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
