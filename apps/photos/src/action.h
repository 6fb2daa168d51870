// PhotosAction: one change to a photos document, as the action directory builds it and carries
// it (operation type "photos.action"). Plain values; the JSON form is in action_json.h, the
// applier in apply.h. Records are those of records.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/photos/src/records.h"

namespace quern::photos {

// A batch change of one field: leave it, clear it, or set it to `value`. JSON: "Keep",
// "Clear", or {"Set": value}.
template <typename T>
struct FieldUpdate {
  // Keep is the default, so a default-constructed update changes nothing, just like keep(). The
  // JSON writer emits Keep and Clear as bare strings and reads or writes `value` only for Set.
  enum class Kind : std::uint8_t { Keep, Clear, Set };
  Kind kind = Kind::Keep;
  // keep() and clear() both leave `value` at T{}. So the defaulted comparison finds any two Keeps,
  // or any two Clears, made by them equal, while two Sets compare by their values.
  T value{};

  static FieldUpdate keep() { return {}; }
  static FieldUpdate clear() { return {Kind::Clear, T{}}; }
  static FieldUpdate set(T v) { return {Kind::Set, std::move(v)}; }
  bool operator==(const FieldUpdate&) const = default;
};

// A batch change of a label list. JSON: "Keep", "Clear", or {"Set" | "Add" | "Remove": [...]}.
struct LabelUpdate {
  // action_json.cc finds the JSON name by this enum's numeric value, in a table ordered Keep,
  // Clear, Set, Add, Remove. A new kind must therefore go in the same place in both.
  enum class Kind : std::uint8_t { Keep, Clear, Set, Add, Remove };
  Kind kind = Kind::Keep;
  // This list is meaningful only for Set, Add and Remove. Reading a bare "Keep" or "Clear" leaves
  // it empty.
  std::vector<std::string> labels;
  bool operator==(const LabelUpdate&) const = default;
};

struct SetEdits {
  // Each alternative's kName is both what variant_name returns and the single member name of its
  // JSON form. The reader takes the first alternative whose kName equals that member, so all
  // kNames must stay distinct from one another.
  static constexpr std::string_view kName = "SetEdits";
  Rect01 crop;
  // Written and read as an unsigned JSON number.
  std::uint8_t rotate_quarters = 0;
  bool operator==(const SetEdits&) const = default;
};
struct ImportPhoto {
  static constexpr std::string_view kName = "ImportPhoto";
  // The whole record travels in the payload, in its records.h JSON form.
  LibraryPhoto photo;
  bool operator==(const ImportPhoto&) const = default;
};
struct RefreshImportedMetadata {
  static constexpr std::string_view kName = "RefreshImportedMetadata";
  std::string photo_id;
  std::optional<std::string> captured_at;
  std::optional<PhotoLocation> location;
  bool operator==(const RefreshImportedMetadata&) const = default;
};
struct SelectPhoto {
  static constexpr std::string_view kName = "SelectPhoto";
  std::string photo_id;
  bool operator==(const SelectPhoto&) const = default;
};
struct RemovePhoto {
  static constexpr std::string_view kName = "RemovePhoto";
  std::string photo_id;
  bool operator==(const RemovePhoto&) const = default;
};
struct SetFavorite {
  static constexpr std::string_view kName = "SetFavorite";
  std::string photo_id;
  bool favorite = false;
  bool operator==(const SetFavorite&) const = default;
};
struct SetFavorites {
  static constexpr std::string_view kName = "SetFavorites";
  std::vector<std::string> photo_ids;
  bool favorite = false;
  bool operator==(const SetFavorites&) const = default;
};
struct SetMetadata {
  static constexpr std::string_view kName = "SetMetadata";
  std::string photo_id;
  std::optional<std::string> folder;
  std::vector<std::string> people;
  std::vector<std::string> tags;
  std::optional<std::string> captured_at;
  bool operator==(const SetMetadata&) const = default;
};
struct SetMetadataBatch {
  static constexpr std::string_view kName = "SetMetadataBatch";
  std::vector<std::string> photo_ids;
  // Each of these five fields is decided on its own: Keep, Clear or Set, and for the two label
  // lists also Add or Remove. So one batch can, for example, set a folder while leaving tags
  // untouched.
  FieldUpdate<std::string> folder;
  LabelUpdate people;
  LabelUpdate tags;
  FieldUpdate<std::string> captured_at;
  FieldUpdate<PhotoLocation> location;
  bool operator==(const SetMetadataBatch&) const = default;
};
struct SetPersonMembership {
  static constexpr std::string_view kName = "SetPersonMembership";
  std::string person;
  std::vector<std::string> photo_ids;
  bool operator==(const SetPersonMembership&) const = default;
};
struct RenamePerson {
  static constexpr std::string_view kName = "RenamePerson";
  std::string from;
  std::string to;
  bool operator==(const RenamePerson&) const = default;
};
struct RemovePerson {
  static constexpr std::string_view kName = "RemovePerson";
  std::string person;
  bool operator==(const RemovePerson&) const = default;
};
struct SetImageAnalysis {
  static constexpr std::string_view kName = "SetImageAnalysis";
  std::string photo_id;
  // An absent analysis is what the "remove" action of analysis_resource.cc sends to drop all
  // shared analysis of the photograph.
  std::optional<ImageAnalysis> analysis;
  bool operator==(const SetImageAnalysis&) const = default;
};
struct MergeImageAnalysis {
  static constexpr std::string_view kName = "MergeImageAnalysis";
  std::string photo_id;
  // Unlike in SetImageAnalysis, the analysis here is not optional, so a merge always carries one.
  ImageAnalysis analysis;
  bool operator==(const MergeImageAnalysis&) const = default;
};
struct SetPhotoLocation {
  static constexpr std::string_view kName = "SetPhotoLocation";
  std::string photo_id;
  PhotoLocation location;
  bool operator==(const SetPhotoLocation&) const = default;
};
struct ClearPhotoLocation {
  static constexpr std::string_view kName = "ClearPhotoLocation";
  std::string photo_id;
  bool operator==(const ClearPhotoLocation&) const = default;
};
struct CreateAlbum {
  static constexpr std::string_view kName = "CreateAlbum";
  std::string id;
  std::string name;
  bool operator==(const CreateAlbum&) const = default;
};
struct RenameAlbum {
  static constexpr std::string_view kName = "RenameAlbum";
  std::string id;
  std::string name;
  bool operator==(const RenameAlbum&) const = default;
};
struct RemoveAlbum {
  static constexpr std::string_view kName = "RemoveAlbum";
  std::string id;
  bool operator==(const RemoveAlbum&) const = default;
};
struct SetAlbumMembership {
  static constexpr std::string_view kName = "SetAlbumMembership";
  std::string album_id;
  std::vector<std::string> photo_ids;
  bool operator==(const SetAlbumMembership&) const = default;
};
struct SaveAlbum {
  static constexpr std::string_view kName = "SaveAlbum";
  std::string id;
  std::string name;
  std::vector<std::string> photo_ids;
  bool create = false;
  bool operator==(const SaveAlbum&) const = default;
};

using PhotosAction =
    std::variant<SetEdits, ImportPhoto, RefreshImportedMetadata, SelectPhoto, RemovePhoto, SetFavorite, SetFavorites,
                 SetMetadata, SetMetadataBatch, SetPersonMembership, RenamePerson, RemovePerson, SetImageAnalysis,
                 MergeImageAnalysis, SetPhotoLocation, ClearPhotoLocation, CreateAlbum, RenameAlbum, RemoveAlbum,
                 SetAlbumMembership, SaveAlbum>;

// The variant's name ("SetFavorite").
std::string_view variant_name(const PhotosAction& action);

}  // namespace quern::photos
