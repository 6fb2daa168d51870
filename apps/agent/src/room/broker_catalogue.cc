/*
 * Replaces the held participant records whole with each catalogue update and notes that one has
 * arrived.
 */
#include "apps/agent/src/room/broker_catalogue.h"

#include "apps/agent/src/platform/log_targets.h"
#include "runtime/util/log.h"

namespace quern::agent {

void BrokerCatalogue::store(collab::CatalogueUpdate update) {
  // Counted before the records are moved out.
  const std::size_t actions = update.action_count();
  records = std::move(update.records);
  received = true;
  log::debug(kSessionLog, "updated broker action catalogue", {{"actions", actions}});
}

}  // namespace quern::agent
