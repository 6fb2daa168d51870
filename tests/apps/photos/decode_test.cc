// Decoding every format to upright RGBA: each decoder on the colour types it meets, the EXIF
// orientation with its acceptance rules, the size and byte limits, and hostile bytes.
#include "apps/photos/src/decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "apps/photos/src/decoder.h"
#include "apps/photos/src/exif_orientation.h"
#include "apps/photos/src/png_encode.h"
#include "testing/photos/picture_fixtures.h"

namespace quern::photos {
namespace {

using namespace test;

// A picture of few colours (for the palette formats) that still tells every row and column
// apart where it matters: its corners differ.
RgbaPicture few_colours(std::uint32_t width, std::uint32_t height, bool transparent_corner = false) {
  // Red steps through 0, 80, 160 and 240 with the column, and green does the same with the row.
  // Blue is 200 in the left half and 40 in the right. So there are at most 32 opaque colours:
  // column 5 of row 6 gets red 80 and green 160.
  RgbaPicture p = RgbaPicture::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Four bytes per pixel, in the order red, green, blue, alpha, so pixel x starts at byte 4x
      // of its row.
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>((x % 4) * 80);
      q[1] = static_cast<std::uint8_t>((y % 4) * 80);
      // A width of 19 gives width / 2 = 9, so columns 0 to 8 get blue 200 and columns 9 to 18 get
      // 40. This tells left from right even where x % 4 repeats.
      q[2] = static_cast<std::uint8_t>(x < width / 2 ? 200 : 40);
      q[3] = 255;
    }
  }
  // The top-left pixel becomes fully transparent black and is the only pixel with alpha below 255,
  // so a palette's or GIF's transparent entry has exactly one place to show up.
  if (transparent_corner) p.row(0)[3] = 0, p.row(0)[0] = p.row(0)[1] = p.row(0)[2] = 0;
  return p;
}

// Expected output of the grey encodings, made by copying the red value into green and blue; with
// keep_alpha false every pixel is also forced opaque, as for grey kinds that store no alpha.
RgbaPicture grey(const RgbaPicture& in, bool keep_alpha) {
  RgbaPicture out = in;
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    out.pixels[i + 1] = out.pixels[i + 2] = out.pixels[i];
    if (!keep_alpha) out.pixels[i + 3] = 255;
  }
  return out;
}

// Expected output of encodings without an alpha channel: the same colours, with every fourth byte
// from index 3 set to 255.
RgbaPicture opaque(RgbaPicture p) {
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
  return p;
}

// What a 5-5-5 BMP keeps of each channel: the top five bits, scaled back to 0…255.
RgbaPicture five_bits(RgbaPicture p) {
  // Each colour channel keeps its top five bits and is scaled back with rounding, adding 15 (about
  // half of 31) before dividing. For 200: 200 >> 3 is 25, and (25 × 255 + 15) / 31 is 206, so 200
  // comes back as 206. Alpha is left alone.
  for (std::size_t i = 0; i < p.pixels.size(); i += 4)
    for (int c = 0; c < 3; ++c) p.pixels[i + c] = static_cast<std::uint8_t>(((p.pixels[i + c] >> 3) * 255 + 15) / 31);
  return p;
}

// Each lossless encoding must come back pixel for pixel: the comparison below allows a difference
// of zero.
TEST(DecodeOriented, DecodesEveryLosslessKindExactly) {
  const RgbaPicture rich = pattern(29, 17, true);
  const RgbaPicture few = few_colours(19, 13);
  const RgbaPicture few_alpha = few_colours(19, 13, true);
  // A two-colour picture for the 1-bit BMP, whose pixels are either (250, 5, 250) or (10, 245,
  // 10).
  RgbaPicture two = RgbaPicture::blank(13, 5);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 13; ++x) {
      // When x + 3y modulo 5 is below 2 the value is 250, otherwise 10: in row 0, columns 0 and 1
      // get 250 and columns 2 to 4 get 10.
      const std::uint8_t v = (x + y * 3) % 5 < 2 ? 250 : 10;
      std::uint8_t* q = two.row(y) + x * 4;
      q[0] = v, q[1] = static_cast<std::uint8_t>(255 - v), q[2] = v, q[3] = 255;
    }
  struct Case {
    const char* why;
    Bytes bytes;
    RgbaPicture want;
  };
  // Each case pairs encoded bytes with the picture the decoder must produce, which differs from
  // the source wherever the format drops alpha, colour or low bits.
  const Case cases[] = {
      {"PNG RGBA from our encoder", png_of(rich), rich},
      {"PNG grey 8", png_kind_of(rich, PngKind::kGray8), grey(rich, false)},
      {"PNG grey 16 scaled to 8", png_kind_of(rich, PngKind::kGray16), grey(rich, false)},
      {"PNG grey with alpha", png_kind_of(rich, PngKind::kGrayAlpha8), grey(rich, true)},
      {"PNG palette with a transparent entry", png_kind_of(few_alpha, PngKind::kPalette), few_alpha},
      {"PNG RGB 16 gains opaque alpha", png_kind_of(rich, PngKind::kRgb16), opaque(rich)},
      {"PNG interlaced", png_kind_of(rich, PngKind::kInterlacedRgba), rich},
      {"WebP lossless with alpha", webp_of(rich), rich},
      {"GIF", gif_of(few), few},
      {"GIF interlaced", gif_of(few, {.interlaced = true}), few},
      {"BMP 24 bottom-up", bmp_of(rich, BmpKind::k24), opaque(rich)},
      {"BMP 24 top-down", bmp_of(rich, BmpKind::k24TopDown), opaque(rich)},
      {"BMP 24 core header", bmp_of(rich, BmpKind::k24Core), opaque(rich)},
      {"BMP 32 with the fourth byte unused", bmp_of(rich, BmpKind::k32), opaque(rich)},
      {"BMP 32 with alpha bit fields", bmp_of(rich, BmpKind::k32Alpha), rich},
      {"BMP 16 5-5-5", bmp_of(rich, BmpKind::k16), five_bits(opaque(rich))},
      {"BMP 8 with a palette", bmp_of(few, BmpKind::k8), few},
      {"BMP 1 bit", bmp_of(two, BmpKind::k1), two},
      {"GIF with a transparent colour", gif_of(few_alpha, {.transparent = 0}), few_alpha},
  };
  for (const Case& c : cases) {
    auto got = decode_oriented(c.bytes);
    // ASSERT stops at the first case that fails to decode, since the checks after it would
    // dereference an empty result.
    ASSERT_TRUE(got.has_value()) << c.why;
    EXPECT_EQ(got->width, c.want.width) << c.why;
    EXPECT_EQ(got->height, c.want.height) << c.why;
    EXPECT_EQ(max_difference(*got, c.want), 0) << c.why;
  }
}

// Only the first frame is drawn, on a screen the size the GIF header gives, and everything outside
// the frame stays transparent.
TEST(DecodeOriented, PlacesTheFirstGifFrameOnATransparentScreen) {
  const RgbaPicture frame = few_colours(6, 4);
  // A 6 × 4 frame at left 3, top 2 on a 10 × 8 screen covers columns 3 to 8 and rows 2 to 5.
  auto got = decode_oriented(gif_of(frame, {.screen_width = 10, .screen_height = 8, .left = 3, .top = 2}));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->width, 10u);
  EXPECT_EQ(got->height, 8u);
  EXPECT_EQ(pixel(*got, 0, 0), (std::vector<int>{0, 0, 0, 0})) << "outside the frame";
  // Screen pixel (3, 2) is the frame's own top-left pixel.
  EXPECT_EQ(pixel(*got, 3, 2), pixel(frame, 0, 0));
  // Screen pixel (8, 5) is (3 + 5, 2 + 3), which is the frame's bottom-right pixel.
  EXPECT_EQ(pixel(*got, 8, 5), pixel(frame, 5, 3));
  // This pixel is one column right of the frame and one row below it, so it is transparent again.
  EXPECT_EQ(pixel(*got, 9, 6), (std::vector<int>{0, 0, 0, 0}));

  // The same 6 × 4 frame placed at (2, 1) would reach column 7 and row 4 on a 4 × 3 screen; the
  // decoder keeps what falls inside instead of refusing the file.
  auto clipped = decode_oriented(gif_of(frame, {.screen_width = 4, .screen_height = 3, .left = 2, .top = 1}));
  ASSERT_TRUE(clipped.has_value()) << "a frame reaching past the screen is clipped";
  // Screen pixel (3, 2) minus the offset (2, 1) gives frame pixel (1, 1).
  EXPECT_EQ(pixel(*clipped, 3, 2), pixel(frame, 1, 1));
}

// JPEG is lossy, so these cases compare sizes exactly but compare pixels only on average.
TEST(DecodeOriented, DecodesJpegsOfEveryLayoutWithinJpegNoise) {
  const RgbaPicture picture = quadrants(64, 48);
  struct Case {
    const char* why;
    JpegOptions options;
    RgbaPicture want;
  };
  const Case cases[] = {
      {"4:2:0", {.chroma = Chroma::k420}, picture},        {"4:2:2", {.chroma = Chroma::k422}, picture},
      {"4:4:4", {.chroma = Chroma::k444}, picture},        {"progressive", {.progressive = true}, picture},
      {"grey", {.grayscale = true}, grey(picture, false)},
  };
  for (const Case& c : cases) {
    auto got = decode_oriented(jpeg_of(picture, c.options));
    ASSERT_TRUE(got.has_value()) << c.why;
    EXPECT_EQ(got->width, 64u) << c.why;
    EXPECT_EQ(got->height, 48u) << c.why;
    // The grey case is not compared with want, which copies red rather than computing a luma; only
    // the form of the pixel is checked.
    if (c.options.grayscale) {
      // Grey keeps the luma of each quadrant, the same in all three channels.
      EXPECT_EQ(pixel(*got, 0, 0)[0], pixel(*got, 0, 0)[1]) << c.why;
      EXPECT_EQ(pixel(*got, 0, 0)[3], 255) << c.why;
    } else {
      // A mean difference below 3 out of 255 per channel counts as JPEG noise for this 64 × 48
      // picture of four flat quadrants.
      EXPECT_LT(mean_difference(*got, c.want), 3.0) << c.why;
    }
  }
}

// Each orientation of the EXIF table, as the corner the stored top-left pixel ends up in. The
// stored picture is 40 × 30 quadrants: red at the top left, green top right, white bottom left,
// blue bottom right.
TEST(DecodeOriented, TurnsAndMirrorsByTheExifOrientation) {
  const RgbaPicture stored = quadrants(40, 30);
  const std::vector<int> red{255, 0, 0, 255}, green{0, 255, 0, 255}, white{255, 255, 255, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* why;
    std::optional<Bytes> exif;
    std::uint32_t width, height;
    std::vector<int> top_left, top_right, bottom_left;
  };
  // Builds an EXIF block whose orientation field has the given TIFF type (1 BYTE, 2 ASCII, 3
  // SHORT, 4 LONG, 9 SLONG), element count and raw value bytes, little-endian unless big_endian is
  // set.
  auto field = [](std::uint16_t type, std::uint32_t count, Bytes value, bool big_endian = false) {
    return exif_block({type, count, std::move(value), big_endian});
  };
  // Orientations 5 to 8 swap width and height. Values outside 1 to 8, types other than BYTE, SHORT
  // and LONG, a zero count, and a LONG whose full value is out of range all leave the picture as
  // stored. The LONG bytes {6, 0, 1, 0} read little-endian are 6 + 65536 = 65542.
  const Case cases[] = {
      {"no EXIF block", std::nullopt, 40, 30, red, green, white},
      {"1 is as stored", exif_orientation_block(1), 40, 30, red, green, white},
      {"2 mirrors left-right", exif_orientation_block(2), 40, 30, green, red, blue},
      {"3 turns half", exif_orientation_block(3), 40, 30, blue, white, green},
      {"4 mirrors top-bottom", exif_orientation_block(4), 40, 30, white, blue, red},
      {"5 transposes", exif_orientation_block(5), 30, 40, red, white, green},
      {"6 turns a quarter clockwise", exif_orientation_block(6), 30, 40, white, red, blue},
      {"7 transverses", exif_orientation_block(7), 30, 40, blue, green, white},
      {"8 turns a quarter anticlockwise", exif_orientation_block(8), 30, 40, green, blue, red},
      {"0 is out of range", exif_orientation_block(0), 40, 30, red, green, white},
      {"9 is out of range", exif_orientation_block(9), 40, 30, red, green, white},
      {"LONG 6 is applied", field(4, 1, {6, 0, 0, 0}), 30, 40, white, red, blue},
      {"BYTE 6 is applied", field(1, 1, {6}), 30, 40, white, red, blue},
      {"big-endian SHORT 6 is applied", field(3, 1, {0, 6}, true), 30, 40, white, red, blue},
      {"ASCII \"6\" is ignored", field(2, 2, {'6', 0}), 40, 30, red, green, white},
      {"SLONG 6 is ignored", field(9, 1, {6, 0, 0, 0}), 40, 30, red, green, white},
      {"LONG 65542 (6 in the low half) is ignored", field(4, 1, {6, 0, 1, 0}), 40, 30, red, green, white},
      {"no elements is ignored", field(3, 0, {6, 0}), 40, 30, red, green, white},
      {"SHORT with two elements takes the first", field(3, 2, {6, 0, 1, 0}), 30, 40, white, red, blue},
  };
  for (const Case& c : cases) {
    // Every case wraps the same stored picture in a JPEG at quality 95, so the flat quadrants stay
    // close to their pure colours.
    auto got = decode_oriented(jpeg_of(stored, {.quality = 95, .exif = c.exif}));
    ASSERT_TRUE(got.has_value()) << c.why;
    ASSERT_EQ(got->width, c.width) << c.why;
    ASSERT_EQ(got->height, c.height) << c.why;
    // Corners are compared with a tolerance of 8 per channel to absorb JPEG noise.
    auto near = [](const std::vector<int>& a, const std::vector<int>& b) {
      for (int i = 0; i < 4; ++i)
        if (std::abs(a[i] - b[i]) > 8) return false;
      return true;
    };
    EXPECT_TRUE(near(pixel(*got, 0, 0), c.top_left)) << c.why;
    // The top-right and bottom-left corners use the expected size, which is swapped for
    // orientations 5 to 8.
    EXPECT_TRUE(near(pixel(*got, c.width - 1, 0), c.top_right)) << c.why;
    EXPECT_TRUE(near(pixel(*got, 0, c.height - 1), c.bottom_left)) << c.why;
  }
}

// Orientation 6 turns the 4000 × 3000 picture a quarter clockwise into 3000 × 4000, so output (x,
// y) is source (y, 2999 − x). The reference is the same JPEG decoded without the EXIF block, so
// exact equality is expected even though the format is lossy.
TEST(DecodeOriented, ALargeJpegWithOrientation6StartsAtTheSourcesBottomLeft) {
  const RgbaPicture stored = pattern(4000, 3000);
  const Bytes jpeg = jpeg_of(stored, {.quality = 90, .chroma = Chroma::k444, .exif = exif_orientation_block(6)});
  auto plain = decode_oriented(jpeg_of(stored, {.quality = 90, .chroma = Chroma::k444}));
  auto got = decode_oriented(jpeg);
  ASSERT_TRUE(got && plain);
  EXPECT_EQ(got->width, 3000u);
  EXPECT_EQ(got->height, 4000u);
  // Output (0, 0) gives source (0, 2999), which is the source's bottom-left.
  EXPECT_EQ(pixel(*got, 0, 0), pixel(*plain, 0, 2999));
  // Output (2999, 0) gives source (0, 0).
  EXPECT_EQ(pixel(*got, 2999, 0), pixel(*plain, 0, 0));
  // Output (0, 3999) gives source (3999, 2999), which is the source's bottom-right.
  EXPECT_EQ(pixel(*got, 0, 3999), pixel(*plain, 3999, 2999));
}

TEST(DecodeOriented, ReadsTheOrientationFromPngAndWebpToo) {
  const RgbaPicture stored = pattern(6, 4);
  const Bytes block = exif_orientation_block(8);
  // Skipping the first six bytes of the JPEG form drops the header that comes before the TIFF
  // structure inside a JPEG segment.
  const Bytes tiff(block.begin() + 6, block.end());  // a bare TIFF structure, as PNG and WebP keep it
  for (const auto& [why, bytes] :
       {std::pair{"PNG eXIf", png_with_exif(stored, tiff)}, std::pair{"WebP EXIF", webp_of(stored, tiff)}}) {
    // The orientation is read from the PNG eXIf chunk and from the WebP EXIF chunk, not only from
    // JPEG.
    EXPECT_EQ(exif_orientation(bytes), 8) << why;
    auto got = decode_oriented(bytes);
    ASSERT_TRUE(got.has_value()) << why;
    EXPECT_EQ(got->width, 4u) << why;
    // Orientation 8 turns the 6 × 4 picture a quarter anticlockwise into one 4 wide, so output (0,
    // 0) is source (5, 0), the stored top-right pixel.
    EXPECT_EQ(pixel(*got, 0, 0), pixel(stored, 5, 0)) << why << ": turned a quarter anticlockwise";
  }
}

TEST(DecodeOriented, ChecksTheSizeBeforeDecoding) {
  struct Case {
    const char* why;
    Bytes bytes;
    bool decodes;
  };
  // This buffer is one byte longer than kMaxPictureBytes and begins with a valid PNG padded with
  // zeros, so only its length can make it fail.
  Bytes oversized(kMaxPictureBytes + 1, 0);
  const Bytes png = png_of(pattern(3, 3));
  std::memcpy(oversized.data(), png.data(), png.size());
  // 33554433 is 8192 × 4096 + 1, so a single row is one pixel over the total the limit allows.
  // GIF88a matches neither of the GIF signatures GIF87a and GIF89a.
  const Case cases[] = {
      {"one pixel over the limit", png_header_only(8193, 4096), false},
      {"a row of more pixels than the limit", png_header_only(33554433, 1), false},
      {"zero width", png_header_only(0, 10), false},
      {"one pixel", jpeg_of(pattern(1, 1)), true},
      {"more bytes than a picture may have", oversized, false},
      {"nothing", Bytes{}, false},
      {"an unknown format", Bytes{'G', 'I', 'F', '8', '8', 'a', 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_oriented(c.bytes).has_value(), c.decodes) << c.why;

  // The largest picture allowed decodes (zlib makes its PNG small).
  const RgbaPicture largest = RgbaPicture::blank(8192, 4096);
  // An all-blank 8192 × 4096 picture compresses well, so its PNG is small, while the decoded
  // pixels fill 8192 × 4096 × 4 = 134217728 bytes.
  auto got = decode_oriented(png_of(largest));
  ASSERT_TRUE(got.has_value()) << "8192 × 4096 is exactly the limit";
  EXPECT_EQ(got->pixels.size(), std::size_t{8192} * 4096 * 4);
}

TEST(DecodeOriented, RefusesForgedHeadersBeforeAllocating) {
  // A JPEG whose frame header claims 60000 × 60000: refused from the header alone.
  Bytes jpeg = jpeg_of(pattern(8, 8));
  // Scans for the baseline frame marker FF C0, starting after the two-byte start marker; the bound
  // i + 9 < size keeps every write below in range.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // The marker is followed by two length bytes and one precision byte, then the height and the
      // width as big-endian 16-bit values; 0xEA60 is 60000.
      jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;
      break;
    }
  }
  // open_decoder reads headers only, so refusal here means the size was judged before any pixel
  // buffer was made.
  EXPECT_FALSE(open_decoder(jpeg));

  // A BMP whose pixel rows would run past the end of the file.
  Bytes bmp = bmp_of(pattern(8, 8), BmpKind::k24);
  // Dropping the last byte leaves the final row of pixel data one byte short of what the header
  // implies.
  bmp.resize(bmp.size() - 1);
  EXPECT_FALSE(open_decoder(bmp)) << "truncated BMP";
  Bytes huge_bmp = bmp_of(pattern(8, 8), BmpKind::k24);
  // Bytes 22 to 25 hold the little-endian height in the BMP info header; these values make it the
  // largest positive 32-bit number.
  huge_bmp[22] = 0xFF, huge_bmp[23] = 0xFF, huge_bmp[24] = 0xFF, huge_bmp[25] = 0x7F;
  EXPECT_FALSE(open_decoder(huge_bmp)) << "BMP of 2^31 - 1 rows";
  Bytes rle_bmp = bmp_of(few_colours(8, 8), BmpKind::k8);
  // Byte 30 is the compression field, and 1 selects 8-bit run-length coding, which open_decoder
  // refuses.
  rle_bmp[30] = 1;
  EXPECT_FALSE(open_decoder(rle_bmp)) << "run-length BMP";

  // A GIF frame larger than the pixel limit on a small screen.
  Bytes gif = gif_of(few_colours(4, 4));
  const std::size_t descriptor = 13 + 3 * 256;  // after the header and the global colour table
  // The image descriptor must start with 0x2C at this offset, or the writes below would patch the
  // wrong bytes.
  ASSERT_EQ(gif[descriptor], 0x2C);
  // Descriptor bytes 5 to 8 hold the frame's width and height, both set to 65535 here, while the
  // screen size in the header stays 4 × 4.
  gif[descriptor + 5] = gif[descriptor + 6] = gif[descriptor + 7] = gif[descriptor + 8] = 0xFF;
  auto decoder = open_decoder(gif);
  ASSERT_TRUE(decoder) << "the screen is small";
  // The oversized frame is caught only when decoding, after the small screen size has already
  // passed at open time.
  EXPECT_FALSE(decoder->decode_all()) << "the frame is not";
}

// Every format, cut short and with bytes flipped: each decodes or gives nothing, never crashes
// (the sanitizer build watches the reads).
TEST(DecodeOriented, SurvivesTruncatedAndCorruptedBytes) {
  // The results are thrown away: the test passes whenever every call returns.
  const RgbaPicture picture = few_colours(24, 16);
  const Bytes block = exif_orientation_block(3);
  const Bytes inputs[] = {
      png_of(picture),
      png_kind_of(picture, PngKind::kInterlacedRgba),
      png_kind_of(picture, PngKind::kPalette),
      jpeg_of(picture, {.exif = exif_orientation_block(6)}),
      jpeg_of(picture, {.progressive = true}),
      webp_of(picture, Bytes(block.begin() + 6, block.end())),
      gif_of(picture, {.interlaced = true}),
      bmp_of(picture, BmpKind::k8),
      bmp_of(picture, BmpKind::k32Alpha),
  };
  // A fixed seed makes every run damage the same bytes, so any failure can be reproduced.
  std::mt19937 random(7);
  for (const Bytes& input : inputs) {
    // A step of 1 + size / 60 gives about 60 prefixes per input, starting with the empty one.
    for (std::size_t cut = 0; cut < input.size(); cut += 1 + input.size() / 60) {
      (void)decode_oriented(ByteView(input.data(), cut));
    }
    // XOR with a value from 1 to 255 always changes the byte it hits, though two of the four flips
    // may land on the same byte.
    for (int round = 0; round < 40; ++round) {
      Bytes damaged = input;
      for (int flips = 0; flips < 4; ++flips)
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      (void)decode_oriented(damaged);
    }
  }
}

TEST(EncodePng, WritesRgbaOfDepthEightThatDecodesToTheSamePixels) {
  const RgbaPicture picture = pattern(33, 7, true);
  auto png = encode_png(picture);
  ASSERT_TRUE(png.has_value());
  // The IHDR bit depth and colour type are bytes 24 and 25: they follow the 8 signature bytes and
  // the chunk length, type, width and height of 4 bytes each.
  ASSERT_GT(png->size(), 26u);
  EXPECT_EQ((*png)[24], 8) << "bit depth";
  EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
  // Decoding the encoded bytes must give back an equal picture, alpha included.
  EXPECT_EQ(decode_oriented(*png), picture);
  // An empty pixel view encodes to nothing.
  EXPECT_FALSE(encode_png(PixelView{}).has_value());
}

}  // namespace
}  // namespace quern::photos
