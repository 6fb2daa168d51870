// Change sets that arrived before what they depend on: a participant's edits after changes this
// agent never received (a peer restarted from an older save, a set lost on the way). Instead of
// being dropped for good they are kept aside, the room is asked for the document of the route
// they came from, and each is placed once a replica holds the changes it was missing
// (room_traffic.h); until then it costs nothing but its bytes.
//
// Bounded: at most `kMaxSets` sets and `kMaxBytes` bytes are kept, the oldest let go first; a set
// is let go after `kLifetime` when nothing it depends on arrived; a route is asked at most once
// every `kAskInterval` while sets from it wait. Each set let go is logged at warning level.
// Session thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/collab/blob.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"
#include "runtime/util/clock.h"

namespace quern::agent {

struct ParkedChange {
  collab::Blob bytes;
  collab::Route route;                  // the sender's: where its document is asked for
  std::vector<crdt::ChangeHash> needs;  // the changes it depends on that were missing
  Instant arrived{};
};

class ParkedChanges {
 public:
  static constexpr std::size_t kMaxSets = 64;
  static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
  static constexpr Duration kAskInterval = std::chrono::milliseconds(750);
  // Eight asks' worth: the room's participants keep change sets aside as long (the scripted
  // apps ask at most eight times), and a state that answers brings what the sets wait for.
  static constexpr Duration kLifetime = 8 * kAskInterval;

  bool empty() const { return sets_.empty(); }
  std::size_t size() const { return sets_.size(); }
  std::size_t bytes() const { return bytes_; }

  // Keeps the set (a set already kept is not kept twice), letting the oldest go when the bounds
  // require it. A set larger than `kMaxBytes` is not kept.
  void keep(ParkedChange set);
  // Lets go the sets older than `kLifetime`.
  void expire(Instant now);
  // Takes every set out, oldest first; what is not placed is given back with `keep_again`.
  std::vector<ParkedChange> take();
  void keep_again(std::vector<ParkedChange> sets);
  // The routes with sets waiting that were not asked for their document within `kAskInterval`;
  // each is noted as asked now.
  std::vector<collab::Route> routes_to_ask(Instant now);

 private:
  void let_go_front(const char* why);

  std::deque<ParkedChange> sets_;  // oldest first
  std::size_t bytes_ = 0;
  std::map<std::pair<std::string, std::optional<std::string>>, Instant> asked_;  // (app, record) -> when
};

}  // namespace quern::agent
