// Times a Python peer inside a benchmark: the command prints the seconds one
// run took, and that becomes the iteration's time (use with UseManualTime).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

inline void TimePythonPeer(benchmark::State& state, const std::string& command, const char* missing)
{
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double seconds = -1;
    if (p) {
      if (std::fscanf(p, "%lf", &seconds) != 1)
        seconds = -1;
      pclose(p);
    }
    if (seconds <= 0) {
      state.SkipWithError(missing);
      break;
    }
    state.SetIterationTime(seconds);
  }
}
