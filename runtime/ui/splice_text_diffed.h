// Replaces the content of a text object with a new text by the fewest edits that keep the
// characters both texts share: what is common at the start and the end is never touched, and
// between them a character diff keeps the longest common subsequence, so that marks, carets and
// concurrent edits anchored to unchanged characters stay where they are.
//
// The diff between the first and last change is bounded: when the texts differ so much that
// finding it would cost more than `kMaxDiffCost` steps (or more than `kMaxDiffEdits` edits), the
// differing middle is replaced in one splice instead. The result is the same text either way.
//
// Writes go into the document's open transaction; the caller commits. Offsets count Unicode
// scalar values, as the engine does. Malformed UTF-8 in `new_text` is read as the engine reads
// it: each byte that starts no valid sequence becomes U+FFFD. Same thread as the document.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::ui::doc {

// The most insertions plus deletions the diff looks for before it gives up on keeping the
// characters of the middle: its memory grows with their square.
inline constexpr std::size_t kMaxDiffEdits = 1024;
// The most steps (diagonals tried and characters compared) the diff spends.
inline constexpr std::size_t kMaxDiffCost = 4'000'000;

// Errors: `text` is not a text object of the document.
[[nodiscard]] Result<void> splice_text_diffed(crdt::Document& document, const crdt::ObjId& text,
                                              std::string_view new_text);

}  // namespace quern::ui::doc
