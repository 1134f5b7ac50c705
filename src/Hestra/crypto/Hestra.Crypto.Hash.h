// MD5 (RFC 1321), SHA-1 and the SHA-2 family (FIPS 180-4).
#pragma once

#include "Hestra/crypto/Hestra.Crypto.Backend.h"
#include "Hestra/crypto/Hestra.Crypto.HashAlgorithm.h"

#include <cstddef>
#include <cstdint>

// The 64-byte-block family.
class THash_MDBase : public THashAlgorithm {
public:
  ~THash_MDBase() override;
  void Initialize() override;
  void HashCore(const uint8_t* Data, int64_t Count) override;
  TBytes HashFinal() override;
  int32_t HashSize() const override { return 16; }
  int32_t BlockSize() const override { return 64; }

protected:
  virtual void Compress(const uint8_t* Block) = 0;
  virtual void CompressBlocks(const uint8_t* Data, size_t Blocks);
  // Pads the last block with the little-endian bit length.
  virtual void PadFinal();
  void PadWithLength(bool BigEndian);

  uint64_t Length = 0; // bytes absorbed
  uint8_t Buffer[64] = {};
  uint32_t Words[8] = {};
};

class THash_MD5 : public THash_MDBase {
public:
  THash_MD5() { Initialize(); }

protected:
  void Compress(const uint8_t* Block) override;
};

// SHA-1 and SHA-2 with 32-bit words: big-endian length, digest read out
// big-endian.
class THash_SHA : public THash_MDBase {
protected:
  void PadFinal() override;
};

class THash_SHA1 : public THash_SHA {
public:
  THash_SHA1() { Initialize(); }
  void Initialize() override;
  int32_t HashSize() const override { return 20; }

protected:
  void Compress(const uint8_t* Block) override;
  void CompressBlocks(const uint8_t* Data, size_t Blocks) override;
  TBlockKernel32 Kernel = nullptr;
};

class THash_SHA2_256 : public THash_SHA {
public:
  THash_SHA2_256() { Initialize(); }
  void Initialize() override;
  int32_t HashSize() const override { return 32; }

protected:
  void Compress(const uint8_t* Block) override;
  void CompressBlocks(const uint8_t* Data, size_t Blocks) override;
  TBlockKernel32 Kernel = nullptr;
};

class THash_SHA2_224 : public THash_SHA2_256 {
public:
  THash_SHA2_224() { Initialize(); }
  void Initialize() override;
  int32_t HashSize() const override { return 28; }
};

// The 128-byte-block family.
class THash_SHA2_512 : public THashAlgorithm {
public:
  THash_SHA2_512() { Initialize(); }
  ~THash_SHA2_512() override;
  void Initialize() override;
  void HashCore(const uint8_t* Data, int64_t Count) override;
  TBytes HashFinal() override;
  int32_t HashSize() const override { return 64; }
  int32_t BlockSize() const override { return 128; }

protected:
  void CompressBlocks(const uint8_t* Data, size_t Blocks);

  uint8_t Buffer[128] = {};
  uint64_t Words[8] = {};
  uint64_t Length = 0;
  TBlockKernel64 Kernel = nullptr;
};

class THash_SHA2_384 : public THash_SHA2_512 {
public:
  THash_SHA2_384() { Initialize(); }
  void Initialize() override;
  int32_t HashSize() const override { return 48; }
};

// SHA-512 (or SHA-384) of one whole message into DigestBytes (64 or 48)
// bytes at Digest, with no hash object: whole blocks go straight from Data to
// the processor routine and the padding is built on the stack.
void Sha512OneShot(uint8_t* Digest, size_t DigestBytes, bool Sha384, const uint8_t* Data, size_t Count);

// The portable compression functions (also the reference of the processor
// routines' tests).
void Sha1CompressPortable(uint32_t* State, const uint8_t* Data, size_t Blocks);
void Sha256CompressPortable(uint32_t* State, const uint8_t* Data, size_t Blocks);
void Sha512CompressPortable(uint64_t* State, const uint8_t* Data, size_t Blocks);
