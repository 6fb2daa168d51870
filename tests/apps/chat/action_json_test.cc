// The JSON form of ChatAction: the variant names and member order peers read, every alternative
// back as written, optional members null or absent, and the registry's decode error for
// payloads that do not match.
#include "apps/chat/src/action_json.h"

#include <gtest/gtest.h>

#include "apps/chat/src/directory.h"
#include "apps/chat/src/operation.h"

namespace quern::chat {
namespace {

// One value per ChatAction alternative. The size check in the round-trip test fails if an
// alternative is added to the variant but not here. The values reach the harder encodings:
// non-ASCII text with an emoji, a negative timestamp, every optional member filled, and an agent
// work with a nested step.
std::vector<ChatAction> one_of_each() {
  const AgentWork work{work_state::Doing{"d", "a"},
                       3,
                       AgentReasoning{AgentReasoning::Route::Model, "w"},
                       {AgentStep{"s", 1, "r", "l", step_outcome::Applied{}}}};
  return {
      SendMessage{"c",
                  "m_1",
                  "u",
                  -1,
                  "hé🎉",
                  "p",
                  Attachment{Attachment::Kind::File, "f", "b", 0, 0, 1},
                  {Mention{"u", 0, 2, false}},
                  ResourceRef{"k", "i", "l", std::nullopt}},
      EditMessage{"c", "m", "t", 5},
      DeleteMessage{"c", "m"},
      AddReaction{"c", "m", "👍", "u"},
      RemoveReaction{"c", "m", "👍", "u"},
      PinMessage{"c", "m", true},
      CreateChannel{"w", "cat", "c", "n", ChannelKind::Voice},
      CreateCategory{"w", "cat", "n"},
      RenameCategory{"cat", "n"},
      DeleteCategory{"cat"},
      SetCategoryCollapsed{"cat", true},
      ReorderChannel{"c", true},
      RenameChannel{"c", "n"},
      DeleteChannel{"c"},
      ArchiveChannel{"c", true},
      MarkRead{"c", "u", 12},
      SetAgentWork{"c", "m", work, "say"},
      JoinCall{"c", "u"},
      LeaveCall{"c", "u"},
      SetCallState{"c", "u", true, false, true, false},
      SetScreenShare{"c", "u", true},
      SetCallTicket{"c", "u", "t"},
  };
}

// Each alternative must encode as an object with exactly one member, named by variant_name. It
// must decode back to an equal action both from the JSON value and from its dumped text.
TEST(ChatActionJson, EveryAlternativeReadsBackAsWritten) {
  const auto all = one_of_each();
  // Guards that one_of_each covers every variant alternative, one value each.
  ASSERT_EQ(all.size(), std::variant_size_v<ChatAction>);
  for (const ChatAction& action : all) {
    const Json json = to_json(action);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json.begin().key(), variant_name(action));
    EXPECT_EQ(action_from_json(json).value(), action) << dump_json(json);
    EXPECT_EQ(parse_action(dump_json(json)).value(), action);
  }
}

// Compares exact text, which pins member names and their order. Unset optionals are written as
// null, an empty mentions list as [], and ChannelKind by its name ("Text").
TEST(ChatActionJson, MembersAreNamedAndOrderedAsPeersReadThem) {
  EXPECT_EQ(dump_json(to_json(ChatAction(DeleteChannel{"c1"}))), R"({"DeleteChannel":{"id":"c1"}})");
  EXPECT_EQ(dump_json(to_json(
                ChatAction(SendMessage{"general", "m_1", "", 7, "hi", std::nullopt, std::nullopt, {}, std::nullopt}))),
            R"({"SendMessage":{"channel":"general","id":"m_1","author":"","ts":7,"text":"hi","parent":null,)"
            R"("attachment":null,"mentions":[],"reference":null}})");
  EXPECT_EQ(dump_json(to_json(ChatAction(SetCallState{"c", "u", true, false, true, false}))),
            R"({"SetCallState":{"channel":"c","user":"u","talking":true,"muted":false,"deafened":true,)"
            R"("audio_only":false}})");
  EXPECT_EQ(dump_json(to_json(ChatAction(CreateChannel{"w", "", "c", "n", ChannelKind::Text}))),
            R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Text"}})");
}

// Decoding accepts a payload that omits the optional members. It also ignores an unknown member
// ("extra"), and omitted optionals come back as std::nullopt.
TEST(ChatActionJson, OptionalMembersMayBeAbsent) {
  const auto action =
      action_from_json(parse_json(R"({"SendMessage":{"channel":"c","id":"m","author":"a","ts":1,"text":"t",)"
                                  R"("mentions":[],"extra":true}})")
                           .value());
  ASSERT_TRUE(action) << action.error().to_string();
  EXPECT_EQ(*action, ChatAction(SendMessage{"c", "m", "a", 1, "t", std::nullopt, std::nullopt, {}, std::nullopt}));
  // A work without "reasoning" and an action without "say" decode with both as std::nullopt.
  EXPECT_EQ(action_from_json(parse_json(R"({"SetAgentWork":{"channel":"c","msg":"m","work":)"
                                        R"({"state":{"state":"taken"},"since":0,"trace":[]}}})")
                                 .value())
                .value(),
            ChatAction(SetAgentWork{"c", "m", AgentWork{work_state::Taken{}, 0, std::nullopt, {}}, std::nullopt}));
}

// Every malformed payload must fail in the same way through action_from_json and through the
// registry. The registry adds only the prefix "decode the "chat.action" payload: ". Error texts
// give the path to the bad member, such as "SendMessage.mentions[0]".
TEST(ChatActionJson, PayloadsThatDoNotMatchFailWithTheRegistrysDecodeError) {
  struct Case {
    std::string why, json, error;
  };
  actions::ActionRegistry registry;
  // The chat action type has to be registered before the registry can decode "chat.action"
  // payloads.
  ASSERT_TRUE(register_action_type(registry));
  for (const Case& c : std::vector<Case>{
           {"unknown operation", R"({"Shout":{}})", R"("Shout" is not a chat action)"},
           {"not one member", R"({"DeleteChannel":{"id":"c"},"DeleteCategory":{"id":"c"}})",
            "chat action: expected an object with exactly one member (named after the operation)"},
           {"missing member", R"({"MarkRead":{"channel":"c","user":"u"}})", "MarkRead.count: the member is missing"},
           {"wrong type", R"({"MarkRead":{"channel":"c","user":"u","count":"12"}})",
            "MarkRead.count: expected a signed integer, found a string"},
           {"count beyond 64 bits", R"({"MarkRead":{"channel":"c","user":"u","count":18446744073709551615}})",
            "MarkRead.count: the integer is out of the signed 64-bit range"},
           {"kind in lower case",
            R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"text"}})",
            R"(CreateChannel.kind: "text" is not one of "Text", "Voice")"},
           {"mention in the list",
            R"({"SendMessage":{"channel":"c","id":"m","author":"a","ts":1,"text":"t","mentions":[7]}})",
            "SendMessage.mentions[0]: expected an object, found an integer"},
       }) {
    const auto direct = action_from_json(parse_json(c.json).value());
    ASSERT_FALSE(direct) << c.why;
    EXPECT_EQ(direct.error().to_string(), c.error) << c.why;
    const auto decoded = registry.decode(actions::EncodedAction{"chat.action", parse_json(c.json).value()});
    ASSERT_FALSE(decoded) << c.why;
    EXPECT_EQ(decoded.error().to_string(), "decode the \"chat.action\" payload: " + c.error) << c.why;
  }
}

// Round-trips each ChatOperation, RevealMessage both with and without its optional last member. It
// also pins one encoding and the error text for an unknown operation name.
TEST(ChatOperationJson, EveryAlternativeReadsBackAsWritten) {
  const std::vector<ChatOperation> all = {OpenWorkspace{"w"},
                                          OpenChannel{"w", "c"},
                                          OpenCategory{"w", "cat"},
                                          RevealMessage{"w", "c", "m", "p"},
                                          RevealMessage{"w", "c", "m", std::nullopt},
                                          OpenPerson{"u"},
                                          ImportAttachment{"c", "/tmp/a.pdf"}};
  for (const ChatOperation& op : all) EXPECT_EQ(operation_from_json(to_json(op)).value(), op);
  EXPECT_EQ(dump_json(to_json(ChatOperation(OpenChannel{"w1", "general"}))),
            R"({"OpenChannel":{"workspace":"w1","channel":"general"}})");
  EXPECT_EQ(operation_from_json(parse_json(R"({"Open":{}})").value()).error().to_string(),
            R"("Open" is not a chat operation)");
}

}  // namespace
}  // namespace quern::chat
