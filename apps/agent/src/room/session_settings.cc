/*
 * Converts millisecond counts from the command line to clock durations and back to whole seconds,
 * clamping instead of overflowing.
 */
#include "apps/agent/src/room/session_settings.h"

#include <limits>

namespace quern::agent {

Duration duration_from_millis(std::uint64_t ms) {
  const std::uint64_t secs = ms / 1000;
  const std::uint64_t nanos = (ms % 1000) * 1'000'000;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max());
  // Checks that secs*1e9+nanos fits in rep before computing it; 2500 ms gives secs 2 and nanos
  // 500000000, so 2500000000 ns.
  if (secs > (kMax - nanos) / 1'000'000'000) return Duration::max();
  return Duration(static_cast<Duration::rep>(secs * 1'000'000'000 + nanos));
}

std::uint64_t whole_seconds(Duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace quern::agent
