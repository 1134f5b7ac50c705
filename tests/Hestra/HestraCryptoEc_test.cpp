// Elliptic curves: NIST CAVP vectors, RFC 7748, and cross-checks with
// python3-cryptography and openssl run as oracles.
#include "Base/Base.Text.h"
#include "CryptoLevels.h"
#include "Hestra/crypto/Hestra.Crypto.EcCryptography.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Hash.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// File names are appended to this directly, so the trailing slash has to stay.
const char* kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/";

// Reads hex text as a big-endian number. White space is dropped first, then an odd digit count
// gets a leading zero, so "1ff" becomes 01 FF and not 1F 0F. Empty text gives an empty array.
TBytes Unhex(const std::string& t)
{
  TBytes out;
  std::string s;
  for (char c : t)
    if (!isspace(uint8_t(c)))
      s += c;
  if (s.size() % 2)
    s = "0" + s;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(TByteSpan b)
{
  return BytesToLowerHex(b);
}

// Fits a big-endian number to n bytes without changing its value: zeros are added in front or
// leading zeros are taken off. A number that needs more than n bytes keeps its length, so Pad({0,
// 0, 5}, 1) is {5} but Pad({1, 5}, 1) stays {1, 5}. An empty array becomes n zeros.
TBytes Pad(TBytes b, size_t n)
{
  while (b.size() < n)
    b.insert(b.begin(), 0);
  while (b.size() > n && b[0] == 0)
    b.erase(b.begin());
  return b;
}

TBytes Cat(std::initializer_list<TBytes> parts)
{
  TBytes r;
  for (auto& p : parts)
    r.insert(r.end(), p.begin(), p.end());
  return r;
}

// One record of a CAVP response file, with the section header in force.
struct TRecord {
  // The header line whole, brackets included; the tests compare against that form.
  std::string Section;
  // Values by field name, as text. Looking up an absent name with [] adds an empty string, which
  // Unhex turns into no bytes and Pad into zeros, so test with count() where absence matters.
  std::map<std::string, std::string> F;
  // Line number of the record's first field, used in failure messages.
  int Line = 0;
};

// A record ends where a field name repeats or a new section starts.
std::vector<TRecord> ReadRecords(const std::string& Path)
{
  // A file that can't be opened reads as no lines and gives an empty list, so callers have to
  // check that they got records before they trust a loop over them.
  std::vector<TRecord> out;
  std::ifstream in(Path);
  std::string line, section;
  TRecord cur;
  int n = 0;
  // Stores the current record if it has fields and starts a fresh one under the section still in
  // force. Without the emptiness check, two headers in a row would store a record with no fields.
  auto flush = [&] {
    if (!cur.F.empty())
      out.push_back(cur);
    cur = TRecord{section, {}, n};
  };
  while (std::getline(in, line)) {
    ++n;
    // getline leaves the carriage return of a CRLF line in place; it would otherwise end up in
    // values and keep section names from matching.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      // The flush comes before the section changes, because the fields gathered so far belong to
      // the old header.
      flush();
      section = line;
      // The flush has just given the new record the old section name, so it is replaced here.
      cur.Section = section;
      continue;
    }
    auto eq = line.find(" = ");
    if (eq == std::string::npos)
      continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    // A blank line doesn't end a record; a second "Msg", say, does. This has to run before the
    // assignment below, which would otherwise overwrite the finished record's value.
    if (cur.F.count(k))
      flush();
    if (cur.F.empty())
      cur.Line = n;
    cur.F[k] = v;
  }
  // Nothing follows the last record to push it out, so it is stored here.
  flush();
  return out;
}

// Ties together the two numberings of one curve. Index goes to DerivePublicKey, EcdhSharedSecret
// and EcdsaSign; Kind goes to NistCurveParameters and the big-integer classes. Kind is Index + 1
// here, so a mix-up picks a neighbouring curve instead of failing at once.
struct TNist {
  const char* Name;
  int Index;    // fixed-width curve index
  uint8_t Kind; // big-integer parameter kind
  // Bytes in one coordinate or private key. P-521 needs 66, since 521 bits are 65 whole bytes and
  // one bit more.
  size_t Size;
};
const TNist kCurves[] = {{"P-256", 0, 1, 32}, {"P-384", 1, 2, 48}, {"P-521", 2, 3, 66}};

// Builds the big-integer curve for a Kind. Ownership moves from the base-class pointer to the
// derived one, and the static_cast is unchecked: it relies on CreateFromParams making a
// THestraCryptoECCryptographyBI.
std::unique_ptr<THestraCryptoECCryptographyBI> Curve(uint8_t Kind)
{
  auto c = THestraCryptoECCryptographyFp::CreateFromParams(NistCurveParameters(Kind));
  return std::unique_ptr<THestraCryptoECCryptographyBI>(static_cast<THestraCryptoECCryptographyBI*>(c.release()));
}

// Decodes a whole key array, with the same unchecked cast to the big-integer point class. The
// errors DecodePoint raises for a malformed key pass through to the caller.
std::unique_ptr<THestraCryptoECPointBI> Decode(THestraCryptoECCryptographyBI& C, const TBytes& Key)
{
  auto p = C.DecodePoint(Key, 0, int32_t(Key.size()));
  return std::unique_ptr<THestraCryptoECPointBI>(static_cast<THestraCryptoECPointBI*>(p.release()));
}

// Checks a signature with the big-integer code. A bad signature answers false, while a public key
// that doesn't decode raises, so callers that feed in bad keys have to catch EHestraCryptoError.
// Digest is the finished hash, not the message.
bool Verify(uint8_t Kind, const TBytes& Digest, const TBytes& Sig, const TBytes& Key)
{
  auto c = Curve(Kind);
  auto q = Decode(*c, Key);
  return c->VerifyDigest(Digest, Sig, q.get());
}

// Returns the text of the library error that f raises. Other exception types aren't caught and
// fail the test by themselves; the placeholder text makes a missing error show up in the
// comparison.
template <typename F> std::string MessageOf(F f)
{
  try {
    f();
  } catch (const EHestraCryptoError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Like MessageOf, but for the error code. When nothing is raised the failure is recorded here, so
// the returned code only serves to let the test go on.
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

// The digest of a CAVP section's hash ("sha1", "sha224", ... "sha512").
TBytes Digest(const std::string& Alg, const TBytes& Data)
{
  // Names outside the first four fall through to SHA-512, so a new hash needs its own branch here.
  std::unique_ptr<THashAlgorithm> h;
  if (Alg == "sha1")
    h = std::make_unique<THash_SHA1>();
  else if (Alg == "sha224")
    h = std::make_unique<THash_SHA2_224>();
  else if (Alg == "sha256")
    h = std::make_unique<THash_SHA2_256>();
  else if (Alg == "sha384")
    h = std::make_unique<THash_SHA2_384>();
  else
    h = std::make_unique<THash_SHA2_512>();
  return h->ComputeHash(Data);
}

// Importing the package is the real check: an interpreter without it exits with a non-zero status.
bool HavePython()
{
  return mrvtest::Run({mrvtest::Python(), "-c", "import cryptography"}) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Verification over big integers

TEST(EcCryptography, CavpSigVer)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    const std::string path = std::string(kVectors) + "ECDSA/FIPS_186-3/SigVer.rsp";
    MRV_REQUIRE(!mrvtest::ReadFile(path).empty(), "python3-cryptography-vectors");
    struct TCase {
      const TNist* C;
      TRecord R;
    };
    // Runs in step with toHash: entry i of both comes from the same record, and digests[i] below
    // relies on that. Push to both or to neither.
    std::vector<TCase> cases;
    std::vector<std::pair<std::string, TBytes>> toHash;
    for (auto& r : ReadRecords(path)) {
      for (auto& c : kCurves) {
        // For "[P-256,SHA-224]" the prefix has 11 characters, and the 15 - 11 - 1 = 3 after it,
        // without the closing bracket, are "224", which gives "sha224". Sections of curves not in
        // kCurves match no prefix and are left out.
        std::string prefix = std::string("[") + c.Name + ",SHA-";
        if (r.Section.rfind(prefix, 0) == 0 && r.F.count("Msg")) {
          std::string alg = "sha" + r.Section.substr(prefix.size(), r.Section.size() - prefix.size() - 1);
          cases.push_back({&c, r});
          toHash.push_back({alg, Unhex(r.F["Msg"])});
        }
      }
    }
    // Without this, a header format that no longer matches would leave the loop below with nothing
    // to check and the test would still pass.
    ASSERT_FALSE(cases.empty());
    std::vector<TBytes> digests;
    for (auto& [alg, msg] : toHash)
      digests.push_back(Digest(alg, msg));
    for (size_t i = 0; i < cases.size(); ++i) {
      auto& [c, r] = cases[i];
      // An uncompressed point: 04, then x and y at full width. Padding matters because a
      // coordinate written without its leading zeros would shift everything after it.
      TBytes key = Cat({{0x04}, Pad(Unhex(r.F["Qx"]), c->Size), Pad(Unhex(r.F["Qy"]), c->Size)});
      // The signature as DER, from the published r and s.
      auto derInt = [](TBytes v) {
        // Cuts the number to its shortest form but leaves one byte for zero. DER integers are
        // signed, so a top byte of 0x80 or more then gets a zero in front: 00 00 9A becomes 9A and
        // is written 02 02 00 9A.
        v = Pad(v, 1);
        if (v[0] & 0x80)
          v.insert(v.begin(), 0);
        TBytes h{0x02, uint8_t(v.size())};
        return Cat({h, v});
      };
      TBytes body = Cat({derInt(Unhex(r.F["R"])), derInt(Unhex(r.F["S"]))});
      // DER puts lengths below 128 in one byte and needs 81 in front of larger ones. Only P-521
      // gets there: two 66-byte integers with their headers make 2 * 68 = 136 bytes, so the
      // signature starts 30 81 88.
      TBytes sig = body.size() >= 128 ? Cat({{0x30, 0x81, uint8_t(body.size())}, body})
                                      : Cat({{0x30, uint8_t(body.size())}, body});
      // The result starts with P or F and may carry a reason after it, so only the first letter
      // counts.
      const bool expect = r.F["Result"].rfind("P", 0) == 0;
      bool got;
      try {
        got = Verify(c->Kind, digests[i], sig, key);
      } catch (const EHestraCryptoError& e) {
        // A public key off the curve is refused while decoding.
        EXPECT_EQ(e.ErrorCode, seInvalidEcPointFormat) << "line " << r.Line;
        // Counting the refusal as "not verified" lets the comparison below still fail if a key
        // from a passing record is refused.
        got = false;
      }
      EXPECT_EQ(got, expect) << r.Section << " line " << r.Line << " " << r.F["Result"];
    }
  }
}

TEST(EcCryptography, DecodeAndEncodePoints)
{
  auto c = Curve(1);
  const TNist& n = kCurves[0];
  // The private key 1 gives the base point itself, so g is G in its 65-byte encoding.
  TBytes g = DerivePublicKey(0, Pad(TBytes{1}, n.Size));
  // A single zero byte is the encoding of the point at infinity. It decodes to Z = 0 and has to
  // encode back to the same byte.
  auto inf = Decode(*c, TBytes{0});
  EXPECT_TRUE(inf->Z->IsZero());
  EXPECT_EQ(c->EncodePoint(inf.get()), TBytes{0});
  auto gp = Decode(*c, g);
  EXPECT_EQ(c->EncodePoint(gp.get()), g);
  EXPECT_EQ(g.size(), 65u);

  TBytes compressed = g;
  compressed[0] = 0x02;
  TBytes compressed3 = g;
  compressed3[0] = 0x03;
  TBytes shortKey(g.begin(), g.begin() + 64);
  // The x coordinate is the field prime itself, one past the largest allowed value; y is kept from
  // G.
  TBytes xIsP = Cat({{0x04}, Unhex(NistCurveParameters(1).P), TBytes(g.begin() + 33, g.end())});
  TBytes offCurve = g;
  offCurve[64] ^= 1;
  // The point (0, 0) is well formed but not on the curve, because the curve's constant term isn't
  // zero.
  TBytes zeros(65, 0);
  zeros[0] = 0x04;
  for (const TBytes* k : {&compressed, &compressed3, &shortKey, &xIsP, &offCurve, &zeros})
    EXPECT_EQ(CodeOf([&] { Decode(*c, *k); }), seInvalidEcPointFormat) << ToHex(*k);
  // The array has 65 bytes, so 65 bytes from offset 1 run one past its end. This and the negative
  // offset below have to be refused as a format error, not read.
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(g, 1, 65); }), seInvalidEcPointFormat);
  EXPECT_EQ(CodeOf([&] { c->DecodePoint(g, -1, 2); }), seInvalidEcPointFormat);
}

TEST(EcCryptography, MultiplyPoint)
{
  for (auto& n : kCurves) {
    auto c = Curve(n.Kind);
    TBigInteger order = *c->N;
    TBigInteger zero = TBigInteger::CreateFromInt64(0);
    // A product at infinity is reported as an error and not returned as a point. Multiplying by
    // the order n further down takes the same way out.
    EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(c->G.get(), &zero); }), sePointAtInfinity);
    TBigInteger one = TBigInteger::CreateFromInt64(1);
    EXPECT_TRUE(c->MultiplyPoint(c->G.get(), &one)->IsEqual(c->G.get()));
    // (n - 1)G = nG - G = -G, so the largest valid scalar has a result that can be checked by
    // negating G.
    TBigInteger nm1 = order.Subtract(one);
    auto neg = c->MultiplyPoint(c->G.get(), &nm1);
    THestraCryptoECPointBI expect;
    expect.Assign(c->G.get());
    // NegatePoint changes its argument, which is why it works on a copy of G.
    c->NegatePoint(expect);
    EXPECT_TRUE(neg->IsEqual(&expect)) << n.Name;
    EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(c->G.get(), &order); }), sePointAtInfinity);
    // Agrees with the fixed-width code for a scalar of every curve size.
    TBytes k(n.Size, 0xA5);
    // A leading 01 keeps the scalar below the order on all three curves; P-521's order itself
    // starts with 01 FF, so A5 there would be too large for the fixed-width code.
    k[0] = 0x01;
    TBigInteger kb = TBigInteger::CreateFromBytes(k);
    EXPECT_EQ(c->EncodePoint(c->MultiplyPoint(c->G.get(), &kb).get()), DerivePublicKey(n.Index, k)) << n.Name;
    THestraCryptoECPointBI jac;
    jac.Assign(c->G.get());
    // Z = 2 makes this a point in projective form. MultiplyPoint takes only points with Z = 1 and
    // has to refuse it, even with the harmless scalar one.
    jac.Z = std::make_unique<TBigInteger>(TBigInteger::CreateFromInt64(2));
    EXPECT_EQ(CodeOf([&] { c->MultiplyPoint(&jac, &one); }), seInvalidInputArgs);
  }
  auto c = Curve(1);
  EXPECT_EQ(MessageOf([&] {
              TBytes a, b;
              c->GenerateKeyPair(a, b, nullptr);
            }),
            "Use the Hestra.Crypto facade to generate NIST EC keys");
  EXPECT_EQ(CodeOf([] { THestraCryptoECCryptographyFp().Prepare(); }), seEcNotInitialized);
  // The null point shows the order of the checks: the missing curve has to be reported before the
  // point is looked at.
  EXPECT_EQ(MessageOf([] { THestraCryptoECCryptographyFp().IsOnCurve(nullptr); }), "The EC curve is not initialized");
  // Assigning across classes is refused with the conversion error.
  struct TOtherPoint : THestraCryptoCustomECPoint {
    void Assign(const THestraCryptoCustomECPoint*) override {}
    bool IsEqual(const THestraCryptoCustomECPoint*) const override { return false; }
    // The expected message quotes this name as the source class.
    std::string ClassName() const override { return "TOtherPoint"; }
  } other;
  THestraCryptoECPointBI pt;
  try {
    pt.Assign(&other);
    ADD_FAILURE() << "assigned a foreign point";
  } catch (const HestraCrypto::EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign TOtherPoint to THestraCryptoECPointBI");
  }
  auto copy = THestraCryptoECCryptographyFp::Create();
  copy->Assign(c.get());
  EXPECT_TRUE(copy->IsEqual(c.get()));
  EXPECT_FALSE(Curve(2)->IsEqual(c.get()));
}

// A signature whose check lands on the point at infinity, or that is not
// strict DER, answers False without raising.
TEST(EcCryptography, VerifyRefusesBadSignaturesQuietly)
{
  const TNist& n = kCurves[0];
  TBytes d1 = Pad(TBytes{1}, n.Size);
  TBytes pub = DerivePublicKey(0, d1); // the key is G itself
  TBytes digest(32, 0x5C);
  TBytes sig = EcdsaSign(0, digest, d1);
  ASSERT_TRUE(Verify(1, digest, sig, pub));
  TBytes flipped = digest;
  flipped[31] ^= 1;
  EXPECT_FALSE(Verify(1, flipped, sig, pub));

  const std::string nHex = NistCurveParameters(1).N;
  TBytes nb = Unhex(nHex);
  // Wraps the bytes as given, with a one-byte length, so bodies have to stay below 128 bytes.
  // Neither this nor integer() corrects its content, which is what lets the table below hold
  // malformed encodings.
  auto seq = [](TBytes body) { return Cat({{0x30, uint8_t(body.size())}, body}); };
  auto integer = [](TBytes v) { return Cat({{0x02, uint8_t(v.size())}, v}); };
  // The order's top bit is set, so as a positive DER integer it needs the zero in front. Without
  // it, the "r = n" case would be refused as negative and never reach the range check.
  TBytes nPad = Cat({{0x00}, nb});
  TBytes one{1};
  // Skips the tag and a one-byte length. That holds for P-256, where two integers of at most 33
  // bytes make a body of at most 2 * 35 = 70 bytes.
  const TBytes body(sig.begin() + 2, sig.end());
  // Each entry is meant to break one rule, so that a refusal can be put down to that rule. In
  // "non-minimal integer", 00 7F has a zero that 7F doesn't need; in "integer past the end", a
  // length of 5 is followed by only 4 bytes.
  struct {
    const char* what;
    TBytes sig;
  } bad[] = {
      {"empty", {}},
      {"one byte", {0x30}},
      {"not a sequence", Cat({{0x31}, TBytes(sig.begin() + 1, sig.end())})},
      {"long form below 128", Cat({{0x30, 0x81, uint8_t(body.size())}, body})},
      {"two-byte length form", Cat({{0x30, 0x82, 0x00, uint8_t(body.size())}, body})},
      {"trailing byte", Cat({sig, {0x00}})},
      {"short sequence length", Cat({{0x30, uint8_t(body.size() - 1)}, body})},
      {"non-minimal integer", seq(Cat({{0x02, 0x02, 0x00, 0x7F}, integer(one)}))},
      {"negative r", seq(Cat({integer({0x80, 1}), integer(one)}))},
      {"empty integer", seq(Cat({{0x02, 0x00}, integer(one)}))},
      {"one integer", seq(integer(one))},
      {"three integers", seq(Cat({integer(one), integer(one), integer(one)}))},
      {"wrong inner tag", seq(Cat({{0x04, 0x01, 0x01}, integer(one)}))},
      {"r = 0", seq(Cat({integer({0}), integer(one)}))},
      {"s = 0", seq(Cat({integer(one), integer({0})}))},
      {"r = n", seq(Cat({integer(nPad), integer(one)}))},
      {"s = n", seq(Cat({integer(one), integer(nPad)}))},
      {"integer past the end", seq(Cat({{0x02, 0x05, 0x01}, integer(one)}))},
  };
  for (auto& b : bad)
    EXPECT_FALSE(Verify(1, digest, b.sig, pub)) << b.what;

  // With the key G, e = n - r makes u1 G + u2 G the point at infinity.
  TBigInteger order = TBigInteger::CreateFromText(nHex, 16);
  // Any value in range would do. Its first byte is 01, so it needs no extra zero as a DER integer.
  TBigInteger r = TBigInteger::CreateFromInt64(0x1234567);
  // With s = 1 the inverse of s is 1 too, so u1 = e = n - r and u2 = r. As the key is G, the sum
  // is (n - r + r)G = nG, which is infinity.
  TBytes eInf = order.Subtract(r).ToBytes(32);
  TBytes sigInf = seq(Cat({integer(r.ToBytes(-1)), integer(one)}));
  EXPECT_FALSE(Verify(1, eInf, sigInf, pub));
  // A key at infinity verifies nothing.
  EXPECT_FALSE(Verify(1, digest, sig, TBytes{0}));
  // A digest that is a multiple of n (u1 = 0) still verifies when valid.
  TBytes zero(32, 0);
  EXPECT_TRUE(Verify(1, zero, EcdsaSign(0, zero, d1), pub));
  // nb is the order itself used as a digest; it reduces to zero just like the all-zero digest
  // above.
  EXPECT_TRUE(Verify(1, nb, EcdsaSign(0, nb, d1), pub));
  // A wrong argument is the caller's error.
  auto c = Curve(1);
  EXPECT_EQ(CodeOf([&] { c->VerifyDigest(digest, sig, nullptr); }), seInvalidInputArgs);
}

TEST(EcCryptography, DigestLengths)
{
  // A digest longer than the curve is cut to its first Size bytes; a shorter
  // one is used whole.
  TBytes d(32, 0);
  d[31] = 7;
  TBytes pub = DerivePublicKey(0, d);
  TBytes longDigest(64);
  for (size_t i = 0; i < longDigest.size(); ++i)
    longDigest[i] = uint8_t(i * 7 + 1);
  TBytes head(longDigest.begin(), longDigest.begin() + 32);
  // Signing the long digest and verifying its head, then the reverse, shows that the signer and
  // the verifier both cut at the same place. Had both ignored the cut, a round trip over one
  // digest would still pass.
  TBytes sig = EcdsaSign(0, longDigest, d);
  EXPECT_TRUE(Verify(1, head, sig, pub));
  EXPECT_TRUE(Verify(1, longDigest, EcdsaSign(0, head, d), pub));

  TBytes d521(66, 0);
  d521[65] = 9;
  TBytes pub521 = DerivePublicKey(2, d521);
  EXPECT_EQ(pub521.size(), 133u);
  TBytes sig521 = EcdsaSign(2, head, d521);
  EXPECT_TRUE(Verify(3, head, sig521, pub521));
  // As a plain number this equals head, but 66 bytes are 528 bits, 7 more than the curve's 521, so
  // the low 7 bits are dropped and a different value is checked.
  TBytes padded = Cat({TBytes(34, 0), head}); // 66 bytes, shifted by 7 bits
  EXPECT_FALSE(Verify(3, padded, sig521, pub521));
}

// ---------------------------------------------------------------------------
// Fixed-width NIST curves

TEST(EcCryptography, DerivePublicKeyEdgesAndRefusals)
{
  for (auto& n : kCurves) {
    auto p = NistCurveParameters(n.Kind);
    TBytes gx = Pad(Unhex(p.Gx), n.Size), gy = Pad(Unhex(p.Gy), n.Size);
    TBytes one = Pad(TBytes{1}, n.Size);
    // Multiplying by 1 has to give the published base point, which checks the fixed-width code
    // against the curve parameters and not against itself.
    EXPECT_EQ(DerivePublicKey(n.Index, one), Cat({{0x04}, gx, gy})) << n.Name;
    TBigInteger order = TBigInteger::CreateFromText(p.N, 16);
    TBigInteger prime = TBigInteger::CreateFromText(p.P, 16);
    TBytes nm1 = order.Subtract(TBigInteger::CreateFromInt64(1)).ToBytes(int32_t(n.Size));
    // -G has the same x as G and y = p - Gy, so the result for n - 1 is known without any point
    // arithmetic.
    TBytes negY = prime.Subtract(TBigInteger::CreateFromBytes(gy)).ToBytes(int32_t(n.Size));
    EXPECT_EQ(DerivePublicKey(n.Index, nm1), Cat({{0x04}, gx, negY})) << n.Name;

    const std::string sizeMsg = "EC private key must be " + std::to_string(n.Size) + " bytes";
    // One byte short, one byte long and empty, each through a different function. EcdsaSign takes
    // the digest before the key, so its empty array is the key.
    EXPECT_EQ(MessageOf([&] { DerivePublicKey(n.Index, TBytes(n.Size - 1, 1)); }), sizeMsg);
    EXPECT_EQ(MessageOf([&] { EcdhSharedSecret(n.Index, TBytes(n.Size + 1, 1), one); }), sizeMsg);
    EXPECT_EQ(MessageOf([&] { EcdsaSign(n.Index, one, TBytes{}); }), sizeMsg);
    // Valid keys run from 1 to n - 1. These are the values just outside, 0 and n, and the largest
    // number that fits the width.
    for (const TBytes& k : {TBytes(n.Size, 0), order.ToBytes(int32_t(n.Size)), TBytes(n.Size, 0xFF)})
      EXPECT_EQ(MessageOf([&] { DerivePublicKey(n.Index, k); }), "EC private key is outside the valid range");

    TBytes g = Cat({{0x04}, gx, gy});
    // Four bad keys, one per check: c2 has the right length but a compressed prefix, the truncated
    // one the right prefix, xp an x equal to the prime, off a y changed in one bit. The message
    // for xp also shows that the range is checked before the curve equation.
    TBytes c2 = g, xp = Cat({{0x04}, prime.ToBytes(int32_t(n.Size)), gy}), off = g;
    c2[0] = 0x02;
    off.back() ^= 1;
    EXPECT_EQ(MessageOf([&] { EcdhSharedSecret(n.Index, one, c2); }), "EC public key must be an uncompressed point");
    EXPECT_EQ(MessageOf([&] { EcdhSharedSecret(n.Index, one, TBytes(g.begin(), g.end() - 1)); }),
              "EC public key must be an uncompressed point");
    EXPECT_EQ(MessageOf([&] { EcdhSharedSecret(n.Index, one, xp); }),
              "EC public key coordinates are outside the field");
    EXPECT_EQ(MessageOf([&] { EcdhSharedSecret(n.Index, one, off); }), "EC public key is not on the selected curve");
    // The shared secret is the x coordinate alone, so private key 1 against G gives Gx.
    EXPECT_EQ(EcdhSharedSecret(n.Index, one, g), gx);
  }
  for (int bad : {-1, 3})
    EXPECT_EQ(MessageOf([&] { DerivePublicKey(bad, TBytes(32, 1)); }), "Unsupported NIST elliptic curve");
  EXPECT_EQ(MessageOf([] { NistCurveParameters(4); }), "Unsupported NIST elliptic curve");
}

// P-256 scalars at the ends of the range and with every window pattern
// (zero, largest and negative digits, the carries between them) give the
// points of the big-integer code: key derivation on the base point's table,
// ECDH on another point, and signatures that verify.
TEST(EcCryptography, FixedScalarsAgreeWithBigIntegers)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    const TNist& n = kCurves[0];
    auto c = Curve(n.Kind);
    const TBigInteger order = *c->N;
    // Gives n - v at full width, for scalars at the top of the valid range.
    auto minus = [&](int64_t v) { return order.Subtract(TBigInteger::CreateFromInt64(v)).ToBytes(int32_t(n.Size)); };
    std::vector<TBytes> scalars;
    for (int64_t v : {1, 2, 3, 15, 16, 17, 31, 32, 33, 0x7FFF})
      scalars.push_back(Pad(TBigInteger::CreateFromInt64(v).ToBytes(-1), n.Size));
    for (int64_t v : {1, 2, 16, 17, 32, 33, 0x10000})
      scalars.push_back(minus(v));
    for (uint8_t fill : {0x10, 0x0F, 0x84, 0xF8, 0x7F}) {
      TBytes k(n.Size, fill);
      k[0] = 0x01;
      scalars.push_back(k);
    }
    // A fixed point other than G, so that ECDH can't be answered from the base point's table.
    TBytes q = DerivePublicKey(n.Index, Pad(TBytes{0x05, 0x55}, n.Size));
    auto qp = c->DecodePoint(q, 0, int32_t(q.size()));
    TBytes digest(n.Size, 0xC3);
    for (const TBytes& k : scalars) {
      const std::string where = "k=" + ToHex(k);
      TBigInteger kb = TBigInteger::CreateFromBytes(k);
      // The big-integer results serve as the reference, and the fixed-width functions below are
      // compared with them.
      TBytes pub = c->EncodePoint(c->MultiplyPoint(c->G.get(), &kb).get());
      TBytes shared = c->EncodePoint(c->MultiplyPoint(qp.get(), &kb).get());
      EXPECT_EQ(DerivePublicKey(n.Index, k), pub) << where;
      // The encoded point is 04, x, y, so x is bytes 1 to 32.
      EXPECT_EQ(EcdhSharedSecret(n.Index, k, q), TBytes(shared.begin() + 1, shared.begin() + 1 + n.Size)) << where;
      EXPECT_TRUE(Verify(n.Kind, digest, EcdsaSign(n.Index, digest, k), pub)) << where;
    }
  }
}

// A processor with AVX2 but without MULX/ADX reads P-256 ECDH's window
// entries by the 256-bit masked scan beside the portable field, a pairing
// no routine level above selects: its shared secrets are the portable code's.
TEST(EcCryptography, EcdhWithAvx2ButNotAdxAgreesWithThePortableCode)
{
  // Starts from what the processor really has and only takes features away, so no routine is
  // chosen that it can't run.
  TCpuFeatures avx2NoAdx = GetDetectedCpuFeatures();
  avx2NoAdx.BMI2 = false;
  avx2NoAdx.ADX = false;
  // Declared before the first change of level, and it lives until the test ends, also when the
  // skip below returns early.
  TCryptoLevelRestore restore;
  SetCryptoFeatures(avx2NoAdx);
  // Asks for the features now in force, not the detected ones, so the test is skipped when AVX2
  // wasn't selected and both sides would run the same code.
  if (!GetCpuFeatures().AVX2)
    GTEST_SKIP() << "no AVX2 routines selectable here";
  const TBytes q = DerivePublicKey(0, Pad(TBytes{0x05, 0x55}, 32));
  std::vector<TBytes> scalars = {Pad(TBytes{0x01}, 32), Pad(TBytes{0x21}, 32)};
  // Top windows' digits 0, 1 and 2 (from the top two bits), all below n.
  for (uint8_t fill : {0x10, 0x0F, 0x84, 0xF8, 0x7F, 0xC6})
    scalars.push_back(TBytes(32, fill));
  for (const TBytes& k : scalars) {
    // The level is a global setting, so it has to be switched for each of the two calls and again
    // for every scalar.
    SetCryptoPortable(true);
    const TBytes expected = EcdhSharedSecret(0, k, q);
    SetCryptoFeatures(avx2NoAdx);
    EXPECT_EQ(EcdhSharedSecret(0, k, q), expected) << "k=" << ToHex(k);
  }
}

// NIST CAVP key-agreement validity vectors (ECC static unified, primitive Z):
// the IUT's key pair and the shared Z reproduce, and every changed value is
// caught.
TEST(EcCryptography, CavpEcdhPrimitive)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    for (const char* file : {"KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax"}) {
      const std::string path = std::string(kVectors) + "ECDH/" + file;
      MRV_REQUIRE(!mrvtest::ReadFile(path).empty(), "python3-cryptography-vectors");
      // The file's own names for its parameter sets, mapped to the curves. Records from other
      // sections, or without a Z, are skipped.
      static const std::map<std::string, const TNist*> sections = {
          {"[EC - SHA256]", &kCurves[0]}, {"[ED - SHA384]", &kCurves[1]}, {"[EE - SHA512]", &kCurves[2]}};
      int seen = 0;
      for (auto& r : ReadRecords(path)) {
        auto s = sections.find(r.Section);
        if (s == sections.end() || !r.F.count("Z"))
          continue;
        const TNist& n = *s->second;
        ++seen;
        const std::string& result = r.F["Result"];
        TBytes d = Pad(Unhex(r.F["dsIUT"]), n.Size);
        TBytes ownPub = Cat({{0x04}, Pad(Unhex(r.F["QsIUTx"]), n.Size), Pad(Unhex(r.F["QsIUTy"]), n.Size)});
        TBytes peer = Cat({{0x04}, Pad(Unhex(r.F["QsCAVSx"]), n.Size), Pad(Unhex(r.F["QsCAVSy"]), n.Size)});
        TBytes z = Pad(Unhex(r.F["Z"]), n.Size);
        std::string where = std::string(file) + " line " + std::to_string(r.Line) + " " + result;
        // A changed value may be refused outright (a key out of range, a peer
        // point off the curve); that counts as caught.
        bool pubOk, zOk;
        try {
          // Checks the test's own key pair separately from the shared secret, because the altered
          // value can be in either.
          pubOk = DerivePublicKey(n.Index, d) == ownPub;
        } catch (const EHestraCryptoError&) {
          pubOk = false;
        }
        try {
          zOk = EcdhSharedSecret(n.Index, d, peer) == z;
        } catch (const EHestraCryptoError&) {
          zOk = false;
        }
        if (result.rfind("P", 0) == 0) {
          EXPECT_TRUE(pubOk) << where;
          EXPECT_TRUE(zOk) << where;
        } else {
          // A failing record has one altered value, so one of the two checks may well hold. With a
          // changed Z, for example, the key pair still matches and only zOk is false.
          EXPECT_FALSE(pubOk && zOk) << where;
        }
      }
      EXPECT_GT(seen, 0);
    }
  }
}

TEST(EcCryptography, EcdhAgreesBothWays)
{
  for (auto& n : kCurves) {
    TBytes a(n.Size, 0x3C), b(n.Size, 0x6A);
    // The leading 01 keeps both private keys below the order, P-521's included.
    a[0] = b[0] = 0x01;
    TBytes ab = EcdhSharedSecret(n.Index, a, DerivePublicKey(n.Index, b));
    TBytes ba = EcdhSharedSecret(n.Index, b, DerivePublicKey(n.Index, a));
    EXPECT_EQ(ab, ba) << n.Name;
    // The secret keeps the full coordinate width, with leading zeros.
    EXPECT_EQ(ab.size(), n.Size);
  }
}

TEST(EcCryptography, SignatureEncoding)
{
  TBytes d(66, 0x11);
  d[0] = 0x01;
  TBytes digest(64, 0x42);
  TBytes pub = DerivePublicKey(2, d);
  // The nonce is random and r and s may come out shorter, so the signature's length can vary; a
  // few rounds look at more than one.
  for (int i = 0; i < 4; ++i) {
    TBytes sig = EcdsaSign(2, digest, d);
    ASSERT_GE(sig.size(), 3u);
    EXPECT_EQ(sig[0], 0x30);
    // The long form has a 3-byte header, so 128 bytes of content make 131 in all and 129 here.
    // With 127 bytes of content and a 2-byte header the result is 127, so the condition separates
    // the two forms.
    if (sig.size() - 2 >= 128 + 1) { // content of 128 bytes or more
      EXPECT_EQ(sig[1], 0x81);
    }
    size_t contentLen = sig[1] == 0x81 ? sig[2] : sig[1];
    EXPECT_EQ(contentLen, sig.size() - (sig[1] == 0x81 ? 3 : 2));
    EXPECT_TRUE(Verify(3, digest, sig, pub));
  }
  TBytes d256(32, 0x22);
  TBytes sig = EcdsaSign(0, digest, d256);
  // A P-256 signature has at most 70 bytes of content, so its length always fits the one-byte
  // form.
  EXPECT_LT(sig[1], 0x80);
  EXPECT_EQ(size_t(sig[1]) + 2, sig.size());
  // Two signatures over one digest differ: the nonce is random.
  EXPECT_NE(sig, EcdsaSign(0, digest, d256));
}

// Keys, signatures and shared secrets crossed with python3-cryptography.
TEST(EcCryptography, AgreesWithPythonCryptography)
{
  MRV_REQUIRE(HavePython(), "python3-cryptography");
  // One script with two modes: "make" prints seven fields per line, and "check" reads four per
  // line from standard input and answers ok or bad. The seed is fixed, so the keys and digests are
  // the same on each run. The field order has to match the extraction and the toCheck lines below.
  const char* script = R"PY(
import random, sys
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives import hashes, serialization
rnd = random.Random(7748)
curves = [(ec.SECP256R1(), 32, hashes.SHA256()), (ec.SECP384R1(), 48, hashes.SHA384()), (ec.SECP521R1(), 66, hashes.SHA512())]
pub = lambda k: k.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint).hex()
mode = sys.argv[1]
if mode == 'make':
    for idx, (curve, size, h) in enumerate(curves):
        n = {0: 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551,
             1: 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973,
             2: 0x01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409}[idx]
        for _ in range(6):
            a = ec.derive_private_key(rnd.randrange(1, n), curve)
            b = ec.derive_private_key(rnd.randrange(1, n), curve)
            shared = a.exchange(ec.ECDH(), b.public_key())
            digest = rnd.randbytes(h.digest_size)
            sig = a.sign(digest, ec.ECDSA(utils.Prehashed(h)))
            print(idx, a.private_numbers().private_value.to_bytes(size, 'big').hex(), pub(a), pub(b), shared.hex(), digest.hex(), sig.hex())
else:
    for line in sys.stdin:
        idx, pubhex, digest, sig = line.split()
        curve, size, h = curves[int(idx)]
        key = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(pubhex))
        try:
            key.verify(bytes.fromhex(sig), bytes.fromhex(digest), ec.ECDSA(utils.Prehashed(h)))
            print('ok')
        except Exception:
            print('bad')
)PY";
  std::string out;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script, "make"}, &out), 0);
  std::istringstream in(out);
  std::string line, toCheck;
  int lines = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int idx;
    std::string priv, pubA, pubB, shared, digest, sig;
    ls >> idx >> priv >> pubA >> pubB >> shared >> digest >> sig;
    const TNist& n = kCurves[idx];
    TBytes d = Unhex(priv);
    EXPECT_EQ(ToHex(DerivePublicKey(idx, d)), pubA) << line;
    EXPECT_EQ(ToHex(EcdhSharedSecret(idx, d, Unhex(pubB))), shared) << line;
    EXPECT_TRUE(Verify(n.Kind, Unhex(digest), Unhex(sig), Unhex(pubA))) << line;
    TBytes mine = EcdsaSign(idx, Unhex(digest), d);
    // Our signatures are gathered and checked in one go, which saves starting Python for each of
    // them.
    toCheck += std::to_string(idx) + " " + pubA + " " + digest + " " + ToHex(mine) + "\n";
    ++lines;
  }
  ASSERT_GT(lines, 0);
  std::string verdicts;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script, "check"}, &verdicts, toCheck), 0);
  std::string expect;
  for (int i = 0; i < lines; ++i)
    expect += "ok\n";
  // Comparing the whole output also catches a missing or extra verdict, not just a bad one.
  EXPECT_EQ(verdicts, expect);
}

// Signatures made by `openssl dgst -sign` verify here, and ours verify there.
TEST(EcCryptography, AgreesWithOpenssl)
{
  const std::string openssl = mrvtest::FindProgram("openssl");
  MRV_REQUIRE(!openssl.empty(), "openssl");
  const std::string dir = mrvtest::TempDir();
  const std::string msg = dir + "/msg.bin";
  mrvtest::WriteFile(msg, "Mirevane signs this message.\n");
  struct {
    const char* name;
    const char* hash;
    uint8_t kind;
    int index;
  } curves[] = {{"prime256v1", "-sha256", 1, 0}, {"secp384r1", "-sha384", 2, 1}, {"secp521r1", "-sha512", 3, 2}};
  for (auto& c : curves) {
    const std::string key = dir + "/" + c.name + ".pem", pubDer = dir + "/" + c.name + ".pub.der",
                      pubPem = dir + "/" + c.name + ".pub.pem", sig = dir + "/" + c.name + ".sig",
                      mine = dir + "/" + c.name + ".mine", priv = dir + "/" + c.name + ".der";
    ASSERT_EQ(mrvtest::Run({openssl, "ecparam", "-name", c.name, "-genkey", "-noout", "-out", key}), 0);
    ASSERT_EQ(mrvtest::Run({openssl, "ec", "-in", key, "-pubout", "-outform", "DER", "-out", pubDer}), 0);
    ASSERT_EQ(mrvtest::Run({openssl, "ec", "-in", key, "-pubout", "-out", pubPem}), 0);
    ASSERT_EQ(mrvtest::Run({openssl, "dgst", c.hash, "-sign", key, "-out", sig, msg}), 0);
    std::string digestHex;
    ASSERT_EQ(mrvtest::Run({openssl, "dgst", c.hash, "-r", msg}, &digestHex), 0);
    // With -r openssl prints the digest in hex, a space and the file name, so the text up to the
    // first space is the digest.
    TBytes digest = Unhex(digestHex.substr(0, digestHex.find(' ')));
    std::string spki = mrvtest::ReadFile(pubDer);
    // The DER public key ends with the uncompressed point, so its last 2 * Size + 1 bytes are the
    // key: 65 for P-256, 133 for P-521.
    size_t pointLen = 2 * size_t(NistCurveParameters(c.kind).Size) + 1;
    TBytes point(spki.end() - std::ptrdiff_t(pointLen), spki.end());
    std::string s = mrvtest::ReadFile(sig);
    EXPECT_TRUE(Verify(c.kind, digest, TBytes(s.begin(), s.end()), point)) << c.name;
    digest[0] ^= 0x80;
    EXPECT_FALSE(Verify(c.kind, digest, TBytes(s.begin(), s.end()), point)) << c.name;
    // Puts the bit back, because the same digest is signed further down and openssl checks that
    // signature against the message.
    digest[0] ^= 0x80;

    // The private key from the SEC 1 structure: OCTET STRING after the version.
    std::string text;
    ASSERT_EQ(mrvtest::Run({openssl, "ec", "-in", key, "-outform", "DER", "-out", priv}), 0);
    std::string der = mrvtest::ReadFile(priv);
    // The pattern is the version, integer 1 (02 01 01), followed by the tag of the octet string
    // (04). The key's length is the next byte, at + 4, and the key starts at + 5.
    size_t at = der.find(std::string("\x02\x01\x01\x04", 4));
    ASSERT_NE(at, std::string::npos);
    // Without the cast a byte of 0x80 or more would be sign-extended where char is signed. The key
    // lengths 32, 48 and 66 all fit the one-byte form.
    size_t len = uint8_t(der[at + 4]);
    TSecureBytes d(TBytes(der.begin() + std::ptrdiff_t(at + 5), der.begin() + std::ptrdiff_t(at + 5 + len)));
    // Confirms that the right bytes were cut out before they are used to sign; otherwise a failure
    // below would point at the signing code.
    ASSERT_EQ(DerivePublicKey(c.index, d.Bytes()), point) << c.name;
    TBytes ours = EcdsaSign(c.index, digest, d.Bytes());
    mrvtest::WriteFile(mine, std::string(ours.begin(), ours.end()));
    EXPECT_EQ(mrvtest::Run({openssl, "dgst", c.hash, "-verify", pubPem, "-signature", mine, msg}, &text), 0)
        << c.name << ": " << text;
  }
}

// ---------------------------------------------------------------------------
// X25519

namespace {
// K is the scalar and U the coordinate, both in little-endian order. The call gets bare pointers
// without lengths, so both arrays have to hold 32 bytes.
TBytes X(const TBytes& K, const TBytes& U)
{
  TBytes out(32);
  X25519(out.data(), K.data(), U.data());
  return out;
}
} // namespace

TEST(EcCryptography, X25519Rfc7748)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    // Section 5.2 single calls, from the vector collection when present.
    const std::string path = std::string(kVectors) + "X25519/rfc7748.txt";
    std::vector<TRecord> recs = ReadRecords(path);
    MRV_REQUIRE(!recs.empty(), "python3-cryptography-vectors");
    for (auto& r : recs) {
      EXPECT_EQ(ToHex(X(Unhex(r.F["INPUT_SCALAR"]), Unhex(r.F["INPUT_U"]))), r.F["OUTPUT_U"]) << r.Line;
    }
  }
}

TEST(EcCryptography, X25519IterationsAndDiffieHellman)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    TBytes k = Unhex("0900000000000000000000000000000000000000000000000000000000000000"), u = k;
    for (int i = 1; i <= 1000; ++i) {
      // Each result becomes the next scalar and the old scalar the next coordinate. The result
      // needs its own variable because both inputs are still in use when it is computed. An error
      // in any round carries through to the final value.
      TBytes r = X(k, u);
      u = k;
      k = r;
      if (i == 1) {
        EXPECT_EQ(ToHex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
      }
    }
    EXPECT_EQ(ToHex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

    // The coordinate 9 is the curve's base point, which turns a private key into its public key.
    TBytes nine(32, 0);
    nine[0] = 9;
    TBytes a = Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    TBytes b = Unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    TBytes pa = X(a, nine), pb = X(b, nine);
    EXPECT_EQ(ToHex(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(ToHex(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(ToHex(X(a, pb)), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(ToHex(X(b, pa)), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  }
}

TEST(EcCryptography, X25519InputForms)
{
  // Every routine level, the portable code first.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    TBytes k = Unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    TBytes u = Unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
    TBytes uTop = u;
    // The top bit of the last byte lies outside the 255-bit coordinate and has to be ignored.
    uTop[31] ^= 0x80;
    EXPECT_EQ(X(k, u), X(k, uTop));
    // p = 2^255 - 19 and p + 1 read as 0 and 1.
    TBytes p(32, 0xFF);
    // In little-endian order the prime is ED, thirty FF bytes and 7F.
    p[0] = 0xED;
    p[31] = 0x7F;
    TBytes p1 = p;
    p1[0] = 0xEE;
    TBytes zero(32, 0), one(32, 0);
    one[0] = 1;
    EXPECT_EQ(X(k, p), X(k, zero));
    EXPECT_EQ(X(k, p1), X(k, one));
    // The coordinate 0 gives an all-zero result, and this function returns it without an error.
    EXPECT_EQ(X(k, zero), zero);
    // Bits set or cleared by clamping do not matter.
    TBytes k2 = k;
    // Clamping clears the low three bits of the first byte, and in the last byte clears bit 7 and
    // sets bit 6. Here A5 and A2 both become A0, and C4 and 04 both become 44.
    k2[0] ^= 0x07;
    k2[31] ^= 0xC0;
    EXPECT_EQ(X(k, u), X(k2, u));
  }
}

TEST(EcCryptography, X25519AgreesWithPythonCryptography)
{
  MRV_REQUIRE(HavePython(), "python3-cryptography");
  const char* script = R"PY(
import random
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
rnd = random.Random(25519)
for _ in range(64):
    k, u = rnd.randbytes(32), rnd.randbytes(32)
    print(k.hex(), u.hex(), X25519PrivateKey.from_private_bytes(k).exchange(X25519PublicKey.from_public_bytes(u)).hex())
)PY";
  std::string out;
  ASSERT_EQ(mrvtest::Run({mrvtest::Python(), "-c", script}, &out), 0);
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    // The script runs once, and its output is read again from the start for each level, so all
    // levels see the same inputs.
    std::istringstream in(out);
    std::string k, u, r;
    int n = 0;
    while (in >> k >> u >> r) {
      EXPECT_EQ(ToHex(X(Unhex(k), Unhex(u))), r);
      ++n;
    }
    EXPECT_GT(n, 0);
  }
}

// The signing loop gives up after 128 spent nonces, and a failing random
// source reaches the caller unchanged.
namespace {
// Stands in for the system call and reports full success, but with zeros only. A zero nonce can't
// be used for signing, so the signer has to discard each one until it gives up.
ssize_t ZeroRandom(void* Buffer, size_t Length, unsigned)
{
  memset(Buffer, 0, Length);
  return ssize_t(Length);
}
// Fails the way getrandom does, with -1 and errno set. EIO isn't an interrupted call, so there is
// no reason to try again.
ssize_t FailingRandom(void*, size_t, unsigned)
{
  errno = EIO;
  return -1;
}
// Installs a random source and puts the earlier one back when it goes out of scope, also when a
// test leaves early. The braces in the test below end one override before the next begins.
struct TRandomOverride {
  TGetRandomCall Saved;
  explicit TRandomOverride(TGetRandomCall Call) : Saved(SetGetRandomCall(Call)) {}
  ~TRandomOverride() { SetGetRandomCall(Saved); }
};
} // namespace

TEST(EcCryptography, SigningNonceFailures)
{
  TBytes d(32, 0x21), digest(32, 0x44);
  {
    TRandomOverride zero(&ZeroRandom);
    EXPECT_EQ(MessageOf([&] { EcdsaSign(0, digest, d); }), "Unable to generate an ECDSA nonce");
  }
  {
    TRandomOverride failing(&FailingRandom);
    EXPECT_EQ(MessageOf([&] { EcdsaSign(0, digest, d); }), "System entropy request failed");
  }
  // Signing works again once both overrides are gone, which shows that the real source is back and
  // that the key and digest weren't the cause of the errors.
  EXPECT_TRUE(Verify(1, digest, EcdsaSign(0, digest, d), DerivePublicKey(0, d)));
}
