// Chat operations made at the same time on two replicas and merged through the engine's
// incremental changes: both replicas end up reading the same chat, and neither operation is
// lost or leaves something unreadable behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "apps/chat/src/apply.h"
#include "tests/apps/chat/chat_doc.h"

namespace quern::chat {
namespace {

using actions::Applied;

void exchange(crdt::Document& a, crdt::Document& b) {
  const crdt::Bytes from_a = a.save_incremental(), from_b = b.save_incremental();
  ASSERT_TRUE(b.load_incremental(from_a).has_value());
  ASSERT_TRUE(a.load_incremental(from_b).has_value());
}

std::vector<std::string> message_ids(const crdt::Document& doc, std::string_view channel) {
  std::vector<std::string> ids;
  for (const Message& m : messages(doc, channel)) ids.push_back(m.id);
  return ids;
}

std::vector<std::pair<std::string, std::uint32_t>> listing(const crdt::Document& doc) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const Channel& c : channels(doc)) out.emplace_back(c.id, c.order);
  return out;
}

SendMessage post(std::string id, std::string author, std::string text) {
  return SendMessage{"general",       std::move(id), std::move(author), 1'700'000'000,
                     std::move(text), std::nullopt,  std::nullopt,      {},
                     std::nullopt};
}

TEST(ChatConcurrency, PostsFromTwoReplicasBothSurviveInListOrder) {
  test::ChatDoc seeded(test::kSmallChat);
  seeded.post("general", "m0", "before");
  crdt::Document agent = seeded.doc.fork();
  crdt::Document person = seeded.doc.fork();
  seeded.doc.save_incremental();
  agent.save_incremental();
  person.save_incremental();

  ASSERT_EQ(apply_chat_action(post("m_agent", "", "the draft is ready"), agent), Applied::Changed);
  ASSERT_EQ(apply_chat_action(post("m_person", "u1", "thanks"), person), Applied::Changed);
  ASSERT_EQ(apply_chat_action(post("m_person2", "u1", "looking now"), person), Applied::Changed);
  agent.commit();
  person.commit();
  exchange(agent, person);

  const auto ids = message_ids(agent, "general");
  EXPECT_EQ(ids, message_ids(person, "general")) << "both replicas read one order";
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.front(), "m0");
  // The person's two posts keep their own order, wherever the agent's lands.
  EXPECT_LT(std::find(ids.begin(), ids.end(), "m_person"), std::find(ids.begin(), ids.end(), "m_person2"));
  for (const Message& m : messages(agent, "general")) {
    if (m.id == "m_agent") {
      EXPECT_EQ(m.text, "the draft is ready");
    }
    if (m.id == "m_person") {
      EXPECT_EQ(m.text, "thanks");
    }
  }
}

// The first post of a channel, and a person's first read count, would each create the list or
// map they go into; made on two replicas at once, the engine keeps one of the two containers and
// what went into the other is lost. The seed and CreateChannel make them ahead of use.
TEST(ChatConcurrency, FirstWritesIntoAChannelFromTwoReplicasBothSurvive) {
  struct Case {
    std::string why;
    std::string channel;
    std::optional<ChatAction> before;  // on the seeded document, before the two replicas part
  };
  for (const Case& c : std::vector<Case>{
           {"a seeded channel nobody has posted in", "general", std::nullopt},
           {"a channel created after the seed", "c_new", CreateChannel{"w1", "", "c_new", "news", ChannelKind::Text}},
       }) {
    test::ChatDoc seeded(test::kSmallChat);
    if (c.before) {
      ASSERT_EQ(apply_chat_action(*c.before, seeded.doc), Applied::Changed) << c.why;
      seeded.doc.commit();
    }
    crdt::Document agent = seeded.doc.fork();
    crdt::Document person = seeded.doc.fork();
    agent.save_incremental();
    person.save_incremental();

    SendMessage from_agent = post("m_agent", "", "the draft is ready");
    SendMessage from_person = post("m_person", "u1", "thanks");
    from_agent.channel = from_person.channel = c.channel;
    ASSERT_EQ(apply_chat_action(from_agent, agent), Applied::Changed) << c.why;
    ASSERT_EQ(apply_chat_action(from_person, person), Applied::Changed) << c.why;
    ASSERT_EQ(apply_chat_action(MarkRead{c.channel, "u1", 1}, agent), Applied::Changed) << c.why;
    ASSERT_EQ(apply_chat_action(MarkRead{"lounge", "u1", 0}, person), Applied::Changed) << c.why;
    agent.commit();
    person.commit();
    exchange(agent, person);

    auto ids = message_ids(agent, c.channel);
    EXPECT_EQ(ids, message_ids(person, c.channel)) << c.why;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"m_agent", "m_person"})) << c.why;
    const auto read = object_at(agent, *object_at(agent, crdt::ObjId::root(), keys::kRead, crdt::ObjType::Map), "u1",
                                crdt::ObjType::Map);
    ASSERT_TRUE(read) << c.why;
    EXPECT_EQ(integer_at(agent, *read, c.channel), 1) << c.why;
    EXPECT_TRUE(agent.get(*read, "lounge").value().has_value()) << c.why << ": both read counts are kept";
  }
}

TEST(ChatConcurrency, ReorderAndDeleteOfChannelsLeaveAReadableListing) {
  struct Case {
    std::string why;
    ChatAction left, right;
    std::vector<std::pair<std::string, std::uint32_t>> want;
  };
  const auto seed = R"({"workspaces": [{"id": "w1"}], "channels": [
      {"id": "a", "workspace": "w1", "order": 0}, {"id": "b", "workspace": "w1", "order": 1},
      {"id": "c", "workspace": "w1", "order": 2}]})";
  for (const Case& c : std::vector<Case>{
           {"the neighbour is deleted", ReorderChannel{"c", true}, DeleteChannel{"b"}, {{"a", 0}, {"c", 1}}},
           {"the moved channel is deleted", ReorderChannel{"c", true}, DeleteChannel{"c"}, {{"a", 0}, {"b", 2}}},
           {"both move past each other",
            ReorderChannel{"a", false},
            ReorderChannel{"c", true},
            // a and b exchange, and b and c exchange: b's order is written twice at once, and
            // the engine picks one winner on both replicas.
            {}},
       }) {
    test::ChatDoc seeded(seed);
    crdt::Document left = seeded.doc.fork();
    crdt::Document right = seeded.doc.fork();
    left.save_incremental();
    right.save_incremental();
    ASSERT_EQ(apply_chat_action(c.left, left), Applied::Changed) << c.why;
    ASSERT_EQ(apply_chat_action(c.right, right), Applied::Changed) << c.why;
    left.commit();
    right.commit();
    exchange(left, right);

    const auto read = listing(left);
    EXPECT_EQ(read, listing(right)) << c.why;
    if (!c.want.empty()) {
      EXPECT_EQ(read, c.want) << c.why;
    }
    EXPECT_EQ(read.size(), c.want.empty() ? 3u : c.want.size()) << c.why;
    // What is left can still be reordered and deleted.
    for (const auto& [id, order] : read) {
      apply_chat_action(ReorderChannel{id, true}, left);
      apply_chat_action(DeleteChannel{id}, left);
    }
    EXPECT_TRUE(channels(left).empty()) << c.why;
  }
}

}  // namespace
}  // namespace quern::chat
