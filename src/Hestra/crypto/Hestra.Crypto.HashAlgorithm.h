// The abstract hash algorithm with its streaming contract.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <memory>

class THashAlgorithm {
public:
  THashAlgorithm() = default;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;
  virtual ~THashAlgorithm();

  // Clears the buffered bytes and the length, loads the initial value and
  // fetches the processor routine anew.
  virtual void Initialize() = 0;
  // Absorbs Count bytes; nothing happens for a null pointer or Count <= 0.
  virtual void HashCore(const uint8_t* Data, int64_t Count) = 0;
  // Pads, compresses and returns HashSize bytes. The object must be
  // initialised again before it absorbs another message.
  virtual TBytes HashFinal() = 0;
  virtual int32_t HashSize() const = 0;
  // 64 or 128: the block length of the compression function.
  virtual int32_t BlockSize() const = 0;

  // State := 1, then HashCore.
  void TransformBlock(TByteSpan Input);
  // The same, then copies the input to Output unless it is the same memory;
  // returns the count.
  int32_t TransformBlock(TByteSpan Input, uint8_t* Output);
  // HashCore of the range, HashFinal into HashValue (the old value wiped),
  // State := 0. Does not initialise.
  void TransformFinalBlock(TByteSpan Input);
  // The digest of Data; the object is initialised for the next message.
  TBytes ComputeHash(TByteSpan Data);
  TBytes ComputeHash(const uint8_t* Buffer, int32_t Offset, int32_t Count)
  {
    return ComputeHash(TByteSpan(Buffer + Offset, static_cast<size_t>(Count > 0 ? Count : 0)));
  }

  // The digest of the last finished message.
  TBytes HashValue;
  int32_t State = 0;

protected:
  void ReplaceHashValue(TBytes Digest);
};

// Makes a new hash object of one class: how HMAC is told which hash to use.
using THashAlgorithmClass = std::unique_ptr<THashAlgorithm> (*)();

template <typename T> std::unique_ptr<THashAlgorithm> NewHashAlgorithm()
{
  return std::make_unique<T>();
}
