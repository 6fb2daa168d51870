// The edits on pixels: crop first, then quarter turns clockwise. The single pass of
// `apply_edits` is checked against the steps written out one at a time, and the cases people
// notice (which pixel ends up where) are spelled out.
#include "apps/photos/src/edits.h"

#include <gtest/gtest.h>

#include <cmath>

#include "apps/photos/src/geometry.h"
#include "apps/photos/src/pixel_map.h"
#include "testing/photos/picture_fixtures.h"

namespace quern::photos {
namespace {

using test::pattern;
using test::pixel;

using test::kNaN;

// The crop as its rounding rules state it, pixel by pixel.
RgbaPicture crop_step(const RgbaPicture& in, const Rect01& crop) {
  if (is_full_frame(crop)) return in;
  const Rect01 r = normalize_rect(crop);
  // `bound` sends NaN and anything below `lo` to `lo`, because `!(v >= lo)` is true for NaN, and
  // caps values at the largest 32-bit count so the cast that follows is defined; a NaN corner
  // therefore starts at pixel 0.
  auto bound = [](double v, double lo) { return !(v >= lo) ? lo : std::min(v, 4294967295.0); };
  // The left edge is floored and kept at most width − 1, so at least one column always remains:
  // width 10 and x 0.95 give floor(9.5) = 9.
  const auto x0 =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(bound(std::floor(in.width * r.x), 0)), in.width - 1);
  const auto y0 =
      std::min<std::uint32_t>(static_cast<std::uint32_t>(bound(std::floor(in.height * r.y), 0)), in.height - 1);
  // Sizes are rounded rather than floored, with std::round taking halves away from zero; the
  // normalised width already stops at the picture's right edge.
  auto cw = static_cast<std::uint32_t>(bound(std::round(in.width * r.w), 0));
  auto ch = static_cast<std::uint32_t>(bound(std::round(in.height * r.h), 0));
  // Clamping to at least 1 and at most what lies right of x0 keeps an empty or NaN-sized crop to
  // one pixel and keeps the copy inside the source; after x0 = 9 on width 10, cw ends at 1.
  cw = std::clamp<std::uint32_t>(cw, 1, in.width - x0);
  ch = std::clamp<std::uint32_t>(ch, 1, in.height - y0);
  RgbaPicture out = RgbaPicture::blank(cw, ch);
  for (std::uint32_t y = 0; y < ch; ++y)
    for (std::uint32_t x = 0; x < cw; ++x)
      for (int c = 0; c < 4; ++c) out.row(y)[x * 4 + c] = in.row(y0 + y)[(x0 + x) * 4 + c];
  return out;
}

// One clockwise quarter turn: pixel (x, y) of the H × W result is source pixel (y, H − 1 − x).
RgbaPicture turn_step(const RgbaPicture& in) {
  // The result swaps the axes: a W × H source gives an H × W picture.
  RgbaPicture out = RgbaPicture::blank(in.height, in.width);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) out.row(y)[x * 4 + c] = in.row(in.height - 1 - x)[y * 4 + c];
  return out;
}

RgbaPicture edits_step_by_step(const RgbaPicture& in, const Edits& edits) {
  RgbaPicture out = crop_step(in, edits.crop);
  // Turns are taken modulo 4, so 5 turns run the step once.
  for (int i = 0; i < edits.rotate_quarters % 4; ++i) out = turn_step(out);
  return out;
}

TEST(ApplyEdits, MatchesCroppingThenTurningOneStepAtATime) {
  const RgbaPicture source = pattern(37, 23, true);
  // The crops cover the full frame, a corner past the edge, NaN sizes and corners, out-of-range
  // values and a sliver at the right edge.
  const Rect01 crops[] = {{0, 0, 1, 1},          {0.1, 0.2, 0.5, 0.6}, {0.95, 0.95, 0.5, 0.5},
                          {0, 0, 0.5, 0.5},      {0.5, 0, 0.5, 1},     {0.3, 0.3, kNaN, 0.2},
                          {kNaN, 0.1, 0.4, 0.4}, {-1, -1, 3, 3},       {0.999, 0, 0.001, 1}};
  for (const Rect01& crop : crops) {
    // Nine turn counts pass each residue modulo 4 at least twice, checking that `apply_edits` also
    // reduces the count.
    for (std::uint8_t turns = 0; turns < 9; ++turns) {
      const Edits edits{crop, turns};
      auto got = apply_edits(source, edits);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, edits_step_by_step(source, edits))
          << "crop (" << crop.x << ", " << crop.y << ", " << crop.w << ", " << crop.h << ") turns " << int{turns};
    }
  }
}

TEST(ApplyEdits, PutsThePixelsPeopleExpectWhereTheyExpectThem) {
  const RgbaPicture ten = pattern(10, 10);
  // On 10 × 10 the crop starts at floor(9.5) = 9, and normalising leaves a width of 0.05, which
  // rounds to at most 1 pixel and is raised to 1 if lower.
  auto corner = apply_edits(ten, {{0.95, 0.95, 0.5, 0.5}, 0});
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->width, 1u);
  EXPECT_EQ(corner->height, 1u);
  EXPECT_EQ(pixel(*corner, 0, 0), pixel(ten, 9, 9)) << "a crop past the corner keeps the bottom-right pixel";

  const RgbaPicture wide = pattern(4, 2);
  // An empty crop is the full frame, so only the half turn acts and the 4 × 2 shape is kept.
  auto half_turn = apply_edits(wide, {{}, 2});
  ASSERT_TRUE(half_turn);
  EXPECT_EQ(half_turn->width, 4u);
  EXPECT_EQ(half_turn->height, 2u);
  EXPECT_EQ(pixel(*half_turn, 0, 0), pixel(wide, 3, 1)) << "a half turn is upside down";
  EXPECT_EQ(pixel(*half_turn, 3, 1), pixel(wide, 0, 0));
  EXPECT_EQ(apply_edits(wide, {{}, 5}), apply_edits(wide, {{}, 1})) << "turns are counted modulo 4";

  auto quarter = apply_edits(wide, {{}, 1});
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->width, 2u);
  EXPECT_EQ(quarter->height, 4u);
  EXPECT_EQ(pixel(*quarter, 0, 0), pixel(wide, 0, 1)) << "turned clockwise: the bottom-left comes to the top-left";
  EXPECT_EQ(pixel(*quarter, 1, 0), pixel(wide, 0, 0));

  // The right half starts at column 2 and is 2 × 2; turned once, its top-left is its bottom-left,
  // source (2, 1).
  auto crop_then_turn = apply_edits(wide, {{0.5, 0, 0.5, 1}, 1});
  ASSERT_TRUE(crop_then_turn);
  EXPECT_EQ(pixel(*crop_then_turn, 0, 0), pixel(wide, 2, 1)) << "the crop is in the source's coordinates";
}

TEST(ApplyEdits, RefusesAPictureWhoseBufferDoesNotMatchItsSize) {
  RgbaPicture broken = pattern(4, 4);
  // One byte short of 4 × 4 × 4, the buffer no longer matches the stated size.
  broken.pixels.pop_back();
  EXPECT_FALSE(apply_edits(broken, {}).has_value());
  // A default picture is refused as well.
  EXPECT_FALSE(apply_edits(RgbaPicture{}, {}).has_value());
}

TEST(Remap, RefusesMapsThatReachOutsideTheSource) {
  const RgbaPicture source = pattern(4, 3);
  const PixelView view = PixelView::of(source);
  // This map yields a 3 × 4 result from the 4 × 3 source, so only that target size stays inside.
  EXPECT_TRUE(remap(view, orientation_map(6, 4, 3), 3, 4).has_value());
  EXPECT_FALSE(remap(view, orientation_map(6, 4, 3), 4, 3).has_value()) << "the axes are swapped";
  // Shifting by one column makes the last column read past the source's width.
  EXPECT_FALSE(remap(view, translation(1, 0), 4, 3).has_value());
  EXPECT_FALSE(remap(view, PixelMap{2, 0, 0, 0, 1, 0}, 2, 3).has_value()) << "a scale is no whole-pixel move";
}

}  // namespace
}  // namespace quern::photos
