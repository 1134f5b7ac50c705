/*
 * Multiplies a Curve25519 u-coordinate by a 32-byte scalar, through an optional routine or,
 * without one, the shared ladder run on the portable field defined here. Decoding splits
 * little-endian bytes into limbs, and encoding alone brings a value to its unique form below p.
 * Multiplying and squaring end in the same carry step, whereas adding and subtracting leave
 * carries in the limbs, so their results should pass through a multiplication before being
 * subtracted.
 */
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.Fixed.h"

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.X25519.h"

using namespace HestraEcFixed;

// ---------------------------------------------------------------------------
// X25519: GF(2^255 - 19) in five unsigned limbs of 51 bits, 128-bit products.

namespace {

struct TF25519 {
  uint64_t V[5];
};

constexpr uint64_t kLimbMask = (uint64_t(1) << 51) - 1;

// Carries a product's limbs back below 2^51 (the top one folding in times 19).
inline void F25519Reduce(TF25519& R, u128 H0, u128 H1, u128 H2, u128 H3, u128 H4)
{
  H1 += H0 >> 51;
  H2 += H1 >> 51;
  H3 += H2 >> 51;
  H4 += H3 >> 51;
  // The fold is done in 128 bits so that 19 times the carry out of limb 4 cannot wrap. What then
  // leaves limb 0 stops in limb 1, which can therefore end slightly above 2^51.
  const u128 t0 = u128(uint64_t(H0) & kLimbMask) + (H4 >> 51) * 19;
  R.V[0] = uint64_t(t0) & kLimbMask;
  R.V[1] = (uint64_t(H1) & kLimbMask) + uint64_t(t0 >> 51);
  R.V[2] = uint64_t(H2) & kLimbMask;
  R.V[3] = uint64_t(H3) & kLimbMask;
  R.V[4] = uint64_t(H4) & kLimbMask;
}

inline void F25519Add(TF25519& R, const TF25519& A, const TF25519& B)
{
  for (int i = 0; i < 5; ++i)
    R.V[i] = A.V[i] + B.V[i];
}

// a - b + 2p, limb by limb, so that no limb goes negative.
inline void F25519Sub(TF25519& R, const TF25519& A, const TF25519& B)
{
  // The constants are twice the limbs of p: 2(2^51 - 19) = 2^52 - 38 here and 2(2^51 - 1) = 2^52 -
  // 2 below. No limb of B may exceed its constant, which holds for a product but not for every
  // uncarried sum.
  R.V[0] = A.V[0] + 0xFFFFFFFFFFFDAull - B.V[0];
  for (int i = 1; i < 5; ++i)
    R.V[i] = A.V[i] + 0xFFFFFFFFFFFFEull - B.V[i];
}

inline void F25519Mul(TF25519& R, const TF25519& F, const TF25519& G)
{
  const uint64_t f0 = F.V[0], f1 = F.V[1], f2 = F.V[2], f3 = F.V[3], f4 = F.V[4];
  const uint64_t g0 = G.V[0], g1 = G.V[1], g2 = G.V[2], g3 = G.V[3], g4 = G.V[4];
  // Limbs i and j multiply to weight 2^(51(i + j)), which wraps from i + j = 5 on: f1 * g4 has
  // weight 2^255 and so counts 19 times in limb 0.
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 h0 = u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
  const u128 h1 = u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
  const u128 h2 = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
  const u128 h3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
  const u128 h4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
  F25519Reduce(R, h0, h1, h2, h3, h4);
}

inline void F25519Sqr(TF25519& R, const TF25519& F)
{
  const uint64_t f0 = F.V[0], f1 = F.V[1], f2 = F.V[2], f3 = F.V[3], f4 = F.V[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
  // A wrapped cross product occurs twice and takes 38, while a wrapped square occurs once and
  // takes 19.
  const uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3, f3_19 = 19 * f3, f4_19 = 19 * f4;
  const u128 h0 = u128(f0) * f0 + u128(f1_38) * f4 + u128(f2_38) * f3;
  const u128 h1 = u128(f0_2) * f1 + u128(f2_38) * f4 + u128(f3_19) * f3;
  const u128 h2 = u128(f0_2) * f2 + u128(f1) * f1 + u128(f3_38) * f4;
  const u128 h3 = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4_19) * f4;
  const u128 h4 = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
  F25519Reduce(R, h0, h1, h2, h3, h4);
}

void F25519Mul121666(TF25519& R, const TF25519& F)
{
  F25519Reduce(R, u128(F.V[0]) * 121666, u128(F.V[1]) * 121666, u128(F.V[2]) * 121666, u128(F.V[3]) * 121666,
               u128(F.V[4]) * 121666);
}

inline void F25519CSwap(TF25519& A, TF25519& B, uint64_t Mask)
{
  // The mask must be all ones to swap or zero to leave both values alone; the same operations run
  // either way, with no branch on it.
  const uint64_t mask = Mask;
  for (int i = 0; i < 5; ++i) {
    uint64_t x = mask & (A.V[i] ^ B.V[i]);
    A.V[i] ^= x;
    B.V[i] ^= x;
  }
}

uint64_t Load8(const uint8_t* S)
{
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | S[i];
  return v;
}

// The top bit of the last byte is ignored; a value at or above p is taken
// modulo p by the arithmetic.
void F25519Decode(TF25519& R, const uint8_t S[32])
{
  const uint64_t w0 = Load8(S), w1 = Load8(S + 8), w2 = Load8(S + 16), w3 = Load8(S + 24);
  R.V[0] = w0 & kLimbMask;
  // Limb 1 starts at bit 51, so it takes the top 13 bits of w0 and the low 38 of w1.
  R.V[1] = ((w0 >> 51) | (w1 << 13)) & kLimbMask;
  R.V[2] = ((w1 >> 38) | (w2 << 26)) & kLimbMask;
  R.V[3] = ((w2 >> 25) | (w3 << 39)) & kLimbMask;
  R.V[4] = (w3 >> 12) & kLimbMask;
}

void F25519Encode(uint8_t Out[32], const TF25519& F)
{
  uint64_t h[5];
  for (int i = 0; i < 5; ++i)
    h[i] = F.V[i];
  // Two carry passes leave every limb below 2^51 and the value below 2^255 + 19.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 4; ++i) {
      h[i + 1] += h[i] >> 51;
      h[i] &= kLimbMask;
    }
    h[0] += 19 * (h[4] >> 51);
    h[4] &= kLimbMask;
  }
  // q = 1 exactly when the value is at least p.
  uint64_t q = (h[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i)
    q = (h[i] + q) >> 51;
  // Adding 19 and dropping bit 255 subtracts p: for the value p itself the sum is 2^255, and
  // masking the top limb leaves 0.
  h[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h[i + 1] += h[i] >> 51;
    h[i] &= kLimbMask;
  }
  h[4] &= kLimbMask;
  const uint64_t w[4] = {h[0] | (h[1] << 51), (h[1] >> 13) | (h[2] << 38), (h[2] >> 26) | (h[3] << 25),
                         (h[3] >> 39) | (h[4] << 12)};
  for (int i = 0; i < 32; ++i)
    Out[i] = uint8_t(w[i / 8] >> (8 * (i % 8)));
  Wipe(h, sizeof(h));
}

// The portable field for the shared ladder.
struct TF25519Portable {
  using TElem = TF25519;
  static void Decode(TF25519& R, const uint8_t* S) { F25519Decode(R, S); }
  static void Encode(uint8_t* Out, const TF25519& F) { F25519Encode(Out, F); }
  static void SetOne(TF25519& R) { R = TF25519{{1, 0, 0, 0, 0}}; }
  static void SetZero(TF25519& R) { R = TF25519{}; }
  static void Add(TF25519& R, const TF25519& A, const TF25519& B) { F25519Add(R, A, B); }
  static void Sub(TF25519& R, const TF25519& A, const TF25519& B) { F25519Sub(R, A, B); }
  static void Mul(TF25519& R, const TF25519& A, const TF25519& B) { F25519Mul(R, A, B); }
  static void Sqr(TF25519& R, const TF25519& A) { F25519Sqr(R, A); }
  static void Mul121666(TF25519& R, const TF25519& A) { F25519Mul121666(R, A); }
  static void CSwap(TF25519& A, TF25519& B, uint64_t Mask) { F25519CSwap(A, B, Mask); }
  // The namespace is spelled out because this member hides the free function of the same name.
  static void Wipe(TF25519& A) { HestraEcFixed::Wipe(&A, sizeof A); }
};

} // namespace

void X25519(uint8_t Out[32], const uint8_t Scalar[32], const uint8_t U[32])
{
  TScrubOnExit scrub;
  // A null routine selects the portable ladder.
  if (const TX25519Routine routine = GetX25519Routine())
    routine(Out, Scalar, U);
  else
    HestraX25519::Ladder<TF25519Portable>(Out, Scalar, U);
}
