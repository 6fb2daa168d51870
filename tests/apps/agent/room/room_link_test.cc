// The event pump and the document-mode loop on a scripted room and a clock that only sleeps
// move: the 5 ms polling bound, queue order, the 750 ms re-ask, the document-wait failure.
#include "apps/agent/src/room/room_link.h"

#include <gtest/gtest.h>

#include "apps/agent/src/document_mode/session_loop.h"
#include "runtime/util/log.h"
#include "tests/apps/agent/doubles.h"
#include "tests/apps/agent/fake_room.h"

namespace quern::agent {
namespace {

using namespace std::chrono_literals;
using test::FakeSession;

// Starts from the shared room settings and overrides only the record and the document wait. The
// 60000 ms default keeps the wait out of reach for tests that are not about it.
SessionSettings settings(std::uint64_t await_ms = 60000, std::optional<std::string> record = std::nullopt) {
  SessionSettings s = test::room_settings();
  s.record = std::move(record);
  s.await_document = duration_from_millis(await_ms);
  return s;
}

// Wraps text in an announcement so each queued event can be told apart by its text.
collab::RoomAnnouncement marker(std::string text) { return collab::RoomAnnouncement{std::move(text)}; }

// Yields the announcement text, or an empty string when no event came or it is of another kind, so
// a timeout or a wrong event shows up as a mismatch instead of a crash.
std::string marker_of(const std::optional<collab::CollabEvent>& e) {
  return e && e->is<collab::RoomAnnouncement>() ? e->get<collab::RoomAnnouncement>()->room : "";
}

// Each case traces the polling loop against a clock that advances only when slept: a 12 ms timeout
// sleeps 5, 5 and then the 2 ms left, a zero timeout polls once without sleeping, and 100 ms takes
// twenty full 5 ms sleeps. Running out of time is a successful result holding no event, not an
// error.
TEST(NextEvent, GivesUpAtTheDeadlineSleepingAtMost5msAtATime) {
  struct Case {
    Duration timeout;
    std::vector<Duration> sleeps;
  };
  for (const auto& c :
       {Case{0ms, {}}, Case{3ms, {3ms}}, Case{12ms, {5ms, 5ms, 2ms}}, Case{100ms, std::vector<Duration>(20, 5ms)}}) {
    // Because the fake clock moves only on sleeps, the elapsed time must equal the sum of the
    // expected sleeps.
    FakeSession f(settings());
    test::KeywordDocumentMode document(f.session);
    auto got = f.session.room.next_event(c.timeout);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(f.clock.sleeps, c.sleeps) << c.timeout.count();
    EXPECT_EQ(f.clock.elapsed(), c.timeout);
    // For 12 ms that is four polls, at 0, 5, 10 and 12 ms.
    EXPECT_EQ(f.room->polls.size(), c.sleeps.size() + 1) << "the room is polled after every sleep, and first";
  }
}

// All three events arrive between the polls at 10 and 15 ms. The poll at 15 ms takes all of them
// at once, and later calls drain that queue in arrival order.
TEST(NextEvent, HandsOutEventsInArrivalOrderWithinOnePollOfTheirArrival) {
  FakeSession f(settings());
  test::KeywordDocumentMode document(f.session);
  f.arrive_after(12ms, marker("one"));
  f.arrive_after(12ms, marker("two"));
  f.arrive_after(13ms, marker("three"));

  EXPECT_EQ(marker_of(f.session.room.next_event(100ms).value()), "one");
  EXPECT_EQ(f.clock.elapsed(), 15ms) << "taken at the first poll after it arrived";
  EXPECT_EQ(marker_of(f.session.room.next_event(100ms).value()), "two");
  EXPECT_EQ(marker_of(f.session.room.next_event(100ms).value()), "three");
  EXPECT_EQ(f.clock.elapsed(), 15ms) << "queued events are handed out without sleeping";
  // With the queue drained and nothing scheduled, a 10 ms wait ends empty.
  EXPECT_FALSE(f.session.room.next_event(10ms).value().has_value());
}

// An event queued before the failure is still handed out first. The failure then becomes the
// call's error, with its message unchanged.
TEST(NextEvent, EndsWithTheRoomsFailure) {
  FakeSession f(settings());
  test::KeywordDocumentMode document(f.session);
  f.arrive_after(1ms, marker("before"));
  f.fail_after(7ms, Error("the broker closed the connection"));
  EXPECT_EQ(marker_of(f.session.room.next_event(100ms).value()), "before");
  auto got = f.session.room.next_event(100ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "the broker closed the connection");
  // The failure scheduled at 7 ms is first seen at the 10 ms poll, since polls fall on 5 ms steps.
  EXPECT_EQ(f.clock.elapsed(), 10ms);
}

// The step loop runs for 3.5 s of fake time, so requests at or after 750, 1500, 2250 and 3000 ms
// give at least four. The lower bounds show that incoming traffic neither hastens nor resets the
// re-ask timer.
TEST(DocumentMode, AsksForTheDocumentAgainEvery750msAndNeverSooner) {
  struct Case {
    std::string_view name;
    Duration traffic_every;  // zero: a silent room
  };
  for (const auto& c : {Case{"silent room", 0ms}, Case{"busy room", 30ms}, Case{"very busy room", 1ms}}) {
    FakeSession f(settings());
    test::KeywordDocumentMode document(f.session);
    if (c.traffic_every > 0ms) {
      // Traffic is scheduled past the end of the run, so the room never falls quiet. At a 1 ms
      // interval nearly every poll finds an event.
      for (Duration t = c.traffic_every; t < 4s; t += c.traffic_every) f.arrive_after(t, marker("traffic"));
    }
    // The capture is at debug level so that the re-ask log line is recorded.
    log::Capture capture("debug");
    while (f.clock.elapsed() < 3500ms) ASSERT_TRUE(step(document.mode, kStepBudget));
    const auto asked = f.room->document_requests();
    ASSERT_GE(asked.size(), 4u) << c.name;
    EXPECT_GE(asked.front() - f.clock.start(), 750ms) << c.name;
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_GE(asked[i] - asked[i - 1], 750ms) << c.name;
      EXPECT_LE(asked[i] - asked[i - 1], 850ms) << c.name << ": a step is never longer than its 100 ms budget";
    }
    EXPECT_TRUE(capture.contains("DEBUG quern_agent::session: asked the room for the document again"));
  }
}

// Each kind of event is delivered alone at time 0, before any replica exists, and one step is run.
// Every kind must leave the step with nothing happened and nothing sent. A peer's document message
// with no payload or an unknown payload costs only a warning, never the run.
TEST(DocumentMode, TakesEachKindOfEventAsTheLoopShould) {
  collab::CatalogueUpdate catalogue{
      {collab::ParticipantRecord{"files", 3, true, {collab::BrokerOffer{}, collab::BrokerOffer{}}},
       collab::ParticipantRecord{"hidden", 4, false, {collab::BrokerOffer{}}}}};
  struct Case {
    std::string_view name;
    collab::Message event;
    std::string_view warning;  // empty: none is logged
  };
  const std::vector<Case> cases = {
      {"catalogue", catalogue, ""},
      {"whole state",
       collab::DocumentBytes{collab::DocumentPayload::Whole, collab::Blob::copy_of(std::string_view("s"))}, ""},
      {"change set", collab::DocumentBytes{collab::DocumentPayload::Incremental, collab::Blob()}, ""},
      {"document request", collab::DocumentRequest{"ix.quern.word-processor", std::nullopt}, ""},
      {"task envelope", collab::TaskEnvelope{}, ""},
      {"a peer's message without a payload is dropped, not the run",
       collab::DocumentBytes{collab::DocumentPayload::None, collab::Blob()},
       "WARN quern_agent::apply: dropped a participant's document message: it carries no document from=\"peer\" "
       "participant=9"},
      {"a peer's message with an unknown payload is dropped, not the run",
       collab::DocumentBytes{collab::DocumentPayload::Unknown, collab::Blob()},
       "WARN quern_agent::apply: dropped a participant's document message: the document event carries a payload of a "
       "kind this client does not know from=\"peer\""},
  };
  for (const auto& c : cases) {
    FakeSession f(settings());
    test::KeywordDocumentMode document(f.session);
    // Arriving at 0 ms means the step's first poll finds the event.
    f.arrive_after(0ms, c.event);
    log::Capture capture("debug");
    auto outcome = step(document.mode, kStepBudget);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().to_string();
    EXPECT_EQ(*outcome, StepOutcome::NothingHappened) << c.name;
    if (!c.warning.empty()) {
      EXPECT_TRUE(capture.contains(c.warning)) << c.name << "\n" << capture.text();
    }
    EXPECT_TRUE(f.room->sent.empty()) << c.name << ": nothing is answered without a replica";
    // Only the catalogue reaches the broker, which must get the records exactly as sent.
    if (c.name == "catalogue") {
      EXPECT_TRUE(f.session.broker.received);
      EXPECT_EQ(f.session.broker.records, catalogue.records);
      EXPECT_TRUE(capture.contains("updated broker action catalogue actions=3")) << capture.text();
    }
  }
}

// No document ever arrives, so the run must fail once the await has passed. The message names the
// app, the room and the record, with an absent record called untitled. The seconds in it are
// truncated: 1500 becomes 1s and 2999 becomes 2s. Quotes inside the record are escaped with
// backslashes.
TEST(DocumentMode, GivesUpOnceAwaitDocumentHasPassedNamingTheRoute) {
  struct Case {
    std::uint64_t await_ms;
    std::optional<std::string> record;
    std::string message;
  };
  // This guidance text is shared by both expected messages.
  const std::string tail =
      ". The broker matches all three and drops what does not match, so if the app has a file open its record is "
      "`file:<path>` and this agent must be given the same one with --record.";
  for (const auto& c : {Case{1500, std::nullopt,
                             "no participant answered with a document in 1s. Announced app=\"ix.quern.word-processor\" "
                             "room=9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192 and no record (an untitled document)" +
                                 tail},
                        Case{2999, "file:/tmp/a \"b\".docx",
                             "no participant answered with a document in 2s. Announced app=\"ix.quern.word-processor\" "
                             "room=9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192 and record \"file:/tmp/a \\\"b\\\".docx\"" +
                                 tail}}) {
    FakeSession f(settings(c.await_ms, c.record));
    test::KeywordDocumentMode document(f.session);
    auto result = run_document_mode(document.mode);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.message);
    // The run may overshoot the deadline by at most one step budget.
    EXPECT_GE(f.clock.elapsed(), millis(c.await_ms));
    EXPECT_LE(f.clock.elapsed(), millis(c.await_ms) + kStepBudget);
  }
}

// An await of zero turns the deadline off. The loop keeps stepping until the room itself fails at
// 120 s, and that failure becomes the run's error.
TEST(DocumentMode, AwaitZeroWaitsForTheDocumentUntilTheRoomEnds) {
  FakeSession f(settings(0));
  test::KeywordDocumentMode document(f.session);
  f.fail_after(120s, Error("the broker closed the connection"));
  auto result = run_document_mode(document.mode);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "the broker closed the connection");
  EXPECT_GE(f.clock.elapsed(), 120s);
  // Requests 750 to 850 ms apart over 120 s give between about 141 and 160 of them, so 140 is a
  // floor that still proves the asking went on.
  EXPECT_GE(f.room->document_requests().size(), 140u) << "still asking while it waits";
}

}  // namespace
}  // namespace quern::agent
