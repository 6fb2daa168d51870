// The bounded channel's wait for emptiness, which closing the collaboration client relies on to
// give queued commands their time to go out: it ends when the channel empties, and at once when
// the channel is closed (nothing leaves it then), not only at its timeout.
#include "runtime/collab/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quern::collab {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, WaitingUntilEmptyEndsWhenTheItemsLeaveOrTheChannelCloses) {
  struct Case {
    const char* name;
    bool consume;  // a consumer takes the item; otherwise the channel is closed with it inside
    bool emptied;
  };
  for (const Case c : {Case{"a consumer takes the item", true, true},
                       Case{"the channel is closed with the item inside", false, false}}) {
    BoundedChannel<int> channel(4, 1024);
    int item = 1;
    ASSERT_TRUE(channel.try_push(item));
    std::thread other([&] {
      std::this_thread::sleep_for(50ms);
      if (c.consume) {
        (void)channel.pop_for_work();
        channel.done();
      } else {
        channel.close();
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel.wait_until_empty(60s), c.emptied) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name << ": it did not wait for its timeout";
    other.join();
  }
}

}  // namespace
}  // namespace quern::collab
