#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"

#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Montgomery.h"
#include "Hestra/crypto/Hestra.Crypto.Mulx.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.X25519.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

// A wipe the compiler may not remove.
inline void Wipe(void* P, size_t N) noexcept
{
  secure_zero(P, N);
}

// Wipes each of the objects.
template <class... T>
void WipeEach(T&... Objects) noexcept
{
  (Wipe(&Objects, sizeof(Objects)), ...);
}

// The field routines keep their scratch products in their own frames and do
// not wipe them one by one; the public operations overwrite that stack
// region once on their way out instead.
[[gnu::noinline]] void ScrubStack() noexcept
{
  uint8_t buf[16384];
  secure_zero(buf, sizeof(buf));
  asm volatile("" : : "r"(buf) : "memory");
}

struct TScrubOnExit {
  TScrubOnExit() = default;
  TScrubOnExit(const TScrubOnExit&) = delete;
  TScrubOnExit& operator=(const TScrubOnExit&) = delete;
  ~TScrubOnExit() { ScrubStack(); }
};

[[noreturn]] void Refuse(THestraCryptoErrorCode Code)
{
  throw EHestraCryptoError(Code);
}

[[noreturn]] void Refuse(const std::string& Message)
{
  throw EHestraCryptoError(Message);
}

[[noreturn]] void RefuseAssign(const std::string& Source, const std::string& Dest)
{
  throw HestraCrypto::EConvertError("Cannot assign " + Source + " to " + Dest);
}

// The published domain parameters (SEC 2 / FIPS 186-4); a = p - 3.
struct TCurveText {
  const char *P, *A, *B, *Gx, *Gy, *N;
};

const TCurveText kCurveTexts[3] = {
  {"FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
   "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
   "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
   "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
   "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
   "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"},
  {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF",
   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC",
   "B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF",
   "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7",
   "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F",
   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973"},
  {"01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
   "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC",
   "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F00",
   "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3DBAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66",
   "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E662C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD16650",
   "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409"},
};

const uint32_t kCurveSizes[3] = {32, 48, 66};

std::unique_ptr<TBigInteger> NewBI(TBigInteger V)
{
  return std::make_unique<TBigInteger>(std::move(V));
}

std::unique_ptr<TBigInteger> CopyBI(const std::unique_ptr<TBigInteger>& V)
{
  return V ? std::make_unique<TBigInteger>(*V) : nullptr;
}

bool IsOne(const TBigInteger& V)
{
  return !V.IsNegative() && V.BitLength() == 1;
}

bool IsInfinity(const THestraCryptoECPointBI& Point)
{
  return !Point.Z || Point.Z->IsZero();
}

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
    if (D.size() - Pos < n || D[Pos] == 0)
      return false;
    Len = 0;
    for (size_t i = 0; i < n; ++i)
      Len = (Len << 8) | D[Pos++];
    if (Len < 128)
      return false;
  } else {
    return false;
  }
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
  if (v[0] == 0 && v.size() > 1 && v[1] < 0x80)
    return false; // not minimal
  if (v[0] == 0 && v.size() > 1)
    v = v.subspan(1);
  Pos += len;
  Value = v;
  return true;
}

bool ParseDerSignature(TByteSpan D, TByteSpan& R, TByteSpan& S)
{
  if (D.size() < 2 || D[0] != 0x30)
    return false;
  size_t pos = 1, len;
  if (!ReadDerLength(D, pos, len) || len != D.size() - pos)
    return false;
  const size_t end = D.size();
  if (!ReadDerInteger(D, pos, end, R) || !ReadDerInteger(D, pos, end, S))
    return false;
  return pos == end;
}

// ECDSA verification of a published curve on the fixed-width arithmetic.
bool EcdsaVerifyFixed(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy);
// 0, 1, 2 when the curve object holds the parameters of P-256, P-384,
// P-521; -1 otherwise.
int FixedCurveIndexOf(const THestraCryptoECCryptographyBI& Curve);

// A value in [0, Limit) of at most Size bytes.
bool FitsBelow(const std::unique_ptr<TBigInteger>& V, const TBigInteger& Limit, uint32_t Size)
{
  return V && (V->IsZero() || !V->IsZeroOrNegative()) && V->BitLength() <= int32_t(8 * Size) &&
         !V->GreaterOrEqual(Limit);
}

} // namespace

THestraCryptoECParameters NistCurveParameters(uint8_t Kind)
{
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
  Prepare();
}

bool THestraCryptoECCryptographyBI::IsEqual(const THestraCryptoCustomECCryptography* Other) const
{
  if (!Other || typeid(*Other) != typeid(*this) || Other->Size != Size)
    return false;
  auto* o = static_cast<const THestraCryptoECCryptographyBI*>(Other);
  auto same = [](const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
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
  const int32_t n = Scalar.BitLength();
  std::vector<int8_t> digits(size_t(n) + 1, 0);
  int32_t window = int32_t(Scalar.LowWord() & 31);
  int32_t i = 0;
  while (window != 0 || i + 5 < n) {
    int32_t digit = 0;
    if (window & 1) {
      digit = (window & 16) ? window - 32 : window;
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
    window = window / 2 + 16 * Scalar.TestBit(i + 4);
    if (window > 32)
      Refuse(seWnafFailure);
  }
  digits.resize(size_t(i));
  return digits;
}

std::unique_ptr<THestraCryptoECPointBI> THestraCryptoECCryptographyBI::MultiplyJacobian(
    const THestraCryptoECPointBI& Point, const TBigInteger& Scalar)
{
  std::vector<int8_t> digits = ComputeWnaf(Scalar);
  // The odd multiples Point, 3 Point, ..., 15 Point.
  std::vector<THestraCryptoECPointBI> table(8);
  CopyPoint(Point, table[0]);
  THestraCryptoECPointBI twice;
  DoublePoint(Point, twice);
  for (size_t k = 1; k < table.size(); ++k)
    AddPoints(table[k - 1], twice, table[k]);
  if (NormalizesTable())
    for (auto& t : table)
      if (!IsInfinity(t))
        NormalizePoint(t);

  auto acc = std::make_unique<THestraCryptoECPointBI>();
  bool atInfinity = true, negated = false;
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
    if ((d < 0) != negated) {
      if (!atInfinity)
        NegatePoint(*acc);
      negated = !negated;
    }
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

std::unique_ptr<THestraCryptoCustomECPoint> THestraCryptoECCryptographyBI::MultiplyPoint(
    const THestraCryptoCustomECPoint* Point, const TBigInteger* Scalar)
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
  if (Size == 0 || size_t(Count) != 2 * size_t(Size) + 1 || d[0] != 0x04)
    Refuse(seInvalidEcPointFormat);
  pt->X = NewBI(TBigInteger::CreateFromBytesRange(d, 1, int32_t(Size)));
  pt->Y = NewBI(TBigInteger::CreateFromBytesRange(d, 1 + int32_t(Size), int32_t(Size)));
  bool zero = pt->X->IsZero() && pt->Y->IsZero();
  pt->Z = NewBI(TBigInteger::CreateFromInt64(zero ? 0 : 1));
  if (!P || pt->X->GreaterOrEqual(*P) || pt->Y->GreaterOrEqual(*P))
    Refuse(seInvalidEcPointFormat);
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
  case 32: curve = 0; break;
  case 48: curve = 1; break;
  case 66: curve = 2; break;
  default: Refuse("Unsupported ECDSA curve size");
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
  if (fixed >= 0 && FitsBelow(q->X, *P, Size) && FitsBelow(q->Y, *P, Size)) {
    TByteSpan rb, sb;
    if (!ParseDerSignature(Signature, rb, sb))
      return false;
    const TBytes qx = q->X->ToBytes(int32_t(Size)), qy = q->Y->ToBytes(int32_t(Size));
    return EcdsaVerifyFixed(fixed, Digest, rb, sb, qx, qy);
  }

  size_t count = std::min<size_t>(Digest.size(), Size);
  TBigInteger e = TBigInteger::CreateFromBytes(Digest.first(count));
  int32_t shift = int32_t(count * 8) - N->BitLength();
  if (shift > 0)
    e = e.ShiftRight(shift);

  TByteSpan rb, sb;
  if (!ParseDerSignature(Signature, rb, sb))
    return false;
  TBigInteger r = TBigInteger::CreateFromBytes(rb), s = TBigInteger::CreateFromBytes(sb);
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
  if (IsInfinity(sum))
    return false;
  NormalizePoint(sum);
  return sum.X->Modulo(*N).Equals(r);
}

// ---------------------------------------------------------------------------
// Prime-field curves

THestraCryptoECCryptographyFp::THestraCryptoECCryptographyFp(const THestraCryptoECParameters& Params)
    : THestraCryptoECCryptographyBI(Params)
{
  Prepare();
}

std::unique_ptr<THestraCryptoCustomECCryptography> THestraCryptoECCryptographyFp::Create()
{
  return std::make_unique<THestraCryptoECCryptographyFp>();
}

std::unique_ptr<THestraCryptoCustomECCryptography> THestraCryptoECCryptographyFp::CreateFromParams(
    const THestraCryptoECParameters& Params)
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
  const TBigInteger& P;
  TBigInteger Reduce(const TBigInteger& V) const
  {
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
  TBigInteger lhs = x.ModPow(TBigInteger::CreateFromInt64(3), *P).Add(A->Multiply(x)).Add(*B).Modulo(*P);
  TBigInteger rhs = Point->Y->Multiply(*Point->Y).Modulo(*P);
  return lhs.Equals(rhs);
}

// ---------------------------------------------------------------------------
// NIST curves in fixed-width Montgomery arithmetic on 64-bit words

namespace {

using u128 = unsigned __int128;

constexpr int kMaxWords = 9;

struct TFe {
  uint64_t W[kMaxWords];
};

struct TCurve {
  int32_t WordCount;
  int32_t Size;
  uint64_t MontConstant;
  // Montgomery forms, except Modulus and Order; R2 is R^2 mod Modulus.
  TFe Modulus, Order, B, Gx, Gy, One, R2;
};

struct TJPoint {
  TFe X, Y, Z;
};

// Wipes an object on every way out of a scope.
template <typename T>
struct TWipe {
  T& Obj;
  explicit TWipe(T& O) : Obj(O) {}
  ~TWipe() { Wipe(&Obj, sizeof(T)); }
  TWipe(const TWipe&) = delete;
  TWipe& operator=(const TWipe&) = delete;
};

uint64_t HexNibble(char c)
{
  const int v = HexDigitValue(c);
  if (v < 0)
    Refuse("Invalid hexadecimal curve parameter");
  return uint64_t(v);
}

void ParseHexParameter(const char* Text, TFe& Out)
{
  std::memset(&Out, 0, sizeof(Out));
  size_t len = std::strlen(Text);
  if (len % 2)
    Refuse("Curve parameters must contain complete bytes");
  if (len / 2 > sizeof(Out.W))
    Refuse("Invalid hexadecimal curve parameter");
  // Pairs from the end of the text, high nibble first, into little-endian bytes.
  for (size_t byte = 0; byte < len / 2; ++byte) {
    size_t at = len - 2 * (byte + 1);
    uint64_t v = (HexNibble(Text[at]) << 4) | HexNibble(Text[at + 1]);
    Out.W[byte / 8] |= v << (8 * (byte % 8));
  }
}

// r = a + b over N words; returns the carry.
inline uint64_t AddWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  N = std::min(N, kMaxWords);
#if defined(__x86_64__)
  unsigned char carry = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    carry = _addcarry_u64(carry, A.W[i], B.W[i], &w);
    R.W[i] = w;
  }
  return carry;
#else
  uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = u128(A.W[i]) + B.W[i] + carry;
    R.W[i] = uint64_t(t);
    carry = uint64_t(t >> 64);
  }
  return carry;
#endif
}

// r = a - b; returns the borrow (0 or 1).
inline uint64_t SubWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  N = std::min(N, kMaxWords);
#if defined(__x86_64__)
  unsigned char borrow = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    borrow = _subborrow_u64(borrow, A.W[i], B.W[i], &w);
    R.W[i] = w;
  }
  return borrow;
#else
  uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = u128(A.W[i]) - B.W[i] - borrow;
    R.W[i] = uint64_t(t);
    borrow = uint64_t(t >> 64) & 1;
  }
  return borrow;
#endif
}

// Mask all ones when Bit is 1.
inline uint64_t MaskOf(uint64_t Bit)
{
  return uint64_t(0) - (Bit & 1);
}

inline void Select(TFe& R, const TFe& A, const TFe& B, uint64_t Mask, int N)
{
  N = std::min(N, kMaxWords);
  // R = Mask ? A : B
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    R.W[i] = (A.W[i] & Mask) | (B.W[i] & ~Mask);
}

void SelectPoint(TJPoint& R, const TJPoint& A, const TJPoint& B, uint64_t Mask, int N)
{
  Select(R.X, A.X, B.X, Mask, N);
  Select(R.Y, A.Y, B.Y, Mask, N);
  Select(R.Z, A.Z, B.Z, Mask, N);
}

// All ones when Value is zero.
inline uint64_t ZeroWordMask(uint64_t Value)
{
  return MaskOf(((Value | (uint64_t(0) - Value)) >> 63) ^ 1);
}

uint64_t IsZeroMask(const TFe& A, int N)
{
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i];
  return ZeroWordMask(acc);
}

uint64_t EqualMask(const TFe& A, const TFe& B, int N)
{
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i] ^ B.W[i];
  return ZeroWordMask(acc);
}

// 1 when a < b.
uint64_t LessThan(const TFe& A, const TFe& B, int N)
{
  TFe t;
  return SubWords(t, A, B, N);
}

template <int N>
[[gnu::always_inline]] inline void ModAddT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe sum, diff;
  uint64_t carry = AddWords(sum, A, B, N);
  uint64_t borrow = SubWords(diff, sum, M, N);
  // Take the difference when the sum carried or the subtraction did not borrow.
  uint64_t take = MaskOf(carry | (borrow ^ 1));
  Select(R, diff, sum, take, N);
}

template <int N>
[[gnu::always_inline]] inline void ModSubT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe diff, mm;
  uint64_t borrow = SubWords(diff, A, B, N);
  uint64_t mask = MaskOf(borrow);
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    mm.W[i] = M.W[i] & mask;
  AddWords(R, diff, mm, N);
}

// a / 2 mod m for an odd m: a odd gets m added first (the sum's carry
// becomes the top bit), then one shift right; the parity chooses by mask.
template <int N>
[[gnu::always_inline]] inline void ModHalfT(TFe& R, const TFe& A, const TFe& M)
{
  TFe mm, sum;
  const uint64_t mask = MaskOf(A.W[0]);
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    mm.W[i] = M.W[i] & mask;
  const uint64_t carry = AddWords(sum, A, mm, N);
#pragma GCC unroll 9
  for (int i = 0; i + 1 < N; ++i)
    R.W[i] = (sum.W[i] >> 1) | (sum.W[i + 1] << 63);
  R.W[N - 1] = (sum.W[N - 1] >> 1) | (carry << 63);
}

// a * b * R^-1 mod m, R = 2^(64 N), operands below m (coarsely integrated
// operand scanning: one multiply row and one reduction row per word).
template <int N>
[[gnu::always_inline]] inline void MontMulT(TFe& R, const TFe& A, const TFe& B, const TFe& M, uint64_t MontConstant)
{
  uint64_t t[N + 2] = {};
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    const uint64_t b = B.W[i];
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) {
      u128 x = u128(A.W[j]) * b + t[j] + carry;
      t[j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    u128 x = u128(t[N]) + carry;
    t[N] = uint64_t(x);
    t[N + 1] = uint64_t(x >> 64);

    const uint64_t u = t[0] * MontConstant;
    x = u128(u) * M.W[0] + t[0];
    carry = uint64_t(x >> 64);
#pragma GCC unroll 9
    for (int j = 1; j < N; ++j) {
      x = u128(u) * M.W[j] + t[j] + carry;
      t[j - 1] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    x = u128(t[N]) + carry;
    t[N - 1] = uint64_t(x);
    t[N] = t[N + 1] + uint64_t(x >> 64);
  }
  TFe hi, diff;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    hi.W[i] = t[i];
  uint64_t borrow = SubWords(diff, hi, M, N);
  uint64_t take = MaskOf((t[N] & 1) | (borrow ^ 1));
  Select(R, diff, hi, take, N);
}

// a^2 R^-1 mod m: the cross products once and doubled, the squares added,
// then N reduction rows; fewer products than MontMulT(a, a).
template <int N>
[[gnu::always_inline]] inline void MontSqrT(TFe& R, const TFe& A, const TFe& M, uint64_t MontConstant)
{
  uint64_t t[2 * N] = {};
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int j = i + 1; j < N; ++j) {
      u128 x = u128(A.W[i]) * A.W[j] + t[i + j] + carry;
      t[i + j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    t[i + N] = carry;
  }
#pragma GCC unroll 18
  for (int k = 2 * N - 1; k > 0; --k)
    t[k] = (t[k] << 1) | (t[k - 1] >> 63);
  t[0] <<= 1;
  uint64_t c = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    const u128 sq = u128(A.W[i]) * A.W[i];
    u128 x = u128(t[2 * i]) + uint64_t(sq) + c;
    t[2 * i] = uint64_t(x);
    x = u128(t[2 * i + 1]) + uint64_t(sq >> 64) + uint64_t(x >> 64);
    t[2 * i + 1] = uint64_t(x);
    c = uint64_t(x >> 64);
  }
  uint64_t top = 0;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i) {
    const uint64_t u = t[i] * MontConstant;
    uint64_t carry = 0;
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) {
      u128 x = u128(u) * M.W[j] + t[i + j] + carry;
      t[i + j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    u128 x = u128(t[i + N]) + carry + top;
    t[i + N] = uint64_t(x);
    top = uint64_t(x >> 64);
  }
  TFe hi, diff;
#pragma GCC unroll 9
  for (int i = 0; i < N; ++i)
    hi.W[i] = t[N + i];
  uint64_t borrow = SubWords(diff, hi, M, N);
  uint64_t take = MaskOf(top | (borrow ^ 1));
  Select(R, diff, hi, take, N);
}

// What the point formulas need of a general field beside its four
// operations; TDerived has the word count N and the Montgomery one.
template <class TDerived>
struct TJacobianOps {
  using TElem = TFe;
  using TPoint = TJPoint;
  uint64_t ZeroMask(const TFe& A) const { return IsZeroMask(A, Self().N); }
  void MovePoint(TJPoint& R, const TJPoint& A, uint64_t Mask) const { SelectPoint(R, A, R, Mask, Self().N); }
  void SetInfinity(TJPoint& P) const
  {
    std::memset(&P, 0, sizeof(P));
    P.Y = Self().One;
  }
  const TDerived& Self() const { return static_cast<const TDerived&>(*this); }
};

// Arithmetic modulo one prime; each operation goes to the routine unrolled
// for the word count (a public value).
struct TField64 : TJacobianOps<TField64> {
  const TFe& M;
  uint64_t MC;
  int N;
  const TFe& One;
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4: return MontMulT<4>(R, A, B, M, MC);
    case 6: return MontMulT<6>(R, A, B, M, MC);
    default: return MontMulT<kMaxWords>(R, A, B, M, MC);
    }
  }
  void Sqr(TFe& R, const TFe& A) const
  {
    switch (N) {
    case 4: return MontSqrT<4>(R, A, M, MC);
    case 6: return MontSqrT<6>(R, A, M, MC);
    default: return MontSqrT<kMaxWords>(R, A, M, MC);
    }
  }
  void Add(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4: return ModAddT<4>(R, A, B, M);
    case 6: return ModAddT<6>(R, A, B, M);
    default: return ModAddT<kMaxWords>(R, A, B, M);
    }
  }
  void Sub(TFe& R, const TFe& A, const TFe& B) const
  {
    switch (N) {
    case 4: return ModSubT<4>(R, A, B, M);
    case 6: return ModSubT<6>(R, A, B, M);
    default: return ModSubT<kMaxWords>(R, A, B, M);
    }
  }
  void Half(TFe& R, const TFe& A) const
  {
    switch (N) {
    case 4: return ModHalfT<4>(R, A, M);
    case 6: return ModHalfT<6>(R, A, M);
    default: return ModHalfT<kMaxWords>(R, A, M);
    }
  }
};

// The P-256 prime, 2^256 - 2^224 + 2^192 + 2^96 - 1, as a constant: its
// zero word then costs no multiplications. Its Montgomery constant is 1.
constexpr TFe kP256Prime = {{0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 0, 0xFFFFFFFF00000001ull}};

// The same operations with the word count fixed at compile time; Fixed256
// for arithmetic modulo the P-256 prime itself.
template <int Words, bool Fixed256 = false>
struct TFieldT : TJacobianOps<TFieldT<Words, Fixed256>> {
  static constexpr int N = Words;
  const TFe& M;
  uint64_t MC;
  const TFe& One;
  const TFe& Mod() const
  {
    if constexpr (Fixed256)
      return kP256Prime;
    else
      return M;
  }
  uint64_t Constant() const { return Fixed256 ? 1 : MC; }
  void Mul(TFe& R, const TFe& A, const TFe& B) const { MontMulT<N>(R, A, B, Mod(), Constant()); }
  void Sqr(TFe& R, const TFe& A) const { MontSqrT<N>(R, A, Mod(), Constant()); }
  void Add(TFe& R, const TFe& A, const TFe& B) const { ModAddT<N>(R, A, B, Mod()); }
  void Sub(TFe& R, const TFe& A, const TFe& B) const { ModSubT<N>(R, A, B, Mod()); }
  void Half(TFe& R, const TFe& A) const { ModHalfT<N>(R, A, Mod()); }
};

template <int N, bool Fixed256 = false>
TFieldT<N, Fixed256> FieldT(const TCurve& C)
{
  return TFieldT<N, Fixed256>{{}, C.Modulus, C.MontConstant, C.One};
}

TField64 FieldOf(const TCurve& C)
{
  return TField64{{}, C.Modulus, C.MontConstant, C.WordCount, C.One};
}

// Value (below m) to Montgomery form: one product with R^2.
void ToMont(TFe& R, const TFe& A, const TCurve& C)
{
  FieldOf(C).Mul(R, A, C.R2);
}

void FromMont(TFe& R, const TFe& A, const TCurve& C)
{
  TFe one;
  std::memset(&one, 0, sizeof(one));
  one.W[0] = 1;
  FieldOf(C).Mul(R, A, one);
}

int BitLengthOf(const TFe& A, int N)
{
  for (int i = N - 1; i >= 0; --i)
    if (A.W[i])
      return 64 * i + 64 - __builtin_clzll(A.W[i]);
  return 0;
}

// One entry of an exponentiation by a fixed, public chain: Out = From
// squared Squares times, then times Times where it is set.
template <class TElem>
struct TChainStep {
  TElem* Out;
  const TElem* From;
  int Squares;
  const TElem* Times;
};

// Runs a chain one product or square at a time, so that two independent
// chains can take turns and the processor overlaps the latency of each
// one's operations with the other's.
template <class TElem>
struct TChainRun {
  const TChainStep<TElem>* Steps;
  int Count;
  int S = 0, K = 0;
  // One operation on the field F; false once the chain is done.
  template <class TF>
  bool Step(const TF& F)
  {
    while (S < Count) {
      const TChainStep<TElem>& st = Steps[S];
      const TElem& from = K == 0 ? *st.From : *st.Out;
      if (K < st.Squares) {
        F.Sqr(*st.Out, from);
        ++K;
        return true;
      }
      ++S;
      K = 0;
      if (st.Times) {
        F.Mul(*st.Out, from, *st.Times);
        return true;
      }
    }
    return false;
  }
};

constexpr int kInvertSteps = 14 + 16 * kMaxWords;

// The steps of a^(m-2) in Montgomery form (zero gives zero) into Steps, on
// Powers (16; Powers[1] is set to A here) and Acc. The exponent is public:
// fixed 4-bit windows of it, the zero windows skipping their product.
// Returns the count and leaves where the result will be in Result.
template <class TF>
int InvertSteps(TChainStep<TFe>* Steps, TFe* Powers, TFe& Acc, const TFe*& Result, const TFe& A, const TF& F)
{
  TFe e, two;
  std::memset(&two, 0, sizeof(two));
  two.W[0] = 2;
  SubWords(e, F.M, two, F.N);
  Powers[1] = A;
  int n = 0;
  for (int i = 2; i < 16; ++i)
    Steps[n++] = {&Powers[i], &Powers[i - 1], 0, &Powers[1]};
  const int top = (BitLengthOf(e, F.N) + 3) / 4;
  const TFe* cur = nullptr;
  for (int w = top - 1; w >= 0; --w) {
    const unsigned digit = unsigned(e.W[w / 16] >> (4 * (w % 16))) & 0x0F;
    const TFe* times = digit != 0 ? &Powers[digit] : nullptr;
    if (cur) {
      Steps[n++] = {&Acc, cur, 4, times};
      cur = &Acc;
    } else if (times) {
      cur = times;
    }
  }
  Result = cur;
  return n;
}

template <class TF>
void Invert(TFe& R, const TFe& A, const TF& F)
{
  TChainStep<TFe> steps[kInvertSteps];
  TFe powers[16], acc;
  const TFe* result = nullptr;
  TChainRun<TFe> run{steps, InvertSteps(steps, powers, acc, result, A, F)};
  while (run.Step(F)) {
  }
  R = *result;
  WipeEach(powers, acc);
}

uint64_t MontConstantOf(const TFe& M)
{
  if (!(M.W[0] & 1))
    Refuse("Montgomery modulus must be odd");
  return HestraMontgomery::Constant(M.W[0]);
}

// One, R^2 and the Montgomery constant of C.Modulus.
void PrepareModulus(TCurve& C)
{
  const int n = C.WordCount;
  C.MontConstant = MontConstantOf(C.Modulus);
  TFe t;
  std::memset(&t, 0, sizeof(t));
  t.W[0] = 1;
  TField64 f = FieldOf(C);
  // 2^k mod m by doublings: k = 64 n gives R, k = 128 n gives R^2.
  for (int i = 0; i < 64 * n; ++i)
    f.Add(t, t, t);
  C.One = t;
  for (int i = 0; i < 64 * n; ++i)
    f.Add(t, t, t);
  C.R2 = t;
}

// The curves and their order fields, built once (public constants).
struct TCurvePair {
  TCurve Curve, OrderField;
  TFe PlainB, PlainGx, PlainGy;
};

TCurvePair BuildCurve(int Index)
{
  TCurvePair p;
  std::memset(&p, 0, sizeof(p));
  static const int32_t kWords[3] = {4, 6, 9};
  TCurve& c = p.Curve;
  c.WordCount = kWords[Index];
  c.Size = int32_t(kCurveSizes[Index]);
  const TCurveText& t = kCurveTexts[Index];
  ParseHexParameter(t.P, c.Modulus);
  ParseHexParameter(t.N, c.Order);
  ParseHexParameter(t.B, p.PlainB);
  ParseHexParameter(t.Gx, p.PlainGx);
  ParseHexParameter(t.Gy, p.PlainGy);
  PrepareModulus(c);
  ToMont(c.B, p.PlainB, c);
  ToMont(c.Gx, p.PlainGx, c);
  ToMont(c.Gy, p.PlainGy, c);

  TCurve& o = p.OrderField;
  o.WordCount = c.WordCount;
  o.Size = c.Size;
  o.Modulus = c.Order;
  o.Order = c.Order;
  PrepareModulus(o);
  return p;
}

const TCurvePair& CurvePairOf(int Index)
{
  if (Index < 0 || Index > 2)
    Refuse("Unsupported NIST elliptic curve");
  static const TCurvePair kPairs[3] = {BuildCurve(0), BuildCurve(1), BuildCurve(2)};
  return kPairs[Index];
}

const TCurve& CurveOf(int Index)
{
  return CurvePairOf(Index).Curve;
}

// Whole words by one load each (and a byte swap where the processor is
// little-endian), the leading bytes of a size that is not a multiple of
// eight one by one.
void LoadBE(TFe& R, const uint8_t* Bytes, int Size)
{
  std::memset(&R, 0, sizeof(R));
  int w = 0;
  for (; 8 * w + 8 <= Size; ++w) {
    uint64_t v;
    std::memcpy(&v, Bytes + Size - 8 * w - 8, sizeof(v));
    if constexpr (std::endian::native == std::endian::little)
      v = __builtin_bswap64(v);
    R.W[w] = v;
  }
  for (int i = 0; i < Size - 8 * w; ++i)
    R.W[w] = (R.W[w] << 8) | Bytes[i];
}

void StoreBE(uint8_t* Out, const TFe& A, int Size)
{
  for (int i = 0; i < Size; ++i) {
    int byte = Size - 1 - i;
    Out[i] = uint8_t(A.W[byte / 8] >> (8 * (byte % 8)));
  }
}

void SetInfinityPoint(TJPoint& P, const TCurve& C)
{
  std::memset(&P, 0, sizeof(P));
  P.Y = C.One;
}

// The point formulas below serve every curve: TF is a field (the general
// ones above or the four-word P-256 one further down) with its element and
// point types, and the masks and the point at infinity in its own form.

// Doubling with a = -3, all values in Montgomery form: 4 products, 4
// squares, one halving and nine sums or differences. With S = 2Y:
// M = 3 (X - Z^2)(X + Z^2), T = X S^2 = 4 X Y^2, X' = M^2 - 2T,
// Y' = M (T - X') - S^4 / 2 (8 Y^4), Z' = S Z. The operations run in the
// order of their longest chains of dependents (Z^2, M, X', Y'), the others
// in between, so that the processor overlaps independent products with each
// one's latency.
template <class TF>
void PointDouble(typename TF::TPoint& R, const typename TF::TPoint& P, const TF& F)
{
  typename TF::TElem s, zz, ss, m, t, t1, t2, x3, y3, y4;
  F.Add(s, P.Y, P.Y);
  F.Sqr(zz, P.Z);
  F.Sqr(ss, s);
  F.Sub(t1, P.X, zz);
  F.Add(t2, P.X, zz);
  F.Mul(m, t1, t2);
  F.Mul(t, P.X, ss);
  // P is not read after this point, so the results go straight into R
  // (which may be P): a copy of them would read back as wide loads what
  // the last operations have just stored word by word.
  F.Mul(R.Z, s, P.Z);
  F.Add(t1, m, m);
  F.Add(m, t1, m); // 3 (X - Z^2)(X + Z^2)
  F.Sqr(x3, m);
  F.Sqr(y4, ss);
  F.Add(t1, t, t);
  F.Sub(R.X, x3, t1);
  F.Sub(t1, t, R.X);
  F.Mul(y3, m, t1);
  F.Half(y4, y4);
  F.Sub(R.Y, y3, y4);
}

// X and Y of a sum from H = U2 - U1, Rr = S2 - S1, U1 and S1:
// X = Rr^2 - H^3 - 2 U1 H^2, Y = Rr (U1 H^2 - X) - S1 H^3 (the products
// that do not wait for X placed before it).
template <class TF>
void PointSumXY(typename TF::TPoint& Out, const typename TF::TElem& H, const typename TF::TElem& Rr,
                const typename TF::TElem& U1, const typename TF::TElem& S1, const TF& F)
{
  typename TF::TElem hh, hhh, v, t, sh;
  F.Sqr(hh, H);
  F.Sqr(Out.X, Rr);
  F.Mul(hhh, hh, H);
  F.Mul(v, U1, hh);
  F.Mul(sh, S1, hhh);
  F.Sub(Out.X, Out.X, hhh);
  F.Sub(Out.X, Out.X, v);
  F.Sub(Out.X, Out.X, v);
  F.Sub(t, v, Out.X);
  F.Mul(Out.Y, Rr, t);
  F.Sub(Out.Y, Out.Y, sh);
}

// The general sum of two Jacobian points (12 products and 4 squares); H and
// Rr receive U2 - U1 and S2 - S1, which tell the special cases apart. Sum
// may be either input.
template <class TF>
void PointAddGeneral(typename TF::TPoint& Sum, typename TF::TElem& H, typename TF::TElem& Rr,
                     const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem z1z1, z2z2, u1, u2, s1, s2, t, z1z2;
  F.Sqr(z1z1, P1.Z);
  F.Sqr(z2z2, P2.Z);
  F.Mul(u1, P1.X, z2z2);
  F.Mul(u2, P2.X, z1z1);
  F.Mul(t, z2z2, P2.Z);
  F.Mul(s1, P1.Y, t);
  F.Mul(t, z1z1, P1.Z);
  F.Mul(s2, P2.Y, t);
  F.Mul(z1z2, P1.Z, P2.Z);
  F.Sub(H, u2, u1);
  F.Sub(Rr, s2, s1);
  // Neither input is read after this point: the sum goes straight into Sum
  // (see PointDouble).
  F.Mul(Sum.Z, z1z2, H); // Z1 Z2 H
  PointSumXY(Sum, H, Rr, u1, s1, F);
}

// The general sum of a Jacobian and an affine point (8 products and 3
// squares), with H and Rr as above. Sum is neither input: the sum is
// written into it while P1 is still read.
template <class TF>
void PointAddMixedGeneral(typename TF::TPoint& Sum, typename TF::TElem& H, typename TF::TElem& Rr,
                          const typename TF::TPoint& P1, const typename TF::TElem& X2, const typename TF::TElem& Y2,
                          const TF& F)
{
  typename TF::TElem z1z1, u2, s2, t;
  F.Sqr(z1z1, P1.Z);
  F.Mul(u2, X2, z1z1);
  F.Mul(t, P1.Z, z1z1);
  F.Mul(s2, Y2, t);
  F.Sub(H, u2, P1.X);
  F.Sub(Rr, s2, P1.Y);
  F.Mul(Sum.Z, P1.Z, H);
  PointSumXY(Sum, H, Rr, P1.X, P1.Y, F);
}

// The sum of two points that share one Z, neither equal nor opposite:
// with A = (X2 - X1)^2, B = X1 A, C = X2 A, D = (Y2 - Y1)^2 and
// E = Y1 (C - B), the sum is (D - B - C, (Y2 - Y1)(B - X'') - E,
// Z (X2 - X1)) and (B, E) is P1 again on the sum's Z (5 products and 2
// squares). Sum and P1Out are neither input. Out of line: inlined into a
// loop over a table, its products' operands would need more address
// registers than the instruction sequences leave.
template <class TF>
[[gnu::noinline]] void PointAddCoZ(typename TF::TPoint& Sum, typename TF::TPoint& P1Out, const typename TF::TPoint& P1,
                 const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem dx, dy, a, c, d, t;
  F.Sub(dx, P2.X, P1.X);
  F.Sub(dy, P2.Y, P1.Y);
  F.Sqr(a, dx);
  F.Sqr(d, dy);
  F.Mul(P1Out.X, P1.X, a);
  F.Mul(c, P2.X, a);
  F.Mul(Sum.Z, P1.Z, dx);
  F.Sub(t, c, P1Out.X);
  F.Mul(P1Out.Y, P1.Y, t);
  F.Sub(Sum.X, d, P1Out.X);
  F.Sub(Sum.X, Sum.X, c);
  F.Sub(t, P1Out.X, Sum.X);
  F.Mul(Sum.Y, dy, t);
  F.Sub(Sum.Y, Sum.Y, P1Out.Y);
  P1Out.Z = Sum.Z;
}

// Addition for the window loop of the scalar multiplication, where the two
// points are never equal: there the first is 16 times the scalar's leading
// windows times P and the second j P with 0 < j < 16, equal or opposite
// only if 16 w = j or 16 w + j = n for the scalar prefix w, which a scalar
// in [1, n) and a P of order n (every curve point: the cofactor is 1) rule
// out. Infinity on either side is still chosen by masks.
template <class TF>
void PointAddDistinct(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem h, r;
  typename TF::TPoint sum, inf;
  PointAddGeneral(sum, h, r, P1, P2, F);
  F.SetInfinity(inf);
  const uint64_t z1Zero = F.ZeroMask(P1.Z), z2Zero = F.ZeroMask(P2.Z);
  F.MovePoint(sum, P1, z2Zero);
  F.MovePoint(sum, P2, z1Zero);
  F.MovePoint(sum, inf, z1Zero & z2Zero);
  R = sum;
}

// Complete addition: every case is computed and the result chosen by masks.
template <class TF>
void PointAdd(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  typename TF::TElem h, r;
  typename TF::TPoint sum, dbl, inf;
  PointAddGeneral(sum, h, r, P1, P2, F);
  PointDouble(dbl, P1, F);
  F.SetInfinity(inf);
  const uint64_t hZero = F.ZeroMask(h), rZero = F.ZeroMask(r);
  const uint64_t z1Zero = F.ZeroMask(P1.Z), z2Zero = F.ZeroMask(P2.Z);
  F.MovePoint(sum, inf, hZero & ~rZero);
  F.MovePoint(sum, dbl, hZero & rZero);
  F.MovePoint(sum, P1, z2Zero);
  F.MovePoint(sum, P2, z1Zero);
  R = sum;
}

// P-256 on its own four-word arithmetic (defined further down).
void P256ScalarMultPoint(TJPoint& R, const uint8_t* Scalar, const TJPoint& P);
void P256BaseMultPoint(TJPoint& R, const uint8_t* Scalar);
void P256ToAffinePoint(TFe& X, TFe& Y, const TJPoint& P);
void P256DoubleMultPoint(TJPoint& R, const TFe& U1, const TFe& U2, const TJPoint& Q, const TCurve& C);

constexpr int kWindowBits = 4;
constexpr int kWindowSize = 1 << kWindowBits;

// Fixed 4-bit windows over the Size-byte big-endian scalar, most significant
// first: four doublings and one complete addition of a table entry read by
// a full masked scan, whatever the scalar.
template <class TF>
void ScalarMultT(TJPoint& R, const uint8_t* Scalar, const TJPoint& P, const TCurve& C, const TF& F)
{
  const int n = F.N;
  TJPoint table[kWindowSize], acc, pick, t;
  SetInfinityPoint(table[0], C);
  table[1] = P;
  for (int i = 2; i < kWindowSize; ++i) {
    if (i % 2 == 0)
      PointDouble(table[i], table[i / 2], F);
    else
      PointAdd(table[i], table[i - 1], P, F);
  }
  SetInfinityPoint(acc, C);
  for (int i = 0; i < 2 * C.Size; ++i) {
    const uint64_t nibble = (Scalar[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0F;
    for (int d = 0; d < kWindowBits; ++d)
      PointDouble(acc, acc, F);
    pick = table[0];
    for (int j = 1; j < kWindowSize; ++j)
      SelectPoint(pick, table[j], pick, ZeroWordMask(uint64_t(j) ^ nibble), n);
    PointAddDistinct(t, acc, pick, F);
    acc = t;
  }
  R = acc;
  Wipe(table, sizeof(table));
  Wipe(&acc, sizeof(acc));
  Wipe(&pick, sizeof(pick));
  Wipe(&t, sizeof(t));
}

void ScalarMult(TJPoint& R, const uint8_t* Scalar, const TJPoint& P, const TCurve& C)
{
  switch (C.WordCount) {
  case 4: return P256ScalarMultPoint(R, Scalar, P);
  case 6: return ScalarMultT(R, Scalar, P, C, FieldT<6>(C));
  default: return ScalarMultT(R, Scalar, P, C, FieldT<kMaxWords>(C));
  }
}

template <class TF>
void ToAffine(TFe& X, TFe& Y, const TJPoint& P, const TF& F)
{
  TFe zi, zi2, zi3;
  Invert(zi, P.Z, F);
  F.Sqr(zi2, zi);
  F.Mul(zi3, zi2, zi);
  F.Mul(X, P.X, zi2);
  F.Mul(Y, P.Y, zi3);
  Wipe(&zi, sizeof(zi));
  Wipe(&zi2, sizeof(zi2));
  Wipe(&zi3, sizeof(zi3));
}

// y^2 == x^3 - 3x + b, affine, Montgomery form.
template <class TF>
uint64_t OnCurveMask(const TFe& X, const TFe& Y, const TCurve& C, const TF& F)
{
  TFe y2, x3, t;
  F.Sqr(y2, Y);
  F.Sqr(x3, X);
  F.Mul(x3, x3, X);
  F.Add(t, X, X);
  F.Add(t, t, X);
  F.Sub(x3, x3, t);
  F.Add(x3, x3, C.B);
  uint64_t m = EqualMask(y2, x3, F.N);
  Wipe(&y2, sizeof(y2));
  Wipe(&x3, sizeof(x3));
  Wipe(&t, sizeof(t));
  return m;
}

void CheckPrivateKey(TByteSpan Key, const TCurve& C, TFe& D)
{
  if (Key.size() != size_t(C.Size))
    Refuse(HestraCryptoFormat("EC private key must be %d bytes", C.Size));
  LoadBE(D, Key.data(), C.Size);
  uint64_t bad = IsZeroMask(D, C.WordCount) | ~MaskOf(LessThan(D, C.Order, C.WordCount));
  if (bad)
    Refuse("EC private key is outside the valid range");
}

void BasePoint(TJPoint& G, const TCurve& C)
{
  G.X = C.Gx;
  G.Y = C.Gy;
  G.Z = C.One;
}

// e: the leftmost bits of the digest (as many as the order has), reduced
// once below the order.
void DigestScalar(TFe& E, TByteSpan Digest, const TCurve& C)
{
  const int n = C.WordCount;
  const int nBits = BitLengthOf(C.Order, n);
  size_t count = std::min<size_t>(Digest.size(), size_t(C.Size));
  LoadBE(E, Digest.data(), int(count));
  int shift = int(count) * 8 - nBits;
  if (shift > 0) {
    for (int i = 0; i < n; ++i)
      E.W[i] = (E.W[i] >> shift) | (i + 1 < kMaxWords ? E.W[i + 1] << (64 - shift) : 0);
  }
  TFe t;
  uint64_t borrow = SubWords(t, E, C.Order, n);
  Select(E, t, E, MaskOf(borrow ^ 1), n);
  Wipe(&t, sizeof(t));
}

// ---------------------------------------------------------------------------
// Verification on public data: variable time.

// The general sum Sum of P1 and another point, or the cases it leaves out:
// a doubling when H and Rr are zero, infinity when only H is. R may be P1.
template <class TF>
void FinishPublic(typename TF::TPoint& R, const typename TF::TPoint& Sum, const typename TF::TElem& H,
                  const typename TF::TElem& Rr, const typename TF::TPoint& P1, const TF& F)
{
  if (!F.ZeroMask(H))
    R = Sum;
  else if (F.ZeroMask(Rr))
    PointDouble(R, P1, F);
  else
    F.SetInfinity(R);
}

// A sum of Jacobian points that branches on the special cases.
template <class TF>
void PointAddPublic(typename TF::TPoint& R, const typename TF::TPoint& P1, const typename TF::TPoint& P2, const TF& F)
{
  if (F.ZeroMask(P1.Z)) {
    R = P2;
    return;
  }
  if (F.ZeroMask(P2.Z)) {
    R = P1;
    return;
  }
  typename TF::TElem h, r;
  typename TF::TPoint sum;
  PointAddGeneral(sum, h, r, P1, P2, F);
  FinishPublic(R, sum, h, r, P1, F);
}

// Width-W non-adjacent form of K, least significant digit first; returns
// the digit count.
int WnafOf(int8_t* Digits, int MaxDigits, const TFe& K, int N, int W)
{
  uint64_t k[kMaxWords + 1] = {};
  for (int i = 0; i < N; ++i)
    k[i] = K.W[i];
  const int words = N + 1;
  const int64_t full = int64_t(1) << W, half = full >> 1;
  int count = 0;
  auto nonZero = [&] {
    for (int i = 0; i < words; ++i)
      if (k[i])
        return true;
    return false;
  };
  while (nonZero() && count < MaxDigits) {
    if ((k[0] & 1) == 0) {
      // A run of zero digits, as many as the low word's trailing zeros (63
      // at most a pass), then one shift by all of them.
      const int run = std::min(k[0] ? __builtin_ctzll(k[0]) : 63, MaxDigits - count);
      for (int j = 0; j < run; ++j)
        Digits[count++] = 0;
      for (int i = 0; i < words; ++i)
        k[i] = (k[i] >> run) | (i + 1 < words ? k[i + 1] << (64 - run) : 0);
      continue;
    }
    int64_t d = 0;
    {
      d = int64_t(k[0] & uint64_t(full - 1));
      if (d >= half)
        d -= full;
      // k -= d
      if (d > 0) {
        uint64_t borrow = uint64_t(d);
        for (int i = 0; i < words && borrow; ++i) {
          uint64_t before = k[i];
          k[i] -= borrow;
          borrow = before < borrow ? 1 : 0;
        }
      } else {
        uint64_t carry = uint64_t(-d);
        for (int i = 0; i < words && carry; ++i) {
          k[i] += carry;
          carry = k[i] < carry ? 1 : 0;
        }
      }
    }
    Digits[count++] = int8_t(d);
    for (int i = 0; i < words; ++i)
      k[i] = (k[i] >> 1) | (i + 1 < words ? k[i + 1] << 63 : 0);
  }
  return count;
}

constexpr int kBaseWindow = 7;  // 32 odd multiples of the base point
constexpr int kPointWindow = 5; // 8 odd multiples of the public key
constexpr int kMaxDigits = 64 * kMaxWords + 2;

// Odd multiples 1P, 3P, ... of P.
template <class TF>
void OddMultiples(TJPoint* Table, int Count, const TJPoint& P, const TF& F)
{
  TJPoint twice;
  PointDouble(twice, P, F);
  Table[0] = P;
  for (int i = 1; i < Count; ++i)
    PointAddPublic(Table[i], Table[i - 1], twice, F);
}

struct TBaseTable {
  TJPoint Odd[1 << (kBaseWindow - 2)];
};

const TBaseTable& BaseTableOf(int Index)
{
  static const TBaseTable* kTables = [] {
    // P-256 verifies on affine multiples of its own; its entry stays empty.
    static TBaseTable t[3];
    for (int i = 1; i < 3; ++i) {
      const TCurve& c = CurveOf(i);
      TJPoint g;
      BasePoint(g, c);
      OddMultiples(t[i].Odd, 1 << (kBaseWindow - 2), g, FieldOf(c));
    }
    return t;
  }();
  return kTables[Index];
}

template <class TF>
void AddDigit(TJPoint& Acc, const TJPoint* Table, int Digit, const TF& F)
{
  if (Digit == 0)
    return;
  TJPoint p = Table[(Digit < 0 ? -Digit : Digit) / 2];
  if (Digit < 0) {
    TFe zero;
    std::memset(&zero, 0, sizeof(zero));
    F.Sub(p.Y, zero, p.Y);
  }
  TJPoint t;
  PointAddPublic(t, Acc, p, F);
  Acc = t;
}

// ---------------------------------------------------------------------------
// Multiples of the base point on secret scalars: a comb of 4-bit windows.
// Window w holds j 16^w G for j = 1..15 in affine form, so a product is one
// mixed addition per window and no doubling. Each entry is read by a full
// masked scan of its window. With k below n, the sum of the lower windows is
// below 16^w while the entry is at least 16^w and the two never reach n
// together: the points added are never equal or opposite, and only the
// infinity of an all-zero prefix and the zero digit are chosen by masks.

struct TCombTable {
  int Windows = 0;
  int Words = 0;
  std::vector<uint64_t> Entries; // per window and j: X then Y, Words each
};

TCombTable BuildCombTable(int Index)
{
  const TCurve& c = CurveOf(Index);
  const TField64 f = FieldOf(c);
  const int n = c.WordCount;
  TCombTable table;
  table.Words = n;
  table.Windows = (BitLengthOf(c.Order, n) + 3) / 4;
  const size_t count = size_t(table.Windows) * 15;
  std::vector<TJPoint> points(count);
  TJPoint base;
  BasePoint(base, c);
  for (int w = 0; w < table.Windows; ++w) {
    TJPoint* row = &points[size_t(w) * 15];
    row[0] = base;
    for (int j = 1; j < 15; ++j)
      PointAddPublic(row[j], row[j - 1], base, f);
    PointAddPublic(base, row[14], base, f); // 16^(w+1) G
  }
  // One inversion for every Z (none is zero: j 16^w is never a multiple of n).
  std::vector<TFe> prefix(count);
  prefix[0] = points[0].Z;
  for (size_t i = 1; i < count; ++i)
    f.Mul(prefix[i], prefix[i - 1], points[i].Z);
  TFe inv, zi, zi2, zi3, t;
  Invert(inv, prefix[count - 1], f);
  table.Entries.resize(count * 2 * size_t(n));
  for (size_t i = count; i-- > 0;) {
    if (i > 0) {
      f.Mul(zi, inv, prefix[i - 1]);
      f.Mul(t, inv, points[i].Z);
      inv = t;
    } else {
      zi = inv;
    }
    f.Sqr(zi2, zi);
    f.Mul(zi3, zi2, zi);
    TFe x, y;
    f.Mul(x, points[i].X, zi2);
    f.Mul(y, points[i].Y, zi3);
    uint64_t* out = &table.Entries[i * 2 * size_t(n)];
    std::memcpy(out, x.W, sizeof(uint64_t) * size_t(n));
    std::memcpy(out + n, y.W, sizeof(uint64_t) * size_t(n));
  }
  return table;
}

const TCombTable& CombTableOf(int Index)
{
  switch (Index) {
  case 0: {
    static const TCombTable t = BuildCombTable(0);
    return t;
  }
  case 1: {
    static const TCombTable t = BuildCombTable(1);
    return t;
  }
  default: {
    static const TCombTable t = BuildCombTable(2);
    return t;
  }
  }
}

// Acc + (X2, Y2) for an affine point, kept as Acc when Use is 0; Acc at
// infinity gives the affine point itself.
template <class TF>
void PointAddAffineMasked(TJPoint& Acc, const TFe& X2, const TFe& Y2, uint64_t Use, const TCurve& C, const TF& F)
{
  TFe h, r;
  TJPoint sum, point;
  PointAddMixedGeneral(sum, h, r, Acc, X2, Y2, F);
  point.X = X2;
  point.Y = Y2;
  point.Z = C.One;
  F.MovePoint(sum, point, F.ZeroMask(Acc.Z));
  F.MovePoint(Acc, sum, Use);
  WipeEach(h, r, sum, point);
}

template <class TF>
void BaseMultT(TJPoint& R, const uint8_t* Scalar, const TCombTable& Table, const TCurve& C, const TF& F)
{
  const int n = F.N;
  TJPoint acc;
  TFe x, y;
  SetInfinityPoint(acc, C);
  std::memset(&x, 0, sizeof(x));
  std::memset(&y, 0, sizeof(y));
  for (int w = 0; w < Table.Windows; ++w) {
    const int byte = C.Size - 1 - w / 2;
    const uint64_t digit = (Scalar[byte] >> (4 * (w % 2))) & 0x0F;
    const uint64_t* row = &Table.Entries[size_t(w) * 15 * 2 * size_t(n)];
    for (int i = 0; i < n; ++i)
      x.W[i] = y.W[i] = 0;
    for (int j = 1; j < 16; ++j) {
      const uint64_t take = ZeroWordMask(uint64_t(j) ^ digit);
      const uint64_t* e = row + size_t(j - 1) * 2 * size_t(n);
      for (int i = 0; i < n; ++i) {
        x.W[i] |= e[i] & take;
        y.W[i] |= e[n + i] & take;
      }
    }
    PointAddAffineMasked(acc, x, y, ~ZeroWordMask(digit), C, F);
  }
  R = acc;
  Wipe(&acc, sizeof(acc));
  Wipe(&x, sizeof(x));
  Wipe(&y, sizeof(y));
}

// ---------------------------------------------------------------------------
// P-256 on four 64-bit words. The prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1
// has the words (2^64 - 1, 2^32 - 1, 0, 2^64 - 2^32 + 1) and the Montgomery
// constant 1: a reduction round adds u p for u the lowest word, which clears
// that word and adds u 2^96 and u (2^64 - 2^32 + 1) 2^192 above it, shifts
// and subtractions only. Values are in Montgomery form (a 2^256 mod p),
// reduced below p, the same form as the general code's (R = 2^256), so
// points pass between the two by copying words; the routines allow their
// output to alias an input.

struct TP256Fe {
  uint64_t W[4];
};

struct TP256Point {
  TP256Fe X, Y, Z;
};

constexpr uint64_t kP256W0 = 0xFFFFFFFFFFFFFFFFull, kP256W1 = 0x00000000FFFFFFFFull, kP256W3 = 0xFFFFFFFF00000001ull;
// 2^256 mod p: one in Montgomery form.
constexpr TP256Fe kP256One = {{1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFEull}};

#if defined(__x86_64__)
using TCarry = unsigned char;

[[gnu::always_inline]] inline uint64_t AddC(uint64_t A, uint64_t B, TCarry& C)
{
  unsigned long long r;
  C = _addcarry_u64(C, A, B, &r);
  return r;
}

[[gnu::always_inline]] inline uint64_t SubB(uint64_t A, uint64_t B, TCarry& C)
{
  unsigned long long r;
  C = _subborrow_u64(C, A, B, &r);
  return r;
}
#else
using TCarry = uint64_t;

inline uint64_t AddC(uint64_t A, uint64_t B, TCarry& C)
{
  const u128 t = u128(A) + B + C;
  C = uint64_t(t >> 64);
  return uint64_t(t);
}

inline uint64_t SubB(uint64_t A, uint64_t B, TCarry& C)
{
  const u128 t = u128(A) - B - C;
  C = uint64_t(t >> 64) & 1;
  return uint64_t(t);
}
#endif

// R = Top 2^256 + V, a value below 2p, reduced below p.
[[gnu::always_inline]] inline void P256Final(TP256Fe& R, const uint64_t* V, uint64_t Top)
{
  TCarry b = 0;
  const uint64_t s0 = SubB(V[0], kP256W0, b);
  const uint64_t s1 = SubB(V[1], kP256W1, b);
  const uint64_t s2 = SubB(V[2], 0, b);
  const uint64_t s3 = SubB(V[3], kP256W3, b);
  SubB(Top, 0, b);
  const uint64_t keep = uint64_t(0) - uint64_t(b); // all ones when the value is below p
  R.W[0] = (V[0] & keep) | (s0 & ~keep);
  R.W[1] = (V[1] & keep) | (s1 & ~keep);
  R.W[2] = (V[2] & keep) | (s2 & ~keep);
  R.W[3] = (V[3] & keep) | (s3 & ~keep);
}

// R = T 2^-256 mod p for an eight-word T below p 2^256. The rounds run on
// the low half alone, which stays below 2^256 after each (u p / 2^64 is
// below p), with u p3 = (u - (u >> 32)) 2^64 + u - (u << 32) taken by a
// subtraction; the high half is added at the end, the sum below 2p.
[[gnu::always_inline]] inline void P256Reduce(TP256Fe& R, const uint64_t* T)
{
  uint64_t l[4] = {T[0], T[1], T[2], T[3]};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t u = l[i], up = u << 32, down = u >> 32;
    TCarry b = 0;
    const uint64_t lo = SubB(u, up, b);
    const uint64_t hi = u - down - b;
    TCarry c = 0;
    l[(i + 1) % 4] = AddC(l[(i + 1) % 4], up, c);
    l[(i + 2) % 4] = AddC(l[(i + 2) % 4], down, c);
    l[(i + 3) % 4] = AddC(l[(i + 3) % 4], lo, c);
    l[i] = hi + c;
  }
  uint64_t v[4];
  TCarry c = 0;
  v[0] = AddC(l[0], T[4], c);
  v[1] = AddC(l[1], T[5], c);
  v[2] = AddC(l[2], T[6], c);
  v[3] = AddC(l[3], T[7], c);
  P256Final(R, v, c);
}

// R = a B in five words: the four products a b_j as halves, summed by one
// carry chain.
[[gnu::always_inline]] inline void P256Row(uint64_t* R, uint64_t A, const uint64_t* B)
{
  uint64_t lo[4], hi[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const u128 x = u128(A) * B[j];
    lo[j] = uint64_t(x);
    hi[j] = uint64_t(x >> 64);
  }
  TCarry c = 0;
  R[0] = lo[0];
  R[1] = AddC(lo[1], hi[0], c);
  R[2] = AddC(lo[2], hi[1], c);
  R[3] = AddC(lo[3], hi[2], c);
  R[4] = hi[3] + c;
}

// T = A B, eight words: row i added at word i by a second carry chain.
[[gnu::always_inline]] inline void P256Product(uint64_t* T, const uint64_t* A, const uint64_t* B)
{
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    T[i] = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t r[5];
    P256Row(r, A[i], B);
    TCarry c = 0;
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j)
      T[i + j] = AddC(T[i + j], r[j], c);
  }
}

[[gnu::always_inline]] inline void P256Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t t[8];
  P256Product(t, A.W, B.W);
  P256Reduce(R, t);
}

[[gnu::always_inline]] inline void P256Sqr(TP256Fe& R, const TP256Fe& A)
{
  const uint64_t a0 = A.W[0], a1 = A.W[1], a2 = A.W[2], a3 = A.W[3];
  uint64_t t[8];
  u128 x;
  // The products a_i a_j, i < j, as halves, summed by carry chains.
  uint64_t lo[6], hi[6];
  const uint64_t pairs[6][2] = {{a0, a1}, {a0, a2}, {a0, a3}, {a1, a2}, {a1, a3}, {a2, a3}};
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    x = u128(pairs[k][0]) * pairs[k][1];
    lo[k] = uint64_t(x);
    hi[k] = uint64_t(x >> 64);
  }
  // The squares too before any carry chain (a product clobbers the flags).
  uint64_t sq[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    x = u128(A.W[k]) * A.W[k];
    sq[2 * k] = uint64_t(x);
    sq[2 * k + 1] = uint64_t(x >> 64);
  }
  TCarry c = 0;
  t[1] = lo[0];
  t[2] = AddC(lo[1], hi[0], c);
  t[3] = AddC(hi[1], lo[2], c);
  t[4] = AddC(hi[2], lo[4], c);
  t[5] = AddC(hi[4], lo[5], c);
  t[6] = hi[5] + c;
  c = 0;
  t[3] = AddC(t[3], lo[3], c);
  t[4] = AddC(t[4], hi[3], c);
  t[5] = AddC(t[5], 0, c);
  t[6] = AddC(t[6], 0, c);
  // The cross products doubled and the squares added, each by one carry
  // chain.
  c = 0;
#pragma GCC unroll 6
  for (int k = 1; k < 7; ++k)
    t[k] = AddC(t[k], t[k], c);
  t[7] = c;
  t[0] = sq[0];
  c = 0;
#pragma GCC unroll 7
  for (int k = 1; k < 8; ++k)
    t[k] = AddC(t[k], sq[k], c);
  P256Reduce(R, t);
}

[[gnu::always_inline]] inline void P256Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t v[4];
  TCarry c = 0;
  v[0] = AddC(A.W[0], B.W[0], c);
  v[1] = AddC(A.W[1], B.W[1], c);
  v[2] = AddC(A.W[2], B.W[2], c);
  v[3] = AddC(A.W[3], B.W[3], c);
  P256Final(R, v, c);
}

// R = A / 2: p added where A is odd (the carry the sum's top bit), then one
// shift right.
[[gnu::always_inline]] inline void P256Half(TP256Fe& R, const TP256Fe& A)
{
  const uint64_t m = uint64_t(0) - (A.W[0] & 1);
  TCarry c = 0;
  const uint64_t v0 = AddC(A.W[0], kP256W0 & m, c);
  const uint64_t v1 = AddC(A.W[1], kP256W1 & m, c);
  const uint64_t v2 = AddC(A.W[2], 0, c);
  const uint64_t v3 = AddC(A.W[3], kP256W3 & m, c);
  // Each word from a double-word shift (one SHRD), which the compiler
  // would otherwise spread over vector registers and back.
  R.W[0] = uint64_t(((u128(v1) << 64) | v0) >> 1);
  R.W[1] = uint64_t(((u128(v2) << 64) | v1) >> 1);
  R.W[2] = uint64_t(((u128(v3) << 64) | v2) >> 1);
  R.W[3] = uint64_t(((u128(c) << 64) | v3) >> 1);
}

[[gnu::always_inline]] inline void P256Sub(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  TCarry b = 0;
  const uint64_t v0 = SubB(A.W[0], B.W[0], b);
  const uint64_t v1 = SubB(A.W[1], B.W[1], b);
  const uint64_t v2 = SubB(A.W[2], B.W[2], b);
  const uint64_t v3 = SubB(A.W[3], B.W[3], b);
  const uint64_t m = uint64_t(0) - uint64_t(b);
  TCarry c = 0;
  R.W[0] = AddC(v0, kP256W0 & m, c);
  R.W[1] = AddC(v1, kP256W1 & m, c);
  R.W[2] = AddC(v2, 0, c);
  R.W[3] = AddC(v3, kP256W3 & m, c);
}

// R = Mask ? A : R.
[[gnu::always_inline]] inline void P256Move(TP256Fe& R, const TP256Fe& A, uint64_t Mask)
{
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i)
    R.W[i] = (A.W[i] & Mask) | (R.W[i] & ~Mask);
}

[[gnu::always_inline]] inline void P256MovePoint(TP256Point& R, const TP256Point& A, uint64_t Mask)
{
  P256Move(R.X, A.X, Mask);
  P256Move(R.Y, A.Y, Mask);
  P256Move(R.Z, A.Z, Mask);
}

inline uint64_t P256ZeroMask(const TP256Fe& A)
{
  return ZeroWordMask(A.W[0] | A.W[1] | A.W[2] | A.W[3]);
}

inline bool P256IsZero(const TP256Fe& A)
{
  return (A.W[0] | A.W[1] | A.W[2] | A.W[3]) == 0;
}

void P256SetInfinity(TP256Point& P)
{
  std::memset(&P, 0, sizeof(P));
  P.Y = kP256One;
}


constexpr int kP256BaseWindow = 7; // 32 affine odd multiples of the base point

struct TP256BaseOdd {
  TP256Fe X[1 << (kP256BaseWindow - 2)], Y[1 << (kP256BaseWindow - 2)];
};

const TP256BaseOdd& P256BaseOddOf(const TCurve& C);

// The comb of the base point for secret scalars (see P256BaseMult).
constexpr int kP256CombBits = 6, kP256CombWindows = 43, kP256CombEntries = 32;

struct TP256Comb {
  TP256Fe X[kP256CombWindows][kP256CombEntries], Y[kP256CombWindows][kP256CombEntries];
};

const TP256Comb& P256CombOf(const TCurve& C);

// Out = entry Index (1 to Count; 0 gives zeros) of Count entries of Bytes
// bytes each (a multiple of 16) from Table, by a masked scan of them all two
// words at a time.
template <size_t Bytes>
[[gnu::always_inline]] inline void P256MaskedPick(void* Out, const void* Table, int Count, uint64_t Index)
{
  using TV2 = uint64_t __attribute__((vector_size(16)));
  constexpr size_t kParts = Bytes / sizeof(TV2);
  static_assert(Bytes % sizeof(TV2) == 0, "whole vectors");
  TV2 acc[kParts] = {};
  const auto* from = static_cast<const unsigned char*>(Table);
  for (int j = 0; j < Count; ++j) {
    const uint64_t take = ZeroWordMask(uint64_t(j + 1) ^ Index);
    const TV2 m = {take, take};
#pragma GCC unroll 8
    for (size_t k = 0; k < kParts; ++k) {
      TV2 v;
      std::memcpy(&v, from + size_t(j) * Bytes + k * sizeof(TV2), sizeof(v));
      acc[k] |= v & m;
    }
  }
  std::memcpy(Out, acc, Bytes);
}

#if defined(__x86_64__)
// Out = point Index (1 to 16; 0 gives zeros) of Table, by the same masked
// scan in 256-bit registers (three a point), where the processor has AVX2:
// half the loads and logic of the scan in 128-bit ones.
__attribute__((target("avx2"))) void P256PickPointAvx2(TP256Point& Out, const TP256Point* Table, uint64_t Index)
{
  static_assert(sizeof(TP256Point) == 3 * sizeof(__m256i), "three vectors a point");
  const auto* from = reinterpret_cast<const __m256i*>(Table);
  const __m256i want = _mm256_set1_epi64x(int64_t(Index)), step = _mm256_set1_epi64x(1);
  __m256i at = step, a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
  for (int j = 0; j < 16; ++j) {
    const __m256i m = _mm256_cmpeq_epi64(at, want);
    a0 = _mm256_or_si256(a0, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j)));
    a1 = _mm256_or_si256(a1, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j + 1)));
    a2 = _mm256_or_si256(a2, _mm256_and_si256(m, _mm256_loadu_si256(from + 3 * j + 2)));
    at = _mm256_add_epi64(at, step);
  }
  auto* to = reinterpret_cast<__m256i*>(&Out);
  _mm256_storeu_si256(to, a0);
  _mm256_storeu_si256(to + 1, a1);
  _mm256_storeu_si256(to + 2, a2);
}
#endif

// X, Y = entry Magnitude (1 to 32; 0 gives zeros) of window W of the comb,
// by one masked scan of both coordinates' entries (faster than a scan of
// each).
[[gnu::always_inline]] inline void P256CombPick(TP256Fe& X, TP256Fe& Y, const TP256Comb& Table, int W,
                                                uint64_t Magnitude)
{
  using TV2 = uint64_t __attribute__((vector_size(16)));
  TV2 x0 = {}, x1 = {}, y0 = {}, y1 = {};
  for (int j = 0; j < kP256CombEntries; ++j) {
    const uint64_t take = ZeroWordMask(uint64_t(j + 1) ^ Magnitude);
    const TV2 m = {take, take};
    TV2 a, b, c, d;
    std::memcpy(&a, &Table.X[W][j].W[0], sizeof(a));
    std::memcpy(&b, &Table.X[W][j].W[2], sizeof(b));
    std::memcpy(&c, &Table.Y[W][j].W[0], sizeof(c));
    std::memcpy(&d, &Table.Y[W][j].W[2], sizeof(d));
    x0 |= a & m;
    x1 |= b & m;
    y0 |= c & m;
    y1 |= d & m;
  }
  std::memcpy(&X.W[0], &x0, sizeof(x0));
  std::memcpy(&X.W[2], &x1, sizeof(x1));
  std::memcpy(&Y.W[0], &y0, sizeof(y0));
  std::memcpy(&Y.W[2], &y1, sizeof(y1));
}

// The P-256 field for the shared point formulas; its operations are inlined
// into them, as the four-word arithmetic is meant to be.
struct TP256Field {
  using TElem = TP256Fe;
  using TPoint = TP256Point;
  [[gnu::always_inline]] static void Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Mul(R, A, B); }
  [[gnu::always_inline]] static void Sqr(TP256Fe& R, const TP256Fe& A) { P256Sqr(R, A); }
  [[gnu::always_inline]] static void Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Add(R, A, B); }
  [[gnu::always_inline]] static void Sub(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256Sub(R, A, B); }
  [[gnu::always_inline]] static void Half(TP256Fe& R, const TP256Fe& A) { P256Half(R, A); }
  [[gnu::always_inline]] static uint64_t ZeroMask(const TP256Fe& A) { return P256ZeroMask(A); }
  [[gnu::always_inline]] static void MovePoint(TP256Point& R, const TP256Point& A, uint64_t Mask)
  {
    P256MovePoint(R, A, Mask);
  }
  static void SetInfinity(TP256Point& P) { P256SetInfinity(P); }
};

constexpr TP256Field kP256Field{};

// The point arithmetic of P-256 on the field F (TP256Field, or TP256FieldAdx
// where the processor has MULX, ADCX and ADOX).
template <class F>
struct TP256OpsT {
  static void P256SqrN(TP256Fe& R, const TP256Fe& A, int Count)
  {
    F::Sqr(R, A);
    for (int i = 1; i < Count; ++i)
      F::Sqr(R, R);
  }

  // The steps of A^(p - 2) = A^-1 (zero gives zero) on T (8 values; the
  // result in T[7]) by a fixed chain: p - 2 is, from the top, 32 ones, 31
  // zeros and a one, 96 zeros, 94 ones, a zero and a one. T[K] = A^(2^K - 1)
  // for K = 2, 3, 6, 12, 15, 30, 32 in turn.
  static constexpr int kInvertSteps = 12;
  static void P256InvertSteps(TChainStep<TP256Fe>* Steps, TP256Fe* T, const TP256Fe& A)
  {
    TP256Fe &x2 = T[0], &x3 = T[1], &x6 = T[2], &x12 = T[3], &x15 = T[4], &x30 = T[5], &x32 = T[6], &t = T[7];
    const TChainStep<TP256Fe> steps[kInvertSteps] = {
        {&x2, &A, 1, &A},      {&x3, &x2, 1, &A},    {&x6, &x3, 3, &x3},   {&x12, &x6, 6, &x6},
        {&x15, &x12, 3, &x3},  {&x30, &x15, 15, &x15}, {&x32, &x30, 2, &x2}, {&t, &x32, 32, &A},
        {&t, &t, 128, &x32},   {&t, &t, 32, &x32},   {&t, &t, 30, &x30},   {&t, &t, 2, &A}};
    std::copy(steps, steps + kInvertSteps, Steps);
  }

  static void P256Invert(TP256Fe& R, const TP256Fe& A)
  {
    TChainStep<TP256Fe> steps[kInvertSteps];
    TP256Fe t[8];
    P256InvertSteps(steps, t, A);
    TChainRun<TP256Fe> run{steps, kInvertSteps};
    while (run.Step(F{})) {
    }
    R = t[7];
    Wipe(t, sizeof(t));
  }

  // The steps of X = P.X / Z^2 and Y = P.Y / Z^3 on T (10 values).
  static constexpr int kAffineSteps = kInvertSteps + 4;
  static void P256AffineSteps(TChainStep<TP256Fe>* Steps, TP256Fe* T, TP256Fe& X, TP256Fe& Y, const TP256Point& P)
  {
    P256InvertSteps(Steps, T, P.Z);
    TP256Fe &zi = T[7], &zi2 = T[8], &zi3 = T[9];
    Steps[kInvertSteps] = {&zi2, &zi, 1, nullptr};
    Steps[kInvertSteps + 1] = {&zi3, &zi2, 0, &zi};
    Steps[kInvertSteps + 2] = {&X, &P.X, 0, &zi2};
    Steps[kInvertSteps + 3] = {&Y, &P.Y, 0, &zi3};
  }

  // Acc + P for points known to be neither equal nor opposite; Acc at
  // infinity gives P, and Use = 0 keeps Acc.
  static void P256AddDistinctMasked(TP256Point& Acc, const TP256Point& P, uint64_t Use)
  {
    TP256Fe h, r;
    TP256Point sum;
    PointAddGeneral(sum, h, r, Acc, P, F{});
    P256MovePoint(sum, P, P256ZeroMask(Acc.Z));
    P256MovePoint(Acc, sum, Use);
  }

  static void P256ToAffine(TP256Fe& X, TP256Fe& Y, const TP256Point& P)
  {
    TChainStep<TP256Fe> steps[kAffineSteps];
    TP256Fe t[10];
    P256AffineSteps(steps, t, X, Y, P);
    TChainRun<TP256Fe> run{steps, kAffineSteps};
    while (run.Step(F{})) {
    }
    Wipe(t, sizeof(t));
  }

  // P256ToAffine and Inv = A^-1 modulo the order (the field O) at once:
  // the two chains take turns, one operation each.
  template <class TO>
  static void P256ToAffineAndInvert(TP256Fe& X, TP256Fe& Y, const TP256Point& P, TFe& Inv, const TFe& A, const TO& O)
  {
    TChainStep<TP256Fe> steps[kAffineSteps];
    TP256Fe t[10];
    P256AffineSteps(steps, t, X, Y, P);
    TChainStep<TFe> orderSteps[::kInvertSteps];
    TFe powers[16], acc;
    const TFe* result = nullptr;
    TChainRun<TP256Fe> field{steps, kAffineSteps};
    TChainRun<TFe> order{orderSteps, InvertSteps(orderSteps, powers, acc, result, A, O)};
    bool fieldLeft = true, orderLeft = true;
    while (fieldLeft || orderLeft) {
      if (fieldLeft)
        fieldLeft = field.Step(F{});
      if (orderLeft)
        orderLeft = order.Step(O);
    }
    Inv = *result;
    Wipe(t, sizeof(t));
    WipeEach(powers, acc);
  }


  // The signed digit of the window of Bits bits at Pos of the 32-byte
  // big-endian scalar k: d = k_(Pos-1) + (bits Pos..Pos+Bits-2) -
  // 2^(Bits-1) k_(Pos+Bits-1), as its magnitude and a mask of its sign (bits
  // outside the scalar are zero; the positions are public).
  // The Bits + 1 bits from Pos - 1 on (at most 7) lie in the two bytes from
  // the one that holds bit Pos - 1: one shift of those instead of a bit at a
  // time.
  static void P256SignedDigit(const uint8_t* Scalar, int Pos, int Bits, uint64_t& Magnitude, uint64_t& Negative)
  {
    auto byteAt = [Scalar](int I) { return I >= 0 && I < 32 ? uint64_t(Scalar[31 - I]) : 0; };
    const int q = Pos - 1;
    uint64_t v;
    if (q < 0)
      v = (byteAt(0) | byteAt(1) << 8) << 1;
    else
      v = (byteAt(q / 8) | byteAt(q / 8 + 1) << 8) >> (q % 8);
    v &= (uint64_t(1) << (Bits + 1)) - 1;
    const uint64_t half = (v + 1) >> 1;
    Negative = uint64_t(0) - (v >> Bits);
    Magnitude = (half & ~Negative) | (((uint64_t(1) << Bits) - half) & Negative);
  }

  // Scalar (32 bytes big-endian, in [1, n)) times the affine point P (Z one)
  // of order n, in constant time: signed 5-bit windows d_i in [-16, 16] with
  // k = sum d_i 32^i, d_i = k_(5i-1) + (bits 5i..5i+3) - 16 k_(5i+4); five
  // doublings and one addition of the table entry |d_i| P, read by a masked
  // scan of the whole table and negated by a mask. Before the last window the
  // running sum is 32 W P with 0 < 32 W < n/2 or at infinity, and never equal
  // or opposite to d P; the last addition is the complete one.
  static void P256ScalarMult(TP256Point& R, const uint8_t* Scalar, const TP256Point& P)
  {
    constexpr int kWindows = 52;
    TP256Point table[16], acc, pick, twice[2];
    TP256Fe negY, zz;
    // Entry j is (j + 1) P. The odd multiples come from 2P by additions of
    // points that share Z (2P and P first put on one Z), each of which
    // leaves 2P on the new sum's Z for the next; the even ones by doubling.
    table[0] = P;
    PointDouble(table[1], P, F{});
    twice[0] = table[1];
    F::Sqr(zz, table[1].Z);
    F::Mul(pick.X, P.X, zz);
    F::Mul(zz, zz, table[1].Z);
    F::Mul(pick.Y, P.Y, zz);
    pick.Z = table[1].Z;
    for (int j = 2; j < 16; j += 2)
      PointAddCoZ(table[j], twice[(j / 2) % 2], twice[(j / 2 - 1) % 2], j == 2 ? pick : table[j - 2], F{});
    for (int j = 3; j < 16; j += 2)
      PointDouble(table[j], table[(j - 1) / 2], F{});
#if defined(__x86_64__)
    const bool wide = GetCpuFeatures().AVX2;
#endif
    for (int i = kWindows - 1; i >= 0; --i) {
      if (i != kWindows - 1) {
        for (int d = 0; d < 5; ++d)
          PointDouble(acc, acc, F{});
      }
      uint64_t magnitude, neg;
      P256SignedDigit(Scalar, 5 * i, 5, magnitude, neg);
#if defined(__x86_64__)
      if (wide)
        P256PickPointAvx2(pick, table, magnitude);
      else
#endif
        P256MaskedPick<sizeof(TP256Point)>(&pick, table, 16, magnitude);
      const TP256Fe zero = {};
      P256Sub(negY, zero, pick.Y);
      P256Move(pick.Y, negY, neg);
      const uint64_t use = ~ZeroWordMask(magnitude);
      if (i == kWindows - 1) {
        // The top digit (0 to 2, never negative) is the running sum itself:
        // zero picks the zero point, which counts as infinity (Z is zero).
        acc = pick;
      } else if (i > 0) {
        P256AddDistinctMasked(acc, pick, use);
      } else {
        TP256Point sum;
        PointAdd(sum, acc, pick, F{});
        P256MovePoint(acc, sum, use);
        Wipe(&sum, sizeof(sum));
      }
    }
    R = acc;
    WipeEach(table, acc, pick, twice, negY, zz);
  }

  // Scalar (32 bytes big-endian, below n) times the base point in constant
  // time, on a comb of affine signed 6-bit windows: window w holds j 64^w G
  // for j = 1..32 and k = sum d_w 64^w with d_w in [-32, 32] (recoded as in
  // P256ScalarMult), one mixed addition a window and no doubling. The sum of
  // the lower windows lies within 64^w / 2 of zero while |d_w| 64^w is at
  // least 64^w, both far below n before the last window: the points added are
  // never equal or opposite, infinity and the zero digit are chosen by masks,
  // and the last window's addition is the complete one.
  static void P256BaseMult(TP256Point& R, const uint8_t* Scalar)
  {
    const TP256Comb& table = P256CombOf(CurveOf(0));
    TP256Point acc, sum, point;
    TP256Fe h, r, negY;
    const TP256Fe zero = {};
    P256SetInfinity(acc);
    point.Z = kP256One;
    for (int w = 0; w < kP256CombWindows; ++w) {
      uint64_t magnitude, neg;
      P256SignedDigit(Scalar, kP256CombBits * w, kP256CombBits, magnitude, neg);
      P256CombPick(point.X, point.Y, table, w, magnitude);
      P256Sub(negY, zero, point.Y);
      P256Move(point.Y, negY, neg);
      if (w + 1 < kP256CombWindows) {
        PointAddMixedGeneral(sum, h, r, acc, point.X, point.Y, F{});
        P256MovePoint(sum, point, P256ZeroMask(acc.Z));
      } else {
        PointAdd(sum, acc, point, F{});
      }
      P256MovePoint(acc, sum, ~ZeroWordMask(magnitude));
    }
    R = acc;
    WipeEach(acc, sum, point, h, r, negY);
  }

  // ---------------------------------------------------------------------------
  // P-256 verification on public data: variable time.

  static void P256AddAffinePublic(TP256Point& Acc, const TP256Fe& X2, const TP256Fe& Y2)
  {
    if (P256IsZero(Acc.Z)) {
      Acc.X = X2;
      Acc.Y = Y2;
      Acc.Z = kP256One;
      return;
    }
    TP256Fe h, r;
    TP256Point sum;
    PointAddMixedGeneral(sum, h, r, Acc, X2, Y2, F{});
    FinishPublic(Acc, sum, h, r, Acc, F{});
  }

  // U1 G + U2 Q for public scalars (below n) and the affine point Q: one run
  // of doublings over the width-7 non-adjacent form of U1 on the affine odd
  // multiples of G and the width-5 form of U2 on those of Q.
  static void P256DoubleMultPublic(TP256Point& R, const TFe& U1, const TFe& U2, const TP256Point& Q, const TCurve& C)
  {
    const TP256BaseOdd& g = P256BaseOddOf(C);
    constexpr int kQCount = 1 << (kPointWindow - 2);
    TP256Point q[kQCount], twice, p;
    PointDouble(twice, Q, F{});
    q[0] = Q;
    for (int i = 1; i < kQCount; ++i)
      PointAddPublic(q[i], q[i - 1], twice, F{});
    int8_t d1[kMaxDigits], d2[kMaxDigits];
    const int n1 = WnafOf(d1, kMaxDigits, U1, 4, kP256BaseWindow);
    const int n2 = WnafOf(d2, kMaxDigits, U2, 4, kPointWindow);
    const TP256Fe zero = {};
    TP256Point acc;
    P256SetInfinity(acc);
    for (int i = std::max(n1, n2) - 1; i >= 0; --i) {
      if (!P256IsZero(acc.Z))
        PointDouble(acc, acc, F{});
      const int a = i < n1 ? d1[i] : 0, b = i < n2 ? d2[i] : 0;
      if (a != 0) {
        const int at = (a < 0 ? -a : a) / 2;
        TP256Fe y = g.Y[at];
        if (a < 0)
          P256Sub(y, zero, y);
        P256AddAffinePublic(acc, g.X[at], y);
      }
      if (b != 0) {
        p = q[(b < 0 ? -b : b) / 2];
        if (b < 0)
          P256Sub(p.Y, zero, p.Y);
        PointAddPublic(acc, acc, p, F{});
      }
    }
    R = acc;
  }
};

using TP256Ops = TP256OpsT<TP256Field>;

#if HESTRA_FIELD_ASM
// ---------------------------------------------------------------------------
// The P-256 field's product and square as instruction sequences (MULX for
// the words' products, ADCX and ADOX for two carry chains at once), where
// the processor has BMI2 and ADX: the 512-bit product of Hestra.Crypto.Mulx
// in registers, then the four reduction rounds of P256Reduce on its low
// half, the high half added and p taken off by CMOVNC when the sum reaches
// it.

// One round on the low half (word I of it the lowest, the others L1 to L3
// cyclically above): u = word I; L1 += u << 32, L2 += u >> 32, L3 += u -
// (u << 32), and word I becomes u - (u >> 32) less that borrow, plus the
// carry.
#define HESTRA_P_ROUND(LI, L1, L2, L3)                                                                     \
  "mov %%" LI ", %%rax\n\t"                                                                                \
  "shl $32, %%rax\n\t"                                                                                     \
  "mov %%" LI ", %%rbx\n\t"                                                                                \
  "shr $32, %%rbx\n\t"                                                                                     \
  "mov %%" LI ", %%rdx\n\t"                                                                                \
  "sub %%rax, %%rdx\n\t"                                                                                   \
  "sbb %%rbx, %%" LI "\n\t"                                                                                \
  "add %%rax, %%" L1 "\n\t"                                                                                \
  "adc %%rbx, %%" L2 "\n\t"                                                                                \
  "adc %%rdx, %%" L3 "\n\t"                                                                                \
  "adc $0, %%" LI "\n\t"

// R = the product in R8 to R15 reduced.
#define HESTRA_P_REDUCE(R)                                                                                 \
  HESTRA_P_ROUND("r8", "r9", "r10", "r11")                                                                 \
  HESTRA_P_ROUND("r9", "r10", "r11", "r8")                                                                 \
  HESTRA_P_ROUND("r10", "r11", "r8", "r9")                                                                 \
  HESTRA_P_ROUND("r11", "r8", "r9", "r10")                                                                 \
  "xor %%eax, %%eax\n\t"                                                                                   \
  "add %%r12, %%r8\n\t"                                                                                    \
  "adc %%r13, %%r9\n\t"                                                                                    \
  "adc %%r14, %%r10\n\t"                                                                                   \
  "adc %%r15, %%r11\n\t"                                                                                   \
  "adc $0, %%rax\n\t"                                                                                      \
  "mov %%r8, %%r12\n\t"                                                                                    \
  "mov %%r9, %%r13\n\t"                                                                                    \
  "mov %%r10, %%r14\n\t"                                                                                   \
  "mov %%r11, %%r15\n\t"                                                                                   \
  "mov $0xFFFFFFFF, %%ebx\n\t"                                                                             \
  "movabs $0xFFFFFFFF00000001, %%rdx\n\t"                                                                  \
  "sub $-1, %%r12\n\t"                                                                                     \
  "sbb %%rbx, %%r13\n\t"                                                                                   \
  "sbb $0, %%r14\n\t"                                                                                      \
  "sbb %%rdx, %%r15\n\t"                                                                                   \
  "sbb $0, %%rax\n\t"                                                                                      \
  "cmovnc %%r12, %%r8\n\t"                                                                                 \
  "cmovnc %%r13, %%r9\n\t"                                                                                 \
  "cmovnc %%r14, %%r10\n\t"                                                                                \
  "cmovnc %%r15, %%r11\n\t"                                                                                \
  "mov %%r8, " HESTRA_M4_W(0, R) "\n\t"                                                                      \
  "mov %%r9, " HESTRA_M4_W(8, R) "\n\t"                                                                      \
  "mov %%r10, " HESTRA_M4_W(16, R) "\n\t"                                                                    \
  "mov %%r11, " HESTRA_M4_W(24, R) "\n\t"

// Not volatile: the operands name everything the sequences read and write,
// so the compiler may place them among the code around them as it would a
// pure function (faster in the point formulas). Under the sanitizers, where
// they name no output, they are volatile as every such sequence is.
[[gnu::always_inline]] inline void P256MulAdx(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  asm(HESTRA_M4_PRODUCT("0(%[a])", "0(%[b])") HESTRA_P_REDUCE("0(%[r])")
      : HESTRA_M4_OUT(R)
      : [r] "r"(R.W), [a] "r"(A.W), [b] "r"(B.W) HESTRA_M4_IN(A) HESTRA_M4_IN(B)
      : HESTRA_M4_CLOBBERS);
}

[[gnu::always_inline]] inline void P256SqrAdx(TP256Fe& R, const TP256Fe& A)
{
  asm(HESTRA_M4_SQUARE("0(%[a])") HESTRA_P_REDUCE("0(%[r])")
      : HESTRA_M4_OUT(R)
      : [r] "r"(R.W), [a] "r"(A.W) HESTRA_M4_IN(A)
      : HESTRA_M4_CLOBBERS);
}

#undef HESTRA_P_REDUCE
#undef HESTRA_P_ROUND

// R = A + B reduced below p: the sum, then p taken off by CMOVNC when the
// sum reaches it (one instruction a word where the portable code's masks
// take three). B's words come from registers or memory, wherever the
// compiler holds them (faster than memory alone: a sum's operands are often
// the results of the sums just before it).
[[gnu::always_inline]] inline void P256AddAdx(TP256Fe& R, const TP256Fe& A, const TP256Fe& B)
{
  uint64_t r0 = A.W[0], r1 = A.W[1], r2 = A.W[2], r3 = A.W[3], t0, t1, t2, t3, top;
  asm("xor %k[top], %k[top]\n\t"
      "add %[b0], %[r0]\n\t"
      "adc %[b1], %[r1]\n\t"
      "adc %[b2], %[r2]\n\t"
      "adc %[b3], %[r3]\n\t"
      "adc $0, %k[top]\n\t"
      "mov %[r0], %[t0]\n\t"
      "mov %[r1], %[t1]\n\t"
      "mov %[r2], %[t2]\n\t"
      "mov %[r3], %[t3]\n\t"
      "sub $-1, %[t0]\n\t"
      "sbb %[p1], %[t1]\n\t"
      "sbb $0, %[t2]\n\t"
      "sbb %[p3], %[t3]\n\t"
      "sbb $0, %k[top]\n\t"
      "cmovnc %[t0], %[r0]\n\t"
      "cmovnc %[t1], %[r1]\n\t"
      "cmovnc %[t2], %[r2]\n\t"
      "cmovnc %[t3], %[r3]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t0] "=&r"(t0), [t1] "=&r"(t1),
        [t2] "=&r"(t2), [t3] "=&r"(t3), [top] "=&r"(top)
      : [b0] "rm"(B.W[0]), [b1] "rm"(B.W[1]), [b2] "rm"(B.W[2]), [b3] "rm"(B.W[3]), [p1] "r"(kP256W1),
        [p3] "r"(kP256W3)
      : "cc");
  R.W[0] = r0;
  R.W[1] = r1;
  R.W[2] = r2;
  R.W[3] = r3;
}

// The P-256 field with those products; the rest as TP256Field.
struct TP256FieldAdx : TP256Field {
  [[gnu::always_inline]] static void Mul(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256MulAdx(R, A, B); }
  [[gnu::always_inline]] static void Sqr(TP256Fe& R, const TP256Fe& A) { P256SqrAdx(R, A); }
  [[gnu::always_inline]] static void Add(TP256Fe& R, const TP256Fe& A, const TP256Fe& B) { P256AddAdx(R, A, B); }
};

// Whether the selected routines include MULX, ADCX and ADOX.
bool P256UseAdx()
{
  const TCpuFeatures f = GetCpuFeatures();
  return f.BMI2 && f.ADX;
}

// Op on the processor's field where it may, else on the portable one.
#define HESTRA_P256_OPS(Op) (P256UseAdx() ? TP256OpsT<TP256FieldAdx>::Op : TP256Ops::Op)
#else
#define HESTRA_P256_OPS(Op) TP256Ops::Op
#endif

const TP256BaseOdd& P256BaseOddOf(const TCurve& C)
{
  static const TP256BaseOdd kTable = [&C] {
    TP256BaseOdd t;
    constexpr int count = 1 << (kP256BaseWindow - 2);
    TP256Point odd[count], g, twice;
    std::memcpy(g.X.W, C.Gx.W, sizeof(g.X.W));
    std::memcpy(g.Y.W, C.Gy.W, sizeof(g.Y.W));
    g.Z = kP256One;
    PointDouble(twice, g, kP256Field);
    odd[0] = g;
    for (int i = 1; i < count; ++i)
      PointAddPublic(odd[i], odd[i - 1], twice, kP256Field);
    for (int i = 0; i < count; ++i)
      TP256Ops::P256ToAffine(t.X[i], t.Y[i], odd[i]);
    return t;
  }();
  return kTable;
}

// Built once from public values: the rows by additions, then every point
// made affine with one inversion (no entry is at infinity: j 64^w is never a
// multiple of the prime n).
const TP256Comb& P256CombOf(const TCurve& C)
{
  static const std::unique_ptr<TP256Comb> kTable = [&C] {
    auto t = std::make_unique<TP256Comb>();
    constexpr int count = kP256CombWindows * kP256CombEntries;
    std::vector<TP256Point> points(count);
    TP256Point base;
    std::memcpy(base.X.W, C.Gx.W, sizeof(base.X.W));
    std::memcpy(base.Y.W, C.Gy.W, sizeof(base.Y.W));
    base.Z = kP256One;
    for (int w = 0; w < kP256CombWindows; ++w) {
      TP256Point* row = &points[size_t(w) * kP256CombEntries];
      row[0] = base;
      for (int j = 1; j < kP256CombEntries; ++j)
        PointAddPublic(row[j], row[j - 1], base, kP256Field);
      PointDouble(base, row[kP256CombEntries - 1], kP256Field); // 64^(w+1) G
    }
    std::vector<TP256Fe> prefix(count);
    prefix[0] = points[0].Z;
    for (int i = 1; i < count; ++i)
      P256Mul(prefix[i], prefix[i - 1], points[i].Z);
    TP256Fe inv, zi, zi2, zi3;
    TP256Ops::P256Invert(inv, prefix[count - 1]);
    for (int i = count - 1; i >= 0; --i) {
      if (i > 0) {
        P256Mul(zi, inv, prefix[size_t(i) - 1]);
        P256Mul(inv, inv, points[size_t(i)].Z);
      } else {
        zi = inv;
      }
      P256Sqr(zi2, zi);
      P256Mul(zi3, zi2, zi);
      P256Mul(t->X[i / kP256CombEntries][i % kP256CombEntries], points[size_t(i)].X, zi2);
      P256Mul(t->Y[i / kP256CombEntries][i % kP256CombEntries], points[size_t(i)].Y, zi3);
    }
    return t;
  }();
  return *kTable;
}

void P256FromPoint(TP256Point& R, const TJPoint& P)
{
  std::memcpy(R.X.W, P.X.W, sizeof(R.X.W));
  std::memcpy(R.Y.W, P.Y.W, sizeof(R.Y.W));
  std::memcpy(R.Z.W, P.Z.W, sizeof(R.Z.W));
}

void P256ToPoint(TJPoint& R, const TP256Point& P)
{
  std::memset(&R, 0, sizeof(R));
  std::memcpy(R.X.W, P.X.W, sizeof(P.X.W));
  std::memcpy(R.Y.W, P.Y.W, sizeof(P.Y.W));
  std::memcpy(R.Z.W, P.Z.W, sizeof(P.Z.W));
}

void P256ScalarMultPoint(TJPoint& R, const uint8_t* Scalar, const TJPoint& P)
{
  TP256Point p, r;
  P256FromPoint(p, P);
  HESTRA_P256_OPS(P256ScalarMult)(r, Scalar, p);
  P256ToPoint(R, r);
  Wipe(&r, sizeof(r));
}

void P256BaseMultPoint(TJPoint& R, const uint8_t* Scalar)
{
  TP256Point r;
  HESTRA_P256_OPS(P256BaseMult)(r, Scalar);
  P256ToPoint(R, r);
  Wipe(&r, sizeof(r));
}

void P256ToAffinePoint(TFe& X, TFe& Y, const TJPoint& P)
{
  TP256Point p;
  TP256Fe x, y;
  P256FromPoint(p, P);
  HESTRA_P256_OPS(P256ToAffine)(x, y, p);
  std::memset(&X, 0, sizeof(X));
  std::memset(&Y, 0, sizeof(Y));
  std::memcpy(X.W, x.W, sizeof(x.W));
  std::memcpy(Y.W, y.W, sizeof(y.W));
  WipeEach(p, x, y);
}

void P256DoubleMultPoint(TJPoint& R, const TFe& U1, const TFe& U2, const TJPoint& Q, const TCurve& C)
{
  TP256Point q, r;
  P256FromPoint(q, Q);
  HESTRA_P256_OPS(P256DoubleMultPublic)(r, U1, U2, q, C);
  P256ToPoint(R, r);
}

// Scalar (big-endian, below the order) times the base point of curve Index.
void BaseMult(TJPoint& R, const uint8_t* Scalar, int Index)
{
  const TCurve& c = CurveOf(Index);
  switch (c.WordCount) {
  case 4: return P256BaseMultPoint(R, Scalar);
  case 6: return BaseMultT(R, Scalar, CombTableOf(Index), c, FieldT<6>(c));
  default: return BaseMultT(R, Scalar, CombTableOf(Index), c, FieldT<kMaxWords>(c));
  }
}

// Affine coordinates and inverses on the routines unrolled for the width.
void ToAffineFixed(TFe& X, TFe& Y, const TJPoint& P, const TCurve& C)
{
  switch (C.WordCount) {
  case 4: return P256ToAffinePoint(X, Y, P);
  case 6: return ToAffine(X, Y, P, FieldT<6>(C));
  default: return ToAffine(X, Y, P, FieldT<kMaxWords>(C));
  }
}

// Arithmetic modulo the order n of P-256 for the inverses of ECDSA, in the
// Montgomery form of the order field: the products of P256Product, then
// four general reduction rounds (u = t_i n0, t + u n 2^(64 i)).
struct TP256OrderField {
  static constexpr int N = 4;
  const TFe& M;
  uint64_t MC;
  const TFe& One;
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    uint64_t t[8];
    P256Product(t, A.W, B.W);
    uint64_t top = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const uint64_t u = t[i] * MC;
      uint64_t r[5];
      P256Row(r, u, M.W);
      TCarry c = 0;
#pragma GCC unroll 5
      for (int j = 0; j < 5; ++j)
        t[i + j] = AddC(t[i + j], r[j], c);
#pragma GCC unroll 3
      for (int j = i + 5; j < 8; ++j)
        t[j] = AddC(t[j], 0, c);
      top += c;
    }
    TFe hi, diff;
    std::memset(&hi, 0, sizeof(hi));
    std::memcpy(hi.W, t + 4, 4 * sizeof(uint64_t));
    const uint64_t borrow = SubWords(diff, hi, M, 4);
    Select(R, diff, hi, MaskOf(top | (borrow ^ 1)), 4);
  }
  void Sqr(TFe& R, const TFe& A) const { Mul(R, A, A); }
};

#if HESTRA_FIELD_ASM
// The order n of P-256 and its Montgomery constant -n^-1 mod 2^64, for the
// instruction sequences below (read relative to the instruction pointer).
constexpr uint64_t kP256OrderMontConstant = HestraMontgomery::Constant(0xF3B9CAC2FC632551ull);
alignas(64) const uint64_t kP256OrderWords[5] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                                0xFFFFFFFF00000000ull, kP256OrderMontConstant};

// One Montgomery round modulo n on the product in R8..R15 (T0 the lowest word
// of the round, T4 four above): u = T0 n', T0..T3 += u n with the two flag
// chains (T0 becomes zero), the last high half plus both flags as the
// round's carry word, added with the carry kept in TOP at T4; TOP is then the
// carry out of T4 (0 or 1). Z is scratch.
#define HESTRA_N_ROUND(T0, T1, T2, T3, T4)                                                                 \
  "mov %%" T0 ", %%rdx\n\t"                                                                               \
  "imul " HESTRA_M4_W(32, "%[n]") ", %%rdx\n\t"                                                          \
  "xor %k[z], %k[z]\n\t"                                                                                  \
  "mulx " HESTRA_M4_W(0, "%[n]") ", %%rax, %%rbx\n\t"                                                    \
  "adcx %%rax, %%" T0 "\n\t"                                                                              \
  "adox %%rbx, %%" T1 "\n\t"                                                                              \
  "mulx " HESTRA_M4_W(8, "%[n]") ", %%rax, %%rbx\n\t"                                                    \
  "adcx %%rax, %%" T1 "\n\t"                                                                              \
  "adox %%rbx, %%" T2 "\n\t"                                                                              \
  "mulx " HESTRA_M4_W(16, "%[n]") ", %%rax, %%rbx\n\t"                                                   \
  "adcx %%rax, %%" T2 "\n\t"                                                                              \
  "adox %%rbx, %%" T3 "\n\t"                                                                              \
  "mulx " HESTRA_M4_W(24, "%[n]") ", %%rax, %%rbx\n\t"                                                   \
  "adcx %%rax, %%" T3 "\n\t"                                                                              \
  "adox %[z], %%rbx\n\t"                                                                                  \
  "adcx %[z], %%rbx\n\t"                                                                                  \
  "add %%rbx, %%" T4 "\n\t"                                                                               \
  "adc $0, %[z]\n\t"                                                                                      \
  "add %[top], %%" T4 "\n\t"                                                                              \
  "adc $0, %[z]\n\t"                                                                                      \
  "mov %[z], %[top]\n\t"

// R = the product in R8..R15 times 2^-256 modulo n: four rounds, then n taken
// off by CMOVNC when the result (R12..R15 and TOP) reaches it.
#define HESTRA_N_REDUCE(R)                                                                                 \
  "xor %k[top], %k[top]\n\t" HESTRA_N_ROUND("r8", "r9", "r10", "r11", "r12")                               \
      HESTRA_N_ROUND("r9", "r10", "r11", "r12", "r13") HESTRA_N_ROUND("r10", "r11", "r12", "r13", "r14")     \
          HESTRA_N_ROUND("r11", "r12", "r13", "r14", "r15")                                                \
  "mov %%r12, %%r8\n\t"                                                                                   \
  "mov %%r13, %%r9\n\t"                                                                                   \
  "mov %%r14, %%r10\n\t"                                                                                  \
  "mov %%r15, %%r11\n\t"                                                                                  \
  "sub " HESTRA_M4_W(0, "%[n]") ", %%r8\n\t"                                                             \
  "sbb " HESTRA_M4_W(8, "%[n]") ", %%r9\n\t"                                                             \
  "sbb " HESTRA_M4_W(16, "%[n]") ", %%r10\n\t"                                                           \
  "sbb " HESTRA_M4_W(24, "%[n]") ", %%r11\n\t"                                                           \
  "sbb $0, %[top]\n\t"                                                                                    \
  "cmovnc %%r8, %%r12\n\t"                                                                                \
  "cmovnc %%r9, %%r13\n\t"                                                                                \
  "cmovnc %%r10, %%r14\n\t"                                                                               \
  "cmovnc %%r11, %%r15\n\t"                                                                               \
  "mov %%r12, " HESTRA_M4_W(0, R) "\n\t"                                                                  \
  "mov %%r13, " HESTRA_M4_W(8, R) "\n\t"                                                                  \
  "mov %%r14, " HESTRA_M4_W(16, R) "\n\t"                                                                 \
  "mov %%r15, " HESTRA_M4_W(24, R) "\n\t"

// The order field's product and square on those sequences; the registers
// of A and B serve as TOP and Z once the product is formed (early clobbers,
// so that they never share the register of R, which may be A), and n is
// read where it lies. The sequences use every register but R's: they claim
// all memory rather than naming their operands.
struct TP256OrderFieldAdx : TP256OrderField {
  void Mul(TFe& R, const TFe& A, const TFe& B) const
  {
    const uint64_t* a = A.W;
    const uint64_t* b = B.W;
    asm volatile(HESTRA_M4_PRODUCT("0(%[top])", "0(%[z])") HESTRA_N_REDUCE("0(%[r])")
                 : [top] "+&r"(a), [z] "+&r"(b)
                 : [r] "r"(R.W), [n] "m"(kP256OrderWords)
                 : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
  }
  void Sqr(TFe& R, const TFe& A) const
  {
    const uint64_t* a = A.W;
    uint64_t z;
    asm volatile(HESTRA_M4_SQUARE("0(%[top])") HESTRA_N_REDUCE("0(%[r])")
                 : [top] "+&r"(a), [z] "=&r"(z)
                 : [r] "r"(R.W), [n] "m"(kP256OrderWords)
                 : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
  }
};

#undef HESTRA_N_REDUCE
#undef HESTRA_N_ROUND
#endif

void InvertFixed(TFe& R, const TFe& A, const TCurve& Field)
{
  switch (Field.WordCount) {
  case 4:
#if HESTRA_FIELD_ASM
    if (P256UseAdx())
      return Invert(R, A, TP256OrderFieldAdx{{Field.Modulus, Field.MontConstant, Field.One}});
#endif
    return Invert(R, A, TP256OrderField{Field.Modulus, Field.MontConstant, Field.One});
  case 6: return Invert(R, A, FieldT<6>(Field));
  default: return Invert(R, A, FieldT<kMaxWords>(Field));
  }
}

// The affine coordinates of the P-256 point P and Inv = A^-1 modulo the
// order (field O), the two exponentiations run in turn.
void P256AffineAndOrderInverse(TFe& X, TFe& Y, const TJPoint& P, TFe& Inv, const TFe& A, const TCurve& O)
{
  TP256Point p;
  TP256Fe x, y;
  P256FromPoint(p, P);
#if HESTRA_FIELD_ASM
  if (P256UseAdx())
    TP256OpsT<TP256FieldAdx>::P256ToAffineAndInvert(x, y, p, Inv, A,
                                                    TP256OrderFieldAdx{{O.Modulus, O.MontConstant, O.One}});
  else
#endif
    TP256Ops::P256ToAffineAndInvert(x, y, p, Inv, A, TP256OrderField{O.Modulus, O.MontConstant, O.One});
  std::memset(&X, 0, sizeof(X));
  std::memset(&Y, 0, sizeof(Y));
  std::memcpy(X.W, x.W, sizeof(x.W));
  std::memcpy(Y.W, y.W, sizeof(y.W));
  WipeEach(p, x, y);
}

// ECDSA verification on the fixed-width arithmetic; R, S big-endian
// magnitudes, Qx, Qy the public key's affine coordinates (below p).
template <int Words>
bool EcdsaVerifyT(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy)
{
  const TCurvePair& pair = CurvePairOf(CurveIndex);
  const TCurve& c = pair.Curve;
  const TCurve& o = pair.OrderField;
  constexpr int n = Words;
  if (Rb.size() > size_t(c.Size) || Sb.size() > size_t(c.Size))
    return false;
  TFe r, s, e;
  LoadBE(r, Rb.data(), int(Rb.size()));
  LoadBE(s, Sb.data(), int(Sb.size()));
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
    TJPoint qTable[1 << (kPointWindow - 2)];
    OddMultiples(qTable, 1 << (kPointWindow - 2), q, f);
    const TBaseTable& gTable = BaseTableOf(CurveIndex);

    int8_t d1[kMaxDigits], d2[kMaxDigits];
    const int n1 = WnafOf(d1, kMaxDigits, u1, n, kBaseWindow);
    const int n2 = WnafOf(d2, kMaxDigits, u2, n, kPointWindow);
    SetInfinityPoint(acc, c);
    for (int i = std::max(n1, n2) - 1; i >= 0; --i) {
      PointDouble(acc, acc, f);
      if (i < n1)
        AddDigit(acc, gTable.Odd, d1[i], f);
      if (i < n2)
        AddDigit(acc, qTable, d2[i], f);
    }
  }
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
  if (AddWords(rn, r, c.Order, n) || !LessThan(rn, c.Modulus, n))
    return false;
  ToMont(rM, rn, c);
  f.Mul(t, rM, z2);
  return EqualMask(t, acc.X, n) != 0;
}

bool EcdsaVerifyFixed(int CurveIndex, TByteSpan Digest, TByteSpan Rb, TByteSpan Sb, TByteSpan Qx, TByteSpan Qy)
{
  switch (CurveOf(CurveIndex).WordCount) {
  case 4: return EcdsaVerifyT<4>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  case 6: return EcdsaVerifyT<6>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  default: return EcdsaVerifyT<kMaxWords>(CurveIndex, Digest, Rb, Sb, Qx, Qy);
  }
}

int FixedCurveIndexOf(const THestraCryptoECCryptographyBI& Curve)
{
  int index;
  switch (Curve.Size) {
  case 32: index = 0; break;
  case 48: index = 1; break;
  case 66: index = 2; break;
  default: return -1;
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
      {Curve.P.get(), &c.Modulus}, {Curve.A.get(), &a},           {Curve.B.get(), &pair.PlainB},
      {Curve.N.get(), &c.Order},   {Curve.G->X.get(), &pair.PlainGx}, {Curve.G->Y.get(), &pair.PlainGy}};
  uint8_t want[8 * kMaxWords];
  for (const auto& [value, expected] : checks) {
    if (value->IsZeroOrNegative() || value->BitLength() > c.Size * 8)
      return -1;
    StoreBE(want, *expected, c.Size);
    const TBytes got = value->ToBytes(c.Size);
    if (got.size() != size_t(c.Size) || std::memcmp(got.data(), want, got.size()) != 0)
      return -1;
  }
  return IsOne(*Curve.G->Z) ? index : -1;
}

} // namespace

TBytes DerivePublicKey(int CurveIndex, TByteSpan PrivateKey)
{
  TScrubOnExit scrub;
  const TCurve& c = CurveOf(CurveIndex);
  TFe d, x, y;
  TWipe<TFe> wd(d), wx(x), wy(y);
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
  const uint8_t topMask = uint8_t(0xFF >> (c.Size * 8 - nBits));
  for (int attempt = 0; attempt < 128; ++attempt) {
    FillRandom(kb, c.Size);
    kb[0] &= topMask;
    LoadBE(k, kb, c.Size);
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
    uint64_t borrow = SubWords(t, x, c.Order, n);
    Select(r, t, x, MaskOf(borrow ^ 1), n);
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
    if (body.size() >= 128)
      out.push_back(0x81);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  Refuse("Unable to generate an ECDSA nonce");
}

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
  R.V[0] = A.V[0] + 0xFFFFFFFFFFFDAull - B.V[0];
  for (int i = 1; i < 5; ++i)
    R.V[i] = A.V[i] + 0xFFFFFFFFFFFFEull - B.V[i];
}

inline void F25519Mul(TF25519& R, const TF25519& F, const TF25519& G)
{
  const uint64_t f0 = F.V[0], f1 = F.V[1], f2 = F.V[2], f3 = F.V[3], f4 = F.V[4];
  const uint64_t g0 = G.V[0], g1 = G.V[1], g2 = G.V[2], g3 = G.V[3], g4 = G.V[4];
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
  static void Wipe(TF25519& A) { ::Wipe(&A, sizeof A); }
};

} // namespace

void X25519(uint8_t Out[32], const uint8_t Scalar[32], const uint8_t U[32])
{
  TScrubOnExit scrub;
  if (const TX25519Routine routine = GetX25519Routine())
    routine(Out, Scalar, U);
  else
    HestraX25519::Ladder<TF25519Portable>(Out, Scalar, U);
}
