// The word processor, the chat app and the agent in one room over the real broker, as a person
// would use them: "Claude: post "The Draft Is Ready" in #General" written into the document
// posts exactly that text, capitals and all, in that channel, as the chat app prints it, removes
// the instruction and records the run; a post naming a channel the chat does not have changes no chat, and the
// answer in the document says what it could not settle.
#include <gtest/gtest.h>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

constexpr std::string_view kChatSeed = R"({
  "workspaces": [{"id": "team", "name": "Team"}],
  "categories": [{"id": "projects", "workspace": "team", "name": "Projects"}],
  "channels": [{"id": "general", "workspace": "team", "name": "general"},
               {"id": "random", "workspace": "team", "name": "random"},
               {"id": "launch", "workspace": "team", "category": "projects", "name": "launch"}],
  "users": [{"id": "ann", "name": "Ann"}, {"id": "claude", "name": "Claude", "agent": true}]
})";

constexpr std::string_view kBrief = "# Brief\n\nThe draft is in the shared folder.\n";

// Polls `child` (and keeps the others' pipes drained) until `done` holds or 20 s pass.
template <typename Done>
bool wait_until(Child& child, std::vector<Child*> others, Done done) {
  for (int i = 0; i < 200; ++i) {
    if (done(child.out())) return true;
    for (Child* other : others) (void)other->out(), (void)other->err();
    std::this_thread::sleep_for(100ms);
  }
  return done(child.out());
}

// The last "chat" line the chat app printed (the whole chat), or null.
Json last_chat(std::string_view out) {
  const auto lines = json_lines(out, "event", "chat");
  return lines.empty() ? Json() : lines.back();
}

// The texts of a channel's messages in a "chat" line.
std::vector<std::string> channel_texts(const Json& chat, std::string_view channel) {
  std::vector<std::string> texts;
  if (!chat.is_object()) return texts;
  for (const Json& c : chat["channels"]) {
    if (c["id"] != channel) continue;
    for (const Json& m : c["messages"]) texts.push_back(m["text"].get<std::string>());
  }
  return texts;
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ChatRoom, TheAgentPostsWhatTheDocumentAsksInTheChannelItNames) {
  Room room;
  Child writer = room.writer(std::string(kBrief));
  Child chat = Child::spawn({kRoomTool, "app", "chat", "--socket", room.socket(), "--room", kRoom, "--seed",
                             room.file("chat.json", std::string(kChatSeed))},
                            kQuiet);
  ASSERT_TRUE(chat.wait_for_stdout("\"event\":\"joined\"", 5s)) << chat.out() << chat.err();
  Child agent = Child::spawn(room.agent_argv({"--no-model", "--pace-ms", "0"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("a second application's document joined the room app=\"chat\"", 10s))
      << agent.err() << chat.out();
  ASSERT_TRUE(agent.wait_for_stderr("received the document", 10s)) << agent.err();

  writer.write_stdin("append Claude: post \"The Draft Is Ready\" in #General\n");
  ASSERT_TRUE(wait_until(chat, {&agent, &writer},
                         [](std::string_view out) { return !json_lines(out, "event", "message").empty(); }))
      << chat.out() << agent.err();
  ASSERT_TRUE(agent.wait_for_stderr("recorded the run", 10s)) << agent.err();
  ASSERT_TRUE(wait_until(writer, {&agent, &chat}, [](std::string_view out) { return last_markdown(out) == kBrief; }))
      << "the instruction paragraph is removed\n"
      << writer.out() << agent.err();

  const auto posted = json_lines(chat.out(), "event", "message");
  ASSERT_EQ(posted.size(), 1u) << chat.out();
  EXPECT_EQ(posted[0]["channel"], "general");
  EXPECT_EQ(posted[0]["text"], "The Draft Is Ready") << "exactly the quoted text, as typed";
  EXPECT_EQ(posted[0]["author"], "") << "the agent posts as the empty viewer";
  EXPECT_EQ(posted[0]["from"], "Claude");
  EXPECT_EQ(count(agent.err(), "recorded the run"), 1u) << agent.err();
  EXPECT_NE(agent.err().find("applied SendMessage"), std::string::npos) << agent.err();

  // A channel the chat does not have: nothing is posted anywhere, and the answer says which
  // part of the request it could not settle.
  chat.write_stdin("print\n");
  ASSERT_TRUE(wait_until(chat, {&agent, &writer}, [](std::string_view out) {
    return !json_lines(out, "reason", "asked").empty();
  })) << chat.out();
  const Json before = last_chat(chat.out());
  writer.write_stdin("append Claude: post \"hello\" in #nowhere\n");
  ASSERT_TRUE(
      wait_until(writer, {&agent, &chat},
                 [](std::string_view out) { return last_markdown(out).find("Claude: I can") != std::string::npos; }))
      << writer.out() << agent.err();
  const std::string answer = last_markdown(writer.out()).substr(kBrief.size());
  EXPECT_TRUE(answer.starts_with("\nClaude: I can't \"post \"hello\" in #nowhere")) << answer;
  EXPECT_NE(answer.find("post message"), std::string::npos) << "it names what it could have meant: " << answer;
  ASSERT_TRUE(agent.wait_for_stderr("refused a sequence whole; nothing was touched", 5s)) << agent.err();

  std::this_thread::sleep_for(300ms);
  chat.write_stdin("print\n");
  ASSERT_TRUE(wait_until(chat, {&agent, &writer}, [](std::string_view out) {
    return json_lines(out, "reason", "asked").size() == 2;
  })) << chat.out();
  const Json after = last_chat(chat.out());
  EXPECT_EQ(after["heads"], before["heads"]) << "the chat did not change";
  EXPECT_EQ(channel_texts(after, "general"), std::vector<std::string>{"The Draft Is Ready"});
  EXPECT_TRUE(channel_texts(after, "random").empty());
  EXPECT_TRUE(channel_texts(after, "launch").empty());
  EXPECT_EQ(json_lines(chat.out(), "event", "message").size(), 1u) << chat.out();

  agent.stop();
  writer.stop();
  EXPECT_EQ(chat.stop(), 0);
  const Json final_chat = last_chat(chat.out());
  EXPECT_EQ(final_chat["reason"], "final") << "the whole chat is printed at the end";
  EXPECT_EQ(channel_texts(final_chat, "general"), std::vector<std::string>{"The Draft Is Ready"});
  EXPECT_EQ(agent.err().find("Error"), std::string::npos) << agent.err();
}

}  // namespace
}  // namespace quern::test
