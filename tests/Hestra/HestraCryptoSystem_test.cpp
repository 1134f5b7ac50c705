#include "CryptoLevels.h"
#include "support/TestSupport.h"

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.Functions.h"
#include "Hestra/crypto/Hestra.Crypto.Hash.h"
#include "Hestra/crypto/Hestra.Crypto.Rng.h"
#include "Hestra/crypto/Hestra.Crypto.Support.h"
#include "Hestra/crypto/Hestra.Crypto.Types.h"
#include "Hestra/crypto/Hestra.Crypto.Utils.h"
#include "Hestra/crypto/Hestra.Crypto.h"

#include <cerrno>
#include <map>
#include <random>
#include <vector>

namespace {

using mrvtest::ErrorOf;

// A fake kernel generator: records every request, answers short reads and
// interruptions as scripted.
std::vector<size_t> Requests;
// How many coming calls still fail with EINTR; the fake counts it down itself.
int Interruptions = 0;
// Most bytes one call hands out; 0 means no limit.
size_t ShortReadLimit = 0;
// Tested before Interruptions, so a hard failure wins when both are set.
bool Failing = false;

// Follows the getrandom convention: the number of bytes written, or -1 with the reason in errno.
// The length is recorded before the outcome is decided, so failed calls appear in Requests too.
ssize_t FakeGetRandom(void* Buffer, size_t Length, unsigned)
{
  Requests.push_back(Length);
  if (Failing) {
    errno = EIO;
    return -1;
  }
  if (Interruptions > 0) {
    --Interruptions;
    errno = EINTR;
    return -1;
  }
  // With a limit of 256, a request for 600 yields 256 and a request for 88 yields all 88.
  size_t n = ShortReadLimit != 0 && Length > ShortReadLimit ? ShortReadLimit : Length;
  std::memset(Buffer, 0xab, n);
  return static_cast<ssize_t>(n);
}

// Installs the fake for the length of a scope and puts the previous call back on destruction, also
// when an assertion leaves the test early. The script lives in globals that the constructor
// clears, so two of these must not be alive at once.
class TFakeRandom {
public:
  TFakeRandom()
  {
    Requests.clear();
    Interruptions = 0;
    ShortReadLimit = 0;
    Failing = false;
    Saved = SetGetRandomCall(&FakeGetRandom);
  }
  ~TFakeRandom() { SetGetRandomCall(Saved); }

private:
  TGetRandomCall Saved;
};

// Builds a probe that answers from a table. Both closures hold copies, so they outlive the
// arguments. The subleaf is ignored, and a leaf not in the table reads as all zeros.
TCpuProbe TableProbe(std::map<uint32_t, TCpuIdResult> Leaves, uint64_t Xcr0)
{
  TCpuProbe p;
  p.CpuId = [Leaves](uint32_t Leaf, uint32_t) {
    auto it = Leaves.find(Leaf);
    return it == Leaves.end() ? TCpuIdResult{} : it->second;
  };
  p.XGetBV0 = [Xcr0] { return Xcr0; };
  return p;
}

} // namespace

TEST(CryptoRandom, RequestsArePiecedAndShortReadsAndInterruptionsRetried)
{
  TFakeRandom fake;
  // Three full pieces and a remainder of 5, so the last request must be shorter than the rest.
  std::vector<uint8_t> buf(3 * RandomPieceSize + 5);
  FillRandom(buf.data(), static_cast<int64_t>(buf.size()));
  EXPECT_EQ(Requests, (std::vector<size_t>{RandomPieceSize, RandomPieceSize, RandomPieceSize, 5}));
  EXPECT_EQ(buf.front(), 0xab);
  EXPECT_EQ(buf.back(), 0xab);

  Requests.clear();
  // After a short read only the remainder is requested: 600 less 256 leaves 344, and 344 less 256
  // leaves 88. An interrupted call delivers nothing, so its length is repeated unchanged.
  ShortReadLimit = 256;
  Interruptions = 2;
  std::vector<uint8_t> small(600, 0);
  FillRandom(small.data(), 600);
  // Two interruptions, then three reads of at most 256 bytes.
  EXPECT_EQ(Requests, (std::vector<size_t>{600, 600, 600, 344, 88}));
  EXPECT_EQ(small, std::vector<uint8_t>(600, 0xab));

  // EIO, unlike EINTR, is not retried but ends in an error.
  Failing = true;
  EXPECT_EQ(ErrorOf([&] { FillRandom(small.data(), 4); }), "System entropy request failed");
}

TEST(CryptoRandom, ArgumentChecks)
{
  // Needed even though most calls here are refused: it shows that no request got through, and it
  // makes the bytes of the one real fill predictable.
  TFakeRandom fake;
  EXPECT_NO_THROW(FillRandom(nullptr, 0));
  EXPECT_EQ(ErrorOf([] { FillRandom(nullptr, 1); }), "Random buffer must not be nil");
  EXPECT_EQ(ErrorOf([] { FillRandom(nullptr, -1); }), "Random byte count must not be negative");
  EXPECT_EQ(ErrorOf([] { GetRandomBytes(-1); }), "Random byte count must not be negative");
  EXPECT_TRUE(GetRandomBytes(0).empty());
  EXPECT_TRUE(Requests.empty()) << "a count of 0 asks the system nothing";
  TBytes ten(10);
  auto& rnd = SystemRandom();
  EXPECT_NO_THROW(rnd.GetBytes(ten, 10, 0));
  EXPECT_EQ(ErrorOf([&] { rnd.GetBytes(ten, 11, 0); }), "Random buffer range is out of bounds");
  EXPECT_EQ(ErrorOf([&] { rnd.GetBytes(ten, 8, 3); }), "Random buffer range is out of bounds");
  // Only positions 2 to 4 may change; the zeros on both sides show that the offset and count are
  // respected.
  rnd.GetBytes(ten, 2, 3);
  EXPECT_EQ(ten, (TBytes{0, 0, 0xab, 0xab, 0xab, 0, 0, 0, 0, 0}));
  DoneSystemRandom();
}

TEST(CryptoRandom, RealSourceGivesDifferentBytes)
{
  // No fake is installed here. Two honest 32-byte draws coincide with a chance of 1 in 2 to the
  // power 256, so equality means a broken source.
  TBytes a = GetRandomBytes(32), b = GetRandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(CryptoFunctions, HexadecimalHelpers)
{
  EXPECT_EQ(BytesToHex(TBytes{0x0a, 0xff}, ":"), "0A:FF");
  EXPECT_EQ(BytesToHex(TBytes{}, " "), "");
  EXPECT_EQ(ErrorOf([] { BytesToHex(TBytes{1}, ""); }), "Hexadecimal separator must be one character");
  EXPECT_EQ(ErrorOf([] { BytesToHex(TBytes{1}, "::"); }), "Hexadecimal separator must be one character");
  // With an odd number of digits the first one stands alone as the low half of a byte, so ABC
  // reads as 0A BC.
  EXPECT_EQ(HexToBytes("ABC"), (TBytes{0x0a, 0xbc}));
  EXPECT_EQ(HexToBytes("abcd"), (TBytes{0xab, 0xcd}));
  EXPECT_TRUE(HexToBytes("").empty());
  EXPECT_THROW(HexToBytes("0G"), HestraCrypto::EConvertError);
  EXPECT_EQ(HestraCrypto::HexDigitValue('f'), 15);
  EXPECT_EQ(ErrorOf([] { HexToBytes("0G"); }), "Invalid hexadecimal character: G");
  // One, two and four UTF-8 bytes. The last character, U+1F600, lies above 0xFFFF and takes a
  // surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits give 0xD83D and lower ten
  // 0xDE00.
  EXPECT_EQ(Utf8ToWideChars("a\xc3\xa9\xf0\x9f\x98\x80"), (std::vector<char16_t>{u'a', 0xe9, 0xd83d, 0xde00}));
  // The invalid byte turns into a question mark and decoding goes on. The literal is split because
  // the b would otherwise be read as a further digit of the hexadecimal escape.
  EXPECT_EQ(Utf8ToWideChars("\xff"
                            "b"),
            (std::vector<char16_t>{u'?', u'b'}));
}

TEST(CryptoWords, Routines)
{
  EXPECT_EQ(SwapBytes64(0x0102030405060708ULL), 0x0807060504030201ULL);
  EXPECT_EQ(SwapBytes32(0x01020304u), 0x04030201u);
  // The top bit wraps round to bit 0: 2 from the shift plus 1 gives 3.
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  // A count of 0 is an edge case because a rotation written naively would shift by 32, which C++
  // leaves undefined for a 32-bit value.
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  uint8_t buf[16] = {};
  uint8_t ones[7] = {1, 1, 1, 1, 1, 1, 1};
  // The offset counts 32-bit words, so 1 means byte 4, while the length of 7 counts bytes and is
  // not a whole number of words. Bytes 4 to 10 change and their neighbours must not.
  XorBytesInto(buf, 1, ones, 7);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(buf[i], (i >= 4 && i <= 10) ? 1 : 0) << i;
  XorBytesInto(nullptr, 0, ones, 7);
  // The first bytes differ, but a length of 0 compares nothing and counts as equal.
  EXPECT_EQ(CompareBytesConstantTime(buf, ones, 0), 0);
  EXPECT_NE(CompareBytesConstantTime(buf + 4, TBytes{1, 1, 2}.data(), 3), 0);
  uint8_t be[8];
  WriteUInt64BE(0x0102030405060708ULL, be, 0);
  EXPECT_EQ(be[0], 1);
  EXPECT_EQ(be[7], 8);
  // Here the offset is in bytes, unlike in XorBytesInto: 4 overwrites the second half of the
  // array.
  WriteUInt32BE(0xa0b0c0d0u, be, 4);
  EXPECT_EQ(be[4], 0xa0);
}

TEST(CryptoCpu, DetectionFromProcessorTables)
{
  // Leaf 1: SSE2, SSSE3, SSE4.1, AES-NI, PCLMULQDQ, OSXSAVE and AVX.
  TCpuIdResult l1{0, 0, (1u << 9) | (1u << 19) | (1u << 25) | (1u << 1) | (1u << 27) | (1u << 28), 1u << 26};
  // Ebx carries SHA, AVX2, BMI2, ADX, AVX-512F, AVX-512VL and IFMA, in the order written; Ecx
  // carries VAES and VPCLMULQDQ. The cases below clear one bit at a time from a copy.
  TCpuIdResult l7{0, (1u << 29) | (1u << 5) | (1u << 8) | (1u << 19) | (1u << 16) | (1u << 31) | (1u << 21),
                  (1u << 9) | (1u << 10), 0};
  // Leaf 0 reports 7 as the highest leaf. In 0xe6, bits 1 and 2 say that the system saves the SSE
  // and AVX registers, and bits 5 to 7 say the same of the AVX-512 state.
  TCpuFeatures all = DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, l7}}, 0xe6));
  EXPECT_TRUE(all.SSE2 && all.SSSE3 && all.SSE41 && all.AESNI && all.PCLMULQDQ);
  EXPECT_TRUE(all.SHA && all.AVX2 && all.VAES && all.VPCLMULQDQ && all.BMI2 && all.ADX && all.AVX512F);
  EXPECT_TRUE(all.AVX512IFMA);
  // The multiply-adds without their bit, or without the AVX-512 foundation.
  TCpuIdResult noIfma = l7;
  noIfma.Ebx &= ~(1u << 21);
  EXPECT_FALSE(DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, noIfma}}, 0xe6)).AVX512IFMA);
  TCpuIdResult ifmaOnly = l7;
  ifmaOnly.Ebx &= ~(1u << 16);
  EXPECT_FALSE(DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, ifmaOnly}}, 0xe6)).AVX512IFMA);
  // AVX-512F without its VL forms counts as no AVX-512.
  TCpuIdResult noVl = l7;
  noVl.Ebx &= ~(1u << 31);
  EXPECT_FALSE(DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, noVl}}, 0xe6)).AVX512F);
  // AVX-512 reported but the operating system saves only the AVX state.
  TCpuFeatures avxOs = DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, l7}}, 6));
  EXPECT_TRUE(avxOs.AVX2);
  EXPECT_FALSE(avxOs.AVX512F);
  EXPECT_FALSE(avxOs.AVX512IFMA);
  // AVX2 reported but the operating system does not save the AVX state.
  TCpuFeatures noOs = DetectCpuFeatures(TableProbe({{0, {7, 0, 0, 0}}, {1, l1}, {7, l7}}, 2));
  EXPECT_FALSE(noOs.AVX2);
  EXPECT_FALSE(noOs.AVX512F);
  EXPECT_FALSE(noOs.VAES);
  EXPECT_TRUE(noOs.SHA);
  // Leaf 7 is not read when the highest standard leaf is below 7.
  TCpuFeatures old = DetectCpuFeatures(TableProbe({{0, {1, 0, 0, 0}}, {1, l1}, {7, l7}}, 6));
  EXPECT_FALSE(old.SHA);
  EXPECT_TRUE(old.AESNI);
  // A highest leaf of 0 leaves every flag false.
  EXPECT_EQ(DetectCpuFeatures(TableProbe({{0, {0, 0, 0, 0}}, {1, l1}}, 6)), TCpuFeatures{});
}

// Selectors return a null pointer, or level 0, where no accelerated routine applies. The checks
// are all EXPECT, not ASSERT, so that the restore on the last line is reached even after a
// failure.
TEST(CryptoCpu, SelectorsFollowTheFeatureCopy)
{
  TCpuFeatures saved = GetCpuFeatures();
  TCpuFeatures cpu = GetDetectedCpuFeatures();
  SetCryptoPortable(true);
  EXPECT_TRUE(IsCryptoPortable());
  // Starts at a value no selector gives, so the 0 expected below proves that the call wrote it.
  int32_t granularity = -1;
  EXPECT_EQ(GetAesEncryptBlock(), nullptr);
  EXPECT_EQ(GetSha256Compress(), nullptr);
  EXPECT_EQ(GetChaChaBulk(granularity), nullptr);
  EXPECT_EQ(granularity, 0);
  EXPECT_EQ(GetPolySimdLevel(), 0);
  EXPECT_EQ(GetMontgomeryRoutines(), nullptr);
  SetCryptoPortable(false);
  // The variable can hold the process to portable code, so comparisons with the real processor are
  // made only when it is unset.
  if (std::getenv("MRV_CRYPTO_PORTABLE") == nullptr) {
    EXPECT_EQ(GetAesEncryptBlock() != nullptr, cpu.AESNI);
    EXPECT_EQ(GetGhashMultiply() != nullptr, cpu.PCLMULQDQ && cpu.SSSE3);
    EXPECT_EQ(GetSha1Compress() != nullptr, cpu.SHA && cpu.SSSE3 && cpu.SSE41);
    EXPECT_EQ(GetSha512Compress() != nullptr, cpu.AVX2 && cpu.BMI2);
    EXPECT_EQ(GetMontgomeryRoutines() != nullptr, cpu.BMI2 && cpu.ADX);
    // The most demanding combination is tested first: AVX2 with AVX512F but no AVX512IFMA falls
    // through to 3.
    EXPECT_EQ(GetPolySimdLevel(), cpu.AVX2 && cpu.AVX512F && cpu.AVX512IFMA ? 4
                                  : cpu.AVX2 && cpu.AVX512F                 ? 3
                                  : cpu.AVX2                                ? 2
                                  : cpu.SSE2                                ? 1
                                                                            : 0);
    // Without the multiply-adds Poly1305 stays on the 26-bit AVX-512 routine.
    TCpuFeatures noIfma = cpu;
    // Each variant starts again from the detected set, not from the previous variant, so exactly
    // one flag is forced off at a time.
    noIfma.AVX512IFMA = false;
    SetCryptoFeatures(noIfma);
    if (cpu.AVX2 && cpu.AVX512F) {
      EXPECT_EQ(GetPolySimdLevel(), 3);
    }
    // SHA without SSE4.1: no SHA-1 or SHA-256 routine.
    TCpuFeatures noSse41 = cpu;
    noSse41.SSE41 = false;
    SetCryptoFeatures(noSse41);
    // These hold on every processor, since the missing flag alone rules the routines out.
    EXPECT_EQ(GetSha1Compress(), nullptr);
    EXPECT_EQ(GetSha256Compress(), nullptr);
    // AVX-512 takes the bulk routine to sixteen blocks, AVX2 alone to eight.
    GetChaChaBulk(granularity);
    EXPECT_EQ(granularity, cpu.AVX512F && cpu.AVX2 ? 16 : cpu.AVX2 ? 8 : cpu.SSE2 ? 4 : 0);
    TCpuFeatures noAvx512 = cpu;
    noAvx512.AVX512F = false;
    SetCryptoFeatures(noAvx512);
    if (cpu.AVX2) {
      EXPECT_NE(GetChaChaBulk(granularity), nullptr);
      EXPECT_EQ(granularity, 8);
    }
    // Without AVX2 the SIMD level is 1 and the bulk routine works in fours.
    TCpuFeatures noAvx2 = cpu;
    noAvx2.AVX2 = false;
    SetCryptoFeatures(noAvx2);
    if (cpu.SSE2) {
      EXPECT_EQ(GetPolySimdLevel(), 1);
      EXPECT_NE(GetChaChaBulk(granularity), nullptr);
      EXPECT_EQ(granularity, 4);
      EXPECT_EQ(GetSha512Compress(), nullptr);
    }
  }
  SetCryptoFeatures(saved);
}

// Runs the portable and the accelerated compression from equal starting states over the same
// blocks and compares the final states. A routine the processor cannot run comes back as null and
// is skipped.
TEST(CryptoCpu, HashRoutinesAgreeWithPortableCompression)
{
  // A fixed seed repeats the same data on each run.
  std::mt19937 rng(3);
  // Room for the longest run, 33 SHA-512 blocks of 128 bytes; nine 64-byte blocks for the other
  // hashes need only 576.
  std::vector<uint8_t> data(128 * 33);
  for (auto& b : data)
    b = static_cast<uint8_t>(rng());
  TCpuFeatures saved = GetCpuFeatures();
  SetCryptoPortable(false);
  if (auto k = GetSha1Compress()) {
    uint32_t a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 5};
    Sha1CompressPortable(a, data.data(), 9);
    k(b, data.data(), 9);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 5), std::vector<uint32_t>(b, b + 5));
  }
  if (auto k = GetSha256Compress()) {
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Sha256CompressPortable(a, data.data(), 9);
    k(b, data.data(), 9);
    EXPECT_EQ(std::vector<uint32_t>(a, a + 8), std::vector<uint32_t>(b, b + 8));
  }
  SetCryptoFeatures(saved);
  // SHA-512 takes its blocks two at a time where it can and runs its rounds
  // as a loop: every count from one to nine, odd and even, and runs long
  // enough to go round the loop many times, on every level.
  FOR_EACH_CRYPTO_LEVEL(level)
  {
    if (auto k = GetSha512Compress())
      for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 32, 33}) {
        uint64_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Sha512CompressPortable(a, data.data(), n);
        k(b, data.data(), static_cast<int32_t>(n));
        EXPECT_EQ(std::vector<uint64_t>(a, a + 8), std::vector<uint64_t>(b, b + 8)) << level.Name << " " << n;
      }
  }
}

TEST(CryptoTypes, ObjectListOwnsItsItemsAndWipeEmptiesArrays)
{
  // Counts living instances through a pointer, so ownership shows up as a number.
  struct TItem {
    explicit TItem(int* c) : Count(c) { ++*Count; }
    ~TItem() { --*Count; }
    int* Count;
  };
  // Declared outside the block because the item destructors still write to it as the block ends.
  int alive = 0;
  {
    THestraCryptoObjectList<TItem> list;
    list.Add(std::make_unique<TItem>(&alive));
    list.Add(std::make_unique<TItem>(&alive));
    list.Add(std::make_unique<TItem>(&alive));
    EXPECT_EQ(list.Count(), 3);
    list.Delete(0);
    EXPECT_EQ(alive, 2);
    // Extract hands the item to the caller: the list shrinks to 1 while 2 items stay alive.
    // Delete, above, destroyed its item at once.
    auto kept = list.Extract(0);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.Count(), 1);
  }
  // Both the extracted item and the one left in the list are gone once the block closes.
  EXPECT_EQ(alive, 0);
  TBytes secret = {1, 2, 3};
  WipeByteArray(secret);
  EXPECT_TRUE(secret.empty());
}
