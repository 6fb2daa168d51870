// Setting a chat document up from a description: what it writes reads back as the records the
// description names, and a description that does not hold writes nothing at all.
#include "apps/chat/src/seed.h"

#include <gtest/gtest.h>

#include "tests/apps/chat/chat_doc.h"

namespace quern::chat {
namespace {

// The small description must read back as exactly these records through the same readers the app
// uses.
TEST(ChatSeed, TheDescriptionReadsBackAsRecords) {
  const test::ChatDoc d(test::kSmallChat);
  EXPECT_TRUE(is_chat_document(d.doc));
  EXPECT_EQ(workspaces(d.doc), (std::vector<Workspace>{{"w1", "Quern", "Q", 0, 0}}));
  EXPECT_EQ(categories(d.doc), (std::vector<Category>{{"cat1", "w1", "Projects", 0, false}}));
  const auto listed = channels(d.doc);
  ASSERT_EQ(listed.size(), 3u);
  // All three channel orders read 0 here, so the listing falls back to id order.
  EXPECT_EQ(listed[0].id, "design") << "orders tie at 0: by id";
  EXPECT_EQ(listed[1], (Channel{"general", "w1", "", "general", "", 0, ChannelKind::Text, false}));
  EXPECT_EQ(listed[2].kind, ChannelKind::Voice);
  // object_at with {} starts from the root; value() throws if the voice map is missing.
  EXPECT_TRUE(
      object_at(d.doc, object_at(d.doc, {}, keys::kVoice, crdt::ObjType::Map).value(), "lounge", crdt::ObjType::Map))
      << "a voice channel has its call map";
  EXPECT_TRUE(people(d.doc).at("u2").agent);
  // "archived" and "status" are written only when given.
  const auto general = object_at(d.doc, object_at(d.doc, {}, keys::kChannels, crdt::ObjType::Map).value(), "general",
                                 crdt::ObjType::Map);
  EXPECT_FALSE(value_at(d.doc, *general, keys::kArchived));
}

// Workspaces without an order take their array position: b 0, a 1. c's explicit 0 ties with b and
// lists after it by id, giving b, c, a.
TEST(ChatSeed, AbsentOrdersArePositions) {
  const test::ChatDoc d(R"({"workspaces": [{"id": "b"}, {"id": "a"}, {"id": "c", "order": 0}]})");
  std::vector<std::string> ids;
  for (const Workspace& w : workspaces(d.doc)) ids.push_back(w.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(ChatSeed, ADescriptionThatDoesNotHoldWritesNothing) {
  struct Case {
    std::string why, json, error;
  };
  std::string many = R"({"users": [)";
  // The loop runs from 0 to kMaxSeedEntries inclusive, building one user past the limit, so the
  // count check must reject the array.
  for (std::size_t i = 0; i <= kMaxSeedEntries; ++i) many += std::string(i ? "," : "") + R"({"id":"u"})";
  many += "]}";
  for (const Case& c : std::vector<Case>{
           {"not an object", "[]", "chat seed: expected an object, found an array"},
           {"an id with a blank", R"({"workspaces": [{"id": "w 1"}]})",
            R"(workspaces[0].id: expected an identifier token (1 to 128 ASCII letters, digits, "-", "_"))"},
           {"a channel without workspace", R"({"workspaces": [{"id": "w"}], "channels": [{"id": "c"}]})",
            "channels[0].workspace: the member is missing"},
           {"a float order", R"({"categories": [{"id": "c", "workspace": "w", "order": 1.5}]})",
            "categories[0].order: expected a signed integer, found a float"},
           {"users not an array", R"({"users": {}})", "users: expected an array, found an object"},
           {"too many", many, "users: more than 10000 entries"},
       }) {
    // Each case gets a fresh document, so the pending-op count below reflects that case alone.
    crdt::Document doc;
    const auto result = seed_from_json(doc, parse_json(c.json).value());
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error().to_string(), c.error) << c.why;
    // Zero pending operations shows that a failed seed writes nothing, even when an earlier part
    // such as the workspace in the channel case was valid.
    EXPECT_EQ(doc.pending_ops(), 0u) << c.why;
  }
}

}  // namespace
}  // namespace quern::chat
