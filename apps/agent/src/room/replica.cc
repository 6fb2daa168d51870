/*
 * Builds replicas under the agent's actors and loads incoming change sets into them, classing each
 * set by whether it continued the document and whether it moved its heads.
 */
#include "apps/agent/src/room/replica.h"

#include "runtime/crdt/lineage.h"

namespace quern::agent {

crdt::ActorId watched_actor(std::string_view name) { return crdt::ActorId(name); }

crdt::ActorId app_actor(std::string_view name, std::string_view short_name) {
  return crdt::ActorId(std::string(name) + "#" + std::string(short_name));
}

Replica make_replica(crdt::Document document, crdt::ActorId actor, const Surface& surface, collab::Route route) {
  Replica replica{std::move(document), std::move(actor), &surface, surface.applier(), std::move(route), std::nullopt};
  replica.document.set_actor(replica.actor);
  mark_received(replica);
  return replica;
}

void mark_received(Replica& replica) { replica.document.advance_incremental_mark(); }

ChangeSetFit fit_change_set(Replica& replica, crdt::ByteView bytes) {
  // A set that continues the history but then fails to load is still reported as Elsewhere.
  if (!crdt::continues(replica.document, bytes)) return ChangeSetFit::Elsewhere;
  const auto heads = replica.document.heads();
  if (!replica.document.load_incremental(bytes)) return ChangeSetFit::Elsewhere;
  mark_received(replica);
  // The mark advances even for a duplicate; the heads from before and after the load tell Moved
  // from Duplicate.
  return replica.document.heads() != heads ? ChangeSetFit::Moved : ChangeSetFit::Duplicate;
}

bool apply_change_set(Replica& replica, crdt::ByteView bytes) {
  return fit_change_set(replica, bytes) == ChangeSetFit::Moved;
}

}  // namespace quern::agent
