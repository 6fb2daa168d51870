/*
 * Turns a JSON description into the chat document's workspaces, categories, channels and people.
 * read_entries parses each array into Entry values, filling absent members with defaults, and
 * seed_from_json parses all four arrays before writing anything, so a malformed description fails
 * before the document is touched. write_entries then puts one map per entry under its root key.
 * write_shared_containers adds the message lists, the call root and the read-count maps, and the
 * root "seeded" flag is put last.
 */
#include "apps/chat/src/seed.h"

#include <optional>
#include <string>
#include <vector>

#include "apps/chat/src/json_fields.h"
#include "apps/chat/src/schema.h"
#include "apps/chat/src/values.h"
#include "runtime/folio/id_gen.h"

namespace quern::chat {
namespace {

using detail::FieldReader;

// One entry of the description: its map's members in the order they are written.
struct Entry {
  std::string id;
  // The keys are the keys:: constants passed in through Member, which have static storage, so the
  // views outlive the entry.
  std::vector<std::pair<std::string_view, crdt::ScalarValue>> members;
  // Set only for a channel whose kind is exactly "voice"; it makes write_entries add the channel's
  // call map.
  bool voice = false;
};

// Ids become map keys in the document, so they are held to the identifier alphabet and length; ""
// or a 200-character id is refused, with the member named.
Result<std::string> read_id(const Json& json, std::string_view where) {
  std::string id = QUERN_TRY(detail::read_text(json, where));
  if (!folio::model::is_identifier_token(id))
    return fail(std::string(where) + ": expected an identifier token (1 to 128 ASCII letters, digits, \"-\", \"_\")");
  return id;
}

// Only Text honours required. When written_when_absent is false, an absent Text or Boolean member
// is left out of the map. Integer and Order members are always written.
struct Member {
  enum class Type { Text, Integer, Order, Boolean } type;
  std::string_view key;
  bool required = false;
  bool written_when_absent = true;
};

// Reads the id first, then `members` in the given order, which is also the write order. An absent
// or null array yields no entries. A non-array, or one with more than kMaxSeedEntries elements,
// fails before any element is read.
Result<std::vector<Entry>> read_entries(const Json& description, std::string_view name,
                                        std::initializer_list<Member> members) {
  std::vector<Entry> out;
  const Json* array = member(description, name);
  if (array == nullptr || array->is_null()) return out;
  if (!array->is_array()) return detail::wrong(name, "an array", *array);
  if (array->size() > kMaxSeedEntries)
    return fail(std::string(name) + ": more than " + std::to_string(kMaxSeedEntries) + " entries");
  for (std::size_t i = 0; i < array->size(); ++i) {
    const std::string where = std::string(name) + "[" + std::to_string(i) + "]";
    FieldReader r((*array)[i], where);
    Entry entry;
    r.required(keys::kId, entry.id, read_id);
    for (const Member& m : members) {
      switch (m.type) {
        case Member::Type::Text: {
          std::optional<std::string> v;
          // emplace gives the required read a string to fill, so v is set and the member is always
          // written.
          if (m.required)
            r.required(m.key, v.emplace(), detail::read_text);
          else
            r.optional_text(m.key, v);
          if (v || m.written_when_absent) entry.members.emplace_back(m.key, v.value_or(std::string()));
          break;
        }
        case Member::Type::Integer:
        case Member::Type::Order: {
          std::optional<std::int64_t> v;
          r.optional(m.key, v, detail::read_i64);
          // An absent order becomes the element's position, so a third channel without "order"
          // gets 2; an absent integer becomes 0.
          const std::int64_t fallback = m.type == Member::Type::Order ? static_cast<std::int64_t>(i) : 0;
          entry.members.emplace_back(m.key, v.value_or(fallback));
          break;
        }
        case Member::Type::Boolean: {
          std::optional<bool> v;
          r.optional(m.key, v, detail::read_bool);
          if (v || m.written_when_absent) entry.members.emplace_back(m.key, v.value_or(false));
          break;
        }
      }
    }
    // The reads above return nothing to check, so a failed read surfaces here and the element is
    // never kept.
    QUERN_TRY(std::move(r).finish());
    out.push_back(std::move(entry));
  }
  return out;
}

// With no entries nothing is written, so an absent array leaves its root key absent as well.
Result<void> write_entries(crdt::Document& document, std::string_view root_key, const std::vector<Entry>& entries) {
  if (entries.empty()) return {};
  crdt::ObjId root;
  // object_at treats a value of another type under the key as absent, so that value is replaced by
  // a new map.
  if (auto existing = object_at(document, crdt::ObjId::root(), root_key, crdt::ObjType::Map))
    root = *existing;
  else
    root = QUERN_TRY(document.put_object(crdt::ObjId::root(), root_key, crdt::ObjType::Map));
  for (const Entry& entry : entries) {
    const crdt::ObjId map = QUERN_TRY(document.put_object(root, entry.id, crdt::ObjType::Map));
    for (const auto& [key, value] : entry.members) QUERN_TRY(document.put(map, key, value));
    if (entry.voice) {
      crdt::ObjId voice;
      if (auto existing = object_at(document, crdt::ObjId::root(), keys::kVoice, crdt::ObjType::Map))
        voice = *existing;
      else
        voice = QUERN_TRY(document.put_object(crdt::ObjId::root(), keys::kVoice, crdt::ObjType::Map));
      // The call map is created only when missing, so participants already under it are kept.
      if (!object_at(document, voice, entry.id, crdt::ObjType::Map))
        QUERN_TRY(document.put_object(voice, entry.id, crdt::ObjType::Map));
    }
  }
  return {};
}

// The maps and lists that operations would otherwise create on first use: every channel's message
// list and each person's read counts, under their root maps, and the root of the calls. Made once
// here by the one participant that sets the document up, so that two peers never create the
// same one concurrently, where the engine keeps one of the two and what was written into the
// other (a first message, a first read count) is lost.
Result<void> write_shared_containers(crdt::Document& document, const std::vector<Entry>& channels,
                                     const std::vector<Entry>& people) {
  auto root_map = [&](std::string_view key) -> Result<crdt::ObjId> {
    if (auto existing = object_at(document, crdt::ObjId::root(), key, crdt::ObjType::Map)) return *existing;
    return document.put_object(crdt::ObjId::root(), key, crdt::ObjType::Map);
  };
  const crdt::ObjId messages = QUERN_TRY(root_map(keys::kMessages));
  for (const Entry& c : channels) {
    if (!object_at(document, messages, c.id, crdt::ObjType::List))
      QUERN_TRY(document.put_object(messages, c.id, crdt::ObjType::List));
  }
  QUERN_TRY(root_map(keys::kVoice));
  const crdt::ObjId read = QUERN_TRY(root_map(keys::kRead));
  for (const Entry& p : people) {
    if (!object_at(document, read, p.id, crdt::ObjType::Map))
      QUERN_TRY(document.put_object(read, p.id, crdt::ObjType::Map));
  }
  return {};
}

}  // namespace

// Every array is read before the first write; that order is what keeps a bad description from
// changing the document.
Result<void> seed_from_json(crdt::Document& document, const Json& description) {
  using T = Member::Type;
  if (!description.is_object()) return detail::wrong("chat seed", "an object", description);
  auto spaces = QUERN_TRY(read_entries(
      description, keys::kWorkspaces,
      {{T::Text, keys::kName}, {T::Text, keys::kGlyph}, {T::Integer, keys::kColorIdx}, {T::Order, keys::kOrder}}));
  auto cats = QUERN_TRY(read_entries(description, keys::kCategories,
                                     {{T::Text, keys::kWorkspace, true},
                                      {T::Text, keys::kName},
                                      {T::Order, keys::kOrder},
                                      {T::Boolean, keys::kCollapsed}}));
  auto chans = QUERN_TRY(read_entries(description, keys::kChannels,
                                      {{T::Text, keys::kWorkspace, true},
                                       {T::Text, keys::kCategory},
                                       {T::Text, keys::kName},
                                       {T::Text, keys::kTopic},
                                       {T::Text, keys::kKind},
                                       {T::Order, keys::kOrder},
                                       {T::Boolean, keys::kArchived, false, false}}));
  // kind is a Text member that is written even when absent, so as_str is never null here. An empty
  // kind is stored as "text", and only "voice" marks a voice channel. Any other value is stored as
  // given and gets no call map.
  for (Entry& c : chans) {
    for (auto& [key, value] : c.members) {
      if (key != keys::kKind) continue;
      const std::string* kind = value.as_str();
      if (kind->empty()) value = crdt::ScalarValue(keys::kTextKind);
      c.voice = *value.as_str() == keys::kVoiceKind;
    }
  }
  auto users = QUERN_TRY(read_entries(description, keys::kUsers,
                                      {{T::Text, keys::kName},
                                       {T::Text, keys::kInitials},
                                       {T::Integer, keys::kColorIdx},
                                       {T::Text, keys::kStatus, false, false},
                                       {T::Boolean, keys::kAgent}}));

  QUERN_TRY_CTX(write_entries(document, keys::kWorkspaces, spaces), "seed the workspaces");
  QUERN_TRY_CTX(write_entries(document, keys::kCategories, cats), "seed the categories");
  QUERN_TRY_CTX(write_entries(document, keys::kChannels, chans), "seed the channels");
  QUERN_TRY_CTX(write_entries(document, keys::kUsers, users), "seed the people");
  QUERN_TRY_CTX(write_shared_containers(document, chans, users), "seed the message lists and read counts");
  // Put last, so "seeded" is written only after every step above has succeeded.
  QUERN_TRY_CTX(document.put(crdt::ObjId::root(), keys::kSeeded, true), "mark the document seeded");
  return {};
}

}  // namespace quern::chat
