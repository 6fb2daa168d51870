// The scripted word-processor participant as tests and the demo drive it: a real `quern-room app
// word-processor` process in a real room, with a member holding its own folio replica of the
// same document next to it.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "runtime/collab/collab_event.h"
#include "runtime/crdt/document.h"
#include "runtime/folio/schema.h"
#include "runtime/util/json.h"
#include "testing/json_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "tests/runtime/folio/replicas.h"
#include "tests/tools/room/room_fixture.h"

namespace quern::room::test {
namespace {

using folio::test::append_block;
using folio::test::body_texts;
using quern::test::Child;
using quern::test::TempDir;
using quern::test::write_file;

// The program's path, for runs that start it directly rather than through broker.word_processor.
const std::string kRoomProgram = quern::test::built_program("quern-room");
// Readers join on this route: the same app and record that the broker matches document requests
// against.
const collab::Route kWordProcessor{"ix.quern.word-processor", kRoomA, std::nullopt};
// Parses into four blocks: a heading, two list items and a paragraph.
constexpr std::string_view kBrief = "# Brief\n\n- one\n- two\n\nSome text.\n";

// Re-reads the child's whole output on each call and keeps the JSON lines whose "event" equals
// `event`.
std::vector<Json> lines(Child& c, std::string_view event) { return quern::test::json_lines(c.out(), "event", event); }

// The `n`-th line (1-based) of `event` the participant printed, waiting for it.
Json nth_line(Child& c, std::string_view event, std::size_t n = 1) {
  // Gives up after 5 s, so a missing line fails one expectation instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    if (auto found = lines(c, event); found.size() >= n) return found[n - 1];
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no " << event << " line #" << n << " in:\n" << c.out() << c.err();
      // Returns a null Json, whose fields then fail the caller's comparisons.
      return Json();
    }
    // The marker is not expected to appear, so this is a wait of at most 20 ms for more output
    // before the lines are read again.
    c.wait_for_stdout("\x01", 20ms);
  }
}

std::vector<std::string> texts_of(const Json& document) {
  std::vector<std::string> out;
  // A missing "blocks" gives no texts; a block without "text" gives "".
  for (const auto& b : document.value("blocks", Json::array())) out.push_back(b.value("text", ""));
  return out;
}

// A member of the room that asks for the document and keeps a replica of it.
struct Reader {
  // Joins as "bob", of kind "app", on the word processor's route, so document requests and change
  // sets for that app reach it.
  explicit Reader(const BrokerProcess& broker) : member(Member::join(broker.socket(), "bob", "app", kWordProcessor)) {}

  // On a load failure the expectation fails and an empty document is returned, so the test can go
  // on to report more.
  crdt::Document fetch() {
    EXPECT_TRUE(member.client().send(collab::DocumentRequest{"ix.quern.word-processor", std::nullopt}));
    auto bytes = member.expect<collab::DocumentBytes>();
    EXPECT_EQ(bytes.payload, collab::DocumentPayload::Whole);
    auto doc = crdt::Document::load(bytes.bytes.bytes());
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : crdt::Document();
  }
  // The next change set the participant sends, loaded into `doc`.
  void take_changes(crdt::Document& doc) {
    // Each change set the app sends is an Incremental payload, never a whole save.
    auto bytes = member.expect<collab::DocumentBytes>();
    EXPECT_EQ(bytes.payload, collab::DocumentPayload::Incremental);
    EXPECT_TRUE(doc.load_incremental(bytes.bytes.bytes()).has_value());
  }
  void send(collab::DocumentPayload payload, crdt::Bytes bytes) {
    EXPECT_TRUE(member.client().send(collab::DocumentBytes{payload, collab::Blob::take(std::move(bytes))}));
  }

  Member member;
};

TEST(WordProcessorApp, HoldsTheMarkdownAnswersRequestsAndMergesChangesOfItsOwnDocumentOnly) {
  BrokerProcess broker;
  TempDir dir;
  write_file(dir.file("brief.md"), std::string(kBrief));
  Child app = broker.word_processor({"--markdown", dir.file("brief.md")});

  // The first document line, printed once the markdown is loaded, gives the markdown back and a
  // kind for each block.
  const Json loaded = nth_line(app, "document");
  EXPECT_EQ(loaded["reason"], "loaded");
  EXPECT_EQ(loaded["markdown"], "# Brief\n\n- one\n- two\n\nSome text.\n");
  ASSERT_EQ(loaded["blocks"].size(), 4u);
  EXPECT_EQ(loaded["blocks"][0]["kind"], "heading");
  EXPECT_EQ(loaded["blocks"][1]["kind"], "list_item");

  Reader bob(broker);
  crdt::Document replica = bob.fetch();
  EXPECT_EQ(body_texts(replica), (std::vector<std::string>{"Brief", "one", "two", "Some text."}));
  // The app logs each answered request with the name of the one who asked.
  EXPECT_EQ(nth_line(app, "answered")["to"], "bob");

  (void)replica.save_incremental();
  // Gives bob's changes an actor id distinct from the app's.
  replica.set_actor(crdt::ActorId(std::string_view("bob")));
  append_block(replica, "Claude: make a table");
  const crdt::Bytes change = replica.save_incremental();
  bob.send(collab::DocumentPayload::Incremental, change);
  // The merge is the second document line, with reason "merged" and the sender's name.
  const Json merged = nth_line(app, "document", 2);
  EXPECT_EQ(merged["reason"], "merged");
  EXPECT_EQ(merged["from"], "bob");
  EXPECT_EQ(texts_of(merged).back(), "Claude: make a table");
  EXPECT_NE(merged["markdown"].get<std::string>().find("Claude: make a table\n"), std::string::npos);

  bob.send(collab::DocumentPayload::Incremental, change);  // a duplicate changes nothing, prints nothing
  // "zoe"'s document shares no history with the app's. Both its whole state and its changes are
  // reported as ignored, with their payload kind, and print no document line.
  auto stranger = folio::model::new_document(crdt::ActorId(std::string_view("zoe")));
  ASSERT_TRUE(stranger.has_value());
  append_block(*stranger, "another document");
  bob.send(collab::DocumentPayload::Whole, stranger->save());
  bob.send(collab::DocumentPayload::Incremental, stranger->save());
  const Json ignored_state = nth_line(app, "ignored", 1);
  const Json ignored_changes = nth_line(app, "ignored", 2);
  EXPECT_EQ(ignored_state["payload"], "whole");
  EXPECT_EQ(ignored_changes["payload"], "incremental");
  // Still two document lines: the duplicate and the stranger's payloads changed nothing.
  EXPECT_EQ(lines(app, "document").size(), 2u) << app.out();

  // `replica` still carries bob's earlier change. Its whole save shares the app's history, so it
  // merges as the third document line.
  append_block(replica, "a later paragraph");
  bob.send(collab::DocumentPayload::Whole, replica.save());
  EXPECT_EQ(texts_of(nth_line(app, "document", 3)).back(), "a later paragraph")
      << "a whole state of its own document merges";
}

TEST(WordProcessorApp, MakesTheEditsItIsToldAndSendsEachAsAChangeSet) {
  BrokerProcess broker;
  TempDir dir;
  write_file(dir.file("brief.md"), std::string(kBrief));
  // bob joins before the app starts, so he receives the change set that `--append` makes at
  // startup.
  Reader bob(broker);
  Child app = broker.word_processor({"--markdown", dir.file("brief.md"), "--append", "From the command line"});
  bob.member.expect<collab::DocumentBytes>();  // the command line's append, before bob has the document
  crdt::Document replica = bob.fetch();
  EXPECT_EQ(body_texts(replica).back(), "From the command line");

  // Each command read from stdin becomes one change set that bob receives.
  app.write_stdin("append Claude: turn the bullets into a table\n");
  bob.take_changes(replica);
  EXPECT_EQ(body_texts(replica).back(), "Claude: turn the bullets into a table");
  // The second "sent" line (the first came from `--append`) carries the new block's id, which the
  // next edits address.
  const Json sent = nth_line(app, "sent", 2);
  EXPECT_EQ(sent["command"], "append");
  const std::string id = sent["block"];

  // Blocks are addressed by 1-based position in the body or by id. The body now has 6 blocks
  // (Brief, one, two, Some text., the command line's, Claude's), so 6 is the last.
  app.write_stdin("edit 6 Claude: something else\n");
  bob.take_changes(replica);
  EXPECT_EQ(body_texts(replica).back(), "Claude: something else");
  app.write_stdin("edit " + id + " by its id\n");
  bob.take_changes(replica);
  EXPECT_EQ(body_texts(replica).back(), "by its id");
  // Position 2 is "one".
  app.write_stdin("remove 2\n");
  bob.take_changes(replica);
  EXPECT_EQ(body_texts(replica),
            (std::vector<std::string>{"Brief", "two", "Some text.", "From the command line", "by its id"}));
  // Document lines so far: loaded (1), the command-line append (2), append (3), edit 6 (4), edit
  // by id (5) and remove (6).
  const Json edited = nth_line(app, "document", 6);
  EXPECT_EQ(edited["reason"], "edited");
  EXPECT_EQ(texts_of(edited), body_texts(replica));

  // Four of these lines fail: a position past the end, an unknown id, an unknown verb, and remove
  // with two arguments. The blank and "#" lines are skipped.
  app.write_stdin("edit 99 nowhere\nremove no-such-id\nfrobnicate\nremove 1 2\n\n# a comment\n");
  const Json e1 = nth_line(app, "error", 1);
  // The message gives the body's size, 5 after the remove.
  EXPECT_EQ(e1["message"], "edit: there is no block 99: the body has 5");
  EXPECT_EQ(nth_line(app, "error", 2)["message"], "remove: no body block has the id no-such-id");
  EXPECT_EQ(nth_line(app, "error", 3)["message"], "not a command: frobnicate");
  EXPECT_EQ(nth_line(app, "error", 4)["message"], "not a command: remove 1 2");
  app.write_stdin("print\n");
  EXPECT_EQ(texts_of(nth_line(app, "document", 7)), body_texts(replica)) << "failed commands changed nothing";
  EXPECT_EQ(lines(app, "error").size(), 4u) << "blank and comment lines are no commands";
}

TEST(WordProcessorApp, WithPrintFinalPrintsTheDocumentOnceAtTheEndOfInputOrOnATerminationSignal) {
  BrokerProcess broker;
  TempDir dir;
  write_file(dir.file("brief.md"), "Hello\n");
  {
    // With `--print-final`, closing stdin ends the app. It prints a single document line at exit,
    // yet each edit was still sent as it was made.
    Child app = broker.word_processor({"--markdown", dir.file("brief.md"), "--print-final"});
    app.write_stdin("append Claude: hi\nedit 1 Hello, world\n");
    app.close_stdin();
    EXPECT_EQ(app.wait(5s), 0);
    const auto docs = lines(app, "document");
    ASSERT_EQ(docs.size(), 1u) << app.out();
    EXPECT_EQ(docs[0]["reason"], "final");
    // "edit 1" replaced "Hello"; the append had already put "Claude: hi" after it.
    EXPECT_EQ(docs[0]["markdown"], "Hello, world\n\nClaude: hi\n");
    EXPECT_EQ(lines(app, "sent").size(), 2u);
  }
  {
    // With no input to end, only a signal stops the app. wait returning nullopt means it was still
    // running after 300 ms.
    Child app = broker.word_processor({"--markdown", dir.file("brief.md"), "--print-final", "--no-stdin"});
    EXPECT_EQ(app.wait(300ms), std::nullopt) << "without standard input it runs until told to stop";
    EXPECT_EQ(app.stop(SIGTERM), 0);
    const auto docs = lines(app, "document");
    ASSERT_EQ(docs.size(), 1u) << app.out();
    EXPECT_EQ(docs[0]["markdown"], "Hello\n");
  }
}

TEST(WordProcessorApp, StartsFromASavedStateOrRefusesOne) {
  BrokerProcess broker;
  TempDir dir;
  // Starting with `--state` loads a folio save, and the first document line shows its paragraph.
  auto doc = folio::model::new_document(crdt::ActorId(std::string_view("ann")));
  ASSERT_TRUE(doc.has_value());
  append_block(*doc, "saved before");
  const crdt::Bytes saved = doc->save();
  write_file(dir.file("state.bin"), std::string(saved.begin(), saved.end()));
  Child app = broker.word_processor({"--state", dir.file("state.bin")});
  EXPECT_EQ(texts_of(nth_line(app, "document")), std::vector<std::string>{"saved before"});

  // A CRDT document with a single root key and no folio schema, which `--state` must refuse.
  crdt::Document plain;
  ASSERT_TRUE(plain.put(crdt::ObjId::root(), "seeded", true).has_value());
  const crdt::Bytes chat = plain.save();
  write_file(dir.file("chat.bin"), std::string(chat.begin(), chat.end()));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string_view err;
  };
  // Errors in the files exit with 1; a missing source and both sources at once are usage errors
  // and exit with 2.
  for (const auto& c : {Case{{"--state", dir.file("chat.bin")}, 1, "Error: the state has no folio schema"},
                        Case{{"--state", dir.file("missing.bin")}, 1, "Error: cannot read"},
                        Case{{}, 2, "--markdown FILE or --state FILE"},
                        Case{{"--markdown", dir.file("chat.bin"), "--state", dir.file("chat.bin")}, 2, "excludes"}}) {
    // Run directly rather than through broker.word_processor, to get the exit status and stderr of
    // a start that is refused.
    std::vector<std::string> argv{kRoomProgram, "app", "word-processor", "--socket", broker.socket(), "--room", kRoomA};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = quern::test::run_process(argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// Heads in hex, the form the app prints under "heads", so the two can be compared.
std::vector<std::string> hex_heads(const crdt::Document& doc) {
  std::vector<std::string> out;
  for (const auto& h : doc.heads()) out.push_back(h.to_hex_string());
  return out;
}

std::vector<std::string> heads_of(const Json& document) {
  std::vector<std::string> out;
  for (const auto& h : document.value("heads", Json::array())) out.push_back(h.get<std::string>());
  return out;
}

// The document `c` prints when asked now (its `n`-th document line).
Json asked(Child& c, std::size_t& n) {
  // `n` counts the document lines seen. It is raised before waiting, so the wait is for a line one
  // past those already counted.
  c.write_stdin("print\n");
  return nth_line(c, "document", ++n);
}

// A folio document of "ann" with one paragraph, saved into `path`.
crdt::Document saved_document(const std::string& path) {
  auto doc = folio::model::new_document(crdt::ActorId(std::string_view("ann")));
  EXPECT_TRUE(doc.has_value());
  append_block(*doc, "saved before");
  const crdt::Bytes saved = doc->save();
  write_file(path, std::string(saved.begin(), saved.end()));
  // Returned, so a test can continue the same history under another actor.
  return std::move(*doc);
}

TEST(WordProcessorApp, KeepsAChangeSetWhoseDependenciesItLacksAndAsksTheRoomUntilTheyCome) {
  BrokerProcess broker;
  TempDir dir;
  // The replica and the app start from the same save.
  crdt::Document replica = saved_document(dir.file("state.bin"));
  replica.set_actor(crdt::ActorId(std::string_view("bob")));
  (void)replica.save_incremental();
  Reader bob(broker);
  Child app = broker.word_processor({"--state", dir.file("state.bin")});
  bob.member.expect<collab::DocumentRequest>();  // started from a save, it asks once joined

  // `missed` is held back, and the change set sent next depends on it.
  append_block(replica, "sent while the app was away");
  const crdt::Bytes missed = replica.save_incremental();
  append_block(replica, "Claude: hello");
  // The app lacks the dependency. It keeps the change set and reports one waiting rather than
  // ignoring it.
  bob.send(collab::DocumentPayload::Incremental, replica.save_incremental());
  const Json waiting = nth_line(app, "waiting");
  EXPECT_EQ(waiting["from"], "bob");
  EXPECT_EQ(waiting["waiting"], 1);
  EXPECT_TRUE(lines(app, "ignored").empty()) << "kept, not dropped: " << app.out();
  EXPECT_EQ(bob.member.expect<collab::DocumentRequest>().app, "ix.quern.word-processor")
      << "it asks the room for what it lacks";

  // With the missing change set, both apply in order: the second document line has all three
  // paragraphs and the replica's heads.
  bob.send(collab::DocumentPayload::Incremental, missed);
  const Json merged = nth_line(app, "document", 2);
  EXPECT_EQ(merged["reason"], "merged");
  EXPECT_EQ(texts_of(merged),
            (std::vector<std::string>{"saved before", "sent while the app was away", "Claude: hello"}))
      << "the change set that waited applied after the one it lacked";
  EXPECT_EQ(heads_of(merged), hex_heads(replica));
}

TEST(WordProcessorApp, KilledInTheMiddleOfItsEditsAndRestartedFromItsSaveItEndsWithTheRoomsDocument) {
  BrokerProcess broker;
  TempDir dir;
  saved_document(dir.file("state.bin"));
  // ann starts from the same save as the writer and watches the room's document.
  Child ann = broker.word_processor({"--state", dir.file("state.bin"), "--name", "ann"});
  std::size_t ann_docs = 1;
  {
    Child writer = broker.word_processor({"--state", dir.file("state.bin"), "--name", "writer"});
    std::string edits;
    // 200 appends in one write. SIGKILL, sent once ann has seen any edit from the writer, stops it
    // partway through them.
    for (int i = 1; i <= 200; ++i) edits += "append edit " + std::to_string(i) + "\n";
    writer.write_stdin(edits);
    ASSERT_TRUE(ann.wait_for_stdout(R"("from":"writer")", 5s)) << ann.out();
    writer.stop(SIGKILL);
  }
  ann.write_stdin("append while the writer was away\n");
  // ann's edit is sent while the writer is gone, so the restarted writer lacks it too.
  nth_line(ann, "sent");

  // Restarted from the save it began with: it lacks its own edits and ann's. Its first edit, given
  // on the command line, waits until it has caught up, or the room could not take it (it would
  // reuse the sequence numbers of the edits it lost).
  Child writer = broker.word_processor(
      {"--state", dir.file("state.bin"), "--name", "writer", "--append", "first after the restart"});
  std::size_t writer_docs = 1;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  Json theirs, mine;
  // Each round makes both print and compares their heads. The counts may trail lines already
  // printed, so a round can read an earlier line; rounds go on until the heads agree or 5 s pass.
  do {
    theirs = asked(ann, ann_docs);
    mine = asked(writer, writer_docs);
  } while (heads_of(theirs) != heads_of(mine) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(heads_of(mine), heads_of(theirs)) << writer.out();
  EXPECT_EQ(texts_of(mine), texts_of(theirs));
  // The command-line append comes after ann's edit, so it was made only once the writer had caught
  // up.
  EXPECT_EQ(texts_of(mine).back(), "first after the restart");
  EXPECT_EQ(texts_of(mine)[texts_of(mine).size() - 2], "while the writer was away");

  // Caught up, its next edit continues the room's document.
  writer.write_stdin("append then another edit\n");
  ASSERT_TRUE(ann.wait_for_stdout("then another edit", 5s)) << ann.out();
  // Recounts the lines actually printed, so the next `asked` reads the line of its own print.
  ann_docs = lines(ann, "document").size();
  writer_docs = lines(writer, "document").size();
  EXPECT_EQ(heads_of(asked(ann, ann_docs)), heads_of(asked(writer, writer_docs)));
  // ann ignored no change set from either run of the writer.
  EXPECT_TRUE(lines(ann, "ignored").empty()) << ann.out();
}

TEST(WordProcessorApp, AnswersAFloodOfDocumentRequestsWithOneSaveAtATime) {
  BrokerProcess broker;
  TempDir dir;
  write_file(dir.file("brief.md"), std::string(kBrief));
  Child app = broker.word_processor({"--markdown", dir.file("brief.md")});
  Reader bob(broker);
  // zoe sends the requests. bob, on the same route, counts the DocumentBytes he receives as the
  // app's answers.
  Member zoe = Member::join(broker.socket(), "zoe", "app", kWordProcessor);
  constexpr int kRequests = 300;
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(zoe.client().send(collab::DocumentRequest{"ix.quern.word-processor", std::nullopt}));
  }
  std::size_t answers = 0;
  // Collects for 1.5 s, draining bob's events every 20 ms.
  for (const auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    for (const auto& e : bob.member.drain()) answers += e.is<collab::DocumentBytes>() ? 1 : 0;
  }
  EXPECT_GE(answers, 1u);
  // All 300 requests arrive within a few milliseconds, so they are answered by a few saves, not
  // one each.
  EXPECT_LE(answers, 4u) << kRequests << " requests within a few milliseconds cost a save each 250 ms at most";
  const auto answered = lines(app, "answered");
  // Every answer the app logs is one that bob received.
  ASSERT_EQ(answered.size(), answers);
  EXPECT_EQ(answered.back()["to"], "zoe") << "the last answer came after the last request";
}

}  // namespace
}  // namespace quern::room::test
