// The watched document as the session reads it: one read per state, handed out again only while
// the document stays in that state. What matters is that nothing stale is ever handed out,
// whichever way the document moved on.
#include "apps/agent/src/room/watched_view.h"

#include <gtest/gtest.h>

#include "runtime/folio/doc_mut.h"
#include "tests/apps/agent/writer.h"

namespace quern::agent {
namespace {

using test::Writer;

// Collects the text of each block, keeping their order.
std::vector<std::string> texts(const std::vector<folio::model::Block>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

// Writes a paragraph at the end of the body into an open transaction, without committing it.
void write_uncommitted(crdt::Document& doc, std::string_view text) {
  auto schema = folio::model::open(doc);
  ASSERT_TRUE(schema.has_value());
  const auto order = folio::model::blocks_in_order(doc, *schema);
  folio::model::DocMut mut(doc, *schema);
  // The paragraph is inserted after the last block, so the document must already hold at least
  // one.
  auto id = mut.insert_block(order.back(), "paragraph");
  ASSERT_TRUE(id.has_value());
  // Nothing is committed, so the transaction stays open for the caller to roll back.
  ASSERT_TRUE(mut.splice_text(*id, 0, 0, text).has_value());
}

// whole reads the document once per state and hands the same view back while the heads stay put.
// body points into that view's body. After a commit, current gives null. A body read alone builds
// no whole view. A view taken earlier keeps its old content for as long as its holder keeps it.
TEST(WatchedView, OneReadPerStateAndANewOneOnceTheDocumentMovedOn) {
  Writer w;
  w.append("one");
  WatchedView watched;
  const auto first = watched.whole(w.doc()).value();
  EXPECT_EQ(watched.whole(w.doc()).value(), first) << "the same state is read once";
  EXPECT_EQ(watched.current(w.doc()), first.get());
  EXPECT_EQ(watched.body(w.doc()).value().get(), &first->body()) << "the body of the whole view held";

  w.append("two");
  EXPECT_EQ(watched.current(w.doc()), nullptr) << "a commit moved the heads";
  EXPECT_EQ(texts(*watched.body(w.doc()).value()), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(watched.current(w.doc()), nullptr) << "a body read holds no whole view";
  EXPECT_EQ(texts(watched.whole(w.doc()).value()->body()), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(texts(first->body()), std::vector<std::string>{"one"}) << "a view handed out stays as it was read";
}

// An open transaction changes the content without moving the heads. Reads made during it show the
// pending paragraph. After a rollback they show only the committed one, so a read taken
// mid-transaction is never reused.
TEST(WatchedView, NothingReadInsideAnOpenTransactionOutlivesIt) {
  Writer w;
  w.append("kept");
  WatchedView watched;
  ASSERT_TRUE(watched.whole(w.doc()).has_value());
  write_uncommitted(w.doc(), "pending");
  EXPECT_EQ(watched.current(w.doc()), nullptr) << "the heads have not moved, but the document has";
  EXPECT_EQ(texts(*watched.body(w.doc()).value()), (std::vector<std::string>{"kept", "pending"}));
  EXPECT_EQ(watched.body_ids(w.doc()).value().size(), 2u);
  w.doc().rollback();
  EXPECT_EQ(texts(*watched.body(w.doc()).value()), std::vector<std::string>{"kept"})
      << "the read made during the transaction was not kept for the heads it shares with this state";
}

// Ids and block texts must match the body whether or not a read is held. An unknown id is a
// successful result holding no text, not an error. Non-ASCII text comes back unchanged.
TEST(WatchedView, LookUpsAgreeWithTheBodyWhetherOrNotAReadIsHeld) {
  Writer w;
  const std::string a = w.append("alpha");
  const std::string b = w.append("bêta 🎈", "heading");
  for (const bool held : {false, true}) {
    WatchedView watched;
    if (held) {
      ASSERT_TRUE(watched.body(w.doc()).has_value());
    }
    EXPECT_EQ(watched.body_ids(w.doc()).value(), (std::vector<std::string>{a, b})) << held;
    EXPECT_EQ(watched.block_text(w.doc(), b).value(), "bêta 🎈") << held;
    EXPECT_EQ(watched.block_text(w.doc(), "no-such-block").value(), std::nullopt) << held;
  }
}

// A photos document lacks the folio schema, so every read fails and current gives null.
TEST(WatchedView, ADocumentWithoutTheSchemaFailsEveryRead) {
  const crdt::Document plain = test::photos_document();
  WatchedView watched;
  EXPECT_FALSE(watched.whole(plain).has_value());
  EXPECT_FALSE(watched.body(plain).has_value());
  EXPECT_FALSE(watched.body_ids(plain).has_value());
  EXPECT_FALSE(watched.block_text(plain, "x").has_value());
  EXPECT_EQ(watched.current(plain), nullptr);
}

}  // namespace
}  // namespace quern::agent
