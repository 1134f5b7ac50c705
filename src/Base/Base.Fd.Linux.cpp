#include "Base/Base.Fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

void TUniqueFd::Reset(int fd) noexcept
{
  if (Fd >= 0 && Fd != fd)
    ::close(Fd);
  Fd = fd;
}

bool TUniqueFd::Close() noexcept
{
  if (Fd < 0)
    return true;
  const int fd = Release();
  return ::close(fd) == 0;
}

TStopDescriptor::TStopDescriptor() noexcept : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TStopDescriptor::Set() noexcept
{
  // Never read: the count stays above zero, so the descriptor stays readable.
  if (Fd.Valid()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(Fd.Get(), &one, sizeof one);
  }
}
