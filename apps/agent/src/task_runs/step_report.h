// The step report of a task's brokered action: one directory message to the room for each state
// the broker reports for the action, numbered within the action from 0 (its first answer). It
// names the agent, the task's action context as the envelope carries it, the action's app,
// resource and action, and a target: the rest of a "ui:" resource id, else the resource id alone
// for a resource whose kind names an entry or a file, else none. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "apps/agent/src/planning/step_resolution.h"
#include "runtime/collab/messages.h"

namespace quern::agent {

collab::StepTarget step_target(std::string_view resource_id, std::string_view resource_kind);

collab::StepReport step_report(std::string_view agent, std::string_view context_json, const TaskActionPlan& action,
                               std::uint64_t number, collab::ActionState state);

}  // namespace quern::agent
