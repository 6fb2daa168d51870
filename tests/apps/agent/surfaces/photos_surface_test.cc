// The photos surface over real photos documents, a real blob store and real files: its
// directory (the open picture, then the library), its operation type in the surface registry,
// its content (the open picture rendered under the edits, and the warning when the picture's
// bytes cannot be had, whatever a peer put at the path), and its applier's refusals.
#include "apps/agent/src/surfaces/photos_surface.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/surfaces/surface_table.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "apps/photos/src/action_json.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/command.h"
#include "apps/photos/src/decode.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/open_picture_content.h"
#include "apps/photos/src/png_encode.h"
#include "apps/photos/src/render.h"
#include "runtime/folio/blobstore.h"
#include "runtime/util/log.h"
#include "testing/temp_dir.h"
#include "tests/apps/agent/writer.h"
#include "tests/runtime/folio/replicas.h"

namespace quern::agent {
namespace {

namespace fs = std::filesystem;
using photos::Edits;
using photos::OpenImage;
using photos::Rect01;

// A 6 x 4 picture whose pixels all differ: red x, green y.
photos::Bytes picture_png() {
  // Red is 40·x (0 to 200) and green is 60·y (0 to 180), with blue 7 and full alpha. No two pixels
  // are equal, so a crop or a turn shows in the rendered bytes.
  photos::RgbaPicture picture = photos::RgbaPicture::blank(6, 4);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 6; ++x) {
      // Rows are 6 pixels of 4 bytes each. For example, pixel x=2, y=1 starts at byte (1·6+2)·4 =
      // 32.
      std::uint8_t* p = &picture.pixels[(std::size_t{y} * 6 + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 * x);
      p[1] = static_cast<std::uint8_t>(60 * y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return *photos::encode_png(picture);
}

// Edits are always stored, as defaults when none are given, and an open image only when one is
// given. The commit leaves heads settled and no ops pending for the applier test.
crdt::Document viewer(const std::optional<OpenImage>& image, const Edits& edits = {}) {
  crdt::Document doc{crdt::ActorId(std::string_view("photos-app"))};
  EXPECT_TRUE(photos::store_edits(doc, edits));
  if (image) {
    EXPECT_TRUE(photos::store_open_image(doc, *image));
  }
  doc.commit();
  return doc;
}

std::vector<std::string> root_ids(const actions::Directory& directory) {
  std::vector<std::string> out;
  for (const actions::Resource& r : directory) out.push_back(r.id());
  return out;
}

TEST(PhotosSurface, PublishesTheOpenPictureThenTheLibrary) {
  // The hash of some bytes serves as the image's content id. Nothing is put into any store.
  const std::string content = folio::blobstore::hash_bytes("picture");
  const OpenImage image{"/home/ada/Pictures/dune.jpg", "dune.jpg", 640, 480, content};
  const OpenImage unstored{"/home/ada/Pictures/dune.jpg", "dune.jpg", 640, 480, std::nullopt};
  struct Case {
    std::string_view why;
    std::optional<OpenImage> image;
    std::vector<std::string> roots;
  };
  // The library is always the last root. An open picture comes before it, named by its content
  // hash when it has one and by its path when it has none.
  for (const Case& c :
       {Case{"an empty viewer", std::nullopt, {"photos.library"}},
        Case{"a stored picture is named by its content", image, {"photos.image:" + content, "photos.library"}},
        Case{"a picture only on disk is named by its path",
             unstored,
             {"photos.image:/home/ada/Pictures/dune.jpg", "photos.library"}}}) {
    EXPECT_EQ(root_ids(photos_surface().document_directory(viewer(c.image), {})), c.roots) << c.why;
  }
  auto registry = surface_registry();
  ASSERT_TRUE(registry) << registry.error().to_string();
  // The registry lists photos after chat, which comes after the word processor.
  EXPECT_EQ(registry->types(), (std::vector<std::string>{"word-processor.action", "chat.action", "photos.action"}));
}

TEST(PhotosContent, IsTheOpenPictureRenderedUnderTheEditsIntoTheBlobStore) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  const photos::Bytes png = picture_png();
  // The same PNG is put into the store and written to disk, so the two rows below reach identical
  // bytes by different routes.
  const std::string content = *store.put(png);
  quern::test::write_file(dir.file("on-disk.png"), std::string(png.begin(), png.end()));
  // The edits crop to the left half and turn one quarter. The 6 x 4 picture becomes 3 x 4, then 4
  // x 3 once turned, which the checks below expect.
  const Edits edits{Rect01{0, 0, 0.5, 1}, 1};
  const auto want = photos::render_picture_bytes(png, edits);
  ASSERT_TRUE(want);

  struct Case {
    std::string_view why;
    OpenImage image;
  };
  // The first row's path does not exist, so only the content hash can supply the bytes. The second
  // row has no hash, so the file at the path is read.
  for (const Case& c :
       {Case{"from the blob store", OpenImage{"/nowhere/a.png", "a.png", 6, 4, content}},
        Case{"from the path the document names", OpenImage{dir.file("on-disk.png"), "a.png", 6, 4, std::nullopt}}}) {
    const auto got = photos_content(viewer(c.image, edits), store);
    ASSERT_TRUE(got) << c.why;
    // The hook returns the hash under which it stored the render. The stored bytes must equal the
    // independently computed render.
    EXPECT_EQ(store.get(*got), want) << c.why << ": the render, stored under its hash";
    const auto decoded = photos::decode_oriented(*store.get(*got));
    ASSERT_TRUE(decoded) << c.why;
    EXPECT_EQ(decoded->width, 4u) << c.why << ": the left half, turned a quarter";
    EXPECT_EQ(decoded->height, 3u) << c.why;
  }
  EXPECT_EQ(photos_content(viewer(std::nullopt), store), std::nullopt) << "an empty viewer denotes nothing";

  // surface().content takes no store argument. With this BlobDir in scope, its result is read back
  // through folio::blobstore::get.
  folio::test::BlobDir process_store;
  const auto through_surface =
      photos_surface().content(viewer(OpenImage{dir.file("on-disk.png"), "a.png", 6, 4, std::nullopt}, edits));
  ASSERT_TRUE(through_surface);
  EXPECT_EQ(folio::blobstore::get(*through_surface), want) << "the hook stores into the process's blob store";
}

// Creates an empty file and extends it with truncate. A file of the requested size then exists
// without writing its bytes.
void make_file_of_size(const std::string& path, std::uint64_t size) {
  quern::test::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// The path is a peer's: whatever it names, the hook neither blocks nor reads what is not a
// picture file, and says that the bytes cannot be had.
TEST(PhotosContent, WarnsWithoutBlockingWhenThePathNamesNoReadablePicture) {
  quern::test::TempDir dir;
  folio::blobstore::Store store(dir.file("blobs"));
  // Opening a FIFO with no writer for reading would wait indefinitely. The time bound below turns
  // such a wait into a failure.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  // One byte over kMaxPictureBytes is enough to be refused on size alone.
  make_file_of_size(dir.file("huge.png"), photos::kMaxPictureBytes + 1);
  const std::string missing_blob = folio::blobstore::hash_bytes("never stored");

  struct Case {
    std::string_view why;
    std::string path;
    std::optional<std::string> content;
  };
  for (const Case& c :
       {Case{"a FIFO without a writer", dir.file("fifo"), std::nullopt},
        Case{"a character device", "/dev/zero", std::nullopt}, Case{"a directory", dir.file("folder"), std::nullopt},
        Case{"a file over 64 MiB", dir.file("huge.png"), std::nullopt},
        Case{"a missing file", dir.file("gone.png"), std::nullopt},
        Case{"content the store lacks (the path is not tried)", "/dev/zero", missing_blob}}) {
    // A fresh capture per row means each row's warning is checked on its own.
    log::Capture captured("warn");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(photos_content(viewer(OpenImage{c.path, "x.png", 1, 1, c.content}), store), std::nullopt) << c.why;
    // Five seconds is the bound that separates a quick refusal from blocking on the FIFO or
    // reading /dev/zero without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.why;
    EXPECT_TRUE(
        captured.contains(std::string("WARN quern_agent::surface: ") + std::string(photos::kPictureBytesUnavailable)))
        << c.why << "\n"
        << captured.text();
    // The warning names the path and the content hash, and prints an empty content when the image
    // has none.
    EXPECT_TRUE(captured.contains("path=\"" + c.path + "\"")) << c.why << "\n" << captured.text();
    EXPECT_TRUE(captured.contains("content=\"" + c.content.value_or("") + "\"")) << c.why << "\n" << captured.text();
  }

  // Bytes that can be read but are no picture are passed over without a word.
  quern::test::write_file(dir.file("notes.png"), "not a picture");
  // A readable file that does not decode is passed over without a word. The capture must stay
  // empty, in contrast to the rows above.
  log::Capture captured("warn");
  EXPECT_EQ(photos_content(viewer(OpenImage{dir.file("notes.png"), "notes.png", 1, 1, std::nullopt}), store),
            std::nullopt);
  EXPECT_EQ(captured.text(), "");
}

actions::EncodedAction encoded(const photos::PhotosAction& action) {
  return {std::string(photos::kActionOperationType), photos::to_json(action)};
}

TEST(PhotosApplier, AppliesItsActionsAndRefusesWhatItsRulesRefuseChangingNothing) {
  // The open image's path does not exist. The applier works on the document's edits and does not
  // need the picture's bytes.
  crdt::Document doc = viewer(OpenImage{"/nowhere/a.png", "a.png", 6, 4, std::nullopt});
  auto applier = photos_surface().applier();
  struct Case {
    std::string_view why;
    actions::EncodedAction action;
    std::optional<std::string> refusal;
    std::uint8_t rotation_after;
  };
  // The rows run in order on one document, so rotation_after carries over. The quarter turn sets
  // 1, and every later refusal must leave it at 1. An empty expected refusal checks only that
  // there is one, not its reason.
  const Case cases[] = {
      {"a quarter turn", encoded(photos::SetEdits{Rect01{}, 1}), std::nullopt, 1},
      {"a crop outside the picture", encoded(photos::SetEdits{Rect01{0.5, 0, 0.9, 1}, 3}),
       std::string(photos::kInvalidEdits), 1},
      {"a payload that is no photos action", {"photos.action", Json("Rotate")}, "", 1},
      {"a view command, which only the app carries out",
       {"photos.operation", Json("View")},
       "no operation type \"photos.operation\" is registered here",
       1},
  };
  for (const Case& c : cases) {
    // Heads are saved before the apply, so a refusal can be shown to add no change even after the
    // commit below.
    const auto heads = doc.heads();
    auto refused = applier->apply(c.action, doc, "agent");
    ASSERT_TRUE(refused) << c.why << ": " << refused.error().to_string();
    EXPECT_EQ(refused->has_value(), c.refusal.has_value()) << c.why;
    if (*refused && c.refusal && !c.refusal->empty()) {
      EXPECT_EQ((*refused)->reason, *c.refusal) << c.why;
    }
    if (*refused) {
      // Before the commit, a refused action must have left no pending ops.
      EXPECT_EQ(doc.pending_ops(), 0u) << c.why << ": nothing written";
    }
    doc.commit();
    EXPECT_EQ(photos::load_edits(doc).rotate_quarters, c.rotation_after) << c.why;
    if (*refused) {
      EXPECT_EQ(doc.heads(), heads) << c.why;
    }
  }
}

// The wordings the README gives, planned by keywords over the real directories of a
// word-processor document and a photos document with a picture open: before the document holds
// an image, and once it holds one (whose own actions, "place freely on page" among them, then
// share words with "place image").
TEST(PhotosVocabulary, TheDocumentedWordingsNameTheViewerAndPlaceImage) {
  const crdt::Document photos_doc =
      viewer(OpenImage{"/home/ada/dune.jpg", "dune.jpg", 640, 480, folio::blobstore::hash_bytes("dune")});
  const std::string picture = "photos.image:" + folio::blobstore::hash_bytes("dune");
  const std::string place = "word-processor.document#place-image";
  // The quoted region inside curly quotes is what the crop step must take as its argument.
  const std::string crop_then_place = "crop the photo to \u201c0,0,0.5,1\u201d, then place the image in the document";

  struct Case {
    std::string_view why;
    bool document_has_an_image;
    std::string request;
    std::vector<std::string> operations;  // "unsettled: {text}" for a clause left unsettled
  };
  for (const Case& c : {
           Case{"a turn", false, "rotate the photo right", {picture + "#rotate-right"}},
           Case{"a turn", false, "rotate the photo left", {picture + "#rotate-left"}},
           Case{"a turn placed", false, "rotate the photo right, then place image", {picture + "#rotate-right", place}},
           Case{"a crop placed", false, crop_then_place, {picture + "#crop", place}},
           Case{"a crop placed beside an image", true, crop_then_place, {picture + "#crop", place}},
           Case{"the short wording beside an image",
                true,
                "rotate the photo right, then place image",
                {picture + "#rotate-right",
                 "unsettled: place image \u2014 that could mean place image or place freely on page. Which one?"}},
           Case{"the photo editor named, not its actions",
                false,
                "place the photo editor's picture into the document",
                {"unsettled: place the photo editor's picture into the document \u2014 that could mean place image or "
                 "view places. Which one?"}},
       }) {
    test::Writer writer;
    writer.append("Holiday");
    // Rows that need the document to already hold an image append an empty image block after the
    // text.
    if (c.document_has_an_image) writer.append("", "image");
    // Both documents are offered together, each with the surface that publishes it.
    const std::vector<RoomDocument> documents = {{&word_processor_surface(), &writer.doc(), {}, nullptr},
                                                 {&photos_surface(), &photos_doc, {}, nullptr}};
    const auto entries = build_local_entries(
        documents, ui::permissions::PermissionContext::from_capabilities({"agent"}, {{"agent", "room", "owner"}}));
    const auto steps = keyword_plan(c.request, entries);
    std::vector<std::string> got;
    for (const ResolvedStep& step : steps) {
      const auto* invoke = std::get_if<InvokeStep>(&step);
      // A resolved step is recorded by its operation, and a deferred one as "unsettled: " plus its
      // text, matching the expected lists.
      got.push_back(invoke != nullptr ? invoke->operation : "unsettled: " + std::get<DeferredStep>(step).text);
    }
    EXPECT_EQ(got, c.operations) << c.why << ": " << c.request;
    // Only for the crop-then-place wording, and only when its first step resolved, the crop's
    // arguments must carry the quoted region verbatim as "region".
    if (c.request == crop_then_place && !steps.empty() && std::holds_alternative<InvokeStep>(steps.front())) {
      EXPECT_EQ(std::get<InvokeStep>(steps.front()).arguments, (Json{{"region", "0,0,0.5,1"}})) << c.why;
    }
  }
}

}  // namespace
}  // namespace quern::agent
