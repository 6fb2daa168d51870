// The photo editor and the word processor in one room with the agent, over the real broker, as
// a person would use them: the photos app imports a picture (stored upright by EXIF orientation
// 6) and opens it; "Claude: rotate the photo right" turns the viewer's picture; "Claude: crop the
// photo to “0,0,0.5,1”, then place the image in the document" crops what the viewer shows and
// places the picture, rendered under both edits, into the word-processor document: the image's
// bytes are the render of the imported file under the viewer's final edits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "apps/photos/src/decode.h"
#include "apps/photos/src/records.h"
#include "apps/photos/src/render.h"
#include "runtime/util/sha256.h"
#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

const std::string kPicture = std::string(QUERN_TEST_DATA_DIR) + "/exif-orientation/Landscape_6.jpg";

// The last photos line the app printed, or nothing.
std::optional<Json> last_photos_line(std::string_view out) {
  const auto lines = json_lines(out, "event", "photos");
  if (lines.empty()) return std::nullopt;
  return lines.back();
}

std::optional<photos::Edits> viewer_edits(std::string_view out) {
  const auto line = last_photos_line(out);
  if (!line) return std::nullopt;
  auto edits = photos::edits_from_json((*line)["viewer"]["edits"]);
  if (!edits) return std::nullopt;
  return *edits;
}

// Polls `child` (and keeps the others' pipes drained) until `done` holds or 20 s pass.
template <typename Done>
bool wait_until(Child& child, std::vector<Child*> others, Done done) {
  for (int i = 0; i < 200; ++i) {
    if (done(child.out())) return true;
    for (Child* other : others) (void)other->err();
    std::this_thread::sleep_for(100ms);
  }
  return done(child.out());
}

class BlobDirEnv {
 public:
  explicit BlobDirEnv(const std::string& dir) { ::setenv("QUERN_BLOB_DIR", dir.c_str(), 1); }
  ~BlobDirEnv() { ::unsetenv("QUERN_BLOB_DIR"); }
};

TEST(PhotosRoom, TheAgentTurnsTheViewersPictureAndPlacesItsRenderInTheDocument) {
  Room room;
  const std::string blobs = room.file("blobs", "") + ".d";
  std::filesystem::create_directories(blobs);
  BlobDirEnv blob_env(blobs);  // the store the photos app, the agent and this test share

  Child writer = room.writer("Holiday\n");
  Child photo_app = room.photos({"--import", kPicture});
  Child agent = Child::spawn(room.agent_argv({"--no-model", "--pace-ms", "0"}), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("a second application's document joined the room", 10s)) << agent.err();

  writer.write_stdin("append Claude: rotate the photo right\n");
  ASSERT_TRUE(wait_until(photo_app, {&agent, &writer},
                         [](std::string_view out) {
                           const auto edits = viewer_edits(out);
                           return edits && edits->rotate_quarters == 1;
                         }))
      << photo_app.out() << agent.err();
  const auto turned = viewer_edits(photo_app.out());
  EXPECT_TRUE(photos::is_full_frame(turned->crop)) << "only the rotation changed";
  const auto turned_line = last_photos_line(photo_app.out());
  EXPECT_EQ((*turned_line)["viewer"]["displayed"], (Json{{"width", 1200}, {"height", 1800}}))
      << "the upright 1800 x 1200 picture, turned a quarter";

  writer.write_stdin("append Claude: crop the photo to \u201c0,0,0.5,1\u201d, then place the image in the document\n");
  ASSERT_TRUE(wait_until(writer, {&agent, &photo_app},
                         [](std::string_view out) {
                           // The image lands before the instruction is removed: wait for both.
                           const std::string markdown = last_markdown(out);
                           return markdown.find("![image](blob:") != std::string::npos &&
                                  markdown.find("Claude:") == std::string::npos;
                         }))
      << writer.out() << agent.err();
  std::this_thread::sleep_for(300ms);
  (void)photo_app.out();

  const auto edits = viewer_edits(photo_app.out());
  ASSERT_TRUE(edits) << photo_app.out();
  EXPECT_EQ(edits->rotate_quarters, 1);
  EXPECT_EQ(edits->crop, (photos::Rect01{0, 0.5, 1, 0.5})) << "the left half of the view is the source's bottom half";

  std::string original = read_file(kPicture);
  const auto render = photos::render_picture_bytes(
      photos::ByteView(reinterpret_cast<const std::uint8_t*>(original.data()), original.size()), *edits);
  ASSERT_TRUE(render);
  const std::string hash = sha256_hex(std::string(render->begin(), render->end()));
  const std::string markdown = last_markdown(writer.out());
  EXPECT_EQ(markdown, "![image](blob:" + hash + ")\n\nHoliday\n")
      << "both instructions went through, and the image is the render under the final edits\n"
      << agent.err();
  const auto placed = photos::decode_oriented(*render);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->width, 600u);
  EXPECT_EQ(placed->height, 1800u);
  EXPECT_NE(agent.err().find("performed a discovered operation"), std::string::npos) << agent.err();

  agent.stop();
  photo_app.stop();
  writer.stop();
}

}  // namespace
}  // namespace quern::test
