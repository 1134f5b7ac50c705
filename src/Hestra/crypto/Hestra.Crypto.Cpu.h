// Processor feature detection (CPUID and XGETBV) and the instruction
// sequences that use the features. The sequences are compiled for their
// instruction sets only; the rest of the build stays portable.
#pragma once

#include <cstdint>
#include <functional>

// The field products written as inline assembly (X25519 and P-256 on MULX,
// ADCX and ADOX) take every general register but the stack pointer and one
// more; an unoptimised build keeps RBP as its frame pointer and cannot give
// them that many, nor can clang's AddressSanitizer build (the fuzz build), so
// those routines exist in the other optimised builds only and the rest use
// the portable fields.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HESTRA_FIELD_ASM_NO_REGISTERS 1
#endif
#endif
#if defined(__x86_64__) && defined(__OPTIMIZE__) && !defined(HESTRA_FIELD_ASM_NO_REGISTERS)
#define HESTRA_FIELD_ASM 1
#else
#define HESTRA_FIELD_ASM 0
#endif

struct TCpuFeatures {
  bool SSE2 = false;
  bool SSSE3 = false;
  bool SSE41 = false;
  bool AESNI = false;
  bool PCLMULQDQ = false;
  bool SHA = false;
  bool AVX2 = false;
  bool VAES = false;
  bool VPCLMULQDQ = false;
  bool BMI2 = false;
  bool ADX = false;
  bool AVX512F = false;    // with its VL forms, and the operating system saving the 512-bit state
  bool AVX512IFMA = false; // 52-bit multiply-add, counted only with AVX512F
  bool Reserved[4] = {};

  bool operator==(const TCpuFeatures&) const = default;
};

struct TCpuIdResult {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

// Where detection reads the processor: the real instructions, or a table in
// tests.
struct TCpuProbe {
  std::function<TCpuIdResult(uint32_t Leaf, uint32_t Subleaf)> CpuId;
  std::function<uint64_t()> XGetBV0; // extended control register 0
};

TCpuProbe SystemCpuProbe();
TCpuFeatures DetectCpuFeatures(const TCpuProbe& Probe);

// The features of this processor, detected once.
const TCpuFeatures& GetDetectedCpuFeatures();

// ---- instruction sequences (x86-64 only; callers check the features) ----
namespace HestraCpu {

void AesEncryptNi(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds);
void AesDecryptNi(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds);
// Four independent blocks at once (pipelined counter-mode keystream).
void AesEncrypt4Ni(uint8_t* Blocks, const uint8_t* RoundKeys, int32_t Rounds);
// GCM counter mode: advances the last four bytes of Counter (big-endian)
// before each of Blocks blocks, XORs the keystream into Data.
void AesGcmCtrNi(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds);
// GCM counter mode and GHASH over Blocks (a multiple of 8) blocks in one
// pass; Y is the GHASH accumulator, HPowers holds H^8 .. H^1.
void AesGcmStitchedNi(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds,
                      uint8_t* Y, const uint8_t* HPowers, bool Encrypting);
// The same over Blocks (a multiple of 16) blocks with VAES and VPCLMULQDQ
// on 512-bit registers; HPowers holds H^16 .. H^1.
void AesGcmStitchedVaes(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds,
                        uint8_t* Y, const uint8_t* HPowers, bool Encrypting);
// The same on 256-bit registers (VAES and VPCLMULQDQ with AVX2).
void AesGcmStitchedVaesAvx2(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys, int32_t Rounds,
                            uint8_t* Y, const uint8_t* HPowers, bool Encrypting);
void GhashMultiplyClmul(uint8_t* X, const uint8_t* H);
// Y := (Y xor X1)·H^4 xor X2·H^3 xor X3·H^2 xor X4·H, one reduction.
void GhashUpdate4Clmul(uint8_t* Y, const uint8_t* Blocks, const uint8_t* HPowers);
void Sha1CompressNi(uint32_t* State, const uint8_t* Data, int32_t Blocks);
void Sha256CompressNi(uint32_t* State, const uint8_t* Data, int32_t Blocks);
void Sha512CompressAvx2(uint64_t* State, const uint8_t* Data, int32_t Blocks);
void Sha512CompressAvx512(uint64_t* State, const uint8_t* Data, int32_t Blocks);
// Poly1305 over Blocks 16-byte blocks (a multiple of 8 for AVX-512, 4 for
// AVX2, 2 for SSE2) into H (26-bit limbs); Powers holds r, r^2, ... as five
// limbs each (up to r^8; AVX2 takes eight blocks a step in two chains when
// Blocks is a multiple of 8).
void Poly1305Avx2(uint32_t* H, const uint32_t* Powers, const uint8_t* Data, int32_t Blocks);
void Poly1305Avx512(uint32_t* H, const uint32_t* Powers, const uint8_t* Data, int32_t Blocks);
void Poly1305Sse2(uint32_t* H, const uint32_t* Powers, const uint8_t* Data, int32_t Blocks);
// The same with 52-bit multiply-adds on 44-bit limbs: H is three limbs
// (44, 44 and 42 bits, partly reduced), Powers holds r, r^2, ... r^8 as
// three 64-bit limbs each, every one stored as two 32-bit words, low first.
// Blocks a multiple of 8.
void Poly1305Ifma(uint64_t* H, const uint32_t* Powers, const uint8_t* Data, int32_t Blocks);
void ChaChaBlockSse2(uint8_t* Block, const uint32_t* State);
void ChaChaBlockAvx512(uint8_t* Block, const uint32_t* State);
void ChaCha4Sse2(uint8_t* Data, uint32_t* State, int32_t Blocks);
void ChaCha8Avx2(uint8_t* Data, uint32_t* State, int32_t Blocks);
// Blocks a multiple of 16.
void ChaCha16Avx512(uint8_t* Data, uint32_t* State, int32_t Blocks);
// ChaCha16Avx512 and Poly1305Ifma over the ciphertext in one pass: Blocks
// (a multiple of 16) 64-byte blocks; H and Powers as for Poly1305Ifma.
// Encrypting, Poly1305 runs a group of 16 blocks behind: Behind (null or
// 1024 bytes of ciphertext) is absorbed first, and the last group only when
// AbsorbLast is set (else the caller passes it on as the next Behind).
void ChaCha20Poly1305Ifma(uint8_t* Data, uint32_t* State, int32_t Blocks, uint64_t* H, const uint32_t* Powers,
                          bool Encrypting, const uint8_t* Behind, bool AbsorbLast);
// Sixteen blocks as ChaCha16Avx512, and the block of State with counter 0
// into KeyBlock (64 bytes).
void ChaCha16KeyAvx512(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock);
// The same on AVX2, eight blocks at a time.
void ChaCha16KeyAvx2(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock);
// Eight blocks and the key block.
void ChaCha8KeyAvx2(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock);
// Poly1305 over any number of 16-byte blocks on 64-bit limbs with MULX
// (BMI2); H and R (r, fully carried) as 26-bit limbs.
void Poly1305Mulx(uint32_t* H, const uint32_t* R, const uint8_t* Data, int32_t Blocks);
// ChaCha8Avx2 and Poly1305Mulx over the ciphertext in one pass, with the
// arguments of ChaCha20Poly1305Ifma but in groups of eight blocks (Blocks
// a multiple of 8, Behind null or 512 bytes, the last group of 8 left to
// the caller without AbsorbLast) and H and R as for Poly1305Mulx.
void ChaCha20Poly1305Avx2(uint8_t* Data, uint32_t* State, int32_t Blocks, uint32_t* H, const uint32_t* R,
                          bool Encrypting, const uint8_t* Behind, bool AbsorbLast);
// Montgomery product and square modulo an odd M of Words 64-bit words (a
// multiple of 8, at most 64) with MULX, ADCX and ADOX (BMI2 and ADX):
// R = A B 2^(-64 Words) mod M for A, B below M; R may be an operand.
void MontMultiplyAdx(uint64_t* R, const uint64_t* A, const uint64_t* B, const uint64_t* M, uint64_t MontConstant,
                     int32_t Words);
void MontSquareAdx(uint64_t* R, const uint64_t* A, const uint64_t* M, uint64_t MontConstant, int32_t Words);
// R = X 2^(64 Words) mod M (X below M): the Montgomery form of X.
void MontFormAdx(uint64_t* R, const uint64_t* X, const uint64_t* M, int32_t Words);
// X25519 (RFC 7748) on four 64-bit words with MULX, ADCX and ADOX.
void X25519Adx(uint8_t* Out, const uint8_t* Scalar, const uint8_t* U);
// AES encryption bitsliced on AVX2: Count (1 to 16) blocks in place, with
// the round keys as the portable bitsliced code's planes.
void AesEncryptBitsliced16Avx2(uint8_t* Blocks, int32_t Count, const uint8_t* KeyPlanes, int32_t Rounds);

} // namespace HestraCpu
