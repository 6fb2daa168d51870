// The bytes of the open picture: from the blob store when the document carries them, else from
// the file the importing participant recorded.
//
// That path was chosen by someone else and names a file on this machine, so it is read as
// untrusted: only a regular file is read (never a FIFO, which would block the agent's only
// thread, nor a device or a directory), its size is checked before reading, and at most
// `kMaxPictureBytes` are accepted. What is read is only ever handed to the picture decoders.
#pragma once

#include <optional>

#include "apps/photos/src/pixels.h"
#include "apps/photos/src/records.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos {

// With a `content` reference: the blob, or nothing when it is missing or holds more than
// `kMaxPictureBytes` (the path is not tried then). Without one: the file at `path`, or nothing
// when it cannot be opened or read, is not a regular file, or holds more than
// `kMaxPictureBytes`.
std::optional<Bytes> read_picture_bytes(const OpenImage& image, folio::blobstore::Store& store);

// The same with the process's blob store (`folio::blobstore::default_store`).
std::optional<Bytes> read_picture_bytes(const OpenImage& image);

}  // namespace quern::photos
