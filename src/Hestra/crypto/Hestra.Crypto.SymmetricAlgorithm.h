// The base of the library's ciphers: key buffer, IV register and chaining
// value, the modes ECB, CBC, CTR and one AEAD mode (GCM, or the Poly1305
// construction for ChaCha20) on top of the one-block operations each cipher
// supplies.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <string>

// Allowed key lengths in bits: MinSize, MinSize + StepSize, ... MaxSize
// (StepSize 0: MinSize only).
struct TKeySizes {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t StepSize = 0;
};

enum TSymmetricMode : uint8_t { smECB = 0, smCBC = 1, smCTR = 2, smGCM = 3 };

class TSymmetricAlgorithm {
public:
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  virtual ~TSymmetricAlgorithm();

  // The class name used in messages ("TCipher_Rijndael").
  virtual const char* ClassName() const = 0;

  TSymmetricMode GetMode() const { return Mode; }
  // smGCM on a cipher without the AEAD mode raises "GCM requires a 128-bit
  // block cipher"; choosing it on a keyed object prepares the authenticator.
  void SetMode(TSymmetricMode NewMode);
  // Checks the length (a refused key leaves the object wiped and unkeyed)
  // and installs the key.
  void SetKey(TByteSpan Key);
  void SetIV(TByteSpan IV);
  // Loads Count bytes (1 to the block size) into the IV register.
  virtual void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  void SetAAD(TByteSpan Data);
  void SetAAD(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  void SetExpectedTag(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  // The 16-byte tag of the last AEAD encryption.
  void GetTag(TBytes& OutTag) const;
  // Copies Input to Output when they differ, then transforms Output in place.
  void Encrypt(const uint8_t* Input, int32_t Count, uint8_t* Output);
  void Decrypt(const uint8_t* Input, int32_t Count, uint8_t* Output);
  void Encrypt(const uint8_t* Input, int32_t InputOffset, int32_t Count, uint8_t* Output, int32_t OutputOffset)
  {
    Encrypt(Input + InputOffset, Count, Output + OutputOffset);
  }
  void Decrypt(const uint8_t* Input, int32_t InputOffset, int32_t Count, uint8_t* Output, int32_t OutputOffset)
  {
    Decrypt(Input + InputOffset, Count, Output + OutputOffset);
  }
  void GenerateIV();
  void GenerateKey();
  // Wipes all key-dependent state.
  void Burn();
  bool IsValidKeySize(int32_t Bits) const;
  virtual void ResetIV();

  int32_t BlockSize() const { return BlockBytes; }
  int32_t KeyLength() const { return KeyLen; }
  bool IsInitialized() const { return Initialized; }
  const TKeySizes& KeySizes() const { return Sizes; }

protected:
  TSymmetricAlgorithm(int32_t BlockSize, int32_t KeyBufferSize, TKeySizes KeySizes);

  // AEAD hooks.
  virtual void AuthBegin() {}
  virtual void AuthStart() {}
  virtual void AuthUpdate(const uint8_t* Data, int32_t Count)
  {
    (void)Data;
    (void)Count;
  }
  virtual void AuthFinish(int32_t TotalLength) { (void)TotalLength; }
  virtual bool Has128BitBlock() const { return BlockBytes == 16; }
  virtual void EncryptBlock(uint8_t* Block) = 0;
  virtual void DecryptBlock(uint8_t* Block) = 0;
  // How many of Blocks whole blocks BulkProcess takes; 0 without a bulk routine.
  virtual int32_t BulkLength(int32_t Blocks)
  {
    (void)Blocks;
    return 0;
  }
  // XORs the keystream of Blocks whole blocks into Data.
  virtual void BulkProcess(uint8_t* Data, int32_t Blocks, bool Aead)
  {
    (void)Data;
    (void)Blocks;
    (void)Aead;
  }
  // Keystream and authenticator of Blocks whole AEAD blocks in one pass
  // (Blocks as BulkLength gave it); false leaves them to the two hooks above.
  virtual bool BulkAead(uint8_t* Data, int32_t Blocks, bool Encrypting)
  {
    (void)Data;
    (void)Blocks;
    (void)Encrypting;
    return false;
  }
  virtual void ExpandKey(TByteSpan Key) = 0;
  // Adds 1 to the IV register read as one big-endian number.
  virtual void IncrementCounter();

  // First step of every ExpandKey: wipe, then refuse a length not allowed.
  void CheckKeySize(int32_t KeyBytes);
  // Last step of every ExpandKey.
  void InitIV();

  TKeySizes Sizes;
  TBytes ChainingValue;
  bool Initialized = false;
  TSymmetricMode Mode = smCBC;
  TBytes KeyBuffer;
  int32_t KeyLen = 0;
  int32_t BlockBytes = 0;
  TBytes WorkBlock;
  TBytes IV;
  TBytes Tag;
  TBytes AAD;
  TBytes ExpectedTag;
  // A fresh IV has been loaded since the last AEAD message.
  bool FreshIV = false;

private:
  void CheckReady(int32_t Count);
  void EncryptInPlace(uint8_t* Data, int32_t Count);
  void DecryptInPlace(uint8_t* Data, int32_t Count);
  void CtrInPlace(uint8_t* Data, int32_t Count);
  void AeadKeystream(uint8_t* Data, int32_t Count, bool Encrypting);
};
