// The document-mode planner that asks a model first: holds the model conversation
// (model_conversation.h) over the input's catalogue and resolves the plan's steps; on any
// outcome but a plan whose every step resolves, it hands the same input to the fall-back planner
// (the keyword vocabulary) and keeps the verdict on the model as the decision's summary.
//
// Built once at start-up over the model client start-up wired (the gateway, with its connection,
// kept between instructions); called on the session thread.
#pragma once

#include <memory>
#include <optional>

#include "apps/agent/src/planning/planner.h"
#include "apps/agent/src/platform/model_client.h"

namespace quern::agent {

class ModelPlanner final : public Planner {
 public:
  ModelPlanner(std::unique_ptr<Planner> fallback, std::unique_ptr<platform::ModelClient> client);

  Result<Decision> decide(const PlanningInput& input) override;

 private:
  std::unique_ptr<Planner> fallback_;
  std::unique_ptr<platform::ModelClient> client_;
};

// "answered {}, which the app does not export", filled with `refusal` quoted and escaped.
std::string refused_step_summary(std::string_view refusal);

}  // namespace quern::agent
