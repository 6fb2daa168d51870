// The photos applier: every rejection of the table with its exact text and an untouched
// document, and the effects of the operations where the rules are subtle.
#include "apps/photos/src/apply.h"

#include <gtest/gtest.h>

#include "apps/photos/src/action_json.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/rules.h"
#include "tests/apps/photos/photos_doc.h"

namespace quern::photos {
namespace {

using test::photo;
using test::photos_doc;
using test::read;

// Builds a provenance record for an image's content key. Only the "local-vision" source gets an
// engine, a model id and a 40-character model revision. Every other source leaves those three
// strings empty and keeps the fixed "en" and "shared" values.
AnalysisProvenance analysis_provenance(std::string source, std::string content) {
  AnalysisProvenance p{std::move(source), "", "", "", "en", std::move(content), "shared"};
  if (p.source == "local-vision") {
    p.engine = "quern-vision";
    p.model_id = "vision-small";
    p.model_revision = std::string(40, 'a');
  }
  return p;
}

// Makes an OCR analysis tied to p's stored content, so the applier's content check matches p. It
// dereferences p.image.content, so the photo must carry content.
ImageAnalysis ocr(const LibraryPhoto& p, std::string text) {
  ImageAnalysis a;
  a.ocr_text = std::move(text);
  a.provenance = analysis_provenance("local-ocr", *p.image.content);
  return a;
}

// Makes a vision analysis tied to p's content. Its provenance has the model fields that
// analysis_provenance fills only for "local-vision".
ImageAnalysis vision(const LibraryPhoto& p, std::string description, std::vector<std::string> objects) {
  ImageAnalysis a;
  a.description = std::move(description);
  a.objects = std::move(objects);
  a.provenance = analysis_provenance("local-vision", *p.image.content);
  return a;
}

// Returns n distinct labels made of the stem and an index; for example labels(3, "t") gives t0, t1
// and t2. It is used to fill a photo to exactly kMaxLabels tags, and to build a favorites batch
// one id over kMaxBatch.
std::vector<std::string> labels(std::size_t n, const std::string& stem) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// a has one person and a user-entered location. b has no location, which is what makes clearing
// its location a rejection. full already holds the most tags allowed, so adding any tag to it
// overflows.
struct Fixture {
  LibraryPhoto a = photo("a.png"), b = photo("b.png"), full = photo("full.png");
  Fixture() {
    a.people = {"Ada"};
    a.location = PhotoLocation{1, 2, std::nullopt, {"user", "shared"}};
    full.tags = labels(kMaxLabels, "t");
  }
  // The photos are stored in the order a, b, full, and there is one trip album that holds only a.
  // Tests index photos and albums[0] by this order.
  PhotoLibrary library() const { return {{a, b, full}, {{"photos.album:trip", "Trip", {a.id}}}}; }
};

// Each case must fail with its exact message, count as a rejection and leave no pending operation.
// At the end, the saved bytes must equal the snapshot, so any partial write made before a check
// failed would show.
TEST(Apply, EveryRejectionLeavesTheSavedBytesAsTheyWere) {
  const Fixture f;
  // A well-formed photo id that no photo in the fixture has, used for the missing-photo messages.
  const std::string gone = "photos.photo:" + std::string(64, '0');
  // One character longer than a photo id may be.
  const std::string bad_id(kMaxPhotoIdChars + 1, 'x');
  // A photo of x.png given a's id; importing it is refused as an invalid import.
  LibraryPhoto renamed = photo("x.png");
  renamed.id = f.a.id;
  LibraryPhoto mislabelled = photo("y.png");
  // A repeated tag makes the import invalid.
  mislabelled.tags = {"t", "t"};
  // An OCR result for a whose provenance names b's content. It is refused by content mismatch:
  // with one message on set and another on merge.
  ImageAnalysis foreign = ocr(f.a, "EXIT");
  foreign.provenance.content = *f.b.image.content;
  // An analysis from the "user" source. Merge takes only analyzer results, so it is refused even
  // though its text is not empty.
  ImageAnalysis user_note;
  user_note.description = "note";
  user_note.provenance = analysis_provenance("user", "");
  // Empty OCR text is refused by both set and merge.
  ImageAnalysis empty_ocr = ocr(f.a, "");
  // A location from a "device" source, which a reindex refuses.
  const PhotoLocation device{0, 0, std::nullopt, {"device", "shared"}};
  struct Case {
    PhotosAction action;
    std::string_view message;
  };
  // Crops read as x, y, width and height. For example, 0.5 + 0.6 passes the frame's right edge,
  // and a zero width is refused. Rotation 4 is out of range. A favorites batch is refused when it
  // is empty, repeats an id or is too long. Adding a tag to full overflows kMaxLabels for the
  // whole batch. Latitude 91 and longitude 181 are refused, and so is a "private" location. Album
  // ids need the prefix, a name and no spaces. SaveAlbum with true on an existing id reports that
  // the album exists, and with false on an unknown id reports that it is missing.
  const std::vector<Case> cases = {
      {SetEdits{{0.5, 0, 0.6, 1}, 0}, kInvalidEdits},
      {SetEdits{{0, 0, 1, 1}, 4}, kInvalidEdits},
      {SetEdits{{0, 0, 0, 1}, 0}, kInvalidEdits},
      {ImportPhoto{renamed}, kInvalidImport},
      {ImportPhoto{mislabelled}, kInvalidImport},
      {ImportPhoto{photo_for_image({"p", "n", 8193, 4097, *f.a.image.content})}, kInvalidImport},
      {RefreshImportedMetadata{f.a.id, "2021-02-29", std::nullopt}, kInvalidReindexedTime},
      {RefreshImportedMetadata{f.a.id, std::nullopt, device}, kInvalidReindexedMetadata},
      {RefreshImportedMetadata{gone, std::nullopt, std::nullopt}, kPhotoMissing},
      {SelectPhoto{bad_id}, kInvalidPhotoId},
      {SelectPhoto{" "}, kInvalidPhotoId},
      {RemovePhoto{gone}, kPhotoMissing},
      {SetFavorite{"a\x01"}, kInvalidPhotoId},
      {SetFavorites{{}, true}, kInvalidFavoriteBatch},
      {SetFavorites{{f.a.id, f.a.id}, true}, kInvalidFavoriteBatch},
      {SetFavorites{labels(kMaxBatch + 1, "photos.photo:"), true}, kInvalidFavoriteBatch},
      {SetFavorites{{f.a.id, gone}, true}, kSelectedPhotoMissing},
      {SetMetadata{f.a.id, std::nullopt, {}, {}, "yesterday"}, kInvalidCaptureTime},
      {SetMetadata{f.a.id, " ", {}, {}, std::nullopt}, kInvalidMetadata},
      {SetMetadata{f.a.id, std::nullopt, {"Ada", "Ada"}, {}, std::nullopt}, kInvalidMetadata},
      {SetMetadata{gone, std::nullopt, {}, {}, std::nullopt}, kPhotoMissing},
      {SetMetadataBatch{{f.a.id, f.a.id}, {}, {}, {}, {}, {}}, kInvalidMetadataBatch},
      {SetMetadataBatch{{gone}, {}, {}, {}, {}, {}}, kSelectedPhotoMissing},
      {SetMetadataBatch{{f.a.id}, {}, {}, {}, FieldUpdate<std::string>::set("2021-07-04T24:00"), {}},
       kInvalidBatchCaptureTime},
      {SetMetadataBatch{{f.a.id, f.full.id}, {}, {}, {LabelUpdate::Kind::Add, {"one more"}}, {}, {}},
       kInvalidBatchMetadata},
      {SetMetadataBatch{{f.a.id}, {}, {}, {}, {}, FieldUpdate<PhotoLocation>::set({91, 0, {}, {"user", "shared"}})},
       kInvalidBatchMetadata},
      {SetPersonMembership{"", {}}, kInvalidPersonMembership},
      {SetPersonMembership{"Ada", {f.a.id, f.a.id}}, kInvalidPersonMembership},
      {SetPersonMembership{"Ada", {gone}}, kPersonMembershipPhotoMissing},
      {RenamePerson{"Ada", "A\x7f"}, kInvalidPersonLabels},
      {RenamePerson{"Nobody", "Ada"}, kPersonMissing},
      {RemovePerson{std::string(129, 'x')}, kInvalidPersonLabel},
      {RemovePerson{"Nobody"}, kPersonMissing},
      {SetImageAnalysis{f.a.id, empty_ocr}, kInvalidAnalysis},
      {SetImageAnalysis{f.a.id, foreign}, kAnalysisContentMismatch},
      {SetImageAnalysis{gone, std::nullopt}, kPhotoMissing},
      {MergeImageAnalysis{f.a.id, user_note}, kInvalidAnalyzerAnalysis},
      {MergeImageAnalysis{f.a.id, foreign}, kComponentContentMismatch},
      {MergeImageAnalysis{f.a.id, ocr(f.a, "")}, kInvalidAnalyzerAnalysis},
      {SetPhotoLocation{f.a.id, {0, 181, std::nullopt, {"user", "shared"}}}, kInvalidLocation},
      {SetPhotoLocation{f.a.id, {0, 0, std::nullopt, {"user", "private"}}}, kInvalidLocation},
      {ClearPhotoLocation{f.b.id}, kNoLocation},
      {ClearPhotoLocation{""}, kInvalidPhotoId},
      {CreateAlbum{"photos.album:", "X"}, kAlbumNeedsIdAndName},
      {CreateAlbum{"photos.album:trip", "Again"}, kAlbumExists},
      {RenameAlbum{"photos.album:trip", "  "}, kAlbumNeedsName},
      {RenameAlbum{"photos.album:none", "X"}, kAlbumMissing},
      {RemoveAlbum{"photos.album:a b"}, kInvalidAlbumId},
      {RemoveAlbum{"photos.album:none"}, kAlbumMissing},
      {SetAlbumMembership{"album:trip", {}}, kInvalidAlbumMembership},
      {SetAlbumMembership{"photos.album:trip", {f.a.id, f.a.id}}, kUnknownOrRepeatedAlbumPhoto},
      {SetAlbumMembership{"photos.album:none", {}}, kAlbumMissing},
      {SaveAlbum{"photos.album:new", "", {}, true}, kAlbumNeedsIdAndName},
      {SaveAlbum{"photos.album:new", "N", {gone}, true}, kUnknownOrRepeatedAlbumPhoto},
      {SaveAlbum{"photos.album:trip", "N", {}, true}, kAlbumExists},
      {SaveAlbum{"photos.album:new", "N", {}, false}, kAlbumMissing},
  };
  // Opening a's image puts the viewer state into the snapshot too. Committing first means
  // pending_ops starts at zero.
  crdt::Document doc = photos_doc(f.library());
  ASSERT_TRUE(store_open_image(doc, f.a.image));
  doc.commit();
  const crdt::Bytes before = doc.save();
  for (const Case& c : cases) {
    // All cases run on the same document in turn, so a write left by one case would also change
    // what later cases see.
    auto r = apply_photos_action(c.action, doc);
    // The action's JSON, cut to 160 characters, names the failing case in each assertion message.
    const std::string what = dump_json(to_json(c.action)).substr(0, 160);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error().message(), c.message) << what;
    EXPECT_TRUE(is_rejection(r.error())) << what;
    EXPECT_EQ(doc.pending_ops(), 0u) << what;
  }
  // This compares the whole document byte for byte, not only the library read back from it.
  EXPECT_EQ(doc.save(), before);
}

// A crop of 0.5 + 0.5 ends exactly on the right edge and is accepted. Rotation 3 is accepted,
// unlike 4 above. Setting edits creates no library.
TEST(Apply, SetEditsTakesCropsThatFitTheFrame) {
  crdt::Document doc = photos_doc();
  ASSERT_TRUE(apply_photos_action(SetEdits{{0.5, 0, 0.5, 1}, 3}, doc));
  EXPECT_EQ(load_edits(doc), (Edits{{0.5, 0, 0.5, 1}, 3}));
  EXPECT_FALSE(load_library(doc).has_value()) << "the library is not touched";
}

// The first import stores the photo and opens its image. Importing the same id again with other
// tags leaves the stored photo as it was, but still reopens the image and so resets the edits set
// in between.
TEST(Apply, ImportOpensThePhotoAndKeepsAStoredOneAsItIs) {
  crdt::Document doc = photos_doc();
  LibraryPhoto p = photo("a.png");
  p.tags = {"sea"};
  ASSERT_TRUE(apply_photos_action(ImportPhoto{p}, doc));
  EXPECT_EQ(read(doc).photos, std::vector<LibraryPhoto>{p});
  EXPECT_EQ(load_open_image(doc), p.image);
  ASSERT_TRUE(apply_photos_action(SetEdits{{0, 0, 0.5, 0.5}, 1}, doc));

  LibraryPhoto again = p;
  again.tags = {"other"};
  ASSERT_TRUE(apply_photos_action(ImportPhoto{again}, doc));
  EXPECT_EQ(read(doc).photos, std::vector<LibraryPhoto>{p});
  EXPECT_EQ(load_edits(doc), Edits{}) << "opening resets the edits";
}

// a is opened and edited before it is removed. Removing it also drops it from the trip album,
// empties the viewer and resets the edits.
TEST(Apply, RemovingTheOpenPhotoEmptiesTheViewerAndItsAlbums) {
  const Fixture f;
  crdt::Document doc = photos_doc(f.library());
  ASSERT_TRUE(apply_photos_action(SelectPhoto{f.a.id}, doc));
  ASSERT_TRUE(apply_photos_action(SetEdits{{0, 0, 0.5, 0.5}, 2}, doc));
  ASSERT_TRUE(apply_photos_action(RemovePhoto{f.a.id}, doc));
  EXPECT_EQ(test::find(read(doc), f.a.id), nullptr);
  EXPECT_TRUE(read(doc).albums[0].photo_ids.empty());
  EXPECT_EQ(load_open_image(doc), std::nullopt);
  // After removal, the root "image" key holds the string "null"; the key does not disappear.
  EXPECT_EQ(*(*doc.get(crdt::ObjId::root(), "image"))->scalar()->as_str(), "null");
  EXPECT_EQ(load_edits(doc), Edits{});
}

// The ids are given as b then a, and both are checked. The tag list repeats "sea", and each photo
// ends with it once. The EXIF-form time is stored in canonical form, and clear() removes a's user
// location.
TEST(Apply, BatchesChangeEveryPhotoOrNone) {
  const Fixture f;
  crdt::Document doc = photos_doc(f.library());
  SetMetadataBatch batch{{f.b.id, f.a.id},
                         FieldUpdate<std::string>::set("Trips"),
                         {LabelUpdate::Kind::Remove, {"Ada"}},
                         {LabelUpdate::Kind::Add, {"sea", "sun", "sea"}},
                         FieldUpdate<std::string>::set("2021:07:04 18:30:00"),
                         FieldUpdate<PhotoLocation>::clear()};
  ASSERT_TRUE(apply_photos_action(batch, doc));
  const PhotoLibrary lib = read(doc);
  for (const std::string& id : {f.a.id, f.b.id}) {
    const LibraryPhoto& p = *test::find(lib, id);
    EXPECT_EQ(p.folder, "Trips");
    EXPECT_TRUE(p.people.empty());
    EXPECT_EQ(p.tags, (std::vector<std::string>{"sea", "sun"}));
    EXPECT_EQ(p.captured_at, "2021-07-04T18:30:00");
    EXPECT_EQ(p.location, std::nullopt);
  }
  // full is not in the favorites batch, so it stays unfavored.
  ASSERT_TRUE(apply_photos_action(SetFavorites{{f.a.id, f.b.id}, true}, doc));
  EXPECT_TRUE(test::find(read(doc), f.b.id)->favorite);
  EXPECT_FALSE(test::find(read(doc), f.full.id)->favorite);
}

// b starts with two people. The new label "  Linus " is trimmed before it is added to a and b.
TEST(Apply, PersonMembershipRenameAndRemoval) {
  Fixture f;
  f.b.people = {"Grace", "Ada"};
  crdt::Document doc = photos_doc(f.library());
  ASSERT_TRUE(apply_photos_action(SetPersonMembership{"  Linus ", {f.a.id, f.b.id}}, doc));
  EXPECT_EQ(test::find(read(doc), f.a.id)->people, (std::vector<std::string>{"Ada", "Linus"}));
  // b holds Grace, Ada and Linus. Renaming Grace to Ada gives Ada, Ada, Linus, which collapses to
  // Ada, Linus.
  ASSERT_TRUE(apply_photos_action(RenamePerson{"Grace", "Ada"}, doc));
  EXPECT_EQ(test::find(read(doc), f.b.id)->people, (std::vector<std::string>{"Ada", "Linus"}))
      << "merged into the existing label, once";
  // Renaming a label to itself is accepted, not refused.
  ASSERT_TRUE(apply_photos_action(RenamePerson{"Ada", "Ada"}, doc));
  // An empty photo list removes the label from every photo.
  ASSERT_TRUE(apply_photos_action(SetPersonMembership{"Linus", {}}, doc));
  for (const LibraryPhoto& p : read(doc).photos) EXPECT_FALSE(std::count(p.people.begin(), p.people.end(), "Linus"));
  // " Ada" is trimmed before the lookup, so it matches and leaves every photo with no people.
  ASSERT_TRUE(apply_photos_action(RemovePerson{" Ada"}, doc));
  for (const LibraryPhoto& p : read(doc).photos) EXPECT_TRUE(p.people.empty());
}

// A refresh replaces only values that came from import. For example, user's time and user location
// stay, exif's location is replaced, and bare gets both, with the EXIF time made canonical. A
// refresh without a location then clears an "exif" one.
TEST(Apply, ReindexingNeverOverwritesWhatAPersonEntered) {
  LibraryPhoto user = photo("user"), exif = photo("exif"), bare = photo("bare");
  user.captured_at = "2020-01-01";
  user.location = PhotoLocation{1, 1, std::nullopt, {"user", "shared"}};
  exif.location = PhotoLocation{2, 2, std::nullopt, {"exif", "shared"}};
  crdt::Document doc = photos_doc({{user, exif, bare}, {}});
  const PhotoLocation found{3, 3, std::nullopt, {"exif", "shared"}};
  for (const LibraryPhoto& p : {user, exif, bare})
    ASSERT_TRUE(apply_photos_action(RefreshImportedMetadata{p.id, "2021:07:04 18:30:00", found}, doc));
  const PhotoLibrary lib = read(doc);
  EXPECT_EQ(lib.photos[0].captured_at, "2020-01-01");
  EXPECT_EQ(lib.photos[0].location, user.location);
  EXPECT_EQ(lib.photos[1].location, found);
  EXPECT_EQ(lib.photos[2].captured_at, "2021-07-04T18:30:00");
  EXPECT_EQ(lib.photos[2].location, found);
  ASSERT_TRUE(apply_photos_action(RefreshImportedMetadata{exif.id, std::nullopt, std::nullopt}, doc));
  EXPECT_EQ(read(doc).photos[1].location, std::nullopt) << "an EXIF location is cleared by a reindex without one";
}

// OCR and vision are merged separately. The top-level provenance follows the latest vision result,
// and the OCR result keeps its own ocr_provenance. A later OCR result replaces only the text; the
// objects stay. Setting no analysis clears everything.
TEST(Apply, MergingAnalysesReplacesOnlyThePartTheAnalyzerProduced) {
  const LibraryPhoto p = photo("p");
  crdt::Document doc = photos_doc({{p}, {}});
  ASSERT_TRUE(apply_photos_action(MergeImageAnalysis{p.id, ocr(p, "EXIT")}, doc));
  ASSERT_TRUE(apply_photos_action(MergeImageAnalysis{p.id, vision(p, "a door", {"door"})}, doc));
  ImageAnalysis got = *read(doc).photos[0].analysis;
  EXPECT_EQ(got.ocr_text, "EXIT");
  EXPECT_EQ(got.description, "a door");
  EXPECT_EQ(got.provenance.source, "local-vision");
  EXPECT_EQ(got.ocr_provenance->source, "local-ocr");
  ASSERT_TRUE(apply_photos_action(MergeImageAnalysis{p.id, ocr(p, "ENTRANCE")}, doc));
  got = *read(doc).photos[0].analysis;
  EXPECT_EQ(got.ocr_text, "ENTRANCE");
  EXPECT_EQ(got.objects, std::vector<std::string>{"door"});
  ASSERT_TRUE(apply_photos_action(SetImageAnalysis{p.id, std::nullopt}, doc));
  EXPECT_EQ(read(doc).photos[0].analysis, std::nullopt);
}

// Create and save trim the name; rename keeps it exactly. New albums are added after trip in the
// order they are made. SaveAlbum keeps the given photo order, b then a.
TEST(Apply, AlbumNamesAreTrimmedWhenMadeButNotWhenRenamed) {
  const Fixture f;
  crdt::Document doc = photos_doc(f.library());
  ASSERT_TRUE(apply_photos_action(CreateAlbum{"photos.album:new", "  New  "}, doc));
  ASSERT_TRUE(apply_photos_action(SaveAlbum{"photos.album:saved", " Saved ", {f.b.id, f.a.id}, true}, doc));
  ASSERT_TRUE(apply_photos_action(RenameAlbum{"photos.album:trip", " Trip 2 "}, doc));
  const PhotoLibrary lib = read(doc);
  ASSERT_EQ(lib.albums.size(), 3u);
  EXPECT_EQ(lib.albums[0].name, " Trip 2 ");
  EXPECT_EQ(lib.albums[1].name, "New");
  EXPECT_EQ(lib.albums[2], (Album{"photos.album:saved", "Saved", {f.b.id, f.a.id}}));
  // Clearing saved's members and removing new leaves trip and an empty saved, in that order.
  ASSERT_TRUE(apply_photos_action(SetAlbumMembership{"photos.album:saved", {}}, doc));
  ASSERT_TRUE(apply_photos_action(RemoveAlbum{"photos.album:new"}, doc));
  EXPECT_EQ(read(doc).albums.size(), 2u);
  EXPECT_TRUE(read(doc).albums[1].photo_ids.empty());
}

}  // namespace
}  // namespace quern::photos
