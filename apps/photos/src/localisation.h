// The photos surface's localised texts: one resource for the locale "en-US", registered with the
// process's localisation manager (runtime/ui/i18n.h) once per process, before the first lookup.
// The directory looks up the timeline's texts; the whole resource is registered so that every
// text the photos app shows has its key. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quern::photos {

inline constexpr std::string_view kPhotosLocale = "en-US";

// 49 lines, each "key = text" and a line feed.
extern const std::string_view kPhotosResource;

// The text of `key` (for example "photos-timeline"), registering the resource first when this
// process has not yet done so. A key the resource lacks reads as itself.
std::string photos_text(std::string_view key);

}  // namespace quern::photos
