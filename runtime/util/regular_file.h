// Reading the whole of a file that someone else may have named: a path from a document, a
// peer's record or a shared directory. Only a regular file is read; a FIFO, a device, a socket
// or a directory is refused without reading from it (and, unless it changes under us, without
// opening it). The open is non-blocking, so a FIFO with no writer cannot stall the caller's
// thread, and the size is checked on the opened descriptor before anything is allocated.
// At most `max_bytes + 1` bytes are ever read, so a file that grows while it is read is caught
// too. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "runtime/util/error.h"

namespace quern {

// The file's bytes, or an error when it cannot be opened or read, is not a regular file, or
// holds more than `max_bytes` bytes.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path,
                                                                  std::size_t max_bytes);

}  // namespace quern
