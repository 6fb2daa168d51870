// The shared image analysis of a photograph as resources: what was recognised (text), what was
// seen (description, objects, pets, people) and who produced each part from which picture
// (provenance), with the actions that run the local analysis again or remove it. Long texts are
// published in parts and long lists only in part, so the tree is bounded whatever the analysis
// holds:
//
//   text resource        "{label} · {c} character{s} · {p} part{s}"; children: the first 12 parts,
//                        each at most 480 bytes of UTF-8 and never cut inside a character
//   label-list resource  "{n} {word}{s}"; children: the first 16 labels
//   provenance resource  "{component} provenance"; children: its seven fields, "{title}: {value}"
//                        ("Not recorded" when empty); a field whose label would pass 480 bytes is
//                        a text resource over that label instead
//
// Stateless; call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "apps/photos/src/local_vision.h"
#include "apps/photos/src/records.h"
#include "runtime/actions/resource.h"

namespace quern::photos {

inline constexpr std::size_t kMaxPartBytes = 480;
inline constexpr std::size_t kMaxListedParts = 12;
inline constexpr std::size_t kMaxListedAnalysisLabels = 16;
inline constexpr std::string_view kNotRecorded = "Not recorded";
inline constexpr std::string_view kDefaultOcrLanguage = "eng";

// The text cut into parts of at most kMaxPartBytes bytes: a part ends before the first
// character that would take it past the bound. An empty text has no parts.
std::vector<std::string_view> text_parts(std::string_view text);

actions::Resource text_resource(std::string id, std::string kind, std::string_view label, std::string_view text);
actions::Resource label_list_resource(std::string id, std::string_view kind, std::string_view item_word,
                                      const std::vector<std::string>& labels);
actions::Resource provenance_resource(std::string id, std::string_view component, const AnalysisProvenance& provenance);

// The language a new text recognition uses: the OCR provenance's, or without one the
// analysis provenance's when the analysis holds text; "eng" when that is empty or there is none.
std::string ocr_language(const ImageAnalysis& analysis);

// "{photo id}#analysis" with its recognised-text and visual-analysis parts and their actions.
actions::Resource analysis_resource(const std::string& photo_id, const ImageAnalysis& analysis, LocalVision& vision);

}  // namespace quern::photos
