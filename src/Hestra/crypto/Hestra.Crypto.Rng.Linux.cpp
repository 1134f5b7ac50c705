/*
 * Passes the request to getrandom(2) and returns its result unchanged.
 */
#include "Hestra/crypto/Hestra.Crypto.Rng.h"

#include <sys/random.h>

std::ptrdiff_t SystemGetRandom(void* Buffer, size_t Length, unsigned Flags)
{
  return ::getrandom(Buffer, Length, Flags);
}
