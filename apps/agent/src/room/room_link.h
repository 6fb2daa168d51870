// The session's link to the room: the room client, the clock it waits on, the queue of events
// polled and not yet taken, and the numbers of the agent's broker requests. Both run modes pull
// events from it and send commands through it. Session thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/agent/src/platform/clock.h"
#include "apps/agent/src/platform/room_client.h"
#include "runtime/collab/collab_event.h"
#include "runtime/collab/messages.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The longest the event pump sleeps between two polls of the room.
inline constexpr Duration kRoomPollInterval = std::chrono::milliseconds(5);

// How the agent reached the broker, as the joined line names it.
inline constexpr std::string_view kInheritedTransport = "QUERN_SVC_COLLAB_FD";
inline constexpr std::string_view kEndpointTransport = "typed-endpoint";

class RoomLink {
 public:
  RoomLink() = default;
  RoomLink(std::unique_ptr<platform::RoomClient> client, std::string transport, platform::Clock& clock)
      : client_(std::move(client)), transport_(std::move(transport)), clock_(&clock) {}

  const std::string& transport() const { return transport_; }
  platform::Clock& clock() const { return *clock_; }
  platform::RoomClient& client() { return *client_; }

  // The next event within `timeout`: polls the room, hands out the front of the queue, and
  // otherwise waits for traffic at most `kRoomPollInterval` at a time until the deadline (the
  // client's `wait`); nothing when the deadline passes. The room's failure is returned as it is.
  Result<std::optional<collab::CollabEvent>> next_event(Duration timeout);
  // Puts events taken during a wait back at the front of the queue, in the order given (their
  // arrival order), ahead of everything still queued.
  void put_back(std::vector<collab::CollabEvent> events);
  // How many events are queued and not yet taken.
  std::size_t queued() const { return events_.size(); }

  // Fire and forget: a command that cannot be queued is dropped (the client logs it).
  void send(collab::Message command);
  void send_to(collab::Route route, collab::Message command);

  // The number of the agent's next broker request, query or cancellation: 1, 2, ... for the
  // life of the session; once the largest is handed out it is handed out again, never wrapping
  // to numbers of earlier requests.
  std::uint64_t next_request_number();

  // When the agent last asked the room for its document.
  Instant last_document_request{};

 private:
  std::unique_ptr<platform::RoomClient> client_;
  std::string transport_;
  platform::Clock* clock_ = &platform::production_clock();
  std::deque<collab::CollabEvent> events_;  // oldest first
  std::uint64_t last_request_ = 0;
};

}  // namespace quern::agent
