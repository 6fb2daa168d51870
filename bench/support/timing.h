// The measures the benchmarks take: wall-clock milliseconds since a moment, the CPU time of the
// calling thread (which waiting for a core on a busy machine does not count) or of the whole
// process, and the median of a run's samples. Header-only; included by its path from the repository root.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace quern::bench {

using WallClock = std::chrono::steady_clock;

inline double ms_since(WallClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
}

inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The CPU time of every thread of the process: with a helper thread, what the work cost in all.
inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The middle sample (the upper one of the two middle ones for an even count); `samples` must
// not be empty.
inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace quern::bench
