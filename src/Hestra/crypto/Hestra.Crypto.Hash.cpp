/*
 * Computes MD5, SHA-1 and SHA-2 digests, either piecewise through hash objects or in one call for
 * SHA-384 and SHA-512. Initialize loads the start values, HashCore gathers input into whole blocks
 * and compresses them into Words, and HashFinal pads the rest and reads the digest out of Words.
 * The SHA classes first offer blocks to a kernel obtained in Initialize and fall back to the
 * portable functions here. HashFinal leaves padded, partly byte-swapped state behind, so
 * Initialize must run again before the next message.
 */
#include "Hestra/crypto/Hestra.Crypto.Hash.h"

#include "Hestra/crypto/Hestra.Crypto.Utils.h"

#include <algorithm>
#include <cstring>

namespace {

const uint32_t Md5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

} // namespace

// A const at namespace scope has internal linkage in C++; this extern declaration ahead of the
// definition lets other units link to the table.
extern const uint32_t Sha256K[64];
const uint32_t Sha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Declared extern first for the same linkage reason as Sha256K.
extern const uint64_t Sha512K[80];
const uint64_t Sha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

namespace {

const uint32_t Sha256Init[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

const uint32_t Sha224Init[8] = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4,
};

const uint64_t Sha512Init[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

const uint64_t Sha384Init[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL,
};

} // namespace

// ---- compression functions ----

static void Md5Compress(uint32_t* S, const uint8_t* Block)
{
  uint32_t X[16];
  for (int i = 0; i < 16; ++i)
    X[i] = LoadUInt32LE(Block + 4 * i);
  // The row is the round and the column is i & 3, so each round cycles through its four rotation
  // counts.
  static const unsigned Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t a = S[0], b = S[1], c = S[2], d = S[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    int round = i >> 4;
    switch (round) {
    case 0:
      f = (b & c) | (~b & d);
      k = i;
      break;
    case 1:
      f = (b & d) | (c & ~d);
      // Each round visits all sixteen words in another order: here i = 16 reads word 1 and i = 17
      // reads word 6.
      k = (5 * i + 1) & 15;
      break;
    case 2:
      f = b ^ c ^ d;
      k = (3 * i + 5) & 15;
      break;
    default:
      f = c ^ (b | ~d);
      k = (7 * i) & 15;
      break;
    }
    // The old d is kept because it becomes the new a. The new b still needs the old a, so a is
    // assigned last.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + RotateLeft32(a + f + X[k] + Md5T[i], Shift[round][i & 3]);
    a = t;
  }
  // The block's result is added to the incoming state, not stored over it; this chains the blocks
  // together.
  S[0] += a;
  S[1] += b;
  S[2] += c;
  S[3] += d;
  // X holds a copy of message data, so it is wiped before the stack frame is given up.
  secure_zero(X, sizeof X);
}

// Updates S in place over Blocks consecutive 64-byte blocks. Zero blocks leave S as it was. W is
// refilled for each block and wiped once after the last.
void Sha1CompressPortable(uint32_t* S, const uint8_t* Data, size_t Blocks)
{
  uint32_t W[80];
  for (size_t blk = 0; blk < Blocks; ++blk, Data += 64) {
    for (int t = 0; t < 16; ++t)
      W[t] = LoadUInt32BE(Data + 4 * t);
    // Every word depends on earlier ones, so the order must be ascending: W[16] comes from W[13],
    // W[8], W[2] and W[0].
    for (int t = 16; t < 80; ++t)
      W[t] = RotateLeft32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    uint32_t a = S[0], b = S[1], c = S[2], d = S[3], e = S[4];
#pragma GCC unroll 8
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      // tmp takes the old a and e, so it must be computed before the variables shift along.
      uint32_t tmp = RotateLeft32(a, 5) + f + e + k + W[t];
      e = d;
      d = c;
      c = RotateLeft32(b, 30);
      b = a;
      a = tmp;
    }
    S[0] += a;
    S[1] += b;
    S[2] += c;
    S[3] += d;
    S[4] += e;
  }
  secure_zero(W, sizeof W);
}

// Same contract as Sha1CompressPortable, but S has eight words. Sha-224 uses it too, since only
// its start values and digest length differ.
void Sha256CompressPortable(uint32_t* S, const uint8_t* Data, size_t Blocks)
{
  uint32_t W[64];
  for (size_t blk = 0; blk < Blocks; ++blk, Data += 64) {
    for (int t = 0; t < 16; ++t)
      W[t] = LoadUInt32BE(Data + 4 * t);
    // Expands the sixteen message words to one per round; W[16] draws on W[0], W[1], W[9] and
    // W[14].
    for (int t = 16; t < 64; ++t) {
      uint32_t s0 = RotateRight32(W[t - 15], 7) ^ RotateRight32(W[t - 15], 18) ^ (W[t - 15] >> 3);
      uint32_t s1 = RotateRight32(W[t - 2], 17) ^ RotateRight32(W[t - 2], 19) ^ (W[t - 2] >> 10);
      W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }
    uint32_t a = S[0], b = S[1], c = S[2], d = S[3], e = S[4], f = S[5], g = S[6], h = S[7];
#pragma GCC unroll 8
    for (int t = 0; t < 64; ++t) {
      uint32_t S1 = RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = h + S1 + ch + Sha256K[t] + W[t];
      uint32_t S0 = RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = S0 + maj;
      h = g;
      g = f;
      f = e;
      // Uses d before the next line overwrites it. t1 feeds both e and a, while t2 goes into a
      // alone.
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    S[0] += a;
    S[1] += b;
    S[2] += c;
    S[3] += d;
    S[4] += e;
    S[5] += f;
    S[6] += g;
    S[7] += h;
  }
  secure_zero(W, sizeof W);
}

// The 64-bit counterpart of Sha256CompressPortable: blocks of 128 bytes, 80 rounds, and its own
// rotation counts. It serves SHA-384 and SHA-512 alike.
void Sha512CompressPortable(uint64_t* S, const uint8_t* Data, size_t Blocks)
{
  uint64_t W[80];
  for (size_t blk = 0; blk < Blocks; ++blk, Data += 128) {
    for (int t = 0; t < 16; ++t)
      W[t] = LoadUInt64BE(Data + 8 * t);
    for (int t = 16; t < 80; ++t) {
      uint64_t s0 = RotateRight64(W[t - 15], 1) ^ RotateRight64(W[t - 15], 8) ^ (W[t - 15] >> 7);
      uint64_t s1 = RotateRight64(W[t - 2], 19) ^ RotateRight64(W[t - 2], 61) ^ (W[t - 2] >> 6);
      W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }
    uint64_t a = S[0], b = S[1], c = S[2], d = S[3], e = S[4], f = S[5], g = S[6], h = S[7];
#pragma GCC unroll 8
    for (int t = 0; t < 80; ++t) {
      uint64_t S1 = RotateRight64(e, 14) ^ RotateRight64(e, 18) ^ RotateRight64(e, 41);
      uint64_t ch = (e & f) ^ (~e & g);
      uint64_t t1 = h + S1 + ch + Sha512K[t] + W[t];
      uint64_t S0 = RotateRight64(a, 28) ^ RotateRight64(a, 34) ^ RotateRight64(a, 39);
      uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint64_t t2 = S0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    S[0] += a;
    S[1] += b;
    S[2] += c;
    S[3] += d;
    S[4] += e;
    S[5] += f;
    S[6] += g;
    S[7] += h;
  }
  secure_zero(W, sizeof W);
}

// ---- the 64-byte family ----

THash_MDBase::~THash_MDBase()
{
  // Buffer can still hold the tail of the message and Words the digest, so both are cleared when
  // the object goes away.
  secure_zero(Buffer, sizeof Buffer);
  secure_zero(Words, sizeof Words);
  secure_zero(&Length, sizeof Length);
}

void THash_MDBase::Initialize()
{
  secure_zero(Buffer, sizeof Buffer);
  Length = 0;
  // MD5 works on the first four words and SHA-1 on the first five; the rest stay zero. The SHA-2
  // classes overwrite all of them after calling this.
  std::memset(Words, 0, sizeof Words);
  Words[0] = 0x67452301;
  Words[1] = 0xefcdab89;
  Words[2] = 0x98badcfe;
  Words[3] = 0x10325476;
  Words[4] = 0xc3d2e1f0;
}

void THash_MDBase::CompressBlocks(const uint8_t* Data, size_t Blocks)
{
  // Default for classes that supply only a single-block Compress. THash_SHA1 and THash_SHA2_256
  // turn this round: their Compress calls their own CompressBlocks, so falling back to this
  // version there would recurse without end.
  for (size_t i = 0; i < Blocks; ++i)
    Compress(Data + 64 * i);
}

// Between calls, Length & 63 is the number of bytes waiting in Buffer, which is always less than a
// full block. With 60 waiting and 200 arriving, 4 complete the buffer, 192 are compressed straight
// from Data and 4 are kept.
void THash_MDBase::HashCore(const uint8_t* Data, int64_t Count)
{
  if (Data == nullptr || Count <= 0)
    return;
  size_t n = static_cast<size_t>(Count);
  // Must be read before Length grows, as it describes the bytes left from earlier calls.
  size_t used = static_cast<size_t>(Length & 63);
  Length += n;
  if (used > 0) {
    size_t room = 64 - used;
    // Strictly less: input that exactly fills the buffer goes on to be compressed, so a full block
    // is never left waiting.
    if (n < room) {
      std::memcpy(Buffer + used, Data, n);
      return;
    }
    std::memcpy(Buffer + used, Data, room);
    Compress(Buffer);
    Data += room;
    n -= room;
  }
  if (n >= 64) {
    CompressBlocks(Data, n / 64);
    // Rounds n down to a multiple of 64, the part just compressed; the line after keeps the
    // remainder.
    Data += n & ~size_t(63);
    n &= 63;
  }
  if (n > 0)
    std::memcpy(Buffer, Data, n);
}

void THash_MDBase::PadWithLength(bool BigEndian)
{
  // At most 63, so the 0x80 marker always fits in the buffer.
  size_t n = static_cast<size_t>(Length & 63);
  Buffer[n] = 0x80;
  // The marker and the 8-byte length need 9 bytes, so up to 55 message bytes fit in one final
  // block. At 55 the marker lands on byte 55 and no zeros are needed; at 56 the length has to go
  // into an extra block.
  if (n > 55) {
    std::memset(Buffer + n + 1, 0, 63 - n);
    Compress(Buffer);
    std::memset(Buffer, 0, 56);
  } else {
    std::memset(Buffer + n + 1, 0, 55 - n);
  }
  // The length is in bits and covers the message alone, because padding is written to Buffer
  // directly and does not pass through HashCore.
  uint64_t bits = Length * 8;
  if (BigEndian)
    StoreUInt64BE(Buffer + 56, bits);
  else
    StoreUInt64LE(Buffer + 56, bits);
  Compress(Buffer);
}

void THash_MDBase::PadFinal()
{
  // Little-endian length, as MD5 wants; THash_SHA overrides this with the big-endian form.
  PadWithLength(false);
}

TBytes THash_MDBase::HashFinal()
{
  PadFinal();
  TBytes out(static_cast<size_t>(HashSize()));
  // Copies the leading HashSize() bytes of the state, which is how shorter variants are truncated.
  // The MD5 words are copied as they lie in memory, which matches the digest order on a
  // little-endian host.
  std::memcpy(out.data(), Words, out.size());
  return out;
}

void THash_MD5::Compress(const uint8_t* Block)
{
  Md5Compress(Words, Block);
}

void THash_SHA::PadFinal()
{
  PadWithLength(true);
  // The digest reads out of the state words in big-endian order.
  SwapBytes32Array(Words, Words, 8);
}

void THash_SHA1::Initialize()
{
  THash_MDBase::Initialize();
  // The start values from the base already suit SHA-1, so only the kernel is fetched. This happens
  // here, so Initialize must precede the first block.
  Kernel = GetSha1Kernel();
}

void THash_SHA1::Compress(const uint8_t* Block)
{
  CompressBlocks(Block, 1);
}

void THash_SHA1::CompressBlocks(const uint8_t* Data, size_t Blocks)
{
  // A missing kernel, or one that returns false, leads to the portable code. That restarts from
  // the same Words and Data, so a kernel must not have changed Words when it returns false.
  if (Kernel != nullptr && Kernel(Words, Data, static_cast<int32_t>(Blocks)))
    return;
  Sha1CompressPortable(Words, Data, Blocks);
}

void THash_SHA2_256::Initialize()
{
  THash_MDBase::Initialize();
  // Has to follow the base call, which would otherwise put the MD5 and SHA-1 start values back.
  std::memcpy(Words, Sha256Init, sizeof Words);
  Kernel = GetSha256Kernel();
}

void THash_SHA2_256::Compress(const uint8_t* Block)
{
  CompressBlocks(Block, 1);
}

void THash_SHA2_256::CompressBlocks(const uint8_t* Data, size_t Blocks)
{
  if (Kernel != nullptr && Kernel(Words, Data, static_cast<int32_t>(Blocks)))
    return;
  Sha256CompressPortable(Words, Data, Blocks);
}

void THash_SHA2_224::Initialize()
{
  THash_SHA2_256::Initialize();
  // Only the start values differ from SHA-256; the kernel fetched by the parent is kept.
  std::memcpy(Words, Sha224Init, sizeof Words);
}

// ---- the 128-byte family ----

THash_SHA2_512::~THash_SHA2_512()
{
  secure_zero(Buffer, sizeof Buffer);
  secure_zero(Words, sizeof Words);
  secure_zero(&Length, sizeof Length);
}

void THash_SHA2_512::Initialize()
{
  secure_zero(Buffer, sizeof Buffer);
  Length = 0;
  std::memcpy(Words, Sha512Init, sizeof Words);
  // The kernel is shared with SHA-384, whose Initialize calls this one and then replaces the start
  // values.
  Kernel = GetSha512Kernel();
}

void THash_SHA2_384::Initialize()
{
  THash_SHA2_512::Initialize();
  std::memcpy(Words, Sha384Init, sizeof Words);
}

void THash_SHA2_512::CompressBlocks(const uint8_t* Data, size_t Blocks)
{
  if (Kernel != nullptr && Kernel(Words, Data, static_cast<int32_t>(Blocks)))
    return;
  Sha512CompressPortable(Words, Data, Blocks);
}

// Works as THash_MDBase::HashCore does, with 128-byte blocks: Length & 127 bytes wait in Buffer
// between calls, and whole blocks are compressed directly from Data without being copied.
void THash_SHA2_512::HashCore(const uint8_t* Data, int64_t Count)
{
  if (Data == nullptr || Count <= 0)
    return;
  size_t n = static_cast<size_t>(Count);
  size_t used = static_cast<size_t>(Length & 127);
  Length += n;
  if (used > 0) {
    size_t room = 128 - used;
    if (n < room) {
      std::memcpy(Buffer + used, Data, n);
      return;
    }
    std::memcpy(Buffer + used, Data, room);
    CompressBlocks(Buffer, 1);
    Data += room;
    n -= room;
  }
  if (n >= 128) {
    CompressBlocks(Data, n / 128);
    Data += n & ~size_t(127);
    n &= 127;
  }
  if (n > 0)
    std::memcpy(Buffer, Data, n);
}

// Hashes a complete message without a hash object. DigestBytes sets how much is written and is
// independent of Sha384, so the caller must pass a matching pair: 64, or 48 with Sha384. Data is
// not read when Count is zero.
void Sha512OneShot(uint8_t* Digest, size_t DigestBytes, bool Sha384, const uint8_t* Data, size_t Count)
{
  uint64_t words[8];
  std::memcpy(words, Sha384 ? Sha384Init : Sha512Init, sizeof words);
  const TBlockKernel64 kernel = GetSha512Kernel();
  auto compress = [&](const uint8_t* p, size_t blocks) {
    if (kernel == nullptr || !kernel(words, p, static_cast<int32_t>(blocks)))
      Sha512CompressPortable(words, p, blocks);
  };
  // The kernels count blocks in an int32_t.
  constexpr size_t chunk = size_t(1) << 24;
  size_t full = Count / 128;
  // The pointer must advance before full shrinks, since both steps use the same minimum. With 2^24
  // + 5 full blocks, the first call takes 2^24 and the second takes 5.
  for (const uint8_t* p = Data; full > 0; p += 128 * std::min(full, chunk), full -= std::min(full, chunk))
    compress(p, std::min(full, chunk));
  const size_t n = Count & 127;
  // The marker and the 16-byte length take 17 bytes, so a tail of up to 111 bytes fits in one
  // block; 112 needs two.
  const size_t padBlocks = n > 111 ? 2 : 1;
  alignas(16) uint8_t pad[256];
  if (n > 0)
    std::memcpy(pad, Data + (Count - n), n);
  pad[n] = 0x80;
  // Zeros everything between the marker and the length field. A 3-byte tail gives 128 - 16 - 4 =
  // 108 zero bytes, at offsets 4 to 111.
  std::memset(pad + n + 1, 0, 128 * padBlocks - 16 - (n + 1));
  // The upper half of the bit length receives the three bits that the shift by 3 in the next line
  // pushes out.
  StoreUInt64BE(pad + 128 * padBlocks - 16, static_cast<uint64_t>(Count >> 61));
  StoreUInt64BE(pad + 128 * padBlocks - 8, static_cast<uint64_t>(Count) << 3);
  compress(pad, padBlocks);
  // Takes whole words from the front: 48 bytes use six of the eight, which is the SHA-384
  // truncation.
  for (size_t i = 0; i < DigestBytes / 8; ++i)
    StoreUInt64BE(Digest + 8 * i, words[i]);
  secure_zero(words, sizeof words);
  // Only the padding blocks in use were written, so only they are wiped.
  secure_zero(pad, 128 * padBlocks);
}

TBytes THash_SHA2_512::HashFinal()
{
  size_t n = static_cast<size_t>(Length & 127);
  Buffer[n] = 0x80;
  // The same limit of 111 as in Sha512OneShot. A longer tail is closed with zeros and compressed,
  // and the length then goes into a fresh block.
  if (n > 111) {
    std::memset(Buffer + n + 1, 0, 127 - n);
    CompressBlocks(Buffer, 1);
    std::memset(Buffer, 0, 112);
  } else {
    std::memset(Buffer + n + 1, 0, 111 - n);
  }
  // A 128-bit length field whose upper half is always zero.
  std::memset(Buffer + 112, 0, 8);
  StoreUInt64BE(Buffer + 120, Length * 8);
  CompressBlocks(Buffer, 1);
  // Swapped in place to get big-endian digest bytes, so Words no longer holds a state that hashing
  // could continue from.
  SwapBytes64Array(Words, Words, 8);
  TBytes out(static_cast<size_t>(HashSize()));
  std::memcpy(out.data(), Words, out.size());
  return out;
}
