// Reading the library: each member map of a library map is read in one pass and its registers
// joined to the photographs by id.
#include <algorithm>

#include "apps/photos/src/library.h"
#include "apps/photos/src/library_layout.h"

namespace quern::photos {

namespace layout {

namespace {

const crdt::ObjId kRoot = crdt::ObjId::root();

using Values = std::vector<crdt::Value>;

const std::string* text_of(const crdt::Value& value) {
  const crdt::ScalarValue* s = value.scalar();
  return s != nullptr ? s->as_str() : nullptr;
}

bool is_true(const crdt::Value& value) {
  const crdt::ScalarValue* s = value.scalar();
  const bool* b = s != nullptr ? s->as_bool() : nullptr;
  return b != nullptr && *b;
}

const crdt::ObjectValue* map_of(const crdt::Value& value) {
  const crdt::ObjectValue* o = value.object();
  return o != nullptr && o->type == crdt::ObjType::Map ? o : nullptr;
}

// The first concurrent value that is a text reading as T.
template <typename T>
std::optional<T> first_parsable(const Values& values) {
  for (const crdt::Value& v : values)
    if (const std::string* text = text_of(v))
      if (auto parsed = parse_register<T>(*text)) return parsed;
  return std::nullopt;
}

std::vector<std::pair<std::string, Values>> entries_of(const crdt::Document& document,
                                                       const std::optional<crdt::ObjId>& map) {
  if (!map) return {};
  auto entries = document.entries_all(*map);
  return entries ? std::move(*entries) : std::vector<std::pair<std::string, Values>>{};
}

std::vector<std::string> text_list(const crdt::Document& document, const crdt::ObjId& list) {
  std::vector<std::string> out;
  auto values = document.values(list);
  if (!values) return out;
  out.reserve(values->size());
  for (const crdt::Value& v : *values)
    if (const std::string* text = text_of(v)) out.push_back(*text);
  return out;
}

std::vector<std::string> text_list(const crdt::Document& document, const std::optional<crdt::ObjId>& list) {
  return list ? text_list(document, *list) : std::vector<std::string>{};
}

// A label set: the labels flagged true in any of the concurrent nested maps, in byte order;
// without a nested map, the first value that reads as an array of labels.
std::vector<std::string> label_set(const crdt::Document& document, const Values& values) {
  std::vector<std::string> labels;
  int maps = 0;
  for (const crdt::Value& v : values) {
    const crdt::ObjectValue* o = map_of(v);
    if (o == nullptr) continue;
    ++maps;
    auto flags = document.entries(o->id);
    if (!flags) continue;
    for (auto& [label, flag] : *flags)
      if (is_true(flag)) labels.push_back(std::move(label));
  }
  if (maps > 1) {
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  }
  if (maps > 0) return labels;
  return first_parsable<std::vector<std::string>>(values).value_or(std::vector<std::string>{});
}

// Ids in order, without repeats.
void add_ids(std::vector<std::string>& ids, std::unordered_set<std::string>& seen, std::vector<std::string> more) {
  for (std::string& id : more)
    if (seen.insert(id).second) ids.push_back(std::move(id));
}

// One photograph as its registers read.
struct Slot {
  LibraryPhoto photo;
  bool has_core = false;
  bool removed = false;
  std::optional<ImageAnalysis> analysis;
  std::optional<OcrAnalysisComponent> ocr;
  std::optional<VisionAnalysisComponent> vision;
};

// The whole analysis with the components stored beside it. A component that agrees with what
// the whole implies leaves the whole's own form (so that an analysis without separate
// provenances reads back as it was written).
std::optional<ImageAnalysis> assemble(const Slot& slot) {
  if (!slot.analysis) return std::nullopt;
  ImageAnalysis out = *slot.analysis;
  if (slot.ocr) {
    out.ocr_text = slot.ocr->text;
    if (slot.ocr->provenance != ocr_component(*slot.analysis).provenance) out.ocr_provenance = slot.ocr->provenance;
  }
  if (slot.vision) {
    out.description = slot.vision->description;
    out.objects = slot.vision->objects;
    out.pets = slot.vision->pets;
    if (slot.vision->provenance != vision_component(*slot.analysis).provenance)
      out.vision_provenance = slot.vision->provenance;
  }
  return out;
}

std::uint32_t dimension(const crdt::Value& value) {
  const crdt::ScalarValue* s = value.scalar();
  if (s == nullptr) return 0;
  if (const std::uint64_t* u = s->as_uint()) return *u <= UINT32_MAX ? static_cast<std::uint32_t>(*u) : 0;
  if (const std::int64_t* i = s->as_int())
    return *i >= 0 && *i <= INT64_C(0xffffffff) ? static_cast<std::uint32_t>(*i) : 0;
  return 0;
}

// A photograph of the older layout: a nested map of native scalars, lists of text, and JSON
// registers for the analysis and the location.
std::optional<LibraryPhoto> read_nested(const crdt::Document& document, const crdt::ObjId& photos,
                                        const std::string& id) {
  auto value = document.get(photos, id);
  if (!value || !*value) return std::nullopt;
  const crdt::ObjectValue* o = map_of(**value);
  if (o == nullptr) return std::nullopt;
  auto entries = document.entries(o->id);
  if (!entries) return std::nullopt;
  LibraryPhoto photo;
  photo.id = id;
  for (const auto& [key, v] : *entries) {
    const std::string* text = text_of(v);
    if (key == "name" && text) photo.image.name = *text;
    if (key == "path" && text) photo.image.path = *text;
    if (key == "content" && text) photo.image.content = *text;
    if (key == "width") photo.image.width = dimension(v);
    if (key == "height") photo.image.height = dimension(v);
    if (key == "favorite") photo.favorite = is_true(v);
    if (key == "folder" && text) photo.folder = *text;
    if (key == "captured_at" && text) photo.captured_at = *text;
    if ((key == "people" || key == "tags") && v.object() && v.object()->type == crdt::ObjType::List)
      (key == "people" ? photo.people : photo.tags) = text_list(document, v.object()->id);
    if (key == "analysis" && text)
      photo.analysis = parse_register<std::optional<ImageAnalysis>>(*text).value_or(std::nullopt);
    if (key == "location" && text)
      photo.location = parse_register<std::optional<PhotoLocation>>(*text).value_or(std::nullopt);
  }
  return photo;
}

std::optional<Album> read_album(const crdt::Document& document, const crdt::ObjId& albums, const std::string& id) {
  auto value = document.get(albums, id);
  if (!value || !*value) return std::nullopt;
  const crdt::ObjectValue* o = map_of(**value);
  if (o == nullptr) return std::nullopt;
  auto name = document.get(o->id, kAlbumName);
  const std::string* name_text = name && *name ? text_of(**name) : nullptr;
  if (name_text == nullptr) return std::nullopt;
  Album album{id, *name_text, {}};
  auto members = document.get_all(o->id, kAlbumPhotoIds);
  if (members) {
    if (auto ids = first_parsable<std::vector<std::string>>(*members)) {
      album.photo_ids = std::move(*ids);
    } else {
      for (const crdt::Value& v : *members)
        if (v.object() && v.object()->type == crdt::ObjType::List) {
          album.photo_ids = text_list(document, v.object()->id);
          break;
        }
    }
  }
  return album;
}

void unite(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const std::string& label : more)
    if (std::find(into.begin(), into.end(), label) == into.end()) into.push_back(label);
}

void merge_photo(LibraryPhoto& into, LibraryPhoto&& more) {
  into.favorite = into.favorite || more.favorite;
  if (!into.folder) into.folder = std::move(more.folder);
  if (!into.captured_at) into.captured_at = std::move(more.captured_at);
  if (!into.location) into.location = std::move(more.location);
  if (!into.analysis) into.analysis = std::move(more.analysis);
  unite(into.people, more.people);
  unite(into.tags, more.tags);
}

}  // namespace

std::optional<crdt::ObjId> member(const crdt::Document& document, const crdt::ObjId& map, std::string_view key,
                                  crdt::ObjType type) {
  auto value = document.get(map, key);
  if (!value || !*value) return std::nullopt;
  const crdt::ObjectValue* o = (*value)->object();
  if (o == nullptr || o->type != type) return std::nullopt;
  return o->id;
}

std::vector<crdt::ObjId> library_maps(const crdt::Document& document) {
  std::vector<crdt::ObjId> maps;
  auto values = document.get_all(kRoot, kLibrary);
  if (!values) return maps;
  for (const crdt::Value& v : *values)
    if (const crdt::ObjectValue* o = map_of(v)) maps.push_back(o->id);
  return maps;
}

MapRead read_library_map(const crdt::Document& document, const crdt::ObjId& map) {
  MapRead out;
  const auto maps = [&](std::string_view key) { return member(document, map, key, crdt::ObjType::Map); };
  const auto photos = maps(kPhotos), core = maps(kPhotoCore), albums = maps(kAlbums);

  for (auto& [id, values] : entries_of(document, maps(kRemovedPhotos)))
    if (std::any_of(values.begin(), values.end(), is_true)) out.removed_photos.insert(id);
  for (auto& [id, values] : entries_of(document, maps(kRemovedAlbums)))
    if (std::any_of(values.begin(), values.end(), is_true)) out.removed_albums.insert(id);

  // The photo ids: the order list, then the keys of the registers of pictures (or of the older
  // nested maps) that it lacks.
  std::vector<std::string> ids;
  add_ids(ids, out.ordered_photos, text_list(document, member(document, map, kPhotoOrder, crdt::ObjType::List)));
  std::unordered_set<std::string> seen = out.ordered_photos;
  auto core_entries = entries_of(document, core);
  if (core) {
    for (auto& [id, values] : core_entries)
      if (seen.insert(id).second) ids.push_back(id);
  } else if (photos) {
    auto keys = document.keys(*photos);
    if (keys) add_ids(ids, seen, std::move(*keys));
  }
  seen.clear();

  std::vector<Slot> slots(ids.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    slots[i].photo.id = std::move(ids[i]);
    slots[i].removed = out.removed_photos.contains(slots[i].photo.id);
    index.emplace(slots[i].photo.id, i);
  }
  // f(slot, concurrent values) for every register of `key` that names a photo.
  const auto each_register = [&](std::string_view key, const auto& f) {
    for (auto& [id, values] : entries_of(document, maps(key)))
      if (auto it = index.find(id); it != index.end()) f(slots[it->second], values);
  };
  for (auto& [id, values] : core_entries) {
    auto it = index.find(id);
    if (it == index.end()) continue;
    if (auto image = first_parsable<OpenImage>(values)) {
      slots[it->second].photo.image = std::move(*image);
      slots[it->second].has_core = true;
    }
  }
  core_entries.clear();
  each_register(kPhotoFavorite,
                [](Slot& s, const Values& v) { s.photo.favorite = first_parsable<bool>(v).value_or(false); });
  each_register(kPhotoFolder, [](Slot& s, const Values& v) {
    s.photo.folder = first_parsable<std::optional<std::string>>(v).value_or(std::nullopt);
  });
  each_register(kPhotoCapturedAt, [](Slot& s, const Values& v) {
    s.photo.captured_at = first_parsable<std::optional<std::string>>(v).value_or(std::nullopt);
  });
  each_register(kPhotoLocation, [](Slot& s, const Values& v) {
    s.photo.location = first_parsable<std::optional<PhotoLocation>>(v).value_or(std::nullopt);
  });
  each_register(kPhotoPeople, [&](Slot& s, const Values& v) { s.photo.people = label_set(document, v); });
  each_register(kPhotoTags, [&](Slot& s, const Values& v) { s.photo.tags = label_set(document, v); });
  each_register(kPhotoAnalysis, [](Slot& s, const Values& v) {
    s.analysis = first_parsable<std::optional<ImageAnalysis>>(v).value_or(std::nullopt);
  });
  each_register(kPhotoAnalysisOcr, [](Slot& s, const Values& v) {
    if (!s.analysis) return;  // a component alone makes no analysis
    s.ocr = first_parsable<std::optional<OcrAnalysisComponent>>(v).value_or(std::nullopt);
  });
  each_register(kPhotoAnalysisVision, [](Slot& s, const Values& v) {
    if (!s.analysis) return;
    s.vision = first_parsable<std::optional<VisionAnalysisComponent>>(v).value_or(std::nullopt);
  });
  index.clear();

  out.library.photos.reserve(slots.size());
  out.nested.reserve(slots.size());
  for (Slot& slot : slots) {
    if (slot.has_core) slot.photo.analysis = assemble(slot);
    if (slot.removed) {
      if (slot.has_core) out.tombstoned_photos.emplace(slot.photo.id, std::move(slot.photo));
      continue;
    }
    if (slot.has_core) {
      out.library.photos.push_back(std::move(slot.photo));
      out.nested.push_back(false);
    } else if (photos) {
      if (auto nested = read_nested(document, *photos, slot.photo.id)) {
        out.library.photos.push_back(std::move(*nested));
        out.nested.push_back(true);
      }
    }
  }

  std::vector<std::string> album_ids;
  add_ids(album_ids, out.ordered_albums, text_list(document, member(document, map, kAlbumOrder, crdt::ObjType::List)));
  if (albums) {
    seen = out.ordered_albums;
    auto keys = document.keys(*albums);
    if (keys) add_ids(album_ids, seen, std::move(*keys));
    for (const std::string& id : album_ids) {
      if (out.removed_albums.contains(id)) continue;
      if (auto album = read_album(document, *albums, id)) out.library.albums.push_back(std::move(*album));
    }
  }
  return out;
}

PhotoLibrary combine(std::vector<MapRead> reads, bool unique_ids) {
  PhotoLibrary out;
  if (reads.size() == 1 && unique_ids) {
    out = std::move(reads[0].library);
  } else {
    std::unordered_map<std::string, std::size_t> photo_at, album_at;
    std::unordered_set<std::string> removed_photos, removed_albums;
    for (MapRead& read : reads) {
      for (LibraryPhoto& photo : read.library.photos) {
        auto [it, added] = photo_at.try_emplace(photo.id, out.photos.size());
        if (added)
          out.photos.push_back(std::move(photo));
        else
          merge_photo(out.photos[it->second], std::move(photo));
      }
      for (Album& album : read.library.albums) {
        auto [it, added] = album_at.try_emplace(album.id, out.albums.size());
        if (added)
          out.albums.push_back(std::move(album));
        else
          unite(out.albums[it->second].photo_ids, album.photo_ids);
      }
      removed_photos.merge(read.removed_photos);
      removed_albums.merge(read.removed_albums);
    }
    std::erase_if(out.photos, [&](const LibraryPhoto& p) { return removed_photos.contains(p.id); });
    std::erase_if(out.albums, [&](const Album& a) { return removed_albums.contains(a.id); });
  }
  if (!out.albums.empty()) {
    std::unordered_set<std::string_view> present;
    present.reserve(out.photos.size());
    for (const LibraryPhoto& p : out.photos) present.insert(p.id);
    for (Album& album : out.albums)
      std::erase_if(album.photo_ids, [&](const std::string& id) { return !present.contains(id); });
  }
  return out;
}

}  // namespace layout

std::optional<PhotoLibrary> load_library(const crdt::Document& document) {
  const std::vector<crdt::ObjId> maps = layout::library_maps(document);
  if (maps.empty()) {
    auto values = document.get_all(crdt::ObjId::root(), layout::kLegacyLibrary);
    if (!values || values->empty()) return std::nullopt;
    auto legacy = layout::first_parsable<PhotoLibrary>(*values);
    if (!legacy) return std::nullopt;
    std::vector<layout::MapRead> reads(1);
    reads[0].library = std::move(*legacy);
    return layout::combine(std::move(reads), false);
  }
  std::vector<layout::MapRead> reads;
  reads.reserve(maps.size());
  for (const crdt::ObjId& map : maps) reads.push_back(layout::read_library_map(document, map));
  return layout::combine(std::move(reads), maps.size() == 1);
}

}  // namespace quern::photos
