// A sequence of elements in fixed chunks: appending never moves the elements already there, and
// clearing keeps the chunks for the next use. The open
// transaction keeps its operations in one: a transaction of tens of thousands of operations
// (a large table) would otherwise move every operation again each time a vector doubled.
// Internal to runtime/crdt.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace quern::crdt::detail {

template <typename T, std::size_t kChunk = 128>
class ChunkedVec {
 public:
  ChunkedVec() = default;
  ChunkedVec(const ChunkedVec& other) {
    for (const T& v : other) push_back(v);
  }
  ChunkedVec& operator=(const ChunkedVec& other) {
    if (this != &other) {
      clear();
      for (const T& v : other) push_back(v);
    }
    return *this;
  }
  ChunkedVec(ChunkedVec&& other) noexcept
      : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)) {}
  ChunkedVec& operator=(ChunkedVec&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return chunks_[i / kChunk][i % kChunk]; }
  const T& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // A new element at the end, reset to its default state (a slot used before is reused).
  // A new element at the end, in its default state.
  T& emplace_back() {
    if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<T[]>(kChunk));
    return (*this)[size_++];
  }
  void push_back(T v) { emplace_back() = std::move(v); }
  void pop_back() {
    back() = T();
    --size_;
  }
  // Drops the elements (and what they own); the chunks stay for reuse.
  void clear() {
    for (std::size_t i = 0; i < size_; ++i) (*this)[i] = T();
    size_ = 0;
  }

  template <typename V, typename Owner>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = V*;
    using reference = V&;
    Iter(Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
    V& operator*() const { return (*owner_)[i_]; }
    V* operator->() const { return &(*owner_)[i_]; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++i_;
      return old;
    }
    bool operator==(const Iter& other) const { return i_ == other.i_; }

   private:
    Owner* owner_;
    std::size_t i_;
  };
  using iterator = Iter<T, ChunkedVec>;
  using const_iterator = Iter<const T, const ChunkedVec>;
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;  // kChunk elements each; those from size_ on are default
  std::size_t size_ = 0;
};

}  // namespace quern::crdt::detail
