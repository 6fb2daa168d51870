// The photos library directory over real documents: its fixed tree, the counts, the bounds on
// every list, place clusters and the timeline, hashed ids, the encoders with their trimming and
// defaults, the localisation resource, and actions invoked through the action library and
// applied to the document.
#include "apps/photos/src/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "apps/photos/src/apply.h"
#include "apps/photos/src/catalogue.h"
#include "apps/photos/src/localisation.h"
#include "apps/photos/src/places.h"
#include "apps/photos/src/timeline.h"
#include "runtime/actions/door.h"
#include "runtime/folio/blobstore.h"
#include "runtime/ui/i18n.h"
#include "tests/apps/photos/directory_tree.h"
#include "tests/apps/photos/photos_doc.h"

namespace quern::photos {
namespace {

using namespace test;

// A directory whose local image-analysis actions are decided without a configuration.
std::vector<Resource> directory_of(const crdt::Document& doc) {
  // Built with no configuration, and used by both helpers, so the image-analysis actions are
  // decided the same way in every test.
  LocalVision vision{std::nullopt};
  return directory(doc, vision);
}
// Builds the library resource straight from a PhotoLibrary, without a document, for tests that
// need only the tree.
Resource library_of(const PhotoLibrary& library) {
  LocalVision vision{std::nullopt};
  return library_resource(library, vision);
}

// The label defaults to none, and the last field is the same fixed pair for every location made
// here; the metadata encoder produces the same pair further down.
PhotoLocation at(double latitude, double longitude, std::optional<std::string> label = std::nullopt) {
  return PhotoLocation{latitude, longitude, std::move(label), {"user", "shared"}};
}

// Zero-padding makes byte order agree with numeric order for 0 to 99: "05" sorts before "10",
// where "5" would sort after it.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST(PhotosDirectory, AnEmptyDocumentGivesTheLibraryRootWithZeroCounts) {
  // A document made by the test helper and a bare document that has only an actor id must give the
  // same single root.
  const crdt::Document photos = photos_doc(), blank(crdt::ActorId("bb"));
  for (const crdt::Document* doc : {&photos, &blank}) {
    const auto dir = directory_of(*doc);
    ASSERT_EQ(dir.size(), 1u) << "no picture open: the library root alone";
    const Resource& root = dir[0];
    EXPECT_EQ(root.id(), "photos.library");
    EXPECT_EQ(root.kind(), "photos.library");
    EXPECT_EQ(root.label(), "Photo library");
    // Action names and child ids are compared in the exact order the directory lists them.
    EXPECT_EQ(action_names(root), (std::vector<std::string>{"open", "import", "import-directory", "reindex-directory",
                                                            "create-album", "set-favorites", "set-metadata-batch"}));
    EXPECT_EQ(child_ids(root), (std::vector<std::string>{"photos.library-analysis", "photos.favorites", "photos.albums",
                                                         "photos.places", "photos.people", "photos.timeline"}));
    EXPECT_EQ(action_names(resource(dir, "photos.library-analysis")),
              (std::vector<std::string>{"open", "analyze-library", "pause", "resume", "retry-failures"}));
    struct Count {
      std::string_view parent, id, label;
    };
    // Each section's only child is a count resource with no actions, and with nothing in the
    // library each reads zero.
    for (const Count& c : {Count{"photos.favorites", "photos.favorites#count", "0 photographs"},
                           Count{"photos.albums", "photos.albums#count", "0 albums"},
                           Count{"photos.places", "photos.places#count", "0 located photographs"},
                           Count{"photos.people", "photos.people#approved-count", "0 approved people"},
                           Count{"photos.timeline", "photos.timeline#count", "0 photographs"}}) {
      EXPECT_EQ(child_ids(resource(dir, c.parent)), std::vector<std::string>{std::string(c.id)}) << c.parent;
      EXPECT_EQ(resource(dir, c.id).label(), c.label) << c.id;
      EXPECT_EQ(resource(dir, c.id).kind(), "photos.count") << c.id;
      EXPECT_TRUE(resource(dir, c.id).actions().empty()) << c.id;
    }
    EXPECT_EQ(resource(dir, "photos.timeline").label(), "Timeline");
  }
}

// The photograph count says "photographs" even for one, while the album count switches to the
// singular.
TEST(PhotosDirectory, CountsNameTheirNumber) {
  struct Case {
    std::string_view why;
    int photos, favorites, albums;
    std::string_view favorites_label, albums_label;
  };
  for (const Case& c : {Case{"one favorite is still plural", 2, 1, 1, "1 photographs", "1 album"},
                        Case{"two albums", 3, 3, 2, "3 photographs", "2 albums"}}) {
    PhotoLibrary library;
    for (int i = 0; i < c.photos; ++i) {
      library.photos.push_back(photo("p" + std::to_string(i) + ".jpg"));
      library.photos.back().favorite = i < c.favorites;
    }
    // Every album holds only photo 0, so album a0's own count reads one.
    for (int i = 0; i < c.albums; ++i)
      library.albums.push_back({"photos.album:a" + std::to_string(i), "A", {library.photos[0].id}});
    const auto dir = directory_of(photos_doc(library));
    EXPECT_EQ(resource(dir, "photos.favorites#count").label(), c.favorites_label) << c.why;
    EXPECT_EQ(resource(dir, "photos.albums#count").label(), c.albums_label) << c.why;
    EXPECT_EQ(resource(dir, "photos.timeline#count").label(), std::to_string(c.photos) + " photographs") << c.why;
    EXPECT_EQ(resource(dir, "photos.album:a0#count").label(), "1 photographs") << c.why;
  }
}

// Sixty photographs, each with its own folder, person, tag, date, place, object and pet, plus
// thirty albums, overflow every list. This shows the caps: 48 photographs, 48 timeline days and 24
// of everything else.
TEST(PhotosDirectory, EveryListIsBoundedAndCataloguesAreInByteOrderWithHashedIds) {
  PhotoLibrary library;
  for (int i = 0; i < 60; ++i) {
    LibraryPhoto p = photo("p" + two_digits(i) + ".jpg");
    // Folders run backwards so that byte order of the label and library order disagree: "folder
    // 00" belongs to the last photograph.
    p.folder = "folder " + two_digits(59 - i);
    p.people = {"person " + two_digits(i)};
    p.tags = {"tag " + two_digits(i)};
    // Year 2000 + i / 2, month i % 12 + 1 and day i % 28 + 1 always make a real date, and the date
    // differs for each i, giving 60 months and 60 days. For example, i = 13 gives 2006-02-14.
    p.captured_at = "20" + two_digits(i / 2) + "-" + two_digits(i % 12 + 1) + "-" + two_digits(i % 28 + 1);
    // Sixty distinct latitudes give sixty places, of which 24 are listed.
    p.location = at(i, 10);
    ImageAnalysis a;
    a.description = "d";
    a.objects = {"object " + two_digits(i)};
    a.pets = {"pet " + two_digits(i)};
    a.provenance = {"user", "", "", "", "", "", "shared"};
    p.analysis = a;
    library.photos.push_back(std::move(p));
  }
  for (int i = 0; i < 30; ++i) library.albums.push_back({"photos.album:a" + two_digits(i), "Album", {}});
  const Resource root = library_of(library);

  const auto photos = children_of_kind(root, "photos.photo");
  ASSERT_EQ(photos.size(), 48u);
  EXPECT_EQ(photos.front()->id(), library.photos[0].id) << "the first 48 in library order";
  EXPECT_EQ(photos.back()->id(), library.photos[47].id);
  const Resource& albums = *find_in(root, "photos.albums");
  EXPECT_EQ(children_of_kind(albums, "photos.album").size(), 24u);
  // The 24-entry cap limits the listed albums, but the count still covers all thirty.
  EXPECT_EQ(find_in(albums, "photos.albums#count")->label(), "30 albums") << "the count is of all albums";
  EXPECT_EQ(children_of_kind(*find_in(root, "photos.places"), "photos.place").size(), 24u);
  EXPECT_EQ(find_in(root, "photos.places#count")->label(), "60 located photographs");
  EXPECT_EQ(find_in(root, "photos.people#approved-count")->label(), "60 approved people");
  const Resource& timeline = *find_in(root, "photos.timeline");
  EXPECT_EQ(children_of_kind(timeline, "photos.timeline.month").size(), 24u);
  EXPECT_EQ(children_of_kind(timeline, "photos.timeline.day").size(), 48u);
  EXPECT_EQ(timeline.children()[1].kind(), "photos.timeline.month") << "the count, then months, then days";
  EXPECT_EQ(timeline.children()[1].id(), "photos.timeline:month:2000-01") << "ascending key order";
  // With the count at index 0 and the 24 months at 1 to 24, index 25 is the earliest listed day.
  EXPECT_EQ(timeline.children()[25].id(), "photos.timeline:day:2000-01-01");

  struct Catalogue {
    CatalogueKind kind;
    std::string_view resource_kind, first, last;
  };
  // For each catalogue, 24 of the 60 labels are listed, the lowest in byte order, so "00" to "23"
  // whatever the library order.
  for (const Catalogue& c : {Catalogue{CatalogueKind::Folders, "photos.folder", "folder 00", "folder 23"},
                             Catalogue{CatalogueKind::People, "photos.person", "person 00", "person 23"},
                             Catalogue{CatalogueKind::Tags, "photos.tag", "tag 00", "tag 23"},
                             Catalogue{CatalogueKind::Objects, "photos.object", "object 00", "object 23"},
                             Catalogue{CatalogueKind::Pets, "photos.pet", "pet 00", "pet 23"}}) {
    const auto entries = children_of_kind(root, c.resource_kind);
    ASSERT_EQ(entries.size(), 24u) << c.resource_kind;
    EXPECT_EQ(entries.front()->label(), c.first) << c.resource_kind << ": ascending byte order of the label";
    EXPECT_EQ(entries.back()->label(), c.last) << c.resource_kind;
    EXPECT_EQ(entries.front()->id(), catalogue_key(c.kind, c.first)) << c.resource_kind;
    // The id is the catalogue's prefix followed by the blobstore hash of the label bytes, which is
    // exactly what catalogue_key returns.
    EXPECT_EQ(entries.front()->id(), std::string(catalogue_map(c.kind).prefix) + folio::blobstore::hash_bytes(c.first));
    // Each label occurs in only one photograph, so its count reads one.
    EXPECT_EQ(child_labels(*entries.front()), std::vector<std::string>{"1 photographs"}) << c.resource_kind;
  }
  // The order of the root's children: the fixed ones, photographs, then folders ... pets.
  std::vector<std::string> kinds;
  // Runs of equal kind are collapsed, so the list shows the order of the groups; a kind split into
  // two runs would appear twice and fail.
  for (const Resource& c : root.children())
    if (kinds.empty() || kinds.back() != c.kind()) kinds.push_back(c.kind());
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"photos.library-analysis", "photos.favorites", "photos.albums", "photos.places",
                                      "photos.people", "photos.timeline", "photos.photo", "photos.folder",
                                      "photos.person", "photos.tag", "photos.object", "photos.pet"}));
}

TEST(PhotosDirectory, CatalogueEntriesCountEveryOccurrenceAndOfferTheirActions) {
  PhotoLibrary library;
  for (int i = 0; i < 3; ++i) {
    LibraryPhoto p = photo("p" + std::to_string(i) + ".jpg");
    p.folder = "Trips";
    p.people = i == 0 ? std::vector<std::string>{"Ada", "Bo"} : std::vector<std::string>{"Ada"};
    library.photos.push_back(std::move(p));
  }
  const Resource root = library_of(library);
  const std::string trips = catalogue_key(CatalogueKind::Folders, "Trips");
  const std::string ada = catalogue_key(CatalogueKind::People, "Ada");
  // Trips and Ada each appear in all three photographs.
  EXPECT_EQ(find_in(root, trips + "#count")->label(), "3 photographs");
  EXPECT_EQ(find_in(root, ada + "#count")->label(), "3 photographs");
  // Distinct names across the photographs are Ada and Bo, so the count is 2 even though Ada occurs
  // three times.
  EXPECT_EQ(find_in(root, "photos.people#approved-count")->label(), "2 approved people");
  EXPECT_EQ(cmd_payload(*find_in(root, trips), "open"), PhotosCommand(command::ViewFolder{"Trips"}));

  const Resource& person = *find_in(root, ada);
  EXPECT_EQ(action_names(person), (std::vector<std::string>{"open", "set-membership", "rename", "remove-person"}));
  EXPECT_EQ(cmd_payload(person, "open"), PhotosCommand(command::ViewPerson{"Ada"}));
  // An empty photo_ids array gives a membership of no photographs.
  EXPECT_EQ(doc_payload(person, "set-membership", {{"photo_ids", Json::array()}}),
            PhotosAction(SetPersonMembership{"Ada", {}}));
  // The new name is trimmed of surrounding spaces.
  EXPECT_EQ(doc_payload(person, "rename", {{"name", "  Bo "}}), PhotosAction(RenamePerson{"Ada", "Bo"}));
  EXPECT_EQ(doc_payload(person, "remove-person"), PhotosAction(RemovePerson{"Ada"}));
  EXPECT_TRUE(action(person, "remove-person").is_destructive());
  EXPECT_TRUE(action(person, "remove-person").contract().reversible) << "destructive and reversible";
}

TEST(PhotosPlaces, LocationsThatRoundAlikeFormOneCluster) {
  PhotoLibrary library;
  for (double latitude : {10.00004, 10.00001}) {
    library.photos.push_back(photo("p" + std::to_string(library.photos.size()) + ".jpg"));
    library.photos.back().location = at(latitude, 20);
  }
  // Latitude 91 lies outside −90 to 90, so this photograph joins no cluster and is not counted.
  library.photos.push_back(photo("invalid.jpg"));
  library.photos.back().location = at(91, 20);
  const Resource root = library_of(library);
  const Resource& places = *find_in(root, "photos.places");
  EXPECT_EQ(find_in(places, "photos.places#count")->label(), "2 located photographs")
      << "an invalid location counts not";
  const auto clusters = children_of_kind(places, "photos.place");
  ASSERT_EQ(clusters.size(), 1u);
  const Resource& cluster = *clusters[0];
  // The key is latitude:longitude:label with an empty label; the resource id hashes the key, while
  // the open command carries the key itself.
  EXPECT_EQ(cluster.id(), "photos.place:" + folio::blobstore::hash_bytes("100000:200000:"));
  EXPECT_EQ(cluster.label(), "Shared location");
  EXPECT_EQ(child_labels(cluster), std::vector<std::string>{"2 photographs"});
  EXPECT_EQ(cmd_payload(cluster, "open"), PhotosCommand(command::ViewPlace{"100000:200000:"}));
}

TEST(PhotosPlaces, TheKeyRoundsHalfAwayFromZeroAndClamps) {
  struct Case {
    PhotoLocation location;
    std::string_view key;
  };
  for (const Case& c : {Case{at(48.8566, 2.3522, "Paris"), "488566:23522:Paris"},
                        Case{at(-33.86786, 151.20732), "-338679:1512073:"}, Case{at(0.00005, -0.00005), "1:-1:"},
                        Case{at(-0.00004, 0.00004), "0:0:"}, Case{at(1e300, -1e300), "2147483647:-2147483648:"},
                        Case{at(std::numeric_limits<double>::quiet_NaN(), 0), "0:0:"}}) {
    EXPECT_EQ(place_key(c.location), c.key);
  }
}

// Keys compare as bytes: '-' (0x2D) sorts before every digit and '1' before '2', so latitudes −1,
// 10 and 2 list in that order.
TEST(PhotosPlaces, ClustersAreListedByKeyLabelledByTheirFirstPhotograph) {
  PhotoLibrary library;
  const auto add = [&](PhotoLocation location) {
    library.photos.push_back(photo("p" + std::to_string(library.photos.size()) + ".jpg"));
    library.photos.back().location = std::move(location);
  };
  add(at(2, 0, "Two"));
  add(at(-1, 0, "Minus one"));
  add(at(10, 0));
  add(at(2, 0, "Two"));
  // A limit of 24 keeps all three clusters; the two photographs at latitude 2 labelled Two share a
  // key, so their count is 2.
  const auto clusters = place_clusters(library, 24);
  EXPECT_EQ(clusters, (std::vector<PlaceCluster>{{"-10000:0:Minus one", "Minus one", 1},
                                                 {"100000:0:", "Shared location", 1},
                                                 {"20000:0:Two", "Two", 2}}))
      << "byte order of the key, not numeric order";
  // With a limit of 1, only one cluster is kept.
  EXPECT_EQ(place_clusters(library, 1).size(), 1u);
}

// A day must be four digits, a dash, two digits, a dash, two digits, and a real calendar date:
// 2024 and 2000 are leap years, 2023 and 1900 are not. Text after the date is allowed only as
// valid UTF-8: the first suffix is a complete two-byte sequence, the second a lone continuation
// byte.
TEST(PhotosTimeline, OnlyRealDatesGroupPhotographs) {
  struct Case {
    std::string_view captured_at;
    std::optional<std::string_view> day;
  };
  for (const Case& c :
       {Case{"2024-02-29", "2024-02-29"}, Case{"2024-02-29T10:00:00Z", "2024-02-29"},
        Case{"2024-02-30T10:00:00Z", std::nullopt}, Case{"2023-02-29", std::nullopt}, Case{"2000-02-29", "2000-02-29"},
        Case{"1900-02-29", std::nullopt}, Case{"2024-04-31", std::nullopt}, Case{"2024-13-01", std::nullopt},
        Case{"2024-00-10", std::nullopt}, Case{"2024-01-00", std::nullopt}, Case{"2024/01/01", std::nullopt},
        Case{"2024-1-011", std::nullopt}, Case{"2024-01-0", std::nullopt}, Case{"", std::nullopt},
        Case{"2024-01-01\xC3\xA9", "2024-01-01"}, Case{"2024-01-01\xA9", std::nullopt}}) {
    EXPECT_EQ(capture_day(c.captured_at), c.day) << c.captured_at;
  }
}

// Of five photographs, the one dated 2024-02-30 and the undated one join no month or day, but both
// still count in the total.
TEST(PhotosTimeline, MonthsAndDaysCountTheirPhotographs) {
  PhotoLibrary library;
  for (std::string_view t : {"2024-02-29", "2024-02-30T10:00:00Z", "2024-02-01T08:00", "2023-12-31"}) {
    library.photos.push_back(photo("p" + std::to_string(library.photos.size()) + ".jpg"));
    library.photos.back().captured_at = std::string(t);
  }
  library.photos.push_back(photo("undated.jpg"));
  const Resource root = library_of(library);
  const Resource& timeline = *find_in(root, "photos.timeline");
  // Ids run count first, then months ascending, then days ascending; month 2024-02 holds 02-01 and
  // 02-29.
  EXPECT_EQ(child_ids(timeline),
            (std::vector<std::string>{"photos.timeline#count", "photos.timeline:month:2023-12",
                                      "photos.timeline:month:2024-02", "photos.timeline:day:2023-12-31",
                                      "photos.timeline:day:2024-02-01", "photos.timeline:day:2024-02-29"}));
  EXPECT_EQ(find_in(timeline, "photos.timeline#count")->label(), "5 photographs") << "every photograph";
  EXPECT_EQ(find_in(timeline, "photos.timeline:month:2024-02#count")->label(), "2 photographs");
  const Resource& month = *find_in(timeline, "photos.timeline:month:2024-02");
  EXPECT_EQ(month.kind(), "photos.timeline.month");
  EXPECT_EQ(month.label(), "2024-02");
  EXPECT_EQ(action(month, "open").label(), "Open month in timeline");
  EXPECT_EQ(action(month, "open").description(), "Jump to this recorded capture month in the timeline.");
  // The month anchor is encoded as JSON objects nested by variant name.
  EXPECT_EQ(encode(month, "open")->payload,
            Json::parse(R"({"ViewTimeline":{"anchor":{"Month":{"month":"2024-02"}}}})"));
  const Resource& day = *find_in(timeline, "photos.timeline:day:2024-02-29");
  EXPECT_EQ(action(day, "open").label(), "Open day in timeline");
  EXPECT_EQ(cmd_payload(day, "open"), PhotosCommand(command::ViewTimeline{command::Day{"2024-02-29"}}));
  EXPECT_EQ(action(timeline, "open").label(), "Open timeline");
  EXPECT_EQ(action(timeline, "open").description(), "Browse the shared library in chronological order.");
  EXPECT_EQ(encode(timeline, "open")->payload, Json::parse(R"({"ViewTimeline":{"anchor":null}})"));
  // Opening favorites takes no arguments, so its payload is the bare variant name.
  EXPECT_EQ(encode(*find_in(root, "photos.favorites"), "open")->payload, Json("ViewFavorites"));
  EXPECT_EQ(encode(*find_in(root, "photos.favorites"), "open")->operation_type, "photos.operation");
}

TEST(PhotosDirectoryEncoders, MetadataBatchTrimsSplitsAndDefaults) {
  const Resource root = library_of(PhotoLibrary{});
  using Kind = LabelUpdate::Kind;
  struct Case {
    std::string_view why;
    Json args;
    LabelUpdate people;
  };
  // Labels are split on commas and trimmed, and empty pieces are dropped. The mode is matched
  // exactly, so "Add" and " add" fall back to Set here, although invoking through the action
  // library further down refuses "Add" when arguments are bound. A clear mode drops the labels.
  for (const Case& c : {
           // Without its apply flag, a field is kept whatever text is given.
           Case{"no apply flag keeps", {{"people", "a"}}, {Kind::Keep, {}}},
           Case{"labels trimmed, empty pieces dropped, set by default",
                {{"apply_people", true}, {"people", " a, ,b "}},
                {Kind::Set, {"a", "b"}}},
           Case{"no labels clears", {{"apply_people", true}, {"people", ""}}, {Kind::Clear, {}}},
           Case{"the mode is compared exactly",
                {{"apply_people", true}, {"people", "a"}, {"people_mode", "Add"}},
                {Kind::Set, {"a"}}},
           Case{
               "and untrimmed", {{"apply_people", true}, {"people", "a"}, {"people_mode", " add"}}, {Kind::Set, {"a"}}},
           Case{"add", {{"apply_people", true}, {"people", "a,b"}, {"people_mode", "add"}}, {Kind::Add, {"a", "b"}}},
           Case{"remove", {{"apply_people", true}, {"people", "a"}, {"people_mode", "remove"}}, {Kind::Remove, {"a"}}},
           Case{"clear ignores labels",
                {{"apply_people", true}, {"people", "a"}, {"people_mode", "clear"}},
                {Kind::Clear, {}}},
       }) {
    // Every case gets the same single photo id, so the id list can be checked as passed through.
    Json args = c.args;
    args["photo_ids"] = Json::array({"photos.photo:x"});
    const auto batch = std::get<SetMetadataBatch>(doc_payload(root, "set-metadata-batch", args));
    EXPECT_EQ(batch.people, c.people) << c.why;
    EXPECT_EQ(batch.tags, (LabelUpdate{Kind::Keep, {}})) << c.why;
    EXPECT_EQ(batch.photo_ids, std::vector<std::string>{"photos.photo:x"}) << c.why;
  }

  // Several fields at once: a blank folder, tags removed, a date padded with spaces, and a
  // location whose blank place gives no label.
  const auto batch = std::get<SetMetadataBatch>(doc_payload(root, "set-metadata-batch",
                                                            {{"apply_folder", true},
                                                             {"folder", "  "},
                                                             {"apply_tags", true},
                                                             {"tags", "x"},
                                                             {"tags_mode", "remove"},
                                                             {"apply_captured_at", true},
                                                             {"captured_at", " 2024-01-01 "},
                                                             {"apply_location", true},
                                                             {"latitude", 1.5},
                                                             {"longitude", 2.5},
                                                             {"place", "  "}}));
  EXPECT_EQ(batch.folder, FieldUpdate<std::string>::clear()) << "a blank folder clears";
  EXPECT_EQ(batch.tags, (LabelUpdate{Kind::Remove, {"x"}}));
  EXPECT_EQ(batch.captured_at, FieldUpdate<std::string>::set("2024-01-01"));
  EXPECT_EQ(batch.location, FieldUpdate<PhotoLocation>::set(PhotoLocation{1.5, 2.5, std::nullopt, {"user", "shared"}}));
  EXPECT_TRUE(batch.photo_ids.empty()) << "absent ids are an empty list";

  // The folder is trimmed, and a location lacking its longitude becomes a clear rather than a set.
  const auto located = std::get<SetMetadataBatch>(doc_payload(
      root, "set-metadata-batch",
      {{"apply_folder", true}, {"folder", " Trips "}, {"apply_location", true}, {"latitude", 1}, {"place", " Home "}}));
  EXPECT_EQ(located.folder, FieldUpdate<std::string>::set("Trips"));
  EXPECT_EQ(located.location, FieldUpdate<PhotoLocation>::clear()) << "a missing longitude clears";
  const auto placed = std::get<SetMetadataBatch>(doc_payload(
      root, "set-metadata-batch", {{"apply_location", true}, {"latitude", 1}, {"longitude", 2}, {"place", " Home "}}));
  // With both coordinates present, the trimmed place text becomes the location label.
  EXPECT_EQ(placed.location.value.label, "Home");
}

// A blank path means no path for import and import-directory but an empty text for
// reindex-directory. retain_exif_location defaults to true, and reindex-directory carries none.
TEST(PhotosDirectoryEncoders, FileActionsTrimPathsAndDefault) {
  const Resource root = library_of(PhotoLibrary{});
  using namespace command;
  struct Case {
    std::string_view action;
    Json args;
    PhotosCommand want;
  };
  for (const Case& c : {
           Case{"import", Json::object(), Open{std::nullopt}},
           Case{"import", {{"path", "   "}}, Open{std::nullopt}},
           Case{"import", {{"path", " /home/ada/a.jpg "}}, Open{"/home/ada/a.jpg"}},
           Case{"import-directory", {{"path", "   "}}, ImportDirectory{std::nullopt, true}},
           Case{"import-directory", {{"path", "/p"}, {"retain_exif_location", false}}, ImportDirectory{"/p", false}},
           Case{"reindex-directory", {{"path", "  "}, {"retain_exif_location", false}}, ReindexDirectory{""}},
           Case{"reindex-directory", {{"path", " /p "}}, ReindexDirectory{"/p"}},
       }) {
    EXPECT_EQ(cmd_payload(root, c.action, c.args), c.want) << c.action << " " << c.args.dump();
  }
  for (auto [name, message] :
       {std::pair{"import", "photos file operation could not be serialized: "},
        std::pair{"import-directory", "photos directory operation could not be serialized: "},
        std::pair{"reindex-directory", "photos directory operation could not be serialized: "}}) {
    // Byte 0xFF never occurs in UTF-8, so each of these actions refuses the path with an
    // invalid-arguments error naming its operation family.
    const auto refused = encode(root, name, {{"path", "/home/\xff.jpg"}});
    ASSERT_FALSE(refused) << name << ": a path that is not UTF-8 would name another file once written as JSON";
    EXPECT_EQ(refused.error().code(), "quern.invalid_arguments");
    EXPECT_EQ(refused.error().message(), std::string(message) + "a text is not valid UTF-8") << name;
  }
}

TEST(PhotosDirectoryEncoders, AlbumAndFavoriteBatchesCarryTheirArguments) {
  PhotoLibrary library;
  library.photos.push_back(photo("a.jpg"));
  library.albums.push_back({"photos.album:trip", "Trip", {}});
  const Resource root = library_of(library);
  // create-album trims the id and sets the last field true, where an album's save sets it false.
  EXPECT_EQ(doc_payload(root, "create-album", {{"id", " photos.album:holiday "}, {"name", "Holiday"}}),
            PhotosAction(SaveAlbum{"photos.album:holiday", "Holiday", {}, true}));
  EXPECT_EQ(doc_payload(root, "create-album"), PhotosAction(SaveAlbum{"", "", {}, true})) << "missing reads as empty";
  EXPECT_EQ(doc_payload(root, "set-favorites", {{"photo_ids", {"x", "y"}}}),
            PhotosAction(SetFavorites{{"x", "y"}, false}));
  EXPECT_EQ(doc_payload(root, "set-favorites", {{"photo_ids", {" x "}}, {"favorite", true}}),
            PhotosAction(SetFavorites{{" x "}, true}))
      << "photo ids are taken as they are";
  // The number 1 becomes a text of one NUL character.
  EXPECT_EQ(doc_payload(root, "set-favorites", {{"photo_ids", Json::array({1, "y"})}}),
            PhotosAction(SetFavorites{{std::string(1, '\0'), "y"}, false}))
      << "an element that is not a text becomes one no photo id can be";

  // Albums appear under photos.albums and are found here by their id.
  const Resource& album = *find_in(root, "photos.album:trip");
  EXPECT_EQ(album.kind(), "photos.album");
  EXPECT_EQ(album.label(), "Trip");
  EXPECT_EQ(action_names(album), (std::vector<std::string>{"open", "remove", "rename", "set-membership", "save"}));
  EXPECT_EQ(cmd_payload(album, "open"), PhotosCommand(command::ViewAlbum{"photos.album:trip"}));
  EXPECT_EQ(doc_payload(album, "remove"), PhotosAction(RemoveAlbum{"photos.album:trip"}));
  EXPECT_EQ(doc_payload(album, "rename", {{"name", " Road trip "}}),
            PhotosAction(RenameAlbum{"photos.album:trip", "Road trip"}));
  EXPECT_EQ(doc_payload(album, "set-membership", {{"photo_ids", {library.photos[0].id}}}),
            PhotosAction(SetAlbumMembership{"photos.album:trip", {library.photos[0].id}}));
  // Save trims the name and carries no members in its payload.
  EXPECT_EQ(doc_payload(album, "save", {{"name", " Trip 2 "}}),
            PhotosAction(SaveAlbum{"photos.album:trip", "Trip 2", {}, false}));
  EXPECT_TRUE(action(album, "remove").is_destructive());
}

// The schema allows 1 to 256 unique texts of 1 to 4096 characters. Each failing case below breaks
// one bound by one: 257 ids, a repeat, a number, an empty text, or 4097 characters.
TEST(PhotosDirectoryEncoders, PhotoIdsSchemaBoundsTheBatch) {
  const Resource root = library_of(PhotoLibrary{});
  const auto& params = action(root, "set-favorites").params();
  ASSERT_FALSE(params.empty());
  EXPECT_EQ(params[0].name, "photo_ids");
  EXPECT_EQ(params[0].constraints, Json::parse(R"({"type": "array", "minItems": 1, "maxItems": 256, "uniqueItems": true,
      "items": {"type": "string", "minLength": 1, "maxLength": 4096}})"));
  std::vector<std::string> many;
  for (int i = 0; i < 257; ++i) many.push_back("photos.photo:" + std::to_string(i));
  struct Case {
    std::string_view why;
    Json ids;
    bool binds;
  };
  for (const Case& c :
       {Case{"one id", {"photos.photo:a"}, true}, Case{"none", Json::array(), false}, Case{"257", many, false},
        Case{"a repeat", {"a", "a"}, false}, Case{"a number", Json::array({1}), false},
        Case{"an empty text", {""}, false}, Case{"a text of 4097 characters", {std::string(4097, 'x')}, false}}) {
    // Binding is checked against the schema alone, and favorite is always given, so only photo_ids
    // can make it fail.
    EXPECT_EQ(actions::ActionArgs::bind_json(params, {{"photo_ids", c.ids}, {"favorite", true}}).has_value(), c.binds)
        << c.why;
  }
}

// A folder, a person, a location and an album make each catalogue kind appear, and opening the
// image adds the photograph's own resources to the survey.
TEST(PhotosDirectory, EveryActionHasTheContractOfItsKind) {
  PhotoLibrary library;
  LibraryPhoto p = photo("a.jpg");
  p.folder = "F";
  p.people = {"P"};
  p.location = at(1, 1);
  library.photos.push_back(p);
  library.albums.push_back({"photos.album:a", "A", {}});
  crdt::Document doc = photos_doc(library);
  ASSERT_TRUE(store_open_image(doc, p.image));
  for (const actions::ActionOffer& offer : actions::door::survey(directory_of(doc))) {
    const std::string id = offer.operation_id();
    EXPECT_EQ(offer.confirmation, actions::Confirmation::none()) << id;
    // Offers carrying policy tags are commands and are skipped, so every offer checked below is a
    // document action.
    const bool is_command = offer.policy_tags.size() > 0;
    if (is_command) continue;  // command classes are checked by command and tag above
    // A document action: Write, AtMostOnce, reversible unless it opens a photograph.
    EXPECT_EQ(offer.required_role, actions::Role::Write) << id;
    EXPECT_EQ(offer.retry, actions::Retry::AtMostOnce) << id;
    EXPECT_EQ(offer.execution, actions::Execution::immediate()) << id;
    // Opening the photograph is the only document action that is not reversible.
    EXPECT_EQ(offer.reversible, id != p.id + "#open") << id;
  }
}

// The resource must be lines of the form key = value, each ended by a line feed, with 49 distinct
// keys.
TEST(PhotosLocalisation, TheResourceIsFortyNineKeyedLinesRegisteredOnce) {
  std::size_t lines = 0;
  std::set<std::string> keys;
  for (std::size_t start = 0; start < kPhotosResource.size();) {
    const std::size_t end = kPhotosResource.find('\n', start);
    ASSERT_NE(end, std::string_view::npos) << "every line ends in a line feed";
    const std::string_view line = kPhotosResource.substr(start, end - start);
    const std::size_t eq = line.find(" = ");
    ASSERT_NE(eq, std::string_view::npos) << line;
    // insert returns false on a repeated key, which fails the check.
    EXPECT_TRUE(keys.insert(std::string(line.substr(0, eq))).second) << line;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 49u);
  EXPECT_EQ(photos_text("photos-timeline"), "Timeline");
  EXPECT_EQ(photos_text("photos-crop-noop"), "Zoom in first — cropping to the whole photograph would change nothing");
  EXPECT_EQ(photos_text("photos-folder"), "Folder");
  EXPECT_TRUE(ui::i18n::I18nManager::global().contains("photos-library-empty-title")) << "the whole resource";
  // Registering the same locale again fails and leaves the first registration in place, so lookups
  // still give the same text.
  EXPECT_FALSE(ui::i18n::I18nManager::global().add_resource(kPhotosLocale, kPhotosResource))
      << "a second registration is refused; the first is kept";
  EXPECT_EQ(photos_text("photos-timeline"), "Timeline");
}

// Each invocation goes through the action library, is applied to the document by the registry and
// is committed, so later reads and invocations see the change.
TEST(PhotosDirectoryInvocation, ActionsInvokedThroughTheLibraryChangeTheDocument) {
  PhotoLibrary library;
  library.photos.push_back(photo("a.jpg"));
  library.photos.push_back(photo("b.jpg"));
  crdt::Document doc = photos_doc(library);
  auto registry = actions::ActionRegistry();
  // The action type must be registered before any apply, and registering the same type a second
  // time is refused.
  ASSERT_TRUE(register_action_type(registry));
  EXPECT_FALSE(register_action_type(registry)) << "one type has one meaning";

  // The directory is rebuilt from the document on every call, so actions are offered for its
  // current state.
  const auto invoke = [&](std::string_view operation, const Json& args) -> Result<actions::Applied> {
    actions::LocalTransport transport;
    const auto dir = directory_of(doc);
    auto invoked = actions::door::invoke_json(dir, operation, args, "aa", transport);
    if (!invoked) return fail(invoked.error().display());
    auto applied = registry.apply(invoked->action, doc, "aa");
    // The commit runs whether or not the apply succeeded.
    doc.commit();
    return applied;
  };
  const std::string a = library.photos[0].id, b = library.photos[1].id;
  // The name is trimmed, but the photo ids keep the order given, b before a.
  EXPECT_EQ(invoke("photos.library#create-album",
                   {{"id", "photos.album:holiday"}, {"name", " Holiday "}, {"photo_ids", {b, a}}}),
            actions::Applied::Changed);
  ASSERT_EQ(read(doc).albums.size(), 1u);
  EXPECT_EQ(read(doc).albums[0], (Album{"photos.album:holiday", "Holiday", {b, a}}));
  EXPECT_EQ(invoke("photos.library#set-favorites", {{"photo_ids", {a}}, {"favorite", true}}),
            actions::Applied::Changed);
  EXPECT_TRUE(read(doc).photos[0].favorite);
  // Setting an existing favorite again reports Unchanged.
  EXPECT_EQ(invoke("photos.library#set-favorites", {{"photo_ids", {a}}, {"favorite", true}}),
            actions::Applied::Unchanged)
      << "already a favorite: nothing written";

  // An id naming no photograph fails in the applier with kSelectedPhotoMissing.
  auto refused = invoke("photos.library#set-favorites", {{"photo_ids", {"photos.photo:gone"}}, {"favorite", true}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().root_cause(), kSelectedPhotoMissing);
  // "Add" is not one of the mode's choices, so binding refuses it before any apply; encoding
  // alone, as earlier, would map it to Set.
  auto unbound = invoke("photos.library#set-metadata-batch", {{"photo_ids", {a}},
                                                              {"apply_folder", false},
                                                              {"apply_people", true},
                                                              {"people", "x"},
                                                              {"people_mode", "Add"},
                                                              {"apply_tags", false},
                                                              {"apply_captured_at", false},
                                                              {"apply_location", false}});
  ASSERT_FALSE(unbound) << "the mode's choices are enforced when arguments are bound";

  // Encoding directly skips argument binding, so the non-text id reaches the applier.
  const actions::EncodedAction bad_ids =
      *encode(resource(directory_of(doc), "photos.library"), "set-favorites", {{"photo_ids", Json::array({7})}});
  auto applied = registry.apply(bad_ids, doc, "aa");
  ASSERT_FALSE(applied) << "a photo_ids element that is not a text is refused by the applier";
  EXPECT_EQ(applied.error().root_cause(), kInvalidFavoriteBatch);
}

}  // namespace
}  // namespace quern::photos
