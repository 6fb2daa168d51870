// libFuzzer entry for `room_frame_one` (see room_frame.h).
#include "fuzz/room_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::fuzz::room_frame_one(std::span<const std::uint8_t>(data, size));
  return 0;
}
