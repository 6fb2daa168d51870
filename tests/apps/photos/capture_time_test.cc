// The canonical capture time: which texts are accepted and what they become.
#include "apps/photos/src/capture_time.h"

#include <gtest/gtest.h>

namespace quern::photos {
namespace {

// Each text maps to its canonical form or to nullopt. In the EXIF form, the date's colons become
// dashes and the space becomes T. Both +00:00 and -00:00 become Z. A fraction of one to nine
// digits is kept. Hours need minutes. Leap days pass in 2024 and 2000 (divisible by 400) but fail
// in 2021 and in 1900, a century year not divisible by 400.
TEST(CaptureTime, CanonicalFormsAndRejections) {
  struct Case {
    std::string why, text;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"EXIF form", "2021:07:04 18:30:00", "2021-07-04T18:30:00"},
      {"zero offset becomes Z", "2021-07-04T18:30:00+00:00", "2021-07-04T18:30:00Z"},
      {"negative zero offset too", "2021-07-04T18:30:00-00:00", "2021-07-04T18:30:00Z"},
      {"fraction and offset kept", "2021-07-04T18:30:00.250+02:00", "2021-07-04T18:30:00.250+02:00"},
      {"minutes only", "2021-07-04T18:30", "2021-07-04T18:30"},
      {"Z kept", "2021-07-04T18:30Z", "2021-07-04T18:30Z"},
      {"date alone", "2021-07-04", "2021-07-04"},
      {"EXIF date alone", "2021:07:04", "2021-07-04"},
      {"leap day of a leap year", "2024-02-29", "2024-02-29"},
      {"leap day of a century divisible by 400", "2000-02-29T00:00", "2000-02-29T00:00"},
      {"nine fraction digits", "2021-07-04T18:30:00.123456789", "2021-07-04T18:30:00.123456789"},
      {"leap day of a common year", "2021-02-29", std::nullopt},
      {"leap day of a century year", "1900-02-29", std::nullopt},
      {"hour 24", "2021-07-04T24:00", std::nullopt},
      {"minute 60", "2021-07-04T18:60", std::nullopt},
      {"second 60", "2021-07-04T18:30:60", std::nullopt},
      {"day 31 of April", "2021-04-31", std::nullopt},
      {"month 13", "2021-13-01", std::nullopt},
      {"day 0", "2021-01-00", std::nullopt},
      {"no T", "2021-07-04X18:30", std::nullopt},
      {"hours alone", "2021-07-04T18", std::nullopt},
      {"ten fraction digits", "2021-07-04T18:30:00.1234567890", std::nullopt},
      {"empty fraction", "2021-07-04T18:30:00.", std::nullopt},
      {"offset hour 24", "2021-07-04T18:30:00+24:00", std::nullopt},
      {"offset minute 60", "2021-07-04T18:30:00+01:60", std::nullopt},
      {"lower-case z", "2021-07-04T18:30:00z", std::nullopt},
      {"not ASCII", "2021-07-04T18:30:00\xc2\xa0", std::nullopt},
      {"control character", "2021-07-04\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"over 128 characters", "2021-07-04T18:30:00" + std::string(120, '0'), std::nullopt},
      {"signs in the date", "+021-07-04", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_capture_time(c.text), c.want) << c.why;
  // Only text already in canonical form passes. The +00:00 offset and the EXIF date are accepted
  // by canonical_capture_time above, but they are rewritten, so they are not canonical themselves.
  EXPECT_TRUE(is_canonical_capture_time("2021-07-04T18:30:00Z"));
  EXPECT_FALSE(is_canonical_capture_time("2021-07-04T18:30:00+00:00"));
  EXPECT_FALSE(is_canonical_capture_time("2021:07:04"));
}

}  // namespace
}  // namespace quern::photos
