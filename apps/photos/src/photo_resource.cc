/*
 * Builds the resource for one library photograph. Its children are its size, an optional metadata
 * summary, its analysis and its location. Its actions either change the document or run a command.
 * Actions that take input capture the photo id and build a SetMetadata or SetPhotoLocation from
 * the submitted arguments. The LocalVision passed in decides whether the analyse action is
 * available.
 */
#include "apps/photos/src/photo_resource.h"

#include <limits>
#include <utility>

#include "apps/photos/src/action_specs.h"
#include "apps/photos/src/analysis_resource.h"
#include "apps/photos/src/places.h"

namespace quern::photos {

namespace {

// Joins the labels with ", " and puts no separator before the first. {"cat","dog"} gives "cat,
// dog", and an empty list gives "", which add_piece then drops.
std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

// Adds no separator at the start, and an empty value adds nothing, so an empty list leaves no bare
// title behind.
void add_piece(std::string& summary, std::string_view title, std::string_view value) {
  if (value.empty()) return;
  if (!summary.empty()) summary += kDetailsSeparator;
  summary += title;
  summary += ": ";
  summary += value;
}

// The label is the place label, the separator, then the source. For source "exif" it ends "·
// explicitly shared from exif".
actions::Resource location_resource(const std::string& photo_id, const PhotoLocation& location) {
  actions::Resource r(photo_id + "#location", "photos.location",
                      std::string(place_label(location)) + std::string(kDetailsSeparator) + "explicitly shared from " +
                          location.provenance.source);
  r.add_action(command_action("view-place", "View on map", command::ViewPlace{place_key(location)})
                   .with_description("Open the local Places view without sending this coordinate anywhere"));
  return r;
}

// Missing people or tags are passed to comma_separated as empty text. Folder and capture date go
// through nonempty_argument.
SetMetadata metadata_from(const std::string& photo_id, const actions::ActionArgs& args) {
  return SetMetadata{photo_id, nonempty_argument(args, "folder"), comma_separated(args.text("people").value_or("")),
                     comma_separated(args.text("tags").value_or("")), nonempty_argument(args, "captured_at")};
}

SetPhotoLocation location_from(const std::string& photo_id, const actions::ActionArgs& args) {
  // A missing coordinate becomes NaN rather than 0, so an absent latitude or longitude cannot pass
  // for a real point on the equator or meridian.
  constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
  std::string source = trimmed_argument(args, "source");
  // An empty source defaults to "user", as the parameter description promises. The provenance's
  // second field is always "shared".
  if (source.empty()) source = "user";
  return SetPhotoLocation{
      photo_id, PhotoLocation{args.number("latitude").value_or(kMissing), args.number("longitude").value_or(kMissing),
                              nonempty_argument(args, "label"), LocationProvenance{std::move(source), "shared"}}};
}

}  // namespace

// Optional fields are checked before add_piece. List fields are always passed and are dropped when
// empty.
std::string details_summary(const LibraryPhoto& photo) {
  std::string summary;
  if (photo.folder) add_piece(summary, "Folder", *photo.folder);
  add_piece(summary, "People", joined(photo.people));
  add_piece(summary, "Tags", joined(photo.tags));
  if (photo.captured_at) add_piece(summary, "Captured", *photo.captured_at);
  if (photo.location) add_piece(summary, "Place", place_label(*photo.location));
  if (photo.analysis) {
    add_piece(summary, "Description", photo.analysis->description);
    add_piece(summary, "Objects", joined(photo.analysis->objects));
    add_piece(summary, "Pets", joined(photo.analysis->pets));
  }
  return summary;
}

actions::Resource photo_resource(const LibraryPhoto& photo, LocalVision& vision) {
  const std::string& id = photo.id;
  actions::Resource r(id, "photos.photo", photo.image.name);

  r.add_child(
      actions::Resource(id + "#size", "photos.size",
                        std::to_string(photo.image.width) + " x " + std::to_string(photo.image.height) + " pixels"));
  // The metadata child is added only when the summary is non-empty.
  if (std::string details = details_summary(photo); !details.empty()) {
    r.add_child(actions::Resource(id + "#metadata", "photos.metadata", std::move(details)));
  }
  if (photo.analysis) r.add_child(analysis_resource(id, *photo.analysis, vision));
  if (photo.location) r.add_child(location_resource(id, *photo.location));

  r.add_action(document_action("open", "Open photograph", SelectPhoto{id}, false));
  r.add_action(
      document_action("favorite", photo.favorite ? "Remove favorite" : "Favorite", SetFavorite{id, !photo.favorite}));
  r.add_action(
      command_action("share-reference", "Share photograph reference", command::ShareReference{id})
          .with_description("Copy this library photograph's portable resource reference to the local clipboard"));
  // [id] copies the string, so the lambda keeps the id after `photo` is gone.
  r.add_action(
      document_action("set-metadata", "Set photo metadata",
                      [id](const actions::ActionArgs& args) -> PhotosAction { return metadata_from(id, args); })
          .with_input_summary("Folder, people, tags, and capture date")
          .with_params({actions::ActionParam::text("folder", false, "shared folder label"),
                        actions::ActionParam::text("people", false, "comma-separated people"),
                        actions::ActionParam::text("tags", false, "comma-separated tags"),
                        actions::ActionParam::text("captured_at", false, "capture date or time")})
          .with_description("Replace this photograph's shared folder, people, tags, and capture date"));
  r.add_action(
      document_action("set-location", "Set shared location",
                      [id](const actions::ActionArgs& args) -> PhotosAction { return location_from(id, args); })
          .with_input_summary("Explicit WGS-84 coordinates and optional place label")
          .with_params(
              {actions::ActionParam::of_type("latitude", actions::ParamType::Number, true, "latitude from -90 to 90"),
               actions::ActionParam::of_type("longitude", actions::ParamType::Number, true,
                                             "longitude from -180 to 180"),
               actions::ActionParam::text("label", false, "optional shared place label"),
               actions::ActionParam::text("source", false, "user, exif, or device; defaults to user")})
          .with_description(
              "Explicitly share a compact location. Photos never uploads it for geocoding or map tiles."));
  // Removing the location is offered only when one exists.
  if (photo.location) {
    r.add_action(document_action("clear-location", "Remove shared location", ClearPhotoLocation{id})
                     .destructive()
                     .with_description(
                         "Remove the explicit shared location from this photograph; no files or pixels are changed"));
  }
  r.add_action(command_action("recognize-text", "Recognize text locally",
                              command::AnalyzeText{id, std::string(kDefaultOcrLanguage)})
                   .with_description("Run local OCR and explicitly share only bounded text and provenance"));
  // This is the only action that goes through vision. Without a ready model it stays listed, but
  // it is marked unavailable and its description is replaced.
  r.add_action(vision.applied_to(command_action("analyze-image", "Analyze image locally", command::AnalyzeImage{id}),
                                 "Use the signed local model to describe this image, extract generic labels and "
                                 "recognize text; explicitly share only the bounded result"));
  if (photo.analysis) {
    r.add_action(
        document_action("remove-analysis", "Remove shared analysis", SetImageAnalysis{id, std::nullopt}).destructive());
  }
  // Removing the photograph is offered for every photograph, and it is marked destructive.
  r.add_action(document_action("remove", "Remove from library", RemovePhoto{id}).destructive());
  return r;
}

}  // namespace quern::photos
