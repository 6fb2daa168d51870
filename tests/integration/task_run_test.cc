// The agent in task-run mode in a real room: the broker, a scripted publisher of brokered actions
// (`quern-room peer --publish --actions`), the agent started with --task-runs, and tasks minted
// with `quern-room task`, whose printed reports and step reports are what the tests read. The
// model provider, where a task lets the model plan, is a scripted server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_http_server.h"
#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// A 64-character hex string used as the hash of the rendered content. The render script returns it
// as "content:<hash>", and the print request's arguments are compared against it.
const std::string kHash(64, 'a');

// The publisher's offers: a file to share, a draft to render into content, and a sink that takes
// the content produced before it.
Json files_offers() {
  // Only share runs in the background and can be cancelled, and only print declares a content
  // input. That input consumes the content produced by the step before it.
  return Json::parse(R"([
    {"resource_id": "files.entry:brief", "action_name": "share", "resource_kind": "files.entry",
     "resource_label": "brief.docx", "action_label": "share the file",
     "execution": {"Background": {"cancellable": true}}},
    {"resource_id": "ui:drafts", "action_name": "render", "resource_kind": "drafts.view",
     "resource_label": "drafts", "action_label": "render the draft"},
    {"resource_id": "printer.queue:main", "action_name": "print", "resource_kind": "printer.queue",
     "resource_label": "main printer", "action_label": "print the content",
     "content_input": {"name": "value", "type": "text", "description": "What to print",
                       "consumes_produced_content": true}}])");
}

// Keys are "resource_id#action_name". Each value lists the states the publisher reports for that
// action, in order. The render action also reports the content resource that a later consuming
// step receives.
Json quick_scripts() {
  return Json{{"files.entry:brief#share", {{"states", {"accepted", "succeeded"}}}},
              {"ui:drafts#render", {{"states", {"accepted", "succeeded"}}, {"resources", {"content:" + kHash}}}},
              {"printer.queue:main#print", {{"states", {"accepted", "running", "succeeded"}}}}};
}

// A room with the publisher and the agent in task-run mode, both joined.
struct TaskRoom {
  // The fields are built in declaration order: room first, then publisher, then agent. The
  // initializers rely on that order, because publisher and agent both use room, and the agent
  // joins only after the publisher has.
  explicit TaskRoom(const Json& scripts = quick_scripts(), std::vector<std::string> agent_extra = {},
                    ProcessOptions agent_options = kQuiet)
      : publisher(room.peer(
            "files", {"--app", "files", "--no-stdin", "--publish", room.file("offers.json", dump_json(files_offers())),
                      "--actions", room.file("actions.json", dump_json(scripts))})),
        agent(start_agent(agent_extra, agent_options)) {}

  // --task-runs goes first, then the function waits up to 10 s for the mode's ready line. This is
  // an EXPECT because ASSERT cannot return from a function that returns Child, so a missing line
  // is reported and the test goes on.
  Child start_agent(std::vector<std::string> extra, const ProcessOptions& options) {
    extra.insert(extra.begin(), "--task-runs");
    Child child = Child::spawn(room.agent_argv(extra), options);
    EXPECT_TRUE(child.wait_for_stderr("waiting for broker-addressed task runs", 10s)) << child.err();
    return child;
  }

  // `quern-room task` for the agent Claude in this room, with `args` after the fixed ones.
  ProcessResult mint(std::vector<std::string> args) {
    // Every mint names the agent Claude in this room. The minter's exit status and printed frames
    // are what the tests read, and a mint may take up to 60 s.
    std::vector<std::string> argv{kRoomTool, "task", "--socket", room.socket(), "--room", kRoom, "--agent", "Claude"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, {.timeout = 60s});
  }

  // The publisher's participant number comes from the first welcome line it printed, or 0 if none
  // has arrived yet.
  std::uint64_t publisher_number() {
    const auto welcome = json_lines(publisher.out(), "peer", "welcome");
    return welcome.empty() ? 0 : welcome.front().value("participant", std::uint64_t{0});
  }
  // Builds the operation ids the model plans with, e.g. participant 3 and "ui:drafts#render" give
  // "broker:3:ui:drafts#render".
  std::string broker_op(std::string_view local) {
    return "broker:" + std::to_string(publisher_number()) + ":" + std::string(local);
  }
  std::vector<Json> requests_seen() {
    // Pauses 200 ms, since "never" does not appear, so that requests already sent are printed
    // before they are counted.
    publisher.wait_for_stdout("never", 200ms);
    return json_lines(publisher.out(), "frame", "task_action_request");
  }

  Room room;
  Child publisher;
  Child agent;
};

// The texts of the task's status reports, "state: text" (or the state alone), in order.
std::vector<std::string> reports(const ProcessResult& r) {
  // For example, {"state":"running","text":"Running 1/1 · share the file"} gives "running: Running
  // 1/1 · share the file". A text that is not a string is left out.
  std::vector<std::string> out;
  for (const Json& j : json_lines(r.out, "frame", "task_status_report")) {
    std::string line = j.value("state", "");
    if (j.contains("text") && j["text"].is_string()) line += ": " + j["text"].get<std::string>();
    out.push_back(std::move(line));
  }
  return out;
}

// The step reports, "number state[: message]", in order.
std::vector<std::string> steps(const ProcessResult& r) {
  std::vector<std::string> out;
  for (const Json& j : json_lines(r.out, "frame", "step_report")) {
    // A report without a number reads as 0. For example, number 1 with state failed and message
    // "disk full" gives "1 failed: disk full".
    std::string line = std::to_string(j.value("number", 0)) + " " + j.value("state", "");
    if (j.contains("message") && j["message"].is_string()) line += ": " + j["message"].get<std::string>();
    out.push_back(std::move(line));
  }
  return out;
}

using Lines = std::vector<std::string>;

// A provider configuration in `dir` whose one profile asks the scripted model server.
std::string providers_file(const TempDir& dir, const ScriptedHttpServer& model) {
  // The one profile, local, has kind anthropic and model m1, and its endpoint is the scripted
  // server's URL. Its path goes to the agent in QUERN_PROVIDERS.
  const std::string path = dir.file("providers.toml");
  write_file(path, "[profiles.local]\nkind = \"anthropic\"\nendpoint = \"" + model.url() +
                       "\"\nselected_model = \"m1\"\n[[profiles.local.models]]\nid = \"m1\"\n");
  return path;
}

// One agent handles every case in turn. A refused envelope fails only its own mint, which gets
// status 1 and a single failed report. The agent stays in task-run mode throughout, as the last
// check shows.
TEST(TaskRuns, EnvelopesAreCheckedInOrderAndARefusalFailsOnlyThatTask) {
  TaskRoom t;
  const std::string bound =
      R"({"purpose":"share the brief","group":{"id":"t1","label":"share the brief","kind":"task"}})";
  struct Case {
    const char* why;
    std::vector<std::string> args;
    std::string failure;  // empty: the task is accepted and completes
  };
  // The cases run in this order: the lease limit (128 passes, 129 fails), a blank title, a run id
  // of 0, a context that is not JSON, and a context that does not bind this task. The run-id case
  // also has a blank title, yet it gets the run-id message, so that check comes before the bounds
  // check.
  const std::vector<Case> cases{
      {"a lease of 128 bytes is within bounds", {"--title", "share the brief", "--lease", std::string(128, 'l')}, ""},
      {"a lease of 129 bytes is not",
       {"--title", "share the brief", "--lease", std::string(129, 'm')},
       "The task envelope has an invalid id, title, or lease"},
      {"a title of spaces only is blank", {"--title", "   "}, "The task envelope has an invalid id, title, or lease"},
      {"a run id of 0 comes before the bounds",
       {"--title", "   ", "--run-id", "0"},
       "The task envelope has an unsupported version or empty run id"},
      {"a context that is not JSON",
       {"--title", "share the brief", "--context", "{purpose"},
       "The task has an invalid action context"},
      {"a context grouping an agent run, not a task",
       {"--title", "share the brief", "--id", "t1", "--context",
        R"({"purpose":"share the brief","group":{"id":"t1","label":"share the brief","kind":"agent-run"}})"},
       "The task action context does not bind this task title and id"},
      {"a context bound to another id",
       {"--title", "share the brief", "--id", "t2", "--context", bound},
       "The task action context does not bind this task title and id"},
      {"a context bound to exactly this title and id",
       {"--title", "share the brief", "--id", "t1", "--context", bound},
       ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = t.mint(c.args);
    if (c.failure.empty()) {
      EXPECT_EQ(r.status, 0) << c.why << "\n" << r.out << t.agent.err();
      // An accepted task's first status report is always "started".
      EXPECT_EQ(reports(r).front(), "started") << c.why;
    } else {
      EXPECT_EQ(r.status, 1) << c.why << "\n" << r.out;
      EXPECT_EQ(reports(r), Lines{"failed: " + c.failure}) << c.why << "\n" << r.out;
    }
  }
  EXPECT_NE(t.agent.err().find("refused malformed task run"), std::string::npos) << t.agent.err();
  // A wait of 0 ms that returns no status means the agent is still running.
  EXPECT_EQ(t.agent.wait(0ms), std::nullopt) << "the mode ended: " << t.agent.err();
}

// Providers are configured, but the mint has no --model-allowed. The title matches share alone, so
// the rules choose it and the scripted server gets no request.
TEST(TaskRuns, TheRulesOnlyPlannerRunsOneActionWithItsReportsAndNeverAsksTheModel) {
  ScriptedHttpServer model;
  TempDir dir;
  const std::string providers = providers_file(dir, model);
  TaskRoom t(quick_scripts(), {},
             ProcessOptions{.env = {{"QUERN_LOG", "info"}, {"QUERN_PROVIDERS", providers}},
                            .unset_env = {"QUERN_SVC_COLLAB_FD"}});
  const ProcessResult r = t.mint({"--title", "share the brief"});
  EXPECT_EQ(r.status, 0) << r.out << t.agent.err();
  EXPECT_EQ(reports(r),
            (Lines{"started", "running: Reviewing the permission-filtered action catalogue",
                   "running: Running 1/1 \u00b7 share the file", "completed: Completed 1 broker-approved action(s)"}))
      << r.out;
  EXPECT_EQ(steps(r), (Lines{"0 accepted", "1 succeeded"})) << r.out;
  const auto step = json_lines(r.out, "frame", "step_report");
  ASSERT_FALSE(step.empty());
  // For a files entry, the step's target is an array holding the entry's resource id.
  EXPECT_EQ(step[0]["target"], Json::array({"files.entry:brief"})) << "an entry's id is its target";
  EXPECT_EQ(step[0]["app"], "files");
  EXPECT_EQ(step[0]["agent"], "Claude");
  // The step carries the context from the task envelope unchanged.
  EXPECT_EQ(step[0]["context"]["group"]["kind"], "task") << "the envelope's context, unchanged";
  EXPECT_EQ(t.requests_seen().size(), 1u);
  EXPECT_EQ(model.request_count(), 0u) << "the envelope did not allow the model";
}

TEST(TaskRuns, WhenTheRulesCannotChooseTheTaskFailsWithTheReasonsDebugForm) {
  // --no-model switches the model off, so every title is left to the rules alone.
  TaskRoom t(quick_scripts(), {"--no-model"});
  struct Case {
    std::vector<std::string> args;
    std::string failure;
  };
  for (
      const Case& c : {
          // "water the plants" matches no label, and "render or print" matches two. The reason
          // appears in Debug form, e.g. Ambiguous([...]) with the labels. With --model-allowed and
          // no model, the failure is reported as the model fallback's instead.
          Case{{"--title", "water the plants"}, "Rules-only planner could not choose an action: Nothing"},
          Case{
              {"--title", "render or print"},
              R"(Rules-only planner could not choose an action: Ambiguous(["render the draft", "print the content"]))"},
          Case{{"--title", "water the plants", "--model-allowed"},
               "Model fallback could not choose an action: Nothing"},
      }) {
    const ProcessResult r = t.mint(c.args);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(reports(r).empty()) << r.out;
    EXPECT_EQ(reports(r).back(), "failed: " + c.failure) << r.out;
  }
  // The agent logs why it plans by the rules alone, and no request ever reaches the publisher.
  EXPECT_NE(t.agent.err().find("model unavailable; using rules-only task planning reason=\"switched off\""),
            std::string::npos)
      << t.agent.err();
  EXPECT_TRUE(t.requests_seen().empty());
}

// One tool_use content block, serialized, with its id, tool name and input.
std::string tool_use(std::string_view id, std::string_view name, const Json& input) {
  return dump_json(Json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}});
}
// A JSON response holding that block, with stop_reason "tool_use".
ScriptedResponse answer(const std::string& block) {
  return ScriptedResponse::json(R"({"content":[)" + block + R"(],"stop_reason":"tool_use"})");
}

// A room whose agent may ask the scripted model.
struct ModelTaskRoom {
  // model and dir are declared before providers, and providers before t. So the server and
  // directory exist when the providers file is written, and t's agent starts with QUERN_PROVIDERS
  // set.
  explicit ModelTaskRoom(const Json& scripts)
      : providers(providers_file(dir, model)),
        t(scripts, {"--model-timeout-ms", "10000"},
          ProcessOptions{.env = {{"QUERN_LOG", "info"}, {"QUERN_PROVIDERS", providers}},
                         .unset_env = {"QUERN_SVC_COLLAB_FD"}}) {}

  // The model lists the operations and then plans `operations` (local ids of the publisher's).
  void plan(const std::vector<std::string>& operations) {
    // "none" is passed through as it stands, and every other entry becomes the publisher's broker
    // operation id. Each step has empty arguments.
    Json steps = Json::array();
    for (const auto& op : operations) {
      steps.push_back(Json{{"operation", op == "none" ? op : t.broker_op(op)}, {"arguments", Json::object()}});
    }
    // Two answers are queued: first the model lists the operations, then it returns the plan.
    model.push(answer(tool_use("t1", "list_operations", Json::object())));
    model.push(answer(tool_use("t2", "plan", Json{{"steps", steps}, {"why", "as asked"}})));
  }

  ScriptedHttpServer model;
  TempDir dir;
  std::string providers;
  TaskRoom t;
};

TEST(TaskRuns, CancellingDuringTheSecondOfThreeActionsCancelsItAndNeverRequestsTheThird) {
  Json scripts = quick_scripts();
  // With no terminal state, share stays running until it is cancelled. The minter's cancel after
  // 1500 ms therefore lands during the second action.
  scripts["files.entry:brief#share"] = {{"states", {"accepted", "running"}}};  // runs until cancelled
  ModelTaskRoom m(scripts);
  m.plan({"ui:drafts#render", "files.entry:brief#share", "ui:drafts#render"});
  const ProcessResult r = m.t.mint({"--title", "render and share", "--model-allowed", "--cancel-after-ms", "1500"});
  EXPECT_EQ(r.status, 1) << r.out << m.t.agent.err();
  const Lines got = reports(r);
  ASSERT_GE(got.size(), 2u) << r.out;
  // The last report before the cancellation is the one announcing step 2 of 3.
  EXPECT_EQ(got[got.size() - 2], "running: Running 2/3 \u00b7 share the file") << r.out;
  EXPECT_EQ(got.back(), "cancelled: Cancelled while an action was running") << r.out;
  const auto step = json_lines(r.out, "frame", "step_report");
  ASSERT_GE(step.size(), 4u) << r.out;
  // The cancelled step report is numbered one past the report before it. For example, a previous
  // number of 3 means the last line reads "4 cancelled: Cancelled from Task Center".
  EXPECT_EQ(steps(r).back(),
            std::to_string(step[step.size() - 2].value("number", 0) + 1) + " cancelled: Cancelled from Task Center")
      << r.out;
  const auto requested = m.t.requests_seen();
  // Only render and share were requested, and share was cancelled exactly once. The third action
  // was never sent.
  ASSERT_EQ(requested.size(), 2u) << m.t.publisher.out();
  EXPECT_EQ(requested[1].value("action_name", ""), "share");
  EXPECT_EQ(json_lines(m.t.publisher.out(), "frame", "action_cancel").size(), 1u);
}

TEST(TaskRuns, AModelPlanOfThreeCompletesAndBindsProducedContentIntoTheNextAction) {
  ModelTaskRoom m(quick_scripts());
  m.plan({"files.entry:brief#share", "ui:drafts#render", "printer.queue:main#print"});
  const ProcessResult r = m.t.mint({"--title", "share, render and print", "--model-allowed"});
  EXPECT_EQ(r.status, 0) << r.out << m.t.agent.err();
  EXPECT_EQ(reports(r).back(), "completed: Completed 3 broker-approved action(s)") << r.out;
  const auto requested = m.t.requests_seen();
  ASSERT_EQ(requested.size(), 3u);
  // The render step's content resource is bound into print's "value" argument by its hash.
  EXPECT_EQ(requested[2]["arguments"], (Json{{"value", kHash}})) << "the rendered content, by its hash";
  const auto step = json_lines(r.out, "frame", "step_report");
  ASSERT_GE(step.size(), 3u);
  // The target of "ui:drafts" is "drafts", and the last step report has a null target.
  EXPECT_EQ(step[2]["target"], "drafts") << "a \"ui:\" resource's target is the rest of its id";
  EXPECT_EQ(step.back()["target"], nullptr);
  // The model is asked exactly twice: once for the listing and once for the plan.
  EXPECT_EQ(m.model.request_count(), 2u);
}

TEST(TaskRuns, AModelPlanNamingNoneFailsTheTask) {
  ModelTaskRoom m(quick_scripts());
  m.plan({"none"});
  // A plan naming "none" fails the task, and nothing is requested from the publisher.
  const ProcessResult r = m.t.mint({"--title", "share the brief", "--model-allowed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(reports(r).back(), "failed: Model task plans must name broker-published actions") << r.out;
  EXPECT_TRUE(m.t.requests_seen().empty());
}

TEST(TaskRuns, AnActionTheBrokerFailsFailsTheTaskWithItsMessage) {
  Json scripts = quick_scripts();
  // Share is accepted and then fails with a message. That message becomes both the task's failure
  // text and the step report's message.
  scripts["files.entry:brief#share"] = {{"states", {"accepted", Json{{"state", "failed"}, {"message", "disk full"}}}}};
  TaskRoom t(scripts);
  const ProcessResult r = t.mint({"--title", "share the brief"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(reports(r).back(), "failed: disk full") << r.out;
  EXPECT_EQ(steps(r), (Lines{"0 accepted", "1 failed: disk full"})) << r.out;
}

TEST(TaskRuns, TheMinterLeavesWithStatus1WhenTheTaskCenterRefusesTheMint) {
  Room room;
  // No agent named Ada is in this room, so the task center refuses the mint with a single reply,
  // and the minter exits with status 1.
  const ProcessResult r = run_process(
      {kRoomTool, "task", "--socket", room.socket(), "--room", kRoom, "--agent", "Ada", "--title", "share the brief"},
      {.timeout = 20s});
  EXPECT_EQ(r.status, 1);
  const auto replies = json_lines(r.out, "frame", "task_center_reply");
  ASSERT_EQ(replies.size(), 1u) << r.out;
  EXPECT_EQ(replies[0]["message"], "no agent named \"Ada\" is in the room");
}

TEST(TaskRuns, TheBrokerGoingAwayEndsTheModeWithStatus1) {
  TaskRoom t;
  // Stopping the broker ends task-run mode with status 1 and the broker-closed error.
  t.room.broker().stop();
  EXPECT_EQ(t.agent.wait(5000ms), 1);
  EXPECT_NE(t.agent.err().find("Error: the broker closed the connection\n"), std::string::npos) << t.agent.err();
}

}  // namespace
}  // namespace quern::test
