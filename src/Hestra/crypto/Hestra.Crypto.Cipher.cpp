#include "Hestra/crypto/Hestra.Crypto.Cipher.h"

#include "Hestra/crypto/Hestra.Crypto.AesBitsliced.h"

#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Utils.h"

#include <cstring>

// ======================= AES =======================
//
// The portable code uses no lookup tables: S-box values are computed with a
// fixed sequence of field operations, and every conditional step is a mask.

namespace {

inline uint8_t Mask8(uint8_t Bit)
{
  return static_cast<uint8_t>(-static_cast<int>(Bit & 1));
}

inline uint8_t XTime(uint8_t a)
{
  return static_cast<uint8_t>((a << 1) ^ (0x1b & Mask8(a >> 7)));
}

uint8_t GfMul(uint8_t a, uint8_t b)
{
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    p ^= a & Mask8(b);
    a = XTime(a);
    b >>= 1;
  }
  return p;
}

// x^254 (0 maps to 0): x^2 · x^4 · x^8 · x^16 · x^32 · x^64 · x^128.
uint8_t GfInverse(uint8_t x)
{
  uint8_t sq = GfMul(x, x);
  uint8_t result = sq;
  for (int i = 0; i < 6; ++i) {
    sq = GfMul(sq, sq);
    result = GfMul(result, sq);
  }
  return result;
}

inline uint8_t Rotl8(uint8_t x, int n)
{
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

uint8_t SubByte(uint8_t x)
{
  uint8_t b = GfInverse(x);
  return static_cast<uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
}

// The same field arithmetic on eight bytes at once, one byte per lane of a
// 64-bit word (the state's 16 bytes are two such words).
constexpr uint64_t Lane01 = 0x0101010101010101ULL;

inline uint64_t XTime64(uint64_t a)
{
  return ((a & 0x7f7f7f7f7f7f7f7fULL) << 1) ^ (((a >> 7) & Lane01) * 0x1b);
}

inline uint64_t GfMul64(uint64_t a, uint64_t b)
{
  uint64_t p = 0;
  for (int i = 0; i < 8; ++i) {
    p ^= a & (((b >> i) & Lane01) * 0xff);
    a = XTime64(a);
  }
  return p;
}

// Squaring is linear over GF(2): the low nibble's bits spread to the even
// positions, the high nibble's bits add x^8, x^10, x^12, x^14 reduced.
inline uint64_t GfSquare64(uint64_t x)
{
  uint64_t t = x & (Lane01 * 0x0f);
  t = (t | (t << 2)) & (Lane01 * 0x33);
  t = (t | (t << 1)) & (Lane01 * 0x55);
  t ^= (((x >> 4) & Lane01) * 0xff) & (Lane01 * 0x1b);
  t ^= (((x >> 5) & Lane01) * 0xff) & (Lane01 * 0x6c);
  t ^= (((x >> 6) & Lane01) * 0xff) & (Lane01 * 0xab);
  t ^= (((x >> 7) & Lane01) * 0xff) & (Lane01 * 0x9a);
  return t;
}

// x^254 by the chain 2, 3, 6, 12, 15, 30, 60, 120, 240, 252, 254.
inline uint64_t GfInverse64(uint64_t x)
{
  uint64_t x2 = GfSquare64(x);
  uint64_t x3 = GfMul64(x2, x);
  uint64_t x12 = GfSquare64(GfSquare64(x3));
  uint64_t x15 = GfMul64(x12, x3);
  uint64_t x240 = GfSquare64(GfSquare64(GfSquare64(GfSquare64(x15))));
  return GfMul64(GfMul64(x240, x12), x2);
}

template <int N> inline uint64_t Rotl8x8(uint64_t x)
{
  constexpr uint64_t hi = Lane01 * static_cast<uint8_t>(0xff << N);
  return ((x << N) & hi) | ((x >> (8 - N)) & ~hi);
}

inline uint64_t InvSubBytes64(uint64_t x)
{
  return GfInverse64(Rotl8x8<1>(x) ^ Rotl8x8<3>(x) ^ Rotl8x8<6>(x) ^ (Lane01 * 0x05));
}

void InvSubBytes(uint8_t* s)
{
  StoreUInt64LE(s, InvSubBytes64(LoadUInt64LE(s)));
  StoreUInt64LE(s + 8, InvSubBytes64(LoadUInt64LE(s + 8)));
}

// The state is column-major: byte r + 4c is row r of column c.
void InvShiftRows(uint8_t* s)
{
  uint8_t t[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      t[r + 4 * ((c + r) & 3)] = s[r + 4 * c];
  std::memcpy(s, t, 16);
}

void InvMixColumns(uint8_t* s)
{
  for (int c = 0; c < 4; ++c) {
    uint8_t* a = s + 4 * c;
    uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    a[0] = GfMul(a0, 14) ^ GfMul(a1, 11) ^ GfMul(a2, 13) ^ GfMul(a3, 9);
    a[1] = GfMul(a0, 9) ^ GfMul(a1, 14) ^ GfMul(a2, 11) ^ GfMul(a3, 13);
    a[2] = GfMul(a0, 13) ^ GfMul(a1, 9) ^ GfMul(a2, 14) ^ GfMul(a3, 11);
    a[3] = GfMul(a0, 11) ^ GfMul(a1, 13) ^ GfMul(a2, 9) ^ GfMul(a3, 14);
  }
}

inline void AddRoundKey(uint8_t* s, const uint8_t* k)
{
  for (int i = 0; i < 16; ++i)
    s[i] ^= k[i];
}

// Eight blocks at once through the bitsliced code of Hestra.Crypto.AesBitsliced
// on 128-bit planes.
void EncryptBitsliced(uint8_t* Blocks, int Count, const uint8_t* KeyPlanes, int Rounds)
{
  HestraAesBitsliced::Encrypt<HestraAesBitsliced::TPlane128>(Blocks, Count, KeyPlanes, Rounds);
}

// The round keys as planes: byte 4r + c of plane b is all ones where bit b
// of the key's byte r + 4c is set; every key after the first carries the
// S-box constant.
void BitsliceRoundKeys(uint8_t* Planes, const uint8_t* RoundKeys, int Rounds)
{
  for (int i = 0; i <= Rounds; ++i) {
    const uint8_t* key = RoundKeys + 16 * i;
    uint8_t* out = Planes + 128 * i;
    for (int b = 0; b < 8; ++b)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
          const uint8_t byte = static_cast<uint8_t>(key[r + 4 * c] ^ (i > 0 ? 0x63 : 0));
          out[16 * b + 4 * r + c] = Mask8(static_cast<uint8_t>(byte >> b));
        }
  }
}

// ---- GHASH without tables ----
//
// Carry-less products from integer products: each operand is split into
// five classes of bits (positions equal modulo 5); a product of two classes
// has its terms only at positions of one class, at most 13 at a position,
// so the carries of its sums stay below the next position of that class
// and the class's bits are the carry-less sums. Multiplications take the
// same time whatever the values.

constexpr uint64_t kClass0 = 0x1084210842108421ULL; // bits 0, 5, ..., 60

using u128 = unsigned __int128;

// The five classes of a word.
inline void SplitClasses(uint64_t V, uint64_t* Classes)
{
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i)
    Classes[i] = V & (kClass0 << i);
}

// The carry-less product of X and the word whose classes are Y, one class
// of the result at a time. The high word's positions 64 + p belong to class
// (p + 4) mod 5.
inline u128 CarrylessMultiply64(uint64_t X, const uint64_t* Y)
{
  uint64_t x[5];
  SplitClasses(X, x);
  uint64_t lo = 0, hi = 0;
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    u128 z = u128(x[0]) * Y[k];
#pragma GCC unroll 4
    for (int i = 1; i < 5; ++i)
      z ^= u128(x[i]) * Y[(k + 5 - i) % 5];
    lo |= uint64_t(z) & (kClass0 << k);
    hi |= uint64_t(z >> 64) & (kClass0 << ((k + 1) % 5));
  }
  return (u128(hi) << 64) | lo;
}

// X := X · H in the GCM field (SP 800-38D), on the blocks as big-endian
// integers, with HClasses the classes of H's high word, its low word and
// their XOR: the 256-bit product of three 64-bit products, shifted up by one
// bit (GCM numbers its bits from the top), and reduced modulo x^128 + x^7 +
// x^2 + x + 1 in that bit order: the low half, the degrees 128 and up, comes
// back shifted down by 0, 1, 2 and 7, and what those shifts push out comes
// back once more.
void GhashMultiplyPortable(uint8_t* X, const uint64_t (*HClasses)[5])
{
  const uint64_t x1 = LoadUInt64BE(X), x0 = LoadUInt64BE(X + 8);
  const u128 lo = CarrylessMultiply64(x0, HClasses[1]), hi = CarrylessMultiply64(x1, HClasses[0]);
  const u128 mid = CarrylessMultiply64(x0 ^ x1, HClasses[2]) ^ lo ^ hi;
  u128 top = hi ^ (mid >> 64), low = lo ^ (mid << 64);
  top = (top << 1) | (low >> 127);
  low <<= 1;
  const u128 back = (low << 127) ^ (low << 126) ^ (low << 121);
  const u128 r = top ^ low ^ (low >> 1) ^ (low >> 2) ^ (low >> 7) ^ back ^ (back >> 1) ^ (back >> 2) ^ (back >> 7);
  StoreUInt64BE(X, uint64_t(r >> 64));
  StoreUInt64BE(X + 8, uint64_t(r));
}

} // namespace

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(16, 240, TKeySizes{256, 128, 64}) {}

TCipher_Rijndael::~TCipher_Rijndael()
{
  secure_zero(HashSubkey, sizeof HashSubkey);
  secure_zero(HashPowers, sizeof HashPowers);
  secure_zero(DecryptSchedule, sizeof DecryptSchedule);
  secure_zero(BitslicedKeys, sizeof BitslicedKeys);
  secure_zero(HashClasses, sizeof HashClasses);
  WipeByteArray(GhashAccumulator);
}

void TCipher_Rijndael::ExpandKey(TByteSpan Key)
{
  CheckKeySize(static_cast<int32_t>(Key.size()));
  int nk = static_cast<int>(Key.size() / 4);
  NumRounds = Key.size() == 16 ? 10 : Key.size() == 24 ? 12 : 14;
  secure_zero(KeyBuffer);
  std::memcpy(KeyBuffer.data(), Key.data(), Key.size());
  int total = 4 * (NumRounds + 1);
  uint8_t rcon = 1;
  uint8_t t[4];
  for (int i = nk; i < total; ++i) {
    std::memcpy(t, KeyBuffer.data() + 4 * (i - 1), 4);
    if (i % nk == 0) {
      uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(SubByte(t[1]) ^ rcon);
      t[1] = SubByte(t[2]);
      t[2] = SubByte(t[3]);
      t[3] = SubByte(first);
      rcon = XTime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (int k = 0; k < 4; ++k)
        t[k] = SubByte(t[k]);
    }
    for (int k = 0; k < 4; ++k)
      KeyBuffer[static_cast<size_t>(4 * i + k)] = KeyBuffer[static_cast<size_t>(4 * (i - nk) + k)] ^ t[k];
  }
  secure_zero(t, sizeof t);

  EncryptRoutine = GetAesEncryptBlock();
  Bitsliced16Routine = GetAesBitsliced16();
  DecryptRoutine = GetAesDecryptBlock();
  Encrypt4Routine = GetAesEncrypt4Blocks();
  GcmCtrRoutine = GetAesGcmCtr();
  GcmStitchedRoutine = GetGhashUpdate4() != nullptr ? GetAesGcmStitched() : nullptr;
  GcmStitched16Routine = GcmStitchedRoutine != nullptr ? GetAesGcmStitched16() : nullptr;
  GhashRoutine = GetGhashMultiply();
  Ghash4Routine = GetGhashUpdate4();
  secure_zero(BitslicedKeys, sizeof BitslicedKeys);
  if (EncryptRoutine == nullptr)
    BitsliceRoundKeys(BitslicedKeys, KeyBuffer.data(), NumRounds);
  secure_zero(DecryptSchedule, sizeof DecryptSchedule);
  if (DecryptRoutine != nullptr) {
    // The equivalent inverse cipher: round key Nr first, InvMixColumns of
    // the middle keys, round key 0 last.
    std::memcpy(DecryptSchedule, KeyBuffer.data() + 16 * NumRounds, 16);
    for (int i = 1; i < NumRounds; ++i) {
      uint8_t* k = DecryptSchedule + 16 * i;
      std::memcpy(k, KeyBuffer.data() + 16 * (NumRounds - i), 16);
      InvMixColumns(k);
    }
    std::memcpy(DecryptSchedule + 16 * NumRounds, KeyBuffer.data(), 16);
  }
  InitIV();
}

void TCipher_Rijndael::EncryptBlock(uint8_t* Block)
{
  if (EncryptRoutine != nullptr && EncryptRoutine(Block, KeyBuffer.data(), NumRounds))
    return;
  EncryptBitsliced(Block, 1, BitslicedKeys, NumRounds);
}

void TCipher_Rijndael::DecryptBlock(uint8_t* Block)
{
  if (DecryptRoutine != nullptr && DecryptRoutine(Block, DecryptSchedule, NumRounds))
    return;
  uint8_t s[16];
  std::memcpy(s, Block, 16);
  const uint8_t* rk = KeyBuffer.data();
  AddRoundKey(s, rk + 16 * NumRounds);
  for (int r = NumRounds - 1; r >= 1; --r) {
    InvShiftRows(s);
    InvSubBytes(s);
    AddRoundKey(s, rk + 16 * r);
    InvMixColumns(s);
  }
  InvShiftRows(s);
  InvSubBytes(s);
  AddRoundKey(s, rk);
  std::memcpy(Block, s, 16);
  secure_zero(s, sizeof s);
}

int32_t TCipher_Rijndael::BulkLength(int32_t Blocks)
{
  if (Mode == smGCM && GcmStitchedRoutine != nullptr)
    return Blocks & ~7;
  if (Mode == smGCM && GcmCtrRoutine != nullptr)
    return Blocks;
  if (Encrypt4Routine != nullptr)
    return Blocks & ~3;
  // The bitsliced code takes every block, eight at a time.
  return EncryptRoutine == nullptr ? Blocks : 0;
}

void TCipher_Rijndael::BulkProcess(uint8_t* Data, int32_t Blocks, bool Aead)
{
  if (Aead && GcmCtrRoutine != nullptr && GcmCtrRoutine(Data, Blocks, IV.data(), KeyBuffer.data(), NumRounds))
    return;
  if (Encrypt4Routine == nullptr) {
    // Counter blocks eight (or, with the processor's wider planes, sixteen)
    // at a time through the bitsliced code; the last group may be shorter.
    const int group = Bitsliced16Routine != nullptr ? 16 : 8;
    uint8_t ctr[256];
    for (int32_t b = 0; b < Blocks; b += group, Data += 16 * group) {
      const int n = std::min<int32_t>(group, Blocks - b);
      for (int k = 0; k < n; ++k) {
        if (Aead)
          IncrementCounter();
        std::memcpy(ctr + 16 * k, IV.data(), 16);
        if (!Aead)
          IncrementCounter();
      }
      if (Bitsliced16Routine != nullptr)
        Bitsliced16Routine(ctr, n, BitslicedKeys, NumRounds);
      else
        EncryptBitsliced(ctr, n, BitslicedKeys, NumRounds);
      XorBytesInto(Data, 0, ctr, 16 * static_cast<size_t>(n));
    }
    secure_zero(ctr, sizeof ctr);
    return;
  }
  uint8_t ctr[64];
  for (int32_t b = 0; b < Blocks; b += 4, Data += 64) {
    for (int k = 0; k < 4; ++k) {
      if (Aead)
        IncrementCounter();
      std::memcpy(ctr + 16 * k, IV.data(), 16);
      if (!Aead)
        IncrementCounter();
    }
    Encrypt4Routine(ctr, KeyBuffer.data(), NumRounds);
    XorBytesInto(Data, 0, ctr, 64);
  }
  secure_zero(ctr, sizeof ctr);
}

bool TCipher_Rijndael::BulkAead(uint8_t* Data, int32_t Blocks, bool Encrypting)
{
  if (GcmStitchedRoutine == nullptr || Blocks % 8 != 0)
    return false;
  int32_t done = 0;
  if (GcmStitched16Routine != nullptr && Blocks >= 16) {
    done = Blocks & ~15;
    if (!GcmStitched16Routine(Data, done, IV.data(), KeyBuffer.data(), NumRounds, GhashAccumulator.data(), HashPowers,
                              Encrypting))
      return false;
    if (done == Blocks)
      return true;
  }
  return GcmStitchedRoutine(Data + 16 * done, Blocks - done, IV.data(), KeyBuffer.data(), NumRounds,
                            GhashAccumulator.data(), HashPowers + 128, Encrypting);
}

void TCipher_Rijndael::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count)
{
  if (Mode != smGCM) {
    TSymmetricAlgorithm::SetIV(Buffer, Offset, Count);
    return;
  }
  // Only 96-bit IVs: the pre-counter block is IV || 00 00 00 01.
  if (Count != 12 || Buffer == nullptr || Offset < 0)
    throw EHestraCryptoError("The initialization vector is invalid");
  std::memcpy(IV.data(), Buffer + Offset, 12);
  IV[12] = 0;
  IV[13] = 0;
  IV[14] = 0;
  IV[15] = 1;
  ChainingValue = IV;
  FreshIV = true;
}

void TCipher_Rijndael::IncrementCounter()
{
  if (Mode != smGCM) {
    TSymmetricAlgorithm::IncrementCounter();
    return;
  }
  StoreUInt32BE(IV.data() + 12, LoadUInt32BE(IV.data() + 12) + 1);
}

void TCipher_Rijndael::GhashMultiply(uint8_t* X) const
{
  if (GhashRoutine != nullptr && GhashRoutine(X, HashSubkey))
    return;
  GhashMultiplyPortable(X, HashClasses);
}

void TCipher_Rijndael::AuthBegin()
{
  if (GhashAccumulator.empty())
    GhashAccumulator.assign(16, 0);
  secure_zero(GhashAccumulator);
  std::memset(HashSubkey, 0, 16);
  EncryptBlock(HashSubkey);
  const uint64_t h1 = LoadUInt64BE(HashSubkey), h0 = LoadUInt64BE(HashSubkey + 8);
  SplitClasses(h1, HashClasses[0]);
  SplitClasses(h0, HashClasses[1]);
  SplitClasses(h0 ^ h1, HashClasses[2]);
  secure_zero(HashPowers, sizeof HashPowers);
  if (Ghash4Routine != nullptr) {
    uint8_t p[16];
    std::memcpy(p, HashSubkey, 16);
    std::memcpy(HashPowers + 240, p, 16);
    for (int k = 14; k >= 0; --k) {
      GhashMultiply(p);
      std::memcpy(HashPowers + 16 * k, p, 16);
    }
    secure_zero(p, sizeof p);
  }
}

void TCipher_Rijndael::AuthStart()
{
  std::memcpy(Tag.data(), IV.data(), 16);
  EncryptBlock(Tag.data());
  if (GhashAccumulator.empty())
    GhashAccumulator.assign(16, 0);
  secure_zero(GhashAccumulator);
  if (!AAD.empty())
    AuthUpdate(AAD.data(), static_cast<int32_t>(AAD.size()));
}

void TCipher_Rijndael::AuthUpdate(const uint8_t* Data, int32_t Count)
{
  uint8_t* acc = GhashAccumulator.data();
  int32_t pos = 0;
  if (Ghash4Routine != nullptr)
    for (; pos + 64 <= Count; pos += 64)
      Ghash4Routine(acc, Data + pos, HashPowers + 192);
  for (; pos < Count; pos += 16) {
    int32_t r = std::min(16, Count - pos);
    XorBytesInto(acc, 0, Data + pos, static_cast<size_t>(r));
    GhashMultiply(acc);
  }
}

void TCipher_Rijndael::AuthFinish(int32_t TotalLength)
{
  uint8_t lengths[16];
  StoreUInt64BE(lengths, static_cast<uint64_t>(AAD.size()) * 8);
  StoreUInt64BE(lengths + 8, static_cast<uint64_t>(TotalLength) * 8);
  AuthUpdate(lengths, 16);
  XorBytesInto(Tag.data(), 0, GhashAccumulator.data(), 16);
}

// ======================= DES =======================

namespace {

const uint8_t PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                         35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                         46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                         26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                         51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t IPTable[64] = {58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
                             14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
                             27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t PTable[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t Shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t SBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2,  8, 4, 6, 15, 11, 1, 10, 9, 3,  14, 5,  0, 12, 7, 1, 15, 13, 8, 10, 3,  7, 4,  12, 5,  6, 11, 0, 14, 9, 2,
     7,  11, 4, 1, 9, 12, 14, 2, 0,  6, 10, 13, 15, 3, 5,  8, 2, 1,  14, 7, 4,  10, 8, 13, 15, 12, 9, 0,  3, 5,  6, 11},
};

// Picks bits from In (bit 1 = most significant of InBits) into a value of
// Count bits, most significant first.
uint64_t Permute(uint64_t In, int InBits, const uint8_t* Table, int Count)
{
  uint64_t out = 0;
  for (int i = 0; i < Count; ++i)
    out = (out << 1) | ((In >> (InBits - Table[i])) & 1);
  return out;
}

// The S-boxes merged with the permutation P, indexed by the raw 6-bit group
// (outer bits select the row).
struct TSpTables {
  uint32_t T[8][64];
  uint8_t FinalPerm[64];
  TSpTables()
  {
    for (int s = 0; s < 8; ++s)
      for (int v = 0; v < 64; ++v) {
        int row = ((v >> 4) & 2) | (v & 1);
        int col = (v >> 1) & 15;
        uint32_t sOut = static_cast<uint32_t>(SBox[s][16 * row + col]) << (28 - 4 * s);
        T[s][v] = static_cast<uint32_t>(Permute(sOut, 32, PTable, 32));
      }
    for (int i = 0; i < 64; ++i)
      FinalPerm[IPTable[i] - 1] = static_cast<uint8_t>(i + 1);
  }
};

const TSpTables& Sp()
{
  static const TSpTables Tables;
  return Tables;
}

// A table read that touches all 64 entries, so no address depends on the
// key or the data.
inline uint32_t ScanLookup(const uint32_t* Table, uint32_t Index)
{
  uint32_t r = 0;
  for (uint32_t j = 0; j < 64; ++j) {
    uint32_t diff = j ^ Index;
    uint32_t mask = static_cast<uint32_t>((static_cast<uint64_t>(diff) - 1) >> 32); // all ones when equal
    r |= Table[j] & mask;
  }
  return r;
}

uint32_t Feistel(uint32_t R, uint64_t K, const TSpTables& sp)
{
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) {
    // Expansion group i: bits 4i .. 4i + 5 of R (1-based, wrapping).
    uint32_t group = (RotateLeft32(R, static_cast<unsigned>((4 * i + 31) & 31)) >> 26) & 63;
    uint32_t k = static_cast<uint32_t>(K >> (42 - 6 * i)) & 63;
    out |= ScanLookup(sp.T[i], group ^ k);
  }
  return out;
}

} // namespace

TCipher_1DES::TCipher_1DES() : TSymmetricAlgorithm(8, 256, TKeySizes{64, 64, 0}) {}

TCipher_1DES::TCipher_1DES(int32_t KeyBufferSize, TKeySizes sizes) : TSymmetricAlgorithm(8, KeyBufferSize, sizes) {}

void TCipher_1DES::BuildSchedule(const uint8_t* Key, bool Decrypting, int Index)
{
  uint64_t k = LoadUInt64BE(Key);
  uint64_t cd = Permute(k, 64, PC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0fffffff;
  uint64_t round[16];
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < Shifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    round[r] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, PC2, 48);
  }
  uint8_t* dst = KeyBuffer.data() + 128 * Index;
  for (int r = 0; r < 16; ++r)
    StoreUInt64LE(dst + 8 * r, round[Decrypting ? 15 - r : r]);
  secure_zero(round, sizeof round);
  secure_zero(&k, sizeof k);
  secure_zero(&cd, sizeof cd);
  c = d = 0;
}

void TCipher_1DES::RunSchedule(uint8_t* Block, int Index) const
{
  const TSpTables& sp = Sp();
  const uint8_t* keys = KeyBuffer.data() + 128 * Index;
  uint64_t x = Permute(LoadUInt64BE(Block), 64, IPTable, 64);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int i = 0; i < 16; ++i) {
    uint32_t t = l ^ Feistel(r, LoadUInt64LE(keys + 8 * i), sp);
    l = r;
    r = t;
  }
  uint64_t pre = (static_cast<uint64_t>(r) << 32) | l;
  StoreUInt64BE(Block, Permute(pre, 64, sp.FinalPerm, 64));
}

void TCipher_1DES::ExpandKey(TByteSpan Key)
{
  CheckKeySize(static_cast<int32_t>(Key.size()));
  BuildSchedule(Key.data(), false, 0);
  BuildSchedule(Key.data(), true, 1);
  InitIV();
}

void TCipher_1DES::EncryptBlock(uint8_t* Block)
{
  RunSchedule(Block, 0);
}

void TCipher_1DES::DecryptBlock(uint8_t* Block)
{
  RunSchedule(Block, 1);
}

TCipher_3DES::TCipher_3DES() : TCipher_1DES(768, TKeySizes{192, 128, 64}) {}

void TCipher_3DES::ExpandKey(TByteSpan Key)
{
  CheckKeySize(static_cast<int32_t>(Key.size()));
  const uint8_t* k1 = Key.data();
  const uint8_t* k2 = Key.data() + 8;
  const uint8_t* k3 = Key.size() == 24 ? Key.data() + 16 : k1;
  BuildSchedule(k1, false, 0);
  BuildSchedule(k2, true, 1);
  BuildSchedule(k3, false, 2);
  BuildSchedule(k3, true, 3);
  BuildSchedule(k2, false, 4);
  BuildSchedule(k1, true, 5);
  InitIV();
}

void TCipher_3DES::EncryptBlock(uint8_t* Block)
{
  RunSchedule(Block, 0);
  RunSchedule(Block, 1);
  RunSchedule(Block, 2);
}

void TCipher_3DES::DecryptBlock(uint8_t* Block)
{
  RunSchedule(Block, 3);
  RunSchedule(Block, 4);
  RunSchedule(Block, 5);
}

// ======================= ChaCha20-Poly1305 =======================

namespace {

const uint32_t ChaChaConstants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline void QuarterRound(uint32_t* x, int a, int b, int c, int d)
{
  x[a] += x[b];
  x[d] = RotateLeft32(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = RotateLeft32(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = RotateLeft32(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = RotateLeft32(x[b] ^ x[c], 7);
}

constexpr uint32_t Limb26 = 0x3ffffff;

} // namespace

void ChaCha20BlockPortable(uint8_t* Out, const uint32_t* State)
{
  uint32_t x[16];
  std::memcpy(x, State, sizeof x);
  for (int i = 0; i < 10; ++i) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i)
    StoreUInt32LE(Out + 4 * i, x[i] + State[i]);
  secure_zero(x, sizeof x);
}

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(64, 64, TKeySizes{256, 256, 0}) {}

TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305()
{
  secure_zero(PolyH, sizeof PolyH);
  secure_zero(PolyR, sizeof PolyR);
  secure_zero(PolyS, sizeof PolyS);
  secure_zero(PolyPowerTable, sizeof PolyPowerTable);
  secure_zero(SpareKeystream, sizeof SpareKeystream);
}

uint32_t TCipher_Chacha20Poly1305::StateWord(int i) const
{
  return LoadUInt32LE(IV.data() + 4 * i);
}

void TCipher_Chacha20Poly1305::SetStateWord(int i, uint32_t v)
{
  StoreUInt32LE(IV.data() + 4 * i, v);
}

void TCipher_Chacha20Poly1305::ExpandKey(TByteSpan Key)
{
  CheckKeySize(static_cast<int32_t>(Key.size()));
  BlockRoutine = GetChaChaBlock();
  BulkRoutine = GetChaChaBulk(BulkGranularity);
  PolySimdLevel = GetPolySimdLevel();
  StitchedRoutine = GetChaChaPoly1305Stitched(GroupBlocks);
  KeyGroupRoutine = GetChaChaKeyGroup();
  PolyKeyPending = false;
  DropSpareKeystream();
  for (int i = 0; i < 4; ++i)
    SetStateWord(i, ChaChaConstants[i]);
  std::memcpy(IV.data() + 16, Key.data(), 32);
  InitIV();
}

void TCipher_Chacha20Poly1305::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count)
{
  if (Count != 12 || Buffer == nullptr || Offset < 0)
    throw EHestraCryptoError("The initialization vector is invalid");
  SetStateWord(12, 0);
  std::memcpy(IV.data() + 52, Buffer + Offset, 12);
  ChainingValue = IV;
  FreshIV = true;
}

void TCipher_Chacha20Poly1305::IncrementCounter()
{
  SetStateWord(12, StateWord(12) + 1);
}

void TCipher_Chacha20Poly1305::EncryptBlock(uint8_t* Block)
{
  // The block the last one-pass group computed beyond its data, asked for
  // once by the partial last block of the same message.
  // Only the public counter and nonce are compared; a new key or message
  // drops the block first.
  if (SpareValid && LoadUInt32LE(Block + 48) == SpareCounter && std::memcmp(Block + 52, IV.data() + 52, 12) == 0) {
    std::memcpy(Block, SpareKeystream, sizeof SpareKeystream);
    DropSpareKeystream();
    return;
  }
  uint32_t st[16];
  for (int i = 0; i < 16; ++i)
    st[i] = LoadUInt32LE(Block + 4 * i);
  if (!(BlockRoutine != nullptr && BlockRoutine(Block, st)))
    ChaCha20BlockPortable(Block, st);
  secure_zero(st, sizeof st);
}

bool TCipher_Chacha20Poly1305::OnePass() const
{
  // The one-pass routines work in groups of sixteen (or eight) blocks, a
  // multiple of the bulk keystream's granularity.
  return StitchedRoutine != nullptr && KeyGroupRoutine != nullptr && BulkGranularity > 0 &&
         GroupBlocks % BulkGranularity == 0;
}

int32_t TCipher_Chacha20Poly1305::BulkLength(int32_t Blocks)
{
  if (Blocks <= 0 || BulkRoutine == nullptr || BulkGranularity <= 0)
    return 0;
  // The one-pass routines take every whole block (BulkAead).
  if (OnePass())
    return Blocks;
  return Blocks - Blocks % BulkGranularity;
}

void TCipher_Chacha20Poly1305::BulkProcess(uint8_t* Data, int32_t Blocks, bool Aead)
{
  // In the AEAD flow the counter names the last block used.
  int32_t whole = BulkRoutine != nullptr && BulkGranularity > 0 ? Blocks - Blocks % BulkGranularity : 0;
  if (Aead)
    IncrementCounter();
  if (whole > 0) {
    uint32_t st[16];
    for (int i = 0; i < 16; ++i)
      st[i] = StateWord(i);
    if (BulkRoutine(Data, st, whole))
      SetStateWord(12, st[12]);
    else
      whole = 0;
    secure_zero(st, sizeof st);
  }
  if (Aead)
    SetStateWord(12, StateWord(12) - 1);
  for (int32_t i = whole; i < Blocks; ++i) {
    if (Aead)
      IncrementCounter();
    std::memcpy(WorkBlock.data(), IV.data(), 64);
    EncryptBlock(WorkBlock.data());
    XorBytesInto(Data + 64 * i, 0, WorkBlock.data(), 64);
    if (!Aead)
      IncrementCounter();
  }
}

bool TCipher_Chacha20Poly1305::BulkAead(uint8_t* Data, int32_t Blocks, bool Encrypting)
{
  if (!OnePass())
    return false;
  // As in BulkProcess: the first block uses the counter plus one, and the
  // counter ends naming the last block used.
  IncrementCounter();
  uint32_t st[16];
  for (int i = 0; i < 16; ++i)
    st[i] = StateWord(i);
  auto stitched = [&](uint8_t* At, int32_t Count, const uint8_t* Behind, bool AbsorbLast) {
    StitchedRoutine(At, st, Count, PolyH, PolyPowerTable, Encrypting, Behind, AbsorbLast);
  };
  const int32_t group = GroupBlocks, groupBytes = 64 * GroupBlocks;
  int32_t groups = Blocks - Blocks % group, rest = Blocks % group;
  // Sealing, the ciphertext group not yet authenticated.
  const uint8_t* behind = nullptr;
  if (PolyKeyPending && groups > 0) {
    // The first group computes the key block beside its keystream; its
    // ciphertext is then authenticated after the AAD (opening, from a
    // copy taken before the XOR).
    uint8_t first[1024];
    if (!Encrypting)
      std::memcpy(first, Data, static_cast<size_t>(groupBytes));
    KeyGroupRoutine(Data, st, WorkBlock.data());
    PolyKeyPending = false;
    PolyKeyFromBlock();
    if (Encrypting)
      behind = Data;
    else
      AuthUpdate(first, groupBytes);
    secure_zero(first, sizeof first);
    Data += groupBytes;
    groups -= group;
  }
  if (groups > 0) {
    stitched(Data, groups, behind, !(Encrypting && rest > 0));
    behind = Encrypting && rest > 0 ? Data + 64 * (groups - group) : nullptr;
    Data += 64 * groups;
  }
  if (rest > 0) {
    // One more group of keystream (with the key block when no group came
    // before) for the last whole blocks; the block after them is kept for
    // a partial last block.
    uint8_t ks[1024] = {};
    uint32_t start = st[12];
    if (PolyKeyPending) {
      KeyGroupRoutine(ks, st, WorkBlock.data());
      PolyKeyPending = false;
      PolyKeyFromBlock();
    } else if (behind != nullptr) {
      // Keystream of a zero group, the group behind authenticated beside.
      stitched(ks, group, behind, false);
      behind = nullptr;
    } else {
      BulkRoutine(ks, st, group);
    }
    int32_t bytes = 64 * rest;
    if (!Encrypting)
      AuthUpdate(Data, bytes);
    XorBytesInto(Data, 0, ks, static_cast<size_t>(bytes));
    if (Encrypting)
      AuthUpdate(Data, bytes);
    std::memcpy(SpareKeystream, ks + bytes, sizeof SpareKeystream);
    st[12] = start + static_cast<uint32_t>(rest);
    SpareCounter = st[12];
    SpareValid = true;
    secure_zero(ks, sizeof ks);
  }
  if (behind != nullptr)
    AuthUpdate(behind, groupBytes);
  SetStateWord(12, st[12] - 1);
  secure_zero(st, sizeof st);
  return true;
}

void TCipher_Chacha20Poly1305::DropSpareKeystream()
{
  SpareValid = false;
  secure_zero(SpareKeystream, sizeof SpareKeystream);
}

void TCipher_Chacha20Poly1305::AuthStart()
{
  SetStateWord(12, 0);
  // With the one-pass routines the key block comes with the first group of
  // keystream; ResolvePolyKey computes it alone where there is none.
  DropSpareKeystream();
  PolyKeyPending = OnePass();
  if (PolyKeyPending)
    return;
  std::memcpy(WorkBlock.data(), IV.data(), 64);
  EncryptBlock(WorkBlock.data());
  PolyKeyFromBlock();
}

void TCipher_Chacha20Poly1305::ResolvePolyKey()
{
  if (!PolyKeyPending)
    return;
  PolyKeyPending = false;
  uint32_t counter = StateWord(12);
  SetStateWord(12, 0);
  std::memcpy(WorkBlock.data(), IV.data(), 64);
  EncryptBlock(WorkBlock.data());
  SetStateWord(12, counter);
  PolyKeyFromBlock();
}

void TCipher_Chacha20Poly1305::PolyKeyFromBlock()
{
  uint32_t t0 = LoadUInt32LE(WorkBlock.data()) & 0x0fffffff;
  uint32_t t1 = LoadUInt32LE(WorkBlock.data() + 4) & 0x0ffffffc;
  uint32_t t2 = LoadUInt32LE(WorkBlock.data() + 8) & 0x0ffffffc;
  uint32_t t3 = LoadUInt32LE(WorkBlock.data() + 12) & 0x0ffffffc;
  PolyR[0] = t0 & Limb26;
  PolyR[1] = ((t0 >> 26) | (t1 << 6)) & Limb26;
  PolyR[2] = ((t1 >> 20) | (t2 << 12)) & Limb26;
  PolyR[3] = ((t2 >> 14) | (t3 << 18)) & Limb26;
  PolyR[4] = t3 >> 8;
  for (int i = 0; i < 4; ++i)
    PolyS[i] = LoadUInt32LE(WorkBlock.data() + 16 + 4 * i);
  std::memset(PolyH, 0, sizeof PolyH);
  secure_zero(WorkBlock);
  t0 = t1 = t2 = t3 = 0;
  if (PolySimdLevel > 0)
    PolyBuildPowerTable(PolySimdLevel, PolyR, PolyPowerTable);
  if (!AAD.empty())
    AuthUpdate(AAD.data(), static_cast<int32_t>(AAD.size()));
}

// h := (h + block + 2^128) · r mod 2^130 - 5 for each 16-byte block, on
// 26-bit limbs with 64-bit products; h stays partly reduced.
void TCipher_Chacha20Poly1305::PolyBlocks(const uint8_t* Data, size_t Blocks)
{
  const uint64_t r0 = PolyR[0], r1 = PolyR[1], r2 = PolyR[2], r3 = PolyR[3], r4 = PolyR[4];
  const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  uint64_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  for (size_t b = 0; b < Blocks; ++b, Data += 16) {
    uint32_t t0 = LoadUInt32LE(Data), t1 = LoadUInt32LE(Data + 4), t2 = LoadUInt32LE(Data + 8),
             t3 = LoadUInt32LE(Data + 12);
    h0 += t0 & Limb26;
    h1 += ((t0 >> 26) | (t1 << 6)) & Limb26;
    h2 += ((t1 >> 20) | (t2 << 12)) & Limb26;
    h3 += ((t2 >> 14) | (t3 << 18)) & Limb26;
    h4 += (t3 >> 8) | (1u << 24);
    uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
    uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
    uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
    uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
    uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;
    uint64_t c = d0 >> 26;
    h0 = d0 & Limb26;
    d1 += c;
    c = d1 >> 26;
    h1 = d1 & Limb26;
    d2 += c;
    c = d2 >> 26;
    h2 = d2 & Limb26;
    d3 += c;
    c = d3 >> 26;
    h3 = d3 & Limb26;
    d4 += c;
    c = d4 >> 26;
    h4 = d4 & Limb26;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= Limb26;
    h1 += c;
  }
  PolyH[0] = static_cast<uint32_t>(h0);
  PolyH[1] = static_cast<uint32_t>(h1);
  PolyH[2] = static_cast<uint32_t>(h2);
  PolyH[3] = static_cast<uint32_t>(h3);
  PolyH[4] = static_cast<uint32_t>(h4);
}

void TCipher_Chacha20Poly1305::AuthUpdate(const uint8_t* Data, int32_t Count)
{
  ResolvePolyKey();
  if (Count <= 0)
    return;
  int32_t pos = 0;
  if (PolySimdLevel > 0) {
    TPolyLimbs limbs;
    std::memcpy(limbs.R, PolyR, sizeof limbs.R);
    std::memcpy(limbs.H, PolyH, sizeof limbs.H);
    // Level 2 may take single blocks (on 64-bit limbs); what a routine
    // leaves goes to PolyBlocks.
    int32_t chunk = PolySimdLevel >= 3 ? 128 : PolySimdLevel == 2 ? 16 : 32;
    int32_t len = Count - Count % chunk;
    if (len > 0) {
      pos = PolyAbsorbSimd(PolySimdLevel, limbs, PolyPowerTable, Data, len);
      std::memcpy(PolyH, limbs.H, sizeof PolyH);
    }
    secure_zero(&limbs, sizeof limbs);
  }
  size_t whole = static_cast<size_t>(Count - pos) / 16;
  PolyBlocks(Data + pos, whole);
  pos += static_cast<int32_t>(whole * 16);
  if (pos < Count) {
    // The zero padding of AAD and ciphertext to a multiple of 16 bytes.
    secure_zero(Tag);
    std::memcpy(Tag.data(), Data + pos, static_cast<size_t>(Count - pos));
    PolyBlocks(Tag.data(), 1);
  }
}

void TCipher_Chacha20Poly1305::AuthFinish(int32_t TotalLength)
{
  ResolvePolyKey();
  DropSpareKeystream();
  uint8_t lengths[16];
  StoreUInt64LE(lengths, AAD.size());
  StoreUInt64LE(lengths + 8, static_cast<uint64_t>(TotalLength));
  PolyBlocks(lengths, 1);
  uint32_t h0 = PolyH[0], h1 = PolyH[1], h2 = PolyH[2], h3 = PolyH[3], h4 = PolyH[4];
  uint32_t c = h1 >> 26;
  h1 &= Limb26;
  h2 += c;
  c = h2 >> 26;
  h2 &= Limb26;
  h3 += c;
  c = h3 >> 26;
  h3 &= Limb26;
  h4 += c;
  c = h4 >> 26;
  h4 &= Limb26;
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= Limb26;
  h1 += c;
  // h + 5 - 2^130, chosen by mask when it is not negative.
  uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= Limb26;
  uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= Limb26;
  uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= Limb26;
  uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= Limb26;
  uint32_t g4 = h4 + c - (1u << 26);
  uint32_t mask = (g4 >> 31) - 1; // all ones when g4 >= 0
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);
  uint32_t w0 = h0 | (h1 << 26);
  uint32_t w1 = (h1 >> 6) | (h2 << 20);
  uint32_t w2 = (h2 >> 12) | (h3 << 14);
  uint32_t w3 = (h3 >> 18) | (h4 << 8);
  uint64_t f = static_cast<uint64_t>(w0) + PolyS[0];
  StoreUInt32LE(Tag.data(), static_cast<uint32_t>(f));
  f = static_cast<uint64_t>(w1) + PolyS[1] + (f >> 32);
  StoreUInt32LE(Tag.data() + 4, static_cast<uint32_t>(f));
  f = static_cast<uint64_t>(w2) + PolyS[2] + (f >> 32);
  StoreUInt32LE(Tag.data() + 8, static_cast<uint32_t>(f));
  f = static_cast<uint64_t>(w3) + PolyS[3] + (f >> 32);
  StoreUInt32LE(Tag.data() + 12, static_cast<uint32_t>(f));
  secure_zero(PolyH, sizeof PolyH);
}
