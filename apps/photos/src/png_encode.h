// RGBA pixels to a PNG file: colour type RGBA, bit depth 8, not interlaced. Compression is
// tuned for speed (zlib level 1 behind one fixed row filter): the PNG of a rendered photograph
// is made on the agent's only thread while people wait for the step.
#pragma once

#include <optional>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

// Nothing when the encoder fails (or the view is empty).
std::optional<Bytes> encode_png(const PixelView& pixels);
std::optional<Bytes> encode_png(const RgbaPicture& picture);

}  // namespace quern::photos
