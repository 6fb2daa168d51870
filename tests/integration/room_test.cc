// The agent in a real room: the broker, a scripted peer and the agent as processes over real
// sockets. Connection failures, joining through an inherited descriptor, the document wait and
// the pace of document requests.
#include <gtest/gtest.h>

#include <optional>

#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// Builds the whole message the agent prints when its document wait runs out, trailing newline
// included. `seconds` is the wait as the agent prints it: the callers below pass "1" for both the
// 1000 ms and the 1500 ms waits. `record` is the phrase for the announced record, so the two cases
// differ only in that phrase.
std::string document_wait_error(std::string_view seconds, std::string_view record) {
  return "Error: no participant answered with a document in " + std::string(seconds) +
         "s. Announced app=\"ix.quern.word-processor\" room=" + kRoom + " and " + std::string(record) +
         ". The broker matches all three and drops what does not match, so if the app has a file open its record is "
         "`file:<path>` and this agent must be given the same one with --record.\n";
}

// The socket path is in a fresh temporary directory where nothing was created, so the connect
// fails with "No such file or directory". The test pins the full cause chain and exit status 1,
// not just the top line.
TEST(AgentRoom, AnEndpointWhereNothingListensEndsWithTheConnectChain) {
  TempDir dir;
  const std::string path = dir.file("nobody.sock");
  const auto r = run_process({kAgent, "--workspace", kRoom, "--endpoint", path}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error: start typed collaboration client\n\nCaused by:\n    0: connect to typed endpoint at " +
                       path + "\n    1: No such file or directory (os error 2)\n"),
            std::string::npos)
      << r.err;
}

// There is no --endpoint, and kQuiet unsets QUERN_SVC_COLLAB_FD, so the agent has no way to join.
// rfind with position 0 checks that stderr starts with this message.
TEST(AgentRoom, WithNeitherAnEndpointNorAnInheritedDescriptorTheFailureNamesTheVariable) {
  const auto r = run_process({kAgent, "--workspace", kRoom}, kQuiet);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err.rfind("Error: connect through QUERN_SVC_COLLAB_FD\n\nCaused by:\n    QUERN_SVC_COLLAB_FD is not set", 0),
      0u)
      << r.err;
}

// The room tool launches the agent with an inherited descriptor. The bare peer never sends a
// document, so the agent's 1000 ms wait runs out, the agent fails, and the launcher hands its
// status 1 back.
TEST(AgentRoom, ALaunchedAgentJoinsOverTheInheritedDescriptor) {
  Room room;
  Child app = room.peer();
  const auto r = run_process({kRoomTool, "launch", "--socket", room.socket(), "--", kAgent, "--workspace", kRoom,
                              "--name", "Ada", "--await-document-ms", "1000"},
                             kQuiet);
  EXPECT_EQ(r.status, 1) << "the launcher passes the agent's status on";
  EXPECT_NE(r.err.find(std::string("INFO quern_agent::session: joined the room; waiting for the document "
                                   "transport=\"QUERN_SVC_COLLAB_FD\" app=\"ix.quern.word-processor\" room=\"") +
                       kRoom + "\" name=\"Ada\"\n"),
            std::string::npos)
      << r.err;
  // No provider is configured in kQuiet's environment, so even without --no-model the agent logs
  // that it falls back to the keyword vocabulary, and logs the model timeout it would use.
  EXPECT_NE(r.err.find("INFO quern_agent::session: no model available; the keyword vocabulary chooses live=false "
                       "timeout_ms=9000\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(document_wait_error("1", "no record (an untitled document)")), std::string::npos) << r.err;

  // Waits for the announcement to reach the peer before reading any frames. The at_ms check then
  // pins the order: the document request is stamped no later than the announcement.
  ASSERT_TRUE(app.wait_for_stdout("\"frame\":\"room_announcement\"", 3s)) << app.out();
  const auto requests = json_lines(app.out(), "frame", "document_request");
  const auto announcements = json_lines(app.out(), "frame", "room_announcement");
  ASSERT_FALSE(requests.empty());
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(requests[0]["from"]["name"], "Ada");
  EXPECT_EQ(requests[0]["from"]["kind"], "agent");
  EXPECT_EQ(requests[0]["app"], "ix.quern.word-processor");
  EXPECT_EQ(requests[0]["record"], nullptr);
  EXPECT_EQ(announcements[0]["room"], kRoom);
  EXPECT_LE(requests[0]["at_ms"].get<std::int64_t>(), announcements[0]["at_ms"].get<std::int64_t>())
      << "the document request goes out before the announcement";
}

TEST(AgentRoom, TheDocumentWaitEndsOnTimeNamingWhatWasAnnounced) {
  Room room;
  struct Case {
    std::vector<std::string> extra;
    std::string_view record;
  };
  // The second case adds --record and --no-model. Only the record phrase in the error changes with
  // them.
  for (const auto& c : {Case{{}, "no record (an untitled document)"},
                        Case{{"--record", "file:/tmp/a.docx", "--no-model"}, "record \"file:/tmp/a.docx\""}}) {
    std::vector<std::string> args{"--await-document-ms", "1500"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_process(room.agent_argv(args), kQuiet);
    EXPECT_EQ(r.status, 1);
    // The wait must last at least the full 1500 ms, even though the message reports it as "1"
    // second.
    EXPECT_GE(r.elapsed, 1500ms) << "gave up early";
    EXPECT_NE(r.err.find(document_wait_error("1", c.record)), std::string::npos) << r.err;
    // Joined through --endpoint rather than an inherited descriptor, the log names the transport
    // "typed-endpoint".
    EXPECT_NE(r.err.find("transport=\"typed-endpoint\""), std::string::npos) << r.err;
  }
}

// With a wait of 0 the agent has no deadline. It is still running after 2 s, and it ends with
// status 1 only once the broker stops.
TEST(AgentRoom, AwaitZeroKeepsWaitingUntilTheBrokerGoesAway) {
  Room room;
  Child agent = Child::spawn(room.agent_argv({"--await-document-ms", "0"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("joined the room; waiting for the document", 5s)) << agent.err();
  EXPECT_EQ(agent.wait(2000ms), std::nullopt) << "gave up waiting: " << agent.err();
  room.broker().stop();
  const auto status = agent.wait(5000ms);
  EXPECT_EQ(status, 1);
  EXPECT_NE(agent.err().find("Error: the broker closed the connection\n"), std::string::npos) << agent.err();
}

// Over a 3100 ms wait, requests about 750 ms apart go out at roughly 0, 750, 1500, 2250 and 3000
// ms, which gives 4 or 5 requests. The 700 ms floor on each gap leaves room for timing jitter.
TEST(AgentRoom, DocumentRequestsArriveAbout750msApartAndNeverMoreOften) {
  Room room;
  Child app = room.peer();
  const auto r = run_process(room.agent_argv({"--await-document-ms", "3100"}), kQuiet);
  EXPECT_EQ(r.status, 1) << r.err;
  // No frame contains "never", so this waits the full 300 ms, letting the peer print its last
  // frames before they are read.
  app.wait_for_stdout("never", 300ms);  // let the last lines arrive
  const auto requests = json_lines(app.out(), "frame", "document_request");
  ASSERT_GE(requests.size(), 4u) << app.out();
  EXPECT_LE(requests.size(), 5u) << app.out();
  for (std::size_t i = 1; i < requests.size(); ++i) {
    const auto gap = requests[i]["at_ms"].get<std::int64_t>() - requests[i - 1]["at_ms"].get<std::int64_t>();
    EXPECT_GE(gap, 700) << "request " << i << " came " << gap << " ms after the one before";
  }
}

}  // namespace
}  // namespace quern::test
