/*
 * Opens a decoder, reads the EXIF orientation, and, unless the orientation is 1 or absent, remaps
 * the decoded pixels through an orientation map into a picture of the map's output size.
 */
#include "apps/photos/src/decode.h"

#include "apps/photos/src/decoder.h"
#include "apps/photos/src/exif_orientation.h"
#include "apps/photos/src/pixel_map.h"

namespace quern::photos {

std::optional<RgbaPicture> decode_oriented(ByteView bytes) {
  auto decoder = open_decoder(bytes);
  if (!decoder) return std::nullopt;
  const int orientation = exif_orientation(bytes).value_or(1);
  auto picture = decoder->decode_all();
  // A failed decode passes its empty result straight through.
  if (!picture || orientation == 1) return picture;
  const PixelMap map = orientation_map(orientation, picture->width, picture->height);
  const auto [width, height] = output_size(map, picture->width, picture->height);
  return remap(PixelView::of(*picture), map, width, height);
}

}  // namespace quern::photos
