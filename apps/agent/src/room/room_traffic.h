// What room document traffic does to the session's replicas: whole states and change sets are
// merged into the replica they belong to, a first state becomes the watched replica, another
// app's state becomes (or merges into) that app's replica; and document requests are answered
// from the replicas. Session thread only.
//
// Which document a state belongs to is decided by shared history, never by whether the engine
// merges (it merges unrelated documents without complaint): a state merges into a replica only
// when it is the same document (`crdt::same_document`: it holds the replica's first change, so
// the schema genesis for the watched document). A state of a different document of an app the
// agent already holds a replica for is not merged: the replica held is kept and the state is
// ignored (logged at debug level). The watched document alone may be replaced, and only while
// it was not received from the watched route (the app, room and record the agent was started
// for): by a different folio document that holds an instruction addressed to the agent, or that
// comes from the watched route, while the one held holds no instruction. Once held from the
// watched route it stays: a participant that sends another document addressed to the agent is
// logged at warning level and does not take the agent over.
#pragma once

#include <string_view>

#include "apps/agent/src/room/replica.h"
#include "apps/agent/src/room/session.h"
#include "runtime/collab/collab_event.h"
#include "runtime/collab/messages.h"
#include "runtime/util/error.h"

namespace quern::agent {

// Applies a document event to the replicas; true when one of them changed (the session then
// reads the watched document again). Another participant's message the agent cannot use (one
// that does not decode, carries no document or a payload of a kind unknown here, or a first
// folio state no app here claims) is logged at warning level with its sender and dropped; the
// replicas stay as they were. A change set that continues a document held here but arrived
// before changes it depends on is kept aside (parked_changes.h) and the room is asked for that
// document; once a state or a set brings what it depends on, it is placed.
bool apply_document_event(Session& session, const collab::CollabEvent& event);

// Asks again for the documents that change sets kept aside depend on (each route at most every
// `ParkedChanges::kAskInterval`), and lets go of sets that waited too long. The session step
// calls it every time.
void ask_for_parked(Session& session);

// A request for the watched route (app and record equal, both records absent counting as equal)
// is answered with the watched replica's whole save, once there is one. Any other request is
// answered with the whole save of the other app's replica whose app it names, sent to that
// replica's route; nothing when the agent holds none.
void answer_document_request(Session& session, const collab::DocumentRequest& request);

// Sends what the agent changed in the replica since its last incremental save (nothing when it
// changed nothing): the watched document to the room, another app's to that replica's route.
void send_changes(Session& session, Replica& replica);

}  // namespace quern::agent
