/*
 * Turns a task title into checked broker requests: plan_task tries the model conversation when the
 * envelope allows it and a client is wired, converting each planned step through resolve_step and
 * check_task_step. Any outcome other than a Plan, or no model at all, falls back to plan_by_rules,
 * which yields exactly one request.
 */
#include "apps/agent/src/task_runs/task_planning.h"

#include "apps/agent/src/planning/model/model_conversation.h"
#include "apps/agent/src/platform/log_targets.h"
#include "runtime/util/log.h"

namespace quern::agent {

std::expected<TaskActionPlan, std::string> plan_by_rules(std::string_view title,
                                                         std::span<const CatalogueEntry> catalogue,
                                                         std::string_view no_choice) {
  const std::vector<KeywordOffer> offers = entry_offers(catalogue);
  auto choice = choose_offer(title, offers);
  // The chooser's debug text follows the prefix, so the failure reads as `no_choice` followed by
  // why no offer was chosen.
  if (!choice) return std::unexpected(std::string(no_choice) + choice.error().debug());
  return check_task_step(resolve_step(choice->offer->name, choice->arguments, title, catalogue), catalogue);
}

std::expected<std::vector<TaskActionPlan>, std::string> plan_task(const TaskModel& model, Clock& clock,
                                                                  const TaskPlanningInput& input) {
  std::string_view no_choice = kRulesOnlyNoChoice;
  // Without a client the model is skipped with no fallback log line, and the prefix stays
  // kRulesOnlyNoChoice.
  if (input.model_allowed && model.client != nullptr) {
    const ConversationInput conversation{.instruction = input.title,
                                         .blocks = {},
                                         .tools = ToolContext{input.catalogue, {}, {}},
                                         .step_cap = kTaskStepCap};
    const ModelOutcome outcome = plan_with_model(*model.client, clock, model.selection, model.live, conversation);
    if (const Plan* plan = std::get_if<Plan>(&outcome)) {
      std::vector<TaskActionPlan> requests;
      requests.reserve(plan->steps.size());
      for (const PlanStep& step : plan->steps) {
        auto checked = check_task_step(resolve_step(step.operation, step.arguments, input.title, input.catalogue),
                                       input.catalogue);
        // One failing step fails the whole plan; the steps already checked are discarded, so
        // nothing of a partly valid plan is returned.
        if (!checked) return std::unexpected(std::move(checked).error());
        requests.push_back(std::move(*checked));
      }
      return requests;
    }
    log::info(kSessionLog, kModelFallbackLog, {{"reason", outcome_summary(outcome)}});
    // Only the prefix changes on fallback, so a later rules failure shows that the model was tried
    // first.
    no_choice = kFallbackNoChoice;
  }
  auto request = plan_by_rules(input.title, input.catalogue, no_choice);
  if (!request) return std::unexpected(std::move(request).error());
  return std::vector<TaskActionPlan>{std::move(*request)};
}

}  // namespace quern::agent
