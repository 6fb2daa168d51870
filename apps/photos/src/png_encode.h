// RGBA pixels to a PNG file: colour type RGBA, bit depth 8, not interlaced. Compression is
// tuned for speed, since the PNG of a rendered photograph is made on the agent's only thread
// while people wait for the step: zlib level 1 behind the "up" row filter, which on photographs
// was both the fastest and the smallest of the fixed filters (adaptive filtering at the default
// level takes several times as long for a file about a tenth smaller).
#pragma once

#include <optional>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

// Nothing when the encoder fails (or the view is empty).
std::optional<Bytes> encode_png(const PixelView& pixels);
std::optional<Bytes> encode_png(const RgbaPicture& picture);

}  // namespace quern::photos
