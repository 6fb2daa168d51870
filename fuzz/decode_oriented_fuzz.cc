// decode_oriented on any bytes: it decodes or gives nothing, never crashes, and a picture it
// gives keeps the RGBA invariants. The first input byte also picks edits for a second pass
// through render_picture_bytes, which decodes only part of a JPEG (skipped rows, cropped
// columns): the kind of call hostile bytes could reach through a peer's photos document.
// Pictures over a million pixels are left out after their header is read, to keep each run
// short; the size limits themselves are covered by the tests.
#include <cstdlib>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/decoder.h"
#include "apps/photos/src/exif_orientation.h"
#include "apps/photos/src/render.h"

namespace {

using namespace quern::photos;

constexpr std::uint64_t kFuzzMaxPixels = 1u << 20;

const Rect01 kCrops[] = {{0, 0, 1, 1}, {0.25, 0.25, 0.5, 0.5}, {0.9, 0.1, 0.5, 0.3}, {0.5, 0, 0.01, 1}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const ByteView bytes(data + 1, size - 1);

  if (auto orientation = exif_orientation(bytes); orientation && (*orientation < 1 || *orientation > 8)) std::abort();
  auto decoder = open_decoder(bytes);
  if (!decoder) return 0;
  const std::uint64_t width = decoder->width(), height = decoder->height();
  if (width * height > kFuzzMaxPixels) return 0;

  auto picture = decode_oriented(bytes);
  if (picture) {
    const bool same = picture->width == width && picture->height == height;
    const bool swapped = picture->width == height && picture->height == width;
    if ((!same && !swapped) || picture->pixels.size() != std::size_t{picture->width} * picture->height * 4) {
      std::abort();
    }
  }
  if ((choice & 0x80) != 0) {
    const Edits edits{kCrops[(choice >> 2) % std::size(kCrops)], static_cast<std::uint8_t>(choice & 3)};
    auto png = render_picture_bytes(bytes, edits);
    // What decodes whole must render; a partial decode may fail only where the whole one did.
    if (picture && !png) std::abort();
  }
  return 0;
}
