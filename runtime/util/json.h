// JSON values for payloads, plans, model requests and contexts. `Json` keeps members in the
// order they were inserted, which the protocol texts of the system rely on.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/util/error.h"

namespace quern {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects `parse_json` accepts. JSON reaches us from other
// participants, documents and models, and the library copies, compares and writes values by
// recursion: a value nested 100,000 deep would overflow the stack wherever it went next.
// Nothing the system exchanges comes near this.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses `text` as one JSON document; the error carries the parser's message. Text nested
// deeper than kMaxJsonDepth is refused before any of it is built. Every reader of JSON from
// outside goes through here.
Result<Json> parse_json(std::string_view text);
// Compact form; never throws (invalid UTF-8 inside strings is replaced).
std::string dump_json(const Json& value);
// Two-space indented form, for people.
std::string dump_json_pretty(const Json& value);

// Member look-ups that never throw: nothing when `object` is not an object, lacks the member,
// or holds a value of another type.
const Json* member(const Json& object, std::string_view name);
std::optional<std::string> string_member(const Json& object, std::string_view name);
std::optional<bool> bool_member(const Json& object, std::string_view name);
std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name);
std::optional<std::int64_t> signed_member(const Json& object, std::string_view name);

// ---- Readers of typed values that name the value in their errors.
//
// `where` is the value's path as the payload's reader names it ("SetMark.spans[2].end"). An error
// reads "<where>: expected a string"; with `JsonFound::Said` it goes on to say what was there
// (", found an integer"). Each payload's readers keep to one of the two wordings.
enum class JsonFound { Unsaid, Said };

// "null", "a boolean", "an integer", "a float", "a string", "an array" or "an object".
std::string_view json_kind(const Json& value);
// "<where>: expected <expected>", and ", found <json_kind(value)>" when `found` says so.
std::unexpected<Error> json_expected(std::string_view where, std::string_view expected, const Json& value,
                                     JsonFound found);

// A scalar into `out`: a string, a boolean, a signed 64-bit integer (an unsigned one beyond its
// range is "the integer is out of the signed 64-bit range"), an unsigned 64-bit integer, or an
// integer 0 to 255 ("expected an integer 0 to 255", whatever was there).
Result<void> read_json_into(const Json& value, std::string& out, std::string_view where, JsonFound found);
Result<void> read_json_into(const Json& value, bool& out, std::string_view where, JsonFound found);
Result<void> read_json_into(const Json& value, std::int64_t& out, std::string_view where, JsonFound found);
Result<void> read_json_into(const Json& value, std::uint64_t& out, std::string_view where, JsonFound found);
Result<void> read_json_into(const Json& value, std::uint8_t& out, std::string_view where, JsonFound found);

// The types `read_json_into` reads.
template <typename T>
concept JsonScalar = requires(const Json& value, T& out) {
  read_json_into(value, out, std::string_view(), JsonFound::Said);
};

// Null reads as nothing; any other value is read by `read(value, T&, where)` (a Result<void>).
template <typename T, typename Read>
Result<void> read_json_optional(const Json& value, std::optional<T>& out, const std::string& where, Read&& read) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  QUERN_TRY(read(value, inner, where));
  out = std::move(inner);
  return {};
}

// An array, each element read by `read(element, T&, "<where>[i]")` (a Result<void>); the first
// failure ends it.
template <typename T, typename Read>
Result<void> read_json_array(const Json& value, std::vector<T>& out, const std::string& where, JsonFound found,
                             Read&& read) {
  if (!value.is_array()) return json_expected(where, "an array", value, found);
  out.clear();
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    T element{};
    QUERN_TRY(read(value[i], element, where + "[" + std::to_string(i) + "]"));
    out.push_back(std::move(element));
  }
  return {};
}

namespace detail {
template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
}  // namespace detail

// The members of a record, as `each_member(f)` names them: it calls f(name, member) for each.
// A member is read by `read(value, member, "<where>.<name>")` (a Result<void>); a missing one is
// "<where>.<name>: the member is missing" unless it is a std::optional (which then stays as it
// was). Members not named are ignored; the first failure ends it.
template <typename EachMember, typename Read>
Result<void> read_json_members(const Json& object, const std::string& where, JsonFound found, EachMember&& each_member,
                               Read&& read) {
  if (!object.is_object()) return json_expected(where, "an object", object, found);
  Result<void> status;
  each_member([&](std::string_view name, auto& member) {
    if (!status) return;
    const std::string at = where + "." + std::string(name);
    const auto it = object.find(name);
    if (it == object.end()) {
      if constexpr (!detail::kIsOptional<std::decay_t<decltype(member)>>) status = fail(at + ": the member is missing");
      return;
    }
    status = read(*it, member, at);
  });
  return status;
}

// {name: value}: how an alternative of an enumeration with fields is written.
Json json_one_member(std::string_view name, Json value);
// The name and value of a one-member object; anything else is "<where>: expected an object with
// exactly one member (<expected>)".
Result<std::pair<std::string, const Json*>> json_single_member(const Json& value, std::string_view where,
                                                               std::string_view expected);

}  // namespace quern
