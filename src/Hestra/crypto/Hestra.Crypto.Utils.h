// Word and byte-order routines of the ciphers and hashes: rotation, byte
// swaps, XOR into a buffer, constant-time comparison and big-endian stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t RotateLeft32(uint32_t Value, unsigned Shift)
{
  Shift &= 31;
  return Shift == 0 ? Value : (Value << Shift) | (Value >> (32 - Shift));
}

inline uint32_t RotateRight32(uint32_t Value, unsigned Shift)
{
  return RotateLeft32(Value, 32 - (Shift & 31));
}

inline uint64_t RotateRight64(uint64_t Value, unsigned Shift)
{
  Shift &= 63;
  return Shift == 0 ? Value : (Value >> Shift) | (Value << (64 - Shift));
}

inline uint32_t SwapBytes32(uint32_t Value)
{
  return __builtin_bswap32(Value);
}
inline uint64_t SwapBytes64(uint64_t Value)
{
  return __builtin_bswap64(Value);
}

void SwapBytes32Array(const uint32_t* Source, uint32_t* Dest, size_t Count);
void SwapBytes64Array(const uint64_t* Source, uint64_t* Dest, size_t Count);

// XORs Count bytes of Data into Buffer from 32-bit word WordIndex on: whole
// words first, then the remaining bytes. A missing Buffer does nothing.
void XorBytesInto(void* Buffer, size_t WordIndex, const void* Data, size_t Count);

// The OR of A[i] XOR B[i] over all Length bytes: 0 when equal. Reads every
// byte, whatever the contents.
uint8_t CompareBytesConstantTime(const void* A, const void* B, size_t Length);

uint8_t* WriteUInt32BE(uint32_t Value, uint8_t* Buffer, size_t Position);
uint8_t* WriteUInt64BE(uint64_t Value, uint8_t* Buffer, size_t Position);

// Unaligned loads and stores of the hash and cipher code.
inline uint32_t LoadUInt32BE(const uint8_t* p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint32_t LoadUInt32LE(const uint8_t* p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t LoadUInt64BE(const uint8_t* p)
{
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint64_t LoadUInt64LE(const uint8_t* p)
{
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreUInt32BE(uint8_t* p, uint32_t v)
{
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void StoreUInt32LE(uint8_t* p, uint32_t v)
{
  std::memcpy(p, &v, 4);
}
inline void StoreUInt64BE(uint8_t* p, uint64_t v)
{
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline void StoreUInt64LE(uint8_t* p, uint64_t v)
{
  std::memcpy(p, &v, 8);
}
