/*
 * Counts photographs per capture day and month in two counting tables, using numeric keys YYYYMMDD
 * and YYYYMM. `add` accepts only capture times that `capture_day` can read as a day. `result`
 * sorts a copy of each table's entries, keeps the lowest keys and formats them back to text,
 * leaving the counts unchanged, so it can be called again after more `add` calls.
 */
#include "apps/photos/src/timeline.h"

#include <algorithm>

#include "apps/photos/src/capture_time.h"

namespace quern::photos {

namespace {

// The number a run of ASCII digits writes.
std::uint32_t date_field(std::string_view digits) {
  std::uint32_t n = 0;
  // No digit check is made here; callers pass only fields that `starts_with_date` has already
  // checked.
  for (char c : digits) n = n * 10 + static_cast<std::uint32_t>(c - '0');
  return n;
}

// `value` in `width` decimal digits (the lowest ones), zero-padded.
void append_digits(std::string& out, std::uint32_t value, int width) {
  char digits[10];
  // Digits are filled from the right, so a value with more digits than `width` keeps only its
  // lowest ones. `width` must be at most 10.
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, static_cast<std::size_t>(width));
}

// The first `limit` groups in ascending key order, their keys written as YYYY-MM or YYYY-MM-DD.
std::vector<TimelineGroup> first_groups(const CountingTable<std::uint32_t>& counts, std::size_t limit, bool with_day) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> all;
  all.reserve(counts.entries().size());
  for (const auto& e : counts.entries()) all.emplace_back(e.key, e.count);
  const std::size_t kept = std::min(limit, all.size());
  // Only the first `kept` entries are put in order, and pairs compare by key first.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
  std::vector<TimelineGroup> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const std::uint32_t key = all[i].first;
    // For a day key 20240315 the month is 202403, and the key is written as "2024-03-15".
    const std::uint32_t month = with_day ? key / 100 : key;
    std::string k;
    append_digits(k, month / 100, 4);
    k += '-';
    append_digits(k, month % 100, 2);
    if (with_day) {
      k += '-';
      append_digits(k, key % 100, 2);
    }
    out.push_back({std::move(k), all[i].second});
  }
  return out;
}

}  // namespace

std::optional<std::string_view> capture_day(std::string_view captured_at) {
  if (captured_at.size() < 10 || !starts_with_date(captured_at)) return std::nullopt;
  // A byte that continues a character is no boundary.
  if (captured_at.size() > 10 && (static_cast<unsigned char>(captured_at[10]) & 0xC0) == 0x80) return std::nullopt;
  return captured_at.substr(0, 10);
}

void TimelineTally::add(const LibraryPhoto& photo) {
  if (!photo.captured_at) return;
  const auto day = capture_day(*photo.captured_at);
  if (!day) return;
  // "2024-03-15" becomes 2024 × 10000 + 3 × 100 + 15 = 20240315.
  const std::uint32_t d =
      date_field(day->substr(0, 4)) * 10000 + date_field(day->substr(5, 2)) * 100 + date_field(day->substr(8, 2));
  // The day and its month (d / 100) are each counted once, under the key's hash.
  ++days_.at(d, combine_hash(0, d)).count;
  ++months_.at(d / 100, combine_hash(0, d / 100)).count;
}

Timeline TimelineTally::result(std::size_t max_months, std::size_t max_days) const {
  return {first_groups(months_, max_months, false), first_groups(days_, max_days, true)};
}

}  // namespace quern::photos
