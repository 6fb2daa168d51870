#include "apps/chat/src/json_fields.h"

#include <limits>

namespace quern::chat::detail {

std::string_view kind_of(const Json& value) {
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

std::unexpected<Error> wrong(std::string_view where, std::string_view expected, const Json& value) {
  return fail(std::string(where) + ": expected " + std::string(expected) + ", found " + std::string(kind_of(value)));
}

Result<std::string> read_text(const Json& value, std::string_view where) {
  if (!value.is_string()) return wrong(where, "a string", value);
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value, std::string_view where) {
  if (!value.is_boolean()) return wrong(where, "a boolean", value);
  return value.get<bool>();
}

Result<std::int64_t> read_i64(const Json& value, std::string_view where) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(std::string(where) + ": the integer is out of the signed 64-bit range");
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return wrong(where, "a signed integer", value);
}

Result<std::uint64_t> read_u64(const Json& value, std::string_view where) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return wrong(where, "an unsigned integer", value);
}

Result<std::uint32_t> read_u32(const Json& value, std::string_view where) {
  const std::uint64_t v = QUERN_TRY(read_u64(value, where));
  if (v > std::numeric_limits<std::uint32_t>::max())
    return fail(std::string(where) + ": the integer is out of the unsigned 32-bit range");
  return static_cast<std::uint32_t>(v);
}

FieldReader::FieldReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
  if (!object_.is_object()) fail_with(wrong(where_, "an object", object_).error());
}

const Json* FieldReader::find(std::string_view name, bool optional) {
  if (error_) return nullptr;
  auto it = object_.find(name);
  if (it == object_.end()) {
    if (!optional) fail_with(Error(at(name) + ": the member is missing"));
    return nullptr;
  }
  return &*it;
}

Result<void> FieldReader::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

Result<void> FieldReader::finish() && {
  if (error_) return std::unexpected(std::move(*error_));
  return {};
}

Result<std::pair<std::string, const Json*>> single_member(const Json& value, std::string_view where,
                                                          std::string_view expected) {
  if (!value.is_object() || value.size() != 1)
    return fail(std::string(where) + ": expected an object with exactly one member (" + std::string(expected) + ")");
  return std::pair<std::string, const Json*>(value.begin().key(), &value.begin().value());
}

Json one_member(std::string_view name, Json value) {
  Json out = Json::object();
  out[std::string(name)] = std::move(value);
  return out;
}

}  // namespace quern::chat::detail
