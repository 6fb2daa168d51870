/*
 * Runs one scripted room participant that prints every received event as a JSON line stamped with
 * the elapsed milliseconds and answers what it can on its own. Before running, prepare loads an
 * optional document state and an optional action script; once joined, the peer may send that
 * state, a change file, a catalogue and a task mint. Document requests are answered from the held
 * state, and action requests, status queries and cancels are answered by ActionScripts, which
 * keeps the progress of each handle it issued. Command lines typed to the peer either control it
 * (quit, state, document, publish) or are sent as messages, optionally addressed with "to".
 */
#include "tools/room/participants/peer.h"

#include <map>

#include "runtime/util/json.h"
#include "runtime/util/sha256.h"
#include "tools/room/participants/message_json.h"
#include "tools/room/participants/scripted_participant.h"

namespace quern::room {
namespace {

using namespace quern::collab;

// Read errors pass through unchanged; parse errors carry "read <path>" as context.
Result<Json> read_json_file(const std::string& path) {
  const std::string text = QUERN_TRY(read_file(path));
  return QUERN_TRY_CTX(parse_json(text), "read " + path);
}

// One scripted answer: the states an action goes through, one per answer.
struct Script {
  std::vector<ActionState> states;
  std::string output;
  std::vector<std::string> resources;
};

// Holds a copy of the script, so cancel can rewrite its states without touching the loaded entry;
// at is the index of the state last reported.
struct Running {
  Script script;
  std::size_t at = 0;
};

// Scripts are keyed by "resource#action", with "*" as the fallback for any action that has no
// entry of its own.
class ActionScripts {
 public:
  // A repeated key replaces the earlier script. A failure returns at once and keeps the entries
  // loaded before it.
  Result<void> load(const Json& json) {
    if (!json.is_object()) return fail("an action script is an object of \"resource#action\" (or \"*\") entries");
    for (const auto& [key, entry] : json.items()) {
      Script s;
      const Json* states = member(entry, "states");
      if (states == nullptr || !states->is_array() || states->empty()) {
        return fail("the script for " + key + " needs a non-empty list of states");
      }
      for (const auto& st : *states) {
        ActionState state;
        // A state is either a bare name or an object with "state" and an optional "message".
        const std::string name = st.is_string() ? st.get<std::string>() : string_member(st, "state").value_or("");
        auto kind = action_state_from_name(name);
        if (!kind) return fail("the script for " + key + " names no known state: " + name);
        state.kind = *kind;
        state.message = string_member(st, "message").value_or("");
        s.states.push_back(std::move(state));
      }
      // The output is kept as JSON text and is sent only with a Succeeded state.
      if (const Json* out = member(entry, "output")) s.output = dump_json(*out);
      if (const Json* res = member(entry, "resources"); res != nullptr && res->is_array()) {
        for (const auto& r : *res) {
          // Resource entries that are not strings are skipped.
          if (r.is_string()) s.resources.push_back(r.get<std::string>());
        }
      }
      scripts_[key] = std::move(s);
    }
    return {};
  }

  // The first answer to a request: accepted with a handle while the first state is unfinished,
  // otherwise the outcome at once.
  Message first_answer(std::uint64_t request, const std::string& resource, const std::string& action) {
    // The exact key is tried before "*".
    auto it = scripts_.find(resource + "#" + action);
    if (it == scripts_.end()) it = scripts_.find("*");
    if (it == scripts_.end()) {
      return ActionOutcome{
          request, {ActionStateKind::Failed, "the peer has no script for " + resource + "#" + action}, "", {}};
    }
    const Script& s = it->second;
    // A script whose first state is already finished gets no handle, so status queries for it fail
    // with an unknown handle.
    if (!s.states.front().unfinished()) return outcome(request, s, 0);
    // Handles run h1, h2, … and are not reused while the peer lives.
    const std::string handle = "h" + std::to_string(++handles_);
    running_[handle] = Running{s, 0};
    return ActionAccepted{request, handle, s.states.front()};
  }

  Message status(std::uint64_t request, const std::string& handle) {
    auto it = running_.find(handle);
    if (it == running_.end())
      return ActionOutcome{request, {ActionStateKind::Failed, "unknown handle " + handle}, "", {}};
    Running& r = it->second;
    // Each query moves one state forward and then stays on the last one. For example, with states
    // [Running, Running, Succeeded], acceptance reports state 0, the first query reports state 1,
    // the second reports Succeeded with the output, and every later query repeats Succeeded.
    if (r.at + 1 < r.script.states.size()) ++r.at;
    return outcome(request, r.script, r.at);
  }

  Message cancel(std::uint64_t request, const std::string& handle) {
    auto it = running_.find(handle);
    if (it == running_.end())
      return ActionOutcome{request, {ActionStateKind::Failed, "unknown handle " + handle}, "", {}};
    // Later status queries on this handle keep reporting Cancelled, because the copy now holds
    // only that one state.
    it->second.script.states = {ActionState{ActionStateKind::Cancelled, ""}};
    it->second.at = 0;
    return ActionOutcome{request, {ActionStateKind::Cancelled, ""}, "", {}};
  }

 private:
  static Message outcome(std::uint64_t request, const Script& s, std::size_t at) {
    const ActionState& state = s.states[at];
    // Only Succeeded carries the output and resources; every other state sends them empty.
    const bool done = state.kind == ActionStateKind::Succeeded;
    return ActionOutcome{request, state, done ? s.output : "", done ? s.resources : std::vector<std::string>{}};
  }

  std::map<std::string, Script> scripts_;
  std::map<std::string, Running> running_;
  std::uint64_t handles_ = 0;
};

class Peer final : public ScriptedParticipant {
 public:
  // Only a reference is stored, so the options must outlive the peer.
  explicit Peer(const PeerOptions& options) : options_(options) {}

  Result<void> prepare() {
    if (options_.state_file) state_ = Blob::copy_of(QUERN_TRY(read_file(*options_.state_file)));
    // A file that cannot be read, or whose JSON or script is invalid, stops the run before
    // joining.
    if (options_.actions_file) QUERN_TRY(scripts_.load(QUERN_TRY(read_json_file(*options_.actions_file))));
    return {};
  }

  void event(Room& room, const CollabEvent& e) override {
    // The line is printed before react runs, so the event appears ahead of any answer it triggers.
    Json line = event_to_json(e);
    line["at_ms"] = room.elapsed_ms();
    room.print(line);
    react(room, e);
  }

  void joined(Room& room) override { once_joined(room); }

 private:
  void once_joined(Room& room) {
    // An empty state is never sent, even when sending is asked for.
    if (options_.send_state && !state_.empty()) room.send(DocumentBytes{DocumentPayload::Whole, state_});
    if (options_.changes_file) {
      if (auto bytes = read_file(*options_.changes_file)) {
        room.send(DocumentBytes{DocumentPayload::Incremental, Blob::copy_of(*bytes)});
      } else {
        room.print_error(bytes.error());
      }
    }
    if (options_.publish_file) {
      auto published = publish_from(room, *options_.publish_file);
      if (!published) room.print_error(published.error());
    }
    if (options_.mint_file) {
      auto task = read_json_file(*options_.mint_file);
      // A failure here ends the remaining join steps; the mint is the last of them.
      if (!task) return room.print_error(task.error());
      auto m = message_from_json(
          Json{{"frame", "task_mint"}, {"agent", options_.mint_to.value_or("Claude")}, {"task", *task}});
      if (!m) return room.print_error(m.error());
      room.send(std::move(*m));
    }
  }

  Result<void> publish_from(Room& room, const std::string& path) {
    const Json file = QUERN_TRY(read_json_file(path));
    Json message{{"frame", "catalogue_publish"}};
    // A publish file is either a bare array of offers or an object with "app" and "offers"; a
    // missing "app" becomes empty.
    if (file.is_array()) {
      message["offers"] = file;
    } else {
      message["app"] = string_member(file, "app").value_or("");
      message["offers"] = file.value("offers", Json::array());
    }
    room.send(QUERN_TRY(message_from_json(message)));
    return {};
  }

  void react(Room& room, const CollabEvent& e) {
    std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, DocumentRequest>) {
            // A peer with no state ignores document requests.
            if (!state_.empty()) room.send(DocumentBytes{DocumentPayload::Whole, state_});
          } else if constexpr (std::is_same_v<T, ActionRequest> || std::is_same_v<T, TaskActionRequest>) {
            room.send(scripts_.first_answer(m.request, m.resource_id, m.action_name));
          } else if constexpr (std::is_same_v<T, ActionStatusQuery>) {
            room.send(scripts_.status(m.request, m.handle));
          } else if constexpr (std::is_same_v<T, ActionCancel>) {
            room.send(scripts_.cancel(m.request, m.handle));
          }
        },
        e.body);
  }

  void command(Room& room, const std::string& line) override {
    // Blank or whitespace-only lines are ignored.
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    auto parsed = parse_json(line);
    if (!parsed) return room.print_error(parsed.error().with_context("read a command"));
    const Json& c = *parsed;
    // A command that has "frame" or "message" is always treated as a message, so "quit", "state",
    // "document" and "publish" then lose their control meaning.
    const bool is_message = member(c, "frame") != nullptr || member(c, "message") != nullptr;
    if (!is_message && bool_member(c, "quit").value_or(false)) {
      room.stop();
      return;
    }
    if (auto state = string_member(c, "state"); state && !is_message) {
      auto bytes = read_file(*state);
      if (!bytes) return room.print_error(bytes.error());
      // Replaces the held state without sending it; later document requests get the new bytes.
      state_ = Blob::copy_of(*bytes);
      return;
    }
    std::optional<Route> to;
    if (const Json* t = member(c, "to")) {
      auto route = route_from_json(*t);
      if (!route) return room.print_error(route.error());
      to = std::move(*route);
    }
    auto dispatch = [&](Message m) {
      if (to) {
        room.send_to(*to, std::move(m));
      } else {
        room.send(std::move(m));
      }
    };
    // The bytes come from "file", then "hex", then "text", in that order; any kind other than
    // "whole" or "incremental" is sent with payload None.
    if (auto kind = string_member(c, "document"); kind && !is_message) {
      std::string bytes;
      if (auto file = string_member(c, "file")) {
        auto read = read_file(*file);
        if (!read) return room.print_error(read.error());
        bytes = std::move(*read);
      } else if (auto hex = string_member(c, "hex")) {
        if (!from_hex(*hex, bytes)) return room.print_error(Error("the hex member is not hex"));
      } else {
        bytes = string_member(c, "text").value_or("");
      }
      const DocumentPayload payload = *kind == "whole"         ? DocumentPayload::Whole
                                      : *kind == "incremental" ? DocumentPayload::Incremental
                                                               : DocumentPayload::None;
      return dispatch(DocumentBytes{payload, Blob::copy_of(bytes)});
    }
    if (auto file = string_member(c, "publish"); file && !is_message) {
      auto r = publish_from(room, *file);
      if (!r) room.print_error(r.error());
      return;
    }
    // Wrapping the message in "message" lets "to" and control keys sit beside it; otherwise the
    // whole command is parsed as the message.
    const Json& message = member(c, "message") != nullptr ? *member(c, "message") : c;
    auto m = message_from_json(message);
    if (!m) return room.print_error(m.error());
    dispatch(std::move(*m));
  }

  const PeerOptions& options_;
  Blob state_;
  ActionScripts scripts_;
};

}  // namespace

int run_peer(const PeerOptions& options) {
  Peer peer(options);
  // A preparation failure is reported and its result returned without joining the room.
  if (auto prepared = peer.prepare(); !prepared) return report_failure(prepared.error());
  return run_scripted_participant(options.participant, peer);
}

}  // namespace quern::room
