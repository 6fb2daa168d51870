#include "apps/agent/src/room/room_traffic.h"

#include <variant>

#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/surfaces/surface_table.h"
#include "runtime/crdt/lineage.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "runtime/util/log.h"

namespace quern::agent {
namespace {

// Whether the document opens under the folio schema and its body holds a paragraph addressed to
// `name`.
bool holds_instruction(const crdt::Document& document, std::string_view name) {
  auto schema = folio::model::open(document);
  if (!schema) return false;
  auto body = folio::model::materialize_region(document, *schema, folio::model::Region::Body);
  return body && find_instruction(*body, name).has_value();
}

collab::Route route_of_sender(const Session& session, const collab::Sender& from, const Surface& surface) {
  if (!from.route.app.empty()) return from.route;
  return collab::Route{std::string(surface.app()), session.settings.workspace.to_string(), std::nullopt};
}

// `loaded` is the state as loaded, or nothing when the bytes did not load.
bool other_app_state(Session& session, const collab::Sender& from, std::size_t bytes,
                     std::optional<crdt::Document> loaded) {
  const Surface* surface = loaded ? claiming_surface(*loaded) : nullptr;
  if (surface == nullptr) {
    log::debug(kApplyLog, "ignored a peer's state: no app here claims it", {{"bytes", bytes}});
    return false;
  }
  const std::string key(surface->short_name());
  if (auto it = session.replicas.others.find(key); it != session.replicas.others.end()) {
    Replica& replica = it->second;
    if (!crdt::same_document(replica.document, *loaded)) {
      log::debug(kApplyLog, "kept the replica held for this app: the state is a different document of it",
                 {{"app", key}, {"bytes", bytes}});
      return false;
    }
    auto merged = replica.document.merge(*loaded);
    if (!merged) {
      log::warn(kApplyLog,
                "this app's own state would not merge into the replica held for it, so the agent cannot see what "
                "the room is doing there: " +
                    merged.error().to_string(),
                {{"app", key}, {"bytes", bytes}});
      return false;
    }
    mark_received(replica);
    return true;
  }
  Replica replica = make_replica(std::move(*loaded), app_actor(session.settings.name, key), *surface,
                                 route_of_sender(session, from, *surface));
  session.replicas.others.emplace(key, std::move(replica));
  log::info(kSessionLog, "a second application's document joined the room", {{"app", key}, {"bytes", bytes}});
  return true;
}

std::optional<crdt::Document> load(const collab::Blob& bytes) {
  auto doc = crdt::Document::load(bytes.bytes());
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

Result<bool> state_received(Session& session, const collab::Sender& from, const collab::Blob& bytes) {
  const SessionSettings& s = session.settings;
  std::optional<crdt::Document> incoming = load(bytes);
  if (!session.replicas.own) {
    if (!incoming || !folio::model::open(*incoming))
      return other_app_state(session, from, bytes.size(), std::move(incoming));
    const Surface* surface = claiming_surface(*incoming);
    if (surface == nullptr) return fail("no app the agent speaks to claims this document");
    session.replicas.own = make_replica(std::move(*incoming), watched_actor(s.name), *surface,
                                        collab::Route{s.app, s.workspace.to_string(), s.record});
    log::info(kSessionLog, "received the document", {{"bytes", bytes.size()}});
    return true;
  }
  Replica& own = *session.replicas.own;
  if (incoming && folio::model::open(*incoming) && crdt::same_document(own.document, *incoming)) {
    if (own.document.merge(*incoming)) {
      mark_received(own);
      return true;
    }
  }
  if (holds_instruction(own.document, s.name)) return other_app_state(session, from, bytes.size(), std::move(incoming));
  if (incoming && holds_instruction(*incoming, s.name)) {
    const Surface* surface = claiming_surface(*incoming);
    own.document = std::move(*incoming);
    own.document.set_actor(own.actor);
    if (surface != nullptr) own.surface = surface;
    mark_received(own);
    log::info(kSessionLog, "took a different document: this is the one addressed to " + s.name,
              {{"bytes", bytes.size()}});
    return true;
  }
  return other_app_state(session, from, bytes.size(), std::move(incoming));
}

bool changes_received(Session& session, const collab::Blob& bytes) {
  if (session.replicas.own && apply_change_set(*session.replicas.own, bytes.bytes())) return true;
  for (auto& [key, replica] : session.replicas.others) {
    if (apply_change_set(replica, bytes.bytes())) return true;
  }
  log::debug(kApplyLog, "dropped a change set that moved no replica here", {{"bytes", bytes.size()}});
  return false;
}

}  // namespace

Result<bool> apply_document_event(Session& session, const collab::CollabEvent& event) {
  const collab::DocumentMutation mutation = QUERN_TRY(event.document_mutation());
  if (const auto* whole = std::get_if<collab::WholeState>(&mutation)) {
    return state_received(session, event.from, whole->bytes);
  }
  if (const auto* changes = std::get_if<collab::ChangeSet>(&mutation)) return changes_received(session, changes->bytes);
  return fail("document event lost its mutation");
}

void answer_document_request(Session& session, const collab::DocumentRequest& request) {
  const SessionSettings& s = session.settings;
  if (request.app == s.app && request.record == s.record) {
    if (!session.replicas.own) {
      log::debug(kSessionLog, "holds no document yet to answer a request with", {{"app", request.app}});
      return;
    }
    session.room.send(collab::DocumentBytes{collab::DocumentPayload::Whole,
                                            collab::Blob::take(session.replicas.own->document.save())});
    return;
  }
  for (auto& [key, replica] : session.replicas.others) {
    if (replica.surface->app() != request.app) continue;
    session.room.send_to(replica.route, collab::DocumentBytes{collab::DocumentPayload::Whole,
                                                              collab::Blob::take(replica.document.save())});
    return;
  }
  log::debug(kSessionLog, "holds no document to answer a request with",
             {{"app", request.app}, {"record", request.record}});
}

void send_changes(Session& session, Replica& replica) {
  crdt::Bytes bytes = replica.document.save_incremental();
  if (bytes.empty()) return;
  collab::DocumentBytes message{collab::DocumentPayload::Incremental, collab::Blob::take(std::move(bytes))};
  if (session.replicas.is_watched(replica)) {
    session.room.send(std::move(message));
  } else {
    session.room.send_to(replica.route, std::move(message));
  }
}

}  // namespace quern::agent
