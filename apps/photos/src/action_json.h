// The JSON form of PhotosAction, the payload of the operation type "photos.action":
//   {"SetFavorite": {"photo_id": "photos.photo:…", "favorite": true}}
// An operation is an object with one member named after the variant, holding the variant's
// fields in declaration order; records have their JSON forms of records.h. A FieldUpdate is
// "Keep", "Clear" or {"Set": value}; a LabelUpdate "Keep", "Clear" or {"Set" | "Add" |
// "Remove": [labels]}. Absent optional values are written as null.
//
// Writing never fails. Reading rejects unknown variant names, missing members that are not
// optional and members of the wrong type, with an error naming the member
// ("SetFavorite.favorite: expected a boolean"); members it does not know are ignored, and a
// missing or null optional member reads as absent. Stateless; call from any thread.
#pragma once

#include <string_view>

#include "apps/photos/src/action.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::photos {

Json to_json(const PhotosAction& action);
Result<PhotosAction> action_from_json(const Json& json);
// Parses the text as JSON first.
Result<PhotosAction> parse_action(std::string_view text);

}  // namespace quern::photos
