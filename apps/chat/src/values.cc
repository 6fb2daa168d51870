/*
 * Implements the lenient readers of single document values. A missing key, a non-scalar, or a
 * scalar of another type yields the rule's empty value, never an error. Each *_at function fetches
 * one key through value_at and hands it to the matching *_of function. MapFields instead fetches a
 * map's entries once and answers each key by binary search.
 */
#include "apps/chat/src/values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quern::chat {
namespace {

// Converts a double the way integer_of reads it: 3.9 gives 3, -3.9 gives -3 and NaN gives 0.
// Values at or beyond ±2^63, including the infinities, clamp to the int64 limits, because casting
// an out-of-range double is undefined behaviour.
std::int64_t truncate_toward_zero(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::string text_of(const crdt::Value* value) {
  if (value == nullptr || value->scalar() == nullptr) return {};
  const std::string* s = value->scalar()->as_str();
  return s ? *s : std::string();
}

std::int64_t integer_of(const crdt::Value* value) {
  if (value == nullptr || value->scalar() == nullptr) return 0;
  const crdt::ScalarValue& v = *value->scalar();
  // The types are checked in this order. An unsigned value keeps its bits, so 2^64-1 reads as -1,
  // and strings, booleans and nulls fall through to 0.
  if (const auto* i = v.as_int()) return *i;
  if (const auto* u = v.as_uint()) return static_cast<std::int64_t>(*u);
  if (const auto* t = v.as_timestamp()) return t->ms;
  if (const auto* f = v.as_f64()) return truncate_toward_zero(*f);
  if (const auto* c = v.as_counter()) return c->value;
  return 0;
}

bool bool_of(const crdt::Value* value) {
  if (value == nullptr || value->scalar() == nullptr) return false;
  // Only a stored true reads true; an integer 1 or the string "true" reads false.
  const bool* b = value->scalar()->as_bool();
  return b != nullptr && *b;
}

std::optional<crdt::Value> value_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto got = doc.get(obj, key);
  if (!got) return std::nullopt;
  return std::move(*got);
}

// Returns the id only for an object of exactly `type`, so a list under a key that is asked for as
// a map reads as nothing.
std::optional<crdt::ObjId> object_of(const crdt::Value& value, crdt::ObjType type) {
  const crdt::ObjectValue* o = value.object();
  if (o == nullptr || o->type != type) return std::nullopt;
  return o->id;
}

std::optional<crdt::ObjId> object_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key,
                                     crdt::ObjType type) {
  auto v = value_at(doc, obj, key);
  return v ? object_of(*v, type) : std::nullopt;
}

std::string text_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto v = value_at(doc, obj, key);
  return text_of(v ? &*v : nullptr);
}

std::int64_t integer_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto v = value_at(doc, obj, key);
  return integer_of(v ? &*v : nullptr);
}

bool bool_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto v = value_at(doc, obj, key);
  return bool_of(v ? &*v : nullptr);
}

std::string text_object_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key) {
  auto v = value_at(doc, obj, key);
  if (!v) return {};
  // A text object the engine cannot read gives ""; a non-object value is read as a plain string.
  if (auto text = object_of(*v, crdt::ObjType::Text)) return doc.text(*text).value_or(std::string());
  return text_of(&*v);
}

MapFields::MapFields(const crdt::Document& doc, const crdt::ObjId& map) : doc_(doc) {
  // If the engine refuses the read, entries_ stays empty and every key reads as missing.
  if (auto entries = doc.entries(map)) entries_ = std::move(*entries);
}

// lower_bound finds the first key not below `key`, which counts as a hit only when equal. For
// example, with keys "id", "name" and "ts", looking up "kind" lands on "name" and returns nullptr.
// The returned pointer points into entries_ and lives as long as this object.
const crdt::Value* MapFields::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

std::optional<crdt::ObjId> MapFields::object(std::string_view key, crdt::ObjType type) const {
  const crdt::Value* v = find(key);
  return v ? object_of(*v, type) : std::nullopt;
}

std::string MapFields::text_object(std::string_view key) const {
  const crdt::Value* v = find(key);
  if (v == nullptr) return {};
  if (auto text = object_of(*v, crdt::ObjType::Text)) return doc_.text(*text).value_or(std::string());
  return text_of(v);
}

}  // namespace quern::chat
