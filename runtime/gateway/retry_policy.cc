/*
 * Decides whether a refused request may be retried and after how long, and reads a retry-after
 * value given either as seconds or as a date curl_getdate accepts.
 */
#include "runtime/gateway/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "runtime/util/unicode.h"

namespace quern::gateway {

bool is_retryable_status(long status) { return status == 429 || status == 503 || status == 529; }

std::optional<Duration> retry_wait(const RetryPolicy& policy, int refusals, std::optional<Duration> retry_after,
                                   Duration left) {
  if (retry_after) {
    // A server-given wait is raised to min_wait and used only if it plus min_attempt fits in the
    // time left; otherwise the computed backoff is tried.
    const Duration wait = std::max(*retry_after, policy.min_wait);
    if (wait + policy.min_attempt <= left) return wait;
  }
  Duration backoff = policy.first_wait;
  // Backoff doubles for each refusal after the first: first_wait 1s and 3 refusals give 4s, capped
  // at max_wait; nullopt means no retry fits.
  for (int i = 1; i < refusals && backoff < policy.max_wait; ++i) backoff *= 2;
  backoff = std::min(backoff, policy.max_wait);
  if (backoff + policy.min_attempt <= left) return backoff;
  return std::nullopt;
}

namespace {

// The longest wait an answer may ask for; anything later is read as this.
constexpr std::int64_t kMaxRetryAfterSeconds = 86400 * 365;

}  // namespace

std::optional<Duration> parse_retry_after(std::string_view value, WallTime now) {
  const std::string_view text = unicode::trim(value);
  if (text.empty()) return std::nullopt;
  // Only digits and dots take the numeric path: "1.5" gives 1.5s, while "1..2" fails the
  // full-length check below.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds)) return std::nullopt;
    seconds = std::min(seconds, static_cast<double>(kMaxRetryAfterSeconds));
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  }
  const time_t at = curl_getdate(std::string(text).c_str(), nullptr);
  if (at < 0) return std::nullopt;
  // A date far ahead would overflow the clock's nanoseconds; it is only ever the longest wait.
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (static_cast<std::int64_t>(at) > now_seconds + kMaxRetryAfterSeconds) {
    return std::chrono::duration_cast<Duration>(std::chrono::seconds(kMaxRetryAfterSeconds));
  }
  const auto when = std::chrono::system_clock::from_time_t(at);
  // A date already past means retrying at once.
  if (when <= now) return Duration::zero();
  return std::chrono::duration_cast<Duration>(when - now);
}

}  // namespace quern::gateway
