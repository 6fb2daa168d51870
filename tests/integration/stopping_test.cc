// How a run ends in the middle of an instruction: when the broker goes away the agent notices
// before its next edit, stops and fails with the room's error instead of pacing on and
// reporting success; when it is asked to stop by SIGTERM or SIGINT it finishes the edit in hand,
// answers in the instruction paragraph how far it got, and ends as the signal would have ended
// it; a second signal ends it at once. The real agent, broker and word processor.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// Eight bullets of two cells: the table recipe takes 2 + 16 operations.
const std::string kBullets =
    "- a: 1\n- b: 2\n- c: 3\n- d: 4\n- e: 5\n- f: 6\n- g: 7\n- h: 8\n\nClaude: turn the bullets into a table\n";

std::vector<std::string> agent_args(const std::string& pace_ms, bool once) {
  std::vector<std::string> args{"--await-document-ms", "10000", "--no-model", "--pace-ms", pace_ms};
  if (once) args.push_back("--once");
  return args;
}

TEST(Stopping, ABrokerThatGoesAwayMidInstructionEndsTheRunWithItsError) {
  Room room;
  Child writer = room.writer(kBullets, {"--no-stdin"});
  Child agent = Child::spawn(room.agent_argv(agent_args("300", true)), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("applied insert table 8x2", 10s)) << agent.err();

  room.broker().stop(SIGTERM);
  const auto gone = std::chrono::steady_clock::now();
  std::optional<int> status;
  while (!status && std::chrono::steady_clock::now() - gone < 20s) status = agent.wait(1ms);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone);
  std::cout << "measured: the agent ended " << after.count() << " ms after the broker (pace 300 ms)\n";

  ASSERT_TRUE(status.has_value()) << agent.err();
  EXPECT_EQ(*status, 1) << agent.err();
  EXPECT_NE(agent.err().find("Error: the broker closed the connection"), std::string::npos) << agent.err();
  EXPECT_EQ(agent.err().find("recorded the run"), std::string::npos) << agent.err();
  EXPECT_EQ(agent.err().find("applied remove"), std::string::npos) << "no edit after the loss: " << agent.err();
}

TEST(Stopping, ASignalMidInstructionFinishesTheEditInHandAndAnswersHowFarItGot) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Room room;
    Child writer = room.writer(kBullets, {"--no-stdin"});
    Child agent = Child::spawn(room.agent_argv(agent_args("300", false)), kQuiet);
    ASSERT_TRUE(agent.wait_for_stderr("applied insert table 8x2", 10s)) << agent.err();
    ::kill(agent.pid(), signal);
    const auto status = agent.wait(10s);
    ASSERT_TRUE(status.has_value()) << agent.err();
    EXPECT_EQ(*status, 128 + signal) << "it ends as the signal would have ended it: " << agent.err();
    EXPECT_NE(agent.err().find("stopped on a signal"), std::string::npos) << agent.err();

    std::this_thread::sleep_for(300ms);
    writer.stop();
    const std::string markdown = last_markdown(writer.out());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(markdown, m,
                                  std::regex("\n\nClaude: I was stopped after ([0-9]+) of 18 steps, so the rest of "
                                             "this is not done\\.\n$")))
        << markdown;
    const int done = std::stoi(m[1]);
    EXPECT_GE(done, 1);
    EXPECT_LT(done, 18);
    EXPECT_NE(markdown.find("- h: 8"), std::string::npos) << "the bullets are left as they were: " << markdown;
    EXPECT_NE(agent.err().find("recorded the run"), std::string::npos) << agent.err();
  }
}

TEST(Stopping, ASecondSignalEndsTheAgentAtOnce) {
  Room room;
  Child writer = room.writer(kBullets, {"--no-stdin"});
  // A pace far longer than the test waits: only the second signal can end the agent in time.
  Child agent = Child::spawn(room.agent_argv(agent_args("60000", false)), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("applied insert table 8x2", 10s)) << agent.err();
  ::kill(agent.pid(), SIGTERM);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(agent.wait(0ms).has_value()) << "the first signal waits for the edit in hand: " << agent.err();
  ::kill(agent.pid(), SIGTERM);
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << agent.err();
  EXPECT_EQ(*status, 128 + SIGTERM) << agent.err();
}

}  // namespace
}  // namespace quern::test
