// Picture bytes to the upright RGBA picture: decoded (see decoder.h for the formats and limits)
// and turned or mirrored by its EXIF orientation (exif_orientation.h), so that every later step,
// the crop included, works on the picture the right way up.
#pragma once

#include <optional>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

// Nothing for bytes over `kMaxPictureBytes`, an unknown or undecodable format, or a picture
// outside the size limits; missing or malformed EXIF only means no orientation. Orientations
// 5–8 swap the width and height.
std::optional<RgbaPicture> decode_oriented(ByteView bytes);

}  // namespace quern::photos
