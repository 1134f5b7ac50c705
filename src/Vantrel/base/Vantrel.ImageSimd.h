// The processor levels of the image decoders' vector routines (WebP lossy
// and lossless, the PNG pixel pipeline): every routine has a portable form,
// and the levels above it use SSE2, SSE4.1 (with SSSE3) or AVX2 where the
// processor has them. Every level gives the same pixels; tests select each
// in turn. A decode reads the level once at its start.
#pragma once

#include <cstdint>
#include <vector>

enum TImageSimdLevel : uint8_t { isPortable = 0, isSse2 = 1, isSse41 = 2, isAvx2 = 3 };

// The level in use: the best this processor has, unless MRV_IMAGE_PORTABLE
// is set (not "0") or SetImageSimdLevel chose a lower one.
TImageSimdLevel GetImageSimdLevel();
// Chooses a level; one the processor lacks gives the best it has.
void SetImageSimdLevel(TImageSimdLevel Level);
// The levels this processor can run, portable first.
std::vector<TImageSimdLevel> SelectableImageSimdLevels();
// "portable", "sse2", "sse4.1", "avx2".
const char* ImageSimdLevelName(TImageSimdLevel Level);
