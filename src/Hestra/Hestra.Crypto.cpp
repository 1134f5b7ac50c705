#include "Hestra/Hestra.Crypto.h"

#include "Hestra/Hestra.Crypto.Hash.h"
#include "Hestra/Hestra.Crypto.Hmac.h"
#include "Hestra/Hestra.Crypto.Rng.h"
#include "Hestra/Hestra.Crypto.Types.h"
#include "Hestra/Hestra.Crypto.Utils.h"

#include <climits>
#include <cstring>

// ---- support operations ----

THashAlgorithmClass GetHashAlgorithmClass(THestraCryptoHashAlgorithm Algorithm)
{
  switch (Algorithm) {
  case haMD5: return &NewHashAlgorithm<THash_MD5>;
  case haSHA1: return &NewHashAlgorithm<THash_SHA1>;
  case haSHA224: return &NewHashAlgorithm<THash_SHA2_224>;
  case haSHA256: return &NewHashAlgorithm<THash_SHA2_256>;
  case haSHA384: return &NewHashAlgorithm<THash_SHA2_384>;
  case haSHA512: return &NewHashAlgorithm<THash_SHA2_512>;
  }
  throw EHestraCryptoError("Unsupported hash algorithm");
}

std::unique_ptr<THashAlgorithm> CreateHashAlgorithm(THestraCryptoHashAlgorithm Algorithm)
{
  return GetHashAlgorithmClass(Algorithm)();
}

int32_t DigestSize(THestraCryptoHashAlgorithm Algorithm)
{
  static const int32_t Sizes[] = {16, 20, 28, 32, 48, 64};
  if (Algorithm > haSHA512)
    throw EHestraCryptoError("Unsupported hash algorithm");
  return Sizes[Algorithm];
}

void CheckBufferRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  int64_t len = static_cast<int64_t>(Bytes.size());
  if (Offset < 0 || Count < 0 || Offset > len || Count > len - Offset)
    throw EHestraCryptoError("Buffer range is out of bounds");
}

void CheckBuffer(const void* Buffer, int64_t Length)
{
  if (Length < 0)
    throw EHestraCryptoError("Buffer size must not be negative");
  if (Length > 0 && Buffer == nullptr)
    throw EHestraCryptoError("Buffer must not be nil");
  if (Length > INT_MAX)
    throw EHestraCryptoError("Buffer size exceeds the supported limit");
}

void CheckArraySize(TByteSpan Bytes, const char* What)
{
  if (Bytes.size() > static_cast<size_t>(INT_MAX))
    throw EHestraCryptoError(HestraCryptoFormat("%s size exceeds the supported limit", What));
}

void CopyBytes(TBytes& Copy, TByteSpan Bytes)
{
  secure_zero(Copy);
  Copy.assign(Bytes.begin(), Bytes.end());
}

void WipeBytes(TBytes& Bytes) noexcept
{
  WipeByteArray(Bytes);
}

bool ConstantTimeEqual(TByteSpan A, TByteSpan B)
{
  if (A.size() != B.size())
    return false;
  return CompareBytesConstantTime(A.data(), B.data(), A.size()) == 0;
}

// ---- hash and HMAC objects ----

THestraCryptoHash::THestraCryptoHash(THestraCryptoHashAlgorithm Algorithm)
  : Inner(CreateHashAlgorithm(Algorithm)), Alg(Algorithm)
{
}

THestraCryptoHash::~THestraCryptoHash() = default;

void THestraCryptoHash::UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  CheckBufferRange(Bytes, Offset, Count);
  if (Count > 0)
    Inner->TransformBlock(Bytes.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THestraCryptoHash::UpdateBuffer(const void* Buffer, int64_t Length)
{
  CheckBuffer(Buffer, Length);
  if (Length > 0)
    Inner->TransformBlock(TByteSpan(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)));
}

void THestraCryptoHash::Final(TBytes& Digest)
{
  Inner->TransformFinalBlock({});
  CopyBytes(Digest, Inner->HashValue);
  Inner->Initialize();
}

TBytes THestraCryptoHash::Final()
{
  TBytes d;
  Final(d);
  return d;
}

int32_t THestraCryptoHash::HashSize() const
{
  return Inner->HashSize();
}

THestraCryptoHmac::THestraCryptoHmac(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key)
  : Inner(std::make_unique<THMAC>(GetHashAlgorithmClass(Algorithm), Key)), Alg(Algorithm)
{
}

THestraCryptoHmac::~THestraCryptoHmac() = default;

void THestraCryptoHmac::UpdateRange(TByteSpan Bytes, int64_t Offset, int64_t Count)
{
  CheckBufferRange(Bytes, Offset, Count);
  if (Count > 0)
    Inner->TransformBlock(Bytes.subspan(static_cast<size_t>(Offset), static_cast<size_t>(Count)));
}

void THestraCryptoHmac::UpdateBuffer(const void* Buffer, int64_t Length)
{
  CheckBuffer(Buffer, Length);
  if (Length > 0)
    Inner->TransformBlock(TByteSpan(static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Length)));
}

void THestraCryptoHmac::Final(TBytes& Mac)
{
  Inner->TransformFinalBlock({});
  CopyBytes(Mac, Inner->HashValue);
  Inner->Initialize();
}

TBytes THestraCryptoHmac::Final()
{
  TBytes m;
  Final(m);
  return m;
}

void THestraCryptoHmac::Reset()
{
  Inner->Initialize();
}

int32_t THestraCryptoHmac::HashSize() const
{
  return Inner->HashSize();
}

// ---- one-shot forms ----

void HashBytes(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, TByteSpan Data)
{
  THestraCryptoHash h(Algorithm);
  h.Update(Data);
  h.Final(Digest);
}

TBytes HashBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Data)
{
  TBytes d;
  HashBytes(d, Algorithm, Data);
  return d;
}

void HashBuffer(TBytes& Digest, THestraCryptoHashAlgorithm Algorithm, const void* Buffer, int64_t Length)
{
  THestraCryptoHash h(Algorithm);
  h.UpdateBuffer(Buffer, Length);
  h.Final(Digest);
}

void HmacBytes(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  THestraCryptoHmac h(Algorithm, Key);
  h.Update(Data);
  h.Final(Mac);
}

TBytes HmacBytes(THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  TBytes m;
  HmacBytes(m, Algorithm, Key, Data);
  return m;
}

void ComputeHmac(TBytes& Mac, THestraCryptoHashAlgorithm Algorithm, TByteSpan Key, TByteSpan Data)
{
  HmacBytes(Mac, Algorithm, Key, Data);
}

// ---- key derivation and randomness ----

void HkdfExpand(TBytes& KeyMaterial, THestraCryptoHashAlgorithm Algorithm, TByteSpan Prk, TByteSpan Info,
                int64_t Length)
{
  if (Length < 0)
    throw EHestraCryptoError("HKDF output length must not be negative");
  THestraCryptoHmac mac(Algorithm, Prk);
  if (Length > 255 * static_cast<int64_t>(mac.HashSize()))
    throw EHestraCryptoError("HKDF output is too long");
  TBytes out(static_cast<size_t>(Length));
  TBytes prev, cur;
  try {
    size_t done = 0;
    uint8_t counter = 1;
    while (done < out.size()) {
      mac.Reset();
      mac.Update(prev);
      mac.Update(Info);
      mac.UpdateBuffer(&counter, 1);
      mac.Final(cur);
      size_t take = std::min(cur.size(), out.size() - done);
      std::memcpy(out.data() + done, cur.data(), take);
      done += take;
      WipeBytes(prev);
      prev.swap(cur);
      ++counter;
    }
  } catch (...) {
    WipeBytes(out);
    WipeBytes(prev);
    WipeBytes(cur);
    throw;
  }
  WipeBytes(prev);
  WipeBytes(cur);
  WipeBytes(KeyMaterial);
  KeyMaterial = std::move(out);
}

void GetRandomBytes(TBytes& Bytes, int64_t Count)
{
  if (Count < 0)
    throw EHestraCryptoError("Random byte count must not be negative");
  TBytes out(static_cast<size_t>(Count));
  if (Count > 0)
    FillRandom(out.data(), Count);
  WipeBytes(Bytes);
  Bytes = std::move(out);
}

TBytes GetRandomBytes(int64_t Count)
{
  TBytes b;
  GetRandomBytes(b, Count);
  return b;
}
