/*
 * Keeps the elements of a list or text as runs of consecutive ids in the leaves of a counted tree,
 * each internal node mirroring the total and visible counts of its children, so a visible position
 * is found by descending (`at_visible`) and a rank by climbing (`rank`). An ordered index from
 * each run's first id to its leaf finds an element by id once the tree has internal nodes; while
 * the root is a leaf, `find` scans that leaf, and after `assign` the index is built on the first
 * `find` that needs it. Inserts go through `place`, which extends the run on the left when it can
 * and otherwise splits a run and inserts a new one, with `ensure_room` growing or splitting leaves
 * and `insert_child` splitting internal nodes up to a new root. `integrate` places a remote insert
 * among concurrent ones between the same origins; `set_deleted` and `delete_visible` cut a range
 * out of its run and flip its flag, moving only visible counts. `hint_` keeps the last run found
 * or inserted, tried first by `find`.
 */
#include "runtime/crdt/sequence.h"

#include <algorithm>
#include <cassert>

namespace quern::crdt::detail {

// A new sequence is one leaf without storage that is root, first and last leaf at once; the first
// insert grows it through `ensure_room`.
Sequence::Sequence() {
  Leaf* l = new_leaf(0);
  root_ = l;
  first_leaf_ = last_leaf_ = l;
}

Sequence::~Sequence() = default;

std::uint64_t Sequence::visible() const { return root_->visible; }
std::uint64_t Sequence::total() const { return root_->total; }

// Nodes are owned by `leaves_` and `internals_`, so their pointers stay valid while the tree
// changes shape; a cap of 0 leaves `runs` unset until `grow`.
Sequence::Leaf* Sequence::new_leaf(std::uint32_t cap) {
  Leaf* l = leaves_.emplace_back(std::make_unique<Leaf>()).get();
  if (cap > 0) grow(l, cap);
  return l;
}

// Copies the leaf's `n` runs into storage of its own; after `assign` this is also how a leaf
// leaves its slice of `assigned_`.
void Sequence::grow(Leaf* l, std::uint32_t cap) {
  auto store = std::make_unique<Run[]>(cap);
  std::copy(l->runs, l->runs + l->n, store.get());
  l->store = std::move(store);
  l->runs = l->store.get();
  l->cap = cap;
}

Sequence::Internal* Sequence::new_internal() {
  Internal* n = internals_.emplace_back(std::make_unique<Internal>()).get();
  n->leaf = false;
  return n;
}

// Adds the deltas to `node`, to every ancestor and to each ancestor's mirror of the child on the
// path: a run of 3 visible elements inserted in a leaf adds (3, 3) at every level.
void Sequence::add_counts(Node* node, std::int64_t total, std::int64_t visible) {
  node->total += total;
  node->visible += visible;
  for (Internal* p = node->parent; p; node = p, p = p->parent) {
    const std::uint32_t i = child_index(p, node);
    p->child_total[i] += total;
    p->child_visible[i] += visible;
    p->total += total;
    p->visible += visible;
  }
}

// A linear scan over at most `kFan` children; `child` must be one of them.
std::uint32_t Sequence::child_index(const Internal* parent, const Node* child) {
  for (std::uint32_t i = 0; i < parent->n; ++i)
    if (parent->child[i] == child) return i;
  assert(false);
  return 0;
}

// A node's counts from the mirrored counts of its children: no child is read.
void Sequence::recount(Internal* node) {
  node->total = node->visible = 0;
  for (std::uint32_t i = 0; i < node->n; ++i) {
    node->total += node->child_total[i];
    node->visible += node->child_visible[i];
  }
}

// Moves the upper half of a full leaf to a new leaf with `kLeafCap` room, linked after it: of 9
// runs, `l` keeps 4 and `r` gets 5.
Sequence::Leaf* Sequence::split_leaf(Leaf* l) {
  Leaf* r = new_leaf(kLeafCap);
  const std::uint32_t half = l->n / 2;
  // The first split starts the index: every run of the one leaf gets its entry.
  if (root_ == l && !index_pending_)
    for (std::uint32_t i = 0; i < half; ++i) index_[l->runs[i].id] = l;
  for (std::uint32_t i = half; i < l->n; ++i) {
    r->runs[i - half] = l->runs[i];
    const Run& run = l->runs[i];
    r->total += run.len;
    if (!run.deleted) r->visible += run.len;
    if (!index_pending_) index_[run.id] = r;
  }
  r->n = l->n - half;
  l->n = half;
  l->total -= r->total;
  l->visible -= r->visible;
  r->next = l->next;
  l->next = r;
  if (last_leaf_ == l) last_leaf_ = r;
  // `l` was the root: it gets a parent holding only it, whose counts are `l`'s counts before the
  // split.
  if (!l->parent) {
    Internal* root = new_internal();
    root->child[0] = l;
    root->n = 1;
    l->parent = root;
    root->total = l->total + r->total;
    root->visible = l->visible + r->visible;
    root_ = root;
  }
  // The ancestors' counts are unchanged (l and r hold what l held); only l's mirror in its
  // parent shrinks, and r's is added beside it.
  Internal* parent = l->parent;
  const std::uint32_t at = child_index(parent, l);
  parent->child_total[at] = l->total;
  parent->child_visible[at] = l->visible;
  insert_child(parent, at + 1, r);
  return r;
}

// Places `child` at `at` among `parent`'s children, with its mirrored counts. The counts of
// `child` are already part of `parent` and its ancestors (it was split off a sibling), so no
// ancestor's own counts change; a full parent splits in turn.
void Sequence::insert_child(Internal* parent, std::uint32_t at, Node* child) {
  // Shifts the children from `i` on one place right in all three parallel arrays, then records `c`
  // with its counts and parent.
  const auto place = [](Internal* node, std::uint32_t i, Node* c) {
    std::copy_backward(node->child + i, node->child + node->n, node->child + node->n + 1);
    std::copy_backward(node->child_total + i, node->child_total + node->n, node->child_total + node->n + 1);
    std::copy_backward(node->child_visible + i, node->child_visible + node->n, node->child_visible + node->n + 1);
    node->child[i] = c;
    node->child_total[i] = c->total;
    node->child_visible[i] = c->visible;
    node->n++;
    c->parent = node;
  };
  if (parent->n < kFan) {
    place(parent, at, child);
    return;
  }
  // A full parent gives its upper half of children to a new sibling `q`: with 8 children, `q`
  // takes 4 to 7, and a child placed at 6 goes to `q` at 2.
  Internal* q = new_internal();
  const std::uint32_t half = parent->n / 2;
  for (std::uint32_t i = half; i < parent->n; ++i) {
    q->child[i - half] = parent->child[i];
    q->child_total[i - half] = parent->child_total[i];
    q->child_visible[i - half] = parent->child_visible[i];
    parent->child[i]->parent = q;
  }
  q->n = parent->n - half;
  parent->n = half;
  // Saved before the halves are recounted, since a new root above them must hold the combined
  // counts, which already include `child`.
  const std::uint64_t total = parent->total, visible = parent->visible;
  // `child` is inside `parent`'s old counts: place it in the half it belongs to, then count both.
  if (at > half) {
    place(q, at - half, child);
  } else {
    place(parent, at, child);
  }
  recount(parent);
  recount(q);
  Internal* up = parent->parent;
  if (!up) {
    up = new_internal();
    up->child[0] = parent;
    up->n = 1;
    parent->parent = up;
    up->total = total;
    up->visible = visible;
    root_ = up;
  }
  // Refreshes `parent`'s mirror in `up` and adds `q` beside it, which may split `up` and so on to
  // a new root.
  const std::uint32_t i = child_index(up, parent);
  up->child_total[i] = parent->total;
  up->child_visible[i] = parent->visible;
  insert_child(up, i + 1, q);
}

// Makes room for one more run in `l`, growing its storage by doubling (0 to 2, then 2, 4, and so
// on up to `kLeafCap`) or splitting a full leaf. With `is_run`, `i` names an existing run that
// follows into `r` when it moved; otherwise `i` is an insert position, and position `l->n` after
// the split stays as an append to `l`.
void Sequence::ensure_room(Leaf*& l, std::uint32_t& i, bool is_run) {
  if (l->n < l->cap) return;
  if (l->cap < kLeafCap) {
    grow(l, std::min(kLeafCap, std::max<std::uint32_t>(2, l->cap * 2)));
    return;
  }
  Leaf* r = split_leaf(l);
  if (is_run ? i >= l->n : i > l->n) {
    i -= l->n;
    l = r;
  }
}

// Splits the run at `c.off` (which must be above 0) into two, adding no elements and changing no
// counts: a run of 5 from (10, a) cut at 2 leaves (10, a) with length 2, and (12, a) with length
// 3, contents 2 further on, and origin_left (11, a), the element before it. The cursor ends on the
// right part at offset 0, in whichever leaf `ensure_room` left it.
void Sequence::split_run(Cursor& c) {
  ensure_room(c.leaf, c.idx, true);
  Leaf* l = c.leaf;
  Run& left = l->runs[c.idx];
  Run right = left;
  right.id = left.id.plus(c.off);
  right.origin_left = left.id.plus(c.off - 1);
  right.len = left.len - c.off;
  right.content = left.content + c.off;
  left.len = c.off;
  std::copy_backward(l->runs + c.idx + 1, l->runs + l->n, l->runs + l->n + 1);
  l->runs[c.idx + 1] = right;
  l->n++;
  // No index entry: the right part is found through the left part's, in the same leaf.
  c.idx++;
  c.off = 0;
}

// `ensure_room` may move `at` into a newly split leaf, which is why `l` and `at` are taken by
// value and then updated.
void Sequence::insert_run(Leaf* l, std::uint32_t at, const Run& r) {
  ensure_room(l, at, false);
  std::copy_backward(l->runs + at, l->runs + l->n, l->runs + l->n + 1);
  l->runs[at] = r;
  l->n++;
  if (!root_->leaf && !index_pending_) index_[r.id] = l;
  add_counts(l, r.len, r.deleted ? 0 : r.len);
  hint_ = {l, at, 0};
}

// Precondition: `i < visible()`. Each level skips children whose visible count is at most `i`, the
// last child being taken without a test; children with visible counts 5 and 3 take `i` = 6 to the
// second child as 1, and in the leaf deleted runs are skipped.
Sequence::Cursor Sequence::at_visible(std::uint64_t i) const {
  const Node* node = root_;
  while (!node->leaf) {
    const Internal* in = static_cast<const Internal*>(node);
    std::uint32_t k = 0;
    for (; k + 1 < in->n; ++k) {
      if (i < in->child_visible[k]) break;
      i -= in->child_visible[k];
    }
    node = in->child[k];
  }
  Leaf* l = const_cast<Leaf*>(static_cast<const Leaf*>(node));
  for (std::uint32_t k = 0; k < l->n; ++k) {
    const Run& r = l->runs[k];
    if (r.deleted) continue;
    if (i < r.len) return {l, k, static_cast<std::uint32_t>(i)};
    i -= r.len;
  }
  assert(false);
  return {l, 0, 0};
}

// Returns the run holding `id` and the offset within it; the hint keeps that run at offset 0.
std::optional<Sequence::Cursor> Sequence::find(OpId id) const {
  // Edits mostly continue where the previous one was: try the run found last time first.
  if (hint_.leaf && hint_.idx < hint_.leaf->n) {
    const Run& r = hint_.leaf->runs[hint_.idx];
    if (r.id.actor == id.actor && id.counter >= r.id.counter && id.counter - r.id.counter < r.len)
      return Cursor{hint_.leaf, hint_.idx, static_cast<std::uint32_t>(id.counter - r.id.counter)};
  }
  Leaf* l = nullptr;
  if (root_->leaf) {
    l = static_cast<Leaf*>(root_);
  } else {
    if (index_pending_) build_index();
    // The last entry not above `id` in actor-major order is the start of the run holding it or of
    // one before it in the same leaf, so the leaf is scanned; an entry of another actor means no
    // run of this actor starts at or below `id`.
    auto it = index_.upper_bound(id);
    if (it == index_.begin()) return std::nullopt;
    --it;
    if (it->first.actor != id.actor) return std::nullopt;
    l = it->second;
  }
  for (std::uint32_t k = 0; k < l->n; ++k) {
    const Run& r = l->runs[k];
    if (r.id.actor == id.actor && id.counter >= r.id.counter && id.counter - r.id.counter < r.len) {
      hint_ = Cursor{l, k, 0};
      return Cursor{l, k, static_cast<std::uint32_t>(id.counter - r.id.counter)};
    }
  }
  return std::nullopt;
}

const Run& Sequence::run(const Cursor& c) const { return c.leaf->runs[c.idx]; }

// Counts the elements before the cursor: its offset, the runs before it in its leaf, then at each
// ancestor the mirrored counts of the siblings to the left. The offset counts as visible only when
// its run is not deleted.
std::pair<std::uint64_t, std::uint64_t> Sequence::rank(const Cursor& c) const {
  std::uint64_t total = c.off, visible = c.leaf->runs[c.idx].deleted ? 0 : c.off;
  for (std::uint32_t k = 0; k < c.idx; ++k) {
    total += c.leaf->runs[k].len;
    if (!c.leaf->runs[k].deleted) visible += c.leaf->runs[k].len;
  }
  const Node* node = c.leaf;
  while (node->parent) {
    const Internal* p = node->parent;
    for (std::uint32_t k = 0; p->child[k] != node; ++k) {
      total += p->child_total[k];
      visible += p->child_visible[k];
    }
    node = p;
  }
  return {total, visible};
}

// Deleted elements are not skipped; empty leaves are.
std::optional<Sequence::Cursor> Sequence::next_item(const Cursor& c) const {
  Cursor n = c;
  if (n.off + 1 < run(n).len) {
    n.off++;
    return n;
  }
  n.off = 0;
  n.idx++;
  while (n.idx >= n.leaf->n) {
    n.leaf = n.leaf->next;
    n.idx = 0;
    if (!n.leaf) return std::nullopt;
  }
  return n;
}

std::optional<Sequence::Cursor> Sequence::first_item() const {
  for (Leaf* l = first_leaf_; l; l = l->next)
    if (l->n > 0) return Cursor{l, 0, 0};
  return std::nullopt;
}

// Moves `k` elements on, deleted ones included; past the end it stops with `idx` equal to the last
// leaf's `n`.
void Sequence::advance(Cursor& c, std::uint64_t k) const {
  while (k > 0) {
    const std::uint64_t left = run(c).len - c.off;
    if (k < left) {
      c.off += static_cast<std::uint32_t>(k);
      return;
    }
    k -= left;
    c.off = 0;
    c.idx++;
    while (c.idx >= c.leaf->n && c.leaf->next) {
      c.leaf = c.leaf->next;
      c.idx = 0;
    }
    if (c.idx >= c.leaf->n) return;  // the end
  }
}

// Contents are appended here; a run refers to its elements' contents by the offset returned.
std::uint32_t Sequence::append_content(const std::uint32_t* content, std::uint32_t n) {
  const auto at = static_cast<std::uint32_t>(content_.size());
  content_.insert(content_.end(), content, content + n);
  return at;
}

// `c` is the element the new run must precede (none: the end) and `left` the one it follows.
// Extension needs `left` to be the last element of a visible run of the same actor whose ids,
// contents and origins the new run continues: a run (10, a) of 3 at content 100 takes (13, a) of 2
// with origin_left (12, a) and content 103, becoming 5 long. The sum must also stay below 2^31.
void Sequence::place(std::optional<Cursor> c, const Run& r, std::optional<Cursor> left) {
  // Continue the run on the left when the new elements extend it.
  if (left) {
    Run& lr = left->leaf->runs[left->idx];
    if (left->off + 1 == lr.len && !lr.deleted && lr.id.actor == r.id.actor && lr.id.counter + lr.len == r.id.counter &&
        lr.origin_right == r.origin_right && r.origin_left == lr.id.plus(lr.len - 1) &&
        lr.content + lr.len == r.content && static_cast<std::uint64_t>(lr.len) + r.len < (1u << 31)) {
      lr.len += r.len;
      add_counts(left->leaf, r.len, r.len);
      hint_ = {left->leaf, left->idx, 0};
      return;
    }
  }
  if (!c) {
    insert_run(last_leaf_, last_leaf_->n, r);
    return;
  }
  Cursor at = *c;
  // The point is inside a run: its right part is split off so the new run goes between.
  if (at.off > 0) {
    split_run(at);
    insert_run(at.leaf, at.idx, r);
    return;
  }
  // Prefer the leaf of the left neighbour when the point is the start of the next leaf.
  if (at.idx == 0 && left && left->leaf != at.leaf) {
    insert_run(left->leaf, left->leaf->n, r);
    return;
  }
  insert_run(at.leaf, at.idx, r);
}

// Precondition: `pos <= visible()`. The new run follows the visible element at `pos - 1` and
// precedes the next element even when that is deleted, and the origins it takes are handed back
// for the operation.
void Sequence::insert_local(std::uint64_t pos, OpId id, const std::uint32_t* content, std::uint32_t n,
                            OpId& origin_left, OpId& origin_right) {
  std::optional<Cursor> left, right;
  if (pos == 0) {
    right = first_item();
  } else {
    left = at_visible(pos - 1);
    right = next_item(*left);
  }
  origin_left = left ? id_at(*left) : OpId{};
  origin_right = right ? id_at(*right) : OpId{};
  Run r{id, origin_left, origin_right, n, append_content(content, n), false};
  place(right, r, left);
}

Result<void> Sequence::integrate(OpId id, OpId origin_left, OpId origin_right, const std::uint32_t* content,
                                 std::uint32_t n, const IdLess& less) {
  // The caller guarantees the ids are new (each actor's counters only grow).
  if (n == 0) return {};
  std::optional<Cursor> left, cur;
  if (!origin_left.is_null()) {
    left = find(origin_left);
    if (!left) return fail("an insert follows an unknown element");
    cur = next_item(*left);
  } else {
    cur = first_item();
  }
  // Nothing was inserted between the origins since: no concurrent elements to order against.
  if (cur ? id_at(*cur) == origin_right : origin_right.is_null()) {
    place(cur, Run{id, origin_left, origin_right, n, append_content(content, n), false}, left);
    return {};
  }
  // Positions here are total ranks, deleted elements included: `left_pos` is the slot after
  // `origin_left`, `right_pos` that of `origin_right` or the end.
  const std::uint64_t left_pos = left ? rank(*left).first + 1 : 0;
  std::uint64_t right_pos = total();
  if (!origin_right.is_null()) {
    auto r = find(origin_right);
    if (!r) return fail("an insert precedes an unknown element");
    right_pos = rank(*r).first;
    if (right_pos < left_pos) return fail("an insert's neighbours are out of order");
  }

  std::uint64_t pos = left_pos;
  std::optional<Cursor> scan_start;
  std::uint64_t scan_pos = 0;
  bool scanning = false;
  std::optional<Cursor> prev = left;  // the element before `cur`
  std::optional<Cursor> scan_prev;
  // Walks the elements between the origins. One whose origin_left is before ours ends the walk.
  // One with the same origin_left and origin_right is ordered by `less` against us. One with the
  // same origin_left and an earlier origin_right opens a tentative place before it, closed by a
  // later one with the same origin_left. The rest of a run whose element's origin_left is after
  // ours is passed in one step.
  while (pos < right_pos && cur) {
    const Run& r = run(*cur);
    const OpId other = r.id.plus(cur->off);
    std::uint64_t other_left_pos;
    // Inside a run an element's origin_left is the element before it, which sits at `pos - 1`.
    if (cur->off > 0) {
      other_left_pos = pos;
    } else if (r.origin_left.is_null()) {
      other_left_pos = 0;
    } else {
      auto ol = find(r.origin_left);
      // An origin_left that is not found counts as position 0, which ends the walk unless our own
      // left origin is the start.
      other_left_pos = ol ? rank(*ol).first + 1 : 0;
    }
    if (other_left_pos < left_pos) break;
    std::uint64_t step = 1;
    if (other_left_pos == left_pos) {
      if (r.origin_right == origin_right) {
        if (less(id, other)) break;
        scanning = false;
      } else {
        std::uint64_t other_right_pos = total();
        if (!r.origin_right.is_null()) {
          auto orr = find(r.origin_right);
          if (orr) other_right_pos = rank(*orr).first;
        }
        if (other_right_pos < right_pos) {
          if (!scanning) {
            scanning = true;
            scan_start = cur;
            scan_pos = pos;
            scan_prev = prev;
          }
        } else {
          scanning = false;
        }
      }
    } else {
      step = r.len - cur->off;  // the rest of this run descends from an element after our origin
    }
    // A run step never passes `origin_right`; the cursor moves to the step's last element, which
    // becomes the element before the next one.
    step = std::min(step, right_pos - pos);
    Cursor last = *cur;
    advance(last, step - 1);
    prev = last;
    cur = next_item(last);
    pos += step;
  }
  // A tentative place still open puts the new run where it was opened, before the elements passed
  // since.
  if (scanning) {
    cur = scan_start;
    pos = scan_pos;
    prev = scan_prev;
  }
  (void)pos;
  Run nr{id, origin_left, origin_right, n, append_content(content, n), false};
  place(cur, nr, prev);
  return {};
}

// Precondition: a new, empty sequence. `runs` must be in sequence order with `content` the
// contents they refer to; the tree is built bottom up with no index until one is needed.
void Sequence::assign(std::vector<Run> runs, std::vector<std::uint32_t> content) {
  assert(total() == 0 && leaves_.size() == 1);
  content_ = std::move(content);
  hint_ = {};
  if (runs.empty()) return;
  assigned_ = std::move(runs);
  // Leaves take three quarters of their capacity, spread evenly, so that the edits after a load
  // split few of them. Each starts on its slice of `assigned_`, as full as it is: the first run
  // an edit adds moves it to room of its own (see ensure_room), and no run is copied before.
  const auto groups = [](std::size_t items, std::size_t cap) {
    // For a cap of 64 a node takes at most 48; 100 items then make 3 groups.
    const std::size_t fill = cap - cap / 4;
    return std::max<std::size_t>(1, (items + fill - 1) / fill);
  };
  std::vector<Node*> level;
  const std::size_t nruns = assigned_.size();
  const std::size_t nleaves = groups(nruns, kLeafCap);
  level.reserve(nleaves);
  Leaf* prev = nullptr;
  for (std::size_t g = 0, at = 0; g < nleaves; ++g) {
    // Each group takes what is left divided by the groups left, so 100 runs in 3 leaves split as
    // 33, 33 and 34.
    const auto n = static_cast<std::uint32_t>((nruns - at) / (nleaves - g));
    Leaf* l = g == 0 ? first_leaf_ : new_leaf(0);
    l->store.reset();
    l->runs = assigned_.data() + at;
    l->n = l->cap = n;
    for (std::uint32_t i = 0; i < n; ++i) {
      l->total += l->runs[i].len;
      if (!l->runs[i].deleted) l->visible += l->runs[i].len;
    }
    if (prev) prev->next = l;
    prev = l;
    level.push_back(l);
    at += n;
  }
  last_leaf_ = prev;
  // Internal levels are grouped the same way with `kFan` until one node remains, which becomes the
  // root.
  while (level.size() > 1) {
    const std::size_t nnodes = groups(level.size(), kFan);
    std::vector<Node*> up;
    up.reserve(nnodes);
    for (std::size_t g = 0, at = 0; g < nnodes; ++g) {
      const auto n = static_cast<std::uint32_t>((level.size() - at) / (nnodes - g));
      Internal* node = new_internal();
      for (std::uint32_t i = 0; i < n; ++i) {
        Node* c = level[at + i];
        node->child[i] = c;
        node->child_total[i] = c->total;
        node->child_visible[i] = c->visible;
        c->parent = node;
      }
      node->n = n;
      recount(node);
      up.push_back(node);
      at += n;
    }
    level = std::move(up);
  }
  root_ = level.front();
  index_pending_ = !root_->leaf;
}

// One entry per run, from its first id to its leaf, sorted actor-major so each entry is added at
// the end of the index.
void Sequence::build_index() const {
  std::vector<std::pair<OpId, Leaf*>> entries;
  for (Leaf* l = first_leaf_; l; l = l->next)
    for (std::uint32_t i = 0; i < l->n; ++i) entries.emplace_back(l->runs[i].id, l);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return ActorMajorLess()(a.first, b.first); });
  index_.clear();
  for (const auto& [id, leaf] : entries) index_.emplace_hint(index_.end(), id, leaf);
  index_pending_ = false;
}

// Cuts the run so that it covers exactly `k` elements from `c.off`, then flips the flag, changing
// visible counts only. The tail is cut first, since the split may move runs to a new leaf and
// `after` tracks where `c`'s run ends up. A run of 10 with `c.off` 3 and `k` 4 becomes 3, 4 and 3
// elements, and deleting the middle takes 4 from the visible counts.
void Sequence::isolate_and_set(Cursor c, std::uint32_t k, bool deleted) {
  if (c.off + k < run(c).len) {
    Cursor after = c;
    after.off += k;
    split_run(after);  // the left part stays just before the right part, in the same leaf
    c = {after.leaf, after.idx - 1, c.off};
  }
  if (c.off > 0) split_run(c);
  Run& r = c.leaf->runs[c.idx];
  r.deleted = deleted;
  add_counts(c.leaf, 0, deleted ? -static_cast<std::int64_t>(r.len) : static_cast<std::int64_t>(r.len));
}

// Goes run by run through the range; runs already in the wanted state are left whole. An unknown
// id fails with the runs before it already changed.
Result<void> Sequence::set_deleted(OpId id, std::uint64_t n, bool deleted) {
  while (n > 0) {
    auto c = find(id);
    if (!c) return fail("a deletion names an unknown element");
    const Run& r = run(*c);
    const std::uint64_t k = std::min<std::uint64_t>(r.len - c->off, n);
    if (r.deleted != deleted) isolate_and_set(*c, static_cast<std::uint32_t>(k), deleted);
    id.counter += k;
    n -= k;
  }
  return {};
}

// Precondition: `pos + n <= visible()`. Each deleted range leaves the next visible element at the
// same `pos`, so `pos` never moves; `emit` gets each range's first id and length before it is
// marked.
void Sequence::delete_visible(std::uint64_t pos, std::uint64_t n,
                              const std::function<void(OpId, std::uint64_t)>& emit) {
  while (n > 0) {
    Cursor c = at_visible(pos);
    const Run& r = run(c);
    const std::uint64_t k = std::min<std::uint64_t>(r.len - c.off, n);
    emit(r.id.plus(c.off), k);
    isolate_and_set(c, static_cast<std::uint32_t>(k), true);
    n -= k;
  }
}

}  // namespace quern::crdt::detail
