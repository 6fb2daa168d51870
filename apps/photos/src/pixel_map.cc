/*
 * Builds whole-pixel maps and carries them out in one copy. Orientation and quarter-turn maps are
 * made from the source size and can be combined with translations through `compose`. `remap` then
 * accepts only maps whose linear part is a signed permutation and checks the four output corners
 * against the source. It allocates the output and fills it with `copy_rows` when output rows
 * follow source rows, or with `copy_columns` when they follow source columns.
 */
#include "apps/photos/src/pixel_map.h"

#include <algorithm>
#include <cstring>

namespace quern::photos {

// Substitutes outer's coordinates into inner's formulas. With inner the identity and outer =
// translation(2, 3), cx = 1·2 + 0·3 + 0 = 2 and cy = 0·2 + 1·3 + 0 = 3, so the result equals
// outer.
PixelMap compose(const PixelMap& inner, const PixelMap& outer) {
  return {
      inner.ax * outer.ax + inner.bx * outer.ay,
      inner.ax * outer.bx + inner.bx * outer.by,
      inner.ax * outer.cx + inner.bx * outer.cy + inner.cx,
      inner.ay * outer.ax + inner.by * outer.ay,
      inner.ay * outer.bx + inner.by * outer.by,
      inner.ay * outer.cx + inner.by * outer.cy + inner.cy,
  };
}

PixelMap translation(std::int64_t dx, std::int64_t dy) { return {1, 0, dx, 0, 1, dy}; }

// Orientation 6 of a 4 × 3 source has right = 3 and bottom = 2. Output pixel (0, 0) takes source
// (0, 2), the bottom-left, and output pixel (2, 3) of the 3 × 4 output takes source (3, 0), the
// top-right. Widening to 64 bits before subtracting keeps a zero side at −1 rather than wrapping.
PixelMap orientation_map(int orientation, std::uint32_t width, std::uint32_t height) {
  const std::int64_t right = std::int64_t{width} - 1;
  const std::int64_t bottom = std::int64_t{height} - 1;
  switch (orientation) {
    case 2: return {-1, 0, right, 0, 1, 0};
    case 3: return {-1, 0, right, 0, -1, bottom};
    case 4: return {1, 0, 0, 0, -1, bottom};
    case 5: return {0, 1, 0, 1, 0, 0};
    case 6: return {0, 1, 0, -1, 0, bottom};
    case 7: return {0, -1, right, -1, 0, bottom};
    case 8: return {0, -1, right, 1, 0, 0};
    default: return {};
  }
}

PixelMap quarter_turns_map(std::uint32_t quarter_turns, std::uint32_t width, std::uint32_t height) {
  switch (quarter_turns % 4) {
    case 1: return orientation_map(6, width, height);
    case 2: return orientation_map(3, width, height);
    case 3: return orientation_map(8, width, height);
    default: return {};
  }
}

std::pair<std::uint32_t, std::uint32_t> output_size(const PixelMap& map, std::uint32_t width, std::uint32_t height) {
  if (map.transposes()) return {height, width};
  return {width, height};
}

namespace {

bool is_unit(std::int64_t v) { return v == 1 || v == -1; }

// Rows of the output map to rows of the source, forwards or backwards.
void copy_rows(const PixelView& source, const PixelMap& map, RgbaPicture& out) {
  // Each row's source pointer is taken at output column 0. With ax = 1 the row is one contiguous
  // run, copied whole. With ax = −1 the pointer starts at the row's rightmost source pixel and
  // steps left one pixel per output pixel.
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* src = source.row(static_cast<std::uint32_t>(map.source_y(0, y))) +
                              map.source_x(0, y) * static_cast<std::int64_t>(kRgbaBytes);
    std::uint8_t* dst = out.row(y);
    if (map.ax == 1) {
      std::memcpy(dst, src, out.stride());
    } else {
      for (std::uint32_t x = 0; x < out.width; ++x) std::memcpy(dst + x * kRgbaBytes, src - x * kRgbaBytes, kRgbaBytes);
    }
  }
}

// Rows of the output walk columns of the source: done in square tiles so that both sides stay
// in the cache.
void copy_columns(const PixelView& source, const PixelMap& map, RgbaPicture& out) {
  constexpr std::uint32_t kTile = 64;
  // Output pixel x + 1 lies ay source rows from pixel x, so `step` is ay row strides in bytes,
  // negative when ay = −1. Each output row of a 64 × 64 tile is filled by stepping that far.
  const std::int64_t step = map.ay * static_cast<std::int64_t>(source.stride);
  for (std::uint32_t ty = 0; ty < out.height; ty += kTile) {
    const std::uint32_t y_end = std::min(out.height, ty + kTile);
    for (std::uint32_t tx = 0; tx < out.width; tx += kTile) {
      const std::uint32_t x_end = std::min(out.width, tx + kTile);
      for (std::uint32_t y = ty; y < y_end; ++y) {
        const std::uint8_t* src = source.row(static_cast<std::uint32_t>(map.source_y(tx, y))) +
                                  map.source_x(tx, y) * static_cast<std::int64_t>(kRgbaBytes);
        std::uint8_t* dst = out.row(y) + std::size_t{tx} * kRgbaBytes;
        for (std::uint32_t x = tx; x < x_end; ++x, dst += kRgbaBytes, src += step) std::memcpy(dst, src, kRgbaBytes);
      }
    }
  }
}

}  // namespace

std::optional<RgbaPicture> remap(const PixelView& source, const PixelMap& map, std::uint32_t width,
                                 std::uint32_t height) {
  // Straight maps keep the axes (ax and by each ±1); crossed maps swap them (bx and ay each ±1).
  // Any scale or skew is refused.
  const bool straight = is_unit(map.ax) && map.bx == 0 && map.ay == 0 && is_unit(map.by);
  const bool crossed = map.ax == 0 && is_unit(map.bx) && is_unit(map.ay) && map.by == 0;
  if (!straight && !crossed) return std::nullopt;
  if (!picture_size_allowed(width, height) || source.data == nullptr) return std::nullopt;
  const std::int64_t right = std::int64_t{width} - 1;
  const std::int64_t bottom = std::int64_t{height} - 1;
  // The map is affine, so each source coordinate reaches its extremes over the output rectangle at
  // a corner. When all four corners land inside the source, every output pixel does, and the
  // copies need no per-pixel checks.
  for (auto [x, y] : {std::pair{std::int64_t{0}, std::int64_t{0}}, std::pair{right, std::int64_t{0}},
                      std::pair{std::int64_t{0}, bottom}, std::pair{right, bottom}}) {
    const std::int64_t sx = map.source_x(x, y);
    const std::int64_t sy = map.source_y(x, y);
    if (sx < 0 || sy < 0 || sx >= source.width || sy >= source.height) return std::nullopt;
  }
  RgbaPicture out = RgbaPicture::blank(width, height);
  if (straight) {
    copy_rows(source, map, out);
  } else {
    copy_columns(source, map, out);
  }
  return out;
}

}  // namespace quern::photos
