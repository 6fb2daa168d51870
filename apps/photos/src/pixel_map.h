// Whole-pixel geometry as one affine map, so that an orientation, a crop and quarter turns can
// be composed first and then carried out in a single pass over the pixels.
//
// A `PixelMap` says where each pixel of an output picture comes from: output pixel (x, y) copies
// source pixel (ax·x + bx·y + cx, ay·x + by·y + cy). The maps made here are the eight
// orientations of the square (each coefficient pair is a signed permutation) combined with
// translations; `remap` refuses any other map and any map that reaches outside its source.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

struct PixelMap {
  std::int64_t ax = 1, bx = 0, cx = 0;
  std::int64_t ay = 0, by = 1, cy = 0;

  std::int64_t source_x(std::int64_t x, std::int64_t y) const { return ax * x + bx * y + cx; }
  std::int64_t source_y(std::int64_t x, std::int64_t y) const { return ay * x + by * y + cy; }
  // Whether the output's axes are swapped: its rows walk the source's columns.
  bool transposes() const { return ax == 0; }

  bool operator==(const PixelMap&) const = default;
};

// First `outer`, then `inner`: output pixel p comes from inner(outer(p)). `outer` maps the output
// into an intermediate picture, `inner` maps that into the source.
PixelMap compose(const PixelMap& inner, const PixelMap& outer);

// Output pixel (x, y) from source pixel (x + dx, y + dy).
PixelMap translation(std::int64_t dx, std::int64_t dy);

// The map that shows a `width` × `height` picture under EXIF orientation 1–8 (the TIFF
// definition: 2 mirrors left–right, 3 turns half, 4 mirrors top–bottom, 5 transposes, 6 turns a
// quarter clockwise, 7 transverses, 8 turns a quarter anticlockwise). Orientations 5–8 swap the
// width and height of the output. Any other value is the identity.
PixelMap orientation_map(int orientation, std::uint32_t width, std::uint32_t height);

// `quarter_turns` (taken modulo 4) clockwise quarter turns of a `width` × `height` picture. One
// quarter turn gives a height × width picture whose pixel (x, y) is source pixel (y, H − 1 − x).
PixelMap quarter_turns_map(std::uint32_t quarter_turns, std::uint32_t width, std::uint32_t height);

// The size of the output of `map` when its source is `width` × `height` and the map covers it
// exactly (orientation and quarter-turn maps): swapped when the map transposes.
std::pair<std::uint32_t, std::uint32_t> output_size(const PixelMap& map, std::uint32_t width, std::uint32_t height);

// The `width` × `height` picture whose pixel (x, y) is pixel map(x, y) of `source`, copied as
// whole 4-byte pixels; rows that map to source rows are copied as runs. Nothing when the map is
// not one of the maps described above, when the output size is not allowed, or when any output
// pixel would come from outside `source`.
std::optional<RgbaPicture> remap(const PixelView& source, const PixelMap& map, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace quern::photos
