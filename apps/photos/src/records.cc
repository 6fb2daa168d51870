/*
 * Converts the photo records to and from JSON and derives ids and analysis components from them.
 * Each record's fields are listed once with `QUERN_RECORD_FIELDS`, and every writer and reader
 * walks that list: `put` writes compact text, `value` builds a `Json` tree, and the `read`
 * overloads go through a JsonNode and name the failing member's path. Register texts are first
 * tried with `Exact`, which accepts only the text `put` writes, and go to the full parser when
 * that fails. `holds_exactly` and the `reads_as_*` checks compare a register with a record the
 * same way, without building one.
 */
#include "apps/photos/src/records.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "apps/photos/src/json_node.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

// Each of the four values is compared with `kFullFrameTolerance`, so a crop that differs from the
// whole frame by less than that everywhere counts as no crop.
bool is_full_frame(const Rect01& crop) {
  return std::abs(crop.x) < kFullFrameTolerance && std::abs(crop.y) < kFullFrameTolerance &&
         std::abs(crop.w - 1) < kFullFrameTolerance && std::abs(crop.h - 1) < kFullFrameTolerance;
}

bool is_identity(const Edits& edits) { return edits.rotate_quarters == 0 && is_full_frame(edits.crop); }

// Uses the OCR provenance when the analysis has one, and the analysis-wide provenance otherwise.
// `reads_as_ocr_component` checks registers against the same choice.
OcrAnalysisComponent ocr_component(const ImageAnalysis& analysis) {
  return {analysis.ocr_text, analysis.ocr_provenance.value_or(analysis.provenance)};
}

VisionAnalysisComponent vision_component(const ImageAnalysis& analysis) {
  return {analysis.description, analysis.objects, analysis.pets,
          analysis.vision_provenance.value_or(analysis.provenance)};
}

// An image with content reference "abc" gets "photos.photo:abc". Without a content reference, the
// path is used behind an extra "path:".
std::string photo_id_for_image(const OpenImage& image) {
  if (image.content) return "photos.photo:" + *image.content;
  return "photos.photo:path:" + image.path;
}

// Only the id and the image are set; every other field keeps its default.
LibraryPhoto photo_for_image(const OpenImage& image) {
  LibraryPhoto photo;
  photo.id = photo_id_for_image(image);
  photo.image = image;
  return photo;
}

namespace {

// An optional member that is left out, rather than written as null, when absent.
template <typename T>
struct Omit {
  // Refers to the record's own member, so that writers and readers can recognise the wrapper by
  // its `v` and act on the member in place.
  std::optional<T>& v;
};
template <typename T>
struct Omit<const T> {
  const std::optional<T>& v;
};
template <typename T>
Omit<T> omit(std::optional<T>& v) {
  return {v};
}
template <typename T>
Omit<const T> omit(const std::optional<T>& v) {
  return {v};
}

// ---- The fields of each record, in declaration order: `each(record, f)` calls f(name, member)
// for every field; one list serves writing (const) and reading.
#define QUERN_RECORD_FIELDS(Type, ...) \
  template <typename F>                \
  void each(const Type& s, F&& f) {    \
    __VA_ARGS__                        \
  }                                    \
  template <typename F>                \
  void each(Type& s, F&& f) {          \
    __VA_ARGS__                        \
  }

// The order in each list is the order members are written, and the order `Exact` requires. Reading
// through the parser finds members by name and does not depend on it.
QUERN_RECORD_FIELDS(OpenImage, f("path", s.path); f("name", s.name); f("width", s.width); f("height", s.height);
                    f("content", s.content);)
QUERN_RECORD_FIELDS(Rect01, f("x", s.x); f("y", s.y); f("w", s.w); f("h", s.h);)
QUERN_RECORD_FIELDS(Edits, f("crop", s.crop); f("rotate_quarters", s.rotate_quarters);)
QUERN_RECORD_FIELDS(LocationProvenance, f("source", s.source); f("scope", s.scope);)
QUERN_RECORD_FIELDS(PhotoLocation, f("latitude", s.latitude); f("longitude", s.longitude); f("label", s.label);
                    f("provenance", s.provenance);)
QUERN_RECORD_FIELDS(AnalysisProvenance, f("source", s.source); f("engine", s.engine); f("model_id", s.model_id);
                    f("model_revision", s.model_revision); f("language", s.language); f("content", s.content);
                    f("scope", s.scope);)
QUERN_RECORD_FIELDS(ImageAnalysis, f("ocr_text", s.ocr_text); f("description", s.description); f("objects", s.objects);
                    f("pets", s.pets); f("people", s.people); f("provenance", s.provenance);
                    f("ocr_provenance", omit(s.ocr_provenance)); f("vision_provenance", omit(s.vision_provenance));)
QUERN_RECORD_FIELDS(OcrAnalysisComponent, f("text", s.text); f("provenance", s.provenance);)
QUERN_RECORD_FIELDS(VisionAnalysisComponent, f("description", s.description); f("objects", s.objects);
                    f("pets", s.pets); f("provenance", s.provenance);)
QUERN_RECORD_FIELDS(LibraryPhoto, f("id", s.id); f("image", s.image); f("favorite", s.favorite); f("folder", s.folder);
                    f("people", s.people); f("tags", s.tags); f("captured_at", s.captured_at);
                    f("location", s.location); f("analysis", s.analysis);)
QUERN_RECORD_FIELDS(Album, f("id", s.id); f("name", s.name); f("photo_ids", s.photo_ids);)
QUERN_RECORD_FIELDS(PhotoLibrary, f("photos", s.photos); f("albums", s.albums);)
QUERN_RECORD_FIELDS(MetadataIndexEntry, f("label", s.label); f("count", s.count);)

#undef QUERN_RECORD_FIELDS

template <typename T>
concept Record = requires(const T& t) {
  // A record is any type with an `each` overload above. The overloads below use this to tell
  // records from plain values.
  each(t, [](std::string_view, const auto&) {});
};

// ---- Writing compact text into one buffer.

void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  // Plain ASCII bytes are not copied one by one. `run` marks the start of the pending stretch,
  // which is appended in one go before each byte that needs handling and once at the end.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    // Bytes from 0x80 up are decoded as UTF-8. A decoded character is copied as its own bytes,
    // while a byte that does not decode is replaced by the encoding of U+FFFD.
    if (c >= 0x80) {
      const std::size_t start = i;
      const char32_t decoded = unicode::next_char(s, i);
      if (decoded == 0xFFFD)
        unicode::append_utf8(out, decoded);  // a bad byte (or U+FFFD itself) as U+FFFD
      else
        out.append(s.data() + start, i - start);
      run = i;
      continue;
    }
    ++i;
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Any other control byte gets a six-character escape: 0x01 is written as a backslash
      // followed by u0001.
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

template <typename N>
void put_number(std::string& out, N v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void put(std::string& out, const std::string& v) { put_string(out, v); }
void put(std::string& out, bool v) { out += v ? "true" : "false"; }
void put(std::string& out, std::uint64_t v) { put_number(out, v); }
void put(std::string& out, std::uint32_t v) { put_number(out, v); }
void put(std::string& out, std::uint8_t v) { put_number(out, static_cast<unsigned>(v)); }
void put(std::string& out, std::int64_t v) { put_number(out, v); }
// Non-finite numbers have no JSON form and are written as null; `read` turns null back into NaN.
void put(std::string& out, double v) {
  if (std::isfinite(v))
    put_number(out, v);
  else
    out += "null";
}
// Declared ahead so that the optional and vector overloads can call it for records.
template <Record T>
void put(std::string& out, const T& record);
template <typename T>
void put(std::string& out, const std::optional<T>& v) {
  if (v)
    put(out, *v);
  else
    out += "null";
}
template <typename T>
void put(std::string& out, const std::vector<T>& v) {
  out.push_back('[');
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(',');
    put(out, v[i]);
  }
  out.push_back(']');
}
template <Record T>
void put(std::string& out, const T& record) {
  out.push_back('{');
  bool first = true;
  // Members are written as "name":value with no spaces and commas between them, which is the exact
  // form `Exact` expects.
  const auto member = [&](std::string_view name, const auto& value) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);  // member names are plain ASCII
    out += "\":";
    put(out, value);
  };
  each(record, [&](std::string_view name, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    // An `omit` member is written only when it holds a value. Every other optional is always
    // written, as null when empty.
    if constexpr (requires { value.v; }) {
      if (value.v) member(name, *value.v);
    } else {
      static_assert(!std::is_same_v<V, void>);
      member(name, value);
    }
  });
  out.push_back('}');
}

template <typename T>
std::string text_of(const T& v) {
  std::string out;
  out.reserve(128);
  put(out, v);
  return out;
}

// ---- JSON values.

Json value(const std::string& v) { return Json(v); }
Json value(bool v) { return Json(v); }
Json value(std::uint64_t v) { return Json(v); }
Json value(std::uint32_t v) { return Json(static_cast<std::uint64_t>(v)); }
Json value(std::uint8_t v) { return Json(static_cast<std::uint64_t>(v)); }
// A non-finite double becomes a JSON null here too, matching `put`.
Json value(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
template <Record T>
Json value(const T& record);
template <typename T>
Json value(const std::optional<T>& v) {
  return v ? value(*v) : Json(nullptr);
}
template <typename T>
Json value(const std::vector<T>& v) {
  Json out = Json::array();
  for (const T& e : v) out.push_back(value(e));
  return out;
}
template <Record T>
Json value(const T& record) {
  Json out = Json::object();
  // Follows the same rules as `put`: `omit` members appear only when set, other optionals appear
  // as null when empty.
  each(record, [&](std::string_view name, const auto& member) {
    if constexpr (requires { member.v; }) {
      if (member.v) out[std::string(name)] = value(*member.v);
    } else {
      out[std::string(name)] = value(member);
    }
  });
  return out;
}

// ---- Reading through a JsonNode (json_node.h), so that the same rules serve JSON values and
// register texts. A failure records what was expected; the members on the way out prepend
// their names, so a path is only built when something fails.

struct Failure {
  // Filled from the inside out. The innermost failing read sets `expected` with an empty path, and
  // each enclosing record or array prepends its part, giving paths such as ".photos[3].id".
  std::string path;
  std::string expected;
};

template <typename Node>
bool read(const Node& n, std::string& out, Failure& f) {
  if (node::read_string(n, out)) return true;
  f.expected = "expected a string";
  return false;
}
template <typename Node>
bool read(const Node& n, bool& out, Failure& f) {
  if (node::read_bool(n, out)) return true;
  f.expected = "expected a boolean";
  return false;
}
template <typename Node>
bool read(const Node& n, std::uint64_t& out, Failure& f) {
  if (node::read_uint(n, out)) return true;
  f.expected = "expected an unsigned integer";
  return false;
}
template <typename Node>
bool read(const Node& n, std::uint32_t& out, Failure& f) {
  std::uint64_t v = 0;
  // Wider values are refused rather than truncated: 4294967296 fails here.
  if (node::read_uint(n, v) && v <= std::numeric_limits<std::uint32_t>::max()) {
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  f.expected = "expected an unsigned 32-bit integer";
  return false;
}
template <typename Node>
bool read(const Node& n, std::uint8_t& out, Failure& f) {
  std::uint64_t v = 0;
  // 256 and above fail here rather than wrapping.
  if (node::read_uint(n, v) && v <= 255) {
    out = static_cast<std::uint8_t>(v);
    return true;
  }
  f.expected = "expected an integer 0 to 255";
  return false;
}
template <typename Node>
bool read(const Node& n, std::int64_t& out, Failure& f) {
  if (node::read_int(n, out)) return true;
  f.expected = "expected a signed integer";
  return false;
}
// Null reads as NaN, so that a written non-finite value reads back (and is refused where a
// float is checked).
template <typename Node>
bool read(const Node& n, double& out, Failure& f) {
  if (node::is_null(n)) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (node::read_double(n, out)) return true;
  f.expected = "expected a number";
  return false;
}
template <typename Node, Record T>
bool read(const Node& n, T& out, Failure& f);
template <typename Node, typename T>
bool read(const Node& n, std::optional<T>& out, Failure& f) {
  // A null reads as an empty optional; any other value is read into a freshly emplaced one.
  if (node::is_null(n)) {
    out.reset();
    return true;
  }
  return read(n, out.emplace(), f);
}
template <typename Node, typename T>
bool read(const Node& n, std::vector<T>& out, Failure& f) {
  // Elements are appended as they are read. A failing element prepends its index to the path. When
  // nothing has set `expected`, the node was not an array at all.
  out.clear();
  std::size_t index = 0;
  const bool ok = node::for_each_element(n, [&](const Node& e) {
    if (!read(e, out.emplace_back(), f)) {
      f.path = "[" + std::to_string(index) + "]" + f.path;
      return false;
    }
    ++index;
    return true;
  });
  if (!ok && f.expected.empty()) f.expected = "expected an array";
  return ok;
}
template <typename Node, Record T>
bool read(const Node& n, T& out, Failure& f) {
  if (!node::is_object(n)) {
    f.expected = "expected an object";
    return false;
  }
  bool ok = true;
  auto members = node::members(n);
  // Members are looked up by name, so their order in the text does not matter and unknown members
  // are ignored. After the first failure the remaining members are skipped.
  each(out, [&](std::string_view name, auto&& member) {
    if (!ok) return;
    const std::optional<Node> m = members.find(name);
    // For `omit` members, a missing member and a null one both leave the optional empty.
    if constexpr (requires { member.v; }) {
      if (!m || node::is_null(*m))
        member.v.reset();
      else
        ok = read(*m, member.v.emplace(), f);
    } else if constexpr (requires { member.reset(); }) {
      if (!m)
        member.reset();
      else
        ok = read(*m, member, f);
    } else {
      // A missing required member fails with a cleared path, which the line below turns into
      // ".name".
      if (!m) {
        f.expected = "the member is missing";
        f.path.clear();
        ok = false;
      } else {
        ok = read(*m, member, f);
      }
    }
    // For example, a LibraryPhoto whose image lacks width gets ".width" inside OpenImage, then
    // ".image.width" here. `from_json` then reports "LibraryPhoto.image.width: the member is
    // missing".
    if (!ok) f.path = "." + std::string(name) + f.path;
  });
  return ok;
}

template <typename T>
Result<T> from_json(const Json& json, std::string_view type) {
  // `out` starts value-initialised, so any member left unread keeps its default.
  T out{};
  Failure f;
  if (read(&json, out, f)) return out;
  return fail(std::string(type) + f.path + ": " + f.expected);
}

template <typename T>
std::optional<T> from_text(std::string_view text) {
  T out{};
  Failure f;
  // Unlike `from_json`, the failure detail is discarded: callers learn only whether the text read.
  const bool ok = node::parse_text(text, [&](const auto& root) { return read(root, out, f); });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

Json to_json(const OpenImage& v) { return value(v); }
Json to_json(const Rect01& v) { return value(v); }
Json to_json(const Edits& v) { return value(v); }
Json to_json(const LocationProvenance& v) { return value(v); }
Json to_json(const PhotoLocation& v) { return value(v); }
Json to_json(const AnalysisProvenance& v) { return value(v); }
Json to_json(const ImageAnalysis& v) { return value(v); }
Json to_json(const OcrAnalysisComponent& v) { return value(v); }
Json to_json(const VisionAnalysisComponent& v) { return value(v); }
Json to_json(const LibraryPhoto& v) { return value(v); }
Json to_json(const Album& v) { return value(v); }
Json to_json(const PhotoLibrary& v) { return value(v); }
Json to_json(const MetadataIndexEntry& v) { return value(v); }

// Each reader passes its record's name, so every failure message starts with it.
Result<OpenImage> open_image_from_json(const Json& json) { return from_json<OpenImage>(json, "OpenImage"); }
Result<Rect01> rect01_from_json(const Json& json) { return from_json<Rect01>(json, "Rect01"); }
Result<Edits> edits_from_json(const Json& json) { return from_json<Edits>(json, "Edits"); }
Result<PhotoLocation> photo_location_from_json(const Json& json) {
  return from_json<PhotoLocation>(json, "PhotoLocation");
}
Result<AnalysisProvenance> analysis_provenance_from_json(const Json& json) {
  return from_json<AnalysisProvenance>(json, "AnalysisProvenance");
}
Result<ImageAnalysis> image_analysis_from_json(const Json& json) {
  return from_json<ImageAnalysis>(json, "ImageAnalysis");
}
Result<LibraryPhoto> library_photo_from_json(const Json& json) { return from_json<LibraryPhoto>(json, "LibraryPhoto"); }
Result<Album> album_from_json(const Json& json) { return from_json<Album>(json, "Album"); }
Result<PhotoLibrary> photo_library_from_json(const Json& json) { return from_json<PhotoLibrary>(json, "PhotoLibrary"); }
Result<MetadataIndexEntry> metadata_index_entry_from_json(const Json& json) {
  return from_json<MetadataIndexEntry>(json, "MetadataIndexEntry");
}

std::string json_text(const OpenImage& v) { return text_of(v); }
std::string json_text(const Rect01& v) { return text_of(v); }
std::string json_text(const Edits& v) { return text_of(v); }
std::string json_text(const PhotoLocation& v) { return text_of(v); }
std::string json_text(const ImageAnalysis& v) { return text_of(v); }
std::string json_text(const OcrAnalysisComponent& v) { return text_of(v); }
std::string json_text(const VisionAnalysisComponent& v) { return text_of(v); }
std::string json_text(const PhotoLibrary& v) { return text_of(v); }
std::string json_text(const MetadataIndexEntry& v) { return text_of(v); }
std::string json_text(const std::vector<std::string>& v) { return text_of(v); }
std::string json_text(bool v) { return v ? "true" : "false"; }
std::string json_text(std::int64_t v) { return text_of(v); }
std::string json_text(const std::optional<std::string>& v) { return text_of(v); }
std::string json_text(const std::optional<PhotoLocation>& v) { return text_of(v); }
std::string json_text(const std::optional<ImageAnalysis>& v) { return text_of(v); }
std::string json_text(const std::optional<OcrAnalysisComponent>& v) { return text_of(v); }
std::string json_text(const std::optional<VisionAnalysisComponent>& v) { return text_of(v); }

namespace {

// Most registers hold a bare literal or a plain string: those are read without the parser,
// which costs more than the text for such short values.
std::string_view trimmed(std::string_view text) {
  // Only the four JSON white-space characters are trimmed, from both ends.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The contents of a JSON string without escapes or control characters; nothing for any other
// text (which then goes to the parser).
std::optional<std::string_view> plain_string(std::string_view text) {
  // The text "a","b" starts and ends with a quote but holds a quote inside, so it is refused and
  // left to the parser. Texts with escapes, control bytes or invalid UTF-8 are refused the same
  // way.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (char c : inner)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  if (!unicode::is_valid_utf8(inner)) return std::nullopt;
  return inner;
}

}  // namespace

namespace {

// ---- The writer's own form, read without the parser. Registers nearly always hold exactly
// what `put` wrote: the members in order, no white space, strings without escapes, numbers in
// their shortest form. `Exact` reads that form and nothing else: on any other text it fails,
// and the caller hands the text to the parser. What it accepts reads as the parser reads it
// (the same values; strings are checked for valid UTF-8 as the parser checks them).
class Exact {
 public:
  // Every method does nothing once `ok_` is false. A caller can therefore make a whole sequence of
  // calls and ask `done` once at the end.
  explicit Exact(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Whether everything read so far was in the writer's form and the text is used up.
  bool done() const { return ok_ && at_ == end_; }

  void expect(std::string_view bytes) {
    if (!ok_) return;
    if (static_cast<std::size_t>(end_ - at_) >= bytes.size() && std::memcmp(at_, bytes.data(), bytes.size()) == 0)
      at_ += bytes.size();
    else
      ok_ = false;
  }
  // Single characters are compared in place: most of what the form puts between values is one.
  void expect(char c) {
    if (ok_ && at_ != end_ && *at_ == c)
      ++at_;
    else
      ok_ = false;
  }
  // A mismatch here is not a failure, which lets the caller choose between alternatives such as
  // "]" and ",".
  bool take(char c) {
    if (!ok_ || at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // Takes `bytes` when they come next; nothing read otherwise.
  bool take(std::string_view bytes) {
    if (!ok_ || static_cast<std::size_t>(end_ - at_) < bytes.size() ||
        std::memcmp(at_, bytes.data(), bytes.size()) != 0)
      return false;
    at_ += bytes.size();
    return true;
  }

  // Takes `,"name":` when it comes next; nothing read otherwise.
  bool take_member(std::string_view name) {
    // Needs the name's length plus 4 bytes: the comma, two quotes and the colon. It is used only
    // for `omit` members, none of which comes first in the lists above, so the comma is always
    // required.
    const std::size_t left = static_cast<std::size_t>(end_ - at_);
    if (!ok_ || left < name.size() + 4 || at_[0] != ',' || at_[1] != '"' ||
        std::memcmp(at_ + 2, name.data(), name.size()) != 0 || at_[2 + name.size()] != '"' ||
        at_[3 + name.size()] != ':')
      return false;
    at_ += name.size() + 4;
    return true;
  }

  // ---- Reading values.
  void read(std::string& out) {
    // When the string is refused, `out` keeps its old value and `ok_` becomes false.
    if (const auto s = string()) out.assign(*s);
  }
  void read(std::uint32_t& out) {
    const auto v = unsigned_integer();
    if (v && *v <= std::numeric_limits<std::uint32_t>::max())
      out = static_cast<std::uint32_t>(*v);
    else
      ok_ = false;
  }
  void read(double& out) { number(out); }
  template <typename T>
  void read(std::optional<T>& out) {
    // A null empties the optional and anything else is read into it, so an empty optional written
    // as null reads back empty.
    if (take("null"))
      out.reset();
    else
      read(out.emplace());
  }
  // The elements are taken as views of the text first, so that the vector is allocated once,
  // at its size.
  void read(std::vector<std::string>& out) {
    out.clear();
    expect('[');
    if (take(']')) return;
    // With 3 elements, all three stay views and `out` is assigned once at size 3. At the 17th
    // element, the 16 views are copied into a vector reserved for 32 and the rest are appended one
    // by one.
    std::array<std::string_view, 16> first;
    std::size_t n = 0;
    do {
      const auto s = string();
      if (!s) return;
      if (n == first.size()) {
        // A long list: the views so far, then the rest one by one.
        out.reserve(2 * n);
        out.assign(first.begin(), first.end());
      }
      if (n < first.size())
        first[n] = *s;
      else
        out.emplace_back(*s);
      ++n;
    } while (take(','));
    expect(']');
    // Short lists are built here, after the closing bracket has been checked; a long list is
    // already in `out`.
    if (n <= first.size()) out.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(n));
  }
  template <Record T>
  void read(T& record) {
    bool first = true;
    expect('{');
    each(record, [&](std::string_view name, auto&& value) {
      // An absent `omit` member leaves nothing in the text, so when its comma and name are not
      // next, reading goes straight on to the next member.
      if constexpr (requires { value.v; }) {
        // Left out when absent.
        if (take_member(name))
          read(value.v.emplace());
        else
          value.v.reset();
      } else {
        member(name, first);
        read(value);
      }
    });
    expect('}');
  }

  // ---- Matching values: whether the text holds exactly `v`, without building anything.
  void match(const std::string& v) {
    // Compares the raw bytes between the quotes. Because `string()` refuses escapes, a value that
    // `put` would have to escape never matches here.
    const auto s = string();
    if (!s || *s != v) ok_ = false;
  }
  void match(const std::vector<std::string>& v) {
    expect('[');
    // The lengths must agree: a longer text fails on the expected "]", and a shorter one fails on
    // the next string.
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) expect(',');
      match(v[i]);
    }
    expect(']');
  }
  void match(std::uint32_t v) {
    std::uint32_t read_v = 0;
    read(read_v);
    if (read_v != v) ok_ = false;
  }
  // Equal as the records compare their floats (0 and -0 alike, NaN never).
  void match(double v) {
    double read_v = 0;
    number(read_v);
    if (!(read_v == v)) ok_ = false;
  }
  template <typename T>
  void match(const std::optional<T>& v) {
    if (v)
      match(*v);
    else
      expect("null");
  }
  template <Record T>
  void match(const T& record) {
    bool first = true;
    expect('{');
    each(record, [&](std::string_view name, const auto& value) {
      // An absent `omit` member expects nothing. If the text held it anyway, the next member's
      // name check would fail on it.
      if constexpr (requires { value.v; }) {
        // Left out when absent.
        if (value.v) {
          if (!take_member(name)) ok_ = false;
          match(*value.v);
        }
      } else {
        member(name, first);
        match(value);
      }
    });
    expect('}');
  }
  // `"name":`, after a comma unless it is the first member: checked in one go.
  void member(std::string_view name, bool& first) {
    if (!ok_) return;
    // For a first member "x" the text must start with "x": in quotes with a colon, four bytes; a
    // later member also needs the leading comma, five bytes.
    const std::size_t lead = first ? 1 : 2;
    first = false;
    const std::size_t size = lead + name.size() + 2;
    if (static_cast<std::size_t>(end_ - at_) < size || (lead == 2 && at_[0] != ',') || at_[lead - 1] != '"' ||
        std::memcmp(at_ + lead, name.data(), name.size()) != 0 || at_[lead + name.size()] != '"' ||
        at_[lead + name.size() + 1] != ':') {
      ok_ = false;
      return;
    }
    at_ += size;
  }

 private:
  // The bytes of a string without escapes or control characters, in valid UTF-8.
  std::optional<std::string_view> string() {
    // Fails unless the text is at an opening quote; `begin` is then the first byte of the
    // contents.
    if (!ok_ || at_ == end_ || *at_ != '"') return fail();
    const char* begin = ++at_;
    bool ascii = true;
    // Eight plain ASCII bytes at a time: none is a quote, a backslash, a control character or
    // above 0x7f.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    const auto has_byte_below = [](std::uint64_t w, std::uint8_t n) { return (w - kOnes * n) & ~w & kHigh; };
    // `has_byte_below(w, n)` is nonzero when some byte of `w` is below `n`. XOR with a repeated
    // quote or backslash turns such a byte into 0, which a test below 1 finds. The loop stops at
    // the first block holding one of these or a byte above 0x7f, and the byte loop takes over from
    // there.
    for (std::uint64_t w; end_ - at_ >= 8; at_ += 8) {
      std::memcpy(&w, at_, 8);
      if ((has_byte_below(w ^ (kOnes * '"'), 1) | has_byte_below(w ^ (kOnes * '\\'), 1) | has_byte_below(w, 0x20) |
           (w & kHigh)) != 0)
        break;
    }
    // The skipped blocks held no byte above 0x7f, so `ascii` only needs the bytes looked at here.
    for (; at_ != end_ && *at_ != '"'; ++at_) {
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '\\' || c < 0x20) return fail();
      ascii = ascii && c < 0x80;
    }
    // The text ended before a closing quote.
    if (at_ == end_) return fail();
    const std::string_view s(begin, static_cast<std::size_t>(at_ - begin));
    ++at_;
    // UTF-8 is checked only when a byte above 0x7f was seen.
    if (!ascii && !unicode::is_valid_utf8(s)) return fail();
    return s;
  }
  // "0" or digits without a leading zero, not followed by a fraction or an exponent.
  std::optional<std::uint64_t> unsigned_integer() {
    const char* begin = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    const auto digits = static_cast<std::size_t>(at_ - begin);
    // At most 19 digits, so any accepted value fits in 64 bits without overflow. A 20-digit number
    // fails here and is left to the parser.
    if (!ok_ || digits == 0 || digits > 19 || (digits > 1 && *begin == '0')) return fail();
    // A number such as 12.0 or 1e3 is not taken as an integer here.
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return fail();
    std::uint64_t v = 0;
    std::from_chars(begin, at_, v);
    return v;
  }
  // A JSON number with a fraction or an exponent, or a non-negative integer of at most 15
  // digits (exact as a double, read alike whether taken as an integer or a float).
  void number(double& out) {
    if (!ok_) return;
    const char* begin = at_;
    const auto digits = [&] {
      const char* from = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      return static_cast<std::size_t>(at_ - from);
    };
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    const char* integer = at_;
    const std::size_t whole = digits();
    bool plain = true;
    if (whole == 0 || (whole > 1 && *integer == '0')) return (void)fail();
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      plain = false;
      if (digits() == 0) return (void)fail();
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      plain = false;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (digits() == 0) return (void)fail();
    }
    // A plain integer such as 42 is accepted. 1234567890123456 (16 digits) and -5 fail here and
    // are left to the parser.
    if (plain && (negative || whole > 15)) return (void)fail();
    // Parses from `begin`, sign included. `general` accepts both fixed and exponent forms, and the
    // parse must end exactly where the scan ended.
    const auto [end, ec] = std::from_chars(begin, at_, out, std::chars_format::general);
    if (ec != std::errc() || end != at_) fail();
  }
  // Returns nullopt so that the optional-returning readers can end with `return fail();`.
  std::nullopt_t fail() {
    ok_ = false;
    return std::nullopt;
  }

  const char* at_;
  const char* end_;
  bool ok_ = true;
};

// The record in the writer's form; nothing for any other text.
template <Record T>
std::optional<T> read_exact(std::string_view text) {
  // `done` requires the whole text to be used, so any trailing byte, even white space, sends the
  // text elsewhere.
  Exact in(text);
  T out{};
  in.read(out);
  if (!in.done()) return std::nullopt;
  return out;
}

template <typename T>
bool holds(std::string_view text, const T& v) {
  // No parser fallback: true only when the text is the writer's exact form of `v`.
  Exact in(text);
  in.match(v);
  return in.done();
}

}  // namespace

namespace {

// Whether a parsed value reads as exactly `v` (members it does not know are ignored, as when
// reading).
template <typename Node>
bool same(const Node& n, const std::string& v) {
  std::string_view s;
  return node::string_view_of(n, s) && s == v;
}
template <typename Node>
bool same(const Node& n, const std::vector<std::string>& v) {
  std::size_t i = 0;
  // Elements must match in order and the counts must agree. `i < v.size()` stops a longer array,
  // and the final comparison catches a shorter one.
  return node::for_each_element(n, [&](const Node& e) { return i < v.size() && same(e, v[i++]); }) && i == v.size();
}
template <typename Node, Record T>
bool same(const Node& n, const T& record) {
  if (!node::is_object(n)) return false;
  bool ok = true;
  auto members = node::members(n);
  each(record, [&](std::string_view name, const auto& member) {
    if (!ok) return;
    const auto m = members.find(name);
    // Members are found by name, so their order and any extra members do not matter here, unlike
    // `Exact::match`.
    ok = m && same(*m, member);
  });
  return ok;
}

}  // namespace

bool holds_exactly(std::string_view text, const OpenImage& v) { return holds(text, v); }
bool holds_exactly(std::string_view text, const std::optional<std::string>& v) { return holds(text, v); }
bool holds_exactly(std::string_view text, const std::optional<PhotoLocation>& v) { return holds(text, v); }
bool holds_exactly(std::string_view text, const std::optional<ImageAnalysis>& v) { return holds(text, v); }

bool reads_as_ocr_component(std::string_view text, const ImageAnalysis& a) {
  // Makes the same provenance choice as `ocr_component`, so the register is compared with the
  // component that function builds.
  const AnalysisProvenance& provenance = a.ocr_provenance ? *a.ocr_provenance : a.provenance;
  Exact in(text);
  // The writer's form is checked first, piece by piece; only when that fails is the text parsed
  // and compared member by member.
  in.expect("{\"text\":");
  in.match(a.ocr_text);
  in.expect(",\"provenance\":");
  in.match(provenance);
  in.expect('}');
  if (in.done()) return true;
  return node::parse_text(text, [&](const node::Element& root) {
    const auto t = node::find_member(root, "text"), p = node::find_member(root, "provenance");
    return t && p && same(*t, a.ocr_text) && same(*p, provenance);
  });
}

bool reads_as_vision_component(std::string_view text, const ImageAnalysis& a) {
  // Falls back to the analysis-wide provenance like `vision_component`, with the same two-stage
  // check as the OCR version.
  const AnalysisProvenance& provenance = a.vision_provenance ? *a.vision_provenance : a.provenance;
  Exact in(text);
  in.expect("{\"description\":");
  in.match(a.description);
  in.expect(",\"objects\":");
  in.match(a.objects);
  in.expect(",\"pets\":");
  in.match(a.pets);
  in.expect(",\"provenance\":");
  in.match(provenance);
  in.expect('}');
  if (in.done()) return true;
  return node::parse_text(text, [&](const node::Element& root) {
    const auto d = node::find_member(root, "description"), o = node::find_member(root, "objects"),
               pets = node::find_member(root, "pets"), p = node::find_member(root, "provenance");
    return d && o && pets && p && same(*d, a.description) && same(*o, a.objects) && same(*pets, a.pets) &&
           same(*p, provenance);
  });
}

// The records whose registers are many (one per photograph): tried in the writer's form first.
template <typename T>
constexpr bool kReadExactly =
    std::is_same_v<T, OpenImage> || std::is_same_v<T, PhotoLocation> || std::is_same_v<T, ImageAnalysis> ||
    std::is_same_v<T, OcrAnalysisComponent> || std::is_same_v<T, VisionAnalysisComponent>;

template <typename T>
std::optional<T> parse_register(std::string_view text) {
  // Cheap forms are tried first, by type: bare true or false, null or a plain string, null for a
  // nullable record, or the exact form for the records in `kReadExactly`. Anything else, or a
  // cheap check that fails, goes to the full parser.
  const std::string_view t = trimmed(text);
  if constexpr (std::is_same_v<T, bool>) {
    if (t == "true") return true;
    if (t == "false") return false;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (t == "null") return T{};
    if (auto plain = plain_string(t)) return T{std::string(*plain)};
  } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::vector<std::string>>) {
    if (t == "null") return T{};  // a nullable record
    // The exact form is tried on the untrimmed text, because the writer never adds white space.
    if constexpr (kReadExactly<typename T::value_type>)
      if (auto exact = read_exact<typename T::value_type>(text)) return T{std::move(*exact)};
  } else if constexpr (kReadExactly<T>) {
    if (auto exact = read_exact<T>(text)) return exact;
  }
  return from_text<T>(text);
}

template <typename T>
bool read_register(std::string_view text, T& out) {
  // Reads straight into `out`: a `kReadExactly` record directly, and any other register type (an
  // optional) through `emplace`. When the exact form fails, `parse_register` also covers null,
  // white space and other spellings, and `out` is replaced only when it succeeds.
  Exact in(text);
  if constexpr (kReadExactly<T>)
    in.read(out);
  else
    in.read(out.emplace());
  if (in.done()) return true;
  auto parsed = parse_register<T>(text);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

template bool read_register<OpenImage>(std::string_view, OpenImage&);
template bool read_register<std::optional<std::string>>(std::string_view, std::optional<std::string>&);
template bool read_register<std::optional<PhotoLocation>>(std::string_view, std::optional<PhotoLocation>&);
template bool read_register<std::optional<ImageAnalysis>>(std::string_view, std::optional<ImageAnalysis>&);

template std::optional<OpenImage> parse_register<OpenImage>(std::string_view);
template std::optional<Rect01> parse_register<Rect01>(std::string_view);
template std::optional<Edits> parse_register<Edits>(std::string_view);
template std::optional<PhotoLocation> parse_register<PhotoLocation>(std::string_view);
template std::optional<ImageAnalysis> parse_register<ImageAnalysis>(std::string_view);
template std::optional<OcrAnalysisComponent> parse_register<OcrAnalysisComponent>(std::string_view);
template std::optional<VisionAnalysisComponent> parse_register<VisionAnalysisComponent>(std::string_view);
template std::optional<PhotoLibrary> parse_register<PhotoLibrary>(std::string_view);
template std::optional<MetadataIndexEntry> parse_register<MetadataIndexEntry>(std::string_view);
template std::optional<bool> parse_register<bool>(std::string_view);
template std::optional<std::int64_t> parse_register<std::int64_t>(std::string_view);
template std::optional<std::vector<std::string>> parse_register<std::vector<std::string>>(std::string_view);
template std::optional<std::optional<std::string>> parse_register<std::optional<std::string>>(std::string_view);
template std::optional<std::optional<PhotoLocation>> parse_register<std::optional<PhotoLocation>>(std::string_view);
template std::optional<std::optional<ImageAnalysis>> parse_register<std::optional<ImageAnalysis>>(std::string_view);
template std::optional<std::optional<OcrAnalysisComponent>> parse_register<std::optional<OcrAnalysisComponent>>(
    std::string_view);
template std::optional<std::optional<VisionAnalysisComponent>> parse_register<std::optional<VisionAnalysisComponent>>(
    std::string_view);

}  // namespace quern::photos
