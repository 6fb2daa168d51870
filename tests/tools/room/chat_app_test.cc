// The scripted chat participant as tests and people drive it: a real `quern-room app chat`
// process in a real room, with a member holding its own replica of the chat next to it, as the
// agent does.
#include <gtest/gtest.h>

#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/seed.h"
#include "runtime/collab/collab_event.h"
#include "runtime/crdt/document.h"
#include "runtime/util/json.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "tests/tools/room/room_fixture.h"

namespace quern::room::test {
namespace {

using quern::test::Child;
using quern::test::TempDir;
using quern::test::write_file;

// The path of the built quern-room program, which the tests run as the chat app.
const std::string kChatProgram = quern::test::built_program("quern-room");
// The route the chat app joins on: the chat app in room A, with no record.
const collab::Route kChatRoute{"ix.quern.chat", kRoomA, std::nullopt};

// The seed has two channels in one workspace, plus a user Claude marked as an agent, whom the
// @Claude mention resolves to below.
constexpr std::string_view kSeed = R"({
  "workspaces": [{"id": "team", "name": "Team"}],
  "channels": [{"id": "general", "workspace": "team", "name": "general"},
               {"id": "random", "workspace": "team", "name": "random"}],
  "users": [{"id": "ann", "name": "Ann"}, {"id": "claude", "name": "Claude", "agent": true}]
})";

// Returns the JSON lines of the app's stdout whose "event" field equals event, parsed from
// everything printed so far.
std::vector<Json> chat_lines(Child& c, std::string_view event) {
  return quern::test::json_lines(c.out(), "event", event);
}

// The `n`-th line (1-based) of `event` the app printed, waiting for it.
Json nth_chat_line(Child& c, std::string_view event, std::size_t n = 1) {
  // The loop re-parses all output on each pass, so n counts from the start. On a timeout it
  // records a failure and returns an empty Json, so the caller's checks fail without crashing.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    if (auto found = chat_lines(c, event); found.size() >= n) return found[n - 1];
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no " << event << " line #" << n << " in:\n" << c.out() << c.err();
      return Json();
    }
    // Waits up to 20 ms for more output. The result is ignored because the loop checks again
    // either way.
    c.wait_for_stdout("\x01", 20ms);
  }
}

Child start_chat(const BrokerProcess& broker, std::vector<std::string> args) {
  // The common arguments connect the app to the broker's socket in room A; callers append the seed
  // or state options.
  std::vector<std::string> argv{kChatProgram, "app", "chat", "--socket", broker.socket(), "--room", kRoomA};
  argv.insert(argv.end(), args.begin(), args.end());
  Child c = Child::spawn(argv);
  // Shared with the room once joined: whoever joins after this gets it when it announces itself.
  EXPECT_TRUE(c.wait_for_stdout("\"event\":\"shared\"", 5s)) << c.out() << c.err();
  return c;
}

// Builds a chat post with only channel, id and text set.
chat::SendMessage post(std::string channel, std::string id, std::string text) {
  chat::SendMessage m;
  m.channel = std::move(channel);
  m.id = std::move(id);
  m.text = std::move(text);
  return m;
}

TEST(ChatApp, SharesItsChatWithNewcomersAndPrintsEachMessageAsItArrives) {
  BrokerProcess broker;
  // The seed file is written through the broker fixture, and the app runs as user ann.
  Child app = start_chat(broker, {"--seed", broker.file("chat.json", std::string(kSeed)), "--user", "ann"});
  const Json loaded = nth_chat_line(app, "chat");
  EXPECT_EQ(loaded["reason"], "loaded");
  ASSERT_EQ(loaded["channels"].size(), 2u);
  EXPECT_EQ(loaded["channels"][0]["label"], "# general");

  // A newcomer that announces itself is sent the whole chat, and keeps a replica of it.
  Member agent = Member::join(broker.socket(), "Claude", "agent", route("ix.quern.word-processor", kRoomA));
  ASSERT_TRUE(agent.client().send(collab::RoomAnnouncement{kRoomA}));
  const auto shared = agent.expect<collab::DocumentBytes>();
  ASSERT_EQ(shared.payload, collab::DocumentPayload::Whole);
  auto replica = crdt::Document::load(shared.bytes.bytes());
  ASSERT_TRUE(replica);
  ASSERT_TRUE(chat::is_chat_document(*replica));
  // The replica gets its own actor. The incremental save right after loading makes the next save
  // hold only what the replica adds.
  replica->set_actor(crdt::ActorId(std::string_view("Claude#chat")));
  replica->save_incremental();

  // Its post, sent to the chat's route, is printed as it arrives; a change set another app
  // broadcasts is not taken for the chat's.
  ASSERT_EQ(chat::apply_chat_action(post("general", "m_1", "the draft is ready"), *replica), actions::Applied::Changed);
  replica->commit();
  // The post is addressed to the chat's route rather than broadcast.
  ASSERT_TRUE(agent.client().send_to_route(
      kChatRoute,
      collab::DocumentBytes{collab::DocumentPayload::Incremental, collab::Blob::take(replica->save_incremental())}));
  const Json arrived = nth_chat_line(app, "message");
  EXPECT_EQ(arrived["channel"], "general");
  EXPECT_EQ(arrived["channel_label"], "# general");
  EXPECT_EQ(arrived["text"], "the draft is ready");
  EXPECT_EQ(arrived["from"], "Claude");

  // A non-chat document with three commits. The first two are saved and discarded, so the
  // broadcast change set holds only the last title change.
  crdt::Document other_app;
  ASSERT_TRUE(other_app.put(crdt::ObjId::root(), "title", "x"));
  other_app.commit();
  ASSERT_TRUE(other_app.put(crdt::ObjId::root(), "title", "y"));
  other_app.commit();
  other_app.save_incremental();
  ASSERT_TRUE(other_app.put(crdt::ObjId::root(), "title", "z"));
  other_app.commit();
  ASSERT_TRUE(agent.client().send(
      collab::DocumentBytes{collab::DocumentPayload::Incremental, collab::Blob::take(other_app.save_incremental())}));
  EXPECT_EQ(nth_chat_line(app, "ignored")["reason"], "another app's changes");

  // Its own posts go to the room, with the mentions of the people they name.
  app.write_stdin("post #random lunch, @Claude?\n");
  EXPECT_EQ(nth_chat_line(app, "sent")["command"], "post");
  // The app's own post is printed as the second message line.
  const Json own = nth_chat_line(app, "message", 2);
  EXPECT_EQ(own["channel"], "random");
  EXPECT_EQ(own["author"], "ann");
  EXPECT_EQ(own["author_name"], "Ann");
  // (Shares of the whole chat may come first: it shares again whenever someone announces.)
  auto changes = agent.expect<collab::DocumentBytes>();
  for (int i = 0; i < 3 && changes.payload == collab::DocumentPayload::Whole; ++i)
    changes = agent.expect<collab::DocumentBytes>();
  ASSERT_EQ(changes.payload, collab::DocumentPayload::Incremental);
  ASSERT_TRUE(replica->load_incremental(changes.bytes.bytes()));
  const auto random = chat::messages(*replica, "random");
  ASSERT_EQ(random.size(), 1u);
  EXPECT_EQ(random[0].text, "lunch, @Claude?");
  ASSERT_EQ(random[0].mentions.size(), 1u);
  // The mention stores the user id "claude", resolved from the name in "@Claude".
  EXPECT_EQ(random[0].mentions[0].user, "claude");

  struct Bad {
    std::string_view line, error;
  };
  // Each bad line adds one error line, so the counter selects the one just printed.
  std::size_t errors = 0;
  for (const Bad& b :
       {Bad{"post #nowhere hello", "post: there is no channel #nowhere"}, Bad{"post", "not a command: post"},
        Bad{"shout general hi", "not a command: shout general hi"}}) {
    app.write_stdin(std::string(b.line) + "\n");
    EXPECT_EQ(nth_chat_line(app, "error", ++errors)["message"], b.error) << b.line;
  }

  app.write_stdin("print\n");
  const Json asked = nth_chat_line(app, "chat", 2);
  EXPECT_EQ(asked["reason"], "asked");
  EXPECT_EQ(asked["channels"][0]["messages"][0]["text"], "the draft is ready");
  EXPECT_EQ(asked["channels"][1]["messages"][0]["text"], "lunch, @Claude?");
  // Closing stdin ends the app, which prints the whole chat one last time and exits with status 0.
  app.close_stdin();
  ASSERT_EQ(app.wait(5s), 0);
  EXPECT_EQ(nth_chat_line(app, "chat", 3)["reason"], "final") << "the whole chat again when it leaves";
  // Only two messages were printed: the agent's post and ann's own. The ignored change set and the
  // bad commands printed none.
  EXPECT_EQ(chat_lines(app, "message").size(), 2u);
}

TEST(ChatApp, StartsFromASeedOrASavedStateOrRefusesThem) {
  BrokerProcess broker;
  TempDir dir;
  // Builds a saved state with actor ann, the seed, and one message, then writes it to state.bin
  // for --state.
  crdt::Document saved(crdt::ActorId(std::string_view("ann")));
  ASSERT_TRUE(chat::seed_from_json(saved, parse_json(kSeed).value()));
  ASSERT_EQ(chat::apply_chat_action(post("general", "m_old", "from before"), saved), actions::Applied::Changed);
  const crdt::Bytes state = saved.save();
  write_file(dir.file("state.bin"), std::string(state.begin(), state.end()));
  Child app = start_chat(broker, {"--state", dir.file("state.bin")});
  const Json loaded = nth_chat_line(app, "chat");
  EXPECT_EQ(loaded["channels"][0]["messages"][0]["text"], "from before");
  app.write_stdin("quit\n");
  ASSERT_EQ(app.wait(5s), 0);
  // The message already in the loaded state appears in the "chat" line but is not printed as an
  // arriving message.
  EXPECT_TRUE(chat_lines(app, "message").empty()) << "what it started with has not arrived";

  // A valid document without chat structure, refused as a state below.
  crdt::Document not_chat;
  ASSERT_TRUE(not_chat.put(crdt::ObjId::root(), "seeded", 1));
  const crdt::Bytes other = not_chat.save();
  write_file(dir.file("other.bin"), std::string(other.begin(), other.end()));
  // The file parses as JSON but fails seeding, while text.json is not JSON at all.
  write_file(dir.file("bad.json"), R"({"channels": [{"id": "general"}]})");
  write_file(dir.file("text.json"), "not json");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string_view err;
  };
  // Unusable input exits with status 1, and a wrong option set exits with status 2: neither --seed
  // nor --state, or both.
  for (const auto& c :
       {Case{{"--state", dir.file("other.bin")}, 1, "Error: the state is not a chat document"},
        Case{{"--seed", dir.file("bad.json")}, 1, "Error: set the chat up"},
        Case{{"--seed", dir.file("text.json")}, 1, "Error: read the chat description"},
        Case{{"--seed", dir.file("missing.json")}, 1, "Error: cannot read"}, Case{{}, 2, "--seed FILE or --state FILE"},
        Case{{"--seed", dir.file("bad.json"), "--state", dir.file("other.bin")}, 2, "excludes"}}) {
    std::vector<std::string> argv{kChatProgram, "app", "chat", "--socket", broker.socket(), "--room", kRoomA};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Unlike start_chat, this runs the program to completion, since every case exits before
    // sharing.
    const auto r = quern::test::run_process(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace quern::room::test
