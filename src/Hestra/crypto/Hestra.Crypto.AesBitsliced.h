// AES encryption bitsliced, without tables: the portable code runs it on
// 128-bit planes (eight blocks), a processor routine on wider ones (eight
// blocks in each 128-bit half), compiled for that processor from the same
// text. Everything here has internal linkage, so that each unit that
// includes it keeps its own copy for its own instruction set.
//
// The state of eight blocks is eight 128-bit planes: plane b holds bit b of
// every byte, byte (row r, column c) of block k at bit 32 r + 8 c + k, so
// that a row is one 32-bit lane. SubBytes is a fixed circuit of XORs and
// ANDs on the planes: the inverse in GF(2^8) computed in the isomorphic
// field GF(((2^2)^2)^2), with the changes of basis and the affine map as
// XOR networks (checked against x^254 and the affine map for every byte
// when it was derived). The affine constant 0x63 is left to the round keys:
// ShiftRows and MixColumns leave a state of equal bytes as it is, so adding
// it after SubBytes equals adding it to the next round key. ShiftRows turns
// lane r by r bytes, MixColumns combines the lanes (rows) turned against
// each other. Every step is the same whatever the data: no tables, no
// branches. The planes are vectors of the compiler's own.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <cstring>

namespace {
namespace HestraAesBitsliced {

using TPlane128 = uint64_t __attribute__((vector_size(16)));
using TPlane256 = uint64_t __attribute__((vector_size(32)));

using TPlane128x32 = uint32_t __attribute__((vector_size(16)));
using TPlane128x16 = uint16_t __attribute__((vector_size(16)));
using TPlane256x32 = uint32_t __attribute__((vector_size(32)));
using TPlane256x16 = uint16_t __attribute__((vector_size(32)));

// The 32- and 16-bit views of a plane type, and its count of 128-bit halves.
template <class V> struct TViews;

template <> struct TViews<TPlane128> {
  static constexpr int Halves = 1;
  using T32 = TPlane128x32;
  using T16 = TPlane128x16;
};

template <> struct TViews<TPlane256> {
  static constexpr int Halves = 2;
  using T32 = TPlane256x32;
  using T16 = TPlane256x16;
};

// Block k at half h of plane k (blocks 8h + k); absent blocks read as zero.
template <class V> inline V LoadBlocks(const uint8_t* Blocks, int Count, int K)
{
  uint8_t bytes[sizeof(V)] = {};
  for (int h = 0; h < TViews<V>::Halves; ++h)
    if (8 * h + K < Count)
      std::memcpy(bytes + 16 * h, Blocks + 16 * (8 * h + K), 16);
  V v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

template <class V> inline void StoreBlocks(uint8_t* Blocks, int Count, int K, V v)
{
  uint8_t bytes[sizeof(V)];
  std::memcpy(bytes, &v, sizeof v);
  for (int h = 0; h < TViews<V>::Halves; ++h)
    if (8 * h + K < Count)
      std::memcpy(Blocks + 16 * (8 * h + K), bytes + 16 * h, 16);
  secure_zero(bytes, sizeof bytes);
}

// A 16-byte key plane in every half.
template <class V> inline V LoadKeyPlane(const uint8_t* P)
{
  TPlane128 k;
  std::memcpy(&k, P, 16);
  if constexpr (TViews<V>::Halves == 1)
    return k;
  else
    return __builtin_shufflevector(k, k, 0, 1, 0, 1);
}

// Bits of A at the positions of Mask shifted up by N trade places with the
// bits of B at Mask.
template <class V> inline void SwapMove(V& A, V& B, uint64_t Mask, int N)
{
  const V t = ((A >> N) ^ B) & Mask;
  B ^= t;
  A ^= t << N;
}

// The 8 x 8 bit transpose at every byte position: afterwards s[b] holds bit
// b of the bytes that s[k] held, as its bit k. Its own inverse.
template <class V> inline void TransposePlanes(V* s)
{
  constexpr uint64_t m1 = 0x5555555555555555ULL, m2 = 0x3333333333333333ULL, m4 = 0x0F0F0F0F0F0F0F0FULL;
  SwapMove(s[0], s[1], m1, 1);
  SwapMove(s[2], s[3], m1, 1);
  SwapMove(s[4], s[5], m1, 1);
  SwapMove(s[6], s[7], m1, 1);
  SwapMove(s[0], s[2], m2, 2);
  SwapMove(s[1], s[3], m2, 2);
  SwapMove(s[4], s[6], m2, 2);
  SwapMove(s[5], s[7], m2, 2);
  SwapMove(s[0], s[4], m4, 4);
  SwapMove(s[1], s[5], m4, 4);
  SwapMove(s[2], s[6], m4, 4);
  SwapMove(s[3], s[7], m4, 4);
}

// The circuit, on the planes of bits 0 (s[0]) to 7.
template <class V> inline void SBoxPlanes(V* s)
{
  const V t0 = s[1] ^ s[5];
  const V t1 = s[2] ^ s[3];
  const V t2 = s[5] ^ s[7];
  const V t3 = s[6] ^ t0;
  const V t4 = s[0] ^ t3;
  const V t5 = s[1] ^ s[7];
  const V t6 = s[2] ^ s[7];
  const V t7 = s[2] ^ s[4];
  const V t8 = t1 ^ t2;
  const V t9 = s[4] ^ t1;
  const V t10 = t9 ^ t3;
  const V t11 = t2 ^ t8;
  const V t12 = t10 ^ s[1];
  const V t13 = t7 ^ t5;
  const V t14 = t6 ^ t4;
  const V t15 = t8 ^ s[1];
  const V t16 = t5 ^ t4;
  const V t17 = t8 & t5;
  const V t18 = s[1] & t4;
  const V t19 = t15 & t16;
  const V t20 = t19 ^ t18;
  const V t21 = t17 ^ t18;
  const V t22 = t2 ^ t10;
  const V t23 = t7 ^ t6;
  const V t24 = t2 & t7;
  const V t25 = t10 & t6;
  const V t26 = t22 & t23;
  const V t27 = t26 ^ t25;
  const V t28 = t24 ^ t25;
  const V t29 = t11 ^ t12;
  const V t30 = t13 ^ t14;
  const V t31 = t11 & t13;
  const V t32 = t12 & t14;
  const V t33 = t29 & t30;
  const V t34 = t33 ^ t32;
  const V t35 = t31 ^ t32;
  const V t36 = t34 ^ t20;
  const V t37 = t35 ^ t21;
  const V t38 = t28 ^ t27;
  const V t39 = t28 ^ t20;
  const V t40 = t38 ^ t21;
  const V t41 = t8 ^ t10;
  const V t42 = t41 ^ t2;
  const V t43 = s[1] ^ t2;
  const V t44 = t5 ^ t6;
  const V t45 = t4 ^ t44;
  const V t46 = t7 ^ t44;
  const V t47 = t6 ^ t7;
  const V t48 = t43 ^ t36;
  const V t49 = t42 ^ t37;
  const V t50 = s[1] ^ t39;
  const V t51 = t8 ^ t40;
  const V t52 = t48 ^ t7;
  const V t53 = t49 ^ t47;
  const V t54 = t50 ^ t46;
  const V t55 = t51 ^ t45;
  const V t56 = t52 ^ t54;
  const V t57 = t53 ^ t55;
  const V t58 = t52 ^ t53;
  const V t59 = t54 ^ t55;
  const V t60 = t52 & t54;
  const V t61 = t53 & t55;
  const V t62 = t58 & t59;
  const V t63 = t62 ^ t61;
  const V t64 = t60 ^ t61;
  const V t65 = t52 ^ t53;
  const V t66 = t65 ^ t52;
  const V t67 = t54 ^ t55;
  const V t68 = t65 ^ t63;
  const V t69 = t68 ^ t54;
  const V t70 = t66 ^ t64;
  const V t71 = t70 ^ t67;
  const V t72 = t69 ^ t71;
  const V t73 = t69 ^ t72;
  const V t74 = t52 ^ t53;
  const V t75 = t52 & t69;
  const V t76 = t53 & t72;
  const V t77 = t74 & t73;
  const V t78 = t77 ^ t76;
  const V t79 = t75 ^ t76;
  const V t80 = t56 ^ t57;
  const V t81 = t56 & t69;
  const V t82 = t57 & t72;
  const V t83 = t80 & t73;
  const V t84 = t83 ^ t82;
  const V t85 = t81 ^ t82;
  const V t86 = t78 ^ t84;
  const V t87 = t79 ^ t85;
  const V t88 = t8 ^ s[1];
  const V t89 = t84 ^ t85;
  const V t90 = t8 & t84;
  const V t91 = s[1] & t85;
  const V t92 = t88 & t89;
  const V t93 = t92 ^ t91;
  const V t94 = t90 ^ t91;
  const V t95 = t2 ^ t10;
  const V t96 = t78 ^ t79;
  const V t97 = t2 & t78;
  const V t98 = t10 & t79;
  const V t99 = t95 & t96;
  const V t100 = t99 ^ t98;
  const V t101 = t97 ^ t98;
  const V t102 = t11 ^ t12;
  const V t103 = t86 ^ t87;
  const V t104 = t11 & t86;
  const V t105 = t12 & t87;
  const V t106 = t102 & t103;
  const V t107 = t106 ^ t105;
  const V t108 = t104 ^ t105;
  const V t109 = t107 ^ t93;
  const V t110 = t108 ^ t94;
  const V t111 = t101 ^ t100;
  const V t112 = t101 ^ t93;
  const V t113 = t111 ^ t94;
  const V t114 = t2 ^ t7;
  const V t115 = t10 ^ t6;
  const V t116 = t8 ^ t5;
  const V t117 = s[1] ^ t4;
  const V t118 = t11 ^ t13;
  const V t119 = t12 ^ t14;
  const V t120 = t116 ^ t117;
  const V t121 = t84 ^ t85;
  const V t122 = t116 & t84;
  const V t123 = t117 & t85;
  const V t124 = t120 & t121;
  const V t125 = t124 ^ t123;
  const V t126 = t122 ^ t123;
  const V t127 = t114 ^ t115;
  const V t128 = t78 ^ t79;
  const V t129 = t114 & t78;
  const V t130 = t115 & t79;
  const V t131 = t127 & t128;
  const V t132 = t131 ^ t130;
  const V t133 = t129 ^ t130;
  const V t134 = t118 ^ t119;
  const V t135 = t86 ^ t87;
  const V t136 = t118 & t86;
  const V t137 = t119 & t87;
  const V t138 = t134 & t135;
  const V t139 = t138 ^ t137;
  const V t140 = t136 ^ t137;
  const V t141 = t139 ^ t125;
  const V t142 = t140 ^ t126;
  const V t143 = t133 ^ t132;
  const V t144 = t133 ^ t125;
  const V t145 = t143 ^ t126;
  const V t146 = t145 ^ t113;
  const V t147 = t142 ^ t141;
  const V t148 = t144 ^ t146;
  const V t149 = t113 ^ t110;
  const V t150 = t110 ^ t146;
  const V t151 = t146 ^ t147;
  const V t152 = t142 ^ t109;
  const V t153 = t152 ^ t148;
  const V t154 = t147 ^ t150;
  const V t155 = t113 ^ t112;
  const V t156 = t155 ^ t147;
  const V t157 = t142 ^ t149;
  s[0] = t151;
  s[1] = t148;
  s[2] = t153;
  s[3] = t154;
  s[4] = t150;
  s[5] = t156;
  s[6] = t149;
  s[7] = t157;
}

template <class V> inline V ShiftRowsPlane(V x)
{
  // Lanes 2 and 3 of each half turned by two bytes, then lanes 1 and 3 by
  // one more.
  using T32 = typename TViews<V>::T32;
  using T16 = typename TViews<V>::T16;
  T32 w;
  if constexpr (TViews<V>::Halves == 1)
    w = (T32)__builtin_shufflevector((T16)x, (T16)x, 0, 1, 2, 3, 5, 4, 7, 6);
  else
    w = (T32)__builtin_shufflevector((T16)x, (T16)x, 0, 1, 2, 3, 5, 4, 7, 6, 8, 9, 10, 11, 13, 12, 15, 14);
  const T32 turned = (w >> 8) | (w << 24);
  T32 odd;
  for (int i = 0; i < 4 * TViews<V>::Halves; ++i)
    odd[i] = (i % 2) ? 0xFFFFFFFFu : 0;
  return (V)(w ^ ((w ^ turned) & odd));
}

// Lane r of each half of the result is lane r + N of that half of x.
template <int N, class V> inline V RowsUp(V x)
{
  using T32 = typename TViews<V>::T32;
  if constexpr (TViews<V>::Halves == 1)
    return (V)__builtin_shufflevector((T32)x, (T32)x, N % 4, (N + 1) % 4, (N + 2) % 4, (N + 3) % 4);
  else
    return (V)__builtin_shufflevector((T32)x, (T32)x, N % 4, (N + 1) % 4, (N + 2) % 4, (N + 3) % 4, 4 + N % 4,
                                      4 + (N + 1) % 4, 4 + (N + 2) % 4, 4 + (N + 3) % 4);
}

// a_r' = 2 (a_r + a_r+1) + a_r+1 + a_r+2 + a_r+3, with t = a + a_r+1 turned
// up by two rows for the last two; doubling moves each plane up one bit and
// adds the top plane at bits 1, 3 and 4 (x^8 = x^4 + x^3 + x + 1).
template <class V> inline void MixColumnsPlanes(V* s)
{
  V up[8], t[8];
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b) {
    up[b] = RowsUp<1>(s[b]);
    t[b] = s[b] ^ up[b];
  }
  const V top = t[7];
  s[0] = up[0] ^ RowsUp<2>(t[0]) ^ top;
  s[1] = up[1] ^ RowsUp<2>(t[1]) ^ t[0] ^ top;
  s[2] = up[2] ^ RowsUp<2>(t[2]) ^ t[1];
  s[3] = up[3] ^ RowsUp<2>(t[3]) ^ t[2] ^ top;
  s[4] = up[4] ^ RowsUp<2>(t[4]) ^ t[3] ^ top;
  s[5] = up[5] ^ RowsUp<2>(t[5]) ^ t[4];
  s[6] = up[6] ^ RowsUp<2>(t[6]) ^ t[5];
  s[7] = up[7] ^ RowsUp<2>(t[7]) ^ t[6];
}

template <class V> inline void AddRoundKeyPlanes(V* s, const uint8_t* Key)
{
#pragma GCC unroll 8
  for (int b = 0; b < 8; ++b)
    s[b] ^= LoadKeyPlane<V>(Key + 16 * b);
}

// A block in memory has byte (r, c) at r + 4c, so bit i of its byte at
// 8 (r + 4c) + i: the bits of the bit index are i, r, c, from the lowest.
// The planes want c, then r: index bits 3 and 5 trade places within each
// 64-bit quarter, bits 4 and 6 across the two of each half (16-bit words 1
// and 3 of the low one with words 0 and 2 of the high one). Its own
// inverse.
template <class V> inline V RowsToLanes(V x)
{
  using T32 = typename TViews<V>::T32;
  const V t = ((x >> 24) ^ x) & 0x00000000FF00FF00ULL;
  x ^= t ^ (t << 24);
  V y, keep, up, down;
  if constexpr (TViews<V>::Halves == 1)
    y = (V)__builtin_shufflevector((T32)x, (T32)x, 2, 3, 0, 1);
  else
    y = (V)__builtin_shufflevector((T32)x, (T32)x, 2, 3, 0, 1, 6, 7, 4, 5);
  for (int i = 0; i < 2 * TViews<V>::Halves; ++i) {
    keep[i] = (i % 2) ? 0xFFFF0000FFFF0000ULL : 0x0000FFFF0000FFFFULL;
    up[i] = (i % 2) ? 0 : 0xFFFF0000FFFF0000ULL;
    down[i] = (i % 2) ? 0x0000FFFF0000FFFFULL : 0;
  }
  return (x & keep) | ((y << 16) & up) | ((y >> 16) & down);
}

// Blocks (Count of them, 1 to 8 per half, 16 bytes each) encrypted in place
// with the bitsliced round keys (Rounds + 1 rounds of eight 16-byte planes).
template <class V> inline void Encrypt(uint8_t* Blocks, int Count, const uint8_t* KeyPlanes, int Rounds)
{
  V s[8];
  for (int k = 0; k < 8; ++k)
    s[k] = RowsToLanes(LoadBlocks<V>(Blocks, Count, k));
  TransposePlanes(s);
  AddRoundKeyPlanes(s, KeyPlanes);
  for (int round = 1; round <= Rounds; ++round) {
    SBoxPlanes(s);
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b)
      s[b] = ShiftRowsPlane(s[b]);
    if (round != Rounds)
      MixColumnsPlanes(s);
    AddRoundKeyPlanes(s, KeyPlanes + 128 * round);
  }
  TransposePlanes(s);
  for (int k = 0; k < 8; ++k)
    StoreBlocks<V>(Blocks, Count, k, RowsToLanes(s[k]));
  secure_zero(s, sizeof s);
}

} // namespace HestraAesBitsliced
} // namespace
