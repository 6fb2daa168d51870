// The JSON forms of the shared chat records: exact member names and order as peers read them,
// every value back as it was written, and readable errors for what does not match.
#include "apps/chat/src/record_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace quern::chat {
namespace {

// The dumped text is compared, so member names, their order and the absence of spaces are all
// checked, not only the values.
TEST(ChatRecordJson, WritesTheExactForms) {
  struct Case {
    std::string why;
    Json json;
    std::string want;
  };
  const std::string hash(64, 'f');
  // Each attachment is an object with one member keyed by its kind. The image form writes no size,
  // so 99 is dropped. The file form writes no width or height, and the video form writes all
  // three.
  for (const Case& c : std::vector<Case>{
           {"image", to_json(Attachment{Attachment::Kind::Image, "a.png", "h", 2, 3, 99}),
            R"({"Image":{"name":"a.png","blob":"h","w":2,"h":3}})"},
           {"video", to_json(Attachment{Attachment::Kind::Video, "v", "h", 0, 0, 5}),
            R"({"Video":{"name":"v","blob":"h","w":0,"h":0,"size":5}})"},
           {"file", to_json(Attachment{Attachment::Kind::File, "f", "h", 1, 1, 7}),
            R"({"File":{"name":"f","blob":"h","size":7}})"},
           {"mention", to_json(Mention{"u1", 3, 8, true}), R"({"user":"u1","start":3,"len":8,"is_agent":true})"},
           {"reference without span", to_json(ResourceRef{"k", "i", "l", std::nullopt}),
            R"({"kind":"k","id":"i","label":"l","span":null})"},
           {"reference with span", to_json(ResourceRef{"k", "i", "l", Span{1, 4, Span::Unit::Bytes}}),
            R"({"kind":"k","id":"i","label":"l","span":{"start":1,"end":4,"unit":"Bytes"}})"},
           {"transition", to_json(StoredAgentTransition{work_state::Doing{"did", "about"}, -5}),
            R"({"state":{"state":"doing","did":"did","about":"about"},"since":-5})"},
           {"states without fields", to_json(AgentWorkState(work_state::Refused{})), R"({"state":"refused"})"},
           {"reasoning", to_json(AgentReasoning{AgentReasoning::Route::Floor, "w"}), R"({"route":"floor","why":"w"})"},
           {"refused outcome", to_json(AgentStepOutcome(step_outcome::Refused{"no"})),
            R"({"outcome":"refused","why":"no"})"},
           {"no change", to_json(AgentStepOutcome(step_outcome::NoChange{})), R"({"outcome":"no_change"})"},
           {"work",
            to_json(AgentWork{work_state::Waiting{"ix.quern.photos"},
                              9,
                              std::nullopt,
                              {AgentStep{"s1", 1, "r", "l", step_outcome::Asked{}}}}),
            R"({"state":{"state":"waiting","app":"ix.quern.photos"},"since":9,"reasoning":null,)"
            R"("trace":[{"id":"s1","sequence":1,"resource":"r","label":"l","outcome":{"outcome":"asked"}}]})"},
           {"channel kind", to_json(ChannelKind::Voice), R"("Voice")"},
       }) {
    // dump_json must produce compact output for these literals to match byte for byte.
    EXPECT_EQ(dump_json(c.json), c.want) << c.why;
  }
}

TEST(ChatRecordJson, EveryValueReadsBackAsWritten) {
  // The round trip runs at the extremes: the minimum since, the maximum 64-bit sequence,
  // multi-byte text and empty strings.
  const AgentWork work{work_state::Done{"posted"},
                       std::numeric_limits<std::int64_t>::min(),
                       AgentReasoning{AgentReasoning::Route::Model, "é🎉"},
                       {AgentStep{"a", std::numeric_limits<std::uint64_t>::max(), "r", "l", step_outcome::Applied{}},
                        AgentStep{"b", 0, "", "", step_outcome::Refused{""}}}};
  EXPECT_EQ(work_from_json(to_json(work)).value(), work);
  // 4,294,967,295 is the largest 32-bit width; the reading test refuses 4,294,967,296. Size is 0
  // because the image form writes no size, so any other size would not read back.
  const Attachment image{Attachment::Kind::Image, "n", "b", 4'294'967'295u, 1, 0};
  EXPECT_EQ(attachment_from_json(to_json(image)).value(), image);
  const ResourceRef ref{"k", "i", "l", Span{0, 1, Span::Unit::Chars}};
  EXPECT_EQ(resource_ref_from_json(to_json(ref)).value(), ref);
  // Both channel kinds must survive the round trip, which ties the written spellings to the
  // reader's.
  for (auto kind : {ChannelKind::Text, ChannelKind::Voice})
    EXPECT_EQ(channel_kind_from_json(to_json(kind)).value(), kind);
}

// Each error text names the path from the record type down to the failing member, with array
// indices, as in AgentWork.trace[0].id.
TEST(ChatRecordJson, ReadingRefusesWhatDoesNotMatchAndSaysWhere) {
  struct Case {
    std::string why;
    std::string json;
    std::function<Result<void>(const Json&)> read;
    std::string error;
  };
  // Wraps a reader that returns Result<T> into one returning Result<void>. Only the error is kept,
  // so readers of different record types fit the same Case field.
  const auto as = [](auto read) {
    return [read](const Json& j) -> Result<void> {
      auto r = read(j);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  };
  for (const Case& c : std::vector<Case>{
           {"missing member", R"({"user":"u","start":1,"len":2})", as(mention_from_json),
            "Mention.is_agent: the member is missing"},
           {"negative unsigned", R"({"user":"u","start":-1,"len":2,"is_agent":false})", as(mention_from_json),
            "Mention.start: expected an unsigned integer, found an integer"},
           {"width beyond 32 bits", R"({"Image":{"name":"n","blob":"b","w":4294967296,"h":1}})",
            as(attachment_from_json), "Attachment.Image.w: the integer is out of the unsigned 32-bit range"},
           {"unknown attachment kind", R"({"Audio":{"name":"n","blob":"b"}})", as(attachment_from_json),
            R"(Attachment: "Audio" is not one of "Image", "Video", "File")"},
           {"two members", R"({"File":{},"Image":{}})", as(attachment_from_json),
            R"(Attachment: expected an object with exactly one member ("Image", "Video", "File"))"},
           {"unknown state", R"({"state":"sleeping"})", as(work_state_from_json),
            R"(AgentWorkState.state: "sleeping" is not one of "taken", "waiting", "doing", "done", "refused")"},
           {"state without its field", R"({"state":"done"})", as(work_state_from_json),
            "AgentWorkState.did: the member is missing"},
           {"route", R"({"route":"guess","why":""})", as(reasoning_from_json),
            R"(AgentReasoning.route: "guess" is not one of "model", "floor")"},
           {"kind in lower case", R"("voice")", as(channel_kind_from_json),
            R"(ChannelKind: "voice" is not one of "Text", "Voice")"},
           {"trace element", R"({"state":{"state":"taken"},"since":0,"trace":[{"id":1}]})", as(work_from_json),
            "AgentWork.trace[0].id: expected a string, found an integer"},
       }) {
    // value() asserts that the input itself parses as JSON, so each failure comes from the record
    // reader, not from the parser.
    const auto result = c.read(parse_json(c.json).value());
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error().to_string(), c.error) << c.why;
  }
}

}  // namespace
}  // namespace quern::chat
