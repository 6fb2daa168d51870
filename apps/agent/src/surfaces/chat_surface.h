// The chat app's surface: it claims the documents the chat app has seeded, publishes the chat
// directory with the agent's chat context (the empty viewer, the first workspace current; an
// empty directory when the document has no workspace), registers "chat.action", denotes no
// content, announces each chat action on the chat resource it acts on, and applies the actions
// through one applier per replica that keeps the replica's message ids, so that a post does not
// read every message of the document to learn that its id is new.
#pragma once

#include <string_view>

#include "apps/agent/src/surfaces/surface.h"
#include "apps/chat/src/action.h"

namespace quern::agent {

inline constexpr std::string_view kChatApp = "ix.quern.chat";

const Surface& chat_surface();

// How a chat action is announced: its variant's name as the label, the chat resource it acts on
// (a channel, call, category or workspace, by the ids of the chat directory: "chat.channel:{}",
// kind "chat.channel", labelled "Chat", since the announcement reads no document), and the id
// of what it writes (the message, the channel, the category).
ActionDescription describe_chat_action(const chat::ChatAction& action);

}  // namespace quern::agent
