// The timeline: photographs grouped by the month and the day they were captured. A photograph
// belongs to a day when its capture time is at least 10 bytes long, has a character boundary
// after the 10th byte, and those 10 bytes are a date YYYY-MM-DD (digits, "-" as the 5th and
// 8th character, a month 1 to 12, a day within the month, February 29 only in Gregorian leap
// years). The day key is those 10 characters, the month key their first 7. Stateless; call from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/counting_table.h"
#include "apps/photos/src/records.h"

namespace quern::photos {

// The day key of a capture time, or nothing when it names no day.
std::optional<std::string_view> capture_day(std::string_view captured_at);

struct TimelineGroup {
  std::string key;
  std::uint64_t count = 0;
  bool operator==(const TimelineGroup&) const = default;
};

// Months and days in ascending key order, each with its number of photographs.
struct Timeline {
  std::vector<TimelineGroup> months;
  std::vector<TimelineGroup> days;
};

// Counts the photographs of each month and day, one photograph at a time, so that one pass over
// the library can count other things too. `result` keeps the first `max_months` and `max_days`.
class TimelineTally {
 public:
  void add(const LibraryPhoto& photo);
  Timeline result(std::size_t max_months, std::size_t max_days) const;

 private:
  // Days as the number YYYYMMDD and months as YYYYMM: for these fixed-width keys numeric
  // order is the byte order of their texts.
  CountingTable<std::uint32_t> months_, days_;
};

}  // namespace quern::photos
