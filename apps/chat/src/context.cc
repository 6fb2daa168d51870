/*
 * Builds the agent's context: an empty viewer and the first listed workspace, or nothing when the
 * document has none.
 */
#include "apps/chat/src/context.h"

#include "apps/chat/src/doc.h"

namespace quern::chat {

std::optional<ChatContext> agent_context(const crdt::Document& document) {
  const std::vector<Workspace> listed = workspaces(document);
  if (listed.empty()) return std::nullopt;
  return ChatContext{std::string(), listed.front().id};
}

}  // namespace quern::chat
