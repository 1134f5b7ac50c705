// The library's ciphers: AES (FIPS 197) with GCM (SP 800-38D), DES
// (FIPS 46-3) and triple DES (SP 800-67), and ChaCha20-Poly1305 (RFC 8439).
#pragma once

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.SymmetricAlgorithm.h"

#include <cstdint>

class TCipher_Rijndael : public TSymmetricAlgorithm {
public:
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  using TSymmetricAlgorithm::SetIV;
  int32_t Rounds() const { return NumRounds; }

  // One block with the installed key, whatever the mode (the facade's
  // CFB128 key stream).
  void EncryptSingleBlock(uint8_t* Block) { EncryptBlock(Block); }

protected:
  void AuthBegin() override;
  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, int32_t Count) override;
  void AuthFinish(int32_t TotalLength) override;
  void EncryptBlock(uint8_t* Block) override;
  void DecryptBlock(uint8_t* Block) override;
  int32_t BulkLength(int32_t Blocks) override;
  void BulkProcess(uint8_t* Data, int32_t Blocks, bool Aead) override;
  bool BulkAead(uint8_t* Data, int32_t Blocks, bool Encrypting) override;
  void ExpandKey(TByteSpan Key) override;
  void IncrementCounter() override;

private:
  void GhashMultiply(uint8_t* X) const;

  int32_t NumRounds = 0;
  TBytes GhashAccumulator;
  uint8_t HashSubkey[16] = {};
  // H's high word, low word and their XOR split into the portable GHASH's
  // five classes of bits.
  uint64_t HashClasses[3][5] = {};
  // H^8 .. H^1 for the multi-block GHASH routines.
  uint8_t HashPowers[256] = {}; // H^16 .. H^1
  uint8_t DecryptSchedule[240] = {};
  // The round keys as the bitsliced encryption's planes (15 x 8 planes of
  // 16 bytes), filled only when no processor routine encrypts.
  uint8_t BitslicedKeys[15 * 128] = {};
  TAesBitslicedRoutine Bitsliced16Routine = nullptr;
  TAesBlockRoutine EncryptRoutine = nullptr;
  TAesBlockRoutine DecryptRoutine = nullptr;
  TAesBlock4Routine Encrypt4Routine = nullptr;
  TAesGcmCtrRoutine GcmCtrRoutine = nullptr;
  TAesGcmStitchedRoutine GcmStitchedRoutine = nullptr;
  TAesGcmStitchedRoutine GcmStitched16Routine = nullptr;
  TGhashRoutine GhashRoutine = nullptr;
  TGhash4Routine Ghash4Routine = nullptr;
};

class TCipher_1DES : public TSymmetricAlgorithm {
public:
  TCipher_1DES();
  const char* ClassName() const override { return "TCipher_1DES"; }

protected:
  TCipher_1DES(int32_t KeyBufferSize, TKeySizes sizes);
  void EncryptBlock(uint8_t* Block) override;
  void DecryptBlock(uint8_t* Block) override;
  void ExpandKey(TByteSpan Key) override;
  // Builds the 16 round keys of one 8-byte key at schedule Index of KeyBuffer.
  void BuildSchedule(const uint8_t* Key, bool Decrypting, int Index);
  void RunSchedule(uint8_t* Block, int Index) const;
};

class TCipher_3DES : public TCipher_1DES {
public:
  TCipher_3DES();
  const char* ClassName() const override { return "TCipher_3DES"; }

protected:
  void EncryptBlock(uint8_t* Block) override;
  void DecryptBlock(uint8_t* Block) override;
  void ExpandKey(TByteSpan Key) override;
};

class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
public:
  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;
  const char* ClassName() const override { return "TCipher_Chacha20Poly1305"; }
  void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  using TSymmetricAlgorithm::SetIV;

protected:
  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, int32_t Count) override;
  void AuthFinish(int32_t TotalLength) override;
  bool Has128BitBlock() const override { return true; }
  void EncryptBlock(uint8_t* Block) override;
  void DecryptBlock(uint8_t* Block) override { EncryptBlock(Block); }
  int32_t BulkLength(int32_t Blocks) override;
  void BulkProcess(uint8_t* Data, int32_t Blocks, bool Aead) override;
  bool BulkAead(uint8_t* Data, int32_t Blocks, bool Encrypting) override;
  void ExpandKey(TByteSpan Key) override;
  void IncrementCounter() override;

private:
  void PolyBlocks(const uint8_t* Data, size_t Blocks);
  // The Poly1305 key from the counter-0 keystream in WorkBlock (wiped
  // after), then the AAD.
  void PolyKeyFromBlock();
  // Computes the key now if AuthStart left it to the first bulk pass.
  void ResolvePolyKey();
  // AVX-512 with the 52-bit multiply-adds: keystream, key block and
  // Poly1305 in the same passes.
  bool OnePass() const;
  void DropSpareKeystream();
  uint32_t StateWord(int i) const;
  void SetStateWord(int i, uint32_t v);

  // Poly1305 accumulator and key in 26-bit limbs.
  uint32_t PolyH[5] = {};
  uint32_t PolyR[5] = {};
  uint32_t PolyS[4] = {};
  TChaChaBlockRoutine BlockRoutine = nullptr;
  TChaChaBulkRoutine BulkRoutine = nullptr;
  TChaChaPolyRoutine StitchedRoutine = nullptr;
  TChaChaKeyGroupRoutine KeyGroupRoutine = nullptr;
  int32_t GroupBlocks = 16; // of the one-pass routines
  bool PolyKeyPending = false;
  // One keystream block computed ahead (counter SpareCounter) for the
  // partial last block of the message.
  uint8_t SpareKeystream[64] = {};
  uint32_t SpareCounter = 0;
  bool SpareValid = false;
  int32_t BulkGranularity = 0;
  int PolySimdLevel = 0;
  uint32_t PolyPowerTable[PolyPowerTableWords] = {};
};

// The portable ChaCha20 block function of RFC 8439: Out = the keystream
// block of the 16 state words.
void ChaCha20BlockPortable(uint8_t* Out, const uint32_t* State);
