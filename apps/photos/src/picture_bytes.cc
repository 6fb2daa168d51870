#include "apps/photos/src/picture_bytes.h"

#include "runtime/util/regular_file.h"

namespace quern::photos {

std::optional<Bytes> read_picture_bytes(const OpenImage& image, folio::blobstore::Store& store) {
  if (image.content) return store.get(*image.content, kMaxPictureBytes);
  // A NUL would cut the path short and name another file.
  if (image.path.empty() || image.path.find('\0') != std::string::npos) return std::nullopt;
  auto bytes = read_regular_file(image.path, kMaxPictureBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<Bytes> read_picture_bytes(const OpenImage& image) {
  return read_picture_bytes(image, folio::blobstore::default_store());
}

}  // namespace quern::photos
