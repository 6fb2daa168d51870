// The viewer's part of the photos document: the picture open in the viewer and its crop and
// rotation, and the test by which the photos surface recognises a photos document. The shared
// library kept in the same document is in library.h.
//
// Layout at the root: "image" is a JSON register holding the open OpenImage (JSON null when
// the viewer is empty); "photos_edits" is a map with the JSON registers "crop" (a Rect01) and
// "rotate_quarters" (an integer); "edits" is the older JSON register holding a whole Edits,
// read only while "photos_edits" is missing and removed by the next `store_edits`.
//
// Reads never fail: values that do not parse are passed over. Writes go into the document's
// open transaction and never commit; an error is the engine's. Call on the thread that owns the
// document.
#pragma once

#include <optional>
#include <string_view>

#include "apps/photos/src/records.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::photos {

inline constexpr std::string_view kOpenImage = "image";
inline constexpr std::string_view kPhotosEdits = "photos_edits";
inline constexpr std::string_view kEditsCrop = "crop";
inline constexpr std::string_view kEditsRotation = "rotate_quarters";
inline constexpr std::string_view kLegacyEdits = "edits";

// A photos document holds a map under the root key "photos_edits"; failing that (absent, not a
// map, or the look-up failed), one whose root "edits" holds a value that is not an object (the
// legacy JSON register). The library map plays no part in the test.
bool is_photos_document(const crdt::Document& document);

// The first of the concurrent values of "image" that reads as an OpenImage; nothing when none
// does (an empty viewer holds JSON null).
std::optional<OpenImage> load_open_image(const crdt::Document& document);
[[nodiscard]] Result<void> store_open_image(crdt::Document& document, const OpenImage& image);
// Empties the viewer: "image" becomes JSON null.
[[nodiscard]] Result<void> clear_open_image(crdt::Document& document);

// The edits, resolving concurrent values so that an adjustment wins over its absence: across
// every map stored concurrently under "photos_edits" and every concurrent value of its
// registers, the rotation is the first whose quarter count modulo 4 is not 0 and the crop the
// first that is not the full frame. Without "photos_edits" the legacy register is read; with
// neither, the identity edits.
Edits load_edits(const crdt::Document& document);
// Removes the legacy register, makes sure "photos_edits" holds a map, and puts "crop" and
// "rotate_quarters" where they differ from what is read afterwards. When peers created the map
// concurrently, each of the maps gets the registers it needs, so that the edits read back are
// `edits` (a write into one map alone could be outvoted by an adjustment left in another).
[[nodiscard]] Result<void> store_edits(crdt::Document& document, const Edits& edits);

}  // namespace quern::photos
