// tune_allocator takes effect: a block of a few megabytes comes from the heap, not from a
// mapping of its own that is faulted in afresh every time.
#include "runtime/util/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quern {
namespace {

TEST(Allocator, LargeBlocksComeFromTheHeapOnceTuned) {
#if defined(__GLIBC__)
  tune_allocator();
  const std::size_t mappings = mallinfo2().hblks;
  void* block = std::malloc(std::size_t{8} << 20);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mallinfo2().hblks, mappings);
  std::free(block);
#else
  GTEST_SKIP() << "the settings are glibc's";
#endif
}

}  // namespace
}  // namespace quern
