// The rectangle arithmetic of the viewer edits: each helper as a table of what must hold,
// including the clamping of values a peer's document may hold (out of range, infinite, NaN).
#include "apps/photos/src/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/photos/picture_fixtures.h"

namespace quern::photos {
namespace {

using test::kInf;
using test::kNaN;

// Equal, with NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) < 1e-12; }
::testing::AssertionResult same_rect(const Rect01& got, const Rect01& want) {
  // NaN is equal to NaN here, and a 1e-12 tolerance absorbs the rounding of sums such as 0.1 +
  // 0.3.
  if (same(got.x, want.x) && same(got.y, want.y) && same(got.w, want.w) && same(got.h, want.h)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got (" << got.x << ", " << got.y << ", " << got.w << ", " << got.h
                                       << "), want (" << want.x << ", " << want.y << ", " << want.w << ", " << want.h
                                       << ")";
}

TEST(NormalizeRect, ClampsTheCornerAndKeepsTheSizeInsideThePicture) {
  struct Case {
    const char* why;
    Rect01 in, want;
  };
  for (const Case& c : {
           Case{"inside stays", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
           Case{"corner clamped to 0…1", {-0.5, 1.5, 0.2, 0.2}, {0, 1, 0.2, 0}},
           Case{"size lowered to what remains", {0.75, 0.5, 1, 0.9}, {0.75, 0.5, 0.25, 0.5}},
           Case{"negative size raised to 0", {0.2, 0.2, -1, -0.1}, {0.2, 0.2, 0, 0}},
           Case{"NaN width and height become 0", {0.2, 0.2, kNaN, kNaN}, {0.2, 0.2, 0, 0}},
           Case{"NaN corner stays NaN and lowers nothing", {kNaN, kNaN, 0.5, 3}, {kNaN, kNaN, 0.5, 3}},
           Case{"infinities clamp", {-kInf, kInf, kInf, kInf}, {0, 1, 1, 0}},
       }) {
    EXPECT_TRUE(same_rect(normalize_rect(c.in), c.want)) << c.why;
  }
}

TEST(ComposeRect, PlacesTheInnerRectangleInsideTheOuter) {
  struct Case {
    const char* why;
    Rect01 outer, inner, want;
  };
  for (const Case& c : {
           Case{"full outer is the inner", {0, 0, 1, 1}, {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 0.4}},
           Case{"full inner is the outer", {0.1, 0.2, 0.3, 0.4}, {0, 0, 1, 1}, {0.1, 0.2, 0.3, 0.4}},
           Case{"scaled and moved", {0.5, 0.5, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0.75, 0.5, 0.25, 0.25}},
           Case{"both normalised first", {0.5, 0.5, 2, 2}, {-1, 0, 2, 1}, {0.5, 0.5, 0.5, 0.5}},
       }) {
    EXPECT_TRUE(same_rect(compose_rect(c.outer, c.inner), c.want)) << c.why;
  }
}

TEST(ViewRegionToSource, UndoesTheQuarterTurnsOfTheView) {
  struct Case {
    const char* why;
    Rect01 region;
    std::uint32_t turns;
    Rect01 want;
  };
  for (const Case& c : {
           Case{"no turn", {0.1, 0.2, 0.3, 0.4}, 0, {0.1, 0.2, 0.3, 0.4}},
           Case{"left half of a view turned once is the bottom half", {0, 0, 0.5, 1}, 1, {0, 0.5, 1, 0.5}},
           Case{"one turn", {0.1, 0.2, 0.3, 0.4}, 1, {0.2, 0.6, 0.4, 0.3}},
           Case{"half turn", {0.1, 0.2, 0.3, 0.4}, 2, {0.6, 0.4, 0.3, 0.4}},
           Case{"three turns", {0.1, 0.2, 0.3, 0.4}, 3, {0.4, 0.1, 0.4, 0.3}},
           Case{"five turns are one", {0.1, 0.2, 0.3, 0.4}, 5, {0.2, 0.6, 0.4, 0.3}},
           Case{"region normalised first", {-0.5, 0, 0.5, 2}, 1, {0, 0.5, 1, 0.5}},
       }) {
    EXPECT_TRUE(same_rect(view_region_to_source(c.region, c.turns), c.want)) << c.why;
  }
}

TEST(DisplayedSize, IsTheRoundedCropTurnedWithTheView) {
  struct Case {
    const char* why;
    std::uint32_t width, height;
    Edits edits;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  for (const Case& c : {
           Case{"no edits", 4000, 3000, {}, {4000, 3000}},
           Case{"quarter crop turned once", 4000, 3000, {{0, 0, 0.5, 0.5}, 1}, {1500, 2000}},
           Case{"half turn keeps the axes", 4000, 3000, {{0, 0, 0.5, 0.5}, 2}, {2000, 1500}},
           Case{"half a pixel rounds away from zero", 3, 5, {{0, 0, 0.5, 0.5}, 0}, {2, 3}},
           Case{"an empty crop is one pixel", 100, 100, {{0.5, 0.5, 0, kNaN}, 0}, {1, 1}},
           Case{"an unknown size is one pixel", 0, 0, {}, {1, 1}},
           Case{"largest size", 4294967295u, 4294967295u, {}, {4294967295u, 4294967295u}},
       }) {
    EXPECT_EQ(displayed_size(OpenImage{"", "", c.width, c.height, std::nullopt}, c.edits), c.want) << c.why;
  }
}

TEST(CropPixels, KeepsAtLeastOnePixelAndNeverReachesOutside) {
  struct Case {
    const char* why;
    std::uint32_t width, height;
    Rect01 crop;
    PixelRect want;
  };
  for (const Case& c : {
           Case{"full frame", 10, 10, {0, 0, 1, 1}, {0, 0, 10, 10}},
           Case{"nearly the full frame is the full frame", 2000000, 10, {0.0000009, 0, 1, 1}, {0, 0, 2000000, 10}},
           Case{"just past the tolerance crops", 2000000, 10, {0.0000011, 0, 1, 1}, {2, 0, 1999998, 10}},
           Case{"corner past the edge keeps the last pixel", 10, 10, {0.95, 0.95, 0.5, 0.5}, {9, 9, 1, 1}},
           Case{"1.5 pixels round to 2", 3, 3, {0, 0, 0.5, 0.5}, {0, 0, 2, 2}},
           Case{"left edge floored", 10, 10, {0.19, 0.31, 0.5, 0.5}, {1, 3, 5, 5}},
           Case{"NaN width keeps one column", 10, 10, {0.2, 0, kNaN, 1}, {2, 0, 1, 10}},
           Case{"NaN corner starts at 0", 10, 10, {kNaN, kNaN, 0.3, 0.3}, {0, 0, 3, 3}},
           Case{"empty crop keeps one pixel", 10, 10, {0.5, 0.5, 0, 0}, {5, 5, 1, 1}},
           Case{"huge picture", 4294967295u, 1, {0.5, 0, 0.5, 1}, {2147483647u, 0, 2147483648u, 1}},
       }) {
    EXPECT_EQ(crop_pixels(c.width, c.height, c.crop), c.want) << c.why;
  }
}

}  // namespace
}  // namespace quern::photos
