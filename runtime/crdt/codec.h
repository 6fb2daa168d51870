// Byte-level encoding of the engine: LEB128 writers and bounds-checked readers, the canonical
// encoding of one change (what its hash is taken over), and the framing of saved chunks (magic,
// version, kind, optional zstd compression, CRC-32). Internal to runtime/crdt.
//
// Readers never trust their input: every count is bounded by the bytes left, every length is
// checked before use, and a failed read leaves the reader failed (all later reads give zero).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/op.h"
#include "runtime/crdt/types.h"
#include "runtime/util/error.h"

namespace quern::crdt::detail {

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void uleb(std::uint64_t v) {
    if (v < 0x80) {
      out_.push_back(static_cast<std::uint8_t>(v));
    } else {
      uleb_long(v);
    }
  }
  void sleb(std::int64_t v) {
    if (v >= -64 && v < 64) {
      out_.push_back(static_cast<std::uint8_t>(v & 0x7f));
    } else {
      sleb_long(v);
    }
  }
  void f64(double v);
  void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void raw(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void bytes(ByteView b) {
    uleb(b.size());
    raw(b);
  }
  void str(std::string_view s) {
    uleb(s.size());
    raw(s);
  }
  Bytes& out() { return out_; }
  const Bytes& out() const { return out_; }
  void clear() { out_.clear(); }
  std::size_t size() const { return out_.size(); }

 private:
  void uleb_long(std::uint64_t v);
  void sleb_long(std::int64_t v);
  Bytes out_;
};

class Reader {
 public:
  explicit Reader(ByteView in) : begin_(in.data()), p_(in.data()), end_(in.data() + in.size()) {}
  std::uint8_t u8() {
    if (p_ != end_) return *p_++;
    fail();
    return 0;
  }
  // Most values take one or two bytes: read here, the rest out of line. Only the shortest
  // form is read (see uleb_long).
  [[gnu::always_inline]] std::uint64_t uleb() {
    if (p_ != end_ && *p_ < 0x80) return *p_++;
    if (end_ - p_ >= 2 && p_[1] < 0x80 && p_[1] != 0) {
      const std::uint64_t v = (p_[0] & 0x7fu) | (std::uint64_t{p_[1]} << 7);
      p_ += 2;
      return v;
    }
    return uleb_long();
  }
  [[gnu::always_inline]] std::int64_t sleb() {
    if (p_ != end_ && *p_ < 0x80) {
      const std::uint8_t b = *p_++;
      return (b & 0x40) ? static_cast<std::int64_t>(b) - 0x80 : b;
    }
    // Two bytes: the second holds the sign in 0x40; 0x00 after a clear 0x40, or 0x7f after a
    // set one, would be a longer form of a one-byte value.
    if (end_ - p_ >= 2 && p_[1] < 0x80) {
      const std::uint8_t b0 = p_[0], b1 = p_[1];
      if (!((b1 == 0 && !(b0 & 0x40)) || (b1 == 0x7f && (b0 & 0x40)))) {
        p_ += 2;
        const std::int64_t v = (b0 & 0x7f) | (std::int64_t{b1 & 0x7f} << 7);
        return (b1 & 0x40) ? v - (std::int64_t{1} << 14) : v;
      }
    }
    return sleb_long();
  }
  double f64();
  // A length-prefixed byte string (empty on failure).
  ByteView bytes();
  std::string str();
  ByteView raw(std::size_t n);
  // A count of items each taking at least `min_item_bytes`; fails when the rest cannot hold it.
  std::uint64_t count(std::size_t min_item_bytes = 1);

  bool ok() const { return ok_; }
  // A failed reader has nothing left: every later read fails too.
  void fail() {
    ok_ = false;
    p_ = end_;
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }
  std::size_t pos() const { return static_cast<std::size_t>(p_ - begin_); }

 private:
  std::uint64_t uleb_long();
  std::int64_t sleb_long();
  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  bool ok_ = true;
};

void write_scalar(Writer& w, const ScalarValue& v);
ScalarValue read_scalar(Reader& r);

// Maps actor bytes to the document's actor index, adding it when new.
using InternActor = std::function<std::uint32_t(const ActorId&)>;

// The canonical bytes of a change; `actors` is the document's table its ids index.
// Sets `others` and `ops_offset` of the change.
Bytes encode_change(DecodedChange& change, const std::vector<ActorId>& actors);
// The same into `out` (cleared first), for callers that reuse one buffer.
void encode_change_into(DecodedChange& change, const std::vector<ActorId>& actors, Writer& out);

// The header of a change's canonical bytes; the operations follow it from `ops_offset`.
struct ChangeHeader {
  ByteView actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;
  std::vector<ByteView> others;  // the other actors the operations name, in their order
  std::size_t ops_offset = 0;
};
// Reads and checks the header into `h`, reusing its buffers.
Result<void> read_change_header(ByteView bytes, ChangeHeader& h);
// Writes a change's canonical header, then `ops` and `text` (its operations section, or the
// start of it) after it; returns the header's length. `deps_at`, when given, is set to where the
// dependencies' hashes start in what was written.
std::size_t write_change_header(Writer& w, ByteView actor, std::uint64_t seq, std::uint64_t start_op, std::int64_t time,
                                const std::optional<std::string>& message, std::span<const ChangeHash> deps,
                                std::span<const ByteView> others, ByteView ops, ByteView text,
                                std::size_t* deps_at = nullptr);

// SHA-256 of a change's canonical bytes.
ChangeHash hash_change(ByteView raw);
// Reads and checks the header of a change's canonical bytes into `c`: its actor and the other
// actors its operations name (as the document's indexes, through `intern`), sequence number,
// start op, time, message and dependencies. Leaves `c.ops` empty and `c.width` zero; the
// operations are read with an OpReader.
Result<void> decode_change_header(ByteView bytes, const InternActor& intern, DecodedChange& c);

// Reads the operations of a change one at a time, ids in the document's actor indexes, so that
// applying a change never holds all of its operations at once.
class OpReader {
 public:
  // `c` holds the header `decode_change_header` read from these same bytes.
  OpReader(ByteView bytes, const DecodedChange& c);
  // Reads the next operation into `op` (reusing its buffers; every field the kind does not set
  // is reset) and sets `counter` to its first id's counter; false after the last one, and when
  // the operation is malformed (then `finish` says so).
  bool next(Op& op, std::uint64_t& counter);
  // The counters of the operations read so far.
  std::uint64_t width() const { return width_; }
  // Errors when the header or an operation was malformed, when an operation is missing, or when
  // bytes are left over.
  Result<void> finish() const;

 private:
  Reader r_, text_;
  InlineVec<std::uint32_t, 4> actors_;  // change-local actor index -> document index
  std::uint64_t start_ = 0, width_ = 0, left_ = 0;
  bool bad_header_ = false;
  bool bad_op_ = false;
};

enum class ChunkKind : std::uint8_t { Document = 0, Changes = 1 };
struct Chunk {
  ChunkKind kind;
  Bytes payload;
};

// What the chunks of one input may hold once decompressed, all together: the bound on what a
// forged size can make a loader allocate. A room frame carries at most 80 MiB
// (runtime/collab/frame.h), so every save a frame admits loads when it travels uncompressed, and
// so does the largest save a frame carries compressed, at the four to one that text compresses
// by; a document beyond it is no document people write.
inline constexpr std::uint64_t kMaxPayloadBytes = std::uint64_t{256} << 20;

// `level`: the zstd level used when compressing pays.
Bytes frame_chunk(ChunkKind kind, ByteView payload, int level = 3);
// Splits concatenated chunks, checking each one's checksum and decompressing it. Payloads of
// more than `max_payload` bytes in all are refused before they are decompressed.
Result<std::vector<Chunk>> parse_chunks(ByteView bytes, std::uint64_t max_payload = kMaxPayloadBytes);

}  // namespace quern::crdt::detail
