#include "runtime/crdt/chunked_vec.h"
#include "runtime/crdt/inline_vec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quern::crdt::detail {
namespace {

using Vec = InlineVec<std::string, 1>;

std::vector<std::string> items(const Vec& v) { return {v.begin(), v.end()}; }

// Strings long enough to live on the heap, so a lost or doubled move shows up under the
// sanitizers as a leak or a double free.
std::string s(char c) { return std::string(40, c); }

TEST(InlineVec, GrowsPastItsInlineRoomAndKeepsOrderThroughInsertsAndErases) {
  Vec v;
  v.push_back(s('b'));
  EXPECT_EQ(items(v), std::vector<std::string>{s('b')});
  v.insert(v.begin(), s('a'));  // moves to the heap
  v.insert(v.end(), s('d'));
  v.insert(v.begin() + 2, s('c'));
  EXPECT_EQ(items(v), (std::vector<std::string>{s('a'), s('b'), s('c'), s('d')}));
  v.erase_if([](const std::string& x) { return x == s('b') || x == s('d'); });
  EXPECT_EQ(items(v), (std::vector<std::string>{s('a'), s('c')}));
  v.pop_back();
  EXPECT_EQ(items(v), std::vector<std::string>{s('a')});
  v.clear();
  EXPECT_TRUE(v.empty());
}

TEST(InlineVec, CopiesAndMovesInlineAndHeapContents) {
  for (std::size_t n : {0u, 1u, 5u}) {
    Vec v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(s(static_cast<char>('a' + i)));
    const std::vector<std::string> want = items(v);
    Vec copy = v;
    EXPECT_EQ(items(copy), want) << n;
    Vec moved = std::move(copy);
    EXPECT_EQ(items(moved), want) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    Vec assigned;
    assigned.push_back(s('z'));
    assigned = moved;
    EXPECT_EQ(items(assigned), want) << n;
    Vec target;
    for (int i = 0; i < 3; ++i) target.push_back(s('y'));
    target = std::move(moved);
    EXPECT_EQ(items(target), want) << n;
    std::vector<Vec> many(3, v);  // vectors of them move their elements when they grow
    many.emplace_back(v);
    for (const Vec& m : many) EXPECT_EQ(items(m), want) << n;
  }
}

using Chunks = ChunkedVec<std::string, 4>;

std::vector<std::string> items(const Chunks& v) { return {v.begin(), v.end()}; }

TEST(ChunkedVec, AppendsAcrossChunksWithoutMovingWhatIsThereAndReusesClearedSlots) {
  Chunks v;
  std::string& first = v.emplace_back();
  first = s('a');
  for (char c = 'b'; c <= 'j'; ++c) v.push_back(s(c));  // three chunks of four
  EXPECT_EQ(&first, &v[0]);                              // appending moved nothing
  EXPECT_EQ(v.size(), 10u);
  EXPECT_EQ(v.back(), s('j'));
  v.pop_back();
  EXPECT_EQ(v.back(), s('i'));
  EXPECT_TRUE(v.emplace_back().empty());  // a popped slot comes back empty
  v.clear();
  EXPECT_TRUE(v.empty());
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(v.emplace_back().empty()) << i;
  v[2] = s('x');
  const Chunks copy = v;
  EXPECT_EQ(items(copy), items(v));
  Chunks moved = std::move(v);
  EXPECT_EQ(items(moved), items(copy));
  EXPECT_TRUE(v.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  std::swap(moved, v);
  EXPECT_EQ(items(v), items(copy));
}

}  // namespace
}  // namespace quern::crdt::detail
