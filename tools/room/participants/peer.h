// The scripted participant behind `quern-room peer`: joins a room with a given route, plays an
// app for tests and diagnostics, and prints every frame it receives on standard output as one
// JSON line (tools/room/message_json.h gives the form). tools/room/README.md documents the
// command line, the action scripts and the commands it reads from standard input.
#pragma once

#include <optional>
#include <string>

#include "tools/room/participants/scripted_participant.h"

namespace quern::room {

struct PeerOptions {
  // The connection, the route, joining, announcing, standard input and `exit_after`.
  ParticipantOptions participant{.app = "ix.quern.word-processor", .name = "peer", .label = "peer"};
  std::optional<std::string> state_file;    // answers document requests with it
  bool send_state = false;                  // also sends it to the room once joined
  std::optional<std::string> changes_file;  // sent to the room once joined
  std::optional<std::string> publish_file;  // catalogue offers published once joined
  std::optional<std::string> actions_file;  // how brokered action requests are answered
  std::optional<std::string> mint_file;     // a task minted once joined ...
  std::optional<std::string> mint_to;       // ... for the agent of this name
};

// Runs until a stop signal, a "quit" command, `exit_after`, or the broker going away (status 1,
// with the reason printed as a `{"peer":"closed",...}` line).
int run_peer(const PeerOptions& options);

}  // namespace quern::room
