// Speed goals are ratios against a reference measured in the same run (this
// machine is shared, so absolute times move with the load). Helpers to take
// samples of two things in turn and to report measured, limit and ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace mirvan::bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto last = static_cast<double>(v.size() - 1);
  return v[static_cast<std::size_t>(std::min(last, p * last + 0.5))];
}

inline double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Seconds spent in one call of `fn`.
template <class Fn>
double secondsOf(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counters "<name>_ratio" (measured / reference), "<name>_limit" and
// "<name>_ratio_to_limit" (at most 1 when the goal is met).
inline void reportRatio(benchmark::State& state, const std::string& name, double measured,
                        double reference, double limit) {
  const double ratio = reference > 0 ? measured / reference : 0;
  state.counters[name + "_ratio"] = ratio;
  state.counters[name + "_limit"] = limit;
  state.counters[name + "_ratio_to_limit"] = ratio / limit;
}

}  // namespace mirvan::bench
