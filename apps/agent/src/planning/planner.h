// The planner seam of document mode: once an instruction is taken, the session loop gathers what
// planning needs into a `PlanningInput` and asks its planner for a `Decision`. A model planner
// and the keyword vocabulary sit behind this interface, built once at start-up; the session loop
// only logs and stores what comes back and hands it to the executor.
//
// The input borrows from the session for the length of one `decide` call; nothing in it may be
// kept afterwards. Called on the session thread only. The session builds the catalogue of offers
// once for the decision (the surfaces' directories over the replicas, the synthetic "open"
// entries, the broker catalogue, the permission filter; offer_lookup.h) and every planner it
// asks, a fall-back included, plans against that one; a planner reports how many offers it chose
// from in `Decision::offers`.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/decision.h"
#include "apps/agent/src/planning/model/decision_mode.h"
#include "apps/agent/src/room/instruction.h"
#include "apps/agent/src/room/replica.h"
#include "apps/agent/src/room/session_settings.h"
#include "runtime/collab/messages.h"
#include "runtime/folio/document_view.h"
#include "runtime/ui/permissions.h"
#include "runtime/util/clock.h"
#include "runtime/util/error.h"

namespace quern::agent {

// The most steps one instruction may be read as asking for; a planner never returns more.
inline constexpr std::size_t kMaxPlanSteps = 8;

struct PlanningReplica {
  const Replica* replica = nullptr;  // its surface is `replica->surface`
  bool watched = false;
};

struct PlanningInput {
  const SessionSettings& settings;
  const DecisionMode& decision_mode;  // whether a model can be asked, and which
  const ui::permissions::PermissionContext& permissions;
  const Instruction& instruction;                   // the block, its index in `paragraphs`, the request
  const folio::model::DocumentView& view;           // the watched document as this step read it
  std::span<const folio::model::Block> paragraphs;  // its body blocks, in order
  std::vector<PlanningReplica> replicas;            // the watched one first, then the others by key
  const std::vector<collab::ParticipantRecord>& broker_catalogue;
  const RoomCatalogue& catalogue;  // built from the replicas and the broker catalogue above
  Clock& clock;                    // for deadlines (the model's)
};

class Planner {
 public:
  virtual ~Planner() = default;
  // An error ends the run; a planner that cannot decide says so in a decision with no steps
  // (or with unresolved ones) instead.
  virtual Result<Decision> decide(const PlanningInput& input) = 0;
};

// The documents of `replicas`, in order, as the catalogue surveys them.
std::vector<RoomDocument> room_documents(std::span<const PlanningReplica> replicas);

}  // namespace quern::agent
