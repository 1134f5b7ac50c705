/*
 * Carries out elliptic-curve work on the three NIST prime curves and on X25519. The big-integer
 * classes decode, encode and multiply points and verify ECDSA signatures; key derivation, ECDH and
 * signing run on fixed-width Montgomery words and choose point results by masks. SignDigest
 * crosses from the first group to the second through EcdsaSign. Both groups read the same curve
 * tables, one through NistCurveParameters and the other through LoadCurve. Big-integer field work
 * needs Prepare to have run on P, and word arithmetic needs LoadCurve followed by one
 * PrepareField. X25519 shares only the wiping helpers and runs its own ladder over ten signed
 * limbs.
 */
#include "Hestra/Hestra.Crypto.EcCryptography.h"

#include "Hestra/Hestra.Crypto.Functions.h"
#include "Hestra/Hestra.Crypto.Rng.h"
#include "Hestra/Hestra.Crypto.Support.h"

#include <algorithm>
#include <cstring>

namespace {

// A wipe the compiler may not remove.
inline void Wipe(void* P, size_t N) noexcept
{
  secure_zero(P, N);
}

// The field routines keep their scratch products in their own frames and do
// not wipe them one by one; the public operations overwrite that stack
// region once on their way out instead.
[[gnu::noinline]] void ScrubStack() noexcept
{
  // Because the function is never inlined, this buffer lies in the stack area that earlier calls
  // from the same public operation used. Its size bounds how deep the overwrite reaches, so
  // routines with much larger frames would need a larger buffer.
  uint8_t buf[16384];
  secure_zero(buf, sizeof(buf));
  // The empty assembly statement takes the buffer's address and declares memory as touched, so the
  // compiler has to treat the zeroed bytes as used.
  asm volatile("" : : "r"(buf) : "memory");
}

// Runs ScrubStack when the scope ends, by return or by exception. Destructors run in reverse order
// of declaration, so declare it first in a function: the TWipe objects then clear their variables
// before the stack below is overwritten.
struct TScrubOnExit {
  TScrubOnExit() = default;
  TScrubOnExit(const TScrubOnExit&) = delete;
  TScrubOnExit& operator=(const TScrubOnExit&) = delete;
  ~TScrubOnExit() { ScrubStack(); }
};

// Both overloads throw and never return. Callers rely on this: after a failed test they go on to
// use the tested pointer or index without an else branch.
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
  // Big-endian hexadecimal text in the order p, a, b, base point x and y, group order.
  // ParseHexParameter needs whole bytes, so the 521-bit values carry a leading zero digit, as in
  // 01FF.
  const char *P, *A, *B, *Gx, *Gy, *N;
};

// Indexed 0, 1, 2 for the 256, 384 and 521-bit curves. kCurveSizes and the word counts in
// LoadCurve use the same index, so a change of order must be made in all three places.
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

// Bytes in one coordinate or scalar; 521 bits round up to 66 bytes, which leaves 7 unused bits at
// the top.
const uint32_t kCurveSizes[3] = {32, 48, 66};

std::unique_ptr<TBigInteger> NewBI(TBigInteger V)
{
  return std::make_unique<TBigInteger>(std::move(V));
}

// Makes a deep copy, so two points or curves never own the same integer; an empty pointer stays
// empty.
std::unique_ptr<TBigInteger> CopyBI(const std::unique_ptr<TBigInteger>& V)
{
  return V ? std::make_unique<TBigInteger>(*V) : nullptr;
}

// A non-negative number with a bit length of 1 can only be 1, so no comparison value has to be
// built.
bool IsOne(const TBigInteger& V)
{
  return !V.IsNegative() && V.BitLength() == 1;
}

// Points are Jacobian, with x = X / Z^2 and y = Y / Z^3, so a zero Z marks infinity. A point whose
// Z was never set counts as infinity too.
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
  // Below 0x80 the byte is the length itself. The bytes 81 80 give 128 and 82 01 00 give 256,
  // while 81 7F is refused because 127 fits the short form. A leading zero length byte and forms
  // longer than two bytes are refused as well.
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
  // Once this holds, callers can take Len bytes from Pos without a further bounds check.
  return Len <= D.size() - Pos;
}

// Value is a view into D, not a copy, so the signature bytes must outlive it. The content 00 80
// yields the single byte 80, 00 7F is refused as padded without need, and a lone 00 is accepted as
// zero; the range check on r and s is left to the caller.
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
  // The sequence must span the rest of the input exactly, and the final test on pos requires the
  // two integers to fill it, so extra bytes are refused both after the sequence and inside it.
  if (!ReadDerLength(D, pos, len) || len != D.size() - pos)
    return false;
  const size_t end = D.size();
  if (!ReadDerInteger(D, pos, end, R) || !ReadDerInteger(D, pos, end, S))
    return false;
  return pos == end;
}

} // namespace

// Kind counts from 1 to 3, whereas DerivePublicKey, EcdhSharedSecret and EcdsaSign take a curve
// index from 0 to 2.
THestraCryptoECParameters NistCurveParameters(uint8_t Kind)
{
  if (Kind < 1 || Kind > 3)
    Refuse("Unsupported NIST elliptic curve");
  const TCurveText& t = kCurveTexts[Kind - 1];
  THestraCryptoECParameters p;
  p.Kind = Kind;
  // Stores the factory function, so code holding only the parameter record can build the matching
  // curve object.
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
  // A null source leaves the point as it is; a source of another class throws.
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

// The exact dynamic types must match, not merely a common base. The derived Assign depends on this
// check when it casts Source with static_cast.
void THestraCryptoCustomECCryptography::Assign(const THestraCryptoCustomECCryptography* Source)
{
  if (!Source || typeid(*Source) != typeid(*this))
    RefuseAssign(Source ? Source->ClassName() : "nil", ClassName());
  Kind = Source->Kind;
  Size = Source->Size;
}

// Texts are read as base 16 and the base point gets Z = 1, the affine form that MultiplyPoint
// demands and AddPoints handles with fewer products.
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
  // Self-assignment has to stop here, because resetting G below would destroy the source's base
  // point before it was copied.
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
  // P is a new object after the copy, so its reduction cache has to be set up again. For a
  // prime-field curve, a source without P makes this call throw, after the members have been
  // replaced.
  Prepare();
}

bool THestraCryptoECCryptographyBI::IsEqual(const THestraCryptoCustomECCryptography* Other) const
{
  if (!Other || typeid(*Other) != typeid(*this) || Other->Size != Size)
    return false;
  auto* o = static_cast<const THestraCryptoECCryptographyBI*>(Other);
  // Two missing values count as equal, and a missing value never equals a present one, so two
  // curves without parameters can compare as equal.
  auto same = [](const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
    return a && b ? a->Equals(*b) : !a && !b;
  };
  if (!same(P, o->P) || !same(A, o->A) || !same(B, o->B) || !same(N, o->N))
    return false;
  if (!G || !o->G)
    return !G && !o->G;
  return G->IsEqual(o->G.get());
}

// Only Z is changed. X and Y keep whatever they held, so code must test for infinity before
// reading them.
void THestraCryptoECCryptographyBI::SetInfinity(THestraCryptoECPointBI& Point)
{
  if (Point.Z)
    Point.Z->SetZero();
  else
    Point.Z = NewBI(TBigInteger::CreateFromInt64(0));
}

// The parameter A is a point and hides the curve coefficient of the same name inside this
// function.
void THestraCryptoECCryptographyBI::CopyPoint(const THestraCryptoECPointBI& A, THestraCryptoECPointBI& Out)
{
  if (&A == &Out)
    return;
  Out.X = CopyBI(A.X);
  Out.Y = CopyBI(A.Y);
  Out.Z = CopyBI(A.Z);
}

// Recodes the scalar, lowest digit first, into zeros and odd digits from -15 to 15, so
// MultiplyJacobian needs a table of only eight odd multiples. Zero gives an empty list. For 31 the
// digits are 15, 0, 0, 0, 1, since 15 + 16 = 31.
std::vector<int8_t> THestraCryptoECCryptographyBI::ComputeWnaf(const TBigInteger& Scalar)
{
  const int32_t n = Scalar.BitLength();
  std::vector<int8_t> digits(size_t(n) + 1, 0);
  // The window holds the five bits from position i upward plus a carry, so it lies between 0 and
  // 32. The loop runs on while it is non-zero or bits beyond it are still unread.
  int32_t window = int32_t(Scalar.LowWord() & 31);
  int32_t i = 0;
  while (window != 0 || i + 5 < n) {
    int32_t digit = 0;
    if (window & 1) {
      // A set bit 4 makes the digit negative and leaves 32 as a carry: a window of 17 becomes -15
      // with 32 left over.
      digit = (window & 16) ? window - 32 : window;
      // At the top of the scalar no bits follow to absorb a carry, so the digit stays positive and
      // 16 remains for a later digit. A last window of 31 gives 15 here, not -1, which avoids
      // growing the digit string.
      if (i + 5 >= n && (window & 16))
        digit = window & 15;
      int32_t rest = window - digit;
      if (!(digit & 1) || digit < -15 || digit > 15 || (rest != 0 && rest != 16 && rest != 32))
        Refuse(seWnafFailure);
      window = rest;
    }
    // The digit array has one place more than the scalar has bits, so this check has to come
    // before the write.
    if (i > n)
      Refuse(seWnafFailure);
    digits[size_t(i)] = int8_t(digit);
    ++i;
    // After the shift, the bit that enters at weight 16 is scalar bit i + 4, with i already moved
    // on by one.
    window = window / 2 + 16 * Scalar.TestBit(i + 4);
    if (window > 32)
      Refuse(seWnafFailure);
  }
  digits.resize(size_t(i));
  return digits;
}

// Works from the highest digit down, doubling once per digit and adding a table entry for each
// non-zero one. The result is Jacobian and may be infinity, which VerifyDigest handles itself and
// MultiplyPoint refuses through NormalizePoint.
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
  // Entries with Z = 1 let AddPoints skip the products for that operand, at the price of one
  // inversion per entry. Infinity has no affine form and NormalizePoint would throw on it, hence
  // the test.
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
    // Table entries are never negated. When the digit's sign changes, the accumulator is negated
    // and the flag records that it holds the negative of the true sum. With digit -3 the code adds
    // 3 Point to the negated sum, and the end of the function turns the sign back.
    if ((d < 0) != negated) {
      if (!atInfinity)
        NegatePoint(*acc);
      negated = !negated;
    }
    // Digits 1, 3, 5 up to 15 map to entries 0, 1, 2 up to 7.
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
    // With a zero scalar the loop never ran and the coordinates are still empty, so they are
    // filled to return a complete point.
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
  // Demands an affine input with Z = 1; points obtained from DecodePoint, other than infinity,
  // have that form.
  if (!pt || !Scalar || !pt->X || !pt->Y || !pt->Z || !IsOne(*pt->Z))
    Refuse(seInvalidInputArgs);
  auto r = MultiplyJacobian(*pt, *Scalar);
  NormalizePoint(*r); // a product at infinity is refused here
  return r;
}

std::unique_ptr<THestraCryptoCustomECPoint> THestraCryptoECCryptographyBI::DecodePoint(TByteSpan Data, int32_t Offset,
                                                                                        int32_t Count)
{
  // The signs are tested before the casts to size_t, and the offset before the subtraction, so
  // neither can wrap to a huge value.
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
  // Apart from the one-byte infinity, only the uncompressed form is accepted: 04, X, Y. With a
  // Size of 32 that is 65 bytes; compressed points are refused.
  if (Size == 0 || size_t(Count) != 2 * size_t(Size) + 1 || d[0] != 0x04)
    Refuse(seInvalidEcPointFormat);
  pt->X = NewBI(TBigInteger::CreateFromBytesRange(d, 1, int32_t(Size)));
  pt->Y = NewBI(TBigInteger::CreateFromBytesRange(d, 1 + int32_t(Size), int32_t(Size)));
  bool zero = pt->X->IsZero() && pt->Y->IsZero();
  pt->Z = NewBI(TBigInteger::CreateFromInt64(zero ? 0 : 1));
  // A coordinate at or above p would be a second encoding of the same field element, so it is
  // refused instead of reduced.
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
  // NormalizePoint changes its argument, so the conversion to affine form works on a copy and
  // leaves the caller's point untouched.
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
  // Size alone selects the curve. The signing routine loads its constants from the built-in tables
  // by this index and does not use the P, N and G held by this object.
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

// A malformed or wrong signature returns false, while a missing curve parameter or a key of the
// wrong kind throws. The result is true when the x coordinate of u1 G + u2 Q, reduced modulo n,
// equals r.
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

  // Takes the leftmost bits of the digest, as many as n has. On the 521-bit curve a digest of 66
  // bytes or more has 528 bits taken and is shifted right by 7; a 64-byte digest is shorter than n
  // and is used whole.
  size_t count = std::min<size_t>(Digest.size(), Size);
  TBigInteger e = TBigInteger::CreateFromBytes(Digest.first(count));
  int32_t shift = int32_t(count * 8) - N->BitLength();
  if (shift > 0)
    e = e.ShiftRight(shift);

  TByteSpan rb, sb;
  if (!ParseDerSignature(Signature, rb, sb))
    return false;
  TBigInteger r = TBigInteger::CreateFromBytes(rb), s = TBigInteger::CreateFromBytes(sb);
  // Both values must lie between 1 and n - 1. This also ensures that s has an inverse modulo the
  // prime n below.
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
  // The x coordinate is reduced modulo p, which can exceed n, so it needs a second reduction
  // before it can be compared with r.
  return sum.X->Modulo(*N).Equals(r);
}

// ---------------------------------------------------------------------------
// Prime-field curves

THestraCryptoECCryptographyFp::THestraCryptoECCryptographyFp(const THestraCryptoECParameters& Params)
    : THestraCryptoECCryptographyBI(Params)
{
  // Runs here because the base constructor fills P but does not build its reduction cache, which
  // the field routines need.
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
    // Picks the cheapest route: a difference such as 2 - 5 is negative and goes through Modulo, a
    // value already below p is returned as it is, and the rest uses the Barrett cache.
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
  // A zero Y is left alone because p - 0 would give p, which is not a reduced value.
  if (Point.Y && Point.Z && !Point.Y->IsZero() && !Point.Z->IsZero())
    Point.Y = NewBI(P->Subtract(*Point.Y));
}

// Computes M = 3 X^2 + a Z^4 and S = 4 X Y^2, then X' = M^2 - 2 S, Y' = M (S - X') - 8 Y^4 and Z'
// = 2 Y Z. All three are finished before Out is written, so Out may be the input point. A point
// with Y = 0 gets Z' = 0, which is infinity.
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
  // The addition formula breaks down for equal inputs, where h and r both become zero, so
  // identical points go straight to doubling.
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
  // Brings both points to a common denominator: u = X times the other point's Z^2, s = Y times the
  // other point's Z^3. A Z of 1 needs no products.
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
  // Equal u means equal x. If s differs, the points are opposites and their sum is infinity; if s
  // agrees too, they are the same point written with different Z values and must be doubled.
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
  // The formula yields twice the wanted Y. Adding the odd p to an odd w makes it even without
  // changing it modulo p, so the shift halves exactly: with p = 7 and w = 3, (3 + 7) / 2 = 5, and
  // 2 * 5 is 3 modulo 7.
  if (w.IsOdd())
    w = w.Add(*P);
  Out.X = NewBI(std::move(x3));
  Out.Y = NewBI(w.ShiftRight(1));
  Out.Z = NewBI(std::move(z3));
}

// Rewrites the point in place as x = X / Z^2, y = Y / Z^3, Z = 1, using a single inversion.
// Infinity has no such form and throws.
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

// Tests y^2 = x^3 + a x + b on X and Y alone. Z is not consulted, so the answer has meaning only
// for an affine point.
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
// NIST curves in fixed-width Montgomery arithmetic

namespace {

// Seventeen 32-bit words give 68 bytes, room for the 66 bytes of the largest curve.
constexpr int kMaxWords = 17;

// Words run from least to most significant. Arithmetic touches only the first WordCount of them,
// so the words above that may hold anything and must not be read.
struct TFe {
  uint32_t W[kMaxWords];
};

// LoadCurve fills the numbers in plain form; PrepareField then turns B, Gx, Gy and One into
// Montgomery form, while Modulus and Order stay plain.
struct TCurve {
  int32_t WordCount;
  int32_t Size;
  uint32_t MontConstant;
  TFe Modulus, Order, B, Gx, Gy, One;
};

// Jacobian coordinates in Montgomery form, with Z = 0 for infinity.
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

uint32_t HexNibble(char c)
{
  const int v = HexDigitValue(c);
  if (v < 0)
    Refuse("Invalid hexadecimal curve parameter");
  return uint32_t(v);
}

// For the text 01FF, byte 0 is FF and byte 1 is 01, so the first word becomes 0x01FF.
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
    uint32_t v = (HexNibble(Text[at]) << 4) | HexNibble(Text[at + 1]);
    Out.W[byte / 4] |= v << (8 * (byte % 4));
  }
}

// r = a + b + carry-out, WordCount words; returns the carry.
inline uint32_t AddWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    uint64_t t = uint64_t(A.W[i]) + B.W[i] + carry;
    R.W[i] = uint32_t(t);
    carry = t >> 32;
  }
  return uint32_t(carry);
}

// r = a - b; returns the borrow (0 or 1).
inline uint32_t SubWords(TFe& R, const TFe& A, const TFe& B, int N)
{
  uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    uint64_t t = uint64_t(A.W[i]) - B.W[i] - borrow;
    R.W[i] = uint32_t(t);
    // A negative difference wraps in 64 bits and sets the whole upper half: 0 - 1 leaves FFFFFFFF
    // in the word and a borrow of 1.
    borrow = (t >> 32) & 1;
  }
  return uint32_t(borrow);
}

// Mask all ones when Bit is 1.
inline uint32_t MaskOf(uint32_t Bit)
{
  return uint32_t(0) - (Bit & 1);
}

// Both inputs are read whatever Mask is, and no branch depends on it. Mask must be all ones or all
// zeros, since other values would mix bits of both. R may be the same object as A or B.
inline void Select(TFe& R, const TFe& A, const TFe& B, uint32_t Mask, int N)
{
  // R = Mask ? A : B
  for (int i = 0; i < N; ++i)
    R.W[i] = (A.W[i] & Mask) | (B.W[i] & ~Mask);
}

void SelectPoint(TJPoint& R, const TJPoint& A, const TJPoint& B, uint32_t Mask, int N)
{
  Select(R.X, A.X, B.X, Mask, N);
  Select(R.Y, A.Y, B.Y, Mask, N);
  Select(R.Z, A.Z, B.Z, Mask, N);
}

// Subtracting 1 in 64 bits wraps to all ones only when acc is 0, so bit 63 becomes 1; any non-zero
// 32-bit acc leaves it at 0. EqualMask uses the same step on the XOR of two values.
uint32_t IsZeroMask(const TFe& A, int N)
{
  uint32_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i];
  // acc == 0 -> all ones
  return MaskOf(uint32_t((uint64_t(acc) - 1) >> 63));
}

uint32_t EqualMask(const TFe& A, const TFe& B, int N)
{
  uint32_t acc = 0;
  for (int i = 0; i < N; ++i)
    acc |= A.W[i] ^ B.W[i];
  return MaskOf(uint32_t((uint64_t(acc) - 1) >> 63));
}

// 1 when a < b.
uint32_t LessThan(const TFe& A, const TFe& B, int N)
{
  TFe t;
  uint32_t b = SubWords(t, A, B, N);
  return b;
}

// Both inputs must be below M, so the sum is below 2 M and one subtraction is enough. A small case
// with 4 bits and M = 13: 12 + 12 leaves 8 with carry 1, and 8 - 13 wraps to 11. The carry selects
// that 11, which is 24 - 13.
template <int N>
void ModAddT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe sum, diff;
  uint32_t carry = AddWords(sum, A, B, N);
  uint32_t borrow = SubWords(diff, sum, M, N);
  // Take the difference when the sum carried or the subtraction did not borrow.
  uint32_t take = MaskOf(carry | (borrow ^ 1));
  Select(R, diff, sum, take, N);
}

// The template argument gives the loops fixed bounds. Any N other than 8 or 12 runs on 17 words,
// so callers must pass a curve's WordCount.
void ModAdd(TFe& R, const TFe& A, const TFe& B, const TFe& M, int N)
{
  switch (N) {
  case 8:
    return ModAddT<8>(R, A, B, M);
  case 12:
    return ModAddT<12>(R, A, B, M);
  default:
    return ModAddT<kMaxWords>(R, A, B, M);
  }
}

// After a borrow, M is added back and the carry out of the top is dropped, which cancels the
// borrow. With 4 bits and M = 13, 3 - 5 wraps to 14, and 14 + 13 = 27 keeps 11.
template <int N>
void ModSubT(TFe& R, const TFe& A, const TFe& B, const TFe& M)
{
  TFe diff, mm;
  uint32_t borrow = SubWords(diff, A, B, N);
  uint32_t mask = MaskOf(borrow);
  for (int i = 0; i < N; ++i)
    mm.W[i] = M.W[i] & mask;
  AddWords(R, diff, mm, N);
}

void ModSub(TFe& R, const TFe& A, const TFe& B, const TFe& M, int N)
{
  switch (N) {
  case 8:
    return ModSubT<8>(R, A, B, M);
  case 12:
    return ModSubT<12>(R, A, B, M);
  default:
    return ModSubT<kMaxWords>(R, A, B, M);
  }
}

// a * b * R^-1 mod m (separated operand scanning).
template <int N>
void MontMulT(TFe& R, const TFe& A, const TFe& B, const TFe& M, uint32_t MontConstant)
{
  uint32_t t[2 * kMaxWords + 1] = {};
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      // The largest product plus two full words is exactly 2^64 - 1, so this sum cannot overflow.
      uint64_t x = uint64_t(A.W[i]) * B.W[j] + t[i + j] + carry;
      t[i + j] = uint32_t(x);
      carry = x >> 32;
    }
    t[i + N] = uint32_t(carry);
  }
  // The carry out of word i + N is held back and added one word higher in
  // the next round, so each round touches N + 1 words.
  uint32_t extra = 0;
  for (int i = 0; i < N; ++i) {
    // Chooses u so that adding u * M clears word i. With one 4-bit word and M = 13 the constant is
    // 11: a product of 1 gives u = 11, 1 + 143 = 144, and dropping the zero digit leaves 9, where
    // 9 * 16 is 1 modulo 13.
    uint32_t u = t[i] * MontConstant;
    uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      uint64_t x = uint64_t(u) * M.W[j] + t[i + j] + carry;
      t[i + j] = uint32_t(x);
      carry = x >> 32;
    }
    uint64_t x = uint64_t(t[i + N]) + carry + extra;
    t[i + N] = uint32_t(x);
    extra = uint32_t(x >> 32);
  }
  t[2 * N] = extra;
  TFe hi, diff;
  std::memset(&hi, 0, sizeof(hi));
  for (int i = 0; i < N; ++i)
    hi.W[i] = t[N + i];
  // For inputs below M the upper half is below 2 M, so one masked subtraction finishes the
  // reduction. R is first written at the end, so it may also be an input.
  uint32_t top = t[2 * N];
  uint32_t borrow = SubWords(diff, hi, M, N);
  uint32_t take = MaskOf((top & 1) | (borrow ^ 1));
  Select(R, diff, hi, take, N);
}

void MontMul(TFe& R, const TFe& A, const TFe& B, const TFe& M, uint32_t MontConstant, int N)
{
  switch (N) {
  case 8:
    return MontMulT<8>(R, A, B, M, MontConstant);
  case 12:
    return MontMulT<12>(R, A, B, M, MontConstant);
  default:
    return MontMulT<kMaxWords>(R, A, B, M, MontConstant);
  }
}

// Binds a modulus, its constant and its size to the arithmetic. M and One are references into a
// TCurve, so that record must outlive the field object.
struct TField32 {
  const TFe& M;
  uint32_t MC;
  int N;
  const TFe& One;
  void Mul(TFe& R, const TFe& A, const TFe& B) const { MontMul(R, A, B, M, MC, N); }
  void Sqr(TFe& R, const TFe& A) const { MontMul(R, A, A, M, MC, N); }
  void Add(TFe& R, const TFe& A, const TFe& B) const { ModAdd(R, A, B, M, N); }
  void Sub(TFe& R, const TFe& A, const TFe& B) const { ModSub(R, A, B, M, N); }
};

// Value (below m) to Montgomery form by 32 * WordCount doublings.
void ToMont(TFe& R, const TFe& A, const TFe& M, int N)
{
  TFe t = A;
  // Each step doubles modulo m, so 32 N steps multiply by R = 2^(32 N). This needs no Montgomery
  // product, which is why PrepareField can use it to make One.
  for (int i = 0; i < 32 * N; ++i)
    ModAdd(t, t, t, M, N);
  R = t;
  Wipe(&t, sizeof(t));
}

// A Montgomery product with plain 1 divides by R, which returns the value to plain form.
void FromMont(TFe& R, const TFe& A, const TFe& M, uint32_t MC, int N)
{
  TFe one;
  std::memset(&one, 0, sizeof(one));
  one.W[0] = 1;
  MontMul(R, A, one, M, MC, N);
}

// a^(m-2) in Montgomery form; zero gives zero.
void Invert(TFe& R, const TFe& A, const TField32& F)
{
  TFe e, two, r, t;
  std::memset(&two, 0, sizeof(two));
  two.W[0] = 2;
  SubWords(e, F.M, two, F.N);
  r = F.One;
  for (int bit = 32 * F.N - 1; bit >= 0; --bit) {
    F.Sqr(r, r);
    F.Mul(t, r, A);
    Select(r, t, r, MaskOf(e.W[bit / 32] >> (bit % 32)), F.N);
  }
  R = r;
  Wipe(&r, sizeof(r));
  Wipe(&t, sizeof(t));
}

uint32_t MontConstantOf(const TFe& M)
{
  uint32_t w = M.W[0];
  if (!(w & 1))
    Refuse("Montgomery modulus must be odd");
  // Newton steps for the inverse of w modulo 2^32. For odd w the start value 1 is right in one bit
  // and each round doubles that, so five rounds reach 32. A low word of FFFFFFFF runs through 3,
  // 15, 255, 65535 to FFFFFFFF, and the negated result is 1.
  uint32_t x = 1;
  for (int i = 0; i < 5; ++i)
    x = x * (2 - w * x);
  return uint32_t(0) - x;
}

void LoadCurve(int Index, TCurve& C)
{
  if (Index < 0 || Index > 2)
    Refuse("Unsupported NIST elliptic curve");
  std::memset(&C, 0, sizeof(C));
  static const int32_t kWords[3] = {8, 12, 17};
  C.WordCount = kWords[Index];
  C.Size = int32_t(kCurveSizes[Index]);
  const TCurveText& t = kCurveTexts[Index];
  ParseHexParameter(t.P, C.Modulus);
  ParseHexParameter(t.N, C.Order);
  ParseHexParameter(t.B, C.B);
  ParseHexParameter(t.Gx, C.Gx);
  ParseHexParameter(t.Gy, C.Gy);
}

// Converts the curve constants in place, so it must run exactly once after LoadCurve; a second run
// would multiply them by R again.
void PrepareField(TCurve& C)
{
  const int n = C.WordCount;
  C.MontConstant = MontConstantOf(C.Modulus);
  TFe one;
  std::memset(&one, 0, sizeof(one));
  one.W[0] = 1;
  ToMont(C.One, one, C.Modulus, n);
  ToMont(C.B, C.B, C.Modulus, n);
  ToMont(C.Gx, C.Gx, C.Modulus, n);
  ToMont(C.Gy, C.Gy, C.Modulus, n);
}

// A record for arithmetic modulo the group order.
void MakeOrderField(const TCurve& C, TCurve& O)
{
  std::memset(&O, 0, sizeof(O));
  O.WordCount = C.WordCount;
  O.Size = C.Size;
  O.Modulus = C.Order;
  O.Order = C.Order;
  O.MontConstant = MontConstantOf(O.Modulus);
  TFe one;
  std::memset(&one, 0, sizeof(one));
  one.W[0] = 1;
  ToMont(O.One, one, O.Modulus, O.WordCount);
}

TField32 FieldOf(const TCurve& C)
{
  return TField32{C.Modulus, C.MontConstant, C.WordCount, C.One};
}

// The first byte is the most significant. With 66 bytes it becomes byte 65, placed in word 16 at
// shift 8. Clearing R first leaves the unused high words zero.
void LoadBE(TFe& R, const uint8_t* Bytes, int Size)
{
  std::memset(&R, 0, sizeof(R));
  for (int i = 0; i < Size; ++i) {
    int byte = Size - 1 - i;
    R.W[byte / 4] |= uint32_t(Bytes[i]) << (8 * (byte % 4));
  }
}

void StoreBE(uint8_t* Out, const TFe& A, int Size)
{
  for (int i = 0; i < Size; ++i) {
    int byte = Size - 1 - i;
    Out[i] = uint8_t(A.W[byte / 4] >> (8 * (byte % 4)));
  }
}

// For the 521-bit order the top word is 1FF with 23 leading zeros, so the result is 512 + 32 - 23
// = 521.
int BitLengthOf(const TFe& A, int N)
{
  for (int i = N - 1; i >= 0; --i)
    if (A.W[i])
      return 32 * i + 32 - __builtin_clz(A.W[i]);
  return 0;
}

// Sets X = 0, Y = 1, Z = 0 in Montgomery form, a point that PointDouble maps to another point with
// Z = 0.
void SetInfinityPoint(TJPoint& P, const TCurve& C)
{
  std::memset(&P, 0, sizeof(P));
  P.Y = C.One;
}

// Doubling with a = -3, all values in Montgomery form.
void PointDouble(TJPoint& R, const TJPoint& P, const TField32& F)
{
  TFe delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
  F.Sqr(delta, P.Z);
  F.Sqr(gamma, P.Y);
  F.Mul(beta, P.X, gamma);
  F.Sub(t1, P.X, delta);
  F.Add(t2, P.X, delta);
  F.Mul(alpha, t1, t2);
  F.Add(t1, alpha, alpha);
  F.Add(alpha, t1, alpha); // 3 (X - delta)(X + delta)
  // X' = alpha^2 - 8 beta
  F.Sqr(x3, alpha);
  F.Add(t1, beta, beta);  // 2 beta
  F.Add(t1, t1, t1);      // 4 beta
  F.Add(t2, t1, t1);      // 8 beta
  F.Sub(x3, x3, t2);
  // Z' = (Y + Z)^2 - gamma - delta
  F.Add(z3, P.Y, P.Z);
  F.Sqr(z3, z3);
  F.Sub(z3, z3, gamma);
  F.Sub(z3, z3, delta);
  // Y' = alpha (4 beta - X') - 8 gamma^2
  F.Sub(t1, t1, x3);
  F.Mul(y3, alpha, t1);
  F.Sqr(t2, gamma);
  F.Add(t2, t2, t2);
  F.Add(t2, t2, t2);
  F.Add(t2, t2, t2);
  F.Sub(y3, y3, t2);
  R.X = x3;
  R.Y = y3;
  R.Z = z3;
}

// Complete addition: every case is computed and the result chosen by masks.
void PointAdd(TJPoint& R, const TJPoint& P1, const TJPoint& P2, const TCurve& C, const TField32& F)
{
  const int n = F.N;
  TFe z1z1, z2z2, u1, u2, s1, s2, h, r, hh, hhh, t, v;
  TJPoint sum, dbl, inf;
  F.Sqr(z1z1, P1.Z);
  F.Sqr(z2z2, P2.Z);
  F.Mul(u1, P1.X, z2z2);
  F.Mul(u2, P2.X, z1z1);
  F.Mul(t, z2z2, P2.Z);
  F.Mul(s1, P1.Y, t);
  F.Mul(t, z1z1, P1.Z);
  F.Mul(s2, P2.Y, t);
  F.Sub(h, u2, u1);
  F.Sub(r, s2, s1);
  F.Sqr(hh, h);
  F.Mul(hhh, hh, h);
  F.Mul(v, u1, hh); // U1 H^2
  // X3 = R^2 - H^3 - 2 U1 H^2
  F.Sqr(sum.X, r);
  F.Sub(sum.X, sum.X, hhh);
  F.Sub(sum.X, sum.X, v);
  F.Sub(sum.X, sum.X, v);
  // Y3 = R (U1 H^2 - X3) - S1 H^3
  F.Sub(t, v, sum.X);
  F.Mul(sum.Y, r, t);
  F.Mul(t, s1, hhh);
  F.Sub(sum.Y, sum.Y, t);
  // Z3 = Z1 Z2 H
  F.Mul(t, P1.Z, P2.Z);
  F.Mul(sum.Z, t, h);

  PointDouble(dbl, P1, F);
  SetInfinityPoint(inf, C);

  const uint32_t hZero = IsZeroMask(h, n), rZero = IsZeroMask(r, n);
  const uint32_t z1Zero = IsZeroMask(P1.Z, n), z2Zero = IsZeroMask(P2.Z, n);
  // The order of the selections matters, since a later one overrides an earlier one. When P1 is
  // infinity, h is 0 for lack of a real x coordinate and the first selection picks infinity; the
  // last one then replaces that with P2, the right sum.
  TJPoint out = sum;
  SelectPoint(out, inf, out, hZero & ~rZero, n);
  SelectPoint(out, dbl, out, hZero & rZero, n);
  SelectPoint(out, P1, out, z2Zero, n);
  SelectPoint(out, P2, out, z1Zero, n);
  R = out;
}

// Double-and-add-always over every bit of the Size-byte big-endian scalar.
void ScalarMult(TJPoint& R, const uint8_t* Scalar, const TJPoint& P, const TCurve& C)
{
  const TField32 F = FieldOf(C);
  TJPoint acc, d, t;
  SetInfinityPoint(acc, C);
  for (int i = 0; i < C.Size; ++i) {
    for (int b = 7; b >= 0; --b) {
      uint32_t bit = (Scalar[i] >> b) & 1;
      PointDouble(d, acc, F);
      PointAdd(t, d, P, C, F);
      SelectPoint(acc, t, d, MaskOf(bit), C.WordCount);
    }
  }
  R = acc;
  Wipe(&acc, sizeof(acc));
  Wipe(&d, sizeof(d));
  Wipe(&t, sizeof(t));
}

// The results are still in Montgomery form and need FromMont before they are stored. Invert maps a
// zero Z to zero, so callers must rule out infinity beforehand to get a meaningful point.
void ToAffine(TFe& X, TFe& Y, const TJPoint& P, const TField32& F)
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
uint32_t OnCurveMask(const TFe& X, const TFe& Y, const TCurve& C, const TField32& F)
{
  TFe y2, x3, t;
  F.Sqr(y2, Y);
  F.Sqr(x3, X);
  F.Mul(x3, x3, X);
  F.Add(t, X, X);
  F.Add(t, t, X);
  F.Sub(x3, x3, t);
  F.Add(x3, x3, C.B);
  uint32_t m = EqualMask(y2, x3, F.N);
  Wipe(&y2, sizeof(y2));
  Wipe(&x3, sizeof(x3));
  Wipe(&t, sizeof(t));
  return m;
}

// Leaves the key in D in plain form, with a value from 1 to n - 1. The length must match exactly,
// so a shorter key has to arrive padded with leading zeros.
void CheckPrivateKey(TByteSpan Key, const TCurve& C, TFe& D)
{
  if (Key.size() != size_t(C.Size))
    Refuse(HestraCryptoFormat("EC private key must be %d bytes", C.Size));
  LoadBE(D, Key.data(), C.Size);
  // The left part is all ones for a zero key and the right part for a key at or above n, so bad is
  // 0 only inside the range.
  uint32_t bad = IsZeroMask(D, C.WordCount) | ~MaskOf(LessThan(D, C.Order, C.WordCount));
  if (bad)
    Refuse("EC private key is outside the valid range");
}

void BasePoint(TJPoint& G, const TCurve& C)
{
  G.X = C.Gx;
  G.Y = C.Gy;
  G.Z = C.One;
}

} // namespace

// Returns 04, x, y with both coordinates at full width, which makes 65, 97 or 133 bytes.
TBytes DerivePublicKey(int CurveIndex, TByteSpan PrivateKey)
{
  TScrubOnExit scrub;
  TCurve c;
  TWipe<TCurve> wc(c);
  LoadCurve(CurveIndex, c);
  PrepareField(c);
  TFe d, x, y;
  TWipe<TFe> wd(d), wx(x), wy(y);
  CheckPrivateKey(PrivateKey, c, d);
  TJPoint g, q;
  TWipe<TJPoint> wg(g), wq(q);
  BasePoint(g, c);
  ScalarMult(q, PrivateKey.data(), g, c);
  if (IsZeroMask(q.Z, c.WordCount))
    Refuse("EC public-key derivation produced the point at infinity");
  const TField32 f = FieldOf(c);
  ToAffine(x, y, q, f);
  FromMont(x, x, c.Modulus, c.MontConstant, c.WordCount);
  FromMont(y, y, c.Modulus, c.MontConstant, c.WordCount);
  TBytes out(1 + 2 * size_t(c.Size));
  out[0] = 0x04;
  StoreBE(out.data() + 1, x, c.Size);
  StoreBE(out.data() + 1 + c.Size, y, c.Size);
  return out;
}

TBytes EcdhSharedSecret(int CurveIndex, TByteSpan PrivateKey, TByteSpan PeerPublicKey)
{
  TScrubOnExit scrub;
  TCurve c;
  TWipe<TCurve> wc(c);
  LoadCurve(CurveIndex, c);
  PrepareField(c);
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
  // ToMont and the field operations need inputs below p, so the range test comes before the
  // conversion.
  if (!LessThan(peer.X, c.Modulus, n) || !LessThan(peer.Y, c.Modulus, n))
    Refuse("EC public key coordinates are outside the field");
  const TField32 f = FieldOf(c);
  ToMont(peer.X, peer.X, c.Modulus, n);
  ToMont(peer.Y, peer.Y, c.Modulus, n);
  peer.Z = c.One;
  // PointDouble and PointAdd never use b, so they would carry a pair that is off the curve along
  // on some other curve. The equation therefore has to be tested before ScalarMult.
  if (!OnCurveMask(peer.X, peer.Y, c, f))
    Refuse("EC public key is not on the selected curve");
  ScalarMult(s, PrivateKey.data(), peer, c);
  if (IsZeroMask(s.Z, n))
    Refuse("ECDH produced the point at infinity");
  ToAffine(x, y, s, f);
  FromMont(x, x, c.Modulus, c.MontConstant, n);
  // The secret is the bare x coordinate at full width with leading zeros kept; no hash or key
  // derivation is applied here.
  TBytes out(size_t(c.Size));
  StoreBE(out.data(), x, c.Size);
  return out;
}

namespace {

void AppendDerInteger(TBytes& Out, const uint8_t* Bytes, int Size)
{
  int start = 0;
  // Leading zeros go, but at least one byte stays, and a top bit that is set gets a zero in front
  // so the number stays positive. The bytes 00 00 80 become 02 02 00 80. One length byte is
  // enough, since the content is at most 67 bytes.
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

// Works in two fields: c for points modulo p and o for the equation s = (e + r d) / k modulo n.
// Each attempt draws a new nonce and starts again if it, r or s is unusable. The result is the DER
// form that VerifyDigest parses.
TBytes EcdsaSign(int CurveIndex, TByteSpan Digest, TByteSpan PrivateKey)
{
  TScrubOnExit scrub;
  TCurve c, o;
  TWipe<TCurve> wc(c), wo(o);
  LoadCurve(CurveIndex, c);
  PrepareField(c);
  MakeOrderField(c, o);
  TFe d, e, k, kM, kInv, x, y, r, rM, s, t;
  TWipe<TFe> w1(d), w2(e), w3(k), w4(kM), w5(kInv), w6(x), w7(y), w8(r), w9(rM), w10(s), w11(t);
  CheckPrivateKey(PrivateKey, c, d);
  const int n = c.WordCount;
  const int nBits = BitLengthOf(c.Order, n);

  // e: the leftmost bits of the digest, reduced once below n.
  {
    size_t count = std::min<size_t>(Digest.size(), size_t(c.Size));
    TSecureBytes buf(TBytes(Digest.begin(), Digest.begin() + std::ptrdiff_t(count)));
    LoadBE(e, buf.Bytes().data(), int(count));
    // Positive only when more bits were taken than n has: 66 digest bytes on the 521-bit curve
    // give 528 - 521 = 7.
    int shift = int(count) * 8 - nBits;
    if (shift > 0) {
      for (int i = 0; i < n; ++i)
        e.W[i] = (e.W[i] >> shift) | (i + 1 < kMaxWords && shift ? e.W[i + 1] << (32 - shift) : 0);
    }
    // After the shift e has no more bits than n, whose top bit is set, so e is below 2 n and one
    // subtraction brings it into range.
    uint32_t borrow = SubWords(t, e, c.Order, n);
    Select(e, t, e, MaskOf(borrow ^ 1), n);
  }
  const TField32 fo = FieldOf(o);
  // The key and the digest do not change between attempts, so they are converted to Montgomery
  // form modulo n once, ahead of the loop.
  ToMont(d, d, o.Modulus, n);
  ToMont(e, e, o.Modulus, n);

  TJPoint g, rp;
  TWipe<TJPoint> wg(g), wr(rp);
  BasePoint(g, c);
  const TField32 fp = FieldOf(c);
  TSecureBytes nonce(TBytes(size_t(c.Size)));
  uint8_t* kb = nonce.Bytes().data();
  // Clears the bits above the length of n: 0xFF >> 7 = 1 on the 521-bit curve, and 0xFF on the
  // others. Without it nearly every 66-byte draw would be too large.
  const uint8_t topMask = uint8_t(0xFF >> (c.Size * 8 - nBits));
  for (int attempt = 0; attempt < 128; ++attempt) {
    FillRandom(kb, c.Size);
    kb[0] &= topMask;
    LoadBE(k, kb, c.Size);
    // A nonce of zero or at least n is drawn again, not reduced, because reduction would make
    // small values more likely.
    if (IsZeroMask(k, n) || !LessThan(k, c.Order, n))
      continue;
    ScalarMult(rp, kb, g, c);
    // No test for infinity is needed: k lies between 1 and n - 1, and the base point has order n.
    ToAffine(x, y, rp, fp);
    FromMont(x, x, c.Modulus, c.MontConstant, n);
    uint32_t borrow = SubWords(t, x, c.Order, n);
    // The coordinate is below p and p is below 2 n, so one masked subtraction gives r modulo n.
    Select(r, t, x, MaskOf(borrow ^ 1), n);
    // With r = 0 the private key would drop out of the equation for s, so a new nonce is needed.
    if (IsZeroMask(r, n))
      continue;
    // s = k^-1 (e + r d) mod n
    ToMont(kM, k, o.Modulus, n);
    Invert(kInv, kM, fo);
    ToMont(rM, r, o.Modulus, n);
    fo.Mul(t, rM, d);
    fo.Add(t, t, e);
    fo.Mul(s, kInv, t);
    FromMont(s, s, o.Modulus, o.MontConstant, n);
    if (IsZeroMask(s, n))
      continue;
    TBytes rb(size_t(c.Size)), sb(size_t(c.Size));
    StoreBE(rb.data(), r, c.Size);
    StoreBE(sb.data(), s, c.Size);
    TBytes body;
    AppendDerInteger(body, rb.data(), c.Size);
    AppendDerInteger(body, sb.data(), c.Size);
    TBytes out{0x30};
    // Two integers of the 521-bit curve can take 68 bytes each, 136 together, which needs the 81
    // prefix. The 384-bit curve reaches at most 102 and keeps the short form.
    if (body.size() >= 128)
      out.push_back(0x81);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  Refuse("Unable to generate an ECDSA nonce");
}

// ---------------------------------------------------------------------------
// X25519: GF(2^255 - 19) in ten signed limbs of 26 and 25 bits.

namespace {

// The value is the sum of V[i] times 2 to the power kLimbOffset[i]. Limbs may be negative and the
// same number has many forms, so elements are comparable only after F25519Encode.
struct TF25519 {
  int32_t V[10];
};

constexpr int kLimbBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int kLimbOffset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

void F25519Carry(int64_t H[10])
{
  // Rounding carries in the order 0 4 1 5 2 6 3 7 4 8 9 0.
  static const int order[12] = {0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 9, 0};
  for (int idx : order) {
    const int bits = kLimbBits[idx];
    // Adding half a limb before the shift rounds to the nearest carry and leaves a remainder of
    // either sign. For a 25-bit limb, 33554431 gives a carry of 1 and leaves -1.
    const int64_t c = (H[idx] + (int64_t(1) << (bits - 1))) >> bits;
    H[idx] -= c * (int64_t(1) << bits);
    // A carry out of the last limb has weight 2^255, which is 19 modulo the prime, so it returns
    // to limb 0.
    if (idx == 9)
      H[0] += c * 19;
    else
      H[idx + 1] += c;
  }
}

void F25519From64(TF25519& R, int64_t H[10])
{
  F25519Carry(H);
  for (int i = 0; i < 10; ++i)
    R.V[i] = int32_t(H[i]);
}

// Neither this nor F25519Sub carries, so the limbs grow by about a bit. X25519 passes each sum or
// difference through a product or squaring, which carries, before adding to it again.
void F25519Add(TF25519& R, const TF25519& A, const TF25519& B)
{
  for (int i = 0; i < 10; ++i)
    R.V[i] = A.V[i] + B.V[i];
}

void F25519Sub(TF25519& R, const TF25519& A, const TF25519& B)
{
  for (int i = 0; i < 10; ++i)
    R.V[i] = A.V[i] - B.V[i];
}

void F25519Mul(TF25519& R, const TF25519& F, const TF25519& G)
{
  // Odd-by-odd limb products carry an extra factor of 2; products at or
  // above 2^255 fold back times 19. Fully unrolled, the choices are made at
  // compile time.
  int64_t g19[10], f2[10];
  for (int i = 0; i < 10; ++i) {
    g19[i] = 19 * int64_t(G.V[i]);
    f2[i] = 2 * int64_t(F.V[i]);
  }
  int64_t h[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      // Limbs 1 and 1 both stand at 2^26, so their product is at 2^52, while limb 2 starts at
      // 2^51: hence the factor 2. Limbs 5 and 5 meet at 2^256, twice 2^255, and get both factors,
      // 38 in all.
      const int64_t f = ((i & 1) && (j & 1)) ? f2[i] : int64_t(F.V[i]);
      const int64_t g = i + j >= 10 ? g19[j] : int64_t(G.V[j]);
      h[(i + j) % 10] += f * g;
    }
  }
  // R is written only now, from h, so it may be one of the inputs, as in the final product of
  // X25519.
  F25519From64(R, h);
}

void F25519Sqr(TF25519& R, const TF25519& F)
{
  int64_t h[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    // Diagonal term, then each cross product once, doubled.
    const int64_t fi = F.V[i];
    h[(2 * i) % 10] += fi * fi * ((i & 1) ? 2 : 1) * (2 * i >= 10 ? 19 : 1);
#pragma GCC unroll 10
    for (int j = i + 1; j < 10; ++j) {
      const int64_t factor = 2 * (((i & 1) && (j & 1)) ? 2 : 1) * (i + j >= 10 ? 19 : 1);
      // The factor, at most 2 * 2 * 19 = 76, is widened to 64 bits with the limb before the two
      // limbs are multiplied.
      h[(i + j) % 10] += fi * (int64_t(F.V[j]) * factor);
    }
  }
  F25519From64(R, h);
}

void F25519Mul121666(TF25519& R, const TF25519& F)
{
  int64_t h[10];
  for (int i = 0; i < 10; ++i)
    h[i] = int64_t(F.V[i]) * 121666;
  F25519From64(R, h);
}

// Squares at least once, so N must be 1 or more; the result is F raised to 2^N.
void F25519SqrN(TF25519& R, const TF25519& F, int N)
{
  F25519Sqr(R, F);
  for (int i = 1; i < N; ++i)
    F25519Sqr(R, R);
}

// Raises to p - 2 by a fixed chain of squarings and products, so the steps do not depend on Z. The
// last two lines give (2^250 - 1) * 32 + 11 = 2^255 - 21 as the exponent. Zero yields zero.
void F25519Invert(TF25519& Out, const TF25519& Z)
{
  TF25519 t0, t1, t2, t3;
  F25519Sqr(t0, Z);          // z^2
  F25519SqrN(t1, t0, 2);     // z^8
  F25519Mul(t1, Z, t1);      // z^9
  F25519Mul(t0, t0, t1);     // z^11
  F25519Sqr(t2, t0);         // z^22
  F25519Mul(t1, t1, t2);     // z^(2^5 - 1)
  F25519SqrN(t2, t1, 5);
  F25519Mul(t1, t2, t1);     // z^(2^10 - 1)
  F25519SqrN(t2, t1, 10);
  F25519Mul(t2, t2, t1);     // z^(2^20 - 1)
  F25519SqrN(t3, t2, 20);
  F25519Mul(t2, t3, t2);     // z^(2^40 - 1)
  F25519SqrN(t2, t2, 10);
  F25519Mul(t1, t2, t1);     // z^(2^50 - 1)
  F25519SqrN(t2, t1, 50);
  F25519Mul(t2, t2, t1);     // z^(2^100 - 1)
  F25519SqrN(t3, t2, 100);
  F25519Mul(t2, t3, t2);     // z^(2^200 - 1)
  F25519SqrN(t2, t2, 50);
  F25519Mul(t1, t2, t1);     // z^(2^250 - 1)
  F25519SqrN(t1, t1, 5);
  F25519Mul(Out, t1, t0);    // z^(2^255 - 21)
  for (TF25519* v : {&t0, &t1, &t2, &t3})
    Wipe(v, sizeof(TF25519));
}

void F25519CSwap(TF25519& A, TF25519& B, uint32_t Bit)
{
  // Bit must be 0 or 1: it becomes a mask of all zeros or all ones, and the XOR then changes
  // nothing or swaps both limbs.
  const int32_t mask = -int32_t(Bit);
  for (int i = 0; i < 10; ++i) {
    int32_t x = mask & (A.V[i] ^ B.V[i]);
    A.V[i] ^= x;
    B.V[i] ^= x;
  }
}

uint64_t Load3(const uint8_t* S)
{
  return uint64_t(S[0]) | uint64_t(S[1]) << 8 | uint64_t(S[2]) << 16;
}

uint64_t Load4(const uint8_t* S)
{
  return Load3(S) | uint64_t(S[3]) << 24;
}

void F25519Decode(TF25519& R, const uint8_t S[32])
{
  int64_t h[10];
  h[0] = int64_t(Load4(S));
  // Limb 1 starts at bit 26 but these bytes start at bit 32, so they are shifted up by 6; the
  // other shifts follow the same rule. Bits beyond a limb's width move on in the carries below.
  h[1] = int64_t(Load3(S + 4) << 6);
  h[2] = int64_t(Load3(S + 7) << 5);
  h[3] = int64_t(Load3(S + 10) << 3);
  h[4] = int64_t(Load3(S + 13) << 2);
  h[5] = int64_t(Load4(S + 16));
  h[6] = int64_t(Load3(S + 20) << 7);
  h[7] = int64_t(Load3(S + 23) << 5);
  h[8] = int64_t(Load3(S + 26) << 4);
  // The mask drops bit 255 of the input. Values from p up to 2^255 - 1 are not refused and count
  // as their residue modulo p.
  h[9] = int64_t((Load3(S + 29) & 0x7FFFFF) << 2);
  // Carry out of h9 first, then the odd limbs, then the even ones.
  static const int order[10] = {9, 1, 3, 5, 7, 0, 2, 4, 6, 8};
  for (int idx : order) {
    const int bits = kLimbBits[idx];
    const int64_t c = (h[idx] + (int64_t(1) << (bits - 1))) >> bits;
    h[idx] -= c * (int64_t(1) << bits);
    if (idx == 9)
      h[0] += c * 19;
    else
      h[idx + 1] += c;
  }
  for (int i = 0; i < 10; ++i)
    R.V[i] = int32_t(h[i]);
  Wipe(h, sizeof(h));
}

void F25519Encode(uint8_t Out[32], const TF25519& F)
{
  int64_t h[10];
  for (int i = 0; i < 10; ++i)
    h[i] = F.V[i];
  // q = 1 exactly when the value is at least p.
  int64_t q = (19 * h[9] + (int64_t(1) << 24)) >> 25;
  for (int i = 0; i < 10; ++i)
    q = (h[i] + q) >> kLimbBits[i];
  // Adding 19 q and dropping the carry out of limb 9, worth 2^255 q, subtracts q p in total. For
  // the value p itself, q is 1, the sum becomes exactly 2^255, and zero remains.
  h[0] += 19 * q;
  for (int i = 0; i < 10; ++i) {
    const int bits = kLimbBits[i];
    // This shift rounds down, unlike the earlier carries, so each limb ends up non-negative and
    // within its width. The OR operations below rely on that.
    const int64_t c = h[i] >> bits;
    h[i] -= c * (int64_t(1) << bits);
    if (i < 9)
      h[i + 1] += c;
  }
  uint64_t w[4] = {};
  for (int i = 0; i < 10; ++i) {
    const uint64_t v = uint64_t(h[i]);
    const int off = kLimbOffset[i];
    w[off / 64] |= v << (off % 64);
    // Limb 2 starts at bit 51 and is 26 bits wide, so its low 13 bits go into the first word and
    // its high 13 into the second.
    if (off % 64 + kLimbBits[i] > 64)
      w[off / 64 + 1] |= v >> (64 - off % 64);
  }
  for (int i = 0; i < 32; ++i)
    Out[i] = uint8_t(w[i / 8] >> (8 * (i % 8)));
  Wipe(h, sizeof(h));
  Wipe(w, sizeof(w));
}

} // namespace

// Montgomery ladder on x coordinates alone. The scalar and U are read in full before Out is
// written, so Out may share memory with either.
void X25519(uint8_t Out[32], const uint8_t Scalar[32], const uint8_t U[32])
{
  TScrubOnExit scrub;
  uint8_t e[32];
  std::memcpy(e, Scalar, 32);
  // Makes the scalar a multiple of 8, clears bit 255 and sets bit 254, so the ladder starts from
  // the same top bit for each scalar. The change is made on a copy.
  e[0] &= 0xF8;
  e[31] &= 0x7F;
  e[31] |= 0x40;
  TF25519 x1, x2, z2, x3, z3, a, aa, b, bb, ee, c, d, da, cb, t;
  F25519Decode(x1, U);
  std::memset(&x2, 0, sizeof(x2));
  // The pair x2 : z2 starts at infinity, 1 : 0, and x3 : z3 at the input point. Their difference
  // stays equal to the input point in each round, which is why x1 can serve in the formula for z3.
  x2.V[0] = 1;
  std::memset(&z2, 0, sizeof(z2));
  x3 = x1;
  std::memset(&z3, 0, sizeof(z3));
  z3.V[0] = 1;
  uint32_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint32_t bit = (e[pos / 8] >> (pos & 7)) & 1;
    // Swaps only when the bit differs from the previous one, which merges the swap back from one
    // round with the swap of the next. Two 1 bits in a row give swap = 0 the second time.
    swap ^= bit;
    F25519CSwap(x2, x3, swap);
    F25519CSwap(z2, z3, swap);
    swap = bit;
    F25519Add(a, x2, z2);
    F25519Sub(b, x2, z2);
    F25519Add(c, x3, z3);
    F25519Sub(d, x3, z3);
    F25519Mul(da, d, a);
    F25519Mul(cb, c, b);
    F25519Add(t, da, cb);
    F25519Sqr(x3, t);
    F25519Sub(t, da, cb);
    F25519Sqr(t, t);
    F25519Mul(z3, x1, t);
    F25519Sqr(aa, a);
    F25519Sqr(bb, b);
    F25519Mul(x2, aa, bb);
    F25519Sub(ee, aa, bb);
    // Since ee = aa - bb, the sum bb + 121666 ee formed here equals aa + 121665 ee.
    F25519Mul121666(t, ee);
    F25519Add(t, bb, t);
    F25519Mul(z2, ee, t);
  }
  // Settles the swap left pending by the last round; bit 0 was cleared at the start, so swap is 0
  // here.
  F25519CSwap(x2, x3, swap);
  F25519CSwap(z2, z3, swap);
  // The affine result is x2 / z2, and this is the ladder's only inversion.
  F25519Invert(t, z2);
  F25519Mul(t, x2, t);
  F25519Encode(Out, t);
  Wipe(e, sizeof(e));
  for (TF25519* v : {&x1, &x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &ee, &c, &d, &da, &cb, &t})
    Wipe(v, sizeof(TF25519));
}
