#include "Base/Base.Fd.h"

#include <unistd.h>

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
