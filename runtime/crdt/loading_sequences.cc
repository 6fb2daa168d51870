/*
 * Builds a document's sequences during a load by placing each insert directly between its left and
 * right origins, which must already be neighbours, or `insert` refuses it. Elements live in
 * pieces, which are runs of consecutive ids of one actor kept in a linked list per sequence, with
 * their values held by offset in the sequence's content array. A per-actor page table maps each id
 * to its piece, and `fits` caps its growth. `build` turns a sequence's pieces into the runs a
 * Sequence takes.
 */
#include "runtime/crdt/loading_sequences.h"

#include <algorithm>

namespace quern::crdt::detail {

namespace {
// Runs merge only while their length stays below this, as in a Sequence.
constexpr std::uint64_t kMaxRun = std::uint64_t{1} << 31;
}  // namespace

std::uint32_t LoadingSequences::add() {
  seqs_.emplace_back();
  return static_cast<std::uint32_t>(seqs_.size() - 1);
}

// Null when `actor` has no such page; the last page found is cached, so repeated lookups on one
// page skip the directory.
std::uint32_t* LoadingSequences::page(std::uint64_t page, std::uint32_t actor) const {
  if (page == last_page_ && actor == last_actor_) return last_entries_;
  if (actor >= directories_.size()) return nullptr;
  const Directory& d = directories_[actor];
  if (page < d.first || page - d.first >= d.dir.size()) return nullptr;
  const std::uint32_t index = d.dir[page - d.first];
  if (index == 0) return nullptr;
  last_page_ = page;
  last_actor_ = actor;
  last_entries_ = entries(index - 1);
  return last_entries_;
}

// Makes a missing page: the actor's directory grows at either end with zero (no page) slots, and
// the page takes the next slot of the block storage; `table_entries_` counts both for `fits`.
std::uint32_t* LoadingSequences::add_page(std::uint64_t page, std::uint32_t actor) {
  if (std::uint32_t* p = this->page(page, actor)) return p;
  if (actor >= directories_.size()) directories_.resize(std::size_t{actor} + 1);
  Directory& d = directories_[actor];
  if (d.dir.empty()) d.first = page;
  if (page < d.first) {
    // An actor's new ids only grow; an earlier page is made for completeness.
    const auto shift = static_cast<std::size_t>(d.first - page);
    d.dir.insert(d.dir.begin(), shift, 0);
    d.first = page;
    table_entries_ += shift;
  }
  const auto at = static_cast<std::size_t>(page - d.first);
  if (at >= d.dir.size()) {
    table_entries_ += at + 1 - d.dir.size();
    d.dir.resize(at + 1, 0);
  }
  if ((pages_ >> kBlockBits) == blocks_.size())
    blocks_.push_back(std::make_unique<std::uint32_t[]>(kPage << kBlockBits));  // zeroed: no piece
  const std::uint32_t index = pages_++;
  table_entries_ += kPage;
  d.dir[at] = index + 1;
  last_page_ = page;
  last_actor_ = actor;
  last_entries_ = entries(index);
  return last_entries_;
}

// Bounds the entries that labelling n ids could add, taking each touched page as new and
// stretching the directory to reach them. Both that growth and the new total must stay within
// eight per element held plus 2^20, so sparse counters cannot fill the table with empty slots.
bool LoadingSequences::fits(OpId first, std::uint64_t n) const {
  const std::uint64_t lo = first.counter >> kPageBits, hi = (first.counter + n - 1) >> kPageBits;
  std::uint64_t more = (hi - lo + 1) * kPage;  // at most: every page is new
  if (first.actor < directories_.size() && !directories_[first.actor].dir.empty()) {
    const Directory& d = directories_[first.actor];
    if (lo < d.first) more += d.first - lo;
    if (hi >= d.first && hi - d.first >= d.dir.size()) more += hi - d.first + 1 - d.dir.size();
  } else {
    more += hi - lo + 1;
  }
  const std::uint64_t budget = 8 * (std::uint64_t{elements_} + n) + (std::uint64_t{1} << 20);
  return more <= budget && table_entries_ + more <= budget;
}

// kNone when `id` is unlabelled or its piece belongs to another sequence.
std::uint32_t LoadingSequences::piece_of(std::uint32_t seq, OpId id) const {
  const std::uint32_t* p = page(id.counter >> kPageBits, id.actor);
  if (!p) return kNone;
  const std::uint32_t entry = p[id.counter & (kPage - 1)];
  if (entry == 0 || pieces_[entry - 1].seq != seq) return kNone;
  return entry - 1;
}

// Points each of the n ids at piece `p` (stored as p+1), filling page by page.
void LoadingSequences::label(OpId first, std::uint64_t n, std::uint32_t p) {
  std::uint64_t c = first.counter;
  const std::uint64_t end = c + n;
  while (c < end) {
    std::uint32_t* entries = add_page(c >> kPageBits, first.actor);
    const std::uint64_t stop = std::min(end, ((c >> kPageBits) + 1) << kPageBits);
    std::fill(entries + (c & (kPage - 1)), entries + (c & (kPage - 1)) + (stop - c), p + 1);
    c = stop;
  }
}

std::uint32_t LoadingSequences::add_piece(OpId id, OpId origin_left, OpId origin_right, std::uint32_t len,
                                          std::uint32_t content, std::uint32_t seq, bool deleted) {
  const auto p = static_cast<std::uint32_t>(pieces_.size());
  // Written in place, field by field, rather than put together on the stack and copied.
  Piece& x = pieces_.emplace_back();
  x.id = id;
  x.origin_left = origin_left;
  x.origin_right = origin_right;
  x.len = len;
  x.content = content;
  x.seq = seq;
  x.deleted = deleted;
  links_.emplace_back();
  return p;
}

// Inserts at the head when `after` is kNone; the count lets `build` reserve its runs.
void LoadingSequences::link_after(std::uint32_t after, std::uint32_t p) {
  Seq& s = seqs_[pieces_[p].seq];
  Links& x = links_[p];
  x.prev = after;
  x.next = after == kNone ? s.head : links_[after].next;
  if (after == kNone)
    s.head = p;
  else
    links_[after].next = p;
  if (x.next != kNone) links_[x.next].prev = p;
  ++s.pieces;
}

// Returns the piece holding the first `k` elements, for 0 < k < length. Within a run each
// element's left origin is its predecessor, hence the right part's origin is id+k-1. Only the
// smaller part is relabelled: a piece of 10 split at 3 moves its 3 left ids to a new piece before
// `p`, while a split at 8 leaves 8 in `p` and gives the new piece 2.
std::uint32_t LoadingSequences::split(std::uint32_t p, std::uint32_t k) {
  // Copied out first: adding a piece may move them.
  const Piece x = pieces_[p];
  const OpId right_id = x.id.plus(k), right_origin = x.id.plus(k - 1);
  const std::uint32_t right_len = x.len - k;
  if (k <= right_len) {
    // The left part moves: `p` keeps the right part and its place, `q` goes before it.
    Piece& y = pieces_[p];
    y.id = right_id;
    y.origin_left = right_origin;
    y.len = right_len;
    y.content = x.content + k;
    const std::uint32_t q = add_piece(x.id, x.origin_left, x.origin_right, k, x.content, x.seq, x.deleted);
    link_after(links_[p].prev, q);
    label(x.id, k, q);
    return q;
  }
  pieces_[p].len = k;
  const std::uint32_t q = add_piece(right_id, right_origin, x.origin_right, right_len, x.content + k, x.seq, x.deleted);
  link_after(p, q);
  label(right_id, right_len, q);
  return p;
}

// A null origin stands for an end of the sequence. All checks run before anything changes, so
// false leaves the sequences untouched; false from `fits` also sets `over_budget_`.
bool LoadingSequences::insert(std::uint32_t seq, OpId id, OpId left, OpId right, const std::uint32_t* content,
                              std::uint32_t n) {
  if (n == 0) return true;
  std::uint32_t after = kNone;  // the piece the new elements follow; kNone: the start
  std::uint32_t split_at = 0;   // where `after` must be split first, when left is inside it
  if (!left.is_null()) {
    after = piece_of(seq, left);
    if (after == kNone) return false;
    const Piece& a = pieces_[after];
    // k counts `a`'s elements through `left`: in a piece of ids 5..14, left 7 gives k 3, so right
    // must be 8 and the piece splits after 7.
    const auto k = static_cast<std::uint32_t>(left.counter - a.id.counter) + 1;
    if (k < a.len) {
      if (right != a.id.plus(k)) return false;
      split_at = k;
    } else if (const std::uint32_t next = links_[after].next;
               next == kNone ? !right.is_null() : pieces_[next].id != right) {
      return false;
    }
  } else {
    const std::uint32_t head = seqs_[seq].head;
    if (head == kNone ? !right.is_null() : pieces_[head].id != right) return false;
  }
  if (!fits(id, n)) {
    over_budget_ = true;
    return false;
  }
  if (split_at > 0) after = split(after, split_at);

  Seq& s = seqs_[seq];
  // The content reserve hint serves only the first sequence to receive values, then is cleared.
  if (first_content_ > 0 && s.content.empty()) {
    s.content.reserve(std::max<std::size_t>(first_content_, n));
    first_content_ = 0;
  }
  // Values are appended whatever their place in order; pieces find them by offset.
  const auto at = static_cast<std::uint32_t>(s.content.size());
  s.content.insert(s.content.end(), content, content + n);
  elements_ += n;
  // New elements that continue the run before them join it, as a Sequence places them.
  if (after != kNone) {
    // Here `left` is the last element of `after`, so the run's left-origin rule holds for the new
    // elements.
    Piece& a = pieces_[after];
    if (!a.deleted && a.id.actor == id.actor && a.id.counter + a.len == id.counter && a.origin_right == right &&
        a.content + a.len == at && std::uint64_t{a.len} + n < kMaxRun) {
      a.len += n;
      label(id, n, after);
      return true;
    }
  }
  const std::uint32_t p = add_piece(id, left, right, n, at, seq, false);
  link_after(after, p);
  label(id, n, p);
  return true;
}

// Works piece by piece: a piece that already carries the flag is passed unsplit; otherwise it is
// cut down to the affected ids. For piece 5..14 with id 8 and n 3, the first split leaves 8..14,
// the second 8..10, whose flag is then set.
bool LoadingSequences::set_deleted(std::uint32_t seq, OpId id, std::uint64_t n, bool deleted) {
  while (n > 0) {
    std::uint32_t p = piece_of(seq, id);
    if (p == kNone) return false;
    const auto off = static_cast<std::uint32_t>(id.counter - pieces_[p].id.counter);
    const std::uint64_t k = std::min<std::uint64_t>(pieces_[p].len - off, n);
    if (pieces_[p].deleted != deleted) {
      // `split` returns the left part, whose successor is the piece that starts at `id`.
      if (off > 0) p = links_[split(p, off)].next;
      if (k < pieces_[p].len) p = split(p, static_cast<std::uint32_t>(k));
      pieces_[p].deleted = deleted;
    }
    id.counter += k;
    n -= k;
  }
  return true;
}

std::optional<std::uint32_t> LoadingSequences::content_of(std::uint32_t seq, OpId id) const {
  const std::uint32_t p = piece_of(seq, id);
  if (p == kNone) return std::nullopt;
  const Piece& x = pieces_[p];
  return seqs_[seq].content[x.content + (id.counter - x.id.counter)];
}

// Merges neighbouring pieces that continue one run (same flag, actor and right origin, consecutive
// ids and content, left origin the previous element), which undoes splits. Then hands the runs and
// content to `out` and resets the sequence's loading state.
void LoadingSequences::build(std::uint32_t seq, Sequence& out) {
  Seq& s = seqs_[seq];
  std::vector<Run> runs;
  runs.reserve(s.pieces);
  for (std::uint32_t p = s.head; p != kNone; p = links_[p].next) {
    const Piece& x = pieces_[p];
    if (!runs.empty()) {
      Run& r = runs.back();
      if (r.deleted == x.deleted && r.id.actor == x.id.actor && r.id.counter + r.len == x.id.counter &&
          x.origin_left == r.id.plus(r.len - 1) && x.origin_right == r.origin_right && r.content + r.len == x.content &&
          std::uint64_t{r.len} + x.len < kMaxRun) {
        r.len += x.len;
        continue;
      }
    }
    runs.push_back(Run{x.id, x.origin_left, x.origin_right, x.len, x.content, x.deleted});
  }
  // The sequence keeps this array: not much larger than what it holds.
  if (runs.size() < runs.capacity() / 2) runs.shrink_to_fit();
  if (s.content.size() < s.content.capacity() / 2) s.content.shrink_to_fit();
  out.assign(std::move(runs), std::move(s.content));
  s = Seq{};
}

}  // namespace quern::crdt::detail
