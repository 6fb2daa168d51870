// Content one step produces, handed to the next over the real broker: a published action that
// succeeds with a stored content resource, then "place image" (the image lands in the document);
// a content-consuming step with nothing before it (it fails with its text, written as the reply);
// and a consuming broker action (it is requested with the content as {"value": ...}).
#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/util/sha256.h"
#include "tests/integration/room_fixture.h"

namespace quern::test {
namespace {

// A 1x1 PNG.
const std::string kPng = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

constexpr const char* kOffers = R"([
  {"resource_id": "poster.studio:1", "action_name": "render", "resource_kind": "studio.poster",
   "resource_label": "the poster", "action_label": "render the poster", "parameters": []},
  {"resource_id": "poster.studio:1", "action_name": "print", "resource_kind": "studio.poster",
   "resource_label": "the poster", "action_label": "print the poster", "parameters": [],
   "content_input": {"name": "value", "type": "text", "description": "What to print",
                     "consumes_produced_content": true}}])";

struct Outcome {
  AgentRun run;
  std::string studio;  // what the publishing participant printed
  std::string writer;  // what the word processor printed
};

// The agent carries out `instruction` in a room where a studio publishes the two offers above;
// rendering succeeds with the PNG, stored in the machine's blob store, as its content resource.
Outcome carry_out(const std::string& instruction) {
  Room room;
  const std::string hash = sha256_hex(kPng);
  const std::string blobs = room.file("blobs", "") + ".d";
  std::filesystem::create_directories(blobs + "/" + hash.substr(0, 2));
  write_file(blobs + "/" + hash.substr(0, 2) + "/" + hash, kPng);
  const std::string actions = R"({"poster.studio:1#render": {"states": ["succeeded"], "resources": ["content:)" + hash +
                              R"("]}, "poster.studio:1#print": {"states": ["succeeded"]}})";
  Child studio = room.peer("studio", {"--app", "ix.quern.studio", "--publish", room.file("offers.json", kOffers),
                                      "--actions", room.file("actions.json", actions), "--no-stdin"});
  Child writer = room.writer("Brief\n\n" + instruction + "\n", {"--print-final", "--no-stdin"});
  ProcessOptions options = kQuiet;
  options.env["QUERN_BLOB_DIR"] = blobs;
  AgentRun run = run_agent_once(
      room, writer, {"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0"}, options, [&] {
        (void)studio.out();
        (void)room.broker().err();
      });
  return Outcome{std::move(run), studio.out(), writer.out()};
}

TEST(ProducedContent, APlacedImageTakesWhatTheBrokeredStepProduced) {
  const Outcome out = carry_out("Claude: render the poster, then place image");
  EXPECT_EQ(out.run.status, 0) << out.run.log;
  const auto documents = json_lines(out.writer, "event", "document");
  ASSERT_FALSE(documents.empty()) << out.writer;
  std::size_t images = 0;
  for (const auto& block : documents.back()["blocks"]) images += block.value("kind", "") == "image" ? 1 : 0;
  EXPECT_EQ(images, 1u) << out.run.log << documents.back().dump();
  EXPECT_NE(out.run.markdown.find("![image](blob:" + sha256_hex(kPng) + ")"), std::string::npos) << out.run.markdown;
  EXPECT_EQ(out.run.markdown.find("Claude:"), std::string::npos) << "the instruction went through";
  EXPECT_EQ(out.run.log.find("refused"), std::string::npos) << out.run.log;
}

TEST(ProducedContent, AConsumingStepWithNothingBeforeItFailsAndSaysSo) {
  const Outcome out = carry_out("Claude: place image");
  EXPECT_EQ(out.run.status, 0) << out.run.log;
  EXPECT_EQ(out.run.markdown,
            "Brief\n\nClaude: I couldn't do that - a content-consuming action has no preceding action result\n")
      << out.run.log;
}

TEST(ProducedContent, AConsumingBrokerActionIsRequestedWithTheContentAsItsValue) {
  const Outcome out = carry_out("Claude: render the poster, then print it");
  EXPECT_EQ(out.run.status, 0) << out.run.log;
  const auto requests = json_lines(out.studio, "frame", "action_request");
  ASSERT_EQ(requests.size(), 2u) << out.studio;
  EXPECT_EQ(requests[1]["arguments"], (Json{{"value", sha256_hex(kPng)}})) << out.studio;
  EXPECT_EQ(out.run.markdown, "Brief\n") << "both steps went through";
}

}  // namespace
}  // namespace quern::test
