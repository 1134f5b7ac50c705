/*
 * Builds whole-buffer transfers and a size query on a stream's Read, Write and Seek, and provides
 * these three over a buffer in memory. A transfer that returns 0 before count is reached raises an
 * error.
 */
#include "Base/Base.Stream.h"

#include <algorithm>
#include <cstring>

int64_t TStream::Size()
{
  // Size moves the position to the end and back, so nothing else may use the stream meanwhile.
  const int64_t pos = Seek(0, soCurrent);
  const int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, size_t count)
{
  size_t done = 0;
  while (done < count) {
    const size_t n = Read(static_cast<uint8_t*>(buffer) + done, count - done);
    if (n == 0)
      throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* buffer, size_t count)
{
  size_t done = 0;
  while (done < count) {
    const size_t n = Write(static_cast<const uint8_t*>(buffer) + done, count - done);
    if (n == 0)
      throw EWriteError("Stream write error");
    done += n;
  }
}

size_t TMemoryStream::Read(void* buffer, size_t count)
{
  if (Pos >= Data.size() || count == 0)
    return 0;
  const size_t n = std::min(count, Data.size() - Pos);
  std::memcpy(buffer, Data.data() + Pos, n);
  Pos += n;
  return n;
}

size_t TMemoryStream::Write(const void* buffer, size_t count)
{
  if (count == 0)
    return 0;
  // Writing inside the data overwrites it; past the end Data grows: 4 bytes, Pos 3 and count 5
  // give 8.
  if (Pos + count > Data.size())
    Data.resize(Pos + count);
  std::memcpy(Data.data() + Pos, buffer, count);
  Pos += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
  int64_t base = 0;
  if (origin == soCurrent)
    base = static_cast<int64_t>(Pos);
  else if (origin == soEnd)
    base = static_cast<int64_t>(Data.size());
  const int64_t target = base + offset;
  if (target < 0)
    return -1;
  // A target beyond the end is accepted: Read then returns 0.
  Pos = static_cast<size_t>(target);
  return target;
}
