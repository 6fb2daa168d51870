// The chat action directory: for one chat document and one chat context, the workspaces (the
// current one first) with their channels, calls and categories, and the people, each carrying
// the actions the chat app publishes on it. Invoking an action runs its encoder, which gives an
// encoded action of the type "chat.action" (a ChatAction in its JSON form, applied by
// `apply_chat_action`) or "chat.operation" (a ChatOperation, a view command only the chat
// application carries out). No encoder fails: missing or empty arguments take defaults, and
// whether the result changes anything is the applier's to decide.
//
// Size: at most `kMaxListedWorkspaces` workspaces and `kResourceBudget` workspace, channel and
// category resources together (a workspace, then its channels, then its categories, while the
// budget lasts), and the first `kMaxListedPeople` people. Building reads the workspaces,
// categories, channels and people, the calls of the listed voice channels and the length of
// each listed channel's message list; never the messages themselves.
//
// The directory is built afresh on every call and holds no state; an action whose target went
// away before it is invoked still encodes, and the applier then changes nothing. Building reads
// the document on the caller's thread; the result is a plain value. The post, new-channel and
// new-category encoders draw random ids and read the wall clock when invoked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "apps/chat/src/context.h"
#include "apps/chat/src/message_index.h"
#include "apps/chat/src/records.h"
#include "runtime/actions/action_registry.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::chat {

inline constexpr std::size_t kMaxListedWorkspaces = 8;
inline constexpr std::size_t kResourceBudget = 72;
inline constexpr std::size_t kMaxListedPeople = 23;

inline constexpr std::string_view kPeopleResourceId = "chat.people";
// Labels for what has no name of its own, and the names of what the encoders create unnamed.
inline constexpr std::string_view kUnnamedWorkspace = "Workspace";
inline constexpr std::string_view kUnnamedChannel = "channel";
inline constexpr std::string_view kDefaultChannelName = "new-channel";
inline constexpr std::string_view kDefaultCategoryName = "New Category";

// One resource per listed workspace, current first, then "chat.people".
actions::Directory directory(const crdt::Document& document, const ChatContext& context);

// "{glyph} {name}": "🔊" for a voice channel, "#" for a text one; the trimmed name, or
// "channel" when it is empty.
std::string channel_label(const Channel& channel);

// Enters "chat.action" into the registry: its payload is read with `action_from_json` and
// applied with `apply_chat_action` inside the caller's open transaction (the caller sets the
// actor before and commits after). It reports Unchanged when the operation wrote nothing. With
// an index, the applier keeps the message ids of the replica it is given in it (one index per
// replica: see message_index.h); the registry then shares it and must stay on that replica's
// thread.
Result<void> register_action_type(actions::ActionRegistry& registry, std::shared_ptr<MessageIndex> index = nullptr);

}  // namespace quern::chat
