// One operation the agent carries out on one of its replicas, as both run modes have it done:
// announced to the room with the run's context when the replica's surface described it
// (surfaces/surface.h), applied under the replica's actor and committed stamped
// (replica_edit.h), what it changed sent to where the replica lives, and its outcome announced:
// completed, failed with the error's message, or "no change" (kMadeNoChange). Logging the
// outcome, pacing and recording it are the run mode's. Session thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "apps/agent/src/room/session.h"
#include "apps/agent/src/surfaces/surface.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The outcome text of an announced operation that changed nothing.
inline constexpr std::string_view kMadeNoChange = "The operation made no change";

struct LocalAction {
  std::optional<ActionDescription> description;  // nothing: carried out unannounced
  std::string context_json;                      // the run's action context, announced with it
  std::string message;                           // for the stamped commit
};

// How one operation went: it changed the replica, changed nothing, or the app's rules refused
// it (nothing changed; `refusal` is the reason people read).
struct Performed {
  enum class Kind { Changed, NoChange, Refused };
  Kind kind = Kind::Changed;
  std::string refusal;
  std::optional<crdt::ChangeHash> change;  // Changed: the stamped commit, else the first head after it
};

// Applies the operation inside the edit's transaction: nothing when carried out, the refusal of
// the app's rules otherwise (the replica's applier, surfaces/surface.h).
using ApplyOperation = std::function<Result<std::optional<Refused>>(crdt::Document&)>;

// An error is an engine failure (the edit rolled back, announced as failed) or the room's.
Result<Performed> perform_local(Session& session, Replica& replica, const LocalAction& action,
                                const ApplyOperation& apply);

}  // namespace quern::agent
