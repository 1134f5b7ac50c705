/*
 * Counts the bytes the tokenizer may copy without looking at each. HtmlPlainRun picks a scanner by
 * the active level, and each wider scanner hands the tail that fills no whole vector to the next
 * narrower one, so the portable loop finishes the count. The level sits in one atomic, set on
 * first use from the environment and the processor.
 */
#include "Vantrel/html/Vantrel.HtmlScan.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Unset, empty and "0" leave the choice to the processor; other values force the portable scan.
bool EnvForcesPortable()
{
  const char* v = std::getenv("MRV_HTML_PORTABLE");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

THtmlScanLevel BestLevel()
{
  if (EnvForcesPortable())
    return hsPortable;
#if defined(__x86_64__)
  // Fills the processor data that __builtin_cpu_supports reads; needed in case this runs before
  // the static constructors.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? hsAvx2 : hsSse2;
#else
  return hsPortable;
#endif
}

// A function-local static, so the first caller sets the level, even one that runs during static
// initialisation.
std::atomic<uint8_t>& ActiveLevel()
{
  static std::atomic<uint8_t> level{BestLevel()};
  return level;
}

inline bool Stops(uint8_t b, uint8_t s1, uint8_t s2)
{
  return b == s1 || b == s2 || b == '\r' || b == 0 || b >= 0x80;
}

size_t RunPortable(const uint8_t* p, size_t n, uint8_t s1, uint8_t s2)
{
  size_t i = 0;
  while (i < n && !Stops(p[i], s1, s2))
    ++i;
  return i;
}

#if defined(__x86_64__)
size_t RunSse2(const uint8_t* p, size_t n, uint8_t s1, uint8_t s2)
{
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(s1)), v2 = _mm_set1_epi8(static_cast<char>(s2));
  const __m128i cr = _mm_set1_epi8('\r'), zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v1), _mm_cmpeq_epi8(x, v2)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, zero)));
    // The sign bit marks the bytes of 0x80 and above.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(hit, x)));
    // Bit k stands for byte i + k, so the lowest set bit is the first stop: "abc<" at i = 0 with
    // stop '<' sets bit 3 and gives 3. A zero mask must not reach __builtin_ctz, whose result is
    // then undefined.
    if (mask != 0)
      return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i + RunPortable(p + i, n - i, s1, s2);
}

// The attribute allows AVX2 code in this function alone, so it may be called only at level hsAvx2.
__attribute__((target("avx2"))) size_t RunAvx2(const uint8_t* p, size_t n, uint8_t s1, uint8_t s2)
{
  const __m256i v1 = _mm256_set1_epi8(static_cast<char>(s1)), v2 = _mm256_set1_epi8(static_cast<char>(s2));
  const __m256i cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, v1), _mm256_cmpeq_epi8(x, v2)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, zero)));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(hit, x)));
    if (mask != 0)
      return i + static_cast<size_t>(__builtin_ctz(mask));
  }
  return i + RunSse2(p + i, n - i, s1, s2);
}
#endif

} // namespace

THtmlScanLevel GetHtmlScanLevel()
{
  return static_cast<THtmlScanLevel>(ActiveLevel().load(std::memory_order_relaxed));
}

void SetHtmlScanLevel(THtmlScanLevel level)
{
  // Asked afresh rather than read from the active level, so a lowered level can be raised again.
  const THtmlScanLevel best = BestLevel();
  ActiveLevel().store(level < best ? level : best);
}

std::vector<THtmlScanLevel> SelectableHtmlScanLevels()
{
  std::vector<THtmlScanLevel> levels;
  for (int l = hsPortable; l <= BestLevel(); ++l)
    levels.push_back(static_cast<THtmlScanLevel>(l));
  return levels;
}

size_t HtmlPlainRun(std::string_view s, size_t from, char stop1, char stop2)
{
  // Also keeps the pointer and the subtraction below within the string.
  if (from >= s.size())
    return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + from;
  const size_t n = s.size() - from;
  const auto s1 = static_cast<uint8_t>(stop1), s2 = static_cast<uint8_t>(stop2);
  switch (GetHtmlScanLevel()) {
#if defined(__x86_64__)
  case hsAvx2:
    return RunAvx2(p, n, s1, s2);
  case hsSse2:
    return RunSse2(p, n, s1, s2);
#endif
  default:
    return RunPortable(p, n, s1, s2);
  }
}
