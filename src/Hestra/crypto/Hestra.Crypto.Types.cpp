/*
 * Zeroes a byte array before releasing its memory, as clearing alone would leave the contents
 * behind.
 */
#include "Hestra/crypto/Hestra.Crypto.Types.h"

void WipeByteArray(TBytes& Bytes) noexcept
{
  secure_zero(Bytes);
  Bytes.clear();
  Bytes.shrink_to_fit();
}
