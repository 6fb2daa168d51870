// The scripted photos participant as tests and the demo drive it: a real `quern-room app photos`
// process in a real room, importing real picture files into a real blob store, with a member
// beside it that edits its own replica of the photos document as an agent would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "runtime/collab/collab_event.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/blobstore.h"
#include "runtime/util/json.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "tests/tools/room/room_fixture.h"

namespace quern::room::test {
namespace {

using quern::test::Child;
using quern::test::TempDir;

// The directory of sample pictures that the import tests read.
const std::string kSamples = std::string(QUERN_TEST_DATA_DIR) + "/exif-orientation/";
const collab::Route kPhotos{"ix.quern.photos", kRoomA, std::nullopt};

// The photos app on `broker`, its blob store in `blobs`, `args` after the connection.
Child photos_app(const BrokerProcess& broker, const std::string& blobs, std::vector<std::string> args) {
  // The connection flags come first; each test's own flags are appended after them.
  std::vector<std::string> argv{
      quern::test::built_program("quern-room"), "app", "photos", "--socket", broker.socket(), "--room", kRoomA};
  argv.insert(argv.end(), args.begin(), args.end());
  // QUERN_BLOB_DIR points the app's blob store at the test's temporary directory, where the test
  // then reads it back.
  return Child::spawn(argv, {.env = {{"QUERN_BLOB_DIR", blobs}, {"QUERN_LOG", "warn"}}});
}

// The last photos line the app printed, waiting up to 5 s for one for which `want` holds.
template <typename Want>
Json photos_line(Child& app, Want want) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    // Only the most recent photos line is tested, so a matching line followed by a non-matching
    // one keeps the loop waiting. On timeout the last line is returned after the failure is
    // recorded.
    const auto lines = quern::test::json_lines(app.out(), "event", "photos");
    if (!lines.empty() && want(lines.back())) return lines.back();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no such photos line in:\n" << app.out() << app.err();
      return lines.empty() ? Json() : lines.back();
    }
    app.wait_for_stdout("\x01", 20ms);
  }
}

TEST(PhotosApp, ImportsPicturesIntoTheBlobStoreAndOpensTheOneNamed) {
  BrokerProcess broker;
  TempDir blobs;
  Child app = photos_app(broker, blobs.path(),
                         {"--import", kSamples + "Landscape_1.jpg", "--import", kSamples + "Landscape_6.jpg", "--open",
                          "Landscape_6.jpg", "--no-stdin"});
  ASSERT_TRUE(app.wait_for_stdout("\"event\":\"joined\"", 5s)) << app.out() << app.err();
  const Json loaded = photos_line(app, [](const Json& l) { return l.value("reason", "") == "loaded"; });

  folio::blobstore::Store store(blobs.path());
  const Json& photos = loaded["library"]["photos"];
  ASSERT_EQ(photos.size(), 2u) << loaded.dump();
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string file = kSamples + (i == 0 ? "Landscape_1.jpg" : "Landscape_6.jpg");
    const std::string bytes = quern::test::read_file(file);
    // The content hash is the blob store key, and the photo id is built from it.
    const std::string content = folio::blobstore::hash_bytes(bytes);
    const Json& image = photos[i]["image"];
    EXPECT_EQ(photos[i]["id"], "photos.photo:" + content) << "the id ImportPhoto makes from the content";
    EXPECT_EQ(image["content"], content);
    EXPECT_EQ(image["path"], file);
    // Both samples are expected to come out with the same upright size.
    EXPECT_EQ((Json{image["width"], image["height"]}), (Json{1800, 1200})) << file << ": the upright size";
    const auto stored = store.get(content);
    ASSERT_TRUE(stored) << "the picture's bytes are in the blob store";
    EXPECT_EQ(std::string(stored->begin(), stored->end()), bytes);
  }
  // --open by file name picks the second imported photo.
  EXPECT_EQ(loaded["viewer"]["image"], photos[1]["image"]) << "the one named by --open";
  EXPECT_EQ(loaded["viewer"]["edits"]["rotate_quarters"], 0);
}

TEST(PhotosApp, MergesEditsSentToItsRouteAndPassesOverOtherAppsDocuments) {
  BrokerProcess broker;
  TempDir blobs;
  Child app = photos_app(broker, blobs.path(), {"--import", kSamples + "Landscape_1.jpg", "--no-stdin"});
  ASSERT_TRUE(app.wait_for_stdout("\"event\":\"joined\"", 5s)) << app.out() << app.err();

  // An agent arriving is given the document.
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  // Announcing the room to a newcomer makes the app send its whole document.
  ASSERT_TRUE(agent.client().send(collab::RoomAnnouncement{kRoomA}));
  const auto shared = agent.expect<collab::DocumentBytes>();
  ASSERT_EQ(shared.payload, collab::DocumentPayload::Whole);
  auto replica = crdt::Document::load(shared.bytes.bytes());
  ASSERT_TRUE(replica) << "the whole photos document";
  ASSERT_TRUE(photos::is_photos_document(*replica));
  (void)replica->save_incremental();

  // The word processor's edits, relayed to the whole room, are another document's.
  crdt::Document foreign{crdt::ActorId(std::string_view("writer"))};
  ASSERT_TRUE(foreign.put(crdt::ObjId::root(), "title", "Holiday").has_value());
  foreign.commit();
  (void)foreign.save_incremental();
  ASSERT_TRUE(foreign.put(crdt::ObjId::root(), "title", "Holidays").has_value());
  foreign.commit();
  // With no route, the bytes go to the whole room. The app reports them as another app's document
  // rather than keeping them waiting, which the check at the end confirms.
  ASSERT_TRUE(agent.client().send(
      collab::DocumentBytes{collab::DocumentPayload::Incremental, collab::Blob::take(foreign.save_incremental())}));
  ASSERT_TRUE(app.wait_for_stdout("\"reason\":\"another app's document\"", 5s)) << app.out();

  // The agent turns the picture on its replica and sends the change to the photos route.
  replica->set_actor(crdt::ActorId(std::string_view("Claude#photos")));
  ASSERT_TRUE(photos::apply_photos_action(photos::SetEdits{photos::Rect01{}, 1}, *replica));
  replica->commit();
  ASSERT_TRUE(agent.client().send_to_route(
      kPhotos,
      collab::DocumentBytes{collab::DocumentPayload::Incremental, collab::Blob::take(replica->save_incremental())}));
  const Json merged = photos_line(app, [](const Json& l) { return l.value("reason", "") == "merged"; });
  EXPECT_EQ(merged["from"], "Claude");
  EXPECT_EQ(merged["viewer"]["edits"]["rotate_quarters"], 1);
  // One quarter turn swaps the 1800 by 1200 picture to 1200 by 1800.
  EXPECT_EQ(merged["viewer"]["displayed"], (Json{{"width", 1200}, {"height", 1800}}));
  EXPECT_EQ(app.out().find("\"event\":\"requested\""), std::string::npos)
      << "nothing was kept waiting, so the app never asked for its document\n"
      << app.out();
}

TEST(PhotosApp, APictureItCannotImportOrAnOpenNamingNothingFailsBeforeJoining) {
  BrokerProcess broker;
  TempDir dir;
  quern::test::write_file(dir.file("notes.jpg"), "not a picture");
  // A FIFO with no writer would block a reader when opened, so the app must reject it without
  // reading it.
  ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
  struct Case {
    std::string_view why;
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : {
           Case{"bytes no decoder reads",
                {"--import", dir.file("notes.jpg")},
                "That file is not an image this app can read"},
           Case{"a FIFO (never waited on)", {"--import", dir.file("fifo.jpg")}, "is not a regular file"},
           Case{"a missing file", {"--import", dir.file("gone.jpg")}, "read the picture"},
           Case{"a position past the library",
                {"--import", kSamples + "Landscape_1.jpg", "--open", "2"},
                "there is no photograph 2: the library holds 1"},
       }) {
    // Each case uses a blob directory that is not created beforehand.
    Child app = photos_app(broker, dir.file("blobs"), c.args);
    // The status is empty if the app has not exited within 5 s.
    const auto status = app.wait(5s);
    ASSERT_TRUE(status) << c.why;
    EXPECT_EQ(*status, 1) << c.why;
    EXPECT_NE(app.err().find("Error: "), std::string::npos) << c.why << ": " << app.err();
    EXPECT_NE(app.err().find(c.error), std::string::npos) << c.why << ": " << app.err();
    // Every failure happens before the app joins the room.
    EXPECT_EQ(app.out().find("\"event\":\"joined\""), std::string::npos) << c.why;
  }
}

}  // namespace
}  // namespace quern::room::test
