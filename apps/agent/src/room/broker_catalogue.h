// The broker's action catalogue as the room last published it: the participant records, replaced
// whole on each update. Stored by whoever takes a catalogue update from the room (the session
// step, any wait on the room); the catalogue (catalogue/) builds plannable entries from it.
// Session thread only.
#pragma once

#include <vector>

#include "runtime/collab/messages.h"

namespace quern::agent {

struct BrokerCatalogue {
  std::vector<collab::ParticipantRecord> records;
  bool received = false;  // some update has arrived

  // Replaces the records and logs "updated broker action catalogue" with `actions`.
  void store(collab::CatalogueUpdate update);
};

}  // namespace quern::agent
