// Waiting on the room for one answer, as carrying out and task runs do between session steps.
// While it waits, what the room sends keeps the session current: document events are applied to
// the replicas (room_traffic.h), catalogue updates are stored; every other event is held and,
// when the wait is over (the object goes away), put back at the front of the session's queue in
// the order it arrived, so that the session step sees it next as if nobody had waited.
// Session thread only; one wait at a time.
#pragma once

#include <functional>
#include <vector>

#include "apps/agent/src/room/session.h"
#include "runtime/collab/collab_event.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

class RoomWait {
 public:
  // Hold: document events are held like the other events instead of applied (so that the
  // session step still sees the change they bring).
  enum class Documents { Apply, Hold };

  explicit RoomWait(Session& session, Documents documents = Documents::Apply)
      : session_(session), documents_(documents) {}
  ~RoomWait() { session_.room.put_back(std::move(held_)); }
  RoomWait(const RoomWait&) = delete;
  RoomWait& operator=(const RoomWait&) = delete;

  // Takes events until `accept` takes one (true) or `timeout` passes (false). A catalogue update
  // is stored first and then offered to `accept`; a document event is applied (or held) and not
  // offered; any other event is offered and held when not taken. The errors are the room's.
  Result<bool> until(Duration timeout, const std::function<bool(const collab::CollabEvent&)>& accept);
  // Lets `duration` pass on the room's clock, keeping the session current meanwhile.
  Result<void> pause(Duration duration);

 private:
  Session& session_;
  Documents documents_;
  std::vector<collab::CollabEvent> held_;
};

}  // namespace quern::agent
