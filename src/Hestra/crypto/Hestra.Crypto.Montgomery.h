// Montgomery products modulo wide odd moduli (the fixed-width path of the
// big-integer exponentiation that RSA verification runs on), on
// little-endian 64-bit words: R = A B 2^(-64 N) mod M for operands below M.
//
// Every product, and the conversion into Montgomery form, is built from one
// row operation, T[0, n) += a X[0, n) plus a
// carry word in, returning the carry word out, and one pass that doubles a
// square's cross products and adds the squares of the words. The portable
// code and the processor routines supply those two in their own forms
// (TRows); the order of the work and the reduction are shared, so both give
// the same words. The values are public: the final subtraction may branch.
#pragma once

#include <cstdint>
#include <cstring>

namespace HestraMontgomery {

// The widest modulus: 4096 bits.
constexpr int kMaxWords = 64;

using u128 = unsigned __int128;

// -M0^-1 mod 2^64 for the lowest word M0 of an odd modulus, the constant of
// Montgomery reduction: Newton's steps from M0 itself, which is right to 3
// bits, each step doubling them.
constexpr uint64_t Constant(uint64_t M0)
{
  uint64_t x = M0;
  for (int i = 0; i < 5; ++i)
    x *= 2 - M0 * x;
  return uint64_t(0) - x;
}

struct TPortableRows {
  template <int Short> static uint64_t MulAdd(uint64_t* T, const uint64_t* X, uint64_t A, uint64_t Carry, int Blocks)
  {
    const int count = Short + 8 * Blocks;
    for (int j = 0; j < count; ++j) {
      const u128 x = u128(A) * X[j] + T[j] + Carry;
      T[j] = uint64_t(x);
      Carry = uint64_t(x >> 64);
    }
    return Carry;
  }

  // T[0, 2N) := 2 T + A[i]^2 at word 2i; the sum fits in 2N words.
  static void DoubleAddSquares(uint64_t* T, const uint64_t* A, int N)
  {
    uint64_t shiftIn = 0, carry = 0;
    for (int i = 0; i < N; ++i) {
      const u128 sq = u128(A[i]) * A[i];
      const uint64_t lo = T[2 * i], hi = T[2 * i + 1];
      u128 x = u128((lo << 1) | shiftIn) + uint64_t(sq) + carry;
      T[2 * i] = uint64_t(x);
      x = u128((hi << 1) | (lo >> 63)) + uint64_t(sq >> 64) + uint64_t(x >> 64);
      T[2 * i + 1] = uint64_t(x);
      carry = uint64_t(x >> 64);
      shiftIn = hi >> 63;
    }
  }
};

// R = T 2^(-64 N) mod M for T (2N words, overwritten) below M 2^(64 N): N
// rows each add u M at word i with u = T[i] (-M^-1) mod 2^64, which clears
// word i; the upper half, with the carry out of the last row, is then below
// 2M.
template <class TRows> inline void Reduce(uint64_t* R, uint64_t* T, const uint64_t* M, uint64_t MontConstant, int N)
{
  uint64_t top = 0;
  for (int i = 0; i < N; ++i) {
    const uint64_t h = TRows::template MulAdd<0>(T + i, M, T[i] * MontConstant, 0, N / 8);
    const u128 s = u128(T[i + N]) + h + top;
    T[i + N] = uint64_t(s);
    top = uint64_t(s >> 64);
  }
  uint64_t diff[kMaxWords];
  uint64_t borrow = 0;
  for (int j = 0; j < N; ++j) {
    const u128 d = u128(T[N + j]) - M[j] - borrow;
    diff[j] = uint64_t(d);
    borrow = uint64_t(d >> 64) & 1;
  }
  std::memcpy(R, top != 0 || borrow == 0 ? diff : T + N, sizeof(uint64_t) * size_t(N));
}

// R = A B 2^(-64 N) mod M; R may be A or B.
template <class TRows>
inline void Multiply(uint64_t* R, const uint64_t* A, const uint64_t* B, const uint64_t* M, uint64_t MontConstant, int N)
{
  uint64_t t[2 * kMaxWords];
  std::memset(t, 0, sizeof(uint64_t) * size_t(N));
  for (int i = 0; i < N; ++i)
    t[i + N] = TRows::template MulAdd<0>(t + i, B, A[i], 0, N / 8);
  Reduce<TRows>(R, t, M, MontConstant, N);
}

// Row i of a square's cross products: A[i] A[i+1, N) added at word 2i + 1;
// in the group of eight rows from word Base the row R (0 to 7) has 7 - R
// single words and then the group's blocks.
template <class TRows, int Row>
[[gnu::always_inline]] inline void CrossRow(uint64_t* T, const uint64_t* A, int Base, int Blocks, int N)
{
  const int i = Base + Row;
  T[i + N] = TRows::template MulAdd<7 - Row>(T + 2 * i + 1, A + i + 1, A[i], 0, Blocks);
}

// R = A^2 2^(-64 N) mod M: the products A[i] A[j], i < j, once, doubled,
// with the squares added; R may be A.
template <class TRows>
inline void Square(uint64_t* R, const uint64_t* A, const uint64_t* M, uint64_t MontConstant, int N)
{
  uint64_t t[2 * kMaxWords];
  std::memset(t, 0, sizeof(uint64_t) * size_t(N));
  for (int base = 0; base < N; base += 8) {
    const int blocks = (N - 8 - base) / 8;
    CrossRow<TRows, 0>(t, A, base, blocks, N);
    CrossRow<TRows, 1>(t, A, base, blocks, N);
    CrossRow<TRows, 2>(t, A, base, blocks, N);
    CrossRow<TRows, 3>(t, A, base, blocks, N);
    CrossRow<TRows, 4>(t, A, base, blocks, N);
    CrossRow<TRows, 5>(t, A, base, blocks, N);
    CrossRow<TRows, 6>(t, A, base, blocks, N);
    if (blocks > 0)
      CrossRow<TRows, 7>(t, A, base, blocks, N);
  }
  t[2 * N - 1] = 0;
  TRows::DoubleAddSquares(t, A, N);
  Reduce<TRows>(R, t, M, MontConstant, N);
}

// R = X 2^(64 N) mod M, the Montgomery form of X (below M): Knuth's
// algorithm D on 64-bit words, the dividend's low half zero. Each quotient
// word q is taken off as u + q ~v + q - q 2^(64 N) (v the normalised
// divisor, ~v its complement), so that the subtraction is one row.
template <class TRows> inline void ToForm(uint64_t* R, const uint64_t* X, const uint64_t* M, int N)
{
  const int s = __builtin_clzll(M[N - 1]);
  uint64_t v[kMaxWords], nv[kMaxWords], u[2 * kMaxWords + 1];
  for (int i = 0; i < N; ++i) {
    v[i] = (M[i] << s) | (s != 0 && i > 0 ? M[i - 1] >> (64 - s) : 0);
    nv[i] = ~v[i];
    u[i] = 0;
    u[N + i] = (X[i] << s) | (s != 0 && i > 0 ? X[i - 1] >> (64 - s) : 0);
  }
  u[2 * N] = s != 0 ? X[N - 1] >> (64 - s) : 0;
  const uint64_t vTop = v[N - 1], vNext = v[N - 2];
  for (int j = N; j >= 0; --j) {
    const u128 num = (u128(u[j + N]) << 64) | u[j + N - 1];
    u128 qhat = num / vTop;
    u128 rhat = num - qhat * vTop;
    while ((qhat >> 64) != 0 || qhat * vNext > ((rhat << 64) | u[j + N - 2])) {
      --qhat;
      rhat += vTop;
      if ((rhat >> 64) != 0)
        break;
    }
    const uint64_t q = uint64_t(qhat);
    if (q == 0)
      continue;
    const u128 top = u128(u[j + N]) + TRows::template MulAdd<0>(u + j, nv, q, q, N / 8);
    uint64_t carry = 0;
    if (top < q) {
      // The estimate was one too large: the divisor goes back on.
      for (int i = 0; i < N; ++i) {
        const u128 t = u128(u[i + j]) + v[i] + carry;
        u[i + j] = uint64_t(t);
        carry = uint64_t(t >> 64);
      }
    }
    u[j + N] = uint64_t(top - q + carry);
  }
  for (int i = 0; i < N; ++i)
    R[i] = (u[i] >> s) | (s != 0 ? u[i + 1] << (64 - s) : 0);
}

} // namespace HestraMontgomery
