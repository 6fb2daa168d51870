// Task-run mode: the agent watches no document and carries out the tasks the room's Task Center
// hands it, one at a time and each to its end, reporting on each. A task's envelope is checked
// (task_envelope.h), planned against the permission-filtered broker catalogue (task_planning.h),
// and its actions are requested from the broker in order (execution/brokered_action.h), each
// followed to a terminal state with a step report per state (step_report.h). The Task Center is
// asked whether the task was cancelled before planning, before each action and between the
// polls of a running one. A task ends reported completed, failed or cancelled; a refusal or
// failure ends only that task. The mode ends only with an error: the room failing, or a
// cancellation status query the broker leaves unanswered.
//
// Everything runs on the session thread; every wait is bounded (TaskRunTimings) and keeps the
// session current while it lasts (room/room_wait.h).
#pragma once

#include <optional>
#include <string_view>

#include "apps/agent/src/execution/brokered_action.h"
#include "apps/agent/src/room/session.h"
#include "apps/agent/src/task_runs/task_planning.h"
#include "runtime/collab/messages.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The texts of the task reports.
inline constexpr std::string_view kReviewingCatalogue = "Reviewing the permission-filtered action catalogue";
inline constexpr std::string_view kCancelledBeforePlanning = "Cancelled before planning";
inline constexpr std::string_view kCancelledBeforeNextAction = "Cancelled before the next action";
inline constexpr std::string_view kCancelledWhileRunning = "Cancelled while an action was running";
inline constexpr std::string_view kNoPermittedAction = "No permitted live action can complete this task";
inline constexpr std::string_view kTaskRequestUnanswered = "the broker did not answer the task action request";
inline constexpr std::string_view kStatusUnanswered = "the broker did not answer the action request";
inline constexpr std::string_view kPastActionDeadline =
    "Task action did not reach a terminal state before its deadline";
// A failure the broker reported without saying why.
inline constexpr std::string_view kActionFailedSilently = "the broker reported the action failed";
// The step report of an action cancelled on the Task Center's word.
inline constexpr std::string_view kCancelledFromTaskCenter = "Cancelled from Task Center";
// The error that ends the mode when the Task Center does not say whether a task was cancelled.
inline constexpr std::string_view kCancellationUnanswered = "the broker did not answer task cancellation status";

// The waits of the mode. The defaults are the product's; tests may shorten them.
struct TaskRunTimings {
  BrokerTimings broker;                                    // acceptance, polling, an action's deadline
  Duration first_catalogue = std::chrono::seconds(2);      // for a first broker catalogue
  Duration cancellation_answer = std::chrono::seconds(5);  // for a cancellation status answer
  Duration next_event = std::chrono::milliseconds(100);    // one turn of the main loop
};

struct TaskRuns {
  Session& session;
  TaskModel model;
  TaskRunTimings timings;
};

// Logs "waiting for broker-addressed task runs" and runs tasks as their envelopes arrive until
// the room fails or a cancellation query goes unanswered.
Result<void> run_task_runs(TaskRuns& runs);

// One task from its envelope to its last report. Errors end the mode; everything else ends
// the task with a report.
Result<void> run_task(TaskRuns& runs, collab::TaskEnvelope envelope);

}  // namespace quern::agent
