/*
 * Parses, writes and reads JSON values without letting the library's exceptions escape to callers.
 * parse_json first scans the raw text for nesting that is too deep, then hands it to the parser
 * and turns any parse exception into an error Result. The member look-ups return null or nothing
 * on a missing member or a wrong type. The read_json_into overloads check the kind of a value
 * before each get, so the library's conversions neither throw nor wrap. Their errors name the
 * value's path through json_expected, which adds the kind found from json_kind when asked.
 */
#include "runtime/util/json.h"

#include <limits>

namespace quern {
namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in `text`. Exact for valid JSON
// (brackets inside strings are skipped); on anything else the parser finds the fault.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // Counts the brackets open outside strings; it never drops below zero, so a stray closing
  // bracket cannot cancel out later openings.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the byte after a backslash keeps an escaped quote, as in "a\"[", from ending
        // the string early, so the bracket after it is not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // Checked at each opening bracket: with a limit of 128, the 129th nested opening returns
        // at once, and the rest of the text is not read.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  // The scan runs before the parser, so a deeply nested value is refused before the recursive
  // parser builds any of it.
  if (nests_deeper_than(text, kMaxJsonDepth)) {
    return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

// An indent of -1 gives a single line, and ensure_ascii false leaves non-ASCII characters as
// UTF-8; the replace handler substitutes invalid UTF-8 instead of throwing.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_json_pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<bool> bool_member(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  if (m == nullptr || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  // A value built from a signed type is held as a signed integer even when it is not negative: 5
  // stored that way is accepted here, while -1 gives nothing.
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> signed_member(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  if (m == nullptr) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    // Above the signed range, for example 2^63, gives nothing rather than wrapping to a negative
    // number.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

std::string_view json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a float";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "another kind of value";
  }
}

std::unexpected<Error> json_expected(std::string_view where, std::string_view expected, const Json& value,
                                     JsonFound found) {
  std::string message = std::string(where) + ": expected " + std::string(expected);
  if (found == JsonFound::Said) message += ", found " + std::string(json_kind(value));
  return fail(std::move(message));
}

Result<void> read_json_into(const Json& value, std::string& out, std::string_view where, JsonFound found) {
  if (!value.is_string()) return json_expected(where, "a string", value, found);
  out = value.get<std::string>();
  return {};
}

Result<void> read_json_into(const Json& value, bool& out, std::string_view where, JsonFound found) {
  if (!value.is_boolean()) return json_expected(where, "a boolean", value, found);
  out = value.get<bool>();
  return {};
}

Result<void> read_json_into(const Json& value, std::int64_t& out, std::string_view where, JsonFound found) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Tested before the signed branch because is_number_integer also holds for unsigned values,
    // and such a value has its own range message instead of the expected wording.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(std::string(where) + ": the integer is out of the signed 64-bit range");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!value.is_number_integer()) return json_expected(where, "a signed integer", value, found);
  out = value.get<std::int64_t>();
  return {};
}

Result<void> read_json_into(const Json& value, std::uint64_t& out, std::string_view where, JsonFound found) {
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  // Unsigned values returned above, so this rejects floats, non-numbers and negative integers, for
  // example -3.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0)
    return json_expected(where, "an unsigned integer", value, found);
  out = static_cast<std::uint64_t>(value.get<std::int64_t>());
  return {};
}

Result<void> read_json_into(const Json& value, std::uint8_t& out, std::string_view where, JsonFound) {
  // Unsigned first: a value above the signed range must not read back as a negative one.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
    out = static_cast<std::uint8_t>(value.get<std::uint64_t>());
    return {};
  }
  // The unsigned test keeps this branch to values held as signed integers, which the first branch
  // has not seen.
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= 255) {
    out = static_cast<std::uint8_t>(value.get<std::int64_t>());
    return {};
  }
  // The JsonFound argument is unnamed, so 300, -1 and a string all give this same message.
  return fail(std::string(where) + ": expected an integer 0 to 255");
}

Json json_one_member(std::string_view name, Json value) {
  Json out = Json::object();
  // operator[] on an object inserts the member under a copy of the name.
  out[std::string(name)] = std::move(value);
  return out;
}

Result<std::pair<std::string, const Json*>> json_single_member(const Json& value, std::string_view where,
                                                               std::string_view expected) {
  // {"Bold": {}} passes, while {}, an object with two members, or an array fail.
  if (!value.is_object() || value.size() != 1)
    return fail(std::string(where) + ": expected an object with exactly one member (" + std::string(expected) + ")");
  // The pointer points into `value`, so it stays valid only while `value` lives unchanged.
  return std::pair<std::string, const Json*>(value.begin().key(), &value.begin().value());
}

}  // namespace quern
