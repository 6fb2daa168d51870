// The session's replicas: the watched document once the room answered, one replica per other
// app whose document reached the agent (keyed by the surface's short name, iterated in key
// order), the watched document as last read (watched_view.h), and the change sets waiting for
// what they depend on (parked_changes.h). Room traffic fills them
// (room_traffic.h); the run modes edit them. Session thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "apps/agent/src/room/parked_changes.h"
#include "apps/agent/src/room/replica.h"
#include "apps/agent/src/room/watched_view.h"

namespace quern::agent {

struct Replicas {
  std::optional<Replica> own;
  // Whether `own` came from a participant on the watched route (the app, room and record the
  // agent was started for). Such a replica is never replaced by a different document.
  bool own_from_watched_route = false;
  std::map<std::string, Replica, std::less<>> others;
  WatchedView watched_view;
  // Change sets waiting for what they depend on.
  ParkedChanges parked;

  // The replica of the app with this short name: the watched one when its surface has that
  // short name, else the other app's. Nothing when the agent holds none.
  Replica* find(std::string_view short_name);
  const Replica* find(std::string_view short_name) const;
  // Whether `replica` is the watched one.
  bool is_watched(const Replica& replica) const { return own && &replica == &*own; }
};

}  // namespace quern::agent
