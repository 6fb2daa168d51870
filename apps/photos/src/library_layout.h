// The keys of the library map and what the writer needs to know about one stored library map
// beyond the records it holds. Internal to library_read.cc and library_write.cc.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "apps/photos/src/records.h"
#include "runtime/crdt/document.h"

namespace quern::photos::layout {

inline constexpr std::string_view kLibrary = "photos_library";
inline constexpr std::string_view kLegacyLibrary = "library";

inline constexpr std::string_view kPhotos = "photos";  // older: a nested map per photo
inline constexpr std::string_view kPhotoCore = "photo_core";
inline constexpr std::string_view kPhotoFavorite = "photo_favorite";
inline constexpr std::string_view kPhotoFolder = "photo_folder";
inline constexpr std::string_view kPhotoPeople = "photo_people";
inline constexpr std::string_view kPhotoTags = "photo_tags";
inline constexpr std::string_view kPhotoCapturedAt = "photo_captured_at";
inline constexpr std::string_view kPhotoAnalysis = "photo_analysis";
inline constexpr std::string_view kPhotoAnalysisOcr = "photo_analysis_ocr";
inline constexpr std::string_view kPhotoAnalysisVision = "photo_analysis_vision";
inline constexpr std::string_view kPhotoLocation = "photo_location";
inline constexpr std::string_view kAlbums = "albums";
inline constexpr std::string_view kRemovedPhotos = "removed_photos";
inline constexpr std::string_view kRemovedAlbums = "removed_albums";
inline constexpr std::string_view kPhotoOrder = "photo_order";
inline constexpr std::string_view kAlbumOrder = "album_order";

// Members of an album's nested map.
inline constexpr std::string_view kAlbumName = "name";
inline constexpr std::string_view kAlbumPhotoIds = "photo_ids";

struct Member {
  std::string_view key;
  crdt::ObjType type;
};

// Every member of the library map but the catalogues (catalogue.h lists those).
inline constexpr std::array<Member, 16> kMembers = {{
    {kPhotos, crdt::ObjType::Map},
    {kPhotoCore, crdt::ObjType::Map},
    {kPhotoFavorite, crdt::ObjType::Map},
    {kPhotoFolder, crdt::ObjType::Map},
    {kPhotoPeople, crdt::ObjType::Map},
    {kPhotoTags, crdt::ObjType::Map},
    {kPhotoCapturedAt, crdt::ObjType::Map},
    {kPhotoAnalysis, crdt::ObjType::Map},
    {kPhotoAnalysisOcr, crdt::ObjType::Map},
    {kPhotoAnalysisVision, crdt::ObjType::Map},
    {kPhotoLocation, crdt::ObjType::Map},
    {kAlbums, crdt::ObjType::Map},
    {kRemovedPhotos, crdt::ObjType::Map},
    {kRemovedAlbums, crdt::ObjType::Map},
    {kPhotoOrder, crdt::ObjType::List},
    {kAlbumOrder, crdt::ObjType::List},
}};

// The object under `key` of `map` when the key's value is an object of `type`.
std::optional<crdt::ObjId> member(const crdt::Document& document, const crdt::ObjId& map, std::string_view key,
                                  crdt::ObjType type);

// The map objects among the concurrent values of the root "photos_library", in the engine's
// order of concurrent values.
std::vector<crdt::ObjId> library_maps(const crdt::Document& document);

// One library map as stored.
struct MapRead {
  // Read for writing, only the photographs built (see `same`); otherwise every one read.
  PhotoLibrary library;
  // Per photograph read, in the order of the result, filled in when read for writing: whether
  // it was read from the older nested map under "photos" (it has no "photo_core" entry), so
  // that a change must write all of its registers; and whether "photo_order" lists it.
  std::vector<bool> nested, ordered;
  // Per photograph read for writing a given library: the photograph of that library at the
  // same place when the registers hold exactly it (such a photograph is not built), else
  // nothing, and `built` is its index in `library.photos`.
  std::vector<const LibraryPhoto*> same;
  std::vector<std::uint32_t> built;

  // When read for writing: the number of photographs read, and the i-th as it reads.
  std::size_t photos_read() const { return same.size(); }
  const LibraryPhoto& photo(std::size_t i) const { return same[i] != nullptr ? *same[i] : library.photos[built[i]]; }

  // Ids that "photo_order" lists but no photograph read has (tombstoned or unreadable).
  std::unordered_set<std::string> ordered_elsewhere;
  // Photographs whose registers are still there under a tombstone, as they would read.
  std::unordered_map<std::string, LibraryPhoto> tombstoned_photos;
  std::unordered_set<std::string> removed_photos, removed_albums;
  std::unordered_set<std::string> ordered_albums;  // ids in "album_order"
  // Whether the albums of `library` list only photographs read (a map read `alone`).
  bool members_present = false;
};

// Without `for_writing`, only `library` (and the tombstones) are filled in. With it, `incoming`
// (when given) is the library about to be written, whose unchanged photographs are not built.
// `alone`: no concurrent library map is combined with this one, so album members are kept only
// when they name photographs this map reads; otherwise `combine` checks them against them all.
MapRead read_library_map(const crdt::Document& document, const crdt::ObjId& map, bool for_writing,
                         const PhotoLibrary* incoming = nullptr, bool alone = true);

// The photographs and albums of several reads combined by id, tombstones of every read applied
// and album members filtered to present photographs. A single read of a library map has unique
// ids already; anything else (several maps, the older register) is deduplicated.
PhotoLibrary combine(std::vector<MapRead> reads, bool unique_ids);

}  // namespace quern::photos::layout
