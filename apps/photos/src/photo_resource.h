// One photograph of the library as a resource ("photos.photo", labelled with its picture's
// name): its size, its shared details, its analysis and its location as children, and the
// actions on it (open, favorite, share its reference, set its metadata and location, analyse it
// locally, remove its analysis or the photograph). Built from the record `load_library` read;
// nothing is validated here (the applier refuses what is not valid when an action is applied).
// Not shared between threads while `vision` is.
#pragma once

#include <string>

#include "apps/photos/src/local_vision.h"
#include "apps/photos/src/records.h"
#include "runtime/actions/resource.h"

namespace quern::photos {

inline constexpr std::string_view kDetailsSeparator = " · ";

// The pieces of the photograph's details that it has, joined by " · ": "Folder: …",
// "People: …", "Tags: …", "Captured: …", "Place: …", and from its analysis "Description: …",
// "Objects: …", "Pets: …" (lists joined by ", "). Empty when it has none.
std::string details_summary(const LibraryPhoto& photo);

actions::Resource photo_resource(const LibraryPhoto& photo, LocalVision& vision);

}  // namespace quern::photos
