#include "apps/agent/src/planning/planner.h"

#include <algorithm>

namespace quern::agent {

std::vector<RoomDocument> room_documents(std::span<const PlanningReplica> replicas) {
  std::vector<RoomDocument> out;
  for (const PlanningReplica& r : replicas) {
    if (r.replica == nullptr || r.replica->surface == nullptr) continue;
    // The first document of an app only, as the catalogue surveys them (catalogue.h).
    const std::string_view app = r.replica->surface->short_name();
    if (std::any_of(out.begin(), out.end(), [&](const RoomDocument& d) { return d.surface->short_name() == app; })) {
      continue;
    }
    out.push_back(RoomDocument{r.replica->surface, &r.replica->document, {}});
  }
  return out;
}

}  // namespace quern::agent
