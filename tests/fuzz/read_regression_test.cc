// The read-path fuzz targets over their seeds and over every input they once failed on
// (tests/data/fuzz-regressions/{document,frame,json}), with the targets' own checks: a failure
// aborts the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/document_read.h"
#include "fuzz/outside_json.h"
#include "fuzz/room_frame.h"
#include "testing/process.h"

namespace quern::fuzz {
namespace {

using Target = void (*)(std::span<const std::uint8_t>);

std::size_t replay(Target target, const std::vector<std::vector<std::uint8_t>>& seeds, const std::string& kept) {
  for (const auto& seed : seeds) target(seed);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(quern::test::test_data("fuzz-regressions/" + kept))) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target(data);
    ++files;
  }
  return files;
}

TEST(FuzzReadRegressions, DocumentsThroughEveryReader) {
  EXPECT_GE(replay(document_read_one, document_read_seeds(), "document"), 1u);
}

TEST(FuzzReadRegressions, RoomFrames) { EXPECT_GE(replay(room_frame_one, room_frame_seeds(), "frame"), 1u); }

TEST(FuzzReadRegressions, JsonFromOutside) { EXPECT_GE(replay(outside_json_one, outside_json_seeds(), "json"), 1u); }

}  // namespace
}  // namespace quern::fuzz
