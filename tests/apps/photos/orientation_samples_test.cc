// The EXIF orientation samples of tests/data/exif-orientation: one photograph stored with each
// orientation (and with none), so each must decode to the same upright picture.
#include <gtest/gtest.h>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/exif_orientation.h"
#include "testing/photos/picture_fixtures.h"

namespace quern::photos {
namespace {

using namespace test;

TEST(OrientationSamples, EachDecodesUprightAndLikeTheUnturnedOne) {
  auto upright = decode_oriented(read_bytes(test_data_path("exif-orientation/Landscape_1.jpg")));
  ASSERT_TRUE(upright.has_value());
  ASSERT_EQ(upright->width, 1800u);
  ASSERT_EQ(upright->height, 1200u);
  for (int n = 0; n <= 8; ++n) {
    const std::string name = "exif-orientation/Landscape_" + std::to_string(n) + ".jpg";
    const Bytes bytes = read_bytes(test_data_path(name));
    ASSERT_FALSE(bytes.empty()) << name;
    EXPECT_EQ(exif_orientation(bytes), n == 0 ? std::nullopt : std::optional<int>(n)) << name;
    auto got = decode_oriented(bytes);
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(got->width, 1800u) << name;
    EXPECT_EQ(got->height, 1200u) << name;
    // Each sample was compressed on its own: the same picture, within JPEG noise. A picture
    // turned or mirrored the wrong way differs by far more.
    EXPECT_LT(mean_difference(*got, *upright), 4.0) << name;
  }
}

}  // namespace
}  // namespace quern::photos
