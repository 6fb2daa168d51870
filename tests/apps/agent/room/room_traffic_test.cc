// Room document traffic applied to the agent's replicas, with real folio documents and the real
// engine: the first state, merges of the same document, unrelated documents (which the engine
// would merge without complaint), other apps' documents, change sets tried in order, missing
// dependencies, duplicates, the incremental-save mark, and answering document requests.
#include "apps/agent/src/room/room_traffic.h"

#include <gtest/gtest.h>

#include "apps/agent/src/surfaces/chat_surface.h"
#include "apps/agent/src/surfaces/photos_surface.h"
#include "apps/agent/src/surfaces/surface_table.h"
#include "apps/agent/src/surfaces/word_processor_surface.h"
#include "runtime/util/log.h"
#include "tests/apps/agent/fake_room.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using test::FakeSession;
using test::from_peer;
using test::Writer;

// The name becomes the replicas' actor ids: the watched replica uses the name itself, and any
// other replica uses the name followed by '#' and its app key, as the tests below check.
SessionSettings settings(std::string name = "Claude") {
  SessionSettings s = test::room_settings();
  s.name = std::move(name);
  return s;
}

// Two routes in the same room: the photos route carries a file record, and the chat route carries
// none.
const collab::Route kPhotosRoute{"ix.quern.photos", "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192", "file:/pics/a.jpg"};
const collab::Route kChatRoute{"ix.quern.chat", "9b2f6c1e-4a7d-4f3e-8c1a-2d5e6f708192", std::nullopt};

// Wraps the message as one sent by a peer on the given route, or on a default-constructed route
// when none is given. It passes the result through unchanged, and the tests read that result as
// whether some replica took the bytes.
bool apply(FakeSession& f, collab::Message m, collab::Route route = {}) {
  return apply_document_event(f.session, from_peer(std::move(m), std::move(route)));
}

// The actor id's bytes are read as text, so they can be compared with the configured name.
std::string actor_text(const crdt::ActorId& a) { return std::string(a.bytes().begin(), a.bytes().end()); }

// The state follows a fixed order. Bytes no surface claims are ignored. A chat document is kept
// beside the others, keyed by its app, and never becomes the watched replica. Only then does the
// first folio state become the watched one. The find lookup covers both the watched and the other
// replicas and gives null for an app held nowhere.
TEST(ApplyState, TheFirstFolioStateBecomesTheWatchedReplicaAndOthersWaitBesideIt) {
  FakeSession f(settings());
  log::Capture capture("debug");

  // Three arbitrary bytes load as no document that any surface claims.
  EXPECT_FALSE(apply(f, Writer::whole(crdt::Bytes{1, 2, 3})));
  EXPECT_TRUE(capture.contains("DEBUG quern_agent::apply: ignored a peer's state: no app here claims it bytes=3"));

  crdt::Document chat = test::chat_document();
  EXPECT_TRUE(apply(f, Writer::whole(chat.save()), kChatRoute)) << "a chat state is another app's";
  EXPECT_FALSE(f.session.replicas.own) << "a state that is not a folio document does not become the watched one";
  ASSERT_TRUE(f.session.replicas.others.contains("chat"));
  EXPECT_TRUE(
      capture.contains("INFO quern_agent::session: a second application's document joined the room "
                       "app=\"chat\""));

  Writer ann;
  ann.append("Hello");
  const crdt::Bytes state = ann.save();
  EXPECT_TRUE(apply(f, Writer::whole(state)));
  ASSERT_TRUE(f.session.replicas.own);
  EXPECT_TRUE(
      capture.contains("INFO quern_agent::session: received the document bytes=" + std::to_string(state.size())));
  EXPECT_EQ(test::body_texts(f.session.replicas.own->document), std::vector<std::string>{"Hello"});

  const Replica& own = *f.session.replicas.own;
  const Replica& other = f.session.replicas.others.at("chat");
  EXPECT_EQ(actor_text(own.actor), "Claude");
  EXPECT_EQ(own.document.actor(), own.actor);
  EXPECT_EQ(own.surface, &word_processor_surface());
  EXPECT_EQ(own.route, (collab::Route{"ix.quern.word-processor", kChatRoute.room, std::nullopt}));
  EXPECT_EQ(actor_text(other.actor), "Claude#chat");
  EXPECT_EQ(other.document.actor(), other.actor);
  EXPECT_EQ(other.surface, &chat_surface());
  EXPECT_EQ(other.route, kChatRoute);

  EXPECT_EQ(f.session.replicas.find("word-processor"), &*f.session.replicas.own);
  EXPECT_EQ(f.session.replicas.find("chat"), &f.session.replicas.others.at("chat"));
  EXPECT_EQ(f.session.replicas.find("photos"), nullptr);

  // Both replicas must have their incremental mark past everything they received, so nothing is
  // echoed back to the room.
  for (Replica* r : {&*f.session.replicas.own, &f.session.replicas.others.at("chat")}) {
    EXPECT_TRUE(r->document.save_incremental().empty()) << "nothing received is sent again";
  }
}

// The second writer is a copy of the first, so its later state shares history with the watched
// replica and merges into it. No second replica is created.
TEST(ApplyState, AStateOfTheSameDocumentMergesAndLeavesTheIncrementalMarkAfterIt) {
  FakeSession f(settings());
  Writer ann;
  ann.append("one");
  Writer bob = ann.replica("bob");
  ASSERT_TRUE(apply(f, ann.state_message()));
  bob.append("two");
  EXPECT_TRUE(apply(f, bob.state_message()));
  EXPECT_EQ(test::body_texts(f.session.replicas.own->document), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(f.session.replicas.own->document.save_incremental().empty());
  EXPECT_TRUE(f.session.replicas.others.empty());
}

// Each case sets whether either document holds a line addressed to the agent.
struct Unrelated {
  std::string_view name;
  bool held_addressed;
  bool incoming_addressed;
  bool replaced;  // else: the incoming document becomes the word processor's other replica
};

// Both documents have separate histories. A line counts as addressed when it starts with the
// agent's name and a colon, in any letter case, as the upper-case incoming text shows. Only when
// the incoming document is addressed and the held one is not does the incoming one replace the
// watched replica. In every other case it waits as the word processor's other replica.
TEST(ApplyState, OfTwoUnrelatedFolioDocumentsTheOneAddressedToTheAgentIsWatched) {
  for (const Unrelated c : {Unrelated{"both addressed: the held one stays", true, true, false},
                            Unrelated{"only the held one addressed", true, false, false},
                            Unrelated{"only the incoming one addressed", false, true, true},
                            Unrelated{"neither addressed", false, false, false}}) {
    FakeSession f(settings());
    log::Capture capture("debug");
    Writer held("ann");
    held.append(c.held_addressed ? "Claude: keep this one" : "held text");
    Writer incoming("zoe");
    incoming.append(c.incoming_addressed ? "CLAUDE: take this one" : "incoming text");
    ASSERT_TRUE(apply(f, held.state_message()));
    // This drains the held writer's pending changes, so the changes message built later carries
    // only the paragraph appended after it.
    held.changes();

    const crdt::Bytes state = incoming.save();
    EXPECT_TRUE(apply(f, Writer::whole(state))) << c.name;
    const auto own_texts = test::body_texts(f.session.replicas.own->document);
    ASSERT_EQ(own_texts.size(), 1u) << c.name << ": the two documents were merged into one";
    if (c.replaced) {
      EXPECT_EQ(own_texts[0], "CLAUDE: take this one");
      EXPECT_TRUE(
          capture.contains("INFO quern_agent::session: took a different document: this is the one addressed "
                           "to Claude bytes=" +
                           std::to_string(state.size())));
      EXPECT_EQ(actor_text(f.session.replicas.own->document.actor()), "Claude");
      EXPECT_TRUE(f.session.replicas.own->document.save_incremental().empty());
      EXPECT_TRUE(f.session.replicas.others.empty());
      held.append("more of the old one");
      // That change builds on a history the new watched replica never had, and no other replica
      // holds it.
      EXPECT_FALSE(apply(f, held.changes_message())) << "the replaced document's changes no longer apply";
    } else {
      EXPECT_EQ(own_texts[0], c.held_addressed ? "Claude: keep this one" : "held text") << c.name;
      ASSERT_TRUE(f.session.replicas.others.contains("word-processor")) << c.name;
      const Replica& other = f.session.replicas.others.at("word-processor");
      EXPECT_EQ(
          test::body_texts(other.document),
          std::vector<std::string>{std::string(c.incoming_addressed ? "CLAUDE: take this one" : "incoming text")});
      EXPECT_EQ(actor_text(other.actor), "Claude#word-processor");
    }
  }
}

// When the watched replica and the other-replica slot of an app are both taken, a third unrelated
// document of that app is refused with a debug log. The slot keeps its document, which still takes
// later states of its own history.
TEST(ApplyState, AThirdUnrelatedDocumentOfAnAppAlreadyHeldIsIgnored) {
  FakeSession f(settings());
  log::Capture capture("debug");
  Writer watched("ann"), second("bob"), third("cy");
  watched.append("watched");
  second.append("second");
  third.append("third");
  ASSERT_TRUE(apply(f, watched.state_message()));
  ASSERT_TRUE(apply(f, second.state_message()));
  EXPECT_FALSE(apply(f, third.state_message()));
  EXPECT_TRUE(
      capture.contains("DEBUG quern_agent::apply: kept the replica held for this app: the state is a "
                       "different document of it app=\"word-processor\""));
  EXPECT_EQ(test::body_texts(f.session.replicas.others.at("word-processor").document),
            std::vector<std::string>{"second"});

  second.append("more");
  EXPECT_TRUE(apply(f, second.state_message())) << "a later state of the held one still merges";
  EXPECT_EQ(test::body_texts(f.session.replicas.others.at("word-processor").document),
            (std::vector<std::string>{"second", "more"}));
  EXPECT_EQ(test::body_texts(f.session.replicas.own->document), std::vector<std::string>{"watched"});
}

// A later state of the same chat history merges into the chat replica. A chat document with a
// separate history, sent on the same route, is refused because that slot is taken.
TEST(ApplyState, AnotherAppsLaterStateMergesIntoItsReplica) {
  FakeSession f(settings());
  crdt::Document chat = test::chat_document();
  ASSERT_TRUE(apply(f, Writer::whole(chat.save()), kChatRoute));
  ASSERT_TRUE(chat.put(crdt::ObjId::root(), "topic", "lunch").has_value());
  chat.commit();
  EXPECT_TRUE(apply(f, Writer::whole(chat.save()), kChatRoute));
  auto topic = f.session.replicas.others.at("chat").document.get(crdt::ObjId::root(), "topic");
  ASSERT_TRUE(topic && topic->has_value());
  EXPECT_EQ(**topic, crdt::Value(crdt::ScalarValue("lunch")));

  crdt::Document other_chat = test::chat_document(false, "another-chat-app");  // a different chat document
  EXPECT_FALSE(apply(f, Writer::whole(other_chat.save()), kChatRoute));
}

// A change set is offered first to the watched replica and then to the others in key order. The
// chat replica is tried before photos and refuses a photos change. A duplicate returns false and
// leaves the heads where they were.
TEST(ApplyChanges, AreTriedOnTheWatchedReplicaThenOnTheOthersInKeyOrder) {
  FakeSession f(settings());
  Writer ann;
  ann.append("one");
  Writer bob = ann.replica("bob");
  crdt::Document chat = test::chat_document();
  crdt::Document photos = test::photos_document();
  ASSERT_TRUE(apply(f, ann.state_message()));
  ASSERT_TRUE(apply(f, Writer::whole(chat.save()), kChatRoute));
  ASSERT_TRUE(apply(f, Writer::whole(photos.save()), kPhotosRoute));

  bob.append("two");
  const crdt::Bytes change = bob.changes();
  EXPECT_TRUE(apply(f, Writer::incremental(change)));
  EXPECT_EQ(test::body_texts(f.session.replicas.own->document), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(f.session.replicas.own->document.save_incremental().empty());

  const auto heads = f.session.replicas.own->document.heads();
  EXPECT_FALSE(apply(f, Writer::incremental(change))) << "a duplicate moves no heads";
  EXPECT_EQ(f.session.replicas.own->document.heads(), heads);

  (void)photos.save_incremental();
  ASSERT_TRUE(photos.put(crdt::ObjId::root(), "caption", "sunset").has_value());
  photos.commit();
  EXPECT_TRUE(apply(f, Writer::incremental(photos.save_incremental()))) << "the photos replica takes it";
  EXPECT_TRUE(f.session.replicas.others.at("photos").document.get(crdt::ObjId::root(), "caption")->has_value());
  EXPECT_FALSE(f.session.replicas.others.at("chat").document.get(crdt::ObjId::root(), "caption")->has_value());
  EXPECT_EQ(f.session.replicas.own->document.heads(), heads) << "not merged into the watched replica";
}

// Each set that fits no replica returns false and moves nothing. The cases are a set missing a
// lost predecessor, a whole unrelated document read as changes, a fresh chat document, arbitrary
// bytes, and empty input. All of them come on a default-constructed route; the next test shows
// that a set waits only when it comes from a held route.
TEST(ApplyChanges, ThatBelongToNoReplicaAreDroppedWithoutError) {
  FakeSession f(settings());
  Writer ann;
  ann.append("one");
  Writer bob = ann.replica("bob");
  ASSERT_TRUE(apply(f, ann.state_message()));
  const auto heads = f.session.replicas.own->document.heads();

  bob.append("two");
  (void)bob.changes();  // lost on the way
  bob.append("three");
  const crdt::Bytes needs_lost = bob.changes();

  Writer stranger("zoe");
  stranger.append("a document of its own");
  crdt::Document fresh_chat = test::chat_document();

  struct Case {
    std::string_view name;
    crdt::Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"its dependencies are nowhere here", needs_lost},
      {"it starts a history of its own (a whole unrelated document as changes)", stranger.save()},
      {"another app's document from its first change", fresh_chat.save()},
      {"not a change set", crdt::Bytes{0xde, 0xad}},
      {"empty", crdt::Bytes{}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(apply(f, Writer::incremental(c.bytes))) << c.name;
    EXPECT_EQ(f.session.replicas.own->document.heads(), heads) << c.name;
    EXPECT_EQ(test::body_texts(f.session.replicas.own->document), std::vector<std::string>{"one"}) << c.name;
  }
  EXPECT_TRUE(f.session.replicas.others.empty()) << "change sets never start a replica";
}

// A set whose dependency is missing, sent on the watched route, is kept aside once and triggers an
// immediate document request. Asking again waits until 750 ms have passed since the last request.
// A set from a route held nowhere is not kept.
TEST(ApplyChanges, ASetFromAHeldRouteThatArrivesBeforeWhatItDependsOnWaitsBoundedAndIsAskedFor) {
  FakeSession f(settings());
  log::Capture capture("info");
  const collab::Route watched{"ix.quern.word-processor", kChatRoute.room, std::nullopt};
  Writer ann;
  ann.append("one");
  Writer bob = ann.replica("bob");
  ASSERT_TRUE(apply(f, ann.state_message(), watched));
  // This reference watches the queue of kept-aside sets as it grows and empties.
  const ParkedChanges& parked = f.session.replicas.parked;

  bob.append("two");
  (void)bob.changes();  // lost on the way
  bob.append("three");
  const crdt::Bytes needs_lost = bob.changes();
  EXPECT_FALSE(apply(f, Writer::incremental(needs_lost), watched));
  EXPECT_EQ(parked.size(), 1u);
  EXPECT_EQ(f.room->document_requests().size(), 1u) << "the room is asked at once";
  EXPECT_FALSE(apply(f, Writer::incremental(needs_lost), watched));
  ask_for_parked(f.session);
  EXPECT_EQ(parked.size(), 1u) << "a set is kept once";
  EXPECT_EQ(f.room->document_requests().size(), 1u) << "and asked for at most every 750 ms";
  f.clock.sleep_for(std::chrono::milliseconds(750));
  ask_for_parked(f.session);
  EXPECT_EQ(f.room->document_requests().size(), 2u);
  EXPECT_FALSE(apply(f, Writer::incremental(needs_lost), kChatRoute)) << "from a route held nowhere";
  EXPECT_EQ(parked.size(), 1u);

  // The room answers with a state that holds the lost change but not the sets: they are placed.
  Writer carol = bob.replica("carol");
  bob.append("four");
  EXPECT_FALSE(apply(f, Writer::incremental(bob.changes()), watched));
  EXPECT_EQ(parked.size(), 2u);
  EXPECT_TRUE(apply(f, Writer::whole(carol.save()), watched));
  EXPECT_TRUE(parked.empty());
  EXPECT_EQ(test::body_texts(f.session.replicas.own->document),
            (std::vector<std::string>{"one", "two", "three", "four"}));

  // Sets nobody answers for are let go: the oldest past the bound, every one past its lifetime.
  Writer dan = ann.replica("dan");
  dan.append("lost");
  (void)dan.changes();
  // The loop keeps one set more than the bound allows, which forces the oldest out.
  for (std::size_t i = 0; i <= ParkedChanges::kMaxSets; ++i) {
    dan.append("waits " + std::to_string(i));
    EXPECT_FALSE(apply(f, Writer::incremental(dan.changes()), watched));
  }
  EXPECT_EQ(parked.size(), ParkedChanges::kMaxSets);
  EXPECT_TRUE(capture.contains("WARN quern_agent::apply: let go of a change set kept aside: too many are waiting"));
  // Expiry is checked in ask_for_parked, so the clock has to pass the lifetime before that call
  // removes the rest.
  f.clock.sleep_for(ParkedChanges::kLifetime);
  ask_for_parked(f.session);
  EXPECT_TRUE(parked.empty());
  EXPECT_TRUE(
      capture.contains("WARN quern_agent::apply: let go of a change set kept aside: what it depends on never arrived"));
}

// Before any replica exists, nothing is sent. A request with a record that differs from the
// watched route is answered from the other replica held for that app, whatever record that
// replica's route carries, and only once such a replica exists. An app with no replica gets no
// answer.
TEST(AnswerDocumentRequest, AnswersFromTheReplicaOfTheRouteAsked) {
  FakeSession f(settings());
  const collab::DocumentRequest watched{"ix.quern.word-processor", std::nullopt};
  answer_document_request(f.session, watched);
  EXPECT_TRUE(f.room->sent.empty()) << "nothing to answer with before the document arrived";

  Writer ann, zoe("zoe");
  ann.append("watched");
  zoe.append("another document of the word processor");
  crdt::Document photos = test::photos_document();
  ASSERT_TRUE(apply(f, ann.state_message()));
  answer_document_request(f.session, collab::DocumentRequest{"ix.quern.word-processor", "file:/elsewhere.docx"});
  EXPECT_TRUE(f.room->sent.empty() && f.room->sent_to.empty()) << "another record, and no replica under its key";

  ASSERT_TRUE(apply(f, Writer::whole(photos.save()), kPhotosRoute));
  const collab::Route zoe_route{"ix.quern.word-processor", kPhotosRoute.room, "file:/zoe.docx"};
  // This state on a route with a record is unrelated to the watched document, so it becomes the
  // word processor's other replica together with that route.
  ASSERT_TRUE(apply(f, zoe.state_message(), zoe_route));

  struct Case {
    std::string_view name;
    collab::DocumentRequest request;
    std::optional<collab::Route> to;  // nothing: sent to the room
    std::vector<std::string> texts;   // of the document sent; empty: a photos document
  };
  const std::vector<Case> cases = {
      {"the watched route", watched, std::nullopt, {"watched"}},
      {"another record of the word processor",
       {"ix.quern.word-processor", "file:/elsewhere.docx"},
       zoe_route,
       {"another document of the word processor"}},
      {"the photos app", {"ix.quern.photos", std::nullopt}, kPhotosRoute, {}},
  };
  for (const auto& c : cases) {
    f.room->sent.clear();
    f.room->sent_to.clear();
    answer_document_request(f.session, c.request);
    // An answer for the watched route goes to the whole room. Answers from other replicas go only
    // to their own route.
    const collab::Message* sent = nullptr;
    if (c.to) {
      ASSERT_EQ(f.room->sent_to.size(), 1u) << c.name;
      EXPECT_TRUE(f.room->sent.empty()) << c.name;
      EXPECT_EQ(f.room->sent_to[0].first, *c.to) << c.name;
      sent = &f.room->sent_to[0].second;
    } else {
      ASSERT_EQ(f.room->sent.size(), 1u) << c.name;
      EXPECT_TRUE(f.room->sent_to.empty()) << c.name;
      sent = &f.room->sent[0].second;
    }
    const auto* bytes = std::get_if<collab::DocumentBytes>(sent);
    ASSERT_NE(bytes, nullptr) << c.name;
    EXPECT_EQ(bytes->payload, collab::DocumentPayload::Whole) << c.name;
    // The reply must be a whole state that loads as a document. The photos document has no body
    // text, so it is identified by the surface that claims it.
    auto doc = crdt::Document::load(bytes->bytes.bytes());
    ASSERT_TRUE(doc.has_value()) << c.name;
    if (c.texts.empty()) {
      EXPECT_EQ(claiming_surface(*doc), &photos_surface()) << c.name;
    } else {
      EXPECT_EQ(test::body_texts(*doc), c.texts) << c.name;
    }
  }

  f.room->sent.clear();
  f.room->sent_to.clear();
  answer_document_request(f.session, collab::DocumentRequest{"ix.quern.files", std::nullopt});
  EXPECT_TRUE(f.room->sent.empty() && f.room->sent_to.empty()) << "an app the agent holds nothing of";
}

}  // namespace
}  // namespace quern::agent
