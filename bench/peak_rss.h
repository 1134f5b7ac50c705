// The program's peak resident set so far, for the benchmarks' memory
// counters.
#pragma once

#include <fstream>
#include <string>

namespace benchmem {

// In MB (0 when unknown).
inline double PeakRssMb()
{
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0;
      status >> kb;
      return kb / 1024.0;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Starts the peak over from the present resident set.
inline void ResetPeakRss()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace benchmem
