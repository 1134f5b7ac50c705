// Big integers: the documented edge cases, refusals, and a seeded random
// comparison against Python's integers.
#include "CryptoLevels.h"
#include "Hestra/crypto/Hestra.Crypto.BigInteger.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace {

// Takes an optional leading minus, the same form that ToStringRadix(16) writes, so values can be
// compared as text.
TBigInteger Hex(const std::string& t)
{
  return TBigInteger::CreateFromText(t, 16);
}

TBigInteger Int(int64_t v)
{
  return TBigInteger::CreateFromInt64(v);
}

// Runs f and returns the code of the error it raises. When nothing is raised, the failure is
// recorded and seInternalError comes back, a code no case in the table expects. Exceptions of
// other types pass through to the test framework.
template <typename F> THestraCryptoErrorCode CodeOf(F f)
{
  try {
    f();
  } catch (const EHestraCryptoError& e) {
    return e.ErrorCode;
  }
  ADD_FAILURE() << "no EHestraCryptoError raised";
  return seInternalError;
}

} // namespace

TEST(BigInteger, ImportAndExport)
{
  // Bytes are read as an unsigned big-endian number, so a set top bit is part of the value and not
  // a sign.
  EXPECT_EQ(TBigInteger::CreateFromBytes(TBytes{0x80, 0, 0, 0}).ToString(), "2147483648");
  EXPECT_FALSE(TBigInteger::CreateFromBytes(TBytes{0x80, 0, 0, 0}).IsNegative());
  EXPECT_EQ(TBigInteger::CreateFromBytes(TBytes{}).ToString(), "0");
  EXPECT_EQ(TBigInteger::CreateFromText(" ff ", 16).ToString(), "255");
  EXPECT_EQ(Int(-255).ToStringRadix(16), "-FF");
  EXPECT_EQ(Int(0).ToStringRadix(16), "0");
  EXPECT_EQ(TBigInteger().ToString(), "0");
  // With true the 64 bits are taken as unsigned, so -1 becomes 2^64 - 1.
  EXPECT_EQ(TBigInteger::CreateFromInt64(-1, true).ToStringRadix(16), "FFFFFFFFFFFFFFFF");
  // z is digit 35, so the value is 35 * 36 + 35 = 1295.
  EXPECT_EQ(TBigInteger::CreateFromText("zz", 36).ToString(), "1295");
  // A count of -1 asks for as many bytes as the value needs, and zero still gives one byte. A
  // larger count pads with zeros on the left.
  EXPECT_EQ(Int(0).ToBytes(-1), TBytes{0});
  EXPECT_EQ(Int(0).ToBytes(3), (TBytes{0, 0, 0}));
  EXPECT_EQ(Int(0x1234).ToBytes(4), (TBytes{0, 0, 0x12, 0x34}));
  // Offset 1 and count 3 pick the bytes 2, 3, 4, which make 0x020304; the text drops the leading
  // zero.
  EXPECT_EQ(TBigInteger::CreateFromBytesRange(TBytes{1, 2, 3, 4, 5}, 1, 3).ToStringRadix(16), "20304");
  // Divide cuts toward zero, while Modulo is never negative. For negative values the two do not
  // fit together: -7 divided by 2 gives -3, but -7 modulo 2 gives 1, and -3 * 2 + 1 is not -7.
  EXPECT_EQ(Int(-7).Divide(Int(2)).ToString(), "-3");
  EXPECT_EQ(Int(-3).Modulo(Int(7)).ToString(), "4");
  // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse.
  EXPECT_EQ(Int(3).ModInverse(Int(7)).ToString(), "5");
  EXPECT_EQ(Int(5).ModPow(Int(0), Int(7)).ToString(), "1");
  EXPECT_EQ(Int(5).ModPow(Int(3), Int(1)).ToString(), "0");
  // Modulo 1 every result is 0, even for exponent 0, so the shortcut that x^0 is 1 must not come
  // before the reduction.
  EXPECT_EQ(Int(5).ModPow(Int(0), Int(1)).ToString(), "0");
  EXPECT_EQ(Int(0).BitLength(), 0);
  EXPECT_EQ(Int(1).BitLength(), 1);
  // 2^32 has 33 bits, the first value that does not fit into 32.
  EXPECT_EQ(Hex("100000000").BitLength(), 33);
  EXPECT_TRUE(Int(-5).LessThan(Int(0)));
  EXPECT_TRUE(Int(-5).LessThan(Int(-4)));
  EXPECT_TRUE(Hex("100000000").GreaterThan(Hex("FFFFFFFF")));
  EXPECT_TRUE(Int(0).IsZeroOrNegative());
  EXPECT_TRUE(TBigInteger().IsZeroOrNegative());
  EXPECT_TRUE(Int(7).Equals(TBigInteger::CreateFromBytes(TBytes{7})));
  EXPECT_FALSE(Int(7).Equals(nullptr));
}

TEST(BigInteger, RefusalsCarryTheirCodes)
{
  const TBytes four{1, 2, 3, 4};
  // Many cases sit one step outside the valid range: offset 2 plus count 3 in four bytes, radix
  // 37, a five-byte value asked for in 4 bytes. 14 is 0 modulo 7, and 3 shares a factor with 15,
  // so neither has an inverse. A negative base reports the same code as a negative exponent. The
  // two "without cache" cases use a modulus on which PrepareBarrett was never called.
  struct {
    const char* what;
    std::function<void()> f;
    THestraCryptoErrorCode code;
  } cases[] = {
      {"range past the end", [&] { TBigInteger::CreateFromBytesRange(four, 2, 3); }, seInvalidInputArgs},
      {"negative offset", [&] { TBigInteger::CreateFromBytesRange(four, -1, 1); }, seInvalidInputArgs},
      {"empty text", [] { TBigInteger::CreateFromText("  ", 10); }, seInvalidInputArgs},
      {"lone minus", [] { TBigInteger::CreateFromText("-", 10); }, seInvalidInputArgs},
      {"minus zero", [] { TBigInteger::CreateFromText("-0", 10); }, seNegativeUnderflow},
      {"plus sign", [] { TBigInteger::CreateFromText("+5", 10); }, seInvalidInputArgs},
      {"digit above radix", [] { TBigInteger::CreateFromText("G", 16); }, seInvalidInputArgs},
      {"radix 37", [] { TBigInteger::CreateFromText("1", 37); }, seInvalidIntegerRadix},
      {"radix 1 export", [] { Int(1).ToStringRadix(1); }, seInvalidIntegerRadix},
      {"bytes count 0", [] { Int(1).ToBytes(0); }, seInvalidInputArgs},
      {"bytes too short", [] { Hex("100000000").ToBytes(4); }, seInvalidInputArgs},
      {"bytes of negative", [] { Int(-1).ToBytes(-1); }, seNegativeUnderflow},
      {"bit length of negative", [] { Int(-1).BitLength(); }, seNegativeUnderflow},
      {"inverse of 0", [] { Int(0).ModInverse(Int(7)); }, seValueHasNoInverse},
      {"inverse of 14 mod 7", [] { Int(14).ModInverse(Int(7)); }, seValueHasNoInverse},
      {"inverse of 3 mod 15", [] { Int(3).ModInverse(Int(15)); }, seValueHasNoInverse},
      {"negative base", [] { Int(-2).ModPow(Int(3), Int(7)); }, seNegativeExponent},
      {"negative exponent", [] { Int(2).ModPow(Int(-3), Int(7)); }, seNegativeExponent},
      {"reduce without cache", [] { Int(9).BarrettReduce(Int(7)); }, seInvalidInputArgs},
      {"mulmod without cache", [] { Int(9).MulMod(Int(2), Int(7)); }, seInvalidInputArgs},
      // Zero divisors and moduli are refused rather than crashing or looping.
      {"divide by zero", [] { Int(9).Divide(Int(0)); }, seInvalidInputArgs},
      {"modulo zero", [] { Int(9).Modulo(Int(0)); }, seInvalidInputArgs},
      {"modulo empty", [] { Int(9).Modulo(TBigInteger()); }, seInvalidInputArgs},
      {"inverse modulo zero", [] { Int(3).ModInverse(Int(0)); }, seInvalidInputArgs},
      {"power modulo zero", [] { Int(3).ModPow(Int(2), Int(0)); }, seInvalidInputArgs},
      {"Barrett of zero", [] { Int(0).PrepareBarrett(); }, seInvalidInputArgs},
  };
  for (auto& c : cases)
    EXPECT_EQ(CodeOf(c.f), c.code) << c.what;
}

TEST(BigInteger, BarrettStaysBelowTheModulus)
{
  // Inputs up to and past b^(2k), including the value just below it.
  for (const char* mod :
       {"FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF", "80000000", "1FFFFFFFF"}) {
    TBigInteger m = Hex(mod);
    m.PrepareBarrett();
    // Preparing a modulus that is already prepared must leave its results correct.
    m.PrepareBarrett();
    const int k = m.Length();
    // With 32-bit words b is 2^32, so b^(2k) is a shift by 64 * k bits. The one-word modulus
    // 80000000 gives 2^64.
    TBigInteger b2k = Int(1).ShiftLeft(64 * k);
    // m must reduce to 0 and m - 1 to itself. m * m - 1 lies above any product of two reduced
    // operands, the largest of which is (m - 1)^2.
    for (const TBigInteger& x : {b2k.Subtract(Int(1)), b2k.Subtract(m), b2k, b2k.Add(Int(12345)), m, m.Subtract(Int(1)),
                                 Int(0), m.Multiply(m).Subtract(Int(1))}) {
      TBigInteger r = x.BarrettReduce(m);
      EXPECT_TRUE(r.LessThan(m)) << mod << " " << x.ToStringRadix(16);
      EXPECT_TRUE(r.Equals(x.Modulo(m))) << mod << " " << x.ToStringRadix(16);
    }
  }
}

TEST(BigInteger, SharedModulusAcrossThreads)
{
  const TBigInteger m =
      Hex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973");
  const TBigInteger a = Hex("1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF1234567890ABCDEF");
  // Computed through Multiply and Modulo before any thread runs, so it does not depend on the
  // Barrett values the threads prepare.
  const TBigInteger expect = a.Multiply(a).Modulo(m);
  std::vector<std::thread> threads;
  // The threads only count mismatches, and the one expectation is checked after all of them have
  // been joined.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // All threads share m and may prepare it at the same moment. Each one prepares before its
      // first MulMod, since a modulus without the cache is refused.
      m.PrepareBarrett();
      for (int i = 0; i < 200; ++i)
        if (!a.MulMod(a, m).Equals(expect))
          ++bad;
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Seeded random operands of many sizes (word boundaries, negatives), each
// operation's expected result computed by Python.
TEST(BigInteger, AgreesWithPythonIntegers)
{
  // Running an empty program shows that the interpreter starts at all, before its output is relied
  // on.
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", ""}) == 0, "Debian's python3");
  // Each printed line holds an operation, its operands and the result in upper-case hex. The seed
  // is fixed, so every run sees the same values. Python's // rounds down, so the quotient is taken
  // from the absolute values and given its sign afterwards, to match a Divide that cuts toward
  // zero. The remainder uses abs(b), which keeps it non-negative like Modulo.
  const char* script = R"PY(
import random
rnd = random.Random(20261221)
def h(v): return ('-' if v < 0 else '') + format(abs(v), 'X')
def val():
    kind = rnd.randrange(6)
    bits = rnd.choice([1, 8, 31, 32, 33, 63, 64, 65, 95, 96, 127, 128, 129, 255, 256, 257, 521, 1024, 2048])
    if kind == 0: v = (1 << bits) - 1
    elif kind == 1: v = 1 << bits
    elif kind == 2: v = (1 << bits) + rnd.randrange(3)
    else: v = rnd.getrandbits(bits)
    return -v if rnd.randrange(4) == 0 else v
for _ in range(600):
    a, b = val(), val()
    print('dec', h(a), str(a), '-')
    print('add', h(a), h(b), h(a + b))
    print('sub', h(a), h(b), h(a - b))
    print('mul', h(a), h(b), h(a * b))
    if b != 0:
        q = abs(a) // abs(b)
        if (a < 0) != (b < 0): q = -q
        print('div', h(a), h(b), h(q))
        print('mod', h(a), h(b), h(a % abs(b)))
    n = rnd.randrange(300)
    print('shl', h(abs(a)), h(n), h(abs(a) << n))
    print('shr', h(a), h(n), h(a >> n))
for _ in range(300):
    a, e, m = abs(val()), abs(val()) % (1 << rnd.choice([1, 8, 64, 300])), val()
    if m == 0: continue
    print('pow', h(a), h(e), h(m), h(pow(a, e, abs(m))))
    try:
        print('inv', h(a), h(m), h(pow(a, -1, abs(m))))
    except ValueError:
        print('inv', h(a), h(m), 'none')
)PY";
  std::string out;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script}, &out), 0);
  std::istringstream in(out);
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string op, x, y, z, w;
    // Lines have four fields, and "dec" fills the last with a dash. Only "pow" has a fifth, which
    // its own branch reads.
    ls >> op >> x >> y >> z;
    // For "dec" y is decimal text, but decimal digits are valid hex too, so b parses without error
    // and is simply not used.
    TBigInteger a = Hex(x), b = Hex(y);
    std::string got;
    if (op == "dec") {
      // Decimal text both ways.
      EXPECT_EQ(a.ToString(), y) << line;
      EXPECT_TRUE(TBigInteger::CreateFromText(y, 10).Equals(a)) << line;
      continue;
    }
    // Shift counts are printed in hex like the other operands and stay below 300. Only shr gets
    // negative values; Python rounds those down, so -1 shifted right stays -1 and ShiftRight has
    // to agree.
    if (op == "add")
      got = a.Add(b).ToStringRadix(16);
    else if (op == "sub")
      got = a.Subtract(b).ToStringRadix(16);
    else if (op == "mul")
      got = a.Multiply(b).ToStringRadix(16);
    else if (op == "div")
      got = a.Divide(b).ToStringRadix(16);
    else if (op == "mod")
      got = a.Modulo(b).ToStringRadix(16);
    else if (op == "shl")
      got = a.ShiftLeft(int32_t(std::stol(y, nullptr, 16))).ToStringRadix(16);
    else if (op == "shr")
      got = a.ShiftRight(int32_t(std::stol(y, nullptr, 16))).ToStringRadix(16);
    else if (op == "pow") {
      // Here z is the modulus and w the expected result, which then moves into z for the common
      // comparison below. The modulus may be negative; Python was given its absolute value, so
      // ModPow must ignore the sign.
      ls >> w;
      got = a.ModPow(b, Hex(z)).ToStringRadix(16);
      z = w;
    } else if (op == "inv") {
      try {
        got = a.ModInverse(b).ToStringRadix(16);
      } catch (const EHestraCryptoError& e) {
        // A refusal counts as the script's "none" only with this code, so a failure for another
        // reason is still reported.
        EXPECT_EQ(e.ErrorCode, seValueHasNoInverse) << line;
        got = "none";
      }
    }
    EXPECT_EQ(got, z) << line;
    ++checked;
  }
  // Empty output would skip the loop and let the test pass without comparing anything.
  EXPECT_GT(checked, 0);
}

// Moduli of 2048, 3072 and 4096 bits take the fixed-width Montgomery path;
// on every routine level it gives Python's results, at the edges of the
// modulus widths, bases and exponents alike.
TEST(BigInteger, WideModPowAgreesWithPythonOnEveryLevel)
{
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", ""}) == 0, "Debian's python3");
  // All moduli are odd, as Montgomery arithmetic requires. They include all-ones values and ones
  // just long enough for their word count: (1 << 1985) + 1 has 1986 bits and still needs 32 words
  // of 64 bits. Bases reach m and beyond, so they must be reduced first. mods[2::7] picks 2^bits -
  // 3 of each width for exponents as long as the modulus or slightly longer. The last part
  // searches until it has three add-back cases for each width.
  const char* script = R"PY(
import random
rnd = random.Random(20260407)
def h(v): return format(v, 'X')
mods = []
for bits in (2048, 3072, 4096):
    mods += [(1 << bits) - 1, (1 << (bits - 1)) + 1, (1 << bits) - 3, (1 << (bits - 63)) + 5]
    mods += [rnd.getrandbits(bits) | (1 << (bits - 1)) | 1 for _ in range(3)]
mods += [rnd.getrandbits(2047) | (1 << 2046) | 1, (1 << 1985) + 1]
for m in mods:
    k = m.bit_length()
    for e in (0, 1, 2, 3, 65537, (1 << 32) - 1, 1 << 32, (1 << 33) + 1, 1 << 20, rnd.getrandbits(200) | 1):
        for a in (0, 1, 2, m - 1, m, 2 * m + 5, rnd.randrange(m), rnd.getrandbits(k + 40)):
            if rnd.randrange(4) == 0 or e in (3, 65537):
                print(h(a), h(e), h(m), h(pow(a, e, m)))
for m in mods[2::7]:
    a, k = rnd.randrange(m), m.bit_length()
    e = rnd.getrandbits(k + 7) if rnd.randrange(2) else rnd.getrandbits(k)
    print(h(a), h(e), h(m), h(pow(a, e, m)))
# Bases and moduli of 0, all-ones and top-bit words, chosen where long
# division of a * 2^(64 n) by m on 64-bit words (Knuth's algorithm D) needs
# its rare step, a quotient estimate one too large and the divisor added
# back.
B = 1 << 64
def adds_back(a, m, n):
    s = 64 * n - m.bit_length()
    v, u = m << s, (a << (64 * n)) << s
    vt, vn = v >> (64 * n - 64), (v >> (64 * n - 128)) % B
    for j in range(n, -1, -1):
        word = lambda i: (u >> (64 * i)) % B
        q, r = divmod(word(j + n) * B + word(j + n - 1), vt)
        while q >= B or q * vn > r * B + word(j + n - 2):
            q, r = q - 1, r + vt
            if r >= B: break
        part = (u >> (64 * j)) % (1 << (64 * n + 64))
        if part < q * v: return True
        u += ((part - q * v) - part) << (64 * j)
    return False
for n in (32, 48, 64):
    found = 0
    while found < 3:
        pick = lambda: [rnd.choice([0, B - 1, 1 << 63, (1 << 63) - 1, 1, rnd.getrandbits(64)]) for _ in range(n)]
        m = sum(w << (64 * i) for i, w in enumerate(pick())) | 1 | (1 << (64 * n - 1 - rnd.randrange(3)))
        a = sum(w << (64 * i) for i, w in enumerate(pick())) % m
        if adds_back(a, m, n):
            found += 1
            print(h(a), h(65537), h(m), h(pow(a, 65537, m)))
)PY";
  std::string out;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script}, &out), 0);
  // Operands are parsed once and kept, so every level computes the same cases without running
  // Python again.
  struct TCase {
    TBigInteger A, E, M;
    std::string Expect;
  };
  std::vector<TCase> cases;
  std::istringstream in(out);
  std::string a, e, m, r;
  while (in >> a >> e >> m >> r)
    cases.push_back({Hex(a), Hex(e), Hex(m), r});
  // The 23 moduli with exponents 3 and 65537 and eight bases alone give 368 lines, so a smaller
  // count than 200 means the output was cut short or misread.
  ASSERT_GT(cases.size(), 200u);
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    // ASSERT stops at the first mismatch; the message names the level and all three operands,
    // enough to repeat that one case.
    for (const TCase& c : cases)
      ASSERT_EQ(c.A.ModPow(c.E, c.M).ToStringRadix(16), c.Expect)
          << level.Name << ": " << c.A.ToStringRadix(16) << " ^ " << c.E.ToStringRadix(16) << " mod "
          << c.M.ToStringRadix(16);
  }
}
