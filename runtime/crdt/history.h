// The applied changes of a document in order, with their canonical bytes, and an index by
// hash. Internal to runtime/crdt; owned by one document and used by its thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/crdt/op.h"
#include "runtime/crdt/types.h"

namespace quern::crdt::detail {

// One change of the history. Variable-length parts live in the history's arenas.
struct StoredChange {
  std::uint32_t actor = 0;
  std::uint32_t ops_offset = 0;  // where the ops start in the canonical bytes
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::uint64_t width = 0;
  ChangeHash hash;
  std::uint64_t raw_offset = 0;
  std::uint32_t raw_len = 0;
  std::uint32_t deps_offset = 0;  // the deps, as indexes of earlier changes
  std::uint32_t deps_count = 0;
  std::uint32_t others_offset = 0;  // see DecodedChange::others
  std::uint32_t others_count = 0;
  std::uint32_t message = 0;  // 0: none; else 1 + index into the messages
};

// The applied changes in order, with their canonical bytes, and an index by hash (open
// addressing over change indexes).
class History {
 public:
  std::size_t size() const { return changes_.size(); }
  const StoredChange& at(std::size_t i) const { return changes_[i]; }
  ByteView raw(std::size_t i) const { return ByteView(raw_.data() + changes_[i].raw_offset, changes_[i].raw_len); }
  std::span<const std::uint32_t> deps(std::size_t i) const {
    return {deps_.data() + changes_[i].deps_offset, changes_[i].deps_count};
  }
  std::span<const std::uint32_t> others(std::size_t i) const {
    return {others_.data() + changes_[i].others_offset, changes_[i].others_count};
  }
  const std::string* message(std::size_t i) const {
    return changes_[i].message ? &messages_[changes_[i].message - 1] : nullptr;
  }

  std::optional<std::size_t> find(const ChangeHash& h) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t fp = fingerprint(h);
    for (std::size_t k = fp & (slots_.size() - 1);; k = (k + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[k];
      if (s.index == 0) return std::nullopt;
      if (s.fp == fp && changes_[s.index - 1].hash == h) return s.index - 1;
    }
  }
  bool contains(const ChangeHash& h) const { return find(h).has_value(); }

  // Starts loading the index slot where `h` would go. A large history's index is far bigger
  // than the caches; asked for as soon as a change's hash is known, the slot is there by the
  // time the change has been applied and is recorded.
  void prefetch(const ChangeHash& h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[fingerprint(h) & (slots_.size() - 1)], 1);
  }

  // Precondition: `c.dep_index` holds the index of every dependency.
  void append(const DecodedChange& c, const ChangeHash& h, ByteView raw) {
    StoredChange s;
    s.actor = c.actor;
    s.ops_offset = static_cast<std::uint32_t>(c.ops_offset);
    s.seq = c.seq;
    s.start_op = c.start_op;
    s.time = c.time;
    s.width = c.width;
    s.hash = h;
    s.raw_offset = raw_.size();
    s.raw_len = static_cast<std::uint32_t>(raw.size());
    raw_.insert(raw_.end(), raw.begin(), raw.end());
    s.deps_offset = static_cast<std::uint32_t>(deps_.size());
    s.deps_count = static_cast<std::uint32_t>(c.deps.size());
    deps_.insert(deps_.end(), c.dep_index.begin(), c.dep_index.end());
    s.others_offset = static_cast<std::uint32_t>(others_.size());
    s.others_count = static_cast<std::uint32_t>(c.others.size());
    others_.insert(others_.end(), c.others.begin(), c.others.end());
    if (c.message) {
      messages_.push_back(*c.message);
      s.message = static_cast<std::uint32_t>(messages_.size());
    }
    changes_.push_back(s);
    if ((changes_.size() + 1) * 2 > slots_.size()) {
      grow();  // places the new change too
    } else {
      insert_slot(changes_.size() - 1);
    }
  }

  // Room for `changes` more changes of `bytes` bytes in all. Grows geometrically, so that many
  // small batches (one change each) still cost amortised constant time.
  void reserve(std::size_t changes, std::size_t bytes) {
    grow_to(changes_, changes_.size() + changes);
    grow_to(raw_, raw_.size() + bytes);
    grow_to(deps_, deps_.size() + changes);
    if ((changes_.size() + changes + 1) * 2 > slots_.size()) {
      std::size_t n = std::max<std::size_t>(16, slots_.size());
      while ((changes_.size() + changes + 1) * 2 > n) n *= 2;
      slots_.assign(n, Slot{});
      for (std::size_t i = 0; i < changes_.size(); ++i) insert_slot(i);
    }
  }

  // Moves the whole history out (for a rebuild), leaving this one empty.
  History take() {
    History h = std::move(*this);
    *this = History();
    return h;
  }

 private:
  // The first eight bytes of a hash: spread well (it is a hash), and compared before the rest.
  static std::uint64_t fingerprint(const ChangeHash& h) {
    std::uint64_t v;
    std::memcpy(&v, h.bytes.data(), sizeof v);
    return v;
  }
  void insert_slot(std::size_t i) {
    const std::uint64_t fp = fingerprint(changes_[i].hash);
    std::size_t k = fp & (slots_.size() - 1);
    while (slots_[k].index != 0) k = (k + 1) & (slots_.size() - 1);
    slots_[k] = Slot{fp, static_cast<std::uint32_t>(i + 1)};
  }
  template <typename V>
  static void grow_to(V& v, std::size_t n) {
    if (v.capacity() < n) v.reserve(std::max(n, 2 * v.capacity()));
  }
  // Doubles the index, moving the slots over: their fingerprints are enough to place them, so
  // the changes themselves are not read again.
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(16, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.index == 0) continue;
      std::size_t k = s.fp & (slots_.size() - 1);
      while (slots_[k].index != 0) k = (k + 1) & (slots_.size() - 1);
      slots_[k] = s;
    }
    insert_slot(changes_.size() - 1);
  }

  std::vector<StoredChange> changes_;
  Bytes raw_;
  std::vector<std::uint32_t> deps_;
  std::vector<std::uint32_t> others_;
  std::vector<std::string> messages_;
  struct Slot {
    std::uint64_t fp = 0;
    std::uint32_t index = 0;  // 0: empty; else 1 + change index
  };
  std::vector<Slot> slots_;
};

}  // namespace quern::crdt::detail
