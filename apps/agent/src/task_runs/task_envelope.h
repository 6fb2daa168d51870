// A task envelope as the Task Center hands it to the agent, and the check it passes before the
// agent does anything for it: the version and run id, the bounds of the id, title and lease, an
// action context that reads and that binds the task's title and id. The checks run in that
// order and the first that fails refuses the envelope with its text (the kEnvelope... texts),
// which the refusal report carries. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "runtime/actions/action_context.h"
#include "runtime/collab/messages.h"

namespace quern::agent {

inline constexpr std::string_view kEnvelopeUnsupported = "The task envelope has an unsupported version or empty run id";
inline constexpr std::string_view kEnvelopeOutOfBounds = "The task envelope has an invalid id, title, or lease";
inline constexpr std::string_view kEnvelopeUnreadableContext = "The task has an invalid action context";
inline constexpr std::string_view kEnvelopeUnboundContext =
    "The task action context does not bind this task title and id";

inline constexpr std::uint16_t kTaskEnvelopeVersion = 1;
// Bounds before trimming, in bytes; the id and title must also hold something once trimmed.
inline constexpr std::size_t kMaxTaskIdBytes = 256;
inline constexpr std::size_t kMaxTaskTitleBytes = 4096;
inline constexpr std::size_t kMaxLeaseBytes = 128;
// A context larger than this is not read: a task's context is a few labels, and parsing costs
// memory in proportion to the text.
inline constexpr std::size_t kMaxTaskContextBytes = 1 << 20;
// The group kind that binds a context to a task.
inline constexpr std::string_view kTaskGroupKind = "task";

// An envelope that passed the check, with the context it carries as read.
struct Task {
  collab::TaskEnvelope envelope;
  actions::ActionContext context;
};

std::expected<Task, std::string> validate_envelope(collab::TaskEnvelope envelope);

// Whether `context` binds a task: its group is the task (id, label equal to the title, kind
// "task") and its purpose is the title; every comparison exact, nothing trimmed.
bool binds_task(const actions::ActionContext& context, std::string_view id, std::string_view title);

}  // namespace quern::agent
