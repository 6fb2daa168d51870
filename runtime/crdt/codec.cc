/*
 * Encodes and decodes the byte forms of a document's history: LEB128 integers and scalars through
 * Writer and Reader, single changes, and framed chunks that wrap a whole save or change set. A
 * change is a header (format byte, actor, seq, start op, time, optional message, dependency
 * hashes, other actors), then the operation count and text length, the operations, and last all
 * inserted text. Ids inside a change name actors by change-local index and counters relative to
 * each operation. Decoding takes two steps: decode_change_header fills a DecodedChange and interns
 * its actors, then OpReader yields the operations one by one and finish checks that nothing is
 * left over. Callers read several fields before checking the reader's ok() once.
 */
#include "runtime/crdt/codec.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "runtime/util/sha256.h"
#include "runtime/util/unicode.h"

namespace quern::crdt::detail {

namespace {

constexpr std::uint8_t kChangeFormat = 2;
constexpr std::uint8_t kChunkVersion = 2;
constexpr std::uint8_t kMagic[4] = {'Q', 'C', 'R', 'D'};
constexpr std::uint8_t kFlagZstd = 1;
// Caps one text insert or delete run read from a change at 2^30 characters.
constexpr std::uint64_t kMaxRunChars = std::uint64_t{1} << 30;

// Each tag's position is its stored byte, kNull 0 through kCounter 9, so the order must not
// change.
enum ScalarTag : std::uint8_t { kNull, kFalse, kTrue, kInt, kUint, kF64, kStr, kBytes, kTimestamp, kCounter };

}  // namespace

// Seven bits per byte, low bits first, the high bit set on every byte but the last: 300 is written
// 0xAC 0x02.
void Writer::uleb_long(std::uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

// Stops once the bits left are all copies of the sign that bit 6 of the byte already shows: -1 is
// the single byte 0x7F, while 64 needs 0xC0 0x00, since 0x40 alone would read back as -64.
void Writer::sleb_long(std::int64_t v) {
  bool more = true;
  while (more) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic shift
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      more = false;
    } else {
      b |= 0x80;
    }
    out_.push_back(b);
  }
}

// Little-endian, whatever the host's byte order, matching Reader::f64.
void Writer::f64(double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint64_t Reader::uleb_long() {
  std::uint64_t v = 0;
  // At most ten bytes; a continuation bit still set on the tenth falls through to fail(). Together
  // with the two checks below, each value has exactly one accepted encoding.
  for (int shift = 0; shift < 64; shift += 7) {
    const std::uint8_t b = u8();
    if (!ok_) return 0;
    if (shift == 63 && (b & 0x7e)) break;  // overflows 64 bits
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      if (b == 0 && shift > 0) break;  // not the shortest form
      return v;
    }
  }
  fail();
  return 0;
}

std::int64_t Reader::sleb_long() {
  std::uint64_t v = 0;
  int shift = 0;
  std::uint8_t b = 0, prev = 0;
  do {
    // More than ten bytes fail before another is read.
    if (shift >= 70) {
      fail();
      return 0;
    }
    prev = b;
    b = u8();
    if (!ok_) return 0;
    // The tenth byte holds only bit 63 and sign copies, so only 0x00 or 0x7F fit in 64 bits.
    if (shift == 63 && b != 0 && b != 0x7f) {
      fail();
      return 0;
    }
    if (shift < 64) v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  // Only the shortest form is accepted: change hashes are taken over these bytes, and a whole
  // save writes them again in the shortest form.
  if (shift > 7 && ((b == 0 && !(prev & 0x40)) || (b == 0x7f && (prev & 0x40)))) {
    fail();
    return 0;
  }
  // For a value shorter than ten bytes, bit 6 of its last byte is the sign: the single byte 0x7F
  // leaves shift 7 and sign-extends to -1.
  if (shift < 64 && (b & 0x40)) v |= ~std::uint64_t{0} << shift;
  return static_cast<std::int64_t>(v);
}

double Reader::f64() {
  ByteView b = raw(8);
  if (!ok_) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}

// Returns a view into the input without copying; a request past the end fails, returns an empty
// view and leaves the position where it was.
ByteView Reader::raw(std::size_t n) {
  if (n > remaining()) {
    fail();
    return {};
  }
  ByteView v(p_, n);
  p_ += n;
  return v;
}

ByteView Reader::bytes() {
  const std::uint64_t n = uleb();
  // The length is compared as 64 bits before it is narrowed to size_t, so a corrupt huge length
  // cannot wrap to a small one.
  if (n > remaining()) {
    fail();
    return {};
  }
  return raw(static_cast<std::size_t>(n));
}

std::string Reader::str() {
  ByteView b = bytes();
  return std::string(b.begin(), b.end());
}

std::uint64_t Reader::count(std::size_t min_item_bytes) {
  const std::uint64_t n = uleb();
  if (!ok_) return 0;
  // A count that the bytes left cannot hold, at min_item_bytes per item, fails before a caller
  // reserves for it: with 10 bytes left and 32-byte items, any count above 0 fails.
  if (min_item_bytes > 0 && n > remaining() / min_item_bytes) {
    fail();
    return 0;
  }
  return n;
}

// A tag byte, then the value's payload; a bool needs no payload, its value being in the tag. Int,
// Timestamp and Counter are signed LEB128, Uint unsigned.
void write_scalar(Writer& w, const ScalarValue& v) {
  switch (v.type()) {
    case ScalarType::Null: w.u8(kNull); break;
    case ScalarType::Bool: w.u8(*v.as_bool() ? kTrue : kFalse); break;
    case ScalarType::Int:
      w.u8(kInt);
      w.sleb(*v.as_int());
      break;
    case ScalarType::Uint:
      w.u8(kUint);
      w.uleb(*v.as_uint());
      break;
    case ScalarType::F64:
      w.u8(kF64);
      w.f64(*v.as_f64());
      break;
    case ScalarType::Str:
      w.u8(kStr);
      w.str(*v.as_str());
      break;
    case ScalarType::Bytes:
      w.u8(kBytes);
      w.bytes(*v.as_bytes());
      break;
    case ScalarType::Timestamp:
      w.u8(kTimestamp);
      w.sleb(v.as_timestamp()->ms);
      break;
    case ScalarType::Counter:
      w.u8(kCounter);
      w.sleb(v.as_counter()->value);
      break;
  }
}

// An unknown tag fails the reader and yields Null, which callers discard once they see ok() is
// false.
ScalarValue read_scalar(Reader& r) {
  switch (r.u8()) {
    case kNull: return Null{};
    case kFalse: return false;
    case kTrue: return true;
    case kInt: return r.sleb();
    case kUint: return static_cast<std::uint64_t>(r.uleb());
    case kF64: return r.f64();
    case kStr: return r.str();
    case kBytes: {
      ByteView b = r.bytes();
      return Bytes(b.begin(), b.end());
    }
    case kTimestamp: return Timestamp{r.sleb()};
    case kCounter: return Counter{r.sleb()};
    default: r.fail(); return Null{};
  }
}

namespace {

// Ids inside a change name actors by their index in the change's own table: 0 is the change's
// actor, then the others in order of first use.
class ActorMap {
 public:
  // The change's own actor is mapped first, so it always takes local index 0.
  ActorMap(std::uint32_t own, const std::vector<ActorId>& actors) : actors_(actors) {
    order_.reserve(4);
    local(own);
  }
  // Returns the local index, giving each new document index the next one: with own 7, ids of
  // actors 3 then 7 map to 1 then 0.
  std::uint32_t local(std::uint32_t doc_index) {
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == doc_index) return static_cast<std::uint32_t>(i);
    order_.push_back(doc_index);
    return static_cast<std::uint32_t>(order_.size() - 1);
  }
  const std::vector<std::uint32_t>& order() const { return order_; }
  const ActorId& actor(std::uint32_t doc_index) const { return actors_[doc_index]; }

 private:
  const std::vector<ActorId>& actors_;
  std::vector<std::uint32_t> order_;  // few actors per change: a linear search is fastest
};

// Ids an operation refers to are written relative to the operation's own counter (the element
// typed just before is 1 back), with the actor as its local index plus one (0: no id).
void write_id(Writer& w, ActorMap& m, OpId id, std::uint64_t own) {
  // A null id is the single byte 0; otherwise the actor is written plus one, and the counter as
  // the signed distance back from `own`: own 10 with an element of counter 9 writes 1.
  if (id.is_null()) {
    w.uleb(0);
    return;
  }
  w.uleb(std::uint64_t{m.local(id.actor)} + 1);
  w.sleb(static_cast<std::int64_t>(own - id.counter));
}

// A counter of 0 is written alone; any other object writes its local actor index without the plus
// one that write_id uses, and ChangeReader::obj reads it back the same way.
void write_obj(Writer& w, ActorMap& m, OpId id) {
  w.uleb(id.counter);
  if (id.counter != 0) w.uleb(m.local(id.actor));
}

// The kind byte; only Before and After carry an element id.
void write_anchor(Writer& w, ActorMap& m, const Anchor& a, std::uint64_t own) {
  w.u8(static_cast<std::uint8_t>(a.kind));
  if (a.kind == Anchor::Kind::Before || a.kind == Anchor::Kind::After) write_id(w, m, a.elem, own);
}

void write_preds(Writer& w, ActorMap& m, std::span<const OpId> pred, std::uint64_t own) {
  w.uleb(pred.size());
  for (const OpId& p : pred) write_id(w, m, p, own);
}

// Text inserted goes to `text`, after all the operations, so that it compresses as text.
void write_op(Writer& w, Writer& text, ActorMap& m, const Op& op, std::uint64_t own) {
  // Kind byte, object, then the fields of that kind, in the order ChangeReader::op reads them
  // back.
  w.u8(static_cast<std::uint8_t>(op.kind));
  write_obj(w, m, op.obj);
  switch (op.kind) {
    case OpKind::MapPut:
      w.str(op.key);
      write_preds(w, m, op.pred, own);
      write_scalar(w, op.value);
      break;
    case OpKind::MapPutObject:
      w.str(op.key);
      write_preds(w, m, op.pred, own);
      w.u8(static_cast<std::uint8_t>(op.obj_type));
      break;
    case OpKind::MapDelete:
      w.str(op.key);
      write_preds(w, m, op.pred, own);
      break;
    case OpKind::MapIncrement:
      w.str(op.key);
      write_preds(w, m, op.pred, own);
      w.sleb(op.by);
      break;
    case OpKind::ListInsert:
      write_id(w, m, op.elem, own);
      write_id(w, m, op.origin_right, own);
      write_scalar(w, op.value);
      break;
    case OpKind::ListInsertObject:
      write_id(w, m, op.elem, own);
      write_id(w, m, op.origin_right, own);
      w.u8(static_cast<std::uint8_t>(op.obj_type));
      break;
    case OpKind::ListSet:
      write_id(w, m, op.elem, own);
      write_preds(w, m, op.pred, own);
      write_scalar(w, op.value);
      break;
    case OpKind::ListSetObject:
      write_id(w, m, op.elem, own);
      write_preds(w, m, op.pred, own);
      w.u8(static_cast<std::uint8_t>(op.obj_type));
      break;
    case OpKind::ListDelete:
      write_id(w, m, op.elem, own);
      write_preds(w, m, op.pred, own);
      break;
    case OpKind::ListIncrement:
      write_id(w, m, op.elem, own);
      write_preds(w, m, op.pred, own);
      w.sleb(op.by);
      break;
    case OpKind::TextInsert: {
      write_id(w, m, op.elem, own);
      write_id(w, m, op.origin_right, own);
      // ASCII goes in as single bytes and other code points as UTF-8; the operation records the
      // byte length, not the character count, so the reader can slice its text without decoding.
      const std::size_t before = text.size();
      std::string utf8;
      for (char32_t ch : op.text) {
        if (ch < 0x80) {
          text.u8(static_cast<std::uint8_t>(ch));
        } else {
          utf8.clear();
          unicode::append_utf8(utf8, ch);
          text.raw(utf8);
        }
      }
      w.uleb(text.size() - before);
      break;
    }
    case OpKind::TextDelete:
      write_id(w, m, op.elem, own);
      w.uleb(op.len);
      break;
    case OpKind::Mark:
      write_anchor(w, m, op.start, own);
      write_anchor(w, m, op.end, own);
      w.str(op.key);
      write_scalar(w, op.value);
      break;
  }
}

}  // namespace

namespace {
// The same bytes as Writer::uleb_long and sleb_long, written into memory sized in advance; they
// must agree with uleb_size and sleb_size, or a header overruns its space or leaves a gap.
std::uint8_t* put_uleb(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
std::uint8_t* put_sleb(std::uint8_t* p, std::int64_t v) {
  for (;;) {
    const auto b = static_cast<std::uint8_t>(v & 0x7f);
    v >>= 7;  // arithmetic shift
    if ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) {
      *p++ = b;
      return p;
    }
    *p++ = b | 0x80;
  }
}
// Most of what a change header copies is a few bytes long (an actor, the operation of a
// keystroke): copied here with fixed-size moves, which compile to a load and a store, instead of a
// call per field.
std::uint8_t* put_bytes(std::uint8_t* p, const void* data, std::size_t n) {
  const auto* s = static_cast<const std::uint8_t*>(data);
  // For 8 to 16 bytes two overlapping 8-byte moves cover everything: with n = 12 they copy bytes
  // 0-7 and 4-11.
  if (n >= 8 && n <= 16) {
    std::memcpy(p, s, 8);
    std::memcpy(p + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(p, s, 4);
    std::memcpy(p + n - 4, s + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
  } else {
    std::memcpy(p, s, n);
  }
  return p + n;
}
// bit_width(v | 1) counts the significant bits, at least one, and the division rounds up to whole
// bytes: 127 takes 1 byte, 128 takes 2.
std::size_t uleb_size(std::uint64_t v) { return static_cast<std::size_t>(std::bit_width(v | 1) + 6) / 7; }
std::size_t sleb_size(std::int64_t v) {
  // The bits below the sign, plus the sign bit itself.
  const auto magnitude = static_cast<std::uint64_t>(v < 0 ? ~v : v);
  // 63 has 6 bits and takes 1 byte, 64 has 7 and takes 2; -64 becomes 63 through ~v and takes 1,
  // matching the 0x40 that sleb writes.
  return static_cast<std::size_t>(std::bit_width(magnitude) + 7) / 7;
}
}  // namespace

std::size_t write_change_header(Writer& w, ByteView actor, std::uint64_t seq, std::uint64_t start_op, std::int64_t time,
                                const std::optional<std::string>& message, std::span<const ChangeHash> deps,
                                std::span<const ByteView> others, ByteView ops, ByteView text, std::size_t* deps_at) {
  // Sized exactly, then written in place: a change is written for every change received, and
  // this is most of the cost of rebuilding one.
  std::size_t size = 1 + uleb_size(actor.size()) + actor.size() + uleb_size(seq) + uleb_size(start_op) +
                     sleb_size(time) + 1 + uleb_size(deps.size()) + 32 * deps.size() + uleb_size(others.size()) +
                     ops.size() + text.size();
  if (message) size += uleb_size(message->size()) + message->size();
  for (ByteView o : others) size += uleb_size(o.size()) + o.size();
  Bytes& out = w.out();
  const std::size_t start = out.size();
  // The output grows once, and p must end exactly at start + size.
  out.resize(start + size);
  std::uint8_t* const first = out.data() + start;
  std::uint8_t* p = first;
  *p++ = kChangeFormat;
  p = put_uleb(p, actor.size());
  p = put_bytes(p, actor.data(), actor.size());
  p = put_uleb(p, seq);
  p = put_uleb(p, start_op);
  p = put_sleb(p, time);
  *p++ = message ? 1 : 0;
  if (message) {
    p = put_uleb(p, message->size());
    p = put_bytes(p, message->data(), message->size());
  }
  p = put_uleb(p, deps.size());
  // The offset of the first dependency hash from the change's first byte, where ChunkHasher later
  // writes the hashes in.
  if (deps_at) *deps_at = static_cast<std::size_t>(p - first);
  for (const ChangeHash& d : deps) p = put_bytes(p, d.bytes.data(), d.bytes.size());
  p = put_uleb(p, others.size());
  for (ByteView o : others) {
    p = put_uleb(p, o.size());
    p = put_bytes(p, o.data(), o.size());
  }
  // The header's length, without ops and text, is what encode_change_into stores as ops_offset.
  const auto header = static_cast<std::size_t>(p - first);
  p = put_bytes(p, ops.data(), ops.size());
  put_bytes(p, text.data(), text.size());
  return header;
}

// The operations are written before the header so that the actor table is complete: each actor
// they name has its local index before the header lists them.
void encode_change_into(DecodedChange& c, const std::vector<ActorId>& actors, Writer& w) {
  ActorMap m(c.actor, actors);
  // Per-thread scratch, cleared rather than reallocated on each call.
  thread_local Writer ops, text;
  ops.clear();
  text.clear();
  std::uint64_t own = c.start_op;
  for (const Op& op : c.ops) {
    write_op(ops, text, m, op, own);
    own += op.width();
  }
  std::vector<ByteView> others;
  // c.others is rewritten to the order the operations first used, matching the bytes written.
  c.others.clear();
  for (std::size_t i = 1; i < m.order().size(); ++i) {
    others.push_back(m.actor(m.order()[i]).bytes());
    c.others.push_back(m.order()[i]);
  }
  w.clear();
  Writer counts;
  counts.uleb(c.ops.size());
  counts.uleb(text.size());
  // The counts go in as the `ops` argument, so the operation count and text length follow the
  // header and ops_offset points at them, where OpReader starts.
  c.ops_offset = write_change_header(w, actors[c.actor].bytes(), c.seq, c.start_op, c.time, c.message, c.deps, others,
                                     counts.out(), {});
  w.raw(ops.out());
  w.raw(text.out());
}

Bytes encode_change(DecodedChange& c, const std::vector<ActorId>& actors) {
  Writer w;
  encode_change_into(c, actors, w);
  return std::move(w.out());
}

// Each list is cleared first, so a reused header keeps nothing from its last use.
Result<void> read_change_header(ByteView bytes, ChangeHeader& h) {
  Reader r(bytes);
  h.deps.clear();
  h.others.clear();
  h.message.reset();
  if (r.u8() != kChangeFormat) return fail("unknown change format");
  h.actor = r.bytes();
  h.seq = r.uleb();
  h.start_op = r.uleb();
  h.time = r.sleb();
  const std::uint8_t has_message = r.u8();
  if (has_message > 1) return fail("malformed change header");
  if (has_message) h.message = r.str();
  // Each dependency takes 32 bytes, so a count the input cannot hold fails before the reserve.
  const std::uint64_t ndeps = r.count(32);
  h.deps.reserve(ndeps);
  for (std::uint64_t i = 0; i < ndeps && r.ok(); ++i) {
    ByteView d = r.raw(32);
    if (!r.ok()) break;
    ChangeHash hash;
    std::copy(d.begin(), d.end(), hash.bytes.begin());
    // Dependencies must be strictly ascending; a duplicate fails too.
    if (!h.deps.empty() && !(h.deps.back() < hash)) return fail("change dependencies are not in order");
    h.deps.push_back(hash);
  }
  const std::uint64_t nothers = r.count(1);
  for (std::uint64_t i = 0; i < nothers && r.ok(); ++i) h.others.push_back(r.bytes());
  // A seq or start op of 0 is refused, and start op may not exceed 2^62.
  if (!r.ok() || h.seq == 0 || h.start_op == 0 || h.start_op > (std::uint64_t{1} << 62))
    return fail("malformed change header");
  h.ops_offset = r.pos();
  return {};
}

// The raw bytes include the dependencies' hashes, so each change's hash covers those of the
// changes it depends on.
ChangeHash hash_change(ByteView raw) {
  ChangeHash h;
  h.bytes = sha256(raw);
  return h;
}

namespace {

// Reads operations written by write_op, with `own` set by OpReader to the counter of the operation
// being read.
struct ChangeReader {
  Reader& r;
  Reader& text;
  std::span<const std::uint32_t> actors;  // change-local actor index -> document actor index
  std::uint64_t own = 0;                  // counter of the operation being read

  // Undoes write_id: own 10 and a distance of 1 give counter 9, while own 5 and a distance of 10
  // wrap to a huge counter and fail, like 0 or anything past 2^62.
  [[gnu::always_inline]] OpId id() {
    const std::uint64_t a = r.uleb();
    if (a == 0) return {};
    if (a > actors.size()) {
      r.fail();
      return {};
    }
    const std::int64_t back = r.sleb();
    const std::uint64_t counter = own - static_cast<std::uint64_t>(back);
    if (counter == 0 || counter > (std::uint64_t{1} << 62)) {
      r.fail();
      return {};
    }
    return OpId{counter, actors[a - 1]};
  }
  OpId obj() {
    OpId v;
    v.counter = r.uleb();
    if (v.counter != 0) {
      const std::uint64_t a = r.uleb();
      // No plus one here, so the local index must be below the table's size.
      if (a >= actors.size()) {
        r.fail();
        return {};
      }
      v.actor = actors[a];
    }
    return v;
  }
  Anchor anchor() {
    Anchor a;
    const std::uint8_t k = r.u8();
    // Kinds above 3 fail; Before and After must name a non-null element.
    if (k > 3) {
      r.fail();
      return a;
    }
    a.kind = static_cast<Anchor::Kind>(k);
    if (a.kind == Anchor::Kind::Before || a.kind == Anchor::Kind::After) {
      a.elem = id();
      if (a.elem.is_null()) r.fail();
    }
    return a;
  }
  InlineVec<OpId, 2> preds() {
    // Each id takes at least one byte, so count(1) bounds the reserve; a null predecessor fails.
    const std::uint64_t n = r.count(1);
    InlineVec<OpId, 2> v;
    v.reserve(n);
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
      v.push_back(id());
      if (v.back().is_null()) r.fail();
    }
    return v;
  }
  ObjType obj_type() {
    const std::uint8_t t = r.u8();
    // The reader fails on a type above 2, so op() returns false and the cast value goes unused.
    if (t > 2) r.fail();
    return static_cast<ObjType>(t);
  }
  // Reads one operation into `op`, which may hold an earlier one: every field the kind does not
  // set is reset, and the buffers are reused.
  bool op(Op& op) {
    op.key.clear();
    op.elem = {};
    op.origin_right = {};
    op.pred.clear();
    // Assigned only when something is held, so a null value costs no write.
    if (!op.value.is_null()) op.value = Null{};
    op.obj_type = ObjType::Map;
    op.by = 0;
    op.text.clear();
    op.len = 0;
    // Two plain stores each: a chained assignment reads the first back while it is still being
    // written, which stalls every operation read.
    op.start = Anchor{};
    op.end = Anchor{};
    const std::uint8_t kind = r.u8();
    // An unknown kind returns false without failing the reader; OpReader treats it as a malformed
    // operation.
    if (kind > static_cast<std::uint8_t>(OpKind::kLast)) return false;
    op.kind = static_cast<OpKind>(kind);
    op.obj = obj();
    switch (op.kind) {
      case OpKind::MapPut:
        op.key = r.str();
        op.pred = preds();
        op.value = read_scalar(r);
        break;
      case OpKind::MapPutObject:
        op.key = r.str();
        op.pred = preds();
        op.obj_type = obj_type();
        break;
      case OpKind::MapDelete:
        op.key = r.str();
        op.pred = preds();
        break;
      case OpKind::MapIncrement:
        op.key = r.str();
        op.pred = preds();
        op.by = r.sleb();
        break;
      case OpKind::ListInsert:
        op.elem = id();
        op.origin_right = id();
        op.value = read_scalar(r);
        break;
      case OpKind::ListInsertObject:
        op.elem = id();
        op.origin_right = id();
        op.obj_type = obj_type();
        break;
      case OpKind::ListSet:
        op.elem = id();
        op.pred = preds();
        op.value = read_scalar(r);
        break;
      case OpKind::ListSetObject:
        op.elem = id();
        op.pred = preds();
        op.obj_type = obj_type();
        break;
      case OpKind::ListDelete:
        op.elem = id();
        op.pred = preds();
        break;
      case OpKind::ListIncrement:
        op.elem = id();
        op.pred = preds();
        op.by = r.sleb();
        break;
      case OpKind::TextInsert: {
        op.elem = id();
        op.origin_right = id();
        const std::uint64_t n = r.uleb();
        // The length is clamped before the cast so it cannot wrap; text.raw fails if it runs past
        // the text.
        ByteView b = text.raw(static_cast<std::size_t>(std::min<std::uint64_t>(n, SIZE_MAX)));
        if (!r.ok() || !text.ok()) return false;
        if (b.size() == 1 && b[0] < 0x80) {
          // A keystroke: most inserts of a history typed one change at a time.
          op.text.assign(1, b[0]);
          break;
        }
        const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
        // An empty insert or invalid UTF-8 fails the operation.
        if (s.empty() || !unicode::decode_strict(s, op.text)) return false;
        if (op.text.size() > kMaxRunChars) return false;
        break;
      }
      case OpKind::TextDelete:
        op.elem = id();
        op.len = r.uleb();
        // A delete covers 1 to 2^30 characters from a non-null element.
        if (op.len == 0 || op.len > kMaxRunChars || op.elem.is_null()) return false;
        break;
      case OpKind::Mark:
        op.start = anchor();
        op.end = anchor();
        op.key = r.str();
        op.value = read_scalar(r);
        break;
    }
    return r.ok();
  }
};

}  // namespace

Result<void> decode_change_header(ByteView bytes, const InternActor& intern, DecodedChange& c) {
  // Runs once per received change: the scratch buffers are kept between calls.
  thread_local ChangeHeader h;
  thread_local std::vector<ActorId> table;
  // Thread-local scratch: the header and table keep their capacity between calls.
  QUERN_TRY(read_change_header(bytes, h));
  table.clear();
  table.emplace_back(h.actor);
  for (ByteView o : h.others) {
    table.emplace_back(o);
    // An entry equal to the change's own actor is refused, since index 0 already names it.
    if (table.back() == table.front()) return fail("malformed change header");
  }
  c.ops.clear();
  c.width = 0;
  c.seq = h.seq;
  c.start_op = h.start_op;
  c.time = h.time;
  c.message = std::move(h.message);
  c.deps.assign(h.deps.begin(), h.deps.end());
  c.ops_offset = h.ops_offset;
  // Interning turns each actor's bytes into its document index; the change's own comes first, as
  // local index 0 expects.
  c.actor = intern(table[0]);
  c.others.clear();
  for (std::size_t i = 1; i < table.size(); ++i) c.others.push_back(intern(table[i]));
  return {};
}

OpReader::OpReader(ByteView bytes, const DecodedChange& c) : r_(ByteView()), text_(ByteView()), start_(c.start_op) {
  actors_.reserve(1 + c.others.size());
  actors_.push_back(c.actor);
  for (std::uint32_t o : c.others) actors_.push_back(o);
  // A bad header is recorded, not thrown: next() then yields nothing and finish() reports it.
  if (c.ops_offset > bytes.size()) {
    bad_header_ = true;
    return;
  }
  Reader head(bytes.subspan(c.ops_offset));
  // Each operation takes at least two bytes, its kind and object, which bounds the count.
  left_ = head.count(2);
  const std::uint64_t text_len = head.uleb();
  if (!head.ok() || text_len > head.remaining()) {
    bad_header_ = true;
    return;
  }
  ByteView rest = bytes.subspan(c.ops_offset + head.pos());
  // The text is the last text_len bytes and the operations everything before: 50 bytes with 12 of
  // text leave 38 of operations.
  r_ = Reader(rest.first(rest.size() - text_len));
  text_ = Reader(rest.last(text_len));
}

bool OpReader::next(Op& op, std::uint64_t& counter) {
  if (bad_header_ || bad_op_ || left_ == 0) return false;
  // Each operation's counter is the start op plus the widths before it: start 100 with widths 1
  // and 5 gives counters 100 and 101, and the next would be 106.
  ChangeReader cr{r_, text_, std::span<const std::uint32_t>(actors_), start_ + width_};
  if (!cr.op(op)) {
    bad_op_ = true;
    return false;
  }
  counter = start_ + width_;
  width_ += op.width();
  // The running width is capped at 2^40.
  if (width_ > (std::uint64_t{1} << 40)) {
    bad_op_ = true;
    return false;
  }
  --left_;
  return true;
}

// Called once next() returns false, to tell a complete change from a malformed or truncated one.
Result<void> OpReader::finish() const {
  if (bad_header_) return fail("malformed change header");
  if (bad_op_) return fail("malformed operation");
  if (left_ != 0 || !r_.at_end() || !r_.ok() || !text_.at_end() || !text_.ok())
    return fail("trailing bytes after a change");
  return {};
}

namespace {
// One compression and one decompression context per thread, made on first use: making a
// context per call costs more than compressing a small change set.
struct ZstdContexts {
  ZSTD_CCtx* c = nullptr;
  ZSTD_DCtx* d = nullptr;
  ~ZstdContexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};
ZstdContexts& zstd() {
  thread_local ZstdContexts contexts;
  return contexts;
}
}  // namespace

Bytes frame_chunk(ChunkKind kind, ByteView payload, int level) {
  Bytes compressed;
  std::uint8_t flags = 0;
  // Payloads of 256 bytes or less are stored as they are, and a compressed form is kept only when
  // smaller than the payload.
  if (payload.size() > 256) {
    compressed.resize(ZSTD_compressBound(payload.size()));
    ZstdContexts& z = zstd();
    if (!z.c) z.c = ZSTD_createCCtx();
    // If no context could be made, the one-shot call compresses instead.
    const std::size_t n =
        z.c ? ZSTD_compressCCtx(z.c, compressed.data(), compressed.size(), payload.data(), payload.size(), level)
            : ZSTD_compress(compressed.data(), compressed.size(), payload.data(), payload.size(), level);
    if (!ZSTD_isError(n) && n < payload.size()) {
      compressed.resize(n);
      flags |= kFlagZstd;
    }
  }
  // Layout: magic, version, kind, flags, raw length, stored length, stored bytes, then a
  // little-endian CRC-32 of everything before it.
  ByteView stored = (flags & kFlagZstd) ? ByteView(compressed) : payload;
  Writer w;
  w.raw(ByteView(kMagic, 4));
  w.u8(kChunkVersion);
  w.u8(static_cast<std::uint8_t>(kind));
  w.u8(flags);
  w.uleb(payload.size());
  w.uleb(stored.size());
  w.raw(stored);
  const uLong crc = crc32(0L, w.out().data(), static_cast<uInt>(w.out().size()));
  for (int i = 0; i < 4; ++i) w.u8(static_cast<std::uint8_t>(crc >> (8 * i)));
  return std::move(w.out());
}

Result<std::vector<Chunk>> parse_chunks(ByteView bytes, std::uint64_t max_payload) {
  std::vector<Chunk> chunks;
  // The limit is shared by all chunks: each one's raw length comes out of what is left.
  std::uint64_t payload_left = max_payload;
  Reader r(bytes);
  if (bytes.empty()) return fail("no document data");
  while (!r.at_end()) {
    const std::size_t start = r.pos();
    ByteView magic = r.raw(4);
    if (!r.ok() || !std::equal(magic.begin(), magic.end(), kMagic)) return fail("not a document or change set");
    const std::uint8_t version = r.u8();
    const std::uint8_t kind = r.u8();
    const std::uint8_t flags = r.u8();
    const std::uint64_t raw_len = r.uleb();
    const std::uint64_t stored_len = r.uleb();
    if (!r.ok()) return fail("truncated chunk header");
    if (version != kChunkVersion) return fail("unsupported format version " + std::to_string(version));
    // Only kinds 0 and 1, and no flag but kFlagZstd, are accepted.
    if (kind > 1 || (flags & ~kFlagZstd)) return fail("unknown chunk kind");
    ByteView stored = r.raw(static_cast<std::size_t>(std::min<std::uint64_t>(stored_len, SIZE_MAX)));
    if (!r.ok() || stored_len != stored.size()) return fail("truncated chunk");
    ByteView crc_bytes = r.raw(4);
    if (!r.ok()) return fail("truncated chunk");
    // The CRC covers the chunk from its magic up to the checksum bytes, as frame_chunk computed
    // it.
    const uLong want = crc32(0L, bytes.data() + start, static_cast<uInt>(r.pos() - 4 - start));
    std::uint32_t got = 0;
    for (int i = 0; i < 4; ++i) got |= static_cast<std::uint32_t>(crc_bytes[i]) << (8 * i);
    if (got != static_cast<std::uint32_t>(want)) return fail("checksum mismatch: the data is corrupted");
    // Checked before anything is sized by it. Compressed or not alike: a run of one character
    // compresses by thousands to one, so only the size itself says what is too large.
    if (raw_len > payload_left) return fail("the data decompresses to more than a document may hold");
    payload_left -= raw_len;
    Chunk chunk{static_cast<ChunkKind>(kind), {}};
    if (flags & kFlagZstd) {
      const unsigned long long frame = ZSTD_getFrameContentSize(stored.data(), stored.size());
      // The frame must say its own size and agree with raw_len before the payload is allocated.
      if (frame != raw_len) return fail("corrupted compressed chunk");
      chunk.payload.resize(static_cast<std::size_t>(raw_len));
      ZstdContexts& z = zstd();
      if (!z.d) z.d = ZSTD_createDCtx();
      const std::size_t n =
          z.d ? ZSTD_decompressDCtx(z.d, chunk.payload.data(), chunk.payload.size(), stored.data(), stored.size())
              : ZSTD_decompress(chunk.payload.data(), chunk.payload.size(), stored.data(), stored.size());
      if (ZSTD_isError(n) || n != raw_len) return fail("corrupted compressed chunk");
    } else {
      // A plain chunk's two lengths must agree.
      if (raw_len != stored_len) return fail("corrupted chunk header");
      chunk.payload.assign(stored.begin(), stored.end());
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace quern::crdt::detail
