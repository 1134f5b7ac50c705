// HMAC (RFC 2104) over any hash of the library.
#pragma once

#include "Hestra/crypto/Hestra.Crypto.HashAlgorithm.h"

#include <memory>

class TKeyedHashAlgorithm : public THashAlgorithm {
public:
  ~TKeyedHashAlgorithm() override;
  TBytes Key;
};

class THMAC : public TKeyedHashAlgorithm {
public:
  // A null hash class raises seInvalidInputArgs.
  THMAC(THashAlgorithmClass HashClass, TByteSpan Key);
  ~THMAC() override;

  void Initialize() override;
  void HashCore(const uint8_t* Data, int64_t Count) override;
  TBytes HashFinal() override;
  int32_t HashSize() const override { return InnerHash->HashSize(); }
  int32_t BlockSize() const override { return BlockLength; }

private:
  std::unique_ptr<THashAlgorithm> InnerHash;
  // True once the inner pad has been absorbed. HashCore and HashFinal both test it, so an empty
  // message still gets its pad hashed.
  bool Started = false;
  TBytes InnerPad;
  TBytes OuterPad;
  // 128 when the hash's HashSize is above 32, else 64: a 48-byte digest gives 128, a 32-byte one
  // gives 64.
  int32_t BlockLength = 64;
};
