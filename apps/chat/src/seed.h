// Setting a chat document up from a small JSON description, as the chat app does before anyone
// joins: workspaces, categories, channels and people, then "seeded" true. For scripted rooms and
// tests. The description (every array and member optional unless noted):
//
//   {"workspaces": [{"id" (required), "name", "glyph", "color_idx", "order"}],
//    "categories": [{"id" (required), "workspace" (required), "name", "order", "collapsed"}],
//    "channels":   [{"id" (required), "workspace" (required), "category", "name", "topic",
//                    "kind": "text" | "voice", "order", "archived"}],
//    "users":      [{"id" (required), "name", "initials", "color_idx", "status", "agent"}]}
//
// Ids are identifier tokens (1 to 128 ASCII letters, digits, "-" and "_"). An absent order is
// the entry's position in its array; other absent members are empty, 0 or false ("archived" and
// "status" are then not written); a voice channel also gets its call map. Every channel also
// gets its (empty) message list and every person their read-count map, and the root "messages",
// "voice" and "read" maps exist afterwards: set up once here, they are never created by two
// peers at the same time (the engine would keep one of the two, and lose what was written into
// the other). At most `kMaxSeedEntries` entries per array.
//
// Everything is checked before anything is written: an error (naming the member at fault) leaves
// the document unchanged. Writes go into the open transaction; the caller commits.
#pragma once

#include <cstddef>

#include "runtime/crdt/document.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::chat {

inline constexpr std::size_t kMaxSeedEntries = 10'000;

[[nodiscard]] Result<void> seed_from_json(crdt::Document& document, const Json& description);

}  // namespace quern::chat
