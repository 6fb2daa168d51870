// The reading rules for single values of a chat document. Peers may store anything anywhere, so
// no read fails: a missing key, a value of another type, or an object the engine does not know
// reads as the rule's empty value.
//
//   text        the string; otherwise ""
//   integer     a signed or unsigned integer or a timestamp as it is (an unsigned one above the
//               signed range keeps its bits), a float truncated toward zero (saturating; NaN
//               reads 0), a counter's current value; otherwise 0
//   boolean     the boolean; otherwise false
//   text object its current text (a plain string is read as well); otherwise ""
//   order       the low 32 bits of the integer
//
// Reads only; call on the thread that owns the document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/crdt/document.h"

namespace quern::chat {

std::string text_of(const crdt::Value* value);
std::int64_t integer_of(const crdt::Value* value);
bool bool_of(const crdt::Value* value);
inline std::uint32_t order_of(std::int64_t integer) { return static_cast<std::uint32_t>(integer); }

// The value under a key, or nothing (also when the engine refuses the read).
std::optional<crdt::Value> value_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
// The object of that type under a key, or nothing.
std::optional<crdt::ObjId> object_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key,
                                     crdt::ObjType type);
std::optional<crdt::ObjId> object_of(const crdt::Value& value, crdt::ObjType type);
std::string text_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
std::int64_t integer_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
bool bool_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);
std::string text_object_at(const crdt::Document& doc, const crdt::ObjId& obj, std::string_view key);

// Every key of one map read in one pass, for records that read most of their keys.
class MapFields {
 public:
  MapFields(const crdt::Document& doc, const crdt::ObjId& map);

  const crdt::Value* find(std::string_view key) const;
  std::string text(std::string_view key) const { return text_of(find(key)); }
  std::int64_t integer(std::string_view key) const { return integer_of(find(key)); }
  bool boolean(std::string_view key) const { return bool_of(find(key)); }
  std::optional<crdt::ObjId> object(std::string_view key, crdt::ObjType type) const;
  std::string text_object(std::string_view key) const;

 private:
  const crdt::Document& doc_;
  std::vector<std::pair<std::string, crdt::Value>> entries_;  // ascending keys
};

}  // namespace quern::chat
