// The records of the photos document: the picture open in the viewer and its adjustments, and
// the shared library of photographs and albums with their metadata, analysis and locations.
// Plain values; the document layout that stores them is in doc.h and library.h.
//
// Every record has one JSON form, an object whose members are the field names in declaration
// order. Absent optional values are written as null, except `ocr_provenance` and
// `vision_provenance` of an ImageAnalysis, whose members are left out. Floats that are not
// finite are written as null (JSON has no form for them). Writing never fails; text that is
// not valid UTF-8 is written with U+FFFD in place of the bad bytes.
//
// Reading accepts what writing produces and ignores members it does not know; a missing or
// null optional member reads as absent, and a missing required member, a value of the wrong
// type or an integer out of its field's range is an error. `parse_register` takes the text of
// one register and returns nothing for anything that is not the record; the document reads
// call it once per register, so it uses a fast JSON reader and skips the reader altogether for
// bare literals and plain strings.
//
// Stateless; call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::photos {

// The picture of one photograph: where it was imported from and, when its bytes travel with
// the document, their content reference in the blob store.
struct OpenImage {
  std::string path;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> content;
  bool operator==(const OpenImage&) const = default;
};

// A region in picture coordinates normalised to 0..1: top-left corner and size.
struct Rect01 {
  double x = 0, y = 0, w = 1, h = 1;
  bool operator==(const Rect01&) const = default;
};

// How far a value may be from the full frame and still count as it.
inline constexpr double kFullFrameTolerance = 0.000001;
bool is_full_frame(const Rect01& crop);

// The viewer's non-destructive adjustments: a crop and clockwise quarter turns (0 to 3).
struct Edits {
  Rect01 crop;
  std::uint8_t rotate_quarters = 0;
  bool operator==(const Edits&) const = default;
};
// Full-frame crop (within the tolerance) and no rotation.
bool is_identity(const Edits& edits);

struct LocationProvenance {
  std::string source;  // "user", "map", "exif" or "device"
  std::string scope;   // "shared" for an explicitly shared location
  bool operator==(const LocationProvenance&) const = default;
};

// A place in WGS-84 degrees with an optional shared label.
struct PhotoLocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<std::string> label;
  LocationProvenance provenance;
  bool operator==(const PhotoLocation&) const = default;
};

// Who or what produced an analysis, from which picture content, for whom.
struct AnalysisProvenance {
  std::string source;  // "local-ocr", "local-vision", "local-description", "user"
  std::string engine;
  std::string model_id;
  std::string model_revision;
  std::string language;
  std::string content;  // content reference of the analysed picture; may be empty
  std::string scope;
  bool operator==(const AnalysisProvenance&) const = default;
};

struct ImageAnalysis {
  std::string ocr_text;
  std::string description;
  std::vector<std::string> objects;
  std::vector<std::string> pets;
  std::vector<std::string> people;
  AnalysisProvenance provenance;
  std::optional<AnalysisProvenance> ocr_provenance;
  std::optional<AnalysisProvenance> vision_provenance;
  bool operator==(const ImageAnalysis&) const = default;
};

// The text-recognition part of an analysis, stored on its own so that it merges separately.
struct OcrAnalysisComponent {
  std::string text;
  AnalysisProvenance provenance;
  bool operator==(const OcrAnalysisComponent&) const = default;
};

// The vision part of an analysis (description, objects, pets), stored on its own.
struct VisionAnalysisComponent {
  std::string description;
  std::vector<std::string> objects;
  std::vector<std::string> pets;
  AnalysisProvenance provenance;
  bool operator==(const VisionAnalysisComponent&) const = default;
};

// The components of an analysis; a component's provenance defaults to the analysis's own.
OcrAnalysisComponent ocr_component(const ImageAnalysis& analysis);
VisionAnalysisComponent vision_component(const ImageAnalysis& analysis);

struct LibraryPhoto {
  std::string id;  // "photos.photo:..."
  OpenImage image;
  bool favorite = false;
  std::optional<std::string> folder;
  std::vector<std::string> people;
  std::vector<std::string> tags;
  std::optional<std::string> captured_at;  // ISO 8601
  std::optional<PhotoLocation> location;
  std::optional<ImageAnalysis> analysis;
  bool operator==(const LibraryPhoto&) const = default;
};

struct Album {
  std::string id;  // "photos.album:..."
  std::string name;
  std::vector<std::string> photo_ids;
  bool operator==(const Album&) const = default;
};

struct PhotoLibrary {
  std::vector<LibraryPhoto> photos;
  std::vector<Album> albums;
  bool operator==(const PhotoLibrary&) const = default;
};

// One label of a catalogue and how often it occurs across the library.
struct MetadataIndexEntry {
  std::string label;
  std::uint64_t count = 0;
  bool operator==(const MetadataIndexEntry&) const = default;
};

// The id of the photograph made from `image`: "photos.photo:" and its content reference, or
// "photos.photo:path:" and its path when the bytes do not travel with the document.
std::string photo_id_for_image(const OpenImage& image);
// The photograph made from `image` alone: its id, the image, no metadata.
LibraryPhoto photo_for_image(const OpenImage& image);

// ---- JSON values (for payloads that embed records).
Json to_json(const OpenImage& v);
Json to_json(const Rect01& v);
Json to_json(const Edits& v);
Json to_json(const LocationProvenance& v);
Json to_json(const PhotoLocation& v);
Json to_json(const AnalysisProvenance& v);
Json to_json(const ImageAnalysis& v);
Json to_json(const OcrAnalysisComponent& v);
Json to_json(const VisionAnalysisComponent& v);
Json to_json(const LibraryPhoto& v);
Json to_json(const Album& v);
Json to_json(const PhotoLibrary& v);
Json to_json(const MetadataIndexEntry& v);

// Errors name the member: "LibraryPhoto.image.width: expected an unsigned 32-bit integer".
Result<OpenImage> open_image_from_json(const Json& json);
Result<Rect01> rect01_from_json(const Json& json);
Result<Edits> edits_from_json(const Json& json);
Result<PhotoLocation> photo_location_from_json(const Json& json);
Result<AnalysisProvenance> analysis_provenance_from_json(const Json& json);
Result<ImageAnalysis> image_analysis_from_json(const Json& json);
Result<LibraryPhoto> library_photo_from_json(const Json& json);
Result<Album> album_from_json(const Json& json);
Result<PhotoLibrary> photo_library_from_json(const Json& json);
Result<MetadataIndexEntry> metadata_index_entry_from_json(const Json& json);

// ---- Compact JSON texts (the registers of the document), built in one buffer.
std::string json_text(const OpenImage& v);
std::string json_text(const Rect01& v);
std::string json_text(const Edits& v);
std::string json_text(const PhotoLocation& v);
std::string json_text(const ImageAnalysis& v);
std::string json_text(const OcrAnalysisComponent& v);
std::string json_text(const VisionAnalysisComponent& v);
std::string json_text(const PhotoLibrary& v);
std::string json_text(const MetadataIndexEntry& v);
std::string json_text(const std::vector<std::string>& v);
std::string json_text(bool v);
std::string json_text(std::int64_t v);
// A string, a record, or null when absent.
std::string json_text(const std::optional<std::string>& v);
std::string json_text(const std::optional<PhotoLocation>& v);
std::string json_text(const std::optional<ImageAnalysis>& v);
std::string json_text(const std::optional<OcrAnalysisComponent>& v);
std::string json_text(const std::optional<VisionAnalysisComponent>& v);

// The value of one register's text, or nothing when the text is not JSON of type T. T is one
// of the record types above, bool, std::int64_t, std::vector<std::string>, or std::optional of
// std::string, PhotoLocation, ImageAnalysis, OcrAnalysisComponent or VisionAnalysisComponent
// (where JSON null reads as absent).
template <typename T>
std::optional<T> parse_register(std::string_view text);

// parse_register into `out` in place, for the registers read once per photograph (OpenImage, and
// std::optional of std::string, PhotoLocation or ImageAnalysis): true and `out` holds the value, or false and
// `out` holds something unspecified. Reading in place spares the moves of a large record.
template <typename T>
bool read_register(std::string_view text, T& out);

// Whether `text` is the writer's form of exactly `v` (a value equal to it, as the records
// compare): then it reads as `v`. False for any other text, even one that reads as `v`.
bool holds_exactly(std::string_view text, const OpenImage& v);
bool holds_exactly(std::string_view text, const std::optional<std::string>& v);
bool holds_exactly(std::string_view text, const std::optional<PhotoLocation>& v);
bool holds_exactly(std::string_view text, const std::optional<ImageAnalysis>& v);

// Whether `text` reads as ocr_component(a) (or vision_component(a)), checked in place without
// building either record: the common case of a component register, which then adds nothing
// to the whole analysis.
bool reads_as_ocr_component(std::string_view text, const ImageAnalysis& a);
bool reads_as_vision_component(std::string_view text, const ImageAnalysis& a);

}  // namespace quern::photos
