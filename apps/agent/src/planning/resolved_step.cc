#include "apps/agent/src/planning/resolved_step.h"

#include <array>

#include "runtime/util/enum_table.h"
#include "runtime/util/quote.h"

namespace quern::agent {
namespace {

struct RecipeRow {
  Recipe recipe;
  std::string_view name;
  std::string_view label;
  std::string_view description;
};

// The labels hold only words that are the recipe's own: a word every document offers ("add",
// "document", "image", "line") would let a request that shares nothing else with a recipe choose
// it, and the agent would carry out an edit nobody asked for.
constexpr std::array kRecipes{
    RecipeRow{Recipe::Table, "table", "bullets into a table",
              "Turn the run of bullets immediately above the instruction into a table."},
    RecipeRow{Recipe::Caption, "caption", "figure caption",
              "Add a caption paragraph underneath the first image in the document."},
    RecipeRow{Recipe::Heading, "heading", "structure a rough draft with headings",
              "Give a rough draft its structure: make the first line the document's title, and promote the section "
              "labels under it to headings."},
};

const RecipeRow& row_of(Recipe recipe) {
  const RecipeRow* row = find_row(kRecipes, &RecipeRow::recipe, recipe);
  return row != nullptr ? *row : kRecipes.front();
}

}  // namespace

std::string_view recipe_name(Recipe recipe) { return row_of(recipe).name; }
std::string_view recipe_label(Recipe recipe) { return row_of(recipe).label; }
std::string_view recipe_description(Recipe recipe) { return row_of(recipe).description; }

std::optional<Recipe> recipe_named(std::string_view name) {
  if (const RecipeRow* row = find_row(kRecipes, &RecipeRow::name, name)) return row->recipe;
  return std::nullopt;
}

std::string StepRefusal::debug() const {
  return std::string(kind == Kind::NotExported ? "NotExported" : "Unusable") + "(" + quote_escaped(text) + ")";
}

}  // namespace quern::agent
