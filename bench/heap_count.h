// Heap accounting for the benchmarks' peak-memory counters: replaces the C
// allocator's entry points (malloc, calloc, realloc, free and the aligned
// ones) of the one benchmark program that includes it, so that every
// allocation counts, whoever makes it: operator new (which allocates through
// malloc), and the C libraries below the engine (cairo, pixman, pango,
// HarfBuzz, fontconfig, FreeType, GLib) alike. A block counts with the size
// the allocator gives it (malloc_usable_size), as the process pays for it.
// Counting starts with the first Start(), so that the time benchmarks of a
// program that runs them first pay nothing for it; a block made before then
// and freed after is taken off when freed, which can only make a peak look
// smaller by what was already there, never larger. Include it from exactly
// one source file per program; the benchmarks are built without the
// sanitizers, whose own allocator this would fight.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <malloc.h>

namespace benchheap {
inline std::atomic<bool> g_on{false};
inline std::atomic<int64_t> g_current{0}, g_peak{0};

inline void Counted(void* p)
{
  if (!p || !g_on.load(std::memory_order_relaxed))
    return;
  const auto n = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = g_current.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

inline void Uncounted(void* p)
{
  if (p && g_on.load(std::memory_order_relaxed))
    g_current.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// Starts a measurement: the peak restarts from the bytes in use now.
inline int64_t Start()
{
  g_on.store(true);
  const int64_t base = g_current.load();
  g_peak.store(base);
  return base;
}
// The peak since Start(base), in bytes above base.
inline size_t PeakSince(int64_t base)
{
  return static_cast<size_t>(std::max<int64_t>(0, g_peak.load() - base));
}
} // namespace benchheap

// glibc's allocator under its own names: what the replacements below call.
extern "C" {
void* __libc_malloc(size_t n);
void* __libc_calloc(size_t count, size_t n);
void* __libc_realloc(void* p, size_t n);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t n);

void* malloc(size_t n) noexcept
{
  void* p = __libc_malloc(n);
  benchheap::Counted(p);
  return p;
}

void* calloc(size_t count, size_t n) noexcept
{
  void* p = __libc_calloc(count, n);
  benchheap::Counted(p);
  return p;
}

void* realloc(void* old, size_t n) noexcept
{
  const size_t before = old ? malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if ((p || n == 0) && benchheap::g_on.load(std::memory_order_relaxed))
    benchheap::g_current.fetch_sub(static_cast<int64_t>(before), std::memory_order_relaxed);
  benchheap::Counted(p);
  return p;
}

void free(void* p) noexcept
{
  benchheap::Uncounted(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t n) noexcept
{
  void* p = __libc_memalign(alignment, n);
  benchheap::Counted(p);
  return p;
}

void* aligned_alloc(size_t alignment, size_t n) noexcept
{
  return memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) noexcept
{
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  void* p = memalign(alignment, n);
  if (!p && n)
    return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t n) noexcept
{
  return memalign(4096, n);
}
}
