// Reading the library: each member map of a library map is read in one pass and its registers
// joined to the photographs by id.
#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include "apps/photos/src/library.h"
#include "apps/photos/src/library_layout.h"

namespace quern::photos {

namespace layout {

namespace {

// The concurrent values of a key as a visit of a map lends them.
using Values = std::span<const crdt::ValueView>;

// The helpers below read a value a read copied out (`crdt::Value`) or one it lent
// (`crdt::ValueView`) alike.
template <typename V>
const std::string* text_of(const V& value) {
  const crdt::ScalarValue* s = value.scalar();
  return s != nullptr ? s->as_str() : nullptr;
}

template <typename V>
bool is_true(const V& value) {
  const crdt::ScalarValue* s = value.scalar();
  const bool* b = s != nullptr ? s->as_bool() : nullptr;
  return b != nullptr && *b;
}

template <typename V>
const crdt::ObjectValue* map_of(const V& value) {
  const crdt::ObjectValue* o = value.object();
  return o != nullptr && o->type == crdt::ObjType::Map ? o : nullptr;
}

// The first concurrent value that is a text reading as T.
template <typename T, typename V>
std::optional<T> first_parsable(std::span<const V> values) {
  for (const V& v : values)
    if (const std::string* text = text_of(v))
      if (auto parsed = parse_register<T>(*text)) return parsed;
  return std::nullopt;
}
template <typename T>
std::optional<T> first_parsable(const std::vector<crdt::Value>& values) {
  return first_parsable<T>(std::span<const crdt::Value>(values));
}

// f(key, concurrent values) for every key of `map` (nothing when there is no such map).
template <typename F>
void visit(const crdt::Document& document, const std::optional<crdt::ObjId>& map, F&& f) {
  if (map) (void)document.for_each_entry(*map, f);
}

std::vector<std::string> text_list(const crdt::Document& document, const crdt::ObjId& list) {
  std::vector<std::string> out;
  out.reserve(document.length(list).value_or(0));
  (void)document.for_each_value(list, [&](const crdt::ValueView& v) {
    if (const std::string* text = text_of(v)) out.push_back(*text);
  });
  return out;
}

std::vector<std::string> text_list(const crdt::Document& document, const std::optional<crdt::ObjId>& list) {
  return list ? text_list(document, *list) : std::vector<std::string>{};
}

// f(label) for every label the nested map `set` flags true, in byte order. A flag's winner is
// the last of its concurrent values.
template <typename F>
void each_flagged(const crdt::Document& document, const crdt::ObjId& set, F&& f) {
  (void)document.for_each_entry(set, [&](std::string_view label, Values flag) {
    if (is_true(flag.back())) f(label);
  });
}

// A label set: the labels flagged true in any of the concurrent nested maps, in byte order;
// without a nested map, the first value that reads as an array of labels.
template <typename V>
std::vector<std::string> label_set(const crdt::Document& document, std::span<const V> values) {
  std::vector<std::string> labels;
  labels.reserve(4);  // most photographs carry a few labels: one allocation
  int maps = 0;
  for (const V& v : values) {
    const crdt::ObjectValue* o = map_of(v);
    if (o == nullptr) continue;
    ++maps;
    each_flagged(document, o->id, [&](std::string_view label) { labels.emplace_back(label); });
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

// The registers of one photograph as the visits of the register maps found them, read once all
// are known so that each photograph is built in one go, in the order of the result. A single
// text value is kept as the bytes the document holds (nothing changes the document during a
// read), and so is a label set's single nested map; anything else (concurrent values, another
// object, another scalar) is copied.
struct Cell {
  // The bytes of a single text value, taken while the visit has its register at hand: reading
  // them later touches only the text, not the map's storage.
  const char* text = nullptr;
  std::uint32_t size = 0;
  std::uint32_t first = 0, count = 0;  // the copied values, or with `set` the nested map
  bool set = false;
  std::optional<std::string_view> single_text() const {
    if (text == nullptr) return std::nullopt;
    return std::string_view(text, size);
  }
};

enum Field : std::uint8_t {
  kCore,
  kFavorite,
  kFolder,
  kCapturedAt,
  kLocation,
  kPeople,
  kTags,
  kAnalysis,
  kOcr,
  kVision,
  kFields
};

struct Slot {
  std::string_view id;
  std::array<Cell, kFields> cells;
  bool removed = false;
};

// The components stored beside the whole analysis replace their parts of it. A component that
// agrees with what the whole implies leaves the whole's own form, so that an analysis without
// separate provenances reads back as it was written.
void apply_ocr(ImageAnalysis& analysis, OcrAnalysisComponent&& ocr) {
  if (ocr.provenance != ocr_component(analysis).provenance) analysis.ocr_provenance = std::move(ocr.provenance);
  analysis.ocr_text = std::move(ocr.text);
}
void apply_vision(ImageAnalysis& analysis, VisionAnalysisComponent&& vision) {
  if (vision.provenance != vision_component(analysis).provenance)
    analysis.vision_provenance = std::move(vision.provenance);
  analysis.description = std::move(vision.description);
  analysis.objects = std::move(vision.objects);
  analysis.pets = std::move(vision.pets);
}

template <typename V>
std::uint32_t dimension(const V& value) {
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
                                        std::string_view id) {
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

// The cells of the register maps and the values they copied.
class Registers {
 public:
  // Room for the nested maps of `n` label sets.
  void reserve_sets(std::size_t n) { sets_.reserve(n); }

  // With `label_set`, a single nested map is kept as its id alone.
  Cell keep(Values values, bool label_set = false) {
    Cell cell;
    if (label_set && values.size() == 1)
      if (const crdt::ObjectValue* o = map_of(values[0])) {
        cell.set = true;
        cell.first = static_cast<std::uint32_t>(sets_.size());
        sets_.push_back(o->id);
        return cell;
      }
    if (values.size() == 1)
      if (const std::string* text = text_of(values[0]); text != nullptr && text->size() <= UINT32_MAX) {
        cell.text = text->data();
        cell.size = static_cast<std::uint32_t>(text->size());
        return cell;
      }
    cell.first = static_cast<std::uint32_t>(copied_.size());
    cell.count = static_cast<std::uint32_t>(values.size());
    for (const crdt::ValueView& v : values) copied_.push_back(v.to_value());
    return cell;
  }

  // Reads a byte of every cache line the cells will be read from.
  unsigned char touch(const std::array<Cell, kFields>& cells) const {
    unsigned char sum = 0;
    for (const Cell& cell : cells) {
      for (std::uint32_t at = 0; at < cell.size; at += 64) sum ^= static_cast<unsigned char>(cell.text[at]);
      if (cell.count > 0) sum ^= static_cast<unsigned char>(copied_[cell.first].is_object());
      if (cell.set) sum ^= static_cast<unsigned char>(sets_[cell.first].counter());
    }
    return sum;
  }

  // Whether the cell reads as the label set `want`, in its order.
  bool label_set_is(const crdt::Document& document, const Cell& cell, const std::vector<std::string>& want) const {
    if (cell.set) {
      std::size_t i = 0;
      bool same = true;
      each_flagged(document, sets_[cell.first], [&](std::string_view label) {
        if (same) same = i < want.size() && want[i++] == label;
      });
      return same && i == want.size();
    }
    return label_set(document, cell) == want;
  }

  // The first concurrent value of the cell that is a text reading as T, read into `out`; false
  // (and `out` unspecified) when there is none.
  template <typename T>
  bool read_into(const Cell& cell, T& out) const {
    if (const auto text = cell.single_text()) return read_register(*text, out);
    auto parsed = layout::first_parsable<T>(values(cell));
    if (parsed) out = std::move(*parsed);
    return parsed.has_value();
  }

  // The first concurrent value of the cell that is a text reading as T.
  template <typename T>
  std::optional<T> first_parsable(const Cell& cell) const {
    if (const auto text = cell.single_text()) return parse_register<T>(*text);
    return layout::first_parsable<T>(values(cell));
  }

  // Whether the registers of `slot` read as exactly `photo` (its id aside), decided without
  // building anything where they hold the writer's form; false where that cannot be told so
  // (the photograph is then read and compared).
  bool hold(const crdt::Document& document, const Slot& slot, const LibraryPhoto& photo) const {
    const auto& cells = slot.cells;
    const auto absent = [](const Cell& cell) { return cell.text == nullptr && cell.count == 0 && !cell.set; };
    const auto text_is = [](const Cell& cell, std::string_view want) {
      const auto text = cell.single_text();
      return text && *text == want;
    };
    const auto holds = [&](const Cell& cell, const auto& value) {
      if (!value) return absent(cell) || text_is(cell, "null");
      const auto text = cell.single_text();
      return text && holds_exactly(*text, value);
    };
    const auto core = cells[kCore].single_text();
    if (!core || !holds_exactly(*core, photo.image)) return false;
    if (photo.favorite ? !text_is(cells[kFavorite], "true")
                       : !(absent(cells[kFavorite]) || text_is(cells[kFavorite], "false")))
      return false;
    if (!holds(cells[kFolder], photo.folder) || !holds(cells[kCapturedAt], photo.captured_at) ||
        !holds(cells[kLocation], photo.location) || !holds(cells[kAnalysis], photo.analysis))
      return false;
    if (!label_set_is(document, cells[kPeople], photo.people) || !label_set_is(document, cells[kTags], photo.tags))
      return false;
    if (!photo.analysis) return true;
    // The components add nothing: none stored, or each holding what the analysis implies.
    const auto ocr = cells[kOcr].single_text(), vision = cells[kVision].single_text();
    return (absent(cells[kOcr]) || (ocr && reads_as_ocr_component(*ocr, *photo.analysis))) &&
           (absent(cells[kVision]) || (vision && reads_as_vision_component(*vision, *photo.analysis)));
  }

  std::vector<std::string> label_set(const crdt::Document& document, const Cell& cell) const {
    if (cell.set) {
      std::vector<std::string> labels;
      labels.reserve(4);  // most photographs carry a few labels: one allocation
      each_flagged(document, sets_[cell.first], [&](std::string_view label) { labels.emplace_back(label); });
      return labels;
    }
    if (const auto text = cell.single_text())
      return parse_register<std::vector<std::string>>(*text).value_or(std::vector<std::string>{});
    return layout::label_set(document, values(cell));
  }

 private:
  std::span<const crdt::Value> values(const Cell& cell) const { return {copied_.data() + cell.first, cell.count}; }

  std::vector<crdt::Value> copied_;
  std::vector<crdt::ObjId> sets_;
};

// The photograph of the field registers; false when its picture does not read.
bool read_registers(const crdt::Document& document, const Registers& r, const Slot& slot, LibraryPhoto& photo) {
  const auto& cells = slot.cells;
  // Registers are read into the photograph in place.
  if (!r.read_into(cells[kCore], photo.image)) return false;
  photo.id = slot.id;
  photo.favorite = r.first_parsable<bool>(cells[kFavorite]).value_or(false);
  if (!r.read_into(cells[kFolder], photo.folder)) photo.folder.reset();
  if (!r.read_into(cells[kCapturedAt], photo.captured_at)) photo.captured_at.reset();
  if (!r.read_into(cells[kLocation], photo.location)) photo.location.reset();
  photo.people = r.label_set(document, cells[kPeople]);
  photo.tags = r.label_set(document, cells[kTags]);
  if (!r.read_into(cells[kAnalysis], photo.analysis)) photo.analysis.reset();
  // A component alone makes no analysis. A component that holds just what the whole implies
  // (as every write leaves it) changes nothing and is not parsed.
  if (!photo.analysis) return true;
  ImageAnalysis& analysis = *photo.analysis;
  if (const auto t = cells[kOcr].single_text(); !t || !reads_as_ocr_component(*t, analysis))
    if (auto ocr = r.first_parsable<std::optional<OcrAnalysisComponent>>(cells[kOcr]); ocr && *ocr)
      apply_ocr(analysis, std::move(**ocr));
  if (const auto t = cells[kVision].single_text(); !t || !reads_as_vision_component(*t, analysis))
    if (auto vision = r.first_parsable<std::optional<VisionAnalysisComponent>>(cells[kVision]); vision && *vision)
      apply_vision(analysis, std::move(**vision));
  return true;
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
  auto values = document.get_all(crdt::ObjId::root(), kLibrary);
  if (!values) return maps;
  for (const crdt::Value& v : *values)
    if (const crdt::ObjectValue* o = map_of(v)) maps.push_back(o->id);
  return maps;
}

MapRead read_library_map(const crdt::Document& document, const crdt::ObjId& map, bool for_writing,
                         const PhotoLibrary* incoming, bool alone) {
  MapRead out;
  const auto maps = [&](std::string_view key) { return member(document, map, key, crdt::ObjType::Map); };
  const auto photos = maps(kPhotos), core = maps(kPhotoCore), albums = maps(kAlbums);
  const auto tombstones = [](std::unordered_set<std::string>& into) {
    return [&into](std::string_view id, Values values) {
      if (std::any_of(values.begin(), values.end(), is_true<crdt::ValueView>)) into.emplace(id);
    };
  };
  visit(document, maps(kRemovedPhotos), tombstones(out.removed_photos));
  visit(document, maps(kRemovedAlbums), tombstones(out.removed_albums));

  // The photo ids: the keys of the registers of pictures (or of the older nested maps) become
  // the first slots, in the byte order the engine iterates keys in, so that every register map
  // below is joined to them in one sequential pass; the ids of the order list that no key holds
  // follow. The order list then ranks the slots for the result.
  std::vector<Slot> slots;
  Registers registers;
  // The ids of the order list, as views of the texts the document holds.
  std::vector<std::string_view> order;
  if (const auto list = member(document, map, kPhotoOrder, crdt::ObjType::List)) {
    order.reserve(document.length(*list).value_or(0));
    (void)document.for_each_value(*list, [&](const crdt::ValueView& v) {
      if (const std::string* text = text_of(v)) order.push_back(*text);
    });
  }
  const std::optional<crdt::ObjId>& keyed_map = core ? core : photos;
  const std::size_t keys = keyed_map ? document.length(*keyed_map).value_or(0) : 0;
  slots.reserve(keys + order.size());
  if (core) registers.reserve_sets(2 * keys);  // people and tags
  if (core) {
    (void)document.for_each_entry(*core, [&](std::string_view id, Values values) {
      Slot& slot = slots.emplace_back();
      slot.id = id;
      slot.cells[kCore] = registers.keep(values);
    });
  } else if (photos) {
    (void)document.for_each_entry(*photos, [&](std::string_view id, Values) { slots.emplace_back().id = id; });
  }
  const std::size_t keyed = slots.size();
  // rank[i]: the slot of the i-th id of the order list, or kNone for a repeat.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> rank(order.size(), kNone);
  // The slots by id in an open-addressed table (at most half full), each with the high bits of
  // its id's hash: each id of the order list finds the slot its key (or its first occurrence)
  // took, or adds one. Looking ids up this way touches each id's bytes once, where sorting the
  // list would compare them again and again in no order the caches can follow.
  struct Entry {
    std::uint32_t slot = kNone;
    std::uint32_t check = 0;
  };
  std::size_t capacity = 16;
  while (capacity < 2 * (keyed + order.size())) capacity *= 2;
  std::vector<Entry> table(capacity);
  // The entry of `id`: the one holding it, or the empty one where it belongs.
  const auto entry = [&](std::string_view id) -> Entry& {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
      Entry& e = table[at];
      if (e.slot == kNone) {
        e.check = check;
        return e;
      }
      if (e.check == check && slots[e.slot].id == id) return e;
    }
  };
  {
    std::vector<bool> ranked(keyed);
    for (std::uint32_t s = 0; s < keyed; ++s) entry(slots[s].id).slot = s;
    for (std::size_t i = 0; i < order.size(); ++i) {
      Entry& e = entry(order[i]);
      if (e.slot == kNone) {
        e.slot = static_cast<std::uint32_t>(slots.size());
        slots.emplace_back().id = order[i];
        rank[i] = e.slot;
      } else if (e.slot < keyed && !ranked[e.slot]) {
        ranked[e.slot] = true;
        rank[i] = e.slot;
      }
    }
  }
  // The slots in the order of the result: those the order list ranks, then the other keyed
  // ones in byte order.
  std::vector<std::uint32_t> sequence;
  sequence.reserve(slots.size());
  std::vector<bool> in_order(slots.size());
  std::vector<bool> present(slots.size());  // the slots read into the library
  for (std::uint32_t s : rank)
    if (s != kNone) {
      sequence.push_back(s);
      in_order[s] = true;
    }
  rank = {};
  for (std::uint32_t s = 0; s < keyed; ++s)
    if (!in_order[s]) sequence.push_back(s);
  if (!out.removed_photos.empty())
    for (Slot& slot : slots) slot.removed = out.removed_photos.contains(std::string(slot.id));

  // The registers of every map, joined by id to the keyed slots (the photographs of the
  // field-register layout; without "photo_core" there are none).
  const auto each_register = [&](std::string_view key, Field field) {
    if (!core) return;
    std::size_t at = 0;
    visit(document, maps(key), [&](std::string_view id, Values values) {
      for (; at < keyed; ++at) {
        if (slots[at].id == id) {
          slots[at].cells[field] = registers.keep(values, field == kPeople || field == kTags);
          ++at;
          return;
        }
        if (id < slots[at].id) return;  // a key no photograph has
      }
    });
  };
  each_register(kPhotoFavorite, kFavorite);
  each_register(kPhotoFolder, kFolder);
  each_register(kPhotoCapturedAt, kCapturedAt);
  each_register(kPhotoLocation, kLocation);
  each_register(kPhotoPeople, kPeople);
  each_register(kPhotoTags, kTags);
  each_register(kPhotoAnalysis, kAnalysis);
  each_register(kPhotoAnalysisOcr, kOcr);
  each_register(kPhotoAnalysisVision, kVision);

  // Each photograph built in one go, in the order of the result.
  out.library.photos.reserve(slots.size());
  if (for_writing) {
    out.nested.reserve(slots.size());
    out.ordered.reserve(slots.size());
    out.same.reserve(slots.size());
    out.built.reserve(slots.size());
  }
  std::size_t position = 0;  // the photographs read so far, built or not
  // The texts lie wherever the document's load put them. Reading them one photograph at a time
  // waits on memory for each; touching the texts of a batch of photographs in one tight loop
  // first lets those waits overlap, and the batch is then read from the cache.
  constexpr std::size_t kBatch = 32;
  unsigned char touched = 0;
  const auto fetch = [&](std::size_t k) {
    if (k % kBatch != 0) return;
    const std::size_t end = std::min(k + kBatch, sequence.size());
    for (std::size_t j = k; j < end; ++j) touched ^= registers.touch(slots[sequence[j]].cells);
  };
  for (std::size_t k = 0; k < sequence.size(); ++k) {
    fetch(k);
    const std::uint32_t i = sequence[k];
    const Slot& slot = slots[i];
    bool read = false, nested = false;
    const LibraryPhoto* same = nullptr;
    if (!slot.removed) {
      // The photograph about to be written at this place, when the registers hold it already.
      if (for_writing && incoming != nullptr && position < incoming->photos.size() &&
          incoming->photos[position].id == slot.id && registers.hold(document, slot, incoming->photos[position]))
        same = &incoming->photos[position];
      if (same != nullptr) {
        read = true;
      } else if (read_registers(document, registers, slot, out.library.photos.emplace_back())) {
        read = true;
      } else {
        out.library.photos.pop_back();
        if (photos)
          if (auto photo = read_nested(document, *photos, slot.id)) {
            out.library.photos.push_back(std::move(*photo));
            read = nested = true;
          }
      }
    }
    if (read) {
      ++position;
      present[i] = true;
      if (for_writing) {
        out.nested.push_back(nested);
        out.ordered.push_back(in_order[i]);
        out.same.push_back(same);
        out.built.push_back(same != nullptr ? kNone : static_cast<std::uint32_t>(out.library.photos.size() - 1));
      }
      continue;
    }
    if (!for_writing) continue;
    if (in_order[i]) out.ordered_elsewhere.emplace(slot.id);
    if (LibraryPhoto photo; slot.removed && read_registers(document, registers, slot, photo))
      out.tombstoned_photos.emplace(std::string(slot.id), std::move(photo));
  }
  asm volatile("" : : "r"(touched));  // the touches are what counts, not their sum

  std::vector<std::string> album_ids;
  add_ids(album_ids, out.ordered_albums, text_list(document, member(document, map, kAlbumOrder, crdt::ObjType::List)));
  if (albums) {
    std::unordered_set<std::string> seen = out.ordered_albums;
    auto keys = document.keys(*albums);
    if (keys) add_ids(album_ids, seen, std::move(*keys));
    for (const std::string& id : album_ids) {
      if (out.removed_albums.contains(id)) continue;
      if (auto album = read_album(document, *albums, id)) out.library.albums.push_back(std::move(*album));
    }
  }
  // Album members name photographs of this map: looked up among the slots, whose ids are at
  // hand, rather than among the photographs built.
  if (alone) {
    for (Album& album : out.library.albums)
      std::erase_if(album.photo_ids, [&](const std::string& id) {
        const Entry& e = entry(id);
        return e.slot == kNone || !present[e.slot];
      });
    out.members_present = true;
  }
  return out;
}

PhotoLibrary combine(std::vector<MapRead> reads, bool unique_ids) {
  PhotoLibrary out;
  const bool members_present = reads.size() == 1 && reads[0].members_present;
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
  if (members_present) return out;
  // Album members are few next to the photographs: each photograph is looked up among them,
  // rather than every photograph indexed.
  std::vector<std::string_view> members;
  for (const Album& album : out.albums) members.insert(members.end(), album.photo_ids.begin(), album.photo_ids.end());
  if (!members.empty()) {
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::vector<bool> present(members.size());
    for (const LibraryPhoto& p : out.photos)
      if (auto it = std::lower_bound(members.begin(), members.end(), std::string_view(p.id));
          it != members.end() && *it == p.id)
        present[static_cast<std::size_t>(it - members.begin())] = true;
    for (Album& album : out.albums)
      std::erase_if(album.photo_ids, [&](const std::string& id) {
        return !present[static_cast<std::size_t>(
            std::lower_bound(members.begin(), members.end(), std::string_view(id)) - members.begin())];
      });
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
  for (const crdt::ObjId& map : maps)
    reads.push_back(layout::read_library_map(document, map, false, nullptr, maps.size() == 1));
  return layout::combine(std::move(reads), maps.size() == 1);
}

}  // namespace quern::photos
