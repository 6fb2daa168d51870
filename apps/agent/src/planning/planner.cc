#include "apps/agent/src/planning/planner.h"

namespace quern::agent {

std::vector<RoomDocument> room_documents(std::span<const PlanningReplica> replicas) {
  std::vector<RoomDocument> out;
  for (const PlanningReplica& r : replicas) {
    if (r.replica == nullptr || r.replica->surface == nullptr) continue;
    out.push_back(RoomDocument{r.replica->surface, &r.replica->document, {}});
  }
  return out;
}

}  // namespace quern::agent
