// The crypto library's only source of random bytes: the kernel's generator
// through getrandom(2).
#pragma once

#include "Base/Base.Types.h"

#include <cstddef>
#include <cstdint>

// Fills Count bytes at Buffer, asking the kernel for at most 1 MiB per
// piece. Count < 0, a null Buffer with Count > 0 and a failing kernel call
// raise EHestraCryptoError; Count 0 does nothing.
void FillRandom(void* Buffer, int64_t Count);

constexpr size_t RandomPieceSize = 1048576;

class THestraCryptoSystemRandom {
public:
  // Fills Count bytes of Bytes from Offset on.
  void GetBytes(TBytes& Bytes, int32_t Offset, int32_t Count);
  void Fill(void* Buffer, int32_t Count) { FillRandom(Buffer, Count); }
};

// The process-wide instance, created on first use; DoneSystemRandom frees it.
THestraCryptoSystemRandom& SystemRandom();
void DoneSystemRandom();

// The system call behind FillRandom, replaceable in tests. It has the shape
// of getrandom(2): bytes written, or -1 with errno set.
using TGetRandomCall = std::ptrdiff_t (*)(void* Buffer, size_t Length, unsigned Flags);
// The kernel's generator itself (getrandom(2)).
std::ptrdiff_t SystemGetRandom(void* Buffer, size_t Length, unsigned Flags);
// Installs Call (nullptr: the real getrandom) and returns the previous one.
TGetRandomCall SetGetRandomCall(TGetRandomCall Call);
