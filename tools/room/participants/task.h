// The user's side of the Task Center behind `quern-room task`, a scripted participant
// (scripted_participant.h): joins a room, mints one task for an agent, prints the Task Center's
// replies, every status report of the task and every step report the agent sends for it as one
// JSON line each (message_json.h gives the form), and leaves with the task's end: status 0 when
// it completed, 1 when it failed, was cancelled, could not be minted, or the run ended before
// (a signal, the broker going away). tools/room/README.md documents the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/room/participants/scripted_participant.h"

namespace quern::room {

struct TaskOptions {
  // The connection and the route; main.cc fills the socket and the room.
  ParticipantOptions participant{
      .app = "ix.quern.tasks", .name = "tasks", .label = "task", .announce = false, .read_stdin = false};
  std::string agent;  // the agent the task is minted for, by name
  std::string title;
  std::optional<std::string> context_json;  // absent: a context bound to the title and id
  bool model_allowed = false;
  std::optional<std::uint64_t> cancel_after_ms;  // cancels the task this long after it was minted
  std::optional<std::string> id;                 // absent: "task-" and a random UUID
  std::optional<std::string> lease;              // absent: a random UUID
  std::optional<std::uint64_t> run_id;           // absent: a random non-zero number
};

// The context that binds a task: {"purpose": title, "group": {"id", "label": title, "kind": "task"}}.
std::string bound_task_context(const std::string& id, const std::string& title);

int run_task(const TaskOptions& options);

}  // namespace quern::room
