/*
 * Turns planned steps into resolved steps against a catalogue, binds content a previous action
 * produced, and applies the stricter checks for unattended tasks. `resolve_step` works in a fixed
 * order: special ids, then the catalogue lookup, then the argument object, then confirmation, then
 * binding. `resolve_plan` runs it over each step and stops at the first refusal. `check_task_step`
 * takes that outcome and checks it again against the task catalogue.
 */
#include "apps/agent/src/planning/step_resolution.h"

#include "runtime/actions/action_args.h"

#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::agent {

std::vector<std::string> quoted_passages(std::string_view instruction) {
  std::vector<std::string> out;
  auto keep = [&](std::string_view passage) {
    passage = unicode::trim(passage);
    if (!passage.empty()) out.emplace_back(passage);
  };
  // With an odd count the pairing is ambiguous, so straight quotes are skipped entirely: `say "hi`
  // yields no straight passage.
  std::size_t straight = 0;
  for (char c : instruction) straight += c == '"' ? 1 : 0;
  if (straight % 2 == 0) {
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < instruction.size(); ++i) {
      if (instruction[i] != '"') continue;
      if (open == std::string_view::npos) {
        open = i;
      } else {
        // Pairs run left to right, so `use "a" then "b"` yields "a" and "b".
        keep(instruction.substr(open + 1, i - open - 1));
        open = std::string_view::npos;
      }
    }
  }
  // Lengths come from the literals' `size()`, because each curly quote is a multi-byte sequence in
  // a narrow string.
  constexpr std::string_view kLeft = "\u201c", kRight = "\u201d";
  std::size_t from = 0;
  while (true) {
    const std::size_t left = instruction.find(kLeft, from);
    if (left == std::string_view::npos) break;
    const std::size_t right = instruction.find(kRight, left + kLeft.size());
    // An opening curly quote with no closer ends the scan; pairs found earlier are kept.
    if (right == std::string_view::npos) break;
    keep(instruction.substr(left + kLeft.size(), right - left - kLeft.size()));
    // Resumes after the closing quote, so pairs never overlap, and a right quote before any left
    // quote is never matched.
    from = right + kRight.size();
  }
  return out;
}

namespace {

StepRefusal unusable(std::string text) { return StepRefusal{StepRefusal::Kind::Unusable, std::move(text)}; }

}  // namespace

std::expected<ResolvedStep, StepRefusal> resolve_step(std::string_view operation, const std::optional<Json>& arguments,
                                                      std::string_view instruction,
                                                      std::span<const CatalogueEntry> entries) {
  // "none" defers the whole instruction text and ignores any arguments.
  if (operation == "none") return DeferredStep{std::string(instruction)};
  // Recipe names are tried before the catalogue, so they take precedence over an entry with the
  // same id.
  if (auto recipe = recipe_named(operation)) return RecipeStep{*recipe};
  const CatalogueEntry* entry = find_entry(entries, operation);
  if (entry == nullptr) return std::unexpected(StepRefusal{StepRefusal::Kind::NotExported, std::string(operation)});
  const actions::ActionOffer& offer = entry->offer;

  Json object = Json::object();
  // Consuming or parameterless entries take the step's object, or an empty one; quoted passages
  // are never used for them.
  if (offer.consumes_produced_content() || offer.parameters.empty()) {
    if (arguments && arguments->is_object()) object = *arguments;
  } else if (arguments && arguments->is_object()) {
    object = *arguments;
  } else {
    // The instruction is used only for exactly one text parameter and exactly one passage. For
    // example, a `title` parameter with `rename to "Q3 notes"` gives {"title": "Q3 notes"}; two
    // passages refuse.
    const auto passages = quoted_passages(instruction);
    if (offer.parameters.size() == 1 && offer.parameters.front().type == actions::ParamType::Text &&
        passages.size() == 1) {
      object[offer.parameters.front().name] = passages.front();
    } else {
      return std::unexpected(unusable(offer.action_label + std::string(kNeedsStructuredArguments)));
    }
  }

  actions::Confirmation given;
  // In every policy, `confirm` and `confirmation_phrase` are removed before binding, so they never
  // reach the parameters.
  switch (offer.confirmation.kind) {
    case actions::Confirmation::Kind::None:
      object.erase("confirm");
      object.erase("confirmation_phrase");
      break;
    case actions::Confirmation::Kind::Confirm: {
      const Json* confirm = member(object, "confirm");
      // Only a JSON boolean `true` counts; the string "true" refuses.
      const bool confirmed = confirm != nullptr && confirm->is_boolean() && confirm->get<bool>();
      object.erase("confirm");
      if (!confirmed) return std::unexpected(unusable(offer.action_label + std::string(kNeedsConfirm)));
      object.erase("confirmation_phrase");
      given = actions::Confirmation::confirm();
      break;
    }
    case actions::Confirmation::Kind::Phrase: {
      const Json* phrase = member(object, "confirmation_phrase");
      // The phrase must equal the offer's exactly, byte for byte.
      const bool matches =
          phrase != nullptr && phrase->is_string() && phrase->get<std::string>() == offer.confirmation.phrase;
      object.erase("confirmation_phrase");
      if (!matches) return std::unexpected(unusable(offer.action_label + std::string(kNeedsPhrase)));
      object.erase("confirm");
      given = actions::Confirmation::with_phrase(offer.confirmation.phrase);
      break;
    }
  }

  // Binding only validates; the unbound object is what the step stores. Consuming entries skip it,
  // because carrying out replaces their arguments.
  if (!offer.consumes_produced_content()) {
    auto bound = actions::ActionArgs::bind_json(offer.parameters, object);
    if (!bound) return std::unexpected(unusable(bound.error().display()));
  }
  return InvokeStep{std::string(operation), *entry, std::move(object), std::move(given)};
}

std::expected<std::vector<ResolvedStep>, StepRefusal> resolve_plan(const Plan& plan, std::string_view instruction,
                                                                   std::span<const CatalogueEntry> entries) {
  std::vector<ResolvedStep> out;
  for (const PlanStep& step : plan.steps) {
    auto resolved = resolve_step(step.operation, step.arguments, instruction, entries);
    if (!resolved) return std::unexpected(resolved.error());
    out.push_back(std::move(*resolved));
  }
  // Appended only after every step has resolved, so a refusal drops it too.
  if (plan.then) out.push_back(DeferredStep{*plan.then});
  return out;
}

std::expected<Json, std::string> bind_produced_content(bool consumes, const Json& arguments,
                                                       const std::optional<PreviousResult>& previous) {
  // A non-consuming step returns its arguments unchanged, even with no previous result.
  if (!consumes) return arguments;
  if (!previous) return std::unexpected(std::string(kNoPrecedingResult));
  std::optional<std::string> found;
  std::size_t count = 0;
  // Counts the resources carrying a content hash; the one found is used only when the count is
  // exactly one.
  for (const auto& ref : previous->resources) {
    if (auto hash = actions::outcome::content_hash(ref)) {
      ++count;
      found = *hash;
    }
  }
  if (count > 1) return std::unexpected(std::string(kSeveralProducedContents));
  // With no hashed resource, the plain value is used: no resources and value "42" give {"value":
  // "42"}.
  if (count == 0) {
    if (!previous->value) return std::unexpected(std::string(kNoProducedContent));
    found = *previous->value;
  }
  Json out = Json::object();
  out["value"] = *found;
  return out;
}

std::expected<Json, std::string> bind_produced_content(const InvokeStep& step,
                                                       const std::optional<PreviousResult>& previous) {
  return bind_produced_content(step.consumes_produced_content(), step.arguments, previous);
}

std::expected<TaskActionPlan, std::string> check_task_step(const std::expected<ResolvedStep, StepRefusal>& resolved,
                                                           std::span<const CatalogueEntry> task_catalogue) {
  // The refusal's debug form follows the prefix, for example `NotExported("x#y")`.
  if (!resolved) return std::unexpected(std::string(kTaskUnavailableAction) + resolved.error().debug());
  const auto* invoke = std::get_if<InvokeStep>(&*resolved);
  // Recipes and deferrals fail here, since only invocations can run unattended.
  if (invoke == nullptr) return std::unexpected(std::string(kTaskNotBrokered));
  // Any confirmation the plan gave refuses the step, whatever the task catalogue's entry asks.
  if (invoke->confirmation.kind != actions::Confirmation::Kind::None) {
    return std::unexpected(std::string(kTaskConfirmationGiven));
  }
  // Looked up again in the task catalogue, which may differ from the one the step was resolved
  // against; the later checks use this entry's offer.
  const CatalogueEntry* entry = find_entry(task_catalogue, invoke->operation);
  if (entry == nullptr) return std::unexpected(std::string(kTaskNoLongerPublished));
  if (!entry->source.is_broker()) return std::unexpected(std::string(kTaskLocalOnly));
  const actions::ActionOffer& offer = entry->offer;
  if (offer.confirmation.kind != actions::Confirmation::Kind::None) {
    return std::unexpected(std::string(kTaskNeedsConfirmation));
  }
  if (!offer.consumes_produced_content()) {
    auto bound = actions::ActionArgs::bind_json(offer.parameters, invoke->arguments);
    if (!bound) return std::unexpected(std::string(kTaskInvalidArguments) + bound.error().display());
  }
  // The arguments are the resolved step's, not the result of the binding above.
  return TaskActionPlan{entry->app,           offer.resource_id,         offer.resource_kind,
                        offer.resource_label, offer.action_name,         offer.action_label,
                        invoke->arguments,    entry->source.participant, offer.consumes_produced_content()};
}

}  // namespace quern::agent
