/*
 * Reads processor identification leaves through a replaceable probe and turns them into the flags
 * that decide which instruction sequences may run. SystemCpuProbe wraps the real instructions,
 * DetectCpuFeatures interprets whatever probe it receives, and GetDetectedCpuFeatures joins the
 * two and keeps the result. On other processors the probe answers zeros, so the flags stay false,
 * and empty bodies stand in for the sequences so that callers still link.
 */
#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define HESTRA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

// ---- detection ----

TCpuProbe SystemCpuProbe()
{
  TCpuProbe probe;
#ifdef HESTRA_X86
  probe.CpuId = [](uint32_t Leaf, uint32_t Subleaf) {
    TCpuIdResult r;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The call fails when the processor does not offer the leaf; the result then stays zero, which
    // detection reads as features being absent.
    if (__get_cpuid_count(Leaf, Subleaf, &a, &b, &c, &d)) {
      r.Eax = a;
      r.Ebx = b;
      r.Ecx = c;
      r.Edx = d;
    }
    return r;
  };
  probe.XGetBV0 = []() -> uint64_t {
    uint32_t lo, hi;
    // ECX = 0 selects the register, and its value comes back split over EDX:EAX. The instruction
    // faults unless the operating system has enabled it, so callers test CPUID first.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  };
#else
  probe.CpuId = [](uint32_t, uint32_t) { return TCpuIdResult{}; };
  probe.XGetBV0 = []() -> uint64_t { return 0; };
#endif
  return probe;
}

TCpuFeatures DetectCpuFeatures(const TCpuProbe& Probe)
{
  TCpuFeatures f;
  if (!Probe.CpuId)
    return f;
  uint32_t maxLeaf = Probe.CpuId(0, 0).Eax;
  // A highest leaf of zero means leaf 1 cannot be asked for, so the defaults, all false, are
  // returned.
  if (maxLeaf == 0)
    return f;
  TCpuIdResult l1 = Probe.CpuId(1, 0);
  auto bit = [](uint32_t v, int n) { return ((v >> n) & 1) != 0; };
  f.SSE2 = bit(l1.Edx, 26);
  f.SSSE3 = bit(l1.Ecx, 9);
  f.SSE41 = bit(l1.Ecx, 19);
  f.AESNI = bit(l1.Ecx, 25);
  f.PCLMULQDQ = bit(l1.Ecx, 1);
  bool avxState = false, avx512State = false;
  // Bit 27 reports that XGETBV is usable and bit 28 that AVX exists; the order matters, because
  // the probe may run only after bit 27 is seen.
  if (bit(l1.Ecx, 27) && bit(l1.Ecx, 28) && Probe.XGetBV0) {
    uint64_t xcr0 = Probe.XGetBV0();
    // Both bits must be set: a value of 7 gives 7 & 6 = 6 and passes here, but 7 & 0xe6 = 6 fails
    // the 512-bit test.
    avxState = (xcr0 & 6) == 6;
    // SSE and AVX state, the mask registers and both halves of the 512-bit
    // register file.
    avx512State = (xcr0 & 0xe6) == 0xe6;
  }
  if (maxLeaf >= 7) {
    TCpuIdResult l7 = Probe.CpuId(7, 0);
    f.SHA = bit(l7.Ebx, 29);
    // Wide-register features also need the system to preserve those registers across task
    // switches; SHA, BMI2 and ADX do not use them and go ungated.
    f.AVX2 = bit(l7.Ebx, 5) && avxState;
    f.VAES = bit(l7.Ecx, 9) && avxState;
    f.VPCLMULQDQ = bit(l7.Ecx, 10) && avxState;
    f.BMI2 = bit(l7.Ebx, 8);
    f.ADX = bit(l7.Ebx, 19);
    // AVX512F stands for the foundation with the VL forms of its instructions.
    f.AVX512F = bit(l7.Ebx, 16) && bit(l7.Ebx, 31) && avx512State;
    // Reads the flag set just above, so it must stay after it.
    f.AVX512IFMA = f.AVX512F && bit(l7.Ebx, 21);
  }
  return f;
}

const TCpuFeatures& GetDetectedCpuFeatures()
{
  // Initialisation of a local static runs once even when several threads arrive together.
  static const TCpuFeatures Features = DetectCpuFeatures(SystemCpuProbe());
  return Features;
}

#ifndef HESTRA_X86

namespace HestraCpu {
// These leave their buffers untouched, so a caller must have tested the matching flag first.
void AesEncryptNi(uint8_t*, const uint8_t*, int32_t) {}
void AesDecryptNi(uint8_t*, const uint8_t*, int32_t) {}
void AesEncrypt4Ni(uint8_t*, const uint8_t*, int32_t) {}
void GhashMultiplyClmul(uint8_t*, const uint8_t*) {}
void GhashUpdate4Clmul(uint8_t*, const uint8_t*, const uint8_t*) {}
void AesGcmCtrNi(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t) {}
void AesGcmStitchedNi(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void AesGcmStitchedVaes(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void AesGcmStitchedVaesAvx2(uint8_t*, int32_t, uint8_t*, const uint8_t*, int32_t, uint8_t*, const uint8_t*, bool) {}
void Poly1305Avx2(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Avx512(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Sse2(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Poly1305Ifma(uint64_t*, const uint32_t*, const uint8_t*, int32_t) {}
void Sha1CompressNi(uint32_t*, const uint8_t*, int32_t) {}
void Sha256CompressNi(uint32_t*, const uint8_t*, int32_t) {}
void Sha512CompressAvx2(uint64_t*, const uint8_t*, int32_t) {}
void Sha512CompressAvx512(uint64_t*, const uint8_t*, int32_t) {}
void ChaChaBlockSse2(uint8_t*, const uint32_t*) {}
void ChaChaBlockAvx512(uint8_t*, const uint32_t*) {}
void ChaCha4Sse2(uint8_t*, uint32_t*, int32_t) {}
void ChaCha8Avx2(uint8_t*, uint32_t*, int32_t) {}
void ChaCha16Avx512(uint8_t*, uint32_t*, int32_t) {}
void ChaCha20Poly1305Ifma(uint8_t*, uint32_t*, int32_t, uint64_t*, const uint32_t*, bool, const uint8_t*, bool) {}
void ChaCha16KeyAvx512(uint8_t*, uint32_t*, uint8_t*) {}
void ChaCha16KeyAvx2(uint8_t*, uint32_t*, uint8_t*) {}
void ChaCha8KeyAvx2(uint8_t*, uint32_t*, uint8_t*) {}
void Poly1305Mulx(uint32_t*, const uint32_t*, const uint8_t*, int32_t) {}
void ChaCha20Poly1305Avx2(uint8_t*, uint32_t*, int32_t, uint32_t*, const uint32_t*, bool, const uint8_t*, bool) {}
void MontMultiplyAdx(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int32_t) {}
void MontSquareAdx(uint64_t*, const uint64_t*, const uint64_t*, uint64_t, int32_t) {}
void MontFormAdx(uint64_t*, const uint64_t*, const uint64_t*, int32_t) {}
void X25519Adx(uint8_t*, const uint8_t*, const uint8_t*) {}
void AesEncryptBitsliced16Avx2(uint8_t*, int32_t, const uint8_t*, int32_t) {}
} // namespace HestraCpu

#endif
