/*
 * Runs task-run mode: run_task_runs reads room events, storing catalogue updates and passing
 * envelopes from participant 0 to run_task, which validates each and drives a TaskRun.
 * TaskRun::run reports the start, waits for a catalogue, checks cancellation, plans, then performs
 * each request in order. perform checks cancellation again, binds the previous action's produced
 * content and lets perform_brokered follow the request, with TaskStepWatcher relaying step reports
 * and cancellation checks back into the run. previous_ carries each success to the next action, so
 * actions must be performed in plan order.
 */
#include "apps/agent/src/task_runs/task_runs.h"

#include <string>
#include <utility>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/room/room_wait.h"
#include "apps/agent/src/task_runs/step_report.h"
#include "apps/agent/src/task_runs/task_envelope.h"
#include "runtime/util/json.h"
#include "runtime/util/log.h"

namespace quern::agent {
namespace {

using collab::TaskState;

// The Task Center's word on a task: cancelled or not, or why it cannot say (it no longer knows
// the task as this agent's, so nothing more should be done for it).
struct CancellationWord {
  bool cancelled = false;
  std::optional<std::string> error;
  // An error stops the task even with cancelled false.
  bool stops() const { return cancelled || error.has_value(); }
};

// "Running {i}/{n} · {label}".
std::string running_text(std::size_t i, std::size_t n, std::string_view label) {
  // For i 2, n 3 and label "Upload" this gives "Running 2/3 · Upload"; i is passed already counted
  // from 1.
  return "Running " + std::to_string(i) + "/" + std::to_string(n) + " \u00b7 " + std::string(label);
}

class TaskRun {
 public:
  TaskRun(TaskRuns& runs, Task task) : runs_(runs), session_(runs.session), task_(std::move(task)) {}

  Result<void> run();

  void report(TaskState state, std::optional<std::string_view> text = std::nullopt) {
    // The optional view is copied into an owned string, used by the log entry and then moved into
    // the report.
    std::optional<std::string> owned;
    if (text) owned.emplace(*text);
    log::info(kSessionLog, "task report",
              {{"run_id", task_.envelope.run_id}, {"state", collab::task_state_name(state)}, {"text", owned}});
    session_.room.send(collab::TaskStatusReport{task_.envelope.lease, task_.envelope.run_id, state, std::move(owned)});
  }

  void step(const TaskActionPlan& action, std::uint64_t number, collab::ActionState state) {
    session_.room.send(
        step_report(session_.settings.name, task_.envelope.context_json, action, number, std::move(state)));
  }

  // Asks the Task Center whether the task was cancelled and waits for its answer.
  Result<CancellationWord> cancellation() {
    // A fresh request number lets the wait below pick this query's answer out of other room
    // events.
    const std::uint64_t number = session_.room.next_request_number();
    session_.room.send(collab::CancellationStatusQuery{task_.envelope.lease, number, task_.envelope.run_id});
    std::optional<collab::CancellationStatus> status;
    RoomWait wait(session_);
    const bool answered = QUERN_TRY(wait.until(runs_.timings.cancellation_answer, [&](const collab::CollabEvent& e) {
      const auto* s = e.get<collab::CancellationStatus>();
      // Only an answer from participant 0 carrying this request number counts; any other event
      // keeps the wait going.
      if (s == nullptr || s->request != number || e.from.participant != 0) return false;
      status = *s;
      return true;
    }));
    // An unanswered query returns an error rather than a report, which ends the whole mode, not
    // just this task.
    if (!answered) return fail(std::string(kCancellationUnanswered));
    if (const auto* error = std::get_if<collab::CancellationError>(&status->answer)) {
      log::warn(kSessionLog, "the task center could not say whether the task was cancelled",
                {{"run_id", task_.envelope.run_id}, {"message", error->message}});
      // A Task Center error comes back as not cancelled with its message; stops() still treats it
      // as a stop and stopped reports it as a failure.
      return CancellationWord{false, error->message};
    }
    return CancellationWord{std::get<bool>(status->answer), std::nullopt};
  }

 private:
  // Ends the task at a cancellation check that stopped it: cancelled with `text`, or failed with
  // the Task Center's error.
  void stopped(const CancellationWord& word, std::string_view text) {
    // The error takes precedence and ends the task Failed with the Task Center's message instead
    // of `text`.
    if (word.error) return report(TaskState::Failed, *word.error);
    report(TaskState::Cancelled, text);
  }

  // The first broker catalogue, if none has arrived yet, within the first-catalogue wait.
  Result<void> await_catalogue() {
    // The wait is paid only while no catalogue has been received.
    if (session_.broker.received) return {};
    RoomWait wait(session_);
    // A timeout is not an error here: the bool from until is discarded and the run goes on with
    // whatever broker records the session holds.
    QUERN_TRY(wait.until(runs_.timings.first_catalogue,
                         [](const collab::CollabEvent& e) { return e.is<collab::CatalogueUpdate>(); }));
    return {};
  }

  // The content the acting application's document denotes now, when the agent holds it.
  std::optional<std::string> acting_content(const TaskActionPlan& action) const {
    // Lookup order is the direct find, then the own replica, then the others; the loop over the
    // others has no break, so its last match wins.
    const Replica* replica = session_.replicas.find(action.app);
    if (replica == nullptr && session_.replicas.own && session_.replicas.own->route.app == action.app) {
      replica = &*session_.replicas.own;
    }
    if (replica == nullptr) {
      for (const auto& [key, other] : session_.replicas.others) {
        if (other.route.app == action.app) replica = &other;
      }
    }
    // No replica or no surface gives nullopt, so the next action gets no content rather than a
    // failure.
    if (replica == nullptr || replica->surface == nullptr) return std::nullopt;
    return replica->surface->content(replica->document);
  }

  // Carries out request `i` of `n`; false when the task ended with it.
  Result<bool> perform(const TaskActionPlan& action, std::size_t i, std::size_t n);

  TaskRuns& runs_;
  Session& session_;
  Task task_;
  // Set after each succeeded action with what it produced and the acting content; empty before the
  // first action.
  std::optional<PreviousResult> previous_;
};

// Step reports for the states the broker reports, and the cancellation check between polls.
class TaskStepWatcher final : public BrokeredActionWatcher {
 public:
  TaskStepWatcher(TaskRun& run, const TaskActionPlan& action) : run_(run), action_(action) {}

  void reported(std::uint64_t number, const collab::ActionState& state) override {
    // Keeps the number after the last reported state so a closing step the run adds itself
    // continues the numbering; after states 0 and 1 it sends 2.
    next_ = number + 1;
    run_.step(action_, number, state);
  }
  Result<bool> cancel_requested() override {
    // The word is kept so the run can tell a cancel from a Task Center error once perform_brokered
    // ends with CancelledOnAsk.
    word_ = QUERN_TRY(run_.cancellation());
    return word_.stops();
  }

  std::uint64_t next_number() const { return next_; }
  const CancellationWord& word() const { return word_; }

 private:
  TaskRun& run_;
  const TaskActionPlan& action_;
  std::uint64_t next_ = 0;
  CancellationWord word_;
};

Result<bool> TaskRun::perform(const TaskActionPlan& action, std::size_t i, std::size_t n) {
  // Checked before every action, the first included, so a cancel between actions stops the task
  // before the next request is sent.
  const CancellationWord before = QUERN_TRY(cancellation());
  if (before.stops()) {
    stopped(before, kCancelledBeforeNextAction);
    return false;
  }
  // Arguments that consume produced content are filled from previous_; a binding failure fails the
  // task before any request goes out.
  auto arguments = bind_produced_content(action.consumes_produced_content, action.arguments, previous_);
  if (!arguments) {
    report(TaskState::Failed, arguments.error());
    return false;
  }
  report(TaskState::Running, running_text(i, n, action.action_label));

  TaskStepWatcher watcher(*this, action);
  const collab::TaskActionRequest request{0,
                                          action.participant,
                                          action.resource_id,
                                          action.action_name,
                                          dump_json(*arguments),
                                          task_.envelope.lease,
                                          task_.envelope.run_id};
  // Errors from perform_brokered propagate and end the mode; every ending handled below ends only
  // this task with a report.
  BrokeredResult result = QUERN_TRY(perform_brokered(session_, request, runs_.timings.broker, &watcher));

  using Ending = BrokeredResult::Ending;
  switch (result.ending) {
    // Only a success returns true, recording the produced resources and acting content for the
    // next action's binding.
    case Ending::Succeeded: previous_ = PreviousResult{produced_resources(result), acting_content(action)}; return true;
    case Ending::Failed:
      // An empty broker message is replaced by kActionFailedSilently so the failure report always
      // has text.
      report(TaskState::Failed, result.state.message.empty() ? kActionFailedSilently : result.state.message);
      return false;
    case Ending::Cancelled: report(TaskState::Cancelled, kCancelledWhileRunning); return false;
    case Ending::CancelledOnAsk: {
      const CancellationWord& word = watcher.word();
      // The run adds the closing Cancelled step itself at the next number, carrying the Task
      // Center's error text when it gave one.
      step(action, watcher.next_number(),
           collab::ActionState{collab::ActionStateKind::Cancelled,
                               word.error ? *word.error : std::string(kCancelledFromTaskCenter)});
      stopped(word, kCancelledWhileRunning);
      return false;
    }
    case Ending::Unanswered: report(TaskState::Failed, kTaskRequestUnanswered); return false;
    case Ending::StatusUnanswered: report(TaskState::Failed, kStatusUnanswered); return false;
    // Both endings send a TimedOut step and then a Failed task report with the same deadline text.
    case Ending::NotTerminal:
    case Ending::PastDeadline:
      step(action, watcher.next_number(),
           collab::ActionState{collab::ActionStateKind::TimedOut, std::string(kPastActionDeadline)});
      report(TaskState::Failed, kPastActionDeadline);
      return false;
  }
  return false;
}

Result<void> TaskRun::run() {
  // Both reports go out before any wait, so the Task Center hears the task was taken up before the
  // catalogue wait starts.
  report(TaskState::Started);
  report(TaskState::Running, kReviewingCatalogue);
  QUERN_TRY(await_catalogue());
  const CancellationWord before = QUERN_TRY(cancellation());
  if (before.stops()) {
    stopped(before, kCancelledBeforePlanning);
    return {};
  }

  // Planning sees only the broker records that pass the session's permissions.
  const std::vector<CatalogueEntry> catalogue = broker_entries(session_.broker.records, session_.permissions);
  auto requests = plan_task(runs_.model, session_.room.clock(),
                            TaskPlanningInput{task_.envelope.title, task_.envelope.model_allowed, catalogue});
  if (!requests) {
    report(TaskState::Failed, requests.error());
    return {};
  }
  // A successful but empty plan is still a failure, reported with kNoPermittedAction.
  if (requests->empty()) {
    report(TaskState::Failed, kNoPermittedAction);
    return {};
  }
  const std::size_t n = requests->size();
  for (std::size_t i = 0; i < n; ++i) {
    // A false from perform means it already sent the task's final report, so the run returns
    // without a completion report.
    if (!QUERN_TRY(perform((*requests)[i], i + 1, n))) return {};
  }
  // With three actions this reads "Completed 3 broker-approved action(s)".
  report(TaskState::Completed, "Completed " + std::to_string(n) + " broker-approved action(s)");
  return {};
}

}  // namespace

Result<void> run_task(TaskRuns& runs, collab::TaskEnvelope envelope) {
  // The lease and run id are copied before the envelope is moved into validation so a refusal can
  // still be addressed to this run.
  const std::string lease = envelope.lease;
  const std::uint64_t run_id = envelope.run_id;
  auto task = validate_envelope(std::move(envelope));
  if (!task) {
    log::warn(kSessionLog, "refused malformed task run", {{"run_id", run_id}, {"message", task.error()}});
    // A refusal is reported Failed with its text and returns success, so the loop goes on to the
    // next envelope.
    runs.session.room.send(collab::TaskStatusReport{lease, run_id, TaskState::Failed, task.error()});
    return {};
  }
  log::info(kSessionLog, "running a task", {{"run_id", run_id}, {"task", task->envelope.id}});
  TaskRun run(runs, std::move(*task));
  return run.run();
}

Result<void> run_task_runs(TaskRuns& runs) {
  Session& session = runs.session;
  log::info(kSessionLog, "waiting for broker-addressed task runs", {{"agent", session.settings.name}});
  while (true) {
    auto event = QUERN_TRY(session.room.next_event(runs.timings.next_event));
    // An empty result means no event arrived within one next_event turn.
    if (!event) continue;
    if (const auto* update = event->get<collab::CatalogueUpdate>()) {
      // Catalogue updates are stored here between tasks; while a task runs, its waits keep the
      // session current instead.
      session.broker.store(*update);
      continue;
    }
    // Only the Task Center mints tasks; an envelope from anyone else is no task of the room.
    if (const auto* envelope = event->get<collab::TaskEnvelope>(); envelope && event->from.participant == 0) {
      // The task runs to its end before the next event is read, so tasks never overlap.
      QUERN_TRY(run_task(runs, *envelope));
    }
  }
}

}  // namespace quern::agent
