/*
 * Computes HMAC on top of a hash chosen by the caller. The constructor turns the key into two
 * padded blocks, HashCore feeds the inner one ahead of the first data, and HashFinal hashes the
 * inner digest again behind the outer one. A single hash object serves both passes, so Initialize
 * must run before the next message.
 */
#include "Hestra/Hestra.Crypto.Hmac.h"

#include "Hestra/Hestra.Crypto.Support.h"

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
  InnerPad.assign(static_cast<size_t>(BlockLength), 0);
  OuterPad.assign(static_cast<size_t>(BlockLength), 0);
  TBytes k0;
  // A key longer than one block is replaced by its digest: 100 bytes are hashed for SHA-256 but
  // used as they are for SHA-512.
  if (Key.size() <= static_cast<size_t>(BlockLength)) {
    k0 = Key;
  } else {
    InnerHash->Initialize();
    k0 = InnerHash->ComputeHash(Key);
  }
  k0.resize(static_cast<size_t>(BlockLength), 0);
  for (size_t i = 0; i < k0.size(); ++i) {
    InnerPad[i] = static_cast<uint8_t>(k0[i] ^ 0x36);
    OuterPad[i] = static_cast<uint8_t>(k0[i] ^ 0x5c);
  }
  secure_zero(k0);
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
  // With an empty message HashCore may not have run, so the inner pad is fed here.
  if (!Started) {
    InnerHash->HashCore(InnerPad.data(), static_cast<int64_t>(InnerPad.size()));
    Started = true;
  }
  InnerHash->TransformFinalBlock({});
  // Kept aside because the same object now computes the outer hash.
  TBytes inner = InnerHash->HashValue;
  InnerHash->Initialize();
  InnerHash->HashCore(OuterPad.data(), static_cast<int64_t>(OuterPad.size()));
  InnerHash->TransformFinalBlock(inner);
  secure_zero(inner);
  Started = false;
  return InnerHash->HashValue;
}
