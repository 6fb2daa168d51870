// The applier of chat operations: carries out one ChatAction on a replica of a chat document
// through the document engine. Used by the code that carries out steps, on the thread that owns
// the replica.
//
// It works inside the caller's open transaction and never commits: the caller sets the actor,
// applies, then commits (with a message) and saves incrementally. It never fails and has no
// rejection texts: chat operations are forgiving. A target that does not exist, a value that is
// already in place or a duplicate changes nothing. A post is the one operation that checks its
// input (post_limits.h, an existing channel, an id no message has, a parent that is not itself
// a reply); one that fails a check is dropped, with every check made before the first write.
// The result says only whether anything was written.
//
// Where an operation needs a map or list that is missing (the root "messages", "voice" and
// "read" maps, a channel's message list, a message's "reactions" or "history", a person's call
// entry, a work's "trace"), it creates it; a value of another type in its place is replaced.
// A container two peers create concurrently survives as one of the two, so the shared ones are
// made ahead of use: the seed (seed.h) makes the root maps, every channel's message list and
// every person's read counts, and CreateChannel makes the new channel's message list.
// Where a step writes only when different, the stored value is compared by the reading rules
// of values.h. A write the engine refuses is skipped and the operation goes on.
#pragma once

#include "apps/chat/src/action.h"
#include "apps/chat/src/message_index.h"
#include "runtime/actions/action_registry.h"
#include "runtime/crdt/document.h"

namespace quern::chat {

// With the message ids kept for this replica (a post then costs what it writes).
actions::Applied apply_chat_action(const ChatAction& action, crdt::Document& document, MessageIndex& index);
// The same, reading the ids of every message whenever a post needs them.
actions::Applied apply_chat_action(const ChatAction& action, crdt::Document& document);

}  // namespace quern::chat
