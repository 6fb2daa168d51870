// A brokered step end to end: a scripted participant publishes "share the file", the agent
// plans it by keywords, requests it through the real broker and follows it to its end; one the
// participant never finishes fails with the admission text after the 30 s deadline.
#include <gtest/gtest.h>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

constexpr const char* kOffers = R"([{"resource_id": "files.entry:1", "action_name": "share",
  "resource_kind": "files.entry", "resource_label": "brief.docx", "action_label": "share the file",
  "parameters": [{"name": "to", "description": "Who to share with", "type": "text", "required": true}]}])";

struct Outcome {
  AgentRun run;
  std::string peer;  // what the publishing participant printed
};

Outcome run_with_publisher(const std::string& actions) {
  Room room;
  Child files = room.peer("files", {"--app", "ix.quern.files", "--publish", room.file("offers.json", kOffers),
                                    "--actions", room.file("actions.json", actions), "--no-stdin"});
  Child writer = room.writer("Brief\n\nClaude: share the file with \"ada\"\n", {"--print-final", "--no-stdin"});
  // Keep reading the others while the agent runs: a participant whose output pipe fills stops
  // answering.
  AgentRun run = run_agent_once(
      room, writer, {"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0"}, kQuiet, [&] {
        (void)files.out();
        (void)room.broker().err();
      });
  return Outcome{std::move(run), files.out()};
}

TEST(BrokerStep, FollowsAnAdmittedActionToSuccess) {
  const Outcome out = run_with_publisher(
      R"({"files.entry:1#share": {"states": ["accepted", "running", "succeeded"], "output": {"url": "x"}}})");
  EXPECT_EQ(out.run.status, 0) << out.run.log;
  EXPECT_NE(out.run.log.find("broker action completed id=\"broker:"), std::string::npos) << out.run.log;
  EXPECT_NE(out.peer.find("\"frame\":\"action_request\""), std::string::npos) << out.peer;
  EXPECT_NE(out.peer.find("\"arguments\":{\"to\":\"ada\"}"), std::string::npos) << out.peer;
  EXPECT_NE(out.peer.find("\"frame\":\"action_status_query\""), std::string::npos) << out.peer;
  EXPECT_EQ(out.run.markdown, "Brief\n") << "the instruction is removed once the step went through";
}

TEST(BrokerStep, AnActionThatNeverEndsFailsWithTheAdmissionText) {
  const Outcome out = run_with_publisher(R"({"*": {"states": ["accepted", "running"]}})");
  EXPECT_EQ(out.run.status, 0) << out.run.log;
  const std::string& markdown = out.run.markdown;
  const std::string prefix = "Brief\n\nClaude: I couldn't do that - action \"broker:";
  const std::string suffix = ":files.entry:1#share\" was admitted but did not reach a terminal state in time\n";
  EXPECT_EQ(markdown.substr(0, prefix.size()), prefix) << markdown;
  ASSERT_GE(markdown.size(), suffix.size());
  EXPECT_EQ(markdown.substr(markdown.size() - suffix.size()), suffix) << markdown;
}

}  // namespace
}  // namespace quern::test
