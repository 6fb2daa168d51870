#include "apps/agent/src/surfaces/photos_surface.h"

#include "apps/photos/src/doc.h"

namespace quern::agent {

const Surface& photos_surface() {
  static const RecognisingSurface surface(kPhotosApp, "the photo editor", "photos", photos::is_photos_document);
  return surface;
}

}  // namespace quern::agent
