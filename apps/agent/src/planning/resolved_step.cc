#include "apps/agent/src/planning/resolved_step.h"

#include "runtime/util/quote.h"

namespace quern::agent {

std::string_view recipe_name(Recipe recipe) {
  switch (recipe) {
    case Recipe::Table: return "table";
    case Recipe::Caption: return "caption";
    case Recipe::Heading: return "heading";
  }
  return "table";
}

std::string StepRefusal::debug() const {
  return std::string(kind == Kind::NotExported ? "NotExported" : "Unusable") + "(" + quote_escaped(text) + ")";
}

}  // namespace quern::agent
