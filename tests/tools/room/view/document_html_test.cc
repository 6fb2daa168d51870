// The word-processor document as the room view renders it: what a document holds shows as text
// and never as markup, each block is one unit keyed by its id (a table one unit for its cells),
// marks, lists, pictures and the agent's caret become classes and elements of the page's own.
#include "tools/room/view/document_html.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/room/view/html_text.h"

namespace quern::room::view {
namespace {

using folio::model::Attrs;
using folio::model::Block;
using folio::model::DocumentView;
using ::testing::HasSubstr;
using ::testing::Not;

// A 64-character hex string that the picture cases use as a valid content hash.
const std::string kHash(64, 'a');

// Fields follow Block's order: id, kind, text, attrs, marks. Attrs and marks default to empty.
Block block(std::string id, std::string kind, std::string text, Attrs attrs = {},
            std::vector<crdt::MarkSpan> marks = {}) {
  return Block{std::move(id), std::move(kind), std::move(text), std::move(attrs), std::move(marks)};
}

DocumentView body(std::vector<Block> blocks) {
  DocumentView view;
  // Blocks placed in region 0 are what the tests read back as `html.body`.
  view.regions[0] = std::move(blocks);
  return view;
}

DocumentHtml render(const DocumentView& view, RenderOptions options = {}) { return render_document(view, options); }

TEST(HtmlText, WritesEveryMarkupCharacterAsAReferenceAndKeepsTheRest) {
  struct Case {
    std::string_view why, text, want;
  };
  // Each case compares the escaped output exactly. The third case shows that `&` is itself
  // escaped, so text that already looks like a reference comes out double-escaped and is displayed
  // literally.
  for (const auto& c : {
           Case{"a script element stays text", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
           Case{"an attribute cannot be closed", R"(" onerror='x')", "&quot; onerror=&#39;x&#39;"},
           Case{"an entity cannot be formed", "&amp; &#60;", "&amp;amp; &amp;#60;"},
           Case{"letters beyond ASCII pass", "caf\xc3\xa9 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xf0\x9f\x99\x82"},
           Case{"a stray byte becomes U+FFFD",
                "a\xff"
                "b",
                "a\xef\xbf\xbd"
                "b"},
           Case{"a control character becomes U+FFFD, tab and line feed stay", "a\x01\t\nb", "a\xef\xbf\xbd\t\nb"},
       }) {
    EXPECT_EQ(escaped(c.text), c.want) << c.why;
  }
}

TEST(DocumentHtml, ShowsWhatTheDocumentHoldsAsTextOnly) {
  const DocumentView view =
      body({block("p\"1", "paragraph", "<script>window.x=1</script><img src=x onerror=alert(1)>")});
  const DocumentHtml html = render(view);
  ASSERT_EQ(html.body.size(), 1u);
  // The key is "b:" plus the raw id. In the data-block attribute of the next check, the same quote
  // in the id is written as &quot;.
  EXPECT_EQ(html.body[0].key, "b:p\"1");
  EXPECT_EQ(html.body[0].html,
            "<p class=\"blk para\" data-block=\"p&quot;1\">&lt;script&gt;window.x=1&lt;/script&gt;"
            "&lt;img src=x onerror=alert(1)&gt;</p>");
}

TEST(DocumentHtml, RendersEachKindOfBlockAsItsElement) {
  struct Case {
    std::string_view why;
    Block block;
    std::string want;
  };
  for (const auto& c : {
           // The cases cover each rule: heading level 40 is clamped to h6, list level -3 to lvl-0,
           // and a list item without "ordered" becomes ul. A width of 99999 is capped at 4096. A
           // blob value that is not a hash gives a placeholder instead of an img. An unknown kind
           // renders as a paragraph with an "other" class plus an alignment class.
           Case{"a heading takes its level", block("h", "heading", "Title", {{"level", std::int64_t{2}}}),
                "<h2 class=\"blk heading\" data-block=\"h\">Title</h2>"},
           Case{"a heading level past six is a sixth", block("h", "heading", "T", {{"level", std::int64_t{40}}}),
                "<h6 class=\"blk heading\" data-block=\"h\">T</h6>"},
           Case{"a numbered list item", block("l", "list_item", "one", {{"ordered", true}, {"level", std::int64_t{1}}}),
                "<div class=\"blk li ol lvl-1\" data-block=\"l\">one</div>"},
           Case{"a list level is clamped", block("l", "list_item", "x", {{"level", std::int64_t{-3}}}),
                "<div class=\"blk li ul lvl-0\" data-block=\"l\">x</div>"},
           Case{"a picture by its content hash",
                block("i", "image", "", {{"blob", kHash}, {"width", std::int64_t{99999}}}),
                "<figure class=\"blk image\" data-block=\"i\"><img src=\"/blob/" + kHash +
                    "\" alt=\"picture\" width=\"4096\"></figure>"},
           Case{"a picture whose reference is no hash is not fetched",
                block("i", "image", "", {{"blob", std::string("../../etc/passwd")}}),
                "<figure class=\"blk image\" data-block=\"i\"><span class=\"missing\">picture not available</span>"
                "</figure>"},
           Case{"an unknown kind is a paragraph", block("x", "poem", "roses", {{"align", std::string("center")}}),
                "<p class=\"blk para other al-center\" data-block=\"x\">roses</p>"},
       }) {
    const DocumentHtml html = render(body({c.block}));
    ASSERT_EQ(html.body.size(), 1u) << c.why;
    EXPECT_EQ(html.body[0].html, c.want) << c.why;
  }
}

TEST(DocumentHtml, MarksBecomeClassesAndOnlySafeLinksBecomeAnchors) {
  // Offsets in the text "bold safe evil new!": 0–4 is "bold", 5–9 "safe", 10–14 "evil", 15–19
  // "new!". The insertion mark points at change id c1.
  const std::vector<crdt::MarkSpan> marks = {
      {"bold", true, 0, 4},
      {"link", std::string("https://example.org/?a=1&b=2"), 5, 9},
      {"link", std::string("javascript:alert(1)"), 10, 14},
      {"insertion", std::string("c1"), 15, 19},
  };
  DocumentView view = body({block("p", "paragraph", "bold safe evil new!", {}, marks)});
  // The change's author text contains angle brackets, so the insertion title has to show them
  // escaped.
  view.changes.push_back({"c1", folio::model::ChangeKind::Insertion, "<Ada>", ""});
  const std::string html = render(view).body[0].html;
  EXPECT_THAT(html, HasSubstr("<span class=\"m-b\">bold</span>"));
  EXPECT_THAT(html, HasSubstr("<a href=\"https://example.org/?a=1&amp;b=2\" rel=\"noopener noreferrer\" "
                              "target=\"_blank\"><span class=\"m-link\""));
  // The javascript: link never becomes an href. The next check shows it stays a span, with its
  // target text as the title.
  EXPECT_THAT(html, Not(HasSubstr("href=\"javascript")));
  EXPECT_THAT(html, HasSubstr("<span class=\"m-link\" title=\"javascript:alert(1)\">evil</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"m-ins\" title=\"insertion by &lt;Ada&gt;\">new!</span>"));
}

TEST(DocumentHtml, ABlockShowsABoundedNumberOfMarks) {
  // Overlapping marks that each name another comment: shown all, the rendering would grow with
  // the square of their number.
  std::vector<crdt::MarkSpan> marks;
  // 1000 one-character bold marks, one on each character.
  for (std::size_t i = 0; i < 1000; ++i) marks.push_back({"bold", true, i, i + 1});
  const std::string html = render(body({block("p", "paragraph", std::string(1000, 'x'), {}, marks)})).body[0].html;
  std::size_t spans = 0;
  for (std::size_t at = html.find("<span"); at != std::string::npos; at = html.find("<span", at + 1)) ++spans;
  // Only 256 marks become spans, so 1000 − 256 = 744 characters at the end are left plain. The
  // next check looks for exactly those.
  EXPECT_EQ(spans, 256u);
  EXPECT_THAT(html, HasSubstr(std::string(744, 'x') + "</p>")) << "the rest of the text shows unmarked";
}

TEST(DocumentHtml, ATableIsOneUnitOfItsConsecutiveCells) {
  const auto cell = [](std::string id, std::string table, std::int64_t row, std::int64_t col) {
    return block(std::move(id), "cell", "r" + std::to_string(row) + "c" + std::to_string(col),
                 {{"table", std::move(table)}, {"row", row}, {"col", col}});
  };
  // Expected units: the paragraph, table t1 (three cells), table t2 (one cell), and the cell
  // without a table attribute. That makes four.
  const DocumentHtml html = render(body({
      block("p", "paragraph", "before"), cell("a", "t1", 0, 0), cell("b", "t1", 0, 1),
      cell("c", "t1", 1, 0),           // a gap at (1, 1)
      cell("d", "t2", 0, 0),           // another table right after
      block("e", "cell", "no table"),  // a cell of no table
  }));
  ASSERT_EQ(html.body.size(), 4u);
  // A table's key is "t:" plus the id of its first cell; the same id is used as the table's
  // data-block.
  EXPECT_EQ(html.body[1].key, "t:a");
  // Row 1 has no column 1, so that slot is filled with an empty td of class "cell gap".
  EXPECT_EQ(html.body[1].html,
            "<table class=\"table\" data-block=\"a\"><tbody><tr><td class=\"cell\" data-block=\"a\">r0c0</td>"
            "<td class=\"cell\" data-block=\"b\">r0c1</td></tr><tr><td class=\"cell\" data-block=\"c\">r1c0</td>"
            "<td class=\"cell gap\"></td></tr></tbody></table>");
  EXPECT_EQ(html.body[2].key, "t:d");
  // A cell with no table attribute is keyed like an ordinary block.
  EXPECT_EQ(html.body[3].key, "b:e");
}

TEST(DocumentHtml, ATableWhoseGridWouldBeMostlyGapsIsListed) {
  // Cells at (0,0) and twice at (1,1): a 2×2 grid would have one empty position and one doubled
  // position. The check shows the last cell listed in a row of its own.
  const DocumentHtml html = render(body({
      block("a", "cell", "x", {{"table", std::string("t")}, {"row", std::int64_t{0}}, {"col", std::int64_t{0}}}),
      block("b", "cell", "y", {{"table", std::string("t")}, {"row", std::int64_t{1}}, {"col", std::int64_t{1}}}),
      block("c", "cell", "z", {{"table", std::string("t")}, {"row", std::int64_t{1}}, {"col", std::int64_t{1}}}),
  }));
  ASSERT_EQ(html.body.size(), 1u);
  EXPECT_THAT(html.body[0].html, HasSubstr("<tr><td class=\"cell\" data-block=\"c\">z</td></tr>"))
      << "a repeated position lists the cells in order";
}

TEST(DocumentHtml, RepeatedBlockIdsStillGiveDistinctKeys) {
  const DocumentHtml html =
      render(body({block("x", "paragraph", "1"), block("x", "paragraph", "2"), block("x", "paragraph", "3")}));
  ASSERT_EQ(html.body.size(), 3u);
  EXPECT_EQ(html.body[0].key, "b:x");
  // The first occurrence of an id keeps the plain key; later ones get "~2", "~3" and so on in
  // document order.
  EXPECT_EQ(html.body[1].key, "b:x~2");
  EXPECT_EQ(html.body[2].key, "b:x~3");
}

TEST(DocumentHtml, TheAgentsCaretAndRangeShowInItsBlock) {
  struct Case {
    std::string_view why;
    std::size_t start, end;
    std::string want;
  };
  for (const auto& c : {
           // The text is five characters ("h", a two-byte letter, "llo"). Offsets count
           // characters, not bytes: the range 1–3 wraps the two-byte letter and the following "l".
           // Offsets 9–12 fall past the end and collapse to it.
           Case{"a range is marked and the caret stands at its end", 1, 3,
                "h<span class=\"agent-range\">\xc3\xa9l</span><span class=\"caret\" title=\"&lt;C&gt;\"></span>lo"},
           Case{"a caret without range", 2, 2, "h\xc3\xa9<span class=\"caret\" title=\"&lt;C&gt;\"></span>llo"},
           Case{"offsets past the text stand at its end", 9, 12,
                "h\xc3\xa9llo<span class=\"caret\" title=\"&lt;C&gt;\"></span>"},
       }) {
    RenderOptions options;
    options.caret = Caret{"p", c.start, c.end, "<C>"};
    const std::string html = render(body({block("p", "paragraph", "h\xc3\xa9llo")}), options).body[0].html;
    // The block holding the caret gains the class agent-here, and the caret's title text is
    // escaped.
    EXPECT_EQ(html, "<p class=\"blk para agent-here\" data-block=\"p\">" + c.want + "</p>") << c.why;
  }
}

TEST(DocumentHtml, MarksParagraphsAddressedToTheAgent) {
  struct Case {
    std::string_view text;
    bool want;
  };
  // The name may follow leading spaces and is matched without regard to case, but it must be
  // directly followed by a colon. A longer word that merely begins with the name does not match.
  for (const auto& c : {Case{"Claude: turn it", true}, Case{"  claude:turn it", true}, Case{"Claudette: no", false},
                        Case{"no colon", false}}) {
    EXPECT_EQ(is_addressed_to(c.text, "Claude"), c.want) << c.text;
  }
  // The first field is the agent's name and the second is the caret, which is left unset here.
  RenderOptions options{"Claude", std::nullopt};
  EXPECT_THAT(render(body({block("p", "paragraph", "Claude: hi")}), options).body[0].html, HasSubstr("addressed"));
}

TEST(DocumentHtml, CommentsAndChangesPanelsNameTheirAuthorsWithFallbacks) {
  DocumentView view;
  folio::model::Comment comment;
  comment.id = "c";
  // An empty author and a comment with no body fall back to "Unknown author" and "Empty comment".
  // The reply's author markup is escaped.
  comment.author = "";
  comment.replies.push_back(folio::model::Reply{"r", "<b>Bo</b>", "", {block("rb", "paragraph", "ok & fine")}});
  view.comments.push_back(comment);
  view.changes.push_back({"d", folio::model::ChangeKind::Deletion, "", ""});
  const DocumentHtml html = render(view);
  EXPECT_THAT(html.comments, HasSubstr("<b>Unknown author</b> Empty comment"));
  EXPECT_THAT(html.comments, HasSubstr("<li><b>&lt;b&gt;Bo&lt;/b&gt;</b> ok &amp; fine</li>"));
  EXPECT_THAT(html.changes, HasSubstr("<li class=\"m-del\">deletion by Unknown author</li>"));
  // A view with no comments gives an empty comments panel, not an empty list.
  EXPECT_TRUE(render(DocumentView{}).comments.empty());
}

}  // namespace
}  // namespace quern::room::view
