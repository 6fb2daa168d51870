// A change set that arrives before changes it depends on is kept aside, not dropped for good:
// the agent asks the room for the document, merges the state it gets, places the set, and so
// sees the instruction the set carried. The real agent and broker; a scripted peer on the
// watched route holds an older state of the document and sends the newer set.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/room_fixture.h"
#include "tests/runtime/folio/replicas.h"

namespace quern::test {
namespace {

std::string text_of(const crdt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(MissingChanges, ASetThatArrivesBeforeWhatItDependsOnIsPlacedOnceTheRoomAnswers) {
  Room room;
  crdt::Document ann = folio::test::new_folio("ann");
  folio::test::append_block(ann, "Notes");
  (void)ann.save_incremental();
  const std::string first = room.file("s0.bin", text_of(ann.save()));
  // A change the agent never receives as such, and one after it that carries the instruction.
  folio::test::append_block(ann, "Some words that run on for a while here.");
  const std::string second = room.file("s1.bin", text_of(ann.save()));
  (void)ann.save_incremental();
  folio::test::append_block(ann, "Claude: give this rough draft its structure");
  const std::string changes = room.file("c2.bin", text_of(ann.save_incremental()));

  Child peer = room.peer("ann", {"--state", first});
  Child agent = Child::spawn(
      room.agent_argv({"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0", "--settle-ms", "0"}),
      kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("received the document", 5s)) << agent.err();

  // From now on the peer answers with the state that lacks the instruction, then sends the set.
  peer.write_stdin("{\"state\":\"" + second + "\"}\n");
  peer.write_stdin("{\"document\":\"incremental\",\"file\":\"" + changes + "\"}\n");
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << "the instruction was never seen: " << agent.err();
  EXPECT_EQ(*status, 0) << agent.err();
  EXPECT_NE(agent.err().find("kept aside a change set that arrived before what it depends on"), std::string::npos)
      << agent.err();
  EXPECT_NE(agent.err().find("asked=\"give this rough draft its structure\""), std::string::npos) << agent.err();
}

}  // namespace
}  // namespace quern::test
