/*
 * Checks the hash, HMAC and HKDF routines against published vectors, against Python's hashlib and
 * hmac, and against each other. The vector tests read records from files, rebuild the inputs from
 * named fields and compare hexadecimal strings, so a mismatch prints legibly. The digest tests and
 * the published HMAC examples repeat on each level that FOR_EACH_CRYPTO_LEVEL supplies, with the
 * expected values unchanged. The other tests fix object reuse, range limits and exact error texts.
 * Several loops use the numeric value of an enumeration as an array index, so reordering an
 * enumeration means reordering the tables here.
 */
#include "CryptoLevels.h"
#include "CryptoVectors.h"
#include "support/TestSupport.h"

#include "Hestra/crypto/Hestra.Crypto.Hash.h"
#include "Hestra/crypto/Hestra.Crypto.Hmac.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <iterator>
#include <sstream>

using cryptovec::Hex;
using cryptovec::ToHex;

namespace {

// Ties a vector file to the hash it exercises. In the HMAC and HKDF tests the algorithm is the
// hash underneath the construction.
struct THashFile {
  THestraCryptoHashAlgorithm Algorithm;
  const char* Path;
};

// The first test parses these into a list of the same order and pairs entry i with parsed file i.
const THashFile HashFiles[] = {
    {haMD5, "hashes/MD5/rfc-1321.txt"},          {haSHA1, "hashes/SHA1/SHA1ShortMsg.rsp"},
    {haSHA1, "hashes/SHA1/SHA1LongMsg.rsp"},     {haSHA224, "hashes/SHA2/SHA224ShortMsg.rsp"},
    {haSHA224, "hashes/SHA2/SHA224LongMsg.rsp"}, {haSHA256, "hashes/SHA2/SHA256ShortMsg.rsp"},
    {haSHA256, "hashes/SHA2/SHA256LongMsg.rsp"}, {haSHA384, "hashes/SHA2/SHA384ShortMsg.rsp"},
    {haSHA384, "hashes/SHA2/SHA384LongMsg.rsp"}, {haSHA512, "hashes/SHA2/SHA512ShortMsg.rsp"},
    {haSHA512, "hashes/SHA2/SHA512LongMsg.rsp"},
};

// Len counts bits, so 24 gives a message of 3 bytes. Cutting Msg to that length matters for a
// record with Len 0 whose Msg field still holds a filler byte: without the resize that byte would
// be hashed and the empty-message digest would not match.
TBytes Message(const cryptovec::TVector& v)
{
  TBytes msg = v.Bytes("Msg");
  msg.resize(static_cast<size_t>(v.Number("Len") / 8));
  return msg;
}

} // namespace

TEST(CryptoHash, PublishedDigestsOnEveryRoutineLevel)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  // Parsed once, ahead of the level loop, so that each level hashes the same records without
  // reading the files again.
  std::vector<std::vector<cryptovec::TVector>> files;
  for (const THashFile& f : HashFiles) {
    files.push_back(cryptovec::ReadVectorFile(f.Path));
    // A file that yields hardly any records would let the loops below pass without comparing
    // anything, so a minimum is demanded first.
    ASSERT_GT(files.back().size(), 3u) << f.Path;
  }
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    for (size_t i = 0; i < files.size(); ++i) {
      const THashFile& f = HashFiles[i];
      for (const auto& v : files[i]) {
        TBytes msg = Message(v);
        ASSERT_EQ(ToHex(HashBytes(f.Algorithm, msg)), ToHex(v.Bytes("MD"))) << v.Where();
      }
    }
  }
}

// Takes three routes to each digest: the one-shot function, the buffer function and an object fed
// single bytes. All must equal the digest Python prints for the same message.
TEST(CryptoHash, ByteAtATimeEqualsOneShotAndHashlib)
{
  // Every length from 0 to 300 crosses the padding boundaries of both block
  // sizes; hashlib is the independent reference.
  std::string script = "import hashlib\n"
                       "for n in range(301):\n"
                       "  m = bytes((i * 7 + 3) & 255 for i in range(n))\n"
                       "  print(' '.join(hashlib.new(a, m).hexdigest() for a in "
                       "('md5','sha1','sha224','sha256','sha384','sha512')))\n";
  std::string out;
  int rc = mrvtest::Run({mrvtest::Python(), "-c", script}, &out);
  MRV_REQUIRE(rc == 0, "python3 with hashlib");
  // Row n holds the six digests of the n-byte message. The script names the algorithms in the
  // order of the enumeration, so the enumeration value serves directly as the column.
  std::vector<std::vector<std::string>> expected;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    expected.emplace_back();
    for (std::string w; words >> w;)
      expected.back().push_back(w);
  }
  // Lengths 0 to 300 inclusive make 301 rows; fewer would let the indexing below run past the end.
  ASSERT_EQ(expected.size(), 301u);
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    for (size_t n = 0; n <= 300; ++n) {
      // The same pattern as in the script: byte 0 is 3, byte 36 is 255, and byte 37 wraps from 262
      // to 6. A change to one formula must be made in both places.
      TBytes m(n);
      for (size_t i = 0; i < n; ++i)
        m[i] = static_cast<uint8_t>((i * 7 + 3) & 255);
      // Relies on the algorithms being numbered without gaps from haMD5 at 0 to haSHA512 at 5.
      for (int a = haMD5; a <= haSHA512; ++a) {
        auto alg = static_cast<THestraCryptoHashAlgorithm>(a);
        ASSERT_EQ(ToHex(HashBytes(alg, m)), expected[n][a]) << "length " << n << " algorithm " << a;
        // Into a digest of another size, as a caller reusing one buffer would.
        TBytes reused(5, 0xaa);
        // The five old bytes must be replaced and the array resized to the digest, whether that is
        // 16 bytes or 64.
        HashBuffer(reused, alg, m.data(), static_cast<int64_t>(m.size()));
        ASSERT_EQ(ToHex(reused), expected[n][a]) << "buffer, length " << n << " algorithm " << a;
        // One-byte updates make the object gather each block across many calls, which the one-shot
        // route does not do.
        THestraCryptoHash h(alg);
        for (uint8_t b : m)
          h.UpdateBuffer(&b, 1);
        ASSERT_EQ(ToHex(h.Final()), expected[n][a]) << "byte at a time, length " << n;
      }
    }
  }
}

TEST(CryptoHash, DigestSizesAndObjectReuse)
{
  // In bytes, indexed by the enumeration value from haMD5 to haSHA512.
  const int32_t sizes[] = {16, 20, 28, 32, 48, 64};
  for (int a = haMD5; a <= haSHA512; ++a) {
    auto alg = static_cast<THestraCryptoHashAlgorithm>(a);
    EXPECT_EQ(DigestSize(alg), sizes[a]);
    THestraCryptoHash h(alg);
    EXPECT_EQ(h.HashSize(), sizes[a]);
    h.Update(TBytes{'a', 'b', 'c'});
    // Final also restarts the object, which is why the next Final, with no Update between, is
    // expected to give the digest of nothing.
    TBytes first = h.Final();
    EXPECT_EQ(first, HashBytes(alg, TBytes{'a', 'b', 'c'}));
    // The second Final is the digest of the empty message.
    EXPECT_EQ(h.Final(), HashBytes(alg, TBytes{}));
    // TransformFinalBlock of nothing also gives the empty digest; ComputeHash
    // leaves the object ready for the next message.
    auto raw = CreateHashAlgorithm(alg);
    raw->TransformFinalBlock({});
    EXPECT_EQ(raw->HashValue, HashBytes(alg, TBytes{}));
    EXPECT_EQ(raw->State, 0);
    // Starts a new message after the explicit final block. The second ComputeHash below has no
    // such call before it, and so shows that the first left nothing behind.
    raw->Initialize();
    EXPECT_EQ(raw->ComputeHash(TBytes{'a', 'b', 'c'}), first);
    EXPECT_EQ(raw->ComputeHash(TBytes{'a', 'b', 'c'}), first);
  }
}

TEST(CryptoHash, RangeAndAlgorithmChecks)
{
  // This one object takes all the refused calls below. Its digest is compared with that of the
  // empty message at the end, so a refused call that had absorbed anything would show up there.
  THestraCryptoHash h(haSHA256);
  TBytes ten(10);
  EXPECT_NO_THROW(h.UpdateRange(ten, 10, 0));
  // An empty range may start at the end of the array, offset 10, but not beyond it at 11. Offset 8
  // with count 3 would end at 11 in an array of 10, and a negative offset or count is refused
  // outright.
  struct {
    int64_t Offset, Count;
  } bad[] = {{11, 0}, {8, 3}, {-1, 1}, {0, -1}};
  for (auto& b : bad) {
    try {
      h.UpdateRange(ten, b.Offset, b.Count);
      ADD_FAILURE() << "range accepted";
    } catch (const EHestraCryptoError& e) {
      EXPECT_STREQ(e.what(), "Buffer range is out of bounds");
    }
  }
  // Refused before a byte is read; the hash goes on unchanged.
  const uint8_t one = 'a';
  // The last two entries point at a single byte, so the length has to be rejected before any
  // access. The limit case, 1 shifted left by 31, is 2147483648, one more than a signed 32-bit
  // integer can hold.
  const struct {
    const void* Buffer;
    int64_t Length;
    const char* Message;
  } badBuffers[] = {
      {nullptr, 1, "Buffer must not be nil"},
      {&one, -1, "Buffer size must not be negative"},
      {&one, int64_t(1) << 31, "Buffer size exceeds the supported limit"},
  };
  for (const auto& b : badBuffers) {
    try {
      h.UpdateBuffer(b.Buffer, b.Length);
      ADD_FAILURE() << b.Message;
    } catch (const EHestraCryptoError& e) {
      EXPECT_STREQ(e.what(), b.Message);
    }
  }
  EXPECT_EQ(h.Final(), HashBytes(haSHA256, TBytes{}));
  try {
    // 6 is the first value after haSHA512.
    DigestSize(static_cast<THestraCryptoHashAlgorithm>(6));
    ADD_FAILURE();
  } catch (const EHestraCryptoError& e) {
    EXPECT_STREQ(e.what(), "Unsupported hash algorithm");
    EXPECT_EQ(e.ErrorCode, seInternalError);
  }
  try {
    THMAC mac(nullptr, TBytes{1});
    ADD_FAILURE();
  } catch (const EHestraCryptoError& e) {
    EXPECT_STREQ(e.what(), "One or more input arguments are invalid");
    EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
  }
}

TEST(CryptoHmac, PublishedExamples)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  const THashFile files[] = {
      {haMD5, "HMAC/rfc-2202-md5.txt"},       {haSHA1, "HMAC/rfc-2202-sha1.txt"},
      {haSHA224, "HMAC/rfc-4231-sha224.txt"}, {haSHA256, "HMAC/rfc-4231-sha256.txt"},
      {haSHA384, "HMAC/rfc-4231-sha384.txt"}, {haSHA512, "HMAC/rfc-4231-sha512.txt"},
  };
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    for (const THashFile& f : files) {
      auto vectors = cryptovec::ReadVectorFile(f.Path);
      ASSERT_GE(vectors.size(), 6u) << f.Path;
      for (const auto& v : vectors) {
        // The computed MAC is full length and is then cut to the published one, for example from
        // 16 or more bytes down to 16 where only 128 bits are given.
        TBytes mac = HmacBytes(f.Algorithm, v.Bytes("Key"), v.Bytes("Msg"));
        TBytes want = v.Bytes("MD");
        // One example publishes only the first 128 bits of its MAC.
        mac.resize(want.size());
        ASSERT_EQ(ToHex(mac), ToHex(want)) << v.Where();
      }
    }
  }
}

// HMAC pads a key up to the block size with zeros and hashes a longer one first. Blocks are 64
// bytes for SHA-1 and SHA-256 and 128 for SHA-384 and SHA-512, so 65 and 129 are the first lengths
// to be hashed in each group.
TEST(CryptoHmac, KeysAroundTheBlockSizeAgainstPython)
{
  std::string script = "import hmac,hashlib\n"
                       "for a in ('sha1','sha256','sha384','sha512'):\n"
                       "  for k in (0,1,63,64,65,127,128,129,200):\n"
                       "    key = bytes((i*13+1)&255 for i in range(k))\n"
                       "    print(hmac.new(key, b'message', a).hexdigest())\n";
  std::string out;
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", script}, &out) == 0, "python3");
  std::istringstream lines(out);
  // Algorithms and key lengths must stay in the script's order, with the algorithm as the outer
  // loop, because the 36 output lines carry no labels and are consumed one after another.
  const THestraCryptoHashAlgorithm algs[] = {haSHA1, haSHA256, haSHA384, haSHA512};
  const int keys[] = {0, 1, 63, 64, 65, 127, 128, 129, 200};
  const TBytes msg = {'m', 'e', 's', 's', 'a', 'g', 'e'};
  for (auto alg : algs) {
    for (int k : keys) {
      TBytes key(static_cast<size_t>(k));
      for (int i = 0; i < k; ++i)
        key[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 13 + 1) & 255);
      // Fresh for each case: if the output ends early it stays empty and the comparison fails,
      // instead of matching an older line.
      std::string want;
      std::getline(lines, want);
      EXPECT_EQ(ToHex(HmacBytes(alg, key, msg)), want) << "algorithm " << int(alg) << " key " << k;
    }
  }
}

TEST(CryptoHmac, ObjectComputesOneMacAfterAnother)
{
  TBytes key = {1, 2, 3};
  THestraCryptoHmac mac(haSHA256, key);
  mac.Update(TBytes{'a'});
  TBytes first = mac.Final();
  TBytes empty = mac.Final(); // empty message: still keyed by the inner pad
  mac.Update(TBytes{'b'});
  TBytes second = mac.Final();
  EXPECT_EQ(first, HmacBytes(haSHA256, key, TBytes{'a'}));
  EXPECT_EQ(empty, HmacBytes(haSHA256, key, TBytes{}));
  EXPECT_EQ(second, HmacBytes(haSHA256, key, TBytes{'b'}));
  EXPECT_NE(empty, HashBytes(haSHA256, TBytes{}));
  // Reset must drop the pending 'x' but keep the key, so the MAC of 'a' comes out as it did the
  // first time.
  mac.Update(TBytes{'x'});
  mac.Reset();
  mac.Update(TBytes{'a'});
  EXPECT_EQ(mac.Final(), first);
}

TEST(CryptoHkdf, PublishedExamplesAndLimits)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  const THashFile files[] = {{haSHA1, "KDF/rfc-5869-HKDF-SHA1.txt"}, {haSHA256, "KDF/rfc-5869-HKDF-SHA256.txt"}};
  for (const THashFile& f : files) {
    auto vectors = cryptovec::ReadVectorFile(f.Path);
    ASSERT_GE(vectors.size(), 3u);
    for (const auto& v : vectors) {
      // The extract step of HKDF is a plain HMAC with the salt as key and the input keying
      // material as message; its result keys the expand step below.
      TBytes prk = HmacBytes(f.Algorithm, v.Bytes("salt"), v.Bytes("IKM"));
      EXPECT_EQ(ToHex(prk), ToHex(v.Bytes("PRK"))) << v.Where();
      TBytes okm;
      HkdfExpand(okm, f.Algorithm, prk, v.Bytes("info"), v.Number("L"));
      EXPECT_EQ(ToHex(okm), ToHex(v.Bytes("OKM"))) << v.Where();
    }
  }
  TBytes prk(32, 7), okm;
  // HKDF numbers its output blocks with one byte, so SHA-256 can give at most 255 blocks of 32
  // bytes, which is 8160.
  HkdfExpand(okm, haSHA256, prk, {}, 8160);
  EXPECT_EQ(okm.size(), 8160u);
  // okm still holds 8160 bytes here, so a length of 0 has to empty it, not merely leave it alone.
  HkdfExpand(okm, haSHA256, prk, {}, 0);
  EXPECT_TRUE(okm.empty());
  struct {
    int64_t Length;
    const char* Message;
  } bad[] = {{8161, "HKDF output is too long"}, {-1, "HKDF output length must not be negative"}};
  for (auto& b : bad) {
    try {
      HkdfExpand(okm, haSHA256, prk, {}, b.Length);
      ADD_FAILURE() << b.Length;
    } catch (const EHestraCryptoError& e) {
      EXPECT_STREQ(e.what(), b.Message);
    }
  }
}

TEST(CryptoSupport, ErrorCodesCarryTheirMessages)
{
  // Position in this list is the numeric error code, so a new code needs its text at the matching
  // place.
  const char* messages[] = {
      "An internal cryptographic operation failed",
      "One or more input arguments are invalid",
      "Integer underflow produced a negative value",
      "Integer overflow produced a positive value",
      "The integer has no modular inverse",
      "Radix must be in the range 2..36",
      "Exponent must not be negative",
      "Failed to compute the width-w non-adjacent form",
      "The elliptic-curve point is at infinity",
      "Elliptic-curve cryptography is not initialized",
      "The elliptic-curve point has an invalid format",
      "The elliptic-curve parameters are invalid",
      "The requested pre-hash type is not supported",
      "The input data has an invalid format",
      "Value cannot be converted to the requested data type",
      "The ASN.1 choice element is not defined",
      "The data type is already set",
      "ASN.1 element was not found",
  };
  // Keeps the loop inside the array and fails when a code is added without its message here.
  ASSERT_EQ(std::size(messages), size_t(HestraCryptoErrorCodeCount));
  for (int code = 0; code < HestraCryptoErrorCodeCount; ++code) {
    EHestraCryptoError e(static_cast<THestraCryptoErrorCode>(code));
    EXPECT_STREQ(e.what(), messages[code]) << code;
    EXPECT_EQ(e.ErrorCode, code);
  }
  // An error built from text alone carries no code of its own and reports seInternalError.
  EHestraCryptoError e("text");
  EXPECT_EQ(e.ErrorCode, seInternalError);
  EHestraCryptoAuthenticationError a;
  EXPECT_STREQ(a.what(), "Ciphertext authentication failed");
  EXPECT_TRUE(ConstantTimeEqual(TBytes{1, 2}, TBytes{1, 2}));
  EXPECT_FALSE(ConstantTimeEqual(TBytes{1, 2}, TBytes{1, 3}));
  // Arrays of unequal length differ even when the shorter is a prefix of the longer.
  EXPECT_FALSE(ConstantTimeEqual(TBytes{1, 2}, TBytes{1, 2, 3}));
}
