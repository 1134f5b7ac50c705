/*
 * Byte-order, XOR and comparison helpers over raw buffers. Apart from one null check in
 * XorBytesInto, they test neither pointers nor sizes, so callers must pass ranges that are large
 * enough.
 */
#include "Hestra/crypto/Hestra.Crypto.Utils.h"

void SwapBytes32Array(const uint32_t* Source, uint32_t* Dest, size_t Count)
{
  for (size_t i = 0; i < Count; ++i)
    Dest[i] = SwapBytes32(Source[i]);
}

void SwapBytes64Array(const uint64_t* Source, uint64_t* Dest, size_t Count)
{
  for (size_t i = 0; i < Count; ++i)
    Dest[i] = SwapBytes64(Source[i]);
}

void XorBytesInto(void* Buffer, size_t WordIndex, const void* Data, size_t Count)
{
  if (Buffer == nullptr)
    return;
  // WordIndex counts 4-byte words: 2 starts at byte 8.
  uint8_t* out = static_cast<uint8_t*>(Buffer) + 4 * WordIndex;
  const uint8_t* in = static_cast<const uint8_t*>(Data);
  size_t i = 0;
  // Copying through memcpy permits unaligned buffers. A Count of 15 takes one 8-byte step, one
  // 4-byte step and three single bytes.
  for (; i + 8 <= Count; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, out + i, 8);
    std::memcpy(&b, in + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i + 4 <= Count; i += 4) {
    uint32_t a, b;
    std::memcpy(&a, out + i, 4);
    std::memcpy(&b, in + i, 4);
    a ^= b;
    std::memcpy(out + i, &a, 4);
  }
  for (; i < Count; ++i)
    out[i] ^= in[i];
}

uint8_t CompareBytesConstantTime(const void* A, const void* B, size_t Length)
{
  // Volatile reads and the lack of an early exit keep the loop from stopping at the first
  // difference. The result is 0 only if all bytes match, or if Length is 0.
  const volatile uint8_t* a = static_cast<const volatile uint8_t*>(A);
  const volatile uint8_t* b = static_cast<const volatile uint8_t*>(B);
  uint8_t diff = 0;
  for (size_t i = 0; i < Length; ++i)
    diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff;
}

uint8_t* WriteUInt32BE(uint32_t Value, uint8_t* Buffer, size_t Position)
{
  StoreUInt32BE(Buffer + Position, Value);
  // Returns the start of Buffer, not the position after the written bytes.
  return Buffer;
}

uint8_t* WriteUInt64BE(uint64_t Value, uint8_t* Buffer, size_t Position)
{
  StoreUInt64BE(Buffer + Position, Value);
  return Buffer;
}
