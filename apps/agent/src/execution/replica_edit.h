// One edit of a replica by the agent, as every edit of the agent is made: under the replica's
// actor, inside a transaction; rolled back when the edit fails, otherwise committed with a
// stamped commit carrying `message`; and what it changed sent to where the replica lives
// (room_traffic.h, `send_changes`). Session thread only.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "apps/agent/src/room/session.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::agent {

struct ReplicaEdit {
  bool changed = false;                     // the heads moved
  std::optional<crdt::ChangeHash> stamped;  // the stamped commit, when one could be made
  std::vector<crdt::ChangeHash> heads;      // after the edit
};

// The edit's error is returned as it is, after the rollback; nothing is sent then.
Result<ReplicaEdit> edit_replica(Session& session, Replica& replica, std::string_view message,
                                 const std::function<Result<void>(crdt::Document&)>& edit);

}  // namespace quern::agent
