// Reading a chat document: the claim, the reading rules for single values, the listings with
// their stable orders over unsigned 32-bit values, calls, messages and the two forms of agent
// work, over documents holding what peers may store.
#include "apps/chat/src/doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/chat/src/record_json.h"
#include "tests/apps/chat/chat_doc.h"

namespace quern::chat {
namespace {

using crdt::ObjId;
using crdt::ScalarValue;
using test::ChatDoc;

std::vector<std::string> ids_of(const auto& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

// Each case differs only in the value under the seeded key. The integer 1 and the text "true" show
// that the claim needs the boolean type, not any value that looks true.
TEST(ChatClaim, OnlyARootSeededOfTrueClaimsTheDocument) {
  struct Case {
    std::string why;
    std::optional<ScalarValue> seeded;
    bool claimed;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", std::nullopt, false},
           {"false", ScalarValue(false), false},
           {"the integer 1", ScalarValue(1), false},
           {"the text true", ScalarValue("true"), false},
           {"true", ScalarValue(true), true},
       }) {
    ChatDoc d;
    d.set(ObjId(), keys::kChannels, ScalarValue(0));  // something else in the document
    // A case of std::nullopt leaves the key unwritten, so "absent" means no key at all rather than
    // a stored null.
    if (c.seeded) d.set(ObjId(), keys::kSeeded, *c.seeded);
    EXPECT_EQ(is_chat_document(d.doc), c.claimed) << c.why;
  }
}

// The cases pin integer_at's conversion for each scalar kind. Integer-like kinds pass through,
// floats truncate and clamp, and everything else reads 0 instead of failing.
TEST(ChatValues, IntegersFollowTheReadingRule) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string why;
    std::optional<ScalarValue> stored;
    std::int64_t want;
  };
  for (const Case& c : std::vector<Case>{
           {"signed", ScalarValue(-12), -12},
           {"unsigned", ScalarValue(12u), 12},
           {"unsigned above the signed range keeps its bits", ScalarValue(std::uint64_t{1} << 63), kMin},
           {"timestamp", ScalarValue(crdt::Timestamp{1234}), 1234},
           {"float truncates toward zero", ScalarValue(-2.7), -2},
           {"huge float saturates", ScalarValue(1e300), kMax},
           {"huge negative float saturates", ScalarValue(-1e300), kMin},
           {"not a number reads 0", ScalarValue(std::nan("")), 0},
           {"counter", ScalarValue(crdt::Counter{5}), 5},
           {"text reads 0", ScalarValue("7"), 0},
           {"boolean reads 0", ScalarValue(true), 0},
           {"absent reads 0", std::nullopt, 0},
       }) {
    ChatDoc d;
    if (c.stored) d.set(ObjId(), "n", *c.stored);
    EXPECT_EQ(integer_at(d.doc, ObjId(), "n"), c.want) << c.why;
  }
}

// Orders rank by their low 32 bits read as unsigned, so a stored -1 sorts last and 2^32 sorts
// first.
TEST(ChatListings, OrdersCompareAsUnsigned32BitValuesAndTiesKeepIdOrder) {
  ChatDoc d;
  // Writes one channel with a workspace and an order, and leaves its kind unset.
  const auto channel = [&](std::string_view id, ScalarValue order) {
    const ObjId c = d.entry(keys::kChannels, id);
    d.set(c, keys::kWorkspace, "w1");
    d.set(c, keys::kOrder, std::move(order));
  };
  channel("x", ScalarValue(3));
  // "x" (signed 3) and "a" (unsigned 3) tie, so id order decides: "a" lists before "x" even though
  // "x" was written first.
  channel("a", ScalarValue(3u));
  channel("big", ScalarValue(std::int64_t{4'294'967'296}));  // low 32 bits: 0
  channel("neg", ScalarValue(-1));                           // low 32 bits: 4,294,967,295
  // 2.9 truncates to 2, which places "f" between the orders that read 0 and the two 3s.
  channel("f", ScalarValue(2.9));
  channel("none", ScalarValue("first?"));  // not an integer: 0, and "big" < "none"
  // A scalar entry inside the channels map is no channel. The listing must skip it rather than
  // read it as a channel full of defaults.
  d.set(d.map(ObjId(), keys::kChannels), "scalar", ScalarValue("not a channel"));

  const std::vector<Channel> listed = channels(d.doc);
  // Traced: big 0 and none 0 (by id, "big" < "none"), then f 2, then a 3 and x 3 (by id), then neg
  // 4,294,967,295.
  EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"big", "none", "f", "a", "x", "neg"}));
  // The listed order keeps the unsigned 32-bit value, so the stored -1 comes back as
  // 4,294,967,295.
  EXPECT_EQ(listed.back().order, 4'294'967'295u);
}

TEST(ChatListings, RecordsReadTheirFieldsWithTheirRules) {
  ChatDoc d;
  const ObjId voice = d.entry(keys::kChannels, "v");
  d.set(voice, keys::kKind, "voice");
  d.set(voice, keys::kArchived, true);
  d.set(d.entry(keys::kChannels, "capital"), keys::kKind, "Voice");
  const ObjId w = d.entry(keys::kWorkspaces, "w1");
  d.set(w, keys::kName, "Quern");
  // A negative colour index is kept as written; the expected Workspace below holds -3.
  d.set(w, keys::kColorIdx, -3);
  const ObjId cat = d.entry(keys::kCategories, "c1");
  d.set(cat, keys::kCollapsed, ScalarValue(1));  // not a boolean: false
  // Each status word is written to its own user. The expected list shows that "away" and the empty
  // text both read as Active.
  for (const auto& [id, status] : std::vector<std::pair<std::string, std::string>>{
           {"p1", "idle"}, {"p2", "dnd"}, {"p3", "offline"}, {"p4", "away"}, {"p5", ""}}) {
    d.set(d.entry(keys::kUsers, id), keys::kStatus, status);
  }
  // entry on an existing id reaches p1's map again, so p1 keeps its idle status and gains the
  // agent flag. The people listing still has five entries.
  d.set(d.entry(keys::kUsers, "p1"), keys::kAgent, true);

  // Neither channel has an order, so both read 0 and sort by id: "capital" before "v". Channel "v"
  // has no workspace and is still listed.
  const auto listed = channels(d.doc);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "capital");
  EXPECT_EQ(listed[0].kind, ChannelKind::Text) << "only \"voice\" exactly is a voice channel";
  EXPECT_FALSE(listed[0].archived);
  EXPECT_EQ(listed[1].kind, ChannelKind::Voice);
  EXPECT_TRUE(listed[1].archived);
  EXPECT_EQ(workspaces(d.doc), (std::vector<Workspace>{{"w1", "Quern", "", -3, 0}}));
  // at(0) throws on an empty listing, so this also shows that a category holding only a collapsed
  // key is listed.
  EXPECT_FALSE(categories(d.doc).at(0).collapsed);

  const auto everyone = people(d.doc);
  std::vector<PersonStatus> statuses;
  for (const auto& [id, p] : everyone) statuses.push_back(p.status);
  EXPECT_EQ(statuses, (std::vector<PersonStatus>{PersonStatus::Idle, PersonStatus::Dnd, PersonStatus::Offline,
                                                 PersonStatus::Active, PersonStatus::Active}));
  EXPECT_TRUE(everyone.at("p1").agent);
  EXPECT_FALSE(everyone.at("p2").agent);
}

// The workspaces key holds a scalar instead of a map, and every other root key is absent. Each
// reader must give empty, zero or false here rather than fail.
TEST(ChatListings, AMissingOrForeignRootReadsAsEmpty) {
  ChatDoc d;
  d.set(ObjId(), keys::kWorkspaces, "not a map");
  EXPECT_TRUE(workspaces(d.doc).empty());
  EXPECT_TRUE(categories(d.doc).empty());
  EXPECT_TRUE(channels(d.doc).empty());
  EXPECT_TRUE(people(d.doc).empty());
  EXPECT_TRUE(participants(d.doc, "lounge").empty());
  EXPECT_TRUE(messages(d.doc, "general").empty());
  EXPECT_EQ(message_count(d.doc, "general"), 0u);
  EXPECT_FALSE(find_message(d.doc, "general", "m1"));
  EXPECT_FALSE(message_id_exists(d.doc, "m1"));
}

// Talking participants come first, then person id ascending within each group: amy and zed talk,
// bob and carl do not.
TEST(ChatCalls, ParticipantsTalkingFirstThenByPersonId) {
  ChatDoc d;
  // The call is the map at voice/lounge, with one child map per participant keyed by user id.
  const ObjId call = d.map(d.map(ObjId(), keys::kVoice), "lounge");
  const auto join = [&](std::string_view user, bool talking, std::string_view ticket) {
    const ObjId p = d.map(call, user);
    d.set(p, keys::kTalking, talking);
    d.set(p, keys::kTicket, ticket);
  };
  join("zed", true, "");
  join("carl", false, "");
  join("bob", false, "t2");
  join("amy", true, "t1");
  // A scalar child of the call map is skipped instead of being read as a participant.
  d.set(call, "scalar", ScalarValue(true));  // not a participant

  const auto in_call = participants(d.doc, "lounge");
  std::vector<std::string> users;
  for (const Participant& p : in_call) users.push_back(p.user);
  EXPECT_EQ(users, (std::vector<std::string>{"amy", "zed", "bob", "carl"}));
  EXPECT_EQ(in_call[0].ticket, "t1");
  EXPECT_EQ(in_call[3].ticket, std::nullopt) << "an empty ticket is no ticket";
}

// A message written through apply_chat_action reads back field for field, so the writer and the
// reader agree on every key.
TEST(ChatMessages, AMessageReadsBackWithEveryField) {
  ChatDoc d(test::kSmallChat);
  // The mention's start 3 and length 7 are byte offsets covering the at sign and the seven-byte
  // name after "hi ". The test checks that they come back as stored.
  SendMessage m{"general",
                "m1",
                "u1",
                1'700'000'000,
                "hi @Claude",
                std::nullopt,
                std::nullopt,
                {Mention{"u2", 3, 7, true}},
                ResourceRef{"word_processor.section", "b1", "Intro", Span{0, 5}}};
  m.attachment = Attachment{Attachment::Kind::Video, "clip.mp4", std::string(64, 'a'), 640, 480, 1000};
  // Changed means the action wrote to the document; every read below depends on that write.
  ASSERT_EQ(apply_chat_action(m, d.doc), actions::Applied::Changed);

  const auto read = messages(d.doc, "general");
  ASSERT_EQ(read.size(), 1u);
  const Message& got = read[0];
  EXPECT_EQ(got.id, "m1");
  EXPECT_EQ(got.parent, std::nullopt);
  EXPECT_EQ(got.author, "u1");
  EXPECT_EQ(got.ts, 1'700'000'000);
  EXPECT_EQ(got.text, "hi @Claude");
  EXPECT_FALSE(got.edited);
  EXPECT_EQ(got.mentions, m.mentions);
  EXPECT_EQ(got.reference, m.reference);
  EXPECT_EQ(got.attachment, m.attachment);
  EXPECT_EQ(got.work, std::nullopt);
  EXPECT_FALSE(got.pinned);
  EXPECT_EQ(message_count(d.doc, "general"), 1u);
}

// Each case writes the attachment map by hand, so the reader's rules are tested without the
// writer.
TEST(ChatMessages, AttachmentsAndReferencesReadByTheirRules) {
  struct Case {
    std::string why;
    std::string kind, blob, path;
    std::optional<Attachment> want;
  };
  const std::string hash(64, 'b');
  for (const Case& c : std::vector<Case>{
           {"an unknown kind is no attachment", "audio", hash, "", std::nullopt},
           {"an empty blob falls back to the path", "file", "", "/tmp/a.pdf",
            Attachment{Attachment::Kind::File, "a", "/tmp/a.pdf", 0, 0, 9}},
           {"the blob wins over the path", "image", hash, "/tmp/a.png",
            Attachment{Attachment::Kind::Image, "a", hash, 3, 0, 0}},
       }) {
    // Each case builds a fresh document, so one case's attachment map cannot leak into the next.
    ChatDoc d(test::kSmallChat);
    d.post("general", "m1", "x");
    const ObjId a = d.map(d.message("general", "m1"), keys::kAttachment);
    d.set(a, keys::kKind, c.kind);
    d.set(a, keys::kName, "a");
    d.set(a, keys::kBlob, c.blob);
    d.set(a, keys::kPath, c.path);
    d.set(a, keys::kWidth, 3);
    d.set(a, keys::kHeight, -4);  // negative sizes read as 0
    // Width 3 survives only for the image kind and size 9 only for the file kind, as the expected
    // values show. Each kind reads just its own fields.
    d.set(a, keys::kSize, 9);
    EXPECT_EQ(messages(d.doc, "general").at(0).attachment, c.want) << c.why;
  }

  ChatDoc d(test::kSmallChat);
  d.post("general", "m1", "x");
  // The reference is stored as JSON text. Text that does not parse reads as no reference, and the
  // message itself still lists.
  d.set(d.message("general", "m1"), keys::kReference, "{not json");
  EXPECT_EQ(messages(d.doc, "general").at(0).reference, std::nullopt);
}

TEST(ChatMessages, FindMessageTakesTheFirstMatchAndIdsAreSearchedEverywhere) {
  ChatDoc d(test::kSmallChat);
  d.post("general", "m1", "first");
  d.post("design", "m2", "elsewhere");
  // A peer that broke the rule: a second "m1" in the same list.
  const ObjId list = object_at(d.doc, d.map(ObjId(), keys::kMessages), "general", crdt::ObjType::List).value();
  // The duplicate goes in at index 1, after the real m1, so the real one stays ahead of it.
  const ObjId dup = d.doc.insert_object(list, 1, crdt::ObjType::Map).value();
  d.set(dup, keys::kId, "m1");
  // Inserting a scalar at 0 shifts both maps right: the real m1 moves to index 1 and the duplicate
  // to 2.
  d.doc.insert(list, 0, ScalarValue("not a message")).value();

  const auto found = find_message(d.doc, "general", "m1");
  ASSERT_TRUE(found);
  // The index counts every list element, including the non-map at 0, so it is the raw list
  // position.
  EXPECT_EQ(found->index, 1u);
  // Reading "first" shows that the earlier entry won; the duplicate has no text.
  EXPECT_EQ(text_object_at(d.doc, found->map, keys::kText), "first");
  EXPECT_FALSE(find_message(d.doc, "general", "m2")) << "only the named channel is searched";
  EXPECT_TRUE(message_id_exists(d.doc, "m2"));
  EXPECT_FALSE(message_id_exists(d.doc, "m3"));
  EXPECT_EQ(messages(d.doc, "general").size(), 2u) << "an element that is not a map is no message";
  EXPECT_EQ(message_count(d.doc, "general"), 3u) << "the count is the list's length";
}

// ---- Agent work.

struct WorkDoc : ChatDoc {
  // work is message m1's work map, and trace is the map of steps under it, keyed by step id.
  ObjId work, trace;
  // The constructor posts an empty message m1 in general and creates its work and trace maps.
  // Every work test reads through that message.
  WorkDoc() : ChatDoc(test::kSmallChat) {
    post("general", "m1", "");
    work = map(message("general", "m1"), keys::kWork);
    trace = map(work, keys::kTrace);
  }
  // Writes one trace step. why is written only when non-empty, so a step can lack that key
  // entirely.
  void step(std::string_view id, bool present, std::int64_t sequence, std::string_view outcome,
            std::string_view why = "") {
    const ObjId s = map(trace, id);
    set(s, keys::kPresent, present);
    set(s, keys::kSequence, sequence);
    set(s, keys::kResource, "chat.channel:general");
    set(s, keys::kLabel, std::string(id) + " label");
    set(s, keys::kOutcome, outcome);
    if (!why.empty()) set(s, keys::kWhy, why);
  }
  // Reads m1's work fresh on every call, so writes made later in a test are seen.
  std::optional<AgentWork> read() const { return read_work(doc, message("general", "m1")); }
};

std::vector<std::string> step_ids(const AgentWork& work) {
  std::vector<std::string> out;
  for (const AgentStep& s : work.trace) out.push_back(s.id);
  return out;
}

TEST(ChatWork, TheFirstFormReadsWithPresentStepsBySequenceThenId) {
  WorkDoc d;
  // In the first form the transition and the reasoning are JSON text held in single keys.
  d.set(d.work, keys::kTransition, R"({"state":{"state":"doing","did":"posted","about":"#general"},"since":42})");
  d.set(d.work, keys::kReasoning, R"({"route":"floor","why":"no model"})");
  d.step("s2", true, 1, R"({"outcome":"applied"})");
  d.step("s1", true, 1, R"({"outcome":"refused","why":"stale"})");
  d.step("s0", true, 2, R"({"outcome":"asked"})");
  // A step whose present flag is false is left out of the trace.
  d.step("gone", false, 0, R"({"outcome":"applied"})");
  // An unknown outcome word drops just that step; the rest of the work still reads.
  d.step("bad", true, 0, "{\"outcome\":\"exploded\"}");

  const auto work = d.read();
  ASSERT_TRUE(work);
  EXPECT_EQ(work->state, AgentWorkState(work_state::Doing{"posted", "#general"}));
  EXPECT_EQ(work->since, 42);
  EXPECT_EQ(work->reasoning, (AgentReasoning{AgentReasoning::Route::Floor, "no model"}));
  // s1 and s2 tie at sequence 1 and go by id. s0 comes last at sequence 2, despite having the
  // smallest id.
  EXPECT_EQ(step_ids(*work), (std::vector<std::string>{"s1", "s2", "s0"}));
  EXPECT_EQ(work->trace[0].outcome, AgentStepOutcome(step_outcome::Refused{"stale"}));
  EXPECT_EQ(work->trace[0].label, "s1 label");
}

TEST(ChatWork, TheSecondFormIsReadWhenTheTransitionDoesNotParse) {
  WorkDoc d;
  // The transition text exists but does not parse, which is what sends the reader to the map form
  // written below.
  d.set(d.work, keys::kTransition, "{broken");
  const ObjId state = d.map(d.work, keys::kState);
  d.set(state, "kind", "waiting");
  d.set(state, keys::kApp, "ix.quern.photos");
  d.set(d.work, keys::kSince, 7);
  const ObjId reasoning = d.map(d.work, keys::kReasoning);
  d.set(reasoning, keys::kPresent, true);
  d.set(reasoning, keys::kRoute, "model");
  d.set(reasoning, keys::kWhy, "asked the model");
  // In this form an outcome is a bare word, and the refusal reason sits in the step's separate why
  // key.
  d.step("s1", true, 1, "refused", "no such channel");
  d.step("s2", true, 2, "no_change");

  const auto work = d.read();
  ASSERT_TRUE(work);
  EXPECT_EQ(work->state, AgentWorkState(work_state::Waiting{"ix.quern.photos"}));
  EXPECT_EQ(work->since, 7);
  EXPECT_EQ(work->reasoning, (AgentReasoning{AgentReasoning::Route::Model, "asked the model"}));
  ASSERT_EQ(work->trace.size(), 2u);
  EXPECT_EQ(work->trace[0].outcome, AgentStepOutcome(step_outcome::Refused{"no such channel"}));
  EXPECT_EQ(work->trace[1].outcome, AgentStepOutcome(step_outcome::NoChange{}));

  // The maps stay live, so changing one key and reading again shows the new rule take effect.
  d.set(reasoning, keys::kPresent, false);
  EXPECT_EQ(d.read()->reasoning, std::nullopt) << "a reasoning map not present is none";
  d.set(state, "kind", "pondering");
  EXPECT_EQ(d.read(), std::nullopt) << "a state of an unknown kind reads as no work";
}

TEST(ChatWork, NoWorkMapIsNoWorkAndNullReasoningIsNone) {
  WorkDoc d;
  d.set(d.work, keys::kTransition, R"({"state":{"state":"taken"},"since":1})");
  // The JSON literal null reads as no reasoning rather than as an error.
  d.set(d.work, keys::kReasoning, "null");
  const auto work = d.read();
  ASSERT_TRUE(work);
  EXPECT_EQ(work->reasoning, std::nullopt);
  // The constructor created an empty trace map, and it reads as an empty trace.
  EXPECT_TRUE(work->trace.empty());

  ChatDoc plain(test::kSmallChat);
  plain.post("general", "m1", "x");
  // A message without a work map has no work at all, rather than an empty work.
  EXPECT_EQ(read_work(plain.doc, plain.message("general", "m1")), std::nullopt);
}

}  // namespace
}  // namespace quern::chat
