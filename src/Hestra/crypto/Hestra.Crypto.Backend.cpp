/*
 * Chooses at run time which processor routine serves each cipher, hash and field primitive, and
 * carries the Poly1305 glue that those routines need. One atomic feature mask, filled on first use
 * and replaced by the setters, is the shared state; the selectors test it and hand back function
 * pointers, which stay valid but are not withdrawn when the mask changes. The Poly1305 part works
 * by level: a power table is built for a level and must be absorbed with the same level and the
 * same features, since its layout depends on both.
 */
#include "Hestra/crypto/Hestra.Crypto.Backend.h"

#include "Base/Base.Types.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// The features as a bit mask, so that tests may narrow them while other
// threads read them.
constexpr uint32_t fSSE2 = 1u << 0;
constexpr uint32_t fSSSE3 = 1u << 1;
constexpr uint32_t fSSE41 = 1u << 2;
constexpr uint32_t fAESNI = 1u << 3;
constexpr uint32_t fPCLMUL = 1u << 4;
constexpr uint32_t fSHA = 1u << 5;
constexpr uint32_t fAVX2 = 1u << 6;
constexpr uint32_t fVAES = 1u << 7;
constexpr uint32_t fVPCLMUL = 1u << 8;
constexpr uint32_t fBMI2 = 1u << 9;
constexpr uint32_t fADX = 1u << 10;
constexpr uint32_t fAVX512F = 1u << 11;
constexpr uint32_t fIFMA = 1u << 12;

// A flag must appear here, in FromMask and among the constants; left out here, it would be lost in
// the mask and Has could not find it.
uint32_t ToMask(const TCpuFeatures& f)
{
  uint32_t m = 0;
  m |= f.SSE2 ? fSSE2 : 0;
  m |= f.SSSE3 ? fSSSE3 : 0;
  m |= f.SSE41 ? fSSE41 : 0;
  m |= f.AESNI ? fAESNI : 0;
  m |= f.PCLMULQDQ ? fPCLMUL : 0;
  m |= f.SHA ? fSHA : 0;
  m |= f.AVX2 ? fAVX2 : 0;
  m |= f.VAES ? fVAES : 0;
  m |= f.VPCLMULQDQ ? fVPCLMUL : 0;
  m |= f.BMI2 ? fBMI2 : 0;
  m |= f.ADX ? fADX : 0;
  m |= f.AVX512F ? fAVX512F : 0;
  m |= f.AVX512IFMA ? fIFMA : 0;
  return m;
}

TCpuFeatures FromMask(uint32_t m)
{
  TCpuFeatures f;
  f.SSE2 = m & fSSE2;
  f.SSSE3 = m & fSSSE3;
  f.SSE41 = m & fSSE41;
  f.AESNI = m & fAESNI;
  f.PCLMULQDQ = m & fPCLMUL;
  f.SHA = m & fSHA;
  f.AVX2 = m & fAVX2;
  f.VAES = m & fVAES;
  f.VPCLMULQDQ = m & fVPCLMUL;
  f.BMI2 = m & fBMI2;
  f.ADX = m & fADX;
  f.AVX512F = m & fAVX512F;
  f.AVX512IFMA = m & fIFMA;
  return f;
}

// Unset, empty and exactly "0" leave the processor routines on; other values force portable code,
// even "no" or "00".
bool EnvForcesPortable()
{
  const char* v = std::getenv("MRV_CRYPTO_PORTABLE");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// The mask is a local static, so it is initialised once, on the first call, even if threads race
// or another static initialiser asks first.
std::atomic<uint32_t>& ActiveMask()
{
  static std::atomic<uint32_t> Mask{EnvForcesPortable() ? 0u : ToMask(GetDetectedCpuFeatures())};
  return Mask;
}

// Needs all the bits of Needed, not just one: for BMI2 and ADX (0x600) a mask holding only BMI2
// gives 0x200 and fails. Relaxed order is enough because the mask publishes no other data. Two
// calls in a row may see different masks if a setter runs between them.
bool Has(uint32_t Needed)
{
  return (ActiveMask().load(std::memory_order_relaxed) & Needed) == Needed;
}

// This and the following adapters fit the processor routines to the bool-returning pointer types;
// the result is a constant true. They check no features, so they may be reached only through a
// selector that has.
bool AesEnc(uint8_t* b, const uint8_t* k, int32_t r)
{
  HestraCpu::AesEncryptNi(b, k, r);
  return true;
}
bool AesDec(uint8_t* b, const uint8_t* k, int32_t r)
{
  HestraCpu::AesDecryptNi(b, k, r);
  return true;
}
bool AesEnc4(uint8_t* b, const uint8_t* k, int32_t r)
{
  HestraCpu::AesEncrypt4Ni(b, k, r);
  return true;
}
bool AesGcm(uint8_t* d, int32_t n, uint8_t* c, const uint8_t* k, int32_t r)
{
  HestraCpu::AesGcmCtrNi(d, n, c, k, r);
  return true;
}
bool AesGcmStitched(uint8_t* d, int32_t n, uint8_t* c, const uint8_t* k, int32_t r, uint8_t* y, const uint8_t* h,
                    bool e)
{
  HestraCpu::AesGcmStitchedNi(d, n, c, k, r, y, h, e);
  return true;
}
bool AesGcmStitched16(uint8_t* d, int32_t n, uint8_t* c, const uint8_t* k, int32_t r, uint8_t* y, const uint8_t* h,
                      bool e)
{
  HestraCpu::AesGcmStitchedVaes(d, n, c, k, r, y, h, e);
  return true;
}
bool AesGcmStitched16Avx2(uint8_t* d, int32_t n, uint8_t* c, const uint8_t* k, int32_t r, uint8_t* y, const uint8_t* h,
                          bool e)
{
  HestraCpu::AesGcmStitchedVaesAvx2(d, n, c, k, r, y, h, e);
  return true;
}
bool Ghash(uint8_t* x, const uint8_t* h)
{
  HestraCpu::GhashMultiplyClmul(x, h);
  return true;
}
bool Ghash4(uint8_t* y, const uint8_t* b, const uint8_t* p)
{
  HestraCpu::GhashUpdate4Clmul(y, b, p);
  return true;
}
bool Sha1(uint32_t* s, const uint8_t* d, int32_t n)
{
  HestraCpu::Sha1CompressNi(s, d, n);
  return true;
}
bool Sha256(uint32_t* s, const uint8_t* d, int32_t n)
{
  HestraCpu::Sha256CompressNi(s, d, n);
  return true;
}
bool Sha512(uint64_t* s, const uint8_t* d, int32_t n)
{
  HestraCpu::Sha512CompressAvx2(s, d, n);
  return true;
}
bool Sha512Avx512(uint64_t* s, const uint8_t* d, int32_t n)
{
  HestraCpu::Sha512CompressAvx512(s, d, n);
  return true;
}
bool ChaBlock(uint8_t* b, const uint32_t* s)
{
  HestraCpu::ChaChaBlockSse2(b, s);
  return true;
}
bool ChaBlockVl(uint8_t* b, const uint32_t* s)
{
  HestraCpu::ChaChaBlockAvx512(b, s);
  return true;
}
bool ChaBulk4(uint8_t* d, uint32_t* s, int32_t n)
{
  HestraCpu::ChaCha4Sse2(d, s, n);
  return true;
}
bool ChaBulk8(uint8_t* d, uint32_t* s, int32_t n)
{
  HestraCpu::ChaCha8Avx2(d, s, n);
  return true;
}
bool ChaBulk16(uint8_t* d, uint32_t* s, int32_t n)
{
  HestraCpu::ChaCha16Avx512(d, s, n);
  return true;
}

} // namespace

TCpuFeatures GetCpuFeatures()
{
  return FromMask(ActiveMask().load());
}

void SetCryptoFeatures(const TCpuFeatures& Features)
{
  // The AND keeps a caller from switching on what the processor lacks. The new mask starts from
  // the detected set, not the active one, so a later call can bring back what an earlier one
  // removed.
  uint32_t detected = EnvForcesPortable() ? 0u : ToMask(GetDetectedCpuFeatures());
  ActiveMask().store(ToMask(Features) & detected);
}

void SetCryptoPortable(bool Portable)
{
  // The condition groups as (Portable or environment) before the question mark, so the environment
  // wins even when Portable is false.
  ActiveMask().store(Portable || EnvForcesPortable() ? 0u : ToMask(GetDetectedCpuFeatures()));
}

// Also true where nothing was detected, or where SetCryptoFeatures left no common flag.
bool IsCryptoPortable()
{
  return ActiveMask().load() == 0;
}

// Built from the detected features rather than the active mask, so an earlier narrowing does not
// shorten the list. With SSE2, AES-NI, AVX2, BMI2 and ADX only, it gives portable, without-avx2,
// without-bmi2, without-aesni and processor.
std::vector<TCryptoLevel> SelectableCryptoLevels()
{
  std::vector<TCryptoLevel> levels;
  levels.push_back({"portable", TCpuFeatures{}});
  TCpuFeatures all = EnvForcesPortable() ? TCpuFeatures{} : GetDetectedCpuFeatures();
  // BMI2 and ADX stay on here, so the Montgomery routines can still be chosen, while SHA-512 goes
  // portable because its routines want AVX2 too.
  if (all.SSE2 && all.AVX2) {
    TCpuFeatures sse = all;
    sse.AVX2 = false;
    sse.VAES = false;
    sse.VPCLMULQDQ = false;
    sse.AVX512F = false;
    sse.AVX512IFMA = false;
    levels.push_back({"without-avx2", sse});
  }
  // VAES stays on, which is what brings the 256-bit form of the sixteen-block GCM routine under
  // test on a processor with AVX-512.
  if (all.AVX2 && all.AVX512F) {
    TCpuFeatures avx2 = all;
    avx2.AVX512F = false;
    avx2.AVX512IFMA = false;
    levels.push_back({"without-avx512", avx2});
  }
  if (all.AVX2 && (all.BMI2 || all.ADX)) {
    // The vector routines without the wide integer products: Poly1305 in
    // 26-bit lanes, the portable SHA-512 and big-number code.
    TCpuFeatures noMulx = all;
    noMulx.BMI2 = false;
    noMulx.ADX = false;
    levels.push_back({"without-bmi2", noMulx});
  }
  if (all.AVX512F && all.AVX512IFMA) {
    TCpuFeatures noIfma = all;
    noIfma.AVX512IFMA = false;
    levels.push_back({"without-ifma", noIfma});
  }
  if (all.VAES && all.VPCLMULQDQ) {
    TCpuFeatures noVaes = all;
    noVaes.VAES = false;
    noVaes.VPCLMULQDQ = false;
    levels.push_back({"without-vaes", noVaes});
  }
  if (all.AESNI) {
    // The processor's routines less AES-NI: the bitsliced AES beside the
    // carry-less GHASH.
    TCpuFeatures noAes = all;
    noAes.AESNI = false;
    noAes.VAES = false;
    levels.push_back({"without-aesni", noAes});
  }
  // With no features at all this set would equal the portable entry already in the list.
  if (!(all == TCpuFeatures{}))
    levels.push_back({"processor", all});
  return levels;
}

TAesBlockRoutine GetAesEncryptBlock()
{
  return Has(fAESNI) ? &AesEnc : nullptr;
}
TAesBlockRoutine GetAesDecryptBlock()
{
  return Has(fAESNI) ? &AesDec : nullptr;
}
TAesBlock4Routine GetAesEncrypt4Blocks()
{
  return Has(fAESNI) ? &AesEnc4 : nullptr;
}
TAesGcmCtrRoutine GetAesGcmCtr()
{
  return Has(fAESNI | fSSE41 | fSSSE3) ? &AesGcm : nullptr;
}
TAesGcmStitchedRoutine GetAesGcmStitched()
{
  return Has(fAESNI | fPCLMUL | fSSE41 | fSSSE3) ? &AesGcmStitched : nullptr;
}
TAesGcmStitchedRoutine GetAesGcmStitched16()
{
  const uint32_t base = fVAES | fVPCLMUL | fAVX2 | fAESNI | fPCLMUL | fSSE41 | fSSSE3;
  // The wider form is tried first, since a mask that satisfies it satisfies the base set as well.
  if (Has(base | fAVX512F))
    return &AesGcmStitched16;
  return Has(base) ? &AesGcmStitched16Avx2 : nullptr;
}
TGhashRoutine GetGhashMultiply()
{
  return Has(fPCLMUL | fSSSE3) ? &Ghash : nullptr;
}
TGhash4Routine GetGhashUpdate4()
{
  return Has(fPCLMUL | fSSSE3) ? &Ghash4 : nullptr;
}
TSha32Routine GetSha1Compress()
{
  return Has(fSHA | fSSSE3 | fSSE41) ? &Sha1 : nullptr;
}
TSha32Routine GetSha256Compress()
{
  return Has(fSHA | fSSSE3 | fSSE41) ? &Sha256 : nullptr;
}
TSha64Routine GetSha512Compress()
{
  if (Has(fAVX2 | fBMI2 | fAVX512F))
    return &Sha512Avx512;
  return Has(fAVX2 | fBMI2) ? &Sha512 : nullptr;
}

const TMontgomeryRoutines* GetMontgomeryRoutines()
{
  // The table is static, so a caller may keep the pointer.
  static const TMontgomeryRoutines adx{&HestraCpu::MontMultiplyAdx, &HestraCpu::MontSquareAdx, &HestraCpu::MontFormAdx};
  return Has(fBMI2 | fADX) ? &adx : nullptr;
}

TX25519Routine GetX25519Routine()
{
  // An ordinary expression, not a preprocessor branch: X25519Adx must be declared even where
  // HESTRA_FIELD_ASM is zero.
  return HESTRA_FIELD_ASM && Has(fBMI2 | fADX) ? &HestraCpu::X25519Adx : nullptr;
}
TAesBitslicedRoutine GetAesBitsliced16()
{
  return Has(fAVX2) ? &HestraCpu::AesEncryptBitsliced16Avx2 : nullptr;
}

// Tested from the widest set down, because a mask fit for level 4 also passes the tests for 3 and
// 2. Level 4 is level 3 plus the 52-bit multiply-adds. The ChaCha selectors use the same scale.
int GetPolySimdLevel()
{
  if (Has(fAVX2 | fAVX512F | fIFMA))
    return 4;
  if (Has(fAVX2 | fAVX512F))
    return 3;
  if (Has(fAVX2))
    return 2;
  if (Has(fSSE2))
    return 1;
  return 0;
}

TChaChaBlockRoutine GetChaChaBlock()
{
  // Levels 1 and 2 share the SSE2 routine for a single block.
  if (GetPolySimdLevel() >= 3)
    return &ChaBlockVl;
  return GetPolySimdLevel() >= 1 ? &ChaBlock : nullptr;
}

TChaChaBulkRoutine GetChaChaBulk(int32_t& Granularity)
{
  // Levels 2 to 4 share one branch, where AVX512F alone decides between sixteen and eight blocks.
  // Granularity is set on every path, to 0 with the null answer.
  switch (GetPolySimdLevel()) {
  case 4:
  case 3:
  case 2:
    if (Has(fAVX512F)) {
      Granularity = 16;
      return &ChaBulk16;
    }
    Granularity = 8;
    return &ChaBulk8;
  case 1:
    Granularity = 4;
    return &ChaBulk4;
  default:
    Granularity = 0;
    return nullptr;
  }
}

namespace {

constexpr uint64_t Limb26Mask = 0x3ffffff;

// Out := a · b mod 2^130 - 5 on 26-bit limbs, fully carried; the partial
// products stay in locals, as in the other field steps.
void PolyMulMod(const uint32_t* a, const uint32_t* b, uint32_t* Out)
{
  const uint64_t r0 = b[0], r1 = b[1], r2 = b[2], r3 = b[3], r4 = b[4];
  // Limb i weighs 2^(26 i), so a product whose indices add up to 5 or more passes 2^130, which is
  // 5 modulo the prime. For example h1 · r4 weighs 2^130 and goes into d0 as h1 · 5 · r4.
  const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  const uint64_t h0 = a[0], h1 = a[1], h2 = a[2], h3 = a[3], h4 = a[4];
  uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
  uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
  uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
  uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
  uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;
  d1 += d0 >> 26;
  d0 &= Limb26Mask;
  d2 += d1 >> 26;
  d1 &= Limb26Mask;
  d3 += d2 >> 26;
  d2 &= Limb26Mask;
  d4 += d3 >> 26;
  d3 &= Limb26Mask;
  // The carry out of the top limb weighs 2^130 and re-enters at the bottom times 5. That can push
  // d0 past 26 bits again, hence one more carry into d1.
  d0 += (d4 >> 26) * 5;
  d4 &= Limb26Mask;
  d1 += d0 >> 26;
  d0 &= Limb26Mask;
  Out[0] = static_cast<uint32_t>(d0);
  Out[1] = static_cast<uint32_t>(d1);
  Out[2] = static_cast<uint32_t>(d2);
  Out[3] = static_cast<uint32_t>(d3);
  Out[4] = static_cast<uint32_t>(d4);
}

using u128 = unsigned __int128;
// Limbs of 44, 44 and 42 bits make up the 130.
constexpr uint64_t Mask44 = 0xfffffffffffULL;
constexpr uint64_t Mask42 = 0x3ffffffffffULL;

// 26-bit limbs (each below 2^32, the value below 2^131) to 44-bit ones.
void PolyLimbs26To44(const uint32_t* h, uint64_t* l)
{
  // The 26-bit limbs start at bits 0, 26, 52, 78 and 104, the 44-bit ones at 0, 44 and 88. So h[2]
  // moves up by 52 - 44 = 8, h[3] by 78 - 44 = 34 and h[4] by 104 - 88 = 16. Adding instead of
  // OR-ing lets bits over 26 carry upwards.
  uint64_t t = h[0] + (static_cast<uint64_t>(h[1]) << 26);
  l[0] = t & Mask44;
  t = (t >> 44) + (static_cast<uint64_t>(h[2]) << 8) + (static_cast<uint64_t>(h[3]) << 34);
  l[1] = t & Mask44;
  l[2] = (t >> 44) + (static_cast<uint64_t>(h[4]) << 16);
}

// 44-bit limbs (each below 2^45) to 26-bit ones; the top limb may keep a
// few bits over 26, as the scalar steps allow.
void PolyLimbs44To26(const uint64_t* l, uint32_t* h)
{
  uint64_t t = l[0];
  h[0] = static_cast<uint32_t>(t & Limb26Mask);
  // Limb 0 has 44 - 26 = 18 bits left, so the low 8 bits of l[1] complete this limb. The next
  // starts at bit 8 of l[1], the fourth at bit 34 with 10 bits left, filled by 16 from l[2].
  t = (t >> 26) + ((l[1] & 0xff) << 18);
  h[1] = static_cast<uint32_t>(t & Limb26Mask);
  t = (t >> 26) + ((l[1] >> 8) & Limb26Mask);
  h[2] = static_cast<uint32_t>(t & Limb26Mask);
  // The shift by 34 is left unmasked so that a 45th bit of l[1] carries on instead of being
  // dropped.
  t = (t >> 26) + (l[1] >> 34) + ((l[2] & 0xffff) << 10);
  h[3] = static_cast<uint32_t>(t & Limb26Mask);
  h[4] = static_cast<uint32_t>((t >> 26) + (l[2] >> 16));
}

// Out := a · b mod 2^130 - 5 on 44-bit limbs with 128-bit products.
void PolyMulMod44(const uint64_t* a, const uint64_t* b, uint64_t* Out)
{
  const u128 a0 = a[0], a1 = a[1], a2 = a[2];
  // Here a wrapped product weighs 2^132 at least, four times 2^130, so the factor is 4 · 5 = 20:
  // a1 · b[2] has weight 2^(44 + 88) and lands in d0.
  const uint64_t s1 = b[1] * 20, s2 = b[2] * 20;
  u128 d0 = a0 * b[0] + a1 * s2 + a2 * s1;
  u128 d1 = a0 * b[1] + a1 * b[0] + a2 * s2;
  u128 d2 = a0 * b[2] + a1 * b[1] + a2 * b[0];
  d1 += static_cast<uint64_t>(d0 >> 44);
  d2 += static_cast<uint64_t>(d1 >> 44);
  // The top limb ends at 42 bits, so what lies above weighs 2^130 and returns times 5. Out[1]
  // takes the last carry unmasked and may slightly exceed 44 bits.
  uint64_t c = static_cast<uint64_t>(d2 >> 42);
  uint64_t l0 = (static_cast<uint64_t>(d0) & Mask44) + c * 5;
  Out[0] = l0 & Mask44;
  Out[1] = (static_cast<uint64_t>(d1) & Mask44) + (l0 >> 44);
  Out[2] = static_cast<uint64_t>(d2) & Mask42;
}

} // namespace

void PolyBuildPowerTable(int Level, const uint32_t R[5], uint32_t* Table)
{
  // Such a table holds five words only. Code that reads higher powers must not be given it, so the
  // features must not change between building and absorbing.
  if (Level == 2 && Has(fBMI2)) {
    // With MULX level 2 takes its blocks one at a time on 64-bit limbs and
    // needs r alone; the rest of the table is never written at this level.
    std::memcpy(Table, R, 5 * sizeof(uint32_t));
    return;
  }
  std::memset(Table, 0, PolyPowerTableWords * sizeof(uint32_t));
  if (Level <= 0)
    return;
  if (Level >= 4) {
    // r^1 .. r^8 as 64-bit limbs, each stored low word first; three
    // products deep, so that the independent ones overlap.
    uint64_t p[9][3];
    PolyLimbs26To44(R, p[1]);
    PolyMulMod44(p[1], p[1], p[2]);
    PolyMulMod44(p[2], p[1], p[3]);
    PolyMulMod44(p[2], p[2], p[4]);
    for (int k = 5; k <= 8; ++k)
      PolyMulMod44(p[4], p[k - 4], p[k]);
    for (int k = 1; k <= 8; ++k)
      for (int j = 0; j < 3; ++j) {
        // Six words per power: for r^3 (k = 3), limb 1 (j = 1) has its low word at 6 · 2 + 2 = 14
        // and its high word at 15. The last word used is 47.
        Table[6 * (k - 1) + 2 * j] = static_cast<uint32_t>(p[k][j]);
        Table[6 * (k - 1) + 2 * j + 1] = static_cast<uint32_t>(p[k][j] >> 32);
      }
    // The powers reveal the one-time key r, so the stack copy is wiped.
    secure_zero(p, sizeof p);
    return;
  }
  // r^1 .. r^8 (r, r^2 at level 1) as five limbs each, three products
  // deep, so that the independent ones overlap.
  uint32_t* p[9] = {};
  for (int k = 1; k <= 8; ++k)
    p[k] = Table + 5 * (k - 1);
  std::memcpy(p[1], R, 5 * sizeof(uint32_t));
  PolyMulMod(p[1], p[1], p[2]);
  if (Level < 2)
    return;
  PolyMulMod(p[2], p[1], p[3]);
  PolyMulMod(p[2], p[2], p[4]);
  for (int k = 5; k <= 8; ++k)
    PolyMulMod(p[4], p[k - 4], p[k]);
}

// Absorbs as many whole blocks as the chosen routine takes and leaves the rest to the caller. At
// level 2 without BMI2, 150 bytes are 9 blocks, cut to 8: the result is 128 and 22 bytes remain.
int32_t PolyAbsorbSimd(int Level, TPolyLimbs& Limbs, const uint32_t* Table, const uint8_t* Data, int32_t Length)
{
  int32_t blocks = Length / 16;
  if (Level >= 4 && blocks >= 8) {
    blocks -= blocks % 8;
    uint64_t h[3];
    PolyLimbs26To44(Limbs.H, h);
    HestraCpu::Poly1305Ifma(h, Table, Data, blocks);
    PolyLimbs44To26(h, Limbs.H);
    secure_zero(h, sizeof h);
    return blocks * 16;
  }
  if (Level >= 3 && blocks >= 8) {
    blocks -= blocks % 8;
    HestraCpu::Poly1305Avx512(Limbs.H, Table, Data, blocks);
    return blocks * 16;
  }
  // Takes any number of blocks from one up and reads r from Limbs.R, not from Table.
  if (Level == 2 && Has(fBMI2) && blocks > 0) {
    HestraCpu::Poly1305Mulx(Limbs.H, Limbs.R, Data, blocks);
    return blocks * 16;
  }
  if (Level >= 2 && blocks >= 4) {
    blocks -= blocks % 4;
    HestraCpu::Poly1305Avx2(Limbs.H, Table, Data, blocks);
    return blocks * 16;
  }
  if (Level >= 1 && blocks >= 2) {
    blocks -= blocks % 2;
    HestraCpu::Poly1305Sse2(Limbs.H, Table, Data, blocks);
    return blocks * 16;
  }
  // Too few blocks for the level: H is unchanged.
  return 0;
}

namespace {

void ChaKeyGroup(uint8_t* d, uint32_t* s, uint8_t* k)
{
  HestraCpu::ChaCha16KeyAvx512(d, s, k);
}

void ChaPolyStitched(uint8_t* d, uint32_t* s, int32_t n, uint32_t* H, const uint32_t* t, bool e, const uint8_t* behind,
                     bool last)
{
  // The caller keeps H in 26-bit limbs while the kernel works on 44-bit ones, so H is converted on
  // both sides of the call.
  uint64_t h[3];
  PolyLimbs26To44(H, h);
  HestraCpu::ChaCha20Poly1305Ifma(d, s, n, h, t, e, behind, last);
  PolyLimbs44To26(h, H);
  secure_zero(h, sizeof h);
}

// On AVX2 the keystream and Poly1305 (on the level-2 table) take turns
// over the same groups, which the one-pass flow hands over with the key
// block computed beside the first group.
void ChaPolyAvx2(uint8_t* d, uint32_t* s, int32_t n, uint32_t* H, const uint32_t* t, bool e, const uint8_t* behind,
                 bool last)
{
  // When decrypting, the data is the ciphertext, so it must be authenticated before the keystream
  // overwrites it. A ChaCha block of 64 bytes is four Poly1305 blocks, hence 4 · n.
  if (!e) {
    HestraCpu::Poly1305Avx2(H, t, d, 4 * n);
    HestraCpu::ChaCha8Avx2(d, s, n);
    return;
  }
  // The 64 blocks of 16 bytes are 1024 bytes, one group of sixteen ChaCha blocks, and come before
  // this call's data in the Poly1305 order.
  if (behind != nullptr)
    HestraCpu::Poly1305Avx2(H, t, behind, 64);
  HestraCpu::ChaCha8Avx2(d, s, n);
  // Unless this is the last call, the final group stays unabsorbed for a later call to pass as
  // behind. With n = 48, 32 blocks are absorbed now; with n = 16, none.
  const int32_t absorbed = last ? n : n - 16;
  if (absorbed > 0)
    HestraCpu::Poly1305Avx2(H, t, d, 4 * absorbed);
}

} // namespace

TChaChaPolyRoutine GetChaChaPoly1305Stitched(int32_t& GroupBlocks)
{
  GroupBlocks = 16;
  if (GetPolySimdLevel() >= 4)
    return &ChaPolyStitched;
  // Level 3 gets null as levels 0 and 1 do. GroupBlocks is then still 16, so the pointer is what
  // must be tested.
  if (GetPolySimdLevel() != 2)
    return nullptr;
  if (Has(fBMI2)) {
    // Poly1305 on the integer units inside the keystream's loop, one group
    // of eight behind, r read from the table's first entry.
    GroupBlocks = 8;
    return &HestraCpu::ChaCha20Poly1305Avx2;
  }
  return &ChaPolyAvx2;
}

// The branches must mirror GetChaChaPoly1305Stitched: sixteen blocks at level 4, eight at level 2
// with BMI2, sixteen at level 2 without. A mismatch would advance the counter by a different group
// than the caller reckons with.
TChaChaKeyGroupRoutine GetChaChaKeyGroup()
{
  if (GetPolySimdLevel() >= 4)
    return &ChaKeyGroup;
  if (GetPolySimdLevel() != 2)
    return nullptr;
  return Has(fBMI2) ? &HestraCpu::ChaCha8KeyAvx2 : &HestraCpu::ChaCha16KeyAvx2;
}
