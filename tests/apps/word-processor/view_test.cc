// Reading a word-processor document through its view: lengths, neighbours, tables, images,
// headings, tables of contents and the texts shown for missing authors and texts.
#include "apps/word-processor/src/view.h"

#include <gtest/gtest.h>

#include <limits>

#include "runtime/folio/doc_mut.h"
#include "runtime/folio/lookup.h"

namespace quern::word_processor {
namespace {

using folio::model::AttrValue;
using folio::model::DocMut;
using folio::model::Fragment;
using folio::model::FragmentBlock;

// A document whose body is the given fragment; returns its view.
struct Doc {
  // Created under actor "ada" and dereferenced directly, so every Doc starts from a fresh,
  // successfully made document.
  crdt::Document doc = *folio::model::new_document(crdt::ActorId("ada"));
  // Members are set up in declaration order, so the schema is opened only after doc exists.
  folio::model::Schema schema = *folio::model::open(doc);

  // Appends the fragment after the region's current last block, so repeated calls keep their
  // blocks in call order.
  std::vector<std::string> add(const Fragment& f, Region region = Region::Body) {
    DocMut mut(doc, schema);
    auto order = folio::model::blocks_in_order(doc, schema, region);
    // An empty region gives no anchor, so the fragment goes in at the start.
    auto after = order.empty() ? std::nullopt : std::optional<std::string>(order.back());
    auto ids = mut.insert_fragment(region, after, f);
    // If insertion fails, ids is empty: the attribute loop is skipped and an empty vector is
    // returned.
    EXPECT_TRUE(ids.has_value());
    // Keep the table ids as given (insertion mints fresh ones), so tests can name them.
    for (std::size_t i = 0; ids && i < ids->size(); ++i)
      if (auto t = f.blocks[i].attrs.find("table"); t != f.blocks[i].attrs.end()) {
        // Index i pairs the i-th returned id with the i-th fragment block, so only blocks that
        // carried a "table" attribute are rewritten.
        EXPECT_TRUE(mut.set_attr(region, (*ids)[i], "table", t->second).has_value());
      }
    // One commit covers both the inserted blocks and the rewritten table ids.
    doc.commit();
    return ids ? *ids : std::vector<std::string>{};
  }
  // Dereferences the result, so a document that fails to load as a view stops the test here.
  DocumentView view() const { return *load_view(doc); }
};

// The third member is left empty; only kind, text and attributes vary in these tests.
FragmentBlock block(std::string kind, std::string text, folio::model::Attrs attrs = {}) {
  return FragmentBlock{std::move(kind), std::move(text), {}, std::move(attrs)};
}

// The table id is an AttrValue, not a string, so a test can give a cell a non-string table.
FragmentBlock cell(AttrValue table, std::int64_t row, std::int64_t col) {
  return block("cell", "", {{"table", std::move(table)}, {"row", row}, {"col", col}});
}

TEST(View, ADocumentThatDoesNotOpenIsUnavailable) {
  // A bare document without the folio schema shows the fixed unavailable message, while the root
  // cause names what is missing.
  crdt::Document plain(crdt::ActorId("x"));
  auto v = load_view(plain);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), kDocumentUnavailable);
  EXPECT_EQ(v.error().root_cause(), "the document has no \"folio\" schema marker");
}

TEST(View, BlockLengthsCountCharactersAndNeighboursStayInTheirRegion) {
  Doc d;
  // Length counts characters, not bytes: "café 🎉" is c, a, f, é, space and the emoji, which makes
  // 6, though it is 10 bytes in UTF-8.
  const auto body = d.add({{block("paragraph", "café 🎉"), block("heading", "Title", {{"level", std::int64_t{2}}}),
                            block("list_item", "x", {{"level", std::int64_t{1}}, {"ordered", true}})}});
  const auto header = d.add({{block("paragraph", "head")}}, Region::Header);
  const DocumentView v = d.view();
  const auto ref = find_block(v, Region::Body, body[0]);
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->length, 6u);
  EXPECT_EQ(ref->index, 0u);
  // Offsets run from 0 to the length inclusive: 6 is the end of the text and 7 is past it.
  EXPECT_TRUE(offset_valid(*ref->block, 6));
  EXPECT_FALSE(offset_valid(*ref->block, 7));
  // Regions are looked up separately, so a body id is not found in the header.
  EXPECT_EQ(find_block(v, Region::Header, body[0]), std::nullopt);
  EXPECT_EQ(find_block(v, Region::Body, "nope"), std::nullopt);
  EXPECT_EQ(block_above(v, Region::Body, body[0]), nullptr);
  EXPECT_EQ(block_above(v, Region::Body, body[1])->id, body[0]);
  EXPECT_EQ(block_below(v, Region::Body, body[1])->id, body[2]);
  EXPECT_EQ(block_below(v, Region::Body, body[2]), nullptr);
  // The header's only block has no neighbours; body blocks never count as its neighbours.
  EXPECT_EQ(block_above(v, Region::Header, header[0]), nullptr);
  EXPECT_EQ(block_below(v, Region::Header, header[0]), nullptr);
  // Only the body is searched: the header paragraph "head" is not counted.
  EXPECT_EQ(body_blocks_of_kind(v, "paragraph").size(), 1u);
  const auto items = list_items(v);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].level, 1);
  EXPECT_TRUE(items[0].ordered);
  const auto hs = headings(v);
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].level, 2);
}

TEST(View, AnEmptyBodyHasNoBlocksAndNoNeighbours) {
  Doc d;
  const DocumentView v = d.view();
  EXPECT_TRUE(v.body().empty());
  // Looking up an empty id in an empty body gives no neighbour rather than failing.
  EXPECT_EQ(block_above(v, Region::Body, ""), nullptr);
  EXPECT_TRUE(tables(v).empty());
  EXPECT_TRUE(images(v).empty());
}

TEST(Tables, AreRecognisedByTheirCellsAndCheckedForAFullGrid) {
  Doc d;
  // Tables are listed in order of first appearance. Indices: "before" 0, "full" 1 to 4, the
  // integer-named cell 5, so "gap" starts at 6.
  d.add({{block("paragraph", "before"), cell("full", 0, 0), cell("full", 0, 1), cell("full", 1, 0), cell("full", 1, 1),
          cell(std::int64_t{7}, 0, 0),  // "table" is not a string: no table
          cell("gap", 0, 0), cell("gap", 1, 1), cell("gap", 0, 1), cell("twice", 0, 0), cell("twice", 0, 1),
          cell("twice", 1, 0), cell("twice", 0, 0),  // 4 cells, one missing
          block("cell", "", {{"table", "loose"}, {"row", "0"}, {"col", std::int64_t{0}}}),
          // Two cells for a 1 x 2 grid, one of them far outside it at the integer limit.
          cell("outside", 0, 0), cell("outside", std::numeric_limits<std::int64_t>::max(), 1)}});
  const DocumentView v = d.view();
  const auto ts = tables(v);
  ASSERT_EQ(ts.size(), 5u);
  EXPECT_EQ(ts[0].id, "full");
  EXPECT_EQ(ts[0].first_index, 1u);
  EXPECT_EQ(ts[0].rows, 2);
  EXPECT_EQ(ts[0].cols, 2);
  EXPECT_TRUE(ts[0].well_formed());
  // Cells are addressed by (row, col), and (1, 0) is the fourth body block, at index 3.
  EXPECT_EQ(ts[0].cell_at(1, 0)->block->id, v.body()[3].id);
  // Row 2 lies outside the two-row grid, so there is no cell there.
  EXPECT_EQ(ts[0].cell_at(2, 0), nullptr);
  EXPECT_EQ(ts[1].id, "gap");
  EXPECT_EQ(ts[1].first_index, 6u);
  // "gap" has (0,0), (1,1) and (0,1), with (1,0) missing.
  EXPECT_FALSE(ts[1].well_formed());
  EXPECT_EQ(ts[2].id, "twice");
  EXPECT_EQ(ts[2].cells.size(), 4u);
  // The duplicate (0,0) still counts among the four cells, but (1,1) is never filled.
  EXPECT_FALSE(ts[2].well_formed());
  EXPECT_EQ(ts[3].id, "loose");
  EXPECT_FALSE(ts[3].well_formed());  // its row is not an integer
  EXPECT_EQ(ts[4].id, "outside");
  // The cell at the integer-limit row does not size the grid: the view reports 1 x 2, with (0,1)
  // empty.
  EXPECT_EQ(ts[4].rows, 1);
  EXPECT_EQ(ts[4].cols, 2);
  EXPECT_FALSE(ts[4].well_formed()) << "place (0, 1) is empty";
  EXPECT_TRUE(find_table(v, "full").has_value());
  // The integer table 7 is not a table at all, so its decimal spelling finds nothing.
  EXPECT_FALSE(find_table(v, "7").has_value());
}

TEST(View, ImagesAndTableOfContentsLinesCarryTheirAttributes) {
  Doc d;
  // Only the paragraph with "toc" true is a table-of-contents line. The one with "toc" false is
  // left out.
  const auto ids = d.add({{block("heading", "Intro", {{"level", std::int64_t{1}}}),
                           block("paragraph", "  Intro .......... 3",
                                 {{"toc", true}, {"toc_level", std::int64_t{2}}, {"toc_heading", "h1"}}),
                           block("paragraph", "not toc", {{"toc", false}}),
                           block("image", "",
                                 {{"blob", std::string(64, 'b')},
                                  {"width", std::int64_t{640}},
                                  {"crop_left", std::int64_t{250}},
                                  {"anchor", "page"}}),
                           block("image", "")}});
  const DocumentView v = d.view();
  const auto toc = toc_lines(v);
  ASSERT_EQ(toc.size(), 1u);
  EXPECT_EQ(toc[0].level, 2);
  EXPECT_EQ(toc[0].heading, "h1");
  const auto imgs = images(v);
  ASSERT_EQ(imgs.size(), 2u);
  EXPECT_EQ(imgs[0].blob, std::string(64, 'b'));
  EXPECT_EQ(imgs[0].width, 640);
  // Missing attributes differ by field: an unset height stays nullopt, while an unset crop_right
  // reads as 0.
  EXPECT_EQ(imgs[0].height, std::nullopt);
  EXPECT_EQ(imgs[0].crop_left, 250);
  EXPECT_EQ(imgs[0].crop_right, 0);
  EXPECT_EQ(imgs[0].anchor, "page");
  // An image block with no attributes still counts as an image, with no blob.
  EXPECT_EQ(imgs[1].blob, std::nullopt);
  (void)ids;
}

TEST(View, CommentsRepliesAndNotesFallBackToTheirDisplayTexts) {
  Doc d;
  const auto ids = d.add({{block("paragraph", "commented text")}});
  std::string with_text, bare;
  {
    DocMut mut(d.doc, d.schema);
    with_text = *mut.insert_comment("Ann", "");
    ASSERT_TRUE(mut.splice_comment_text(with_text, *mut.insert_comment_block(with_text), 0, 0, "Nice").has_value());
    ASSERT_TRUE(mut.add_comment_mark(with_text, ids[0], 0, 9).has_value());
    // The reply's author is whitespace only and its text is empty, so both fall back to display
    // texts.
    ASSERT_TRUE(mut.add_comment_reply(with_text, "  ", "", "").has_value());
    bare = *mut.insert_comment("", "");
    ASSERT_TRUE(mut.insert_note("*", "").has_value());
    ASSERT_TRUE(mut.set_style("custom", {{"bold", true}}).has_value());
    ASSERT_TRUE(mut.set_attr(Region::Body, ids[0], "style", std::string("custom")).has_value());
    d.doc.commit();
  }
  const DocumentView v = d.view();
  const auto* c = find_comment(v, with_text);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(display_author(c->author), "Ann");
  EXPECT_EQ(display_text(*c), "Nice");
  // An author of only spaces shows as unknown, just like an empty one.
  EXPECT_EQ(display_author(c->replies.at(0).author), kUnknownAuthor);
  EXPECT_EQ(display_text(c->replies.at(0)), kEmptyReply);
  const auto* b = find_comment(v, bare);
  ASSERT_NE(b, nullptr);
  // "bare" has no comment mark on any block, so it has no anchor.
  EXPECT_EQ(b->anchor, std::nullopt);  // nothing to go to
  EXPECT_EQ(display_author(b->author), kUnknownAuthor);
  EXPECT_EQ(display_text(*b), kEmptyComment);
  // A note whose text is empty shows the empty-note text.
  EXPECT_EQ(display_text(v.notes.at(0)), kEmptyNote);
  EXPECT_EQ(find_comment(v, "nope"), nullptr);
  // The style is defined with set_style and then attached by the block's "style" attribute, so
  // exactly one body block carries it.
  EXPECT_EQ(blocks_with_style(v, "custom").size(), 1u);
  EXPECT_TRUE(is_builtin_style("quote"));
  EXPECT_FALSE(is_builtin_style("custom"));
}

}  // namespace
}  // namespace quern::word_processor
