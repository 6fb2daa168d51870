// The broker as a real process: where each kind of frame goes, the catalogue, brokered actions,
// the Task Center, and what a misbehaving connection does to the others (nothing).
#include <gtest/gtest.h>

#include "runtime/collab/codec.h"
#include "runtime/util/sha256.h"
#include "tests/tools/room/room_fixture.h"

namespace quern::room::test {
namespace {

using namespace quern::collab;

// Five members join. Three are in room A on the word-processor route, one of which is further
// narrowed by a record. One is on the photos route, and one is in room B. Each case sends a
// request, then a fence. Every app member in room A reads up to the fence, so an absent request
// proves it was not routed there.
TEST(BrokerRouting, DocumentRequestsReachOnlyTheParticipantsOfTheRouteTheyName) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member untitled = Member::join(broker.socket(), "untitled", "app", route(kWp, kRoomA));
  Member brief = Member::join(broker.socket(), "brief", "app", route(kWp, kRoomA, "file:/brief.docx"));
  Member photos = Member::join(broker.socket(), "photos", "app", route("ix.quern.photos", kRoomA));
  Member elsewhere = Member::join(broker.socket(), "elsewhere", "app", route(kWp, kRoomB));

  struct Case {
    DocumentRequest request;
    Member* reached;
  };
  for (const auto& c :
       {Case{DocumentRequest{kWp, std::nullopt}, &untitled}, Case{DocumentRequest{kWp, "file:/brief.docx"}, &brief},
        Case{DocumentRequest{"ix.quern.photos", std::nullopt}, &photos}}) {
    // The marker differs per case: the photos case gives "fence-ix.quern.photos", since an empty
    // record adds nothing. A member therefore cannot stop at an earlier case's fence.
    const std::string marker = "fence-" + c.request.app + c.request.record.value_or("");
    ASSERT_TRUE(agent.client().send(c.request));
    ASSERT_TRUE(agent.client().send(fence_frame(marker)));
    // Every member is checked in every case, not only the target. Untitled, which has no record,
    // must miss the brief.docx request, and brief must miss the record-less one.
    for (Member* m : {&untitled, &brief, &photos}) {
      const auto got = m->until(is_fence(marker));
      EXPECT_EQ(any_of<DocumentRequest>(got), m == c.reached) << m->identity().name << " for " << marker;
      if (m == c.reached) {
        // Only the request itself should come before the fence, so exactly one frame.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].from, agent.identity());
        EXPECT_EQ(*got[0].get<DocumentRequest>(), c.request);
      }
    }
  }
  // Elsewhere uses the same app route but sits in room B, so after all three cases it must have
  // nothing pending.
  EXPECT_TRUE(elsewhere.drain().empty()) << "another room heard this room's traffic";
  // No member joined on the chat route, so the broker has nowhere to deliver this and only logs
  // it.
  ASSERT_TRUE(agent.client().send(DocumentRequest{"ix.quern.chat", std::nullopt}));
  EXPECT_TRUE(broker.log_contains("no participant is on the route ix.quern.chat")) << broker.log();
}

TEST(BrokerRouting, DocumentBytesGoToTheRestOfTheRoomTaggedWithTheSender) {
  BrokerProcess broker;
  Member app = Member::join(broker.socket(), "app", "app", route(kWp, kRoomA, "file:/a"));
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member photos = Member::join(broker.socket(), "photos", "app", route("ix.quern.photos", kRoomA));
  Member elsewhere = Member::join(broker.socket(), "elsewhere", "app", route(kWp, kRoomB));

  // 8 << 20 is 8,388,608 bytes. The i * 31 pattern makes neighbouring bytes differ, so a truncated
  // or corrupted copy changes the digest.
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  ASSERT_TRUE(app.client().send(DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string_view("small"))}));
  ASSERT_TRUE(app.client().send(DocumentBytes{DocumentPayload::Incremental, Blob::copy_of(big)}));
  // Photos is on a different app route yet still gets the bytes: document bytes go to the whole
  // room, unlike document requests.
  for (Member* m : {&agent, &photos}) {
    auto small = m->expect_event<DocumentBytes>();
    auto large = m->expect_event<DocumentBytes>();
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->from, app.identity()) << "the sender's number, name, kind and route travel with the bytes";
    EXPECT_EQ(std::get<WholeState>(small->document_mutation().value()).bytes.as_text(), "small");
    // Comparing digests rather than the 8 MiB strings keeps a failure message short.
    EXPECT_EQ(sha256_hex(std::get<ChangeSet>(large->document_mutation().value()).bytes.as_text()), sha256_hex(big));
  }
  // The app's own frames up to the fence must hold neither of its sends.
  EXPECT_FALSE(any_of<DocumentBytes>(before_fence(agent, app, "f1"))) << "the sender got its own bytes back";
  EXPECT_TRUE(elsewhere.drain().empty());
}

TEST(BrokerRouting, AFrameAddressedToARouteReachesOnlyThatRoute) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member wp = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  Member photos = Member::join(broker.socket(), "photos", "app", route("ix.quern.photos", kRoomA));
  // The target is photos' full route, taken from the identity the broker welcomed it with.
  const Route to = photos.identity().route;
  ASSERT_TRUE(
      agent.client().send_to_route(to, DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string_view("p"))}));
  auto got = photos.expect_event<DocumentBytes>();
  ASSERT_TRUE(got);
  // The delivered frame carries the route it was addressed to in `to`.
  EXPECT_EQ(got->to, to);
  // Wp shares the room and even the app route with the agent, yet it was not addressed, so it gets
  // nothing.
  EXPECT_FALSE(any_of<DocumentBytes>(before_fence(agent, wp, "f")));

  // A route in another room is not the sender's to address.
  ASSERT_TRUE(agent.client().send_to_route(route("ix.quern.photos", kRoomB), RoomAnnouncement{kRoomA}));
  // The announcement is not delivered; the broker only logs the out-of-room address.
  EXPECT_TRUE(broker.log_contains("addressed to a route outside the participant's room"));
}

TEST(BrokerRouting, TheSenderIsWhoTheBrokerWelcomedWhateverTheFrameClaims) {
  BrokerProcess broker;
  Member wp = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  RawClient raw(broker.socket());
  const Route mine = route("ix.quern.chat", kRoomA);
  // The raw client takes the chat route and the name "honest", then joins room A like a member.
  const auto welcome = raw.hello(Hello{kProtocolVersion, "honest", ParticipantKind::App, mine});
  ASSERT_TRUE(std::holds_alternative<Welcome>(welcome));
  raw.join(kRoomA);
  // Every field of the forged sender differs from what was welcomed: number 1, another name, agent
  // kind, and the word-processor route with a record.
  const Sender forged{1, "Mallory", ParticipantKind::Agent, route(kWp, kRoomA, "file:/x")};
  // The raw client writes a Delivery frame itself, with its own `from`, which a Member's client
  // would not let it do.
  raw.send(Delivery{forged, std::nullopt, DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string_view("d"))}});
  // Wp is on the word-processor route in room A and still receives the bytes. Only the sender
  // fields are rewritten, and each is checked separately below.
  auto got = wp.expect_event<DocumentBytes>();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from.name, "honest");
  EXPECT_EQ(got->from.kind, ParticipantKind::App);
  EXPECT_EQ(got->from.route, mine);
  EXPECT_EQ(got->from.participant, std::get<Welcome>(welcome).participant);
}

// Builds one background offer per (resource, action) pair, labelled as action plus " it". Tests
// call it both to publish and to build the expected value, so equality compares every field.
std::vector<BrokerOffer> offers_for(std::initializer_list<std::pair<std::string, std::string>> ids) {
  std::vector<BrokerOffer> out;
  for (const auto& [resource, action] : ids) {
    BrokerOffer o;
    o.resource_id = resource;
    o.action_name = action;
    o.resource_kind = "files.entry";
    o.action_label = action + " it";
    o.execution = Background{true};
    out.push_back(o);
  }
  return out;
}

TEST(BrokerCatalogue, PublishedOffersReachTheAgentsNumberedAndAdmitted) {
  // Naming Hidden with --unadmitted makes its record appear with admitted false.
  BrokerProcess broker({"--unadmitted", "Hidden"});
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member app = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  Member files = Member::join(broker.socket(), "files", "app", route("ix.quern.files", kRoomA));
  Member hidden = Member::join(broker.socket(), "Hidden", "app", route("ix.quern.hidden", kRoomA));

  ASSERT_TRUE(files.client().send(
      CataloguePublish{"files", offers_for({{"files.entry:1", "share"}, {"files.entry:1", "delete"}})}));
  auto first = agent.expect<CatalogueUpdate>();
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(first.records[0].app, "files");
  // A record carries the publisher's broker-assigned participant number.
  EXPECT_EQ(first.records[0].participant, files.number());
  EXPECT_TRUE(first.records[0].admitted);
  EXPECT_EQ(first.records[0].offers, offers_for({{"files.entry:1", "share"}, {"files.entry:1", "delete"}}));

  ASSERT_TRUE(hidden.client().send(CataloguePublish{"", offers_for({{"h:1", "peek"}})}));
  auto second = agent.expect<CatalogueUpdate>();
  // The second update lists both records, the whole catalogue rather than a delta, with hidden's
  // record second.
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_EQ(second.records[1].app, "ix.quern.hidden") << "an empty app name is the publisher's route app";
  EXPECT_FALSE(second.records[1].admitted);
  // The count spans all records: 2 offers from files plus 1 from hidden gives 3, unadmitted offers
  // included.
  EXPECT_EQ(second.action_count(), 3u);

  // A later agent gets the whole catalogue on joining; apps get none.
  Member late = Member::join(broker.socket(), "Ada", "agent", route(kWp, kRoomA));
  // The app member, which is not an agent, must see no catalogue update.
  EXPECT_FALSE(any_of<CatalogueUpdate>(before_fence(agent, app, "f")));

  // Closing files' connection is enough to drop its record from the catalogue.
  files.client().close();
  auto after = agent.expect<CatalogueUpdate>();
  ASSERT_EQ(after.records.size(), 1u) << "a publisher that left takes its offers with it";
  EXPECT_EQ(after.records[0].participant, hidden.number());
  // The late agent's update must equal the first agent's one-record catalogue after files left.
  EXPECT_EQ(late.expect<CatalogueUpdate>(), after);
}

// Members are initialised in declaration order, so broker comes first, which the members need for
// its socket. Hidden is unadmitted here, as in the catalogue test.
struct ActionRoom {
  BrokerProcess broker{{"--unadmitted", "Hidden"}};
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member files = Member::join(broker.socket(), "files", "app", route("ix.quern.files", kRoomA));
  Member hidden = Member::join(broker.socket(), "Hidden", "app", route("ix.quern.hidden", kRoomA));

  // Each publish waits for the agent's update before the next. The agent's queue therefore holds
  // no leftover catalogue update when a test starts.
  ActionRoom() {
    EXPECT_TRUE(files.client().send(CataloguePublish{"files", offers_for({{"files.entry:1", "share"}})}));
    agent.expect<CatalogueUpdate>();
    EXPECT_TRUE(hidden.client().send(CataloguePublish{"", offers_for({{"h:1", "peek"}})}));
    agent.expect<CatalogueUpdate>();
  }
};

TEST(BrokerActions, RequestsReachThePublisherAndAnswersComeBackUnderTheRequestersNumbers) {
  ActionRoom room;
  // Request 41 is the agent's own number. It names the publisher by participant number and the
  // offer by resource and action, and carries arguments and an invocation id.
  ASSERT_TRUE(room.agent.client().send(
      ActionRequest{41, room.files.number(), "files.entry:1", "share", R"({"to":"ada"})", "{}", "inv-1"}));
  auto asked = room.files.expect_event<ActionRequest>();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->from, room.agent.identity());
  // The forwarded request number is whatever the broker chose. The publisher answers with that
  // number, and the broker maps it back to 41.
  const ActionRequest& forwarded = *asked->get<ActionRequest>();
  EXPECT_EQ(forwarded.arguments_json, R"({"to":"ada"})");
  EXPECT_EQ(forwarded.invocation_id, "inv-1");

  ASSERT_TRUE(room.files.client().send(ActionAccepted{forwarded.request, "h1", {ActionStateKind::Running, ""}}));
  auto accepted = room.agent.expect<ActionAccepted>();
  EXPECT_EQ(accepted, (ActionAccepted{41, "h1", {ActionStateKind::Running, ""}}));

  // The query names only the handle; the broker finds the publisher holding "h1" and forwards the
  // query there.
  ASSERT_TRUE(room.agent.client().send(ActionStatusQuery{42, "h1"}));
  const auto query = room.files.expect<ActionStatusQuery>();
  EXPECT_EQ(query.handle, "h1");
  ASSERT_TRUE(room.files.client().send(
      ActionOutcome{query.request, {ActionStateKind::Succeeded, ""}, R"({"url":"x"})", {"blob:1"}}));
  // The publisher answered under its own number, but the agent sees 42.
  EXPECT_EQ(room.agent.expect<ActionOutcome>(),
            (ActionOutcome{42, {ActionStateKind::Succeeded, ""}, R"({"url":"x"})", {"blob:1"}}));

  ASSERT_TRUE(room.agent.client().send(ActionCancel{43, "h1"}));
  const auto cancel = room.files.expect<ActionCancel>();
  ASSERT_TRUE(room.files.client().send(ActionOutcome{cancel.request, {ActionStateKind::Cancelled, ""}, "", {}}));
  EXPECT_EQ(room.agent.expect<ActionOutcome>().request, 43u);

  // An answer to a request the publisher was never asked goes nowhere.
  ASSERT_TRUE(room.files.client().send(ActionOutcome{9999, {ActionStateKind::Succeeded, ""}, "", {}}));
  // Request 9999 was never forwarded to files, so the agent must receive no outcome for it.
  EXPECT_FALSE(any_of<ActionOutcome>(before_fence(room.files, room.agent, "f")));
}

TEST(BrokerActions, WhatTheBrokerCannotRouteIsAnsweredAsFailed) {
  ActionRoom room;
  struct Case {
    Message request;
    std::string_view message;
  };
  // Files' number is kept so it can be used for valid targets and in the departure message below.
  const std::uint64_t files = room.files.number();
  // Each case fails for a different reason: participant 999 is unknown, "burn" is unpublished,
  // hidden is unadmitted, the handle is unknown, and the lease is missing. Each is answered to the
  // agent as a Failed outcome.
  for (const auto& c :
       {Case{ActionRequest{1, 999, "files.entry:1", "share", "{}", "", ""},
             "participant 999 publishes no actions in this room"},
        Case{ActionRequest{2, files, "files.entry:1", "burn", "{}", "", ""}, "does not publish \"files.entry:1#burn\""},
        Case{ActionRequest{3, room.hidden.number(), "h:1", "peek", "{}", "", ""}, "is not admitted"},
        Case{ActionStatusQuery{4, "no-such-handle"}, "holds the handle \"no-such-handle\""},
        Case{TaskActionRequest{5, files, "files.entry:1", "share", "{}", "no-lease", 1},
             "no task of this participant holds the lease"}}) {
    ASSERT_TRUE(room.agent.client().send(c.request));
    const auto outcome = room.agent.expect<ActionOutcome>();
    EXPECT_EQ(outcome.state.kind, ActionStateKind::Failed) << c.message;
    // A substring match lets the broker add context around the expected reason.
    EXPECT_NE(outcome.state.message.find(c.message), std::string::npos) << outcome.state.message;
  }

  // A publisher that leaves with a request open answers it by leaving.
  ASSERT_TRUE(room.agent.client().send(ActionRequest{6, files, "files.entry:1", "share", "{}", "", ""}));
  room.files.expect<ActionRequest>();
  room.files.client().close();
  const auto outcome = room.agent.expect<ActionOutcome>();
  EXPECT_EQ(outcome.request, 6u);
  // If files had number 3, for example, the message would be "participant 3 left the room".
  EXPECT_EQ(outcome.state.message, "participant " + std::to_string(files) + " left the room");
}

// task("lease-1", 7) gives id "t-lease-1", lease "lease-1" and run id 7. The other fields are
// fixed, so two calls with equal arguments compare equal.
TaskEnvelope task(std::string lease, std::uint64_t run_id) {
  return TaskEnvelope{"t-" + lease, "share the brief", lease, R"({"purpose":"share the brief"})", run_id, 1, false};
}

TEST(TaskCenter, MintsForTheAgentByNameAndAnswersForTheTask) {
  ActionRoom room;
  // The Task Center is an app member on its own tasks route in the same room.
  Member minter = Member::join(room.broker.socket(), "center", "app", route("ix.quern.tasks", kRoomA));

  // The mint names the agent by name, not number. The envelope goes to that agent, and the minter
  // gets a reply.
  ASSERT_TRUE(minter.client().send(TaskMint{"Claude", task("lease-1", 7)}));
  EXPECT_EQ(room.agent.expect<TaskEnvelope>(), task("lease-1", 7));
  EXPECT_TRUE(minter.expect<TaskCenterReply>().ok);
  // Minting for "Nobody" fails. So does reusing "lease-1", even with run id 8.
  for (const auto& [agent, lease, why] : {std::tuple{"Nobody", "lease-2", "no agent named \"Nobody\" is in the room"},
                                          std::tuple{"Claude", "lease-1", "a task already holds this lease"}}) {
    ASSERT_TRUE(minter.client().send(TaskMint{agent, task(lease, 8)}));
    const auto reply = minter.expect<TaskCenterReply>();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, why);
  }

  struct Query {
    CancellationStatusQuery query;
    std::variant<bool, CancellationError> answer;
  };
  // Sends the query from the agent and returns the next cancellation status it receives.
  auto ask = [&](const CancellationStatusQuery& q) {
    EXPECT_TRUE(room.agent.client().send(q));
    return room.agent.expect<CancellationStatus>();
  };
  // The query fields are lease, request 10 and run id 7. The answer echoes request 10 and reads
  // false before any cancel.
  EXPECT_EQ(ask({"lease-1", 10, 7}), (CancellationStatus{10, false}));
  ASSERT_TRUE(minter.client().send(TaskCancel{"lease-1"}));
  EXPECT_TRUE(minter.expect<TaskCenterReply>().ok);
  EXPECT_EQ(ask({"lease-1", 11, 7}), (CancellationStatus{11, true}));
  // The lease exists, but run id 8 does not match the 7 it was minted with, so this is an error
  // rather than a status.
  EXPECT_EQ(ask({"lease-1", 12, 8}),
            (CancellationStatus{12, CancellationError{"the run id does not match the task's lease"}}));
  // No task holds "lease-9", so the query fails with the same message as the task action failure.
  EXPECT_EQ(ask({"lease-9", 13, 7}),
            (CancellationStatus{13, CancellationError{"no task of this participant holds the lease"}}));

  // Reports go to the minter; a task's action requests reach the publisher with the lease.
  const TaskStatusReport report{"lease-1", 7, TaskState::Running, "Running 1/1 · share it"};
  ASSERT_TRUE(room.agent.client().send(report));
  // The report goes to the minter only, tagged with the agent's identity.
  auto got = minter.expect_event<TaskStatusReport>();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->get<TaskStatusReport>(), report);
  EXPECT_EQ(got->from, room.agent.identity());
  // This carries the minted lease and run id, so it is forwarded. The no-lease task request in the
  // failure test was answered as Failed.
  ASSERT_TRUE(room.agent.client().send(
      TaskActionRequest{20, room.files.number(), "files.entry:1", "share", "{}", "lease-1", 7}));
  const auto forwarded = room.files.expect<TaskActionRequest>();
  EXPECT_EQ(forwarded.lease, "lease-1");
  EXPECT_EQ(forwarded.run_id, 7u);
  EXPECT_TRUE(room.broker.log_contains("task report"));
}

TEST(BrokerRobustness, ABadConnectionIsClosedAndNobodyElseNotices) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member app = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  const Hello hello{kProtocolVersion, "bad", ParticipantKind::App, route(kWp, kRoomA)};
  // Only the eight header bytes are sent, so the broker must act on the declared size without
  // waiting for a body.
  const std::string header_only = std::string("\0\0\0\0", 4) + std::string("\x01\x00\x00\x01", 4);  // 16M words

  struct Case {
    std::string_view name;
    std::function<void(RawClient&)> misbehave;
    std::string_view logged;
  };
  // Each case gets a fresh raw connection. The rest of the loop then checks that the two members
  // still work.
  const std::vector<Case> cases = {
      {"garbage after hello",
       [&](RawClient& c) {
         c.hello(hello);
         // The explicit length of 28 is needed because the literal has embedded NULs, and a
         // std::string built from a char pointer would stop at the first one.
         c.write(std::string("\0\0\0\0\2\0\0\0not a message at all", 28));
       },
       "the frame does not decode"},
      {"oversized frame",
       [&](RawClient& c) {
         c.hello(hello);
         c.write(header_only);
       },
       "larger than the limit"},
      {"too many segments", [&](RawClient& c) { c.write(std::string("\xff\x03\0\0", 4)); },
       "more than the 512 allowed"},
      {"first frame not a hello", [&](RawClient& c) { c.join(kRoomA); }, "not a hello"},
      {"hello for no room",
       [&](RawClient& c) {
         // The hello names a room that is not a room, so the answer is Refused.
         const auto answer = c.hello(Hello{kProtocolVersion, "bad", ParticipantKind::App, route(kWp, "not-a-room")});
         EXPECT_TRUE(std::holds_alternative<Refused>(answer));
       },
       "refused a participant"},
      {"disconnect mid-frame",
       [&](RawClient& c) {
         c.hello(hello);
         c.join(kRoomA);
         EXPECT_TRUE(std::holds_alternative<Joined>(c.next()));  // nothing left unread: the close is clean
         // The payload alone is 100,000 bytes. Writing the first 50,000 bytes of the encoded frame
         // therefore leaves it unfinished when the client closes.
         const RawFrame frame = flatten(encode(Delivery{
             Sender{}, std::nullopt, DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string(100'000, 'x'))}}));
         c.write(std::string(reinterpret_cast<const char*>(frame.bytes().data()), 50'000));
         c.close();
       },
       "the connection closed in the middle of a frame"},
  };
  int round = 0;
  for (const auto& c : cases) {
    RawClient bad(broker.socket());
    c.misbehave(bad);
    // In the mid-frame case the client closes itself, so the broker closing it cannot be checked.
    if (c.name != "disconnect mid-frame") {
      EXPECT_TRUE(bad.closed_by_broker()) << c.name;
    }
    EXPECT_TRUE(broker.log_contains(std::string(c.logged))) << c.name << "\n" << broker.log();
    // The others go on as before.
    ASSERT_TRUE(agent.client().send(DocumentRequest{kWp, std::nullopt})) << c.name;
    EXPECT_EQ(app.expect<DocumentRequest>().app, kWp) << c.name;
    ASSERT_TRUE(
        app.client().send(DocumentBytes{DocumentPayload::Whole, Blob::copy_of("round " + std::to_string(++round))}));
    auto bytes = agent.expect_event<DocumentBytes>();
    ASSERT_TRUE(bytes) << c.name;
    EXPECT_EQ(std::get<WholeState>(bytes->document_mutation().value()).bytes.as_text(),
              "round " + std::to_string(round));
  }
}

TEST(BrokerRobustness, AParticipantThatStopsReadingIsClosedBeforeItCostsTheBrokerMore) {
  // The broker bounds each participant's queue at 8 MiB.
  BrokerProcess broker({"--max-queued-mib", "8"});
  Member app = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  RawClient stuck(broker.socket());  // joins and then never reads
  stuck.hello(Hello{kProtocolVersion, "stuck", ParticipantKind::App, route(kWp, kRoomA)});
  stuck.join(kRoomA);
  // This consumes the join reply; the client reads nothing more after it.
  stuck.next();
  // The save is 1 MiB. Sixteen sends queue 16 MiB for the stuck client, twice the 8 MiB bound.
  const Blob save = Blob::copy_of(std::string(1 << 20, 's'));
  // One save at a time: the reading agent never has more than one waiting, while the stuck one
  // has them all. (A burst would leave the agent's own reader up to 16 MiB behind on a busy
  // machine, past the bound it is measured against.)
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(app.client().send(DocumentBytes{DocumentPayload::Whole, save}));
    ASSERT_TRUE(agent.expect_event<DocumentBytes>()) << "the reading agent lost save " << i;
  }
  EXPECT_TRUE(broker.log_contains("does not read what the room sends it")) << broker.log();
  // Only the stuck client is closed; the agent received all sixteen saves.
  EXPECT_TRUE(stuck.closed_by_broker());
}

TEST(BrokerRobustness, ManyParticipantsInManyRoomsHearOnlyTheirOwnRoom) {
  BrokerProcess broker;
  // Four rooms, with the first two shared with the other tests.
  const std::vector<const char*> rooms = {kRoomA, kRoomB, "5d0f7a34-9c1e-4e2b-8a6d-3b4c5d6e7f80",
                                          "6e1a8b45-0d2f-4f3c-9b7e-4c5d6e7f8091"};
  std::vector<Member> members;
  for (int i = 0; i < 16; ++i) {
    // Using i % 4 puts four of the sixteen members in each room.
    members.push_back(Member::join(broker.socket(), "m" + std::to_string(i), "app", route(kWp, rooms[i % 4])));
  }
  for (auto& m : members) ASSERT_TRUE(m.client().send(RoomAnnouncement{m.identity().route.room}));
  for (auto& m : members) {
    // Each member hears the three others in its room and never its own announcement.
    for (int k = 0; k < 3; ++k) {
      auto e = m.expect_event<RoomAnnouncement>();
      ASSERT_TRUE(e);
      EXPECT_EQ(e->from.route.room, m.identity().route.room);
      EXPECT_NE(e->from.participant, m.number());
    }
  }
  // Nothing further may be pending: no announcement from another room and no duplicates.
  for (auto& m : members) EXPECT_FALSE(any_of<RoomAnnouncement>(m.drain())) << m.identity().name;
}

}  // namespace
}  // namespace quern::room::test
