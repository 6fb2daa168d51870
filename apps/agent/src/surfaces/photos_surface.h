// The photos app's surface: it claims the documents that carry the photos viewer
// (photos/src/doc.h), publishes the photos directory (the open picture, then the library),
// registers "photos.action" (applied with `apply_photos_action`), denotes the open picture
// rendered under the viewer's edits as its content, and applies its actions through the photos
// applier. Its actions are carried out unannounced: the room's invocation announcements name the
// word processor's editing resource.
//
// The content hook reads the picture from the blob store, or from the `path` the document names,
// which another participant chose: photos/src/picture_bytes.h reads it as untrusted (a regular
// file only, opened non-blocking, its size checked before reading, at most 64 MiB, handed only
// to the picture decoders).
#pragma once

#include <optional>
#include <string_view>

#include "apps/agent/src/surfaces/surface.h"
#include "runtime/folio/blobstore.h"

namespace quern::agent {

inline constexpr std::string_view kPhotosApp = "ix.quern.photos";

const Surface& photos_surface();

// The content hook over `store`: the content reference of the open picture rendered under the
// edits; nothing without an open picture, or when it cannot be rendered or stored. When neither
// the path nor the content is readable, it logs photos::kPictureBytesUnavailable at warning level
// (target quern_agent::surface) with the fields `path` and `content`.
std::optional<std::string> photos_content(const crdt::Document& document, folio::blobstore::Store& store);

// The photos applier for one replica: a payload that does not decode and the applier's
// rejections (photos/src/apply.h) are refusals; any other error is an engine failure.
class PhotosApplier final : public ReplicaApplier {
 public:
  Result<std::optional<Refused>> apply(const actions::EncodedAction& action, crdt::Document& document,
                                       std::string_view actor) override;
};

}  // namespace quern::agent
