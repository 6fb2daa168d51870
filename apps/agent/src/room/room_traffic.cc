/*
 * Applies the room's document messages to the session's replicas and sends the agent's own
 * document traffic. apply_document_event passes whole states to state_received, which builds,
 * merges into or replaces the watched replica or hands the state to other_app_state, and change
 * sets to changes_received. A set that fits no replica and depends on changes it does not carry is
 * kept in replicas.parked and its route asked for its document; place_parked retries kept sets
 * after each state taken or set that moves a replica.
 */
#include "apps/agent/src/room/room_traffic.h"

#include <algorithm>
#include <span>
#include <variant>

#include "apps/agent/src/platform/log_targets.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/room/session.h"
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
  // Only the body is searched, so an addressed paragraph outside it does not count.
  auto body = folio::model::materialize_region(document, *schema, folio::model::Region::Body);
  return body && find_instruction(*body, name).has_value();
}

// A participant's message the agent cannot use: logged with its sender and dropped; the
// replicas stay as they were.
void drop_message(const collab::Sender& from, std::string_view why) {
  log::warn(kApplyLog, "dropped a participant's document message: " + std::string(why),
            {{"from", from.name}, {"participant", from.participant}});
}

bool is_watched_route(const SessionSettings& s, const collab::Route& route) {
  // All three must match: app, record (two absent records match), and the room against the
  // workspace's text.
  return route.app == s.app && route.record == s.record && route.room == s.workspace.to_string();
}

collab::Route route_of_sender(const Session& session, const collab::Sender& from, const Surface& surface) {
  // A sender without an app on its route is given the surface's app in the workspace, with no
  // record.
  if (!from.route.app.empty()) return from.route;
  return collab::Route{std::string(surface.app()), session.settings.workspace.to_string(), std::nullopt};
}

// `loaded` is the state as loaded, or nothing when the bytes did not load.
bool other_app_state(Session& session, const collab::Sender& from, std::size_t bytes,
                     std::optional<crdt::Document> loaded) {
  // Bytes that did not load have no claiming surface and end here as unclaimed.
  const Surface* surface = loaded ? claiming_surface(*loaded) : nullptr;
  if (surface == nullptr) {
    log::debug(kApplyLog, "ignored a peer's state: no app here claims it", {{"bytes", bytes}});
    return false;
  }
  const std::string key(surface->short_name());
  // One replica per surface short name: a state of another document for that app is refused, not
  // swapped in.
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
  // The first state for this app builds its replica under the actor "{name}#{short}", routed to
  // where the sender lives.
  Replica replica = make_replica(std::move(*loaded), app_actor(session.settings.name, key), *surface,
                                 route_of_sender(session, from, *surface));
  session.replicas.others.emplace(key, std::move(replica));
  log::info(kSessionLog, "a second application's document joined the room", {{"app", key}, {"bytes", bytes}});
  return true;
}

std::optional<crdt::Document> load(const collab::Blob& bytes) {
  auto doc = crdt::Document::load(bytes.bytes());
  // The load error is discarded; callers see only that nothing loaded.
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

bool state_received(Session& session, const collab::Sender& from, const collab::Blob& bytes) {
  const SessionSettings& s = session.settings;
  std::optional<crdt::Document> incoming = load(bytes);
  const bool from_watched_route = is_watched_route(s, from.route);
  // Before any watched replica exists, the first state that loads and opens under the folio schema
  // becomes it, whatever route sent it; anything else is tried as another app's state.
  if (!session.replicas.own) {
    if (!incoming || !folio::model::open(*incoming))
      return other_app_state(session, from, bytes.size(), std::move(incoming));
    const Surface* surface = claiming_surface(*incoming);
    if (surface == nullptr) {
      drop_message(from, "no app the agent speaks to claims this document");
      return false;
    }
    // The replica's route is always the watched one, not the sender's.
    session.replicas.own = make_replica(std::move(*incoming), watched_actor(s.name), *surface,
                                        collab::Route{s.app, s.workspace.to_string(), s.record});
    // This origin decides later whether another document may replace it.
    session.replicas.own_from_watched_route = from_watched_route;
    log::info(kSessionLog, "received the document", {{"bytes", bytes.size()}});
    return true;
  }
  Replica& own = *session.replicas.own;
  // A merge that fails does not return here; the state then goes through the different-document
  // rules below.
  if (incoming && folio::model::open(*incoming) && crdt::same_document(own.document, *incoming)) {
    if (own.document.merge(*incoming)) {
      mark_received(own);
      return true;
    }
  }
  // A different document. The one held from the watched route is the one the agent was started
  // for, and stays whatever another participant sends; one taken from elsewhere (the first folio
  // state to arrive) gives way to a document that addresses the agent, or that the watched
  // route sends, unless it holds an instruction itself.
  const bool incoming_addressed = incoming && holds_instruction(*incoming, s.name);
  if (session.replicas.own_from_watched_route) {
    if (incoming_addressed) {
      log::warn(kApplyLog,
                "kept the watched document: a participant sent a different document addressed to " + s.name +
                    ", which does not replace the one the watched route holds",
                {{"from", from.name}, {"participant", from.participant}, {"bytes", bytes.size()}});
    }
    // From the watched route the replica is never replaced; the state can still become another
    // app's replica.
    return other_app_state(session, from, bytes.size(), std::move(incoming));
  }
  if (holds_instruction(own.document, s.name)) return other_app_state(session, from, bytes.size(), std::move(incoming));
  // Example: the watched replica came from another route and holds no instruction; a folio state
  // from the watched route replaces it and marks it as from that route, so later states no longer
  // replace it.
  if (incoming && (incoming_addressed || (from_watched_route && folio::model::open(*incoming)))) {
    const Surface* surface = claiming_surface(*incoming);
    // The document is swapped whole, so the actor is set again; an unclaimed incoming document
    // keeps the old surface.
    own.document = std::move(*incoming);
    own.document.set_actor(own.actor);
    if (surface != nullptr) own.surface = surface;
    session.replicas.own_from_watched_route = from_watched_route;
    mark_received(own);
    log::info(kSessionLog,
              incoming_addressed ? "took a different document: this is the one addressed to " + s.name
                                 : std::string("took a different document: this is the one the watched route holds"),
              {{"bytes", bytes.size()}});
    return true;
  }
  return other_app_state(session, from, bytes.size(), std::move(incoming));
}

// Where a change set fits best among the replicas: the first it moves (the watched one first,
// then the others in key order), else one it duplicates.
ChangeSetFit fit_anywhere(Session& session, crdt::ByteView bytes) {
  // Every replica the set continues loads it, so a duplicate can land in several before one moves.
  // Example: own Duplicate, then others Elsewhere and Moved, gives Moved.
  ChangeSetFit best = ChangeSetFit::Elsewhere;
  if (session.replicas.own) {
    best = fit_change_set(*session.replicas.own, bytes);
    if (best == ChangeSetFit::Moved) return best;
  }
  for (auto& [key, replica] : session.replicas.others) {
    const ChangeSetFit fit = fit_change_set(replica, bytes);
    if (fit == ChangeSetFit::Moved) return fit;
    // An Elsewhere never overwrites a Duplicate found before it.
    if (fit == ChangeSetFit::Duplicate) best = fit;
  }
  return best;
}

// The changes the set depends on and does not carry, when it continues a history it does not
// carry (it loads and starts no history of its own); nothing otherwise. Such a set arrived before
// changes it depends on.
std::vector<crdt::ChangeHash> missing_dependencies(crdt::ByteView bytes) {
  // An empty scratch document shows what the set needs without touching any replica.
  crdt::Document scratch;
  if (!scratch.load_incremental(bytes)) return {};
  for (const crdt::Change& change : scratch.get_changes()) {
    // A change without dependencies starts a history, so the set waits for nothing.
    if (change.deps.empty()) return {};
  }
  return scratch.get_missing_deps({});
}

// Whether a replica holds every one of these changes.
bool held_together(const Session& session, std::span<const crdt::ChangeHash> needs) {
  auto holds = [&](const Replica& replica) {
    return std::all_of(needs.begin(), needs.end(),
                       [&](const crdt::ChangeHash& h) { return replica.document.get_change_by_hash(h).has_value(); });
  };
  // All needs must sit in one replica; needs spread over several do not count.
  if (session.replicas.own && holds(*session.replicas.own)) return true;
  return std::any_of(session.replicas.others.begin(), session.replicas.others.end(),
                     [&](const auto& entry) { return holds(entry.second); });
}

// Whether the agent holds (or, for the watched route, waits for) the document of this route.
bool holds_route(const Session& session, const collab::Route& route) {
  // The watched route counts even before its replica exists.
  if (is_watched_route(session.settings, route)) return true;
  for (const auto& [key, replica] : session.replicas.others) {
    if (replica.route == route) return true;
  }
  return false;
}

// Places the sets kept aside that a replica now holds what they depend on; true when one moved
// a replica.
bool place_parked(Session& session) {
  ParkedChanges& parked = session.replicas.parked;
  bool moved = false;
  bool progress = true;
  // Passes repeat while one moved a replica, since a placed set can bring what another needs.
  // Example: older B needs a change of A; the first pass keeps B and places A, the second places
  // B.
  while (progress && !parked.empty()) {
    progress = false;
    std::vector<ParkedChange> waiting;
    for (ParkedChange& set : parked.take()) {
      if (!held_together(session, set.needs)) {
        waiting.push_back(std::move(set));
        continue;
      }
      // Its needs are held, so a Duplicate is dropped as bringing nothing new; only Elsewhere
      // keeps waiting.
      const ChangeSetFit fit = fit_anywhere(session, set.bytes.bytes());
      if (fit == ChangeSetFit::Elsewhere) {
        waiting.push_back(std::move(set));
      } else if (fit == ChangeSetFit::Moved) {
        moved = progress = true;
      }
    }
    parked.keep_again(std::move(waiting));
  }
  if (moved) log::debug(kApplyLog, "placed change sets kept aside", {{"waiting", parked.size()}});
  return moved;
}

bool changes_received(Session& session, const collab::Sender& from, const collab::Blob& bytes) {
  const ChangeSetFit fit = fit_anywhere(session, bytes.bytes());
  if (fit == ChangeSetFit::Moved) {
    // A set that moved a replica may bring what kept sets need.
    place_parked(session);
    return true;
  }
  // Only sets from a route the agent holds or watches are kept aside; duplicates and sets from
  // other routes are dropped below.
  if (fit == ChangeSetFit::Elsewhere && holds_route(session, from.route)) {
    if (auto needs = missing_dependencies(bytes.bytes()); !needs.empty()) {
      // Said once while sets wait, however many follow.
      constexpr std::string_view kKeptAside =
          "kept aside a change set that arrived before what it depends on; asking for the document";
      // Info level only for the first set while none wait.
      if (session.replicas.parked.empty()) {
        log::info(kApplyLog, kKeptAside, {{"from", from.name}, {"bytes", bytes.size()}});
      } else {
        log::debug(kApplyLog, kKeptAside, {{"from", from.name}, {"bytes", bytes.size()}});
      }
      // keep may still refuse it: a duplicate silently, an oversized set with a warning.
      session.replicas.parked.keep(ParkedChange{bytes, from.route, std::move(needs), session.room.clock().now()});
      // Asking at once is throttled per route by routes_to_ask.
      ask_for_parked(session);
      return false;
    }
  }
  log::debug(kApplyLog, "dropped a change set that moved no replica here", {{"bytes", bytes.size()}});
  return false;
}

}  // namespace

bool apply_document_event(Session& session, const collab::CollabEvent& event) {
  auto mutation = event.document_mutation();
  if (!mutation) {
    drop_message(event.from, mutation.error().to_string());
    return false;
  }
  if (const auto* whole = std::get_if<collab::WholeState>(&*mutation)) {
    if (!state_received(session, event.from, whole->bytes)) return false;
    // A new state may carry what kept sets wait for; whether any was placed does not change the
    // result.
    place_parked(session);
    return true;
  }
  if (const auto* changes = std::get_if<collab::ChangeSet>(&*mutation)) {
    return changes_received(session, event.from, changes->bytes);
  }
  drop_message(event.from, "it carries no document");
  return false;
}

void ask_for_parked(Session& session) {
  ParkedChanges& parked = session.replicas.parked;
  if (parked.empty()) return;
  const Instant now = session.room.clock().now();
  // Expiring first keeps routes of sets just let go from being asked.
  parked.expire(now);
  for (const collab::Route& route : parked.routes_to_ask(now)) {
    log::debug(kApplyLog, "asked for the document that change sets kept aside depend on",
               {{"app", route.app}, {"record", route.record}, {"waiting", parked.size()}});
    // The watched route is asked through ask_for_document, any other through a DocumentRequest for
    // that app and record.
    if (is_watched_route(session.settings, route)) {
      ask_for_document(session);
    } else {
      session.room.send(collab::DocumentRequest{route.app, route.record});
    }
  }
}

void answer_document_request(Session& session, const collab::DocumentRequest& request) {
  const SessionSettings& s = session.settings;
  auto whole_save = [&](Replica& replica) {
    crdt::Bytes bytes = replica.document.save();
    // The heads are formatted only when debug logging is on.
    if (log::enabled(kSessionLog, log::Level::Debug)) {
      std::string heads;
      for (const crdt::ChangeHash& head : replica.document.heads()) {
        heads += (heads.empty() ? "" : " ") + head.to_hex_string();
      }
      log::debug(kSessionLog, "answered a document request",
                 {{"app", request.app}, {"bytes", bytes.size()}, {"heads", heads}});
    }
    return collab::DocumentBytes{collab::DocumentPayload::Whole, collab::Blob::take(std::move(bytes))};
  };
  // The watched document answers only an exact app and record match, and is sent with send rather
  // than to a route.
  if (request.app == s.app && request.record == s.record) {
    if (!session.replicas.own) {
      log::debug(kSessionLog, "holds no document yet to answer a request with", {{"app", request.app}});
      return;
    }
    session.room.send(whole_save(*session.replicas.own));
    return;
  }
  // Other replicas match on app alone, the record aside; the first in key order answers, sent to
  // its own route.
  for (auto& [key, replica] : session.replicas.others) {
    if (replica.surface->app() != request.app) continue;
    session.room.send_to(replica.route, whole_save(replica));
    return;
  }
  log::debug(kSessionLog, "holds no document to answer a request with",
             {{"app", request.app}, {"record", request.record}});
}

void send_changes(Session& session, Replica& replica) {
  crdt::Bytes bytes = replica.document.save_incremental();
  // An empty incremental save means no new edits, so nothing is sent.
  if (bytes.empty()) return;
  collab::DocumentBytes message{collab::DocumentPayload::Incremental, collab::Blob::take(std::move(bytes))};
  // The watched replica's changes go out with send, another app's to the route its replica holds.
  if (session.replicas.is_watched(replica)) {
    session.room.send(std::move(message));
  } else {
    session.room.send_to(replica.route, std::move(message));
  }
}

}  // namespace quern::agent
