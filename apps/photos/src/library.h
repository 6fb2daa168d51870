// The shared photo library in the photos document: reading it into a PhotoLibrary and writing
// a changed PhotoLibrary back so that only what changed becomes document operations.
//
// Layout: the root key "photos_library" holds the library map. Each field of a photograph has a
// map of its own, keyed by photo id ("photo_core" holds the picture, "photo_favorite",
// "photo_folder", ... one JSON register per photo), so that peers editing different fields of
// one photograph merge instead of overwriting each other. People and tags are label sets: a
// nested map per photo from label to a flag (false once removed; labels are never deleted),
// so that one peer adding a tag while another removes a different one keeps both changes.
// Removal is a tombstone in "removed_photos" / "removed_albums", which wins over concurrent
// edits of the removed item. "photo_order" and "album_order" are lists of ids that only
// receive appends. The five catalogue maps (catalogue.h) count the labels. Older layouts are
// still read: a single JSON register "library" at the root; photographs as nested maps under
// "photos"; label sets as JSON arrays; album members as a list of text.
//
// Reads never fail: a register that does not parse is passed over for the next concurrent
// value, then the default; a photograph or album that does not read is left out. Writes go
// into the open transaction and never commit; an error is the engine's, and what the engine
// applied before it stays in the transaction. Call on the thread that owns the document.
#pragma once

#include <optional>

#include "apps/photos/src/records.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::photos {

// The library; nothing when the document holds neither a library map nor the older register.
// When peers created the library map concurrently, every map is read and the photographs and
// albums are combined by id (a favorite in any map is a favorite; the first non-null folder,
// capture time, location and analysis win; people, tags and album members are united), and an
// item tombstoned in any map is left out. Album members always name present photographs. Cost:
// one pass over each member map of the library, one parse per register.
std::optional<PhotoLibrary> load_library(const crdt::Document& document);

// The library map, after making sure it is the only one and has its catalogues: with one map
// that has all five catalogue maps, that map untouched; with one map that lacks one, the same
// map with its catalogues rebuilt, its analysis component maps created and the older register
// removed; with none or several, one new map holding the library read before (and the older
// register removed).
[[nodiscard]] Result<crdt::ObjId> ensure_library_root(crdt::Document& document);

// Makes the document hold `library`, writing only what differs from what `load_library` reads
// at that moment: untouched photographs, albums and catalogue entries produce no operation, and
// writing the library that is stored produces none at all. Photographs and albums that
// `library` lacks get tombstones; ones it holds again lose theirs.
[[nodiscard]] Result<void> store_library(crdt::Document& document, const PhotoLibrary& library);

}  // namespace quern::photos
