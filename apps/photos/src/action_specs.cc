/*
 * Builds the ActionSpecs that the photos action directory publishes, and the helpers its encoders
 * use to read arguments. Each builder wraps an actions::Encoder in an ActionSpec and tags it with
 * an ActionClass through with_class. The encoder is either fixed_lazy, making its payload from a
 * stored operation when asked, or from_args, making it from the invocation's arguments. Command
 * and file actions also copy the policy tags of command_policy. Payloads come from the encoded
 * overloads, which pair an operation type with the to_json form, and only file actions check the
 * payload, with unwritable, before returning it.
 */
#include "apps/photos/src/action_specs.h"

#include <utility>

#include "apps/photos/src/action_json.h"
#include "apps/photos/src/contracts.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

namespace {

// Why `json` cannot be written faithfully, or nothing: a text that is not UTF-8 would be
// written with replacement characters.
std::optional<std::string> unwritable(const Json& json) {
  // Recurses through strings, object member names and values, and array elements; numbers,
  // booleans and null always pass. The first problem found is returned, with a member name checked
  // before its value.
  if (json.is_string()) {
    if (!unicode::is_valid_utf8(json.get_ref<const std::string&>())) return "a text is not valid UTF-8";
    return std::nullopt;
  }
  if (json.is_object()) {
    for (const auto& [key, value] : json.items()) {
      if (!unicode::is_valid_utf8(key)) return "a member name is not valid UTF-8";
      if (auto why = unwritable(value)) return why;
    }
  }
  if (json.is_array()) {
    for (const Json& value : json)
      if (auto why = unwritable(value)) return why;
  }
  return std::nullopt;
}

}  // namespace

actions::EncodedAction encoded(const PhotosAction& action) {
  return {std::string(kActionOperationType), to_json(action)};
}

actions::EncodedAction encoded(const PhotosCommand& command) {
  return {std::string(kCommandOperationType), to_json(command)};
}

actions::ActionSpec fixed_document_action(std::string name, std::string label, actions::Encoder encoder,
                                          bool reversible) {
  // Encoded when invoked: a directory offers many more than are ever invoked.
  return with_class(actions::ActionSpec(std::move(name), std::move(label), std::move(encoder)), ActionClass::Document,
                    reversible);
}

actions::ActionSpec document_action(std::string name, std::string label,
                                    std::function<PhotosAction(const actions::ActionArgs&)> make) {
  return with_class(
      actions::ActionSpec(
          std::move(name), std::move(label),
          actions::Encoder::from_args([make = std::move(make)](const actions::ActionArgs& args) -> actions::Encoded {
            // make runs on every invocation, and its PhotosAction is encoded at once, so this
            // encoder never returns a refusal.
            return encoded(make(args));
          })),
      ActionClass::Document, true);
}

actions::ActionSpec command_action(std::string name, std::string label, PhotosCommand command) {
  // The class and tags come from the command itself and are fixed when the spec is built. The
  // command is moved into the encoder and encoded only when asked.
  const CommandPolicy policy = command_policy(command);
  std::vector<std::string> tags(policy.tags.begin(), policy.tags.end());
  return with_class(actions::ActionSpec(
                        std::move(name), std::move(label),
                        actions::Encoder::fixed_lazy([command = std::move(command)] { return encoded(command); })),
                    policy.action_class)
      .with_policy_tags(std::move(tags));
}

actions::ActionSpec file_action(std::string name, std::string label, std::string_view failure,
                                std::function<PhotosCommand(const actions::ActionArgs&)> make) {
  // Every command a file action makes has the same policy: take it from the kind of command.
  const CommandPolicy policy = command_policy(make(actions::ActionArgs()));
  std::vector<std::string> tags(policy.tags.begin(), policy.tags.end());
  return with_class(
             actions::ActionSpec(std::move(name), std::move(label),
                                 actions::Encoder::from_args([make = std::move(make), failure = std::string(failure)](
                                                                 const actions::ActionArgs& args) -> actions::Encoded {
                                   actions::EncodedAction action = encoded(make(args));
                                   // The check runs on the JSON already built. The refusal text is
                                   // `failure` followed by the reason, e.g.
                                   // kFileSerializationFailure + "a text is not valid UTF-8".
                                   if (auto why = unwritable(action.payload)) {
                                     return std::unexpected(actions::ActionError::invalid_arguments(failure + *why));
                                   }
                                   return action;
                                 })),
             policy.action_class)
      .with_policy_tags(std::move(tags));
}

actions::ActionParam photo_ids_param(bool required, std::uint32_t min_items, std::string description) {
  // The schema bounds come from kMaxPhotoIdsArgument and kMaxPhotoIdArgumentChars, and uniqueItems
  // makes an array with a repeated id invalid.
  return actions::ActionParam::of_type("photo_ids", actions::ParamType::Array, required, std::move(description))
      .with_schema(
          Json{{"type", "array"},
               {"minItems", min_items},
               {"maxItems", kMaxPhotoIdsArgument},
               {"uniqueItems", true},
               {"items", Json{{"type", "string"}, {"minLength", 1}, {"maxLength", kMaxPhotoIdArgumentChars}}}});
}

std::vector<std::string> photo_ids_argument(const actions::ActionArgs& args) {
  std::vector<std::string> ids;
  const Json* array = args.array("photo_ids");
  if (array == nullptr) return ids;
  ids.reserve(array->size());
  for (const Json& element : *array) {
    // There is one entry per array element either way, so the list keeps the array's length and
    // order.
    ids.push_back(element.is_string() ? element.get<std::string>() : std::string(1, '\0'));
  }
  return ids;
}

std::string trimmed_argument(const actions::ActionArgs& args, std::string_view name) {
  auto text = args.text(name);
  // An absent argument and an all-white-space one both give the empty string.
  return text ? std::string(unicode::trim(*text)) : std::string();
}

std::optional<std::string> nonempty_argument(const actions::ActionArgs& args, std::string_view name) {
  std::string text = trimmed_argument(args, name);
  if (text.empty()) return std::nullopt;
  return text;
}

std::vector<std::string> comma_separated(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets the loop take the piece after the last comma, and an empty text runs once and
  // returns nothing. Trace "a, ,b,": the pieces "a", "" (a trimmed space), "b" and "" give ["a",
  // "b"].
  while (start <= text.size()) {
    // find gives npos when no comma is left, and min clamps it to the end, so the last piece runs
    // to the end of the text.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view piece = unicode::trim(text.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

actions::Resource count_child(std::string id, std::string label) {
  return actions::Resource(std::move(id), std::string(kCountKind), std::move(label));
}

std::string photographs_label(std::uint64_t n) { return std::to_string(n) + " photographs"; }

}  // namespace quern::photos
