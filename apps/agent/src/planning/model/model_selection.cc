/*
 * Builds a `ModelSelection` from the configuration's selected model: the profile id, label and
 * action-discovery flag and the model id come from `gateway::selected_model`, while the deadline
 * and switch come from the caller.
 */
#include "apps/agent/src/planning/model/model_selection.h"

namespace quern::agent {

std::optional<ModelSelection> model_selection(const gateway::ProviderConfig& config, Duration deadline, bool live) {
  const auto choice = gateway::selected_model(config);
  // No choice yields nothing, which `plan_with_model` reports as unavailable.
  if (!choice) return std::nullopt;
  return ModelSelection{
      .profile_id = choice->profile->id,
      .profile_label = choice->profile->display_label(),
      .model_id = choice->model->id,
      .action_discovery = choice->profile->action_discovery,
      .deadline = deadline,
      .live = live,
  };
}

std::optional<ModelSelection> model_selection(const std::optional<gateway::ProviderConfig>& config, Duration deadline,
                                              bool live) {
  // A missing configuration also yields no selection.
  if (!config) return std::nullopt;
  return model_selection(*config, deadline, live);
}

}  // namespace quern::agent
