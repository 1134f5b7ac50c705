/*
 * Fills buffers with random bytes by cutting a request into pieces and calling the kernel until
 * each piece is full. The call goes through an atomic function pointer that can be swapped at run
 * time. A shared object, created on demand under a mutex, offers the same filling with range
 * checks on a byte array.
 */
#include "Hestra/crypto/Hestra.Crypto.Rng.h"

#include "Hestra/crypto/Hestra.Crypto.Support.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

namespace {

std::atomic<TGetRandomCall> RandomCall{&SystemGetRandom};

// One piece: the kernel may return fewer bytes than asked (and is
// interrupted by signals), so ask until the piece is full.
void FillPiece(uint8_t* p, size_t n)
{
  // Read once per piece, so a call swapped in meanwhile takes effect from the next piece on.
  TGetRandomCall call = RandomCall.load();
  // Interrupts and empty returns share this count, and partial progress does not reset it: the
  // 1000th within one piece raises.
  int spins = 0;
  while (n > 0) {
    std::ptrdiff_t got = call(p, n, 0);
    if (got < 0) {
      if (errno == EINTR && ++spins < 1000)
        continue;
      throw EHestraCryptoError("System entropy request failed");
    }
    if (got == 0) {
      // A generator that makes no progress is broken; do not spin forever.
      if (++spins >= 1000)
        throw EHestraCryptoError("System entropy request failed");
      continue;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

std::mutex InstanceLock;
std::unique_ptr<THestraCryptoSystemRandom> Instance;

} // namespace

TGetRandomCall SetGetRandomCall(TGetRandomCall Call)
{
  return RandomCall.exchange(Call ? Call : &SystemGetRandom);
}

void FillRandom(void* Buffer, int64_t Count)
{
  if (Count < 0)
    throw EHestraCryptoError("Random byte count must not be negative");
  if (Count == 0)
    return;
  if (Buffer == nullptr)
    throw EHestraCryptoError("Random buffer must not be nil");
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  size_t left = static_cast<size_t>(Count);
  while (left > 0) {
    size_t piece = left < RandomPieceSize ? left : RandomPieceSize;
    FillPiece(p, piece);
    p += piece;
    left -= piece;
  }
}

void THestraCryptoSystemRandom::GetBytes(TBytes& Bytes, int32_t Offset, int32_t Count)
{
  int64_t len = static_cast<int64_t>(Bytes.size());
  // Subtracting in 64 bits avoids an overflow of Offset + Count: for 16 bytes, Offset 10 and Count
  // 7, 6 < 7 raises.
  if (Offset < 0 || Count < 0 || Offset > len || len - Offset < Count)
    throw EHestraCryptoError("Random buffer range is out of bounds");
  if (Count >= 1)
    FillRandom(Bytes.data() + Offset, Count);
}

THestraCryptoSystemRandom& SystemRandom()
{
  std::lock_guard<std::mutex> lock(InstanceLock);
  if (!Instance)
    Instance = std::make_unique<THestraCryptoSystemRandom>();
  return *Instance;
}

// References obtained earlier dangle after this; a later SystemRandom call creates a new object.
void DoneSystemRandom()
{
  std::lock_guard<std::mutex> lock(InstanceLock);
  Instance.reset();
}
