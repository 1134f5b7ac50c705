/*
 * Drives a concrete hash through absorbing and finishing, and keeps its latest digest in
 * HashValue, whose old bytes are wiped before a new digest or the destructor releases them.
 */
#include "Hestra/crypto/Hestra.Crypto.HashAlgorithm.h"

THashAlgorithm::~THashAlgorithm()
{
  secure_zero(HashValue);
}

void THashAlgorithm::ReplaceHashValue(TBytes Digest)
{
  secure_zero(HashValue);
  HashValue = std::move(Digest);
}

void THashAlgorithm::TransformBlock(TByteSpan Input)
{
  State = 1;
  HashCore(Input.data(), static_cast<int64_t>(Input.size()));
}

int32_t THashAlgorithm::TransformBlock(TByteSpan Input, uint8_t* Output)
{
  TransformBlock(Input);
  if (Output != nullptr && Output != Input.data() && !Input.empty())
    std::copy(Input.begin(), Input.end(), Output);
  return static_cast<int32_t>(Input.size());
}

void THashAlgorithm::TransformFinalBlock(TByteSpan Input)
{
  HashCore(Input.data(), static_cast<int64_t>(Input.size()));
  ReplaceHashValue(HashFinal());
  State = 0;
}

TBytes THashAlgorithm::ComputeHash(TByteSpan Data)
{
  // Absorbs without initialising first, so bytes given earlier through TransformBlock count into
  // this digest too.
  HashCore(Data.data(), static_cast<int64_t>(Data.size()));
  ReplaceHashValue(HashFinal());
  Initialize();
  return HashValue;
}
