/*
 * Verifies and creates ECDSA signatures, derives public keys and computes ECDH secrets on three
 * NIST curves with fixed-width Montgomery arithmetic. Coordinates live modulo the field prime and
 * scalars modulo the group order, each with its own TCurve, and the two must not be mixed.
 * Verification handles public data and branches on it; the private-key operations check the scalar
 * first, keep it in wiped locals and overwrite the used stack on exit.
 */
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.Fixed.h"

#include "Hestra/crypto/Hestra.Crypto.Rng.h"

#include <algorithm>
#include <cstring>

using namespace HestraEcFixed;

namespace HestraEcFixed {

// ECDSA verification on the fixed-width arithmetic; R, S big-endian
// magnitudes, Qx, Qy the public key's affine coordinates (below p).
template <int Words>
bool EcdsaVerifyT(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy)
{
  const TCurvePair& pair = CurvePairOf(CurveIndex);
  const TCurve& c = pair.Curve;
  const TCurve& o = pair.OrderField;
  constexpr int n = Words;
  // LoadBE trusts the size it is given, so overlong input must be turned away before loading;
  // shorter or empty input loads as a smaller number or zero.
  if (Rb.size() > size_t(c.Size) || Sb.size() > size_t(c.Size))
    return false;
  TFe r, s, e;
  LoadBE(r, Rb.data(), int(Rb.size()));
  LoadBE(s, Sb.data(), int(Sb.size()));
  // Both must lie in [1, n): zero has no inverse, and a value of n or more would be a second
  // spelling of the same signature.
  if (IsZeroMask(r, n) || IsZeroMask(s, n) || !LessThan(r, c.Order, n) || !LessThan(s, c.Order, n))
    return false;
  DigestScalar(e, Digest, c);

  // w = s^-1 in Montgomery form; a plain value times it is then plain.
  const TFieldT<Words> fo = FieldT<Words>(o);
  TFe sM, w, u1, u2;
  ToMont(sM, s, o);
  InvertFixed(w, sM, o);
  fo.Mul(u1, e, w);
  fo.Mul(u2, r, w);

  // The constant P-256 prime suits coordinates only; fo has the same width but reduces modulo the
  // order, so it takes its modulus from the curve.
  const auto f = FieldT<Words, Words == 4>(c);
  TJPoint q;
  LoadBE(q.X, Qx.data(), c.Size);
  LoadBE(q.Y, Qy.data(), c.Size);
  ToMont(q.X, q.X, c);
  ToMont(q.Y, q.Y, c);
  q.Z = c.One;
  TJPoint acc;
  if constexpr (Words == 4) {
    P256DoubleMultPoint(acc, u1, u2, q, c);
  } else {
    // Eight entries, 1Q to 15Q, cover the odd digits: digit -7 picks entry 7 / 2 = 3, which is 7Q,
    // and negates it.
    TJPoint qTable[1 << (kPointWindow - 2)];
    OddMultiples(qTable, 1 << (kPointWindow - 2), q, f);
    const TBaseTable& gTable = BaseTableOf(CurveIndex);

    int8_t d1[kMaxDigits], d2[kMaxDigits];
    const int n1 = WnafOf(d1, kMaxDigits, u1, n, kBaseWindow);
    const int n2 = WnafOf(d2, kMaxDigits, u2, n, kPointWindow);
    SetInfinityPoint(acc, c);
    // Both scalars share one run of doublings. With window 5, u2 = 31 becomes the digits -1, 0, 0,
    // 0, 0, 1 (32 - 1), lowest first, and so costs two additions.
    for (int i = std::max(n1, n2) - 1; i >= 0; --i) {
      PointDouble(acc, acc, f);
      if (i < n1)
        AddDigit(acc, gTable.Odd, d1[i], f);
      if (i < n2)
        AddDigit(acc, qTable, d2[i], f);
    }
  }
  // Must precede the comparison: with X and Z both zero, r Z^2 would equal X for every r.
  if (IsZeroMask(acc.Z, n))
    return false;
  // x(acc) mod n == r, without an inversion: X == r Z^2, or (r + n) Z^2
  // when r + n is still below p.
  TFe z2, rM, t;
  f.Sqr(z2, acc.Z);
  ToMont(rM, r, c);
  f.Mul(t, rM, z2);
  if (EqualMask(t, acc.X, n))
    return true;
  TFe rn;
  // The carry is tested first because a wrapped sum would look small. With toy values p = 23 and n
  // = 19, x = 21 gives r = 2, and only r + n = 21 matches.
  if (AddWords(rn, r, c.Order, n) || !LessThan(rn, c.Modulus, n))
    return false;
  ToMont(rM, rn, c);
  f.Mul(t, rM, z2);
  return EqualMask(t, acc.X, n) != 0;
}

bool EcdsaVerifyFixed(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy)
{
  switch (CurveOf(CurveIndex).WordCount) {
  case 4:
    return EcdsaVerifyT<4>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  case 6:
    return EcdsaVerifyT<6>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  default:
    return EcdsaVerifyT<kMaxWords>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  }
}

// The size only nominates a candidate; each parameter must then equal the built-in one, so another
// curve of the same size gives -1.
int FixedCurveIndexOf(const THestraCryptoECCryptographyBI& Curve)
{
  int index;
  switch (Curve.Size) {
  case 32:
    index = 0;
    break;
  case 48:
    index = 1;
    break;
  case 66:
    index = 2;
    break;
  default:
    return -1;
  }
  if (!Curve.P || !Curve.A || !Curve.B || !Curve.N || !Curve.G || !Curve.G->X || !Curve.G->Y || !Curve.G->Z)
    return -1;
  const TCurvePair& pair = CurvePairOf(index);
  const TCurve& c = pair.Curve;
  TFe a, three;
  std::memset(&three, 0, sizeof(three));
  three.W[0] = 3;
  SubWords(a, c.Modulus, three, c.WordCount);
  const std::pair<const TBigInteger*, const TFe*> checks[] = {
      {Curve.P.get(), &c.Modulus},       {Curve.A.get(), &a},
      {Curve.B.get(), &pair.PlainB},     {Curve.N.get(), &c.Order},
      {Curve.G->X.get(), &pair.PlainGx}, {Curve.G->Y.get(), &pair.PlainGy}};
  uint8_t want[8 * kMaxWords];
  for (const auto& [value, expected] : checks) {
    if (value->IsZeroOrNegative() || value->BitLength() > c.Size * 8)
      return -1;
    StoreBE(want, *expected, c.Size);
    const TBytes got = value->ToBytes(c.Size);
    if (got.size() != size_t(c.Size) || std::memcmp(got.data(), want, got.size()) != 0)
      return -1;
  }
  // The coordinates were compared as affine values, which holds only for Z = 1.
  return IsOne(*Curve.G->Z) ? index : -1;
}

} // namespace HestraEcFixed

TBytes DerivePublicKey(int CurveIndex, TByteSpan PrivateKey)
{
  // Declared first and so destroyed last, after the TWipe guards, also when Refuse throws.
  TScrubOnExit scrub;
  const TCurve& c = CurveOf(CurveIndex);
  TFe d, x, y;
  TWipe<TFe> wd(d), wx(x), wy(y);
  // Has to come before BaseMult, which reads c.Size bytes unchecked and relies on a scalar below
  // the order.
  CheckPrivateKey(PrivateKey, c, d);
  TJPoint q;
  TWipe<TJPoint> wq(q);
  BaseMult(q, PrivateKey.data(), CurveIndex);
  if (IsZeroMask(q.Z, c.WordCount))
    Refuse("EC public-key derivation produced the point at infinity");
  ToAffineFixed(x, y, q, c);
  FromMont(x, x, c);
  FromMont(y, y, c);
  TBytes out(1 + 2 * size_t(c.Size));
  out[0] = 0x04;
  StoreBE(out.data() + 1, x, c.Size);
  StoreBE(out.data() + 1 + c.Size, y, c.Size);
  return out;
}

TBytes EcdhSharedSecret(int CurveIndex, TByteSpan PrivateKey, TByteSpan PeerPublicKey)
{
  TScrubOnExit scrub;
  const TCurve& c = CurveOf(CurveIndex);
  TFe d, x, y;
  TWipe<TFe> wd(d), wx(x), wy(y);
  CheckPrivateKey(PrivateKey, c, d);
  const int n = c.WordCount;
  if (PeerPublicKey.size() != 2 * size_t(c.Size) + 1 || PeerPublicKey[0] != 0x04)
    Refuse("EC public key must be an uncompressed point");
  TJPoint peer, s;
  TWipe<TJPoint> wp(peer), ws(s);
  LoadBE(peer.X, PeerPublicKey.data() + 1, c.Size);
  LoadBE(peer.Y, PeerPublicKey.data() + 1 + c.Size, c.Size);
  if (!LessThan(peer.X, c.Modulus, n) || !LessThan(peer.Y, c.Modulus, n))
    Refuse("EC public key coordinates are outside the field");
  const TField64 f = FieldOf(c);
  ToMont(peer.X, peer.X, c);
  ToMont(peer.Y, peer.Y, c);
  peer.Z = c.One;
  // The point formulas never use B, so a point off the curve would be multiplied on a different
  // one, whose small subgroups could reveal parts of the scalar.
  if (!OnCurveMask(peer.X, peer.Y, c, f))
    Refuse("EC public key is not on the selected curve");
  ScalarMult(s, PrivateKey.data(), peer, c);
  if (IsZeroMask(s.Z, n))
    Refuse("ECDH produced the point at infinity");
  ToAffineFixed(x, y, s, c);
  FromMont(x, x, c);
  TBytes out(size_t(c.Size));
  StoreBE(out.data(), x, c.Size);
  return out;
}

namespace {

// A retry decision on a secret mask, kept out of line so that the caller's
// code does not reuse the tested value as a known zero afterwards.
[[gnu::noinline]] bool Rejected(uint64_t Mask)
{
  return Mask != 0;
}

// Writes the shortest non-negative form, keeping at least one byte: 00 00 80 01 becomes 02 03 00
// 80 01, the added zero stopping the top bit from reading as a sign.
void AppendDerInteger(TBytes& Out, const uint8_t* Bytes, int Size)
{
  int start = 0;
  while (start < Size - 1 && Bytes[start] == 0)
    ++start;
  bool pad = Bytes[start] & 0x80;
  Out.push_back(0x02);
  Out.push_back(uint8_t(Size - start + (pad ? 1 : 0)));
  if (pad)
    Out.push_back(0x00);
  Out.insert(Out.end(), Bytes + start, Bytes + Size);
}

} // namespace

TBytes EcdsaSign(int CurveIndex, TByteSpan Digest, TByteSpan PrivateKey)
{
  TScrubOnExit scrub;
  const TCurvePair& pair = CurvePairOf(CurveIndex);
  const TCurve& c = pair.Curve;
  const TCurve& o = pair.OrderField;
  TFe d, e, k, kM, kInv, x, y, r, rM, s, t;
  TWipe<TFe> w1(d), w2(e), w3(k), w4(kM), w5(kInv), w6(x), w7(y), w8(r), w9(rM), w10(s), w11(t);
  CheckPrivateKey(PrivateKey, c, d);
  const int n = c.WordCount;
  const int nBits = BitLengthOf(c.Order, n);
  {
    size_t count = std::min<size_t>(Digest.size(), size_t(c.Size));
    TSecureBytes buf(TBytes(Digest.begin(), Digest.begin() + std::ptrdiff_t(count)));
    DigestScalar(e, buf.Bytes(), c);
  }
  const TField64 fo = FieldOf(o);
  ToMont(d, d, o);
  ToMont(e, e, o);

  TJPoint rp;
  TWipe<TJPoint> wr(rp);
  TSecureBytes nonce(TBytes(size_t(c.Size)));
  uint8_t* kb = nonce.Bytes().data();
  // For P-521 this is 0xFF >> 7 = 1; without it nearly all 528-bit draws would exceed the order.
  const uint8_t topMask = uint8_t(0xFF >> (c.Size * 8 - nBits));
  for (int attempt = 0; attempt < 128; ++attempt) {
    FillRandom(kb, c.Size);
    kb[0] &= topMask;
    LoadBE(k, kb, c.Size);
    // An unsuitable nonce is drawn again rather than reduced, since reduction would favour some
    // values and a biased nonce can leak the private key.
    if (Rejected(IsZeroMask(k, n) | ~MaskOf(LessThan(k, c.Order, n))))
      continue;
    BaseMult(rp, kb, CurveIndex);
    ToMont(kM, k, o);
    if (n == 4) {
      P256AffineAndOrderInverse(x, y, rp, kInv, kM, o);
    } else {
      ToAffineFixed(x, y, rp, c);
      InvertFixed(kInv, kM, o);
    }
    FromMont(x, x, c);
    // One conditional subtraction yields x mod n, because p is below 2n on these curves.
    uint64_t borrow = SubWords(t, x, c.Order, n);
    Select(r, t, x, MaskOf(borrow ^ 1), n);
    // With r = 0 the private key would drop out of s.
    if (Rejected(IsZeroMask(r, n)))
      continue;
    // s = k^-1 (e + r d) mod n
    ToMont(rM, r, o);
    fo.Mul(t, rM, d);
    fo.Add(t, t, e);
    fo.Mul(s, kInv, t);
    FromMont(s, s, o);
    if (Rejected(IsZeroMask(s, n)))
      continue;
    TBytes rb(size_t(c.Size)), sb(size_t(c.Size));
    StoreBE(rb.data(), r, c.Size);
    StoreBE(sb.data(), s, c.Size);
    TBytes body;
    AppendDerInteger(body, rb.data(), c.Size);
    AppendDerInteger(body, sb.data(), c.Size);
    TBytes out{0x30};
    // Only P-521 can get here: two 66-byte integers with their headers make 136 bytes, written as
    // 81 88.
    if (body.size() >= 128)
      out.push_back(0x81);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  Refuse("Unable to generate an ECDSA nonce");
}
