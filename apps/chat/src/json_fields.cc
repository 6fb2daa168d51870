/*
 * Implements the scalar readers and FieldReader of json_fields.h by forwarding to the runtime's
 * JSON helpers, always asking for errors that say what was found (JsonFound::Said). FieldReader
 * keeps only its first error; once one is set, every later find returns null, so the typed readers
 * stop writing to their outputs.
 */
#include "apps/chat/src/json_fields.h"

#include <limits>

namespace quern::chat::detail {

namespace {

// The chat payloads' errors say what was found instead.
template <typename T>
Result<T> read_scalar(const Json& value, std::string_view where) {
  T out{};
  // QUERN_TRY returns the error early, so `out` is returned only once read_json_into has filled
  // it.
  QUERN_TRY(read_json_into(value, out, where, JsonFound::Said));
  return out;
}

}  // namespace

std::string_view kind_of(const Json& value) { return json_kind(value); }

std::unexpected<Error> wrong(std::string_view where, std::string_view expected, const Json& value) {
  return json_expected(where, expected, value, JsonFound::Said);
}

Result<std::string> read_text(const Json& value, std::string_view where) {
  return read_scalar<std::string>(value, where);
}
Result<bool> read_bool(const Json& value, std::string_view where) { return read_scalar<bool>(value, where); }
Result<std::int64_t> read_i64(const Json& value, std::string_view where) {
  return read_scalar<std::int64_t>(value, where);
}
Result<std::uint64_t> read_u64(const Json& value, std::string_view where) {
  return read_scalar<std::uint64_t>(value, where);
}

Result<std::uint32_t> read_u32(const Json& value, std::string_view where) {
  // Anything read_u64 rejects fails with its message; then values above 4,294,967,295 are refused,
  // so 4,294,967,296 fails with the range message naming `where`.
  const std::uint64_t v = QUERN_TRY(read_u64(value, where));
  if (v > std::numeric_limits<std::uint32_t>::max())
    return fail(std::string(where) + ": the integer is out of the unsigned 32-bit range");
  return static_cast<std::uint32_t>(v);
}

FieldReader::FieldReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
  // The error is recorded rather than thrown: every find then returns null and finish reports this
  // error.
  if (!object_.is_object()) fail_with(wrong(where_, "an object", object_).error());
}

const Json* FieldReader::find(std::string_view name, bool optional) {
  // After the first failure nothing more is looked up, so later members add no second error.
  if (error_) return nullptr;
  auto it = object_.find(name);
  if (it == object_.end()) {
    // Only a required member's absence is an error; an optional one just gives null.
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
  // Rvalue-qualified so the error can be moved out instead of copied.
  if (error_) return std::unexpected(std::move(*error_));
  return {};
}

Result<std::pair<std::string, const Json*>> single_member(const Json& value, std::string_view where,
                                                          std::string_view expected) {
  return json_single_member(value, where, expected);
}

Json one_member(std::string_view name, Json value) { return json_one_member(name, std::move(value)); }

}  // namespace quern::chat::detail
