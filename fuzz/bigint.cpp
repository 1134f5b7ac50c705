// fuzz-deps: mrv_HestraCrypto mrv_Base
// The big integers behind signature checks on public data, on any pair of
// values: texts and bytes convert back to the value; sums, differences,
// products and shifts undo each other; division truncates toward zero with
// a remainder smaller than the divisor; residues, Barrett reduction, MulMod,
// ModPow and ModInverse agree with plain division.
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <cstdlib>

namespace {

void Expect(bool ok)
{
  if (!ok)
    std::abort();
}

TBigInteger Abs(const TBigInteger& v)
{
  return v.IsNegative() ? v.Negate() : v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 2 || size > 300)
    return 0;
  const uint8_t flags = data[0];
  const size_t split = std::min<size_t>(data[1], size - 2);
  const TByteSpan aBytes(data + 2, split), bBytes(data + 2 + split, size - 2 - split);
  TBigInteger a = TBigInteger::CreateFromBytes(aBytes);
  TBigInteger b = TBigInteger::CreateFromBytes(bBytes);
  Expect(!a.IsNegative() && !b.IsNegative());
  Expect(TBigInteger::CreateFromBytes(a.ToBytes()).Equals(a));
  if (flags & 1)
    a = a.Negate();
  if (flags & 2)
    b = b.Negate();
  const TBigInteger zero = TBigInteger::CreateFromInt64(0), one = TBigInteger::CreateFromInt64(1);

  for (const int32_t radix : {10, 16, 36})
    Expect(TBigInteger::CreateFromText(a.ToStringRadix(radix), radix).Equals(a));
  Expect(a.Add(b).Subtract(b).Equals(a));
  Expect(a.Subtract(b).Equals(b.Subtract(a).Negate()));
  Expect(a.Multiply(b).Equals(b.Multiply(a)));
  Expect(a.Multiply(b.Add(one)).Equals(a.Multiply(b).Add(a)));
  Expect(a.Equals(b) == (!a.GreaterThan(b) && !a.LessThan(b)));
  const int32_t shift = flags >> 2;
  if (!a.IsNegative()) {
    Expect(a.ShiftLeft(shift).ShiftRight(shift).Equals(a));
    Expect(a.ShiftLeft(shift).Equals(a.Multiply(one.ShiftLeft(shift))));
  }
  if (b.IsZero())
    return 0;

  const TBigInteger q = a.Divide(b);
  const TBigInteger r = a.Subtract(q.Multiply(b));
  Expect(Abs(r).LessThan(Abs(b)) && (r.IsZero() || r.IsNegative() == a.IsNegative()));
  const TBigInteger m = Abs(b);
  const TBigInteger res = a.Modulo(b);
  Expect(!res.IsNegative() && res.LessThan(m));
  Expect(res.Equals(r.IsNegative() ? r.Add(m) : r));

  TBigInteger modulus = TBigInteger::CreateCopy(m);
  modulus.PrepareBarrett();
  const TBigInteger x = Abs(a);
  Expect(x.BarrettReduce(modulus).Equals(x.Modulo(m)));
  Expect(x.Multiply(x).BarrettReduce(modulus).Equals(x.Multiply(x).Modulo(m)));
  Expect(x.MulMod(x, modulus).Equals(x.Multiply(x).Modulo(m)));

  const TBigInteger e = TBigInteger::CreateFromInt64(flags & 0x1F);
  TBigInteger power = one.Modulo(m);
  for (int i = 0; i < (flags & 0x1F); ++i)
    power = power.Multiply(x).Modulo(m);
  Expect(x.ModPow(e, b).Equals(power));

  try {
    const TBigInteger inv = a.ModInverse(b);
    Expect(!inv.IsNegative() && inv.LessThan(m));
    Expect(a.Multiply(inv).Modulo(m).Equals(one.Modulo(m)));
  } catch (const EHestraCryptoError&) {
    // Refused only when a and the modulus share a factor.
    TBigInteger g = m, h = Abs(a);
    while (!h.IsZero()) {
      TBigInteger t = g.Modulo(h);
      g = h;
      h = t;
    }
    Expect(!g.Equals(one));
  }
  return 0;
}
