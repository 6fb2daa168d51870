/*
 * Turns edits into a pixel map from edited to source coordinates and applies it: the crop
 * rectangle first, then quarter turns sized to the kept area, composed with the crop's offset.
 */
#include "apps/photos/src/edits.h"

#include "apps/photos/src/geometry.h"

namespace quern::photos {

EditedLayout edited_layout(std::uint32_t width, std::uint32_t height, const Edits& edits) {
  const PixelRect kept = crop_pixels(width, height, edits.crop);
  const PixelMap turn = quarter_turns_map(edits.rotate_quarters, kept.width, kept.height);
  const auto [out_width, out_height] = output_size(turn, kept.width, kept.height);
  return {compose(translation(kept.x, kept.y), turn), out_width, out_height};
}

std::optional<RgbaPicture> apply_edits(const RgbaPicture& picture, const Edits& edits) {
  // The buffer must hold exactly width × height × `kRgbaBytes` bytes; the product is computed in
  // `size_t`.
  if (!picture_size_allowed(picture.width, picture.height) ||
      picture.pixels.size() != std::size_t{picture.width} * picture.height * kRgbaBytes) {
    return std::nullopt;
  }
  const EditedLayout layout = edited_layout(picture.width, picture.height, edits);
  return remap(PixelView::of(picture), layout.map, layout.width, layout.height);
}

}  // namespace quern::photos
