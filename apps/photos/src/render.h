// The open picture rendered with the viewer's edits: its bytes read, decoded upright, cropped,
// turned and encoded as PNG. This is everything the photos surface's content hook does after it
// has read the open picture and the edits from the document, and before it stores the PNG in the
// blob store.
//
// The result is the same as `encode_png(apply_edits(decode_oriented(bytes), edits))`, made in
// fewer steps: the orientation, the crop and the quarter turns are composed into one map, a
// JPEG decodes only the rows and columns the crop keeps, and the pixels are moved once (or, with
// no turn at all, not moved: the encoder reads the kept rectangle in place).
#pragma once

#include <expected>
#include <optional>

#include "apps/photos/src/pixels.h"
#include "apps/photos/src/records.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos {

// Why nothing was rendered: the picture's bytes could not be had (the content hook tells people
// so), or they could not be decoded or encoded (no message).
enum class RenderFailure { kNoPictureBytes, kNotRendered };

// PNG bytes of the picture in `bytes` under `edits`, or nothing when it does not decode or
// encode.
std::optional<Bytes> render_picture_bytes(ByteView bytes, const Edits& edits);

// PNG bytes of the open picture under `edits`, its bytes read by `read_picture_bytes`.
std::expected<Bytes, RenderFailure> render_picture(const OpenImage& image, const Edits& edits,
                                                   folio::blobstore::Store& store);
// The same with the process's blob store (`folio::blobstore::default_store`).
std::expected<Bytes, RenderFailure> render_picture(const OpenImage& image, const Edits& edits);

}  // namespace quern::photos
