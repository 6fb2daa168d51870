// The JSON forms of the records and of PhotosAction: member order, nulls, the provenances that
// are left out when absent, and what a register text that is not the record reads as.
#include "apps/photos/src/records.h"

#include <gtest/gtest.h>

#include <cmath>

#include "apps/photos/src/action_json.h"
#include "tests/apps/photos/photos_doc.h"

namespace quern::photos {
namespace {

// Fills the provenance in member order: the given source, empty engine, model id and revision,
// language "en", the given content, and scope "shared", which is the order the expected JSON below
// spells out.
AnalysisProvenance provenance(std::string source, std::string content = "") {
  return {std::move(source), "", "", "", "en", std::move(content), "shared"};
}

// These checks compare whole texts, so any change to member order, member names or null handling
// in the writer fails them.
TEST(RecordJson, MembersInRecordOrderWithNullsAndOmittedProvenances) {
  const OpenImage image{"/p/a.png", "a.png", 3, 2, std::nullopt};
  // An absent content reference is written as an explicit null rather than left out.
  EXPECT_EQ(json_text(image), R"({"path":"/p/a.png","name":"a.png","width":3,"height":2,"content":null})");
  // json_text and dumping to_json must give identical text, so either one can produce a register
  // text.
  EXPECT_EQ(dump_json(to_json(image)), json_text(image));

  ImageAnalysis analysis;
  analysis.ocr_text = "EXIT";
  analysis.provenance = provenance("user");
  EXPECT_EQ(json_text(analysis),
            R"({"ocr_text":"EXIT","description":"","objects":[],"pets":[],"people":[],)"
            R"("provenance":{"source":"user","engine":"","model_id":"","model_revision":"","language":"en",)"
            R"("content":"","scope":"shared"}})");
  // Component provenances are written only when set: the vision one follows the main provenance,
  // while the unset OCR one stays out of the text.
  analysis.vision_provenance = provenance("local-description");
  EXPECT_NE(json_text(analysis).find(R"(,"vision_provenance":{"source":"local-description")"), std::string::npos);
  EXPECT_EQ(json_text(analysis).find("ocr_provenance"), std::string::npos);

  LibraryPhoto p = test::photo("a.png");
  const std::string text = dump_json(to_json(p));
  // Everything before the "image" member must be the id alone, so id has to be the first member
  // written.
  EXPECT_EQ(text.substr(0, text.find("\"image\"")), R"({"id":")" + p.id + R"(",)");
  EXPECT_NE(text.find(R"("favorite":false,"folder":null,"people":[],"tags":[],"captured_at":null,)"
                      R"("location":null,"analysis":null})"),
            std::string::npos);
  // A location provenance holds only source and scope, and the integral -2 is written without a
  // fraction.
  EXPECT_EQ(json_text(PhotoLocation{1.5, -2, std::nullopt, {"exif", "shared"}}),
            R"({"latitude":1.5,"longitude":-2,"label":null,"provenance":{"source":"exif","scope":"shared"}})");
}

// Every field is set to a value that is not the default, so a field lost on the round trip shows
// up as a mismatch.
TEST(RecordJson, EveryRecordReadsBackAsWritten) {
  LibraryPhoto p = test::photo("b.jpg");
  p.favorite = true;
  // Quotes and a newline make the writer escape; the tags below add text outside ASCII.
  p.folder = "Trip \"2024\"\n";
  p.people = {"Ada", "Grace"};
  p.tags = {"café", "🎉"};
  p.captured_at = "2021-07-04T18:30:00Z";
  p.location = PhotoLocation{48.8566, 2.3522, "Paris", {"user", "shared"}};
  ImageAnalysis a;
  a.description = "a dog";
  a.pets = {"dog"};
  // The provenance content is the photo's own content reference, which the test builder derives
  // from the name.
  a.provenance = provenance("local-vision", *p.image.content);
  a.ocr_provenance = provenance("local-ocr");
  p.analysis = a;
  // Two photos, and one album whose only member is the first photo.
  const PhotoLibrary library{{p, test::photo("c.jpg")}, {{"photos.album:trip", "Trip", {p.id}}}};
  EXPECT_EQ(parse_register<PhotoLibrary>(json_text(library)), library);
  EXPECT_TRUE(reads_as_ocr_component(json_text(ocr_component(a)), a));
  EXPECT_TRUE(reads_as_vision_component(json_text(vision_component(a)), a));
  // Each component compares only its own fields: an extra pet changes the vision component but not
  // the OCR one, and dropping ocr_provenance changes the OCR one.
  ImageAnalysis other = a;
  other.pets.push_back("cat");
  EXPECT_TRUE(reads_as_ocr_component(json_text(ocr_component(a)), other));
  EXPECT_FALSE(reads_as_vision_component(json_text(vision_component(a)), other));
  other.ocr_provenance.reset();
  EXPECT_FALSE(reads_as_ocr_component(json_text(ocr_component(a)), other)) << "the provenance differs";
  EXPECT_EQ(*photo_library_from_json(to_json(library)), library);
  // Edits holds a crop rectangle of four fractions and a count of quarter turns.
  EXPECT_EQ(parse_register<Edits>(json_text(Edits{{0.1, 0.2, 0.5, 0.25}, 3})), (Edits{{0.1, 0.2, 0.5, 0.25}, 3}));
  EXPECT_EQ(parse_register<MetadataIndexEntry>(json_text(MetadataIndexEntry{"dog", 3})),
            (MetadataIndexEntry{"dog", 3}));
  // The text "null" reads as a present outer optional holding an empty analysis; an outer nullopt
  // would mean the read failed.
  EXPECT_EQ(parse_register<std::optional<ImageAnalysis>>("null"),
            std::optional<std::optional<ImageAnalysis>>(std::optional<ImageAnalysis>()));
}

// Each text below must read as nothing rather than as a record with defaults filled in.
TEST(RecordJson, TextsThatAreNotTheRecordReadAsNothing) {
  struct Case {
    std::string why, text;
  };
  for (const Case& c : {
           Case{"not JSON", "{\"path\":"},
           Case{"a missing member", R"({"path":"p","name":"n","width":1})"},
           Case{"a width beyond 32 bits", R"({"path":"p","name":"n","width":4294967296,"height":1,"content":null})"},
           Case{"a negative height", R"({"path":"p","name":"n","width":1,"height":-1,"content":null})"},
           Case{"a string where a number goes", R"({"path":"p","name":"n","width":"1","height":1,"content":null})"},
           Case{"null", "null"},
           Case{"an array", "[]"},
           Case{"trailing garbage", R"({"path":"p","name":"n","width":1,"height":1,"content":null} x)"},
       })
    EXPECT_FALSE(parse_register<OpenImage>(c.text).has_value()) << c.why;
  // Here content is absent and the text still reads, so content may be left out when reading.
  EXPECT_TRUE(parse_register<OpenImage>(R"({"height":1,"width":1,"name":"n","path":"p","extra":[1]})").has_value())
      << "member order and unknown members do not matter when reading";
  // A number is not read as a boolean.
  EXPECT_FALSE(parse_register<bool>("1").has_value());
  // A single element of the wrong type rejects the whole list.
  EXPECT_FALSE(parse_register<std::vector<std::string>>(R"(["a",1])").has_value());
  // The error message names the record and the member, and it states the range that was expected.
  auto error = open_image_from_json(Json::parse(R"({"path":"p","name":"n","width":-1,"height":1})"));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "OpenImage.width: expected an unsigned 32-bit integer");
}

// Register texts in the writer's form are read without the parser; each text below must read
// as the JSON reader of payloads reads it, whether it is in that form or only close to it.
TEST(RecordJson, RegisterTextsReadAsThePayloadReaderReadsThem) {
  // The payload reader's result is the reference: a text that is not JSON counts as a failure of
  // the same result type, made through decltype. The two agree when both fail, or when both
  // succeed with equal values.
  const auto same_as_payload = [](const std::string& text, const auto& parsed, const auto& from_json) {
    auto json = parse_json(text);
    auto expected = json ? from_json(*json) : decltype(from_json(*json))(fail("not JSON"));
    if (!expected) return !parsed.has_value();
    return parsed.has_value() && *parsed == *expected;
  };
  // The in-place read must agree with it too, over a record that held something else before.
  const auto in_place = [](const std::string& text, auto out) -> std::optional<decltype(out)> {
    if (!read_register(text, out)) return std::nullopt;
    return out;
  };
  // Every held field is non-empty and differs from the texts below, so any leftover is visible.
  const OpenImage held_image{"/held", "held", 7, 9, "held"};
  const AnalysisProvenance held_provenance{"h", "h", "h", "h", "h", "h", "h"};
  const std::optional<PhotoLocation> held_location = PhotoLocation{1, 2, "held", {"user", "held"}};
  const std::optional<ImageAnalysis> held_analysis =
      ImageAnalysis{"held", "held", {"a"}, {"b"}, {"c"}, held_provenance, held_provenance, held_provenance};
  const std::string p = R"("provenance":{"source":"s","engine":"e","model_id":"m","model_revision":"r",)"
                        R"("language":"en","content":"c","scope":"shared"})";
  const std::string analysis = R"({"ocr_text":"EXIT","description":"a cafe","objects":["cup","chair"],"pets":[],)"
                               R"("people":["Ada"],)" +
                               p;
  struct Case {
    std::string why, text;
  };
  // An analysis whose objects are `n` labels, the last one `last` when given.
  const auto with_objects = [&](int n, const std::string& last = "") {
    std::string objects;
    for (int i = 0; i < n; ++i)
      objects += (i > 0 ? "," : "") + (i == n - 1 && !last.empty() ? last : "\"o" + std::to_string(i) + "\"");
    return R"({"ocr_text":"","description":"","objects":[)" + objects + R"(],"pets":[],"people":[],)" + p + "}";
  };
  // The texts range from exactly what the writer produces to near misses in escapes, numbers,
  // UTF-8 and structure. Whatever the payload reader decides, both register reads must decide the
  // same.
  for (const Case& c : {
           Case{"as written", R"({"path":"/p/a.jpg","name":"a.jpg","width":4032,"height":3024,"content":"h"})"},
           Case{"no content", R"({"path":"p","name":"n","width":0,"height":4294967295,"content":null})"},
           Case{"UTF-8 text", R"({"path":"/Bilder/Café 🎉","name":"é","width":1,"height":1,"content":null})"},
           Case{"an escape", R"({"path":"a"b","name":"é","width":1,"height":1,"content":null})"},
           Case{"an escape further on",
                R"({"path":"/home/ada/a\"b.jpg","name":"n","width":1,"height":1,"content":null})"},
           Case{"a control character further on",
                "{\"path\":\"/home/ada/a\x01.jpg\",\"name\":\"n\",\"width\":1,\"height\":1,\"content\":null}"},
           Case{"white space", R"({ "path":"p","name":"n","width":1,"height":1,"content":null })"},
           Case{"members reordered", R"({"name":"n","path":"p","width":1,"height":1,"content":null})"},
           Case{"a member more", R"({"path":"p","name":"n","width":1,"height":1,"content":null,"x":1})"},
           Case{"a leading zero", R"({"path":"p","name":"n","width":01,"height":1,"content":null})"},
           Case{"a fraction", R"({"path":"p","name":"n","width":1.0,"height":1,"content":null})"},
           Case{"an exponent", R"({"path":"p","name":"n","width":1e3,"height":1,"content":null})"},
           Case{"beyond 32 bits", R"({"path":"p","name":"n","width":4294967296,"height":1,"content":null})"},
           Case{"bad UTF-8", "{\"path\":\"\xc3(\",\"name\":\"n\",\"width\":1,\"height\":1,\"content\":null}"},
           Case{"a raw control character",
                "{\"path\":\"a\tb\",\"name\":\"n\",\"width\":1,\"height\":1,\"content\":null}"},
           Case{"cut short", R"({"path":"p","name":"n","width":1,"height":1,"content":null)"},
       }) {
    // parse_register is checked against the payload reader, and the in-place read against
    // parse_register, so the three readers agree.
    EXPECT_TRUE(same_as_payload(c.text, parse_register<OpenImage>(c.text), open_image_from_json)) << c.why;
    EXPECT_EQ(in_place(c.text, held_image), parse_register<OpenImage>(c.text)) << c.why;
  }
  for (const Case& c : {
           Case{"as written", R"({"latitude":48.8566,"longitude":2.3522,"label":"Paris",)"
                              R"("provenance":{"source":"exif","scope":"shared"}})"},
           Case{"integers and exponents", R"({"latitude":-33,"longitude":1.5e-7,"label":null,)"
                                          R"("provenance":{"source":"user","scope":""}})"},
           Case{"a large exponent", R"({"latitude":1E+300,"longitude":-0.5,"label":null,)"
                                    R"("provenance":{"source":"user","scope":""}})"},
           Case{"null", "null"},
           Case{"a bare minus", R"({"latitude":-,"longitude":0,"label":null,"provenance":{"source":"u","scope":""}})"},
           Case{"a dot without digits", R"({"latitude":1.,"longitude":0,"label":null,)"
                                        R"("provenance":{"source":"u","scope":""}})"},
           Case{"a string for a number", R"({"latitude":"1","longitude":0,"label":null,)"
                                         R"("provenance":{"source":"u","scope":""}})"},
       }) {
    // value_or(std::nullopt) flattens the outer optional, so a failed read and a "null" text both
    // count as no value here.
    EXPECT_TRUE(same_as_payload(c.text, parse_register<std::optional<PhotoLocation>>(c.text).value_or(std::nullopt),
                                photo_location_from_json))
        << c.why;
    // Unflattened, the in-place read must tell "null", which empties the held location, apart from
    // a failed read.
    EXPECT_EQ(in_place(c.text, held_location), parse_register<std::optional<PhotoLocation>>(c.text)) << c.why;
  }
  // Label lists of sixteen, seventeen and forty, and faults in the seventeenth label or after the
  // sixteenth, must read the same way in every reader.
  for (const Case& c : {
           Case{"as written", analysis + "}"},
           Case{"null", "null"},
           Case{"with its component provenances",
                analysis + R"(,"ocr_provenance":{"source":"o","engine":"","model_id":"","model_revision":"",)"
                           R"("language":"","content":"","scope":""},"vision_provenance":{"source":"v","engine":"",)"
                           R"("model_id":"","model_revision":"","language":"","content":"","scope":""}})"},
           Case{"only the vision provenance", analysis +
                                                  R"(,"vision_provenance":{"source":"v","engine":"","model_id":"",)"
                                                  R"("model_revision":"","language":"","content":"","scope":""}})"},
           Case{"a null provenance left in", analysis + R"(,"ocr_provenance":null})"},
           Case{"a label that is not a string", R"({"ocr_text":"","description":"","objects":[1],"pets":[],)"
                                                R"("people":[],)" +
                                                    p + "}"},
           Case{"an empty label list with a comma", R"({"ocr_text":"","description":"","objects":[,],"pets":[],)"
                                                    R"("people":[],)" +
                                                        p + "}"},
           Case{"sixteen labels", with_objects(16)},
           Case{"seventeen labels", with_objects(17)},
           Case{"forty labels", with_objects(40)},
           Case{"an escape in the seventeenth label", with_objects(17, R"("o\u0031")")},
           Case{"a number as the seventeenth label", with_objects(17, "17")},
           Case{"a trailing comma after sixteen labels", with_objects(16, R"("o15",)")},
       }) {
    EXPECT_TRUE(same_as_payload(c.text, parse_register<std::optional<ImageAnalysis>>(c.text).value_or(std::nullopt),
                                image_analysis_from_json))
        << c.why;
    EXPECT_EQ(in_place(c.text, held_analysis), parse_register<std::optional<ImageAnalysis>>(c.text)) << c.why;
  }

  // Optional strings have no payload reader here, so only the in-place read and parse_register are
  // compared.
  for (const Case& c : {
           Case{"as written", R"("Trip 1")"},
           Case{"null", "null"},
           Case{"white space", R"( "Trip 1" )"},
           Case{"an escape", R"("Trip \u0031")"},
           Case{"UTF-8 text", R"("Café 🎉")"},
           Case{"bad UTF-8", "\"\xc3(\""},
           Case{"a raw control character", "\"a\tb\""},
           Case{"a number", "1"},
           Case{"cut short", R"("Trip)"},
       })
    EXPECT_EQ(in_place(c.text, std::optional<std::string>("held")), parse_register<std::optional<std::string>>(c.text))
        << c.why;

  // The expected analysis comes from the payload reader, so the component checks compare values
  // read, not texts.
  ImageAnalysis a = *image_analysis_from_json(*parse_json(analysis + "}"));
  const std::string ocr = R"({"text":"EXIT",)" + p + "}";
  EXPECT_TRUE(reads_as_ocr_component(ocr, a));
  EXPECT_TRUE(reads_as_ocr_component(R"({ "text":"EXI\u0054", )" + p + "}", a)) << "not as written, the same";
  EXPECT_FALSE(reads_as_ocr_component(R"({"text":"EXIT!",)" + p + "}", a));
  // The same text without a provenance does not match, because the provenance is part of the
  // component.
  EXPECT_FALSE(reads_as_ocr_component(R"({"text":"EXIT"})", a));
  const std::string vision = R"({"description":"a cafe","objects":["cup","chair"],"pets":[],)" + p + "}";
  EXPECT_TRUE(reads_as_vision_component(vision, a));
  // A label list that is shorter or longer than the held one differs, even when it is a prefix or
  // an extension of it.
  EXPECT_FALSE(reads_as_vision_component(R"({"description":"a cafe","objects":["cup"],"pets":[],)" + p + "}", a));
  EXPECT_FALSE(
      reads_as_vision_component(R"({"description":"a cafe","objects":["cup","chair","x"],"pets":[],)" + p + "}", a));
  // A quote inside the text is escaped by the writer and must still read back as equal.
  a.ocr_text = "EX\"IT";
  EXPECT_TRUE(reads_as_ocr_component(json_text(ocr_component(a)), a)) << "an escaped quote";
}

TEST(RecordJson, NonFiniteNumbersAndBadUtf8StillWriteValidJson) {
  // NaN and infinity have no JSON form, so they are written as null.
  const std::string text = json_text(Rect01{std::nan(""), 0, INFINITY, 1});
  EXPECT_EQ(text, R"({"x":null,"y":0,"w":null,"h":1})");
  const auto back = parse_register<Rect01>(text);
  // Reading a null number gives NaN, as the check on x shows.
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::isnan(back->x));
  const std::string bad = json_text(std::optional<std::string>("a\xff\x01"));
  EXPECT_EQ(bad, "\"a\xef\xbf\xbd\\u0001\"");
  EXPECT_TRUE(parse_json(bad).has_value());
}

// The list holds one action of each kind, and each must survive writing and reading unchanged.
TEST(ActionJson, EveryVariantRoundTripsInItsOneMemberForm) {
  const LibraryPhoto p = test::photo("a.png");
  SetMetadataBatch batch{{p.id},
                         FieldUpdate<std::string>::set("Trips"),
                         {LabelUpdate::Kind::Add, {"Ada"}},
                         {LabelUpdate::Kind::Clear, {}},
                         FieldUpdate<std::string>::keep(),
                         FieldUpdate<PhotoLocation>::clear()};
  const std::vector<PhotosAction> actions = {
      SetEdits{{0.5, 0, 0.5, 1}, 1},
      ImportPhoto{p},
      RefreshImportedMetadata{p.id, "2021:07:04 18:30:00", std::nullopt},
      SelectPhoto{p.id},
      RemovePhoto{p.id},
      SetFavorite{p.id, true},
      SetFavorites{{p.id}, false},
      SetMetadata{p.id, "F", {"Ada"}, {"t"}, std::nullopt},
      batch,
      SetPersonMembership{"Ada", {p.id}},
      RenamePerson{"Ada", "Ada L."},
      RemovePerson{"Ada"},
      SetImageAnalysis{p.id, std::nullopt},
      MergeImageAnalysis{p.id, ImageAnalysis{}},
      SetPhotoLocation{p.id, PhotoLocation{1, 2, "x", {"user", "shared"}}},
      ClearPhotoLocation{p.id},
      CreateAlbum{"photos.album:a", "A"},
      RenameAlbum{"photos.album:a", "B"},
      RemoveAlbum{"photos.album:a"},
      SetAlbumMembership{"photos.album:a", {p.id}},
      SaveAlbum{"photos.album:a", "A", {p.id}, true},
  };
  // Adding an alternative to PhotosAction without a case here fails this check.
  ASSERT_EQ(actions.size(), std::variant_size_v<PhotosAction>);
  for (const PhotosAction& action : actions) {
    const Json json = to_json(action);
    // An action is written as one object with exactly one member, keyed by the variant's name.
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json.begin().key(), variant_name(action));
    auto back = parse_action(dump_json(json));
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, action) << dump_json(json);
  }
  // Keep and Clear are written as bare strings, while Set and Add wrap their value in a one-member
  // object.
  EXPECT_EQ(dump_json(to_json(PhotosAction(batch))),
            R"({"SetMetadataBatch":{"photo_ids":[")" + p.id +
                R"("],"folder":{"Set":"Trips"},"people":{"Add":["Ada"]},"tags":"Clear","captured_at":"Keep",)"
                R"("location":"Clear"}})");
}

// Each rejection must give exactly this message, naming the action and the member at fault.
TEST(ActionJson, RejectsWhatIsNotAnAction) {
  struct Case {
    std::string text, error;
  };
  for (const Case& c : {
           Case{R"({"Explode":{}})", "\"Explode\" is not a photos action"},
           Case{R"({"SetFavorite":{"photo_id":"x"}})", "SetFavorite.favorite: the member is missing"},
           Case{R"({"SetFavorite":{"photo_id":"x","favorite":1}})", "SetFavorite.favorite: expected a boolean"},
           Case{R"({"SetEdits":{"crop":{"x":0,"y":0,"w":1,"h":1},"rotate_quarters":256}})",
                "SetEdits.rotate_quarters: expected an integer 0 to 255"},
           Case{R"({"SetMetadataBatch":{"photo_ids":[],"folder":"Drop","people":"Keep","tags":"Keep",)"
                R"("captured_at":"Keep","location":"Keep"}})",
                R"(SetMetadataBatch.folder: expected "Keep", "Clear" or {"Set": value})"},
           Case{R"({"SetFavorite":{},"RemovePhoto":{}})",
                "photos action: expected an object with exactly one member named after the operation"},
       }) {
    // Unknown actions, missing members, wrong types, out-of-range values and objects with two
    // members must all be refused.
    auto r = parse_action(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // The whole message is compared, so rewording an error breaks this test.
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace quern::photos
