// The chat document as the agent reads it: the test by which the chat surface recognises one,
// and the records of its workspaces, categories, channels, people, calls and messages (schema.h
// gives the layout, values.h the rules by which single values are read). Nothing here writes.
//
// No read fails: a root map that is missing reads as empty, an entry that is not a map is not a
// record, and single values follow the reading rules. Where peers wrote a key concurrently the
// engine's winning value is read.
//
// Orders: workspaces, categories and channels are listed by `order` ascending, compared as
// unsigned 32-bit values; the sort is stable, so records of equal order stay in ascending id
// order (the order the engine yields map keys in).
//
// Reads only; call on the thread that owns the document. Costs: the listings read every record
// of their root map; `message_count` reads one list's length; `find_message` reads the ids of
// one channel's messages; `message_id_exists` reads the ids of every message of every channel.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/src/records.h"
#include "runtime/crdt/document.h"

namespace quern::chat {

// The chat surface's claim: true exactly when the root "seeded" is the boolean true. Absent,
// false, a number or a text: not a chat document.
bool is_chat_document(const crdt::Document& document);

std::vector<Workspace> workspaces(const crdt::Document& document);
std::vector<Category> categories(const crdt::Document& document);
std::vector<Channel> channels(const crdt::Document& document);
// The channel's record, or nothing when "channels" holds no map under the id.
std::optional<Channel> find_channel(const crdt::Document& document, std::string_view channel);
// The people of "users", by person id (ascending byte order).
std::map<std::string, Person, std::less<>> people(const crdt::Document& document);
// Who is in the channel's call: those talking first, then by person id.
std::vector<Participant> participants(const crdt::Document& document, std::string_view channel);

// The channel's messages in list order (an element that is not a map is skipped).
std::vector<Message> messages(const crdt::Document& document, std::string_view channel);
// The number of entries in the channel's message list, without reading them.
std::size_t message_count(const crdt::Document& document, std::string_view channel);
// One message map as a record.
Message read_message(const crdt::Document& document, const crdt::ObjId& message);

// Where a message map sits: its channel's list, the map, and its position in the list.
struct FoundMessage {
  crdt::ObjId list;
  crdt::ObjId map;
  std::size_t index = 0;
};
// The first message map in the channel's list whose "id" equals `id`.
std::optional<FoundMessage> find_message(const crdt::Document& document, std::string_view channel, std::string_view id);
// Whether any message of any channel has this id.
bool message_id_exists(const crdt::Document& document, std::string_view id);

// The agent work a message map reports, or nothing when it has none. The state and since come
// from the "transition" text, or, when it is absent or does not parse, from the "state" map and
// "since" integer beside it (a state map that is missing or of an unknown kind: no work). The
// reasoning comes from the "reasoning" text ("null": none) or map (used when "present" is true).
// The trace holds the steps whose "present" is true, by sequence, then by step id; a step whose
// outcome reads in neither form is left out.
std::optional<AgentWork> read_work(const crdt::Document& document, const crdt::ObjId& message);
// The outcome a step map of a work's trace holds: the "outcome" text in JSON, or a bare word
// ("asked", "applied", "no_change", "refused" with the reason in "why"); nothing otherwise.
std::optional<AgentStepOutcome> read_step_outcome(const crdt::Document& document, const crdt::ObjId& step);

}  // namespace quern::chat
