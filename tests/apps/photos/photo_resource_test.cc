// Photograph and picture resources: their children under each condition, text cut into parts on
// character boundaries, label lists and provenance, the actions with their labels and payloads,
// the crop encoder, and the local image-analysis actions decided from a real configuration file.
#include "apps/photos/src/photo_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/photos/src/analysis_resource.h"
#include "apps/photos/src/apply.h"
#include "apps/photos/src/directory.h"
#include "apps/photos/src/picture_resource.h"
#include "apps/photos/src/places.h"
#include "tests/apps/photos/directory_tree.h"
#include "tests/apps/photos/photos_doc.h"
#include "testing/temp_dir.h"

namespace quern::photos {
namespace {

using namespace test;

// Forty hex digits used as the model revision both in the generated configuration and in
// provenance, so the revision label below can be compared whole.
constexpr std::string_view kRevision = "0123456789abcdef0123456789abcdef01234567";

// The LocalVision holds no provider configuration, so resources built here carry no ready local
// model and do not depend on the process environment.
Resource resource_of(const LibraryPhoto& photo) {
  LocalVision vision{std::nullopt};
  return photo_resource(photo, vision);
}

// Sets only the source and the last field, the scope "shared"; the five fields between stay empty,
// and an empty field is shown as "Not recorded" (see the language label in the provenance test).
AnalysisProvenance provenance(std::string source = "user") { return {std::move(source), "", "", "", "", "", "shared"}; }

// Only the OCR text and the provenance are set, so description, objects, pets and people start
// empty.
ImageAnalysis analysis_with(std::string ocr_text) {
  ImageAnalysis a;
  a.ocr_text = std::move(ocr_text);
  a.provenance = provenance();
  return a;
}

// A provider configuration file named by QUERN_PROVIDERS for the life of the object; without a
// text, a name where there is no file.
class ProvidersFile {
 public:
  // The earlier value is copied before setenv runs, because a pointer returned by getenv may be
  // invalidated by a later setenv. The variable names providers.toml whether or not the file was
  // written.
  explicit ProvidersFile(const std::optional<std::string>& toml) {
    const char* old = std::getenv("QUERN_PROVIDERS");
    if (old != nullptr) old_ = old;
    if (toml) quern::test::write_file(dir_.file("providers.toml"), *toml);
    ::setenv("QUERN_PROVIDERS", dir_.file("providers.toml").c_str(), 1);
  }
  // Restores the variable exactly as it was: the earlier value if there was one, otherwise none at
  // all. This runs before dir_ is destroyed, so the variable never outlives the file it names.
  ~ProvidersFile() {
    if (old_)
      ::setenv("QUERN_PROVIDERS", old_->c_str(), 1);
    else
      ::unsetenv("QUERN_PROVIDERS");
  }

 private:
  quern::test::TempDir dir_;
  // nullopt means QUERN_PROVIDERS was unset when the object was made.
  std::optional<std::string> old_;
};

// One profile whose selected model carries the image-analysis flag and has local image analysis
// enabled, verified and shared. Only the endpoint varies, so a test can compare a loopback address
// against a remote one with everything else equal.
std::string local_vision_toml(std::string_view endpoint) {
  return "[profiles.local]\nkind = \"openai\"\nendpoint = \"" + std::string(endpoint) +
         "\"\nselected_model = \"v\"\n"
         "local_image_analysis = { enabled = true, verified = true, share_results = true }\n"
         "[[profiles.local.models]]\nid = \"v\"\nrevision = \"" +
         std::string(kRevision) + "\"\nflags = [\"image-analysis\"]\n";
}

TEST(PhotoResource, ChildrenAndActionsFollowWhatThePhotographHas) {
  LibraryPhoto bare = photo("bare.jpg");
  const Resource plain = resource_of(bare);
  EXPECT_EQ(plain.id(), bare.id);
  EXPECT_EQ(plain.kind(), "photos.photo");
  EXPECT_EQ(plain.label(), "bare.jpg");
  // A bare photograph still has its size; the details, analysis and location children appear only
  // when there is something to put in them.
  EXPECT_EQ(child_ids(plain), std::vector<std::string>{bare.id + "#size"}) << "no details, analysis or location";
  EXPECT_EQ(plain.children()[0].label(), "640 x 480 pixels");
  EXPECT_EQ(plain.children()[0].kind(), "photos.size");
  // With no location and no analysis, clear-location and remove-analysis are left out of the
  // action list.
  EXPECT_EQ(action_names(plain),
            (std::vector<std::string>{"open", "favorite", "share-reference", "set-metadata", "set-location",
                                      "recognize-text", "analyze-image", "remove"}));

  LibraryPhoto full = photo("full.jpg");
  full.folder = "Trips";
  // The fields are latitude, longitude, place label, then source and scope.
  full.location = PhotoLocation{48.8566, 2.3522, "Paris", {"exif", "shared"}};
  full.analysis = analysis_with("EXIT");
  const Resource rich = resource_of(full);
  // A folder alone is enough to produce the details child, and the children keep the order size,
  // details, analysis, location.
  EXPECT_EQ(child_ids(rich), (std::vector<std::string>{full.id + "#size", full.id + "#metadata", full.id + "#analysis",
                                                       full.id + "#location"}));
  EXPECT_EQ(action_names(rich), (std::vector<std::string>{"open", "favorite", "share-reference", "set-metadata",
                                                          "set-location", "clear-location", "recognize-text",
                                                          "analyze-image", "remove-analysis", "remove"}));
  const Resource& location = rich.children()[3];
  EXPECT_EQ(location.kind(), "photos.location");
  // The label joins the place label with the scope and the source.
  EXPECT_EQ(location.label(), "Paris · explicitly shared from exif");
  // The place id carries the coordinates scaled by ten thousand, then the label: 48.8566 gives
  // 488566 and 2.3522 gives 23522.
  EXPECT_EQ(cmd_payload(location, "view-place"), PhotosCommand(command::ViewPlace{"488566:23522:Paris"}));
  EXPECT_EQ(action(location, "view-place").label(), "View on map");

  for (std::string_view destructive : {"clear-location", "remove-analysis", "remove"}) {
    EXPECT_TRUE(action(rich, destructive).is_destructive()) << destructive;
    // The destructive actions change the document and can be undone, while open only selects the
    // photograph.
    EXPECT_TRUE(action(rich, destructive).contract().reversible) << destructive;
  }
  EXPECT_FALSE(action(rich, "open").contract().reversible) << "opening a photograph is not undone";
  EXPECT_EQ(doc_payload(rich, "open"), PhotosAction(SelectPhoto{full.id}));
  EXPECT_EQ(doc_payload(rich, "clear-location"), PhotosAction(ClearPhotoLocation{full.id}));
  EXPECT_EQ(doc_payload(rich, "remove-analysis"), PhotosAction(SetImageAnalysis{full.id, std::nullopt}));
  EXPECT_EQ(doc_payload(rich, "remove"), PhotosAction(RemovePhoto{full.id}));
  EXPECT_EQ(cmd_payload(rich, "share-reference"), PhotosCommand(command::ShareReference{full.id}));
  // The analysis provenance has an empty language and there is no OCR provenance, so recognition
  // falls back to eng.
  EXPECT_EQ(cmd_payload(rich, "recognize-text"), PhotosCommand(command::AnalyzeText{full.id, "eng"}));
}

TEST(PhotoResource, FavoriteOffersTheOppositeOfTheFlag) {
  for (bool favorite : {false, true}) {
    LibraryPhoto p = photo("a.jpg");
    p.favorite = favorite;
    const Resource r = resource_of(p);
    // The label and the payload both offer the flag's opposite, so pressing the action toggles it.
    EXPECT_EQ(action(r, "favorite").label(), favorite ? "Remove favorite" : "Favorite");
    EXPECT_EQ(doc_payload(r, "favorite"), PhotosAction(SetFavorite{p.id, !favorite}));
  }
}

TEST(PhotoResource, DetailsJoinWhatIsPresent) {
  struct Case {
    std::string_view why;
    LibraryPhoto photo;
    std::string_view summary;
  };
  LibraryPhoto folder_only = photo("a.jpg");
  folder_only.folder = "Trips";
  LibraryPhoto everything = folder_only;
  everything.people = {"Ada", "Bo"};
  everything.tags = {"sea"};
  everything.captured_at = "2024-07-04T18:30:00Z";
  // A location with no place label appears in the summary as "Shared location".
  everything.location = PhotoLocation{1, 2, std::nullopt, {"user", "shared"}};
  everything.analysis = analysis_with("");
  everything.analysis->description = "A beach";
  everything.analysis->objects = {"umbrella", "towel"};
  everything.analysis->pets = {"dog"};
  // OCR text is not part of the summary, and every list in this analysis is empty, so nothing is
  // left to show.
  LibraryPhoto empty_lists = photo("b.jpg");
  empty_lists.analysis = analysis_with("text only");
  for (const Case& c : {Case{"only a folder", folder_only, "Folder: Trips"},
                        Case{"every piece, in order", everything,
                             "Folder: Trips · People: Ada, Bo · Tags: sea · Captured: 2024-07-04T18:30:00Z · Place: "
                             "Shared location · Description: A beach · Objects: umbrella, towel · Pets: dog"},
                        Case{"an analysis with nothing to show", empty_lists, ""}}) {
    EXPECT_EQ(details_summary(c.photo), c.summary) << c.why;
    const Resource r = resource_of(c.photo);
    const Resource* details = find_in(r, c.photo.id + "#metadata");
    // An empty summary means the photograph gets no details child at all, not a child with an
    // empty label.
    if (c.summary.empty()) {
      EXPECT_EQ(details, nullptr) << c.why;
    } else {
      ASSERT_NE(details, nullptr) << c.why;
      EXPECT_EQ(details->label(), c.summary) << c.why;
      EXPECT_EQ(details->kind(), "photos.metadata") << c.why;
    }
  }
}

TEST(PhotoResource, MetadataAndLocationEncodersTrimAndDefault) {
  const LibraryPhoto p = photo("a.jpg");
  const Resource r = resource_of(p);
  // Each field is trimmed. People are split on commas and empty names are dropped, so "Ada, ,Bo "
  // gives Ada and Bo. An empty tags field gives an empty list, and a blank captured_at gives
  // nullopt.
  EXPECT_EQ(doc_payload(r, "set-metadata",
                        {{"folder", " Trips "}, {"people", "Ada, ,Bo "}, {"tags", ""}, {"captured_at", "  "}}),
            PhotosAction(SetMetadata{p.id, "Trips", {"Ada", "Bo"}, {}, std::nullopt}));
  EXPECT_EQ(doc_payload(r, "set-metadata"), PhotosAction(SetMetadata{p.id, std::nullopt, {}, {}, std::nullopt}))
      << "an omitted argument clears its field";
  // The source defaults to user when none is given, and the scope is shared in both cases shown.
  EXPECT_EQ(doc_payload(r, "set-location", {{"latitude", 1.5}, {"longitude", -2}, {"label", " Home "}}),
            PhotosAction(SetPhotoLocation{p.id, PhotoLocation{1.5, -2, "Home", {"user", "shared"}}}));
  // A blank label becomes nullopt, while the source is trimmed and kept.
  EXPECT_EQ(doc_payload(r, "set-location", {{"latitude", 1}, {"longitude", 2}, {"label", " "}, {"source", " exif "}}),
            PhotosAction(SetPhotoLocation{p.id, PhotoLocation{1, 2, std::nullopt, {"exif", "shared"}}}));

  // A missing coordinate travels as not-a-number and the applier refuses it.
  crdt::Document doc = photos_doc(PhotoLibrary{{p}, {}});
  const auto encoded = encode(r, "set-location", {{"longitude", 2}});
  ASSERT_TRUE(encoded);
  // Decoding the encoded payload shows the missing latitude survives the round trip as NaN, so the
  // check happens in the applier and not in the encoder.
  auto action = action_from_json(encoded->payload);
  ASSERT_TRUE(action);
  EXPECT_TRUE(std::isnan(std::get<SetPhotoLocation>(*action).location.latitude));
  auto applied = apply_photos_action(*action, doc);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), kInvalidLocation);
}

TEST(AnalysisResource, TextIsCutIntoPartsOnCharacterBoundaries) {
  struct Case {
    std::string_view why;
    std::string text;
    std::vector<std::size_t> part_bytes;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  // The 479 ASCII bytes plus the two-byte character would make 481, over the 480-byte bound, so
  // the character opens the second part together with "b": parts of 479 and 3 bytes.
  std::string straddling = std::string(479, 'a') + e_acute + "b";
  // Parts are at most 480 bytes, so 1000 bytes split as 480, 480 and 40. Empty text gives no parts
  // at all.
  for (const Case& c : {Case{"1000 ASCII characters", std::string(1000, 'x'), {480, 480, 40}},
                        Case{"exactly one part", std::string(480, 'x'), {480}},
                        Case{"a character that would pass the bound starts the next part", straddling, {479, 3}},
                        Case{"empty", "", {}}}) {
    std::vector<std::size_t> sizes;
    for (std::string_view part : text_parts(c.text)) sizes.push_back(part.size());
    EXPECT_EQ(sizes, c.part_bytes) << c.why;
  }

  const Resource thousand = text_resource("t", "photos.analysis.ocr.text", "Recognized text", std::string(1000, 'x'));
  // The label counts characters and the parts the text was cut into; children are numbered from 0
  // under the given id.
  EXPECT_EQ(thousand.label(), "Recognized text · 1000 characters · 3 parts");
  EXPECT_EQ(child_ids(thousand), (std::vector<std::string>{"t/0", "t/1", "t/2"}));
  EXPECT_EQ(thousand.children()[2].label(), std::string(40, 'x'));
  EXPECT_EQ(thousand.children()[2].kind(), "photos.analysis.ocr.text.part");
  // The two-byte é counts as one character and fits in one part, and the noun takes its singular
  // form.
  EXPECT_EQ(text_resource("t", "k", "Description", "\xC3\xA9").label(), "Description · 1 character · 1 part");
  EXPECT_EQ(text_resource("t", "k", "Description", "").label(), "Description · 0 characters · 0 parts");
  const Resource long_text = text_resource("t", "k", "L", std::string(20 * 480, 'y'));
  EXPECT_EQ(long_text.label(), "L · 9600 characters · 20 parts");
  // The label still reports all 20 parts of 9600 bytes, even though only 12 are published as
  // children.
  EXPECT_EQ(long_text.children().size(), 12u) << "only the first 12 parts are published";
}

TEST(AnalysisResource, LabelListsAndProvenanceAreBounded) {
  std::vector<std::string> labels;
  for (int i = 0; i < 20; ++i) labels.push_back("l" + std::to_string(i));
  const Resource list = label_list_resource("v/objects", "photos.analysis.objects", "object", labels);
  // The label counts every label, 20 here, while only the first 16 become children, with ids
  // numbered from 0.
  EXPECT_EQ(list.label(), "20 objects");
  EXPECT_EQ(list.children().size(), 16u);
  EXPECT_EQ(list.children()[15].id(), "v/objects/15");
  EXPECT_EQ(list.children()[15].kind(), "photos.analysis.objects.label");
  EXPECT_EQ(list.children()[15].label(), "l15");
  EXPECT_EQ(label_list_resource("p", "k", "pet", {"cat"}).label(), "1 pet");
  // The plural just adds "s", which gives "0 persons".
  EXPECT_EQ(label_list_resource("p", "k", "person", {}).label(), "0 persons");

  // The fields run source, engine, model, revision, language, content, scope; the 600-byte engine
  // exceeds the 480-byte bound.
  AnalysisProvenance p{"local-vision", std::string(600, 'e'), "vision-7b", std::string(kRevision), "", "", "shared"};
  const Resource prov = provenance_resource("v/provenance", "Visual analysis", p);
  EXPECT_EQ(prov.kind(), "photos.analysis.provenance");
  EXPECT_EQ(prov.label(), "Visual analysis provenance");
  EXPECT_EQ(child_ids(prov),
            (std::vector<std::string>{"v/provenance/source", "v/provenance/engine", "v/provenance/model",
                                      "v/provenance/revision", "v/provenance/language", "v/provenance/content",
                                      "v/provenance/scope"}));
  EXPECT_EQ(child_labels(prov)[0], "source: local-vision");
  EXPECT_EQ(child_labels(prov)[2], "Model: vision-7b");
  EXPECT_EQ(child_labels(prov)[3], "Model revision: " + std::string(kRevision));
  EXPECT_EQ(child_labels(prov)[4], "language: Not recorded");
  EXPECT_EQ(prov.children()[2].kind(), "photos.analysis.provenance.model");
  const Resource& engine = prov.children()[1];
  EXPECT_EQ(engine.kind(), "photos.analysis.provenance.engine");
  // The long field becomes a text resource over "engine: " plus the value: 8 plus 600 gives 608
  // characters, cut into 480 and 128. The first part therefore holds the prefix and 472 of the
  // letters.
  EXPECT_EQ(engine.label(), "engine · 608 characters · 2 parts") << "a field over 480 bytes is a text resource";
  EXPECT_EQ(engine.children()[0].label(), "engine: " + std::string(472, 'e'));
}

TEST(AnalysisResource, TheSubtreeAndItsActions) {
  LibraryPhoto p = photo("a.jpg");
  ImageAnalysis a = analysis_with("");
  a.people = {"Ada"};
  p.analysis = a;
  const Resource bare = resource_of(p);
  const Resource& tree = *find_in(bare, p.id + "#analysis");
  EXPECT_EQ(tree.label(), "Shared image intelligence");
  EXPECT_EQ(child_ids(tree), (std::vector<std::string>{p.id + "#analysis/ocr", p.id + "#analysis/vision"}));
  // With no OCR provenance and empty text, the OCR node has only its text child.
  EXPECT_EQ(child_ids(tree.children()[0]), std::vector<std::string>{p.id + "#analysis/ocr/text"})
      << "no OCR provenance and no text: no provenance child";
  // The vision node lists description, objects, pets and people even when they are empty. People
  // alone do not add a vision provenance child.
  EXPECT_EQ(child_ids(tree.children()[1]),
            (std::vector<std::string>{p.id + "#analysis/vision/description", p.id + "#analysis/vision/objects",
                                      p.id + "#analysis/vision/pets", p.id + "#analysis/vision/people"}))
      << "people alone bring no vision provenance";
  EXPECT_EQ(find_in(tree, p.id + "#analysis/vision/people")->label(), "1 person");
  EXPECT_EQ(doc_payload(tree, "remove"), PhotosAction(SetImageAnalysis{p.id, std::nullopt}));
  EXPECT_TRUE(action(tree, "remove").is_destructive());
  // Refresh on the vision node runs image analysis again, while refresh on the OCR node runs text
  // recognition.
  EXPECT_EQ(cmd_payload(tree.children()[1], "refresh"), PhotosCommand(command::AnalyzeImage{p.id}));

  a.ocr_text = "EXIT";
  a.objects = {"door"};
  a.vision_provenance = provenance("local-description");
  p.analysis = a;
  const Resource full = resource_of(p);
  EXPECT_EQ(find_in(full, p.id + "#analysis/ocr/provenance")->label(), "OCR provenance");
  // Once there is text, the OCR provenance child appears and falls back to the analysis
  // provenance, whose source is user.
  EXPECT_EQ(find_in(full, p.id + "#analysis/ocr/provenance/source")->label(), "source: user")
      << "without an OCR provenance, the analysis provenance";
  EXPECT_EQ(find_in(full, p.id + "#analysis/vision/provenance/source")->label(), "source: local-description");
}

TEST(AnalysisResource, RecognitionRunsAgainInTheLanguageItRecorded) {
  struct Case {
    std::string_view why;
    std::optional<std::string> ocr_language;
    std::string analysis_language, text;
    std::string_view want;
  };
  // An OCR provenance wins, and its empty language falls back to eng. Without one, the analysis
  // language is used only when there is text; with no text, the result is eng.
  for (const Case& c : {Case{"an OCR provenance with an empty language", "", "fra", "x", "eng"},
                        Case{"the OCR provenance's language", "deu", "fra", "x", "deu"},
                        Case{"the analysis provenance's, for text without an OCR one", std::nullopt, "fra", "x", "fra"},
                        Case{"no text and no OCR provenance", std::nullopt, "fra", "", "eng"}}) {
    ImageAnalysis a = analysis_with(c.text);
    a.provenance.language = c.analysis_language;
    if (c.ocr_language) {
      a.ocr_provenance = provenance("local-ocr");
      a.ocr_provenance->language = *c.ocr_language;
    }
    EXPECT_EQ(ocr_language(a), c.want) << c.why;
    LibraryPhoto p = photo("a.jpg");
    p.analysis = a;
    const Resource r = resource_of(p);
    EXPECT_EQ(cmd_payload(*find_in(r, p.id + "#analysis/ocr"), "refresh"),
              PhotosCommand(command::AnalyzeText{p.id, std::string(c.want)}))
        << c.why;
  }
}

TEST(LocalImageAnalysisActions, AreListedButUnavailableWithoutAVerifiedLoopbackModel) {
  LibraryPhoto p = photo("a.jpg");
  p.analysis = analysis_with("x");
  crdt::Document doc = photos_doc(PhotoLibrary{{p}, {}});
  // The description is the detail with "Unavailable: " before it.
  const std::string unavailable_description =
      "Unavailable: No verified local image-analysis model is ready. Install and start one in Settings.";
  struct Case {
    std::string_view why;
    std::optional<std::string> toml;
    bool available;
  };
  // Only the loopback endpoint makes the actions available. A remote endpoint, a missing file and
  // a file that fails to parse all leave them listed but unavailable.
  for (const Case& c : {Case{"no configuration file", std::nullopt, false},
                        Case{"a loopback verified model", local_vision_toml("http://127.0.0.1:8080"), true},
                        Case{"a remote endpoint", local_vision_toml("https://vision.example.com"), false},
                        Case{"a file that does not parse", std::string("[profiles.local\n"), false}}) {
    // The directory is built while this object is alive, because its availability depends on the
    // file the variable names.
    const ProvidersFile file(c.toml);
    const auto dir = directory(doc);
    // The photograph's analyze-image and the vision node's refresh follow the same rule.
    for (const auto* where : {&resource(dir, p.id), &resource(dir, p.id + "#analysis/vision")}) {
      const auto& a = action(*where, where->id() == p.id ? "analyze-image" : "refresh");
      EXPECT_EQ(a.availability().available, c.available) << c.why << " " << where->id();
      if (c.available) {
        EXPECT_NE(a.description(), unavailable_description) << c.why;
      } else {
        EXPECT_EQ(a.availability().reason, "local_vision_unavailable") << c.why;
        EXPECT_EQ(a.availability().detail,
                  "No verified local image-analysis model is ready. Install and start one in Settings.");
        EXPECT_EQ(a.description(), unavailable_description) << c.why;
      }
    }
    // Text recognition stays available whatever the configuration.
    EXPECT_TRUE(action(resource(dir, p.id), "recognize-text").availability().available) << c.why;
  }
  // A configuration given directly also counts localhost as local; value() throws if the text does
  // not parse.
  LocalVision ready{gateway::ProviderConfig::parse(local_vision_toml("http://localhost:1")).value()};
  EXPECT_EQ(action(photo_resource(p, ready), "analyze-image").description(),
            "Use the signed local model to describe this image, extract generic labels and recognize text; "
            "explicitly share only the bounded result");
}

// ---- The open picture

TEST(OpenPictureResource, TurnsResetAndSizeFollowTheCurrentEdits) {
  const OpenImage image{"/home/ada/a.jpg", "a.jpg", 4000, 3000, folio::blobstore::hash_bytes("a")};
  struct Case {
    std::string_view why;
    Edits edits;
    std::uint8_t right, left;
    bool reset;
    std::string_view size;
  };
  const Rect01 quarter{0, 0, 0.5, 0.5};
  // The turns count modulo 4: right gives q+1 and left gives q+3, so 3 turns give 0 and 2. Reset
  // appears only when the edits differ from identity. The quarter crop of 4000 x 3000 is 2000 x
  // 1500, and an odd number of turns swaps that to 1500 x 2000. The three-turns case shows 3000 x
  // 4000, so the default Rect01 keeps the whole picture.
  for (const Case& c : {Case{"identity", Edits{}, 1, 3, false, "4000 x 3000 pixels"},
                        Case{"three turns", Edits{Rect01{}, 3}, 0, 2, true, "3000 x 4000 pixels"},
                        Case{"a crop and a turn", Edits{quarter, 1}, 2, 0, true, "1500 x 2000 pixels"},
                        Case{"a crop alone", Edits{quarter, 0}, 1, 3, true, "2000 x 1500 pixels"}}) {
    const Resource r = open_picture_resource(image, c.edits);
    EXPECT_EQ(doc_payload(r, "rotate-right"), PhotosAction(SetEdits{c.edits.crop, c.right})) << c.why;
    EXPECT_EQ(doc_payload(r, "rotate-left"), PhotosAction(SetEdits{c.edits.crop, c.left})) << c.why;
    EXPECT_EQ(r.find_action("reset") != nullptr, c.reset) << c.why;
    if (c.reset) {
      EXPECT_EQ(doc_payload(r, "reset"), PhotosAction(SetEdits{Rect01{0, 0, 1, 1}, 0})) << c.why;
    }
    ASSERT_EQ(r.children().size(), 1u);
    EXPECT_EQ(r.children()[0].id(), r.id() + "#size");
    EXPECT_EQ(r.children()[0].label(), c.size) << c.why;
  }
  const Resource r = open_picture_resource(image, Edits{});
  // The id uses the content hash when there is one; the last check shows the path is used when
  // content is nullopt.
  EXPECT_EQ(r.id(), "photos.image:" + *image.content);
  EXPECT_EQ(r.kind(), "photos.image");
  EXPECT_EQ(r.label(), "a.jpg");
  EXPECT_EQ(action_names(r), (std::vector<std::string>{"view", "rotate-right", "rotate-left", "crop", "open", "copy",
                                                       "share-reference", "save"}));
  EXPECT_EQ(cmd_payload(r, "share-reference"), PhotosCommand(command::ShareReference{r.id()}));
  // The save path is trimmed before it goes into the command.
  EXPECT_EQ(cmd_payload(r, "save", {{"path", " /tmp/out.png "}}), PhotosCommand(command::Save{"/tmp/out.png"}));
  EXPECT_EQ(cmd_payload(r, "open"), PhotosCommand(command::Open{std::nullopt}));
  EXPECT_EQ(cmd_payload(r, "view"), PhotosCommand(command::View{}));
  EXPECT_EQ(open_picture_id(OpenImage{"/p/b.png", "b.png", 1, 1, std::nullopt}), "photos.image:/p/b.png");
}

TEST(OpenPictureResource, TheCropKeepsARegionOfWhatIsShown) {
  struct Case {
    std::string_view why;
    Edits current;
    std::optional<std::string> region;
    Edits want;
  };
  const Edits none{};
  const Edits turned{Rect01{}, 1};
  const Edits cropped{Rect01{0.5, 0, 0.5, 1}, 0};
  for (const Case& c : {
           // A region is x, y, w, h of what is shown. Any malformed region leaves the payload
           // equal to the current edits, so the action changes nothing. For example, x 0.5 plus w
           // 0.6 passes 1.
           Case{"spaces around each number", none, " 0.25 , 0.25 , 0.5 , 0.5 ", Edits{{0.25, 0.25, 0.5, 0.5}, 0}},
           Case{"x + w past the edge", none, "0.5,0.5,0.6,0.2", none},
           Case{"no region", none, std::nullopt, none},
           Case{"three numbers", none, "0,0,1", none},
           Case{"five numbers", none, "0,0,1,1,1", none},
           Case{"a trailing comma", none, "0,0,1,1,", none},
           Case{"a zero width", none, "0,0,0,1", none},
           Case{"not a number", none, "0,0,nan,1", none},
           Case{"a word", none, "left,0,1,1", none},
           Case{"the left half of a turned view is the bottom half of the source", turned, "0,0,0.5,1",
                Edits{{0, 0.5, 1, 0.5}, 1}},
           Case{"composed with the current crop", cropped, "0,0,0.5,1", Edits{{0.5, 0, 0.25, 1}, 0}},
       }) {
    const Resource r = open_picture_resource(OpenImage{"/p", "p", 10, 10, std::nullopt}, c.current);
    const Json args = c.region ? Json{{"region", *c.region}} : Json::object();
    EXPECT_EQ(doc_payload(r, "crop", args), PhotosAction(SetEdits{c.want.crop, c.want.rotate_quarters})) << c.why;
  }
  const Resource r = open_picture_resource(OpenImage{"/p", "p", 10, 10, std::nullopt}, Edits{});
  const auto& params = action(r, "crop").params();
  ASSERT_EQ(params.size(), 1u);
  // Binding checks the count of numbers and keeps each one within 0 to 1, but " 1.0 , 0 ,0.5,0.5 "
  // still binds although x + w passes the edge. That sum is caught by the crop encoder, as the
  // case above shows.
  for (auto [text, binds] :
       {std::pair{"0.25,0.25,0.5,0.5", true}, std::pair{" 1.0 , 0 ,0.5,0.5 ", true}, std::pair{"0.5,0.5", false},
        std::pair{"1.5,0,0.5,0.5", false}, std::pair{"-0.5,0,0.5,0.5", false}}) {
    EXPECT_EQ(actions::ActionArgs::bind_json(params, {{"region", text}}).has_value(), binds) << text;
  }
}

TEST(OpenPictureResource, ComesFirstInTheDirectory) {
  const LibraryPhoto p = photo("a.jpg");
  crdt::Document doc = photos_doc(PhotoLibrary{{p}, {}});
  // Selecting the photograph makes it the open picture, which puts it in the directory ahead of
  // the library.
  ASSERT_TRUE(select_photo(doc, p));
  ASSERT_TRUE(store_edits(doc, Edits{Rect01{}, 2}));
  LocalVision vision{std::nullopt};
  const auto dir = directory(doc, vision);
  ASSERT_EQ(dir.size(), 2u);
  EXPECT_EQ(dir[0].id(), "photos.image:" + *p.image.content);
  EXPECT_EQ(dir[1].id(), "photos.library");
  // The stored edits have two turns, so rotate-right offers three.
  EXPECT_EQ(doc_payload(dir[0], "rotate-right"), PhotosAction(SetEdits{Rect01{}, 3}));
}

}  // namespace
}  // namespace quern::photos
