/*
 * Converts photos commands and timeline anchors to and from JSON. A macro gives each variant that
 * has fields an each() visitor over its name and member pairs. Writing visits the active variant
 * and builds either its bare name or a one-member object from it. Reading finds the alternative
 * whose kName matches, emplaces it and fills its members through the same each(). Both directions
 * recurse through the overloads of write and read, so optionals and nested anchors share the
 * command code, and errors carry a dotted path of variant and member names.
 */
#include "apps/photos/src/command.h"

#include <type_traits>

namespace quern::photos {

// Named apart from the readers and writers of the other payloads, which share a translation
// unit with these in a unity build.
namespace command_json {
namespace {

using namespace command;

// The fields of each variant with fields, by name, in declaration order; variants without
// fields have no overload.
#define QUERN_COMMAND_FIELDS(Type, ...) \
  template <typename F>                 \
  void each(const Type& s, F&& f) {     \
    __VA_ARGS__                         \
  }                                     \
  template <typename F>                 \
  void each(Type& s, F&& f) {           \
    __VA_ARGS__                         \
  }

// Each use yields a const overload for writing and a mutable one for reading from the same member
// list, so the JSON member names and their order come only from here.
QUERN_COMMAND_FIELDS(Month, f("month", s.month);)
QUERN_COMMAND_FIELDS(Day, f("day", s.day);)
QUERN_COMMAND_FIELDS(ViewTimeline, f("anchor", s.anchor);)
QUERN_COMMAND_FIELDS(ViewPlace, f("place_key", s.place_key);)
QUERN_COMMAND_FIELDS(ViewAlbum, f("album_id", s.album_id);)
QUERN_COMMAND_FIELDS(ViewFolder, f("folder", s.folder);)
QUERN_COMMAND_FIELDS(ViewPerson, f("person", s.person);)
QUERN_COMMAND_FIELDS(ViewTag, f("tag", s.tag);)
QUERN_COMMAND_FIELDS(ViewObject, f("object", s.object);)
QUERN_COMMAND_FIELDS(ViewPet, f("pet", s.pet);)
QUERN_COMMAND_FIELDS(Open, f("path", s.path);)
QUERN_COMMAND_FIELDS(ImportDirectory, f("path", s.path); f("retain_exif_location", s.retain_exif_location);)
QUERN_COMMAND_FIELDS(ImportCameraMedia, f("media_id", s.media_id); f("name", s.name);)
QUERN_COMMAND_FIELDS(ReindexDirectory, f("path", s.path);)
QUERN_COMMAND_FIELDS(ShareReference, f("resource_id", s.resource_id);)
QUERN_COMMAND_FIELDS(Save, f("path", s.path);)
QUERN_COMMAND_FIELDS(AnalyzeText, f("resource_id", s.resource_id); f("language", s.language);)
QUERN_COMMAND_FIELDS(AnalyzeImage, f("resource_id", s.resource_id);)

#undef QUERN_COMMAND_FIELDS

template <typename T>
concept HasFields = requires(const T& t) {
  // True exactly for the types given an each() overload above; the others take the bare-string
  // form.
  each(t, [](std::string_view, const auto&) {});
};

// ---- Writing
template <typename V>
Json write_variant(const V& value);

Json write(const std::string& v) { return Json(v); }
Json write(bool v) { return Json(v); }
Json write(const TimelineAnchor& v) { return write_variant(v); }
template <typename T>
Json write(const std::optional<T>& v) {
  // An absent optional is written as JSON null.
  return v ? write(*v) : Json(nullptr);
}

template <typename V>
Json write_variant(const V& value) {
  return std::visit(
      [](const auto& c) -> Json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (HasFields<T>) {
          Json fields = Json::object();
          // ViewAlbum{"photos.album:holiday"} gives {"ViewAlbum": {"album_id":
          // "photos.album:holiday"}}, while ViewLibrary gives "ViewLibrary".
          each(c, [&](std::string_view name, const auto& member) { fields[std::string(name)] = write(member); });
          return json_one_member(T::kName, std::move(fields));
        } else {
          return Json(std::string(T::kName));
        }
      },
      value);
}

// ---- Reading. `where` names the value for errors ("ViewTimeline.anchor.Month.month"), which do
// not say what was found instead.
constexpr JsonFound kCommandFound = JsonFound::Unsaid;

template <typename V>
Result<V> read_variant(const Json& json, const std::string& where, std::string_view what);

template <JsonScalar T>
Result<void> read(const Json& j, T& out, const std::string& where) {
  // Handles strings and booleans; kCommandFound keeps errors from saying what was found instead.
  return read_json_into(j, out, where, kCommandFound);
}
Result<void> read(const Json& j, TimelineAnchor& out, const std::string& where) {
  // A nested anchor is read as its own variant, and its where (e.g. "ViewTimeline.anchor")
  // prefixes its errors.
  out = QUERN_TRY(read_variant<TimelineAnchor>(j, where, "a timeline anchor"));
  return {};
}
template <typename T>
Result<void> read(const Json& j, std::optional<T>& out, const std::string& where) {
  return read_json_optional(j, out, where,
                            [](const Json& v, T& inner, const std::string& at) { return read(v, inner, at); });
}

template <typename T>
Result<void> read_fields(const Json& j, T& out, const std::string& where) {
  // The members are enumerated through each() on the mutable value, so every member listed in the
  // macro is read straight into the target.
  return read_json_members(
      j, where, kCommandFound, [&](auto&& f) { each(out, f); },
      [](const Json& v, auto& member, const std::string& at) { return read(v, member, at); });
}

template <typename V, std::size_t I = 0>
Result<bool> read_alternative(std::string_view name, const Json* fields, const std::string& where, V& out) {
  // Walks the alternatives at compile time in declaration order; false means no alternative has
  // that name.
  if constexpr (I == std::variant_size_v<V>) {
    return false;
  } else {
    using T = std::variant_alternative_t<I, V>;
    // Names compare exactly, case included.
    if (name != T::kName) return read_alternative<V, I + 1>(name, fields, where, out);
    // emplace replaces whatever out held with a default-constructed alternative before its members
    // are read.
    T& value = out.template emplace<I>();
    if constexpr (HasFields<T>) {
      // A variant with fields that is written as a bare string is refused.
      if (fields == nullptr) return fail(where + std::string(name) + ": expected an object with its fields");
      QUERN_TRY(read_fields(*fields, value, where + std::string(name)));
    } else {
      // A variant without fields may also be written as an object with an empty field set.
      if (fields != nullptr && !fields->is_object())
        return json_expected(where + std::string(name), "an object", *fields, kCommandFound);
    }
    return true;
  }
}

template <typename V>
Result<V> read_variant(const Json& json, const std::string& where, std::string_view what) {
  std::string name;
  const Json* fields = nullptr;
  // "ViewLibrary" is a name alone, and {"ViewAlbum": {...}} is a name with its fields; an object
  // with zero or several members fits neither form.
  if (json.is_string()) {
    name = json.get<std::string>();
  } else if (json.is_object() && json.size() == 1) {
    name = json.begin().key();
    fields = &json.begin().value();
  } else {
    return fail((where.empty() ? std::string() : where + ": ") + "expected " + std::string(what) +
                ": a name or an object with exactly one member");
  }
  // Nested names are joined with dots: where "ViewTimeline.anchor" becomes the prefix
  // "ViewTimeline.anchor." ahead of the alternative's name.
  const std::string prefix = where.empty() ? std::string() : where + ".";
  V out;
  // An error from reading the fields returns at once, so only an unmatched name reaches the
  // message below.
  if (!QUERN_TRY(read_alternative(name, fields, prefix, out))) {
    return fail((where.empty() ? std::string() : where + ": ") + "\"" + name + "\" is not " + std::string(what));
  }
  return out;
}

}  // namespace
}  // namespace command_json

std::string_view command_name(const PhotosCommand& command) {
  // Returns kName of the active alternative, a static constant.
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::kName; }, command);
}

Json to_json(const TimelineAnchor& anchor) { return command_json::write_variant(anchor); }

Result<TimelineAnchor> timeline_anchor_from_json(const Json& json) {
  // With an empty where, top-level errors carry no path prefix.
  return command_json::read_variant<TimelineAnchor>(json, "", "a timeline anchor");
}

Json to_json(const PhotosCommand& command) { return command_json::write_variant(command); }

Result<PhotosCommand> command_from_json(const Json& json) {
  return command_json::read_variant<PhotosCommand>(json, "", "a photos command");
}

}  // namespace quern::photos
