#include "apps/agent/src/catalogue/catalogue_cache.h"

#include "apps/agent/src/room/session.h"

namespace quern::agent {
namespace {

// The inputs of the session's catalogue now; nothing while a replica has a transaction open
// (its heads do not say what it holds).
std::optional<CatalogueInputs> inputs_now(const Session& session) {
  CatalogueInputs inputs;
  auto add = [&](const Replica& replica) {
    if (replica.surface == nullptr) return true;
    if (replica.document.pending_ops() != 0) return false;
    inputs.replicas.emplace_back(replica.surface, replica.document.heads());
    return true;
  };
  if (session.replicas.own && !add(*session.replicas.own)) return std::nullopt;
  for (const auto& [key, replica] : session.replicas.others) {
    if (!add(replica)) return std::nullopt;
  }
  inputs.broker = session.broker.records;
  return inputs;
}

}  // namespace

const RoomCatalogue& CatalogueCache::current(Session& session) {
  std::optional<CatalogueInputs> inputs = inputs_now(session);
  if (inputs && catalogue_ && inputs_ == inputs) return *catalogue_;

  std::vector<RoomDocument> documents = room_documents(session.replicas.own, session.replicas.others);
  // The watched document is surveyed over the session's view of it, read once for its state.
  std::shared_ptr<const folio::model::DocumentView> view;
  if (session.replicas.own && !documents.empty() && documents.front().document == &session.replicas.own->document) {
    if (auto read = session.replicas.watched_view.whole(session.replicas.own->document)) view = std::move(*read);
    documents.front().view = view.get();
  }
  catalogue_ = room_catalogue(documents, session.broker.records, session.permissions);
  inputs_ = std::move(inputs);
  return *catalogue_;
}

std::optional<FoundOffer> CatalogueCache::find(Session& session, std::string_view operation) {
  const CatalogueEntry* entry = find_entry(current(session).entries, operation);
  if (entry == nullptr) return std::nullopt;
  FoundOffer found{entry->offer, entry->app, std::nullopt};
  if (entry->source.is_broker()) found.participant = entry->source.participant;
  return found;
}

}  // namespace quern::agent
