#include "runtime/crdt/chunked_vec.h"
#include "runtime/crdt/inline_vec.h"
#include "runtime/crdt/map_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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
  EXPECT_EQ(&first, &v[0]);                             // appending moved nothing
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

using Store = BasicMapStore<std::string>;
using Model = std::map<std::string, std::string>;

// Every key in order with its register, and every look-up, as the model has them.
void expect_same(const Store& store, const Model& model, const std::vector<std::string>& absent,
                 const std::string& why) {
  Model seen;
  std::string previous;
  bool first = true;
  store.for_each([&](std::string_view k, const std::string& reg) {
    EXPECT_TRUE(first || previous < k) << why << ": out of order at " << k;
    previous = k;
    first = false;
    seen.emplace(k, reg);
  });
  EXPECT_EQ(seen, model) << why;
  EXPECT_EQ(store.size(), model.size()) << why;
  for (const auto& [k, reg] : model) {
    const std::string* found = store.find(k);
    ASSERT_NE(found, nullptr) << why << ": " << k;
    EXPECT_EQ(*found, reg) << why;
  }
  for (const std::string& k : absent) {
    if (model.contains(k)) continue;
    EXPECT_EQ(store.find(k), nullptr) << why << ": " << k;
  }
}

// Keys short enough to sit inside a string and long ones on the heap, so that keys moved
// between blocks and compacted show up wrong (or under the sanitizers) if a byte is lost.
std::string key(std::uint32_t i) {
  std::string k = std::to_string(i * 7919u % 100003u);
  return i % 3 == 0 ? "photos.photo:" + std::string(40, static_cast<char>('a' + i % 26)) + k : k;
}

// The store against an ordered map through the orders that shape its blocks: keys written in
// ascending order (a block left full, the next started), descending (every insert at a block's
// front), scattered; then erases that empty whole blocks, thin them until neighbours join and
// leave key bytes to compact, and keys written again where others were erased.
TEST(MapStore, KeepsEveryKeyInOrderThroughSplitsJoinsAndCompactions) {
  constexpr std::uint32_t kKeys = 2000;
  struct Order {
    const char* why;
    std::uint32_t (*at)(std::uint32_t);
  };
  const Order orders[] = {
      {"ascending", [](std::uint32_t i) { return i; }},
      {"descending", [](std::uint32_t i) { return kKeys - 1 - i; }},
      {"scattered", [](std::uint32_t i) { return i * 1237u % kKeys; }},
  };
  for (const Order& order : orders) {
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < kKeys; ++i) keys.push_back(key(order.at(i)));
    if (std::string(order.why) == "ascending") std::sort(keys.begin(), keys.end());
    if (std::string(order.why) == "descending") std::sort(keys.rbegin(), keys.rend());
    Store store;
    Model model;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      store.get_or_add(keys[i]) = "v" + std::to_string(i) + std::string(30, 'x');
      model[keys[i]] = "v" + std::to_string(i) + std::string(30, 'x');
      if (i == Store::kSmall - 1 || i == Store::kSmall) expect_same(store, model, keys, order.why);
    }
    store.get_or_add(keys[7]) += "!";  // an existing key is not added again
    model[keys[7]] += "!";
    expect_same(store, model, {"", "~", "photos.photo:"}, std::string(order.why) + ", written");

    // Erase a run of sorted keys (whole blocks), then three keys in four (thinned blocks).
    std::vector<std::string> sorted(keys);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 200; i < 600; ++i) {
      store.erase(sorted[i]);
      model.erase(sorted[i]);
    }
    for (std::size_t i = 0; i < sorted.size(); ++i)
      if (i % 4 != 0) {
        store.erase(sorted[i]);
        model.erase(sorted[i]);
      }
    store.erase("absent");
    expect_same(store, model, keys, std::string(order.why) + ", erased");

    for (std::size_t i = 0; i < sorted.size(); i += 2) {
      store.get_or_add(sorted[i]) = "again";
      model[sorted[i]] = "again";
    }
    expect_same(store, model, keys, std::string(order.why) + ", written again");
    for (const std::string& k : keys) {
      store.erase(k);
      model.erase(k);
    }
    expect_same(store, model, keys, std::string(order.why) + ", emptied");
    store.get_or_add("last") = "one";
    model["last"] = "one";
    expect_same(store, model, keys, std::string(order.why) + ", refilled");
  }
}

}  // namespace
}  // namespace quern::crdt::detail
