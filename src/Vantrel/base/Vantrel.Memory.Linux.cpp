#include "Vantrel/base/Vantrel.Memory.h"

#include <sys/mman.h>

#include <cstdint>

void AdviseLargeBuffer(void* Data, size_t Size)
{
  // Whole 2 MiB pages inside the buffer; smaller buffers gain nothing.
  constexpr uintptr_t page = uintptr_t(1) << 21;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(Data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(Data) + Size) & ~(page - 1);
  if (end > begin)
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
