// What planning decides for one instruction: the resolved steps to carry out, in order, who
// decided them and the summary the session logs. Plain values, made by a planner (planner.h)
// and consumed by document mode's executor on the session thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apps/agent/src/planning/resolved_step.h"

namespace quern::agent {

enum class DecidedBy { Model, Keywords };
// "model", "keywords".
std::string_view decided_by_name(DecidedBy by);

struct Decision {
  // The decision summary: "{model}: {why}" for a model's plan, otherwise the verdict on the
  // model ("no api key", "switched off", "the call failed: {}", "answered {}, which the app does
  // not export"). The session logs it as the decision line's message.
  std::string summary;
  DecidedBy decided_by = DecidedBy::Keywords;
  std::vector<ResolvedStep> steps;
  std::size_t offers = 0;  // how many offers the decision chose from
};

}  // namespace quern::agent
