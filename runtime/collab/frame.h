// Frames on a stream socket: the Cap'n Proto stream framing (a segment table, then the
// segments), read incrementally and bounded, and written whole.
//
// A frame over `kMaxFrameBytes` (segment table included) or with more than `kMaxSegments`
// segments is refused as soon as its segment table has arrived, before anything is allocated
// for it; the stream is unusable afterwards and its owner closes it.
//
// `FrameReader` and `OutQueue` belong to one thread (the client's reader or writer thread, or
// the broker's loop); `RawFrame` and `OutFrame` are immutable once made and may be handed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "runtime/util/error.h"

namespace quern::collab {

// 80 MiB: a 64 MiB document save with ample room for the frame around it.
inline constexpr std::size_t kMaxFrameBytes = 80u * 1024u * 1024u;
inline constexpr std::size_t kMaxSegments = 512;

// One whole frame as it came off the wire, 8-byte aligned. Copies share the bytes.
class RawFrame {
 public:
  RawFrame() = default;
  explicit RawFrame(std::vector<std::uint64_t> words);
  // Room for `words` words, not initialised; for the reader to fill before anyone else sees it.
  static RawFrame allocate(std::size_t words);

  std::span<const std::uint64_t> words() const { return {words_.get(), count_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(words_.get()), count_ * 8};
  }
  std::size_t size() const { return count_ * 8; }
  // What keeps the bytes alive, for views into them.
  std::shared_ptr<const void> storage() const { return words_; }

 private:
  friend class FrameReader;
  friend RawFrame flatten(const struct OutFrame& frame);
  std::uint8_t* writable() { return reinterpret_cast<std::uint8_t*>(words_.get()); }

  std::shared_ptr<std::uint64_t[]> words_;
  std::size_t count_ = 0;
};

// The pieces of one frame, in order, and whatever keeps them alive.
struct OutFrame {
  std::vector<std::span<const std::uint8_t>> pieces;
  std::shared_ptr<const void> owner;

  std::size_t size() const;
  // Forwards a received frame as it is.
  static OutFrame of(const RawFrame& frame);
};

enum class ReadStatus {
  Open,     // the read got bytes; there may be more
  Drained,  // a non-blocking socket has nothing more to read for now
  Closed,   // the peer closed (or reset) the stream between two frames
  Waiting,  // a large frame waits for room in its reader's budget; nothing more was read
};

// The memory the buffers of partly read large frames may hold together, shared by the readers of
// one owner (the broker's loop; same thread). A reader takes a frame's size before it allocates
// the frame's buffer and gives it back once the frame is whole or the reader is gone. A frame
// larger than the whole budget is let in when nothing else holds any, so every frame under the
// frame bound is read eventually.
class FrameBudget {
 public:
  explicit FrameBudget(std::size_t limit) : limit_(limit) {}
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes) { held_ -= bytes; }
  std::size_t held() const { return held_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
};

class FrameReader {
 public:
  // With a budget, the buffer of a large frame is allocated only when the budget has room for it;
  // until then `read_from` reads nothing and says `Waiting`. The budget must outlive the reader.
  explicit FrameReader(std::size_t max_frame_bytes = kMaxFrameBytes, FrameBudget* budget = nullptr);

  // Changes the bound for frames whose segment table has not arrived yet.
  void set_max_frame_bytes(std::size_t bytes) { max_frame_bytes_ = bytes; }

  // Reads from `fd` once and appends every frame completed so far to `out`. Fails when the
  // stream ends inside a frame, when a frame breaks the bounds, or when the read fails.
  [[nodiscard]] Result<ReadStatus> read_from(int fd, std::vector<RawFrame>& out);

  // Whether the last read filled all the room it had: the socket may well hold more.
  bool last_read_filled() const { return last_read_filled_; }

  // Bytes received that do not yet form a whole frame.
  bool mid_frame() const { return current_.size() != 0 || begin_ != end_; }
  // A large frame waits for room in the budget.
  bool waiting() const { return waiting_; }

 private:
  // A share of the budget, given back when the frame is whole or the reader goes.
  class Share {
   public:
    Share() = default;
    Share(FrameBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        give_back();
        budget_ = other.budget_;
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Share() { give_back(); }
    void give_back() {
      if (bytes_ != 0) budget_->give_back(std::exchange(bytes_, 0));
    }

   private:
    FrameBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  [[nodiscard]] Result<void> parse(std::vector<RawFrame>& out);
  std::uint8_t* staging() { return reinterpret_cast<std::uint8_t*>(staging_.data()); }

  std::size_t max_frame_bytes_;
  FrameBudget* budget_;
  Share share_;                         // of the frame in current_
  bool waiting_ = false;                // for a share of the budget
  std::vector<std::uint64_t> staging_;  // small frames and segment tables
  std::size_t begin_ = 0;               // unread bytes of staging_: [begin_, end_)
  std::size_t end_ = 0;
  RawFrame current_;  // a large frame being read in place (empty when none is)
  std::size_t filled_ = 0;
  std::size_t total_ = 0;
  bool last_read_filled_ = false;
};

// Writes the whole frame to a blocking socket. A peer that went away is an error, never a
// SIGPIPE; `os_error`, when given, receives the system's error number of a failed write.
[[nodiscard]] Result<void> write_frame(int fd, const OutFrame& frame, int* os_error = nullptr);

// Frames waiting for a non-blocking socket, written in order.
class OutQueue {
 public:
  void push(OutFrame frame);
  // Writes what the socket takes now; true when nothing is left queued.
  [[nodiscard]] Result<bool> flush(int fd);
  std::size_t queued_bytes() const { return queued_bytes_; }
  bool empty() const { return frames_.empty(); }

 private:
  void skip_written();
  void consume(std::size_t n);

  std::deque<OutFrame> frames_;
  std::size_t piece_ = 0;   // in the front frame
  std::size_t offset_ = 0;  // in that piece
  std::size_t queued_bytes_ = 0;
};

}  // namespace quern::collab
