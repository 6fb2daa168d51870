// Step resolution: turns a step someone planned (an operation id and perhaps an argument object)
// into something that can be carried out, checked against the catalogue of the moment: an
// invocation with its bound arguments and the confirmation given, a built-in recipe, or a
// deferral. Also the stricter check for unattended task runs and the binding of content an
// earlier step produced. Pure functions over values the caller owns; any thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/model/plan.h"
#include "apps/agent/src/planning/resolved_step.h"
#include "runtime/actions/contract.h"
#include "runtime/actions/outcome.h"
#include "runtime/util/json.h"

namespace quern::agent {

// The recipe a step name stands for ("table", "caption", "heading"), or nothing.
std::optional<Recipe> recipe_named(std::string_view name);
// The fixed description of each recipe.
std::string_view recipe_description(Recipe recipe);

// The quoted passages of an instruction: between pairs of straight double quotes (only when it
// holds an even number of them) and between U+201C and the next U+201D; trimmed, empty ones
// dropped, straight ones first.
std::vector<std::string> quoted_passages(std::string_view instruction);

// Resolves one step: "none" defers the instruction, recipe names are recipes, anything else
// must be an entry's operation id; then the argument object is worked out (the step's, or the
// single quoted passage of the instruction for an entry with one text parameter), the
// confirmation policy applied (`confirm` and `confirmation_phrase` are taken out), and the
// object bound to the parameters.
std::expected<ResolvedStep, StepRefusal> resolve_step(std::string_view operation, const std::optional<Json>& arguments,
                                                      std::string_view instruction,
                                                      std::span<const CatalogueEntry> entries);

// Resolves a plan's steps in order (the first refusal refuses the plan) and appends a deferred
// step for its `then`.
std::expected<std::vector<ResolvedStep>, StepRefusal> resolve_plan(const Plan& plan, std::string_view instruction,
                                                                   std::span<const CatalogueEntry> entries);

// What the previous action of a chain produced.
struct PreviousResult {
  std::vector<actions::ResourceRef> resources;
  std::optional<std::string> value;
};

// The argument object for a step that consumes produced content: {"value": the one stored
// content the previous result names, else its value}. Unchanged for a step that consumes
// nothing. The errors are the texts people see: "a content-consuming action has no preceding
// action result", "the previous action produced more than one content resource", "the previous
// action produced no content resource".
std::expected<Json, std::string> bind_produced_content(const InvokeStep& step,
                                                       const std::optional<PreviousResult>& previous);
// The same for an entry's consuming flag alone.
std::expected<Json, std::string> bind_produced_content(bool consumes_produced_content, const Json& arguments,
                                                       const std::optional<PreviousResult>& previous);

// What a task run asks the broker to perform for one checked step.
struct TaskActionPlan {
  std::string app;
  std::string resource_id;
  std::string resource_kind;
  std::string resource_label;
  std::string action_name;
  std::string action_label;
  Json arguments = Json::object();
  std::uint64_t participant = 0;
  bool consumes_produced_content = false;
  bool operator==(const TaskActionPlan&) const = default;
};

// The stricter rules for unattended tasks, over the outcome of `resolve_step`; the error is the
// task's failure text.
std::expected<TaskActionPlan, std::string> check_task_step(const std::expected<ResolvedStep, StepRefusal>& resolved,
                                                           std::span<const CatalogueEntry> task_catalogue);

}  // namespace quern::agent
