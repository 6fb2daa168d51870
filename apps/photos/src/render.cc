/*
 * Renders a picture to PNG by mapping each output pixel back to a source pixel. The EXIF
 * orientation map is composed with the edit layout's map, so one map goes from output to source.
 * The decoder is asked only for the source rectangle that this map reads. When the composed map is
 * a plain shift, the kept rectangle of the decoded buffer is encoded in place; otherwise the
 * pixels are remapped once and then encoded. `render_picture` adds reading the bytes from a blob
 * store and turns each failure into a `RenderFailure`.
 */
#include "apps/photos/src/render.h"

#include <algorithm>

#include "apps/photos/src/decoder.h"
#include "apps/photos/src/edits.h"
#include "apps/photos/src/exif_orientation.h"
#include "apps/photos/src/picture_bytes.h"
#include "apps/photos/src/pixel_map.h"
#include "apps/photos/src/png_encode.h"

namespace quern::photos {

namespace {

// The smallest rectangle of the source that a `width` × `height` output of `map` reads.
PixelRect source_bounds(const PixelMap& map, std::uint32_t width, std::uint32_t height) {
  // The last pixel index of each axis, held as a signed 64-bit value. Only the four output corners
  // are mapped, so the result is the tightest rectangle only when the map's extremes fall on
  // corners, as they do for orientation, crop and quarter-turn maps.
  const std::int64_t right = std::int64_t{width} - 1;
  const std::int64_t bottom = std::int64_t{height} - 1;
  std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
  for (auto [x, y] : {std::pair{std::int64_t{0}, std::int64_t{0}}, std::pair{right, std::int64_t{0}},
                      std::pair{std::int64_t{0}, bottom}, std::pair{right, bottom}}) {
    x0 = std::min(x0, map.source_x(x, y));
    x1 = std::max(x1, map.source_x(x, y));
    y0 = std::min(y0, map.source_y(x, y));
    y1 = std::max(y1, map.source_y(x, y));
  }
  // The size is inclusive of both ends: corners that map to x from 10 to 109 give x 10 and width
  // 100.
  return {static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), static_cast<std::uint32_t>(x1 - x0 + 1),
          static_cast<std::uint32_t>(y1 - y0 + 1)};
}

// Sums are taken in 64 bits so a rectangle near the top of the 32-bit range cannot wrap. The
// buffer must also hold exactly width × height RGBA pixels before any view of it is made.
bool covers(const DecodedPixels& decoded, const PixelRect& rect) {
  return decoded.x <= rect.x && decoded.y <= rect.y &&
         std::uint64_t{decoded.x} + decoded.pixels.width >= std::uint64_t{rect.x} + rect.width &&
         std::uint64_t{decoded.y} + decoded.pixels.height >= std::uint64_t{rect.y} + rect.height &&
         decoded.pixels.pixels.size() == std::size_t{decoded.pixels.width} * decoded.pixels.height * kRgbaBytes;
}

}  // namespace

std::optional<Bytes> render_picture_bytes(ByteView bytes, const Edits& edits) {
  auto decoder = open_decoder(bytes);
  if (!decoder) return std::nullopt;
  // A picture with no readable orientation is treated as orientation 1.
  const PixelMap upright = orientation_map(exif_orientation(bytes).value_or(1), decoder->width(), decoder->height());
  const auto [upright_width, upright_height] = output_size(upright, decoder->width(), decoder->height());
  // The edits are laid out in upright coordinates, after the orientation has been applied.
  const EditedLayout layout = edited_layout(upright_width, upright_height, edits);
  const PixelMap to_source = compose(upright, layout.map);

  const PixelRect needed = source_bounds(to_source, layout.width, layout.height);
  auto decoded = decoder->decode(needed);
  // A decoder may return more than was asked, for example the whole picture at the origin, so only
  // containment of `needed` is required.
  if (!decoded || !covers(*decoded, needed)) return std::nullopt;
  // Shifting by the decoded origin makes the map index the decoded buffer rather than the full
  // source.
  const PixelMap to_decoded = compose(translation(-std::int64_t{decoded->x}, -std::int64_t{decoded->y}), to_source);
  const PixelView view = PixelView::of(decoded->pixels);
  // With an identity linear part the map is a pure shift, so the output is exactly a sub-rectangle
  // starting at (cx, cy).
  if (to_decoded.ax == 1 && to_decoded.by == 1 && to_decoded.bx == 0 && to_decoded.ay == 0) {
    return encode_png(view.sub({static_cast<std::uint32_t>(to_decoded.cx), static_cast<std::uint32_t>(to_decoded.cy),
                                layout.width, layout.height}));
  }
  auto edited = remap(view, to_decoded, layout.width, layout.height);
  if (!edited) return std::nullopt;
  return encode_png(*edited);
}

std::expected<Bytes, RenderFailure> render_picture(const OpenImage& image, const Edits& edits,
                                                   folio::blobstore::Store& store) {
  const auto bytes = read_picture_bytes(image, store);
  if (!bytes) return std::unexpected(RenderFailure::kNoPictureBytes);
  auto png = render_picture_bytes(*bytes, edits);
  if (!png) return std::unexpected(RenderFailure::kNotRendered);
  return std::move(*png);
}

std::expected<Bytes, RenderFailure> render_picture(const OpenImage& image, const Edits& edits) {
  // Uses the process's default blob store.
  return render_picture(image, edits, folio::blobstore::default_store());
}

}  // namespace quern::photos
