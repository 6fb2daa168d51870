/*
 * Keeps a count per message id across every channel of a chat document and decides, before each
 * question, whether those counts still describe that document. refresh compares the document
 * object, its heads and its pending-op count with the values recorded by note. A mismatch drops
 * the counts, and contains rebuilds them lazily by reading every message. added and removed keep
 * the counts in step with the applier's own writes between refresh and note.
 */
#include "apps/chat/src/message_index.h"

#include <algorithm>

#include "apps/chat/src/schema.h"
#include "apps/chat/src/values.h"

namespace quern::chat {

bool MessageIndex::contains(const crdt::Document& document, std::string_view id) {
  refresh(document);
  if (!built_) rebuild(document);
  return ids_.contains(std::string(id));
}

void MessageIndex::rebuild(const crdt::Document& document) {
  ids_.clear();
  built_ = true;
  // Messages sit under one map keyed by channel, each value a list of message maps; a missing or
  // mistyped map or list is skipped.
  auto root = object_at(document, crdt::ObjId::root(), keys::kMessages, crdt::ObjType::Map);
  if (!root) return;
  auto lists = document.entries(*root);
  if (!lists) return;
  for (const auto& [channel, value] : *lists) {
    auto list = object_of(value, crdt::ObjType::List);
    if (!list) continue;
    auto elements = document.values(*list);
    if (!elements) continue;
    // The ids are counted rather than flagged, so two messages with one id both count.
    for (const crdt::Value& element : *elements)
      if (auto map = object_of(element, crdt::ObjType::Map)) ++ids_[text_at(document, *map, keys::kId)];
  }
}

void MessageIndex::refresh(const crdt::Document& document) {
  std::vector<crdt::ChangeHash> heads = document.heads();
  const std::size_t pending = document.pending_ops();
  // With unchanged heads, the counts survive unless the pending-op count fell. With new heads,
  // they survive only if every change reachable back to the old heads is the replica's own.
  const bool keep = document_ == &document &&
                    (heads == seen_heads_ ? pending >= seen_pending_ : gained_only_own_changes(document, heads));
  if (!keep) built_ = false;
  document_ = &document;
  seen_heads_ = std::move(heads);
  seen_pending_ = pending;
}

void MessageIndex::note(const crdt::Document& document) {
  document_ = &document;
  seen_heads_ = document.heads();
  seen_pending_ = document.pending_ops();
}

void MessageIndex::added(std::string id) {
  // An unbuilt index ignores the id, because its next rebuild reads that id from the document.
  if (built_) ++ids_[std::move(id)];
}

bool MessageIndex::gained_only_own_changes(const crdt::Document& document,
                                           const std::vector<crdt::ChangeHash>& heads) const {
  // Walk back from the new heads to the ones seen before; a short walk suffices for the commits
  // a caller makes between two operations, a long one is treated as foreign.
  constexpr std::size_t kMaxWalk = 64;
  const auto seen = [&](const crdt::ChangeHash& h) {
    return std::find(seen_heads_.begin(), seen_heads_.end(), h) != seen_heads_.end();
  };
  std::vector<crdt::ChangeHash> todo;
  for (const crdt::ChangeHash& h : heads)
    if (!seen(h)) todo.push_back(h);
  std::vector<crdt::ChangeHash> done;
  while (!todo.empty()) {
    const crdt::ChangeHash h = todo.back();
    todo.pop_back();
    if (std::find(done.begin(), done.end(), h) != done.end()) continue;
    // Example: two commits since note give heads h2 -> h1 -> h0, where h0 was seen, so the walk
    // covers two changes and returns true. A 65th distinct change returns false and forces a
    // rebuild.
    if (done.size() == kMaxWalk) return false;
    done.push_back(h);
    const auto change = document.get_change_by_hash(h);
    // A change the document cannot find, or one made under another actor, counts as foreign.
    if (!change || change->actor != document.actor()) return false;
    for (const crdt::ChangeHash& dep : change->deps)
      if (!seen(dep)) todo.push_back(dep);
  }
  return true;
}

}  // namespace quern::chat
