// The picture open in the viewer as a resource ("photos.image:{content or path}", labelled with
// its name): viewing, turning, cropping, resetting, copying, sharing and saving it, and its size
// as shown under the current edits. The turn, crop and reset actions carry the edits they make
// from the edits current when the directory was built. Stateless; call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apps/photos/src/records.h"
#include "runtime/actions/resource.h"

namespace quern::photos {

inline constexpr std::string_view kOpenPictureKind = "photos.image";
// The crop parameter's pattern: four decimals from 0 to 1, separated by commas.
inline constexpr std::string_view kRegionPattern =
    R"(^[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,)"
    R"([[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*$)";

// "photos.image:" and the picture's content reference, or its path when it has none.
std::string open_picture_id(const OpenImage& image);

actions::Resource open_picture_resource(const OpenImage& image, const Edits& edits);

// A region "x,y,w,h" of the view: split at every ",", each piece trimmed and read as a decimal;
// nothing unless there are exactly four finite numbers with x, y ≥ 0, w, h > 0, x + w ≤ 1 and
// y + h ≤ 1.
std::optional<Rect01> crop_region(std::string_view text);

// The edits after keeping `region` of what is shown now: the region mapped onto the source
// under the current turns and composed with the current crop; the turns unchanged. The current
// edits when the region is not accepted.
Edits cropped_to(const Edits& current, std::string_view region);

}  // namespace quern::photos
