// The applier of photos operations: checks one PhotosAction against the current state of a
// photos document replica and, only if every rule holds, makes the operation's changes. Used by
// the code that carries out steps, on the thread that owns the replica.
//
// It works inside the caller's open transaction and never commits: the caller sets the actor,
// notes the heads, applies, then commits (with a message) and saves incrementally. An operation
// reads the library (an absent library reads as empty), checks every rule for every record it
// touches (a batch is checked whole before anything changes), changes the records, and writes
// the library back with `store_library`, which writes only what changed. It returns success, or
// a rejection whose message is exactly one of the texts below (`is_rejection` tells them from
// other errors). A rejection leaves the document unchanged. Any other error comes from the
// engine during the final writes, which a consistent document does not produce; it is returned
// with the context "apply {operation}", and the writes made before it stay in the transaction.
#pragma once

#include <optional>
#include <string_view>

#include "apps/photos/src/action.h"
#include "apps/photos/src/records.h"
#include "runtime/crdt/document.h"
#include "runtime/util/error.h"

namespace quern::photos {

// The rejections, with the operations that give them.
inline constexpr std::string_view kInvalidEdits =  // SetEdits
    "photo edits must name a non-empty crop inside the image and a quarter turn from 0 to 3";
inline constexpr std::string_view kInvalidImport = "photo metadata must be canonical, portable, and bounded";
inline constexpr std::string_view kImportWithoutEntry = "photo import did not produce a library entry";
inline constexpr std::string_view kInvalidReindexedTime = "reindexed capture time is not valid EXIF or ISO metadata";
inline constexpr std::string_view kInvalidReindexedMetadata = "reindexed metadata must be valid local EXIF metadata";
// SelectPhoto, RemovePhoto, SetFavorite, ClearPhotoLocation.
inline constexpr std::string_view kInvalidPhotoId = "photograph resource id is invalid or too long";
// Every operation naming one photograph.
inline constexpr std::string_view kPhotoMissing = "that photograph is no longer in the library";
inline constexpr std::string_view kInvalidFavoriteBatch = "favorite batch must contain unique, valid photograph ids";
// SetFavorites, SetMetadataBatch.
inline constexpr std::string_view kSelectedPhotoMissing = "a selected photograph is no longer in the library";
inline constexpr std::string_view kInvalidCaptureTime = "capture date/time must be a valid ISO 8601 value";
inline constexpr std::string_view kInvalidMetadata =
    "photo metadata must be short, non-empty labels without duplicates";
inline constexpr std::string_view kInvalidMetadataBatch = "metadata batch must contain unique, valid photograph ids";
inline constexpr std::string_view kInvalidBatchCaptureTime =
    "capture date/time must be a valid canonical ISO 8601 value";
inline constexpr std::string_view kInvalidBatchMetadata =
    "batch metadata must be short, valid, and free of duplicate labels";
inline constexpr std::string_view kInvalidPersonMembership =
    "person membership must name a short label and unique valid photograph ids";
inline constexpr std::string_view kPersonMembershipPhotoMissing =
    "a person membership photograph is no longer in the library";
inline constexpr std::string_view kPersonMembershipOverLimit =
    "person membership would exceed this photograph's metadata limit";
inline constexpr std::string_view kInvalidPersonLabels =  // RenamePerson
    "person labels must be short, non-empty, and free of control characters";
inline constexpr std::string_view kRenameOverLimit = "renaming this person would exceed a photograph's metadata limit";
inline constexpr std::string_view kInvalidPersonLabel =  // RemovePerson
    "person label must be short, non-empty, and free of control characters";
// RenamePerson, RemovePerson.
inline constexpr std::string_view kPersonMissing = "that person is no longer in the shared library";
inline constexpr std::string_view kInvalidAnalysis =
    "image analysis must be compact, explicitly shared, and carry safe provenance";
inline constexpr std::string_view kAnalysisContentMismatch =
    "analysis provenance does not name this photograph's content";
inline constexpr std::string_view kInvalidAnalyzerAnalysis =
    "image analysis must be compact, explicitly shared, and carry analyzer provenance";
inline constexpr std::string_view kComponentContentMismatch =
    "analysis components do not name this photograph's content";
inline constexpr std::string_view kInvalidMergedAnalysis =
    "merged image analysis is invalid or exceeds a shared-data bound";
inline constexpr std::string_view kInvalidLocation =
    "a shared location needs finite WGS-84 coordinates, an explicit shared scope, and safe provenance";
inline constexpr std::string_view kNoLocation = "that photograph does not have a shared location";
// CreateAlbum, SaveAlbum.
inline constexpr std::string_view kAlbumNeedsIdAndName = "an album needs an id and a name";
inline constexpr std::string_view kAlbumNeedsName = "an album needs a name";     // RenameAlbum
inline constexpr std::string_view kInvalidAlbumId = "that album id is invalid";  // RemoveAlbum
// CreateAlbum, SaveAlbum.
inline constexpr std::string_view kAlbumExists = "that album already exists";
// RenameAlbum, RemoveAlbum, SetAlbumMembership, SaveAlbum.
inline constexpr std::string_view kAlbumMissing = "that album is no longer in the library";
inline constexpr std::string_view kInvalidAlbumMembership = "album membership or stable id is invalid";
// SetAlbumMembership, SaveAlbum.
inline constexpr std::string_view kUnknownOrRepeatedAlbumPhoto =
    "album membership contains an unknown or duplicate photograph";

[[nodiscard]] Result<void> apply_photos_action(const PhotosAction& action, crdt::Document& document);

// Opens `photo` in the viewer (its picture into "image") or, without one, empties the viewer
// (JSON null); either way the edits become the identity. With a photograph it then makes sure
// the library holds the photograph made from that picture (photo_for_image), appending it when
// missing.
[[nodiscard]] Result<void> select_photo(crdt::Document& document, const std::optional<LibraryPhoto>& photo);

// Whether an error of the applier is one of its rejections (nothing was changed).
bool is_rejection(const Error& error);

}  // namespace quern::photos
