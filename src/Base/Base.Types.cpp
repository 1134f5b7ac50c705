#include "Base/Base.Types.h"

#include <cstring>

void secure_zero(void* p, size_t n) noexcept
{
  if (p == nullptr || n == 0)
    return;
  // glibc's explicit_bzero is as fast as memset and is never optimised away.
  explicit_bzero(p, n);
}
