// Rendering the open picture: the one-pass render must give exactly the PNG of the steps done
// one by one (decode upright, crop, turn, encode), whatever the format, orientation and
// alignment of the crop; and the pixels must agree with an independent tool, ImageMagick.
#include "apps/photos/src/render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/edits.h"
#include "apps/photos/src/png_encode.h"
#include "testing/photos/picture_fixtures.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace quern::photos {
namespace {

using namespace test;

// ImageMagick's own program; another `convert` earlier on the PATH may be something else.
constexpr const char* kMagick = "/usr/bin/convert";

// The reference the one-pass render is held to: decode with the orientation applied, apply crop
// and turns, then encode PNG. A failure at either of the first two steps gives nullopt, so
// comparing whole optionals also compares failure with failure.
std::optional<Bytes> step_by_step(ByteView bytes, const Edits& edits) {
  auto upright = decode_oriented(bytes);
  if (!upright) return std::nullopt;
  auto edited = apply_edits(*upright, edits);
  if (!edited) return std::nullopt;
  return encode_png(*edited);
}

// Every source is rendered under every crop and every number of quarter turns: 11 sources × 13
// crops × 4 turns gives 572 comparisons.
TEST(RenderPicture, GivesThePngOfTheStepsDoneOneByOne) {
  // Both sides are odd, so the fractional crops below often end on odd pixel positions.
  const RgbaPicture picture = pattern(301, 203);
  // Keeps the orientation-7 block from its seventh byte on; that remainder is what png_with_exif
  // is given for the PNG source.
  const Bytes tiff7 = [] {
    Bytes block = exif_orientation_block(7);
    return Bytes(block.begin() + 6, block.end());
  }();
  struct Source {
    const char* why;
    Bytes bytes;
  };
  const Source sources[] = {
      {"JPEG 4:2:0, orientation 6", jpeg_of(picture, {.chroma = Chroma::k420, .exif = exif_orientation_block(6)})},
      {"JPEG 4:2:2, orientation 3", jpeg_of(picture, {.chroma = Chroma::k422, .exif = exif_orientation_block(3)})},
      {"JPEG 4:4:4, orientation 8", jpeg_of(picture, {.chroma = Chroma::k444, .exif = exif_orientation_block(8)})},
      {"JPEG 4:4:0, orientation 6", jpeg_of(picture, {.chroma = Chroma::k440, .exif = exif_orientation_block(6)})},
      {"JPEG 4:1:1, orientation 1", jpeg_of(picture, {.chroma = Chroma::k411, .exif = exif_orientation_block(1)})},
      {"JPEG progressive, orientation 5", jpeg_of(picture, {.progressive = true, .exif = exif_orientation_block(5)})},
      {"JPEG grey, orientation 2", jpeg_of(picture, {.grayscale = true, .exif = exif_orientation_block(2)})},
      {"JPEG without EXIF", jpeg_of(picture)},
      {"PNG, orientation 7", png_with_exif(picture, tiff7)},
      {"WebP", webp_of(picture)},
      {"BMP", bmp_of(picture, BmpKind::k24)},
  };
  // Crops are fractions as x, y, w, h: the whole picture, an interior rectangle, the bottom-right
  // quarter, a 1% corner, and one starting at 0.99 whose width and height of 1 reach past both far
  // edges. The render must still give a picture for each.
  std::vector<Rect01> crops = {
      {0, 0, 1, 1}, {0.1, 0.2, 0.5, 0.4}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 0.01, 0.01}, {0.99, 0.99, 1, 1}};
  // A fixed seed keeps the eight random crops the same on every run, so a crop named in a failure
  // can be reproduced.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  // Each coordinate is drawn from [0, 1), so x + w or y + h often exceeds 1 and these crops also
  // run past the edges.
  for (int i = 0; i < 8; ++i) crops.push_back({unit(random), unit(random), unit(random), unit(random)});
  for (const Source& source : sources) {
    for (const Rect01& crop : crops) {
      // Zero to three quarter turns; turns is printed through int{} because streaming a uint8_t
      // would print it as a character.
      for (std::uint8_t turns = 0; turns < 4; ++turns) {
        const Edits edits{crop, turns};
        auto got = render_picture_bytes(source.bytes, edits);
        ASSERT_TRUE(got.has_value()) << source.why;
        // Comparing the optionals compares the encoded bytes, so the one-pass path must reproduce
        // the encoder's exact output, not only the same pixels.
        ASSERT_EQ(got, step_by_step(source.bytes, edits))
            << source.why << ", crop (" << crop.x << ", " << crop.y << ", " << crop.w << ", " << crop.h << "), turns "
            << int{turns};
      }
    }
  }
}

// render_picture reads the picture from the OpenImage's path; a file that is absent and a file
// whose bytes do not decode must give different failures.
TEST(RenderPicture, TellsMissingBytesFromBytesThatDoNotDecode) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  write_bytes(dir.file("photo.png"), png_of(pattern(8, 6)));
  write_bytes(dir.file("not-a-picture.png"), Bytes{'h', 'e', 'l', 'l', 'o'});
  auto image = [&](const std::string& name) { return OpenImage{dir.file(name), name, 8, 6, std::nullopt}; };

  // One quarter turn with a default-constructed crop; the 8 × 6 picture coming back as 6 × 8 shows
  // the turn swaps the sides and the crop keeps all of it.
  auto rendered = render_picture(image("photo.png"), {{}, 1}, store);
  ASSERT_TRUE(rendered.has_value());
  auto back = decode_oriented(*rendered);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 6u);
  EXPECT_EQ(back->height, 8u);

  // No file by this name was written.
  EXPECT_EQ(render_picture(image("missing.png"), {}, store), std::unexpected(RenderFailure::kNoPictureBytes));
  // Five bytes of text under a .png name: present, but not a picture.
  EXPECT_EQ(render_picture(image("not-a-picture.png"), {}, store), std::unexpected(RenderFailure::kNotRendered));
}

// The rendered pixels against ImageMagick doing the same: orient, crop, turn.
TEST(RenderPicture, AgreesWithImageMagickPixelByPixel) {
  // Skipped rather than failed where the binary is absent, since the comparison needs ImageMagick
  // itself.
  if (!std::filesystem::exists(kMagick)) {
    GTEST_SKIP() << "ImageMagick is not installed (" << kMagick << "); scripts/install-deps.sh installs it";
  }
  quern::test::TempDir dir;
  // The alpha case's picture, written to disk so ImageMagick can read the same file.
  const RgbaPicture with_alpha = pattern(97, 61, true);
  write_bytes(dir.file("pattern.png"), png_of(with_alpha));
  struct Case {
    const char* why;
    std::string path;
    Edits edits;
    const char* crop;  // the same crop in ImageMagick's terms, on the upright picture
    const char* turn;
  };
  // The crop strings are the fractions scaled by the upright size. For the 1800 × 1200 landscape,
  // 0.1, 0.2, 0.5, 0.4 give 900x480+180+240. For the 97 × 61 PNG, 0.2 × 97 = 19.4 and 0.1 × 61 =
  // 6.1 round to +19+6, and 0.6 × 97 = 58.2 and 0.7 × 61 = 42.7 round to 58x43.
  const Case cases[] = {
      {"orientation 6, crop, one turn",
       test_data_path("exif-orientation/Landscape_6.jpg"),
       {{0.1, 0.2, 0.5, 0.4}, 1},
       "900x480+180+240",
       "90"},
      {"orientation 3, middle, three turns",
       test_data_path("exif-orientation/Landscape_3.jpg"),
       {{0.25, 0.25, 0.5, 0.5}, 3},
       "900x600+450+300",
       "270"},
      {"orientation 7, whole, half turn",
       test_data_path("exif-orientation/Landscape_7.jpg"),
       {{}, 2},
       "1800x1200+0+0",
       "180"},
      {"PNG with alpha, rounded crop, half turn",
       dir.file("pattern.png"),
       {{0.2, 0.1, 0.6, 0.7}, 2},
       "58x43+19+6",
       "180"},
  };
  for (const Case& c : cases) {
    auto ours = render_picture_bytes(read_bytes(c.path), c.edits);
    ASSERT_TRUE(ours.has_value()) << c.why;
    auto ours_pixels = decode_oriented(*ours);
    ASSERT_TRUE(ours_pixels.has_value()) << c.why;

    // ImageMagick orients, crops and rotates in degrees, writing raw 8-bit RGBA to standard
    // output. Each +repage drops the page offset left by the step before, so the next step acts on
    // the image itself. The islow method fixes which JPEG decode it uses, and the check below
    // allows no difference at all.
    const auto magick =
        quern::test::run_process({kMagick, "-define", "jpeg:dct-method=islow", c.path, "-auto-orient", "+repage",
                                  "-crop", c.crop, "+repage", "-rotate", c.turn, "-depth", "8", "rgba:-"});
    ASSERT_EQ(magick.status, 0) << c.why << ": " << magick.err;
    // Raw RGBA has four bytes per pixel and no header, so equal lengths mean equal pixel counts.
    ASSERT_EQ(magick.out.size(), ours_pixels->pixels.size()) << c.why;
    // Our width and height are borrowed because the raw stream carries none.
    RgbaPicture theirs{ours_pixels->width, ours_pixels->height, Bytes(magick.out.begin(), magick.out.end())};
    // Zero means every channel of every pixel is equal.
    EXPECT_EQ(max_difference(*ours_pixels, theirs), 0) << c.why;
  }
}

}  // namespace
}  // namespace quern::photos
