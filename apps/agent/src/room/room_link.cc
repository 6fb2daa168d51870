/*
 * Pumps room events through a local queue, forwards commands to the client, and hands out request
 * numbers that stop at the largest value.
 */
#include "apps/agent/src/room/room_link.h"

#include <algorithm>
#include <limits>

namespace quern::agent {

Result<std::optional<collab::CollabEvent>> RoomLink::next_event(Duration timeout) {
  platform::Clock& clock = *clock_;
  const Instant start = clock.now();
  // A timeout reaching past the largest Instant makes the deadline that maximum instead of
  // overflowing.
  const Instant deadline = timeout >= Instant::max() - start ? Instant::max() : start + timeout;
  while (true) {
    auto batch = QUERN_TRY(client_->poll());
    // The whole batch is queued; only its front is returned, the rest wait for later calls.
    for (auto& event : batch) events_.push_back(std::move(event));
    if (!events_.empty()) {
      collab::CollabEvent front = std::move(events_.front());
      events_.pop_front();
      return front;
    }
    const Instant now = clock.now();
    if (now >= deadline) return std::nullopt;
    // With 12 ms left this waits 5 ms, then polls again.
    client_->wait(std::min<Duration>(deadline - now, kRoomPollInterval), clock);
  }
}

void RoomLink::put_back(std::vector<collab::CollabEvent> events) {
  // Pushing from the back keeps the given order: [a, b] put back before queued [c] gives [a, b,
  // c].
  for (auto it = events.rbegin(); it != events.rend(); ++it) events_.push_front(std::move(*it));
}

void RoomLink::send(collab::Message command) { (void)client_->send(std::move(command)); }

void RoomLink::send_to(collab::Route route, collab::Message command) {
  (void)client_->send_to_route(std::move(route), std::move(command));
}

std::uint64_t RoomLink::next_request_number() {
  if (last_request_ < std::numeric_limits<std::uint64_t>::max()) ++last_request_;
  return last_request_;
}

}  // namespace quern::agent
