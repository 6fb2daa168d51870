/*
 * Turns a PhotosAction into its JSON form and back. One field list per alternative, defined by
 * QUERN_ACTION_FIELDS, drives both directions. write_action walks it with a lambda that stores
 * each member through the matching write overload, and read_action hands it to read_json_members,
 * which fills each member through the matching read overload. On reading, action_from_json takes
 * the single member name, and read_alternative walks the variant's alternatives at compile time to
 * find the one with that kName. That alternative is emplaced default-constructed, and its members
 * are then read into it.
 */
#include "apps/photos/src/action_json.h"

#include <type_traits>

namespace quern::photos {

std::string_view variant_name(const PhotosAction& action) {
  // std::decay_t strips the const reference so that the alternative's static kName can be named.
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::kName; }, action);
}

namespace {

// Defines a const and a mutable overload of `each` with the same body, so writing and reading walk
// one list. The order of the f calls is the member order of the written JSON. A field added to an
// action struct but not to its list here is neither written nor read.
#define QUERN_ACTION_FIELDS(Type, ...) \
  template <typename F>                \
  void each(const Type& s, F&& f) {    \
    __VA_ARGS__                        \
  }                                    \
  template <typename F>                \
  void each(Type& s, F&& f) {          \
    __VA_ARGS__                        \
  }

QUERN_ACTION_FIELDS(SetEdits, f("crop", s.crop); f("rotate_quarters", s.rotate_quarters);)
QUERN_ACTION_FIELDS(ImportPhoto, f("photo", s.photo);)
QUERN_ACTION_FIELDS(RefreshImportedMetadata, f("photo_id", s.photo_id); f("captured_at", s.captured_at);
                    f("location", s.location);)
QUERN_ACTION_FIELDS(SelectPhoto, f("photo_id", s.photo_id);)
QUERN_ACTION_FIELDS(RemovePhoto, f("photo_id", s.photo_id);)
QUERN_ACTION_FIELDS(SetFavorite, f("photo_id", s.photo_id); f("favorite", s.favorite);)
QUERN_ACTION_FIELDS(SetFavorites, f("photo_ids", s.photo_ids); f("favorite", s.favorite);)
QUERN_ACTION_FIELDS(SetMetadata, f("photo_id", s.photo_id); f("folder", s.folder); f("people", s.people);
                    f("tags", s.tags); f("captured_at", s.captured_at);)
QUERN_ACTION_FIELDS(SetMetadataBatch, f("photo_ids", s.photo_ids); f("folder", s.folder); f("people", s.people);
                    f("tags", s.tags); f("captured_at", s.captured_at); f("location", s.location);)
QUERN_ACTION_FIELDS(SetPersonMembership, f("person", s.person); f("photo_ids", s.photo_ids);)
QUERN_ACTION_FIELDS(RenamePerson, f("from", s.from); f("to", s.to);)
QUERN_ACTION_FIELDS(RemovePerson, f("person", s.person);)
QUERN_ACTION_FIELDS(SetImageAnalysis, f("photo_id", s.photo_id); f("analysis", s.analysis);)
QUERN_ACTION_FIELDS(MergeImageAnalysis, f("photo_id", s.photo_id); f("analysis", s.analysis);)
QUERN_ACTION_FIELDS(SetPhotoLocation, f("photo_id", s.photo_id); f("location", s.location);)
QUERN_ACTION_FIELDS(ClearPhotoLocation, f("photo_id", s.photo_id);)
QUERN_ACTION_FIELDS(CreateAlbum, f("id", s.id); f("name", s.name);)
QUERN_ACTION_FIELDS(RenameAlbum, f("id", s.id); f("name", s.name);)
QUERN_ACTION_FIELDS(RemoveAlbum, f("id", s.id);)
QUERN_ACTION_FIELDS(SetAlbumMembership, f("album_id", s.album_id); f("photo_ids", s.photo_ids);)
QUERN_ACTION_FIELDS(SaveAlbum, f("id", s.id); f("name", s.name); f("photo_ids", s.photo_ids); f("create", s.create);)

#undef QUERN_ACTION_FIELDS

constexpr std::string_view kLabelKinds[] = {"Keep", "Clear", "Set", "Add", "Remove"};

// ---- Writing
Json write(const std::string& v) { return Json(v); }
Json write(bool v) { return Json(v); }
// Widened to a 64-bit unsigned value before it becomes a JSON number.
Json write(std::uint8_t v) { return Json(static_cast<std::uint64_t>(v)); }
Json write(const std::vector<std::string>& v) { return Json(v); }
template <typename R>
requires requires(const R& r) { to_json(r); }
// Covers every record type for which an unqualified to_json(r) call compiles.
Json write(const R& record) { return to_json(record); }
template <typename T>
Json write(const std::optional<T>& v) {
  // An absent optional becomes null; a present one is written through the overload for its value
  // type.
  return v ? write(*v) : Json(nullptr);
}
template <typename T>
Json write(const FieldUpdate<T>& v) {
  using K = typename FieldUpdate<T>::Kind;
  switch (v.kind) {
    case K::Keep: return "Keep";
    case K::Clear: return "Clear";
    case K::Set: break;
  }
  // Only reached for Set, which is written as {"Set": value}.
  return json_one_member("Set", write(v.value));
}
Json write(const LabelUpdate& v) {
  // Relies on kLabelKinds being in enum order: Kind::Add, with numeric value 3, gives "Add".
  const std::string_view name = kLabelKinds[static_cast<std::size_t>(v.kind)];
  if (v.kind == LabelUpdate::Kind::Keep || v.kind == LabelUpdate::Kind::Clear) return std::string(name);
  // Set, Add and Remove carry the list, e.g. {"Remove": ["beach"]}.
  return json_one_member(name, write(v.labels));
}
template <typename A>
Json write_action(const A& action) {
  Json out = Json::object();
  each(action, [&](std::string_view name, const auto& member) { out[std::string(name)] = write(member); });
  return out;
}

// ---- Reading. `where` names the value for errors ("SetFavorites.photo_ids[2]"), which do not
// say what was found instead.
constexpr JsonFound kActionFound = JsonFound::Unsaid;

// Every read error in this file goes through here with Unsaid. The message therefore names the
// place and the expected form, but not the value that was found.
std::unexpected<Error> wrong(const std::string& where, std::string_view expected, const Json& j) {
  return json_expected(where, expected, j, kActionFound);
}

template <JsonScalar T>
Result<void> read(const Json& j, T& out, const std::string& where) {
  return read_json_into(j, out, where, kActionFound);
}
Result<void> read(const Json& j, std::vector<std::string>& out, const std::string& where) {
  // Each element is read through the scalar overload at its own `at` path, so an error points at
  // the element rather than the whole list.
  return read_json_array(j, out, where, kActionFound,
                         [](const Json& v, std::string& label, const std::string& at) { return read(v, label, at); });
}
template <typename T, typename F>
Result<void> read_record(const Json& j, T& out, const std::string& where, F&& from_json) {
  // from_json's own error is prefixed with `where` and ": ". On failure `out` is left as it was.
  auto r = from_json(j);
  if (!r) return fail(where + ": " + r.error().message());
  out = std::move(*r);
  return {};
}
Result<void> read(const Json& j, Rect01& out, const std::string& where) {
  return read_record(j, out, where, rect01_from_json);
}
Result<void> read(const Json& j, LibraryPhoto& out, const std::string& where) {
  return read_record(j, out, where, library_photo_from_json);
}
Result<void> read(const Json& j, PhotoLocation& out, const std::string& where) {
  return read_record(j, out, where, photo_location_from_json);
}
Result<void> read(const Json& j, ImageAnalysis& out, const std::string& where) {
  return read_record(j, out, where, image_analysis_from_json);
}
template <typename T>
Result<void> read(const Json& j, std::optional<T>& out, const std::string& where) {
  return read_json_optional(j, out, where,
                            [](const Json& v, T& inner, const std::string& at) { return read(v, inner, at); });
}
template <typename T>
Result<void> read(const Json& j, FieldUpdate<T>& out, const std::string& where) {
  using K = typename FieldUpdate<T>::Kind;
  // Compares the JSON value with a string, which is true only for the JSON string "Keep".
  if (j == "Keep") {
    out = FieldUpdate<T>::keep();
    return {};
  }
  if (j == "Clear") {
    out = FieldUpdate<T>::clear();
    return {};
  }
  // The object must have exactly one member, and it must be named Set. For example, {"Set": 1,
  // "x": 2} is refused.
  if (j.is_object() && j.size() == 1 && j.contains("Set")) {
    out.kind = K::Set;
    // The kind is set before the value is read, and errors inside the value are reported at where
    // + ".Set".
    return read(j["Set"], out.value, where + ".Set");
  }
  return wrong(where, "\"Keep\", \"Clear\" or {\"Set\": value}", j);
}
Result<void> read(const Json& j, LabelUpdate& out, const std::string& where) {
  // Tries each kind in table order. Keep and Clear are accepted only as bare strings, and Set, Add
  // and Remove only as one-member objects, so {"Keep": []} and "Add" both fall through to the
  // error. For {"Add": ["a"]}, the loop matches at k = 3, sets kind Add and reads the list at
  // where + ".Add".
  for (std::size_t k = 0; k < std::size(kLabelKinds); ++k) {
    const auto kind = static_cast<LabelUpdate::Kind>(k);
    const bool bare = kind == LabelUpdate::Kind::Keep || kind == LabelUpdate::Kind::Clear;
    if (bare && j.is_string() && j.get_ref<const std::string&>() == kLabelKinds[k]) {
      out = {kind, {}};
      return {};
    }
    if (!bare && j.is_object() && j.size() == 1 && j.begin().key() == kLabelKinds[k]) {
      out.kind = kind;
      return read(j.begin().value(), out.labels, where + "." + std::string(kLabelKinds[k]));
    }
  }
  return wrong(where, "\"Keep\", \"Clear\" or {\"Set\" | \"Add\" | \"Remove\": [labels]}", j);
}

template <typename A>
Result<void> read_action(const Json& j, A& out, const std::string& where) {
  // read_json_members gets a visitor that walks `each` over `out`, so exactly the fields named in
  // the field list are read.
  return read_json_members(
      j, where, kActionFound, [&](auto&& f) { each(out, f); },
      [](const Json& v, auto& member, const std::string& at) { return read(v, member, at); });
}

template <std::size_t I = 0>
Result<bool> read_alternative(const std::string& name, const Json& value, PhotosAction& out) {
  // Past the last alternative, no kName matched. Returning false tells action_from_json the name
  // is unknown, which is reported differently from an error in the members.
  if constexpr (I == std::variant_size_v<PhotosAction>) {
    return false;
  } else {
    using A = std::variant_alternative_t<I, PhotosAction>;
    if (name != A::kName) return read_alternative<I + 1>(name, value, out);
    // emplace<I> replaces whatever `out` held with a default-constructed alternative I, and its
    // members are read into it in place. A member error returns at once through QUERN_TRY, and the
    // alternative's name is the `where` of its errors.
    QUERN_TRY(read_action(value, out.template emplace<I>(), name));
    return true;
  }
}

}  // namespace

Json to_json(const PhotosAction& action) {
  // The result is always a single member keyed by kName, e.g. {"RemoveAlbum": {"id": …}}.
  return std::visit([](const auto& a) { return json_one_member(std::decay_t<decltype(a)>::kName, write_action(a)); },
                    action);
}

Result<PhotosAction> action_from_json(const Json& json) {
  if (!json.is_object() || json.size() != 1)
    return fail("photos action: expected an object with exactly one member named after the operation");
  const std::string name = json.begin().key();
  // Holds the first alternative, SetEdits, until read_alternative replaces it.
  PhotosAction action;
  // QUERN_TRY returns a member error at once; only a successful false means that no alternative
  // has this name.
  if (!QUERN_TRY(read_alternative(name, json.begin().value(), action)))
    return fail("\"" + name + "\" is not a photos action");
  return action;
}

Result<PhotosAction> parse_action(std::string_view text) {
  // A text that is not JSON fails here, with the context added, before any action member is looked
  // at.
  const Json json = QUERN_TRY_CTX(parse_json(text), "read a photos action");
  return action_from_json(json);
}

}  // namespace quern::photos
