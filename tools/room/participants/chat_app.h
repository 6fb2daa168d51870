// The scripted chat participant behind `quern-room app chat`: holds a real chat document (set up
// from a small JSON description of workspaces, categories, channels and people, or loaded from a
// saved state), shares it whole with the room when it joins and whenever another participant
// announces itself (nobody asks a chat app for its document: the agent keeps a replica of what
// reaches it), answers document requests on its route, merges the states and change sets of the
// same document that reach it, and posts the messages it is told to. It prints one JSON object
// per line on standard output: each message as it arrives (whoever posted it), and the whole chat
// when asked and when it leaves. tools/room/README.md documents the command line, the line
// protocol and the output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/room/participants/scripted_participant.h"

namespace quern::room {

struct ChatAppOptions {
  // The connection and the route; `name` is also the actor its edits are made under. With
  // `read_stdin`, the end of standard input ends the run.
  ParticipantOptions participant{.app = "ix.quern.chat", .name = "chat"};
  std::optional<std::string> seed_file;   // the JSON description the document is set up from
  std::optional<std::string> state_file;  // or a saved chat document to start from
  std::string user;                       // the person id the app's own posts are authored by
  std::vector<std::string> commands;      // line-protocol commands run once joined
};

// Runs until a stop signal, a "quit" command, the end of standard input, or the broker going
// away (status 1).
int run_chat_app(const ChatAppOptions& options);

}  // namespace quern::room
