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

#include "runtime/crdt/codec.h"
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
  std::uint64_t raw_offset = 0;
  std::uint32_t raw_len = 0;
  std::uint32_t deps_offset = 0;  // the deps, as indexes of earlier changes
  std::uint32_t deps_count = 0;
  std::uint32_t others_offset = 0;  // see DecodedChange::others
  std::uint32_t others_count = 0;
  std::uint32_t message = 0;  // 0: none; else 1 + index into the messages
};

// The applied changes in order, with their canonical bytes and hashes, and an index by hash
// (open addressing over change indexes). A load, which looks nothing up by hash while it
// appends, defers the index (`defer_index`): it is then built in one pass when first needed.
//
// A load may also append changes before their hashes are known (`begin_unhashed`): each
// change's canonical bytes name its dependencies by hash, so hashing the changes of a chunk is
// a chain of its own, which a ChunkHasher follows apart from the appending.
class History {
 public:
  std::size_t size() const { return changes_.size(); }
  const StoredChange& at(std::size_t i) const { return changes_[i]; }
  const ChangeHash& hash(std::size_t i) const { return hashes_[i]; }
  ByteView raw(std::size_t i) const {
    return ByteView(raw_.out().data() + changes_[i].raw_offset, changes_[i].raw_len);
  }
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
    if (index_pending_) build_index();
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t fp = fingerprint(h);
    for (std::size_t k = fp & (slots_.size() - 1);; k = (k + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[k];
      if (s.index == 0) return std::nullopt;
      if (s.fp == fp && hashes_[s.index - 1] == h) return s.index - 1;
    }
  }
  bool contains(const ChangeHash& h) const { return find(h).has_value(); }

  // Starts loading the index slot where `h` would go. A large history's index is far bigger
  // than the caches; asked for as soon as a change's hash is known, the slot is there by the
  // time the change has been applied and is recorded.
  void prefetch(const ChangeHash& h) const {
    if (!slots_.empty() && !index_pending_) __builtin_prefetch(&slots_[fingerprint(h) & (slots_.size() - 1)], 1);
  }

  // Where the canonical bytes of the change appended next may be written in place, so that
  // `append_written` keeps them without a copy. Anything written since the last append is
  // dropped first.
  Writer& raw_writer() {
    raw_.out().resize(raw_end_);
    return raw_;
  }
  // What was written with `raw_writer` since the last append. Valid until the next write.
  ByteView written() const { return ByteView(raw_.out().data() + raw_end_, raw_.size() - raw_end_); }

  // Precondition: `c.dep_index` holds the index of every dependency.
  void append(const DecodedChange& c, const ChangeHash& h, ByteView raw) {
    raw_writer().raw(raw);
    append_written(c, h);
  }
  // Appends a change whose canonical bytes are `written()`.
  void append_written(const DecodedChange& c, const ChangeHash& h) {
    hashes_.push_back(h);
    append_unhashed(c);
  }

  // Room for `changes` more changes, `bytes` more canonical bytes and `deps` more dependencies,
  // so that appending them (with `raw_writer` and `append_unhashed`) moves nothing, and slots
  // for their hashes, which `hashes()` gives. Precondition: the index is deferred.
  void begin_unhashed(std::size_t changes, std::size_t bytes, std::size_t deps) {
    changes_.reserve(changes_.size() + changes);
    raw_.out().reserve(raw_end_ + bytes);
    deps_.reserve(deps_.size() + deps);
    hashes_.resize(changes_.size() + changes);
  }
  // Whether `bytes` more canonical bytes fit without moving those written so far.
  bool raw_fits(std::size_t bytes) const { return raw_.out().capacity() - raw_end_ >= bytes; }
  // Appends a change whose canonical bytes are `written()` and whose hash is set apart.
  void append_unhashed(const DecodedChange& c) {
    StoredChange& s = changes_.emplace_back();
    s.actor = c.actor;
    s.ops_offset = static_cast<std::uint32_t>(c.ops_offset);
    s.seq = c.seq;
    s.start_op = c.start_op;
    s.time = c.time;
    s.width = c.width;
    s.raw_offset = raw_end_;
    s.raw_len = static_cast<std::uint32_t>(raw_.size() - raw_end_);
    raw_end_ = raw_.size();
    s.deps_offset = static_cast<std::uint32_t>(deps_.size());
    s.deps_count = static_cast<std::uint32_t>(c.dep_index.size());
    if (c.dep_index.size() == 1)
      deps_.push_back(c.dep_index[0]);
    else
      deps_.insert(deps_.end(), c.dep_index.begin(), c.dep_index.end());
    s.others_offset = static_cast<std::uint32_t>(others_.size());
    s.others_count = static_cast<std::uint32_t>(c.others.size());
    if (!c.others.empty()) others_.insert(others_.end(), c.others.begin(), c.others.end());
    if (c.message) {
      messages_.push_back(*c.message);
      s.message = static_cast<std::uint32_t>(messages_.size());
    }
    if (index_pending_) return;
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
    grow_to(hashes_, hashes_.size() + changes);
    grow_to(raw_.out(), raw_end_ + bytes);
    grow_to(deps_, deps_.size() + changes);
    if (!index_pending_ && (changes_.size() + changes + 1) * 2 > slots_.size()) {
      std::size_t n = std::max<std::size_t>(16, slots_.size());
      while ((changes_.size() + changes + 1) * 2 > n) n *= 2;
      slots_.assign(n, Slot{});
      for (std::size_t i = 0; i < changes_.size(); ++i) insert_slot(i);
    }
  }

  void set_width(std::size_t i, std::uint64_t width) { changes_[i].width = width; }
  // Ends appending unhashed changes: every hash is set.
  void end_unhashed() { hashes_.resize(changes_.size()); }
  // Where a ChunkHasher reads and writes; nothing moves between `begin_unhashed` and
  // `end_unhashed` as long as what is appended fits.
  const StoredChange* changes() const { return changes_.data(); }
  std::uint8_t* raw_data() { return raw_.out().data(); }
  std::uint32_t* deps_data() { return deps_.data(); }
  ChangeHash* hashes() { return hashes_.data(); }
  std::size_t deps_size() const { return deps_.size(); }

  // Appends without indexing until the index is next needed.
  void defer_index() { index_pending_ = true; }
  // Indexes every change now, in one pass.
  void build_index() const {
    std::size_t n = 16;
    while ((changes_.size() + 1) * 2 > n) n *= 2;
    slots_.assign(n, Slot{});
    for (std::size_t i = 0; i < changes_.size(); ++i) insert_slot(i);
    index_pending_ = false;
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
  void insert_slot(std::size_t i) const {
    const std::uint64_t fp = fingerprint(hashes_[i]);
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
  std::vector<ChangeHash> hashes_;  // by change; more while changes are appended unhashed
  Writer raw_;                      // the canonical bytes of the changes, one after the other
  std::size_t raw_end_ = 0;         // where those of the last change appended end
  std::vector<std::uint32_t> deps_;
  std::vector<std::uint32_t> others_;
  std::vector<std::string> messages_;
  struct Slot {
    std::uint64_t fp = 0;
    std::uint32_t index = 0;  // 0: empty; else 1 + change index
  };
  mutable std::vector<Slot> slots_;
  mutable bool index_pending_ = false;
};

}  // namespace quern::crdt::detail
