// The list and text objects of a document whose history is being replayed from nothing (a load,
// or a rebuild), kept in a form that is cheap to replay into and turned into Sequences at the
// end. Internal to runtime/crdt; owned by one document while it replays, used by its thread.
//
// A history written by one person, or by several who never typed at one place at once, inserts
// every run of elements between two elements that are neighbours at the time. Replaying such an
// insert needs no ordering against concurrent ones: here a sequence is a linked list of pieces
// (runs of consecutive ids, as a Sequence keeps them) with a table from ids to pieces, so each
// operation costs a few look-ups, where a Sequence walks a tree and keeps an index ordered.
// An insert between elements that are no longer neighbours, or after an element the sequence
// does not hold, is not placed (`insert` returns false): the caller moves the sequence into its
// Sequence (`build`) and replays the rest there, that insert first.
// `build` makes the Sequence that replaying every operation into it would have made: the same
// elements in the same order, each with the same origins, deleted or not alike. What is refused
// here is what a Sequence refuses, for the same operations.
//
// Memory: a piece (72 bytes, and 8 for its links) per run and 4 bytes per element, in pages of
// the id table that hold 64 consecutive ids of one actor, found through a directory per actor
// over the range of its ids. A history that scatters its ids would fill pages thinly and spread
// the directories: an insert the table's budget cannot take is not placed, and `over_budget`
// then tells the caller to build every sequence and replay the rest into them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/crdt/op.h"
#include "runtime/crdt/sequence.h"

namespace quern::crdt::detail {

class LoadingSequences {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Room for about `pieces` runs of elements, and for the contents of `elements` elements in
  // the first sequence that gets any (most documents keep nearly all their elements in one), so
  // that a large load does not move them over and over while they grow.
  void reserve(std::size_t pieces, std::size_t elements) {
    pieces_.reserve(pieces);
    links_.reserve(pieces);
    first_content_ = elements;
  }
  // A new empty sequence; returns its handle.
  std::uint32_t add();
  // Places elements [id, id + n) with their contents between `left` and `right` (null: the
  // start, the end) when those are neighbours; false, changing nothing, otherwise, and when the
  // id table would grow past its budget (then `over_budget` says so).
  bool insert(std::uint32_t seq, OpId id, OpId left, OpId right, const std::uint32_t* content, std::uint32_t n);
  // Marks the elements [id, id + n) deleted or not, as Sequence::set_deleted does; false when
  // one is not an element of the sequence (those before it are changed then).
  bool set_deleted(std::uint32_t seq, OpId id, std::uint64_t n, bool deleted);
  // The content of the element `id`, or nothing when the sequence has no such element.
  std::optional<std::uint32_t> content_of(std::uint32_t seq, OpId id) const;
  // Moves the elements of `seq` into `out`, an empty Sequence; `seq` is not used again.
  void build(std::uint32_t seq, Sequence& out);
  bool over_budget() const { return over_budget_; }

 private:
  struct Piece {
    OpId id, origin_left, origin_right;  // as in Run
    std::uint32_t len = 0;
    std::uint32_t content = 0;  // offset into the sequence's contents
    std::uint32_t seq = 0;
    bool deleted = false;
  };
  // The order of the pieces, kept apart from them: walking it touches a few bytes a piece.
  struct Links {
    std::uint32_t prev = kNone, next = kNone;
  };
  struct Seq {
    std::uint32_t head = kNone;
    std::uint32_t pieces = 0;
    std::vector<std::uint32_t> content;
  };

  // The piece of `seq` holding element `id`, or kNone.
  std::uint32_t piece_of(std::uint32_t seq, OpId id) const;
  // Records that elements [first, first + n) of one actor sit in piece `p`.
  void label(OpId first, std::uint64_t n, std::uint32_t p);
  // Splits piece `p` before its element `k` (0 < k < len); returns the left part, which the
  // right part follows. The smaller part is the one that moves to a new piece, so that no
  // element is moved more than log2(its run's length) times.
  std::uint32_t split(std::uint32_t p, std::uint32_t k);
  void link_after(std::uint32_t after, std::uint32_t p);  // after == kNone: at the head

  // The id table: 64 consecutive counters of one actor to a page of piece indexes plus one.
  // Pages sit in blocks that never move; an actor's directory holds, for each page number from
  // the first it used, 1 + the page's index, or 0.
  static constexpr unsigned kPageBits = 6;
  static constexpr std::size_t kPage = std::size_t{1} << kPageBits;
  static constexpr unsigned kBlockBits = 8;  // pages in a block
  struct Directory {
    std::uint64_t first = 0;  // page number of dir[0]
    std::vector<std::uint32_t> dir;
  };
  std::uint32_t* entries(std::uint32_t page_index) const {
    return blocks_[page_index >> kBlockBits].get() + (page_index & ((1u << kBlockBits) - 1)) * kPage;
  }
  // The page of `page` (a page number) of `actor`, or nothing; `add`: made when missing.
  std::uint32_t* page(std::uint64_t page, std::uint32_t actor) const;
  std::uint32_t* add_page(std::uint64_t page, std::uint32_t actor);
  // Whether ids [first, first + n) of one actor can be labelled within the budget: every page
  // entry and directory entry counts, and there may be eight for each element.
  bool fits(OpId first, std::uint64_t n) const;

  // A new piece (unlinked); returns its index.
  std::uint32_t add_piece(OpId id, OpId origin_left, OpId origin_right, std::uint32_t len, std::uint32_t content,
                          std::uint32_t seq, bool deleted);

  std::vector<Piece> pieces_;
  std::vector<Links> links_;  // by piece
  std::vector<Seq> seqs_;
  std::vector<Directory> directories_;  // by actor
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t pages_ = 0;
  std::size_t table_entries_ = 0;  // directory entries and page entries, for the budget
  // The page found last, tried first: edits mostly land near the one before.
  mutable std::uint64_t last_page_ = 0;
  mutable std::uint32_t last_actor_ = UINT32_MAX;
  mutable std::uint32_t* last_entries_ = nullptr;
  std::size_t elements_ = 0;
  std::size_t first_content_ = 0;  // see reserve
  bool over_budget_ = false;
};

}  // namespace quern::crdt::detail
