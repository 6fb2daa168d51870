// The catalogue of the moment, kept for as long as nothing it was built from changes, and looking
// an operation up in it as carrying out does before each action step. The catalogue is built
// from the session's replicas (the
// watched one first, then the others by key), its broker catalogue and its permissions; the
// session keeps the last one built with the state it was built from, and builds a new one only
// when that state changed: a replica came, or its heads moved (or it has a transaction open),
// or the broker catalogue was replaced by a different one. So one decision plans, and its steps
// look their operations up, against one survey of the documents for as long as nothing changes
// them. The permissions are the session's for its whole life. Session thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "runtime/actions/action_offer.h"
#include "runtime/collab/messages.h"
#include "runtime/crdt/types.h"

namespace quern::agent {

struct Session;  // room/session.h

// What a catalogue was built from, as far as it can change during a session.
struct CatalogueInputs {
  std::vector<std::pair<const Surface*, std::vector<crdt::ChangeHash>>> replicas;  // in replica order
  std::vector<collab::ParticipantRecord> broker;
  bool operator==(const CatalogueInputs&) const = default;
};

struct FoundOffer {
  actions::ActionOffer offer;
  std::string app;                           // the surface's short name, or the broker record's app
  std::optional<std::uint64_t> participant;  // set for a broker offer
};

class CatalogueCache {
 public:
  // The catalogue for the session as it is now: the one kept when nothing it was built from has
  // changed, else a new one (kept in turn unless a replica has a transaction open). Valid until
  // the next call.
  const RoomCatalogue& current(Session& session);
  // The entry of the current catalogue whose operation id is exactly `operation`.
  std::optional<FoundOffer> find(Session& session, std::string_view operation);

 private:
  std::optional<CatalogueInputs> inputs_;  // nothing: a transaction was open, so never reused
  std::optional<RoomCatalogue> catalogue_;
};

}  // namespace quern::agent
