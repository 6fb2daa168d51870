// libFuzzer entry for `document_read_one` (see document_read.h).
#include "fuzz/document_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quern::fuzz::document_read_one(std::span<const std::uint8_t>(data, size));
  return 0;
}
