/*
 * Keeps a participant's copy of a shared CRDT document current. Whole states and change sets from
 * the room are checked against the document's lineage before they are merged. Change sets whose
 * dependencies are missing wait in a bounded queue, and every successful merge retries that queue.
 * The caller's ticks drive the timers that decide when to ask the room for the document, when to
 * give up on what still waits, and when to answer queued requests with one save.
 */
#include "tools/room/participants/held_document.h"

#include <algorithm>
#include <utility>

#include "runtime/crdt/lineage.h"

namespace quern::room {

HeldDocument::HeldDocument(crdt::Document document) : document_(std::move(document)) {
  document_.advance_incremental_mark();
}

// Heads are taken before the merge so that Moved is reported only when the merge, or a waiting
// change set it unblocked, added something. A state that holds nothing new gives Unchanged.
HeldDocument::Outcome HeldDocument::receive_state(crdt::ByteView bytes) {
  auto incoming = crdt::Document::load(bytes);
  if (!incoming || !crdt::same_document(document_, *incoming)) return Outcome::NotThisDocument;
  const auto heads = document_.heads();
  if (auto merged = document_.merge(*incoming); !merged) {
    refusal_ = merged.error().to_string();
    return Outcome::Refused;
  }
  document_.advance_incremental_mark();
  apply_waiting();
  return document_.heads() != heads ? Outcome::Moved : Outcome::Unchanged;
}

HeldDocument::Outcome HeldDocument::receive_changes(crdt::ByteView bytes, std::string from) {
  switch (crdt::lineage_of(document_, bytes)) {
    case crdt::Lineage::Foreign: return Outcome::NotThisDocument;
    case crdt::Lineage::LacksDependencies: keep_aside(bytes, std::move(from)); return Outcome::Waiting;
    case crdt::Lineage::Continues: break;
  }
  const auto heads = document_.heads();
  if (auto loaded = document_.load_incremental(bytes); !loaded) {
    refusal_ = loaded.error().to_string();
    return Outcome::Refused;
  }
  document_.advance_incremental_mark();
  apply_waiting();
  return document_.heads() != heads ? Outcome::Moved : Outcome::Unchanged;
}

// Bytes identical to ones already waiting are not queued twice. Older entries are evicted to make
// room: with 60 MiB waiting and 10 MiB arriving, the oldest go until the total plus 10 MiB is at
// most 64 MiB.
void HeldDocument::keep_aside(crdt::ByteView bytes, std::string from) {
  for (const Aside& a : waiting_) {
    if (std::ranges::equal(a.bytes, bytes)) return;
  }
  if (bytes.size() > kMaxWaitingBytes) {
    given_up_.push_back({std::move(from), bytes.size(), "too large to keep aside"});
    return;
  }
  while (!waiting_.empty() && (waiting_.size() >= kMaxWaiting || waiting_bytes_ + bytes.size() > kMaxWaitingBytes)) {
    Aside& oldest = waiting_.front();
    given_up_.push_back({std::move(oldest.from), oldest.bytes.size(), "too many change sets waiting"});
    waiting_bytes_ -= oldest.bytes.size();
    waiting_.pop_front();
  }
  waiting_bytes_ += bytes.size();
  waiting_.push_back({crdt::Bytes(bytes.begin(), bytes.end()), std::move(from)});
}

// Repeats until a full pass applies nothing, so a change set that continues only after a later one
// in the queue still applies on the next pass. Anything that neither lacks dependencies nor loads
// is moved to given_up_.
bool HeldDocument::apply_waiting() {
  bool any = false;
  for (bool progress = true; progress;) {
    progress = false;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      const crdt::Lineage lineage = crdt::lineage_of(document_, it->bytes);
      if (lineage == crdt::Lineage::LacksDependencies) {
        ++it;
        continue;
      }
      if (lineage == crdt::Lineage::Continues && document_.load_incremental(it->bytes)) {
        progress = any = true;
      } else {
        given_up_.push_back({it->from, it->bytes.size(), "not this document"});
      }
      waiting_bytes_ -= it->bytes.size();
      it = waiting_.erase(it);
    }
  }
  if (any) document_.advance_incremental_mark();
  if (waiting_.empty()) asks_ = 0;
  return any;
}

// A forced ask from ask_now returns true without counting toward kMaxAsks or waiting out the
// interval. Otherwise, with something waiting, asks at 0 ms and 750 ms return true and an ask at
// 500 ms returns false.
bool HeldDocument::ask_due(Clock::time_point now) {
  if (std::exchange(ask_requested_, false)) {
    last_ask_ = now;
    return true;
  }
  if (waiting_.empty()) {
    asks_ = 0;
    return false;
  }
  if (asks_ >= kMaxAsks || (last_ask_ && now - *last_ask_ < kAskInterval)) return false;
  ++asks_;
  last_ask_ = now;
  return true;
}

std::vector<HeldDocument::GivenUp> HeldDocument::expire(Clock::time_point now) {
  std::vector<GivenUp> out = std::exchange(given_up_, {});
  if (!waiting_.empty() && asks_ >= kMaxAsks && last_ask_ && now - *last_ask_ >= kAskInterval) {
    for (Aside& a : waiting_) out.push_back({std::move(a.from), a.bytes.size(), "its missing changes never came"});
    waiting_.clear();
    waiting_bytes_ = 0;
    asks_ = 0;
  }
  return out;
}

void HeldDocument::requested(std::string requester) {
  if (std::ranges::find(requesters_, requester) == requesters_.end()) requesters_.push_back(std::move(requester));
}

// With no earlier answer, the first request is served at once. A request 100 ms after an answer
// waits until the 250 ms mark; every name queued by then is returned together and cleared.
std::optional<std::vector<std::string>> HeldDocument::answer_due(Clock::time_point now) {
  if (requesters_.empty()) return std::nullopt;
  if (last_answer_ && now - *last_answer_ < kAnswerInterval) return std::nullopt;
  last_answer_ = now;
  return std::exchange(requesters_, {});
}

}  // namespace quern::room
