/*
 * Reads and writes the viewer's state in a CRDT document: the open picture as a JSON register at
 * the root, and the crop and rotation held either in one or more concurrently created maps or in
 * an older register holding the whole edits. Every read walks all concurrent values of a key and
 * takes the first that parses; for edits, it takes the first that differs from the identity.
 * Writes remove the legacy register, then compare each map with the target and put only the
 * registers that would otherwise read differently.
 */
#include "apps/photos/src/doc.h"

#include <vector>

namespace quern::photos {

namespace {

const crdt::ObjId kRoot = crdt::ObjId::root();

std::vector<crdt::Value> all_values(const crdt::Document& document, const crdt::ObjId& obj, std::string_view key) {
  auto values = document.get_all(obj, key);
  // A failed look-up reads as no values, so none of the readers below can fail.
  return values ? std::move(*values) : std::vector<crdt::Value>{};
}

const std::string* text_of(const crdt::Value& value) {
  const crdt::ScalarValue* s = value.scalar();
  return s != nullptr ? s->as_str() : nullptr;
}

std::vector<crdt::ObjId> edits_maps(const crdt::Document& document) {
  std::vector<crdt::ObjId> maps;
  // Only values that are maps count; a concurrent non-map value under the same key is passed over.
  for (const crdt::Value& v : all_values(document, kRoot, kPhotosEdits))
    if (const crdt::ObjectValue* o = v.object(); o != nullptr && o->type == crdt::ObjType::Map) maps.push_back(o->id);
  return maps;
}

// C++ `%` keeps the sign of the dividend, so adding 4 before the second modulo brings negatives
// into 0…3: -1 gives 3 and 6 gives 2.
std::uint8_t quarters(std::int64_t turns) { return static_cast<std::uint8_t>(((turns % 4) + 4) % 4); }

// What one map of edits holds, with the same preferences as across maps: nothing where no value
// differs from the identity.
struct MapEdits {
  std::optional<std::uint8_t> rotation;
  std::optional<Rect01> crop;
};

MapEdits read_map(const crdt::Document& document, const crdt::ObjId& map) {
  MapEdits out;
  for (const crdt::Value& v : all_values(document, map, kEditsRotation)) {
    const std::string* text = text_of(v);
    if (text == nullptr) continue;
    // A count that is a multiple of 4 is treated like an absent value, so a concurrent value with
    // a real turn still wins: the values "4" and "1" give rotation 1.
    if (auto turns = parse_register<std::int64_t>(*text); turns && quarters(*turns) != 0) {
      out.rotation = quarters(*turns);
      break;
    }
  }
  for (const crdt::Value& v : all_values(document, map, kEditsCrop)) {
    const std::string* text = text_of(v);
    if (text == nullptr) continue;
    if (auto crop = parse_register<Rect01>(*text); crop && !is_full_frame(*crop)) {
      out.crop = *crop;
      break;
    }
  }
  return out;
}

// A missing crop passed in as `Rect01{}` and any full frame count as equal, so `store_edits`
// writes no crop where both sides mean the uncropped picture.
bool same_crop(const Rect01& a, const Rect01& b) { return a == b || (is_full_frame(a) && is_full_frame(b)); }

}  // namespace

bool is_photos_document(const crdt::Document& document) {
  // The look-up result and the value inside it are both optional, and both must be present.
  if (auto edits = document.get(kRoot, kPhotosEdits); edits && edits->has_value()) {
    const crdt::ObjectValue* object = (*edits)->object();
    if (object != nullptr && object->type == crdt::ObjType::Map) return true;
  }
  auto legacy = document.get(kRoot, kLegacyEdits);
  // An object under "edits" does not mark a photos document; only a scalar register does.
  return legacy && legacy->has_value() && !(*legacy)->is_object();
}

std::optional<OpenImage> load_open_image(const crdt::Document& document) {
  for (const crdt::Value& v : all_values(document, kRoot, kOpenImage))
    if (const std::string* text = text_of(v))
      if (auto image = parse_register<OpenImage>(*text)) return image;
  return std::nullopt;
}

Result<void> store_open_image(crdt::Document& document, const OpenImage& image) {
  return document.put(kRoot, kOpenImage, json_text(image));
}

Result<void> clear_open_image(crdt::Document& document) { return document.put(kRoot, kOpenImage, "null"); }

Edits load_edits(const crdt::Document& document) {
  const std::vector<crdt::ObjId> maps = edits_maps(document);
  Edits out;
  // The legacy register is read only when no map exists, and its rotation is reduced modulo 4 here
  // because only `read_map` reduces it on the other path.
  if (maps.empty()) {
    for (const crdt::Value& v : all_values(document, kRoot, kLegacyEdits))
      if (const std::string* text = text_of(v))
        if (auto legacy = parse_register<Edits>(*text)) {
          out = *legacy;
          out.rotate_quarters = quarters(out.rotate_quarters);
          break;
        }
    return out;
  }
  // The flags let each field come from a different map: the rotation from the first map with one,
  // the crop from the first map with one.
  bool rotated = false, cropped = false;
  for (const crdt::ObjId& map : maps) {
    const MapEdits m = read_map(document, map);
    if (!rotated && m.rotation) {
      out.rotate_quarters = *m.rotation;
      rotated = true;
    }
    if (!cropped && m.crop) {
      out.crop = *m.crop;
      cropped = true;
    }
  }
  return out;
}

Result<void> store_edits(crdt::Document& document, const Edits& edits) {
  // The delete is issued only when the key holds something, so a document without it gets no extra
  // operation.
  if (!all_values(document, kRoot, kLegacyEdits).empty()) QUERN_TRY(document.delete_key(kRoot, kLegacyEdits));
  std::vector<crdt::ObjId> maps = edits_maps(document);
  // A new map starts without registers, which `read_map` reports as the identity, so the loop
  // writes only what differs from it.
  if (maps.empty()) maps.push_back(QUERN_TRY(document.put_object(kRoot, kPhotosEdits, crdt::ObjType::Map)));
  for (const crdt::ObjId& map : maps) {
    const MapEdits m = read_map(document, map);
    // Every map is brought to the target, so a stale adjustment left in any of them cannot outvote
    // the new edits in `load_edits`.
    if (!same_crop(m.crop.value_or(Rect01{}), edits.crop))
      QUERN_TRY(document.put(map, kEditsCrop, json_text(edits.crop)));
    // The rotation is stored reduced modulo 4: a `rotate_quarters` of 5 is stored as 1.
    if (m.rotation.value_or(0) != quarters(edits.rotate_quarters))
      QUERN_TRY(document.put(map, kEditsRotation, json_text(std::int64_t{quarters(edits.rotate_quarters)})));
  }
  return {};
}

}  // namespace quern::photos
