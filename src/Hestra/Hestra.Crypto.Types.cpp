/*
 * Wipes memory through explicit_bzero, which the optimizer may not drop, and empties byte arrays
 * after wiping them.
 */
#include "Hestra/Hestra.Crypto.Types.h"

#include <string.h>

void WipeMemory(void* Buffer, size_t Count) noexcept
{
  if (Buffer != nullptr && Count > 0)
    ::explicit_bzero(Buffer, Count);
}

void WipeByteArray(TBytes& Bytes) noexcept
{
  WipeMemory(Bytes.data(), Bytes.size());
  Bytes.clear();
  Bytes.shrink_to_fit();
}
