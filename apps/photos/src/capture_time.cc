/*
 * Normalises a photograph's capture date and time to one canonical text. The input is first
 * checked for length and ASCII, the EXIF colons and the space before the time are rewritten, and a
 * trailing zone is split off. The date, time and fraction are then checked at fixed positions, and
 * the zone is put back with a zero offset written as Z. The helpers digits, number and valid_date
 * do every character check, and number relies on digits having accepted the same range first.
 */
#include "apps/photos/src/capture_time.h"

namespace quern::photos {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // False when the n characters would run past the end of s.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool is_leap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// YYYY-MM-DD in the first ten characters, with a day the month has (Gregorian leap years).
bool valid_date(std::string_view s) {
  if (s.size() < 10 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  // February gains a day only in Gregorian leap years: 2024-02-29 passes, and 2100-02-29 fails
  // because 2100 is divisible by 100 but not by 400.
  const int days = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  return day <= days;
}

bool two_digits_below(std::string_view s, std::size_t at, int limit) {
  return digits(s, at, 2) && number(s, at, 2) < limit;
}

}  // namespace

bool starts_with_date(std::string_view text) { return valid_date(text); }

std::optional<std::string> canonical_capture_time(std::string_view input) {
  if (input.size() > 128) return std::nullopt;
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u < 0x20 || u == 0x7f) return std::nullopt;  // ASCII only, no control character
  }
  std::string text(input);
  // EXIF form: "2021:07:04 18:30:00" becomes "2021-07-04T18:30:00" through this line and the next;
  // only the positions are tested here, and the digits are checked later.
  if (text.size() >= 8 && text[4] == ':' && text[7] == ':') text[4] = text[7] = '-';
  if (text.size() >= 11 && text[10] == ' ') text[10] = 'T';
  if (text.size() == 10) {
    if (!valid_date(text)) return std::nullopt;
    return text;
  }

  std::string_view rest = text, suffix;
  // The zone is either a final Z or six characters such as "+02:00" or "-05:00"; any other ending
  // stays in rest and then fails the time checks.
  if (!rest.empty() && rest.back() == 'Z') {
    suffix = rest.substr(rest.size() - 1);
  } else if (rest.size() > 5) {
    const std::string_view tail = rest.substr(rest.size() - 6);
    if ((tail[0] == '+' || tail[0] == '-') && tail[3] == ':') suffix = tail;
  }
  rest.remove_suffix(suffix.size());

  if (rest.size() < 16 || !valid_date(rest) || rest[10] != 'T') return std::nullopt;
  std::string_view clock = rest;
  if (const auto dot = rest.find('.'); dot != std::string_view::npos) {
    const std::size_t fraction = rest.size() - dot - 1;
    // A dot must be followed by 1 to 9 digits running to the end of rest, so "18:30:00." and a
    // ten-digit fraction are both refused.
    if (fraction < 1 || fraction > 9 || !digits(rest, dot + 1, fraction)) return std::nullopt;
    clock = rest.substr(0, dot);
  }
  // 16 characters is YYYY-MM-DDTHH:MM, and 19 adds :SS.
  if (clock.size() != 16 && clock.size() != 19) return std::nullopt;
  if (!two_digits_below(clock, 11, 24) || clock[13] != ':' || !two_digits_below(clock, 14, 60)) return std::nullopt;
  if (clock.size() == 19 && (clock[16] != ':' || !two_digits_below(clock, 17, 60))) return std::nullopt;
  if (suffix.size() == 6 && (!two_digits_below(suffix, 1, 24) || !two_digits_below(suffix, 4, 60))) return std::nullopt;

  std::string out(rest);
  // +00:00 and -00:00 are both written as Z, so is_canonical_capture_time is false for input that
  // spells them out.
  if (suffix == "Z" || suffix == "+00:00" || suffix == "-00:00")
    out += 'Z';
  else
    out += suffix;
  return out;
}

bool is_canonical_capture_time(std::string_view text) {
  const auto canonical = canonical_capture_time(text);
  return canonical && *canonical == text;
}

}  // namespace quern::photos
