/*
 * Names who decided a plan, as text for the logs.
 */
#include "apps/agent/src/planning/decision.h"

namespace quern::agent {

std::string_view decided_by_name(DecidedBy by) { return by == DecidedBy::Model ? "model" : "keywords"; }

}  // namespace quern::agent
