// The X25519 function of RFC 7748 over a field of the caller's: the portable
// code and the processor routines each bring their own arithmetic modulo
// 2^255 - 19 and share the final inversion; the portable fields share the
// ladder too, while the MULX/ADX routine runs each ladder step as one
// instruction sequence of its own.
//
// TField has an element type TElem and Decode (32 bytes, top bit ignored,
// values up to 2^255 - 1 accepted), Encode (fully reduced), SetOne, SetZero,
// Add, Sub, Mul, Sqr, Mul121666, a masked conditional swap CSwap (mask all
// ones or zero) and Wipe. Everything runs the same steps whatever the
// scalar.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <cstring>

namespace HestraX25519 {

// z^(p - 2) = z^(2^255 - 21): 254 squarings and 11 products.
template <class TField> void Invert(typename TField::TElem& Out, const typename TField::TElem& Z)
{
  using E = typename TField::TElem;
  E t0, t1, t2, t3;
  auto sqrN = [](E& R, const E& F, int N) {
    TField::Sqr(R, F);
    for (int i = 1; i < N; ++i)
      TField::Sqr(R, R);
  };
  TField::Sqr(t0, Z);      // z^2
  sqrN(t1, t0, 2);         // z^8
  TField::Mul(t1, Z, t1);  // z^9
  TField::Mul(t0, t0, t1); // z^11
  TField::Sqr(t2, t0);     // z^22
  TField::Mul(t1, t1, t2); // z^(2^5 - 1)
  sqrN(t2, t1, 5);
  TField::Mul(t1, t2, t1); // z^(2^10 - 1)
  sqrN(t2, t1, 10);
  TField::Mul(t2, t2, t1); // z^(2^20 - 1)
  sqrN(t3, t2, 20);
  TField::Mul(t2, t3, t2); // z^(2^40 - 1)
  sqrN(t2, t2, 10);
  TField::Mul(t1, t2, t1); // z^(2^50 - 1)
  sqrN(t2, t1, 50);
  TField::Mul(t2, t2, t1); // z^(2^100 - 1)
  sqrN(t3, t2, 100);
  TField::Mul(t2, t3, t2); // z^(2^200 - 1)
  sqrN(t2, t2, 50);
  TField::Mul(t1, t2, t1); // z^(2^250 - 1)
  sqrN(t1, t1, 5);
  TField::Mul(Out, t1, t0); // z^(2^255 - 21)
  for (E* v : {&t0, &t1, &t2, &t3})
    TField::Wipe(*v);
}

// Out = X25519(Scalar, U): the clamped scalar, 255 ladder steps from bit
// 254 down with swaps by mask, then x2 / z2 (0 for a low-order point).
template <class TField> void Ladder(uint8_t Out[32], const uint8_t Scalar[32], const uint8_t U[32])
{
  using E = typename TField::TElem;
  uint8_t e[32];
  std::memcpy(e, Scalar, 32);
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  E x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t;
  TField::Decode(x1, U);
  TField::SetOne(x2);
  TField::SetZero(z2);
  x3 = x1;
  TField::SetOne(z3);
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint64_t bit = (e[pos / 8] >> (pos & 7)) & 1;
    swap ^= bit;
    TField::CSwap(x2, x3, uint64_t(0) - swap);
    TField::CSwap(z2, z3, uint64_t(0) - swap);
    swap = bit;
    TField::Add(a, x2, z2);
    TField::Sub(b, x2, z2);
    TField::Add(c, x3, z3);
    TField::Sub(d, x3, z3);
    TField::Mul(da, d, a);
    TField::Mul(cb, c, b);
    TField::Add(t, da, cb);
    TField::Sqr(x3, t);
    TField::Sub(t, da, cb);
    TField::Sqr(t, t);
    TField::Mul(z3, x1, t);
    TField::Sqr(aa, a);
    TField::Sqr(bb, b);
    TField::Mul(x2, aa, bb);
    TField::Sub(ee, aa, bb);
    TField::Mul121666(t, ee);
    TField::Add(t, bb, t);
    TField::Mul(z2, ee, t);
  }
  TField::CSwap(x2, x3, uint64_t(0) - swap);
  TField::CSwap(z2, z3, uint64_t(0) - swap);
  Invert<TField>(t, z2);
  TField::Mul(t, x2, t);
  TField::Encode(Out, t);
  secure_zero(e, sizeof e);
  for (E* v : {&x1, &x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &ee, &c, &d, &da, &cb, &t})
    TField::Wipe(*v);
}

} // namespace HestraX25519
