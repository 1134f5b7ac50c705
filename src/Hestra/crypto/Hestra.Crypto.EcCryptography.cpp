/*
 * Does ECDSA and point arithmetic on prime-field curves held as big integers. A parameter record
 * supplies hexadecimal texts and a factory, the constructor turns the texts into integers, and
 * Prepare builds the reduction cache that must exist before points are doubled or added. Points
 * are Jacobian: X / Z^2 and Y / Z^3 are the affine coordinates, and a zero Z marks infinity.
 * Multiplication recodes the scalar into signed digits and runs on doublings and additions.
 * Signing is handed to fixed-width code; verification goes there too for a published curve, and
 * otherwise stays on big integers.
 */
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"

#include "Hestra/crypto/Hestra.Crypto.EcCryptography.Fixed.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <algorithm>
#include <bit>
#include <cstring>

using namespace HestraEcFixed;

namespace {

// Strict DER of SEQUENCE { INTEGER r, INTEGER s }: fills R and S with the
// magnitudes (one leading zero removed); false on any departure.
bool ReadDerLength(TByteSpan D, size_t& Pos, size_t& Len)
{
  if (Pos >= D.size())
    return false;
  uint8_t b = D[Pos++];
  if (b < 0x80) {
    Len = b;
  } else if (b == 0x81 || b == 0x82) {
    size_t n = b == 0x81 ? 1 : 2;
    // The room is checked before D[Pos] is read. A leading zero byte is refused because the length
    // would then have a shorter form.
    if (D.size() - Pos < n || D[Pos] == 0)
      return false;
    Len = 0;
    for (size_t i = 0; i < n; ++i)
      Len = (Len << 8) | D[Pos++];
    // Lengths below 128 must use the single-byte form, so 81 80 is read as 128 but 81 7F is
    // refused.
    if (Len < 128)
      return false;
  } else {
    return false;
  }
  // Pos never passes the end here, so the subtraction cannot wrap, and on success the whole
  // content is known to lie inside D.
  return Len <= D.size() - Pos;
}

bool ReadDerInteger(TByteSpan D, size_t& Pos, size_t End, TByteSpan& Value)
{
  if (Pos >= End || D[Pos++] != 0x02)
    return false;
  size_t len;
  if (!ReadDerLength(D.first(End), Pos, len) || len < 1)
    return false;
  TByteSpan v = D.subspan(Pos, len);
  if (v[0] & 0x80)
    return false; // negative
  // A leading zero is allowed only where the next byte has its top bit set: 00 80 is accepted and
  // becomes 80, 00 7F is refused, and a lone 00 stays as the value zero.
  if (v[0] == 0 && v.size() > 1 && v[1] < 0x80)
    return false; // not minimal
  if (v[0] == 0 && v.size() > 1)
    v = v.subspan(1);
  // The position moves by the encoded length, which still counts a zero byte dropped from the
  // value. Value is a view into D, so the signature buffer must outlive it.
  Pos += len;
  Value = v;
  return true;
}

bool ParseDerSignature(TByteSpan D, TByteSpan& R, TByteSpan& S)
{
  if (D.size() < 2 || D[0] != 0x30)
    return false;
  size_t pos = 1, len;
  // The sequence must fill the input exactly, so bytes after it are refused here, and bytes after
  // the second integer are refused by the last test.
  if (!ReadDerLength(D, pos, len) || len != D.size() - pos)
    return false;
  const size_t end = D.size();
  if (!ReadDerInteger(D, pos, end, R) || !ReadDerInteger(D, pos, end, S))
    return false;
  return pos == end;
}

// A value in [0, Limit) of at most Size bytes.
bool FitsBelow(const std::unique_ptr<TBigInteger>& V, const TBigInteger& Limit, uint32_t Size)
{
  // A missing or negative value fails. The bit length is tested as well so that the value fits the
  // Size bytes it is later written to.
  return V && (V->IsZero() || !V->IsZeroOrNegative()) && V->BitLength() <= int32_t(8 * Size) &&
         !V->GreaterOrEqual(Limit);
}

} // namespace

THestraCryptoECParameters NistCurveParameters(uint8_t Kind)
{
  // The range check comes first because Kind - 1 indexes both tables.
  if (Kind < 1 || Kind > 3)
    Refuse("Unsupported NIST elliptic curve");
  const TCurveText& t = kCurveTexts[Kind - 1];
  THestraCryptoECParameters p;
  p.Kind = Kind;
  p.CurveClass = &THestraCryptoECCryptographyFp::CreateFromParams;
  p.Size = kCurveSizes[Kind - 1];
  p.P = t.P;
  p.A = t.A;
  p.B = t.B;
  p.Gx = t.Gx;
  p.Gy = t.Gy;
  p.N = t.N;
  return p;
}

// ---------------------------------------------------------------------------
// Points over big integers

void THestraCryptoECPointBI::Assign(const THestraCryptoCustomECPoint* Source)
{
  if (!Source)
    return;
  // A null source leaves the point unchanged, while a point of another class is refused. The
  // coordinates are copied one by one, so each point keeps its own integers.
  auto* s = dynamic_cast<const THestraCryptoECPointBI*>(Source);
  if (!s)
    RefuseAssign(Source->ClassName(), ClassName());
  if (s == this)
    return;
  X = CopyBI(s->X);
  Y = CopyBI(s->Y);
  Z = CopyBI(s->Z);
}

bool THestraCryptoECPointBI::IsEqual(const THestraCryptoCustomECPoint* Other) const
{
  // The stored coordinates are compared, not the points they stand for: the same point with a
  // different Z counts as different. AddPoints catches that case later through its zero
  // differences.
  auto* o = dynamic_cast<const THestraCryptoECPointBI*>(Other);
  if (!o)
    return false;
  auto same = [](const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
    return !a || (b && a->Equals(*b));
  };
  return same(X, o->X) && same(Y, o->Y) && same(Z, o->Z);
}

// ---------------------------------------------------------------------------
// Curves over big integers

THestraCryptoCustomECCryptography::THestraCryptoCustomECCryptography(const THestraCryptoECParameters& Params)
    : Kind(1), Size(Params.Size)
{
}

void THestraCryptoCustomECCryptography::Assign(const THestraCryptoCustomECCryptography* Source)
{
  // The classes must match exactly, which is what lets the derived Assign cast Source without a
  // check of its own.
  if (!Source || typeid(*Source) != typeid(*this))
    RefuseAssign(Source ? Source->ClassName() : "nil", ClassName());
  Kind = Source->Kind;
  Size = Source->Size;
}

THestraCryptoECCryptographyBI::THestraCryptoECCryptographyBI(const THestraCryptoECParameters& Params)
    : THestraCryptoCustomECCryptography(Params)
{
  P = NewBI(TBigInteger::CreateFromText(Params.P, 16));
  A = NewBI(TBigInteger::CreateFromText(Params.A, 16));
  B = NewBI(TBigInteger::CreateFromText(Params.B, 16));
  N = NewBI(TBigInteger::CreateFromText(Params.N, 16));
  G = std::make_unique<THestraCryptoECPointBI>();
  G->X = NewBI(TBigInteger::CreateFromText(Params.Gx, 16));
  G->Y = NewBI(TBigInteger::CreateFromText(Params.Gy, 16));
  // Z = 1 makes the base point affine, the form in which MultiplyPoint accepts points.
  G->Z = NewBI(TBigInteger::CreateFromInt64(1));
}

int32_t THestraCryptoECCryptographyBI::FieldBits() const
{
  return P ? P->BitLength() : 0;
}

void THestraCryptoECCryptographyBI::Assign(const THestraCryptoCustomECCryptography* Source)
{
  THestraCryptoCustomECCryptography::Assign(Source);
  auto* s = static_cast<const THestraCryptoECCryptographyBI*>(Source);
  // Without this return, assigning a curve to itself would destroy G below before it could be
  // copied.
  if (s == this)
    return;
  P = CopyBI(s->P);
  A = CopyBI(s->A);
  B = CopyBI(s->B);
  N = CopyBI(s->N);
  G.reset();
  if (s->G) {
    G = std::make_unique<THestraCryptoECPointBI>();
    G->Assign(s->G.get());
  }
  Reserved = s->Reserved;
  ReservedValue = s->ReservedValue;
  // P has just been replaced, so the reduction cache has to be built for the new integer.
  Prepare();
}

bool THestraCryptoECCryptographyBI::IsEqual(const THestraCryptoCustomECCryptography* Other) const
{
  if (!Other || typeid(*Other) != typeid(*this) || Other->Size != Size)
    return false;
  auto* o = static_cast<const THestraCryptoECCryptographyBI*>(Other);
  auto same = [](const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
    // Two missing values count as equal, and a missing one never equals a present one.
    return a && b ? a->Equals(*b) : !a && !b;
  };
  if (!same(P, o->P) || !same(A, o->A) || !same(B, o->B) || !same(N, o->N))
    return false;
  if (!G || !o->G)
    return !G && !o->G;
  return G->IsEqual(o->G.get());
}

void THestraCryptoECCryptographyBI::SetInfinity(THestraCryptoECPointBI& Point)
{
  // Only Z changes; X and Y keep whatever they held, so code must test Z before using them.
  if (Point.Z)
    Point.Z->SetZero();
  else
    Point.Z = NewBI(TBigInteger::CreateFromInt64(0));
}

void THestraCryptoECCryptographyBI::CopyPoint(const THestraCryptoECPointBI& In, THestraCryptoECPointBI& Out)
{
  if (&In == &Out)
    return;
  Out.X = CopyBI(In.X);
  Out.Y = CopyBI(In.Y);
  Out.Z = CopyBI(In.Z);
}

std::vector<int8_t> THestraCryptoECCryptographyBI::ComputeWnaf(const TBigInteger& Scalar)
{
  // Recodes the scalar, lowest digit first, into zeros and odd digits from -15 to 15, so that
  // eight precomputed odd multiples are enough. The recoding can be one digit longer than the
  // scalar: 63 has 6 bits and becomes -1, 0, 0, 0, 0, 0, 1, which is 64 - 1. A zero scalar gives
  // no digits.
  const int32_t n = Scalar.BitLength();
  std::vector<int8_t> digits(size_t(n) + 1, 0);
  int32_t window = int32_t(Scalar.LowWord() & 31);
  int32_t i = 0;
  while (window != 0 || i + 5 < n) {
    int32_t digit = 0;
    if (window & 1) {
      digit = (window & 16) ? window - 32 : window;
      // Near the top, a positive digit avoids a carry into an extra position. For 31 the window is
      // 31 and n is 5, so the digit is 15 and 16 remains, giving 15, 0, 0, 0, 1 instead of six
      // digits.
      if (i + 5 >= n && (window & 16))
        digit = window & 15;
      int32_t rest = window - digit;
      if (!(digit & 1) || digit < -15 || digit > 15 || (rest != 0 && rest != 16 && rest != 32))
        Refuse(seWnafFailure);
      window = rest;
    }
    if (i > n)
      Refuse(seWnafFailure);
    digits[size_t(i)] = int8_t(digit);
    ++i;
    // The window slides up one bit: halving drops the bit just handled, and the scalar bit five
    // places above it enters with weight 16. A carried 32 can thus become 16 + 16 = 32, which is
    // why 32 is still allowed.
    window = window / 2 + 16 * Scalar.TestBit(i + 4);
    if (window > 32)
      Refuse(seWnafFailure);
  }
  digits.resize(size_t(i));
  return digits;
}

std::unique_ptr<THestraCryptoECPointBI>
THestraCryptoECCryptographyBI::MultiplyJacobian(const THestraCryptoECPointBI& Point, const TBigInteger& Scalar)
{
  std::vector<int8_t> digits = ComputeWnaf(Scalar);
  // The odd multiples Point, 3 Point, ..., 15 Point.
  std::vector<THestraCryptoECPointBI> table(8);
  CopyPoint(Point, table[0]);
  THestraCryptoECPointBI twice;
  DoublePoint(Point, twice);
  // Each entry is the previous one plus twice the point, so table[k] holds (2k + 1) times the
  // point.
  for (size_t k = 1; k < table.size(); ++k)
    AddPoints(table[k - 1], twice, table[k]);
  // Entries with Z = 1 save field multiplications in every later addition. Those at infinity are
  // skipped because NormalizePoint refuses them.
  if (NormalizesTable())
    for (auto& t : table)
      if (!IsInfinity(t))
        NormalizePoint(t);

  auto acc = std::make_unique<THestraCryptoECPointBI>();
  bool atInfinity = true, negated = false;
  // Digits are taken from the highest down, doubling once per digit. Doubling is skipped while the
  // accumulator is at infinity, where it would change nothing and where the coordinates may not
  // exist yet.
  for (size_t k = digits.size(); k-- > 0;) {
    if (!atInfinity) {
      THestraCryptoECPointBI d;
      DoublePoint(*acc, d);
      CopyPoint(d, *acc);
      atInfinity = IsInfinity(*acc);
    }
    int d = digits[k];
    if (d == 0)
      continue;
    // The accumulator is negated rather than the table entry, and negated records that it holds
    // the opposite of the true value. For 63 it reaches 64 times the point, turns to -64, gains 1
    // to become -63, and is negated at the end.
    if ((d < 0) != negated) {
      if (!atInfinity)
        NegatePoint(*acc);
      negated = !negated;
    }
    // The odd digits 1, 3, ..., 15 map to entries 0 to 7; for example, -15 gives (15 - 1) / 2 = 7.
    const THestraCryptoECPointBI& entry = table[size_t((std::abs(d) - 1) / 2)];
    if (atInfinity) {
      CopyPoint(entry, *acc);
    } else {
      THestraCryptoECPointBI s;
      AddPoints(*acc, entry, s);
      CopyPoint(s, *acc);
    }
    atInfinity = IsInfinity(*acc);
  }
  // With a zero scalar nothing was ever copied into the accumulator, so X and Y are filled in to
  // give the caller a complete point.
  if (atInfinity) {
    if (!acc->X)
      acc->X = NewBI(TBigInteger::CreateFromInt64(0));
    if (!acc->Y)
      acc->Y = NewBI(TBigInteger::CreateFromInt64(0));
    SetInfinity(*acc);
  } else if (negated) {
    NegatePoint(*acc);
  }
  return acc;
}

std::unique_ptr<THestraCryptoCustomECPoint>
THestraCryptoECCryptographyBI::MultiplyPoint(const THestraCryptoCustomECPoint* Point, const TBigInteger* Scalar)
{
  auto* pt = dynamic_cast<const THestraCryptoECPointBI*>(Point);
  if (!pt || !Scalar || !pt->X || !pt->Y || !pt->Z || !IsOne(*pt->Z))
    Refuse(seInvalidInputArgs);
  auto r = MultiplyJacobian(*pt, *Scalar);
  NormalizePoint(*r); // a product at infinity is refused here
  return r;
}

std::unique_ptr<THestraCryptoCustomECPoint> THestraCryptoECCryptographyBI::DecodePoint(TByteSpan Data, int32_t Offset,
                                                                                       int32_t Count)
{
  // The signs are checked before the casts, and Offset against the size before the subtraction, so
  // neither step can wrap.
  if (Offset < 0 || Count < 0 || size_t(Offset) > Data.size() || Data.size() - size_t(Offset) < size_t(Count))
    Refuse(seInvalidEcPointFormat);
  TByteSpan d = Data.subspan(size_t(Offset), size_t(Count));
  auto pt = std::make_unique<THestraCryptoECPointBI>();
  if (Count == 1 && d[0] == 0x00) {
    pt->X = NewBI(TBigInteger::CreateFromInt64(0));
    pt->Y = NewBI(TBigInteger::CreateFromInt64(0));
    pt->Z = NewBI(TBigInteger::CreateFromInt64(0));
    return pt;
  }
  // Only the uncompressed form is read: 04, then X and Y of Size bytes each, 65 bytes in all for a
  // Size of 32. The count is tested before d[0], so an empty input never reaches that read.
  if (Size == 0 || size_t(Count) != 2 * size_t(Size) + 1 || d[0] != 0x04)
    Refuse(seInvalidEcPointFormat);
  pt->X = NewBI(TBigInteger::CreateFromBytesRange(d, 1, int32_t(Size)));
  pt->Y = NewBI(TBigInteger::CreateFromBytesRange(d, 1 + int32_t(Size), int32_t(Size)));
  bool zero = pt->X->IsZero() && pt->Y->IsZero();
  pt->Z = NewBI(TBigInteger::CreateFromInt64(zero ? 0 : 1));
  if (!P || pt->X->GreaterOrEqual(*P) || pt->Y->GreaterOrEqual(*P))
    Refuse(seInvalidEcPointFormat);
  // The curve test ignores Z, so a pair of zero coordinates, marked as infinity above, still has
  // to satisfy the equation, which it does only when B is 0 modulo P.
  if (!IsOnCurve(pt.get()))
    Refuse(seInvalidEcPointFormat);
  return pt;
}

TBytes THestraCryptoECCryptographyBI::EncodePoint(const THestraCryptoCustomECPoint* Point)
{
  auto* pt = dynamic_cast<const THestraCryptoECPointBI*>(Point);
  if (!pt)
    Refuse(seInvalidInputArgs);
  if (IsInfinity(*pt))
    return TBytes{0x00};
  // Normalizing works in place, so it is done on a copy and the caller's point keeps its
  // coordinates.
  THestraCryptoECPointBI affine;
  CopyPoint(*pt, affine);
  NormalizePoint(affine);
  TBytes out{0x04};
  TBytes x = affine.X->ToBytes(int32_t(Size)), y = affine.Y->ToBytes(int32_t(Size));
  out.insert(out.end(), x.begin(), x.end());
  out.insert(out.end(), y.begin(), y.end());
  return out;
}

void THestraCryptoECCryptographyBI::GenerateKeyPair(TBytes&, TBytes&, const TRandomSource&)
{
  Refuse("Use the Hestra.Crypto facade to generate NIST EC keys");
}

TBytes THestraCryptoECCryptographyBI::SignDigest(TByteSpan Digest, const TBigInteger* PrivateKey)
{
  if (!PrivateKey)
    Refuse(seInvalidInputArgs);
  int curve;
  switch (Size) {
  case 32:
    curve = 0;
    break;
  case 48:
    curve = 1;
    break;
  // A 521-bit field needs 66 bytes, since 65 bytes hold only 520 bits.
  case 66:
    curve = 2;
    break;
  default:
    Refuse("Unsupported ECDSA curve size");
  }
  TSecureBytes key(PrivateKey->ToBytes(int32_t(Size)));
  return EcdsaSign(curve, Digest, key.Bytes());
}

bool THestraCryptoECCryptographyBI::VerifyDigest(TByteSpan Digest, TByteSpan Signature,
                                                 const THestraCryptoCustomECPoint* PublicKey)
{
  auto* q = dynamic_cast<const THestraCryptoECPointBI*>(PublicKey);
  if (!q || !N || !G || !P)
    Refuse(seInvalidInputArgs);
  // A key at infinity verifies nothing.
  if (IsInfinity(*q))
    return false;
  if (!q->X || !q->Y || !IsOne(*q->Z))
    Refuse(seInvalidInputArgs);

  // The published curves take the fixed-width path.
  const int fixed = FixedCurveIndexOf(*this);
  // The range tests guarantee that both coordinates can be written in Size bytes; a key that fails
  // them goes on to the big-integer path.
  if (fixed >= 0 && FitsBelow(q->X, *P, Size) && FitsBelow(q->Y, *P, Size)) {
    TByteSpan rb, sb;
    if (!ParseDerSignature(Signature, rb, sb))
      return false;
    const TBytes qx = q->X->ToBytes(int32_t(Size)), qy = q->Y->ToBytes(int32_t(Size));
    return EcdsaVerifyFixed(fixed, Digest, rb, sb, qx, qy);
  }

  size_t count = std::min<size_t>(Digest.size(), Size);
  TBigInteger e = TBigInteger::CreateFromBytes(Digest.first(count));
  // Only the leftmost bits of the digest count, as many as N has. With a 66-byte digest and a
  // 521-bit N the shift is 528 - 521 = 7; a shorter digest is used whole.
  int32_t shift = int32_t(count * 8) - N->BitLength();
  if (shift > 0)
    e = e.ShiftRight(shift);

  TByteSpan rb, sb;
  if (!ParseDerSignature(Signature, rb, sb))
    return false;
  TBigInteger r = TBigInteger::CreateFromBytes(rb), s = TBigInteger::CreateFromBytes(sb);
  // Both values must lie in 1 to N - 1; a zero s would have no inverse for the next step.
  if (r.IsZeroOrNegative() || s.IsZeroOrNegative() || r.GreaterOrEqual(*N) || s.GreaterOrEqual(*N))
    return false;

  TBigInteger w = s.ModInverse(*N);
  TBigInteger u1 = e.Multiply(w).Modulo(*N);
  TBigInteger u2 = r.Multiply(w).Modulo(*N);
  // A zero u1 (a digest that is a multiple of n) contributes nothing.
  std::unique_ptr<THestraCryptoECPointBI> p1;
  if (!u1.IsZero())
    p1 = MultiplyJacobian(*G, u1);
  auto p2 = MultiplyJacobian(*q, u2);
  THestraCryptoECPointBI sum;
  if (p1)
    AddPoints(*p1, *p2, sum);
  else
    CopyPoint(*p2, sum);
  // Infinity has no affine X, and NormalizePoint would refuse it, so this case is answered as a
  // failed signature first.
  if (IsInfinity(sum))
    return false;
  NormalizePoint(sum);
  // X is reduced modulo P and can be N or more, whereas r is below N, so X is brought modulo N
  // before comparing.
  return sum.X->Modulo(*N).Equals(r);
}

// ---------------------------------------------------------------------------
// Prime-field curves

THestraCryptoECCryptographyFp::THestraCryptoECCryptographyFp(const THestraCryptoECParameters& Params)
    : THestraCryptoECCryptographyBI(Params)
{
  // Called here because a virtual call made in the base constructor would not reach this class.
  Prepare();
}

std::unique_ptr<THestraCryptoCustomECCryptography> THestraCryptoECCryptographyFp::Create()
{
  return std::make_unique<THestraCryptoECCryptographyFp>();
}

std::unique_ptr<THestraCryptoCustomECCryptography>
THestraCryptoECCryptographyFp::CreateFromParams(const THestraCryptoECParameters& Params)
{
  return std::make_unique<THestraCryptoECCryptographyFp>(Params);
}

void THestraCryptoECCryptographyFp::Prepare()
{
  if (!P)
    Refuse(seEcNotInitialized);
  P->PrepareBarrett();
}

namespace {

// Field arithmetic modulo a prime whose Barrett cache is built.
struct TField {
  // Held by reference, so the curve's P must stay in place while the field object is used.
  const TBigInteger& P;
  TBigInteger Reduce(const TBigInteger& V) const
  {
    // Results are brought into the range 0 to P - 1, on which the IsZero tests in AddPoints rely.
    // Negative differences take the general Modulo, and values already below P are returned
    // without any reduction.
    if (V.IsNegative())
      return V.Modulo(P);
    if (V.LessThan(P))
      return V;
    return V.BarrettReduce(P);
  }
  TBigInteger Mul(const TBigInteger& A, const TBigInteger& B) const { return A.MulMod(B, P); }
  TBigInteger Sqr(const TBigInteger& A) const { return A.MulMod(A, P); }
  TBigInteger Add(const TBigInteger& A, const TBigInteger& B) const { return Reduce(A.Add(B)); }
  TBigInteger Sub(const TBigInteger& A, const TBigInteger& B) const { return Reduce(A.Subtract(B)); }
  TBigInteger Small(const TBigInteger& A, int64_t K) const { return Reduce(A.MultiplyInt(K)); }
};

} // namespace

void THestraCryptoECCryptographyFp::NegatePoint(THestraCryptoECPointBI& Point)
{
  // A zero Y is left alone because P - 0 would be P, which is outside the reduced range. Y must
  // already be below P.
  if (Point.Y && Point.Z && !Point.Y->IsZero() && !Point.Z->IsZero())
    Point.Y = NewBI(P->Subtract(*Point.Y));
}

void THestraCryptoECCryptographyFp::DoublePoint(const THestraCryptoECPointBI& Pt, THestraCryptoECPointBI& Out)
{
  if (IsInfinity(Pt)) {
    CopyPoint(Pt, Out);
    SetInfinity(Out);
    return;
  }
  TField f{*P};
  const TBigInteger &x = *Pt.X, &y = *Pt.Y, &z = *Pt.Z;
  const bool zOne = IsOne(z);
  // n1 is 3x^2 + A z^4, the numerator of the tangent's slope; with z = 1 the power of z is
  // skipped. A point with y = 0 gets z3 = 0, which is infinity, as it should be for a point of
  // order two.
  TBigInteger n1 = f.Small(f.Sqr(x), 3);
  n1 = zOne ? f.Add(n1, *A) : f.Add(n1, f.Mul(*A, f.Sqr(f.Sqr(z))));
  TBigInteger z3 = zOne ? f.Small(y, 2) : f.Small(f.Mul(y, z), 2);
  TBigInteger y2 = f.Sqr(y);
  TBigInteger n2 = f.Small(f.Mul(x, y2), 4);
  TBigInteger x3 = f.Sub(f.Sqr(n1), f.Small(n2, 2));
  TBigInteger n3 = f.Small(f.Sqr(y2), 8);
  TBigInteger y3 = f.Sub(f.Mul(n1, f.Sub(n2, x3)), n3);
  Out.X = NewBI(std::move(x3));
  Out.Y = NewBI(std::move(y3));
  Out.Z = NewBI(std::move(z3));
}

void THestraCryptoECCryptographyFp::AddPoints(const THestraCryptoECPointBI& Pa, const THestraCryptoECPointBI& Pb,
                                              THestraCryptoECPointBI& Out)
{
  // The addition formulas break down for equal points, so these are doubled instead.
  if (&Pa == &Pb || Pa.IsEqual(&Pb)) {
    THestraCryptoECPointBI d;
    DoublePoint(Pa, d);
    CopyPoint(d, Out);
    return;
  }
  if (IsInfinity(Pa)) {
    CopyPoint(Pb, Out);
    return;
  }
  if (IsInfinity(Pb)) {
    CopyPoint(Pa, Out);
    return;
  }
  TField f{*P};
  const bool aOne = IsOne(*Pa.Z), bOne = IsOne(*Pb.Z);
  TBigInteger u1 = *Pa.X, s1 = *Pa.Y, u2 = *Pb.X, s2 = *Pb.Y;
  // Cross-multiplying by the other point's Z^2 and Z^3 puts both points over common denominators,
  // so that u1 and u2 compare as x-coordinates and s1 and s2 as y-coordinates. A Z of 1 needs no
  // work.
  if (!bOne) {
    TBigInteger zb2 = f.Sqr(*Pb.Z);
    u1 = f.Mul(u1, zb2);
    s1 = f.Mul(s1, f.Mul(zb2, *Pb.Z));
  }
  if (!aOne) {
    TBigInteger za2 = f.Sqr(*Pa.Z);
    u2 = f.Mul(u2, za2);
    s2 = f.Mul(s2, f.Mul(za2, *Pa.Z));
  }
  TBigInteger h = f.Sub(u1, u2), r = f.Sub(s1, s2);
  // Equal x-coordinates leave two cases: different y-coordinates mean opposite points, whose sum
  // is infinity, and equal ones mean the same point under another Z, which must be doubled.
  if (h.IsZero()) {
    if (!r.IsZero()) {
      Out.X = NewBI(TBigInteger::CreateFromInt64(0));
      Out.Y = NewBI(TBigInteger::CreateFromInt64(0));
      SetInfinity(Out);
    } else {
      THestraCryptoECPointBI d;
      DoublePoint(Pa, d);
      CopyPoint(d, Out);
    }
    return;
  }
  TBigInteger t = u1.Add(u2), m = s1.Add(s2); // not reduced
  TBigInteger z3 = h;
  if (!aOne && !bOne)
    z3 = f.Mul(f.Mul(*Pa.Z, *Pb.Z), h);
  else if (!aOne)
    z3 = f.Mul(*Pa.Z, h);
  else if (!bOne)
    z3 = f.Mul(*Pb.Z, h);
  TBigInteger h2 = f.Sqr(h);
  TBigInteger th2 = f.Mul(f.Reduce(t), h2);
  TBigInteger x3 = f.Sub(f.Sqr(r), th2);
  TBigInteger v = f.Sub(th2, f.Small(x3, 2));
  TBigInteger w = f.Sub(f.Mul(v, r), f.Mul(f.Reduce(m), f.Mul(h2, h)));
  // The formula yields 2Y. Adding the odd P to an odd w makes it even without changing it modulo
  // P, so the shift halves exactly: with P = 7 and w = 3, (3 + 7) / 2 = 5, and 2 * 5 = 10 is 3
  // modulo 7.
  if (w.IsOdd())
    w = w.Add(*P);
  Out.X = NewBI(std::move(x3));
  Out.Y = NewBI(w.ShiftRight(1));
  Out.Z = NewBI(std::move(z3));
}

void THestraCryptoECCryptographyFp::NormalizePoint(THestraCryptoECPointBI& Point)
{
  if (!Point.Z || Point.Z->IsZero())
    Refuse(sePointAtInfinity);
  if (IsOne(*Point.Z))
    return;
  TField f{*P};
  // One inversion serves both coordinates: X is multiplied by its square and Y by its cube.
  TBigInteger zi = Point.Z->ModInverse(*P);
  TBigInteger zi2 = f.Sqr(zi);
  Point.X = NewBI(f.Mul(*Point.X, zi2));
  Point.Y = NewBI(f.Mul(*Point.Y, f.Mul(zi2, zi)));
  Point.Z = NewBI(TBigInteger::CreateFromInt64(1));
}

bool THestraCryptoECCryptographyFp::IsOnCurve(const THestraCryptoECPointBI* Point)
{
  if (!P || !A || !B)
    Refuse("The EC curve is not initialized");
  if (!Point || !Point->X || !Point->Y)
    return false;
  const TBigInteger& x = *Point->X;
  // Checks y^2 = x^3 + Ax + B with X and Y taken as affine, so a point with another Z must be
  // normalized first.
  TBigInteger lhs = x.ModPow(TBigInteger::CreateFromInt64(3), *P).Add(A->Multiply(x)).Add(*B).Modulo(*P);
  TBigInteger rhs = Point->Y->Multiply(*Point->Y).Modulo(*P);
  return lhs.Equals(rhs);
}
