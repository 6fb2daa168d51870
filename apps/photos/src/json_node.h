// The few questions the record readers ask of a parsed JSON value, answered for the JSON values
// of payloads (`const Json*`) and for register texts parsed by the fast reader. Internal to the
// photos records (records.cc); header-only so that the readers inline.
//
// Register texts are many and small (a library of 10,000 photographs holds about 100,000), so
// they are read with simdjson's DOM parser, reused per thread, instead of building a JSON value
// for each. Members are found by a linear scan: records have at most nine.
#pragma once

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/util/json.h"

namespace quern::photos::node {

// ---- JSON values.
inline bool is_null(const Json* n) { return n->is_null(); }
inline bool is_object(const Json* n) { return n->is_object(); }
inline bool read_string(const Json* n, std::string& out) {
  if (!n->is_string()) return false;
  out = n->get_ref<const std::string&>();
  return true;
}
inline bool read_bool(const Json* n, bool& out) {
  if (!n->is_boolean()) return false;
  out = n->get<bool>();
  return true;
}
inline bool read_uint(const Json* n, std::uint64_t& out) {
  if (n->is_number_unsigned()) {
    out = n->get<std::uint64_t>();
    return true;
  }
  if (n->is_number_integer() && n->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(n->get<std::int64_t>());
    return true;
  }
  return false;
}
inline bool read_int(const Json* n, std::int64_t& out) {
  if (n->is_number_unsigned()) {
    const auto u = n->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!n->is_number_integer()) return false;
  out = n->get<std::int64_t>();
  return true;
}
inline bool read_double(const Json* n, double& out) {
  if (!n->is_number()) return false;
  out = n->get<double>();
  return true;
}
inline std::optional<const Json*> find_member(const Json* n, std::string_view name) {
  auto it = n->find(name);
  if (it == n->end()) return std::nullopt;
  return &*it;
}
// f(const Json*) → bool for each element in order, stopping at the first false; false when `n`
// is not an array or f said so.
template <typename F>
bool for_each_element(const Json* n, F&& f) {
  if (!n->is_array()) return false;
  for (const Json& e : *n)
    if (!f(&e)) return false;
  return true;
}

// ---- Register texts.
using Element = simdjson::dom::element;

inline bool is_null(const Element& n) { return n.is_null(); }
inline bool is_object(const Element& n) { return n.is_object(); }
inline bool string_view_of(const Element& n, std::string_view& out) {
  return n.get_string().get(out) == simdjson::SUCCESS;
}
inline bool read_string(const Element& n, std::string& out) {
  std::string_view s;
  if (n.get_string().get(s) != simdjson::SUCCESS) return false;
  out.assign(s);
  return true;
}
inline bool read_bool(const Element& n, bool& out) { return n.get_bool().get(out) == simdjson::SUCCESS; }
inline bool read_uint(const Element& n, std::uint64_t& out) { return n.get_uint64().get(out) == simdjson::SUCCESS; }
inline bool read_int(const Element& n, std::int64_t& out) { return n.get_int64().get(out) == simdjson::SUCCESS; }
// Integers too, as JSON has one kind of number.
inline bool read_double(const Element& n, double& out) { return n.get_double().get(out) == simdjson::SUCCESS; }
inline std::optional<Element> find_member(const Element& n, std::string_view name) {
  simdjson::dom::object object;
  if (n.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  for (auto field : object)
    if (field.key == name) return field.value;
  return std::nullopt;
}
// Finds the members of one object in turn. Records are written with their members in order,
// so each search starts after the member found last and wraps around: reading a record as
// written visits every member once.
class Members {
 public:
  explicit Members(const Element& n) {
    if (n.get_object().get(object_) == simdjson::SUCCESS) next_ = object_.begin();
  }
  std::optional<Element> find(std::string_view name) {
    if (object_.begin() == object_.end()) return std::nullopt;
    for (auto it = next_; it != object_.end(); ++it)
      if (it.key() == name) return take(it);
    for (auto it = object_.begin(); it != next_; ++it)
      if (it.key() == name) return take(it);
    return std::nullopt;
  }

 private:
  Element take(simdjson::dom::object::iterator it) {
    const Element value = it.value();
    next_ = ++it;
    return value;
  }
  simdjson::dom::object object_;
  simdjson::dom::object::iterator next_;
};
class JsonMembers {
 public:
  explicit JsonMembers(const Json* n) : n_(n) {}
  std::optional<const Json*> find(std::string_view name) const { return find_member(n_, name); }

 private:
  const Json* n_;
};
inline Members members(const Element& n) { return Members(n); }
inline JsonMembers members(const Json* n) { return JsonMembers(n); }

template <typename F>
bool for_each_element(const Element& n, F&& f) {
  simdjson::dom::array array;
  if (n.get_array().get(array) != simdjson::SUCCESS) return false;
  for (Element e : array)
    if (!f(e)) return false;
  return true;
}

// Parses `text` and calls f(root element) → bool; false when the text is not one JSON value.
// The texts of one document are bounded by what the engine holds; simdjson refuses texts over
// its own maximum (4 GiB) and nesting deeper than 1024.
template <typename F>
bool parse_text(std::string_view text, F&& f) {
  thread_local simdjson::dom::parser parser;
  Element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
  return f(root);
}

}  // namespace quern::photos::node
