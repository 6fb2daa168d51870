// Task runs: the envelope check and the step target as tables, and one task carried out
// in-process over the real broker with shortened waits, to show an action that never finishes
// ending in its timeout step report and failure.
#include "apps/agent/src/task_runs/task_runs.h"

#include <gtest/gtest.h>

#include "apps/agent/src/startup/startup.h"
#include "apps/agent/src/task_runs/step_report.h"
#include "apps/agent/src/task_runs/task_envelope.h"
#include "testing/broker_process.h"
#include "testing/json_lines.h"
#include "testing/process.h"

namespace quern::agent {
namespace {

using namespace std::chrono_literals;

// Builds an envelope whose context JSON names `title` as the purpose and carries a group with the
// same id and label and kind "task", so that with the default lease it is accepted. The three
// trailing values fill the remaining members in order; the cases below move version and run_id
// away from them.
collab::TaskEnvelope envelope(std::string id, std::string title, std::string lease = "lease") {
  Json context{{"purpose", title}, {"group", {{"id", id}, {"label", title}, {"kind", "task"}}}};
  return collab::TaskEnvelope{std::move(id), std::move(title), std::move(lease), dump_json(context), 7, 1, false};
}

// Each case is validated on its own. The "run id 0, even with a blank title" case shows that the
// unsupported check runs before the bounds check: the blank title alone would give
// kEnvelopeOutOfBounds. The boundary pairs pin the byte limits, where the value at the limit
// passes and one byte more fails: lease 128 (and non-empty), id 256, title 4096. The context
// checks come last.
TEST(TaskEnvelope, IsCheckedInOrderWithTheFirstFailingRulesText) {
  struct Case {
    const char* why;
    collab::TaskEnvelope envelope;
    std::string_view want;  // empty: accepted
  };
  // Takes the envelope by value and returns the changed copy, so every case starts from an
  // untouched `base`.
  auto with = [](collab::TaskEnvelope e, auto change) {
    change(e);
    return e;
  };
  const auto base = envelope("t1", "share the brief");
  const std::vector<Case> cases{
      {"a bound envelope", base, ""},
      {"version 2", with(base, [](auto& e) { e.version = 2; }), kEnvelopeUnsupported},
      {"run id 0, even with a blank title", with(base, [](auto& e) { e.run_id = 0, e.title = " "; }),
       kEnvelopeUnsupported},
      {"a lease of 128 bytes", envelope("t1", "share the brief", std::string(128, 'l')), ""},
      {"a lease of 129 bytes", envelope("t1", "share the brief", std::string(129, 'l')), kEnvelopeOutOfBounds},
      {"an empty lease", envelope("t1", "share the brief", ""), kEnvelopeOutOfBounds},
      {"an id of 256 bytes", envelope(std::string(256, 'i'), "share the brief"), ""},
      {"an id of 257 bytes", envelope(std::string(257, 'i'), "share the brief"), kEnvelopeOutOfBounds},
      {"a title of 4096 bytes", envelope("t1", std::string(4096, 't')), ""},
      {"a title of 4097 bytes", envelope("t1", std::string(4097, 't')), kEnvelopeOutOfBounds},
      {"a title of white space only", envelope("t1", " \t\u3000"), kEnvelopeOutOfBounds},
      {"an id of white space only", envelope("  ", "share the brief"), kEnvelopeOutOfBounds},
      {"a context that is not JSON", with(base, [](auto& e) { e.context_json = "{"; }), kEnvelopeUnreadableContext},
      {"a context whose group is not a record", with(base, [](auto& e) { e.context_json = R"({"group": "t1"})"; }),
       kEnvelopeUnreadableContext},
      {"a context without a purpose",
       with(base,
            [](auto& e) { e.context_json = R"({"group": {"id": "t1", "label": "share the brief", "kind": "task"}})"; }),
       kEnvelopeUnboundContext},
      {"an agent run's group",
       with(base,
            [](auto& e) {
              // The group matches the id and label but has kind "agent-run" instead of "task", so
              // the context is not bound to this task.
              e.context_json = R"({"purpose": "share the brief",
                                   "group": {"id": "t1", "label": "share the brief", "kind": "agent-run"}})";
            }),
       kEnvelopeUnboundContext},
      {"a title that differs only in trailing space is another title", with(base, [](auto& e) { e.title += " "; }),
       kEnvelopeUnboundContext},
  };
  // An empty `want` means the envelope must be accepted; any other value is the exact error text
  // expected.
  for (const Case& c : cases) {
    auto checked = validate_envelope(c.envelope);
    if (c.want.empty()) {
      // The ternary calls error() only on a rejected result, so a successful check prints nothing
      // after the reason.
      EXPECT_TRUE(checked.has_value()) << c.why << ": " << (checked ? "" : checked.error());
    } else {
      // An unexpected acceptance is mapped to an empty string, so it shows up as a mismatch
      // instead of calling error() on a value.
      EXPECT_EQ(checked.has_value() ? std::string() : checked.error(), c.want) << c.why;
    }
  }
}

// Covers the four shapes: a "ui:" id gives the text after the prefix, entry and photo ids give a
// one-element list holding the whole id, and a chat channel gives no target.
TEST(StepTarget, IsTheRestOfAUiIdOrTheIdOfAnEntryOrFile) {
  struct Case {
    std::string_view id, kind;
    collab::StepTarget want;
  };
  for (const Case& c : {
           Case{"ui:inspector", "files.entry", std::string("inspector")},
           Case{"files.entry:1", "files.entry", std::vector<std::string>{"files.entry:1"}},
           Case{"photos.photo:3", "photos.file", std::vector<std::string>{"photos.photo:3"}},
           Case{"chat.channel:1", "chat.channel", collab::StepTargetNone{}},
       }) {
    EXPECT_EQ(step_target(c.id, c.kind), c.want) << c.id;
  }
}

// A files peer publishes one share offer. Its action script reports "accepted" and then "running"
// and never reaches an end state. A separate quern-room process mints the task and prints the
// frames it receives. The test expects the run to end with a timeout step and a deadline task
// report.
TEST(TaskRun, AnActionThatNeverFinishesEndsInATimeoutStepReportAndFailure) {
  test::BrokerProcess broker({}, test::ProcessOptions{.env = {{"QUERN_LOG", "warn"}}});
  const std::string offers = broker.file("offers.json", R"([{"resource_id": "files.entry:brief",
      "action_name": "share", "resource_kind": "files.entry", "resource_label": "brief.docx",
      "action_label": "share the file"}])");
  // The script keyed "*" lists only "accepted" and "running", so the action never reports an end
  // state and the run can only stop at its deadline.
  const std::string scripts = broker.file("actions.json", R"({"*": {"states": ["accepted", "running"]}})");
  test::Child publisher =
      broker.peer({"--name", "files", "--app", "files", "--no-stdin", "--publish", offers, "--actions", scripts});

  SessionSettings settings;
  settings.app = "ix.quern.word-processor";
  settings.name = "Claude";
  settings.workspace = *Uuid::parse(test::kRoomA);
  settings.endpoint = broker.socket();
  settings.live = false;
  auto session = connect(settings, agent_permissions(settings));
  ASSERT_TRUE(session.has_value()) << session.error().report();

  test::Child minter = test::Child::spawn({test::built_program("quern-room"), "task", "--socket", broker.socket(),
                                           "--room", test::kRoomA, "--agent", "Claude", "--title", "share the brief"});
  std::optional<collab::TaskEnvelope> task;
  // Polls at most 100 times, 100 ms each, until the task envelope arrives.
  for (int i = 0; i < 100 && !task; ++i) {
    auto event = session->room.next_event(100ms);
    ASSERT_TRUE(event.has_value()) << event.error().report();
    // A poll that timed out with no event yields an empty optional and is skipped.
    if (!*event) continue;
    // Catalogue updates are stored instead of dropped, so the files peer's published offer is in
    // the session's store when run_task starts.
    if (const auto* update = (*event)->get<collab::CatalogueUpdate>()) session->broker.store(*update);
    if (const auto* e = (*event)->get<collab::TaskEnvelope>()) task = *e;
  }
  ASSERT_TRUE(task.has_value()) << minter.out();

  TaskRuns runs{*session, {}, {}};
  runs.timings.broker.admission = 400ms;  // the product's is 30 s
  // run_task itself returns a value even though the task fails; the failure reaches the minter,
  // which the next line expects to exit with status 1.
  ASSERT_TRUE(run_task(runs, *task).has_value());
  ASSERT_EQ(minter.wait(10s), 1) << minter.out();

  // Keeps only the minter's output lines whose "frame" member is "task_status_report".
  const auto reports = test::json_lines(minter.out(), "frame", "task_status_report");
  ASSERT_FALSE(reports.empty()) << minter.out();
  EXPECT_EQ(reports.back()["text"], std::string(kPastActionDeadline));
  const auto steps = test::json_lines(minter.out(), "frame", "step_report");
  ASSERT_GE(steps.size(), 3u) << minter.out();
  EXPECT_EQ(steps.back()["state"], "timeout");
  EXPECT_EQ(steps.back()["message"], std::string(kPastActionDeadline));
  // The timeout report takes the next step number after the last "running" report, so the timeout
  // is a new step and does not overwrite the earlier one.
  EXPECT_EQ(steps.back()["number"], steps[steps.size() - 2]["number"].get<std::uint64_t>() + 1);
  EXPECT_EQ(steps[steps.size() - 2]["state"], "running");
}

}  // namespace
}  // namespace quern::agent
