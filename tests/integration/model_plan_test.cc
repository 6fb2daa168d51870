// The agent planning with a model in a real room: the broker, the scripted word processor and the
// agent as processes over real sockets; the model provider is a scripted server on loopback. The
// model discovers the room's operations, plans one, and the agent performs it on the document.
#include <gtest/gtest.h>

#include "testing/scripted_http_server.h"
#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// Wraps one tool call as a model content block (type tool_use, the call's id, the tool's name and
// its input) and serializes it to JSON text.
std::string tool_use(std::string_view id, std::string_view name, const Json& input) {
  return dump_json(Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
}
// A scripted model reply whose content holds just this block and whose stop_reason is tool_use, so
// the agent reads it as a tool call.
ScriptedResponse answer(const std::string& block) {
  return ScriptedResponse::json(R"({"content":[)" + block + R"(],"stop_reason":"tool_use"})");
}

// Runs the agent once in a fresh room whose provider profile points at the scripted server and
// selects model m1. Unlike the keyword-only tests, --no-model is absent, so the model is asked
// first; timeout_ms becomes --model-timeout-ms.
AgentRun run_with_model(ScriptedHttpServer& model, const std::string& before, std::string timeout_ms = "10000") {
  Room room;
  const std::string providers =
      room.file("providers.toml", "[profiles.local]\nkind = \"anthropic\"\nendpoint = \"" + model.url() +
                                      "\"\nselected_model = \"m1\"\n[[profiles.local.models]]\nid = \"m1\"\n");
  Child writer = room.writer(before, {"--print-final", "--no-stdin"});
  // Logging at info level and the providers file reach the agent through its environment, and
  // QUERN_SVC_COLLAB_FD is removed from that environment.
  ProcessOptions options{.env = {{"QUERN_LOG", "info"}, {"QUERN_PROVIDERS", providers}},
                         .unset_env = {"QUERN_SVC_COLLAB_FD"}};
  return run_agent_once(
      room, writer,
      {"--await-document-ms", "10000", "--once", "--pace-ms", "0", "--model-timeout-ms", std::move(timeout_ms)},
      options);
}

// The script answers three turns in order: search the operations for "table", describe
// insert-table, then plan that one step with empty arguments.
TEST(AgentWithAModel, TheModelDiscoversPlansATableAndTheAgentInsertsIt) {
  const Json plan = Json::parse(R"({"steps":[{"operation":"word-processor.document#insert-table","arguments":{}}],
    "why":"the request asks for a table","then":null})");
  ScriptedHttpServer model(
      {answer(tool_use("t1", "list_operations", Json{{"search", "table"}})),
       answer(tool_use("t2", "describe_operation", Json{{"operation", "word-processor.document#insert-table"}})),
       answer(tool_use("t3", "plan", plan))});
  const AgentRun run = run_with_model(model, "Quarterly figures\n\nClaude: put a table here\n");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("a model chooses from the app's exported actions live=true model=\"m1\""), std::string::npos)
      << run.log;
  // One request per scripted answer; request(1) is the second, carrying the listing, and
  // request(2) the third, carrying the description.
  ASSERT_EQ(model.request_count(), 3u) << run.log;
  EXPECT_NE(model.request(1).body.find("  word-processor.document#insert-table — Insert table"), std::string::npos);
  EXPECT_NE(model.request(2).body.find("arguments: none. Pass {}."), std::string::npos);
  EXPECT_NE(run.log.find("claude-opus-5: the request asks for a table"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("decided_by=\"model\""), std::string::npos) << run.log;
  // The plan's insert-table gives an empty two-by-two table in place of the instruction paragraph.
  EXPECT_EQ(run.markdown, "Quarterly figures\n\n| | |\n| --- | --- |\n| | |\n") << run.log;
}

// Every request gets HTTP 529 overloaded; once the 1500 ms model timeout runs out, the keyword
// recipes decide and still build the table.
TEST(AgentWithAModel, ABusyModelUntilTheDeadlineLeavesTheDecisionToTheKeywords) {
  ScriptedHttpServer model;
  model.set_fallback(ScriptedResponse::json(R"({"error":{"message":"overloaded"}})", 529));
  const AgentRun run =
      run_with_model(model, "- Name: Ada\n- Role: Lead\n\nClaude: turn the bullets into a table\n", "1500");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("the call failed: the model service was busy (HTTP 529) and the time ran out after "),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("decided_by=\"keywords\""), std::string::npos) << run.log;
  EXPECT_EQ(run.markdown, "| Name | Ada |\n| --- | --- |\n| Role | Lead |\n") << run.log;
}

// 100,000 opening brackets then as many closing ones; the response reader rejects nesting past 128
// levels, and the keywords decide instead.
TEST(AgentWithAModel, AnAnswerNestedTooDeepToReadLeavesTheDecisionToTheKeywords) {
  // ~200 KB: the agent used to overflow its stack on it and exit 139.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  ScriptedHttpServer model(
      {answer(R"({"type":"tool_use","id":"t1","name":"plan","input":{"steps":)" + deep + "}}")});
  const AgentRun run = run_with_model(model, "- Name: Ada\n- Role: Lead\n\nClaude: turn the bullets into a table\n");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("the call failed: unreadable action response: JSON nested deeper than 128 levels"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("decided_by=\"keywords\""), std::string::npos) << run.log;
  EXPECT_EQ(run.markdown, "| Name | Ada |\n| --- | --- |\n| Role | Lead |\n") << run.log;
}

}  // namespace
}  // namespace quern::test
