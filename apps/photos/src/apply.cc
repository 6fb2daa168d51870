/*
 * Carries out one PhotosAction in two stages. An overloaded `decide`, picked by `std::visit`,
 * reads the library from the document, checks the operation's rules and returns an Outcome or a
 * Rejection, without writing anything. `perform` then writes that Outcome in a fixed order: edits,
 * then library, then viewer selection. Rejections stay a separate type until `apply_photos_action`
 * logs them and turns them into plain errors. `is_rejection` recognises those errors by matching
 * their message against `kRejections`.
 */
#include "apps/photos/src/apply.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "apps/photos/src/capture_time.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/rules.h"
#include "runtime/util/log.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

namespace {

using std::optional;
using std::string;
using std::string_view;
using std::vector;

constexpr string_view kLogTarget = "quern_photos";

// Every rejection text a `decide` can return. `is_rejection` matches messages against this list,
// so a new rejection constant that is not added here would be reported as an engine error.
constexpr string_view kRejections[] = {
    kInvalidEdits,
    kInvalidImport,
    kImportWithoutEntry,
    kInvalidReindexedTime,
    kInvalidReindexedMetadata,
    kInvalidPhotoId,
    kPhotoMissing,
    kInvalidFavoriteBatch,
    kSelectedPhotoMissing,
    kInvalidCaptureTime,
    kInvalidMetadata,
    kInvalidMetadataBatch,
    kInvalidBatchCaptureTime,
    kInvalidBatchMetadata,
    kInvalidPersonMembership,
    kPersonMembershipPhotoMissing,
    kPersonMembershipOverLimit,
    kInvalidPersonLabels,
    kRenameOverLimit,
    kInvalidPersonLabel,
    kPersonMissing,
    kInvalidAnalysis,
    kAnalysisContentMismatch,
    kInvalidAnalyzerAnalysis,
    kComponentContentMismatch,
    kInvalidMergedAnalysis,
    kInvalidLocation,
    kNoLocation,
    kAlbumNeedsIdAndName,
    kAlbumNeedsName,
    kInvalidAlbumId,
    kAlbumExists,
    kAlbumMissing,
    kInvalidAlbumMembership,
    kUnknownOrRepeatedAlbumPhoto,
};

// A rejection travels as its own error type until `apply_photos_action` turns it into the
// Error the caller sees, so that an engine error is never mistaken for one.
struct Rejection {
  // Each `reject` call in this file passes one of the `inline constexpr` constants, so the view
  // points at static storage and stays valid after the operation returns.
  string_view message;
};
template <typename T>
using Checked = std::expected<T, Rejection>;
// Builds the error value so that a `decide` can write `return reject(k...)` straight into any
// `Checked<T>`.
std::unexpected<Rejection> reject(string_view message) { return std::unexpected(Rejection{message}); }

// What an operation decided: the library to store (if it changed) and the viewer change.
struct Outcome {
  // Set only when the operation changed the library; `perform` stores it with `store_library`.
  optional<PhotoLibrary> library;
  // Only SetEdits fills this; every other operation leaves the edits alone unless the selection
  // changes.
  optional<Edits> edits;
  bool select = false;  // open `selected` (or empty the viewer without it)
  // ImportPhoto and SelectPhoto set `select` together with this. RemovePhoto sets `select` without
  // it, which makes `select_photo` empty the viewer.
  optional<LibraryPhoto> selected;
};

// A library that is absent or fails to load reads as empty. Every operation on a fresh document
// therefore sees no photos, and a write stores a new library.
PhotoLibrary read_library(const crdt::Document& document) { return load_library(document).value_or(PhotoLibrary{}); }

// A linear search returning a pointer into `library.photos`. Any push_back or erase on that vector
// invalidates the pointer, which is why ImportPhoto searches again after appending.
LibraryPhoto* find_photo(PhotoLibrary& library, string_view id) {
  for (LibraryPhoto& p : library.photos)
    if (p.id == id) return &p;
  return nullptr;
}
Album* find_album(PhotoLibrary& library, string_view id) {
  for (Album& a : library.albums)
    if (a.id == id) return &a;
  return nullptr;
}

// Exact byte comparison. Labels are trimmed by callers before they reach here, never by this
// function.
bool contains(const vector<string>& labels, string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}
// Removes every copy of the label, not just the first.
void remove_label(vector<string>& labels, string_view label) { std::erase(labels, label); }

// Holds views into `ids` and returns false at the first repeat. An empty list counts as distinct.
bool distinct(const vector<string>& ids) {
  std::unordered_set<string_view> seen;
  for (const string& id : ids)
    if (!seen.insert(id).second) return false;
  return true;
}
// True for an empty list.
bool all_valid_photo_ids(const vector<string>& ids) {
  return std::all_of(ids.begin(), ids.end(), [](const string& id) { return is_valid_photo_id(id); });
}
// True when every id names a stored photograph; an empty list passes.
bool all_in(PhotoLibrary& library, const vector<string>& ids) {
  std::unordered_set<string_view> present;
  for (const LibraryPhoto& p : library.photos) present.insert(p.id);
  return std::all_of(ids.begin(), ids.end(), [&](const string& id) { return present.contains(id); });
}

// A photograph named by an operation that checks its id with the id rule.
Checked<LibraryPhoto*> named_photo(PhotoLibrary& library, string_view id, string_view invalid) {
  // The id rule is checked first, so a malformed id gets the caller's message and never
  // `kPhotoMissing`.
  if (!is_valid_photo_id(id)) return reject(invalid);
  LibraryPhoto* photo = find_photo(library, id);
  if (photo == nullptr) return reject(kPhotoMissing);
  return photo;
}

// The crop is a rectangle in the unit square. For example, x = 0.5 with w = 0.5 passes because the
// edge reaches exactly 1, while w = 0.6 fails. A zero width fails, and any NaN or infinity fails.
bool is_valid_crop(const Rect01& c) {
  return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.w) && std::isfinite(c.h) && c.x >= 0 && c.y >= 0 &&
         c.w > 0 && c.h > 0 && c.x + c.w <= 1 && c.y + c.h <= 1;
}

// A GNU statement expression. It evaluates `expr` once; on error it returns that Rejection from
// the enclosing `decide`, and otherwise yields the moved value. It only works inside functions
// returning a `Checked`, and is undefined again after the last `decide`.
#define QUERN_CHECK(expr)                                            \
  __extension__({                                                    \
    auto quern_check_ = (expr);                                      \
    if (!quern_check_) return std::unexpected(quern_check_.error()); \
    std::move(*quern_check_);                                        \
  })

// ---- Each operation: checks, then the records it changes. Reads only.

Checked<Outcome> decide(const SetEdits& a, const crdt::Document&) {
  // Needs no document: only the new edits are stored, and the library is not written.
  if (!is_valid_crop(a.crop) || a.rotate_quarters >= 4) return reject(kInvalidEdits);
  Outcome out;
  out.edits = Edits{a.crop, a.rotate_quarters};
  return out;
}

Checked<Outcome> decide(const ImportPhoto& a, const crdt::Document& document) {
  const LibraryPhoto& p = a.photo;
  // The id must equal the one derived from the picture, so one picture always maps to one library
  // id.
  const bool valid = p.id == photo_id_for_image(p.image) && is_valid_photo_id(p.id) && is_valid_import_image(p.image) &&
                     has_valid_metadata(p) && (!p.analysis || is_valid_analysis(*p.analysis)) &&
                     (!p.location || is_valid_location(*p.location));
  if (!valid) return reject(kInvalidImport);
  PhotoLibrary library = read_library(document);
  // Importing a photograph already in the library keeps the stored entry unchanged. The viewer
  // then opens that stored entry, not the incoming one.
  if (find_photo(library, p.id) == nullptr) library.photos.push_back(p);
  const LibraryPhoto* stored = find_photo(library, p.id);
  if (stored == nullptr) return reject(kImportWithoutEntry);
  Outcome out;
  out.select = true;
  out.selected = *stored;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const RefreshImportedMetadata& a, const crdt::Document& document) {
  optional<string> captured;
  if (a.captured_at) {
    captured = canonical_capture_time(*a.captured_at);
    if (!captured) return reject(kInvalidReindexedTime);
  }
  // Passing no folder and empty people and tags makes this check only the capture time.
  const bool valid = is_valid_photo_id(a.photo_id) && is_valid_metadata(std::nullopt, captured, {}, {}) &&
                     (!a.location || (is_valid_location(*a.location) && a.location->provenance.source == "exif"));
  if (!valid) return reject(kInvalidReindexedMetadata);
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (photo == nullptr) return reject(kPhotoMissing);
  // A capture time already recorded is never overwritten by a refresh.
  if (captured && !photo->captured_at) photo->captured_at = captured;
  // A location from another source is kept. An existing exif location is replaced by the refreshed
  // one, or removed when the refresh carries none.
  if (!photo->location || photo->location->provenance.source == "exif") photo->location = a.location;
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SelectPhoto& a, const crdt::Document& document) {
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = QUERN_CHECK(named_photo(library, a.photo_id, kInvalidPhotoId));
  Outcome out;
  out.select = true;
  // Opening a photograph does not write the library here, but `select_photo` may append an entry
  // for its picture.
  out.selected = *photo;
  return out;
}

Checked<Outcome> decide(const RemovePhoto& a, const crdt::Document& document) {
  PhotoLibrary library = read_library(document);
  (void)QUERN_CHECK(named_photo(library, a.photo_id, kInvalidPhotoId));
  // The photograph is also taken out of every album, so no album lists a missing id.
  std::erase_if(library.photos, [&](const LibraryPhoto& p) { return p.id == a.photo_id; });
  for (Album& album : library.albums) std::erase(album.photo_ids, a.photo_id);
  Outcome out;
  out.library = std::move(library);
  // The viewer is emptied only when the open picture maps to the removed id; otherwise it is left
  // as it is.
  if (auto open = load_open_image(document); open && photo_id_for_image(*open) == a.photo_id) out.select = true;
  return out;
}

Checked<Outcome> decide(const SetFavorite& a, const crdt::Document& document) {
  PhotoLibrary library = read_library(document);
  QUERN_CHECK(named_photo(library, a.photo_id, kInvalidPhotoId))->favorite = a.favorite;
  Outcome out;
  out.library = std::move(library);
  return out;
}

// 1 to kMaxBatch valid, distinct photo ids.
bool is_valid_batch(const vector<string>& ids) {
  return !ids.empty() && ids.size() <= kMaxBatch && all_valid_photo_ids(ids) && distinct(ids);
}

// The whole batch is checked for ids and presence before any flag changes. Photographs outside the
// batch keep their favorite flag.
Checked<Outcome> decide(const SetFavorites& a, const crdt::Document& document) {
  if (!is_valid_batch(a.photo_ids)) return reject(kInvalidFavoriteBatch);
  PhotoLibrary library = read_library(document);
  if (!all_in(library, a.photo_ids)) return reject(kSelectedPhotoMissing);
  const std::unordered_set<string_view> chosen(a.photo_ids.begin(), a.photo_ids.end());
  for (LibraryPhoto& p : library.photos)
    if (chosen.contains(p.id)) p.favorite = a.favorite;
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SetMetadata& a, const crdt::Document& document) {
  optional<string> captured;
  if (a.captured_at) {
    captured = canonical_capture_time(*a.captured_at);
    // A bad capture time is reported before any other metadata problem, with its own message.
    if (!captured) return reject(kInvalidCaptureTime);
  }
  if (!is_valid_photo_id(a.photo_id) || !is_valid_metadata(a.folder, captured, a.people, a.tags))
    return reject(kInvalidMetadata);
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (photo == nullptr) return reject(kPhotoMissing);
  // Folder, people, tags and capture time are replaced wholesale, so an absent `captured_at`
  // clears the stored time.
  photo->folder = a.folder;
  photo->people = a.people;
  photo->tags = a.tags;
  photo->captured_at = captured;
  Outcome out;
  out.library = std::move(library);
  return out;
}

// Keep returns the current value, Clear returns empty, and Set returns the new value. A kind
// outside the enum falls back to keeping the current value.
template <typename T>
optional<T> updated(const optional<T>& current, const FieldUpdate<T>& update) {
  switch (update.kind) {
    case FieldUpdate<T>::Kind::Keep: return current;
    case FieldUpdate<T>::Kind::Clear: return std::nullopt;
    case FieldUpdate<T>::Kind::Set: return update.value;
  }
  return current;
}

vector<string> updated(const vector<string>& current, const LabelUpdate& update) {
  switch (update.kind) {
    case LabelUpdate::Kind::Keep: return current;
    case LabelUpdate::Kind::Clear: return {};
    case LabelUpdate::Kind::Set: return update.labels;
    // Appends the missing labels in update order after the existing ones, checking against the
    // growing result. For example, [a, b] with Add [b, c, c] gives [a, b, c].
    case LabelUpdate::Kind::Add: {
      vector<string> out = current;
      for (const string& label : update.labels)
        if (!contains(out, label)) out.push_back(label);
      return out;
    }
    // Keeps the current order and drops every label named in the update. Labels in the update that
    // the photograph lacks are ignored.
    case LabelUpdate::Kind::Remove: {
      vector<string> out;
      for (const string& label : current)
        if (!contains(update.labels, label)) out.push_back(label);
      return out;
    }
  }
  return current;
}

Checked<Outcome> decide(const SetMetadataBatch& a, const crdt::Document& document) {
  if (!is_valid_batch(a.photo_ids)) return reject(kInvalidMetadataBatch);
  PhotoLibrary library = read_library(document);
  if (!all_in(library, a.photo_ids)) return reject(kSelectedPhotoMissing);
  // The capture time is made canonical once, before the loop, so every photograph in the batch
  // gets the same stored value.
  FieldUpdate<string> captured_at = a.captured_at;
  if (captured_at.kind == FieldUpdate<string>::Kind::Set) {
    auto canonical = canonical_capture_time(captured_at.value);
    if (!canonical) return reject(kInvalidBatchCaptureTime);
    captured_at.value = std::move(*canonical);
  }
  const std::unordered_set<string_view> chosen(a.photo_ids.begin(), a.photo_ids.end());
  vector<LibraryPhoto> changed;
  // First pass: computes each chosen photograph's new record and validates it. One invalid result
  // rejects the whole batch before the library copy is changed.
  for (const LibraryPhoto& p : library.photos) {
    if (!chosen.contains(p.id)) continue;
    LibraryPhoto next = p;
    next.folder = updated(p.folder, a.folder);
    next.people = updated(p.people, a.people);
    next.tags = updated(p.tags, a.tags);
    next.captured_at = updated(p.captured_at, captured_at);
    next.location = updated(p.location, a.location);
    if (!has_valid_metadata(next) || (next.location && !is_valid_location(*next.location)))
      return reject(kInvalidBatchMetadata);
    changed.push_back(std::move(next));
  }
  // Second pass: both loops walk `library.photos` in the same order with the same filter, so the
  // n-th chosen photograph receives the n-th entry of `changed`.
  auto next = changed.begin();
  for (LibraryPhoto& p : library.photos)
    if (chosen.contains(p.id)) p = std::move(*next++);
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SetPersonMembership& a, const crdt::Document& document) {
  // An empty list is allowed here, unlike `is_valid_batch`; it removes the person from every
  // photograph.
  if (!is_valid_person_label(a.person) || a.photo_ids.size() > kMaxBatch || !all_valid_photo_ids(a.photo_ids) ||
      !distinct(a.photo_ids))
    return reject(kInvalidPersonMembership);
  PhotoLibrary library = read_library(document);
  if (!all_in(library, a.photo_ids)) return reject(kPersonMembershipPhotoMissing);
  const string person(unicode::trim(a.person));
  const std::unordered_set<string_view> listed(a.photo_ids.begin(), a.photo_ids.end());
  // The listed photographs end up carrying the trimmed label, and all others lose it. For example,
  // with p1 listed: p1 without the label gains it, p2 that carries it loses it, and p3 without it
  // is skipped.
  PhotoLibrary next = library;
  for (LibraryPhoto& p : next.photos) {
    const bool has = contains(p.people, person);
    if (listed.contains(p.id) && !has) {
      p.people.push_back(person);
    } else if (!listed.contains(p.id) && has) {
      remove_label(p.people, person);
    } else {
      continue;
    }
    // Only photographs that change are checked: one whose metadata a peer left out of bounds
    // must not block every membership change in the library.
    if (!has_valid_metadata(p)) return reject(kPersonMembershipOverLimit);
  }
  Outcome out;
  out.library = std::move(next);
  return out;
}

// True when at least one photograph lists the label exactly.
bool carries(const PhotoLibrary& library, string_view person) {
  return std::any_of(library.photos.begin(), library.photos.end(),
                     [&](const LibraryPhoto& p) { return contains(p.people, person); });
}

Checked<Outcome> decide(const RenamePerson& a, const crdt::Document& document) {
  if (!is_valid_person_label(a.from) || !is_valid_person_label(a.to)) return reject(kInvalidPersonLabels);
  // Both labels are trimmed before comparing, so " Ana " and "Ana" count as the same person.
  const string from(unicode::trim(a.from)), to(unicode::trim(a.to));
  PhotoLibrary library = read_library(document);
  if (!carries(library, from)) return reject(kPersonMissing);
  Outcome out;
  // A rename to the same label succeeds with an empty Outcome, so nothing is written.
  if (from == to) return out;
  for (LibraryPhoto& p : library.photos) {
    if (!contains(p.people, from)) continue;
    remove_label(p.people, from);
    // When a photograph already carries `to`, the two labels merge without a duplicate.
    if (!contains(p.people, to)) p.people.push_back(to);
    if (!has_valid_metadata(p)) return reject(kRenameOverLimit);
  }
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const RemovePerson& a, const crdt::Document& document) {
  if (!is_valid_person_label(a.person)) return reject(kInvalidPersonLabel);
  const string person(unicode::trim(a.person));
  PhotoLibrary library = read_library(document);
  if (!carries(library, person)) return reject(kPersonMissing);
  // Erases the label from every photograph; `carries` has already ensured at least one had it.
  for (LibraryPhoto& p : library.photos) remove_label(p.people, person);
  Outcome out;
  out.library = std::move(library);
  return out;
}

// The top-level provenance must always name the photograph's content; the OCR and vision
// provenances are checked only when present.
bool every_provenance_names_content(const ImageAnalysis& analysis, const LibraryPhoto& photo) {
  return names_content(analysis.provenance, photo) &&
         (!analysis.ocr_provenance || names_content(*analysis.ocr_provenance, photo)) &&
         (!analysis.vision_provenance || names_content(*analysis.vision_provenance, photo));
}

Checked<Outcome> decide(const SetImageAnalysis& a, const crdt::Document& document) {
  if (!is_valid_photo_id(a.photo_id) || (a.analysis && !is_valid_analysis(*a.analysis)))
    return reject(kInvalidAnalysis);
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (photo == nullptr) return reject(kPhotoMissing);
  // A missing analysis skips every content check and clears the stored analysis.
  if (a.analysis) {
    // Local analyzers must also match the content exactly (`names_exact_content`), on top of
    // `names_content`.
    const bool local = a.analysis->provenance.source.starts_with("local-");
    if (!every_provenance_names_content(*a.analysis, *photo) || (local && !names_exact_content(*a.analysis, *photo)))
      return reject(kAnalysisContentMismatch);
  }
  photo->analysis = a.analysis;
  Outcome out;
  out.library = std::move(library);
  return out;
}

// The two parts an analysis is made of, each with the provenance that produced it.
struct OcrPart {
  string text;
  AnalysisProvenance provenance;
};
struct VisionPart {
  string description;
  vector<string> objects, pets;
  AnalysisProvenance provenance;
};

// The existing analysis split into its parts. A part is there when it holds something or its
// own provenance was recorded.
void split(const ImageAnalysis& a, optional<OcrPart>& ocr, optional<VisionPart>& vision) {
  // A part without its own provenance takes the analysis-wide one.
  if (!a.ocr_text.empty() || a.ocr_provenance) ocr = OcrPart{a.ocr_text, a.ocr_provenance.value_or(a.provenance)};
  if (!a.description.empty() || !a.objects.empty() || !a.pets.empty() || a.vision_provenance)
    vision = VisionPart{a.description, a.objects, a.pets, a.vision_provenance.value_or(a.provenance)};
}

Checked<Outcome> decide(const MergeImageAnalysis& a, const crdt::Document& document) {
  const string& source = a.analysis.provenance.source;
  // Only the three local analyzers may merge; every other source is rejected here.
  const bool analyzer = source == "local-ocr" || source == "local-vision" || source == "local-description";
  if (!is_valid_photo_id(a.photo_id) || !is_valid_analysis(a.analysis) || !analyzer)
    return reject(kInvalidAnalyzerAnalysis);
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (photo == nullptr) return reject(kPhotoMissing);
  if (!names_exact_content(a.analysis, *photo)) return reject(kComponentContentMismatch);

  optional<OcrPart> ocr;
  optional<VisionPart> vision;
  vector<string> people;
  if (photo->analysis) {
    split(*photo->analysis, ocr, vision);
    people = photo->analysis->people;
  }
  // A kept part whose provenance no longer names this photograph's content is dropped rather than
  // merged.
  if (ocr && !names_content(ocr->provenance, *photo)) ocr.reset();
  if (vision && !names_content(vision->provenance, *photo)) vision.reset();
  const ImageAnalysis& n = a.analysis;
  // An OCR result replaces only the text part and leaves the existing people alone. The other two
  // sources replace the visual part and the people list.
  if (source == "local-ocr") {
    ocr = OcrPart{n.ocr_text, n.ocr_provenance.value_or(n.provenance)};
  } else {
    vision = VisionPart{n.description, n.objects, n.pets, n.vision_provenance.value_or(n.provenance)};
    people = n.people;
  }
  ImageAnalysis merged;
  merged.people = std::move(people);
  if (ocr) {
    merged.ocr_text = ocr->text;
    merged.ocr_provenance = ocr->provenance;
  }
  if (vision) {
    merged.description = vision->description;
    merged.objects = vision->objects;
    merged.pets = vision->pets;
    merged.vision_provenance = vision->provenance;
  }
  // After an OCR merge where a vision part survives, the analysis-wide provenance is the vision
  // part's.
  merged.provenance = vision ? vision->provenance : ocr->provenance;  // one of them was just set
  // The combined result is checked again, because two parts that are each within bounds can exceed
  // a bound together.
  if (!is_valid_analysis(merged)) return reject(kInvalidMergedAnalysis);
  photo->analysis = std::move(merged);
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SetPhotoLocation& a, const crdt::Document& document) {
  if (!is_valid_photo_id(a.photo_id) || !is_valid_location(a.location)) return reject(kInvalidLocation);
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = find_photo(library, a.photo_id);
  if (photo == nullptr) return reject(kPhotoMissing);
  photo->location = a.location;
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const ClearPhotoLocation& a, const crdt::Document& document) {
  PhotoLibrary library = read_library(document);
  LibraryPhoto* photo = QUERN_CHECK(named_photo(library, a.photo_id, kInvalidPhotoId));
  // Clearing an absent location is a rejection, not a no-op.
  if (!photo->location) return reject(kNoLocation);
  photo->location.reset();
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const CreateAlbum& a, const crdt::Document& document) {
  if (!is_valid_album_id(a.id) || !is_valid_name(a.name)) return reject(kAlbumNeedsIdAndName);
  PhotoLibrary library = read_library(document);
  if (find_album(library, a.id) != nullptr) return reject(kAlbumExists);
  // The name is stored trimmed, and the new album starts with no photographs.
  library.albums.push_back({a.id, string(unicode::trim(a.name)), {}});
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const RenameAlbum& a, const crdt::Document& document) {
  if (!is_valid_album_id(a.id) || !is_valid_name(a.name)) return reject(kAlbumNeedsName);
  PhotoLibrary library = read_library(document);
  Album* album = find_album(library, a.id);
  if (album == nullptr) return reject(kAlbumMissing);
  album->name = a.name;
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const RemoveAlbum& a, const crdt::Document& document) {
  if (!is_valid_album_id(a.id)) return reject(kInvalidAlbumId);
  PhotoLibrary library = read_library(document);
  if (find_album(library, a.id) == nullptr) return reject(kAlbumMissing);
  std::erase_if(library.albums, [&](const Album& album) { return album.id == a.id; });
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SetAlbumMembership& a, const crdt::Document& document) {
  // Photograph ids are not checked by the id rule here; they must instead be distinct and present
  // in the library. The given order is stored as is, and an empty list empties the album.
  if (!is_valid_album_id(a.album_id) || a.photo_ids.size() > kMaxAlbumPhotos) return reject(kInvalidAlbumMembership);
  PhotoLibrary library = read_library(document);
  if (!distinct(a.photo_ids) || !all_in(library, a.photo_ids)) return reject(kUnknownOrRepeatedAlbumPhoto);
  Album* album = find_album(library, a.album_id);
  if (album == nullptr) return reject(kAlbumMissing);
  album->photo_ids = a.photo_ids;
  Outcome out;
  out.library = std::move(library);
  return out;
}

Checked<Outcome> decide(const SaveAlbum& a, const crdt::Document& document) {
  if (!is_valid_album_id(a.id) || !is_valid_name(a.name) || a.photo_ids.size() > kMaxAlbumPhotos)
    return reject(kAlbumNeedsIdAndName);
  PhotoLibrary library = read_library(document);
  if (!distinct(a.photo_ids) || !all_in(library, a.photo_ids)) return reject(kUnknownOrRepeatedAlbumPhoto);
  Album* album = find_album(library, a.id);
  const string name(unicode::trim(a.name));
  // `create` decides between adding a new album, which must not exist yet, and replacing an
  // existing album's name and photographs.
  if (a.create) {
    if (album != nullptr) return reject(kAlbumExists);
    library.albums.push_back({a.id, name, a.photo_ids});
  } else {
    if (album == nullptr) return reject(kAlbumMissing);
    album->name = name;
    album->photo_ids = a.photo_ids;
  }
  Outcome out;
  out.library = std::move(library);
  return out;
}

#undef QUERN_CHECK

// Writes edits, then the library, then the selection. Selection comes last because `select_photo`
// resets the edits and reads the just-stored library. The first failing write returns, and earlier
// writes stay in the transaction.
Result<void> perform(crdt::Document& document, const Outcome& outcome) {
  if (outcome.edits) QUERN_TRY(store_edits(document, *outcome.edits));
  if (outcome.library) QUERN_TRY(store_library(document, *outcome.library));
  if (outcome.select) QUERN_TRY(select_photo(document, outcome.selected));
  return {};
}

}  // namespace

// Writes the open image first, or clears it, then resets the edits to the identity.
Result<void> select_photo(crdt::Document& document, const optional<LibraryPhoto>& photo) {
  if (photo)
    QUERN_TRY(store_open_image(document, photo->image));
  else
    QUERN_TRY(clear_open_image(document));
  QUERN_TRY(store_edits(document, Edits{}));
  if (!photo) return {};
  // Reads the library after the earlier writes, so a library just stored by `perform` is what gets
  // checked.
  PhotoLibrary library = read_library(document);
  LibraryPhoto made = photo_for_image(photo->image);
  // An entry with the picture's id is left untouched, so the photograph's metadata is never
  // replaced here.
  if (find_photo(library, made.id) != nullptr) return {};
  library.photos.push_back(std::move(made));
  return store_library(document, library);
}

Result<void> apply_photos_action(const PhotosAction& action, crdt::Document& document) {
  // Picks the `decide` overload for the action's alternative.
  auto decided = std::visit([&](const auto& a) { return decide(a, document); }, action);
  if (!decided) {
    log::debug(kLogTarget, "refused an operation",
               {{"operation", variant_name(action)}, {"reason", decided.error().message}});
    // A rejection is logged at debug level and returned as a plain error carrying exactly its
    // text, with no context added.
    return fail(string(decided.error().message));
  }
  auto performed = perform(document, *decided);
  if (!performed)
    return std::unexpected(std::move(performed).error().with_context("apply " + string(variant_name(action))));
  return {};
}

bool is_rejection(const Error& error) {
  // A rejection has a single-entry chain and a message that is exactly one of `kRejections`; any
  // added context makes this false.
  return error.chain().size() == 1 &&
         std::find(std::begin(kRejections), std::end(kRejections), error.message()) != std::end(kRejections);
}

}  // namespace quern::photos
