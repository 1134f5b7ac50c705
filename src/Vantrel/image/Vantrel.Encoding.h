// Byte encodings the engine's decoders share: zlib inflation.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>
#include <span>

// Inflates a zlib stream (RFC 1950, with its two-byte header). With
// ExpectedSize of 1 or more, true only when exactly that many bytes come out
// (anything beyond is not inflated); with 0 or less, everything up to 256 MiB
// is inflated and true when anything came out. Corrupt data gives false. On
// false Output is empty.
bool ZlibInflate(TByteSpan Data, TBytes& Output, int32_t ExpectedSize);

// Inflates a zlib stream piece by piece into the caller's buffers, for a
// decoder that works on each piece while it is in the cache: Read gives
// exactly Count bytes, or false when the data is corrupt or ends first.
// Reads whose counts add up to N see the stream as ZlibInflate(Data, ..., N)
// does, errors included. The stream may come in several pieces (a file's
// consecutive data chunks), read as if they were one.
class TZlibReader {
public:
  explicit TZlibReader(TByteSpan Data);
  // The pieces are read where they are: they must outlive the reader.
  explicit TZlibReader(std::span<const TByteSpan> Pieces);
  ~TZlibReader();
  TZlibReader(const TZlibReader&) = delete;
  TZlibReader& operator=(const TZlibReader&) = delete;
  bool Read(uint8_t* Out, size_t Count);

private:
  struct TState;
  TState* FState;
  // Count bytes of input that zlib is not given (the header, the check
  // value); false when the input ends first.
  bool Take(uint8_t* To, int Count);
  // At the end of the deflate data: the check value against the output's.
  bool Finish();
};
