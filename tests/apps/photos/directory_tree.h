// Reading the photos action directory in tests: finding resources by id anywhere in the tree,
// listing ids and action names, and running an action's encoder with given arguments (unbound,
// as an encoder can be called) to get its payload back as a PhotosAction or a PhotosCommand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/action_json.h"
#include "apps/photos/src/command.h"
#include "runtime/actions/resource.h"

namespace quern::photos::test {

using actions::Resource;

inline const Resource* find_in(const Resource& r, std::string_view id) {
  if (r.id() == id) return &r;
  for (const Resource& c : r.children())
    if (const Resource* found = find_in(c, id)) return found;
  return nullptr;
}

// The resource with the id anywhere in the directory; a failure (and an empty resource) when
// there is none.
inline const Resource& resource(const std::vector<Resource>& dir, std::string_view id) {
  for (const Resource& r : dir)
    if (const Resource* found = find_in(r, id)) return *found;
  ADD_FAILURE() << "no resource " << id;
  static const Resource none("", "", "");
  return none;
}
inline bool has_resource(const std::vector<Resource>& dir, std::string_view id) {
  for (const Resource& r : dir)
    if (find_in(r, id) != nullptr) return true;
  return false;
}

inline std::vector<std::string> child_ids(const Resource& r) {
  std::vector<std::string> out;
  for (const Resource& c : r.children()) out.push_back(c.id());
  return out;
}
inline std::vector<std::string> child_labels(const Resource& r) {
  std::vector<std::string> out;
  for (const Resource& c : r.children()) out.push_back(c.label());
  return out;
}
inline std::vector<std::string> action_names(const Resource& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions()) out.push_back(a.name());
  return out;
}
// The children of a kind, in order.
inline std::vector<const Resource*> children_of_kind(const Resource& r, std::string_view kind) {
  std::vector<const Resource*> out;
  for (const Resource& c : r.children())
    if (c.kind() == kind) out.push_back(&c);
  return out;
}

inline const actions::ActionSpec& action(const Resource& r, std::string_view name) {
  const actions::ActionSpec* a = r.find_action(name);
  if (a == nullptr) {
    ADD_FAILURE() << r.id() << " has no action " << name;
    static const actions::ActionSpec none("", "", actions::Encoder());
    return none;
  }
  return *a;
}

inline actions::Encoded encode(const Resource& r, std::string_view name, const Json& args = Json::object()) {
  return action(r, name).encoder()(actions::ActionArgs::unchecked(args));
}

// The payload of a "photos.action" action.
inline PhotosAction doc_payload(const Resource& r, std::string_view name, const Json& args = Json::object()) {
  auto encoded = encode(r, name, args);
  if (!encoded) {
    ADD_FAILURE() << r.id() << "#" << name << ": " << encoded.error().display();
    return PhotosAction{};
  }
  EXPECT_EQ(encoded->operation_type, kActionOperationType) << r.id() << "#" << name;
  auto action = action_from_json(encoded->payload);
  EXPECT_TRUE(action) << encoded->payload.dump();
  return action ? *action : PhotosAction{};
}

// The payload of a "photos.operation" action.
inline PhotosCommand cmd_payload(const Resource& r, std::string_view name, const Json& args = Json::object()) {
  auto encoded = encode(r, name, args);
  if (!encoded) {
    ADD_FAILURE() << r.id() << "#" << name << ": " << encoded.error().display();
    return PhotosCommand{};
  }
  EXPECT_EQ(encoded->operation_type, kCommandOperationType) << r.id() << "#" << name;
  auto command = command_from_json(encoded->payload);
  EXPECT_TRUE(command) << encoded->payload.dump();
  return command ? *command : PhotosCommand{};
}

}  // namespace quern::photos::test
