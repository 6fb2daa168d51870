/*
 * Waits on the room with a deadline and routes each event: catalogue updates are stored, document
 * bytes are applied unless the wait holds them, and anything else is offered to `accept` and kept
 * for the destructor to put back when refused.
 */
#include "apps/agent/src/room/room_wait.h"

#include "apps/agent/src/room/room_traffic.h"

namespace quern::agent {

Result<bool> RoomWait::until(Duration timeout, const std::function<bool(const collab::CollabEvent&)>& accept) {
  platform::Clock& clock = session_.room.clock();
  const Instant start = clock.now();
  // Saturates: a timeout reaching past Instant::max() waits until that instant rather than
  // overflowing.
  const Instant deadline = timeout >= Instant::max() - start ? Instant::max() : start + timeout;
  while (true) {
    const Instant now = clock.now();
    if (now >= deadline) return false;
    auto event = QUERN_TRY(session_.room.next_event(deadline - now));
    if (!event) return false;
    if (const auto* update = event->get<collab::CatalogueUpdate>()) {
      session_.broker.store(*update);
      if (accept(*event)) return true;
      continue;
    }
    if (event->is<collab::DocumentBytes>() && documents_ == Documents::Apply) {
      apply_document_event(session_, *event);
      continue;
    }
    if (accept(*event)) return true;
    held_.push_back(std::move(*event));
  }
}

Result<void> RoomWait::pause(Duration duration) {
  // Nothing is ever accepted, so only an error from the room ends the pause early.
  QUERN_TRY(until(duration, [](const collab::CollabEvent&) { return false; }));
  return {};
}

}  // namespace quern::agent
