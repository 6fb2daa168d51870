// A paste of a million identical characters is an ordinary edit: the agent takes the change
// set it makes, and carries out an instruction typed after it. The real agent, broker and word
// processor.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

TEST(LongPaste, AnInstructionTypedAfterAMillionCharacterPasteIsCarriedOut) {
  Room room;
  Child writer = room.writer("Notes\n\nSome words that run on for a while here.\n", {"--print-final"});
  Child agent =
      Child::spawn(room.agent_argv({"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("received the document", 5s)) << agent.err();

  const std::string paste(1'000'000, 'x');
  writer.write_stdin("append " + paste + "\n");
  ASSERT_TRUE(writer.wait_for_stdout("\"command\":\"append\"", 10s)) << writer.err();
  writer.write_stdin("append Claude: give this rough draft its structure\n");
  const auto status = agent.wait(30s);
  ASSERT_TRUE(status.has_value()) << "the instruction after the paste was never seen: " << agent.err();
  EXPECT_EQ(*status, 0) << agent.err();
  EXPECT_NE(agent.err().find("asked=\"give this rough draft its structure\""), std::string::npos) << agent.err();

  std::this_thread::sleep_for(300ms);
  writer.stop();
  const std::string markdown = last_markdown(writer.out());
  EXPECT_EQ(markdown, "# Notes\n\nSome words that run on for a while here.\n\n" + paste + "\n")
      << markdown.substr(0, 200);
}

}  // namespace
}  // namespace quern::test
