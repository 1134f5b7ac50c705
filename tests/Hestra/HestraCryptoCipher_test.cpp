/*
 * Checks the THestraCryptoCipher facade, the cipher classes and the processor-specific routines
 * against published vectors, output from python3-cryptography and each other. Vectors flow from a
 * file or script through Hex or Bytes into TBytes, then through Encrypt, Decrypt, Seal or Open,
 * and results are mostly compared as hex so that a mismatch is readable. Many tests repeat their
 * body inside FOR_EACH_CRYPTO_LEVEL, reusing the vectors, script output or reference map prepared
 * before the loop. Where no outside answer is used, the first level or a simpler routine supplies
 * the reference. Minimum counts at the end of several tests keep an empty input set from passing
 * unnoticed.
 */
#include "CryptoLevels.h"
#include "CryptoVectors.h"
#include "support/TestSupport.h"

#include "Hestra/crypto/Hestra.Crypto.Cipher.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>

using cryptovec::Hex;
using cryptovec::ToHex;

namespace {

const char* const Aes = "ciphers/AES/";

// Gives fifteen paths, five kinds of vector times three key sizes. CFB128 is the one mode whose
// directory differs from its file prefix, so the first path for it is
// ciphers/AES/CFB/CFB128GFSbox128.rsp, while CBC gives ciphers/AES/CBC/CBCGFSbox128.rsp.
std::vector<std::string> AesFiles(const std::string& Mode)
{
  std::vector<std::string> files;
  for (const char* kind : {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"})
    for (const char* bits : {"128", "192", "256"})
      files.push_back(std::string(Aes) + (Mode == "CFB128" ? "CFB" : Mode) + "/" + Mode + kind + bits + ".rsp");
  return files;
}

// Runs one ECB/CBC/CFB128/CTR vector through the facade in the direction
// its section names.
void CheckBlockVector(const cryptovec::TVector& v, THestraCryptoCipherAlgorithm Alg, THestraCryptoCipherMode Mode,
                      const TBytes& Key)
{
  // A vector without an IV passes an empty one, which ECB needs: the facade raises an error when
  // an ECB call is given IV bytes.
  TBytes iv = v.Has("IV") ? v.Bytes("IV") : TBytes{};
  TBytes pt = v.Bytes("PLAINTEXT"), ct = v.Bytes("CIPHERTEXT");
  THestraCryptoCipher c(Alg, Mode, Key);
  TBytes out;
  // The two conditions are negated so that a vector under neither heading is checked both ways.
  // One under ENCRYPT skips only the decryption below, and one under DECRYPT skips only this
  // encryption.
  if (!v.InSection("DECRYPT")) {
    c.Encrypt(out, pt, iv);
    ASSERT_EQ(ToHex(out), ToHex(ct)) << v.Where();
  }
  if (!v.InSection("ENCRYPT")) {
    c.Decrypt(out, ct, iv);
    ASSERT_EQ(ToHex(out), ToHex(pt)) << v.Where();
  }
}

// Always yields the three DES keys end to end. A vector with a KEYs entry has one key for all
// three places, so its 8 bytes become 24; otherwise KEY1, KEY2 and KEY3 are joined in that order,
// which is the order caTripleDES takes them in.
TBytes TripleKey(const cryptovec::TVector& v)
{
  if (v.Has("KEYs")) {
    TBytes k = v.Bytes("KEYs");
    // The result is built in a second vector because insert must not be given iterators into the
    // vector it is growing.
    TBytes all = k;
    all.insert(all.end(), k.begin(), k.end());
    all.insert(all.end(), k.begin(), k.end());
    return all;
  }
  TBytes k = v.Bytes("KEY1"), k2 = v.Bytes("KEY2"), k3 = v.Bytes("KEY3");
  k.insert(k.end(), k2.begin(), k2.end());
  k.insert(k.end(), k3.begin(), k3.end());
  return k;
}

using mrvtest::ErrorOf;

} // namespace

TEST(CryptoAes, PublishedVectorsEcbCbcCfbCtrOnEveryRoutineLevel)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  struct {
    const char* Name;
    THestraCryptoCipherMode Mode;
  } modes[] = {{"ECB", cmECB}, {"CBC", cmCBC}, {"CFB128", cmCFB128}};
  // Files are read once here and the parsed vectors are reused at every level, so the levels are
  // compared on identical input.
  std::vector<std::pair<THestraCryptoCipherMode, std::vector<cryptovec::TVector>>> sets;
  for (auto& m : modes)
    for (const std::string& file : AesFiles(m.Name)) {
      sets.emplace_back(m.Mode, cryptovec::ReadVectorFile(file));
      // A file that parses to few or no vectors would make the loops below pass without checking
      // anything, so more than four are demanded from each.
      ASSERT_GT(sets.back().second.size(), 4u) << file;
    }
  for (const char* f : {"aes-128-ctr.txt", "aes-192-ctr.txt", "aes-256-ctr.txt"})
    sets.emplace_back(cmCTR, cryptovec::ReadVectorFile(std::string(Aes) + "CTR/" + f));
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    for (const auto& [mode, vectors] : sets)
      for (const auto& v : vectors)
        CheckBlockVector(v, caAES, mode, v.Bytes("KEY"));
  }
}

TEST(CryptoAes, GcmVectorsIncludingFailingTagsOnEveryRoutineLevel)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  // Only 96-bit IVs and 128-bit tags are in use.
  std::vector<cryptovec::TVector> encrypt, decrypt;
  // The section headings carry the IV and tag lengths in bits as text, hence the string
  // comparisons. Vectors with other lengths are dropped here and never reach the cipher.
  for (const char* bits : {"128", "192", "256"}) {
    for (auto& v : cryptovec::ReadVectorFile(std::string(Aes) + "GCM/gcmEncryptExtIV" + bits + ".rsp"))
      if (v.Section.at("IVlen") == "96" && v.Section.at("Taglen") == "128")
        encrypt.push_back(v);
    for (auto& v : cryptovec::ReadVectorFile(std::string(Aes) + "GCM/gcmDecrypt" + bits + ".rsp"))
      if (v.Section.at("IVlen") == "96" && v.Section.at("Taglen") == "128")
        decrypt.push_back(v);
  }
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    // The counters restart for each level, so every level has to meet the minimums by itself.
    int sealed = 0, opened = 0, refused = 0;
    {
      for (const auto& v : encrypt) {
        THestraCryptoCipher c(caAES, cmAEAD, v.Bytes("Key"));
        TBytes ct, tag;
        c.Seal(v.Bytes("PT"), v.Bytes("IV"), v.Bytes("AAD"), ct, tag);
        ASSERT_EQ(ToHex(ct), ToHex(v.Bytes("CT"))) << v.Where();
        ASSERT_EQ(ToHex(tag), ToHex(v.Bytes("Tag"))) << v.Where();
        ++sealed;
      }
      for (const auto& v : decrypt) {
        THestraCryptoCipher c(caAES, cmAEAD, v.Bytes("Key"));
        // The output starts with one byte in it, so the emptiness check after a refusal proves
        // that Open cleared it and not merely that it was never filled.
        TBytes pt = {0xee};
        bool ok = c.Open(v.Bytes("CT"), v.Bytes("IV"), v.Bytes("AAD"), v.Bytes("Tag"), pt);
        // Open reports a bad tag through its result and not by an exception, so its answer must be
        // the exact opposite of the vector's failure mark.
        ASSERT_EQ(ok, !v.Fail) << v.Where();
        if (ok) {
          ASSERT_EQ(ToHex(pt), ToHex(v.Bytes("PT"))) << v.Where();
          ++opened;
        } else {
          ASSERT_TRUE(pt.empty()) << v.Where();
          ++refused;
        }
      }
    }
    // These floors catch a length filter that stops matching. Without them, empty encrypt or
    // decrypt lists would leave the test green.
    EXPECT_GT(sealed, 100);
    EXPECT_GT(opened, 100);
    EXPECT_GT(refused, 30);
  }
}

TEST(CryptoDes, TripleDesVectorsBothDirections)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  // Each kind is joined to a directory and a prefix, so MMT1 with ECB gives
  // ciphers/3DES/ECB/TECBMMT1.rsp and with CBC gives ciphers/3DES/CBC/TCBCMMT1.rsp.
  const char* kinds[] = {"MMT1", "MMT2", "MMT3", "invperm", "permop", "subtab", "varkey", "vartext"};
  int n = 0;
  for (const char* kind : kinds) {
    for (auto [dir, prefix, mode] : {std::tuple{"ECB", "TECB", cmECB}, std::tuple{"CBC", "TCBC", cmCBC}}) {
      std::string file = std::string("ciphers/3DES/") + dir + "/" + prefix + kind + ".rsp";
      for (const auto& v : cryptovec::ReadVectorFile(file)) {
        // Triple DES encrypts, decrypts and encrypts again, so with three equal keys the first two
        // steps cancel and one DES encryption is left. That is why the same vector can be checked
        // with caDES and the first 8 bytes. Each vector with a KEYs entry takes that path, since
        // TripleKey repeats its key.
        TBytes key = TripleKey(v);
        CheckBlockVector(v, caTripleDES, mode, key);
        // Single DES where all three keys are equal.
        if (std::equal(key.begin(), key.begin() + 8, key.begin() + 8) &&
            std::equal(key.begin(), key.begin() + 8, key.begin() + 16))
          CheckBlockVector(v, caDES, mode, TBytes(key.begin(), key.begin() + 8));
        ++n;
      }
    }
  }
  EXPECT_GT(n, 500);
}

TEST(CryptoDes, KeyFormsAndParity)
{
  // The second key differs from the first, so a cipher that ignored the middle key would give
  // another result than real two-key triple DES.
  TBytes k1 = Hex("0123456789abcdef"), k2 = Hex("23456789abcdef01"), pt = Hex("4e6f772069732074");
  TBytes two = k1;
  two.insert(two.end(), k2.begin(), k2.end());
  TBytes three = two;
  three.insert(three.end(), k1.begin(), k1.end());
  TBytes a, b;
  // A 16-byte key means that the third key is the first one again, so it must encrypt exactly as
  // the 24-byte form k1, k2, k1 does.
  THestraCryptoCipher(caTripleDES, cmECB, two).Encrypt(a, pt, {});
  THestraCryptoCipher(caTripleDES, cmECB, three).Encrypt(b, pt, {});
  EXPECT_EQ(a, b);
  // The FIPS 81 example: "Now is t" under 0123456789abcdef.
  THestraCryptoCipher(caDES, cmECB, k1).Encrypt(a, pt, {});
  EXPECT_EQ(ToHex(a), "3fa40e8a984d4815");
  // DES ignores the lowest bit of every key byte. Flipping it turns 01 into 00 and 23 into 22, and
  // the ciphertext must still equal the one held in a.
  TBytes flipped = k1;
  for (auto& x : flipped)
    x ^= 1; // parity bits only
  THestraCryptoCipher(caDES, cmECB, flipped).Encrypt(b, pt, {});
  EXPECT_EQ(a, b);
  // Lengths are in bytes while the messages speak of bits: 7 and 9 bytes lie on either side of
  // DES's 64 bits, and 20 bytes is 160 bits, between two sizes that AES accepts.
  struct {
    THestraCryptoCipherAlgorithm Alg;
    size_t Len;
    const char* Message;
  } bad[] = {
      {caDES, 7, "Invalid key size for TCipher_1DES: expected 64 bits"},
      {caDES, 9, "Invalid key size for TCipher_1DES: expected 64 bits"},
      {caTripleDES, 32, "Invalid key size for TCipher_3DES: expected 128, 192 bits"},
      {caAES, 20, "Invalid key size for TCipher_Rijndael: expected 128, 192, 256 bits"},
      {caChaCha20Poly1305, 16, "Invalid key size for TCipher_Chacha20Poly1305: expected 256 bits"},
  };
  for (auto& x : bad) {
    try {
      // ChaCha20-Poly1305 has to be created in AEAD mode here. In CBC mode the facade would refuse
      // the mode first, and the key size message would never be seen.
      THestraCryptoCipher c(x.Alg, x.Alg == caChaCha20Poly1305 ? cmAEAD : cmCBC, TBytes(x.Len));
      // Reached only when the constructor accepts the bad key. An exception of another type is not
      // caught here and fails the test through the framework.
      ADD_FAILURE() << x.Message;
    } catch (const EHestraCryptoError& e) {
      EXPECT_STREQ(e.what(), x.Message);
      EXPECT_EQ(e.ErrorCode, seInvalidInputArgs);
    }
  }
}

TEST(CryptoChaCha, PublishedAeadVectorsOnEveryRoutineLevel)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    int n = 0;
    for (const auto& v : cryptovec::ReadVectorFile("ciphers/ChaCha20Poly1305/boringssl.txt")) {
      THestraCryptoCipher c(caChaCha20Poly1305, cmAEAD, v.Bytes("KEY"));
      TBytes ct, tag, pt;
      // Sealing is compared with the published ciphertext and tag first, then the cipher's own
      // output is opened again, so one object has to serve both directions in turn.
      c.Seal(v.Bytes("IN"), v.Bytes("NONCE"), v.Bytes("AD"), ct, tag);
      ASSERT_EQ(ToHex(ct), ToHex(v.Bytes("CT"))) << v.Where();
      ASSERT_EQ(ToHex(tag), ToHex(v.Bytes("TAG"))) << v.Where();
      ASSERT_TRUE(c.Open(ct, v.Bytes("NONCE"), v.Bytes("AD"), tag, pt)) << v.Where();
      ASSERT_EQ(pt, v.Bytes("IN"));
      ++n;
    }
    for (const auto& v : cryptovec::ReadVectorFile("ciphers/ChaCha20Poly1305/openssl.txt")) {
      THestraCryptoCipher c(caChaCha20Poly1305, cmAEAD, v.Bytes("Key"));
      TBytes pt;
      bool ok = c.Open(v.Bytes("Ciphertext"), v.Bytes("IV"), v.Bytes("AAD"), v.Bytes("Tag"), pt);
      // In this file the mere presence of a Result entry marks a vector that must be refused; its
      // text is not looked at.
      bool shouldFail = v.Has("Result");
      ASSERT_EQ(ok, !shouldFail) << v.Where();
      if (ok)
        ASSERT_EQ(pt, v.Bytes("Plaintext"));
      else
        ASSERT_TRUE(pt.empty());
      ++n;
    }
    // The count covers both files together and is taken afresh at each level.
    EXPECT_GT(n, 60);
  }
}

TEST(CryptoAes, SixteenBlockGcmRoutinesAgreeWithTheEightBlockOne)
{
  // Each stitched sixteen-block routine beside the eight-block one over one
  // to three groups, with a counter that wraps inside the run: the same
  // data, GHASH accumulator and counter.
  TCpuFeatures f = GetCpuFeatures();
  // These features are needed by the 256-bit routine and by the eight-block reference, so without
  // them there is nothing to compare.
  if (!(f.VAES && f.VPCLMULQDQ && f.AVX2 && f.AESNI && f.PCLMULQDQ && f.SSE41 && f.SSSE3))
    GTEST_SKIP() << "no VAES and VPCLMULQDQ on this processor";
  // Both routines share one signature: data worked on in place, block count, counter, round keys,
  // number of rounds, GHASH accumulator, powers of the hash key and direction.
  struct TRoutine {
    const char* Name;
    void (*Run)(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool);
    bool Present;
  };
  // Only AVX512F is left to ask about for the wider routine. The 256-bit entry is always present
  // because the check above has already returned on processors that can't run it.
  const TRoutine routines[] = {{"512-bit", &HestraCpu::AesGcmStitchedVaes, f.AVX512F},
                               {"256-bit", &HestraCpu::AesGcmStitchedVaesAvx2, true}};
  // A fixed seed makes a failure repeatable, as the standard defines the exact output of mt19937.
  std::mt19937 rng(25);
  auto fill = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      p[i] = static_cast<uint8_t>(rng());
  };
  // 240 bytes hold fifteen 16-byte round keys, enough for 14 rounds. They are random and not
  // expanded from a cipher key, which does no harm because both routines get the same ones. 768
  // bytes is the longest run, 48 blocks.
  uint8_t keys[240], h[16], powers[256], y0[16], counter0[16], data0[768];
  fill(keys, sizeof keys);
  fill(h, sizeof h);
  fill(y0, sizeof y0);
  fill(counter0, sizeof counter0);
  fill(data0, sizeof data0);
  // The last four counter bytes become fffffff6 in big-endian order, ten steps before zero. Every
  // run has at least 16 blocks, so the 32-bit wrap falls inside its first sixteen-block group,
  // where the carry must not spill into the other twelve bytes.
  counter0[12] = counter0[13] = counter0[14] = 0xff;
  counter0[15] = 0xf6;
  // The table is filled from the end: slot 15 holds H itself, and each lower slot is the one above
  // multiplied by H. Slot 14 is therefore H squared, slot 8 is H to the 8th and slot 0 is H to the
  // 16th. Going upwards would read slots that are not set yet.
  std::memcpy(powers + 240, h, 16);
  for (int k = 14; k >= 0; --k) {
    std::memcpy(powers + 16 * k, powers + 16 * (k + 1), 16);
    HestraCpu::GhashMultiplyClmul(powers + 16 * k, h);
  }
  for (const TRoutine& routine : routines) {
    if (!routine.Present)
      continue;
    for (int blocks : {16, 32, 48})
      for (int rounds : {10, 12, 14})
        for (bool encrypting : {true, false}) {
          SCOPED_TRACE(std::string(routine.Name) + " " + std::to_string(blocks) + " blocks " + std::to_string(rounds) +
                       (encrypting ? " encrypt" : " decrypt"));
          const size_t bytes = 16 * static_cast<size_t>(blocks);
          // Each routine changes its data, accumulator and counter in place, so each works on its
          // own copies and the originals stay fit for the next combination.
          uint8_t d1[768], d2[768], y1[16], y2[16], c1[16], c2[16];
          std::memcpy(d1, data0, bytes);
          std::memcpy(d2, data0, bytes);
          std::memcpy(y1, y0, 16);
          std::memcpy(y2, y0, 16);
          std::memcpy(c1, counter0, 16);
          std::memcpy(c2, counter0, 16);
          // The eight-block routine needs only the powers from H to the 8th down to H, which begin
          // at slot 8, or byte 128. The sixteen-block routine takes the table from its start.
          HestraCpu::AesGcmStitchedNi(d1, blocks, c1, keys, rounds, y1, powers + 128, encrypting);
          routine.Run(d2, blocks, c2, keys, rounds, y2, powers, encrypting);
          EXPECT_EQ(ToHex(TByteSpan(d2, bytes)), ToHex(TByteSpan(d1, bytes)));
          // Comparing the accumulator and counter as well as the data matters because a caller
          // continues from them; a wrong one would only show in a later group or in the tag.
          EXPECT_EQ(ToHex(TByteSpan(y2, 16)), ToHex(TByteSpan(y1, 16)));
          EXPECT_EQ(ToHex(TByteSpan(c2, 16)), ToHex(TByteSpan(c1, 16)));
        }
  }
}

TEST(CryptoChaCha, BlockFunctionVectorsAndRoutinesAgreeAcrossCounterWrap)
{
  MRV_REQUIRE(cryptovec::Available(), "python3-cryptography-vectors");
  // The keystream of RFC 7539 Appendix A.2 with its initial counters.
  for (const auto& v : cryptovec::ReadVectorFile("ciphers/ChaCha20/rfc7539.txt")) {
    // The state is four constant words, eight key words, the block counter and three nonce words.
    // The copies below take key and nonce bytes in host order, which matches ChaCha20's
    // little-endian words on a little-endian processor.
    uint32_t st[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    TBytes key = v.Bytes("KEY"), nonce = v.Bytes("NONCE");
    std::memcpy(st + 4, key.data(), 32);
    st[12] = static_cast<uint32_t>(v.Number("INITIAL_BLOCK_COUNTER"));
    std::memcpy(st + 13, nonce.data(), 12);
    TBytes data = v.Bytes("PLAINTEXT");
    // Each 64 bytes of data use one keystream block, and the counter moves on after each. The
    // inner bound stops at the end of the data, so a last partial block uses only the start of its
    // keystream.
    for (size_t pos = 0; pos < data.size(); pos += 64, ++st[12]) {
      uint8_t ks[64];
      ChaCha20BlockPortable(ks, st);
      for (size_t i = 0; i < 64 && pos + i < data.size(); ++i)
        data[pos + i] ^= ks[i];
    }
    EXPECT_EQ(ToHex(data), ToHex(v.Bytes("CIPHERTEXT"))) << v.Where();
  }
  // The multi-block routines against the portable block function, with a
  // counter that wraps inside the run.
  TCpuFeatures f = GetCpuFeatures();
  if (!f.SSE2)
    GTEST_SKIP() << "no SIMD routines on this processor";
  std::mt19937 rng(7);
  uint32_t st[16];
  for (auto& w : st)
    w = rng();
  // The counter is two blocks short of wrapping: blocks 0 and 1 use fffffffe and ffffffff, and
  // block 2 uses 0. The wrap thus falls inside the first group of four, eight or sixteen blocks.
  st[12] = 0xfffffffe;
  uint8_t want[1024] = {}, got[1024] = {};
  uint32_t s[16];
  // The reference is made on a copy, because the loop advances the counter and st must keep the
  // starting state for each routine.
  std::memcpy(s, st, sizeof s);
  for (int b = 0; b < 16; ++b, ++s[12])
    ChaCha20BlockPortable(want + 64 * b, s);
  std::memcpy(s, st, sizeof s);
  HestraCpu::ChaCha4Sse2(got, s, 8);
  EXPECT_EQ(ToHex(TByteSpan(got, 512)), ToHex(TByteSpan(want, 512)));
  // Eight steps from fffffffe give 6 modulo 2^32, so the routine must leave the counter ready for
  // the next block. The sixteen-block runs below end at 14 for the same reason.
  EXPECT_EQ(s[12], 6u);
  uint8_t one[64];
  // This call gets st itself and not a copy. The later copies start from st, so the routine must
  // leave the counter in it unchanged.
  HestraCpu::ChaChaBlockSse2(one, st);
  EXPECT_EQ(ToHex(TByteSpan(one, 64)), ToHex(TByteSpan(want, 64)));
  if (f.AVX2) {
    // Without clearing, the right bytes left by the previous routine could hide one that writes
    // too little.
    std::memset(got, 0, sizeof got);
    std::memcpy(s, st, sizeof s);
    HestraCpu::ChaCha8Avx2(got, s, 8);
    EXPECT_EQ(ToHex(TByteSpan(got, 512)), ToHex(TByteSpan(want, 512)));
    EXPECT_EQ(s[12], 6u);
    // Sixteen blocks with the key block of counter 0 beside them.
    uint32_t zero[16];
    // ChaCha20-Poly1305 takes its one-time authentication key from the block with counter 0. This
    // state differs from st in the counter alone, and the portable block made from it is what the
    // combined routine must return in key.
    std::memcpy(zero, st, sizeof zero);
    zero[12] = 0;
    uint8_t key[64], wantKey[64];
    ChaCha20BlockPortable(wantKey, zero);
    std::memset(got, 0, sizeof got);
    std::memcpy(s, st, sizeof s);
    HestraCpu::ChaCha16KeyAvx2(got, s, key);
    EXPECT_EQ(ToHex(TByteSpan(got, 1024)), ToHex(TByteSpan(want, 1024)));
    EXPECT_EQ(ToHex(TByteSpan(key, 64)), ToHex(TByteSpan(wantKey, 64)));
    EXPECT_EQ(s[12], 14u);
  }
  if (f.AVX512F) {
    // The buffer still holds the correct block from the SSE2 routine, so it is cleared before the
    // comparison is repeated.
    std::memset(one, 0, sizeof one);
    HestraCpu::ChaChaBlockAvx512(one, st);
    EXPECT_EQ(ToHex(TByteSpan(one, 64)), ToHex(TByteSpan(want, 64)));
    std::memset(got, 0, sizeof got);
    std::memcpy(s, st, sizeof s);
    HestraCpu::ChaCha16Avx512(got, s, 16);
    EXPECT_EQ(ToHex(TByteSpan(got, 1024)), ToHex(TByteSpan(want, 1024)));
    EXPECT_EQ(s[12], 14u);
  }
}

namespace {

// 26-bit Poly1305 limbs, partly reduced, as the value modulo 2^130 - 5.
std::vector<uint32_t> PolyCanonical(const uint32_t* Limbs)
{
  // The limbs are widened to 64 bits so that adding carries can't overflow.
  uint64_t h[5];
  for (int i = 0; i < 5; ++i)
    h[i] = Limbs[i];
  // Each pass carries upwards and then folds what lies above bit 130 back into limb 0 times five,
  // since 2^130 is congruent to 5. The fold can push limb 0 past 26 bits again, so one pass is not
  // enough.
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < 4; ++i) {
      h[i + 1] += h[i] >> 26;
      h[i] &= 0x3ffffff;
    }
    h[0] += (h[4] >> 26) * 5;
    h[4] &= 0x3ffffff;
  }
  // h >= 2^130 - 5 exactly when h + 5 reaches 2^130.
  uint64_t g[5], c = 5;
  for (int i = 0; i < 5; ++i) {
    g[i] = h[i] + c;
    c = g[i] >> 26;
    g[i] &= 0x3ffffff;
  }
  // The masking above has dropped bit 130, so g equals h + 5 - 2^130, which is h reduced once. For
  // h = 2^130 - 5 the carry is 1 and the result is 0; for h = 2^130 - 6 the carry is 0 and h is
  // returned as it is.
  return c != 0 ? std::vector<uint32_t>(g, g + 5) : std::vector<uint32_t>(h, h + 5);
}

} // namespace

TEST(CryptoPoly, SimdLevelsAgreeAtTheLimbBounds)
{
  // All-ones blocks, the largest clamped r and an accumulator with every
  // limb full drive each routine's carries to their limits; every level
  // must reach the same value modulo 2^130 - 5. Level 2 runs twice where
  // the processor has MULX: on 64-bit limbs, then in 26-bit lanes without.
  TCryptoLevelRestore restore;
  SetCryptoPortable(false);
  const TCpuFeatures all = GetCpuFeatures();
  // A copy that differs in BMI2 alone, which steers level 2 away from its MULX form while the
  // other features stay as detected.
  TCpuFeatures noMulx = all;
  noMulx.BMI2 = false;
  const int top = GetPolySimdLevel();
  if (top < 2)
    GTEST_SKIP() << "one SIMD level at most on this processor";
  std::mt19937 rng(44);
  std::vector<std::vector<uint32_t>> keys = {{0x3ffffff, 0x3ffff03, 0x3ffc0ff, 0x3f03fff, 0x00fffff}};
  std::vector<uint32_t> random(5);
  uint32_t t[4];
  // The mask clears the top four and low two bits of each word, as Poly1305 demands of r.
  for (auto& w : t)
    w = rng() & 0x0ffffffc;
  // The lowest word of a clamped r may have its two low bits set, so the mask cleared more than
  // needed there. Setting them again keeps those bits in the test.
  t[0] |= 3;
  // Cuts the four 32-bit words into 26-bit limbs starting at bits 0, 26, 52, 78 and 104. Limb 1,
  // for example, takes the top 6 bits of word 0 and the low 20 bits of word 1.
  random = {t[0] & 0x3ffffff, ((t[0] >> 26) | (t[1] << 6)) & 0x3ffffff, ((t[1] >> 20) | (t[2] << 12)) & 0x3ffffff,
            ((t[2] >> 14) | (t[3] << 18)) & 0x3ffffff, t[3] >> 8};
  keys.push_back(random);
  std::vector<uint8_t> ones(1024 + 384, 0xff), mixed(1024 + 384);
  for (auto& b : mixed)
    b = static_cast<uint8_t>(rng());
  for (const auto& r : keys)
    for (const auto* data : {&ones, &mixed})
      for (int32_t length : {128, 384, 448, 1024 + 384})
        for (uint32_t start : {0u, 0x3ffffffu}) {
          // A fresh reference for each combination of key, data, length and start. Level 1 runs
          // first and fills it, and the later runs are measured against it.
          std::vector<uint32_t> reference;
          std::vector<std::pair<int, TCpuFeatures>> runs;
          for (int level = 1; level <= top; ++level)
            runs.push_back({level, all});
          if (all.BMI2)
            runs.push_back({2, noMulx});
          for (const auto& [level, features] : runs) {
            // The features must be set before the table is built and the data absorbed, because
            // the two level 2 runs differ in nothing else.
            SetCryptoFeatures(features);
            SCOPED_TRACE(testing::Message() << "level " << level << " mulx " << features.BMI2 << " length " << length
                                            << " start " << start);
            TPolyLimbs limbs;
            std::memcpy(limbs.R, r.data(), sizeof limbs.R);
            // Limbs all at 3ffffff are the value 2^130 - 1, the largest that five full limbs can
            // hold.
            for (auto& h : limbs.H)
              h = start;
            uint32_t table[PolyPowerTableWords];
            PolyBuildPowerTable(level, limbs.R, table);
            // The return value is the number of bytes taken. All the lengths are multiples of 64,
            // and the routine must take them whole; a shorter count would make the final values
            // incomparable.
            ASSERT_EQ(PolyAbsorbSimd(level, limbs, table, data->data(), length), length);
            auto value = PolyCanonical(limbs.H);
            if (reference.empty())
              reference = value;
            EXPECT_EQ(value, reference);
          }
        }
}

TEST(CryptoCipher, RandomMessagesAgreeWithPythonCryptography)
{
  // python3-cryptography encrypts a seeded set of messages of every length
  // class; each routine level must reproduce them.
  std::string script = R"PY(
import random
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
r = random.Random(11)
def rb(n): return bytes(r.getrandbits(8) for _ in range(n))
for i in range(70):
    kind = i % 7
    n = r.choice([0, 1, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1000, 4096 + 7])
    if kind == 0:
        k, iv, a, p = rb(r.choice([16, 24, 32])), rb(12), rb(r.choice([0, 1, 16, 17, 40])), rb(n)
        c = AESGCM(k).encrypt(iv, p, a)
        print('gcm', k.hex(), iv.hex(), a.hex() or '-', p.hex() or '-', c.hex())
    elif kind == 1:
        k, iv, a, p = rb(32), rb(12), rb(r.choice([0, 1, 16, 17, 40])), rb(n)
        c = ChaCha20Poly1305(k).encrypt(iv, p, a)
        print('chacha', k.hex(), iv.hex(), a.hex() or '-', p.hex() or '-', c.hex())
    elif kind == 6:
        k, iv = rb(r.choice([16, 24])), rb(8)
        p = rb(n - n % 8)
        e = Cipher(algorithms.TripleDES(k), modes.CBC(iv)).encryptor()
        c = e.update(p) + e.finalize()
        print('tdes', k.hex(), iv.hex(), '-', p.hex() or '-', c.hex() or '-')
    else:
        mode = ['cbc', 'ctr', 'cfb', 'ecb'][kind - 2]
        k, iv = rb(r.choice([16, 24, 32])), rb(16)
        if mode in ('cbc', 'ecb'):
            n -= n % 16
        p = rb(n)
        m = {'cbc': modes.CBC(iv), 'ctr': modes.CTR(iv), 'cfb': modes.CFB(iv), 'ecb': modes.ECB()}[mode]
        e = Cipher(algorithms.AES(k), m).encryptor()
        c = e.update(p) + e.finalize()
        print(mode, k.hex(), iv.hex(), '-', p.hex() or '-', c.hex() or '-')
)PY";
  std::string out;
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", script}, &out) == 0, "python3-cryptography");
  // Undoes the dash that stands for an empty field before the hex is decoded.
  auto h = [](const std::string& s) { return s == "-" ? TBytes{} : Hex(s); };
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    std::istringstream lines(out);
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
      std::istringstream w(line);
      std::string kind, k, iv, a, p, c;
      w >> kind >> k >> iv >> a >> p >> c;
      TBytes key = h(k), nonce = h(iv), aad = h(a), pt = h(p), want = h(c);
      if (kind == "gcm" || kind == "chacha") {
        THestraCryptoCipher cipher(kind == "gcm" ? caAES : caChaCha20Poly1305, cmAEAD, key);
        TBytes ct, tag, back;
        cipher.Seal(pt, nonce, aad, ct, tag);
        // The Python AEAD calls return the tag appended to the ciphertext, so ours is joined the
        // same way before comparing.
        ct.insert(ct.end(), tag.begin(), tag.end());
        ASSERT_EQ(ToHex(ct), ToHex(want)) << line.substr(0, 80);
        // Opens Python's bytes and not our own: the first part is as long as the plaintext and the
        // last 16 bytes are the tag. This also holds for an empty message, where the output is the
        // tag alone.
        ASSERT_TRUE(cipher.Open(TByteSpan(want).first(pt.size()), nonce, aad, TByteSpan(want).last(16), back));
        ASSERT_EQ(back, pt);
      } else if (kind == "tdes") {
        THestraCryptoCipher cipher(caTripleDES, cmCBC, key);
        TBytes ct, back;
        cipher.Encrypt(ct, pt, nonce);
        ASSERT_EQ(ToHex(ct), ToHex(want)) << kind;
        cipher.Decrypt(back, ct, nonce);
        ASSERT_EQ(back, pt);
      } else {
        THestraCryptoCipherMode mode = kind == "cbc" ? cmCBC : kind == "ctr" ? cmCTR : kind == "cfb" ? cmCFB128 : cmECB;
        THestraCryptoCipher cipher(caAES, mode, key);
        TBytes ct, back;
        // The script prints an IV for ECB too, to keep the fields in line, but the facade refuses
        // one in that mode, so it is dropped here and in Decrypt.
        cipher.Encrypt(ct, pt, mode == cmECB ? TBytes{} : nonce);
        ASSERT_EQ(ToHex(ct), ToHex(want)) << kind;
        cipher.Decrypt(back, ct, mode == cmECB ? TBytes{} : nonce);
        ASSERT_EQ(back, pt) << kind;
      }
    }
    // Makes sure that every printed line was read at this level; a script that printed less would
    // otherwise pass.
    EXPECT_EQ(n, 70);
  }
}

TEST(CryptoCipher, FacadeRefusals)
{
  // All of these get a 16-byte key, which is also the wrong size for DES and ChaCha20-Poly1305.
  // Seeing the mode messages therefore shows that the mode is checked before the key length. Mode
  // is an int so that the table can hold 5, which the facade must refuse.
  struct {
    THestraCryptoCipherAlgorithm Alg;
    int Mode;
    const char* Message;
  } create[] = {
      {caDES, cmAEAD, "AEAD mode is not supported by this cipher"},
      {caChaCha20Poly1305, cmCBC, "ChaCha20-Poly1305 requires AEAD mode"},
      {caTripleDES, cmCFB128, "CFB128 mode requires AES"},
      {caAES, 5, "Unsupported cipher mode"},
      {static_cast<THestraCryptoCipherAlgorithm>(7), cmECB, "Unsupported cipher algorithm"},
  };
  for (auto& c : create)
    EXPECT_EQ(ErrorOf([&] { THestraCryptoCipher x(c.Alg, static_cast<THestraCryptoCipherMode>(c.Mode), TBytes(16)); }),
              c.Message);
  TBytes key(16, 1), out;
  THestraCryptoCipher ecb(caAES, cmECB, key), cbc(caAES, cmCBC, key), ctr(caAES, cmCTR, key), cfb(caAES, cmCFB128, key),
      gcm(caAES, cmAEAD, key);
  EXPECT_EQ(ErrorOf([&] { ecb.Encrypt(out, TBytes(16), TBytes(8)); }), "ECB mode does not use an IV");
  // The required IV length depends on the mode: CBC wants a full 16-byte block, while AEAD below
  // wants 12 bytes and refuses 16.
  EXPECT_EQ(ErrorOf([&] { cbc.Encrypt(out, TBytes(16), TBytes(12)); }),
            "Invalid IV or nonce size: expected 16 bytes, received 12");
  EXPECT_EQ(ErrorOf([&] { cbc.Encrypt(out, TBytes(17), TBytes(16)); }),
            "Input length must be a multiple of the block size");
  EXPECT_EQ(ErrorOf([&] { ecb.Decrypt(out, TBytes(15), {}); }), "Input length must be a multiple of the block size");
  EXPECT_EQ(ErrorOf([&] { gcm.Encrypt(out, TBytes(16), TBytes(12)); }), "Call Seal or Open when using AEAD mode");
  TBytes ct, tag, pt;
  EXPECT_EQ(ErrorOf([&] { cbc.Seal(TBytes(1), TBytes(12), {}, ct, tag); }), "Cipher is not in AEAD mode");
  EXPECT_EQ(ErrorOf([&] { gcm.Seal(TBytes(1), TBytes(16), {}, ct, tag); }),
            "Invalid IV or nonce size: expected 12 bytes, received 16");
  // CTR and CFB128 take any length and round-trip.
  TBytes msg(17, 0x5a), back;
  // 17 bytes is one block and one byte over, the shortest message that needs a second, partial
  // block.
  ctr.Encrypt(out, msg, TBytes(16));
  EXPECT_EQ(out.size(), 17u);
  cfb.Encrypt(out, msg, TBytes(16, 3));
  EXPECT_EQ(out.size(), 17u);
  cfb.Decrypt(back, out, TBytes(16, 3));
  EXPECT_EQ(back, msg);
  // Open: a short tag is refused without raising; a flipped bit gives False
  // and an empty plaintext.
  gcm.Seal(msg, TBytes(12, 9), TBytes{1, 2}, ct, tag);
  // A byte is put in before each attempt so that an empty result proves that Open cleared it.
  pt = {1};
  EXPECT_FALSE(gcm.Open(ct, TBytes(12, 9), TBytes{1, 2}, TByteSpan(tag).first(15), pt));
  EXPECT_TRUE(pt.empty());
  ct[3] ^= 0x10;
  pt = {1};
  EXPECT_FALSE(gcm.Open(ct, TBytes(12, 9), TBytes{1, 2}, tag, pt));
  EXPECT_TRUE(pt.empty());
  // Flipping the same bit again restores the ciphertext, so the success that follows shows that
  // the flipped bit alone caused the refusal.
  ct[3] ^= 0x10;
  EXPECT_TRUE(gcm.Open(ct, TBytes(12, 9), TBytes{1, 2}, tag, pt));
  EXPECT_EQ(pt, msg);
}

TEST(CryptoCipher, FrameworkModesAndCounters)
{
  TBytes key(16, 0x42);
  // CTR: the counter FF..FF is followed by 00..00, and a partial block
  // consumes a whole counter value.
  TCipher_Rijndael a;
  a.SetMode(smCTR);
  a.SetKey(key);
  TBytes ffs(16, 0xff), zeros(16, 0);
  a.SetIV(ffs);
  // Encrypting zeros in counter mode gives the bare keystream, which can be compared with the
  // counter blocks encrypted in ECB.
  TBytes two(32, 0);
  a.Encrypt(two.data(), 32, two.data());
  TCipher_Rijndael ecb;
  ecb.SetMode(smECB);
  ecb.SetKey(key);
  TBytes k1 = ffs, k2 = zeros;
  ecb.Encrypt(k1.data(), 16, k1.data());
  ecb.Encrypt(k2.data(), 16, k2.data());
  EXPECT_EQ(TBytes(two.begin(), two.begin() + 16), k1);
  EXPECT_EQ(TBytes(two.begin() + 16, two.end()), k2);
  a.SetIV(ffs);
  // Five bytes use up the block for FF..FF and the other eleven keystream bytes are thrown away.
  // The next call must therefore start with the block for 00..00, which is k2.
  TBytes part(5, 0), next(16, 0);
  a.Encrypt(part.data(), 5, part.data());
  a.Encrypt(next.data(), 16, next.data());
  EXPECT_EQ(next, k2);
  // SetIV with fewer bytes keeps the rest of the register (zero after SetKey).
  a.SetKey(key);
  a.SetIV(TBytes{0xff});
  TBytes one(16, 0);
  a.Encrypt(one.data(), 16, one.data());
  TBytes reg(16, 0);
  // The single IV byte lands at the front of the register, so the expected block is ff followed by
  // fifteen zeros.
  reg[0] = 0xff;
  ecb.Encrypt(reg.data(), 16, reg.data());
  EXPECT_EQ(one, reg);
  // CBC over two calls equals one call over the joined data.
  TCipher_Rijndael c1, c2;
  c1.SetKey(key);
  c2.SetKey(key);
  TBytes iv(16, 7), data(64);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  TBytes whole = data, split = data;
  c1.SetIV(iv);
  c1.Encrypt(whole.data(), 64, whole.data());
  // SetIV is called once for both halves. The second call must chain from the last ciphertext
  // block of the first, so setting the IV again between them would break the equality.
  c2.SetIV(iv);
  c2.Encrypt(split.data(), 32, split.data());
  c2.Encrypt(split.data() + 32, 32, split.data() + 32);
  EXPECT_EQ(whole, split);
  // Count 0 changes nothing; the class refuses partial ECB and CBC blocks.
  EXPECT_NO_THROW(c1.Encrypt(nullptr, 0, nullptr));
  EXPECT_EQ(ErrorOf([&] { c1.Encrypt(data.data(), 17, data.data()); }),
            "Input length must be a multiple of the block size");
  // GCM needs a 128-bit block; DES has none.
  TCipher_1DES des;
  EXPECT_EQ(ErrorOf([&] { des.SetMode(smGCM); }), "GCM requires a 128-bit block cipher");
  // A refused SetMode leaves the earlier mode in place.
  EXPECT_EQ(des.GetMode(), smCBC);
  EXPECT_EQ(ErrorOf([&] {
              TBytes t;
              des.GetTag(t);
            }),
            "This operation requires GCM mode");
  // The input is one whole DES block, so the missing key is the only reason left for a refusal.
  EXPECT_EQ(ErrorOf([&] { des.Encrypt(data.data(), 8, data.data()); }),
            "TCipher_1DES is not initialized; set its key first");
  // A refused key wipes the installed one.
  c1.SetIV(iv);
  EXPECT_THROW(c1.SetKey(TBytes(5)), EHestraCryptoError);
  EXPECT_FALSE(c1.IsInitialized());
  EXPECT_EQ(ErrorOf([&] { c1.Encrypt(data.data(), 16, data.data()); }),
            "TCipher_Rijndael is not initialized; set its key first");
  // GCM IV forms and the inc32 counter.
  TCipher_Rijndael g;
  g.SetMode(smGCM);
  g.SetKey(key);
  EXPECT_EQ(ErrorOf([&] { g.SetIV(TBytes(16)); }), "The initialization vector is invalid");
  // The same 16-byte IV that GCM has just refused is accepted outside GCM, so the length rule
  // follows the mode and not the class.
  EXPECT_NO_THROW(c2.SetIV(TBytes(16)));
}

TEST(CryptoCipher, AeadNeedsAFreshIvForEveryMessage)
{
  for (auto* cipher : {static_cast<TSymmetricAlgorithm*>(new TCipher_Rijndael),
                       static_cast<TSymmetricAlgorithm*>(new TCipher_Chacha20Poly1305)}) {
    // Takes ownership at once, so the cipher is deleted at the end of its turn.
    std::unique_ptr<TSymmetricAlgorithm> c(cipher);
    c->SetMode(smGCM);
    // KeySizes counts in bits, so 256 gives the 32-byte key that both classes accept.
    c->SetKey(TBytes(c->KeySizes().MaxSize / 8, 3));
    TBytes msg(40, 1);
    c->SetIV(TBytes(12, 5));
    c->Encrypt(msg.data(), 40, msg.data());
    TBytes again(40, 1);
    // One SetIV allows one message. The second Encrypt must fail before it touches the buffer,
    // which the next check confirms.
    EXPECT_EQ(ErrorOf([&] { c->Encrypt(again.data(), 40, again.data()); }), "The initialization vector is invalid")
        << c->ClassName();
    EXPECT_EQ(again, TBytes(40, 1)) << "a refused message is left as it was";
    // What is demanded is a new SetIV call, not a new value: the same 12 bytes are accepted again
    // and give the same ciphertext for the same plaintext.
    c->SetIV(TBytes(12, 5));
    EXPECT_NO_THROW(c->Encrypt(again.data(), 40, again.data()));
    EXPECT_EQ(again, msg);
  }
}

TEST(CryptoCipher, FailedTagWipesTheDecryptedBytesAndShortTagsFail)
{
  for (auto* cipher : {static_cast<TSymmetricAlgorithm*>(new TCipher_Rijndael),
                       static_cast<TSymmetricAlgorithm*>(new TCipher_Chacha20Poly1305)}) {
    std::unique_ptr<TSymmetricAlgorithm> c(cipher);
    c->SetMode(smGCM);
    c->SetKey(TBytes(c->KeySizes().MaxSize / 8, 3));
    TBytes msg(70, 0x61), tag;
    c->SetIV(TBytes(12, 5));
    // Set once and not repeated below. The last decryption succeeds only if the associated data
    // stays in force through the later SetIV calls and the failed attempts.
    c->SetAAD(TBytes{9});
    c->Encrypt(msg.data(), 70, msg.data());
    c->GetTag(tag);
    TBytes wrong = tag;
    wrong[0] ^= 1;
    // Tries a full-length tag with one wrong bit, then the first 12 bytes of the right tag. The
    // second shows that a matching prefix does not count as a match.
    for (TBytes expected : {wrong, TBytes(tag.begin(), tag.begin() + 12)}) {
      TBytes buf = msg;
      c->SetIV(TBytes(12, 5));
      c->SetExpectedTag(expected.data(), 0, static_cast<int32_t>(expected.size()));
      EXPECT_THROW(c->Decrypt(buf.data(), 70, buf.data()), EHestraCryptoAuthenticationError) << c->ClassName();
      EXPECT_EQ(buf, TBytes(70, 0)) << "nothing unauthenticated stays readable";
    }
    // The same object with the right tag must still decrypt, so the earlier failures leave nothing
    // behind that blocks the next message.
    TBytes buf = msg;
    c->SetIV(TBytes(12, 5));
    c->SetExpectedTag(tag.data(), 0, 16);
    c->Decrypt(buf.data(), 70, buf.data());
    EXPECT_EQ(buf, TBytes(70, 0x61));
  }
}

TEST(CryptoCipher, AeadEdgeLengthsAgreeAcrossRoutineLevels)
{
  // Lengths around the Poly1305 and bulk-keystream granularities; the
  // portable result is the reference for every level.
  std::vector<size_t> lengths = {960, 1000, 1024 + 15, 4096 + 64 + 16};
  for (size_t n = 0; n <= 260; ++n)
    lengths.push_back(n);
  for (auto alg : {caAES, caChaCha20Poly1305}) {
    // Kept outside the level loop so that results outlive a level, but made anew for each
    // algorithm.
    std::map<size_t, TBytes> reference;
    FOR_EACH_CRYPTO_LEVEL(level)
    {
      SCOPED_TRACE(level.Name);
      THestraCryptoCipher c(alg, cmAEAD, TBytes(32, 0x11));
      for (size_t n : lengths) {
        for (size_t aadLen : {size_t(0), size_t(13), size_t(64), size_t(100)}) {
          TBytes pt(n), aad(aadLen, 0x22), ct, tag;
          for (size_t i = 0; i < n; ++i)
            pt[i] = static_cast<uint8_t>(i * 31);
          c.Seal(pt, TBytes(12, 0x33), aad, ct, tag);
          ct.insert(ct.end(), tag.begin(), tag.end());
          // Associated data is at most 100 bytes, so multiplying by 1000 keeps the pairs apart:
          // length 64 with 13 bytes gives 64013.
          size_t keyId = n * 1000 + aadLen;
          // The first level to reach a pair stores its result and is then compared with itself.
          // Portable code is the reference only as long as it comes first in the level loop.
          if (reference.count(keyId) == 0)
            reference[keyId] = ct;
          ASSERT_EQ(ToHex(ct), ToHex(reference[keyId])) << "length " << n << " aad " << aadLen;
        }
      }
    }
  }
}

TEST(CryptoChaCha, LongMessagesSealAndOpenAlikeOnEveryLevel)
{
  // Several groups of sixteen blocks: the one-pass routine authenticates
  // each group a step behind when sealing and in step when opening. A
  // changed byte in the last group or in the data after it must fail.
  std::mt19937 rng(8439);
  TBytes key(32);
  for (auto& b : key)
    b = static_cast<uint8_t>(rng());
  std::map<size_t, TBytes> reference;
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    THestraCryptoCipher c(caChaCha20Poly1305, cmAEAD, key);
    for (size_t n : {size_t(1024), size_t(1024 + 64 + 3), size_t(2048 + 64 + 5), size_t(16384)}) {
      TBytes pt(n), aad(13, 0x5a), nonce(12, 0x07), ct, tag, back;
      // Reseeding with the length gives every level the same plaintext. Without it the generator
      // would run on from level to level and the stored references would not match.
      rng.seed(static_cast<unsigned>(n));
      for (auto& b : pt)
        b = static_cast<uint8_t>(rng());
      c.Seal(pt, nonce, aad, ct, tag);
      TBytes all = ct;
      all.insert(all.end(), tag.begin(), tag.end());
      if (reference.count(n) == 0)
        reference[n] = all;
      ASSERT_EQ(ToHex(all), ToHex(reference[n])) << n;
      ASSERT_TRUE(c.Open(ct, nonce, aad, tag, back)) << n;
      ASSERT_EQ(back, pt);
      // Picks the last byte of the message and the last byte of its full 1024-byte groups. For
      // 1091 bytes these are 1090 and 1023; for 1024 or 16384 both are the same byte.
      for (size_t at : {n - 1, n - n % 1024 - 1}) {
        TBytes bad = ct;
        bad[at] ^= 0x01;
        EXPECT_FALSE(c.Open(bad, nonce, aad, tag, back)) << n << " at " << at;
        EXPECT_TRUE(back.empty());
      }
    }
  }
}

TEST(CryptoCipher, OutputMayBeTheInputArray)
{
  TBytes key(16, 4), iv(16, 5), nonce(12, 6);
  TBytes msg(100);
  for (size_t i = 0; i < msg.size(); ++i)
    msg[i] = static_cast<uint8_t>(i);
  THestraCryptoCipher ctr(caAES, cmCTR, key), gcm(caAES, cmAEAD, key);
  TBytes expected, buf = msg;
  ctr.Encrypt(expected, msg, iv);
  // Input and output are the same array, so the facade must not clear or resize the output before
  // it has read the input.
  ctr.Encrypt(buf, buf, iv);
  EXPECT_EQ(buf, expected);
  ctr.Decrypt(buf, buf, iv);
  EXPECT_EQ(buf, msg);
  TBytes ct, tag;
  gcm.Seal(msg, nonce, {}, ct, tag);
  buf = ct;
  // Open is the harder case, as it has to check the tag over the very bytes that it overwrites
  // with the plaintext.
  ASSERT_TRUE(gcm.Open(buf, nonce, {}, tag, buf));
  EXPECT_EQ(buf, msg);
  // A longer earlier output is overwritten, not left behind.
  TBytes big(500, 0xcc);
  // The 500-byte array must shrink to the 100 bytes of the message, since comparing the vectors
  // compares their sizes too.
  ctr.Encrypt(big, msg, iv);
  EXPECT_EQ(big, expected);
}

TEST(CryptoAes, CounterModeAcrossTheWrapOnEveryLevel)
{
  // A counter four blocks below 2^128 wraps inside the first group of eight
  // blocks that the portable code encrypts at once; 21 blocks and a partial
  // one leave a shorter last group. python3-cryptography counts the same
  // way.
  const char* script = R"PY(
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
for k in (bytes(range(16)), bytes(range(24)), bytes(range(32))):
    iv = bytes([0xff] * 15 + [0xfc])
    p = bytes((i * 7) % 256 for i in range(21 * 16 + 5))
    e = Cipher(algorithms.AES(k), modes.CTR(iv)).encryptor()
    print(k.hex(), (e.update(p) + e.finalize()).hex())
)PY";
  std::string out;
  MRV_REQUIRE(mrvtest::Run({mrvtest::Python(), "-c", script}, &out) == 0, "python3-cryptography");
  TBytes iv(16, 0xff), pt(21 * 16 + 5);
  // The last byte counts fc, fd, fe, ff over the first four blocks, and the fifth block carries
  // through all sixteen bytes to zero.
  iv[15] = 0xfc;
  // The cast keeps the low 8 bits, which matches the modulo 256 in the script, so both sides
  // encrypt the same 341 bytes.
  for (size_t i = 0; i < pt.size(); ++i)
    pt[i] = static_cast<uint8_t>(i * 7);
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    SCOPED_TRACE(level.Name);
    // A new stream for each level, because the loop below reads the previous one to its end.
    std::istringstream lines(out);
    std::string key, want;
    int n = 0;
    while (lines >> key >> want) {
      THestraCryptoCipher c(caAES, cmCTR, Hex(key));
      TBytes ct;
      c.Encrypt(ct, pt, iv);
      EXPECT_EQ(ToHex(ct), want) << key.size() * 4 << "-bit key";
      ++n;
    }
    // One line for each AES key size. Empty script output would skip the loop and is caught here.
    EXPECT_EQ(n, 3);
  }
}
