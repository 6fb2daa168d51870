// Carrying out an operation a planner discovered in the watched document's directory, over a real
// replica on the scripted room: it goes through the replica's surface like any app's operation,
// announced as that surface describes it, applied, recorded as a step of the run.
#include "apps/agent/src/document_mode/carry_out.h"

#include <gtest/gtest.h>

#include "apps/agent/src/catalogue/catalogue.h"
#include "apps/agent/src/planning/keywords.h"
#include "apps/agent/src/startup/startup.h"
#include "apps/agent/src/surfaces/chat_surface.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/seed.h"
#include "runtime/ui/history_source.h"
#include "tests/apps/agent/doubles.h"
#include "tests/apps/agent/fake_room.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using test::FakeSession;
using test::Writer;

// The decision is built by hand from the entry the local catalogue discovered, so the test
// exercises carrying out alone, with no planner involved.
TEST(CarryingOut, ADiscoveredOperationIsAnnouncedAsItsSurfaceDescribesItAndRecordedInTheRun) {
  FakeSession f(test::room_settings());
  // build_local_entries below takes these permissions, so they are derived from the session's
  // settings before the entries are built.
  f.session.permissions = agent_permissions(f.session.settings);
  test::KeywordDocumentMode document(f.session);
  Writer w;
  const std::string intro = w.append("Intro");
  // append returns the new block's id, which becomes the instruction's block for begin_run and
  // carry_out.
  const std::string id = w.append("Claude: put a table here");
  // The agent's own replica is loaded from the writer's saved bytes, so it holds exactly the two
  // paragraphs written above.
  f.session.replicas.own =
      make_replica(crdt::Document::load(w.save()).value(), watched_actor("Claude"), word_processor_surface(), {});

  const auto entries =
      build_local_entries(room_documents(f.session.replicas.own, f.session.replicas.others), f.session.permissions);
  // The key names the surface and its operation; if the catalogue did not discover it, the test
  // stops here instead of dereferencing null.
  const CatalogueEntry* entry = find_entry(entries, "word-processor.document#insert-table");
  ASSERT_NE(entry, nullptr);
  Decision decision;
  // The arguments are an empty JSON object, so the table takes the sizes the surface chooses
  // itself, which the expected description below gives as 2 by 2.
  decision.steps = {InvokeStep{"word-processor.document#insert-table", *entry, Json::object(), {}}};
  // The run is opened before carrying out, because carry_out records its steps into it; read_runs
  // later expects exactly this one run.
  test::begin_run(document.mode, id, "put a table here", "");

  // The first field is the instruction's paragraph index: "Intro" is paragraph 0, so the
  // instruction is 1.
  auto report = carry_out(document.mode, Instruction{1, id, "put a table here"}, decision);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->ending, Ending::Completed);
  EXPECT_EQ(report->performed, 2u) << "the table, then the instruction removed";

  // Announced as the word processor describes the action (the caret is the first block), then
  // its outcome.
  const ActionDescription want = describe_word_processor_action(word_processor::InsertTable{intro, 2, 2});
  // Both the announcement and the outcome carry an invocation, so either variant is matched by the
  // label of the table's description.
  std::vector<collab::Message> table;
  for (const auto& [at, m] : f.room->sent) {
    const collab::Invocation* invocation = nullptr;
    if (const auto* a = std::get_if<collab::InvocationAnnounced>(&m)) invocation = &a->invocation;
    if (const auto* o = std::get_if<collab::InvocationOutcome>(&m)) invocation = &o->invocation;
    if (invocation != nullptr && invocation->label == want.label) table.push_back(m);
  }
  // Two operations were performed, but the instruction's removal has a different label, so only
  // the table's announcement and outcome remain.
  ASSERT_EQ(table.size(), 2u);
  const auto& announced = std::get<collab::InvocationAnnounced>(table[0]).invocation;
  // The announcement is rebuilt as an ActionDescription from its label, resource and touched
  // fields, so all three must match the surface's description.
  EXPECT_EQ(ActionDescription(announced.label, announced.resource, announced.touched), want);
  EXPECT_EQ(std::get<collab::InvocationOutcome>(table[1]).status, collab::InvocationStatus::Completed);

  // The run is read back from the replica's own document, so it is stored in the document's
  // history rather than sent anywhere.
  auto runs = ui::history_source::runs::read_runs(f.session.replicas.own->document);
  ASSERT_TRUE(runs) << runs.error().to_string();
  ASSERT_EQ(runs->size(), 1u);
  ASSERT_EQ(runs->front().steps.size(), 2u);
  EXPECT_EQ(runs->front().steps[0].label, want.label);
}

// Nothing is recorded even though two operations were already performed before the room was lost.
TEST(CarryingOut, ARoomLostMidInstructionEndsTheRunBeforeTheNextOperationAndRecordsNothing) {
  SessionSettings settings = test::room_settings();
  // With a 250 ms pace and the loss at 600 ms, the third sleep ends at 750 ms, past the loss, so
  // no operation follows it.
  settings.pace = std::chrono::milliseconds(250);
  FakeSession f(settings);
  test::KeywordDocumentMode document(f.session);
  Writer w;
  // Three bullets directly above the instruction give the table recipe its rows.
  for (const char* bullet : {"a: 1", "b: 2", "c: 3"}) w.append(bullet, "list_item");
  const std::string id = w.append("Claude: turn the bullets into a table");
  f.session.replicas.own =
      make_replica(crdt::Document::load(w.save()).value(), watched_actor("Claude"), word_processor_surface(), {});
  f.fail_after(std::chrono::milliseconds(600), Error("the broker closed the connection"));
  Decision decision;
  // The step names a recipe instead of a discovered operation, so the recipe decides the
  // operations carry_out performs.
  decision.steps = {RecipeStep{Recipe::Table}};
  test::begin_run(document.mode, id, "turn the bullets into a table", "");

  // The index is 3 because the three bullets occupy paragraphs 0 to 2.
  auto report = carry_out(document.mode, Instruction{3, id, "turn the bullets into a table"}, decision);
  // The loss comes back as the report's error, with the room's message unchanged.
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().to_string(), "the broker closed the connection");
  EXPECT_EQ(f.clock.sleeps.size(), 3u) << "the table and two cells, each paced; nothing after the loss";
  auto runs = ui::history_source::runs::read_runs(f.session.replicas.own->document);
  ASSERT_TRUE(runs) << runs.error().to_string();
  EXPECT_TRUE(runs->empty());
}

// A request decided by keywords against a room holding a chat document: the post lands in the
// channel it names in the agent's chat replica, announced on that channel, and the change goes
// to the chat app's route; a channel that does not exist is not guessed at.
TEST(CarryingOut, APostInAChatChannelGoesToTheChatReplicaAndItsRoute) {
  // completed is true when the run ends Completed and the instruction is removed; otherwise a
  // refusal reply is left in its place.
  struct Case {
    std::string_view why, request;
    std::vector<std::string> general, random;  // the channels' messages afterwards
    bool completed;
  };
  const Case cases[] = {
      {"the channel named in the request",
       R"(post "the draft is ready" in #general)",
       {"the draft is ready"},
       {},
       true},
      {"another channel", R"(post "lunch?" in #random)", {}, {"lunch?"}, true},
      {"a channel that does not exist", R"(post "hello" in #nowhere)", {}, {}, false},
  };
  // Each case builds a fresh session, so sent messages and the chat replica's contents never carry
  // over from the previous case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeSession f(test::room_settings());
    f.session.permissions = agent_permissions(f.session.settings);
    test::KeywordDocumentMode document(f.session);
    Writer w;
    const std::string id = w.append("Claude: " + std::string(c.request));
    f.session.replicas.own =
        make_replica(crdt::Document::load(w.save()).value(), watched_actor("Claude"), word_processor_surface(), {});
    // The chat document is seeded under its own actor and then reloaded into a replica under the
    // agent's app actor, so the agent's posts are its own changes.
    crdt::Document chat{crdt::ActorId(std::string_view("chat-app"))};
    ASSERT_TRUE(chat::seed_from_json(chat, parse_json(R"({"workspaces": [{"id": "w1", "name": "Team"}],
        "channels": [{"id": "general", "workspace": "w1", "name": "general"},
                     {"id": "random", "workspace": "w1", "name": "random"}],
        "users": [{"id": "u1", "name": "Ann"}]})")
                                               .value()));
    chat.commit();
    // This route is what the single directed message is compared against when the post completes.
    const collab::Route chat_route{std::string(kChatApp), f.session.settings.workspace.to_string(), std::nullopt};
    f.session.replicas.others.emplace("chat", make_replica(crdt::Document::load(chat.save()).value(),
                                                           app_actor("Claude", "chat"), chat_surface(), chat_route));

    const auto entries =
        build_local_entries(room_documents(f.session.replicas.own, f.session.replicas.others), f.session.permissions);
    Decision decision;
    // keyword_plan takes the channel from the '#name' in the request and matches it against the
    // entries; "#nowhere" matches no channel.
    decision.steps = keyword_plan(c.request, entries);
    test::begin_run(document.mode, id, std::string(c.request), "");
    auto report = carry_out(document.mode, Instruction{0, id, std::string(c.request)}, decision);
    ASSERT_TRUE(report) << report.error().to_string();

    // The messages are read from the agent's chat replica, not from what was sent to the room.
    const crdt::Document& ours = f.session.replicas.others.at("chat").document;
    auto texts = [&](std::string_view channel) {
      std::vector<std::string> out;
      for (const chat::Message& m : chat::messages(ours, channel)) {
        out.push_back(m.text);
        EXPECT_EQ(m.author, "") << "the agent posts as the empty viewer";
      }
      return out;
    };
    EXPECT_EQ(texts("general"), c.general);
    EXPECT_EQ(texts("random"), c.random);
    const auto paragraphs = test::body_texts(f.session.replicas.own->document);
    if (c.completed) {
      EXPECT_EQ(report->ending, Ending::Completed);
      EXPECT_TRUE(paragraphs.empty()) << "the instruction is removed";
      // Exactly one directed message is expected, and it goes to the chat app's route; the watched
      // document's own edits are not directed.
      ASSERT_EQ(f.room->sent_to.size(), 1u) << "the post, to the chat app";
      EXPECT_EQ(f.room->sent_to[0].first, chat_route);
      std::vector<collab::Invocation> announced;
      for (const auto& [at, m] : f.room->sent) {
        if (const auto* a = std::get_if<collab::InvocationAnnounced>(&m)) announced.push_back(a->invocation);
      }
      ASSERT_FALSE(announced.empty());
      EXPECT_EQ(announced[0].label, "SendMessage");
      // Which channel is expected follows from the case: an empty general list means the post went
      // to random.
      EXPECT_EQ(announced[0].resource.id, "chat.channel:" + std::string(c.general.empty() ? "random" : "general"));
    } else {
      EXPECT_TRUE(f.room->sent_to.empty()) << "nothing for the chat app";
      ASSERT_EQ(paragraphs.size(), 1u);
      // The instruction paragraph is replaced by a refusal that starts with the name, so it is the
      // only paragraph left.
      EXPECT_TRUE(paragraphs[0].starts_with("Claude: I can't")) << paragraphs[0];
    }
  }
}

}  // namespace
}  // namespace quern::agent
