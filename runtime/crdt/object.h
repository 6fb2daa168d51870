// The state of a document's objects: registers of values, map entries, list elements, marks,
// and the table that finds an object by the id of the operation that created it.
// Internal to runtime/crdt; owned by one document and used by its thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/inline_vec.h"
#include "runtime/crdt/map_store.h"
#include "runtime/crdt/op.h"
#include "runtime/crdt/sequence.h"
#include "runtime/crdt/types.h"

namespace quern::crdt::detail {

struct RegValue {
  OpId id;
  bool is_obj = false;
  ObjType obj_type = ObjType::Map;
  std::uint32_t slot = 0;  // the object's slot in the object table, when is_obj
  ScalarValue value;
  std::int64_t inc = 0;  // increments applied to a counter
};
// The live values of a map key or list element, ascending by op id.
using Register = InlineVec<RegValue, 1>;

struct MarkOp {
  OpId id;
  Anchor start, end;
  std::string name;
  ScalarValue value;
};

using MapStore = BasicMapStore<Register>;

struct Object {
  OpId id;
  ObjType type = ObjType::Map;
  MapStore map;
  std::unique_ptr<Sequence> seq;
  // While the document replays its history from nothing, a list or text keeps its elements in
  // the document's LoadingSequences under this handle, and `seq` stays empty until it is built.
  std::uint32_t loading = UINT32_MAX;
  std::vector<Register> elems;  // list elements by content slot
  std::vector<MarkOp> marks;
};

// The objects of a document by the id of the operation that created them. Objects sit in slots
// that never move (slot 0 is the root map) and are found through an open-addressing index.
class ObjectTable {
 public:
  std::size_t size() const { return size_; }
  Object& at(std::uint32_t slot) { return chunks_[slot >> kChunkBits][slot & (kChunk - 1)]; }
  const Object& at(std::uint32_t slot) const { return chunks_[slot >> kChunkBits][slot & (kChunk - 1)]; }

  std::optional<std::uint32_t> find(OpId id) const {
    // Operations mostly follow others on the same object: the last one found is tried first.
    if (last_.slot != 0 && last_.counter == id.counter && last_.actor == id.actor) return last_.slot - 1;
    if (index_.empty()) return std::nullopt;
    for (std::size_t k = bucket(id);; k = (k + 1) & (index_.size() - 1)) {
      const Entry& e = index_[k];
      if (e.slot == 0) return std::nullopt;
      if (e.counter == id.counter && e.actor == id.actor) {
        last_ = e;
        return e.slot - 1;
      }
    }
  }
  bool contains(OpId id) const { return find(id).has_value(); }

  // Precondition: no object has this id.
  std::uint32_t add(OpId id, ObjType type) {
    const auto slot = static_cast<std::uint32_t>(size_);
    if ((slot & (kChunk - 1)) == 0 && (slot >> kChunkBits) == chunks_.size())
      chunks_.push_back(std::make_unique<Object[]>(kChunk));
    ++size_;
    Object& o = at(slot);
    o.id = id;
    o.type = type;
    if (type != ObjType::Map) o.seq = std::make_unique<Sequence>();
    if ((size_ + 1) * 2 > index_.size()) {
      index_.assign(std::max<std::size_t>(64, index_.size() * 2), Entry{});
      for (std::uint32_t i = 0; i < size_; ++i) place(i);
    } else {
      place(slot);
    }
    return slot;
  }
  void clear() {
    chunks_.clear();
    index_.clear();
    size_ = 0;
    last_ = Entry{};
  }

 private:
  static constexpr std::uint32_t kChunkBits = 8;
  static constexpr std::uint32_t kChunk = 1u << kChunkBits;

  std::size_t bucket(OpId id) const {
    std::uint64_t h = id.counter * 0x9E3779B97F4A7C15ull ^ (std::uint64_t{id.actor} * 0xC2B2AE3D27D4EB4Full);
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & (index_.size() - 1);
  }
  void place(std::uint32_t slot) {
    const OpId id = at(slot).id;
    std::size_t k = bucket(id);
    while (index_[k].slot != 0) k = (k + 1) & (index_.size() - 1);
    index_[k] = Entry{id.counter, id.actor, slot + 1};
  }

  std::vector<std::unique_ptr<Object[]>> chunks_;  // kChunk objects each; slots never move
  std::size_t size_ = 0;
  // The ids sit in the index itself, so a look-up touches no object.
  struct Entry {
    std::uint64_t counter = 0;
    std::uint32_t actor = 0;
    std::uint32_t slot = 0;  // 0: empty; else 1 + slot
  };
  std::vector<Entry> index_;
  mutable Entry last_;  // the entry `find` found last; slot 0: none
};

}  // namespace quern::crdt::detail
