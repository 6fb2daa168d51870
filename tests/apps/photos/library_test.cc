// The library in the document: the older layouts it still reads, what a write changes (and
// what it leaves alone), the catalogues, and the viewer's edits.
#include "apps/photos/src/library.h"

#include <gtest/gtest.h>

#include <functional>

#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/doc.h"
#include "tests/apps/photos/photos_doc.h"

namespace quern::photos {
namespace {

using test::photo;
using test::photos_doc;
using test::read;

const crdt::ObjId kRoot = crdt::ObjId::root();

// A failure is reported when the root's photos_library entry is not an object.
crdt::ObjId library_map(const crdt::Document& doc) {
  auto v = doc.get(kRoot, "photos_library");
  EXPECT_TRUE(v && *v && (*v)->object());
  return (*v)->object()->id;
}

// The library's registers (photo_core, photo_tags, the catalogues and so on) are the members of
// the library map.
crdt::ObjId member_of(const crdt::Document& doc, std::string_view key) {
  auto v = doc.get(library_map(doc), key);
  EXPECT_TRUE(v && *v && (*v)->object()) << key;
  return (*v)->object()->id;
}

std::optional<std::string> text_at(const crdt::Document& doc, const crdt::ObjId& map, std::string_view key) {
  auto v = doc.get(map, key);
  // Only a string scalar yields text; numbers, booleans, objects and missing keys all read as
  // nullopt.
  if (!v || !*v || !(*v)->scalar() || !(*v)->scalar()->as_str()) return std::nullopt;
  return *(*v)->scalar()->as_str();
}

TEST(Library, ALegacyRegisterIsReadAndMovedIntoTheLibraryMapByTheFirstWrite) {
  LibraryPhoto a = photo("a.png"), b = photo("b.png");
  a.tags = {"sea", "sun"};
  const PhotoLibrary legacy{{a, b}, {{"photos.album:trip", "Trip", {b.id, a.id}}}};
  crdt::Document doc(crdt::ActorId("aa"));
  // The legacy edits register is what makes the document count as a photos document.
  ASSERT_TRUE(doc.put(kRoot, "edits", json_text(Edits{})));
  ASSERT_TRUE(doc.put(kRoot, "library", json_text(legacy)));
  EXPECT_TRUE(is_photos_document(doc));
  EXPECT_EQ(load_library(doc), legacy);

  ASSERT_TRUE(store_library(doc, legacy));
  // The first write moves the legacy library into the library map and deletes the old root
  // register.
  EXPECT_FALSE(doc.get(kRoot, "library")->has_value());
  EXPECT_EQ(load_library(doc), legacy);
  doc.commit();
  ASSERT_TRUE(store_library(doc, legacy));
  // After the commit, a second identical write issues no operation, so the migration happens only
  // once.
  EXPECT_EQ(doc.pending_ops(), 0u) << "the migrated library is written once";
}

TEST(Library, OlderNestedPhotosLabelArraysAndAlbumListsAreRead) {
  crdt::Document doc(crdt::ActorId("aa"));
  const crdt::ObjId map = *doc.put_object(kRoot, "photos_library", crdt::ObjType::Map);
  const crdt::ObjId photos = *doc.put_object(map, "photos", crdt::ObjType::Map);
  const LibraryPhoto old = photo("old.png");
  const crdt::ObjId nested = *doc.put_object(photos, old.id, crdt::ObjType::Map);
  ASSERT_TRUE(doc.put(nested, "name", "old.png"));
  ASSERT_TRUE(doc.put(nested, "path", old.image.path));
  ASSERT_TRUE(doc.put(nested, "content", *old.image.content));
  ASSERT_TRUE(doc.put(nested, "width", 640));
  // Width is written as a plain integer and height as an unsigned 64-bit value; both integer forms
  // must be read.
  ASSERT_TRUE(doc.put(nested, "height", std::uint64_t{480}));
  ASSERT_TRUE(doc.put(nested, "favorite", true));
  ASSERT_TRUE(doc.put(nested, "folder", "Old"));
  const crdt::ObjId people = *doc.put_object(nested, "people", crdt::ObjType::List);
  ASSERT_TRUE(doc.insert(people, 0, "Ada"));
  // In the nested layout the location is JSON text inside the photo's map.
  ASSERT_TRUE(doc.put(nested, "location", json_text(PhotoLocation{1, 2, std::nullopt, {"exif", "shared"}})));
  // A photo of the current layout whose tags are still a JSON array.
  const LibraryPhoto current = photo("new.png");
  const crdt::ObjId core = *doc.put_object(map, "photo_core", crdt::ObjType::Map);
  ASSERT_TRUE(doc.put(core, current.id, json_text(current.image)));
  const crdt::ObjId tags = *doc.put_object(map, "photo_tags", crdt::ObjType::Map);
  // Tags held as JSON-array text rather than a label set must still be read, keeping their order.
  ASSERT_TRUE(doc.put(tags, current.id, R"(["b","a"])"));
  const crdt::ObjId order = *doc.put_object(map, "photo_order", crdt::ObjType::List);
  ASSERT_TRUE(doc.insert(order, 0, old.id));
  ASSERT_TRUE(doc.insert(order, 1, old.id));  // a repeat of an id no register map keys counts once
  const crdt::ObjId albums = *doc.put_object(map, "albums", crdt::ObjType::Map);
  const crdt::ObjId album = *doc.put_object(albums, "photos.album:x", crdt::ObjType::Map);
  ASSERT_TRUE(doc.put(album, "name", "X"));
  const crdt::ObjId members = *doc.put_object(album, "photo_ids", crdt::ObjType::List);
  ASSERT_TRUE(doc.insert(members, 0, current.id));
  // This member names no photo in the library, so the read drops it.
  ASSERT_TRUE(doc.insert(members, 1, "photos.photo:gone"));

  const PhotoLibrary lib = read(doc);
  // The old photo comes first because the order lists it; the current one is missing from the
  // order and follows.
  ASSERT_EQ(test::ids(lib), (std::vector<std::string>{old.id, current.id}));
  const LibraryPhoto& o = lib.photos[0];
  EXPECT_EQ(o.image, old.image);
  EXPECT_TRUE(o.favorite);
  EXPECT_EQ(o.folder, "Old");
  EXPECT_EQ(o.people, std::vector<std::string>{"Ada"});
  ASSERT_TRUE(o.location.has_value());
  EXPECT_EQ(lib.photos[1].tags, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.albums[0].photo_ids, std::vector<std::string>{current.id}) << "members name present photos";

  // Changing the nested photo moves it to the field registers whole.
  PhotoLibrary next = lib;
  next.photos[0].folder = "Moved";
  next.photos[1].tags = {"a"};
  ASSERT_TRUE(store_library(doc, next));
  const PhotoLibrary after = read(doc);
  EXPECT_EQ(after.photos[0].folder, "Moved");
  EXPECT_TRUE(after.photos[0].favorite);
  EXPECT_EQ(after.photos[0].people, std::vector<std::string>{"Ada"});
  EXPECT_EQ(after.photos[1].tags, std::vector<std::string>{"a"});
  // After the write, the nested photo has a photo_core register of its own.
  EXPECT_TRUE(text_at(doc, member_of(doc, "photo_core"), old.id).has_value());
}

TEST(Library, APhotoMissingFromTheOrderIsListedAfterTheOrderedOnes) {
  const LibraryPhoto a = photo("a"), b = photo("b"), c = photo("c");
  crdt::Document doc = photos_doc({{a, b, c}, {}});
  const crdt::ObjId order = member_of(doc, "photo_order");
  ASSERT_EQ(*doc.length(order), 3u);
  ASSERT_TRUE(doc.delete_at(order, 0));
  // Deleting a and appending b makes the order [b, c, b]; a, no longer listed, comes last.
  ASSERT_TRUE(doc.insert(order, 2, b.id));  // a repeated entry counts once
  EXPECT_EQ(test::ids(read(doc)), (std::vector<std::string>{b.id, c.id, a.id}));
}

TEST(Library, UnreadableRegistersFallBackAndNeverDropTheLibrary) {
  const LibraryPhoto a = photo("a"), b = photo("b");
  crdt::Document doc = photos_doc({{a, b}, {Album{"photos.album:x", "X", {b.id, a.id}}}});
  ASSERT_TRUE(doc.put(member_of(doc, "photo_folder"), a.id, "{not json"));
  ASSERT_TRUE(doc.put(member_of(doc, "photo_favorite"), a.id, 7));
  // b's picture no longer parses, so b is dropped along with its place in the album.
  ASSERT_TRUE(doc.put(member_of(doc, "photo_core"), b.id, R"({"path":1})"));
  ASSERT_TRUE(doc.put(member_of(doc, "photo_tags"), a.id, "[1,2]"));
  // A hundred thousand unclosed brackets read as no location rather than failing the whole read.
  ASSERT_TRUE(doc.put(member_of(doc, "photo_location"), a.id, std::string(100'000, '[')));
  const PhotoLibrary lib = read(doc);
  ASSERT_EQ(test::ids(lib), std::vector<std::string>{a.id}) << "no picture, no photo";
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.albums[0].photo_ids, std::vector<std::string>{a.id}) << "nor a place in an album";
  EXPECT_EQ(lib.photos[0].folder, std::nullopt);
  EXPECT_FALSE(lib.photos[0].favorite);
  EXPECT_TRUE(lib.photos[0].tags.empty());
  EXPECT_EQ(lib.photos[0].location, std::nullopt);
}

TEST(Library, WritingWhatIsStoredIssuesNoOperationAndAChangeOnlyItsRegisters) {
  LibraryPhoto a = photo("a"), b = photo("b");
  a.tags = {"sea", "sun"};
  a.folder = "Trips";
  ImageAnalysis analysis;
  analysis.description = "a beach";
  analysis.objects = {"sand"};
  analysis.provenance = {"local-description", "", "", "", "en", *a.image.content, "shared"};
  a.analysis = analysis;
  b.tags = {"sea"};
  PhotoLibrary lib{{a, b}, {{"photos.album:x", "X", {a.id}}}};
  crdt::Document doc = photos_doc(lib);
  EXPECT_EQ(read(doc), lib);
  ASSERT_TRUE(store_library(doc, lib));
  EXPECT_EQ(doc.pending_ops(), 0u);
  // Writing back what was just read also issues nothing, so the read and the write agree on every
  // register.
  ASSERT_TRUE(store_library(doc, read(doc)));
  EXPECT_EQ(doc.pending_ops(), 0u);

  // One tag replaced on one photo: two label flags, the old tag's count, the new tag's entry.
  lib.photos[0].tags = {"sea", "surf"};
  ASSERT_TRUE(store_library(doc, lib));
  EXPECT_EQ(doc.pending_ops(), 4u);
  EXPECT_EQ(read(doc), lib);
  doc.commit();
  ASSERT_TRUE(store_library(doc, lib));
  EXPECT_EQ(doc.pending_ops(), 0u);
}

// A write compares each photograph with what its registers read as, whatever form they hold
// it in: a register in another form that reads the same is left alone, one that reads
// otherwise is written again.
TEST(Library, AWriteComparesWithWhatTheRegistersReadAsWhateverTheirForm) {
  LibraryPhoto a = photo("a");
  a.folder = "Trips";
  a.tags = {"sea", "sun"};
  a.location = PhotoLocation{48.5, -2, "Paris", {"exif", "shared"}};
  ImageAnalysis analysis;
  analysis.ocr_text = "EXIT";
  analysis.description = "a door";
  analysis.objects = {"door"};
  analysis.provenance = {"local-vision", "", "", "", "en", *a.image.content, "shared"};
  a.analysis = analysis;
  const PhotoLibrary lib{{a, photo("b")}, {}};
  const std::string core = json_text(a.image), located = json_text(a.location);
  struct Case {
    std::string why, member, text;
    bool reads_the_same;
  };
  for (const Case& c : {
           Case{"the picture with white space", "photo_core", " " + core + " ", true},
           Case{"an escaped folder", "photo_folder", R"("Tr\u0069ps")", true},
           Case{"the location's members reordered", "photo_location",
                R"({"longitude":-2.0,"latitude":48.5,"provenance":{"source":"exif","scope":"shared"},"label":"Paris"})",
                true},
           Case{"a favorite stored as false", "photo_favorite", "false", true},
           Case{"an OCR component as the analysis implies, spaced out", "photo_analysis_ocr",
                R"({ "text": "EXIT", "provenance": )" +
                    json_text(analysis).substr(json_text(analysis).find(R"({"source")")),
                true},
           Case{"another folder", "photo_folder", R"("Home")", false},
           Case{"a favorite", "photo_favorite", "true", false},
           Case{"another location", "photo_location",
                located.substr(0, located.find("-2")) + "-3" + located.substr(located.find("-2") + 2), false},
           Case{"a newer OCR text", "photo_analysis_ocr",
                json_text(std::optional(OcrAnalysisComponent{"ENTRANCE", analysis.provenance})), false},
           Case{"the picture unreadable", "photo_core", R"({"path":1})", false},
       }) {
    // A fresh document per case, committed after the overwrite, makes pending_ops count only what
    // the store adds.
    crdt::Document doc = photos_doc(lib);
    ASSERT_TRUE(doc.put(member_of(doc, c.member), a.id, c.text)) << c.why;
    doc.commit();
    EXPECT_EQ(read(doc) == lib, c.reads_the_same) << c.why;
    ASSERT_TRUE(store_library(doc, lib)) << c.why;
    if (c.reads_the_same)
      EXPECT_EQ(doc.pending_ops(), 0u) << c.why;
    else
      EXPECT_GT(doc.pending_ops(), 0u) << c.why;
    EXPECT_EQ(read(doc), lib) << c.why;
  }

  // A label flagged off, or put back on, in the photograph's label set.
  crdt::Document doc = photos_doc(lib);
  // In the current layout a photo's tags are a map from label to a flag.
  const auto tags = doc.get(member_of(doc, "photo_tags"), a.id);
  ASSERT_TRUE(tags && *tags && (*tags)->object());
  // A label flagged false is not in the set, so the stored tags already match.
  ASSERT_TRUE(doc.put((*tags)->object()->id, "old", false));
  doc.commit();
  ASSERT_TRUE(store_library(doc, lib));
  EXPECT_EQ(doc.pending_ops(), 0u) << "a label flagged off is not in the set";
  ASSERT_TRUE(doc.put((*tags)->object()->id, "old", true));
  doc.commit();
  ASSERT_TRUE(store_library(doc, lib));
  // Flagging it on makes it a member, and the write flags it off again in one operation.
  EXPECT_EQ(doc.pending_ops(), 1u) << "the label flagged off again";
  EXPECT_EQ(read(doc), lib);
}

TEST(Library, CatalogueKeysHashTheLabelAndCountItsOccurrences) {
  LibraryPhoto a = photo("a"), b = photo("b"), c = photo("c");
  a.folder = b.folder = c.folder = "Trips";
  a.people = {"Ada", "Grace"};
  b.people = {"Ada"};
  crdt::Document doc = photos_doc({{a, b, c}, {}});
  const std::string key = catalogue_key(CatalogueKind::Folders, "Trips");
  // The key is the kind's prefix followed by the blob-store hash of the label; the entry holds the
  // label and its count.
  EXPECT_EQ(key, "photos.folder:" + folio::blobstore::hash_bytes(std::string_view("Trips")));
  EXPECT_EQ(text_at(doc, member_of(doc, "metadata_folders"), key), json_text(MetadataIndexEntry{"Trips", 3}));
  EXPECT_EQ(text_at(doc, member_of(doc, "metadata_people"), catalogue_key(CatalogueKind::People, "Ada")),
            json_text(MetadataIndexEntry{"Ada", 2}));

  PhotoLibrary lib = read(doc);
  lib.photos[2].folder.reset();
  lib.photos[1].folder = "Home";
  ASSERT_TRUE(store_library(doc, lib));
  // c loses its folder and b moves to Home, leaving a as the only Trips photo.
  EXPECT_EQ(text_at(doc, member_of(doc, "metadata_folders"), key), json_text(MetadataIndexEntry{"Trips", 1}));
  lib.photos.erase(lib.photos.begin());
  ASSERT_TRUE(store_library(doc, lib));
  // Removing a drops the Trips count to zero, and the entry is deleted rather than kept at zero.
  EXPECT_FALSE(doc.get(member_of(doc, "metadata_folders"), key)->has_value()) << "the last use is gone";
  // Only the Home entry remains.
  EXPECT_EQ(*doc.length(member_of(doc, "metadata_folders")), 1u);
}

TEST(Library, ARemovedPhotoIsTombstonedAndARevivedOneReadsAsWrittenAgain) {
  LibraryPhoto a = photo("a"), b = photo("b");
  a.favorite = true;
  a.tags = {"old"};
  crdt::Document doc = photos_doc({{a, b}, {}});
  // a is removed from the library, but its registers are kept.
  ASSERT_TRUE(store_library(doc, {{b}, {}}));
  EXPECT_EQ(test::ids(read(doc)), std::vector<std::string>{b.id});
  EXPECT_TRUE(text_at(doc, member_of(doc, "photo_core"), a.id).has_value()) << "registers stay under the tombstone";

  const LibraryPhoto again = photo("a");  // imported afresh: no favorite, no tags
  ASSERT_TRUE(store_library(doc, {{b, again}, {}}));
  const PhotoLibrary lib = read(doc);
  ASSERT_EQ(lib.photos.size(), 2u);
  ASSERT_NE(test::find(lib, a.id), nullptr);
  // The favorite and tags of the removed a do not return with the new import.
  EXPECT_EQ(*test::find(lib, a.id), again) << "nothing of the removed photo comes back with it";
}

TEST(Library, AnalysesReadBackAsWrittenWithOrWithoutSeparateProvenances) {
  LibraryPhoto a = photo("a"), b = photo("b");
  ImageAnalysis vision_only;  // nothing found, but a vision provenance: valid as it stands
  vision_only.provenance = {"local-vision", "quern-vision", "m", std::string(40, 'a'), "", "", "shared"};
  // A separate vision provenance equal to the general one must round-trip unchanged.
  vision_only.vision_provenance = vision_only.provenance;
  a.analysis = vision_only;
  ImageAnalysis both;
  both.ocr_text = "EXIT";
  both.description = "door";
  both.provenance = {"user", "", "", "", "", "", "shared"};
  b.analysis = both;
  const PhotoLibrary lib{{a, b}, {}};
  crdt::Document doc = photos_doc(lib);
  EXPECT_EQ(read(doc), lib);

  // A newer OCR component replaces the text and brings its own provenance.
  const OcrAnalysisComponent ocr{"ENTRANCE", {"local-ocr", "", "", "", "en", "", "shared"}};
  // An OCR component written straight into its register overrides the text held in the analysis.
  ASSERT_TRUE(doc.put(member_of(doc, "photo_analysis_ocr"), b.id, json_text(std::optional(ocr))));
  const ImageAnalysis got = *read(doc).photos[1].analysis;
  EXPECT_EQ(got.ocr_text, "ENTRANCE");
  EXPECT_EQ(got.ocr_provenance, ocr.provenance);
  EXPECT_EQ(got.description, "door");
}

TEST(Library, TheRootIsEnsuredInItsThreeCases) {
  const LibraryPhoto a = photo("a");
  {
    // A complete map is returned as it is, with no operations issued.
    crdt::Document doc = photos_doc({{a}, {}});
    const crdt::ObjId map = library_map(doc);
    EXPECT_EQ(*ensure_library_root(doc), map);
    EXPECT_EQ(doc.pending_ops(), 0u) << "a complete map is used as it is";
  }
  {
    crdt::Document doc = photos_doc({{a}, {}});
    const crdt::ObjId map = library_map(doc);
    ASSERT_TRUE(doc.delete_key(map, "metadata_tags"));
    ASSERT_TRUE(doc.delete_key(map, "photo_analysis_ocr"));
    // A legacy library register beside the current map is removed rather than read again.
    ASSERT_TRUE(doc.put(kRoot, "library", "{}"));
    EXPECT_EQ(*ensure_library_root(doc), map);
    EXPECT_TRUE(doc.get(map, "metadata_tags")->has_value());
    EXPECT_TRUE(doc.get(map, "photo_analysis_ocr")->has_value());
    EXPECT_FALSE(doc.get(kRoot, "library")->has_value());
  }
  {
    // An empty document gets a new map whose members are created with their types.
    crdt::Document doc(crdt::ActorId("aa"));
    auto map = ensure_library_root(doc);
    ASSERT_TRUE(map.has_value());
    for (std::string_view key : {"photos", "photo_core", "photo_people", "removed_photos", "metadata_pets"})
      EXPECT_EQ(*doc.object_type(member_of(doc, key)), crdt::ObjType::Map) << key;
    EXPECT_EQ(*doc.object_type(member_of(doc, "photo_order")), crdt::ObjType::List);
    // The new empty root reads as an empty library.
    EXPECT_EQ(load_library(doc), PhotoLibrary{});
  }
}

TEST(PhotosDocument, IsRecognisedByItsEditsMapOrTheLegacyEditsRegister) {
  struct Case {
    std::string why;
    std::function<void(crdt::Document&)> make;
    bool want;
  };
  const std::vector<Case> cases = {
      {"edits map", [](crdt::Document& d) { (void)d.put_object(kRoot, "photos_edits", crdt::ObjType::Map); }, true},
      {"library map alone", [](crdt::Document& d) { (void)d.put_object(kRoot, "photos_library", crdt::ObjType::Map); },
       false},
      {"legacy edits text", [](crdt::Document& d) { (void)d.put(kRoot, "edits", "{}"); }, true},
      {"a map under edits", [](crdt::Document& d) { (void)d.put_object(kRoot, "edits", crdt::ObjType::Map); }, false},
      {"a list under photos_edits",
       [](crdt::Document& d) { (void)d.put_object(kRoot, "photos_edits", crdt::ObjType::List); }, false},
      {"empty", [](crdt::Document&) {}, false},
  };
  for (const Case& c : cases) {
    crdt::Document d(crdt::ActorId("aa"));
    c.make(d);
    EXPECT_EQ(is_photos_document(d), c.want) << c.why;
  }
}

TEST(Edits, LegacyEditsAreReadAndMovedByTheNextWrite) {
  crdt::Document doc(crdt::ActorId("aa"));
  EXPECT_EQ(load_edits(doc), Edits{});
  const Edits legacy{{0.25, 0, 0.5, 1}, 2};
  ASSERT_TRUE(doc.put(kRoot, "edits", json_text(legacy)));
  EXPECT_EQ(load_edits(doc), legacy);
  // Like the library, legacy edits move into the edits map on the first write, and the root key is
  // removed.
  ASSERT_TRUE(store_edits(doc, legacy));
  EXPECT_FALSE(doc.get(kRoot, "edits")->has_value());
  EXPECT_EQ(load_edits(doc), legacy) << "the same edits, now in the edits map";
  doc.commit();
  ASSERT_TRUE(store_edits(doc, legacy));
  EXPECT_EQ(doc.pending_ops(), 0u);
  ASSERT_TRUE(store_edits(doc, Edits{legacy.crop, 0}));
  // Only the changed rotation is written: one operation.
  EXPECT_EQ(doc.pending_ops(), 1u) << "only the rotation differs";
}

TEST(OpenImage, TheFirstReadableValueIsTheOpenPicture) {
  crdt::Document doc(crdt::ActorId("aa"));
  EXPECT_EQ(load_open_image(doc), std::nullopt);
  ASSERT_TRUE(store_open_image(doc, test::image("a")));
  EXPECT_EQ(load_open_image(doc), test::image("a"));
  // Clearing writes the text "null" rather than deleting the key, and it reads as no open picture.
  ASSERT_TRUE(clear_open_image(doc));
  EXPECT_EQ(load_open_image(doc), std::nullopt);
  EXPECT_EQ(*text_at(doc, kRoot, "image"), "null");
}

}  // namespace
}  // namespace quern::photos
