// The file stream over a POSIX file descriptor.
#include "Base/Base.Stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
{
  int flags = O_CLOEXEC;
  switch (mode) {
  case fmOpenRead:
    flags |= O_RDONLY;
    break;
  case fmCreate:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case fmOpenWrite:
    flags |= O_WRONLY;
    break;
  case fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  }
  // The mode 0644, less the umask, matters only when fmCreate makes a new file.
  Fd.Reset(::open(fileName.c_str(), flags, 0644));
  if (!Fd) {
    // Saved first, because building the message may change errno.
    const int e = errno;
    throw EFileStreamError(
        (mode == fmCreate ? "Cannot create file \"" : "Cannot open file \"") + fileName + "\". " + std::strerror(e), e);
  }
}

TFileStream::~TFileStream() = default;

// One read may bring fewer bytes than asked for. Zero means the end of the file or a failure, and
// a failure leaves its errno in Error. A read that a signal interrupts is repeated.
size_t TFileStream::Read(void* buffer, size_t count)
{
  for (;;) {
    const ssize_t n = ::read(Fd.Get(), buffer, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR) {
      Error = errno;
      return 0;
    }
  }
}

// May write only part of count and returns how much; WriteBuffer loops over the rest.
size_t TFileStream::Write(const void* buffer, size_t count)
{
  for (;;) {
    const ssize_t n = ::write(Fd.Get(), buffer, count);
    if (n >= 0)
      return static_cast<size_t>(n);
    if (errno != EINTR) {
      Error = errno;
      return 0;
    }
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
  // An origin other than soBeginning and soCurrent counts as the end.
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(Fd.Get(), static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}
