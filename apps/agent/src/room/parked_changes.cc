/*
 * Keeps early change sets in arrival order within a count and byte bound, tracking their total
 * bytes and when each (app, record) route was last asked for its document. take and keep_again let
 * a caller retry every set and hand back the rest; expire and let_go_front drop from the oldest
 * end.
 */
#include "apps/agent/src/room/parked_changes.h"

#include <algorithm>

#include "apps/agent/src/platform/log_targets.h"
#include "runtime/util/log.h"

namespace quern::agent {

void ParkedChanges::keep(ParkedChange set) {
  const std::size_t size = set.bytes.size();
  if (size > kMaxBytes) {
    log::warn(kApplyLog, "dropped a change set that arrived before what it depends on: too large to keep aside",
              {{"bytes", size}, {"app", set.route.app}});
    return;
  }
  // Identical bytes count as the same set, so a resend leaves the queue untouched.
  if (std::any_of(sets_.begin(), sets_.end(), [&](const ParkedChange& p) { return p.bytes == set.bytes; })) return;
  // Lets the oldest go until one more fits both bounds: with 64 kept, one goes. At worst it stops
  // at empty, where any set that passed the size check fits.
  while (!sets_.empty() && (sets_.size() >= kMaxSets || bytes_ + size > kMaxBytes)) {
    let_go_front("too many are waiting");
  }
  bytes_ += size;
  sets_.push_back(std::move(set));
}

void ParkedChanges::expire(Instant now) {
  while (!sets_.empty() && now - sets_.front().arrived >= kLifetime) let_go_front("what it depends on never arrived");
  // With nothing waiting, past asks are forgotten, so the next set's route is asked at once.
  if (sets_.empty()) asked_.clear();
}

std::vector<ParkedChange> ParkedChanges::take() {
  std::vector<ParkedChange> out(std::make_move_iterator(sets_.begin()), std::make_move_iterator(sets_.end()));
  sets_.clear();
  bytes_ = 0;
  return out;
}

void ParkedChanges::keep_again(std::vector<ParkedChange> sets) {
  for (auto& set : sets) {
    bytes_ += set.bytes.size();
    sets_.push_back(std::move(set));
  }
  if (sets_.empty()) asked_.clear();
}

std::vector<collab::Route> ParkedChanges::routes_to_ask(Instant now) {
  std::vector<collab::Route> out;
  for (const ParkedChange& set : sets_) {
    auto key = std::make_pair(set.route.app, set.route.record);
    auto it = asked_.find(key);
    // The ask is noted before the next set is checked, so several sets from one route yield that
    // route once.
    if (it != asked_.end() && now - it->second < kAskInterval) continue;
    asked_.insert_or_assign(std::move(key), now);
    out.push_back(set.route);
  }
  return out;
}

void ParkedChanges::let_go_front(const char* why) {
  const ParkedChange& front = sets_.front();
  log::warn(kApplyLog, std::string("let go of a change set kept aside: ") + why,
            {{"bytes", front.bytes.size()}, {"app", front.route.app}, {"record", front.route.record}});
  bytes_ -= front.bytes.size();
  sets_.pop_front();
}

}  // namespace quern::agent
