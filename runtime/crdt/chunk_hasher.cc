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
    : history_(history), first_(first), changes_(count) {
  if (!threaded || std::thread::hardware_concurrency() < 2) return;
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

void ChunkHasher::add(const Change& change) {
  const std::size_t k = added_.load(std::memory_order_relaxed);
  changes_[k] = change;
  if (thread_.joinable()) {
    added_.store(k + 1, std::memory_order_release);
    return;
  }
  added_.store(k + 1, std::memory_order_relaxed);
  raw_ = history_.raw_data();
  deps_ = history_.deps_data();
  hashes_ = history_.hashes();
  hash(k);
}

void ChunkHasher::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_release);
  thread_.join();
}

void ChunkHasher::run() {
  std::size_t next = 0;
  for (unsigned idle = 0;;) {
    const bool last = stopping_.load(std::memory_order_acquire);
    const std::size_t ready = added_.load(std::memory_order_acquire);
    if (next == ready) {
      if (last) return;
      // The loader is a step behind: wait briefly, then let others run.
      if (++idle < 64) {
#if defined(__x86_64__)
        _mm_pause();
#endif
      } else {
        std::this_thread::yield();
      }
      continue;
    }
    idle = 0;
    while (next < ready) hash(next++);
  }
}

void ChunkHasher::hash(std::size_t k) {
  const Change& c = changes_[k];
  std::uint8_t* raw = raw_ + c.raw_offset;
  std::uint32_t* deps = deps_ + c.deps_offset;
  if (c.deps_count == 1) {
    std::memcpy(raw + c.deps_at, hashes_[deps[0]].bytes.data(), 32);
  } else if (c.deps_count > 1) {
    sorted_.clear();
    for (std::size_t d = 0; d < c.deps_count; ++d) sorted_.emplace_back(hashes_[deps[d]], deps[d]);
    std::sort(sorted_.begin(), sorted_.end());
    for (std::size_t d = 0; d < c.deps_count; ++d) {
      std::memcpy(raw + c.deps_at + 32 * d, sorted_[d].first.bytes.data(), 32);
      deps[d] = sorted_[d].second;
    }
  }
  hashes_[first_ + k] = hash_change(ByteView(raw, c.raw_len));
}

}  // namespace quern::crdt::detail
