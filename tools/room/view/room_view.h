// `quern-room view`: a participant that shows a live room in a browser. It joins the room like
// any app, asks for the word-processor document (and the chat and photos documents when the
// room has them), keeps a replica of each on the same merge rule as every participant
// (runtime/crdt/lineage.h: only states of the same document and change sets that continue it),
// and publishes a fresh rendering (document_html.h, room_panels.h) to the pages it serves
// (view_server.h) after every change, every announced invocation and every edit. A visitor's
// paragraph is a real change of the document, made by this participant under an actor of its
// own and sent to the room as an incremental change set.
//
// The scaffold's thread (scripted_participant.h) runs the room side and owns the replicas; the
// server's threads only read the published rendering and queue edits, which the scaffold's tick
// carries out. A change set that waits for changes the view lacks is kept aside and the room is
// asked for the document (held_document.h). Standard output gets one JSON object per line:
//   {"event":"welcome",...}, then
//   {"event":"listening","url":"http://127.0.0.1:PORT/"}   once the page can be opened
//   {"event":"joined","room":"..."}
//   {"event":"document","app":"...","reason":"received"|"merged","blocks":N}
//   {"event":"edited","block":"...","bytes":N}
//   {"event":"closed","reason":"..."}                      the broker went away (exit 1)
#pragma once

#include <optional>
#include <string>

#include "tools/room/participants/scripted_participant.h"
#include "tools/room/view/view_server.h"

namespace quern::room::view {

struct RoomViewOptions {
  // The view's own route and name (main.cc fills the socket and the room). Its actor is the name
  // and a random suffix, so two views of one name never edit under one actor.
  ParticipantOptions participant{.app = "ix.quern.room-view", .name = "view", .announce = false, .read_stdin = false};
  ListenAddress http;
  std::string app = "ix.quern.word-processor";  // the document shown
  std::optional<std::string> record;
  std::string agent = "Claude";  // whose instructions and answers are marked
  std::size_t max_streams = 8;
};

// Runs on the participant scaffold until SIGINT or SIGTERM (status 0) or until the broker goes
// away (status 1).
int run_room_view(const RoomViewOptions& options);

}  // namespace quern::room::view
