// The photos action directory: for one photos document, the picture open in the viewer (when
// there is one) and the library root "photos.library", each a tree of resources carrying the
// actions the photos app publishes. Invoking an action runs its encoder, which gives an encoded
// action of the type "photos.action" (a PhotosAction, applied by `apply_photos_action`) or
// "photos.operation" (a PhotosCommand only the application carries out); only the file actions
// can refuse, when their command cannot travel as JSON (action_specs.h).
//
// The library root lists, in order: the photo-analysis resource, favorites, albums (the first
// 24), places (the first 24 clusters by key), people, the timeline (the first 24 months and 48
// days), the first 48 photographs in library order, then the first 24 labels of each catalogue
// (folders, people, tags, objects, pets) in byte order. So the tree is bounded whatever the
// library holds; building it costs one read of the library and one pass over its photographs
// for each count, and is otherwise independent of the library's size.
//
// The directory is built afresh on every call and holds no state; an action whose target went
// away before it is invoked still encodes, and the applier then refuses it. Building reads the
// document on the caller's thread, and the provider configuration (local_vision.h); the result
// is a plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "apps/photos/src/local_vision.h"
#include "apps/photos/src/records.h"
#include "runtime/actions/action_registry.h"
#include "runtime/actions/resource.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::photos {

inline constexpr std::string_view kLibraryResourceId = "photos.library";
inline constexpr std::size_t kMaxListedPhotos = 48;
inline constexpr std::size_t kMaxListedAlbums = 24;
inline constexpr std::size_t kMaxListedPlaces = 24;
inline constexpr std::size_t kMaxListedCatalogueLabels = 24;
inline constexpr std::size_t kMaxListedMonths = 24;
inline constexpr std::size_t kMaxListedDays = 48;

// The open-picture resource when the viewer holds a picture, then the library root. A document
// without a library gives the root over an empty library.
actions::Directory directory(const crdt::Document& document);
// The same, deciding the local image-analysis actions with `vision`.
actions::Directory directory(const crdt::Document& document, LocalVision& vision);

// The library root over `library` (an empty library when nothing was read).
actions::Resource library_resource(const std::optional<PhotoLibrary>& library, LocalVision& vision);

// Enters "photos.action" into the registry: its payload is read with `action_from_json` and
// applied with `apply_photos_action` inside the caller's open transaction (the caller sets the
// actor before and commits after). It reports Unchanged when the operation passed its checks but
// wrote nothing.
[[nodiscard]] Result<void> register_action_type(actions::ActionRegistry& registry);

}  // namespace quern::photos
