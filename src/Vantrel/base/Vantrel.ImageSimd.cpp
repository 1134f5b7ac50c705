/*
 * Finds the best vector level of the processor and holds the level in use in one process-wide
 * atomic byte. GetImageSimdLevel reads that byte, and SetImageSimdLevel replaces it, capped by
 * BestLevel.
 */
#include "Vantrel/base/Vantrel.ImageSimd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

TImageSimdLevel ProcessorLevel()
{
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2"))
    return isAvx2;
  if (__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3"))
    return isSse41;
  return isSse2;
#else
  return isPortable;
#endif
}

TImageSimdLevel BestLevel()
{
  // Read afresh on each call, while the processor check below runs once; with the variable set,
  // SetImageSimdLevel cannot go above portable either.
  const char* v = std::getenv("MRV_IMAGE_PORTABLE");
  if (v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0)
    return isPortable;
  static const TImageSimdLevel level = ProcessorLevel();
  return level;
}

std::atomic<uint8_t>& ActiveLevel()
{
  // Set up on first use, so the variable counts for the starting level only if it is set before
  // then.
  static std::atomic<uint8_t> level{BestLevel()};
  return level;
}

} // namespace

TImageSimdLevel GetImageSimdLevel()
{
  return static_cast<TImageSimdLevel>(ActiveLevel().load(std::memory_order_relaxed));
}

void SetImageSimdLevel(TImageSimdLevel Level)
{
  const TImageSimdLevel best = BestLevel();
  ActiveLevel().store(Level < best ? Level : best, std::memory_order_relaxed);
}

std::vector<TImageSimdLevel> SelectableImageSimdLevels()
{
  std::vector<TImageSimdLevel> levels;
  for (int l = isPortable; l <= BestLevel(); ++l)
    levels.push_back(static_cast<TImageSimdLevel>(l));
  return levels;
}

const char* ImageSimdLevelName(TImageSimdLevel Level)
{
  switch (Level) {
  case isSse2:
    return "sse2";
  case isSse41:
    return "sse4.1";
  case isAvx2:
    return "avx2";
  default:
    return "portable";
  }
}
