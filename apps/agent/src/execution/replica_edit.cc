/*
 * Runs an edit callback on a replica's document under its actor, rolling back and returning the
 * error on failure, otherwise committing stamped by the room clock and sending the changes.
 */
#include "apps/agent/src/execution/replica_edit.h"

#include "apps/agent/src/room/room_traffic.h"
#include "runtime/folio/history.h"

namespace quern::agent {

Result<ReplicaEdit> edit_replica(Session& session, Replica& replica, std::string_view message,
                                 const std::function<Result<void>(crdt::Document&)>& edit) {
  crdt::Document& document = replica.document;
  document.set_actor(replica.actor);
  const auto before = document.heads();
  if (auto applied = edit(document); !applied) {
    document.rollback();
    return std::unexpected(std::move(applied).error());
  }
  ReplicaEdit out;
  out.stamped = folio::history::commit_stamped_with_message(document, message, session.room.clock());
  out.heads = document.heads();
  // Equal heads before and after mean the commit added nothing.
  out.changed = out.heads != before;
  send_changes(session, replica);
  return out;
}

}  // namespace quern::agent
