#include "Base/Base.Types.h"

#include <cstring>

void secure_zero(void* p, size_t n) noexcept
{
  if (p == nullptr || n == 0)
    return;
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--)
    *v++ = 0;
  asm volatile("" ::: "memory");
}
