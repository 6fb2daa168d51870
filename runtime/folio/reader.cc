/*
 * Typed accessors over a CRDT document that read a key or list index and return the value only
 * when it has the expected shape, answering nullopt or false otherwise rather than an error. On
 * these rest reading a block map (id, kind, text, marks, attrs) into a Block, reading a whole list
 * of blocks, and finding a live block by id. Space-separated id lists, as used in comment mark
 * values, are split, joined and searched here. The second namespace holds typed attribute getters
 * and conversions between attribute values and CRDT scalars.
 */
#include "runtime/folio/reader.h"

#include <limits>

namespace quern::folio::model::detail {

using crdt::ObjId;
using crdt::ObjType;

// The outer check catches a failed read, the inner one a key with no value.
std::optional<std::string> get_str(const crdt::Document& doc, const ObjId& obj, std::string_view key) {
  auto v = doc.get(obj, key);
  if (!v || !*v) return std::nullopt;
  const crdt::ScalarValue* s = (*v)->scalar();
  if (!s || !s->as_str()) return std::nullopt;
  return *s->as_str();
}

// False for a missing key, a non-bool value, or false.
bool get_bool(const crdt::Document& doc, const ObjId& obj, std::string_view key) {
  auto v = doc.get(obj, key);
  if (!v || !*v) return false;
  const crdt::ScalarValue* s = (*v)->scalar();
  return s && s->as_bool() && *s->as_bool();
}

std::optional<ObjId> get_obj(const crdt::Document& doc, const ObjId& obj, std::string_view key, ObjType type) {
  auto v = doc.get(obj, key);
  if (!v || !*v) return std::nullopt;
  const crdt::ObjectValue* o = (*v)->object();
  if (!o || o->type != type) return std::nullopt;
  return o->id;
}

std::optional<ObjId> element_obj(const crdt::Document& doc, const ObjId& list, std::size_t index, ObjType type) {
  auto v = doc.get(list, index);
  if (!v || !*v) return std::nullopt;
  const crdt::ObjectValue* o = (*v)->object();
  if (!o || o->type != type) return std::nullopt;
  return o->id;
}

// Only a bool true under kTombstone marks an object as deleted; any other value leaves it live.
bool is_tombstoned(const crdt::Document& doc, const ObjId& obj) { return get_bool(doc, obj, keys::kTombstone); }

// Only scalar entries that to_attr can convert are kept. Inserting at the end matches the
// ascending key order in which entries arrive.
Attrs read_attrs(const crdt::Document& doc, const ObjId& map) {
  Attrs attrs;
  auto entries = doc.entries(map);
  if (!entries) return attrs;
  for (auto& [name, v] : *entries) {
    if (!v.scalar()) continue;
    if (auto a = to_attr(*v.scalar())) attrs.emplace_hint(attrs.end(), std::move(name), std::move(*a));
  }
  return attrs;
}

// A true tombstone ends the read at once with nullopt. A missing or non-string id also gives
// nullopt. Kind defaults to "paragraph". Text and marks keep their defaults if the text object
// cannot be read.
std::optional<Block> read_block(const crdt::Document& doc, const ObjId& obj) {
  // One pass over the block's map; its keys come in ascending order.
  auto entries = doc.entries(obj);
  if (!entries) return std::nullopt;
  const crdt::Value* id = nullptr;
  const crdt::Value* kind = nullptr;
  const crdt::Value* text = nullptr;
  const crdt::Value* attrs = nullptr;
  for (const auto& [key, v] : *entries) {
    if (key == keys::kTombstone) {
      if (v.scalar() && v.scalar()->as_bool() && *v.scalar()->as_bool()) return std::nullopt;
    } else if (key == keys::kId) {
      id = &v;
    } else if (key == keys::kKind) {
      kind = &v;
    } else if (key == keys::kText) {
      text = &v;
    } else if (key == keys::kAttrs) {
      attrs = &v;
    }
  }
  // Both helpers return null for an absent entry or a wrong type, so one check covers both cases.
  const auto str = [](const crdt::Value* v) -> const std::string* {
    return v && v->scalar() ? v->scalar()->as_str() : nullptr;
  };
  const auto obj_of = [](const crdt::Value* v, ObjType type) -> const ObjId* {
    return v && v->object() && v->object()->type == type ? &v->object()->id : nullptr;
  };
  if (!str(id)) return std::nullopt;
  Block b;
  b.id = *str(id);
  b.kind = str(kind) ? *str(kind) : std::string("paragraph");
  if (const ObjId* t = obj_of(text, ObjType::Text)) {
    if (auto s = doc.text(*t)) b.text = std::move(*s);
    if (auto m = doc.marks(*t)) b.marks = std::move(*m);
  }
  if (const ObjId* a = obj_of(attrs, ObjType::Map)) b.attrs = read_attrs(doc, *a);
  return b;
}

// Non-map elements are skipped here. read_block drops tombstoned and id-less maps.
std::vector<Block> read_blocks(const crdt::Document& doc, const ObjId& list) {
  std::vector<Block> out;
  auto values = doc.values(list);
  if (!values) return out;
  out.reserve(values->size());
  for (const crdt::Value& v : *values) {
    const crdt::ObjectValue* o = v.object();
    if (!o || o->type != ObjType::Map) continue;
    if (auto b = read_block(doc, o->id)) out.push_back(std::move(*b));
  }
  return out;
}

// Returns the first live block with the id, and its index in the raw list, which counts skipped
// non-map and tombstoned elements. An empty id never matches.
std::optional<FoundBlock> find_block(const crdt::Document& doc, const ObjId& list, std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto values = doc.values(list);
  if (!values) return std::nullopt;
  for (std::size_t i = 0; i < values->size(); ++i) {
    const crdt::ObjectValue* o = (*values)[i].object();
    if (!o || o->type != ObjType::Map) continue;
    auto bid = get_str(doc, o->id, keys::kId);
    if (!bid || *bid != id || is_tombstoned(doc, o->id)) continue;
    return FoundBlock{o->id, i};
  }
  return std::nullopt;
}

std::vector<std::string> split_ids(std::string_view value) {
  std::vector<std::string> ids;
  std::size_t pos = 0;
  while (pos < value.size()) {
    // find returns npos past the last space, and min clamps it to the end of the string.
    const std::size_t end = std::min(value.find(' ', pos), value.size());
    // Runs of spaces yield no empty ids: "a  b " splits into {"a","b"}.
    if (end > pos) ids.emplace_back(value.substr(pos, end - pos));
    pos = end + 1;
  }
  return ids;
}

// The inverse of split_ids only for non-empty ids without spaces; such ids would not survive a
// round trip.
std::string join_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out.push_back(' ');
    out += id;
  }
  return out;
}

// Matches whole tokens only, so "c1" is not found in "c12".
bool names_id(std::string_view value, std::string_view id) {
  for (const std::string& x : split_ids(value))
    if (x == id) return true;
  return false;
}

}  // namespace quern::folio::model::detail

namespace quern::folio::model {

// Nullopt when the key is missing or holds another type; no conversion between numeric types is
// made.
std::optional<bool> attr_bool(const Attrs& attrs, std::string_view key) {
  auto it = attrs.find(key);
  if (it == attrs.end()) return std::nullopt;
  if (const bool* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> attr_int(const Attrs& attrs, std::string_view key) {
  auto it = attrs.find(key);
  if (it == attrs.end()) return std::nullopt;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&it->second)) return *i;
  return std::nullopt;
}

std::optional<double> attr_float(const Attrs& attrs, std::string_view key) {
  auto it = attrs.find(key);
  if (it == attrs.end()) return std::nullopt;
  if (const double* d = std::get_if<double>(&it->second)) return *d;
  return std::nullopt;
}

// The pointer refers into attrs and is null for a missing or non-string value.
const std::string* attr_str(const Attrs& attrs, std::string_view key) {
  auto it = attrs.find(key);
  if (it == attrs.end()) return nullptr;
  return std::get_if<std::string>(&it->second);
}

crdt::ScalarValue to_scalar(const AttrValue& value) {
  return std::visit([](const auto& v) { return crdt::ScalarValue(v); }, value);
}

// Uint values above INT64_MAX, Null and Bytes give nullopt. Timestamps become their ms count and
// counters their value, so the original scalar type is not kept.
std::optional<AttrValue> to_attr(const crdt::ScalarValue& value) {
  using T = crdt::ScalarType;
  switch (value.type()) {
    case T::Bool: return AttrValue(*value.as_bool());
    case T::Int: return AttrValue(*value.as_int());
    case T::Uint:
      if (*value.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return AttrValue(static_cast<std::int64_t>(*value.as_uint()));
    case T::F64: return AttrValue(*value.as_f64());
    case T::Str: return AttrValue(*value.as_str());
    case T::Timestamp: return AttrValue(value.as_timestamp()->ms);
    case T::Counter: return AttrValue(value.as_counter()->value);
    case T::Null:
    case T::Bytes: return std::nullopt;
  }
  return std::nullopt;
}

// Block texts are joined with single spaces; an empty list gives an empty string.
std::string join_texts(const std::vector<Block>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += blocks[i].text;
  }
  return out;
}

std::string Reply::text() const { return join_texts(blocks); }
std::string Comment::text() const { return join_texts(blocks); }
std::string Note::text() const { return join_texts(blocks); }

// Any kind other than Insertion maps to the deletion string.
std::string_view to_string(ChangeKind kind) {
  return kind == ChangeKind::Insertion ? keys::kInsertion : keys::kDeletion;
}

}  // namespace quern::folio::model
