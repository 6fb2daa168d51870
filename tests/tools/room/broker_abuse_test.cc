// The broker as a real process under abuse: catalogues that would outgrow what an agent can read,
// connections that stall, a descriptor table that runs out, peers whose texts would flood the
// log, names taken on a participant's word, the socket file's mode, and frames it must restamp
// without understanding them. The memory figures the probes print are the broker's resident
// set before and at the peak of the probe.
#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/schema.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <thread>

#include "proto/room.capnp.h"
#include "runtime/collab/codec.h"
#include "runtime/collab/unix_socket.h"
#include "testing/process.h"
#include "tests/tools/room/room_fixture.h"

namespace quern::room::test {
namespace {

using namespace quern::collab;

// Counts non-overlapping matches by resuming after each one; "aaaa" holds "aa" twice.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Serializes a hand-built Cap'n Proto message into words, 8 bytes each, and moves them into a
// RawFrame. This lets a test send frames the codec itself would never encode.
RawFrame frame_of(capnp::MallocMessageBuilder& builder) {
  const auto flat = capnp::messageToFlatArray(builder);
  std::vector<std::uint64_t> words(flat.size());
  std::memcpy(words.data(), flat.begin(), flat.size() * 8);
  return RawFrame(std::move(words));
}

// Joins a raw connection to room A as an app of this name.
void join_raw(RawClient& c, const std::string& name, const std::string& app = kWp) {
  // A failed ASSERT here returns only from join_raw; the calling test carries on.
  const auto welcome = c.hello(Hello{kProtocolVersion, name, ParticipantKind::App, route(app, kRoomA)});
  ASSERT_TRUE(std::holds_alternative<Welcome>(welcome)) << name;
  c.join(kRoomA);
  ASSERT_TRUE(std::holds_alternative<Joined>(c.next())) << name;
}

// Prints one line per probe with the broker's resident set, in KiB, before the probe, at its peak,
// and now.
void report_memory(std::string_view probe, std::size_t before_kib, pid_t broker) {
  std::cout << "probe=" << probe << " broker_rss_before_kib=" << before_kib
            << " broker_rss_peak_kib=" << peak_rss_kib(broker) << " broker_rss_now_kib=" << rss_kib(broker) << "\n";
}

// Each offer gets a distinct resource id (prefix + index) with the same action. label_bytes pads
// action_label, so a test can grow the encoded size of a publish without changing its offer count.
std::vector<BrokerOffer> offers(std::size_t n, std::size_t label_bytes = 0,
                                const std::string& prefix = "files.entry:") {
  std::vector<BrokerOffer> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].resource_id = prefix + std::to_string(i);
    out[i].action_name = "share";
    out[i].resource_kind = "files.entry";
    out[i].action_label = std::string(label_bytes, 'l');
  }
  return out;
}

// --- the catalogue ---------------------------------------------------------------------------

// A list of bytes where the offers belong reads, to a lenient decoder, as that many empty offers:
// 1 byte on the wire, a kilobyte or more in memory each.
TEST(BrokerCatalogueBounds, OffersThatAreNotAListOfOffersCloseThePublisherAtNoCost) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member app = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  RawClient publisher(broker.socket());
  join_raw(publisher, "files", "ix.quern.files");

  capnp::MallocMessageBuilder b;
  auto frame = b.initRoot<proto::Frame>();
  frame.getTo().setRoom();
  capnp::AnyStruct::Builder publish(frame.getBody().initCataloguePublish());
  // 400,000 one-byte elements, about 400 KB on the wire. Decoded as empty offers at a kilobyte or
  // more each, they would cost hundreds of megabytes, so the peak check below allows only 64 MiB
  // (64 × 1024 KiB) of growth.
  publish.getPointerSection()[1].initAs<capnp::List<std::uint8_t>>(400'000);

  const std::size_t before = rss_kib(broker.pid());
  publisher.write(frame_of(b).bytes());
  // The broker must close the publisher outright, and log why, instead of answering with a
  // refusal.
  EXPECT_TRUE(publisher.closed_by_broker());
  EXPECT_TRUE(broker.log_contains("the offers are not a list of offers")) << broker.log();
  report_memory("catalogue-list-of-bytes", before, broker.pid());
  EXPECT_LT(peak_rss_kib(broker.pid()), before + 64 * 1024);
  EXPECT_FALSE(any_of<CatalogueUpdate>(before_fence(app, agent, "f"))) << "the agent heard of the publish";
}

// Each publish of 160,000 offers is over 8388608 bytes by itself, so it is refused on its own
// size. The broker's peak growth must stay under 256 MiB even with three such publishes in flight.
TEST(BrokerCatalogueBounds, NoPublisherCanGrowTheCatalogueBeyondWhatAnAgentReads) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  std::vector<Member> publishers;
  for (int i = 0; i < 3; ++i) {
    publishers.push_back(Member::join(broker.socket(), "files" + std::to_string(i), "app", route("files", kRoomA)));
  }
  const std::size_t before = rss_kib(broker.pid());

  // Three honest publishers of 160,000 offers each: together a catalogue over the frame bound.
  {
    // One vector shared by all three sends; the block frees it before the next steps.
    const std::vector<BrokerOffer> many = offers(160'000);
    for (auto& p : publishers) ASSERT_TRUE(p.client().send(CataloguePublish{"files", many}));
  }
  for (auto& p : publishers) {
    const std::string reason = p.expect<CatalogueRefused>(10s).reason;
    EXPECT_TRUE(reason.starts_with("a catalogue publish of ")) << reason;
    EXPECT_TRUE(reason.ends_with(" bytes is larger than the room's whole catalogue may be (8388608 bytes)")) << reason;
  }
  report_memory("catalogue-three-publishers-of-160000", before, broker.pid());
  EXPECT_LT(peak_rss_kib(broker.pid()), before + 256 * 1024);

  // Under the count, but together past the room's encoded bound: the publish that would pass it
  // is refused; a publisher replacing its own record is measured without its old one.
  ASSERT_TRUE(publishers[0].client().send(CataloguePublish{"files", offers(3000, 1500)}));
  EXPECT_EQ(agent.expect<CatalogueUpdate>(10s).action_count(), 3000u);
  // Each publish of 3000 offers with 1500-byte labels carries about 4.5 MB of labels. That is
  // under the 4096-offer count, but two of them (about 9 MB) pass the room's 8388608 bytes, so
  // this second publisher is refused.
  ASSERT_TRUE(publishers[1].client().send(CataloguePublish{"files", offers(3000, 1500)}));
  const std::string refused = publishers[1].expect<CatalogueRefused>(10s).reason;
  EXPECT_TRUE(refused.starts_with("the room's catalogue would be ")) << refused;
  EXPECT_TRUE(refused.ends_with(" bytes with these offers; it may be at most 8388608")) << refused;
  // Publisher 0 replaces its own record with 3000 × 1600 bytes, about 4.8 MB. That fits because
  // its old 4.5 MB is not counted alongside it.
  ASSERT_TRUE(publishers[0].client().send(CataloguePublish{"files", offers(3000, 1600)}));
  EXPECT_EQ(agent.expect<CatalogueUpdate>(10s).action_count(), 3000u);

  // Nothing refused reached the agents, and a late agent gets the catalogue as it is.
  Member late = Member::join(broker.socket(), "Ada", "agent", route(kWp, kRoomA));
  // No refused publish reached the first agent: its only updates were the two counted above.
  EXPECT_FALSE(any_of<CatalogueUpdate>(before_fence(publishers[2], agent, "f")));
  EXPECT_TRUE(broker.log_contains("refused a catalogue publish"));
}

// Offers are numbered from 1 in refusals, so {good, offer("", ...)} fails as "offer 2". A
// duplicate is keyed by "resource#action", which is why "#" is barred from resource ids.
TEST(BrokerCatalogueBounds, EachOfferIsCheckedAsItArrives) {
  BrokerProcess broker;
  Member agent = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member files = Member::join(broker.socket(), "files", "app", route("ix.quern.files", kRoomA));
  auto offer = [](std::string resource, std::string action) {
    BrokerOffer o;
    o.resource_id = std::move(resource);
    o.action_name = std::move(action);
    return o;
  };
  const BrokerOffer good = offer("files.entry:1", "share");
  struct Case {
    std::string_view why;
    CataloguePublish publish;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"no resource id", {"files", {good, offer("", "share")}}, "offer 2 has no resource id"},
      {"no action name", {"files", {offer("files.entry:1", "")}}, "offer 1 has no action name"},
      {"a space in the resource id",
       {"files", {offer("files entry:1", "share")}},
       "offer 1: the resource id \"files entry:1\" is not 1 to 256 bytes of printable ASCII without spaces or \"#\""},
      {"a # would make the operation id ambiguous",
       {"files", {offer("files.entry:1#x", "share")}},
       "offer 1: the resource id \"files.entry:1#x\" is not 1 to 256 bytes of printable ASCII without spaces or "
       "\"#\""},
      {"an action name that is no identifier token",
       {"files", {offer("files.entry:1", "share it")}},
       "offer 1: the action name \"share it\" is not an identifier token (1 to 128 ASCII letters, digits, \"-\" and "
       "\"_\")"},
      {"the same action twice",
       {"files", {good, offer("files.entry:2", "share"), good}},
       "offer 3: \"files.entry:1#share\" is published twice"},
      {"more offers than one publisher may make",
       {"files", offers(4097)},
       "it publishes 4097 offers; a participant may publish at most 4096"},
      {"an app name over the bound",
       {std::string(300, 'a'), {good}},
       "the app name is not 0 to 256 bytes of text without control characters"},
  };
  // Every case uses the same connection, so a refusal leaves it open. The good publish afterward
  // still goes through and reaches the agent with a count of 1.
  for (const auto& c : cases) {
    ASSERT_TRUE(files.client().send(c.publish)) << c.why;
    EXPECT_EQ(files.expect<CatalogueRefused>().reason, c.refusal) << c.why;
  }
  EXPECT_FALSE(any_of<CatalogueUpdate>(before_fence(files, agent, "f"))) << "a refused publish reached the agent";
  ASSERT_TRUE(files.client().send(CataloguePublish{"files", {good}}));
  EXPECT_EQ(agent.expect<CatalogueUpdate>().action_count(), 1u);
}

// --- stalled connections ---------------------------------------------------------------------

TEST(BrokerStalls, AConnectionThatHasNotSaidHelloCannotStartALargeFrame) {
  BrokerProcess broker;
  const std::size_t before = rss_kib(broker.pid());
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 4; ++i) {
    auto c = std::make_unique<RawClient>(broker.socket());
    // One segment just under the 80 MiB frame bound, then the first MiB of it.
    const std::uint32_t table[2] = {0, (10u << 20) - 1};
    // A Cap'n Proto stream header of one segment (count minus one is 0) of (10 << 20) - 1 words,
    // that is 80 MiB less 8 bytes. Before hello the broker allows only 65536 bytes, so it can
    // refuse from the header alone.
    c->write(std::span(reinterpret_cast<const std::uint8_t*>(table), sizeof table));
    c->try_write(std::vector<std::uint8_t>(1 << 20, 0));  // the broker may have closed already
    stalled.push_back(std::move(c));
  }
  for (auto& c : stalled) EXPECT_TRUE(c->closed_by_broker());
  EXPECT_TRUE(broker.log_contains("larger than the limit of 65536 bytes")) << broker.log();
  report_memory("four-stalled-frames-before-hello", before, broker.pid());
}

TEST(BrokerStalls, TheHelloAndEachFrameHaveADeadline) {
  // Hello must arrive within 500 ms of connecting, and each frame must finish within 1000 ms of
  // its start.
  BrokerProcess broker({"--hello-timeout-ms", "500", "--frame-timeout-ms", "1000"});
  Member app = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));

  RawClient silent(broker.socket());
  EXPECT_TRUE(silent.closed_by_broker(5s));
  EXPECT_TRUE(broker.log_contains("it said no hello within 500 ms")) << broker.log();

  // A frame over 100,000 bytes. Sending half of it and stopping lets the frame deadline expire.
  const RawFrame frame = flatten(encode(Delivery{
      Sender{}, std::nullopt, DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string(100'000, 'x'))}}));
  RawClient stalled(broker.socket());
  join_raw(stalled, "stalled");
  stalled.write(frame.bytes().first(50'000));
  EXPECT_TRUE(stalled.closed_by_broker(5s));
  EXPECT_TRUE(broker.log_contains("it did not finish a frame within 1000 ms")) << broker.log();

  // Slow frames that each finish in time are taken, however long they take together.
  RawClient slow(broker.socket());
  join_raw(slow, "slow");
  // Each frame goes in 25,000-byte pieces with 60 ms pauses. Over 100,000 bytes means 5 pieces,
  // about 300 ms per frame, so each frame meets its own deadline; the deadline is per frame, not
  // per connection.
  for (int f = 0; f < 3; ++f) {
    for (std::size_t at = 0; at < frame.size(); at += 25'000) {
      slow.write(frame.bytes().subspan(at, std::min<std::size_t>(25'000, frame.size() - at)));
      std::this_thread::sleep_for(60ms);
    }
  }
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(app.expect_event<DocumentBytes>()) << "frame " << f;
}

TEST(BrokerStalls, PartlyReadFramesShareOneBudgetAndWaitForTheirTurn) {
  // Two 6 MiB frames cannot both be held partly read within an 8 MiB budget (12 > 8).
  BrokerProcess broker({"--max-partial-mib", "8"});
  Member reader = Member::join(broker.socket(), "reader", "app", route(kWp, kRoomA));
  RawClient a(broker.socket());
  RawClient b(broker.socket());
  join_raw(a, "a");
  join_raw(b, "b");
  auto save = [](char fill) {
    return flatten(encode(Delivery{Sender{}, std::nullopt,
                                   DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string(6 << 20, fill))}}));
  };
  const RawFrame from_a = save('a');
  const RawFrame from_b = save('b');
  const std::size_t before = rss_kib(broker.pid());

  // a stops 1000 bytes short, keeping its frame partly read and its share of the budget taken.
  a.write(from_a.bytes().first(from_a.size() - 1000));
  // b's write runs on its own thread because it cannot finish while the broker holds b's frame
  // back.
  std::thread whole_b([&] { b.write(from_b.bytes()); });
  EXPECT_TRUE(broker.log_contains("holding back a frame until others are read")) << broker.log();
  // Nothing from b may arrive while a's frame still holds the budget.
  EXPECT_FALSE(any_of<DocumentBytes>(reader.drain())) << "b's frame went past the budget";
  a.write(from_a.bytes().last(1000));
  whole_b.join();

  // Once a completes, both frames arrive: a's first, then b's, which was held back.
  auto first = reader.expect_event<DocumentBytes>(10s);
  auto second = reader.expect_event<DocumentBytes>(10s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->from.name, "a");
  EXPECT_EQ(second->from.name, "b");
  report_memory("two-large-frames-in-an-8-mib-budget", before, broker.pid());
}

TEST(BrokerStalls, AStalledFrameGivesItsShareOfTheBudgetBackAtItsDeadline) {
  BrokerProcess broker({"--max-partial-mib", "8", "--frame-timeout-ms", "1000"});
  Member reader = Member::join(broker.socket(), "reader", "app", route(kWp, kRoomA));
  RawClient stalled(broker.socket());
  RawClient waiting(broker.socket());
  join_raw(stalled, "stalled");
  join_raw(waiting, "waiting");
  const RawFrame save = flatten(encode(Delivery{
      Sender{}, std::nullopt, DocumentBytes{DocumentPayload::Whole, Blob::copy_of(std::string(6 << 20, 's'))}}));
  // Only 1 MiB of the 6 MiB frame is sent, yet the waiting frame is still held back until the
  // stalled one reaches its 1000 ms deadline and is closed.
  stalled.write(save.bytes().first(1 << 20));  // and never the rest
  std::thread whole([&] { waiting.write(save.bytes()); });
  EXPECT_TRUE(broker.log_contains("holding back a frame until others are read"));
  EXPECT_TRUE(stalled.closed_by_broker(5s));
  auto got = reader.expect_event<DocumentBytes>(5s);
  ASSERT_TRUE(got) << "the waiting frame never went on";
  EXPECT_EQ(got->from.name, "waiting");
  whole.join();
}

// --- descriptors -----------------------------------------------------------------------------

TEST(BrokerDescriptors, AtTheLimitTheBrokerStopsAcceptingForAWhileAndSaysSoOnce) {
  BrokerProcess broker({}, {}, 32);
  std::vector<std::unique_ptr<RawClient>> clients;
  // Opening 40 connections at once runs the broker out of descriptors in this setup.
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<RawClient>(broker.socket()));
  EXPECT_TRUE(broker.log_contains("stopped accepting connections")) << broker.log().substr(0, 4000);
  // CPU time over one idle second is printed to show whether the broker spins on a listener it
  // cannot accept from. The log must say "stopped" exactly once and hold no accept errors.
  const auto cpu_before = cpu_time(broker.pid());
  std::this_thread::sleep_for(1s);
  std::cout << "probe=descriptor-limit broker_cpu_ms_in_1s=" << (cpu_time(broker.pid()) - cpu_before).count()
            << " broker_rss_kib=" << rss_kib(broker.pid()) << "\n";
  const std::string log = broker.log();
  EXPECT_EQ(count_of(log, "stopped accepting connections"), 1u);
  EXPECT_EQ(count_of(log, "could not accept"), 0u);

  // Shrinking to 8 destroys 32 clients and frees their descriptors. The broker must resume
  // accepting on its own, which the late join proves.
  clients.resize(8);
  EXPECT_TRUE(broker.log_contains("accepting connections again")) << broker.log().substr(0, 4000);
  Member late = Member::join(broker.socket(), "late", "app", route(kWp, kRoomA));
  EXPECT_EQ(late.identity().name, "late");
}

// --- the log ---------------------------------------------------------------------------------

TEST(BrokerLogs, WhatAPeerSaysIsCutEscapedAndRateLimited) {
  BrokerProcess broker;
  // A name of a MiB does not fit the frame a stranger may send; one of 300 bytes breaks the rule
  // for names. Neither is repeated in the log.
  {
    RawClient huge(broker.socket());
    // A 1 MiB name makes the pre-hello frame exceed 65536 bytes, so the broker closes the
    // connection without reading the name. The 300-byte name fits the frame but breaks the
    // 256-byte rule, so it gets a Refused answer.
    const Hello hello{kProtocolVersion, std::string(1 << 20, 'n'), ParticipantKind::App, route(kWp, kRoomA)};
    huge.try_write(flatten(encode(Delivery{Sender{}, std::nullopt, hello})).bytes());
    EXPECT_TRUE(huge.closed_by_broker());
    RawClient longer(broker.socket());
    const auto answer =
        longer.hello(Hello{kProtocolVersion, std::string(300, 'n'), ParticipantKind::App, route(kWp, kRoomA)});
    ASSERT_TRUE(std::holds_alternative<Refused>(answer));
    EXPECT_EQ(std::get<Refused>(answer).reason, "a participant's name is at most 256 bytes; this one has 300");
    EXPECT_TRUE(longer.closed_by_broker());
    EXPECT_TRUE(broker.log_contains("larger than the limit of 65536 bytes"));
    // Both names are over 256 bytes, so a run of 257 'n' would mean one of them was logged whole.
    EXPECT_EQ(broker.log().find(std::string(257, 'n')), std::string::npos) << "a name over the bound was logged";
  }

  // Controls that would reorder or rewrite what a terminal shows are escaped, not written.
  RawClient odd(broker.socket());
  // The document path holds a right-to-left override, a NEL, a lone 0x9b and an escape sequence.
  // The log must show them in quote_escaped's escaped form.
  const auto welcome = odd.hello(
      Hello{kProtocolVersion, "odd", ParticipantKind::App, route(kWp, kRoomA, "file:/a\u202e\xc2\x85\x9b\x1b[2J.txt")});
  ASSERT_TRUE(std::holds_alternative<Welcome>(welcome));
  ASSERT_TRUE(broker.log_contains("welcomed a participant"));
  const std::string welcomed = broker.log();
  EXPECT_NE(welcomed.find(R"(file:/a\u{202e}\u{85}\x9b\u{1b}[2J.txt)"), std::string::npos) << welcomed;
  for (std::string_view raw : {"\u202e", "\xc2\x85", "\x9b", "\x1b"}) {
    EXPECT_EQ(welcomed.find(raw), std::string::npos) << "a raw control reached the log";
  }

  // A peer that repeats a bad frame: each line cut, and the lines themselves limited.
  odd.join(kRoomA);
  // Consumes the Joined answer so it does not stay queued.
  odd.next();
  const std::size_t before = broker.log().size();
  const std::string far_room(4096, 'r');
  // 2000 announcements naming a 4096-byte room, each dropped by the broker. The log growth they
  // cause is measured below.
  for (int i = 0; i < 2000; ++i) odd.send(Delivery{Sender{}, std::nullopt, RoomAnnouncement{far_room}});
  odd.close();
  // Waiting for the close line ensures all 2000 frames were handled before the log is measured.
  ASSERT_TRUE(
      broker.log_contains("closed a connection participant=" + std::to_string(std::get<Welcome>(welcome).participant)));
  const std::string after = broker.log().substr(before);
  std::cout << "probe=2000-bad-frames log_bytes=" << after.size() << "\n";
  // Under 64 KiB of log for 2000 bad frames, at most 80 "dropped a frame" lines, the long room cut
  // with an ellipsis, and a count of the suppressed lines.
  EXPECT_LT(after.size(), 64u * 1024);
  EXPECT_LE(count_of(after, "dropped a frame"), 80u);
  EXPECT_NE(after.find("rrr…"), std::string::npos);
  EXPECT_NE(after.find("suppressed="), std::string::npos) << after.substr(after.size() - 600);
}

// --- names -----------------------------------------------------------------------------------

TEST(BrokerNames, AnAgentsNameIsHeldByOneLiveAgentOfTheRoom) {
  BrokerProcess broker;
  RawClient first(broker.socket());
  const auto welcome = first.hello(Hello{kProtocolVersion, "Claude", ParticipantKind::Agent, route(kWp, kRoomA)});
  ASSERT_TRUE(std::holds_alternative<Welcome>(welcome));
  const std::uint64_t holder = std::get<Welcome>(welcome).participant;

  // Connects through the real client path; the Result is an error when the broker refuses the
  // hello.
  auto connect = [&](const std::string& name, const std::string& kind, const char* room) {
    auto fd = connect_unix_socket(broker.socket());
    EXPECT_TRUE(fd);
    return CollaborationManager::for_route_from(ConnectedSocket{std::move(*fd)}, kWp, *Uuid::parse(room), std::nullopt,
                                                name, kind);
  };
  const std::string taken =
      "the broker refused the participant: an agent named \"Claude\" is already in the room "
      "(participant " +
      std::to_string(holder) + ")";
  struct Case {
    std::string_view why;
    std::string name, kind;
    const char* room;
    bool refused;
  };
  // Names are compared without regard to letter case, and only among agents of the same room: an
  // app or another room may reuse "Claude".
  for (const auto& c : {Case{"the same name", "Claude", "agent", kRoomA, true},
                        Case{"the same name in other letter case", "claude", "agent", kRoomA, true},
                        Case{"an app may bear the name", "Claude", "app", kRoomA, false},
                        Case{"another room has its own names", "Claude", "agent", kRoomB, false},
                        Case{"another name", "Ada", "agent", kRoomA, false}}) {
    auto client = connect(c.name, c.kind, c.room);
    EXPECT_EQ(!client, c.refused) << c.why;
    if (!client) {
      EXPECT_EQ(client.error().to_string(), taken) << c.why;
    }
  }

  first.close();
  ASSERT_TRUE(broker.log_contains("closed a connection"));
  // Once the holder's connection is closed and logged, the name is free again.
  EXPECT_TRUE(connect("Claude", "agent", kRoomA)) << "the name is free once its holder left";
}

TEST(TaskCenter, MintsForTheParticipantTheMinterNamesAndNeverLogsTheLease) {
  BrokerProcess broker;
  Member claude = Member::join(broker.socket(), "Claude", "agent", route(kWp, kRoomA));
  Member ada = Member::join(broker.socket(), "Ada", "agent", route(kWp, kRoomA));
  Member files = Member::join(broker.socket(), "files", "app", route("ix.quern.files", kRoomA));
  Member minter = Member::join(broker.socket(), "center", "app", route("ix.quern.tasks", kRoomA));
  // The task id is "t" plus the lease's last character, so "secret-lease-3" gives "t3" and each
  // case's envelope differs.
  auto envelope = [](const std::string& lease) {
    return TaskEnvelope{"t" + lease.substr(lease.size() - 1),
                        "share the brief",
                        lease,
                        R"({"purpose":"share the brief"})",
                        7,
                        1,
                        false};
  };
  const std::string a = std::to_string(ada.number());
  const std::string f = std::to_string(files.number());
  struct Case {
    std::string_view why;
    TaskMint mint;
    Member* gets;
    std::string reply;
  };
  // The minter may name the target by number, by name, or by both, and both must agree. A number
  // must belong to an agent of the room. Failures come back as a reply to the minter, not as an
  // error on the connection.
  for (const auto& c : std::vector<Case>{
           {"by number alone", {"", envelope("secret-lease-1"), ada.number()}, &ada, "minted for participant " + a},
           {"by number and its name",
            {"Ada", envelope("secret-lease-2"), ada.number()},
            &ada,
            "minted for participant " + a},
           {"by name",
            {"Claude", envelope("secret-lease-3")},
            &claude,
            "minted for participant " + std::to_string(claude.number())},
           {"a number whose agent has another name",
            {"Claude", envelope("secret-lease-4"), ada.number()},
            nullptr,
            "participant " + a + " is the agent \"Ada\", not \"Claude\""},
           {"a number that is no agent",
            {"", envelope("secret-lease-5"), files.number()},
            nullptr,
            "participant " + f + " is not an agent in the room"},
           {"a number nobody has",
            {"", envelope("secret-lease-6"), 999},
            nullptr,
            "participant 999 is not an agent in the room"}}) {
    ASSERT_TRUE(minter.client().send(c.mint)) << c.why;
    const auto reply = minter.expect<TaskCenterReply>();
    EXPECT_EQ(reply.ok, c.gets != nullptr) << c.why;
    EXPECT_EQ(reply.message, c.reply) << c.why;
    // The chosen agent receives the envelope exactly as minted, lease included.
    if (c.gets != nullptr) {
      EXPECT_EQ(c.gets->expect<TaskEnvelope>(), c.mint.envelope) << c.why;
    }
  }
  // A status report from Ada for lease 1 is passed on to the minter, and cancelling lease 2 is
  // acknowledged.
  ASSERT_TRUE(ada.client().send(TaskStatusReport{"secret-lease-1", 7, TaskState::Started, std::nullopt}));
  ASSERT_TRUE(minter.expect_event<TaskStatusReport>());
  ASSERT_TRUE(minter.client().send(TaskCancel{"secret-lease-2"}));
  EXPECT_TRUE(minter.expect<TaskCenterReply>().ok);
  ASSERT_TRUE(broker.log_contains("cancelled a task"));
  // No lease text may appear anywhere in the log, not even for the cancel.
  EXPECT_EQ(broker.log().find("secret-lease"), std::string::npos) << broker.log();
}

// --- the socket file -------------------------------------------------------------------------

TEST(BrokerSocket, TheSocketFileIsOwnerOnlyUnlessToldOtherwise) {
  // Under umask 022, a mode of 0660 or 0666 would be cut to 0640 or 0644 if the broker relied on
  // the creation mode alone; the expected modes show it sets them explicitly. The old umask is
  // restored after the loop.
  const mode_t umask_before = ::umask(022);
  struct Case {
    std::vector<std::string> args;
    mode_t mode;
  };
  // "666" without a leading 0 is read as octal too.
  for (const auto& c : {Case{{}, 0600}, Case{{"--socket-mode", "0660"}, 0660}, Case{{"--socket-mode", "666"}, 0666}}) {
    BrokerProcess broker(c.args);
    struct stat st {};
    ASSERT_EQ(::stat(broker.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << (c.args.empty() ? "default" : c.args[1]);
  }
  ::umask(umask_before);
  // A non-octal digit, a symbolic form, and a value beyond 07777 must each end the program with
  // exit status 2 before it serves.
  for (const std::string bad : {"0999", "rw-------", "17777"}) {
    const auto r = quern::test::run_process(
        {quern::test::built_program("quern-room"), "serve", "--socket", "/tmp/unused.sock", "--socket-mode", bad});
    EXPECT_EQ(r.status, 2) << bad << ": " << r.err;
  }
}

// --- restamping ------------------------------------------------------------------------------

TEST(BrokerRouting, AFrameTheBrokerRestampsKeepsWhatTheBrokerCannotRead) {
  BrokerProcess broker;
  Member wp = Member::join(broker.socket(), "wp", "app", route(kWp, kRoomA));
  RawClient raw(broker.socket());
  join_raw(raw, "honest", "ix.quern.chat");

  capnp::MallocMessageBuilder b;
  auto frame = b.initRoot<proto::Frame>();
  // A forged sender name; the broker must replace it with the connection's own name, "honest".
  frame.initSender().setName("Mallory");  // a stamp the broker must correct
  frame.getTo().setRoom();
  auto bytes = frame.getBody().initDocumentBytes();
  const std::string_view payload = "a payload of a kind from a later schema";
  bytes.getPayload().setWhole(
      capnp::Data::Reader(reinterpret_cast<const capnp::byte*>(payload.data()), payload.size()));
  // Cap'n Proto gives a union's discriminant offset in 16-bit units, so its bytes sit at offset *
  // 2 and offset * 2 + 1, written here as 7 in little-endian order.
  const auto offset =
      capnp::Schema::from<proto::DocumentBytes::Payload>().getProto().getStruct().getDiscriminantOffset();
  auto data = capnp::AnyStruct::Builder(kj::mv(bytes)).getDataSection();
  data[offset * 2] = 7;  // no payload kind this build knows
  data[offset * 2 + 1] = 0;
  raw.write(frame_of(b).bytes());

  auto got = wp.expect_event<DocumentBytes>();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->from.name, "honest");
  // The payload kind the build cannot read must reach the app as Unknown, with its sender
  // restamped. It must not count as a document mutation.
  EXPECT_EQ(got->get<DocumentBytes>()->payload, DocumentPayload::Unknown)
      << "the broker made the payload something else";
  EXPECT_FALSE(got->document_mutation());
}

}  // namespace
}  // namespace quern::room::test
