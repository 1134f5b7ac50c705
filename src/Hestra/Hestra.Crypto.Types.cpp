#include "Hestra/Hestra.Crypto.Types.h"

void WipeByteArray(TBytes& Bytes) noexcept
{
  secure_zero(Bytes.data(), Bytes.size());
  Bytes.clear();
  Bytes.shrink_to_fit();
}
