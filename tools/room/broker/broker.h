// The local room broker behind `quern-room serve`: listens on a Unix socket, welcomes
// participants, and routes their frames between the rooms they join.
//
// Routing:
// - a document request goes to the participants whose route matches (app, the sender's room,
//   record); document bytes and directory messages go to every other participant of the room;
//   a frame addressed to a route goes only to the participants of that route;
// - catalogue publishing replaces the publisher's record (its participant number, app name,
//   admitted flag and offers) in the room's catalogue, and every agent of the room is sent the
//   whole catalogue, as it is on joining; a publish that breaks the catalogue's bounds is refused
//   with a `catalogue_refused` to the publisher, and the record stays as it was;
// - a brokered action request goes to the publishing participant, renumbered; its answers
//   (accepted with a handle, outcome) go back to the requester under the requester's number;
//   status queries and cancellations follow the handle to the participant that accepted it;
// - the Task Center mints task envelopes for an agent (by participant number, or by name), answers
//   cancellation-status queries, takes cancellations, and forwards status reports to the minter.
//
// Who is who: a participant is who its hello says, within bounds (a name of plain text, at most
// `kMaxNameBytes`); an agent's name is held by one live agent of a room at a time (compared
// without regard to letter case), so a task minted by name reaches that agent and no other.
//
// A connection that sends a frame over the bound, one that does not decode, that says no hello
// within `hello_timeout`, leaves a frame unfinished for `frame_timeout`, or stops reading what it is
// sent, is closed with a logged reason; nothing else is affected. Whatever else is dropped is
// logged with the reason. Texts a peer supplied are cut and escaped in log lines, and each
// participant's lines are rate-limited.
//
// Single-threaded: `run` owns everything until a stop signal (SIGINT, SIGTERM) arrives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "runtime/collab/frame.h"
#include "runtime/util/error.h"

namespace quern::room {

// An agent receives the room's whole catalogue on every change, in one frame. 8 MiB is a tenth of
// the frame bound, so the update and its stamp always fit in a frame an agent reads, and it is
// some hundred times what a room of real apps publishes (a directory of a hundred actions is a
// few tens of KiB), while one change costs every agent of the room at most that much again.
inline constexpr std::size_t kMaxCatalogueBytes = std::size_t{8} << 20;
// An app's directory publishes tens of actions per resource it lists; 4096 offers leave room
// for one that lists many resources, and keep one publisher from filling the catalogue by count.
inline constexpr std::size_t kMaxOffersPerPublisher = 4096;
// A participant's name and an app id: caret pills, history authors and package ids, never long.
// Every relayed frame carries its sender's name, app and record, so they are bounded once here.
inline constexpr std::size_t kMaxNameBytes = 256;
// A record names a file ("file:" and a path): twice PATH_MAX.
inline constexpr std::size_t kMaxRecordBytes = 8192;
// Until it is welcomed a participant sends only its hello: with the bounds above it takes a
// few KiB, so the frame of a connection nobody knows yet may not claim more than this.
inline constexpr std::size_t kMaxHelloFrameBytes = std::size_t{64} << 10;

struct BrokerOptions {
  std::string socket_path;
  // The permission bits of the socket file: whoever may open it may join any room.
  mode_t socket_mode = 0600;
  // Participants by these names publish into the catalogue without being admitted.
  std::set<std::string> unadmitted;
  std::size_t max_frame_bytes = collab::kMaxFrameBytes;
  // A participant with more than this queued for it and not read is closed.
  std::size_t max_queued_bytes = 4 * collab::kMaxFrameBytes;
  // What the buffers of partly read large frames may hold together: two frames of the greatest
  // size at once. A frame that would pass it waits (its sender is not read) until others are
  // whole; so stalled senders pin at most this much.
  std::size_t max_partial_bytes = 2 * collab::kMaxFrameBytes;
  // A connection says hello within this or is closed; the collaboration client gives up waiting
  // for its welcome after the same time.
  std::chrono::milliseconds hello_timeout{10'000};
  // A frame is whole within this of its start (waits for the budget not counted). The largest
  // frame crosses a local socket in well under a second on a loaded machine; a sender this far
  // behind has stalled, and would otherwise pin its frame's memory for as long as it likes.
  std::chrono::milliseconds frame_timeout{30'000};
};

class Broker {
 public:
  explicit Broker(BrokerOptions options);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Binds the socket; after this, participants may connect.
  Result<void> listen();
  // Serves until a stop signal; removes the socket file on the way out.
  Result<void> run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quern::room
