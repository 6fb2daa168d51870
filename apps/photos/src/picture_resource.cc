/*
 * Describes the picture open in the viewer as a resource whose actions already carry the edits
 * they would produce. Rotations and reset are computed from the current edits. Crop parses its
 * region only when invoked. The region is mapped from the rotated view back to source coordinates
 * and composed with the existing crop. The id prefers the content reference to the path.
 */
#include "apps/photos/src/picture_resource.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "apps/photos/src/action_specs.h"
#include "apps/photos/src/geometry.h"
#include "runtime/util/unicode.h"

namespace quern::photos {

namespace {

constexpr std::string_view kPathSummary = "path (omit to use the system file picker or suggested save path)";
constexpr std::string_view kPathDescription = "Direct filesystem path";

// Accepts only text that from_chars consumes whole. "0.5" parses, while "0.5x" and "" fail.
// from_chars skips no spaces, so callers trim first.
std::optional<double> decimal(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

SetEdits set_edits(const Edits& edits) { return SetEdits{edits.crop, edits.rotate_quarters}; }

actions::ActionParam path_param() { return actions::ActionParam::text("path", false, std::string(kPathDescription)); }

}  // namespace

std::string open_picture_id(const OpenImage& image) {
  return "photos.image:" + (image.content ? *image.content : image.path);
}

std::optional<Rect01> crop_region(std::string_view text) {
  std::vector<double> numbers;
  std::size_t start = 0;
  // The loop runs once past the last comma. For example, "0.25,0.25,0.5,0.5" gives four numbers,
  // and a trailing comma leaves an empty piece that fails to parse.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    // A fifth piece is refused before it is parsed, so "0,0,1,1,9" fails.
    if (numbers.size() == 4) return std::nullopt;
    const auto number = decimal(unicode::trim(text.substr(start, comma - start)));
    if (!number || !std::isfinite(*number)) return std::nullopt;
    numbers.push_back(*number);
    start = comma + 1;
  }
  if (numbers.size() != 4) return std::nullopt;
  const Rect01 r{numbers[0], numbers[1], numbers[2], numbers[3]};
  // The region must lie inside the unit square and have a positive size. "0.5,0.5,0.6,0.1" fails
  // because 0.5 + 0.6 > 1.
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x > 1 || r.y > 1 || r.x + r.w > 1 || r.y + r.h > 1) {
    return std::nullopt;
  }
  return r;
}

Edits cropped_to(const Edits& current, std::string_view region) {
  const auto r = crop_region(region);
  // A region that does not parse leaves the edits unchanged, so the crop action sets the same
  // edits again.
  if (!r) return current;
  return Edits{compose_rect(current.crop, view_region_to_source(*r, current.rotate_quarters)), current.rotate_quarters};
}

actions::Resource open_picture_resource(const OpenImage& image, const Edits& edits) {
  const std::string id = open_picture_id(image);
  actions::Resource r(id, std::string(kOpenPictureKind), image.name);
  // Reducing q modulo 4 keeps rotations in 0..3. From 3, right gives 0 and left, (3+3)%4, gives 2.
  const std::uint8_t q = edits.rotate_quarters % 4;

  r.add_action(
      command_action("view", "View photograph", command::View{}).with_description("Bring this photograph into view"));
  r.add_action(
      document_action("rotate-right", "Rotate right", SetEdits{edits.crop, static_cast<std::uint8_t>((q + 1) % 4)})
          .with_description("Turn the photograph a quarter turn clockwise"));
  r.add_action(
      document_action("rotate-left", "Rotate left", SetEdits{edits.crop, static_cast<std::uint8_t>((q + 3) % 4)})
          .with_description("Turn the photograph a quarter turn anticlockwise"));
  r.add_action(
      document_action("crop", "Crop to a region",
                      [edits](const actions::ActionArgs& args) -> PhotosAction {
                        return set_edits(cropped_to(edits, args.text("region").value_or("")));
                      })
          .with_input_summary("0.25,0.25,0.5,0.5")
          .with_param(actions::ActionParam::text("region", true, "normalized x,y,width,height values between 0 and 1")
                          .with_schema(Json{{"type", "string"}, {"pattern", std::string(kRegionPattern)}}))
          .with_description("Keep a region of what is currently shown, in normalized coordinates"));
  r.add_action(file_action("open", "Open another photograph", kFileSerializationFailure,
                           [](const actions::ActionArgs& args) -> PhotosCommand {
                             return command::Open{nonempty_argument(args, "path")};
                           })
                   .with_input_summary(std::string(kPathSummary))
                   .with_param(path_param()));
  r.add_action(command_action("copy", "Copy photograph", command::Copy{}));
  r.add_action(command_action("share-reference", "Share photograph reference", command::ShareReference{id}));
  r.add_action(file_action("save", "Save edited photograph", kFileSerializationFailure,
                           [](const actions::ActionArgs& args) -> PhotosCommand {
                             return command::Save{nonempty_argument(args, "path")};
                           })
                   .with_input_summary(std::string(kPathSummary))
                   .with_param(path_param()));
  // Reset is offered only when there is a rotation or a crop smaller than the whole frame.
  if (q != 0 || !is_full_frame(edits.crop)) {
    r.add_action(document_action("reset", "Reset edits", SetEdits{Rect01{0, 0, 1, 1}, 0})
                     .with_description("Discard the crop and rotation, returning to the original"));
  }

  // The size is computed with the edits, so it is what the viewer shows after the crop and
  // rotation.
  const auto [width, height] = displayed_size(image, edits);
  r.add_child(actions::Resource(id + "#size", "photos.size",
                                std::to_string(width) + " x " + std::to_string(height) + " pixels"));
  return r;
}

}  // namespace quern::photos
