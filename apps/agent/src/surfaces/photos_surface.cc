/*
 * Adapts the photos app to the surface interface. A single stateless surface recognises photos
 * documents, publishes their directory, registers the photos operation type and reports the
 * rendered open picture as content. It hands each replica a PhotosApplier, which decodes and
 * applies actions itself rather than through a registry. The applier treats a wrong type, an
 * undecodable payload or an app rejection as a refusal, and passes every other error back as an
 * engine failure.
 */
#include "apps/agent/src/surfaces/photos_surface.h"

#include <string>

#include "apps/agent/src/platform/log_targets.h"
#include "apps/photos/src/action_json.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/command.h"
#include "apps/photos/src/directory.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/open_picture_content.h"
#include "runtime/util/log.h"
#include "runtime/util/quote.h"

namespace quern::agent {
namespace {

// There is no `describe` override, so the default applies: photos actions are carried out
// unannounced.
class PhotosSurface final : public Surface {
 public:
  PhotosSurface() : Surface(kPhotosApp, "the photo editor", "photos", false) {}

  bool claims(const crdt::Document& document) const override { return photos::is_photos_document(document); }

  // The open-picture resource when the viewer holds a picture, then "photos.library".
  actions::Directory document_directory(const crdt::Document& document, const EditingContext&) const override {
    return photos::directory(document);
  }

  Result<void> register_operation_type(actions::ActionRegistry& registry) const override {
    return photos::register_action_type(registry);
  }

  // `photos_content` takes its store as a parameter; the surface always passes the default blob
  // store.
  std::optional<std::string> content(const crdt::Document& document) const override {
    return photos_content(document, folio::blobstore::default_store());
  }

  std::unique_ptr<ReplicaApplier> applier() const override { return std::make_unique<PhotosApplier>(); }
};

}  // namespace

const Surface& photos_surface() {
  // A function-local static is built once, on first call, and C++ makes that initialisation
  // thread-safe; every caller gets the same object.
  static const PhotosSurface surface;
  return surface;
}

std::optional<std::string> photos_content(const crdt::Document& document, folio::blobstore::Store& store) {
  auto rendered = photos::render_open_picture(document, store);
  if (rendered) return std::move(*rendered);
  // Only missing picture bytes are logged; any other failure reason yields nothing without a log
  // line. An absent content reference is logged as an empty field.
  if (rendered.error().reason == photos::OpenPictureFailure::Reason::NoPictureBytes) {
    log::warn(kSurfaceLog, photos::kPictureBytesUnavailable,
              {{"path", rendered.error().path}, {"content", rendered.error().content.value_or("")}});
  }
  return std::nullopt;
}

Result<std::optional<Refused>> PhotosApplier::apply(const actions::EncodedAction& action, crdt::Document& document,
                                                    std::string_view) {
  // The type is checked before decoding, so a foreign operation type is refused without its
  // payload being read.
  if (action.operation_type != photos::kActionOperationType) {
    return Refused{"no operation type " + quote_escaped(action.operation_type) + " is registered here"};
  }
  auto decoded = photos::action_from_json(action.payload);
  if (!decoded) return Refused{decoded.error().to_string()};
  auto applied = photos::apply_photos_action(*decoded, document);
  // An empty optional means the action was carried out.
  if (applied) return std::optional<Refused>();
  // App rejections leave the document unchanged and become refusals; any other error is returned
  // as an engine failure, with earlier writes left in the caller's transaction.
  if (photos::is_rejection(applied.error())) return Refused{applied.error().message()};
  return std::unexpected(applied.error());
}

}  // namespace quern::agent
