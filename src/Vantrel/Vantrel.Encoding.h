// Byte encodings the engine's decoders share: zlib inflation.
#pragma once

#include "Base/Base.Types.h"

#include <cstdint>

// Inflates a zlib stream (RFC 1950, with its two-byte header). With
// ExpectedSize of 1 or more, true only when exactly that many bytes come out
// (anything beyond is not inflated); with 0 or less, everything up to 256 MiB
// is inflated and true when anything came out. Corrupt data gives false. On
// false Output is empty.
bool ZlibInflate(TByteSpan Data, TBytes& Output, int32_t ExpectedSize);
