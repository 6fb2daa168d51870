/*
 * Caches the folio read of the watched document, keyed by its heads: a read is kept only when no
 * operations are pending, and it is reused while the heads match. whole() keeps the full view and
 * points body_ into it; body() keeps just the body blocks and drops any whole view. The const
 * look-ups use the kept body when it matches and otherwise read only what they need, without
 * keeping it.
 */
#include "apps/agent/src/room/watched_view.h"

#include "runtime/folio/lookup.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"

namespace quern::agent {

bool WatchedView::holds_state_of(const crdt::Document& document) const {
  // body_ is set by both whole() and body(), so body_ alone marks that a read is held.
  return body_ != nullptr && document.pending_ops() == 0 && document.heads() == heads_;
}

void WatchedView::keep_state_of(const crdt::Document& document) { heads_ = document.heads(); }

Result<std::shared_ptr<const folio::model::DocumentView>> WatchedView::whole(const crdt::Document& document) {
  // whole_ is checked too because body() may have kept only the body.
  if (whole_ != nullptr && holds_state_of(document)) return whole_;
  const folio::model::Schema schema = QUERN_TRY(folio::model::open(document));
  auto view =
      std::make_shared<const folio::model::DocumentView>(QUERN_TRY(folio::model::materialize(document, schema)));
  if (document.pending_ops() == 0) {
    keep_state_of(document);
    whole_ = view;
    // Aliasing pointer: it shares ownership of the view, so the blocks live as long as anyone
    // holds either pointer.
    body_ = std::shared_ptr<const Blocks>(view, &view->body());
  }
  return view;
}

Result<std::shared_ptr<const WatchedView::Blocks>> WatchedView::body(const crdt::Document& document) {
  if (holds_state_of(document)) return body_;
  const folio::model::Schema schema = QUERN_TRY(folio::model::open(document));
  auto blocks = std::make_shared<const Blocks>(
      QUERN_TRY(folio::model::materialize_region(document, schema, folio::model::Region::Body)));
  if (document.pending_ops() == 0) {
    keep_state_of(document);
    // Dropped so that whole_ never describes a state other than heads_.
    whole_.reset();
    body_ = blocks;
  }
  return blocks;
}

const folio::model::DocumentView* WatchedView::current(const crdt::Document& document) const {
  return whole_ != nullptr && holds_state_of(document) ? whole_.get() : nullptr;
}

Result<std::vector<std::string>> WatchedView::body_ids(const crdt::Document& document) const {
  if (holds_state_of(document)) {
    std::vector<std::string> ids;
    ids.reserve(body_->size());
    for (const folio::model::Block& block : *body_) ids.push_back(block.id);
    return ids;
  }
  const folio::model::Schema schema = QUERN_TRY(folio::model::open(document));
  return folio::model::blocks_in_order(document, schema);
}

Result<std::optional<std::string>> WatchedView::block_text(const crdt::Document& document, std::string_view id) const {
  if (holds_state_of(document)) {
    for (const folio::model::Block& block : *body_) {
      if (block.id == id) return std::optional<std::string>(block.text);
    }
    return std::optional<std::string>();
  }
  const folio::model::Schema schema = QUERN_TRY(folio::model::open(document));
  return folio::model::block_text(document, schema, id);
}

}  // namespace quern::agent
