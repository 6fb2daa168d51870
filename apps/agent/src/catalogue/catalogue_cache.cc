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
  if (session.own && !add(*session.own)) return std::nullopt;
  for (const auto& [key, replica] : session.others) {
    if (!add(replica)) return std::nullopt;
  }
  inputs.broker = session.broker_catalogue;
  return inputs;
}

}  // namespace

const RoomCatalogue& current_catalogue(Session& session) {
  std::optional<CatalogueInputs> inputs = inputs_now(session);
  if (inputs && session.catalogue && session.catalogue->inputs == inputs) return session.catalogue->catalogue;

  std::vector<RoomDocument> documents = room_documents(session.own, session.others);
  // The watched document is surveyed over the session's view of it, read once for its state.
  std::shared_ptr<const folio::model::DocumentView> view;
  if (session.own && !documents.empty() && documents.front().document == &session.own->document) {
    if (auto read = session.watched_view.whole(session.own->document)) view = std::move(*read);
    documents.front().view = view.get();
  }
  session.catalogue =
      BuiltCatalogue{std::move(inputs), room_catalogue(documents, session.broker_catalogue, session.permissions)};
  return session.catalogue->catalogue;
}

std::optional<FoundOffer> find_current_offer(Session& session, std::string_view operation) {
  const CatalogueEntry* entry = find_entry(current_catalogue(session).entries, operation);
  if (entry == nullptr) return std::nullopt;
  FoundOffer found{entry->offer, entry->app, std::nullopt};
  if (entry->source.is_broker()) found.participant = entry->source.participant;
  return found;
}

}  // namespace quern::agent
