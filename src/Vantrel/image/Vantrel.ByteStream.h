// The read cursor over bytes in memory that the picture decoders read, still
// and animated alike.
#pragma once

#include "Base/Base.Types.h"

#include <cstddef>
#include <cstdint>

// A read cursor over bytes in memory: the stream the image decoders read. A
// decoder starts at Position and leaves it where it stopped (or restores it
// where its contract says so).
struct TVantrelByteStream {
  TByteSpan Data;
  size_t Position = 0;

  TVantrelByteStream() = default;
  explicit TVantrelByteStream(TByteSpan data, size_t position = 0) : Data(data), Position(position) {}

  size_t Size() const { return Data.size(); }
  size_t Remaining() const { return Position < Data.size() ? Data.size() - Position : 0; }
  // Copies up to count bytes to dest and moves on; returns how many it copied.
  size_t Read(void* dest, size_t count);
  // Reads exactly count bytes or nothing (the position then stays).
  bool ReadExact(void* dest, size_t count);
  bool ReadByte(uint8_t& value);
  // Moves count bytes forward; false (position at the end) when fewer are left.
  bool Skip(size_t count);
};
