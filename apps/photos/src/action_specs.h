// The building blocks of the photos action directory: the three kinds of action it publishes,
// the readers its encoders share, and count children.
//
//   document action  operation type "photos.action", a PhotosAction fixed when the directory is
//                    built or made from the arguments when invoked; applied by
//                    `apply_photos_action`. Reversible unless built otherwise.
//   command action   operation type "photos.operation", a fixed PhotosCommand with the class and
//                    policy tags of contracts.h.
//   file action      operation type "photos.operation", a PhotosCommand made from a path; its
//                    encoder refuses a command that cannot travel as JSON (a path that is not
//                    UTF-8: written as JSON it would name another file).
//
// Encoders never validate what the applier checks: a bad id, name or label travels in the
// payload and `apply_photos_action` refuses it. Stateless; the encoders may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "apps/photos/src/action.h"
#include "apps/photos/src/command.h"
#include "runtime/actions/action_spec.h"
#include "runtime/actions/resource.h"

namespace quern::photos {

inline constexpr std::string_view kCountKind = "photos.count";
inline constexpr std::size_t kMaxPhotoIdsArgument = 256;
inline constexpr std::size_t kMaxPhotoIdArgumentChars = 4096;
inline constexpr std::string_view kFileSerializationFailure = "photos file operation could not be serialized: ";
inline constexpr std::string_view kDirectorySerializationFailure =
    "photos directory operation could not be serialized: ";

actions::EncodedAction encoded(const PhotosAction& action);
actions::EncodedAction encoded(const PhotosCommand& command);

// A document action with `encoder`, whose payload is decided now.
actions::ActionSpec fixed_document_action(std::string name, std::string label, actions::Encoder encoder,
                                          bool reversible);
// A document action whose payload is decided now. The operation is kept as its own type until
// the action is invoked: a PhotosAction is as large as its largest alternative (a whole
// photograph), and a directory holds hundreds of these.
template <typename Operation>
requires std::is_constructible_v<PhotosAction, Operation> actions::ActionSpec document_action(std::string name,
                                                                                              std::string label,
                                                                                              Operation operation,
                                                                                              bool reversible = true) {
  return fixed_document_action(
      std::move(name), std::move(label),
      actions::Encoder::fixed_lazy([operation = std::move(operation)] { return encoded(PhotosAction(operation)); }),
      reversible);
}
// A document action whose payload is made from the arguments when it is invoked.
actions::ActionSpec document_action(std::string name, std::string label,
                                    std::function<PhotosAction(const actions::ActionArgs&)> make);
actions::ActionSpec command_action(std::string name, std::string label, PhotosCommand command);
// `failure` is the start of the refusal text: kFileSerializationFailure or
// kDirectorySerializationFailure.
actions::ActionSpec file_action(std::string name, std::string label, std::string_view failure,
                                std::function<PhotosCommand(const actions::ActionArgs&)> make);

// The parameter "photo_ids" with its schema: an array of `min_items` to 256 distinct texts of 1
// to 4096 characters.
actions::ActionParam photo_ids_param(bool required, std::uint32_t min_items, std::string description);
// "photo_ids" element by element: a text as it is (untrimmed), anything else a text of one
// U+0000 (which no photo id may hold); absent, the empty list.
std::vector<std::string> photo_ids_argument(const actions::ActionArgs& args);

// The argument trimmed of white space; empty when absent.
std::string trimmed_argument(const actions::ActionArgs& args, std::string_view name);
// The same, absent when empty.
std::optional<std::string> nonempty_argument(const actions::ActionArgs& args, std::string_view name);
// The text split at every ",", each piece trimmed, empty pieces dropped, in order.
std::vector<std::string> comma_separated(std::string_view text);

// A child of kind "photos.count" stating a number.
actions::Resource count_child(std::string id, std::string label);
// "{n} photographs" (also for 1).
std::string photographs_label(std::uint64_t n);

}  // namespace quern::photos
