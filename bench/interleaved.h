// Measurement in interleaved rounds, for a machine that other work shares:
// each round times every contestant of a row for a few milliseconds in
// turn, so a neighbour's load falls on all of them alike; the row's result
// is the median over the rounds (and the best round beside it).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace mrvbench {

struct TContestant {
  std::string Name;
  // Runs the work for about Millis milliseconds; returns units per second.
  std::function<double(double Millis)> Measure;
  std::vector<double> Rates; // one per round
};

inline double Median(std::vector<double> V)
{
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

inline double Best(const std::vector<double>& V)
{
  return V.empty() ? 0 : *std::max_element(V.begin(), V.end());
}

// Units per second of Run (Units each call) over about Millis milliseconds,
// Batch calls (eight unless a call is long) between clock reads.
inline double RateOf(const std::function<void()>& Run, double Units, double Millis, int Batch = 8)
{
  using TClock = std::chrono::steady_clock;
  int n = 0;
  const auto start = TClock::now();
  const auto until = start + std::chrono::duration<double, std::milli>(Millis);
  TClock::time_point now;
  do {
    for (int i = 0; i < Batch; ++i)
      Run();
    n += Batch;
    now = TClock::now();
  } while (now < until);
  return Units * n / std::chrono::duration<double>(now - start).count();
}

// A contestant that runs Run (Units each call) after Select (when set).
inline TContestant Local(std::string Name, std::function<void()> Run, double Units, std::function<void()> Select = {},
                         int Batch = 8)
{
  return {std::move(Name),
          [Run = std::move(Run), Units, Select = std::move(Select), Batch](double Millis) {
            if (Select)
              Select();
            return RateOf(Run, Units, Millis, Batch);
          },
          {}};
}

// The median over the rounds of C's rate to Peer's in the same round: a
// neighbour's load that shifts both within a round cancels out.
inline double MedianRatio(const TContestant& C, const TContestant& Peer)
{
  std::vector<double> ratios;
  for (size_t r = 0; r < C.Rates.size() && r < Peer.Rates.size(); ++r)
    ratios.push_back(C.Rates[r] / Peer.Rates[r]);
  return Median(ratios);
}

// A warm-up of WarmMillis for each, then Rounds rounds of Millis each.
inline void RunRounds(std::vector<TContestant>& All, int Rounds, double Millis, double WarmMillis = 20)
{
  for (auto& c : All)
    c.Measure(WarmMillis);
  for (int r = 0; r < Rounds; ++r)
    for (auto& c : All)
      c.Rates.push_back(c.Measure(Millis));
}

} // namespace mrvbench
