// Two replicas edit the same photos document at once and exchange their changes through the
// engine: the library layout must merge their edits as the layout intends.
#include <gtest/gtest.h>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "tests/apps/photos/photos_doc.h"

namespace quern::photos {
namespace {

using test::exchange;
using test::photo;
using test::photos_doc;
using test::read;
using test::replica_of;

// Both replicas create the library under the root key "photos_library" at the same time. After the
// exchange the key holds two values, and reading combines both, so each import is seen. The next
// write from a leaves one value on both replicas.
TEST(Concurrency, TwoPeersCreatingTheLibraryKeepBothImportsAndTheNextWriteLeavesOneMap) {
  crdt::Document a = photos_doc({}, "aa");
  crdt::Document b = replica_of(a, "bb");
  const LibraryPhoto pa = photo("a.png"), pb = photo("b.png");
  ASSERT_TRUE(apply_photos_action(ImportPhoto{pa}, a));
  ASSERT_TRUE(apply_photos_action(ImportPhoto{pb}, b));
  exchange(a, b);
  for (crdt::Document* d : {&a, &b}) {
    EXPECT_EQ(d->get_all(crdt::ObjId::root(), "photos_library")->size(), 2u);
    const PhotoLibrary lib = read(*d);
    EXPECT_EQ(lib.photos.size(), 2u);
    EXPECT_NE(test::find(lib, pa.id), nullptr);
    EXPECT_NE(test::find(lib, pb.id), nullptr);
  }
  ASSERT_TRUE(apply_photos_action(SetFavorite{pa.id, true}, a));
  exchange(a, b);
  for (crdt::Document* d : {&a, &b}) {
    EXPECT_EQ(d->get_all(crdt::ObjId::root(), "photos_library")->size(), 1u);
    const PhotoLibrary lib = read(*d);
    ASSERT_EQ(lib.photos.size(), 2u);
    EXPECT_TRUE(test::find(lib, pa.id)->favorite);
  }
}

// p is stored in two library maps, one per replica. The combined photo is a favorite, keeps b's
// capture time and has the union of tags: {"sea"} and {"sun", "sea"} give sea, sun. The folder and
// the album name come together from the same map.
TEST(Concurrency, ThePhotoInSeveralLibraryMapsCombinesItsFields) {
  crdt::Document a = photos_doc({}, "aa");
  crdt::Document b = replica_of(a, "bb");
  LibraryPhoto on_a = photo("p"), on_b = photo("p"), only_b = photo("q");
  on_a.folder = "From A";
  on_a.tags = {"sea"};
  on_b.favorite = true;
  on_b.folder = "From B";
  on_b.tags = {"sun", "sea"};
  on_b.captured_at = "2021-07-04";
  ASSERT_TRUE(store_library(a, {{on_a}, {{"photos.album:x", "A's", {on_a.id}}}}));
  ASSERT_TRUE(store_library(b, {{only_b, on_b}, {{"photos.album:x", "B's", {only_b.id, on_b.id}}}}));
  ASSERT_TRUE(store_library(b, {{on_b}, {{"photos.album:x", "B's", {on_b.id}}}}));  // q removed on b
  exchange(a, b);
  const PhotoLibrary lib = read(a);
  EXPECT_EQ(lib, read(b));
  ASSERT_EQ(test::ids(lib), std::vector<std::string>{on_a.id}) << "a tombstone in any map removes the photo";
  const LibraryPhoto& p = lib.photos[0];
  EXPECT_TRUE(p.favorite);
  EXPECT_EQ(p.captured_at, "2021-07-04");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"sea", "sun"}));
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.albums[0].photo_ids, std::vector<std::string>{on_a.id});
  // Which map comes first is the engine's choice, the same on every replica.
  EXPECT_TRUE((p.folder == "From A" && lib.albums[0].name == "A's") ||
              (p.folder == "From B" && lib.albums[0].name == "B's"));
}

// On a, the photo_core entry for p is overwritten with a plain string, so p no longer reads in a's
// map. It still reads in b's map.
TEST(Concurrency, AnAlbumKeepsAMemberThatReadsOnlyInAnotherLibraryMap) {
  crdt::Document a = photos_doc({}, "aa");
  crdt::Document b = replica_of(a, "bb");
  const LibraryPhoto p = photo("p");
  ASSERT_TRUE(store_library(a, {{p}, {{"photos.album:x", "Trip", {p.id}}}}));
  ASSERT_TRUE(store_library(b, {{p}, {}}));
  // On a, the photograph's picture no longer reads: in a's map it is not a photograph.
  const auto map = a.get(crdt::ObjId::root(), "photos_library");
  ASSERT_TRUE(map && *map && (*map)->object());
  const auto core = a.get((*map)->object()->id, "photo_core");
  ASSERT_TRUE(core && *core && (*core)->object());
  ASSERT_TRUE(a.put((*core)->object()->id, p.id, "not a picture"));
  exchange(a, b);
  for (crdt::Document* d : {&a, &b}) {
    const PhotoLibrary lib = read(*d);
    ASSERT_EQ(test::ids(lib), std::vector<std::string>{p.id}) << "the photograph reads in b's map";
    ASSERT_EQ(lib.albums.size(), 1u);
    EXPECT_EQ(lib.albums[0].photo_ids, std::vector<std::string>{p.id})
        << "members are checked against the whole library";
  }
}

// Each case runs on two fresh replicas of a with their own actor ids, so the cases share no
// history with one another.
TEST(Concurrency, EditsOfOnePhotoMergeByField) {
  const LibraryPhoto p = photo("p");
  crdt::Document a = photos_doc({{p}, {}}, "aa");
  crdt::Document b = replica_of(a, "bb");
  struct Case {
    std::string why;
    PhotosAction on_a, on_b;
    std::function<void(const PhotoLibrary&)> check;
  };
  const std::vector<Case> cases = {
      {"favorite here, folder there", SetFavorite{p.id, true}, SetMetadata{p.id, "Trips", {}, {}, std::nullopt},
       [&](const PhotoLibrary& l) {
         EXPECT_TRUE(l.photos[0].favorite);
         EXPECT_EQ(l.photos[0].folder, "Trips");
       }},
      {"removal wins over a concurrent folder change", RemovePhoto{p.id},
       SetMetadata{p.id, "Elsewhere", {}, {}, std::nullopt},
       [](const PhotoLibrary& l) { EXPECT_TRUE(l.photos.empty()); }},
  };
  for (const Case& c : cases) {
    crdt::Document x = replica_of(a, "x1"), y = replica_of(a, "y1");
    ASSERT_TRUE(apply_photos_action(c.on_a, x)) << c.why;
    ASSERT_TRUE(apply_photos_action(c.on_b, y)) << c.why;
    exchange(x, y);
    EXPECT_EQ(read(x), read(y)) << c.why;
    c.check(read(x));
  }
  (void)b;
}

// a adds "new" while b removes "drop". Both changes survive the exchange, giving keep, new, so the
// tags merge item by item.
TEST(Concurrency, ATagAddedHereAndAnotherRemovedThereBothHold) {
  LibraryPhoto p = photo("p");
  p.tags = {"keep", "drop"};
  crdt::Document a = photos_doc({{p}, {}}, "aa");
  crdt::Document b = replica_of(a, "bb");
  SetMetadataBatch add{{p.id}, {}, {}, {LabelUpdate::Kind::Add, {"new"}}, {}, {}};
  SetMetadataBatch remove{{p.id}, {}, {}, {LabelUpdate::Kind::Remove, {"drop"}}, {}, {}};
  ASSERT_TRUE(apply_photos_action(add, a));
  ASSERT_TRUE(apply_photos_action(remove, b));
  exchange(a, b);
  for (crdt::Document* d : {&a, &b}) EXPECT_EQ(read(*d).photos[0].tags, (std::vector<std::string>{"keep", "new"}));
}

// a writes a real crop and rotation, while b writes the identity edits.
TEST(Concurrency, AnAdjustmentWinsOverAConcurrentIdentity) {
  crdt::Document a = photos_doc({}, "aa");
  crdt::Document b = replica_of(a, "bb");
  ASSERT_TRUE(apply_photos_action(SetEdits{{0.1, 0.1, 0.5, 0.5}, 1}, a));
  ASSERT_TRUE(apply_photos_action(SetEdits{{0, 0, 1, 1}, 0}, b));
  // The identity is written as values too: b rotated and cropped first, then undid both.
  ASSERT_TRUE(store_edits(b, Edits{{0.2, 0.2, 0.2, 0.2}, 2}));
  // The commit makes b's crop and its undo two separate changes. After the exchange, both replicas
  // load a's edits.
  b.commit();
  ASSERT_TRUE(store_edits(b, Edits{}));
  exchange(a, b);
  for (crdt::Document* d : {&a, &b}) EXPECT_EQ(load_edits(*d), (Edits{{0.1, 0.1, 0.5, 0.5}, 1}));

  // Edits maps made concurrently: a write reaches every one of them.
  crdt::Document c(crdt::ActorId("cc")), e(crdt::ActorId("ee"));
  ASSERT_TRUE(store_edits(c, Edits{{0.5, 0, 0.5, 1}, 3}));
  ASSERT_TRUE(store_edits(e, Edits{{0, 0, 0.25, 0.25}, 0}));
  exchange(c, e);
  EXPECT_EQ(c.get_all(crdt::ObjId::root(), "photos_edits")->size(), 2u);
  ASSERT_TRUE(store_edits(c, Edits{}));
  EXPECT_EQ(load_edits(c), Edits{});
}

}  // namespace
}  // namespace quern::photos
