/*
 * Runs the minting of one task as a scripted participant. It builds the task envelope once from
 * the options, filling each absent field with a fresh value, and sends the mint when the room is
 * joined. It then echoes as JSON lines the Task Center replies and status reports that carry its
 * lease, and the step reports of its agent and context. The exit status starts at 1, and only a
 * Completed report sets it to 0.
 */
#include "tools/room/participants/task.h"

#include <random>

#include "runtime/util/json.h"
#include "tools/room/participants/message_json.h"

namespace quern::room {
namespace {

using namespace quern::collab;

// Two 32-bit draws, the first shifted into the high half, are drawn again until the result is
// non-zero, so a generated run id is never 0.
std::uint64_t random_run_id() {
  std::random_device device;
  std::uint64_t id = 0;
  while (id == 0) id = (static_cast<std::uint64_t>(device()) << 32) | device();
  return id;
}

TaskEnvelope envelope_for(const TaskOptions& options) {
  TaskEnvelope e;
  e.id = options.id.value_or("task-" + Uuid::new_v4().to_string());
  e.title = options.title;
  e.lease = options.lease.value_or(Uuid::new_v4().to_string());
  // The id is defaulted first, so a generated "task-…" id is the one the bound context names.
  e.context_json = options.context_json.value_or(bound_task_context(e.id, e.title));
  e.run_id = options.run_id.value_or(random_run_id());
  e.version = 1;
  e.model_allowed = options.model_allowed;
  return e;
}

class TaskMinter final : public ScriptedParticipant {
 public:
  explicit TaskMinter(const TaskOptions& options) : options_(options), envelope_(envelope_for(options)) {}

  // Set before anything else happens, so any end before a Completed report leaves 1.
  void started(Room& room) override { room.set_exit_status(1); }

  void joined(Room& room) override { room.send(TaskMint{options_.agent, envelope_, 0}); }

  void event(Room& room, const CollabEvent& e) override {
    if (const auto* reply = e.get<TaskCenterReply>(); reply && reply->lease == envelope_.lease) {
      room.print(event_to_json(e));
      if (!minted_at_) {
        // Only the first reply for the lease decides the mint: a refusal stops the run with status
        // 1, and an acceptance starts the cancel clock. Later replies are only printed.
        if (!reply->ok) return room.stop();
        minted_at_ = ParticipantClock::now();
      }
      return;
    }
    if (const auto* report = e.get<TaskStatusReport>(); report && report->lease == envelope_.lease) {
      room.print(event_to_json(e));
      if (report->state == TaskState::Completed) room.set_exit_status(0);
      if (report->state == TaskState::Completed || report->state == TaskState::Failed ||
          report->state == TaskState::Cancelled) {
        room.stop();
      }
      return;
    }
    // Step reports go to the whole room: only those of this task's agent and context.
    if (const auto* step = e.get<StepReport>();
        step && step->agent == options_.agent && step->context_json == envelope_.context_json) {
      room.print(event_to_json(e));
    }
  }

  void command(Room&, const std::string&) override {}

  // With a cancel_after_ms of 500, the first tick 500 ms or more after the accepted mint sends one
  // TaskCancel, and cancel_sent_ keeps later ticks from sending it again.
  void tick(Room& room, ParticipantClock::time_point now) override {
    if (minted_at_ && options_.cancel_after_ms && !cancel_sent_ &&
        now - *minted_at_ >= std::chrono::milliseconds(*options_.cancel_after_ms)) {
      cancel_sent_ = true;
      room.send(TaskCancel{envelope_.lease});
    }
  }

 private:
  // Holds a reference, so the caller's options must outlive the minter, as they do in run_task.
  const TaskOptions& options_;
  TaskEnvelope envelope_;
  bool cancel_sent_ = false;
  std::optional<ParticipantClock::time_point> minted_at_;
};

}  // namespace

std::string bound_task_context(const std::string& id, const std::string& title) {
  return dump_json(Json{{"purpose", title}, {"group", Json{{"id", id}, {"label", title}, {"kind", "task"}}}});
}

int run_task(const TaskOptions& options) {
  TaskMinter minter(options);
  return run_scripted_participant(options.participant, minter);
}

}  // namespace quern::room
