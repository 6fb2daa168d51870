// libFuzzer entry for `outside_json_one` (see outside_json.h).
#include "fuzz/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::fuzz::outside_json_one(std::span<const std::uint8_t>(data, size));
  return 0;
}
