/*
 * Turns the viewer's open picture, under the document's edits, into a PNG and puts it in the blob
 * store. Each step that can fail maps to its own OpenPictureFailure reason. The single-argument
 * overload uses the default store.
 */
#include "apps/photos/src/open_picture_content.h"

#include "apps/photos/src/doc.h"
#include "apps/photos/src/render.h"

namespace quern::photos {

std::expected<std::string, OpenPictureFailure> render_open_picture(const crdt::Document& document,
                                                                   folio::blobstore::Store& store) {
  using Reason = OpenPictureFailure::Reason;
  const auto image = load_open_image(document);
  if (!image) return std::unexpected(OpenPictureFailure{Reason::NoOpenPicture, {}, std::nullopt});
  // Every failure after the picture is found carries its path and content reference.
  const auto failed = [&](Reason reason) {
    return std::unexpected(OpenPictureFailure{reason, image->path, image->content});
  };
  auto png = render_picture(*image, load_edits(document), store);
  // Only kNoPictureBytes keeps its own reason. Any other render failure becomes NotRendered.
  if (!png) return failed(png.error() == RenderFailure::kNoPictureBytes ? Reason::NoPictureBytes : Reason::NotRendered);
  auto stored = store.put(*png);
  if (!stored) return failed(Reason::NotStored);
  return std::move(*stored);
}

std::expected<std::string, OpenPictureFailure> render_open_picture(const crdt::Document& document) {
  return render_open_picture(document, folio::blobstore::default_store());
}

}  // namespace quern::photos
