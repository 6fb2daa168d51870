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

// Why an entry cannot take a step, after its action label ("Share requires `confirm: true`").
inline constexpr std::string_view kNeedsStructuredArguments =
    " requires structured arguments and neither the answer nor the instruction supplied a valid object";
inline constexpr std::string_view kNeedsConfirm = " requires `confirm: true`";
inline constexpr std::string_view kNeedsPhrase = " requires the exact confirmation phrase";

// Why produced content cannot be bound to a consuming step.
inline constexpr std::string_view kNoPrecedingResult = "a content-consuming action has no preceding action result";
inline constexpr std::string_view kSeveralProducedContents =
    "the previous action produced more than one content resource";
inline constexpr std::string_view kNoProducedContent = "the previous action produced no content resource";

// Why a task run's step fails the stricter check; the two ending in ": " are followed by the
// refusal's debug form and the binding error.
inline constexpr std::string_view kTaskUnavailableAction = "Model selected an unavailable action: ";
inline constexpr std::string_view kTaskNotBrokered = "Model task plans must name broker-published actions";
inline constexpr std::string_view kTaskConfirmationGiven =
    "An unattended task cannot satisfy an interactive confirmation";
inline constexpr std::string_view kTaskNoLongerPublished = "The planned action is no longer published";
inline constexpr std::string_view kTaskLocalOnly = "Tasks cannot invoke a local-only action";
inline constexpr std::string_view kTaskNeedsConfirmation = "Tasks cannot invoke an action requiring human confirmation";
inline constexpr std::string_view kTaskInvalidArguments = "The planned action arguments are invalid: ";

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
// nothing. The errors are the texts people see (kNoPrecedingResult, kSeveralProducedContents,
// kNoProducedContent).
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
// task's failure text (the kTask... texts).
std::expected<TaskActionPlan, std::string> check_task_step(const std::expected<ResolvedStep, StepRefusal>& resolved,
                                                           std::span<const CatalogueEntry> task_catalogue);

}  // namespace quern::agent
