/*
 * Implements the scaffold's room operations, its run loop and the document handling every scripted
 * app shares. `run_scripted_participant` installs the stop handlers, connects over the Unix
 * socket, builds a `CollaborationManager` on the participant's route and then turns the loop: wait
 * up to `kTurn`, poll, hand each event over, fire `joined` once, pass on standard input's lines,
 * and tick. `receive_document` filters document bytes by `DocumentRoute` through `passed_over`,
 * lets `HeldDocument` merge them and prints what became of them. `tend_document` and
 * `answer_requests` do the timed half each tick. Send failures become error lines and do not end
 * the run.
 */
#include "tools/room/participants/scripted_participant.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>

#include "runtime/collab/unix_socket.h"
#include "tools/room/participants/stdin_lines.h"

namespace quern::room {
namespace {

using namespace quern::collab;

// Written by the signal handler and read by the loop's condition, so a stop takes effect within
// one turn.
std::atomic<bool> g_stop_signal{false};

void on_stop_signal(int) { g_stop_signal = true; }

void install_signals() {
  // Value-initialised, so the handler runs with an empty mask and no flags.
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

// The loop wakes at least this often to check the stop flag, `exit_after`, input and the tick,
// even when the room is silent.
constexpr std::chrono::milliseconds kTurn{20};

}  // namespace

void Room::send(Message message) {
  if (auto r = manager_.send(std::move(message)); !r) print_error(r.error());
}

void Room::send_to(const Route& route, Message message) {
  if (auto r = manager_.send_to_route(route, std::move(message)); !r) print_error(r.error());
}

void Room::ask_for_document() { send(DocumentRequest{options_.app, options_.record}); }

// `std::endl` flushes, so a process reading the pipe sees each JSON line as soon as it is printed.
void Room::print(const Json& line) const { std::cout << dump_json(line) << std::endl; }

void Room::print_error(const Error& error) const {
  print(Json{{options_.label, "error"}, {"message", error.to_string()}});
}

std::int64_t Room::elapsed_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ParticipantClock::now() - start_).count();
}

Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened fails here, with its path.
  if (!in) return fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int report_failure(const Error& error) {
  std::cerr << "Error: " << error.report() << "\n";
  return 1;
}

int run_scripted_participant(const ParticipantOptions& options, ScriptedParticipant& participant) {
  install_signals();
  const auto start = ParticipantClock::now();
  // Connection failures end the run before any line is printed on standard output.
  auto fd = connect_unix_socket(options.socket);
  if (!fd) return report_failure(fd.error().with_context("connect to the broker at " + options.socket));
  auto manager = CollaborationManager::for_route_from(ConnectedSocket{std::move(*fd)}, options.app, options.room,
                                                      options.record, options.name, options.kind);
  if (!manager) return report_failure(manager.error());

  Room room(options, *manager, start);
  room.print(
      Json{{options.label, "welcome"}, {"participant", manager->identity().participant}, {"name", options.name}});
  StdinLines input;
  // Without `read_stdin` the input is never started.
  if (options.read_stdin) input.start();
  participant.started(room);
  if (options.join) {
    if (auto r = manager->join_route(options.room); !r) room.print_error(r.error().with_context("join the room"));
  }

  std::optional<int> status;
  bool joined = false;
  while (!g_stop_signal && !room.stopped()) {
    // `start` is taken before connecting, so connection time counts: with `exit_after` at 500 ms
    // and a 100 ms connect, about 400 ms of turns remain.
    if (options.exit_after && ParticipantClock::now() - start >= *options.exit_after) break;
    manager->wait(kTurn);
    auto events = manager->poll();
    // A failed poll means the broker went away: status 1 overrides whatever the participant set.
    if (!events) {
      room.print(Json{{options.label, "closed"}, {"reason", events.error().to_string()}});
      status = 1;
      break;
    }
    for (const auto& e : *events) {
      // The participant sees the `Joined` event before `joined` is called, so its own reaction to
      // it comes first.
      participant.event(room, e);
      // Only the first `Joined` announces and calls `joined`; later ones only reach `event`.
      if (!joined && e.is<Joined>()) {
        joined = true;
        if (options.announce) room.send(RoomAnnouncement{options.room.to_string()});
        participant.joined(room);
      }
    }
    // Read before the lines are taken, so lines that arrived before the end are still run and
    // ticked once before the loop breaks.
    const bool ended = options.read_stdin && options.stop_at_end_of_input && input.ended();
    for (const auto& line : input.take()) participant.command(room, line);
    participant.tick(room, ParticipantClock::now());
    if (ended) break;
  }
  // Runs on every way out of the loop, including a closed broker.
  participant.leaving(room);
  manager->close();
  return status.value_or(room.exit_status());
}

const char* payload_name(collab::DocumentPayload payload) {
  using collab::DocumentPayload;
  // Any payload other than Whole or Incremental prints as "none".
  return payload == DocumentPayload::Whole ? "whole" : payload == DocumentPayload::Incremental ? "incremental" : "none";
}

namespace {

// The line for document bytes the app did not take.
Json ignored_line(const std::string& reason, const std::string& from, DocumentPayload payload, std::size_t bytes) {
  return Json{
      {"event", "ignored"}, {"reason", reason}, {"from", from}, {"payload", payload_name(payload)}, {"bytes", bytes}};
}

// Why `route`'s filter passes over `event`'s document bytes, or nothing when they are taken.
const char* passed_over(const Room& room, const CollabEvent& event, DocumentPayload payload, DocumentRoute route) {
  switch (route) {
    case DocumentRoute::Own: {
      const Route& own = room.identity().route;
      // A message sent to a route is judged by its target, a broadcast by its sender's route.
      const bool on_route = event.to ? *event.to == own : event.from.route == own;
      return on_route ? nullptr : "another app's document";
    }
    case DocumentRoute::OwnApp:
      // Only broadcast change sets from another app id are dropped; whole states pass on and
      // `HeldDocument` decides whether they belong.
      if (payload == DocumentPayload::Incremental && !event.to && event.from.route.app != room.options().app)
        return "another app's changes";
      return nullptr;
    case DocumentRoute::Any: return nullptr;
  }
  return nullptr;
}

}  // namespace

HeldDocument::Outcome receive_document(Room& room, HeldDocument& held, const CollabEvent& event,
                                       const DocumentBytes& bytes, DocumentRoute route) {
  const std::string& from = event.from.name;
  if (const char* reason = passed_over(room, event, bytes.payload, route)) {
    room.print(ignored_line(reason, from, bytes.payload, bytes.bytes.size()));
    return HeldDocument::Outcome::NotThisDocument;
  }
  // A payload that is neither Whole nor Incremental stays `NotThisDocument` and prints as ignored.
  HeldDocument::Outcome outcome = HeldDocument::Outcome::NotThisDocument;
  if (bytes.payload == DocumentPayload::Whole) outcome = held.receive_state(bytes.bytes.bytes());
  if (bytes.payload == DocumentPayload::Incremental) outcome = held.receive_changes(bytes.bytes.bytes(), from);
  switch (outcome) {
    case HeldDocument::Outcome::NotThisDocument:
      room.print(ignored_line("not this document", from, bytes.payload, bytes.bytes.size()));
      break;
    case HeldDocument::Outcome::Waiting:
      room.print(Json{{"event", "waiting"},
                      {"reason", "it depends on changes not here yet"},
                      {"from", from},
                      {"bytes", bytes.bytes.size()},
                      {"waiting", held.waiting()}});
      break;
    case HeldDocument::Outcome::Refused:
      room.print(ignored_line("it would not merge: " + held.refusal(), from, bytes.payload, bytes.bytes.size()));
      break;
    case HeldDocument::Outcome::Unchanged:
    // Moved is the caller's to print; Unchanged prints nothing.
    case HeldDocument::Outcome::Moved: break;
  }
  return outcome;
}

void answer_requests(Room& room, HeldDocument& held, ParticipantClock::time_point now) {
  // Every requester that is due is answered by one save, their names joined as "a, b".
  auto requesters = held.answer_due(now);
  if (!requesters) return;
  crdt::Bytes save = held.document().save();
  std::string to;
  for (const auto& name : *requesters) to += (to.empty() ? "" : ", ") + name;
  room.print(Json{{"event", "answered"}, {"to", to}, {"bytes", save.size()}});
  // Broadcast to the whole room, not to each requester's route.
  room.send(DocumentBytes{DocumentPayload::Whole, Blob::take(std::move(save))});
}

void tend_document(Room& room, HeldDocument& held, ParticipantClock::time_point now) {
  if (held.ask_due(now)) {
    room.print(Json{{"event", "requested"}, {"waiting", held.waiting()}});
    room.ask_for_document();
  }
  answer_requests(room, held, now);
  // Given-up bytes are always change sets, hence the Incremental payload on their lines.
  for (const auto& g : held.expire(now)) {
    room.print(ignored_line(g.reason, g.from, DocumentPayload::Incremental, g.bytes));
  }
}

}  // namespace quern::room
