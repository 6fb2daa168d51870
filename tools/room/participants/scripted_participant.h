// The scaffold every scripted participant of `quern-room` runs on: it connects to the broker,
// says hello on the participant's route, prints the welcome, joins the room, then turns one
// loop on one thread until the run ends. Each turn waits up to 20 ms for the room, hands every
// event to the participant, hands it the lines that arrived on standard input, and gives it a
// tick for timed work. The run ends on SIGINT or SIGTERM, when the participant calls `stop`,
// after `exit_after`, at the end of standard input when asked to, or when the broker goes away.
//
// A new scripted app (chat, photos, ...) is an options struct, one class and one function
// (word_processor_app.cc is the example to follow):
//
//   struct ChatAppOptions {
//     ParticipantOptions participant{.app = "ix.quern.chat", .name = "chat"};  // main.cc fills it
//     std::optional<std::string> state_file;
//   };
//   class ChatApp final : public ScriptedParticipant {
//    public:
//     void started(Room& room) override { room.print(describe("loaded")); }
//     void joined(Room& room) override { /* commands given on the command line */ }
//     void event(Room& room, const collab::CollabEvent& e) override { /* merge, note requests */ }
//     void command(Room& room, const std::string& line) override { /* one input line */ }
//     void tick(Room& room, ParticipantClock::time_point now) override { /* due asks, answers */ }
//   };
//   int run_chat_app(const ChatAppOptions& o) {
//     auto doc = start_from_file(o.seed_file, make, o.state_file, load, "give the chat ...");
//     if (!doc) return report_failure(doc.error());  // the document is loaded before connecting
//     ChatApp app(o, std::move(*doc));
//     return run_scripted_participant(o.participant, app);
//   }
//
// The app prints its own lines with `Room::print` (one JSON object a line, `{"event": ...}` by
// convention) and holds its document in a `HeldDocument` (held_document.h), which merges what
// belongs to it, keeps aside change sets that wait for missing changes and says when to ask the
// room for the document and when to answer a request; `receive_document` and `tend_document`
// (below) are the event and tick halves of that, the same for every app. The scaffold's own
// lines use the key `label` ("event" unless told otherwise):
// `{"event":"welcome","participant":3,"name":"chat"}`, `{"event":"error","message":...}` for a
// send that failed, and `{"event":"closed","reason":...}` when the broker went away (status 1).
// A connection that cannot be made prints `Error: ` and the cause chain on standard error
// (status 1). Stopping otherwise is status 0, or the status the participant set
// (`Room::set_exit_status`).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/collab/collab_event.h"
#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/messages.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"
#include "runtime/util/uuid.h"
#include "tools/room/participants/held_document.h"

namespace quern::room {

using ParticipantClock = std::chrono::steady_clock;

struct ParticipantOptions {
  std::string socket;
  Uuid room;
  std::string app;                    // the route's app id
  std::optional<std::string> record;  // the route's record (none: an untitled document)
  std::string name;
  std::string kind = "app";           // "app" or "agent"
  std::string label = "event";        // the key of the scaffold's own lines
  bool join = true;                   // join the room once welcomed
  bool announce = true;               // send a room announcement on joining
  bool read_stdin = true;             // hand standard input's lines to `command`
  bool stop_at_end_of_input = false;  // with `read_stdin`: the end of input ends the run
  std::optional<std::chrono::milliseconds> exit_after;
};

// What a participant may do with the room while the scaffold runs it. Only valid inside the
// participant's callbacks.
class Room {
 public:
  Room(const ParticipantOptions& options, collab::CollaborationManager& manager, ParticipantClock::time_point start)
      : options_(options), manager_(manager), start_(start) {}

  const ParticipantOptions& options() const { return options_; }
  const collab::Sender& identity() const { return manager_.identity(); }
  // Sends to the room (a failure is printed as an error line).
  void send(collab::Message message);
  // Sends to the participants on exactly `route`.
  void send_to(const collab::Route& route, collab::Message message);
  // Sends a document request for the participant's own route's document.
  void ask_for_document();
  // One JSON object as one line on standard output.
  void print(const Json& line) const;
  // `{label: "error", "message": ...}`.
  void print_error(const Error& error) const;
  // Ends the run after this turn.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // The status the run ends with, unless the broker goes away (then it is 1); 0 by default.
  void set_exit_status(int status) { exit_status_ = status; }
  int exit_status() const { return exit_status_; }
  // Milliseconds since the participant started.
  std::int64_t elapsed_ms() const;

 private:
  const ParticipantOptions& options_;
  collab::CollaborationManager& manager_;
  ParticipantClock::time_point start_;
  bool stopped_ = false;
  int exit_status_ = 0;
};

class ScriptedParticipant {
 public:
  virtual ~ScriptedParticipant() = default;
  // Once welcomed, before the join is asked for.
  virtual void started(Room&) {}
  // Every event the room sends, in arrival order.
  virtual void event(Room& room, const collab::CollabEvent& event) = 0;
  // Once, after the event of the first `joined` (and the room announcement, when asked for).
  virtual void joined(Room&) {}
  // One line of standard input, without its line end.
  virtual void command(Room& room, const std::string& line) = 0;
  // Once a turn, after the events and the commands.
  virtual void tick(Room&, ParticipantClock::time_point) {}
  // When the run ends, however it ends (the broker may be gone by then).
  virtual void leaving(Room&) {}
};

// The kind of a document payload as the participants print it: "whole", "incremental" or "none".
const char* payload_name(collab::DocumentPayload payload);

// Which document traffic an app takes for its own document's. The room relays every
// participant's edits of its own document to everyone; another app's change sets, held aside as
// waiting for a history they will never have, would only make the app ask the room for its
// document again and again.
enum class DocumentRoute {
  // What is sent to the app's route, or sent to the room by a participant on it. The rest is
  // passed over as "another app's document".
  Own,
  // Whole states from anyone (a foreign one is "not this document") and change sets sent to a
  // route or sent to the room from the app's own app id; change sets another app broadcast are
  // passed over as "another app's changes".
  OwnApp,
  // Everything. A participant on another route may edit the app's document (the room view edits
  // the word processor's from its own route), so nothing is passed over by its sender; another
  // document's change sets are kept aside as waiting like any change set lacking its history.
  Any,
};

// Takes document bytes that reached the app (`event` carries `bytes`) into `held`, on `route`'s
// filter, and prints what became of them: an `ignored` line for what was passed over, not this
// document's or refused, a `waiting` line for a change set kept aside. A document that moved is
// the caller's to print. What the filter passed over is `NotThisDocument`.
HeldDocument::Outcome receive_document(Room& room, HeldDocument& held, const collab::CollabEvent& event,
                                       const collab::DocumentBytes& bytes, DocumentRoute route);

// The timed half of holding a document, once a tick: asks the room for it when due (a
// `requested` line), answers the requests that are due with one whole save (an `answered` line),
// and reports the change sets given up (`ignored` lines).
void tend_document(Room& room, HeldDocument& held, ParticipantClock::time_point now);
// Answers the requests that are due now, as `tend_document` does.
void answer_requests(Room& room, HeldDocument& held, ParticipantClock::time_point now);

// Connects, runs `participant` until the run ends, and returns the process status.
int run_scripted_participant(const ParticipantOptions& options, ScriptedParticipant& participant);

// The bytes of a file.
Result<std::string> read_file(const std::string& path);

// `Error: ` and the cause chain on standard error; status 1.
int report_failure(const Error& error);

// The document an app starts with: `make` builds it from the text of the file `source` (a seed,
// markdown), or else `load` from the save in the file `state`; `neither` is the error when no
// file is given. `make` and `load` take the file's bytes as a std::string_view.
template <typename Make, typename Load>
auto start_from_file(const std::optional<std::string>& source, Make&& make, const std::optional<std::string>& state,
                     Load&& load, std::string_view neither) -> decltype(make(std::string_view())) {
  if (source) {
    const std::string text = QUERN_TRY(read_file(*source));
    return make(std::string_view(text));
  }
  if (state) {
    const std::string bytes = QUERN_TRY(read_file(*state));
    return load(std::string_view(bytes));
  }
  return fail(std::string(neither));
}

}  // namespace quern::room
