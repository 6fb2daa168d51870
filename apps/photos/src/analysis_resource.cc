/*
 * Builds the resource tree that shows a photograph's shared image analysis in the action
 * directory. analysis_resource is the entry point: under the id photo_id + "#analysis" it makes an
 * OCR branch and a visual branch. Each branch holds text, label-list and provenance children built
 * by the helpers here, plus refresh commands, and the root carries a destructive document action
 * that clears the analysis. text_parts cuts long texts into pieces of at most kMaxPartBytes bytes
 * on character boundaries. Lists are capped at kMaxListedParts or kMaxListedAnalysisLabels
 * children, while their labels still count everything.
 */
#include "apps/photos/src/analysis_resource.h"

#include <array>
#include <utility>

#include "apps/photos/src/action_specs.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

namespace {

// Adds a plain s for any count but 1: 0 gives "0 parts", 1 gives "1 part", and "person" gives "2
// persons".
std::string plural(std::size_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += 's';
  return out;
}

// `word` ends the child's id and kind, `title` starts its label, and `value` points at the
// AnalysisProvenance member shown.
struct ProvenanceField {
  std::string_view word;
  std::string_view title;
  std::string AnalysisProvenance::*value;
};
// The order here is the order of the provenance children.
constexpr std::array<ProvenanceField, 7> kProvenanceFields = {{
    {"source", "source", &AnalysisProvenance::source},
    {"engine", "engine", &AnalysisProvenance::engine},
    {"model", "Model", &AnalysisProvenance::model_id},
    {"revision", "Model revision", &AnalysisProvenance::model_revision},
    {"language", "language", &AnalysisProvenance::language},
    {"content", "content", &AnalysisProvenance::content},
    {"scope", "scope", &AnalysisProvenance::scope},
}};

}  // namespace

std::vector<std::string_view> text_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0, pos = 0;
  // Advances one whole character at a time with next_char, so a part never ends inside a
  // character. A part is closed just before the character that would take it past kMaxPartBytes.
  // With a limit of 4, "abcdé" (é being two bytes) gives "abcd" and "é".
  while (pos < text.size()) {
    std::size_t next = pos;
    unicode::next_char(text, next);
    if (next - start > kMaxPartBytes) {
      parts.push_back(text.substr(start, pos - start));
      start = pos;
    }
    pos = next;
  }
  // Adds the tail part; an empty text gives no parts at all.
  if (pos > start) parts.push_back(text.substr(start, pos - start));
  return parts;
}

actions::Resource text_resource(std::string id, std::string kind, std::string_view label, std::string_view text) {
  const std::vector<std::string_view> parts = text_parts(text);
  actions::Resource r(std::move(id), kind,
                      std::string(label) + " · " + plural(unicode::char_count(text), "character") + " · " +
                          plural(parts.size(), "part"));
  const std::string part_kind = kind + ".part";
  // Only the first kMaxListedParts parts become children, with ids ending /0, /1 and so on.
  for (std::size_t i = 0; i < parts.size() && i < kMaxListedParts; ++i) {
    r.add_child(actions::Resource(r.id() + "/" + std::to_string(i), part_kind, std::string(parts[i])));
  }
  return r;
}

actions::Resource label_list_resource(std::string id, std::string_view kind, std::string_view item_word,
                                      const std::vector<std::string>& labels) {
  actions::Resource r(std::move(id), std::string(kind), plural(labels.size(), item_word));
  const std::string label_kind = std::string(kind) + ".label";
  // As for text parts, only the first kMaxListedAnalysisLabels labels become children, while the
  // count in the label covers all of them.
  for (std::size_t i = 0; i < labels.size() && i < kMaxListedAnalysisLabels; ++i) {
    r.add_child(actions::Resource(r.id() + "/" + std::to_string(i), label_kind, labels[i]));
  }
  return r;
}

actions::Resource provenance_resource(std::string id, std::string_view component,
                                      const AnalysisProvenance& provenance) {
  actions::Resource r(std::move(id), "photos.analysis.provenance", std::string(component) + " provenance");
  for (const ProvenanceField& field : kProvenanceFields) {
    const std::string& value = provenance.*field.value;
    // An empty value is shown as kNotRecorded after the title, e.g. "Model: " followed by it.
    std::string label = std::string(field.title) + ": " + (value.empty() ? std::string(kNotRecorded) : value);
    std::string child_id = r.id() + "/" + std::string(field.word);
    std::string kind = "photos.analysis.provenance." + std::string(field.word);
    // A label too long for one part becomes a text resource, with the title as its label and the
    // full label cut into parts. The id and kind are the same either way.
    if (label.size() > kMaxPartBytes) {
      r.add_child(text_resource(std::move(child_id), std::move(kind), field.title, label));
    } else {
      r.add_child(actions::Resource(std::move(child_id), std::move(kind), std::move(label)));
    }
  }
  return r;
}

std::string ocr_language(const ImageAnalysis& analysis) {
  std::string language;
  // If there is an OCR provenance, its language is used. Otherwise the general provenance's
  // language is used, but only when there is OCR text. Either way, an empty language gives
  // kDefaultOcrLanguage.
  if (analysis.ocr_provenance) {
    language = analysis.ocr_provenance->language;
  } else if (!analysis.ocr_text.empty()) {
    language = analysis.provenance.language;
  }
  return language.empty() ? std::string(kDefaultOcrLanguage) : language;
}

actions::Resource analysis_resource(const std::string& photo_id, const ImageAnalysis& analysis, LocalVision& vision) {
  actions::Resource r(photo_id + "#analysis", "photos.analysis", "Shared image intelligence");

  actions::Resource ocr(r.id() + "/ocr", "photos.analysis.ocr", "Recognized text");
  ocr.add_child(text_resource(ocr.id() + "/text", "photos.analysis.ocr.text", "Recognized text", analysis.ocr_text));
  // A provenance child appears only when there is an OCR provenance or OCR text. Without its own
  // provenance, it shows the analysis's general provenance.
  if (analysis.ocr_provenance || !analysis.ocr_text.empty()) {
    ocr.add_child(
        provenance_resource(ocr.id() + "/provenance", "OCR", analysis.ocr_provenance.value_or(analysis.provenance)));
  }
  ocr.add_action(
      command_action("refresh", "Recognize text again locally", command::AnalyzeText{photo_id, ocr_language(analysis)})
          .with_description("Replace only the shared OCR component after a bounded local recognition job"));
  r.add_child(std::move(ocr));

  actions::Resource seen(r.id() + "/vision", "photos.analysis.vision", "Visual analysis");
  seen.add_child(
      text_resource(seen.id() + "/description", "photos.analysis.description", "Description", analysis.description));
  seen.add_child(label_list_resource(seen.id() + "/objects", "photos.analysis.objects", "object", analysis.objects));
  seen.add_child(label_list_resource(seen.id() + "/pets", "photos.analysis.pets", "pet", analysis.pets));
  seen.add_child(label_list_resource(seen.id() + "/people", "photos.analysis.people", "person", analysis.people));
  // people is not part of this test, so people labels alone do not make a provenance child appear.
  if (analysis.vision_provenance || !analysis.description.empty() || !analysis.objects.empty() ||
      !analysis.pets.empty()) {
    seen.add_child(provenance_resource(seen.id() + "/provenance", "Visual analysis",
                                       analysis.vision_provenance.value_or(analysis.provenance)));
  }
  seen.add_action(vision.applied_to(
      command_action("refresh", "Analyze image again locally", command::AnalyzeImage{photo_id}),
      "Replace only the shared description and recognized-object components after a signed local analysis job"));
  r.add_child(std::move(seen));

  // Sends a SetImageAnalysis with no analysis. document_action's default keeps it reversible, and
  // destructive() marks it as destructive.
  r.add_action(document_action("remove", "Remove all shared analysis", SetImageAnalysis{photo_id, std::nullopt})
                   .destructive()
                   .with_description("Remove recognized text, description, object and pet labels, and their "
                                     "provenance without changing the photograph"));
  return r;
}

}  // namespace quern::photos
