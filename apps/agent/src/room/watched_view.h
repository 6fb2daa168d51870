// The watched document as the session last read it under the folio schema, kept for as long as
// the document stays in that state. The session step, the catalogue and carrying out all read
// the watched document; at one state they share one read instead of each materializing the
// whole document again. A state is the document's heads with no transaction open: while one is
// open nothing is kept or handed out from before. A failed read is not kept.
//
// What it hands out is shared: a view stays valid for whoever holds it after the document moved
// on. Session thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crdt/document.h"
#include "runtime/folio/document_view.h"
#include "runtime/util/error.h"

namespace quern::agent {

class WatchedView {
 public:
  using Blocks = std::vector<folio::model::Block>;

  // The whole view of `document` (regions, notes, comments, changes, bookmarks, styles,
  // metadata): the one held for its state, or read now. The errors are the folio library's
  // (the schema does not open, the document does not materialize).
  Result<std::shared_ptr<const folio::model::DocumentView>> whole(const crdt::Document& document);
  // The live body blocks of `document`, in order: from the view held for its state, or read now
  // (the body alone when no whole view is held).
  Result<std::shared_ptr<const Blocks>> body(const crdt::Document& document);
  // The whole view held for the document's current state; nullptr when there is none.
  const folio::model::DocumentView* current(const crdt::Document& document) const;

  // What a few look-ups need, without reading every block when no read is held for the state:
  // the ids of the live body blocks, in order; the text of the live body block with this id
  // (the first, in order), nothing when there is none. Errors as for `body`.
  Result<std::vector<std::string>> body_ids(const crdt::Document& document) const;
  Result<std::optional<std::string>> block_text(const crdt::Document& document, std::string_view id) const;

 private:
  bool holds_state_of(const crdt::Document& document) const;
  void keep_state_of(const crdt::Document& document);

  std::vector<crdt::ChangeHash> heads_;
  std::shared_ptr<const folio::model::DocumentView> whole_;  // may be absent when `body_` is held
  std::shared_ptr<const Blocks> body_;                       // the whole view's body when it is held
};

}  // namespace quern::agent
