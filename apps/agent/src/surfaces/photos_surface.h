// The photos app's surface. For now it recognises the app's documents (photos/src/doc.h) and
// nothing more (a RecognisingSurface); its directory, operation type, content and announcements
// come with the agent's use of the app's own model.
#pragma once

#include <string_view>

#include "apps/agent/src/surfaces/surface.h"

namespace quern::agent {

inline constexpr std::string_view kPhotosApp = "ix.quern.photos";

const Surface& photos_surface();

}  // namespace quern::agent
