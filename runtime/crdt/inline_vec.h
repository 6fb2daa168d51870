// A vector that holds up to `N` elements in place and moves to the heap beyond that. The engine
// keeps one of these for every map key and list element (their values) and for every
// operation's predecessors; nearly all of them hold one element, so most never allocate.
// Internal to runtime/crdt.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace quern::crdt::detail {

template <typename T, std::size_t N>
class InlineVec {
  static_assert(N > 0);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineVec() = default;
  InlineVec(std::initializer_list<T> items) {
    reserve(items.size());
    for (const T& v : items) push_back(v);
  }
  InlineVec(const InlineVec& other) {
    reserve(other.size_);
    std::uninitialized_copy(other.begin(), other.end(), data());
    size_ = other.size_;
  }
  InlineVec(InlineVec&& other) noexcept { take(other); }
  InlineVec& operator=(const InlineVec& other) {
    if (this != &other) {
      clear();
      reserve(other.size_);
      std::uninitialized_copy(other.begin(), other.end(), data());
      size_ = other.size_;
    }
    return *this;
  }
  InlineVec& operator=(InlineVec&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~InlineVec() { release(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
  const T* data() const { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
  T* begin() { return data(); }
  T* end() { return data() + size_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T& back() { return data()[size_ - 1]; }
  const T& back() const { return data()[size_ - 1]; }
  operator std::span<const T>() const { return {data(), size_}; }

  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    std::uninitialized_move(begin(), end(), fresh);
    std::destroy(begin(), end());
    free_heap();
    heap_ = fresh;
    cap_ = static_cast<std::uint32_t>(n);
  }
  void push_back(T v) {
    if (size_ == capacity()) reserve(capacity() * 2);
    ::new (data() + size_) T(std::move(v));
    ++size_;
  }
  // Inserts before `pos` (a pointer into this vector, or end()); returns the new element.
  T* insert(const T* pos, T v) {
    const std::size_t at = static_cast<std::size_t>(pos - data());
    if (size_ == capacity()) reserve(capacity() * 2);
    T* d = data();
    if (at == size_) {
      ::new (d + size_) T(std::move(v));
    } else {
      ::new (d + size_) T(std::move(d[size_ - 1]));
      std::move_backward(d + at, d + size_ - 1, d + size_);
      d[at] = std::move(v);
    }
    ++size_;
    return d + at;
  }
  // Removes the elements `pred` holds for, keeping the others in order.
  template <typename Pred>
  void erase_if(Pred pred) {
    T* d = data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (pred(d[i])) continue;
      if (kept != i) d[kept] = std::move(d[i]);
      ++kept;
    }
    std::destroy(d + kept, d + size_);
    size_ = static_cast<std::uint32_t>(kept);
  }
  void pop_back() {
    std::destroy_at(data() + size_ - 1);
    --size_;
  }
  void clear() {
    std::destroy(begin(), end());
    size_ = 0;
  }

 private:
  std::size_t capacity() const { return heap_ ? cap_ : N; }
  void free_heap() {
    if (heap_) ::operator delete(heap_, std::align_val_t(alignof(T)));
    heap_ = nullptr;
  }
  void release() {
    clear();
    free_heap();
  }
  // Precondition: this vector holds nothing and owns no heap block.
  void take(InlineVec& other) {
    if (other.heap_) {
      heap_ = other.heap_;
      cap_ = other.cap_;
      size_ = other.size_;
      other.heap_ = nullptr;
      other.size_ = 0;
      return;
    }
    std::uninitialized_move(other.begin(), other.end(), data());
    size_ = other.size_;
    other.clear();
  }

  T* heap_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace quern::crdt::detail
