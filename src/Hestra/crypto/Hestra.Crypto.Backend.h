// Routine selection: which processor-specific routine each primitive may
// use. Every selector answers from one copy of the processor features; an
// empty answer means "use the portable code". The copy can be narrowed
// (MRV_CRYPTO_PORTABLE=1 in the environment, SetCryptoPortable, or
// SetCryptoFeatures) so that every path is tested on any processor.
#pragma once

#include "Hestra/crypto/Hestra.Crypto.Cpu.h"

#include <cstdint>
#include <string>
#include <vector>

using TAesBlockRoutine = bool (*)(uint8_t* Block, const uint8_t* RoundKeys, int32_t Rounds);
using TAesGcmCtrRoutine = bool (*)(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys,
                                   int32_t Rounds);
using TAesGcmStitchedRoutine = bool (*)(uint8_t* Data, int32_t Blocks, uint8_t* Counter, const uint8_t* RoundKeys,
                                        int32_t Rounds, uint8_t* Y, const uint8_t* HPowers, bool Encrypting);
using TAesBlock4Routine = bool (*)(uint8_t* Blocks, const uint8_t* RoundKeys, int32_t Rounds);
using TGhashRoutine = bool (*)(uint8_t* X, const uint8_t* H);
using TGhash4Routine = bool (*)(uint8_t* Y, const uint8_t* Blocks, const uint8_t* HPowers);
using TSha32Routine = bool (*)(uint32_t* State, const uint8_t* Data, int32_t Blocks);
using TSha64Routine = bool (*)(uint64_t* State, const uint8_t* Data, int32_t Blocks);
using TChaChaBlockRoutine = bool (*)(uint8_t* Block, const uint32_t* State);
using TChaChaBulkRoutine = bool (*)(uint8_t* Data, uint32_t* State, int32_t Blocks);
// Montgomery product and square modulo an odd M of Words 64-bit words (32,
// 48 or 64): R = A B 2^(-64 Words) mod M for A, B below M.
using TMontMultiplyRoutine = void (*)(uint64_t* R, const uint64_t* A, const uint64_t* B, const uint64_t* M,
                                      uint64_t MontConstant, int32_t Words);
using TMontSquareRoutine = void (*)(uint64_t* R, const uint64_t* A, const uint64_t* M, uint64_t MontConstant,
                                    int32_t Words);
// R = X 2^(64 Words) mod M for X below M: the Montgomery form of X.
using TMontFormRoutine = void (*)(uint64_t* R, const uint64_t* X, const uint64_t* M, int32_t Words);
struct TMontgomeryRoutines {
  TMontMultiplyRoutine Multiply;
  TMontSquareRoutine Square;
  TMontFormRoutine ToForm;
};

// The block kernels of the hash classes.
using TBlockKernel32 = TSha32Routine;
using TBlockKernel64 = TSha64Routine;

// The copy of the features that the selectors read.
TCpuFeatures GetCpuFeatures();
// Narrows the copy to Features (never wider than the processor's).
void SetCryptoFeatures(const TCpuFeatures& Features);
// True: every selector answers "none". False: back to the detected features
// (none while MRV_CRYPTO_PORTABLE=1 is set).
void SetCryptoPortable(bool Portable);
bool IsCryptoPortable();

// The feature sets a test should run each vector set under: the portable
// code, then each SIMD level the processor has, then everything it has.
struct TCryptoLevel {
  std::string Name;
  TCpuFeatures Features;
};
std::vector<TCryptoLevel> SelectableCryptoLevels();

TAesBlockRoutine GetAesEncryptBlock();
TAesBlockRoutine GetAesDecryptBlock();
// Four counter blocks at once; with AES-NI only.
TAesBlock4Routine GetAesEncrypt4Blocks();
// GCM counter-mode keystream over many blocks; with AES-NI and SSE4.1.
TAesGcmCtrRoutine GetAesGcmCtr();
// GCM keystream and GHASH of eight blocks at a time; with AES-NI and PCLMULQDQ.
TAesGcmStitchedRoutine GetAesGcmStitched();
// Sixteen blocks per pass on VAES and VPCLMULQDQ (Blocks a multiple of 16,
// HPowers H^16 .. H^1), in 512-bit registers with AVX-512, else in 256-bit
// ones; null without them.
TAesGcmStitchedRoutine GetAesGcmStitched16();
TGhashRoutine GetGhashMultiply();
// Four blocks per call with the powers H^4..H; with PCLMULQDQ only.
TGhash4Routine GetGhashUpdate4();
TSha32Routine GetSha1Compress();
TSha32Routine GetSha256Compress();
TSha64Routine GetSha512Compress();
TChaChaBlockRoutine GetChaChaBlock();
TChaChaBulkRoutine GetChaChaBulk(int32_t& Granularity);
// With BMI2 and ADX; null otherwise.
const TMontgomeryRoutines* GetMontgomeryRoutines();
// X25519 (Out, Scalar, U: 32 bytes each), with BMI2 and ADX; null otherwise.
using TX25519Routine = void (*)(uint8_t* Out, const uint8_t* Scalar, const uint8_t* U);
TX25519Routine GetX25519Routine();
// AES encryption of up to 16 blocks bitsliced (the round keys as the
// portable bitsliced code's planes), with AVX2; null otherwise.
using TAesBitslicedRoutine = void (*)(uint8_t* Blocks, int32_t Count, const uint8_t* KeyPlanes, int32_t Rounds);
TAesBitslicedRoutine GetAesBitsliced16();
// 3 with AVX-512, 2 with AVX2, 1 with SSE2, else 0.
int GetPolySimdLevel();

inline TBlockKernel32 GetSha1Kernel()
{
  return GetSha1Compress();
}
inline TBlockKernel32 GetSha256Kernel()
{
  return GetSha256Compress();
}
inline TBlockKernel64 GetSha512Kernel()
{
  return GetSha512Compress();
}

// Poly1305 on 26-bit limbs: the SIMD routines absorb whole 16-byte blocks
// (with the 2^128 bit) into H, Length a multiple of 32 (level 1), 64
// (level 2) or 128 (level 3). The power table is built by PolyBuildPowerTable.
struct TPolyLimbs {
  uint32_t R[5];
  uint32_t H[5];
};
constexpr int PolyPowerTableWords = 80; // 320 bytes
void PolyBuildPowerTable(int Level, const uint32_t R[5], uint32_t* Table);
// Returns the number of bytes absorbed; zeroes nothing of the caller's.
int32_t PolyAbsorbSimd(int Level, TPolyLimbs& Limbs, const uint32_t* Table, const uint8_t* Data, int32_t Length);

// The ChaCha20 keystream of Blocks whole blocks (a multiple of the group,
// GroupBlocks: 16, or 8 on AVX2 with MULX) and Poly1305 of the ciphertext
// into H (26-bit limbs) in one pass; Table is the power table of the
// Poly1305 level; Behind (a group) and AbsorbLast as for
// HestraCpu::ChaCha20Poly1305Ifma. With AVX-512 and its 52-bit multiply-adds
// in one pass, with AVX2 and MULX in one pass, with AVX2 alone (level 2)
// group by group; else null.
using TChaChaPolyRoutine = void (*)(uint8_t* Data, uint32_t* State, int32_t Blocks, uint32_t* H, const uint32_t* Table,
                                    bool Encrypting, const uint8_t* Behind, bool AbsorbLast);
TChaChaPolyRoutine GetChaChaPoly1305Stitched(int32_t& GroupBlocks);
// A group of keystream blocks (State[12] advanced by the group's
// GroupBlocks, as GetChaChaPoly1305Stitched gives) and the block of counter
// 0 into KeyBlock in one pass; null where GetChaChaPoly1305Stitched is.
using TChaChaKeyGroupRoutine = void (*)(uint8_t* Data, uint32_t* State, uint8_t* KeyBlock);
TChaChaKeyGroupRoutine GetChaChaKeyGroup();
