// The canonical form of a photograph's capture date and time. Accepted inputs are ISO 8601
// texts and the EXIF form ("2021:07:04 18:30:00"): a date alone (YYYY-MM-DD), or a date, "T"
// and HH:MM or HH:MM:SS with an optional fraction of 1 to 9 digits, and an optional zone ("Z"
// or ±HH:MM). The canonical text uses "-" in the date and "T" before the time, keeps the
// fraction, and writes a zero offset as "Z". Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quern::photos {

// The canonical form of `text`, or nothing when it is not a valid capture time (over 128
// characters, not ASCII, a control character, an impossible date such as 2021-02-29, or a time
// such as 24:00).
std::optional<std::string> canonical_capture_time(std::string_view text);

// Whether the first ten characters of `text` are a date YYYY-MM-DD with a day the month has
// (February 29 only in Gregorian leap years).
bool starts_with_date(std::string_view text);

// Whether `text` is already in its canonical form.
bool is_canonical_capture_time(std::string_view text);

}  // namespace quern::photos
