/*
 * Bounds-checked reads from a memory span: each method tests the request against Remaining(),
 * which is 0 even when Position lies past the end, so the checks cannot wrap.
 */
#include "Vantrel/image/Vantrel.ByteStream.h"

#include <algorithm>
#include <cstring>

size_t TVantrelByteStream::Read(void* dest, size_t count)
{
  size_t n = std::min(count, Remaining());
  if (n > 0) {
    std::memcpy(dest, Data.data() + Position, n);
    Position += n;
  }
  return n;
}

bool TVantrelByteStream::ReadExact(void* dest, size_t count)
{
  if (Remaining() < count)
    return false;
  Read(dest, count);
  return true;
}

bool TVantrelByteStream::ReadByte(uint8_t& value)
{
  if (Remaining() < 1)
    return false;
  value = Data[Position++];
  return true;
}

bool TVantrelByteStream::Skip(size_t count)
{
  if (Remaining() < count) {
    // The max keeps a Position already past the end from moving back.
    Position = std::max(Position, Data.size());
    return false;
  }
  Position += count;
  return true;
}
