#include "runtime/crdt/document.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>

#include "runtime/crdt/chunk_hasher.h"
#include "runtime/crdt/codec.h"
#include "runtime/crdt/history.h"
#include "runtime/crdt/loading_sequences.h"
#include "runtime/crdt/object.h"
#include "runtime/crdt/op.h"
#include "runtime/crdt/sequence.h"
#include "runtime/util/unicode.h"

namespace quern::crdt {

using detail::Anchor;
using detail::DecodedChange;
using detail::History;
using detail::LoadingSequences;
using detail::MapStore;
using detail::MarkOp;
using detail::Object;
using detail::ObjectTable;
using detail::Op;
using detail::OpId;
using detail::OpKind;
using detail::Register;
using detail::RegValue;
using detail::Sequence;
using detail::StoredChange;

namespace {

constexpr OpId kRoot{};

// Actor bytes to the document's actor index.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
std::string_view as_chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Hands every object table a generation of its own, so an object id's remembered slot is only
// trusted by the table that set it.
std::uint32_t next_generation() {
  static std::atomic<std::uint32_t> generation{0};
  return generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct Pending {
  Bytes raw;
  DecodedChange change;
};

struct Transaction {
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::vector<ChangeHash> deps;
  detail::ChunkedVec<Op> ops;
  std::uint64_t width = 0;
};

ChangeHash hash_of(ByteView raw) { return detail::hash_change(raw); }

constexpr std::uint64_t kDocumentFormat = 2;
// The canonical bytes of changes repeat what a save stores once (each change's actor, its
// dependencies' hashes): what one input may make a load rebuild is bounded apart from what it
// decompresses to.
constexpr std::size_t kMaxRebuiltBytes = 4 * detail::kMaxPayloadBytes;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool valid_mark_value(const ScalarValue& v) {
  switch (v.type()) {
    case ScalarType::Bool:
    case ScalarType::Int:
    case ScalarType::Uint:
    case ScalarType::Str: return true;
    default: return false;
  }
}

}  // namespace

class DocumentImpl {
 public:
  explicit DocumentImpl(ActorId actor) : actor_(std::move(actor)) { reset_state(); }

  // ---- actors and ids
  std::uint32_t intern(const ActorId& a) {
    if (auto i = actor_of(a)) return *i;
    const auto i = static_cast<std::uint32_t>(actors_.size());
    actor_index_.emplace(std::string(as_chars(a.bytes())), i);
    actors_.push_back(a);
    return i;
  }
  std::optional<std::uint32_t> actor_of(const ActorId& a) const {
    auto it = actor_index_.find(as_chars(a.bytes()));
    if (it == actor_index_.end()) return std::nullopt;
    return it->second;
  }
  bool lamport_less(const OpId& a, const OpId& b) const {
    if (a.counter != b.counter) return a.counter < b.counter;
    return actors_[a.actor] < actors_[b.actor];
  }
  // The tie-break between elements inserted concurrently at one place: the later (higher
  // counter) first, then by actor. Newest-first makes a burst of inserts at one place (which
  // arrive in ascending counters) place each at once instead of walking past the others.
  bool sibling_first(const OpId& a, const OpId& b) const {
    if (a.counter != b.counter) return a.counter > b.counter;
    return actors_[a.actor] < actors_[b.actor];
  }
  ObjId to_obj_id(OpId id) const {
    if (id.is_null()) return ObjId::root();
    ObjId out(id.counter, actors_[id.actor]);
    if (auto slot = objects_.find(id)) out.hint_ = hint_for(*slot);
    return out;
  }
  std::uint64_t hint_for(std::uint32_t slot) const { return (std::uint64_t{generation_} << 32) | slot; }
  // The slot of the object `obj` names, or nothing.
  std::optional<std::uint32_t> slot_of(const ObjId& obj) const {
    if ((obj.hint_ >> 32) == generation_) {
      // Checked all the same: cheap, and safe even if the generation counter ever wrapped.
      const auto slot = static_cast<std::uint32_t>(obj.hint_);
      if (slot < objects_.size()) {
        const OpId id = objects_.at(slot).id;
        if (id.counter == obj.counter() && (id.is_null() || actors_[id.actor] == obj.actor())) return slot;
      }
    }
    if (obj.is_root()) return 0;
    const auto actor = actor_of(obj.actor());
    if (!actor) return std::nullopt;
    return objects_.find(OpId{obj.counter(), *actor});
  }

  // ---- objects
  Result<const Object*> object(const ObjId& obj) const {
    const auto slot = slot_of(obj);
    if (!slot) return fail("unknown object " + obj.to_string());
    return &objects_.at(*slot);
  }
  Result<std::pair<OpId, Object*>> object_of(const ObjId& obj, ObjType a, std::optional<ObjType> b = std::nullopt) {
    const auto slot = slot_of(obj);
    if (!slot) return fail("unknown object " + obj.to_string());
    Object& o = objects_.at(*slot);
    if (o.type != a && (!b || o.type != *b))
      return fail("object " + obj.to_string() + " is a " + std::string(to_string(o.type)) + ", not a " +
                  std::string(to_string(a)));
    return std::pair{o.id, &o};
  }

  // Precondition: v.is_obj.
  ObjectValue object_value(const RegValue& v) const {
    ObjId id(v.id.counter, actors_[v.id.actor]);
    id.hint_ = hint_for(v.slot);
    return ObjectValue{v.obj_type, std::move(id)};
  }
  Value to_value(const RegValue& v) const {
    if (v.is_obj) return object_value(v);
    if (const Counter* c = v.value.as_counter()) {
      // Increments wrap, as they are summed (any replica reads the same value).
      return ScalarValue(
          Counter{static_cast<std::int64_t>(static_cast<std::uint64_t>(c->value) + static_cast<std::uint64_t>(v.inc))});
    }
    return v.value;
  }

  void reset_state() {
    objects_.clear();
    objects_.add(kRoot, ObjType::Map);
    generation_ = next_generation();
    max_op_ = 0;
  }

  // ---- applying operations (local and remote alike)
  void insert_value(Register& reg, RegValue v) {
    auto pos = std::find_if(reg.begin(), reg.end(), [&](const RegValue& x) { return lamport_less(v.id, x.id); });
    reg.insert(pos, std::move(v));
  }
  static void remove_preds(Register& reg, std::span<const OpId> pred) {
    if (pred.empty()) return;
    reg.erase_if([&](const RegValue& v) { return std::find(pred.begin(), pred.end(), v.id) != pred.end(); });
  }
  // The value `op` (with id `id`) writes. For an op that creates an object, the caller creates
  // it right after, so it gets the next slot of the object table.
  RegValue new_value(const Op& op, OpId id) {
    RegValue v;
    v.id = id;
    if (op.creates_object()) {
      v.is_obj = true;
      v.obj_type = op.obj_type;
      v.slot = static_cast<std::uint32_t>(objects_.size());
    } else {
      v.value = op.value;
    }
    return v;
  }
  void create_object(OpId id, ObjType type) {
    const std::uint32_t slot = objects_.add(id, type);
    if (loading_ && type != ObjType::Map) objects_.at(slot).loading = loading_->add();
  }

  // ---- replaying a history from nothing: lists and texts start in LoadingSequences
  void begin_loading() { loading_ = std::make_unique<LoadingSequences>(); }
  void finish_loading(Object& o) {
    if (o.loading == LoadingSequences::kNone) return;
    loading_->build(o.loading, *o.seq);
    o.loading = LoadingSequences::kNone;
  }
  void finish_loading() {
    if (!loading_) return;
    for (std::uint32_t i = 0; i < objects_.size(); ++i) finish_loading(objects_.at(i));
    loading_.reset();
  }

  // ---- the elements of a list or text, wherever they are kept
  Result<void> integrate(Object& o, OpId id, const Op& op, const std::uint32_t* content, std::uint32_t n) {
    if (o.loading != LoadingSequences::kNone) {
      const bool placed = loading_->insert(o.loading, id, op.elem, op.origin_right, content, n);
      if (!placed) finish_loading(o);  // it needs ordering against concurrent inserts (or is refused)
      if (loading_->over_budget()) finish_loading();
      if (placed) return {};
    }
    return o.seq->integrate(id, op.elem, op.origin_right, content, n,
                            [this](const OpId& a, const OpId& b) { return sibling_first(a, b); });
  }
  Result<void> set_deleted(Object& o, OpId id, std::uint64_t n, bool deleted) {
    if (o.loading == LoadingSequences::kNone) return o.seq->set_deleted(id, n, deleted);
    if (!loading_->set_deleted(o.loading, id, n, deleted)) return fail("a deletion names an unknown element");
    return {};
  }
  std::optional<std::uint32_t> element_content(const Object& o, OpId id) const {
    if (o.loading != LoadingSequences::kNone) return loading_->content_of(o.loading, id);
    const auto c = o.seq->find(id);
    if (!c) return std::nullopt;
    return o.seq->content_at(*c);
  }
  Result<Register*> list_element(Object& o, OpId elem) {
    const auto slot = element_content(o, elem);
    if (!slot) return fail("an operation names an unknown list element");
    return &o.elems[*slot];
  }

  Result<void> apply_op(const Op& op, OpId id) {
    const auto slot = objects_.find(op.obj);
    if (!slot) return fail("an operation names an unknown object");
    return apply_op(objects_.at(*slot), op, id);
  }
  // Precondition: `o` is the object `op.obj` names.
  Result<void> apply_op(Object& o, const Op& op, OpId id) {
    const auto want = [&](ObjType t) -> Result<void> {
      if (o.type != t) return fail("an operation does not fit its object's kind");
      return {};
    };
    switch (op.kind) {
      case OpKind::MapPut:
      case OpKind::MapPutObject: {
        QUERN_TRY(want(ObjType::Map));
        if (op.creates_object() && objects_.contains(id)) return fail("an object id is used twice");
        Register& reg = o.map.get_or_add(op.key);
        remove_preds(reg, op.pred);
        insert_value(reg, new_value(op, id));
        if (op.creates_object()) create_object(id, op.obj_type);
        return {};
      }
      case OpKind::MapDelete: {
        QUERN_TRY(want(ObjType::Map));
        Register* reg = o.map.find(op.key);
        if (!reg) return {};
        remove_preds(*reg, op.pred);
        if (reg->empty()) o.map.erase(op.key);
        return {};
      }
      case OpKind::MapIncrement: {
        QUERN_TRY(want(ObjType::Map));
        Register* reg = o.map.find(op.key);
        if (!reg) return {};
        increment_values(*reg, op);
        return {};
      }
      case OpKind::ListInsert:
      case OpKind::ListInsertObject: {
        QUERN_TRY(want(ObjType::List));
        if (op.creates_object() && objects_.contains(id)) return fail("an object id is used twice");
        const auto slot = static_cast<std::uint32_t>(o.elems.size());
        o.elems.emplace_back().push_back(new_value(op, id));
        auto r = integrate(o, id, op, &slot, 1);
        if (!r) {
          o.elems.pop_back();
          return r;
        }
        if (op.creates_object()) create_object(id, op.obj_type);
        return {};
      }
      case OpKind::ListSet:
      case OpKind::ListSetObject:
      case OpKind::ListDelete:
      case OpKind::ListIncrement: {
        QUERN_TRY(want(ObjType::List));
        if (op.creates_object() && objects_.contains(id)) return fail("an object id is used twice");
        Register* reg = QUERN_TRY(list_element(o, op.elem));
        if (op.kind == OpKind::ListIncrement) {
          increment_values(*reg, op);
          return {};
        }
        const bool was_visible = !reg->empty();
        remove_preds(*reg, op.pred);
        if (op.kind != OpKind::ListDelete) insert_value(*reg, new_value(op, id));
        if (op.creates_object()) create_object(id, op.obj_type);
        const bool visible = !reg->empty();
        if (visible != was_visible) QUERN_TRY(set_deleted(o, op.elem, 1, !visible));
        return {};
      }
      case OpKind::TextInsert: {
        QUERN_TRY(want(ObjType::Text));
        const auto* chars = reinterpret_cast<const std::uint32_t*>(op.text.data());
        return integrate(o, id, op, chars, static_cast<std::uint32_t>(op.text.size()));
      }
      case OpKind::TextDelete: QUERN_TRY(want(ObjType::Text)); return set_deleted(o, op.elem, op.len, true);
      case OpKind::Mark: {
        QUERN_TRY(want(ObjType::Text));
        for (const Anchor* a : {&op.start, &op.end})
          if ((a->kind == Anchor::Kind::Before || a->kind == Anchor::Kind::After) && !element_content(o, a->elem))
            return fail("a mark is anchored to an unknown character");
        o.marks.push_back(MarkOp{id, op.start, op.end, op.key, op.value});
        return {};
      }
    }
    return fail("unknown operation");
  }

  static void increment_values(Register& reg, const Op& op) {
    for (RegValue& v : reg)
      if (v.value.as_counter() && std::find(op.pred.begin(), op.pred.end(), v.id) != op.pred.end())
        v.inc = static_cast<std::int64_t>(static_cast<std::uint64_t>(v.inc) + static_cast<std::uint64_t>(op.by));
  }

  // ---- local transaction
  std::uint32_t own_actor() {
    if (!own_index_) own_index_ = intern(actor_);
    return *own_index_;
  }

  void open_tx() {
    const std::uint32_t a = own_actor();
    tx_.open(state_of(a).seq + 1, max_op_ + 1, heads_);
  }
  // Opens the transaction when needed and reserves `width` counters; returns the first id.
  OpId next_id(std::uint64_t width) {
    if (!tx_) open_tx();
    const OpId id{max_op_ + 1, own_actor()};
    max_op_ += width;
    return id;
  }
  OpId last_op_id() const { return {tx_->start_op + tx_->width - tx_->ops.back().width(), *own_index_}; }

  // Starts a local operation of width one at the end of the open transaction (opened when
  // needed), built in place; the caller fills it in and then calls `apply_local`.
  Op& new_op(OpKind kind, OpId obj) {
    if (!tx_) open_tx();
    Op& op = tx_->ops.emplace_back();
    op.kind = kind;
    op.obj = obj;
    return op;
  }
  // Gives the operation `new_op` started its id and applies it to `o` (the object it names);
  // on failure the operation is dropped and nothing changed.
  Result<void> apply_local(Object& o) {
    const Op& op = tx_->ops.back();
    auto r = apply_op(o, op, OpId{max_op_ + 1, own_actor()});
    if (!r) {
      tx_->ops.pop_back();
      if (tx_->ops.empty()) tx_.reset();
      return r;
    }
    max_op_ += 1;
    tx_->width += 1;
    return {};
  }
  void record(Op&& op) {
    tx_->width += op.width();
    tx_->ops.push_back(std::move(op));
  }

  std::optional<ChangeHash> commit(std::optional<std::string> message, std::int64_t time) {
    if (!tx_) return std::nullopt;
    if (tx_->ops.empty()) {
      tx_.reset();
      return std::nullopt;
    }
    // The change borrows the transaction's buffers and hands them back, so that a commit per
    // keystroke allocates nothing for them.
    DecodedChange& c = commit_change_;
    c.actor = own_actor();
    c.seq = tx_->seq;
    c.start_op = tx_->start_op;
    c.time = time;
    c.message = std::move(message);
    c.width = tx_->width;
    std::swap(c.deps, tx_->deps);
    std::swap(c.ops, tx_->ops);
    detail::encode_change_into(c, actors_, scratch_);
    const ChangeHash h = hash_of(scratch_.out());
    c.dep_index.assign(head_index_.begin(), head_index_.end());  // the deps are the heads
    record_change(c, h, scratch_.out());
    std::swap(c.deps, tx_->deps);
    std::swap(c.ops, tx_->ops);
    tx_.reset();
    return h;
  }
  void commit_open() {
    if (tx_) commit(std::nullopt, wall_ms());
  }

  std::size_t rollback() {
    if (!tx_) return 0;
    const std::size_t n = tx_->width;
    tx_.reset();
    if (n > 0) rebuild();
    return n;
  }

  // ---- history
  // `written`: `raw` is what was written with `history_.raw_writer()`, kept in place.
  void record_change(const DecodedChange& c, const ChangeHash& h, ByteView raw, bool written = false) {
    if (written)
      history_.append_written(c, h);
    else
      history_.append(c, h, raw);
    const auto index = static_cast<std::uint32_t>(history_.size() - 1);
    if (heads_.size() == 1 && c.deps.size() == 1 && c.deps[0] == heads_[0]) {
      // A history of one line: the new change is the one head.
      heads_[0] = h;
      head_index_[0] = index;
    } else {
      replace_heads(c, h, index);
    }
    ActorState& st = state_of(c.actor);
    st.seq = c.seq;
    st.max_op = c.start_op + c.width - 1;
    max_op_ = std::max(max_op_, c.start_op + c.width - 1);
  }
  void replace_heads(const DecodedChange& c, const ChangeHash& h, std::uint32_t index) {
    if (!c.deps.empty()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < heads_.size(); ++i) {
        if (std::binary_search(c.deps.begin(), c.deps.end(), heads_[i])) continue;
        heads_[kept] = heads_[i];
        head_index_[kept] = head_index_[i];
        ++kept;
      }
      heads_.resize(kept);
      head_index_.resize(kept);
    }
    const auto at = std::upper_bound(heads_.begin(), heads_.end(), h) - heads_.begin();
    heads_.insert(heads_.begin() + at, h);
    head_index_.insert(head_index_.begin() + at, index);
  }

  // Finds every dependency of `c` in the history, filling `c.dep_index`; false when one is
  // missing.
  bool resolve_deps(DecodedChange& c) const {
    c.dep_index.clear();
    for (const ChangeHash& d : c.deps) {
      const auto i = history_.find(d);
      if (!i) return false;
      c.dep_index.push_back(static_cast<std::uint32_t>(*i));
    }
    return true;
  }

  // Applies a received change whose header `decode_change_header` read into `c` and whose
  // dependencies `resolve_deps` found, reading its operations from `raw` one at a time.
  // `written`: see record_change.
  Result<void> apply_change(DecodedChange& c, const ChangeHash& h, ByteView raw, bool written = false) {
    const ActorState& st = state_of(c.actor);
    if (c.seq != st.seq + 1) return fail("a change is out of sequence for its actor");
    if (c.start_op <= st.max_op) return fail("a change reuses operation ids of its actor");
    detail::OpReader ops(raw, c);
    std::uint64_t counter = 0;
    while (ops.next(op_scratch_, counter)) QUERN_TRY(apply_op(op_scratch_, OpId{counter, c.actor}));
    QUERN_TRY(ops.finish());
    c.width = ops.width();
    record_change(c, h, raw, written);
    return {};
  }

  // Reads every operation of a received change without applying it: a change that waits for
  // its dependencies is checked when it arrives.
  Result<void> check_ops(DecodedChange& c, ByteView raw) {
    detail::OpReader ops(raw, c);
    std::uint64_t counter = 0;
    while (ops.next(op_scratch_, counter)) {
    }
    QUERN_TRY(ops.finish());
    c.width = ops.width();
    return {};
  }

  // Drops the actors interned after the first `keep` (those of changes that failed to apply).
  void truncate_actors(std::size_t keep) {
    while (actors_.size() > keep) {
      actor_index_.erase(std::string(as_chars(actors_.back().bytes())));
      actors_.pop_back();
    }
    if (own_index_ && *own_index_ >= keep) own_index_.reset();
  }

  Change public_change(std::size_t i) const {
    const StoredChange& s = history_.at(i);
    Change c;
    c.actor = actors_[s.actor];
    c.seq = s.seq;
    c.start_op = s.start_op;
    for (std::uint32_t d : history_.deps(i)) c.deps.push_back(history_.hash(d));
    c.time = s.time;
    if (const std::string* m = history_.message(i)) c.message = *m;
    c.hash = history_.hash(i);
    c.op_count = s.width;
    return c;
  }

  // Re-derives the state and the history from the first `keep` changes (after a rollback, or
  // an error halfway through applying received changes).
  void rebuild(std::size_t keep) {
    History old = history_.take();
    heads_.clear();
    head_index_.clear();
    actor_state_.clear();
    reset_state();
    begin_loading();
    for (std::size_t i = 0; i < keep && i < old.size(); ++i) {
      DecodedChange& c = decode_scratch_;
      // These changes were applied before, so they apply again.
      if (!detail::decode_change_header(
              old.raw(i), [this](const ActorId& a) { return intern(a); }, c) ||
          !resolve_deps(c) || !apply_change(c, old.hash(i), old.raw(i)))
        break;
    }
    finish_loading();
  }
  void rebuild() { rebuild(history_.size()); }

  // Applies the changes of the chunks in order (queueing those whose dependencies are missing).
  // On an error the document is as before.
  Result<std::size_t> receive(ByteView bytes) {
    auto chunks = QUERN_TRY(detail::parse_chunks(bytes));
    const std::size_t before = history_.size();
    const std::size_t actors_before = actors_.size();
    if (before == 0 && queue_.empty() && objects_.size() == 1) {
      begin_loading();
      history_.defer_index();
    }
    auto saved_queue = queue_;
    auto saved_waiting = waiting_;
    std::size_t applied = 0;
    for (const auto& chunk : chunks) {
      auto r =
          chunk.kind == detail::ChunkKind::Document ? receive_document(chunk.payload) : receive_changes(chunk.payload);
      if (!r) {
        queue_ = std::move(saved_queue);
        waiting_ = std::move(saved_waiting);
        rebuild(before);
        truncate_actors(actors_before);
        return fail(std::move(r).error());
      }
      applied += *r;
    }
    finish_loading();
    return applied;
  }

  // A list of changes' canonical bytes (the output of `save_changes`).
  Result<std::size_t> receive_changes(ByteView payload) {
    detail::Reader r(payload);
    // The smallest change is ten bytes after its length: a count the payload cannot hold is
    // refused before anything is sized by it.
    const std::uint64_t n = r.count(11);
    history_.reserve(static_cast<std::size_t>(n), payload.size());
    std::size_t applied = 0;
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
      ByteView raw = r.bytes();
      if (!r.ok()) break;
      applied += QUERN_TRY(offer_raw(raw));
    }
    if (!r.ok() || !r.at_end()) return fail("malformed change list");
    return applied;
  }

  // Hashes, decodes and offers one change's canonical bytes.
  Result<std::size_t> offer_raw(ByteView raw, std::optional<ChangeHash> known = std::nullopt) {
    const ChangeHash h = known ? *known : hash_of(raw);
    if (history_.contains(h) || queue_.contains(h)) return 0;
    DecodedChange& c = decode_scratch_;
    auto d = detail::decode_change_header(
        raw, [this](const ActorId& a) { return intern(a); }, c);
    if (!d) return fail(std::move(d).error().with_context("decode a change"));
    return offer_decoded(h, raw, c);
  }
  // Offers a change whose header is already in `c` (and the document's actor indexes).
  Result<std::size_t> offer_decoded(const ChangeHash& h, ByteView raw, DecodedChange& c, bool resolved = false) {
    auto r = offer(h, raw, c, resolved);
    if (!r) return fail(std::move(r).error().with_context("apply a change"));
    return r;
  }

  // Applies the change if its dependencies are present (then any queued change that waited for
  // it), else queues it. Returns how many changes were applied. `resolved`: the caller filled
  // `c.dep_index` with every dependency already.
  // `c` is left valid but unspecified when the change is queued.
  Result<std::size_t> offer(const ChangeHash& h, ByteView raw, DecodedChange& c, bool resolved = false) {
    if (!resolved && !resolve_deps(c)) {
      QUERN_TRY(check_ops(c, raw));
      for (const ChangeHash& d : c.deps)
        if (!history_.contains(d)) waiting_[d].push_back(h);
      queue_.emplace(h, Pending{Bytes(raw.begin(), raw.end()), std::move(c)});
      return 0;
    }
    QUERN_TRY(apply_change(c, h, raw));
    std::size_t applied = 1;
    if (waiting_.empty()) return applied;
    std::vector<ChangeHash> work{h};
    while (!work.empty()) {
      const ChangeHash done = work.back();
      work.pop_back();
      auto w = waiting_.find(done);
      if (w == waiting_.end()) continue;
      std::vector<ChangeHash> candidates = std::move(w->second);
      waiting_.erase(w);
      for (const ChangeHash& q : candidates) {
        auto p = queue_.find(q);
        if (p == queue_.end()) continue;
        if (!resolve_deps(p->second.change)) continue;
        Pending pending = std::move(p->second);
        queue_.erase(p);
        QUERN_TRY(apply_change(pending.change, q, pending.raw));
        ++applied;
        work.push_back(q);
      }
    }
    return applied;
  }

  Bytes save_changes(std::size_t from) const {
    detail::Writer w;
    w.uleb(history_.size() - from);
    for (std::size_t i = from; i < history_.size(); ++i) w.bytes(history_.raw(i));
    return detail::frame_chunk(detail::ChunkKind::Changes, w.out());
  }

  // The whole history without hashes (they are recomputed on load): the actor table, then
  // columns over the changes: actor index, start op and time as deltas, message, dependencies
  // as distances back in the list, other actors, the operations and the inserted text, each
  // column in one run of bytes so that it compresses well.
  enum Column { kActor, kStart, kTime, kMessage, kDeps, kOthers, kOps, kText, kColumns };
  // One change of a document chunk as its columns hold it: its actor (an index of the chunk's
  // actors), first operation and time (the columns hold differences), its operations and their
  // text. The message goes into `c.message`, the other actors into `others` and `c.others`;
  // `on_dep` is given the chunk index of each dependency (an earlier change of the chunk).
  struct ColumnChange {
    std::uint64_t actor = 0;
    std::uint64_t start = 0;
    std::int64_t time = 0;
    ByteView ops, text;
  };
  // Reads change `i`; false when the columns do not hold a well-formed one.
  template <typename OnDep>
  [[gnu::always_inline]] static bool read_column_change(std::vector<detail::Reader>& col, std::uint64_t i,
                                                        std::span<const ByteView> actors,
                                                        std::span<const std::uint32_t> to_doc, ColumnChange& h,
                                                        DecodedChange& c, std::vector<ByteView>& others,
                                                        OnDep&& on_dep) {
    h.actor = col[kActor].uleb();
    h.start += static_cast<std::uint64_t>(col[kStart].sleb());
    h.time =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(h.time) + static_cast<std::uint64_t>(col[kTime].sleb()));
    const std::uint8_t has_message = col[kMessage].u8();
    c.message.reset();
    if (has_message == 1) c.message = col[kMessage].str();
    detail::Reader& dr = col[kDeps];
    const std::uint64_t ndeps = dr.count(1);
    for (std::uint64_t k = 0; k < ndeps && dr.ok(); ++k) {
      const std::uint64_t back = dr.uleb();
      if (back == 0 || back > i) dr.fail();
      if (!dr.ok()) break;
      on_dep(static_cast<std::size_t>(i - back));
    }
    detail::Reader& orr = col[kOthers];
    const std::uint64_t nothers = orr.count(1);
    others.clear();
    c.others.clear();
    for (std::uint64_t k = 0; k < nothers && orr.ok(); ++k) {
      const std::uint64_t o = orr.uleb();
      if (o >= actors.size() || h.actor >= actors.size() || to_doc[o] == to_doc[h.actor]) orr.fail();
      if (!orr.ok()) break;
      others.push_back(actors[o]);
      c.others.push_back(to_doc[o]);
    }
    h.ops = col[kOps].bytes();
    detail::Reader head(h.ops);
    head.uleb();
    const std::uint64_t text_len = head.uleb();
    h.text = col[kText].raw(static_cast<std::size_t>(std::min<std::uint64_t>(text_len, SIZE_MAX)));
    return h.actor < actors.size() && has_message <= 1 && head.ok() && h.start != 0 &&
           h.start <= (std::uint64_t{1} << 62) &&
           std::all_of(col.begin(), col.end(), [](const detail::Reader& r) { return r.ok(); });
  }

  Bytes save_document() const {
    detail::Writer w, col[kColumns];
    w.uleb(kDocumentFormat);
    w.uleb(actors_.size());
    for (const ActorId& a : actors_) w.bytes(a.bytes());
    w.uleb(history_.size());
    std::uint64_t prev_start = 0;
    std::int64_t prev_time = 0;
    for (std::size_t i = 0; i < history_.size(); ++i) {
      const StoredChange& c = history_.at(i);
      col[kActor].uleb(c.actor);
      col[kStart].sleb(static_cast<std::int64_t>(c.start_op - prev_start));
      col[kTime].sleb(
          static_cast<std::int64_t>(static_cast<std::uint64_t>(c.time) - static_cast<std::uint64_t>(prev_time)));
      prev_start = c.start_op;
      prev_time = c.time;
      const std::string* message = history_.message(i);
      col[kMessage].u8(message ? 1 : 0);
      if (message) col[kMessage].str(*message);
      col[kDeps].uleb(c.deps_count);
      for (std::uint32_t d : history_.deps(i)) col[kDeps].uleb(i - d);
      col[kOthers].uleb(c.others_count);
      for (std::uint32_t o : history_.others(i)) col[kOthers].uleb(o);
      // The ops section is: op count, text length, the ops, the text.
      ByteView section = history_.raw(i).subspan(c.ops_offset);
      detail::Reader r(section);
      r.uleb();
      const std::uint64_t text_len = r.uleb();
      col[kOps].bytes(section.first(section.size() - text_len));
      col[kText].raw(section.last(text_len));
    }
    for (auto& c : col) w.bytes(c.out());
    // Compress harder while that is cheap; a large history is saved at the default level, which
    // is several times faster and costs a few percent in size.
    return detail::frame_chunk(detail::ChunkKind::Document, w.out(), w.size() <= (std::size_t{1} << 20) ? 6 : 3);
  }

  // Rebuilds the canonical bytes of every change of a document chunk from its columns (for its
  // hash and the history) and offers each change in turn, its header taken from the columns.
  Result<std::size_t> receive_document(ByteView payload) {
    detail::Reader r(payload);
    if (r.uleb() != kDocumentFormat) return fail("unsupported document format");
    const std::uint64_t nactors = r.count(1);
    std::vector<ByteView> actors;
    for (std::uint64_t i = 0; i < nactors && r.ok(); ++i) actors.push_back(r.bytes());
    const std::uint64_t n = r.count(1);
    std::vector<detail::Reader> col;
    for (int i = 0; i < kColumns; ++i) col.emplace_back(r.bytes());
    if (!r.ok() || !r.at_end()) return fail("malformed document");
    // Every change takes at least a byte of the actor and message columns and three of the
    // operations column: a count the columns cannot hold is refused before anything is sized by it.
    if (n > col[kActor].remaining() || n > col[kMessage].remaining() || n > col[kOps].remaining() / 3)
      return fail("malformed document");
    // The chunk's actors as the document's (the caller drops them again if the chunk fails).
    std::vector<std::uint32_t> to_doc;
    to_doc.reserve(actors.size());
    for (ByteView a : actors) to_doc.push_back(intern(ActorId(a)));
    if (history_.size() == 0 && queue_.empty())
      return receive_fresh_document(payload.size(), actors, to_doc, col, static_cast<std::size_t>(n));
    // Canonical bytes repeat what the columns share: the actor, and each dependency's hash.
    history_.reserve(static_cast<std::size_t>(n), payload.size() + static_cast<std::size_t>(n) * 64);
    std::vector<std::uint64_t> seq(actors.size(), 0);
    // Each chunk change's hash, and its index in the history once it is there, so that a
    // change's dependencies are found without hashing look-ups.
    constexpr std::uint32_t kNotApplied = UINT32_MAX;
    std::vector<ChangeHash> hashes;
    std::vector<std::uint32_t> index_of;
    hashes.reserve(static_cast<std::size_t>(n));
    index_of.reserve(static_cast<std::size_t>(n));
    std::size_t rebuilt = 0;
    std::vector<std::pair<ChangeHash, std::uint32_t>> dep_pairs;
    ColumnChange row;
    std::vector<ByteView> others;
    DecodedChange& c = decode_scratch_;
    std::size_t applied = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      dep_pairs.clear();
      const bool well_formed = read_column_change(col, i, actors, to_doc, row, c, others, [&](std::size_t j) {
        dep_pairs.emplace_back(hashes[j], index_of[j]);
      });
      std::sort(dep_pairs.begin(), dep_pairs.end());
      c.deps.clear();
      c.dep_index.clear();
      bool resolved = true;
      for (const auto& [hash, index] : dep_pairs) {
        c.deps.push_back(hash);
        c.dep_index.push_back(index);
        resolved = resolved && index != kNotApplied;
      }
      const bool distinct_deps = std::adjacent_find(c.deps.begin(), c.deps.end()) == c.deps.end();
      if (!well_formed || !distinct_deps) return fail("malformed document");
      const std::uint64_t a = row.actor;
      detail::Writer& raw = receive_scratch_;
      raw.clear();
      c.ops_offset = detail::write_change_header(raw, actors[a], ++seq[a], row.start, row.time, c.message, c.deps,
                                                 others, row.ops, row.text);
      rebuilt += raw.size();
      if (rebuilt > kMaxRebuiltBytes) return fail("the history is larger than a document may hold");
      const ChangeHash h = hash_of(raw.out());
      c.actor = to_doc[a];
      c.seq = seq[a];
      c.start_op = row.start;
      c.time = row.time;
      c.ops.clear();
      c.width = 0;
      history_.prefetch(h);
      hashes.push_back(h);
      if (history_.contains(h) || queue_.contains(h)) {
        const auto known = history_.find(h);
        index_of.push_back(known ? static_cast<std::uint32_t>(*known) : kNotApplied);
        continue;
      }
      applied += QUERN_TRY(offer_decoded(h, raw.out(), c, resolved));
      // Queued, or applied (perhaps with queued changes after it): look it up when unsure.
      if (resolved && history_.size() > 0 && history_.hash(history_.size() - 1) == h)
        index_of.push_back(static_cast<std::uint32_t>(history_.size() - 1));
      else if (const auto at = history_.find(h))
        index_of.push_back(static_cast<std::uint32_t>(*at));
      else
        index_of.push_back(kNotApplied);
    }
    if (std::any_of(col.begin(), col.end(), [](const detail::Reader& c) { return !c.at_end(); }))
      return fail("malformed document");
    return applied;
  }

  // The changes of a document chunk into a document that holds nothing yet: no change can be a
  // duplicate (every one has its own actor and sequence number), every dependency is an earlier
  // change of the chunk, and change i of the chunk becomes change i of the history. Each change
  // is applied as it is read, its canonical bytes written straight into the history, where a
  // ChunkHasher hashes them alongside; the heads are the changes no other depends on.
  Result<std::size_t> receive_fresh_document(std::size_t payload_size, std::span<const ByteView> actors,
                                             std::span<const std::uint32_t> to_doc, std::vector<detail::Reader>& col,
                                             std::size_t n) {
    // Room for the canonical bytes: what the columns hold, and what each change repeats (its
    // actor, its dependencies' hashes, its other actors), so that nothing moves while the hasher
    // reads them. Every dependency and other actor takes a byte of its column.
    std::size_t longest_actor = 0;
    for (ByteView a : actors) longest_actor = std::max(longest_actor, a.size());
    const std::size_t deps_bytes = col[kDeps].remaining(), others_bytes = col[kOthers].remaining();
    const std::size_t room =
        std::min<std::size_t>(kMaxRebuiltBytes, payload_size + n * (62 + longest_actor) + 32 * deps_bytes +
                                                    others_bytes * (10 + longest_actor));
    history_.begin_unhashed(n, room, deps_bytes);
    // An insert or a deletion takes at least five bytes of the operations column, and makes two
    // pieces at most; every element of a text takes a byte of the text column at least. A little
    // is reserved at most, the rest grows as it comes.
    if (loading_)
      loading_->reserve(std::min<std::size_t>(col[kOps].remaining() / 5 * 2, std::size_t{1} << 16),
                        std::min<std::size_t>(col[kText].remaining(), std::size_t{1} << 20));
    // A thread of its own pays once hashing takes a fifth of a millisecond or so.
    detail::ChunkHasher hasher(history_, 0, n, payload_size + 128 * n >= (std::size_t{256} << 10));
    fresh_object_ = nullptr;
    std::vector<std::uint64_t> seq(actors.size(), 0);
    std::vector<std::uint8_t> has_dependent(n, 0);
    std::vector<ChangeHash> blank;  // dependency hashes, written in by the hasher
    std::vector<std::uint32_t> sorted;
    std::vector<ByteView> others;
    DecodedChange& c = decode_scratch_;
    c.ops.clear();
    ColumnChange row;
    std::size_t rebuilt = 0;
    for (std::size_t i = 0; i < n; ++i) {
      c.dep_index.clear();
      const bool well_formed = read_column_change(col, i, actors, to_doc, row, c, others, [&](std::size_t j) {
        c.dep_index.push_back(static_cast<std::uint32_t>(j));
        has_dependent[j] = 1;
      });
      bool distinct_deps = true;
      if (c.dep_index.size() > 1) {
        sorted.assign(c.dep_index.begin(), c.dep_index.end());
        std::sort(sorted.begin(), sorted.end());
        distinct_deps = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
      }
      if (!well_formed || !distinct_deps) return fail("malformed document");
      const std::uint64_t a = row.actor;
      std::size_t others_size = 0;
      for (ByteView o : others) others_size += 10 + o.size();
      // The hasher reads the bytes written before: they must not move.
      const std::size_t most = 62 + actors[a].size() + (c.message ? 10 + c.message->size() : 0) +
                               32 * c.dep_index.size() + others_size + row.ops.size() + row.text.size();
      if (!history_.raw_fits(most)) hasher.stop();
      blank.resize(c.dep_index.size());
      std::size_t deps_at = 0;
      c.ops_offset = detail::write_change_header(history_.raw_writer(), actors[a], ++seq[a], row.start, row.time,
                                                 c.message, blank, others, row.ops, row.text, &deps_at);
      const ByteView bytes = history_.written();
      rebuilt += bytes.size();
      if (rebuilt > kMaxRebuiltBytes) return fail("the history is larger than a document may hold");
      c.actor = to_doc[a];
      c.seq = seq[a];
      c.start_op = row.start;
      c.time = row.time;
      c.width = 0;
      auto r = apply_fresh_change(c, bytes, deps_at, hasher);
      if (!r) return fail(std::move(r).error().with_context("apply a change"));
    }
    if (std::any_of(col.begin(), col.end(), [](const detail::Reader& c) { return !c.at_end(); }))
      return fail("malformed document");
    hasher.stop();
    history_.end_unhashed();
    for (std::size_t i = 0; i < n; ++i) {
      if (has_dependent[i]) continue;
      heads_.push_back(history_.hash(i));
      head_index_.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<std::size_t> order(heads_.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return heads_[x] < heads_[y]; });
    std::vector<ChangeHash> heads;
    std::vector<std::uint32_t> head_index;
    for (std::size_t k : order) {
      heads.push_back(heads_[k]);
      head_index.push_back(head_index_[k]);
    }
    heads_ = std::move(heads);
    head_index_ = std::move(head_index);
    return n;
  }
  // Applies the next change of a fresh document chunk (see receive_fresh_document), whose
  // canonical bytes, written in the history, are `raw`, its dependencies' hashes at `deps_at`
  // still blank; then appends it and hands it to the hasher.
  Result<void> apply_fresh_change(DecodedChange& c, ByteView raw, std::size_t deps_at, detail::ChunkHasher& hasher) {
    ActorState& st = state_of(c.actor);
    if (c.seq != st.seq + 1) return fail("a change is out of sequence for its actor");
    if (c.start_op <= st.max_op) return fail("a change reuses operation ids of its actor");
    // A large change is hashed while it is applied; small ones are handed over in batches,
    // once applied.
    const bool large = raw.size() >= 4096;
    if (large) {
      history_.append_unhashed(c);
      hasher.add(deps_at, true);
    }
    detail::OpReader ops(raw, c);
    std::uint64_t counter = 0;
    while (ops.next(op_scratch_, counter)) {
      // Objects never move and none is removed while a history is replayed: the object of the
      // operation before is kept, as most operations follow one on the same object.
      if (!fresh_object_ || fresh_object_->id != op_scratch_.obj) {
        const auto slot = objects_.find(op_scratch_.obj);
        if (!slot) return fail("an operation names an unknown object");
        fresh_object_ = &objects_.at(*slot);
      }
      QUERN_TRY(apply_op(*fresh_object_, op_scratch_, OpId{counter, c.actor}));
    }
    QUERN_TRY(ops.finish());
    c.width = ops.width();
    if (large) {
      history_.set_width(history_.size() - 1, c.width);
    } else {
      history_.append_unhashed(c);
      hasher.add(deps_at);
    }
    ActorState& after = state_of(c.actor);
    after.seq = c.seq;
    after.max_op = c.start_op + ops.width() - 1;
    max_op_ = std::max(max_op_, after.max_op);
    return {};
  }

  // ---- reads
  std::optional<Value> winner(const Register& reg) const {
    if (reg.empty()) return std::nullopt;
    return to_value(reg.back());
  }
  std::vector<Value> all(const Register& reg) const {
    std::vector<Value> out;
    out.reserve(reg.size());
    for (const RegValue& v : reg) out.push_back(to_value(v));
    return out;
  }
  std::size_t anchor_pos(const Object& o, const Anchor& a) const {
    switch (a.kind) {
      case Anchor::Kind::Start: return 0;
      case Anchor::Kind::End: return o.seq->visible();
      case Anchor::Kind::Before:
      case Anchor::Kind::After: {
        auto c = o.seq->find(a.elem);
        if (!c) return 0;
        const auto [total, visible] = o.seq->rank(*c);
        (void)total;
        return visible + (a.kind == Anchor::Kind::After && !o.seq->deleted_at(*c) ? 1 : 0);
      }
    }
    return 0;
  }
  std::vector<MarkSpan> mark_spans(const Object& o) const {
    std::vector<const MarkOp*> ops;
    for (const MarkOp& m : o.marks) ops.push_back(&m);
    std::sort(ops.begin(), ops.end(), [&](const MarkOp* a, const MarkOp* b) { return lamport_less(a->id, b->id); });
    // Per name: position -> value from there on (null: unmarked).
    std::map<std::string, std::map<std::size_t, ScalarValue>> painted;
    for (const MarkOp* m : ops) {
      const std::size_t s = anchor_pos(o, m->start), e = anchor_pos(o, m->end);
      if (s >= e) continue;
      auto& line = painted[m->name];
      if (line.empty()) line[0] = Null{};
      auto at_e = std::prev(line.upper_bound(e));
      ScalarValue after = at_e->second;
      line.erase(line.lower_bound(s), line.upper_bound(e));
      line[s] = m->value;
      line[e] = after;
    }
    const std::size_t len = o.seq->visible();
    std::vector<MarkSpan> spans;
    for (const auto& [name, line] : painted) {
      for (auto it = line.begin(); it != line.end(); ++it) {
        if (it->second.is_null()) continue;
        const std::size_t start = it->first;
        const std::size_t end = std::next(it) == line.end() ? len : std::next(it)->first;
        if (start >= end) continue;
        if (!spans.empty() && spans.back().name == name && spans.back().end == start &&
            spans.back().value == it->second)
          spans.back().end = end;
        else
          spans.push_back(MarkSpan{name, it->second, start, end});
      }
    }
    std::stable_sort(spans.begin(), spans.end(), [](const MarkSpan& a, const MarkSpan& b) {
      return a.start != b.start ? a.start < b.start : a.name < b.name;
    });
    return spans;
  }

  ActorId actor_;
  std::vector<ActorId> actors_;
  std::unordered_map<std::string, std::uint32_t, BytesHash, std::equal_to<>> actor_index_;
  ObjectTable objects_;
  std::uint32_t generation_ = 0;
  std::optional<std::uint32_t> own_index_;  // actor_ in actors_, once interned
  std::uint64_t max_op_ = 0;

  struct ActorState {
    std::uint64_t seq = 0;
    std::uint64_t max_op = 0;
  };
  ActorState& state_of(std::uint32_t actor) {
    if (actor >= actor_state_.size()) actor_state_.resize(std::size_t{actor} + 1);
    return actor_state_[actor];
  }
  History history_;
  std::vector<ChangeHash> heads_;          // ascending
  std::vector<std::uint32_t> head_index_;  // the history index of each head, in the same order
  std::vector<ActorState> actor_state_;    // by actor index; none yet: {0, 0}
  // Set while the history is replayed from nothing (see begin_loading).
  std::unique_ptr<LoadingSequences> loading_;
  std::unordered_map<ChangeHash, Pending, ChangeHashHasher> queue_;
  std::unordered_map<ChangeHash, std::vector<ChangeHash>, ChangeHashHasher> waiting_;
  std::size_t incremental_mark_ = 0;
  // The open transaction; its buffers are kept between transactions.
  class TxSlot {
   public:
    explicit operator bool() const { return open_; }
    Transaction* operator->() { return &t_; }
    const Transaction* operator->() const { return &t_; }
    void open(std::uint64_t seq, std::uint64_t start_op, const std::vector<ChangeHash>& deps) {
      t_.seq = seq;
      t_.start_op = start_op;
      t_.deps.assign(deps.begin(), deps.end());
      t_.ops.clear();
      t_.width = 0;
      open_ = true;
    }
    void reset() {
      open_ = false;
      t_.ops.clear();
      t_.deps.clear();
      t_.width = 0;
    }

   private:
    Transaction t_;
    bool open_ = false;
  };
  TxSlot tx_;
  DecodedChange commit_change_;
  DecodedChange decode_scratch_;
  Op op_scratch_;                   // a received operation, its buffers reused
  Object* fresh_object_ = nullptr;  // see apply_fresh_change
  detail::Writer receive_scratch_;  // a received change's canonical bytes
  detail::Writer scratch_;          // reused for encoding commits
};

// ---------------------------------------------------------------------------------------------

Document::Document() : Document(ActorId::random()) {}
Document::Document(ActorId actor) : impl_(std::make_unique<DocumentImpl>(std::move(actor))) {}
Document::Document(std::unique_ptr<DocumentImpl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document Document::fork() {
  auto doc = load(save());
  // A document just saved always loads.
  Document out = doc ? std::move(*doc) : Document();
  out.set_actor(ActorId::random());
  return out;
}

void Document::set_actor(ActorId actor) {
  impl_->commit_open();
  impl_->actor_ = std::move(actor);
  impl_->own_index_.reset();
}
const ActorId& Document::actor() const { return impl_->actor_; }

Result<std::optional<Value>> Document::get(const ObjId& obj, std::string_view key) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Map) return fail("object " + obj.to_string() + " is not a map");
  const Register* reg = o->map.find(key);
  if (!reg) return std::nullopt;
  return impl_->winner(*reg);
}

Result<std::optional<Value>> Document::get(const ObjId& obj, std::size_t index) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type == ObjType::Map) return fail("object " + obj.to_string() + " is not a list");
  if (index >= o->seq->visible()) return std::nullopt;
  const auto c = o->seq->at_visible(index);
  if (o->type == ObjType::Text) {
    std::string s;
    unicode::append_utf8(s, static_cast<char32_t>(o->seq->content_at(c)));
    return Value(ScalarValue(std::move(s)));
  }
  return impl_->winner(o->elems[o->seq->content_at(c)]);
}

Result<std::vector<Value>> Document::get_all(const ObjId& obj, std::string_view key) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Map) return fail("object " + obj.to_string() + " is not a map");
  const Register* reg = o->map.find(key);
  if (!reg) return std::vector<Value>{};
  return impl_->all(*reg);
}

Result<std::vector<Value>> Document::get_all(const ObjId& obj, std::size_t index) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type == ObjType::Map) return fail("object " + obj.to_string() + " is not a list");
  if (index >= o->seq->visible()) return std::vector<Value>{};
  if (o->type == ObjType::Text) {
    auto v = QUERN_TRY(get(obj, index));
    return std::vector<Value>{*v};
  }
  return impl_->all(o->elems[o->seq->content_at(o->seq->at_visible(index))]);
}

Result<std::vector<std::string>> Document::keys(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Map) return fail("object " + obj.to_string() + " is not a map");
  std::vector<std::string> out;
  out.reserve(o->map.size());
  o->map.for_each([&](std::string_view k, const Register&) { out.emplace_back(k); });
  return out;
}

Result<std::vector<Value>> Document::values(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::List) return fail("object " + obj.to_string() + " is not a list");
  std::vector<Value> out;
  out.reserve(o->seq->visible());
  o->seq->for_each_visible([&](const std::uint32_t* slots, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(impl_->to_value(o->elems[slots[i]].back()));
  });
  return out;
}

Result<void> Document::for_each_value(const ObjId& obj, const std::function<void(const ValueView& value)>& f) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::List) return fail("object " + obj.to_string() + " is not a list");
  o->seq->for_each_visible([&](const std::uint32_t* slots, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const RegValue& v = o->elems[slots[i]].back();
      if (v.is_obj) {
        f(ValueView(impl_->object_value(v)));
      } else if (v.value.as_counter() == nullptr) {
        f(ValueView(v.value));
      } else {
        // A counter's value is its sum, held here for the call.
        const Value sum = impl_->to_value(v);
        f(ValueView(*sum.scalar()));
      }
    }
  });
  return {};
}

Result<std::vector<std::pair<std::string, Value>>> Document::entries(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Map) return fail("object " + obj.to_string() + " is not a map");
  std::vector<std::pair<std::string, Value>> out;
  out.reserve(o->map.size());
  o->map.for_each([&](std::string_view k, const Register& reg) {
    if (!reg.empty()) out.emplace_back(std::string(k), impl_->to_value(reg.back()));
  });
  return out;
}

Result<void> Document::for_each_entry(
    const ObjId& obj, const std::function<void(std::string_view key, std::span<const ValueView> values)>& f) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Map) return fail("object " + obj.to_string() + " is not a map");
  // Plain scalars are lent where they are held; a counter's sum is held here for the call (in
  // room reserved before the first is taken, so that the views' pointers stay put).
  std::vector<ValueView> views;
  std::vector<ScalarValue> counters;
  const auto view = [&](const RegValue& v, std::size_t values) {
    if (v.is_obj) return ValueView(impl_->object_value(v));
    if (v.value.as_counter() == nullptr) return ValueView(v.value);
    if (counters.empty()) counters.reserve(values);
    return ValueView(counters.emplace_back(*impl_->to_value(v).scalar()));
  };
  o->map.for_each([&](std::string_view k, const Register& reg) {
    counters.clear();
    if (reg.size() == 1) {
      const ValueView one = view(reg[0], 1);
      f(k, std::span<const ValueView>(&one, 1));
      return;
    }
    if (reg.empty()) return;
    views.clear();
    for (const RegValue& v : reg) views.push_back(view(v, reg.size()));
    f(k, views);
  });
  return {};
}

Result<std::size_t> Document::length(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type == ObjType::Map) return o->map.size();
  return static_cast<std::size_t>(o->seq->visible());
}

Result<ObjType> Document::object_type(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  return o->type;
}

Result<std::string> Document::text(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Text) return fail("object " + obj.to_string() + " is not a text");
  std::string out;
  out.reserve(o->seq->visible());
  o->seq->for_each_visible([&](const std::uint32_t* chars, std::uint32_t count) {
    std::uint32_t all = 0;
    for (std::uint32_t i = 0; i < count; ++i) all |= chars[i];
    if (all < 0x80) {  // the common case: plain ASCII, narrowed in one go
      const std::size_t at = out.size();
      out.resize(at + count);
      char* p = out.data() + at;
      for (std::uint32_t i = 0; i < count; ++i) p[i] = static_cast<char>(chars[i]);
      return;
    }
    for (std::uint32_t i = 0; i < count; ++i) unicode::append_utf8(out, static_cast<char32_t>(chars[i]));
  });
  return out;
}

Result<std::vector<MarkSpan>> Document::marks(const ObjId& obj) const {
  const Object* o = QUERN_TRY(impl_->object(obj));
  if (o->type != ObjType::Text) return fail("object " + obj.to_string() + " is not a text");
  return impl_->mark_spans(*o);
}

// ---- writes

namespace {
// A map operation on `key`, started in place, with the key's current values as predecessors.
Op& map_op(DocumentImpl& d, OpKind kind, OpId obj, std::string_view key, const Register* reg) {
  Op& op = d.new_op(kind, obj);
  op.key.assign(key);
  if (reg)
    for (const RegValue& v : *reg) op.pred.push_back(v.id);
  return op;
}
}  // namespace

Result<void> Document::put(const ObjId& obj, std::string_view key, ScalarValue value) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Map));
  map_op(*impl_, OpKind::MapPut, id, key, o->map.find(key)).value = std::move(value);
  return impl_->apply_local(*o);
}

Result<ObjId> Document::put_object(const ObjId& obj, std::string_view key, ObjType type) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Map));
  map_op(*impl_, OpKind::MapPutObject, id, key, o->map.find(key)).obj_type = type;
  QUERN_TRY(impl_->apply_local(*o));
  return impl_->to_obj_id(impl_->last_op_id());
}

Result<void> Document::delete_key(const ObjId& obj, std::string_view key) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Map));
  const Register* reg = o->map.find(key);
  if (!reg) return {};
  map_op(*impl_, OpKind::MapDelete, id, key, reg);
  return impl_->apply_local(*o);
}

namespace {
Result<void> check_index(std::size_t index, std::uint64_t limit, std::string_view what) {
  if (index > limit)
    return fail(std::string(what) + " " + std::to_string(index) + " is past the end (" + std::to_string(limit) + ")");
  return {};
}

// Inserts a new element before `index` of the list `o` (named `id`): a value, or a new object
// when `value` is nothing. Returns the new element's id.
OpId insert_element(DocumentImpl& d, OpId id, Object& o, std::size_t index, std::optional<ScalarValue> value,
                    ObjType type) {
  const OpId elem = d.next_id(1);
  Op& op = d.new_op(value ? OpKind::ListInsert : OpKind::ListInsertObject, id);
  if (value)
    op.value = std::move(*value);
  else
    op.obj_type = type;
  const auto slot = static_cast<std::uint32_t>(o.elems.size());
  o.elems.emplace_back().push_back(d.new_value(op, elem));
  o.seq->insert_local(index, elem, &slot, 1, op.elem, op.origin_right);
  if (!value) d.create_object(elem, type);
  d.tx_->width += 1;
  return elem;
}
}  // namespace

Result<void> Document::insert(const ObjId& obj, std::size_t index, ScalarValue value) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::List));
  QUERN_TRY(check_index(index, o->seq->visible(), "index"));
  insert_element(*impl_, id, *o, index, std::move(value), ObjType::Map);
  return {};
}

Result<ObjId> Document::insert_object(const ObjId& obj, std::size_t index, ObjType type) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::List));
  QUERN_TRY(check_index(index, o->seq->visible(), "index"));
  return impl_->to_obj_id(insert_element(*impl_, id, *o, index, std::nullopt, type));
}

namespace {
// Starts the op that changes the element at `index` of a list, with the element's values as
// predecessors; returns the list object to apply it to.
Result<Object*> element_op(DocumentImpl& d, const ObjId& obj, std::size_t index, OpKind kind) {
  auto [id, o] = QUERN_TRY(d.object_of(obj, ObjType::List));
  if (index >= o->seq->visible())
    return fail("index " + std::to_string(index) + " is past the end (" + std::to_string(o->seq->visible()) + ")");
  const auto c = o->seq->at_visible(index);
  Op& op = d.new_op(kind, id);
  op.elem = o->seq->id_at(c);
  for (const RegValue& v : o->elems[o->seq->content_at(c)]) op.pred.push_back(v.id);
  return o;
}
}  // namespace

Result<void> Document::set(const ObjId& obj, std::size_t index, ScalarValue value) {
  Object* o = QUERN_TRY(element_op(*impl_, obj, index, OpKind::ListSet));
  impl_->tx_->ops.back().value = std::move(value);
  return impl_->apply_local(*o);
}

Result<ObjId> Document::set_object(const ObjId& obj, std::size_t index, ObjType type) {
  Object* o = QUERN_TRY(element_op(*impl_, obj, index, OpKind::ListSetObject));
  impl_->tx_->ops.back().obj_type = type;
  QUERN_TRY(impl_->apply_local(*o));
  return impl_->to_obj_id(impl_->last_op_id());
}

Result<void> Document::delete_at(const ObjId& obj, std::size_t index) {
  Object* o = QUERN_TRY(element_op(*impl_, obj, index, OpKind::ListDelete));
  return impl_->apply_local(*o);
}

Result<void> Document::splice(const ObjId& obj, std::size_t pos, std::size_t del, std::span<const ScalarValue> values) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::List));
  (void)id;
  QUERN_TRY(check_index(pos, o->seq->visible(), "position"));
  if (del > o->seq->visible() - pos) return fail("the deletion runs past the end of the list");
  for (std::size_t i = 0; i < del; ++i) QUERN_TRY(delete_at(obj, pos));
  for (std::size_t i = 0; i < values.size(); ++i) QUERN_TRY(insert(obj, pos + i, values[i]));
  return {};
}

Result<void> Document::splice_text(const ObjId& obj, std::size_t pos, std::size_t del, std::string_view text) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Text));
  const std::uint64_t len = o->seq->visible();
  QUERN_TRY(check_index(pos, len, "position"));
  if (del > len - pos) return fail("the deletion runs past the end of the text");
  DocumentImpl& d = *impl_;
  if (del > 0) {
    o->seq->delete_visible(pos, del, [&](OpId first, std::uint64_t n) {
      d.next_id(n);
      auto& ops = d.tx_->ops;
      if (!ops.empty()) {
        Op& last = ops.back();
        if (last.kind == OpKind::TextDelete && last.obj == id && last.elem.actor == first.actor) {
          if (last.elem.counter + last.len == first.counter) {
            last.len += n;
            d.tx_->width += n;
            return;
          }
          if (first.counter + n == last.elem.counter) {
            last.elem = first;
            last.len += n;
            d.tx_->width += n;
            return;
          }
        }
      }
      Op op;
      op.kind = OpKind::TextDelete;
      op.obj = id;
      op.elem = first;
      op.len = n;
      d.record(std::move(op));
    });
  }
  if (text.empty()) return {};
  std::u32string chars = unicode::decode(text);
  const auto n = static_cast<std::uint32_t>(chars.size());
  const OpId first = d.next_id(n);
  OpId origin_left, origin_right;
  o->seq->insert_local(pos, first, reinterpret_cast<const std::uint32_t*>(chars.data()), n, origin_left, origin_right);
  auto& ops = d.tx_->ops;
  if (!ops.empty()) {
    Op& last = ops.back();
    if (last.kind == OpKind::TextInsert && last.obj == id && last.origin_right == origin_right &&
        d.last_op_id().plus(last.text.size() - 1) == origin_left &&
        d.last_op_id().counter + last.text.size() == first.counter) {
      last.text += chars;
      d.tx_->width += n;
      return {};
    }
  }
  Op op;
  op.kind = OpKind::TextInsert;
  op.obj = id;
  op.elem = origin_left;
  op.origin_right = origin_right;
  op.text = std::move(chars);
  d.record(std::move(op));
  return {};
}

Result<void> Document::increment(const ObjId& obj, std::string_view key, std::int64_t by) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Map));
  const Register* reg = o->map.find(key);
  if (!reg || reg->empty() || !reg->back().value.as_counter() || reg->back().is_obj)
    return fail("the value under \"" + std::string(key) + "\" is not a counter");
  Op& op = map_op(*impl_, OpKind::MapIncrement, id, key, nullptr);
  op.pred.push_back(reg->back().id);
  op.by = by;
  return impl_->apply_local(*o);
}

Result<void> Document::increment(const ObjId& obj, std::size_t index, std::int64_t by) {
  {
    auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::List));
    (void)id;
    if (index < o->seq->visible()) {
      const Register& reg = o->elems[o->seq->content_at(o->seq->at_visible(index))];
      if (reg.back().is_obj || !reg.back().value.as_counter())
        return fail("the element at " + std::to_string(index) + " is not a counter");
    }
  }
  Object* o = QUERN_TRY(element_op(*impl_, obj, index, OpKind::ListIncrement));
  Op& op = impl_->tx_->ops.back();
  op.pred = {o->elems[o->seq->content_at(o->seq->at_visible(index))].back().id};
  op.by = by;
  return impl_->apply_local(*o);
}

Result<void> Document::mark(const ObjId& obj, std::size_t start, std::size_t end, std::string_view name,
                            ScalarValue value, ExpandMark expand) {
  auto [id, o] = QUERN_TRY(impl_->object_of(obj, ObjType::Text));
  const std::uint64_t len = o->seq->visible();
  if (start > end || end > len)
    return fail("the mark range " + std::to_string(start) + ".." + std::to_string(end) + " is outside the text (" +
                std::to_string(len) + ")");
  if (!value.is_null() && !valid_mark_value(value)) return fail("a mark value is a boolean, an integer or a string");
  if (start == end) return {};
  Op& op = impl_->new_op(OpKind::Mark, id);
  op.key.assign(name);
  op.value = std::move(value);
  const bool before = expand == ExpandMark::Before || expand == ExpandMark::Both;
  const bool after = expand == ExpandMark::After || expand == ExpandMark::Both;
  if (before)
    op.start = start == 0 ? Anchor{Anchor::Kind::Start, {}}
                          : Anchor{Anchor::Kind::After, o->seq->id_at(o->seq->at_visible(start - 1))};
  else
    op.start = Anchor{Anchor::Kind::Before, o->seq->id_at(o->seq->at_visible(start))};
  if (after)
    op.end = end == len ? Anchor{Anchor::Kind::End, {}}
                        : Anchor{Anchor::Kind::Before, o->seq->id_at(o->seq->at_visible(end))};
  else
    op.end = Anchor{Anchor::Kind::After, o->seq->id_at(o->seq->at_visible(end - 1))};
  return impl_->apply_local(*o);
}

Result<void> Document::unmark(const ObjId& obj, std::size_t start, std::size_t end, std::string_view name,
                              ExpandMark expand) {
  return mark(obj, start, end, name, Null{}, expand);
}

// ---- transactions

std::optional<ChangeHash> Document::commit(std::optional<std::string> message, std::optional<std::int64_t> time) {
  return impl_->commit(std::move(message), time.value_or(0));
}

std::size_t Document::rollback() { return impl_->rollback(); }

std::size_t Document::pending_ops() const { return impl_->tx_ ? impl_->tx_->width : 0; }

// ---- history and sync

std::vector<ChangeHash> Document::heads() const { return {impl_->heads_.begin(), impl_->heads_.end()}; }

std::vector<Change> Document::get_changes() const {
  std::vector<Change> out;
  out.reserve(impl_->history_.size());
  for (std::size_t i = 0; i < impl_->history_.size(); ++i) out.push_back(impl_->public_change(i));
  return out;
}

std::optional<Change> Document::get_change_by_hash(const ChangeHash& hash) const {
  auto i = impl_->history_.find(hash);
  if (!i) return std::nullopt;
  return impl_->public_change(*i);
}

std::vector<ChangeHash> Document::get_missing_deps(std::span<const ChangeHash> heads) const {
  std::set<ChangeHash> missing;
  const auto known = [&](const ChangeHash& h) { return impl_->history_.contains(h) || impl_->queue_.contains(h); };
  for (const auto& [h, p] : impl_->queue_)
    for (const ChangeHash& d : p.change.deps)
      if (!known(d)) missing.insert(d);
  for (const ChangeHash& h : heads)
    if (!known(h)) missing.insert(h);
  return {missing.begin(), missing.end()};
}

Bytes Document::save() {
  impl_->commit_open();
  return impl_->save_document();
}

Result<Document> Document::load(ByteView bytes) {
  auto impl = std::make_unique<DocumentImpl>(ActorId::random());
  QUERN_TRY_CTX(impl->receive(bytes), "load a document");
  impl->incremental_mark_ = impl->history_.size();
  return Document(std::move(impl));
}

Bytes Document::save_incremental() {
  impl_->commit_open();
  if (impl_->incremental_mark_ >= impl_->history_.size()) return {};
  Bytes out = impl_->save_changes(impl_->incremental_mark_);
  impl_->incremental_mark_ = impl_->history_.size();
  return out;
}

void Document::advance_incremental_mark() {
  impl_->commit_open();
  impl_->incremental_mark_ = impl_->history_.size();
}

Result<std::size_t> Document::load_incremental(ByteView bytes) {
  impl_->commit_open();
  if (bytes.empty()) return 0;
  auto r = impl_->receive(bytes);
  if (!r) return fail(std::move(r).error().with_context("load changes"));
  return r;
}

Result<std::size_t> Document::merge(Document& other) {
  impl_->commit_open();
  other.impl_->commit_open();
  DocumentImpl& d = *impl_;
  const DocumentImpl& o = *other.impl_;
  const std::size_t before = d.history_.size();
  const std::size_t actors_before = d.actors_.size();
  auto saved_queue = d.queue_;
  auto saved_waiting = d.waiting_;
  std::size_t applied = 0;
  for (std::size_t i = 0; i < o.history_.size(); ++i) {
    const ChangeHash& h = o.history_.hash(i);
    if (d.history_.contains(h) || d.queue_.contains(h)) continue;
    auto r = d.offer_raw(o.history_.raw(i));
    if (!r) {
      d.queue_ = std::move(saved_queue);
      d.waiting_ = std::move(saved_waiting);
      d.rebuild(before);
      d.truncate_actors(actors_before);
      return fail(std::move(r).error().with_context("merge a document"));
    }
    applied += *r;
  }
  return applied;
}

}  // namespace quern::crdt
