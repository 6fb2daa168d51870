/*
 * Clamping underlies every rectangle operation here: coordinates go to 0…1, lengths to the room
 * left, and pixel counts to the 32-bit range. Not-a-number is handled at each step, since every
 * comparison with it is false.
 */
#include "apps/photos/src/geometry.h"

#include <algorithm>
#include <cmath>

namespace quern::photos {

namespace {

constexpr double kMaxU32 = 4294967295.0;

// `value` kept within lo…hi; not-a-number stays not-a-number.
double clamp_keep_nan(double value, double lo, double hi) {
  // With not-a-number both tests are false and the value is returned as it came.
  if (value < lo) return lo;
  if (value > hi) return hi;
  return value;
}

// A length raised to at least 0 (not-a-number becomes 0), then lowered to at most `room`
// (a not-a-number `room` lowers nothing).
double clamp_length(double length, double room) {
  // `!(length > 0)` catches negatives and not-a-number alike.
  if (!(length > 0)) return 0;
  if (room < length) return room;
  return length;
}

// A pixel count within lo…4294967295 (not-a-number becomes lo).
std::uint32_t to_pixels(double value, double lo) {
  // Out-of-range values are clamped before the cast, since converting such a double to an integer
  // is undefined.
  if (!(value >= lo)) return static_cast<std::uint32_t>(lo);
  if (value > kMaxU32) return static_cast<std::uint32_t>(kMaxU32);
  return static_cast<std::uint32_t>(value);
}

}  // namespace

Rect01 normalize_rect(const Rect01& rect) {
  Rect01 out;
  out.x = clamp_keep_nan(rect.x, 0, 1);
  out.y = clamp_keep_nan(rect.y, 0, 1);
  out.w = clamp_length(rect.w, 1 - out.x);
  out.h = clamp_length(rect.h, 1 - out.y);
  return out;
}

Rect01 compose_rect(const Rect01& outer_rect, const Rect01& inner_rect) {
  const Rect01 outer = normalize_rect(outer_rect);
  const Rect01 inner = normalize_rect(inner_rect);
  return normalize_rect(
      {outer.x + outer.w * inner.x, outer.y + outer.h * inner.y, outer.w * inner.w, outer.h * inner.h});
}

Rect01 view_region_to_source(const Rect01& region, std::uint32_t quarter_turns) {
  Rect01 r = normalize_rect(region);
  // Each quarter turn maps (x, y, w, h) to (y, 1 − x − w, h, w); the left half {0, 0, 0.5, 1}
  // under one turn becomes {0, 0.5, 1, 0.5}, the bottom half of the source.
  for (std::uint32_t i = 0; i < quarter_turns % 4; ++i) r = Rect01{r.y, 1 - (r.x + r.w), r.h, r.w};
  return normalize_rect(r);
}

std::pair<std::uint32_t, std::uint32_t> displayed_size(const OpenImage& image, const Edits& edits) {
  const Rect01 crop = normalize_rect(edits.crop);
  const std::uint32_t cw = to_pixels(std::round(image.width * crop.w), 1);
  const std::uint32_t ch = to_pixels(std::round(image.height * crop.h), 1);
  if (edits.rotate_quarters % 2 == 1) return {ch, cw};
  return {cw, ch};
}

PixelRect crop_pixels(std::uint32_t width, std::uint32_t height, const Rect01& crop_rect) {
  if (is_full_frame(crop_rect)) return {0, 0, width, height};
  const Rect01 crop = normalize_rect(crop_rect);
  // Subtracting 1 keeps the edge inside: width 100 with crop x 1 gives x0 99.
  const std::uint32_t x0 = std::min(to_pixels(std::floor(width * crop.x), 0), width - 1);
  const std::uint32_t y0 = std::min(to_pixels(std::floor(height * crop.y), 0), height - 1);
  // With width 100, x 0.25 and w 0.8: x0 is 25, the rounded width 80 is clamped to 1…75, giving
  // 75.
  const std::uint32_t cw = std::clamp(to_pixels(std::round(width * crop.w), 0), 1u, width - x0);
  const std::uint32_t ch = std::clamp(to_pixels(std::round(height * crop.h), 0), 1u, height - y0);
  return {x0, y0, cw, ch};
}

}  // namespace quern::photos
