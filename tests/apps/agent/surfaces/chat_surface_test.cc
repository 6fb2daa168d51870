// The chat surface over real chat documents: the directory it publishes acts as the agent (the
// empty viewer, the first workspace current), its actions are announced on the chat resource
// they act on, and each replica's applier carries posts out with that replica's own message ids,
// telling a post whose id a peer already used from a new one.
#include "apps/agent/src/surfaces/chat_surface.h"

#include <gtest/gtest.h>

#include "apps/agent/src/surfaces/surface_table.h"
#include "apps/chat/src/action_json.h"
#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/seed.h"
#include "runtime/actions/door.h"
#include "runtime/actions/transport.h"

namespace quern::agent {
namespace {

// Two workspaces, the second by order listed first: "home" (order 0) with #general and the
// voice channel lounge, "side" (order 1) with #random; Ann and the agent Claude.
constexpr std::string_view kChat = R"({
  "workspaces": [{"id": "side", "name": "Side", "order": 1}, {"id": "home", "name": "Home", "order": 0}],
  "channels": [
    {"id": "general", "workspace": "home", "name": "general", "order": 0},
    {"id": "lounge", "workspace": "home", "name": "lounge", "kind": "voice", "order": 1},
    {"id": "random", "workspace": "side", "name": "random", "order": 0}],
  "users": [{"id": "u1", "name": "Ann"}, {"id": "u2", "name": "Claude", "agent": true}]
})";

// Builds a chat document for the given actor, seeds it from the JSON description and commits. The
// seed is then committed history that fork, merge and the applier see. A seeding failure is
// reported as a test failure, but the document is still returned.
crdt::Document seeded(std::string_view description, std::string_view actor = "chat-app") {
  crdt::Document doc{crdt::ActorId(actor)};
  auto seeded = chat::seed_from_json(doc, parse_json(description).value());
  EXPECT_TRUE(seeded) << seeded.error().to_string();
  doc.commit();
  return doc;
}

// Wraps a chat action the way the surface, the registry and the applier take it: the chat action
// type string paired with the action's JSON.
actions::EncodedAction encoded(const chat::ChatAction& action) {
  return actions::EncodedAction{std::string(chat::kChatActionType), chat::to_json(action)};
}

// Sets only channel, id and text, with one fixed timestamp, and leaves author and mentions at
// their defaults. Posts then differ only in what each test varies.
chat::SendMessage post(std::string channel, std::string id, std::string text) {
  chat::SendMessage m;
  m.channel = std::move(channel);
  m.id = std::move(id);
  m.text = std::move(text);
  m.ts = 1'700'000'000;
  return m;
}

// Keeps the order chat::messages yields, so one comparison checks both which posts landed and
// their sequence.
std::vector<std::string> texts(const crdt::Document& doc, std::string_view channel) {
  std::vector<std::string> out;
  for (const chat::Message& m : chat::messages(doc, channel)) out.push_back(m.text);
  return out;
}

TEST(ChatSurface, PublishesTheDirectoryTheAgentActsIn) {
  const crdt::Document doc = seeded(kChat);
  const actions::Directory dir = chat_surface().document_directory(doc, EditingContext{"some-block", {}});
  // kChat lists "side" before "home". The expected ids put home (order 0) ahead of side (order 1),
  // so workspaces follow their order field, not their place in the list. The people come after
  // every workspace.
  ASSERT_EQ(dir.size(), 3u) << "two workspaces and the people";
  EXPECT_EQ(dir[0].id(), "chat.workspace:home") << "the first workspace in workspace order is current";
  EXPECT_EQ(dir[1].id(), "chat.workspace:side");
  EXPECT_EQ(dir[2].id(), "chat.people");

  // The call of the voice channel offers "join" to the agent: the empty person is not in it.
  const auto join = actions::door::find(dir, "chat.call:lounge#join");
  ASSERT_TRUE(join);

  // A post is authored by the empty viewer and finds its mentions among the people.
  actions::LocalTransport transport;
  // The door invokes the post against the directory and hands the resulting change to this
  // LocalTransport, whose changes() lets the test read back exactly what was sent.
  auto invoked = actions::door::invoke_json(dir, "chat.channel:general#post",
                                            parse_json(R"({"value": "hi @ann"})").value(), "agent", transport);
  ASSERT_TRUE(invoked) << invoked.error().display();
  ASSERT_EQ(transport.changes().size(), 1u);
  // Decoding the recorded payload with action_from_json shows the door emitted a well-formed chat
  // action, not merely some JSON.
  const auto action = chat::action_from_json(transport.changes()[0].action.payload);
  ASSERT_TRUE(action) << action.error().to_string();
  const auto& sent = std::get<chat::SendMessage>(*action);
  EXPECT_EQ(sent.author, "");
  EXPECT_EQ(sent.channel, "general");
  // The lower-case "@ann" still resolves to the user named Ann, so exactly one mention is found,
  // with user id u1.
  ASSERT_EQ(sent.mentions.size(), 1u);
  EXPECT_EQ(sent.mentions[0].user, "u1");

  struct Case {
    std::string_view why;
    crdt::Document doc;
  };
  // The first document has people but no workspace, and the second was never seeded. Both must
  // yield an empty directory rather than an error, even with a default editing context.
  Case empty[] = {{"seeded without workspaces", seeded(R"({"users": [{"id": "u1", "name": "Ann"}]})")},
                  {"not a chat document at all", crdt::Document()}};
  for (const Case& c : empty) EXPECT_TRUE(chat_surface().document_directory(c.doc, {}).empty()) << c.why;
  // The seeded chat document denotes no content, so the content hook gives nullopt.
  EXPECT_EQ(chat_surface().content(doc), std::nullopt);
}

TEST(ChatSurface, RegistersChatActionsAfterTheWordProcessors) {
  auto registry = surface_registry();
  ASSERT_TRUE(registry) << registry.error().to_string();
  // Checking the size first keeps the two indexed checks below from reading past the end.
  ASSERT_GE(registry->types().size(), 2u);
  EXPECT_EQ(registry->types()[0], "word-processor.action");
  EXPECT_EQ(registry->types()[1], "chat.action");

  crdt::Document doc = seeded(kChat);
  // The registry picks the applier by the action's type string. A fresh id on #general counts as
  // Changed, and the channel then holds the one text.
  auto applied = registry->apply(encoded(post("general", "m_1", "hello")), doc, "agent");
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(*applied, actions::Applied::Changed);
  EXPECT_EQ(texts(doc, "general"), std::vector<std::string>{"hello"});
}

TEST(ChatSurface, AnnouncesAnActionOnTheResourceItActsOn) {
  struct Case {
    std::string_view why;
    chat::ChatAction action;
    std::string_view label, resource, kind, touched;
  };
  // A post and a reaction touch message m_1. Marking read and archiving touch the channel.
  // Creating a channel acts on its workspace "home" but touches the new channel c_1. Category and
  // call actions act on, and touch, their own ids.
  const Case cases[] = {
      {"a post touches the new message", post("general", "m_1", "hi"), "SendMessage", "chat.channel:general",
       "chat.channel", "m_1"},
      {"a reaction touches the message it is on", chat::AddReaction{"general", "m_1", "👍", ""}, "AddReaction",
       "chat.channel:general", "chat.channel", "m_1"},
      {"reading touches the channel", chat::MarkRead{"general", "", 3}, "MarkRead", "chat.channel:general",
       "chat.channel", "general"},
      {"a new channel is made in its workspace",
       chat::CreateChannel{"home", "", "c_1", "news", chat::ChannelKind::Text}, "CreateChannel", "chat.workspace:home",
       "chat.workspace", "c_1"},
      {"a category action acts on the category", chat::DeleteCategory{"cat1"}, "DeleteCategory", "chat.category:cat1",
       "chat.category", "cat1"},
      {"a channel action acts on the channel", chat::ArchiveChannel{"random", true}, "ArchiveChannel",
       "chat.channel:random", "chat.channel", "random"},
      {"a call action acts on the call", chat::JoinCall{"lounge", ""}, "JoinCall", "chat.call:lounge", "chat.call",
       "lounge"},
  };
  for (const Case& c : cases) {
    // The result is layered: the outer layer says the payload decoded, the inner optional whether
    // the action is announced. Both must be set for a chat action.
    auto described = chat_surface().describe(encoded(c.action));
    ASSERT_TRUE(described) << c.why << ": " << described.error().to_string();
    ASSERT_TRUE(*described) << c.why;
    const ActionDescription want{std::string(c.label),
                                 collab::ResourceRef{std::string(c.resource), std::string(c.kind), "Chat"},
                                 std::vector<std::string>{std::string(c.touched)}};
    EXPECT_EQ(**described, want) << c.why;
    // describe_chat_action on the undecoded action must give the same description, so the encoded
    // path and the direct path agree.
    EXPECT_EQ(**described, describe_chat_action(c.action)) << c.why;
  }

  struct Bad {
    std::string_view why;
    actions::EncodedAction action;
  };
  const Bad bad[] = {
      {"a view command, which only the app carries out",
       {"chat.operation", parse_json(R"({"OpenPerson": {"user": "u1"}})").value()}},
      {"a word-processor action", {"word-processor.action", Json::object()}},
      {"a payload that is no chat action", {"chat.action", parse_json(R"({"Shout": {}})").value()}},
  };
  // Each bad row fails outright rather than describing nothing. That covers another operation
  // type, another app's action type and an unknown variant name such as "Shout".
  for (const Bad& b : bad) EXPECT_FALSE(chat_surface().describe(b.action)) << b.why;
}

TEST(ChatSurface, EachReplicasApplierKnowsTheIdsItsReplicaHolds) {
  crdt::Document ours = seeded(kChat, "claude");
  // theirs shares the seeded history, so the merge below brings in only the peer's post.
  crdt::Document theirs = ours.fork();
  // One applier serves every call below, so what it remembers about ids must persist between
  // calls.
  auto applier = chat_surface().applier();

  // Committing after each apply makes each post committed history before the next call, as on a
  // live replica. The result's inner optional is set when the applier refused.
  auto apply = [&](const actions::EncodedAction& action) {
    auto refused = applier->apply(action, ours, "claude");
    ours.commit();
    return refused;
  };

  auto first = apply(encoded(post("general", "m_1", "one")));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(*first);
  // Reusing m_1 must not fail outright, and the channel still holds only the first text.
  ASSERT_TRUE(apply(encoded(post("general", "m_1", "one again"))));
  EXPECT_EQ(texts(ours, "general"), std::vector<std::string>{"one"}) << "an id already posted here";

  // A peer posts m_2; once merged, our applier must not post that id again, though it was not
  // the one that wrote it.
  chat::SendMessage peer = post("random", "m_2", "from ann");
  // The peer applies with apply_chat_action directly, bypassing our applier. After the merge, the
  // id m_2 can only be learned from the document itself.
  ASSERT_EQ(chat::apply_chat_action(peer, theirs), actions::Applied::Changed);
  theirs.commit();
  ASSERT_TRUE(ours.merge(theirs));
  // The peer used m_2 on #random and this post puts it on #general, so ids clash across channels,
  // not only within one.
  ASSERT_TRUE(apply(encoded(post("general", "m_2", "clash"))));
  EXPECT_EQ(texts(ours, "general"), std::vector<std::string>{"one"}) << "an id a merged peer used";
  // A fresh id m_3 still posts, after "one".
  ASSERT_TRUE(apply(encoded(post("general", "m_3", "three"))));
  EXPECT_EQ(texts(ours, "general"), (std::vector<std::string>{"one", "three"}));

  // A second replica has its own applier and ids.
  crdt::Document other = seeded(kChat, "claude-2");
  // A fresh applier on a separately seeded document under another actor accepts m_1, although the
  // first replica already used that id.
  auto other_applier = chat_surface().applier();
  ASSERT_TRUE(other_applier->apply(encoded(post("general", "m_1", "one")), other, "claude-2"));
  EXPECT_EQ(texts(other, "general"), std::vector<std::string>{"one"});

  struct Case {
    std::string_view why;
    actions::EncodedAction action;
  };
  // One payload puts a number where the channel name belongs. The other uses the view operation
  // type. Each must come back as a refusal with a non-empty reason, not as an error.
  const Case refused[] = {
      {"a payload that does not decode", {"chat.action", parse_json(R"({"SendMessage": {"channel": 1}})").value()}},
      {"a view command", {"chat.operation", parse_json(R"({"OpenPerson": {"user": "u1"}})").value()}},
  };
  for (const Case& c : refused) {
    auto verdict = applier->apply(c.action, ours, "claude");
    ASSERT_TRUE(verdict) << c.why;
    ASSERT_TRUE(*verdict) << c.why;
    EXPECT_FALSE((*verdict)->reason.empty()) << c.why;
  }
  // Neither refusal touched #general.
  EXPECT_EQ(texts(ours, "general"), (std::vector<std::string>{"one", "three"}));
}

}  // namespace
}  // namespace quern::agent
