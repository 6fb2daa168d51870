// A chat document to test against: seeded from a JSON description like the chat app's, with
// raw writes for the values a peer might store that the app never would. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/schema.h"
#include "apps/chat/src/seed.h"
#include "apps/chat/src/values.h"
#include "runtime/crdt/document.h"
#include "runtime/util/json.h"

namespace quern::chat::test {

struct ChatDoc {
  crdt::Document doc{crdt::ActorId(std::string_view("ann"))};

  ChatDoc() = default;
  explicit ChatDoc(std::string_view description) {
    auto json = parse_json(description);
    EXPECT_TRUE(json.has_value()) << description;
    if (!json) return;
    auto seeded = seed_from_json(doc, *json);
    EXPECT_TRUE(seeded.has_value()) << seeded.error().to_string();
    doc.commit();
  }

  // The map under `key` of `parent`, made when missing.
  crdt::ObjId map(const crdt::ObjId& parent, std::string_view key) {
    if (auto existing = object_at(doc, parent, key, crdt::ObjType::Map)) return *existing;
    return doc.put_object(parent, key, crdt::ObjType::Map).value();
  }
  crdt::ObjId list(const crdt::ObjId& parent, std::string_view key) {
    if (auto existing = object_at(doc, parent, key, crdt::ObjType::List)) return *existing;
    return doc.put_object(parent, key, crdt::ObjType::List).value();
  }
  // The entry under `id` of a root map ("channels", "users", ...).
  crdt::ObjId entry(std::string_view root_key, std::string_view id) { return map(map(crdt::ObjId(), root_key), id); }
  void set(const crdt::ObjId& obj, std::string_view key, crdt::ScalarValue value) {
    ASSERT_TRUE(doc.put(obj, key, std::move(value)).has_value()) << key;
  }

  // Posts through the applier; fails the test when nothing was written.
  void post(std::string_view channel, std::string_view id, std::string_view text, std::string_view parent = "") {
    SendMessage m;
    m.channel = channel;
    m.id = id;
    m.author = "ann";
    m.ts = 1'700'000'000;
    m.text = text;
    if (!parent.empty()) m.parent = std::string(parent);
    EXPECT_EQ(apply_chat_action(m, doc), actions::Applied::Changed) << id;
  }
  crdt::ObjId message(std::string_view channel, std::string_view id) const {
    auto found = find_message(doc, channel, id);
    EXPECT_TRUE(found.has_value()) << id;
    return found ? found->map : crdt::ObjId();
  }
};

// One workspace "w1" with the text channel "general", the voice channel "lounge", the category
// "cat1" holding "design", and the people Ann (u1) and the agent Claude (u2).
inline constexpr std::string_view kSmallChat = R"({
  "workspaces": [{"id": "w1", "name": "Quern", "glyph": "Q", "order": 0}],
  "categories": [{"id": "cat1", "workspace": "w1", "name": "Projects", "order": 0}],
  "channels": [
    {"id": "general", "workspace": "w1", "name": "general", "order": 0},
    {"id": "lounge", "workspace": "w1", "name": "lounge", "kind": "voice", "order": 1},
    {"id": "design", "workspace": "w1", "category": "cat1", "name": "design", "order": 0}],
  "users": [{"id": "u1", "name": "Ann"}, {"id": "u2", "name": "Claude", "agent": true}]
})";

}  // namespace quern::chat::test
