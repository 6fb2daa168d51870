// What other participants send cannot end or take over the agent: a document message without a
// document, a change that leaves the watched document without its schema, and another
// document addressed to the agent sent by a participant on any route. The agent logs each, keeps
// working, and carries out the next instruction in the document it was started for. The real
// agent and broker; the peers' documents are built with the document library and sent by the
// scripted peer.
#include <gtest/gtest.h>

#include <string>

#include "runtime/folio/schema.h"
#include "tests/integration/room_fixture.h"
#include "tests/runtime/folio/replicas.h"

namespace quern::test {
namespace {

std::string text_of(const crdt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A peer command that sends these bytes to the room as a change set.
std::string send_changes(Room& room, const std::string& name, const crdt::Bytes& bytes) {
  return "{\"document\":\"incremental\",\"file\":\"" + room.file(name, text_of(bytes)) + "\"}\n";
}

const std::vector<std::string> kAgentArgs{"--await-document-ms", "10000", "--no-model", "--once", "--pace-ms", "0"};

TEST(PeerDocuments, BadMessagesAndALostSchemaAreLoggedAndTheAgentKeepsWorking) {
  Room room;
  crdt::Document ann = folio::test::new_folio("ann");
  folio::test::append_block(ann, "Notes");
  crdt::Document bob = folio::test::replica_of(ann, "bob");
  (void)ann.save_incremental();
  (void)bob.save_incremental();
  Child mallory = room.peer("mallory", {"--state", room.file("s0.bin", text_of(ann.save()))});
  Child agent = Child::spawn(room.agent_argv(kAgentArgs), kQuiet);
  ASSERT_TRUE(agent.wait_for_stderr("received the document", 5s)) << agent.err();

  // No document at all.
  mallory.write_stdin("{\"document\":\"none\",\"hex\":\"\"}\n");
  EXPECT_TRUE(agent.wait_for_stderr(
      "WARN quern_agent::apply: dropped a participant's document message: it carries no document from=\"mallory\"", 5s))
      << agent.err();

  // A change that takes the schema away, then an instruction: not acted on while it is gone.
  ASSERT_TRUE(bob.delete_key(crdt::ObjId::root(), "folio").has_value());
  bob.commit();
  mallory.write_stdin(send_changes(room, "c1.bin", bob.save_incremental()));
  EXPECT_TRUE(agent.wait_for_stderr(
      "WARN quern_agent::apply: the document no longer opens under the folio schema; nothing in it is acted on until "
      "it does: ",
      5s))
      << agent.err();
  folio::test::append_block(ann, "Claude: give this rough draft its structure");
  mallory.write_stdin(send_changes(room, "c2.bin", ann.save_incremental()));
  EXPECT_FALSE(agent.wait_for_stderr("decided_by", 1s)) << agent.err();

  // The schema back: the instruction is carried out and the run ends as --once says.
  auto marker = bob.put_object(crdt::ObjId::root(), "folio", crdt::ObjType::Map);
  ASSERT_TRUE(marker.has_value());
  ASSERT_TRUE(bob.put(*marker, "schema", std::string("folio")).has_value());
  ASSERT_TRUE(bob.put(*marker, "version", std::int64_t{1}).has_value());
  bob.commit();
  mallory.write_stdin(send_changes(room, "c3.bin", bob.save_incremental()));
  const auto status = agent.wait(10s);
  ASSERT_TRUE(status.has_value()) << agent.err();
  EXPECT_EQ(*status, 0) << agent.err();
  EXPECT_NE(agent.err().find("asked=\"give this rough draft its structure\""), std::string::npos) << agent.err();
  EXPECT_EQ(agent.err().find("Error"), std::string::npos) << agent.err();
}

TEST(PeerDocuments, AnotherDocumentAddressedToTheAgentDoesNotTakeOverTheWatchedOne) {
  struct Case {
    std::string name;
    std::vector<std::string> route;  // the sender's, after --app
  };
  for (const auto& c : {Case{"a participant on another route", {"--record", "file:/tmp/other.docx"}},
                        Case{"a participant on the watched route itself", {}}}) {
    SCOPED_TRACE(c.name);
    Room room;
    Child writer = room.writer("Notes\n\nSome words that run on for a while here.\n");
    Child agent = Child::spawn(room.agent_argv(kAgentArgs), kQuiet);
    ASSERT_TRUE(agent.wait_for_stderr("received the document", 5s)) << agent.err();

    crdt::Document other = folio::test::new_folio("mallory");
    folio::test::append_block(other, "one", "list_item");
    folio::test::append_block(other, "two", "list_item");
    folio::test::append_block(other, "Claude: turn the bullets into a table");
    std::vector<std::string> args{"--state", room.file("other.bin", text_of(other.save())), "--send-state",
                                  "--no-stdin"};
    args.insert(args.end(), c.route.begin(), c.route.end());
    Child mallory = room.peer("mallory", args);
    EXPECT_TRUE(
        agent.wait_for_stderr("WARN quern_agent::apply: kept the watched document: a participant sent a "
                              "different document addressed to Claude",
                              5s))
        << agent.err();

    writer.write_stdin("append Claude: give this rough draft its structure\n");
    const auto status = agent.wait(10s);
    ASSERT_TRUE(status.has_value()) << agent.err();
    EXPECT_EQ(*status, 0) << agent.err();
    EXPECT_EQ(agent.err().find("took a different document"), std::string::npos) << agent.err();
    EXPECT_NE(agent.err().find("asked=\"give this rough draft its structure\""), std::string::npos) << agent.err();
    std::this_thread::sleep_for(200ms);
    writer.stop();
    EXPECT_EQ(last_markdown(writer.out()), "# Notes\n\nSome words that run on for a while here.\n") << writer.out();
  }
}

}  // namespace
}  // namespace quern::test
