// The chat action directory over real documents: what it lists within its budget, the labels,
// which actions each resource offers under which conditions, their contracts, what the encoders
// build, and actions invoked end to end and applied to the document.
#include "apps/chat/src/directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "apps/chat/src/action_json.h"
#include "apps/chat/src/operation.h"
#include "runtime/actions/door.h"
#include "tests/apps/chat/chat_doc.h"

namespace quern::chat {
namespace {

using actions::Resource;
using test::ChatDoc;

// Collects the ids of one level only, in the order the directory returned them, so comparing the
// vector checks both which resources are listed and their order.
std::vector<std::string> ids(const std::vector<Resource>& resources) {
  std::vector<std::string> out;
  for (const Resource& r : resources) out.push_back(r.id());
  return out;
}

// Names come back in the order the resource offers them; the tests compare whole vectors, so a
// reordered action list fails as well as a missing one.
std::vector<std::string> action_names(const Resource& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions()) out.push_back(a.name());
  return out;
}

// Searches three levels: top-level resources, their children, and the children's children
// (workspace, channel, call). Anything nested deeper is not found.
const Resource& find(const std::vector<Resource>& resources, std::string_view id) {
  for (const Resource& r : resources) {
    if (r.id() == id) return r;
    for (const Resource& c : r.children()) {
      if (c.id() == id) return c;
      for (const Resource& g : c.children())
        if (g.id() == id) return g;
    }
  }
  // A miss records a failure without stopping the test and returns a shared empty resource, so the
  // caller's follow-up lookups fail again instead of reading a dangling reference.
  ADD_FAILURE() << "no resource " << id;
  static const Resource none("", "", "");
  return none;
}

// The payload an action encodes with the given value (a text action) or none.
actions::EncodedAction encode(const Resource& r, std::string_view name, std::string_view value = "") {
  // A missing action fails the expectation and yields an empty payload rather than stopping the
  // test.
  const auto* action = r.find_action(name);
  EXPECT_NE(action, nullptr) << name;
  if (action == nullptr) return {};
  // Only encoders that take text see `value`; every other encoder gets empty arguments, so `value`
  // is ignored for them.
  auto encoded = action->encoder().takes_text() ? action->encoder()(value) : action->encoder()(actions::ActionArgs());
  EXPECT_TRUE(encoded.has_value()) << name;
  return encoded ? *encoded : actions::EncodedAction{};
}
// Expects a "chat.action" payload and parses it back into a ChatAction for direct comparison,
// relying on the payload parsing.
ChatAction chat_action(const Resource& r, std::string_view name, std::string_view value = "") {
  const auto encoded = encode(r, name, value);
  EXPECT_EQ(encoded.operation_type, "chat.action") << name;
  return action_from_json(encoded.payload).value();
}

// Builds a seed with ids w0..w(n-1), each with its index as order. For n=2 this gives
// {"workspaces": [{"id": "w0", "order": 0},{"id": "w1", "order": 1}]}; the comma goes only before
// items after the first.
std::string many_workspaces(int n) {
  std::string json = R"({"workspaces": [)";
  for (int i = 0; i < n; ++i)
    json +=
        std::string(i ? "," : "") + R"({"id": "w)" + std::to_string(i) + R"(", "order": )" + std::to_string(i) + "}";
  return json + "]}";
}

// Ten workspaces with w5 current: w5 moves to the front, the rest follow in order until eight are
// listed (w0..w4, w6, w7), w8 and w9 are dropped, and the people entry comes last, nine entries in
// all.
TEST(ChatDirectory, ListsAtMostEightWorkspacesCurrentFirst) {
  const ChatDoc d(many_workspaces(10));
  const auto dir = directory(d.doc, ChatContext{"", "w5"});
  EXPECT_EQ(ids(dir), (std::vector<std::string>{"chat.workspace:w5", "chat.workspace:w0", "chat.workspace:w1",
                                                "chat.workspace:w2", "chat.workspace:w3", "chat.workspace:w4",
                                                "chat.workspace:w6", "chat.workspace:w7", "chat.people"}));
  // With an unknown current workspace nothing is moved, so w0 leads.
  EXPECT_EQ(ids(directory(d.doc, ChatContext{"", "unknown"}))[0], "chat.workspace:w0")
      << "an unknown current workspace leaves the order as it is";
}

// Eighty unordered channels c100..c179 in w1 exhaust the budget. Only 71 channels (c100..c170) are
// listed, the category that would follow them and the whole of w2 are left out, yet the people
// entry is still appended.
TEST(ChatDirectory, TheBudgetCutsChannelsBeforeCategories) {
  std::string json = R"({"workspaces": [{"id": "w1"}, {"id": "w2", "order": 1}],
    "categories": [{"id": "cat", "workspace": "w1"}], "channels": [)";
  // Ids start at 100 so every number has three digits, which keeps string order and numeric order
  // the same.
  for (int i = 0; i < 80; ++i)
    json += std::string(i ? "," : "") + R"({"id": "c)" + std::to_string(100 + i) + R"(", "workspace": "w1"})";
  json += "]}";
  const ChatDoc d(json);
  const auto dir = directory(d.doc, ChatContext{"", "w1"});
  ASSERT_EQ(dir.size(), 2u) << "the budget is spent: w2 is not listed";
  const auto& children = dir[0].children();
  ASSERT_EQ(children.size(), 71u);
  EXPECT_EQ(children.front().id(), "chat.channel:c100");
  EXPECT_EQ(children.back().id(), "chat.channel:c170");
  for (const Resource& c : children) EXPECT_EQ(c.kind(), "chat.channel");
  EXPECT_EQ(dir[1].id(), "chat.people");
}

// The agent's context has the empty viewer and the first workspace. The channels come first by
// their order field, then the categories, and the voice channel lounge carries a call resource as
// its child.
TEST(ChatDirectory, ChannelsThenCategoriesAndTheAgentsContext) {
  const ChatDoc d(test::kSmallChat);
  const auto context = agent_context(d.doc);
  ASSERT_EQ(context, (ChatContext{"", "w1"}));
  const auto dir = directory(d.doc, *context);
  EXPECT_EQ(ids(dir[0].children()), (std::vector<std::string>{"chat.channel:design", "chat.channel:general",
                                                              "chat.channel:lounge", "chat.category:cat1"}))
      << "channels in channel order (design and general tie at 0), not nested under their categories";
  EXPECT_EQ(find(dir, "chat.channel:lounge").children().at(0).id(), "chat.call:lounge");
  // A document with no workspace gives no context at all.
  EXPECT_EQ(agent_context(ChatDoc().doc), std::nullopt) << "no workspace: no context, no directory";
}

// Blank or whitespace-only names fall back to a kind label: "Workspace", "# channel", or "🔊
// channel" for voice. Workspace and category names are shown untrimmed, channel names are trimmed
// after the "# " prefix, and a call's label prefixes "Call: " to its channel's label.
TEST(ChatDirectory, LabelsFallBackWhenNamesAreBlank) {
  const ChatDoc d(R"({"workspaces": [{"id": "w1", "name": "   "}, {"id": "w2", "name": " Team "}],
    "categories": [{"id": "k", "workspace": "w1", "name": " Misc "}],
    "channels": [{"id": "t", "workspace": "w1", "name": ""}, {"id": "v", "workspace": "w1", "kind": "voice"},
                 {"id": "g", "workspace": "w1", "name": " general  "}]})");
  const auto dir = directory(d.doc, ChatContext{"", "w1"});
  EXPECT_EQ(find(dir, "chat.workspace:w1").label(), "Workspace");
  EXPECT_EQ(find(dir, "chat.workspace:w2").label(), " Team ") << "a name is shown as it is";
  EXPECT_EQ(find(dir, "chat.channel:t").label(), "# channel");
  EXPECT_EQ(find(dir, "chat.channel:v").label(), "🔊 channel");
  EXPECT_EQ(find(dir, "chat.channel:g").label(), "# general");
  EXPECT_EQ(find(dir, "chat.call:v").label(), "Call: 🔊 channel");
  EXPECT_EQ(find(dir, "chat.category:k").label(), " Misc ");
}

// Archiving design swaps its archive action for unarchive, and collapsing cat1 swaps collapse for
// expand. Everything else keeps the same position in the list.
TEST(ChatDirectory, ActionsFollowTheirConditions) {
  ChatDoc d(test::kSmallChat);
  ASSERT_EQ(apply_chat_action(ArchiveChannel{"design", true}, d.doc), actions::Applied::Changed);
  ASSERT_EQ(apply_chat_action(SetCategoryCollapsed{"cat1", true}, d.doc), actions::Applied::Changed);
  const auto dir = directory(d.doc, ChatContext{"u1", "w1"});
  EXPECT_EQ(action_names(find(dir, "chat.workspace:w1")),
            (std::vector<std::string>{"open", "new-channel", "new-category"}));
  EXPECT_EQ(action_names(find(dir, "chat.channel:general")),
            (std::vector<std::string>{"open", "post", "attach", "rename", "archive", "mark-read", "delete"}));
  EXPECT_EQ(action_names(find(dir, "chat.channel:design")),
            (std::vector<std::string>{"open", "post", "attach", "rename", "unarchive", "mark-read", "delete"}));
  EXPECT_EQ(action_names(find(dir, "chat.category:cat1")),
            (std::vector<std::string>{"open", "rename", "expand", "delete"}));
  EXPECT_EQ(action_names(find(dir, "chat.person:u1")), (std::vector<std::string>{"open"}));
}

// Each case gives the viewer's own call state or none. The expected names show the toggles offered
// for that state: unmute instead of mute, undeafen instead of deafen, enable-camera instead of
// audio-only.
TEST(ChatDirectory, CallActionsDependOnTheViewersState) {
  struct Case {
    std::string why;
    std::optional<SetCallState> state;  // the viewer's, when in the call
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{
           {"not in the call", std::nullopt, {"open", "join"}},
           {"muted, not deafened",
            SetCallState{"lounge", "u1", false, true, false, false},
            {"open", "leave", "unmute", "deafen", "audio-only"}},
           {"deafened, audio only",
            SetCallState{"lounge", "u1", true, false, true, true},
            {"open", "leave", "mute", "undeafen", "enable-camera"}},
       }) {
    ChatDoc d(test::kSmallChat);
    // Someone else in the call does not make the viewer a participant.
    ASSERT_EQ(apply_chat_action(JoinCall{"lounge", "u2"}, d.doc), actions::Applied::Changed);
    // The viewer must join before its state can be set.
    if (c.state) {
      ASSERT_EQ(apply_chat_action(JoinCall{"lounge", "u1"}, d.doc), actions::Applied::Changed);
      ASSERT_EQ(apply_chat_action(*c.state, d.doc), actions::Applied::Changed);
    }
    const auto dir = directory(d.doc, ChatContext{"u1", "w1"});
    const Resource& call = find(dir, "chat.call:lounge");
    EXPECT_EQ(action_names(call), c.names) << c.why;
    // Outside the call, join is encoded for the viewer, u1, not for the participant u2.
    if (!c.state) {
      EXPECT_EQ(chat_action(call, "join"), ChatAction(JoinCall{"lounge", "u1"}));
      continue;
    }
    // Each toggle carries the viewer's state with only its own value inverted.
    const SetCallState s = *c.state;
    // names[2], names[3] and names[4] are always the mute, deafen and camera toggles, whatever
    // their current label. Each expected payload is the viewer's state with only the matching flag
    // flipped.
    SetCallState muted = s, deafened = s, camera = s;
    muted.muted = !s.muted;
    deafened.deafened = !s.deafened;
    camera.audio_only = !s.audio_only;
    EXPECT_EQ(chat_action(call, c.names[2]), ChatAction(muted)) << c.why;
    EXPECT_EQ(chat_action(call, c.names[3]), ChatAction(deafened)) << c.why;
    EXPECT_EQ(chat_action(call, c.names[4]), ChatAction(camera)) << c.why;
    EXPECT_EQ(chat_action(call, "leave"), ChatAction(LeaveCall{"lounge", "u1"})) << c.why;
  }
}

// Every write checked is low risk and at-most-once, and every open is read-only, riskless and
// idempotent. Attach is the only write listed as not reversible. Deletes are marked destructive
// even though their contract says reversible.
TEST(ChatDirectory, ContractsAndDestructiveMarks) {
  const ChatDoc d(test::kSmallChat);
  const auto dir = directory(d.doc, ChatContext{"", "w1"});
  struct Case {
    std::string resource, action;
    actions::Role role;
    actions::Risk risk;
    actions::Retry retry;
    bool reversible, destructive;
  };
  using R = actions::Role;
  using K = actions::Risk;
  using T = actions::Retry;
  for (const Case& c : std::vector<Case>{
           {"chat.channel:general", "post", R::Write, K::Low, T::AtMostOnce, true, false},
           {"chat.channel:general", "mark-read", R::Write, K::Low, T::AtMostOnce, true, false},
           {"chat.channel:general", "delete", R::Write, K::Low, T::AtMostOnce, true, true},
           {"chat.category:cat1", "delete", R::Write, K::Low, T::AtMostOnce, true, true},
           {"chat.workspace:w1", "new-channel", R::Write, K::Low, T::AtMostOnce, true, false},
           {"chat.call:lounge", "join", R::Write, K::Low, T::AtMostOnce, true, false},
           {"chat.channel:general", "attach", R::Write, K::Low, T::AtMostOnce, false, false},
           {"chat.channel:general", "open", R::Read, K::None, T::Idempotent, false, false},
           {"chat.workspace:w1", "open", R::Read, K::None, T::Idempotent, false, false},
           {"chat.person:u1", "open", R::Read, K::None, T::Idempotent, false, false},
       }) {
    const auto* a = find(dir, c.resource).find_action(c.action);
    ASSERT_NE(a, nullptr) << c.resource << "#" << c.action;
    const std::string what = c.resource + "#" + c.action;
    EXPECT_EQ(a->contract().required_role, c.role) << what;
    EXPECT_EQ(a->contract().risk, c.risk) << what;
    EXPECT_EQ(a->contract().retry, c.retry) << what;
    EXPECT_EQ(a->contract().reversible, c.reversible) << what;
    // These three hold for every listed action: no confirmation, immediate execution, no result.
    EXPECT_EQ(a->contract().confirmation, actions::Confirmation::none()) << what;
    EXPECT_EQ(a->execution(), actions::Execution::immediate()) << what;
    EXPECT_EQ(a->result(), actions::ActionResult::none()) << what;
    EXPECT_EQ(a->is_destructive(), c.destructive) << what;
  }
  // Post takes a single text parameter named "value", with the placeholder shown in the composer.
  const auto* post = find(dir, "chat.channel:general").find_action("post");
  EXPECT_EQ(post->input_summary(), "Message");
  ASSERT_EQ(post->params().size(), 1u);
  EXPECT_EQ(post->params()[0], actions::ActionParam::text("value", false, "type a message…"));
}

// Viewer u9 is not among the seeded users, yet it still becomes the author and reader in the
// encoded payloads.
TEST(ChatDirectory, EncodersBuildTheirPayloadsWithDefaults) {
  ChatDoc d(test::kSmallChat);
  for (int i = 0; i < 12; ++i) d.post("general", "m" + std::to_string(i), "x");
  const auto dir = directory(d.doc, ChatContext{"u9", "w1"});
  const Resource& general = find(dir, "chat.channel:general");
  const Resource& workspace = find(dir, "chat.workspace:w1");
  const std::regex uuid_hex("[0-9a-f]{32}");

  // After twelve posts, mark-read records 12 as the read count for the viewer.
  EXPECT_EQ(chat_action(general, "mark-read"), ChatAction(MarkRead{"general", "u9", 12}));
  EXPECT_EQ(chat_action(general, "delete"), ChatAction(DeleteChannel{"general"}));
  // Channel rename trims its text, while an empty category rename stays empty.
  EXPECT_EQ(chat_action(general, "rename", "  town square "), ChatAction(RenameChannel{"general", "town square"}));
  EXPECT_EQ(chat_action(find(dir, "chat.category:cat1"), "rename", ""), ChatAction(RenameCategory{"cat1", ""}));

  // A blank name falls back to "new-channel", and ids are a kind prefix plus 32 lowercase hex
  // digits. Categories use "New Category" and the "cat_" prefix.
  const auto channel = std::get<CreateChannel>(chat_action(workspace, "new-channel", "  "));
  EXPECT_EQ(channel.name, "new-channel");
  EXPECT_EQ(channel.category, "") << "in no category";
  EXPECT_EQ(channel.workspace, "w1");
  EXPECT_EQ(channel.kind, ChannelKind::Text);
  EXPECT_TRUE(channel.id.starts_with("c_") && std::regex_match(channel.id.substr(2), uuid_hex)) << channel.id;
  const auto category = std::get<CreateCategory>(chat_action(workspace, "new-category", ""));
  EXPECT_EQ(category.name, "New Category");
  EXPECT_TRUE(category.id.starts_with("cat_") && std::regex_match(category.id.substr(4), uuid_hex)) << category.id;

  // Seconds since the epoch, read before encoding. The post's timestamp must fall within five
  // seconds after it.
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto post = std::get<SendMessage>(chat_action(general, "post", "  hi @ann and @Claude  "));
  EXPECT_TRUE(post.id.starts_with("m_") && std::regex_match(post.id.substr(2), uuid_hex)) << post.id;
  EXPECT_EQ(post.channel, "general");
  EXPECT_EQ(post.author, "u9");
  EXPECT_EQ(post.text, "  hi @ann and @Claude  ") << "the text is not trimmed";
  EXPECT_GE(post.ts, before);
  EXPECT_LE(post.ts, before + 5);
  EXPECT_EQ(post.parent, std::nullopt);
  EXPECT_EQ(post.attachment, std::nullopt);
  EXPECT_EQ(post.reference, std::nullopt);
  // Offsets count into the untrimmed text: "@ann" starts at 5 with length 4 and matches Ann (u1)
  // regardless of case, and "@Claude" starts at 14 with length 7 and resolves to the agent u2.
  EXPECT_EQ(post.mentions, (std::vector<Mention>{{"u1", 5, 4, false}, {"u2", 14, 7, true}}));
  // Each encode draws a fresh id.
  EXPECT_NE(std::get<SendMessage>(chat_action(general, "post", "again")).id, post.id);

  // Attach encodes a "chat.operation" rather than a chat action, with the path trimmed.
  const auto attach = encode(general, "attach", "  /var/workspace/report.pdf ");
  EXPECT_EQ(attach.operation_type, "chat.operation");
  EXPECT_EQ(operation_from_json(attach.payload).value(),
            ChatOperation(ImportAttachment{"general", "/var/workspace/report.pdf"}));
  // Opening a call resource opens its channel in the current workspace.
  const auto open = encode(find(dir, "chat.call:lounge"), "open");
  EXPECT_EQ(operation_from_json(open.payload).value(), ChatOperation(OpenChannel{"w1", "lounge"}));
}

// Thirty users p10..p39 are seeded, but only the first 23 are listed, ending at p32 (10 + 22). The
// people entry itself offers no actions.
TEST(ChatDirectory, PeopleBeyondTheTwentyThirdAreNotListed) {
  std::string json = R"({"users": [)";
  for (int i = 0; i < 30; ++i)
    json += std::string(i ? "," : "") + R"({"id": "p)" + std::to_string(10 + i) + R"(", "name": "P"})";
  const ChatDoc d(json + R"(], "workspaces": [{"id": "w1"}]})");
  const auto dir = directory(d.doc, ChatContext{"", "w1"});
  const Resource& people = dir.back();
  EXPECT_EQ(people.label(), "People");
  EXPECT_TRUE(people.actions().empty());
  ASSERT_EQ(people.children().size(), 23u);
  EXPECT_EQ(people.children().back().id(), "chat.person:p32");
  EXPECT_EQ(people.children().back().kind(), "chat.person");
}

// Invokes the post by its "resource#action" address with JSON arguments. The local transport only
// records the change; the registry then applies it to the document.
TEST(ChatDirectory, APostInvokedThroughTheDoorLandsInTheChannel) {
  ChatDoc d(test::kSmallChat);
  const auto dir = directory(d.doc, *agent_context(d.doc));
  actions::LocalTransport transport;
  const auto done = actions::door::invoke_json(
      dir, "chat.channel:general#post", parse_json(R"({"value": "the draft is ready"})").value(), "agent", transport);
  ASSERT_TRUE(done) << done.error().display();
  ASSERT_EQ(transport.changes().size(), 1u);

  actions::ActionRegistry registry;
  ASSERT_TRUE(register_action_type(registry, std::make_shared<MessageIndex>()));
  d.doc.commit();
  const auto applied = registry.apply(transport.changes()[0].action, d.doc, "agent");
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(*applied, actions::Applied::Changed);
  const auto posted = messages(d.doc, "general");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].text, "the draft is ready");
  // The agent context's viewer is empty, so the post has no author.
  EXPECT_EQ(posted[0].author, "") << "the agent acts as the empty viewer";

  d.doc.commit();
  // Applying the same recorded action again reuses its message id and changes nothing.
  const auto again = registry.apply(transport.changes()[0].action, d.doc, "agent");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, actions::Applied::Unchanged) << "the same post twice";

  // An unknown resource id fails the invocation, while an empty argument object still posts, with
  // empty text, as the last recorded change.
  const auto missing = actions::door::invoke_json(dir, "chat.channel:nowhere#post", Json::object(), "agent", transport);
  EXPECT_FALSE(missing);
  const auto no_arg = actions::door::invoke_json(dir, "chat.channel:general#post", Json::object(), "agent", transport);
  ASSERT_TRUE(no_arg) << "a missing value posts the empty text";
  EXPECT_EQ(std::get<SendMessage>(action_from_json(transport.changes().back().action.payload).value()).text, "");
}

}  // namespace
}  // namespace quern::chat
