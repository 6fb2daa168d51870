/*
 * Asks the model for a plan over the input's catalogue and resolves each of its steps against that
 * catalogue's entries. If the outcome is anything but a plan whose every step resolves, the same
 * input goes to the fall-back planner. That planner's decision is kept, but its summary is
 * replaced with the verdict on the model.
 */
#include "apps/agent/src/planning/model_planner.h"

#include <utility>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/model/model_conversation.h"
#include "apps/agent/src/planning/step_resolution.h"
#include "runtime/util/log.h"
#include "runtime/util/quote.h"

namespace quern::agent {

// Receives the refusal's debug form, variant name included (for example NotExported with its id),
// so the already quoted text is quoted and escaped once more.
std::string refused_step_summary(std::string_view refusal) {
  return "answered " + quote_escaped(refusal) + ", which the app does not export";
}

ModelPlanner::ModelPlanner(std::unique_ptr<Planner> fallback, std::unique_ptr<platform::ModelClient> client)
    : fallback_(std::move(fallback)), client_(std::move(client)) {}

Result<Decision> ModelPlanner::decide(const PlanningInput& input) {
  const std::vector<CatalogueEntry>& entries = input.catalogue.entries;
  const std::vector<DocumentItem> items = document_items(input.catalogue);
  std::vector<std::string> open_apps;
  // `room_documents` keeps only the first document of each app, so each app's short name appears
  // here once.
  for (const RoomDocument& d : room_documents(input.replicas)) open_apps.emplace_back(d.surface->short_name());
  std::vector<DocumentItem> blocks;
  blocks.reserve(input.paragraphs.size());
  // Body blocks become document items with an empty last member, in document order.
  for (const auto& b : input.paragraphs) blocks.push_back({b.id, b.kind, b.text, {}});

  const ConversationInput conversation{.instruction = input.instruction.request,
                                       .blocks = blocks,
                                       .tools = ToolContext{entries, items, open_apps},
                                       .step_cap = kMaxPlanSteps};
  const ModelOutcome outcome =
      plan_with_model(*client_, input.clock, input.decision_mode.selection, input.settings.live, conversation);
  // Worked out before the plan check so that every path, the fall-back included, reports what the
  // model did.
  std::string summary = outcome_summary(outcome);
  if (const Plan* plan = std::get_if<Plan>(&outcome)) {
    auto resolved = resolve_plan(*plan, input.instruction.request, entries);
    if (resolved) {
      Decision decision;
      decision.summary = std::move(summary);
      decision.decided_by = DecidedBy::Model;
      decision.offers = entries.size();
      decision.steps = std::move(*resolved);
      return decision;
    }
    // A refused step replaces the model's summary and drops through to the fall-back; resolved
    // steps are discarded.
    summary = refused_step_summary(resolved.error().debug());
  }
  // An error from the fall-back ends the run through `QUERN_TRY`, and the model's summary is lost
  // with it.
  Decision decision = QUERN_TRY(fallback_->decide(input));
  decision.summary = std::move(summary);
  decision.decided_by = DecidedBy::Keywords;
  return decision;
}

}  // namespace quern::agent
