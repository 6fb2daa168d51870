/*
 * Builds the session's `DecisionMode` from an optional provider configuration: whether the gateway
 * allows a model, which model id is configured, and the model selection. It also writes the single
 * log line describing that choice.
 */
#include "apps/agent/src/planning/model/decision_mode.h"

#include <chrono>

#include "apps/agent/src/platform/log_targets.h"
#include "runtime/gateway/model_gateway.h"
#include "runtime/util/log.h"

namespace quern::agent {

DecisionMode choose_decision_mode(const SessionSettings& settings) {
  return decision_mode_for(gateway::ProviderConfig::load(), settings);
}

DecisionMode decision_mode_for(std::optional<gateway::ProviderConfig> config, const SessionSettings& settings) {
  DecisionMode mode;
  // Availability is asked of the gateway even when no configuration loaded.
  mode.live = gateway::available(config, settings.live);
  if (config) {
    if (const auto choice = gateway::selected_model(*config)) {
      mode.model = choice->model->id;
    } else if (const auto* profile = config->active_profile(); profile && profile->selected_model) {
      mode.model = profile->selected_model;
    }
  }
  mode.selection = model_selection(config, settings.model_timeout, settings.live);
  // Moved only after `model_selection` has read the configuration.
  mode.config = std::move(config);
  return mode;
}

void log_decision_mode(const DecisionMode& mode, const SessionSettings& settings) {
  // The timeout is logged as whole milliseconds, truncated by `duration_cast`.
  const auto timeout_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(settings.model_timeout).count());
  log::info(kSessionLog,
            mode.live ? "a model chooses from the app's exported actions"
                      : "no model available; the keyword vocabulary chooses",
            {{"live", mode.live}, {"model", mode.model}, {"timeout_ms", timeout_ms}});
}

}  // namespace quern::agent
