// The agent's three log targets, the names every log line of the agent is filed under.
#pragma once

#include <string_view>

namespace quern::agent {

inline constexpr std::string_view kSessionLog = "quern_agent::session";  // the run, its decisions and edits
inline constexpr std::string_view kApplyLog = "quern_agent::apply";      // room traffic into the replicas
inline constexpr std::string_view kSurfaceLog = "quern_agent::surface";  // what an app surface could not read

}  // namespace quern::agent
