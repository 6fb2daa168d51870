#include "apps/photos/src/timeline.h"

#include <algorithm>
#include <unordered_map>

namespace quern::photos {

namespace {

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The first `limit` groups in ascending key order.
std::vector<TimelineGroup> first_groups(const std::unordered_map<std::string_view, std::uint64_t>& counts,
                                        std::size_t limit) {
  std::vector<std::pair<std::string_view, std::uint64_t>> all(counts.begin(), counts.end());
  const std::size_t kept = std::min(limit, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
  std::vector<TimelineGroup> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back({std::string(all[i].first), all[i].second});
  return out;
}

}  // namespace

std::optional<std::string_view> capture_day(std::string_view captured_at) {
  if (captured_at.size() < 10) return std::nullopt;
  // A byte that continues a character is no boundary.
  if (captured_at.size() > 10 && (static_cast<unsigned char>(captured_at[10]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view day = captured_at.substr(0, 10);
  if (day[4] != '-' || day[7] != '-' || !digits(day.substr(0, 4)) || !digits(day.substr(5, 2)) ||
      !digits(day.substr(8, 2))) {
    return std::nullopt;
  }
  const int year = number(day.substr(0, 4)), month = number(day.substr(5, 2)), d = number(day.substr(8, 2));
  if (month < 1 || month > 12 || d < 1 || d > days_in_month(year, month)) return std::nullopt;
  return day;
}

Timeline timeline(const PhotoLibrary& library, std::size_t max_months, std::size_t max_days) {
  std::unordered_map<std::string_view, std::uint64_t> months, days;
  for (const LibraryPhoto& photo : library.photos) {
    if (!photo.captured_at) continue;
    const auto day = capture_day(*photo.captured_at);
    if (!day) continue;
    ++days[*day];
    ++months[day->substr(0, 7)];
  }
  return {first_groups(months, max_months), first_groups(days, max_days)};
}

}  // namespace quern::photos
