// A replica: the agent's own copy of one of the room's documents, with the actor its edits are
// made under, the app surface that claimed it and that surface's applier for it, where it lives
// in the room, and the message for its next stamped commit. The session owns every replica (the watched one and one per
// other app); only the session thread touches them.
//
// Every replica keeps the engine's incremental-save mark just after what it received: whoever
// loads or merges into it calls `mark_received`, so the next incremental save holds only the
// agent's own edits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/agent/src/surfaces/surface.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"

namespace quern::agent {

struct Replica {
  crdt::Document document;
  crdt::ActorId actor;
  const Surface* surface = nullptr;  // never null once built
  // The surface's applier for this replica: every action the agent carries out on it goes through
  // it. Never null once built.
  std::unique_ptr<ReplicaApplier> applier;
  // The route of the document: the watched route for the watched document, otherwise the
  // route of the participant whose state the replica was built from. Another app's replica is
  // sent there (document requests, change sets).
  collab::Route route;
  std::optional<std::string> pending_message;  // for the next stamped commit
};

// The watched document's actor: the bytes of the agent's name.
crdt::ActorId watched_actor(std::string_view name);
// Another app's actor: the bytes of "{name}#{short}".
crdt::ActorId app_actor(std::string_view name, std::string_view short_name);

// A replica over a loaded document, under `actor`, with the incremental-save mark after what
// the document holds.
Replica make_replica(crdt::Document document, crdt::ActorId actor, const Surface& surface, collab::Route route);

// Moves the incremental-save mark past what the replica received, so that its next incremental
// save holds only the agent's own edits.
void mark_received(Replica& replica);

// What a change set did to a replica: it does not continue it (it belongs elsewhere, or arrived
// before changes it depends on); it continues it but brought nothing new; it moved the heads.
enum class ChangeSetFit { Elsewhere, Duplicate, Moved };

// Loads a change set into the replica when it belongs there (`crdt::continues`). A set that does
// not load belongs nowhere; a duplicate loads and leaves the heads where they were.
ChangeSetFit fit_change_set(Replica& replica, crdt::ByteView bytes);
// Whether `fit_change_set` moved the heads.
bool apply_change_set(Replica& replica, crdt::ByteView bytes);

}  // namespace quern::agent
