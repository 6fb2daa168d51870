// Reading and writing the JSON forms of the chat records and operations. Internal to apps/chat.
//
// `FieldReader` reads one object member by member, keeping the first failure, which names the
// member ("SendMessage.ts: expected a signed integer, found a string"). Members the reader does
// not ask for are ignored; a missing member is an error unless it is read as optional, where
// null and absence both read as nothing.
//
// A record with fields in a fixed order specialises `Fields<T>` (see `QUERN_CHAT_FIELDS`); an
// enumeration of such records (ChatAction, ChatOperation) is written and read as an object with
// one member named after the alternative's `kName`, holding the alternative's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <type_traits>
#include <utility>
#include <variant>

#include "apps/chat/src/record_json.h"
#include "apps/chat/src/records.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::chat::detail {

std::string_view kind_of(const Json& value);
std::unexpected<Error> wrong(std::string_view where, std::string_view expected, const Json& value);

Result<std::string> read_text(const Json& value, std::string_view where);
Result<bool> read_bool(const Json& value, std::string_view where);
Result<std::int64_t> read_i64(const Json& value, std::string_view where);
Result<std::uint64_t> read_u64(const Json& value, std::string_view where);
Result<std::uint32_t> read_u32(const Json& value, std::string_view where);

class FieldReader {
 public:
  // `where` names the object in errors; it fails at once when `object` is not a JSON object.
  FieldReader(const Json& object, std::string where);

  void text(std::string_view name, std::string& out) { required(name, out, read_text); }
  void boolean(std::string_view name, bool& out) { required(name, out, read_bool); }
  void i64(std::string_view name, std::int64_t& out) { required(name, out, read_i64); }
  void u64(std::string_view name, std::uint64_t& out) { required(name, out, read_u64); }
  void u32(std::string_view name, std::uint32_t& out) { required(name, out, read_u32); }
  void optional_text(std::string_view name, std::optional<std::string>& out) { optional(name, out, read_text); }

  // `read` is a Result<T>(const Json&, std::string_view where).
  template <typename T, typename Read>
  void required(std::string_view name, T& out, Read&& read) {
    const Json* value = find(name, false);
    if (value == nullptr) return;
    auto got = read(*value, at(name));
    if (!got) return fail_with(std::move(got).error());
    out = std::move(*got);
  }
  template <typename T, typename Read>
  void optional(std::string_view name, std::optional<T>& out, Read&& read) {
    out.reset();
    const Json* value = find(name, true);
    if (value == nullptr || value->is_null()) return;
    auto got = read(*value, at(name));
    if (!got) return fail_with(std::move(got).error());
    out = std::move(*got);
  }
  template <typename T, typename Read>
  void list(std::string_view name, std::vector<T>& out, Read&& read) {
    out.clear();
    const Json* value = find(name, false);
    if (value == nullptr) return;
    if (!value->is_array()) return fail_with(wrong(at(name), "an array", *value).error());
    out.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
      auto got = read((*value)[i], at(name) + "[" + std::to_string(i) + "]");
      if (!got) return fail_with(std::move(got).error());
      out.push_back(std::move(*got));
    }
  }

  // The first failure so far, or success; reading may go on.
  Result<void> status() const;
  // The first failure, or success.
  Result<void> finish() &&;

 private:
  const Json* find(std::string_view name, bool optional);
  std::string at(std::string_view name) const { return where_ + "." + std::string(name); }
  void fail_with(Error error) {
    if (!error_) error_ = std::move(error);
  }

  const Json& object_;
  std::string where_;
  std::optional<Error> error_;
};

// The single member of a one-member object: its name and value (the form of every enumeration
// with fields).
Result<std::pair<std::string, const Json*>> single_member(const Json& value, std::string_view where,
                                                          std::string_view expected);
Json one_member(std::string_view name, Json value);

// ---- Records with fields in declaration order.

// Specialised per record: `static void each(S& record, F&& f)` calls f(name, member) for every
// field in order, for S the record or the const record.
template <typename T>
struct Fields;

// Opens a specialisation inside namespace quern::chat::detail.
#define QUERN_CHAT_FIELDS(Type, ...)  \
  template <>                         \
  struct Fields<Type> {               \
    template <typename S, typename F> \
    static void each(S& s, F&& f) {   \
      __VA_ARGS__                     \
    }                                 \
  };

inline Json write_value(const std::string& v) { return Json(v); }
inline Json write_value(std::int64_t v) { return Json(v); }
inline Json write_value(std::uint64_t v) { return Json(v); }
inline Json write_value(bool v) { return Json(v); }
inline Json write_value(ChannelKind v) { return to_json(v); }
inline Json write_value(const Attachment& v) { return to_json(v); }
inline Json write_value(const Mention& v) { return to_json(v); }
inline Json write_value(const ResourceRef& v) { return to_json(v); }
inline Json write_value(const AgentWork& v) { return to_json(v); }
template <typename T>
Json write_value(const std::optional<T>& v) {
  return v ? write_value(*v) : Json(nullptr);
}
template <typename T>
Json write_value(const std::vector<T>& v) {
  Json out = Json::array();
  for (const T& e : v) out.push_back(write_value(e));
  return out;
}

template <typename R>
Json write_record(const R& record) {
  Json out = Json::object();
  Fields<R>::each(record,
                  [&](std::string_view name, const auto& member) { out[std::string(name)] = write_value(member); });
  return out;
}

template <typename V>
Json write_variant(const V& value) {
  return std::visit(
      [](const auto& alternative) {
        return one_member(std::decay_t<decltype(alternative)>::kName, write_record(alternative));
      },
      value);
}

inline void read_member(FieldReader& r, std::string_view n, std::string& m) { r.text(n, m); }
inline void read_member(FieldReader& r, std::string_view n, std::int64_t& m) { r.i64(n, m); }
inline void read_member(FieldReader& r, std::string_view n, bool& m) { r.boolean(n, m); }
inline void read_member(FieldReader& r, std::string_view n, std::optional<std::string>& m) { r.optional_text(n, m); }
inline void read_member(FieldReader& r, std::string_view n, ChannelKind& m) { r.required(n, m, read_channel_kind); }
inline void read_member(FieldReader& r, std::string_view n, AgentWork& m) { r.required(n, m, read_agent_work); }
inline void read_member(FieldReader& r, std::string_view n, std::optional<Attachment>& m) {
  r.optional(n, m, read_attachment);
}
inline void read_member(FieldReader& r, std::string_view n, std::optional<ResourceRef>& m) {
  r.optional(n, m, read_resource_ref);
}
inline void read_member(FieldReader& r, std::string_view n, std::vector<Mention>& m) { r.list(n, m, read_mention); }

template <typename R>
Result<R> read_record(const Json& json, std::string_view where) {
  R out{};
  FieldReader r(json, std::string(where));
  Fields<R>::each(out, [&](std::string_view name, auto& member) { read_member(r, name, member); });
  QUERN_TRY(std::move(r).finish());
  return out;
}

// Reads `value` into the alternative of `out` named `name`; false when none has that name.
template <typename V, std::size_t I = 0>
Result<bool> read_alternative(const std::string& name, const Json& value, V& out) {
  if constexpr (I == std::variant_size_v<V>) {
    return false;
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (name != A::kName) return read_alternative<V, I + 1>(name, value, out);
    out = QUERN_TRY(read_record<A>(value, name));
    return true;
  }
}

}  // namespace quern::chat::detail
