// The keys of a map object with their registers, in ascending byte order of the key. Internal to
// runtime/crdt; owned by one object of a document and used by its thread.
//
// Small maps (a block's fields, its attributes) are one sorted array of keys and registers. A
// map that grows past `kSmall` keys moves to sorted blocks of at most `kBlock` keys, each block
// holding the bytes of its keys in one buffer and its registers in one array. A visit in key
// order then reads one block's memory after another instead of chasing a node per key, a
// look-up is two binary searches, and an insert moves the small slots of one block.
//
// Contract: `find` and `get_or_add` return a register that stays valid until the next
// `get_or_add` or `erase`; `for_each` visits every key once, in ascending byte order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quern::crdt::detail {

template <typename Register>
class BasicMapStore {
 public:
  static constexpr std::size_t kSmall = 32;
  static constexpr std::size_t kBlock = 64;

  std::size_t size() const { return large_ ? large_->size : small_.size(); }

  const Register* find(std::string_view key) const {
    if (large_) {
      const auto [b, at, found] = large_->locate(key);
      return found ? &large_->blocks[b].reg_at(at) : nullptr;
    }
    auto it = lower(small_, key);
    return it != small_.end() && it->first == key ? &it->second : nullptr;
  }
  Register* find(std::string_view key) {
    return const_cast<Register*>(static_cast<const BasicMapStore*>(this)->find(key));
  }

  Register& get_or_add(std::string_view key) {
    if (large_) return large_->get_or_add(key);
    if (small_.empty()) small_.reserve(4);
    auto it = lower(small_, key);
    if (it != small_.end() && it->first == key) return it->second;
    if (small_.size() < kSmall) return small_.emplace(it, std::string(key), Register{})->second;
    large_ = std::make_unique<Blocks>();
    Block& block = large_->blocks.emplace_back();
    for (auto& [k, reg] : small_) block.append(k, std::move(reg));
    large_->size = small_.size();
    small_.clear();
    small_.shrink_to_fit();
    return large_->get_or_add(key);
  }

  void erase(std::string_view key) {
    if (large_) {
      large_->erase(key);
      return;
    }
    auto it = lower(small_, key);
    if (it != small_.end() && it->first == key) small_.erase(it);
  }

  // f(std::string_view key, const Register& reg) for every key, in order.
  template <typename F>
  void for_each(F&& f) const {
    if (large_) {
      for (const Block& b : large_->blocks)
        for (const Slot& s : b.slots) f(b.key(s), b.regs[s.reg]);
    } else {
      for (const auto& [k, reg] : small_) f(std::string_view(k), reg);
    }
  }

 private:
  using Entry = std::pair<std::string, Register>;

  // A key of a block (its bytes in the block's buffer) and the index of its register. Slots are
  // plain data, so that an insert in the middle of a block moves a few bytes per key.
  struct Slot {
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t reg = 0;
  };
  struct Block {
    std::vector<Slot> slots;     // ascending by key
    std::string keys;            // the bytes of the keys, in any order
    std::vector<Register> regs;  // the registers of the slots, in any order, none unused
    std::size_t dead = 0;        // bytes of `keys` that no slot refers to

    Block() {
      slots.reserve(kBlock);
      regs.reserve(kBlock);  // so that adding a register moves none
    }
    std::string_view key(const Slot& s) const { return {keys.data() + s.at, s.size}; }
    std::string_view last() const { return key(slots.back()); }
    Register& reg_at(std::size_t at) { return regs[slots[at].reg]; }
    const Register& reg_at(std::size_t at) const { return regs[slots[at].reg]; }
    std::size_t lower(std::string_view k) const {
      return static_cast<std::size_t>(
          std::lower_bound(slots.begin(), slots.end(), k,
                           [this](const Slot& s, std::string_view x) { return key(s) < x; }) -
          slots.begin());
    }
    void append(std::string_view k, Register reg) { insert(slots.size(), k) = std::move(reg); }
    Register& insert(std::size_t at, std::string_view k) {
      slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(at), Slot{keys.size(), k.size(), regs.size()});
      keys.append(k);
      return regs.emplace_back();
    }
    void erase(std::size_t at) {
      const std::size_t reg = slots[at].reg;
      dead += slots[at].size;
      slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(at));
      // The last register fills the hole.
      if (reg + 1 != regs.size()) {
        regs[reg] = std::move(regs.back());
        for (Slot& s : slots)
          if (s.reg == regs.size() - 1) s.reg = reg;
      }
      regs.pop_back();
      if (dead * 2 > keys.size()) compact();
    }
    // Drops the bytes no slot refers to, keeping the keys in slot order.
    void compact() {
      std::string fresh;
      fresh.reserve(keys.size() - dead);
      for (Slot& s : slots) {
        const std::size_t at = fresh.size();
        fresh.append(key(s));
        s.at = at;
      }
      keys = std::move(fresh);
      dead = 0;
    }
  };

  struct Blocks {
    std::vector<Block> blocks;  // none empty, each block's keys before the next block's
    std::size_t size = 0;

    struct Place {
      std::size_t block;
      std::size_t at;
      bool found;
    };
    // Where `key` is or would go: the first block whose last key is not below it (the last block
    // when every key is below it), and the position in that block.
    Place locate(std::string_view key) const {
      if (blocks.empty()) return {0, 0, false};
      std::size_t b = blocks.size() - 1;
      // Keys written in order land at the end: the last block is tried first.
      if (key < blocks[b].key(blocks[b].slots.front())) {
        b = static_cast<std::size_t>(std::lower_bound(blocks.begin(), blocks.end() - 1, key,
                                                      [](const Block& x, std::string_view k) { return x.last() < k; }) -
                                     blocks.begin());
      }
      const Block& block = blocks[b];
      const std::size_t at = block.lower(key);
      return {b, at, at < block.slots.size() && block.key(block.slots[at]) == key};
    }

    Register& get_or_add(std::string_view key) {
      if (blocks.empty()) {
        ++size;
        return blocks.emplace_back().insert(0, key);
      }
      auto [b, at, found] = locate(key);
      if (found) return blocks[b].reg_at(at);
      if (blocks[b].slots.size() == kBlock) {
        split(b, at);
        if (at > blocks[b].slots.size()) {
          at -= blocks[b].slots.size();
          ++b;
        }
      }
      ++size;
      return blocks[b].insert(at, key);
    }

    void erase(std::string_view key) {
      const auto [b, at, found] = locate(key);
      if (!found) return;
      Block& block = blocks[b];
      block.erase(at);
      --size;
      if (block.slots.empty()) {
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b));
        return;
      }
      // A block that erases have thinned joins its right neighbour when the two fit in half a
      // block, so that a map emptied in places does not keep a block per key.
      if (b + 1 < blocks.size() && block.slots.size() + blocks[b + 1].slots.size() <= kBlock / 2) {
        Block& next = blocks[b + 1];
        for (std::size_t i = 0; i < next.slots.size(); ++i)
          block.append(next.key(next.slots[i]), std::move(next.reg_at(i)));
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(b + 1));
      }
    }

    // Splits the full block `b` in two, each with its keys and registers in slot order. A key
    // about to go at its end (keys written in ascending order) leaves the block full and starts
    // the next nearly empty; otherwise the halves are equal.
    void split(std::size_t b, std::size_t insert_at) {
      const std::size_t keep = insert_at == kBlock ? kBlock - 1 : kBlock / 2;
      Block lower, upper;
      Block& full = blocks[b];
      lower.keys.reserve(full.keys.size());
      upper.keys.reserve(full.keys.size());
      for (std::size_t i = 0; i < full.slots.size(); ++i)
        (i < keep ? lower : upper).append(full.key(full.slots[i]), std::move(full.reg_at(i)));
      full = std::move(lower);
      blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
    }
  };

  static auto lower(const std::vector<Entry>& v, std::string_view key) {
    return std::lower_bound(v.begin(), v.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  static auto lower(std::vector<Entry>& v, std::string_view key) {
    return std::lower_bound(v.begin(), v.end(), key,
                            [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  }

  std::vector<Entry> small_;
  std::unique_ptr<Blocks> large_;
};

}  // namespace quern::crdt::detail
