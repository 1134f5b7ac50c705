// Heap accounting for the benchmarks' peak-memory counters: replaces the
// global operator new and delete of the one benchmark program that includes
// it (include it from exactly one source file per program).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace benchheap {
inline std::atomic<size_t> g_current{0}, g_peak{0};

// Starts a measurement: the peak restarts from the bytes in use now.
inline size_t Start()
{
  const size_t base = g_current.load();
  g_peak.store(base);
  return base;
}
// The peak since Start(base), in bytes above base.
inline size_t PeakSince(size_t base) { return g_peak.load() - base; }
} // namespace benchheap

void* operator new(size_t n)
{
  void* p = std::malloc(n + 16);
  if (!p)
    throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  const size_t now = benchheap::g_current.fetch_add(n) + n;
  size_t peak = benchheap::g_peak.load();
  while (now > peak && !benchheap::g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(p) + 16;
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
  if (!p)
    return;
  char* base = static_cast<char*>(p) - 16;
  benchheap::g_current.fetch_sub(*reinterpret_cast<size_t*>(base));
  std::free(base);
}
#pragma GCC diagnostic pop
void operator delete(void* p, size_t) noexcept { operator delete(p); }
