// The photos commands: their JSON forms both ways, what reading refuses, and the contract and
// policy tags of the action that carries each.
#include "apps/photos/src/command.h"

#include <gtest/gtest.h>

#include "apps/photos/src/contracts.h"

namespace quern::photos {
namespace {

using namespace command;

// A variant without fields is written as a bare string. Any other variant is an object with one
// member, named after the variant, that holds its fields; an empty optional is written as null.
// Every case must read back equal to what was written.
TEST(PhotosCommandJson, VariantsWithoutFieldsAreBareNamesOthersObjectsOfTheirFields) {
  struct Case {
    PhotosCommand command;
    std::string_view json;
  };
  for (const Case& c : {
           Case{View{}, R"("View")"},
           Case{ViewFavorites{}, R"("ViewFavorites")"},
           Case{ViewTimeline{std::nullopt}, R"({"ViewTimeline":{"anchor":null}})"},
           Case{ViewTimeline{Month{"2024-02"}}, R"({"ViewTimeline":{"anchor":{"Month":{"month":"2024-02"}}}})"},
           Case{ViewTimeline{Day{"2024-02-29"}}, R"({"ViewTimeline":{"anchor":{"Day":{"day":"2024-02-29"}}}})"},
           Case{ViewPlace{"100000:200000:"}, R"({"ViewPlace":{"place_key":"100000:200000:"}})"},
           Case{ViewAlbum{"photos.album:holiday"}, R"({"ViewAlbum":{"album_id":"photos.album:holiday"}})"},
           Case{ViewPet{"cat"}, R"({"ViewPet":{"pet":"cat"}})"},
           Case{Open{std::nullopt}, R"({"Open":{"path":null}})"},
           Case{Save{"/tmp/a.png"}, R"({"Save":{"path":"/tmp/a.png"}})"},
           Case{ImportDirectory{std::nullopt, true},
                R"({"ImportDirectory":{"path":null,"retain_exif_location":true}})"},
           Case{ImportCameraMedia{"m1", "card"}, R"({"ImportCameraMedia":{"media_id":"m1","name":"card"}})"},
           Case{ReindexDirectory{""}, R"({"ReindexDirectory":{"path":""}})"},
           Case{AnalyzeText{"photos.photo:x", "eng"},
                R"({"AnalyzeText":{"resource_id":"photos.photo:x","language":"eng"}})"},
           Case{RetryLibraryAnalysisFailures{}, R"("RetryLibraryAnalysisFailures")"},
       }) {
    // The dumped text is compared exactly, so member order counts too, for example path before
    // retain_exif_location.
    EXPECT_EQ(to_json(c.command).dump(), c.json);
    auto back = command_from_json(Json::parse(c.json));
    ASSERT_TRUE(back) << c.json << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.command) << c.json;
  }
  // An anchor on its own has the same JSON as the anchor nested inside ViewTimeline.
  EXPECT_EQ(to_json(TimelineAnchor(Day{"2024-01-01"})).dump(), R"({"Day":{"day":"2024-01-01"}})");
  EXPECT_EQ(timeline_anchor_from_json(Json::parse(R"({"Month":{"month":"2024-01"}})")),
            TimelineAnchor(Month{"2024-01"}));
}

// Reading reads an absent optional field as none, takes a command without fields as an empty
// object and ignores unknown members. A refused input gets a message with the dotted path to the
// bad member, for example ViewTimeline.anchor.Day.day.
TEST(PhotosCommandJson, ReadingToleratesWhatWritingMightOmitAndRefusesTheRest) {
  struct Case {
    std::string_view why, json;
    std::optional<PhotosCommand> want;
    std::string_view error;
  };
  for (const Case& c : {
           Case{"an absent path reads as none", R"({"Open":{}})", PhotosCommand(Open{}), ""},
           Case{"an absent anchor is the whole timeline", R"({"ViewTimeline":{}})", PhotosCommand(ViewTimeline{}), ""},
           Case{"a bare command as an empty object", R"({"Copy":{}})", PhotosCommand(Copy{}), ""},
           Case{"unknown members are ignored", R"({"ViewTag":{"tag":"t","x":1}})", PhotosCommand(ViewTag{"t"}), ""},
           Case{"an unknown command", R"("Explode")", std::nullopt, "\"Explode\" is not a photos command"},
           Case{"a command with fields written bare", R"("ViewTag")", std::nullopt,
                "ViewTag: expected an object with its fields"},
           Case{"a missing field", R"({"ViewTag":{}})", std::nullopt, "ViewTag.tag: the member is missing"},
           Case{"a field of the wrong type", R"({"ImportDirectory":{"path":null,"retain_exif_location":"yes"}})",
                std::nullopt, "ImportDirectory.retain_exif_location: expected a boolean"},
           Case{"an unknown anchor", R"({"ViewTimeline":{"anchor":{"Year":{"year":"2024"}}}})", std::nullopt,
                "ViewTimeline.anchor: \"Year\" is not a timeline anchor"},
           Case{"an anchor without its field", R"({"ViewTimeline":{"anchor":{"Day":{}}}})", std::nullopt,
                "ViewTimeline.anchor.Day.day: the member is missing"},
           Case{"two members", R"({"Copy":{},"View":{}})", std::nullopt,
                "expected a photos command: a name or an object with exactly one member"},
           Case{"a number", "7", std::nullopt,
                "expected a photos command: a name or an object with exactly one member"},
       }) {
    auto read = command_from_json(Json::parse(c.json));
    // A case with a wanted command must read as that command. Otherwise the error text must match
    // exactly.
    if (c.want) {
      ASSERT_TRUE(read) << c.why << ": " << read.error().to_string();
      EXPECT_EQ(*read, *c.want) << c.why;
    } else {
      ASSERT_FALSE(read) << c.why;
      EXPECT_EQ(read.error().to_string(), c.error) << c.why;
    }
  }
}

// The tags are compared as whole vectors, so order and count both matter. The folder list is the
// file list with "bounded-index" added. People analysis adds "biometric" and "not-shared" to the
// analysis tags.
TEST(PhotosCommandPolicy, EachCommandHasItsClassAndTagsInOrder) {
  using Tags = std::vector<std::string_view>;
  struct Case {
    PhotosCommand command;
    ActionClass action_class;
    Tags tags;
  };
  const Tags presentation = {"device-local", "presentation"};
  const Tags analysis_job = {"device-local", "privacy-sensitive", "local-analysis", "explicit-share"};
  const Tags file = {"device-local", "filesystem", "portal", "sensitive-path"};
  const Tags folder = {"device-local", "filesystem", "portal", "sensitive-path", "bounded-index"};
  for (const Case& c : {
           Case{View{}, ActionClass::Presentation, presentation},
           Case{ViewTimeline{}, ActionClass::Presentation, presentation},
           Case{ViewPet{"cat"}, ActionClass::Presentation, presentation},
           Case{ViewLibraryAnalysis{}, ActionClass::Presentation, {"device-local", "presentation", "local-analysis"}},
           Case{ManagePeopleRecognition{},
                ActionClass::ImmediateCommand,
                {"device-local", "privacy-sensitive", "signed-model", "settings-route"}},
           Case{EnablePeopleRecognition{},
                ActionClass::ImmediateCommand,
                {"device-local", "privacy-sensitive", "explicit-consent"}},
           Case{AnalyzePeopleLibrary{},
                ActionClass::JobCommand,
                {"device-local", "privacy-sensitive", "local-analysis", "biometric", "explicit-consent", "not-shared"}},
           Case{AnalyzeLibrary{}, ActionClass::JobCommand, analysis_job},
           Case{AnalyzeImage{"x"}, ActionClass::JobCommand, analysis_job},
           Case{AnalyzeText{"x", "eng"}, ActionClass::JobCommand, analysis_job},
           Case{PauseLibraryAnalysis{},
                ActionClass::ImmediateCommand,
                {"device-local", "local-analysis", "job-control"}},
           Case{Copy{}, ActionClass::ImmediateCommand, {"device-local", "clipboard"}},
           Case{ShareReference{"x"}, ActionClass::ImmediateCommand, {"device-local", "clipboard"}},
           Case{Open{}, ActionClass::FileAction, file},
           Case{Save{}, ActionClass::FileAction, file},
           Case{ImportDirectory{}, ActionClass::FileAction, folder},
           Case{ReindexDirectory{}, ActionClass::FileAction, folder},
       }) {
    // The policy's tags are copied into a vector of string_view so they can be compared with the
    // expected list.
    const CommandPolicy policy = command_policy(c.command);
    EXPECT_EQ(policy.action_class, c.action_class) << command_name(c.command);
    EXPECT_EQ(Tags(policy.tags.begin(), policy.tags.end()), c.tags) << command_name(c.command);
  }
}

// with_class gives a spec the contract of its class. Only Document is checked with both reversible
// values; the other classes are checked with false. Presentation is idempotent, with no risk and
// the Read role. Job and file actions run in the background and return a job. None of the classes
// asks for confirmation.
TEST(PhotosCommandPolicy, EachClassHasItsContract) {
  using actions::ActionResult;
  using actions::Execution;
  using actions::Retry;
  using actions::Risk;
  using actions::Role;
  struct Case {
    ActionClass action_class;
    bool reversible;
    Execution execution;
    ActionResult result;
    Retry retry;
    Risk risk;
    Role role;
  };
  for (const Case& c : {
           Case{ActionClass::Document, true, Execution::immediate(), ActionResult::none(), Retry::AtMostOnce, Risk::Low,
                Role::Write},
           Case{ActionClass::Document, false, Execution::immediate(), ActionResult::none(), Retry::AtMostOnce,
                Risk::Low, Role::Write},
           Case{ActionClass::Presentation, false, Execution::immediate(), ActionResult::none(), Retry::Idempotent,
                Risk::None, Role::Read},
           Case{ActionClass::ImmediateCommand, false, Execution::immediate(), ActionResult::none(), Retry::Idempotent,
                Risk::Low, Role::Write},
           Case{ActionClass::JobCommand, false, Execution::background(true), ActionResult::job(), Retry::AtMostOnce,
                Risk::Low, Role::Write},
           Case{ActionClass::FileAction, false, Execution::background(true), ActionResult::job(), Retry::AtMostOnce,
                Risk::Low, Role::Write},
       }) {
    const auto spec = with_class(actions::ActionSpec("a", "A", actions::Encoder()), c.action_class, c.reversible);
    // The class's enum value as an integer, printed to name a failing case.
    const int which = static_cast<int>(c.action_class);
    EXPECT_EQ(spec.contract().reversible, c.reversible) << which;
    EXPECT_EQ(spec.execution(), c.execution) << which;
    EXPECT_EQ(spec.result(), c.result) << which;
    EXPECT_EQ(spec.contract().retry, c.retry) << which;
    EXPECT_EQ(spec.contract().risk, c.risk) << which;
    EXPECT_EQ(spec.contract().required_role, c.role) << which;
    EXPECT_EQ(spec.contract().confirmation, actions::Confirmation::none()) << which;
  }
}

}  // namespace
}  // namespace quern::photos
