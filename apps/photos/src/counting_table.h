// A count per distinct key, for the passes of the directory that tally labels, places and dates
// over a whole library: entries in the order their keys were first seen, found through an
// open-addressing table of their indices. Made for many occurrences of few keys; a look-up
// costs one hash of the key and, as a rule, one comparison.
//
// Keys are hashed by the caller, texts with `text_hash`, which is seeded once per process: the
// labels come from other participants, and a fixed hash would let them choose labels that all
// collide and make a count take quadratic time. Not thread-safe; `text_hash` is.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quern::photos {

std::uint64_t text_hash(std::string_view text);
// `h` and `value` mixed into one hash, for keys of several parts.
std::uint64_t combine_hash(std::uint64_t h, std::uint64_t value);

template <typename Key>
class CountingTable {
 public:
  struct Entry {
    Key key;
    std::uint64_t count = 0;
  };

  // The entry of `key` (whose hash is `hash`), added with a count of 0 when new. The reference
  // is valid until the next call.
  Entry& at(const Key& key, std::uint64_t hash) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == 0) {
        entries_.push_back(Entry{key, 0});
        slot = Slot{static_cast<std::uint32_t>(entries_.size()), static_cast<std::uint32_t>(hash >> 32)};
        hashes_.push_back(hash);
        return entries_.back();
      }
      if (slot.tag == static_cast<std::uint32_t>(hash >> 32) && entries_[slot.index - 1].key == key) {
        return entries_[slot.index - 1];
      }
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }

 private:
  struct Slot {
    std::uint32_t index = 0;  // 0: empty; else 1 + the entry's index
    std::uint32_t tag = 0;    // the high half of the key's hash
  };

  void grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = hashes_[e] & mask;
      while (slots_[i].index != 0) i = (i + 1) & mask;
      slots_[i] = Slot{static_cast<std::uint32_t>(e + 1), static_cast<std::uint32_t>(hashes_[e] >> 32)};
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> hashes_;  // of each entry, for growing
  std::vector<Slot> slots_;
};

}  // namespace quern::photos
