// The validity rules of the photos operations: ids, content references, names and labels,
// photo metadata, locations, analyses and their provenance. Each says only whether a value
// passes; the applier picks the message. Blank means empty after trimming white space; a
// control character is U+0000–U+001F or U+007F–U+009F; lengths count characters. Labels
// compare exactly (byte-equal). Stateless.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/records.h"

namespace quern::photos {

inline constexpr std::size_t kMaxPhotoIdChars = 4096;
inline constexpr std::size_t kMaxPathChars = 4096;
inline constexpr std::size_t kMaxAlbumIdChars = 160;
inline constexpr std::size_t kMaxNameChars = 256;
inline constexpr std::size_t kMaxLabelChars = 128;
inline constexpr std::size_t kMaxLabels = 32;  // people or tags of one photograph
inline constexpr std::size_t kMaxLocationLabelChars = 256;
inline constexpr std::size_t kMaxOcrChars = 32768;
inline constexpr std::size_t kMaxDescriptionChars = 1024;
inline constexpr std::size_t kMaxAnalysisLabels = 64;
inline constexpr std::size_t kMaxProvenanceFieldChars = 128;
inline constexpr std::size_t kMaxLanguageChars = 16;
inline constexpr std::size_t kMaxPixels = 33'554'432;
inline constexpr std::size_t kMaxBatch = 256;         // photographs of one batch operation
inline constexpr std::size_t kMaxAlbumPhotos = 4096;  // members set by one album operation
inline constexpr std::string_view kPhotoIdPrefix = "photos.photo:";
inline constexpr std::string_view kAlbumIdPrefix = "photos.album:";
inline constexpr std::string_view kVisionEngine = "quern-vision";

bool is_blank(std::string_view text);
bool has_control_character(std::string_view text);

bool is_valid_photo_id(std::string_view id);
// 64 characters 0-9 or a-f.
bool is_content_reference(std::string_view text);
bool is_valid_album_id(std::string_view id);
bool is_valid_name(std::string_view name);
// Checked before trimming; at most kMaxLabelChars once trimmed.
bool is_valid_person_label(std::string_view label);
bool is_valid_metadata_label(std::string_view label);
bool is_valid_label_list(const std::vector<std::string>& labels);
bool is_valid_metadata(const std::optional<std::string>& folder, const std::optional<std::string>& captured_at,
                       const std::vector<std::string>& people, const std::vector<std::string>& tags);
bool has_valid_metadata(const LibraryPhoto& photo);
bool is_valid_location(const PhotoLocation& location);
bool is_valid_provenance(const AnalysisProvenance& provenance);
bool is_valid_analysis(const ImageAnalysis& analysis);
// The picture of an imported photograph: a name, a path, a content reference and a size.
bool is_valid_import_image(const OpenImage& image);

// Whether the provenance's content is empty or the photograph's content.
bool names_content(const AnalysisProvenance& provenance, const LibraryPhoto& photo);
// The stricter test: the photograph has a content reference and every provenance of the
// analysis names exactly it.
bool names_exact_content(const ImageAnalysis& analysis, const LibraryPhoto& photo);

}  // namespace quern::photos
