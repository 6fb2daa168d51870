// Rectangle arithmetic of the viewer edits: normalising and composing crops, mapping a region of
// the displayed (rotated) view back onto the source picture, the displayed size of a picture,
// and the whole-pixel rectangle a crop keeps.
//
// A `Rect01` is in coordinates normalised to the picture: 0 is the left or top edge, 1 the right
// or bottom edge. Every helper normalises the rectangles it is given before using them. Nothing
// here fails or indexes anything: not-a-number and infinite values are clamped as described.
#pragma once

#include <cstdint>
#include <utility>

#include "apps/photos/src/pixels.h"
#include "apps/photos/src/records.h"

namespace quern::photos {

// x and y clamped to 0…1; w raised to at least 0 and then lowered to at most 1 − x, h likewise
// with 1 − y. A not-a-number w or h becomes 0; a not-a-number x or y stays not-a-number (and
// then leaves w or h as they were).
Rect01 normalize_rect(const Rect01& rect);

// `inner`, given relative to `outer`, as a rectangle of the picture `outer` is relative to.
Rect01 compose_rect(const Rect01& outer, const Rect01& inner);

// The region of the unrotated picture that `region` of the view shows when the view is the
// picture turned `quarter_turns` times clockwise (taken modulo 4).
Rect01 view_region_to_source(const Rect01& region, std::uint32_t quarter_turns);

// The size in pixels the picture is shown at under the edits: the crop of the recorded width
// and height, each side rounded half away from zero and kept within 1…4294967295, with width
// and height swapped by an odd number of quarter turns.
std::pair<std::uint32_t, std::uint32_t> displayed_size(const OpenImage& image, const Edits& edits);

// The pixels of a `width` × `height` picture that the crop keeps: the full picture for the full
// frame; otherwise the left and top edges floored, the size rounded half away from zero, the
// edges kept inside the picture and the size kept within one pixel and what remains, so the
// result is never empty and never reaches outside. `width` and `height` must be at least 1.
PixelRect crop_pixels(std::uint32_t width, std::uint32_t height, const Rect01& crop);

}  // namespace quern::photos
