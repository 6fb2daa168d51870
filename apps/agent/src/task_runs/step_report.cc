/*
 * Builds the step report sent for each broker state of one task action: step_target derives the
 * target from the resource id and kind, and step_report copies the agent, the envelope's context
 * text, the action's app, resource, action names and the given number into one StepReport.
 */
#include "apps/agent/src/task_runs/step_report.h"

#include <string>
#include <vector>

namespace quern::agent {

collab::StepTarget step_target(std::string_view resource_id, std::string_view resource_kind) {
  // The "ui:" prefix is tested before the kind, so such an id never yields a list; e.g. "ui:save"
  // targets "save".
  if (resource_id.starts_with("ui:")) return std::string(resource_id.substr(3));
  // A kind containing "entry" or "file" anywhere, e.g. "file_entry", targets a one-element list
  // holding the whole id.
  if (resource_kind.find("entry") != std::string_view::npos || resource_kind.find("file") != std::string_view::npos) {
    return std::vector<std::string>{std::string(resource_id)};
  }
  return collab::StepTargetNone{};
}

collab::StepReport step_report(std::string_view agent, std::string_view context_json, const TaskActionPlan& action,
                               std::uint64_t number, collab::ActionState state) {
  return collab::StepReport{std::string(agent),
                            std::string(context_json),
                            action.app,
                            collab::ResourceRef{action.resource_id, action.resource_kind, action.resource_label},
                            action.action_name,
                            action.action_label,
                            number,
                            std::move(state),
                            step_target(action.resource_id, action.resource_kind)};
}

}  // namespace quern::agent
