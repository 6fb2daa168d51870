// Process-wide settings of the C library's allocator for the programs of this repository. The
// agent reads whole views of large documents, and surveys their actions, many times a minute:
// each read allocates and frees megabytes in blocks the allocator would otherwise hand back to
// the system (and fault in again) every time. Call once, early in main, before other threads
// start; calling it again does nothing.
#pragma once

namespace quern {

void tune_allocator();

}  // namespace quern
