// The chat context a directory is built for: whom its actions act as, and which workspace is
// current (listed first). Plain values.
#pragma once

#include <optional>
#include <string>

#include "runtime/crdt/document.h"

namespace quern::chat {

struct ChatContext {
  // The person id the actions act as: the author of posted messages, the reader for "Mark as
  // read", the person joining or leaving calls.
  std::string viewer;
  // The id of the current workspace.
  std::string workspace;
  bool operator==(const ChatContext&) const = default;
};

// The context the agent acts in: the empty viewer (its posts carry an empty author) and the
// first workspace in workspace order. Nothing for a document without workspaces, whose directory
// is empty.
std::optional<ChatContext> agent_context(const crdt::Document& document);

}  // namespace quern::chat
