// The viewer's edits carried out on pixels: the source picture cropped first, then turned by
// quarter turns clockwise.
#pragma once

#include <optional>

#include "apps/photos/src/pixel_map.h"
#include "apps/photos/src/pixels.h"
#include "apps/photos/src/records.h"

namespace quern::photos {

// Where each pixel of the edited picture comes from in the unedited one, and the edited size.
// The crop keeps `crop_pixels` of the picture (nothing is cut for the full frame) and
// `rotate_quarters` is taken modulo 4. `width` and `height` must be at least 1.
struct EditedLayout {
  PixelMap map;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
EditedLayout edited_layout(std::uint32_t width, std::uint32_t height, const Edits& edits);

// The picture with the edits applied, in one pass over the pixels it keeps. Nothing only for a
// picture that breaks the `RgbaPicture` invariants.
std::optional<RgbaPicture> apply_edits(const RgbaPicture& picture, const Edits& edits);

}  // namespace quern::photos
