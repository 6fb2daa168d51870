// Hashes the changes of a chunk that a load appends to a history unhashed
// (History::begin_unhashed). A change's canonical bytes name its dependencies by hash, so the
// hashes of a chunk form a chain through it, and nothing else the load does needs them: the
// loader writes each change with its dependencies' hashes left blank and hands it here once it
// is appended; the hasher writes them in, in the ascending order the canonical bytes want (the
// change's dependencies in the history take that order too), and hashes the change. With much
// to hash it does so on a thread of its own while the loader goes on applying changes (a large
// change can be handed over before it is applied, and is hashed while it is); otherwise at once,
// on the loader's thread.
//
// Owned by the loading thread. The hashing thread reads the history's record of the changes
// handed to it (not their width, which the loader may still set) and writes only their
// dependencies' hashes, their dependencies and their hashes, none of which the loader touches
// again until `stop` returns; the history must not move them:
// the loader makes room first (History::begin_unhashed) and calls `stop` before anything could
// move (History::raw_fits). A change's dependencies are hashed before it: earlier changes of
// the chunk, or of the history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/crdt/history.h"

namespace quern::crdt::detail {

class ChunkHasher {
 public:
  // Hashes `count` changes, the first at history index `first`; on a thread of its own when
  // `threaded` (and the machine has a second processor).
  ChunkHasher(History& history, std::size_t first, std::size_t count, bool threaded);
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // The next change of the chunk, appended to the history; its dependencies' hashes go at
  // `deps_at` in its canonical bytes. `now`: hand it to the thread at once, with those before it.
  void add(std::size_t deps_at, bool now = false);
  // Returns once every change added is hashed; later ones are hashed as they are added.
  void stop();

 private:
  // One side sleeps until a condition holds; the other wakes it once it has made it hold.
  // Neither misses the other: the sleeper says it sleeps before it checks the condition, the
  // waker makes the condition hold before it checks for a sleeper, all in one total order.
  // Only the sleeper writes `sleeping_` and only a waker `signal_`, both only around a sleep.
  class Parking {
   public:
    template <typename Holds>
    void sleep_unless(Holds holds) {
      sleeping_.store(true, std::memory_order_seq_cst);
      const std::uint32_t seen = signal_.load(std::memory_order_seq_cst);
      if (!holds()) signal_.wait(seen, std::memory_order_seq_cst);
      sleeping_.store(false, std::memory_order_relaxed);
    }
    void wake() {
      if (sleeping_.load(std::memory_order_seq_cst)) {
        signal_.fetch_add(1, std::memory_order_seq_cst);
        signal_.notify_one();
      }
    }

   private:
    std::atomic<bool> sleeping_{false};
    std::atomic<std::uint32_t> signal_{0};
  };

  // Changes are handed to the thread in batches: one store for many, and never a cache line
  // that both threads are writing.
  static constexpr std::size_t kBatch = 64;
  // Changes the thread takes at once.
  static constexpr std::size_t kTake = 16;

  void run();
  void hash(std::size_t k);
  // Hashes changes [from, to), once those before are hashed.
  void hash_range(std::size_t from, std::size_t to);
  // Lets the thread hash the changes added so far, waking it if it sleeps.
  void hand_over();

  // Set once, then only read by both threads.
  History& history_;
  const std::size_t first_;
  const std::size_t total_;  // changes the chunk holds: the thread is done once it has hashed them
  std::unique_ptr<std::uint32_t[]> deps_at_;
  // Where the hashing thread reads and writes (see the contract above).
  const StoredChange* changes_ = nullptr;
  std::uint8_t* raw_ = nullptr;
  std::uint32_t* deps_ = nullptr;
  ChangeHash* hashes_ = nullptr;
  // What each thread writes sits on cache lines of its own: a line that one thread writes for
  // every change and the other reads for every change would move between their processors
  // twice a change, slowing both.
  alignas(64) std::size_t count_ = 0;  // changes added; the loader's
  std::thread thread_;
  alignas(64) std::vector<std::pair<ChangeHash, std::uint32_t>> sorted_;  // the hashing thread's scratch
  // Changes are taken for hashing in order, by the thread or, once the loader stops, by the
  // loader; `done_` counts those hashed, in order.
  std::atomic<std::size_t> claimed_{0};
  std::atomic<std::size_t> done_{0};
  Parking thread_parked_;  // the thread, having waited a while for the loader to hand more over
  alignas(64) std::atomic<std::size_t> handed_{0};  // changes the thread may hash
  std::atomic<bool> stopping_{false};
  Parking loader_parked_;  // the loader, stopping, until the thread has hashed what it took
};

}  // namespace quern::crdt::detail
