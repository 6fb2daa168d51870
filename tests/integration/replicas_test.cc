// The agent in a real room with the scripted word processor: it receives the document, takes an
// instruction typed after it joined exactly once, answers another participant's document
// request for the same route, and with --once ends after the first instruction.
#include <gtest/gtest.h>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// The requests the agent's log says it took, in order.
std::vector<std::string> taken(const std::string& log) {
  std::vector<std::string> out;
  const std::string marker = "INFO quern_agent::session: switched off block=";
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t asked = log.find("asked=\"", at);
    const std::size_t end = log.find('"', asked + 7);
    out.push_back(log.substr(asked + 7, end - asked - 7));
  }
  return out;
}

TEST(AgentWithWordProcessor, TakesATypedInstructionOnceAndAnswersForTheRoute) {
  Room room;
  Child writer = room.writer("# Brief\n\n- one\n- two\n\nNotes.\n");
  Child agent = Child::spawn(room.agent_argv({"--await-document-ms", "10000", "--no-model"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("INFO quern_agent::session: received the document bytes=", 5s)) << agent.err();

  // A second participant on the same route asks for the document: both holders answer.
  Child second = room.peer("second");
  second.write_stdin("{\"frame\":\"document_request\",\"app\":\"ix.quern.word-processor\",\"record\":null}\n");
  ASSERT_TRUE(second.wait_for_stdout("\"name\":\"Claude\"", 5s)) << second.out();
  ASSERT_TRUE(second.wait_for_stdout("\"name\":\"writer\"", 5s)) << second.out();
  bool agent_answered = false;
  for (const Json& frame : json_lines(second.out(), "frame", "document_bytes")) {
    if (frame["from"]["name"] == "Claude") {
      agent_answered = true;
      EXPECT_EQ(frame["payload"], "whole");
      EXPECT_EQ(frame["from"]["kind"], "agent");
      EXPECT_GT(frame["bytes"].get<std::int64_t>(), 0);
    }
  }
  EXPECT_TRUE(agent_answered) << second.out();

  writer.write_stdin("append Claude: Turn the bullets into a table\n");
  ASSERT_TRUE(agent.wait_for_stderr("asked=\"Turn the bullets into a table\" steps=1 ", 5s)) << agent.err();
  EXPECT_TRUE(agent.wait_for_stderr("INFO quern_agent::session: switched off block=\"",
                                    1s))  // the decision line, with the verdict
      << agent.err();

  // The taken paragraph edited into a new instruction, and one below it: neither is taken while
  // the first still carries the address; once it does not, the one below is.
  writer.write_stdin("edit 5 Claude: do it again\n");
  writer.write_stdin("append Claude: and then this\n");
  writer.write_stdin("edit 5 done\n");
  ASSERT_TRUE(agent.wait_for_stderr("asked=\"and then this\" steps=2 ", 5s)) << agent.err();
  EXPECT_EQ(taken(agent.err()), (std::vector<std::string>{"Turn the bullets into a table", "and then this"}))
      << agent.err();
  EXPECT_EQ(agent.err().find("Error"), std::string::npos) << agent.err();
  agent.stop();
}

TEST(AgentWithWordProcessor, WithOnceEndsSuccessfullyAfterTheSeededInstruction) {
  Room room;
  Child writer = room.writer("Intro\n\nClaude: make a table\n", {"--print-final", "--no-stdin"});
  const auto r = run_process(room.agent_argv({"--await-document-ms", "10000", "--no-model", "--once"}), kQuiet);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(taken(r.err), std::vector<std::string>{"make a table"}) << r.err;
  EXPECT_EQ(writer.stop(), 0);
  const auto docs = json_lines(writer.out(), "event", "document");
  ASSERT_EQ(docs.size(), 1u) << writer.out();
  // "table" is shared by the word processor's insert-table and the table recipe: a tie, refused.
  EXPECT_EQ(
      docs[0]["markdown"],
      "Intro\n\nClaude: I can't \"make a table \u2014 that could mean insert table or bullets into a table. Which "
      "one?\", so I haven't done any of it.\n");
}

}  // namespace
}  // namespace quern::test
