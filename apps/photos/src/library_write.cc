// Writing the library: each register is compared with what was read just before and put only
// when it differs; the catalogues are recounted and only entries that change are written.
#include <algorithm>

#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/library_layout.h"

namespace quern::photos {

namespace {

using namespace layout;

// The member objects of the one library map.
struct Members {
  crdt::ObjId map;
  crdt::ObjId core, favorite, folder, people, tags, captured_at, analysis, ocr, vision, location;
  crdt::ObjId albums, removed_photos, removed_albums, photo_order, album_order;
};

Result<crdt::ObjId> ensure_member(crdt::Document& document, const crdt::ObjId& map, std::string_view key,
                                  crdt::ObjType type) {
  if (auto existing = member(document, map, key, type)) return *existing;
  return document.put_object(map, key, type);
}

Result<Members> ensure_members(crdt::Document& document, const crdt::ObjId& map) {
  Members m{.map = map};
  const auto ensure = [&](std::string_view key, crdt::ObjType type) { return ensure_member(document, map, key, type); };
  QUERN_TRY(ensure(kPhotos, crdt::ObjType::Map));
  m.core = QUERN_TRY(ensure(kPhotoCore, crdt::ObjType::Map));
  m.favorite = QUERN_TRY(ensure(kPhotoFavorite, crdt::ObjType::Map));
  m.folder = QUERN_TRY(ensure(kPhotoFolder, crdt::ObjType::Map));
  m.people = QUERN_TRY(ensure(kPhotoPeople, crdt::ObjType::Map));
  m.tags = QUERN_TRY(ensure(kPhotoTags, crdt::ObjType::Map));
  m.captured_at = QUERN_TRY(ensure(kPhotoCapturedAt, crdt::ObjType::Map));
  m.analysis = QUERN_TRY(ensure(kPhotoAnalysis, crdt::ObjType::Map));
  m.ocr = QUERN_TRY(ensure(kPhotoAnalysisOcr, crdt::ObjType::Map));
  m.vision = QUERN_TRY(ensure(kPhotoAnalysisVision, crdt::ObjType::Map));
  m.location = QUERN_TRY(ensure(kPhotoLocation, crdt::ObjType::Map));
  m.albums = QUERN_TRY(ensure(kAlbums, crdt::ObjType::Map));
  m.removed_photos = QUERN_TRY(ensure(kRemovedPhotos, crdt::ObjType::Map));
  m.removed_albums = QUERN_TRY(ensure(kRemovedAlbums, crdt::ObjType::Map));
  m.photo_order = QUERN_TRY(ensure(kPhotoOrder, crdt::ObjType::List));
  m.album_order = QUERN_TRY(ensure(kAlbumOrder, crdt::ObjType::List));
  for (const CatalogueMap& c : kCatalogues) QUERN_TRY(ensure(c.map_key, crdt::ObjType::Map));
  return m;
}

std::vector<std::string> sorted(std::vector<std::string> labels) {
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

// Flags in every nested label map at `id` what left and what joined the set; without a nested
// map, one is put with the new set.
Result<void> update_label_set(crdt::Document& document, const crdt::ObjId& labels, const std::string& id,
                              const std::vector<std::string>& before, const std::vector<std::string>& after) {
  const std::vector<std::string> old_set = sorted(before), new_set = sorted(after);
  if (old_set == new_set) return {};
  std::vector<crdt::ObjId> nested;
  for (const crdt::Value& v : QUERN_TRY(document.get_all(labels, id)))
    if (const crdt::ObjectValue* o = v.object(); o != nullptr && o->type == crdt::ObjType::Map) nested.push_back(o->id);
  if (nested.empty()) {
    const crdt::ObjId map = QUERN_TRY(document.put_object(labels, id, crdt::ObjType::Map));
    for (const std::string& label : new_set) QUERN_TRY(document.put(map, label, true));
    return {};
  }
  std::vector<std::string> gone, joined;
  std::set_difference(old_set.begin(), old_set.end(), new_set.begin(), new_set.end(), std::back_inserter(gone));
  std::set_difference(new_set.begin(), new_set.end(), old_set.begin(), old_set.end(), std::back_inserter(joined));
  for (const crdt::ObjId& map : nested) {
    for (const std::string& label : gone) QUERN_TRY(document.put(map, label, false));
    for (const std::string& label : joined) QUERN_TRY(document.put(map, label, true));
  }
  return {};
}

std::optional<OcrAnalysisComponent> ocr_of(const std::optional<ImageAnalysis>& a) {
  if (!a) return std::nullopt;
  return ocr_component(*a);
}
std::optional<VisionAnalysisComponent> vision_of(const std::optional<ImageAnalysis>& a) {
  if (!a) return std::nullopt;
  return vision_component(*a);
}

// Puts the registers of `photo` that differ from `before`. Without `before` the picture is
// always put and every other register only when it is not the default; with `all`, every
// register is put (a photograph moving out of the older nested layout).
Result<void> write_photo(crdt::Document& document, const Members& m, const LibraryPhoto& photo,
                         const LibraryPhoto* before, bool all) {
  static const LibraryPhoto kDefault;
  const bool fresh = before == nullptr;
  const LibraryPhoto& old = fresh ? kDefault : *before;
  const auto differs = [&](const auto& now, const auto& was) { return all || now != was; };
  const std::string& id = photo.id;
  if (fresh || all || photo.image != old.image) QUERN_TRY(document.put(m.core, id, json_text(photo.image)));
  if (differs(photo.favorite, old.favorite)) QUERN_TRY(document.put(m.favorite, id, json_text(photo.favorite)));
  if (differs(photo.folder, old.folder)) QUERN_TRY(document.put(m.folder, id, json_text(photo.folder)));
  if (all) {
    QUERN_TRY(document.put_object(m.people, id, crdt::ObjType::Map));
    QUERN_TRY(document.put_object(m.tags, id, crdt::ObjType::Map));
    QUERN_TRY(update_label_set(document, m.people, id, {}, photo.people));
    QUERN_TRY(update_label_set(document, m.tags, id, {}, photo.tags));
  } else {
    QUERN_TRY(update_label_set(document, m.people, id, old.people, photo.people));
    QUERN_TRY(update_label_set(document, m.tags, id, old.tags, photo.tags));
  }
  if (differs(photo.captured_at, old.captured_at))
    QUERN_TRY(document.put(m.captured_at, id, json_text(photo.captured_at)));
  if (differs(photo.analysis, old.analysis)) QUERN_TRY(document.put(m.analysis, id, json_text(photo.analysis)));
  if (const auto ocr = ocr_of(photo.analysis); differs(ocr, ocr_of(old.analysis)))
    QUERN_TRY(document.put(m.ocr, id, json_text(ocr)));
  if (const auto vision = vision_of(photo.analysis); differs(vision, vision_of(old.analysis)))
    QUERN_TRY(document.put(m.vision, id, json_text(vision)));
  if (differs(photo.location, old.location)) QUERN_TRY(document.put(m.location, id, json_text(photo.location)));
  return {};
}

// Puts the album's name and members where its nested map differs.
Result<void> write_album(crdt::Document& document, const Members& m, const Album& album) {
  crdt::ObjId map;
  if (auto existing = member(document, m.albums, album.id, crdt::ObjType::Map))
    map = *existing;
  else
    map = QUERN_TRY(document.put_object(m.albums, album.id, crdt::ObjType::Map));
  auto name = QUERN_TRY(document.get(map, kAlbumName));
  const crdt::ScalarValue* name_scalar = name ? name->scalar() : nullptr;
  const std::string* stored_name = name_scalar ? name_scalar->as_str() : nullptr;
  if (stored_name == nullptr || *stored_name != album.name) QUERN_TRY(document.put(map, kAlbumName, album.name));
  auto members = QUERN_TRY(document.get_all(map, kAlbumPhotoIds));
  const crdt::ScalarValue* only = members.size() == 1 ? members[0].scalar() : nullptr;
  const std::string* text = only ? only->as_str() : nullptr;
  const std::string want = json_text(album.photo_ids);
  if (text == nullptr || *text != want) QUERN_TRY(document.put(map, kAlbumPhotoIds, want));
  return {};
}

Result<void> append_ids(crdt::Document& document, const crdt::ObjId& list, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::vector<crdt::ScalarValue> values(ids.begin(), ids.end());
  return document.splice(list, QUERN_TRY(document.length(list)), 0, values);
}

// Recounts the catalogues of `library`: keys no longer counted are deleted, and an entry is put
// where the key does not hold exactly that label and count.
Result<void> write_catalogues(crdt::Document& document, const crdt::ObjId& map, const PhotoLibrary& library) {
  auto counts = count_labels(library);
  for (const CatalogueMap& c : kCatalogues) {
    const crdt::ObjId catalogue = QUERN_TRY(ensure_member(document, map, c.map_key, crdt::ObjType::Map));
    std::unordered_map<std::string, MetadataIndexEntry> want;
    for (MetadataIndexEntry& entry : counts[static_cast<std::size_t>(c.kind)]) {
      std::string key = catalogue_key(c.kind, entry.label);
      want.emplace(std::move(key), std::move(entry));
    }
    std::vector<std::string> gone;
    QUERN_TRY(document.for_each_entry(catalogue, [&](std::string_view key, std::span<const crdt::ValueView> values) {
      auto it = want.find(std::string(key));
      if (it == want.end()) {
        gone.emplace_back(key);
        return;
      }
      const crdt::ScalarValue* only = values.size() == 1 ? values[0].scalar() : nullptr;
      const std::string* text = only ? only->as_str() : nullptr;
      if (text != nullptr && parse_register<MetadataIndexEntry>(*text) == it->second) want.erase(it);
    }));
    for (const std::string& key : gone) QUERN_TRY(document.delete_key(catalogue, key));
    for (const auto& [key, entry] : want) QUERN_TRY(document.put(catalogue, key, json_text(entry)));
  }
  return {};
}

// Writes `library` into the map read as `stored`.
Result<void> write_library(crdt::Document& document, const Members& m, const MapRead& stored,
                           const PhotoLibrary& library) {
  const PhotoLibrary& old = stored.library;
  const std::size_t old_count = stored.photos_read();
  // Old photographs by id, built only when the new library does not follow the old one's order
  // (the common write changes a photograph in place, or appends one).
  std::unordered_map<std::string_view, std::size_t> old_at;
  const auto old_index = [&](std::size_t position, const std::string& id) -> std::optional<std::size_t> {
    if (position < old_count && stored.photo(position).id == id) return position;
    if (old_at.empty())
      for (std::size_t i = 0; i < old_count; ++i) old_at.emplace(stored.photo(i).id, i);
    auto it = old_at.find(id);
    if (it == old_at.end()) return std::nullopt;
    return it->second;
  };

  std::vector<bool> kept(old_count);
  std::unordered_set<std::string_view> seen;  // only ids of photos new to the map can repeat
  std::vector<std::string> to_order;
  for (std::size_t i = 0; i < library.photos.size(); ++i) {
    const LibraryPhoto& photo = library.photos[i];
    const auto at = old_index(i, photo.id);
    if (at) {
      if (kept[*at]) continue;  // a repeated id: the first one counts
      kept[*at] = true;
      const LibraryPhoto& before = stored.photo(*at);
      if (&photo != &before && photo != before) QUERN_TRY(write_photo(document, m, photo, &before, stored.nested[*at]));
      if (!stored.ordered[*at]) to_order.push_back(photo.id);
      continue;
    }
    if (!seen.insert(photo.id).second) continue;
    if (stored.removed_photos.contains(photo.id)) QUERN_TRY(document.delete_key(m.removed_photos, photo.id));
    // Registers left under a tombstone are compared as they read, so the revived photograph
    // is the one written, not a mix with what it was before.
    auto hidden = stored.tombstoned_photos.find(photo.id);
    QUERN_TRY(
        write_photo(document, m, photo, hidden == stored.tombstoned_photos.end() ? nullptr : &hidden->second, false));
    if (!stored.ordered_elsewhere.contains(photo.id)) to_order.push_back(photo.id);
  }
  QUERN_TRY(append_ids(document, m.photo_order, to_order));
  for (std::size_t i = 0; i < old_count; ++i)
    if (!kept[i]) QUERN_TRY(document.put(m.removed_photos, stored.photo(i).id, true));

  std::unordered_map<std::string_view, const Album*> old_albums;
  for (const Album& album : old.albums) old_albums.emplace(album.id, &album);
  std::unordered_set<std::string_view> kept_albums;
  to_order.clear();
  for (const Album& album : library.albums) {
    if (!kept_albums.insert(album.id).second) continue;
    auto it = old_albums.find(album.id);
    if (it == old_albums.end()) {
      if (stored.removed_albums.contains(album.id)) QUERN_TRY(document.delete_key(m.removed_albums, album.id));
      QUERN_TRY(write_album(document, m, album));
    } else if (*it->second != album) {
      QUERN_TRY(write_album(document, m, album));
    }
    if (!stored.ordered_albums.contains(album.id)) to_order.push_back(album.id);
  }
  QUERN_TRY(append_ids(document, m.album_order, to_order));
  for (const Album& album : old.albums)
    if (!kept_albums.contains(album.id)) QUERN_TRY(document.put(m.removed_albums, album.id, true));
  return {};
}

bool has_all_catalogues(const crdt::Document& document, const crdt::ObjId& map) {
  return std::all_of(kCatalogues.begin(), kCatalogues.end(), [&](const CatalogueMap& c) {
    return member(document, map, c.map_key, crdt::ObjType::Map).has_value();
  });
}

Result<void> remove_legacy(crdt::Document& document) {
  auto values = QUERN_TRY(document.get_all(crdt::ObjId::root(), kLegacyLibrary));
  if (!values.empty()) QUERN_TRY(document.delete_key(crdt::ObjId::root(), kLegacyLibrary));
  return {};
}

}  // namespace

Result<crdt::ObjId> ensure_library_root(crdt::Document& document) {
  const std::vector<crdt::ObjId> maps = library_maps(document);
  if (maps.size() == 1) {
    const crdt::ObjId& map = maps[0];
    if (has_all_catalogues(document, map)) return map;
    QUERN_TRY(ensure_member(document, map, kPhotoAnalysisOcr, crdt::ObjType::Map));
    QUERN_TRY(ensure_member(document, map, kPhotoAnalysisVision, crdt::ObjType::Map));
    QUERN_TRY(remove_legacy(document));
    const PhotoLibrary library = combine({read_library_map(document, map, false)}, true);
    QUERN_TRY(write_catalogues(document, map, library));
    return map;
  }
  // None, or several made concurrently: one new map holding what they (or the older register)
  // read as. Putting the new map supersedes every concurrent value of the key.
  const PhotoLibrary library = load_library(document).value_or(PhotoLibrary{});
  const crdt::ObjId map = QUERN_TRY(document.put_object(crdt::ObjId::root(), kLibrary, crdt::ObjType::Map));
  const Members m = QUERN_TRY(ensure_members(document, map));
  if (!library.photos.empty() || !library.albums.empty()) QUERN_TRY(write_library(document, m, MapRead{}, library));
  QUERN_TRY(remove_legacy(document));
  QUERN_TRY(write_catalogues(document, map, library));
  return map;
}

Result<void> store_library(crdt::Document& document, const PhotoLibrary& library) {
  const crdt::ObjId map = QUERN_TRY(ensure_library_root(document));
  const Members m = QUERN_TRY(ensure_members(document, map));
  // Album members already name photographs read, as `load_library` returns them.
  const MapRead stored = read_library_map(document, map, true, &library);
  QUERN_TRY(write_library(document, m, stored, library));
  return write_catalogues(document, map, library);
}

}  // namespace quern::photos
