// The agent watching a document over time, end to end: the real agent (no --once, --no-model,
// --pace-ms 0) in a real room beside the scripted word processor, which is told to edit its
// document while the agent runs. The same instruction carried out twice, an instruction typed
// while the agent waits on a brokered action, and a second word-processor document in the room.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

const std::vector<std::string> kWatching{"--await-document-ms", "10000", "--no-model", "--pace-ms", "0"};

// The id of the first body block whose text is `text` in the word processor's last document line.
std::string block_id(Child& writer, const std::string& text) {
  const auto documents = json_lines(writer.out(), "event", "document");
  if (documents.empty()) return {};
  for (const Json& block : documents.back().value("blocks", Json::array())) {
    if (block.value("text", "") == text) return block.value("id", "");
  }
  return {};
}

// Waits until the word processor's document satisfies `holds`, reading the others meanwhile;
// its last markdown either way.
std::string wait_for_markdown(
    Child& writer, const std::function<bool(const std::string&)>& holds,
    const std::function<void()>& meanwhile = [] {}) {
  std::string markdown;
  for (int i = 0; i < 150; ++i) {
    markdown = last_markdown(writer.out());
    if (holds(markdown)) break;
    meanwhile();
    std::this_thread::sleep_for(100ms);
  }
  return markdown;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Carrying "turn the bullets into a table" out labels the agent's revisions with that request;
// the same request below another run of bullets is still the table recipe, not those revisions.
TEST(Watching, TheSameInstructionCanBeCarriedOutTwice) {
  Room room;
  Child writer = room.writer("- a\n- b\n\nClaude: turn the bullets into a table\n\n- c\n- d\n\nLater\n");
  Child agent = Child::spawn(room.agent_argv(kWatching), kQuiet);
  const std::string first = "| a |\n| --- |\n| b |\n\n- c\n- d\n\nLater\n";
  ASSERT_EQ(wait_for_markdown(writer, [&](const std::string& m) { return m == first; }), first) << agent.err();

  writer.write_stdin("edit " + block_id(writer, "Later") + " Claude: turn the bullets into a table\n");
  const std::string second = "| a |\n| --- |\n| b |\n\n| c |\n| --- |\n| d |\n";
  EXPECT_EQ(wait_for_markdown(writer, [&](const std::string& m) { return m == second || has(m, "I can't"); }), second)
      << agent.err();
  agent.stop();
}

constexpr const char* kOffers = R"([{"resource_id": "files.entry:1", "action_name": "share",
  "resource_kind": "files.entry", "resource_label": "brief.docx", "action_label": "share the file",
  "parameters": [{"name": "to", "description": "Who to share with", "type": "text", "required": true}]}])";

// While the agent follows a brokered action, a person types the next instruction. It is merged
// then; once the action ended, the agent looks again and takes it, with no later edit to wake it.
TEST(Watching, AnInstructionTypedDuringABrokeredActionIsTakenAfterIt) {
  Room room;
  std::string states = R"(["accepted")";
  for (int i = 0; i < 30; ++i) states += R"(, "running")";
  states += R"(, "succeeded"])";
  Child files = room.peer(
      "files", {"--app", "ix.quern.files", "--publish", room.file("offers.json", kOffers), "--actions",
                room.file("actions.json", R"({"files.entry:1#share": {"states": )" + states + "}}"), "--no-stdin"});
  Child writer = room.writer("Brief\n\nClaude: share the file with \"ada\"\n\nLater\n");
  Child agent = Child::spawn(room.agent_argv(kWatching), kQuiet);
  ASSERT_TRUE(files.wait_for_stdout("\"frame\":\"action_request\"", 10s)) << agent.err();
  writer.write_stdin("edit " + block_id(writer, "Later") + " Claude: make it purple\n");

  const std::string want = "Brief\n\nClaude: I can't \"make it purple\", so I haven't done any of it.\n";
  EXPECT_EQ(wait_for_markdown(
                writer, [&](const std::string& m) { return m == want; },
                [&] {
                  (void)files.out();
                  (void)room.broker().err();
                }),
            want)
      << agent.err();
  agent.stop();
}

// Another record's word-processor document reaches the agent as a second replica of the app it
// watches. Its directory would repeat every operation id of the watched one's; the watched one's
// alone are planned against, so "insert table" is not a tie with itself.
TEST(Watching, ASecondWordProcessorDocumentMakesNoInstructionATie) {
  Room room;
  Child writer = room.writer("Brief\n\nLater\n");
  Child agent =
      Child::spawn(room.agent_argv({"--await-document-ms", "10000", "--no-model", "--pace-ms", "0", "--once"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("received the document", 10s)) << agent.err();

  Child notes = room.writer("# Notes\n\nOther\n", {"--record", "notes", "--name", "zoe", "--no-stdin"});
  Child asker = room.peer("asker");
  asker.write_stdin(R"({"frame": "document_request", "app": "ix.quern.word-processor", "record": "notes"})"
                    "\n");
  ASSERT_TRUE(notes.wait_for_stdout("\"event\":\"answered\"", 10s)) << notes.err();
  ASSERT_TRUE(agent.wait_for_stderr("document joined the room", 10s)) << agent.err();

  writer.write_stdin("edit " + block_id(writer, "Later") + " Claude: insert table\n");
  const std::optional<int> status = agent.wait(20s);
  EXPECT_EQ(status, 0) << agent.err();
  // Answered: the instruction removed once carried out, or replaced by a refusal.
  const std::string markdown =
      wait_for_markdown(writer, [&](const std::string& m) { return !m.empty() && !has(m, "Claude: insert table"); });
  EXPECT_TRUE(has(markdown, "| --- | --- |")) << markdown << agent.err();
  EXPECT_FALSE(has(markdown, "Claude")) << markdown;
}

}  // namespace
}  // namespace quern::test
