// Writes a seed corpus for fuzz-decode_oriented into a directory: small pictures of every format
// and kind the decoders read, with EXIF orientations in each container that carries them, each
// behind a first byte that asks for the render pass too.
#include <cstdio>
#include <fstream>
#include <string>

#include "testing/photos/picture_fixtures.h"

using namespace quern::photos;
using namespace quern::photos::test;

namespace {

// Counts the seeds written so far; each file is named "seed-" with this count, and the count also
// sets the seed's first byte.
int written = 0;
void write(const std::string& dir, const Bytes& bytes) {
  std::ofstream out(dir + "/seed-" + std::to_string(written), std::ios::binary);
  // The high bit is always set and the low four bits are the seed's number modulo 16, so seed 3
  // starts with 0x83 and seed 16 starts with 0x80 again.
  out.put(static_cast<char>(0x80 | (written % 16)));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

// Each channel takes only a few values: red is 0, 80, 160 or 240 from x % 4, and green is the same
// from y % 4. Blue is 200 on the left half and 40 on the right, and alpha is 0 wherever (x + y) %
// 5 is 0. That gives at most 64 colours, which the palette and 8-bit kinds can hold.
RgbaPicture few_colours(std::uint32_t width, std::uint32_t height) {
  RgbaPicture p = RgbaPicture::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>((x % 4) * 80), q[1] = static_cast<std::uint8_t>((y % 4) * 80);
      q[2] = x < width / 2 ? 200 : 40, q[3] = (x + y) % 5 == 0 ? 0 : 255;
    }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz-picture-corpus DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const RgbaPicture rich = pattern(40, 24, true), few = few_colours(21, 13);
  for (std::uint16_t orientation : {1, 3, 6, 8}) {
    const Bytes block = exif_orientation_block(orientation);
    // The JPEG seeds carry the whole block, while PNG and WebP get it without its first six bytes.
    const Bytes tiff(block.begin() + 6, block.end());
    write(dir, jpeg_of(rich, {.chroma = Chroma::k420, .exif = block}));
    write(dir, png_with_exif(rich, tiff));
    write(dir, webp_of(rich, tiff));
  }
  write(dir, jpeg_of(rich, {.exif = exif_block({4, 1, {5, 0, 0, 0}, true})}));
  // Each chroma layout appears once among the JPEG seeds, and two of them are progressive.
  write(dir, jpeg_of(rich, {.chroma = Chroma::k422, .progressive = true}));
  write(dir, jpeg_of(rich, {.chroma = Chroma::k444}));
  write(dir, jpeg_of(rich, {.chroma = Chroma::k440, .exif = exif_orientation_block(7)}));
  write(dir, jpeg_of(rich, {.chroma = Chroma::k411, .progressive = true}));
  write(dir, jpeg_of(rich, {.grayscale = true}));
  for (PngKind kind : {PngKind::kGray8, PngKind::kGray16, PngKind::kGrayAlpha8, PngKind::kPalette, PngKind::kRgb16,
                       PngKind::kInterlacedRgba}) {
    write(dir, png_kind_of(few, kind));
  }
  write(dir, gif_of(few));
  write(dir,
        gif_of(few,
               {.screen_width = 30, .screen_height = 20, .left = 4, .top = 3, .interlaced = true, .transparent = 1}));
  for (BmpKind kind : {BmpKind::k24, BmpKind::k24TopDown, BmpKind::k32, BmpKind::k32Alpha, BmpKind::k16, BmpKind::k8,
                       BmpKind::k24Core}) {
    write(dir, bmp_of(few, kind));
  }
  // The loop gives 12 seeds, then 6 JPEG, 6 PNG, 2 GIF and 7 BMP follow, so this prints 33.
  std::printf("fuzz-picture-corpus: wrote %d seeds to %s\n", written, dir.c_str());
  return 0;
}
