#include "Hestra/crypto/Hestra.Crypto.Hmac.h"

#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <cstring>

TKeyedHashAlgorithm::~TKeyedHashAlgorithm()
{
  secure_zero(Key);
}

THMAC::THMAC(THashAlgorithmClass HashClass, TByteSpan KeyBytes)
{
  if (HashClass == nullptr)
    throw EHestraCryptoError(seInvalidInputArgs);
  InnerHash = HashClass();
  BlockLength = InnerHash->HashSize() > 32 ? 128 : 64;
  Key.assign(KeyBytes.begin(), KeyBytes.end());
  InnerPad.resize(static_cast<size_t>(BlockLength));
  OuterPad.resize(static_cast<size_t>(BlockLength));
  // A key longer than a block is hashed first; a shorter one is padded with
  // zeros (the pads are built from it directly, with no padded copy).
  TBytes hashedKey;
  TByteSpan k0(Key);
  if (Key.size() > static_cast<size_t>(BlockLength)) {
    InnerHash->Initialize();
    hashedKey = InnerHash->ComputeHash(Key);
    k0 = hashedKey;
  }
  for (size_t i = 0; i < InnerPad.size(); ++i) {
    const uint8_t k = i < k0.size() ? k0[i] : 0;
    InnerPad[i] = static_cast<uint8_t>(k ^ 0x36);
    OuterPad[i] = static_cast<uint8_t>(k ^ 0x5c);
  }
  secure_zero(hashedKey);
  Initialize();
}

THMAC::~THMAC()
{
  secure_zero(InnerPad);
  secure_zero(OuterPad);
  if (InnerHash)
    InnerHash->Initialize();
}

void THMAC::Initialize()
{
  InnerHash->Initialize();
  Started = false;
  State = 0;
}

void THMAC::HashCore(const uint8_t* Data, int64_t Count)
{
  if (!Started) {
    InnerHash->HashCore(InnerPad.data(), static_cast<int64_t>(InnerPad.size()));
    Started = true;
  }
  InnerHash->HashCore(Data, Count);
}

TBytes THMAC::HashFinal()
{
  if (!Started) {
    InnerHash->HashCore(InnerPad.data(), static_cast<int64_t>(InnerPad.size()));
    Started = true;
  }
  InnerHash->TransformFinalBlock({});
  // The inner digest on the stack (no hash of the library is longer than 64
  // bytes), and the outer one handed over rather than copied.
  uint8_t inner[64];
  const size_t n = InnerHash->HashValue.size();
  if (n > sizeof inner)
    throw EHestraCryptoError(seInvalidInputArgs);
  std::memcpy(inner, InnerHash->HashValue.data(), n);
  InnerHash->Initialize();
  InnerHash->HashCore(OuterPad.data(), static_cast<int64_t>(OuterPad.size()));
  InnerHash->TransformFinalBlock(TByteSpan(inner, n));
  secure_zero(inner, sizeof inner);
  Started = false;
  return std::move(InnerHash->HashValue);
}
