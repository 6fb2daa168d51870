// Pictures for the photos pixel tests, written by the real encoders (libjpeg, libpng through our
// encoder, libwebp, giflib) or byte by byte where the format is simple (BMP, EXIF blocks), so
// that each test can hold exactly the header, metadata or flaw it is about.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "apps/photos/src/pixels.h"

namespace quern::photos::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// A picture in which every pixel differs from its neighbours: red x, green y, blue a mix of
// both, alpha opaque (or varying when `with_alpha`).
RgbaPicture pattern(std::uint32_t width, std::uint32_t height, bool with_alpha = false);
// A picture of four solid quadrants (red, green, blue, white from the top left, clockwise),
// whose corners survive JPEG compression within a few levels.
RgbaPicture quadrants(std::uint32_t width, std::uint32_t height);

// The pixel at (x, y) as {r, g, b, a}.
std::vector<int> pixel(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y);
// The mean absolute difference of all samples; pictures of different sizes differ by 255.
double mean_difference(const RgbaPicture& a, const RgbaPicture& b);
// The largest difference of any sample; pictures of different sizes differ by 255.
int max_difference(const RgbaPicture& a, const RgbaPicture& b);

// An EXIF block ("Exif\0\0" and a TIFF structure) whose primary directory holds one field
// 0x0112 with this type, element count and inline value bytes (as stored, in the block's byte
// order; at most 4 bytes, padded with zeros).
struct ExifField {
  std::uint16_t type = 3;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG
  std::uint32_t count = 1;
  std::vector<std::uint8_t> value;
  bool big_endian = false;
};
Bytes exif_block(const ExifField& field);
// The usual case: orientation `value` as one SHORT, little-endian.
Bytes exif_orientation_block(std::uint16_t value);

// Chroma subsampling, as the luma sampling factors (h × v): 4:2:0 is 2 × 2, 4:4:0 is 1 × 2,
// 4:1:1 is 4 × 1.
enum class Chroma { k420, k422, k444, k440, k411 };
struct JpegOptions {
  int quality = 92;
  Chroma chroma = Chroma::k420;
  bool progressive = false;
  bool grayscale = false;
  std::optional<Bytes> exif;  // written as an APP1 segment
};
Bytes jpeg_of(const RgbaPicture& picture, const JpegOptions& options = {});

// PNG from our encoder; with an EXIF block (a bare TIFF structure) in an eXIf chunk after IHDR.
Bytes png_of(const RgbaPicture& picture);
Bytes png_with_exif(const RgbaPicture& picture, const Bytes& tiff);
// A PNG whose IHDR claims this size, with one empty IDAT: for tests that must stop at the header.
Bytes png_header_only(std::uint32_t width, std::uint32_t height);
// PNG of other colour types through libpng: grey (8 or 16 bits), palette with a transparent
// entry, 16-bit RGB, interlaced RGBA.
enum class PngKind { kGray8, kGray16, kGrayAlpha8, kPalette, kRgb16, kInterlacedRgba };
Bytes png_kind_of(const RgbaPicture& picture, PngKind kind);

// Lossless WebP; with an EXIF chunk (a bare TIFF structure).
Bytes webp_of(const RgbaPicture& picture, std::optional<Bytes> tiff = std::nullopt);

// A GIF of one frame from a palette of at most 256 colours taken from the picture, placed at
// (left, top) on a screen of `screen_width` × `screen_height`, with `transparent` as the
// transparent index (-1: none).
struct GifOptions {
  std::uint32_t screen_width = 0, screen_height = 0;  // 0: the picture's size
  std::uint32_t left = 0, top = 0;
  bool interlaced = false;
  int transparent = -1;
};
Bytes gif_of(const RgbaPicture& picture, const GifOptions& options = {});

// A BMP of the picture: 24 or 32 bits (BGRX, alpha unused) bottom-up or top-down, 32 bits with
// alpha bit fields in a 124-byte header, 16 bits 5-5-5, or 8 and 1 bits with a palette of the
// picture's colours (at most 256, or 2).
enum class BmpKind { k24, k24TopDown, k32, k32Alpha, k16, k8, k1, k24Core };
Bytes bmp_of(const RgbaPicture& picture, BmpKind kind);

// The sample pictures of tests/data.
std::string test_data_path(const std::string& relative);
Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& bytes);

}  // namespace quern::photos::test
