/*
 * Builds the action directory of a photos document: a resource for the open picture when there is
 * one, then the library tree with root actions, the analysis queue, favorites, albums, places,
 * people, timeline, listed photographs and catalogue entries. Lambdas turn each action's
 * ActionArgs into a PhotosCommand or PhotosAction, and they capture by copy whatever ids or labels
 * they need. All counts come from one pass over the photographs before any child is built.
 * register_action_type links PhotosAction to JSON decoding and to applying an action to a
 * document.
 */
#include "apps/photos/src/directory.h"

#include <array>
#include <utility>

#include "apps/photos/src/action_json.h"
#include "apps/photos/src/action_specs.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "apps/photos/src/localisation.h"
#include "apps/photos/src/photo_resource.h"
#include "apps/photos/src/picture_resource.h"
#include "apps/photos/src/places.h"
#include "apps/photos/src/timeline.h"

namespace quern::photos {

namespace {

using actions::ActionArgs;
using actions::ActionParam;
using actions::ParamType;
using actions::Resource;

constexpr std::string_view kImportSummary = "path (omit to use the system file picker or suggested save path)";
constexpr std::string_view kFolderSummary = "A local folder and EXIF-location choice";
constexpr std::string_view kFolderDescription =
    "Recursively index a selected folder with bounded real-file reads; paths never enter collaboration and EXIF GPS "
    "is never uploaded";
constexpr std::string_view kRetainDescription = "retain GPS read from imported files; defaults to true";
constexpr std::string_view kPhotoIds = "JSON array of stable photo ids";
constexpr std::string_view kSelectedPhotoIds = "non-empty JSON array of stable photograph resource ids";
// Names the same four modes that mode_param offers as choices and that label_update compares
// against.
constexpr std::string_view kLabelModeDescription = "set, add, remove, or clear";

// Converts the views to owned strings because ActionParam's factories take std::string.
ActionParam text_param(std::string_view name, bool required, std::string_view description) {
  return ActionParam::text(std::string(name), required, std::string(description));
}
ActionParam typed_param(std::string_view name, ParamType type, bool required, std::string_view description) {
  return ActionParam::of_type(std::string(name), type, required, std::string(description));
}
// Declares an optional mode parameter limited to the four label modes; when it is absent,
// label_update treats the mode as "set".
ActionParam mode_param(std::string_view name) {
  return text_param(name, false, kLabelModeDescription).with_choices({"set", "add", "remove", "clear"});
}

// ---- "set-metadata-batch"
FieldUpdate<std::string> field_update(const ActionArgs& args, std::string_view apply, std::string_view value) {
  // A missing or false apply flag keeps the field whatever value is given. With the flag on, a
  // value that nonempty_argument rejects clears the field instead of setting it, so apply_folder
  // true with no folder clears the folder.
  if (!args.boolean(apply).value_or(false)) return FieldUpdate<std::string>::keep();
  auto text = nonempty_argument(args, value);
  return text ? FieldUpdate<std::string>::set(std::move(*text)) : FieldUpdate<std::string>::clear();
}

// Example: apply_tags true, tags "a,b" and tags_mode "remove" gives Remove with the labels from
// comma_separated, while apply_tags false gives Keep whatever the other arguments say.
LabelUpdate label_update(const ActionArgs& args, std::string_view apply, std::string_view labels,
                         std::string_view mode_name) {
  using Kind = LabelUpdate::Kind;
  if (!args.boolean(apply).value_or(false)) return {Kind::Keep, {}};
  // A missing labels argument is read as an empty text, so the add and remove modes can receive an
  // empty list.
  std::vector<std::string> given = comma_separated(args.text(labels).value_or(""));
  const std::string mode = args.text(mode_name).value_or("set");  // compared exactly, untrimmed
  // Any mode other than clear, add or remove, a misspelt one included, falls through to the set
  // branch below.
  if (mode == "clear") return {Kind::Clear, {}};
  if (mode == "add") return {Kind::Add, std::move(given)};
  if (mode == "remove") return {Kind::Remove, std::move(given)};
  // Set with no labels becomes Clear: apply_people true with people "" and mode "set" removes
  // every person.
  if (given.empty()) return {Kind::Clear, {}};
  return {Kind::Set, std::move(given)};
}

// Both coordinates are required. With apply_location true and either one missing, the location is
// cleared rather than half-set. A location set here carries the provenance "user"/"shared" and an
// optional place from nonempty_argument; no range is checked at this point.
FieldUpdate<PhotoLocation> location_update(const ActionArgs& args) {
  if (!args.boolean("apply_location").value_or(false)) return FieldUpdate<PhotoLocation>::keep();
  const auto latitude = args.number("latitude"), longitude = args.number("longitude");
  if (!latitude || !longitude) return FieldUpdate<PhotoLocation>::clear();
  return FieldUpdate<PhotoLocation>::set(
      PhotoLocation{*latitude, *longitude, nonempty_argument(args, "place"), LocationProvenance{"user", "shared"}});
}

// Brace initialisation is positional, so the order of these arguments has to follow
// SetMetadataBatch's members: ids, folder, people, tags, capture time, location.
SetMetadataBatch metadata_batch(const ActionArgs& args) {
  return SetMetadataBatch{photo_ids_argument(args),
                          field_update(args, "apply_folder", "folder"),
                          label_update(args, "apply_people", "people", "people_mode"),
                          label_update(args, "apply_tags", "tags", "tags_mode"),
                          field_update(args, "apply_captured_at", "captured_at"),
                          location_update(args)};
}

// ---- The root's actions
void add_root_actions(Resource& root) {
  // Each root action's lambda runs on the given arguments and only builds the command or document
  // action; the with_* calls describe parameters and text for callers.
  root.add_action(command_action("open", "View photo library", command::ViewLibrary{})
                      .with_description("Browse and manage photographs in Photos"));
  root.add_action(file_action("import", "Import photograph", kFileSerializationFailure,
                              [](const ActionArgs& args) -> PhotosCommand {
                                // A missing or empty path gives Open no path at all rather than an
                                // empty one.
                                return command::Open{nonempty_argument(args, "path")};
                              })
                      .with_input_summary(std::string(kImportSummary))
                      .with_param(text_param("path", false, "Direct filesystem path")));
  root.add_action(
      file_action("import-directory", "Import photo folder", kDirectorySerializationFailure,
                  [](const ActionArgs& args) -> PhotosCommand {
                    // When retain_exif_location is not given, the command keeps EXIF GPS, matching
                    // kRetainDescription.
                    return command::ImportDirectory{nonempty_argument(args, "path"),
                                                    args.boolean("retain_exif_location").value_or(true)};
                  })
          .with_input_summary(std::string(kFolderSummary))
          .with_params({text_param("path", false, "authorised local folder path; omit to use the system folder picker"),
                        typed_param("retain_exif_location", ParamType::Boolean, false, kRetainDescription)})
          .with_description(std::string(kFolderDescription)));
  root.add_action(file_action("reindex-directory", "Reindex photo folder", kDirectorySerializationFailure,
                              [](const ActionArgs& args) -> PhotosCommand {
                                // The path is required here and is passed through trimmed_argument
                                // rather than nonempty_argument.
                                return command::ReindexDirectory{trimmed_argument(args, "path")};
                              })
                      .with_input_summary(std::string(kFolderSummary))
                      .with_params({text_param("path", true, "explicit authorised local folder path"),
                                    typed_param("retain_exif_location", ParamType::Boolean, false, kRetainDescription)})
                      .with_description(std::string(kFolderDescription)));
  root.add_action(document_action("create-album", "Create album",
                                  [](const ActionArgs& args) -> PhotosAction {
                                    // The trailing true is the only difference from an album's own
                                    // "save" action, which builds the same SaveAlbum with false;
                                    // the id and name are trimmed.
                                    return SaveAlbum{trimmed_argument(args, "id"), trimmed_argument(args, "name"),
                                                     photo_ids_argument(args), true};
                                  })
                      .with_input_summary("Stable album id and visible name")
                      .with_params({text_param("id", true, "stable album id, for example photos.album:holiday"),
                                    text_param("name", true, "visible album name"),
                                    photo_ids_param(false, 0, std::string(kPhotoIds))})
                      .with_description("Create an album and its initial photograph membership atomically"));
  root.add_action(
      document_action("set-favorites", "Set favorites",
                      [](const ActionArgs& args) -> PhotosAction {
                        // favorite is declared required, and value_or(false) makes an absent value
                        // unmark the photographs rather than fail.
                        return SetFavorites{photo_ids_argument(args), args.boolean("favorite").value_or(false)};
                      })
          .with_input_summary("Photograph ids and desired favorite state")
          .with_params({photo_ids_param(true, 1, std::string(kSelectedPhotoIds)),
                        typed_param("favorite", ParamType::Boolean, true, "whether to mark favorite")})
          .with_description("Set the favorite marker for a bounded batch of selected photographs"));
  root.add_action(
      document_action("set-metadata-batch", "Edit selected photo details",
                      [](const ActionArgs& args) -> PhotosAction { return metadata_batch(args); })
          .with_input_summary("Photograph ids and explicit metadata dimensions to replace")
          .with_params({photo_ids_param(true, 1, std::string(kSelectedPhotoIds)),
                        typed_param("apply_folder", ParamType::Boolean, true, "replace folder values"),
                        text_param("folder", false, "new folder; omit to clear"),
                        typed_param("apply_people", ParamType::Boolean, true, "apply people operation"),
                        text_param("people", false, "comma-separated people labels"), mode_param("people_mode"),
                        typed_param("apply_tags", ParamType::Boolean, true, "apply tag operation"),
                        text_param("tags", false, "comma-separated tag labels"), mode_param("tags_mode"),
                        typed_param("apply_captured_at", ParamType::Boolean, true, "replace capture date/time"),
                        text_param("captured_at", false, "new capture date/time; omit to clear"),
                        typed_param("apply_location", ParamType::Boolean, true, "replace or clear shared location"),
                        typed_param("latitude", ParamType::Number, false, "latitude from -90 to 90"),
                        typed_param("longitude", ParamType::Number, false, "longitude from -180 to 180"),
                        text_param("place", false, "optional shared place label")})
          .with_description("Atomically change chosen metadata: labels can be set, added, removed, or cleared without "
                            "replacing unrelated values"));
}

// ---- Children
Resource analysis_queue() {
  // Each queue action is a command action with a fixed command and no parameters, so the arguments
  // play no part in what it does.
  Resource r("photos.library-analysis", "photos.library-analysis", "Photo analysis");
  r.add_action(command_action("open", "Open photo analysis", command::ViewLibraryAnalysis{})
                   .with_description("Review local model availability, library coverage, progress, and failures"));
  r.add_action(command_action("analyze-library", "Analyze unprocessed photographs", command::AnalyzeLibrary{})
                   .with_description("Use the verified local model on locally available photographs and share only "
                                     "bounded searchable results"));
  r.add_action(command_action("pause", "Pause photo analysis", command::PauseLibraryAnalysis{})
                   .with_description("Stop scheduling photographs after the current local item finishes"));
  r.add_action(command_action("resume", "Resume photo analysis", command::ResumeLibraryAnalysis{})
                   .with_description("Continue the explicitly started queue on this device"));
  r.add_action(command_action("retry-failures", "Retry failed photographs", command::RetryLibraryAnalysisFailures{})
                   .with_description("Retry only photographs listed in the bounded local failure report"));
  return r;
}

// What the library root counts over every photograph, in one pass.
struct LibraryCounts {
  // One walk over the photographs feeds the favorite count, the place and timeline tallies, and
  // all five catalogue tallies, so the cost stays at a single pass however many views are built
  // from the counts.
  explicit LibraryCounts(const PhotoLibrary& library) {
    const auto& photos = library.photos;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const LibraryPhoto& photo = photos[i];
      if (photo.favorite) ++favorites;
      places.add(photo);
      timeline.add(photo);
      for (CatalogueTally& catalogue : catalogues) catalogue.add(photo);
    }
  }
  std::uint64_t favorites = 0;
  PlaceTally places;
  TimelineTally timeline;
  // library_resource indexes this array by the numeric value of a CatalogueKind, so its order has
  // to follow the enum's.
  std::array<CatalogueTally, 5> catalogues = {
      CatalogueTally(CatalogueKind::Folders), CatalogueTally(CatalogueKind::People),
      CatalogueTally(CatalogueKind::Tags), CatalogueTally(CatalogueKind::Objects), CatalogueTally(CatalogueKind::Pets)};
};

// n is the favorite count from LibraryCounts; the resource gets only a count child and an open
// command.
Resource favorites(std::uint64_t n) {
  Resource r("photos.favorites", "photos.favorites", "Favorites");
  r.add_child(count_child("photos.favorites#count", photographs_label(n)));
  r.add_action(command_action("open", "View favorites", command::ViewFavorites{})
                   .with_description("Show photographs marked as favorites in the shared library"));
  return r;
}

// The resource id is the album's own id, and the count child's id appends "#count" to it, so two
// albums with the same id would give children with the same id. The lambdas capture the id by
// copy, so the actions do not refer back into the library.
Resource album_resource(const Album& album) {
  Resource r(album.id, "photos.album", album.name);
  r.add_child(count_child(album.id + "#count", photographs_label(album.photo_ids.size())));
  r.add_action(command_action("open", "Open album", command::ViewAlbum{album.id})
                   .with_description("Show this album's photographs without changing membership"));
  // The remove action takes no arguments; its action value is fixed when the directory is built
  // and marked destructive.
  r.add_action(document_action("remove", "Remove album", RemoveAlbum{album.id}).destructive());
  r.add_action(document_action("rename", "Rename album",
                               [id = album.id](const ActionArgs& args) -> PhotosAction {
                                 return RenameAlbum{id, trimmed_argument(args, "name")};
                               })
                   .with_input_summary("New album name")
                   .with_param(text_param("name", true, "new album name"))
                   .with_description("Change this album's visible name while keeping its stable id"));
  r.add_action(
      document_action("set-membership", "Set album membership",
                      [id = album.id](const ActionArgs& args) -> PhotosAction {
                        // An empty ids array is accepted here, since the parameter's minimum is 0,
                        // and it clears the album.
                        return SetAlbumMembership{id, photo_ids_argument(args)};
                      })
          .with_input_summary("JSON array of photos.photo:… ids (an empty array clears the album)")
          .with_param(photo_ids_param(true, 0, "JSON array of stable photo ids; an empty array clears the album"))
          .with_description("Replace this album's photograph membership atomically"));
  r.add_action(document_action("save", "Save album",
                               [id = album.id](const ActionArgs& args) -> PhotosAction {
                                 // Passing false distinguishes this save from create-album's use
                                 // of SaveAlbum.
                                 return SaveAlbum{id, trimmed_argument(args, "name"), photo_ids_argument(args), false};
                               })
                   .with_input_summary("Name and complete membership")
                   .with_params({text_param("name", true, "visible album name"),
                                 photo_ids_param(false, 0, std::string(kPhotoIds))})
                   .with_description("Atomically rename this album and replace its membership"));
  return r;
}

Resource albums(const PhotoLibrary& library) {
  const std::size_t n = library.albums.size();
  Resource r("photos.albums", "photos.albums", "Albums");
  // The count always covers every album, for example "1 album" or "0 albums", even when only the
  // first kMaxListedAlbums get child resources below.
  r.add_child(count_child("photos.albums#count", n == 1 ? "1 album" : std::to_string(n) + " albums"));
  r.add_action(command_action("open", "View albums", command::ViewAlbums{})
                   .with_description("Browse and manage the shared library's durable albums"));
  for (std::size_t i = 0; i < n && i < kMaxListedAlbums; ++i) r.add_child(album_resource(library.albums[i]));
  return r;
}

Resource places(const PlaceTally& tally) {
  Resource r("photos.places", "photos.places", "Places");
  r.add_child(count_child("photos.places#count", std::to_string(tally.located()) + " located photographs"));
  r.add_action(command_action("open", "View places", command::ViewPlaces{})
                   .with_description("Browse explicitly shared photo locations on an offline-first map; Photos never "
                                     "uploads coordinates"));
  // The loop binds to the clusters of a temporary container, which the range-for keeps alive, so
  // moving out of each cluster is allowed. The id is built from cluster.key before the key is
  // moved into ViewPlace, and place.id() is read afterwards from the resource, not from the moved
  // key.
  for (PlaceCluster& cluster : tally.clusters(kMaxListedPlaces)) {
    Resource place(place_resource_id(cluster.key), "photos.place", std::move(cluster.label));
    place.add_child(count_child(place.id() + "#count", photographs_label(cluster.count)));
    place.add_action(command_action("open", "View place", command::ViewPlace{std::move(cluster.key)})
                         .with_description("Show this offline-capable place cluster; no location is sent to a map "
                                           "service"));
    r.add_child(std::move(place));
  }
  return r;
}

// approved is the People catalogue head's distinct count from library_resource; the resource
// itself only describes recognition commands and the membership action.
Resource people(std::size_t approved) {
  Resource r("photos.people", "photos.people", "People");
  r.add_child(count_child("photos.people#approved-count", std::to_string(approved) + " approved people"));
  r.add_action(command_action("open", "Open People", command::ViewPeople{})
                   .with_description("Review local suggestions and browse approved people"));
  r.add_action(
      command_action("manage-recognition", "Manage local recognition model", command::ManagePeopleRecognition{})
          .with_description("Install or manage a signed local face-recognition model in Settings"));
  r.add_action(command_action("enable-local-recognition", "Enable private People recognition",
                              command::EnablePeopleRecognition{})
                   .with_description(
                       "Allow signed local face recognition on this device; it does not scan or share anything yet"));
  r.add_action(command_action("scan-local-library", "Scan local library for faces", command::AnalyzePeopleLibrary{})
                   .with_description("Use the opt-in signed local face model on a bounded local batch; suggestions "
                                     "remain private until approved"));
  r.add_action(document_action("set-person-membership", "Create or set person membership",
                               [](const ActionArgs& args) -> PhotosAction {
                                 // This version takes the person's name as an argument, whereas
                                 // the per-person action in add_person_actions captures an
                                 // existing label.
                                 return SetPersonMembership{trimmed_argument(args, "name"), photo_ids_argument(args)};
                               })
                   .with_input_summary("An approved name and the complete JSON array of approved photos.photo:… ids")
                   .with_params({text_param("name", true, "approved person label"),
                                 photo_ids_param(true, 0, std::string(kPhotoIds))})
                   .with_description("Create a shared person or replace one person's complete approved membership"));
  return r;
}

Resource timeline_resource(std::uint64_t total, const TimelineTally& tally) {
  // Localised texts are fetched once and reused for every month and day; counted always appends
  // the plural word, so 1 gives "1 " followed by that word.
  const std::string photographs = photos_text("photos-photographs");
  const auto counted = [&](std::uint64_t n) { return std::to_string(n) + " " + photographs; };
  Resource r("photos.timeline", "photos.timeline", photos_text("photos-timeline"));
  r.add_child(count_child("photos.timeline#count", counted(total)));
  r.add_action(command_action("open", photos_text("photos-open-timeline"), command::ViewTimeline{std::nullopt})
                   .with_description(photos_text("photos-timeline-description")));

  // Months and days are capped separately by kMaxListedMonths and kMaxListedDays, while the root
  // count uses the full photograph total.
  const Timeline groups = tally.result(kMaxListedMonths, kMaxListedDays);
  const std::string open_month = photos_text("photos-open-timeline-month");
  const std::string month_description = photos_text("photos-timeline-month-description");
  for (const TimelineGroup& month : groups.months) {
    // The month key serves as both the resource label and part of its id, for example
    // "photos.timeline:month:" followed by the key; days below follow the same pattern.
    Resource m("photos.timeline:month:" + month.key, "photos.timeline.month", month.key);
    m.add_child(count_child(m.id() + "#count", counted(month.count)));
    m.add_action(command_action("open", open_month, command::ViewTimeline{command::Month{month.key}})
                     .with_description(month_description));
    r.add_child(std::move(m));
  }
  const std::string open_day = photos_text("photos-open-timeline-day");
  const std::string day_description = photos_text("photos-timeline-day-description");
  for (const TimelineGroup& day : groups.days) {
    Resource d("photos.timeline:day:" + day.key, "photos.timeline.day", day.key);
    d.add_child(count_child(d.id() + "#count", counted(day.count)));
    d.add_action(command_action("open", open_day, command::ViewTimeline{command::Day{day.key}})
                     .with_description(day_description));
    r.add_child(std::move(d));
  }
  return r;
}

// ---- Catalogue entries
struct CatalogueView {
  // Each row pairs a catalogue kind with its resource kind, texts and command maker; open is a
  // plain function pointer so the table can be constexpr, which limits the makers to captureless
  // lambdas.
  CatalogueKind kind;
  std::string_view resource_kind;
  std::string_view open_label;
  std::string_view open_description;
  PhotosCommand (*open)(const std::string& label);
};
// library_resource builds heads in this table's order and then indexes heads by
// CatalogueKind::People, so the rows have to follow the enum's order as well.
constexpr CatalogueView kCatalogueViews[] = {
    {CatalogueKind::Folders, "photos.folder", "Open folder", "Show photographs in this shared folder",
     [](const std::string& l) -> PhotosCommand { return command::ViewFolder{l}; }},
    {CatalogueKind::People, "photos.person", "View person", "Show photographs tagged with this person",
     [](const std::string& l) -> PhotosCommand { return command::ViewPerson{l}; }},
    {CatalogueKind::Tags, "photos.tag", "View tag", "Show photographs carrying this shared tag",
     [](const std::string& l) -> PhotosCommand { return command::ViewTag{l}; }},
    {CatalogueKind::Objects, "photos.object", "View object",
     "Show photographs with this explicitly shared object label",
     [](const std::string& l) -> PhotosCommand { return command::ViewObject{l}; }},
    {CatalogueKind::Pets, "photos.pet", "View pet", "Show photographs with this explicitly shared pet label",
     [](const std::string& l) -> PhotosCommand { return command::ViewPet{l}; }},
};

// Every lambda and fixed action captures the label by copy. rename with a name that already exists
// merges the two labels' memberships, and an empty membership array removes the label.
void add_person_actions(Resource& r, const std::string& label) {
  r.add_action(document_action("set-membership", "Set person membership",
                               [label](const ActionArgs& args) -> PhotosAction {
                                 return SetPersonMembership{label, photo_ids_argument(args)};
                               })
                   .with_input_summary("JSON array of approved photos.photo:… ids (an empty array removes the label)")
                   .with_param(photo_ids_param(
                       true, 0, "JSON array of stable photo ids; an empty array removes this person label"))
                   .with_description("Replace this approved person's shared photograph membership atomically"));
  r.add_action(document_action("rename", "Rename or merge person",
                               [label](const ActionArgs& args) -> PhotosAction {
                                 return RenamePerson{label, trimmed_argument(args, "name")};
                               })
                   .with_input_summary("New approved person label; an existing label merges shared memberships")
                   .with_param(text_param("name", true, "new approved person label"))
                   .with_description("Rename this approved person label, or merge it into an existing label"));
  r.add_action(document_action("remove-person", "Remove person label", RemovePerson{label})
                   .destructive()
                   .with_description("Remove this approved person label from every shared photograph"));
}

// Each listed entry becomes a resource whose id comes from catalogue_key and whose label is the
// entry's label; only the People kind adds the membership, rename and remove actions.
void add_catalogue(Resource& root, const CatalogueView& view, const CatalogueHead& head) {
  for (const MetadataIndexEntry& entry : head.entries) {
    Resource r(catalogue_key(view.kind, entry.label), std::string(view.resource_kind), entry.label);
    r.add_child(count_child(r.id() + "#count", photographs_label(entry.count)));
    r.add_action(command_action("open", std::string(view.open_label), view.open(entry.label))
                     .with_description(std::string(view.open_description)));
    if (view.kind == CatalogueKind::People) add_person_actions(r, entry.label);
    root.add_child(std::move(r));
  }
}

}  // namespace

Resource library_resource(const std::optional<PhotoLibrary>& read, LocalVision& vision) {
  // When nothing could be read, an empty library stands in, so the tree is still built with zero
  // counts and all the root actions.
  static const PhotoLibrary kEmpty;
  const PhotoLibrary& library = read ? *read : kEmpty;

  Resource root{std::string(kLibraryResourceId), std::string(kLibraryResourceId), "Photo library"};
  add_root_actions(root);
  root.add_child(analysis_queue());

  const LibraryCounts counts(library);
  // Only the head of each tally, capped at kMaxListedCatalogueLabels entries, is kept for listing.
  std::array<CatalogueHead, std::size(kCatalogueViews)> heads;
  for (std::size_t i = 0; i < heads.size(); ++i)
    heads[i] = counts.catalogues[static_cast<std::size_t>(kCatalogueViews[i].kind)].head(kMaxListedCatalogueLabels);
  root.add_child(favorites(counts.favorites));
  root.add_child(albums(library));
  root.add_child(places(counts.places));
  root.add_child(people(heads[static_cast<std::size_t>(CatalogueKind::People)].distinct));
  root.add_child(timeline_resource(library.photos.size(), counts.timeline));
  // At most kMaxListedPhotos photographs get resources, taken in library order; the counts above
  // still cover them all.
  for (std::size_t i = 0; i < library.photos.size() && i < kMaxListedPhotos; ++i) {
    root.add_child(photo_resource(library.photos[i], vision));
  }
  // The catalogue entries are added last, so they follow the photographs among the root's
  // children, in table order.
  for (std::size_t i = 0; i < heads.size(); ++i) add_catalogue(root, kCatalogueViews[i], heads[i]);
  return root;
}

actions::Directory directory(const crdt::Document& document, LocalVision& vision) {
  actions::Directory out;
  // The open picture's resource, when there is one, comes before the library, which is always
  // present.
  if (auto image = load_open_image(document)) out.push_back(open_picture_resource(*image, load_edits(document)));
  out.push_back(library_resource(load_library(document), vision));
  return out;
}

actions::Directory directory(const crdt::Document& document) {
  // This overload makes a LocalVision that lasts only for this one call.
  LocalVision vision;
  return directory(document, vision);
}

Result<void> register_action_type(actions::ActionRegistry& registry) {
  // The decoder turns any action_from_json error into its text. The applier reports Changed only
  // when the document's pending operation count moved, so an action that adds no operation (5
  // before, 5 after) counts as Unchanged.
  return registry.register_type<PhotosAction>(
      std::string(kActionOperationType),
      [](const Json& payload) -> std::expected<PhotosAction, std::string> {
        auto action = action_from_json(payload);
        if (!action) return std::unexpected(action.error().to_string());
        return std::move(*action);
      },
      [](const PhotosAction& action, crdt::Document& document, std::string_view) -> Result<actions::Applied> {
        const std::size_t before = document.pending_ops();
        QUERN_TRY(apply_photos_action(action, document));
        return document.pending_ops() != before ? actions::Applied::Changed : actions::Applied::Unchanged;
      });
}

}  // namespace quern::photos
