// Hashes the changes of a chunk that a load appends to a history unhashed
// (History::begin_unhashed). A change's canonical bytes name its dependencies by hash, so the
// hashes of a chunk form a chain through it, and nothing else the load does needs them: the
// loader writes each change with its dependencies' hashes left blank and hands it here; the
// hasher writes them in, in the ascending order the canonical bytes want (the change's
// dependencies in the history take that order too), and hashes the change. With much to hash
// it does so on a thread of its own while the loader applies the changes; otherwise at once,
// on the loader's thread.
//
// Owned by the loading thread. The hashing thread touches only the bytes, dependencies and hash
// of the changes handed to it, which the loader does not touch again until `stop` returns, and
// the history must not move them: the loader makes room first (History::begin_unhashed) and
// calls `stop` before anything could move (History::raw_fits). A change's dependencies are
// hashed before it: earlier changes of the chunk, or of the history.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/crdt/history.h"

namespace quern::crdt::detail {

class ChunkHasher {
 public:
  struct Change {
    std::size_t raw_offset = 0;  // its canonical bytes in the history
    std::size_t raw_len = 0;
    std::size_t deps_at = 0;      // where its dependencies' hashes go in those bytes
    std::size_t deps_offset = 0;  // its dependencies in the history's list of them
    std::size_t deps_count = 0;
  };

  // Hashes `count` changes, the first at history index `first`; on a thread of its own when
  // `threaded` (and the machine has a second processor).
  ChunkHasher(History& history, std::size_t first, std::size_t count, bool threaded);
  ~ChunkHasher();
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // The next change of the chunk.
  void add(const Change& change);
  // Returns once every change added is hashed; later ones are hashed as they are added.
  void stop();

 private:
  void run();
  void hash(std::size_t k);

  History& history_;
  const std::size_t first_;
  std::vector<Change> changes_;
  // Where the hashing thread reads and writes (see the contract above).
  std::uint8_t* raw_ = nullptr;
  std::uint32_t* deps_ = nullptr;
  ChangeHash* hashes_ = nullptr;
  std::atomic<std::size_t> added_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::pair<ChangeHash, std::uint32_t>> sorted_;  // the hashing thread's scratch
};

}  // namespace quern::crdt::detail
