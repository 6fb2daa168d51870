// The document-mode step after a change to the watched document: which paragraph is taken,
// when it has settled (on a clock that only moves when slept on), what planning is given, the
// decision line, the run record and --once. The room is scripted; the documents are real.
#include "apps/agent/src/document_mode/session_loop.h"

#include <gtest/gtest.h>

#include "apps/agent/src/room/room_traffic.h"
#include "runtime/util/log.h"
#include "tests/apps/agent/doubles.h"
#include "tests/apps/agent/fake_room.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using namespace std::chrono_literals;
using test::FakeSession;
using test::Writer;

// The settle time and the agent's name vary per test; await_document is 60 s and live is off.
SessionSettings settings(std::uint64_t settle_ms = 0, std::string name = "Claude") {
  SessionSettings s = test::room_settings();
  s.name = std::move(name);
  s.settle = duration_from_millis(settle_ms);
  s.await_document = duration_from_millis(60000);
  s.live = false;
  return s;
}

// What planning was given, as plain values, and when.
struct Planned {
  // The fake clock's elapsed time at the moment decide was called.
  Duration at{};
  Instruction instruction;
  std::vector<std::string> paragraphs;  // "kind:text"
  std::vector<std::string> replicas;    // short names, watched first
  // The size of the broker catalogue planning was given.
  std::size_t broker_records = 0;
};

struct Carried {
  Duration at{};
  std::string block, request;
  // A copy of the mode's run as it stood when carrying out began.
  std::optional<RunRecord> run;
  std::size_t steps = 0;
};

struct Journal {
  std::vector<Planned> planned;
  std::vector<Carried> carried;
};

// Records what planning receives and returns a fixed two-step decision with 3 offers, which the
// decision log line is checked against.
class RecordingPlanner final : public Planner {
 public:
  RecordingPlanner(Journal& j, const test::RecordingClock& clock) : journal_(j), clock_(clock) {}
  Result<Decision> decide(const PlanningInput& in) override {
    Planned p{clock_.elapsed(), in.instruction, {}, {}, in.broker_catalogue.size()};
    for (const auto& b : in.paragraphs) p.paragraphs.push_back(b.kind + ":" + b.text);
    for (const auto& r : in.replicas) {
      // A replica's surface short name, marked when it is the watched document, so the order
      // planning sees can be compared.
      p.replicas.push_back(std::string(r.replica->surface->short_name()) + (r.watched ? " (watched)" : ""));
    }
    journal_.planned.push_back(std::move(p));
    return Decision{"decided by the test", DecidedBy::Keywords, {DeferredStep{"what"}, RecipeStep{}}, 3};
  }

 private:
  Journal& journal_;
  const test::RecordingClock& clock_;
};

class RecordingExecutor final : public Executor {
 public:
  RecordingExecutor(Journal& j, const test::RecordingClock& clock) : journal_(j), clock_(clock) {}
  Result<CarryOutReport> carry_out(DocumentMode& m, const Instruction& i, const Decision& d) override {
    // The run is copied into the journal and then reset, so the mode's run is closed when carrying
    // out returns, as the loop expects.
    journal_.carried.push_back(Carried{clock_.elapsed(), i.block, i.request, m.run, d.steps.size()});
    m.run.reset();
    return CarryOutReport{};
  }

 private:
  Journal& journal_;
  const test::RecordingClock& clock_;
};

struct Loop {
  explicit Loop(SessionSettings s) : f(std::move(s)) {}
  void at(Duration t, collab::DocumentBytes m) { f.arrive_after(t, std::move(m)); }
  // Steps until the clock reaches `until`; the outcomes that carried an instruction out.
  std::size_t run_until(Duration until) {
    std::size_t carried = 0;
    // The fake clock moves only when the session sleeps, so the loop ends once stepping has slept
    // past until; a failed step stops it early.
    while (f.clock.elapsed() < until) {
      auto outcome = step(mode, kStepBudget);
      EXPECT_TRUE(outcome.has_value()) << outcome.error().to_string();
      if (!outcome) break;
      if (*outcome == StepOutcome::CarriedOut) ++carried;
    }
    return carried;
  }
  std::vector<std::string> taken_requests() const {
    std::vector<std::string> out;
    for (const auto& c : journal.carried) out.push_back(c.request);
    return out;
  }

  FakeSession f;
  Journal journal;
  RecordingPlanner planner{journal, f.clock};
  RecordingExecutor executor{journal, f.clock};
  // The session, planner and executor are given; the other members start empty.
  DocumentMode mode{f.session, {}, planner, executor, {}, {}, {}, {}, {}};
};

// With a settle of 0, a paragraph is taken on the first change that shows it, within 10 ms of that
// change at 300 ms.
TEST(Settling, WithSettleZeroTheFirstChangeShowingTheParagraphIsActedOn) {
  Loop loop(settings(0));
  Writer ann;
  ann.append("Intro");
  loop.at(0ms, ann.state_message());
  const std::string id = ann.append("Claude: Add A Caption");
  loop.at(300ms, ann.changes_message());
  EXPECT_EQ(loop.run_until(1s), 1u);
  ASSERT_EQ(loop.journal.carried.size(), 1u);
  const Carried& c = loop.journal.carried[0];
  EXPECT_EQ(c.block, id);
  EXPECT_EQ(c.request, "Add A Caption");
  EXPECT_GE(c.at, 300ms);
  EXPECT_LE(c.at, 310ms);
  // A taken paragraph moves to handled and leaves pending empty.
  EXPECT_TRUE(loop.mode.handled.contains(id));
  EXPECT_TRUE(loop.mode.pending.empty());
}

// The settle wait is measured between checks: for {1000, 2900, 5000} ms, 1000 is within 2 s of 0,
// 2900 is 1.9 s after 1000, and only 5000, 2.1 s after 2900, takes the instruction.
TEST(Settling, With2000msAParagraphIsTakenOnlyOnAChangeAtLeast2sAfterTheCheckThatSawItSo) {
  struct Case {
    std::string_view name;
    std::vector<Duration> later_changes;  // unrelated edits elsewhere in the document
    std::optional<Duration> taken_at;     // the change that takes it
  };
  for (const auto& c : {
           Case{"left alone, nothing else arrives: never taken", {}, std::nullopt},
           Case{"a change 2.1 s later takes it", {2100ms}, 2100ms},
           Case{"a change within 2 s restarts the wait", {1000ms, 2900ms, 5000ms}, 5000ms},
           Case{"exactly 2 s later is enough", {2000ms}, 2000ms},
       }) {
    Loop loop(settings(2000));
    Writer ann;
    ann.append("Claude: make a table");
    loop.at(0ms, ann.state_message());
    // Each later change appends a paragraph without the name, so it is unrelated to the
    // instruction.
    for (Duration t : c.later_changes) {
      ann.append("more at " + std::to_string(t.count()));
      loop.at(t, ann.changes_message());
    }
    loop.run_until(8s);
    if (!c.taken_at) {
      EXPECT_TRUE(loop.journal.carried.empty()) << c.name;
      // Without a later change the paragraph stays pending, however long the clock runs.
      EXPECT_EQ(loop.mode.pending.size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(loop.journal.carried.size(), 1u) << c.name;
    EXPECT_GE(loop.journal.carried[0].at, *c.taken_at) << c.name;
    EXPECT_LE(loop.journal.carried[0].at, *c.taken_at + 10ms) << c.name;
  }
}

TEST(Settling, EditingTheParagraphRestartsTheWaitAndTheSettledTextIsAsked) {
  Loop loop(settings(2000));
  Writer ann;
  const std::string id = ann.append("Claude: make a");
  loop.at(0ms, ann.state_message());
  ann.edit(id, "Claude: make a table");
  loop.at(1500ms, ann.changes_message());
  ann.append("elsewhere");
  loop.at(3000ms, ann.changes_message());  // 1.5 s after the text changed: the wait starts again
  ann.append("elsewhere again");
  loop.at(4000ms, ann.changes_message());  // 2.5 s after the edit, but 1 s after the last check
  ann.append("and again");
  // 6 s is 2 s after the check at 4 s, so this change takes the paragraph, with the text as edited
  // at 1.5 s.
  loop.at(6000ms, ann.changes_message());
  loop.run_until(7s);
  ASSERT_EQ(loop.journal.carried.size(), 1u);
  EXPECT_GE(loop.journal.carried[0].at, 6000ms);
  EXPECT_EQ(loop.journal.carried[0].request, "make a table");
}

// Only paragraphs are instructions, only the first addressed one is taken, and a handled paragraph
// is not taken again when edited.
TEST(Detection, TakesEachAddressedParagraphOnceAndOnlyTheFirst) {
  Loop loop(settings(0));
  Writer ann;
  ann.append("Claude: a heading is never an instruction", "heading");
  ann.append("Claude: nor is a list item", "list_item");
  loop.at(0ms, ann.state_message());
  const std::string first = ann.append("Claude: one");
  loop.at(100ms, ann.changes_message());
  const std::string second = ann.append("Claude: two");
  loop.at(200ms, ann.changes_message());
  ann.edit(first, "Claude: one, edited into a new instruction");
  loop.at(300ms, ann.changes_message());
  loop.run_until(400ms);
  EXPECT_EQ(loop.taken_requests(), std::vector<std::string>{"one"})
      << "not the heading or list item; not the second below the handled first; not the handled one edited";

  ann.edit(first, "Claude done this");  // no longer addressed
  loop.at(500ms, ann.changes_message());
  loop.run_until(600ms);
  // Once the first no longer starts with the name, the second becomes the first addressed
  // paragraph and is taken.
  EXPECT_EQ(loop.taken_requests(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(loop.journal.carried.back().block, second);

  // A reply over a failed instruction starts with the name, so it stays first: an instruction
  // typed above it is taken.
  ann.edit(second, "Claude: I can't \"two\", so I haven't done any of it.");
  loop.at(700ms, ann.changes_message());
  // A position of nullopt puts the new paragraph at the start, above the reply, so it is the first
  // addressed paragraph.
  ann.insert_after(std::nullopt, "Claude: above the reply");
  loop.at(800ms, ann.changes_message());
  loop.run_until(900ms);
  EXPECT_EQ(loop.taken_requests(), (std::vector<std::string>{"one", "two", "above the reply"}));
}

// The name matches regardless of case, "Claude:" is ignored under another name, and the request
// keeps its own case.
TEST(Detection, AnswersToTheConfiguredName) {
  Loop loop(settings(0, "Ada"));
  Writer ann;
  ann.append("Claude: do it");
  ann.append("ADA: Do It Now");
  loop.at(0ms, ann.state_message());
  loop.run_until(200ms);
  EXPECT_EQ(loop.taken_requests(), std::vector<std::string>{"Do It Now"});
}

// The photos and chat documents arrive whole before the watched document, and one broker record is
// set before stepping.
TEST(Decision, PlanningIsGivenTheDocumentAndEveryReplicaAndTheDecisionIsLoggedAndRecorded) {
  Loop loop(settings(0));
  log::Capture capture("info");
  crdt::Document photos = test::photos_document();
  crdt::Document chat = test::chat_document();
  loop.at(0ms, Writer::whole(photos.save()));
  loop.at(0ms, Writer::whole(chat.save()));
  Writer ann;
  ann.append("Notes", "heading");
  const std::string id = ann.append("Claude: Turn It");
  loop.at(10ms, ann.state_message());
  loop.f.session.broker.records = {collab::ParticipantRecord{"files", 3, true, {}}};
  loop.run_until(100ms);

  ASSERT_EQ(loop.journal.planned.size(), 1u);
  const Planned& p = loop.journal.planned[0];
  // The heading is paragraph 0, so the instruction's index is 1.
  EXPECT_EQ(p.instruction, (Instruction{1, id, "Turn It"}));
  EXPECT_EQ(p.paragraphs, (std::vector<std::string>{"heading:Notes", "paragraph:Claude: Turn It"}));
  // The watched replica comes first, then the others, here chat before photos.
  EXPECT_EQ(p.replicas, (std::vector<std::string>{"word-processor (watched)", "chat", "photos"}));
  EXPECT_EQ(p.broker_records, 1u);

  // The line carries the decision's summary, block, request, step count, offers, who decided and
  // the live flag.
  EXPECT_TRUE(capture.contains("INFO quern_agent::session: decided by the test block=\"" + id +
                               "\" asked=\"Turn It\" steps=2 offers=3 decided_by=\"keywords\" live=false"))
      << capture.text();
  ASSERT_TRUE(loop.mode.decision);
  EXPECT_EQ(loop.mode.decision->summary, "decided by the test");

  ASSERT_EQ(loop.journal.carried.size(), 1u);
  const auto& run = loop.journal.carried[0].run;
  ASSERT_TRUE(run) << "the run record is open while carrying out";
  EXPECT_EQ(run->run_id, "agent-run:" + id);
  EXPECT_EQ(run->request, "Turn It");
  EXPECT_EQ(run->decision, "decided by the test");
  EXPECT_EQ(run->assigned_by_version, ann.doc().heads().front().to_hex_string()) << "the newest edit, the person's";
}

// Every change is made under the agent's own actor, so no person's edit assigned the run.
TEST(Decision, EditsMadeOnlyUnderTheAgentsOwnActorAssignNothing) {
  Loop loop(settings(0));
  Writer self("Claude");
  self.append("Claude: tidy up");
  loop.at(0ms, self.state_message());
  loop.run_until(100ms);
  ASSERT_EQ(loop.journal.carried.size(), 1u);
  EXPECT_EQ(loop.journal.carried[0].run->assigned_by_version, std::nullopt);
}

// With the default planner and executor, the verdict logged depends on live: "no api key" when
// live, "switched off" otherwise, with no steps and no offers.
TEST(Decision, WithoutAPlannerOrExecutorTheInstructionIsTakenAndLogged) {
  for (const bool live : {false, true}) {
    SessionSettings s = settings(0);
    s.live = live;
    FakeSession f(std::move(s));
    test::DefaultPlanner planner;
    test::DefaultExecutor executor;
    DocumentMode mode{f.session, {}, planner, executor, {}, {}, {}, {}, {}};
    log::Capture capture("info");
    Writer ann;
    const std::string id = ann.append("Claude: make it so");
    f.arrive_after(0ms, ann.state_message());
    auto outcome = step(mode, kStepBudget);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(*outcome, StepOutcome::CarriedOut);
    const std::string verdict = live ? "no api key" : "switched off";
    EXPECT_TRUE(capture.contains("INFO quern_agent::session: " + verdict + " block=\"" + id +
                                 "\" asked=\"make it so\" steps=0 offers=0 decided_by=\"keywords\""))
        << capture.text();
    EXPECT_TRUE(capture.contains("took the instruction; nothing carries its steps out yet block=\"" + id + "\""));
    EXPECT_FALSE(mode.run) << "the run is closed when carrying out ends";
    EXPECT_TRUE(f.room->sent.empty()) << "nothing is edited or sent";
  }
}

// With once set, the run returns after the first instruction, well within 100 ms; otherwise it
// continues until the room is lost at 2 s.
TEST(DocumentMode, OnceEndsTheRunAfterTheFirstInstructionAndOtherwiseItGoesOn) {
  for (const bool once : {true, false}) {
    SessionSettings s = settings(0);
    s.once = once;
    Loop loop(std::move(s));
    Writer ann;
    ann.append("Claude: first");
    loop.at(0ms, ann.state_message());
    ann.append("Claude: second, never taken");
    loop.at(300ms, ann.changes_message());
    // This loss is what ends the run when once is off, so its error becomes the result.
    loop.f.fail_after(2s, Error("the broker closed the connection"));
    auto result = run_document_mode(loop.mode);
    EXPECT_EQ(loop.journal.carried.size(), 1u);
    if (once) {
      EXPECT_TRUE(result.has_value());
      EXPECT_LT(loop.f.clock.elapsed(), 100ms);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), "the broker closed the connection");
    }
  }
}

// Deleting the root "folio" key on another replica means the document no longer opens under the
// schema, so steps do nothing until it opens again.
TEST(DocumentMode, AWatchedDocumentThatLosesItsSchemaIsNotActedOnUntilItOpensAgain) {
  Loop loop(settings(0));
  Writer ann;
  ann.append("text");
  Writer bob = ann.replica("bob");
  loop.at(0ms, ann.state_message());
  ASSERT_TRUE(bob.doc().delete_key(crdt::ObjId::root(), "folio").has_value());
  bob.doc().commit();
  loop.at(100ms, bob.changes_message());
  ann.append("Claude: not while the schema is gone");
  loop.at(200ms, ann.changes_message());
  log::Capture capture("info");
  for (int i = 0; i < 3; ++i) {
    auto outcome = step(loop.mode, kStepBudget);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(*outcome, StepOutcome::NothingHappened);
  }
  EXPECT_TRUE(loop.journal.planned.empty());
  EXPECT_TRUE(capture.contains(
      "WARN quern_agent::apply: the document no longer opens under the folio schema; nothing in it is acted on until "
      "it does: "))
      << capture.text();
  // No second WARN follows the first, so the warning is not repeated on each step.
  EXPECT_EQ(capture.text().find("WARN", capture.text().find("WARN") + 1), std::string::npos)
      << "warned once while it stays so: " << capture.text();

  // Another change puts the schema back: the instruction is taken.
  auto marker = bob.doc().put_object(crdt::ObjId::root(), "folio", crdt::ObjType::Map);
  ASSERT_TRUE(marker.has_value());
  ASSERT_TRUE(bob.doc().put(*marker, "schema", std::string("folio")).has_value());
  ASSERT_TRUE(bob.doc().put(*marker, "version", std::int64_t{1}).has_value());
  bob.doc().commit();
  loop.at(loop.f.clock.elapsed() + 100ms, bob.changes_message());
  loop.run_until(loop.f.clock.elapsed() + 300ms);
  EXPECT_EQ(loop.taken_requests(), std::vector<std::string>{"not while the schema is gone"});
  EXPECT_TRUE(capture.contains("INFO quern_agent::apply: the document opens under the folio schema again"))
      << capture.text();
}

}  // namespace
}  // namespace quern::agent
