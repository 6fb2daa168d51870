// Chat operations applied to a real document: a post goes through only when every limit and
// document check holds (and writes nothing otherwise); every other operation does what it says
// on its target, creates the maps and lists it needs, writes only what differs, and changes
// nothing when its target is missing.
#include "apps/chat/src/apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "apps/chat/src/post_limits.h"
#include "tests/apps/chat/chat_doc.h"

namespace quern::chat {
namespace {

using actions::Applied;
using crdt::ObjId;
using crdt::ObjType;
using test::ChatDoc;

// The small chat with a top-level message "m0" and a reply "r0" in #general, committed.
struct Room : ChatDoc {
  // Seeds the small chat, then adds the top-level message m0 and its reply r0 in #general, and
  // commits, so pending_ops() starts at 0 in every test.
  Room() : ChatDoc(test::kSmallChat) {
    post("general", "m0", "hello");
    post("general", "r0", "reply", "m0");
    doc.commit();
  }
  Applied apply(const ChatAction& action) { return apply_chat_action(action, doc); }
  // Applies an operation that must change nothing: nothing is written at all.
  void expect_unchanged(const ChatAction& action, const std::string& why) {
    // Commits first so that pending_ops() afterwards counts only what this action wrote.
    doc.commit();
    EXPECT_EQ(apply(action), Applied::Unchanged) << why;
    EXPECT_EQ(doc.pending_ops(), 0u) << why;
  }
  // Scans the channel's messages linearly. On a miss it records a test failure and returns a
  // default Message, so the test keeps running.
  Message read(std::string_view channel, std::string_view id) const {
    for (Message& m : messages(doc, channel))
      if (m.id == id) return m;
    ADD_FAILURE() << "no message " << id;
    return {};
  }
  std::optional<Channel> channel(std::string_view id) const { return find_channel(doc, id); }
};

// A post that passes every check; each table case below changes one field of it.
SendMessage valid_post() {
  SendMessage m;
  m.channel = "general";
  m.id = "m_new";
  m.author = "u1";
  m.ts = 1'700'000'000;
  m.text = "the draft is ready";
  return m;
}

// The blob is 64 'a' characters, a valid 64-hex-digit value. The cases below show that length,
// digits only (either case) are required.
Attachment attachment(Attachment::Kind kind, std::uint32_t w, std::uint32_t h, std::uint64_t size) {
  return Attachment{kind, "report.pdf", std::string(64, 'a'), w, h, size};
}

// Each case gets a fresh Room. Limits pinned here: id 1 to 128 ASCII bytes without blanks and
// unique across all channels; text up to kMaxMessageTextBytes, empty allowed; image sides 1 to
// 16,384; video and file size non-zero; file size up to kMaxAttachmentBytes; name 1 to 255 bytes
// with no control characters. Replies may target a top-level or unknown id, but not a reply.
TEST(ChatPost, IsPostedOnlyWhenEveryCheckHolds) {
  struct Case {
    std::string why;
    std::function<void(SendMessage&)> change;
    bool posted;
  };
  using K = Attachment::Kind;
  for (const Case& c : std::vector<Case>{
           {"a valid post", [](SendMessage&) {}, true},
           {"an id already used", [](SendMessage& m) { m.id = "m0"; }, false},
           {"an id used in another channel",
            [](SendMessage& m) {
              m.channel = "design";
              m.id = "r0";
            },
            false},
           {"an id of 128 bytes", [](SendMessage& m) { m.id = std::string(128, 'x'); }, true},
           {"an id of 129 bytes", [](SendMessage& m) { m.id = std::string(129, 'x'); }, false},
           {"an empty id", [](SendMessage& m) { m.id = ""; }, false},
           {"an id with a blank", [](SendMessage& m) { m.id = "m 1"; }, false},
           {"an id with a non-ASCII letter", [](SendMessage& m) { m.id = "mé"; }, false},
           {"a channel that does not exist", [](SendMessage& m) { m.channel = "random"; }, false},
           {"an empty text", [](SendMessage& m) { m.text = ""; }, true},
           {"a text of 65,536 bytes", [](SendMessage& m) { m.text = std::string(kMaxMessageTextBytes, 'a'); }, true},
           {"a text of 65,537 bytes", [](SendMessage& m) { m.text = std::string(kMaxMessageTextBytes + 1, 'a'); },
            false},
           {"an image", [](SendMessage& m) { m.attachment = attachment(K::Image, 1, 16'384, 0); }, true},
           {"an image of width 0", [](SendMessage& m) { m.attachment = attachment(K::Image, 0, 10, 0); }, false},
           {"an image too tall", [](SendMessage& m) { m.attachment = attachment(K::Image, 10, 16'385, 0); }, false},
           {"a video of 0 by 0", [](SendMessage& m) { m.attachment = attachment(K::Video, 0, 0, 1); }, true},
           {"a video of no bytes", [](SendMessage& m) { m.attachment = attachment(K::Video, 0, 0, 0); }, false},
           {"a file of 33,554,432 bytes",
            [](SendMessage& m) { m.attachment = attachment(K::File, 0, 0, kMaxAttachmentBytes); }, true},
           {"a file of 33,554,433 bytes",
            [](SendMessage& m) { m.attachment = attachment(K::File, 0, 0, kMaxAttachmentBytes + 1); }, false},
           {"a blob of 63 digits",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->blob.pop_back();
            },
            false},
           {"a blob with a letter that is no digit",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->blob[10] = 'g';
            },
            false},
           {"a blob in upper case",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->blob = std::string(64, 'F');
            },
            true},
           {"an empty name",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->name = "";
            },
            false},
           {"a name of 255 bytes",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->name = std::string(255, 'n');
            },
            true},
           {"a name of 256 bytes",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->name = std::string(256, 'n');
            },
            false},
           {"a name with a tab",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->name = "a\tb";
            },
            false},
           {"a name with a C1 control",
            [](SendMessage& m) {
              m.attachment = attachment(K::File, 0, 0, 1);
              m.attachment->name = "a\u0085b";
            },
            false},
           {"a reply to a top-level message", [](SendMessage& m) { m.parent = "m0"; }, true},
           {"a reply to a reply", [](SendMessage& m) { m.parent = "r0"; }, false},
           {"a reply to an unknown id", [](SendMessage& m) { m.parent = "elsewhere"; }, true},
           {"an empty parent", [](SendMessage& m) { m.parent = ""; }, true},
       }) {
    Room room;
    SendMessage m = valid_post();
    c.change(m);
    // Recorded before applying, because a refused post must leave existence as it was. For the
    // "m0" case it already exists and must still exist.
    const bool existed = message_id_exists(room.doc, m.id);
    EXPECT_EQ(room.apply(m), c.posted ? Applied::Changed : Applied::Unchanged) << c.why;
    if (c.posted) {
      EXPECT_EQ(room.read(m.channel, m.id).text, m.text) << c.why;
    } else {
      // A refusal leaves no pending op at all, so all checks run before anything is written.
      EXPECT_EQ(room.doc.pending_ops(), 0u) << c.why << ": a refused post writes nothing";
      EXPECT_EQ(message_id_exists(room.doc, m.id), existed) << c.why;
    }
  }
}

// Posting into #design, which has no message list yet, creates the list. The new message map gets
// exactly the nine keys listed; unset optional members are not written.
TEST(ChatPost, WritesTheMessageMapAndCreatesTheListWhenMissing) {
  Room room;
  SendMessage m = valid_post();
  m.channel = "design";  // no message list yet
  // A parent that names no message is stored as written.
  m.parent = "elsewhere";
  m.mentions = {Mention{"u2", 0, 7, true}};
  ASSERT_EQ(room.apply(m), Applied::Changed);
  const ObjId map = room.message("design", "m_new");
  const std::vector<std::string> written = room.doc.keys(map).value();
  const std::set<std::string> keys_written(written.begin(), written.end());
  EXPECT_EQ(keys_written, (std::set<std::string>{"author", "edited", "history", "id", "mentions", "parent", "reactions",
                                                 "text", "ts"}))
      << "no attachment, reference, pinned or work";
  const Message read = room.read("design", "m_new");
  EXPECT_EQ(read.parent, "elsewhere");
  EXPECT_EQ(read.mentions, m.mentions);
  // The text is stored as a text object, not as a plain string.
  EXPECT_EQ(object_at(room.doc, map, keys::kText, ObjType::Text).has_value(), true) << "the text is a text object";
}

// A MessageIndex kept across calls must answer like a full scan. That covers a post of its own
// before commit, a post merged in from another replica, a deletion, and a rollback of either.
TEST(ChatPost, AKeptIndexAnswersLikeAFullScan) {
  Room room;
  MessageIndex index;
  SendMessage m = valid_post();
  EXPECT_EQ(apply_chat_action(m, room.doc, index), Applied::Changed);
  // The index already holds the uncommitted post, so the same id is refused at once.
  EXPECT_EQ(apply_chat_action(m, room.doc, index), Applied::Unchanged) << "the index holds its own post";
  room.doc.commit();
  m.id = "m_other";
  EXPECT_EQ(apply_chat_action(m, room.doc, index), Applied::Changed) << "after its own commit";

  // Another writer posts the id this replica is about to use: the index must notice.
  crdt::Document peer = room.doc.fork();
  SendMessage theirs = valid_post();
  theirs.id = "m_theirs";
  ASSERT_EQ(apply_chat_action(theirs, peer), Applied::Changed);
  peer.commit();
  ASSERT_TRUE(room.doc.merge(peer));
  // After the merge the index knows m_theirs, even though this replica never posted it.
  EXPECT_EQ(apply_chat_action(theirs, room.doc, index), Applied::Unchanged);

  // A deleted message frees its id; a rolled-back post does too.
  room.doc.commit();
  // The deletion and the repost that follows are both uncommitted, so the rollback below undoes
  // both and m_theirs exists again.
  ASSERT_EQ(apply_chat_action(DeleteMessage{"general", "m_theirs"}, room.doc, index), Applied::Changed);
  EXPECT_EQ(apply_chat_action(theirs, room.doc, index), Applied::Changed);
  room.doc.rollback();
  EXPECT_EQ(apply_chat_action(theirs, room.doc, index), Applied::Unchanged) << "the deletion was rolled back";
  room.doc.commit();
  m.id = "m_gone";
  // This post is then rolled back, so the index must forget m_gone and accept it again.
  ASSERT_EQ(apply_chat_action(m, room.doc, index), Applied::Changed);
  room.doc.rollback();
  EXPECT_EQ(apply_chat_action(m, room.doc, index), Applied::Changed);
}

// An edit to the same text, or to a missing message, writes nothing. Each real edit appends a
// history entry of the edit's timestamp and the text it replaced: the edit at 10 records "hello",
// and the edit at 20 records "hello there".
TEST(ChatEdit, KeepsHistoryAndChangesOnlyWhatDiffers) {
  Room room;
  room.expect_unchanged(EditMessage{"general", "m0", "hello", 5}, "the same text");
  EXPECT_FALSE(room.read("general", "m0").edited);
  room.expect_unchanged(EditMessage{"general", "nope", "x", 5}, "a message that does not exist");

  ASSERT_EQ(room.apply(EditMessage{"general", "m0", "hello there", 10}), Applied::Changed);
  ASSERT_EQ(room.apply(EditMessage{"general", "m0", "hi there", 20}), Applied::Changed);
  const Message m = room.read("general", "m0");
  EXPECT_EQ(m.text, "hi there");
  EXPECT_TRUE(m.edited);
  EXPECT_EQ(m.history, (std::vector<HistoryEntry>{{10, "hello"}, {20, "hello there"}}));

  // A text stored as a plain string is replaced by a text object.
  room.set(room.message("general", "r0"), keys::kText, "plain");
  // A text stored as a plain string is converted, and the old string still goes into history under
  // the edit's time 30.
  ASSERT_EQ(room.apply(EditMessage{"general", "r0", "rich", 30}), Applied::Changed);
  EXPECT_EQ(room.read("general", "r0").text, "rich");
  EXPECT_EQ(room.read("general", "r0").history, (std::vector<HistoryEntry>{{30, "plain"}}));
}

// Deleting m0 does not remove its reply: r0 stays and keeps "m0" as its parent. Deleting again, or
// naming another channel, writes nothing.
TEST(ChatDelete, RemovesTheFirstMatchAndLeavesRepliesWithTheirParent) {
  Room room;
  ASSERT_EQ(room.apply(DeleteMessage{"general", "m0"}), Applied::Changed);
  const auto left = messages(room.doc, "general");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "r0");
  EXPECT_EQ(left[0].parent, "m0");
  room.expect_unchanged(DeleteMessage{"general", "m0"}, "already deleted");
  room.expect_unchanged(DeleteMessage{"design", "r0"}, "another channel's message");
}

// A reaction is one (emoji, user) pair, kept in the order added. Removing u1's 👍 leaves u2's 👍 and
// then u1's 🎉. A missing reactions list is recreated on the next add.
TEST(ChatReactions, OnePerPersonAndEmoji) {
  Room room;
  ASSERT_EQ(room.apply(AddReaction{"general", "m0", "👍", "u1"}), Applied::Changed);
  room.expect_unchanged(AddReaction{"general", "m0", "👍", "u1"}, "the same reaction twice");
  ASSERT_EQ(room.apply(AddReaction{"general", "m0", "👍", "u2"}), Applied::Changed);
  ASSERT_EQ(room.apply(AddReaction{"general", "m0", "🎉", "u1"}), Applied::Changed);
  room.expect_unchanged(RemoveReaction{"general", "m0", "🎉", "u2"}, "a reaction nobody made");
  ASSERT_EQ(room.apply(RemoveReaction{"general", "m0", "👍", "u1"}), Applied::Changed);
  EXPECT_EQ(room.read("general", "m0").reactions, (std::vector<Reaction>{{"👍", "u2"}, {"🎉", "u1"}}));

  ASSERT_TRUE(room.doc.delete_key(room.message("general", "r0"), keys::kReactions));
  ASSERT_EQ(room.apply(AddReaction{"general", "r0", "👍", "u1"}), Applied::Changed) << "the list is created";
  EXPECT_EQ(room.read("general", "r0").reactions.size(), 1u);
}

// Pinning compares with the stored flag; an absent flag reads as unpinned.
TEST(ChatPin, WritesOnlyWhenDifferent) {
  Room room;
  room.expect_unchanged(PinMessage{"general", "m0", false}, "unpinning what was never pinned");
  ASSERT_EQ(room.apply(PinMessage{"general", "m0", true}), Applied::Changed);
  room.expect_unchanged(PinMessage{"general", "m0", true}, "pinning twice");
  EXPECT_TRUE(room.read("general", "m0").pinned);
}

// A new channel's order is one past the highest among channels in the same workspace and category,
// or 0 when it is the first. Categories are ordered per workspace, so cat3 in w2 gets 0 and cat2
// in w1 gets 1 after cat1. A voice channel also gets a call map under the voice root.
TEST(ChatChannels, NewChannelsAndCategoriesTakeTheNextOrder) {
  Room room;
  ASSERT_EQ(room.apply(CreateChannel{"w1", "cat2", "a", "a", ChannelKind::Text}), Applied::Changed);
  ASSERT_EQ(room.apply(CreateChannel{"w1", "cat2", "b", "b", ChannelKind::Voice}), Applied::Changed);
  ASSERT_EQ(room.apply(CreateChannel{"w1", "", "c", "c", ChannelKind::Text}), Applied::Changed);
  EXPECT_EQ(room.channel("a")->order, 0u) << "the first of its category";
  EXPECT_EQ(room.channel("b")->order, 1u);
  EXPECT_EQ(room.channel("c")->order, 2u) << "after general (0) and lounge (1)";
  EXPECT_EQ(room.channel("b")->kind, ChannelKind::Voice);
  EXPECT_TRUE(object_at(room.doc, room.map({}, keys::kVoice), "b", ObjType::Map)) << "a voice channel's call";

  ASSERT_EQ(room.apply(CreateCategory{"w1", "cat2", "More"}), Applied::Changed);
  ASSERT_EQ(room.apply(CreateCategory{"w2", "cat3", "Other"}), Applied::Changed);
  const auto cats = categories(room.doc);
  EXPECT_EQ(cats, (std::vector<Category>{{"cat1", "w1", "Projects", 0, false},
                                         {"cat3", "w2", "Other", 0, false},
                                         {"cat2", "w1", "More", 1, false}}));

  // An existing id is written over field by field: what the operation does not write stays.
  ASSERT_EQ(room.apply(ArchiveChannel{"a", true}), Applied::Changed);
  // Recreating an existing id writes only its own fields, so the archived flag set just before
  // survives.
  ASSERT_EQ(room.apply(CreateChannel{"w1", "cat2", "a", "renamed", ChannelKind::Text}), Applied::Changed);
  EXPECT_EQ(room.channel("a")->name, "renamed");
  EXPECT_TRUE(room.channel("a")->archived);
}

// General sits at 4,294,967,295, the largest 32-bit value. The next order stays at that value
// instead of wrapping to 0, which would move the new channel to the front.
TEST(ChatChannels, AnOrderAtTheTopOfTheRangeStaysThere) {
  Room room;
  // Written as an unsigned 64-bit scalar, so the stored order value is exactly the 32-bit maximum.
  room.set(room.entry(keys::kChannels, "general"), keys::kOrder, std::uint64_t{4'294'967'295});
  ASSERT_EQ(room.apply(CreateChannel{"w1", "", "last", "last", ChannelKind::Text}), Applied::Changed);
  EXPECT_EQ(room.channel("last")->order, 4'294'967'295u);
  EXPECT_EQ(channels(room.doc).back().id, "last") << "not wrapped round to the front";
}

// The uncategorised channels of w1 hold orders 0 to 4, so the category's channels follow at 5 and
// 6. They keep their order within the category: k0 before k1, though k1 comes first in the seed.
// The channel in w2 is untouched. Later operations on the deleted category write nothing.
TEST(ChatChannels, DeletingACategoryMovesItsChannelsAfterTheUncategorisedOnes) {
  ChatDoc d(R"({
    "workspaces": [{"id": "w1"}, {"id": "w2"}],
    "categories": [{"id": "cat", "workspace": "w1"}],
    "channels": [
      {"id": "u0", "workspace": "w1", "order": 0}, {"id": "u1", "workspace": "w1", "order": 1},
      {"id": "u2", "workspace": "w1", "order": 2}, {"id": "u3", "workspace": "w1", "order": 3},
      {"id": "u4", "workspace": "w1", "order": 4},
      {"id": "k1", "workspace": "w1", "category": "cat", "order": 1},
      {"id": "k0", "workspace": "w1", "category": "cat", "order": 0},
      {"id": "other", "workspace": "w2", "order": 9}]})");
  ASSERT_EQ(apply_chat_action(DeleteCategory{"cat"}, d.doc), Applied::Changed);
  EXPECT_EQ(find_channel(d.doc, "k0")->order, 5u);
  EXPECT_EQ(find_channel(d.doc, "k1")->order, 6u);
  EXPECT_EQ(find_channel(d.doc, "k0")->category, "");
  EXPECT_EQ(find_channel(d.doc, "other")->order, 9u);
  EXPECT_TRUE(categories(d.doc).empty());
  d.doc.commit();
  EXPECT_EQ(apply_chat_action(DeleteCategory{"cat"}, d.doc), Applied::Unchanged);
  EXPECT_EQ(apply_chat_action(RenameCategory{"cat", "x"}, d.doc), Applied::Unchanged);
  EXPECT_EQ(apply_chat_action(SetCategoryCollapsed{"cat", true}, d.doc), Applied::Unchanged);
}

// Reordering exchanges order values with the adjacent sibling in the same workspace and category.
// When c moves up, it takes b's 20 and b takes 30. A channel at an end, alone in its category, or
// unknown writes nothing.
TEST(ChatChannels, ReorderingExchangesOrdersWithTheNeighbourAmongSiblings) {
  ChatDoc d(R"({
    "workspaces": [{"id": "w1"}],
    "channels": [
      {"id": "a", "workspace": "w1", "order": 10}, {"id": "b", "workspace": "w1", "order": 20},
      {"id": "c", "workspace": "w1", "order": 30},
      {"id": "x", "workspace": "w1", "category": "cat", "order": 15}]})");
  // Lists uncategorised channel ids in the order channels() returns them.
  const auto order_of_ids = [&] {
    std::vector<std::string> ids;
    for (const Channel& c : channels(d.doc))
      if (c.category.empty()) ids.push_back(c.id);
    return ids;
  };
  EXPECT_EQ(apply_chat_action(ReorderChannel{"a", true}, d.doc), Applied::Unchanged) << "the top cannot move up";
  EXPECT_EQ(apply_chat_action(ReorderChannel{"c", false}, d.doc), Applied::Unchanged) << "the bottom cannot move down";
  EXPECT_EQ(apply_chat_action(ReorderChannel{"x", true}, d.doc), Applied::Unchanged) << "alone in its category";
  EXPECT_EQ(apply_chat_action(ReorderChannel{"nope", true}, d.doc), Applied::Unchanged);
  // None of the four refusals above wrote anything.
  EXPECT_EQ(d.doc.pending_ops(), 0u);

  ASSERT_EQ(apply_chat_action(ReorderChannel{"c", true}, d.doc), Applied::Changed);
  EXPECT_EQ(order_of_ids(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(find_channel(d.doc, "c")->order, 20u);
  EXPECT_EQ(find_channel(d.doc, "b")->order, 30u);
  ASSERT_EQ(apply_chat_action(ReorderChannel{"a", false}, d.doc), Applied::Changed);
  EXPECT_EQ(order_of_ids(), (std::vector<std::string>{"c", "a", "b"}));
}

// Deleting a channel removes its entries under the channels, messages, voice and drafts roots, and
// its messages' ids no longer exist. Each user's read counts for it are kept. When the channels
// root is not a map, nothing is written and missing roots are not created.
TEST(ChatChannels, DeletingAChannelRemovesItsEntriesAndLeavesReadCounts) {
  Room room;
  ASSERT_EQ(room.apply(MarkRead{"general", "u1", 2}), Applied::Changed);
  room.set(room.entry(keys::kDrafts, "general"), "text", "half a thought");
  ASSERT_EQ(room.apply(JoinCall{"general", "u1"}), Applied::Changed);
  ASSERT_EQ(room.apply(DeleteChannel{"general"}), Applied::Changed);
  for (std::string_view root : {keys::kChannels, keys::kMessages, keys::kVoice, keys::kDrafts})
    EXPECT_FALSE(value_at(room.doc, room.map({}, root), "general")) << root;
  EXPECT_EQ(integer_at(room.doc, room.map(room.map({}, keys::kRead), "u1"), "general"), 2);
  EXPECT_FALSE(message_id_exists(room.doc, "m0"));

  ChatDoc bare;
  bare.set({}, keys::kChannels, crdt::ScalarValue("not a map"));
  bare.doc.commit();
  EXPECT_EQ(apply_chat_action(DeleteChannel{"general"}, bare.doc), Applied::Unchanged);
  EXPECT_FALSE(value_at(bare.doc, {}, keys::kVoice)) << "missing roots are not made";
}

// An absent archived flag reads as false, so unarchiving it writes nothing.
TEST(ChatChannels, RenamesAndArchivingWriteWhereTheyShould) {
  Room room;
  room.expect_unchanged(ArchiveChannel{"general", false}, "absent reads as not archived");
  room.expect_unchanged(RenameChannel{"nope", "x"}, "a channel that does not exist");
  ASSERT_EQ(room.apply(ArchiveChannel{"general", true}), Applied::Changed);
  room.expect_unchanged(ArchiveChannel{"general", true}, "archiving twice");
  ASSERT_EQ(room.apply(RenameChannel{"general", "town-square"}), Applied::Changed);
  ASSERT_EQ(room.apply(RenameCategory{"cat1", "Work"}), Applied::Changed);
  ASSERT_EQ(room.apply(SetCategoryCollapsed{"cat1", true}), Applied::Changed);
  EXPECT_EQ(room.channel("general")->name, "town-square");
  EXPECT_TRUE(room.channel("general")->archived);
  EXPECT_EQ(categories(room.doc).at(0), (Category{"cat1", "w1", "Work", 0, true}));
}

// MarkRead compares by value, so 12 stored unsigned equals 12 requested. It writes any different
// count, including a lower one; it does not keep the maximum.
TEST(ChatMarkRead, WritesTheCountOnlyWhenItDiffers) {
  Room room;
  ASSERT_EQ(room.apply(MarkRead{"general", "u1", 12}), Applied::Changed);
  room.expect_unchanged(MarkRead{"general", "u1", 12}, "the stored count");
  room.set(room.map(room.map({}, keys::kRead), "u1"), "general", crdt::ScalarValue(12u));
  room.expect_unchanged(MarkRead{"general", "u1", 12}, "the same count stored unsigned");
  ASSERT_EQ(room.apply(MarkRead{"general", "u1", 3}), Applied::Changed) << "a lower count replaces a higher";
  EXPECT_EQ(integer_at(room.doc, room.map(room.map({}, keys::kRead), "u1"), "general"), 3);
}

// Joining again keeps the existing call state. An absent ticket equals the empty ticket.
// SetCallState writes its four flags but leaves screen sharing and the ticket. Leaving a call one
// is not in, or a channel without a call, writes nothing.
TEST(ChatCalls, JoiningLeavingAndCallState) {
  Room room;
  ASSERT_EQ(room.apply(JoinCall{"lounge", "u1"}), Applied::Changed);
  ASSERT_EQ(room.apply(SetCallState{"lounge", "u1", false, true, false, false}), Applied::Changed);
  room.expect_unchanged(JoinCall{"lounge", "u1"}, "joining again keeps the state");
  ASSERT_EQ(participants(room.doc, "lounge").size(), 1u);
  EXPECT_TRUE(participants(room.doc, "lounge")[0].muted);

  room.expect_unchanged(SetScreenShare{"lounge", "u1", false}, "sharing already off");
  ASSERT_EQ(room.apply(SetScreenShare{"lounge", "u1", true}), Applied::Changed);
  room.expect_unchanged(SetCallTicket{"lounge", "u1", ""}, "no ticket is the empty ticket");
  ASSERT_EQ(room.apply(SetCallTicket{"lounge", "u1", "t1"}), Applied::Changed);
  room.expect_unchanged(SetCallTicket{"lounge", "u1", "t1"}, "the same ticket");
  ASSERT_EQ(room.apply(SetCallState{"lounge", "u1", true, false, true, true}), Applied::Changed);
  EXPECT_EQ(participants(room.doc, "lounge")[0], (Participant{"u1", "t1", true, false, true, true, true}))
      << "call state leaves sharing and the ticket";

  room.expect_unchanged(LeaveCall{"lounge", "u2"}, "leaving a call one is not in");
  room.expect_unchanged(LeaveCall{"general", "u1"}, "a channel without a call");
  ASSERT_EQ(room.apply(LeaveCall{"lounge", "u1"}), Applied::Changed);
  EXPECT_TRUE(participants(room.doc, "lounge").empty());

  // SetCallState on a channel that exists nowhere still creates the call maps and the participant.
  ASSERT_EQ(room.apply(SetCallState{"nowhere", "u2", false, false, false, false}), Applied::Changed);
  EXPECT_EQ(participants(room.doc, "nowhere").size(), 1u) << "the maps it needs are made";
}

// ---- Agent work.

AgentWork sample_work() {
  // A work in progress with two steps on the same target, both still asked.
  return AgentWork{work_state::Doing{"posting", "#general"},
                   100,
                   AgentReasoning{AgentReasoning::Route::Floor, "keywords"},
                   {AgentStep{"s1", 1, "chat.channel:general", "Post message", step_outcome::Asked{}},
                    AgentStep{"s2", 2, "chat.channel:general", "Mark as read", step_outcome::Asked{}}}};
}

// The work is written field by field. "say" fills the message text only when it is empty, so the
// repeat with a non-empty text writes nothing. A step dropped from the trace stays stored with its
// present flag false, and bringing it back sets the flag again.
TEST(ChatWork, WritesTheWorkFieldByFieldAndNeverRemovesSteps) {
  Room room;
  room.post("general", "w0", "");
  room.doc.commit();
  ASSERT_EQ(room.apply(SetAgentWork{"general", "w0", sample_work(), "On it."}), Applied::Changed);
  EXPECT_EQ(room.read("general", "w0").work, sample_work());
  EXPECT_EQ(room.read("general", "w0").text, "On it.") << "say fills an empty text";
  room.expect_unchanged(SetAgentWork{"general", "w0", sample_work(), "Again."},
                        "the same work, and a text that is not empty");

  // The second step goes, the first one's outcome changes: the dropped step stays, absent.
  AgentWork next = sample_work();
  next.trace = {AgentStep{"s1", 1, "chat.channel:general", "Post message", step_outcome::Applied{}}};
  next.state = work_state::Done{"posted"};
  ASSERT_EQ(room.apply(SetAgentWork{"general", "w0", next, std::nullopt}), Applied::Changed);
  EXPECT_EQ(room.read("general", "w0").work, next);
  // The trace is stored as a map keyed by step id, which is why s2 can still be found after being
  // dropped.
  const ObjId trace =
      object_at(room.doc, room.map(room.message("general", "w0"), keys::kWork), keys::kTrace, ObjType::Map).value();
  const ObjId s2 = object_at(room.doc, trace, "s2", ObjType::Map).value();
  EXPECT_FALSE(bool_at(room.doc, s2, keys::kPresent));
  EXPECT_EQ(room.read("general", "w0").text, "On it.");

  // Bringing it back marks it present again.
  ASSERT_EQ(room.apply(SetAgentWork{"general", "w0", sample_work(), std::nullopt}), Applied::Changed);
  EXPECT_EQ(room.read("general", "w0").work, sample_work());
  room.expect_unchanged(SetAgentWork{"general", "nope", sample_work(), "x"}, "a message that does not exist");
}

// Step order does not count as a change: the shuffled trace equals the stored one. "say" fills the
// empty text, so the only ops pending are the five from writing "Done.".
TEST(ChatWork, AnUnchangedWorkWritesNothingButMaySpeak) {
  Room room;
  room.post("general", "w0", "");
  ASSERT_EQ(room.apply(SetAgentWork{"general", "w0", sample_work(), std::nullopt}), Applied::Changed);
  room.doc.commit();
  // The same work with its steps in another order is the same work.
  AgentWork shuffled = sample_work();
  std::swap(shuffled.trace[0], shuffled.trace[1]);
  ASSERT_EQ(room.apply(SetAgentWork{"general", "w0", shuffled, "Done."}), Applied::Changed);
  EXPECT_EQ(room.doc.pending_ops(), std::string("Done.").size()) << "only the text was written";
  EXPECT_EQ(room.read("general", "w0").text, "Done.");
}

}  // namespace
}  // namespace quern::chat
