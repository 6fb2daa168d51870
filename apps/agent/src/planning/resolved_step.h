// The steps of a decision, one vocabulary from resolution to carrying out: a step names a
// catalogue entry to invoke with its bound arguments, a built-in recipe, or a text deferred
// until it can be planned again (what the agent answers with when it is reached). Resolution
// (step_resolution.h) makes them, a `Decision` holds them, carrying out and task runs consume
// them. Plain values, safe to copy and to keep after the catalogue they were resolved against
// is gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "apps/agent/src/catalogue/catalogue.h"
#include "runtime/actions/contract.h"
#include "runtime/util/json.h"

namespace quern::agent {

// The built-in recipes the agent carries out itself.
enum class Recipe { Table, Caption, Heading };
// The name a step uses for the recipe: "table", "caption", "heading".
std::string_view recipe_name(Recipe recipe);
// The recipe a step name stands for, or nothing.
std::optional<Recipe> recipe_named(std::string_view name);
// The short label a planner offers the recipe under: a few words of its own ("bullets into a
// table", "figure caption", "structure a rough draft with headings"), none of them ending a
// sentence.
std::string_view recipe_label(Recipe recipe);
// The fixed description of each recipe: what it does, in a sentence.
std::string_view recipe_description(Recipe recipe);

// Invoke the entry named `operation` ("{resource}#{action}", or "broker:{n}:{resource}#{action}")
// with `arguments`: bound, without the invocation metadata members, or for an entry that consumes
// produced content the object given (carrying out replaces it with the content the previous
// step produced). `entry` is a copy of the entry as resolved.
struct InvokeStep {
  std::string operation;
  CatalogueEntry entry;
  Json arguments = Json::object();
  actions::Confirmation confirmation;  // what the plan confirmed (`confirm: true`, the phrase)
  // Takes the content the previous step produced instead of its own arguments; the entry's.
  bool consumes_produced_content() const { return entry.offer.consumes_produced_content(); }
  bool operator==(const InvokeStep&) const = default;
};
struct RecipeStep {
  Recipe recipe = Recipe::Table;
  bool operator==(const RecipeStep&) const = default;
};
// A part of the instruction that cannot be carried out as planned: to be planned again once the
// applications a previous step opens are publishing; reached without one, the agent answers
// with the text.
struct DeferredStep {
  std::string text;
  bool operator==(const DeferredStep&) const = default;
};
using ResolvedStep = std::variant<InvokeStep, RecipeStep, DeferredStep>;

// Why a step cannot be resolved: the operation names no entry (NotExported, with the id), or
// the entry cannot take it (Unusable, with the message people see).
struct StepRefusal {
  enum class Kind { NotExported, Unusable };
  Kind kind = Kind::Unusable;
  std::string text;
  const std::string& message() const { return text; }
  // `NotExported("x#y")`, `Unusable("...")`: the variant name and the quoted, escaped text.
  std::string debug() const;
  bool operator==(const StepRefusal&) const = default;
};

}  // namespace quern::agent
