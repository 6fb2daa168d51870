// The counting table behind the directory's tallies: every occurrence counted under its own key
// through the table's growth, entries kept in the order first seen, and keys told apart even
// when their hashes collide.
#include "apps/photos/src/counting_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quern::photos {
namespace {

TEST(CountingTable, CountsEveryKeyThroughGrowthInFirstSeenOrder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back("label " + std::to_string(i * 7919 % 1000));
  CountingTable<std::string_view> table;
  std::map<std::string, std::uint64_t> want;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < round * 300; ++i) {
      ++table.at(keys[static_cast<std::size_t>(i)], text_hash(keys[static_cast<std::size_t>(i)])).count;
      ++want[keys[static_cast<std::size_t>(i)]];
    }
  }
  ASSERT_EQ(table.entries().size(), want.size());
  for (std::size_t i = 0; i < table.entries().size(); ++i) {
    EXPECT_EQ(table.entries()[i].key, keys[i]) << "first seen order";
    EXPECT_EQ(table.entries()[i].count, want[keys[i]]) << keys[i];
  }
}

TEST(CountingTable, KeysWithTheSameHashStayApart) {
  CountingTable<std::string_view> table;
  for (std::string_view key : {"a", "b", "a", "c", "b", "a"}) ++table.at(key, 42).count;
  ASSERT_EQ(table.entries().size(), 3u);
  EXPECT_EQ(table.entries()[0].count, 3u);
  EXPECT_EQ(table.entries()[1].count, 2u);
  EXPECT_EQ(table.entries()[2].count, 1u);
  EXPECT_NE(text_hash("a"), text_hash("b"));
  EXPECT_EQ(text_hash("same text"), text_hash(std::string("same ") + "text"));
  EXPECT_NE(text_hash(""), text_hash(std::string_view("\0", 1))) << "the length is part of the hash";
}

}  // namespace
}  // namespace quern::photos
