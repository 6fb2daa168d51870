// Planning one task: the title against the task catalogue (the permission-filtered broker
// entries), into the broker actions to request in order. When the envelope allows the model and
// one is configured, the model conversation plans with the task catalogue as its only tool
// context and every planned step passes `check_task_step`; a conversation that gives no plan
// is logged ("model unavailable; using rules-only task planning") and the rules-only planner
// decides instead: the keyword vocabulary's single-clause choice over the title, checked the
// same way. The gateway is not called at all when the envelope does not allow the model.
//
// Session thread (the conversation blocks it for at most the model deadline).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/planning/model/model_selection.h"
#include "apps/agent/src/planning/step_resolution.h"
#include "apps/agent/src/platform/clock.h"
#include "apps/agent/src/platform/model_client.h"

namespace quern::agent {

// Why the rules-only planner chose nothing, followed by the reason's debug form.
inline constexpr std::string_view kRulesOnlyNoChoice = "Rules-only planner could not choose an action: ";
inline constexpr std::string_view kFallbackNoChoice = "Model fallback could not choose an action: ";
// The log line of a conversation that gave no plan; its `reason` is the outcome summary.
inline constexpr std::string_view kModelFallbackLog = "model unavailable; using rules-only task planning";
// The most steps a model may plan for one task.
inline constexpr std::size_t kTaskStepCap = 8;

// What a model needs to plan a task; `client` is null when none was wired.
struct TaskModel {
  platform::ModelClient* client = nullptr;
  std::optional<ModelSelection> selection;
  bool live = false;  // not --no-model
};

struct TaskPlanningInput {
  std::string_view title;
  bool model_allowed = false;
  std::span<const CatalogueEntry> catalogue;  // the task catalogue
};

// The requests to make, in order, or the task's failure text.
std::expected<std::vector<TaskActionPlan>, std::string> plan_task(const TaskModel& model, Clock& clock,
                                                                  const TaskPlanningInput& input);

// The rules-only planner alone: one checked request, or the failure text (`no_choice` followed
// by the chooser's debug form, or the check's text).
std::expected<TaskActionPlan, std::string> plan_by_rules(std::string_view title,
                                                         std::span<const CatalogueEntry> catalogue,
                                                         std::string_view no_choice = kRulesOnlyNoChoice);

}  // namespace quern::agent
