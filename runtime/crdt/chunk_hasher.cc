#include "runtime/crdt/chunk_hasher.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "runtime/crdt/codec.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quern::crdt::detail {

ChunkHasher::ChunkHasher(History& history, std::size_t first, std::size_t count, bool threaded)
    : history_(history),
      first_(first),
      total_(count),
      deps_at_(std::make_unique_for_overwrite<std::uint32_t[]>(count)) {
  if (!threaded || std::thread::hardware_concurrency() < 2) return;
  changes_ = history.changes();
  raw_ = history.raw_data();
  deps_ = history.deps_data();
  hashes_ = history.hashes();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: hash on this one.
  }
}

ChunkHasher::~ChunkHasher() { stop(); }

void ChunkHasher::add(std::size_t deps_at, bool now) {
  const std::size_t k = count_++;
  deps_at_[k] = static_cast<std::uint32_t>(deps_at);
  if (thread_.joinable()) {
    if (now || count_ % kBatch == 0) hand_over();
    return;
  }
  changes_ = history_.changes();
  raw_ = history_.raw_data();
  deps_ = history_.deps_data();
  hashes_ = history_.hashes();
  hash(k);
}

void ChunkHasher::hand_over() {
  handed_.store(count_, std::memory_order_seq_cst);
  thread_parked_.wake();
}

void ChunkHasher::stop() {
  if (!thread_.joinable()) return;
  handed_.store(count_, std::memory_order_seq_cst);
  stopping_.store(true, std::memory_order_seq_cst);
  thread_parked_.wake();
  // What the thread has not taken yet is hashed here rather than waited for: on a busy machine
  // the thread may not run for a while.
  std::size_t k = claimed_.load(std::memory_order_acquire);
  while (k < count_ && !claimed_.compare_exchange_weak(k, count_, std::memory_order_acq_rel)) {
  }
  if (k < count_) hash_range(k, count_);
  thread_.join();
}

void ChunkHasher::hash_range(std::size_t from, std::size_t to) {
  // Changes are taken in order, so those before `from` are taken: wait until they are hashed.
  // Only the loader waits here, for the few the thread has taken; if the thread has lost its
  // processor meanwhile, the loader sleeps rather than spin on the processor it could run on.
  for (unsigned spins = 0; done_.load(std::memory_order_acquire) != from;) {
    if (++spins < 512) {
#if defined(__x86_64__)
      _mm_pause();
#endif
      continue;
    }
    loader_parked_.sleep_unless([&] { return done_.load(std::memory_order_seq_cst) == from; });
  }
  // What the loader wrote last sits in its core's cache: ask for a few changes ahead.
  constexpr std::size_t kAhead = 4;
  for (std::size_t k = from; k < to; ++k) {
    if (k + kAhead < to) {
      const StoredChange& c = changes_[first_ + k + kAhead];
      __builtin_prefetch(&c);
      __builtin_prefetch(raw_ + c.raw_offset);
      __builtin_prefetch(raw_ + c.raw_offset + 64);
    }
    hash(k);
  }
  done_.store(to, std::memory_order_seq_cst);
  loader_parked_.wake();
}

void ChunkHasher::run() {
  for (unsigned idle = 0;;) {
    const bool last = stopping_.load(std::memory_order_acquire);
    const std::size_t ready = handed_.load(std::memory_order_acquire);
    std::size_t next = claimed_.load(std::memory_order_acquire);
    // Every change of the chunk taken, or no more to come.
    if (next >= total_ || (last && next >= ready)) return;
    if (next >= ready) {
      // The loader is a batch behind: wait briefly, then let others run, then sleep until it
      // hands more over (a thread that only waits takes no processor from anyone).
      if (++idle < 512) {
#if defined(__x86_64__)
        _mm_pause();
#endif
      } else if (idle < 520) {
        std::this_thread::yield();
      } else {
        thread_parked_.sleep_unless([&] {
          return handed_.load(std::memory_order_seq_cst) != ready || stopping_.load(std::memory_order_seq_cst);
        });
        idle = 0;
      }
      continue;
    }
    idle = 0;
    // A few at a time, so that the loader, once it stops, waits for no more than those.
    const std::size_t to = std::min(ready, next + kTake);
    if (claimed_.compare_exchange_weak(next, to, std::memory_order_acq_rel)) hash_range(next, to);
  }
}

void ChunkHasher::hash(std::size_t k) {
  const StoredChange& c = changes_[first_ + k];
  std::uint8_t* raw = raw_ + c.raw_offset;
  std::uint8_t* deps_bytes = raw + deps_at_[k];
  std::uint32_t* deps = deps_ + c.deps_offset;
  if (c.deps_count == 1) {
    std::memcpy(deps_bytes, hashes_[deps[0]].bytes.data(), 32);
  } else if (c.deps_count > 1) {
    sorted_.clear();
    for (std::size_t d = 0; d < c.deps_count; ++d) sorted_.emplace_back(hashes_[deps[d]], deps[d]);
    std::sort(sorted_.begin(), sorted_.end());
    for (std::size_t d = 0; d < c.deps_count; ++d) {
      std::memcpy(deps_bytes + 32 * d, sorted_[d].first.bytes.data(), 32);
      deps[d] = sorted_[d].second;
    }
  }
  hashes_[first_ + k] = hash_change(ByteView(raw, c.raw_len));
}

}  // namespace quern::crdt::detail
