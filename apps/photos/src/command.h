// PhotosCommand: a request only the photos application can carry out (showing a view, opening,
// importing or saving files, the clipboard, local analysis jobs, the local recognition model),
// the payload of the operation type "photos.operation". The agent encodes these for the
// application and never applies them itself; changes of the document are PhotosAction values
// ("photos.action", action.h).
//
// JSON form: a variant without fields is the bare string of its name ("ViewLibrary"); one with
// fields is an object with one member named after the variant holding its fields in declaration
// order ({"ViewAlbum": {"album_id": "photos.album:holiday"}}). An absent path or anchor is
// written as null, and a missing or null one reads as absent. A TimelineAnchor has the same form
// ({"Month": {"month": "2024-02"}}). Reading rejects unknown names and members of the wrong type,
// naming the member; members it does not know are ignored. Stateless; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::photos {

inline constexpr std::string_view kActionOperationType = "photos.action";
inline constexpr std::string_view kCommandOperationType = "photos.operation";

namespace command {

// A place in the timeline: a month "YYYY-MM" or a day "YYYY-MM-DD".
struct Month {
  static constexpr std::string_view kName = "Month";
  std::string month;
  bool operator==(const Month&) const = default;
};
struct Day {
  static constexpr std::string_view kName = "Day";
  std::string day;
  bool operator==(const Day&) const = default;
};

#define QUERN_PHOTOS_BARE_COMMAND(Name)              \
  struct Name {                                      \
    static constexpr std::string_view kName = #Name; \
    bool operator==(const Name&) const = default;    \
  };
#define QUERN_PHOTOS_TEXT_COMMAND(Name, field)       \
  struct Name {                                      \
    static constexpr std::string_view kName = #Name; \
    std::string field;                               \
    bool operator==(const Name&) const = default;    \
  };

QUERN_PHOTOS_BARE_COMMAND(View)
QUERN_PHOTOS_BARE_COMMAND(ViewLibrary)
struct ViewTimeline {
  static constexpr std::string_view kName = "ViewTimeline";
  std::optional<std::variant<Month, Day>> anchor;  // absent: the whole timeline
  bool operator==(const ViewTimeline&) const = default;
};
QUERN_PHOTOS_BARE_COMMAND(ViewPeople)
QUERN_PHOTOS_BARE_COMMAND(ManagePeopleRecognition)
QUERN_PHOTOS_BARE_COMMAND(EnablePeopleRecognition)
QUERN_PHOTOS_BARE_COMMAND(AnalyzePeopleLibrary)
QUERN_PHOTOS_BARE_COMMAND(ViewLibraryAnalysis)
QUERN_PHOTOS_BARE_COMMAND(AnalyzeLibrary)
QUERN_PHOTOS_BARE_COMMAND(PauseLibraryAnalysis)
QUERN_PHOTOS_BARE_COMMAND(ResumeLibraryAnalysis)
QUERN_PHOTOS_BARE_COMMAND(RetryLibraryAnalysisFailures)
QUERN_PHOTOS_BARE_COMMAND(ViewFavorites)
QUERN_PHOTOS_BARE_COMMAND(ViewAlbums)
QUERN_PHOTOS_BARE_COMMAND(ViewPlaces)
QUERN_PHOTOS_TEXT_COMMAND(ViewPlace, place_key)
QUERN_PHOTOS_TEXT_COMMAND(ViewAlbum, album_id)
QUERN_PHOTOS_TEXT_COMMAND(ViewFolder, folder)
QUERN_PHOTOS_TEXT_COMMAND(ViewPerson, person)
QUERN_PHOTOS_TEXT_COMMAND(ViewTag, tag)
QUERN_PHOTOS_TEXT_COMMAND(ViewObject, object)
QUERN_PHOTOS_TEXT_COMMAND(ViewPet, pet)
struct Open {
  static constexpr std::string_view kName = "Open";
  std::optional<std::string> path;
  bool operator==(const Open&) const = default;
};
struct ImportDirectory {
  static constexpr std::string_view kName = "ImportDirectory";
  std::optional<std::string> path;
  bool retain_exif_location = true;
  bool operator==(const ImportDirectory&) const = default;
};
struct ImportCameraMedia {
  static constexpr std::string_view kName = "ImportCameraMedia";
  std::string media_id;
  std::string name;
  bool operator==(const ImportCameraMedia&) const = default;
};
QUERN_PHOTOS_TEXT_COMMAND(ReindexDirectory, path)
QUERN_PHOTOS_BARE_COMMAND(Copy)
QUERN_PHOTOS_TEXT_COMMAND(ShareReference, resource_id)
struct Save {
  static constexpr std::string_view kName = "Save";
  std::optional<std::string> path;
  bool operator==(const Save&) const = default;
};
struct AnalyzeText {
  static constexpr std::string_view kName = "AnalyzeText";
  std::string resource_id;
  std::string language;
  bool operator==(const AnalyzeText&) const = default;
};
QUERN_PHOTOS_TEXT_COMMAND(AnalyzeImage, resource_id)

#undef QUERN_PHOTOS_BARE_COMMAND
#undef QUERN_PHOTOS_TEXT_COMMAND

}  // namespace command

using TimelineAnchor = std::variant<command::Month, command::Day>;

// In declaration order: the index of a variant is its number in the vocabulary.
using PhotosCommand =
    std::variant<command::View, command::ViewLibrary, command::ViewTimeline, command::ViewPeople,
                 command::ManagePeopleRecognition, command::EnablePeopleRecognition, command::AnalyzePeopleLibrary,
                 command::ViewLibraryAnalysis, command::AnalyzeLibrary, command::PauseLibraryAnalysis,
                 command::ResumeLibraryAnalysis, command::RetryLibraryAnalysisFailures, command::ViewFavorites,
                 command::ViewAlbums, command::ViewPlaces, command::ViewPlace, command::ViewAlbum, command::ViewFolder,
                 command::ViewPerson, command::ViewTag, command::ViewObject, command::ViewPet, command::Open,
                 command::ImportDirectory, command::ImportCameraMedia, command::ReindexDirectory, command::Copy,
                 command::ShareReference, command::Save, command::AnalyzeText, command::AnalyzeImage>;

// The variant's name ("ViewTimeline").
std::string_view command_name(const PhotosCommand& command);

Json to_json(const TimelineAnchor& anchor);
Result<TimelineAnchor> timeline_anchor_from_json(const Json& json);
Json to_json(const PhotosCommand& command);
Result<PhotosCommand> command_from_json(const Json& json);

}  // namespace quern::photos
