/*
 * Implements the validity predicates from a few shared helpers: character counting,
 * control-character detection, hex and duplicate checks, and a blank/length/control test for short
 * text. Text is walked with `unicode::next_char`, so limits count characters rather than bytes.
 * Composite checks such as `is_valid_analysis` test cheap limits first, then each label list, then
 * each provenance in turn. Each predicate only reads its argument.
 */
#include "apps/photos/src/rules.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "apps/photos/src/capture_time.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

namespace {

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

bool within(std::string_view text, std::size_t chars) {
  // Counting stops early: a huge text costs no more than the limit.
  std::size_t n = 0;
  // `n` counts the characters consumed. With chars = 2, "ab" ends the loop and passes, while "abc"
  // reaches n == 2 with bytes still left and fails.
  for (std::size_t pos = 0; pos < text.size(); ++n) {
    if (n == chars) return false;
    unicode::next_char(text, pos);
  }
  return true;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// The views point into `labels`, which outlives the set, so no string is copied.
bool no_duplicates(const std::vector<std::string>& labels) {
  std::unordered_set<std::string_view> seen;
  for (const std::string& label : labels)
    if (!seen.insert(label).second) return false;
  return true;
}

// Not blank, at most `chars` characters, no control character.
bool is_short_clean_text(std::string_view text, std::size_t chars) {
  // Blankness is tested first; the length and control scans run only on text that has content.
  return !is_blank(text) && within(text, chars) && !has_control_character(text);
}

bool is_valid_analysis_labels(const std::vector<std::string>& labels) {
  return labels.size() <= kMaxAnalysisLabels &&
         std::all_of(labels.begin(), labels.end(),
                     [](const std::string& l) { return is_short_clean_text(l, kMaxLabelChars); }) &&
         no_duplicates(labels);
}

}  // namespace

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

bool has_control_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (is_control(unicode::next_char(text, pos))) return true;
  return false;
}

bool is_valid_photo_id(std::string_view id) { return is_short_clean_text(id, kMaxPhotoIdChars); }

// Only lowercase hex is accepted here, unlike `is_hex`.
bool is_content_reference(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_valid_album_id(std::string_view id) {
  // The prefix alone is refused. The byte-length limit equals a character limit because the rest
  // may hold only ASCII.
  if (id.size() > kMaxAlbumIdChars || !id.starts_with(kAlbumIdPrefix) || id.size() == kAlbumIdPrefix.size())
    return false;
  const std::string_view rest = id.substr(kAlbumIdPrefix.size());
  return std::all_of(rest.begin(), rest.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool is_valid_name(std::string_view name) { return is_short_clean_text(name, kMaxNameChars); }

bool is_valid_person_label(std::string_view label) {
  // The length is counted after trimming, so surrounding white space does not count against the
  // limit. The control check still covers the whole label.
  return !is_blank(label) && within(unicode::trim(label), kMaxLabelChars) && !has_control_character(label);
}

// Checks blankness and length only.
bool is_valid_metadata_label(std::string_view label) { return !is_blank(label) && within(label, kMaxLabelChars); }

bool is_valid_label_list(const std::vector<std::string>& labels) {
  return labels.size() <= kMaxLabels &&
         std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return is_valid_metadata_label(l); }) &&
         no_duplicates(labels);
}

bool is_valid_metadata(const std::optional<std::string>& folder, const std::optional<std::string>& captured_at,
                       const std::vector<std::string>& people, const std::vector<std::string>& tags) {
  // An absent folder or capture time passes.
  return (!folder || is_valid_metadata_label(*folder)) && (!captured_at || is_canonical_capture_time(*captured_at)) &&
         is_valid_label_list(people) && is_valid_label_list(tags);
}

bool has_valid_metadata(const LibraryPhoto& photo) {
  return is_valid_metadata(photo.folder, photo.captured_at, photo.people, photo.tags);
}

bool is_valid_location(const PhotoLocation& location) {
  // `isfinite` rejects NaN and infinities before the inclusive range checks.
  return std::isfinite(location.latitude) && std::isfinite(location.longitude) && location.latitude >= -90 &&
         location.latitude <= 90 && location.longitude >= -180 && location.longitude <= 180 &&
         (!location.label || is_short_clean_text(*location.label, kMaxLocationLabelChars)) &&
         one_of(location.provenance.source, {"user", "map", "exif", "device"}) && location.provenance.scope == "shared";
}

bool is_valid_provenance(const AnalysisProvenance& p) {
  // Unlike `is_short_clean_text`, an empty field passes.
  const auto field = [](std::string_view text, std::size_t chars) {
    return within(text, chars) && !has_control_character(text);
  };
  if (p.scope != "shared" || !one_of(p.source, {"local-ocr", "local-vision", "local-description", "user"}))
    return false;
  if (!field(p.engine, kMaxProvenanceFieldChars) || !field(p.model_id, kMaxProvenanceFieldChars)) return false;
  const std::size_t revision = p.model_revision.size();
  // The revision is either empty or a 40- or 64-digit hex string in either case.
  if (!(revision == 0 || ((revision == 40 || revision == 64) && is_hex(p.model_revision)))) return false;
  // A local-vision provenance needs a model id, a revision and the vision engine name.
  if (p.source == "local-vision" && (p.model_id.empty() || p.model_revision.empty() || p.engine != kVisionEngine))
    return false;
  return field(p.language, kMaxLanguageChars) && (p.content.empty() || is_content_reference(p.content));
}

bool is_valid_analysis(const ImageAnalysis& a) {
  // The length limit is checked before the character scan, so the scan never runs over more than
  // kMaxOcrChars characters.
  if (!within(a.ocr_text, kMaxOcrChars)) return false;
  for (std::size_t pos = 0; pos < a.ocr_text.size();) {
    const char32_t c = unicode::next_char(a.ocr_text, pos);
    // OCR text may keep tabs and line breaks, unlike the description.
    if (is_control(c) && c != '\t' && c != '\n' && c != '\r') return false;
  }
  const bool empty =
      a.ocr_text.empty() && a.description.empty() && a.objects.empty() && a.pets.empty() && a.people.empty();
  // An analysis with no results passes only if it carries vision provenance and no OCR provenance.
  if (empty && (a.ocr_provenance || !a.vision_provenance)) return false;
  if (!within(a.description, kMaxDescriptionChars) || has_control_character(a.description)) return false;
  if (!is_valid_analysis_labels(a.objects) || !is_valid_analysis_labels(a.pets) || !is_valid_analysis_labels(a.people))
    return false;
  if (!is_valid_provenance(a.provenance)) return false;
  // OCR provenance may not come from "local-description".
  if (a.ocr_provenance && (!is_valid_provenance(*a.ocr_provenance) ||
                           !one_of(a.ocr_provenance->source, {"local-ocr", "local-vision", "user"})))
    return false;
  if (a.vision_provenance &&
      (!is_valid_provenance(*a.vision_provenance) ||
       !one_of(a.vision_provenance->source, {"local-ocr", "local-vision", "local-description", "user"})))
    return false;
  return true;
}

bool is_valid_import_image(const OpenImage& image) {
  // The pixel count is computed in 64 bits to avoid overflow: 8192 × 4096 = 33,554,432 is exactly
  // kMaxPixels and passes.
  return is_valid_name(image.name) && !is_blank(image.path) && within(image.path, kMaxPathChars) &&
         !has_control_character(image.path) && image.content && is_content_reference(*image.content) &&
         image.width > 0 && image.height > 0 && static_cast<std::uint64_t>(image.width) * image.height <= kMaxPixels;
}

bool names_content(const AnalysisProvenance& provenance, const LibraryPhoto& photo) {
  // An empty content reference matches any photograph, even one without content.
  return provenance.content.empty() || (photo.image.content && provenance.content == *photo.image.content);
}

bool names_exact_content(const ImageAnalysis& analysis, const LibraryPhoto& photo) {
  // A photograph without a content reference never matches exactly.
  if (!photo.image.content) return false;
  const std::string& content = *photo.image.content;
  return analysis.provenance.content == content &&
         (!analysis.ocr_provenance || analysis.ocr_provenance->content == content) &&
         (!analysis.vision_provenance || analysis.vision_provenance->content == content);
}

}  // namespace quern::photos
