// The word processor killed in the middle of an instruction and started again from its save
// catches up with the room: afterwards it and the agent hold the same document (the same heads).
// The real agent, broker and word processor; the document is built with the document library so
// that both starts of the word processor load the same save.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <sstream>
#include <string>

#include "tests/integration/room_fixture.h"
#include "tests/runtime/folio/replicas.h"

namespace quern::test {
namespace {

std::set<std::string> split_words(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The heads of the agent's answer to the last document request it logged.
std::set<std::string> agent_heads(const std::string& log) {
  const std::string marker = "answered a document request ";
  const std::size_t at = log.rfind(marker);
  if (at == std::string::npos) return {};
  const std::size_t heads = log.find("heads=\"", at);
  const std::size_t end = log.find('"', heads + 7);
  if (heads == std::string::npos || end == std::string::npos) return {};
  return split_words(log.substr(heads + 7, end - heads - 7));
}

std::set<std::string> writer_heads(const std::string& out) {
  const auto documents = json_lines(out, "event", "document");
  std::set<std::string> heads;
  if (documents.empty() || !documents.back().contains("heads")) return heads;
  for (const auto& h : documents.back()["heads"]) heads.insert(h.get<std::string>());
  return heads;
}

TEST(RestartedApp, TheWordProcessorStartedAgainFromItsSaveEndsWithTheAgentsDocument) {
  Room room;
  crdt::Document doc = folio::test::new_folio("writer");
  for (const char* bullet : {"a: 1", "b: 2", "c: 3", "d: 4", "e: 5", "f: 6"}) {
    folio::test::append_block(doc, bullet, "list_item");
  }
  folio::test::append_block(doc, "Claude: turn the bullets into a table");
  const crdt::Bytes saved = doc.save();
  const std::string save = room.file("brief.bin", std::string(saved.begin(), saved.end()));

  Child writer = room.word_processor({"--state", save, "--no-stdin"});
  const ProcessOptions options{.env = {{"QUERN_LOG", "info,quern_agent::session=debug"}},
                               .unset_env = {"QUERN_SVC_COLLAB_FD"}};
  Child agent =
      Child::spawn(room.agent_argv({"--await-document-ms", "10000", "--no-model", "--pace-ms", "200"}), options);
  ASSERT_TRUE(agent.wait_for_stderr("applied insert table 6x2", 10s)) << agent.err();
  writer.stop(SIGKILL);

  Child again = room.word_processor({"--state", save, "--no-stdin"});
  ASSERT_TRUE(agent.wait_for_stderr("recorded the run", 20s)) << agent.err();
  std::this_thread::sleep_for(500ms);

  // Both holders answer another participant's request; the agent logs the heads it answered with.
  auto answers = [&] {
    const std::string& log = agent.err();
    std::size_t n = 0;
    for (std::size_t at = log.find("answered a document request"); at != std::string::npos;
         at = log.find("answered a document request", at + 1)) {
      ++n;
    }
    return n;
  };
  const std::size_t before = answers();
  Child asker = room.peer("asker");
  asker.write_stdin("{\"frame\":\"document_request\",\"app\":\"ix.quern.word-processor\",\"record\":null}\n");
  for (int i = 0; i < 50 && answers() == before; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GT(answers(), before) << agent.err();
  std::this_thread::sleep_for(300ms);
  const std::set<std::string> expected = agent_heads(agent.err());
  ASSERT_FALSE(expected.empty()) << agent.err();
  EXPECT_EQ(writer_heads(again.out()), expected) << again.out();
  agent.stop();
}

}  // namespace
}  // namespace quern::test
