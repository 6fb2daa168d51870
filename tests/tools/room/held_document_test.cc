// The document a scripted participant holds: what it merges, what it keeps aside until the
// missing changes come, when it asks the room and when it answers.
#include "tools/room/participants/held_document.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/crdt/document.h"

namespace quern::room {
namespace {

using namespace std::chrono_literals;
using Outcome = HeldDocument::Outcome;
using Clock = HeldDocument::Clock;

// A change on `doc` under its own commit.
crdt::Bytes edit(crdt::Document& doc, std::string_view key, std::int64_t value) {
  // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a failed
  // put is reported and the test goes on. Each call commits on its own, so each returned byte
  // string is a separate change set that the tests can deliver, drop or repeat on its own.
  EXPECT_TRUE(doc.put(crdt::ObjId::root(), key, value).has_value());
  doc.commit();
  return doc.save_incremental();
}

// Every test document starts from one committed "genesis" edit, so a fork and its source share a
// common first change.
crdt::Document started(std::string_view actor) {
  crdt::Document doc{crdt::ActorId(actor)};
  edit(doc, "genesis", 1);
  return doc;
}

// The copy takes the source's whole history but its own actor, so later edits on the two sides are
// different changes.
crdt::Document fork_as(crdt::Document& doc, std::string_view actor) {
  crdt::Document copy = doc.fork();
  copy.set_actor(crdt::ActorId(actor));
  // Moving the incremental mark here keeps the history the copy already shares with `doc` from
  // counting as its own new work; the first test relies on this when it finds take_own_changes
  // empty.
  copy.advance_incremental_mark();
  return copy;
}

TEST(HeldDocument, MergesWhatBelongsToItAndIgnoresOtherDocuments) {
  crdt::Document source = started("ann");
  HeldDocument held(fork_as(source, "bob"));
  const crdt::Bytes change = edit(source, "title", 2);
  crdt::Document stranger = started("zoe");
  // A short byte string that loads neither as a whole state nor as a change set.
  const crdt::Bytes garbage{0x85, 0x6f, 0x4a, 0x83, 0x01};

  struct Case {
    const char* why;
    bool whole;
    crdt::Bytes bytes;
    Outcome expected;
  };
  // The cases run in order against the same held document, and the order matters. The second case
  // is Unchanged only because the first already merged those bytes. The third is Unchanged only
  // because the held document now has everything the source has.
  const Case cases[] = {
      {"a change set that continues it", false, change, Outcome::Moved},
      {"the same change set again", false, change, Outcome::Unchanged},
      {"a whole state it already holds", true, source.save(), Outcome::Unchanged},
      {"another document's state", true, stranger.save(), Outcome::NotThisDocument},
      {"another document's history as a change set", false, stranger.save(), Outcome::NotThisDocument},
      {"bytes that do not load, as a state", true, garbage, Outcome::NotThisDocument},
      {"bytes that do not load, as changes", false, garbage, Outcome::NotThisDocument},
  };
  for (const Case& c : cases) {
    // `whole` picks receive_state or receive_changes; changes are always attributed to "ann".
    const Outcome got = c.whole ? held.receive_state(c.bytes) : held.receive_changes(c.bytes, "ann");
    EXPECT_EQ(got, c.expected) << c.why;
  }
  // Only the first case moved the document, so its heads now match the source's exactly.
  EXPECT_EQ(held.document().heads(), source.heads());
  EXPECT_TRUE(held.take_own_changes().empty()) << "what arrived is not sent again";
  ASSERT_TRUE(held.document().put(crdt::ObjId::root(), "mine", std::int64_t{3}).has_value());
  held.document().commit();
  EXPECT_FALSE(held.take_own_changes().empty()) << "its own edit goes out";
  // A change merged after a local edit still gives Moved, and it is not queued as outgoing beside
  // that edit.
  EXPECT_EQ(held.receive_changes(edit(source, "later", 4), "ann"), Outcome::Moved) << "beside its own edit";
  EXPECT_TRUE(held.take_own_changes().empty());
}

TEST(HeldDocument, SaysSoWhenItsOwnDocumentWillNotMerge) {
  // Two runs of one participant under one actor, from one save, each making a different edit:
  // the engine takes neither into the other's replica.
  crdt::Document source = started("writer");
  HeldDocument held(fork_as(source, "writer"));
  // Both edits are made under actor "writer" from the same save, so each side holds a different
  // change at the same place in that actor's sequence.
  edit(held.document(), "lost run", 1);
  const crdt::Bytes change = edit(source, "this run", 2);
  EXPECT_EQ(held.receive_changes(change, "writer"), Outcome::Refused);
  EXPECT_NE(held.refusal().find("out of sequence"), std::string::npos) << held.refusal();
  // A whole state carrying the conflicting change is refused the same way as the change set.
  EXPECT_EQ(held.receive_state(source.save()), Outcome::Refused);
}

TEST(HeldDocument, KeepsChangesThatWaitForMissingOnesAndAppliesThemWhenTheDocumentComes) {
  crdt::Document source = started("ann");
  HeldDocument held(fork_as(source, "bob"));
  const crdt::Bytes first = edit(source, "a", 1);  // missed while away
  const crdt::Bytes second = edit(source, "b", 2);
  const crdt::Bytes third = edit(source, "c", 3);

  // Every time passed to ask_due and expire comes from t0, so the tests control the clock rather
  // than waiting in real time.
  const auto t0 = Clock::now();
  EXPECT_FALSE(held.ask_due(t0)) << "nothing waits";
  EXPECT_EQ(held.receive_changes(third, "ann"), Outcome::Waiting);
  // Delivering `third` twice leaves one entry; the count below checks it.
  EXPECT_EQ(held.receive_changes(third, "ann"), Outcome::Waiting);
  EXPECT_EQ(held.waiting(), 1u) << "a duplicate waits once";
  EXPECT_TRUE(held.ask_due(t0)) << "asks at once";
  // Asking at t0 and again at t0+750ms, but not at t0+100ms, puts the re-ask interval above 100 ms
  // and no more than 750 ms.
  EXPECT_FALSE(held.ask_due(t0 + 100ms));
  EXPECT_EQ(held.receive_changes(second, "ann"), Outcome::Waiting);
  EXPECT_TRUE(held.ask_due(t0 + 750ms)) << "asks again while something waits";

  // The missing change arrives as a change set: everything that waited on it follows.
  EXPECT_EQ(held.receive_changes(first, "ann"), Outcome::Moved);
  EXPECT_EQ(held.waiting(), 0u);
  EXPECT_EQ(held.document().heads(), source.heads());
  EXPECT_TRUE(held.take_own_changes().empty()) << "what arrived is not sent again";
  EXPECT_FALSE(held.ask_due(t0 + 2s)) << "nothing waits any more";
  // With nothing waiting, expire has nothing to give up, even 10 s after the first ask.
  EXPECT_TRUE(held.expire(t0 + 10s).empty());

  // The same with the whole document as the answer.
  edit(source, "d", 4);  // missed
  // "d" is never delivered, so "e" waits on it until the whole state below covers both.
  EXPECT_EQ(held.receive_changes(edit(source, "e", 5), "ann"), Outcome::Waiting);
  EXPECT_EQ(held.receive_state(source.save()), Outcome::Moved);
  EXPECT_EQ(held.waiting(), 0u);
  EXPECT_EQ(held.document().heads(), source.heads());
}

TEST(HeldDocument, AsksABoundedNumberOfTimesThenGivesUpWhatStillWaits) {
  crdt::Document source = started("ann");
  HeldDocument held(fork_as(source, "bob"));
  edit(source, "a", 1);
  const crdt::Bytes orphan = edit(source, "b", 2);
  ASSERT_EQ(held.receive_changes(orphan, "ann"), Outcome::Waiting);

  const auto t0 = Clock::now();
  std::size_t asks = 0;
  // The loop runs 20 s in 50 ms steps, 400 ticks. expire may return entries only once all kMaxAsks
  // asks have been spent.
  for (auto t = t0; t < t0 + 20s; t += 50ms) {
    if (held.ask_due(t)) ++asks;
    EXPECT_TRUE(held.expire(t).empty() || asks == HeldDocument::kMaxAsks);
  }
  EXPECT_EQ(asks, HeldDocument::kMaxAsks);
  EXPECT_EQ(held.waiting(), 0u) << "given up once the asks were spent";

  // Sending the orphan again after it was given up starts a new waiting episode with a fresh ask
  // budget.
  ASSERT_EQ(held.receive_changes(orphan, "ann"), Outcome::Waiting);
  const auto given_up = [&] {
    // The loop has no upper bound of its own; it ends only when expire gives the orphan up.
    for (auto t = t0 + 30s;; t += 50ms) {
      (void)held.ask_due(t);
      if (auto g = held.expire(t); !g.empty()) return g;
    }
  }();
  ASSERT_EQ(given_up.size(), 1u) << "a new episode asks again before it gives up";
  EXPECT_EQ(given_up[0].reason, "its missing changes never came");
  EXPECT_EQ(given_up[0].from, "ann");
  // A given-up entry reports its sender and the size of its bytes, not the bytes themselves.
  EXPECT_EQ(given_up[0].bytes, orphan.size());
}

TEST(HeldDocument, KeepsABoundedNumberOfChangeSetsAside) {
  crdt::Document source = started("ann");
  HeldDocument held(fork_as(source, "bob"));
  // This change is never delivered, so every later change set waits on it.
  edit(source, "missing", 0);
  for (std::size_t i = 0; i < HeldDocument::kMaxWaiting + 2; ++i) {
    ASSERT_EQ(held.receive_changes(edit(source, "k" + std::to_string(i), 1), "ann"), Outcome::Waiting);
  }
  // Two more sets than kMaxWaiting arrived, but the waiting set holds at most kMaxWaiting.
  EXPECT_EQ(held.waiting(), HeldDocument::kMaxWaiting);
  const auto given_up = held.expire(Clock::now());
  // The two sets dropped for overflow are reported by the next expire call, whatever the time.
  ASSERT_EQ(given_up.size(), 2u);
  EXPECT_EQ(given_up[0].reason, "too many change sets waiting");
  // The whole state carries every change, including the two that were given up.
  EXPECT_EQ(held.receive_state(source.save()), Outcome::Moved);
  EXPECT_EQ(held.document().heads(), source.heads()) << "the whole state brings what was given up";
}

TEST(HeldDocument, AnswersRequestsThatComeTogetherWithOneSave) {
  HeldDocument held(started("ann"));
  const auto t0 = Clock::now();
  EXPECT_EQ(held.answer_due(t0), std::nullopt) << "nobody asked";
  held.requested("Claude");
  // A first request with no earlier answer is answered immediately.
  EXPECT_EQ(held.answer_due(t0), (std::vector<std::string>{"Claude"})) << "the first request at once";
  for (const char* name : {"bob", "Claude", "bob", "zoe"}) held.requested(name);
  // Requests that arrive within kAnswerInterval of the last answer are gathered, not answered yet.
  EXPECT_EQ(held.answer_due(t0 + 100ms), std::nullopt) << "within the interval of the last answer";
  // At exactly kAnswerInterval after the last answer, all gathered names come back in one answer,
  // with the duplicates "bob" and "Claude" listed once.
  EXPECT_EQ(held.answer_due(t0 + HeldDocument::kAnswerInterval), (std::vector<std::string>{"bob", "Claude", "zoe"}))
      << "one answer for all who asked meanwhile, each once";
  // Nothing was requested since the last answer, so there is nothing due.
  EXPECT_EQ(held.answer_due(t0 + 10s), std::nullopt);
}

}  // namespace
}  // namespace quern::room
