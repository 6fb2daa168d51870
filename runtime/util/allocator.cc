#include "runtime/util/allocator.h"

// Any C library header defines __GLIBC__ when the library is glibc; without one, the test below
// would never see it.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quern {

void tune_allocator() {
#if defined(__GLIBC__)
  static const bool done = [] {
    // Serve blocks up to 64 MiB from the heap instead of fresh mappings, and keep up to 128 MiB
    // of freed memory at the top of the heap for the next read instead of trimming it at once.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    return true;
  }();
  (void)done;
#endif
}

}  // namespace quern
