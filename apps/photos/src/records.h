// Stand-in: only the three records the pixel code reads, until the photos document model's own
// records.h (which defines these and the rest of the records) replaces this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quern::photos {

struct OpenImage {
  std::string path;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> content;
};

struct Rect01 {
  double x = 0, y = 0, w = 1, h = 1;
};

struct Edits {
  Rect01 crop;
  std::uint8_t rotate_quarters = 0;
};

}  // namespace quern::photos
