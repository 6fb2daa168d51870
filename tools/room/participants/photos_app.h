// The scripted photos participant behind `quern-room app photos`: holds a real photos document
// (the viewer and the shared library), imports pictures from files into it (the bytes into the
// blob store, the photograph as `ImportPhoto` records it), opens one in the viewer, sends its
// whole document to the room when it joins, and answers document requests and the announcements
// of participants that arrive later with it, merges the states and change sets of its document that reach it
// (an agent's edits among them), and prints its library and viewer as one JSON line each time
// they change, on request, or only once at exit with `print_final`. tools/room/README.md
// documents the command line, the line protocol and the output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/room/participants/scripted_participant.h"

namespace quern::room {

struct PhotosAppOptions {
  // The connection and the route; `name` is also the actor its edits are made under. With
  // `read_stdin`, the end of standard input ends the run.
  ParticipantOptions participant{.app = "ix.quern.photos", .name = "photos"};
  std::vector<std::string> imports;   // picture files imported, in order, before joining
  std::optional<std::string> open;    // the photograph to open: a 1-based position, an id or a name
  std::vector<std::string> commands;  // line-protocol commands run once joined
  bool print_final = false;           // print the state only at exit
};

// Runs until a stop signal, a "quit" command, the end of standard input, or the broker going
// away (status 1). A picture that cannot be imported, or an `open` that names no photograph,
// fails before connecting (status 1).
int run_photos_app(const PhotosAppOptions& options);

}  // namespace quern::room
