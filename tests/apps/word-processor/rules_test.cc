// The rules of the operations, one table of accepted and rejected inputs per family. Every
// rejected case must come back with the one stale-or-unsafe message and leave the document
// untouched; every accepted one must go through.
#include "apps/word-processor/src/rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "apps/word-processor/src/apply.h"
#include "apps/word-processor/src/hyperlink.h"
#include "tests/apps/word-processor/writer_doc.h"

namespace quern::word_processor {
namespace {

using test::expect_rules;
using test::RuleCase;
using test::WriterDoc;

const WriterDoc& doc() {
  static const WriterDoc w = WriterDoc::make();
  return w;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Rules, ADocumentWithoutTheSchemaIsUnavailable) {
  crdt::Document plain(crdt::ActorId("x"));
  auto r = apply_word_processor_action(InsertParagraph{"b", "x"}, plain);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kDocumentUnavailable);
  EXPECT_EQ(r.error().chain().size(), 1u);
  EXPECT_TRUE(is_rejection(r.error()));
  EXPECT_EQ(plain.pending_ops(), 0u);
}

// Offsets count characters; ids are looked up in the operation's region; inserted texts are
// at most 1,000,000 characters.
TEST(Rules, TextOffsetsRegionsAndTheTextLimit) {
  const WriterDoc& w = doc();
  const std::string million(1'000'000, 'x'), too_long(1'000'001, 'x');
  const std::string million_accents = repeat("é", 1'000'000);  // 2,000,000 bytes
  expect_rules(
      w, {
             {"append at the end", SpliceText{Region::Body, w.accents, 11, 0, "!"}, true},
             {"delete up to the end", SpliceText{Region::Body, w.accents, 5, 6, ""}, true},
             {"offset beyond the end", SpliceText{Region::Body, w.accents, 12, 0, "!"}, false},
             {"deletion one beyond the end", SpliceText{Region::Body, w.accents, 5, 7, ""}, false},
             {"offsets are characters, not bytes", SpliceText{Region::Body, w.accents, 14, 0, ""}, false},
             {"huge deletion does not wrap around", SpliceText{Region::Body, w.accents, 1, UINT64_MAX, ""}, false},
             {"stale block", SpliceText{Region::Body, "gone", 0, 0, "x"}, false},
             {"header block in the header", SpliceText{Region::Header, w.header, 11, 0, "!"}, true},
             {"header block named in the body", SpliceText{Region::Body, w.header, 0, 0, "x"}, false},
             {"body block named in the footer", SpliceText{Region::Footer, w.accents, 0, 0, "x"}, false},
             {"a million characters", SpliceText{Region::Body, w.accents, 0, 0, million}, true},
             {"a million two-byte characters", SpliceText{Region::Body, w.accents, 0, 0, million_accents}, true},
             {"one character too many", SpliceText{Region::Body, w.accents, 0, 0, too_long}, false},
             {"paragraph text limit", InsertParagraph{w.title, too_long}, false},
             {"paragraph after a stale block", InsertParagraph{"gone", "x"}, false},
             {"paragraph after a header block", InsertParagraph{w.header, "x"}, false},
             {"paragraph", InsertParagraph{w.last, ""}, true},
             {"markdown limit", ReplaceBody{too_long}, false},
             {"markdown", ReplaceBody{"# New"}, true},
             {"page break at the end", InsertPageBreak{Region::Body, w.accents, 11}, true},
             {"page break beyond the end", InsertPageBreak{Region::Body, w.accents, 12}, false},
             {"page break in the footer", InsertPageBreak{Region::Footer, w.footer, 0}, true},
             {"split into a list item", SplitBlock{Region::Body, w.item, 2, "list_item", true}, true},
             {"split into a heading", SplitBlock{Region::Body, w.item, 2, "heading", std::nullopt}, false},
             {"split beyond the end", SplitBlock{Region::Body, w.item, 5, "paragraph", std::nullopt}, false},
             {"page-number field", InsertField{Region::Header, w.header, 0, "page-number"}, true},
             {"unknown field", InsertField{Region::Header, w.header, 0, "date"}, false},
             {"field beyond the end", InsertField{Region::Body, w.title, 6, "page-number"}, false},
         });
}

// Two endpoints: both found in the region, in order, within their texts.
TEST(Rules, SelectionRanges) {
  const WriterDoc& w = doc();
  const auto sel = [](std::string a, std::uint64_t s, std::string b, std::uint64_t e, Region r = Region::Body) {
    return ReplaceSelection{r, std::move(a), s, std::move(b), e, "new"};
  };
  const auto paste = [&](std::string a, std::uint64_t s, std::string b, std::uint64_t e) {
    return PasteFragment{Region::Body, std::move(a), s, std::move(b), e, {ClipBlock{"paragraph", "x"}}, false};
  };
  expect_rules(w, {
                      {"within one block", sel(w.accents, 2, w.accents, 5), true},
                      {"collapsed", sel(w.accents, 5, w.accents, 5), true},
                      {"reversed within one block", sel(w.accents, 5, w.accents, 2), false},
                      {"across blocks", sel(w.title, 2, w.styled, 3), true},
                      {"start block after end block", sel(w.styled, 0, w.title, 2), false},
                      {"start beyond its block", sel(w.title, 6, w.styled, 0), false},
                      {"end beyond its block", sel(w.title, 0, w.styled, 17), false},
                      {"end at its block's end", sel(w.title, 0, w.styled, 16), true},
                      {"stale end block", sel(w.title, 0, "gone", 0), false},
                      {"endpoints in different regions", sel(w.title, 0, w.header, 0), false},
                      {"in the header", sel(w.header, 0, w.header, 6, Region::Header), true},
                      {"paste over a range", paste(w.title, 1, w.styled, 2), true},
                      {"paste reversed", paste(w.styled, 1, w.title, 2), false},
                  });
}

TEST(Rules, Marks) {
  const WriterDoc& w = doc();
  const auto mark = [&](std::string name, std::optional<MarkValue> value, std::vector<Span> spans = {},
                        std::vector<std::string> clear = {}) {
    if (spans.empty()) spans = {Span{w.accents, 0, 4}};
    return SetMark{Region::Body, std::move(spans), std::move(name), std::move(value), std::move(clear)};
  };
  const auto link = [&](std::string target) { return mark("link", MarkValue(std::move(target))); };
  std::vector<Span> many(10'000, Span{w.accents, 0, 1}), too_many(10'001, Span{w.accents, 0, 1});
  expect_rules(w, {
                      {"bold", mark("bold", MarkValue(true)), true},
                      {"integer value", mark("size", MarkValue(std::int64_t{3})), true},
                      {"absent value removes", mark("bold", std::nullopt), true},
                      {"removing a link", mark("link", std::nullopt), true},
                      {"name is not a token", mark("bo ld", MarkValue(true)), false},
                      {"empty name", mark("", MarkValue(true)), false},
                      {"a mark to clear is not a token", mark("bold", MarkValue(true), {}, {"ok", "not ok"}), false},
                      {"no spans", SetMark{Region::Body, {}, "bold", MarkValue(true), {}}, false},
                      {"10,000 spans", mark("bold", MarkValue(true), many), true},
                      {"10,001 spans", mark("bold", MarkValue(true), too_many), false},
                      {"empty span", mark("bold", MarkValue(true), {Span{w.accents, 3, 3}}), false},
                      {"span to the end", mark("bold", MarkValue(true), {Span{w.accents, 0, 11}}), true},
                      {"span beyond the end", mark("bold", MarkValue(true), {Span{w.accents, 0, 12}}), false},
                      {"span in a stale block", mark("bold", MarkValue(true), {Span{"gone", 0, 1}}), false},
                      {"long string value", mark("note", MarkValue(std::string(1'000'001, 'x'))), false},
                      {"https link", link("https://example.com/a?b=c#d"), true},
                      {"http link", link("http://example.com"), false},
                      {"boolean link", mark("link", MarkValue(true)), false},
                      {"integer link", mark("link", MarkValue(std::int64_t{1})), false},
                      {"bookmark link", link("#intro-2"), true},
                      {"javascript link", link("javascript:alert(1)"), false},
                  });
}

TEST(Rules, HyperlinkTargets) {
  struct Case {
    std::string target;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"https://example.com", true},
      {"https://example.com/path?q=1#frag", true},
      {"HTTPS://Example.COM/", true},
      {"https://[::1]:8443/", true},
      {"https://example.com/" + std::string(2028, 'a'), true},  // 2048 characters
      {"https://example.com/" + std::string(2029, 'a'), false},
      {"http://example.com", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"https://user@example.com", false},
      {"https://user:secret@example.com", false},
      {"https://:secret@example.com", false},
      {"https://@example.com", false},
      {"https://", false},
      {"https:example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com ", false},
      {" https://example.com", false},
      {std::string("https://example.com\0@evil", 25), false},
      {"mailto:ada@example.com", true},
      {"MAILTO:ada@example.com?subject=Hi", true},
      {"mailto:@example.com", false},
      {"mailto:ada.example.com", false},
      {"mailto:ada@", false},
      {"mailto:ada @example.com", false},
      {"#intro", true},
      {"#" + std::string(128, 'a'), true},
      {"#" + std::string(129, 'a'), false},
      {"#", false},
      {"#two words", false},
      {"#café", false},
      {"", false},
      {"example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_hyperlink_target(c.target), c.safe) << c.target;
}

// Block lists: non-empty, found in the region, no id twice. Kinds are identifier tokens and
// levels 0 to 9.
TEST(Rules, BlockListsKindsAndLevels) {
  const WriterDoc& w = doc();
  const auto style = [](std::vector<std::string> blocks, std::string kind, std::optional<std::int64_t> level,
                        Region r = Region::Body) {
    return SetParagraphStyle{r, std::move(blocks), std::move(kind), level};
  };
  const auto named = [&](std::string style, std::optional<std::string> kind = std::nullopt,
                         std::optional<std::int64_t> level = std::nullopt) {
    return ApplyNamedStyle{Region::Body, {w.accents}, std::move(style), std::move(kind), level, std::nullopt};
  };
  expect_rules(w, {
                      {"heading level 2", style({w.accents, w.styled}, "heading", 2), true},
                      {"level 0", style({w.accents}, "list_item", 0), true},
                      {"level 9", style({w.accents}, "heading", 9), true},
                      {"level 10", style({w.accents}, "heading", 10), false},
                      {"level -1", style({w.accents}, "heading", -1), false},
                      {"no blocks", style({}, "heading", 1), false},
                      {"the same block twice", style({w.accents, w.accents}, "heading", 1), false},
                      {"a stale block", style({w.accents, "gone"}, "heading", 1), false},
                      {"a header block in the body", style({w.header}, "heading", 1), false},
                      {"a header block in the header", style({w.header}, "heading", 1, Region::Header), true},
                      {"kind with a space", style({w.accents}, "sub heading", std::nullopt), false},
                      {"empty kind", style({w.accents}, "", std::nullopt), false},
                      {"named style", named("custom"), true},
                      {"named style of 128 bytes", named(std::string(128, 's')), true},
                      {"named style of 129 bytes", named(std::string(129, 's')), false},
                      {"empty named style", named(""), false},
                      {"named style with a kind", named("quote", "quote", 0), true},
                      {"named style with a bad kind", named("quote", "no good"), false},
                      {"named style with a bad level", named("quote", std::nullopt, 10), false},
                      {"remove blocks", RemoveBlocks{{w.accents, w.item}}, true},
                      {"remove nothing", RemoveBlocks{{}}, false},
                      {"remove a block twice", RemoveBlocks{{w.item, w.item}}, false},
                      {"remove a header block", RemoveBlocks{{w.header}}, false},
                  });
}

TEST(Rules, BlockAttributeTable) {
  const WriterDoc& w = doc();
  const auto attr = [&](std::string key, AttrValue value) {
    return SetBlockAttr{Region::Body, {w.accents}, std::move(key), std::move(value)};
  };
  expect_rules(w, {
                      {"align center", attr("align", std::string("center")), true},
                      {"align justify", attr("align", std::string("justify")), true},
                      {"align middle", attr("align", std::string("middle")), false},
                      {"align as a boolean", attr("align", true), false},
                      {"page break before", attr("page_break_before", true), true},
                      {"flip as a string", attr("flip_h", std::string("true")), false},
                      {"flip vertically", attr("flip_v", false), true},
                      {"indent 0", attr("indent", 0.0), true},
                      {"indent 10,000", attr("indent", 10'000.0), true},
                      {"indent -1", attr("indent", -1.0), false},
                      {"indent over 10,000", attr("indent", 10'000.5), false},
                      {"indent not finite", attr("indent", kInf), false},
                      {"indent NaN", attr("line_spacing", kNaN), false},
                      {"indent as an integer", attr("indent", std::int64_t{2}), false},
                      {"first line indent -1", attr("first_line_indent", -1.0), true},
                      {"first line indent -10,001", attr("first_line_indent", -10'001.0), false},
                      {"tab stops of 4,096 bytes", attr("tab_stops", std::string(4096, '1')), true},
                      {"tab stops of 4,097 bytes", attr("tab_stops", std::string(4097, '1')), false},
                      {"style attribute", attr("style", std::string("quote")), true},
                      {"width", attr("width", std::int64_t{1}), true},
                      {"width 0", attr("width", std::int64_t{0}), false},
                      {"height 100,001", attr("height", std::int64_t{100'001}), false},
                      {"width as a float", attr("width", 15.0), false},
                      {"a key not in the table", attr("color", std::string("#ff0000")), false},
                      {"level is not set this way", attr("level", std::int64_t{1}), false},
                  });
}

TEST(Rules, StylePropertyTableAndStyleDeletion) {
  const WriterDoc& w = doc();
  const auto prop = [](std::string key, AttrValue value, std::string style = "custom") {
    return SetStyleProperty{std::move(style), std::move(key), std::move(value)};
  };
  expect_rules(w, {
                      {"name", prop("name", std::string(256, 'n')), true},
                      {"name of 257 characters", prop("name", std::string(257, 'n')), false},
                      {"font serif", prop("font", std::string("serif")), true},
                      {"font cursive", prop("font", std::string("cursive")), false},
                      {"size 6", prop("size", 6.0), true},
                      {"size 5.5", prop("size", 5.5), false},
                      {"size 200", prop("size", 200.0), true},
                      {"size as an integer", prop("size", std::int64_t{12}), false},
                      {"bold", prop("bold", true), true},
                      {"italic as a string", prop("italic", std::string("yes")), false},
                      {"color of seven bytes", prop("color", std::string("#00ff00")), true},
                      {"color need not be hexadecimal", prop("color", std::string("#zzzzzz")), true},
                      {"color of six bytes", prop("color", std::string("#00ff0")), false},
                      {"color without #", prop("color", std::string("000ff00")), false},
                      {"align", prop("align", std::string("right")), true},
                      {"space before", prop("space_before", 12.0), true},
                      {"space after negative", prop("space_after", -0.5), false},
                      {"unknown property", prop("underline", true), false},
                      {"a new style", prop("bold", true, "fresh"), true},
                      {"style id not a token", prop("bold", true, "my style"), false},
                      {"built-in style", prop("bold", true, "heading1"), true},
                      {"delete a custom style", DeleteStyle{"custom", {w.styled}}, true},
                      {"delete without fallbacks", DeleteStyle{"custom", {}}, true},
                      {"fallback named twice", DeleteStyle{"custom", {w.styled, w.styled}}, true},
                      {"fallback that does not use the style", DeleteStyle{"custom", {w.accents}}, false},
                      {"stale fallback", DeleteStyle{"custom", {"gone"}}, false},
                      {"delete heading2", DeleteStyle{"heading2", {}}, false},
                      {"delete body", DeleteStyle{"body", {}}, false},
                      {"delete a style that does not exist", DeleteStyle{"nothing", {}}, false},
                  });
  // A deleted style takes no more properties.
  crdt::Document d = w.fresh();
  test::apply_ok(d, DeleteStyle{"custom", {}});
  auto r = apply_word_processor_action(prop("bold", true), d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), kStaleOrUnsafe);
}

TEST(Rules, PageMargins) {
  const WriterDoc& w = doc();
  const auto margins = [](double top, double right, double bottom, double left) {
    return SetPageMargins{top, right, bottom, left};
  };
  expect_rules(w, {
                      {"4 and 10,000", margins(4.0, 10'000.0, 72.0, 12.5), true},
                      {"3.9 on top", margins(3.9, 72, 72, 72), false},
                      {"3.9 on the left", margins(72, 72, 72, 3.9), false},
                      {"over 10,000", margins(72, 10'000.01, 72, 72), false},
                      {"infinite", margins(72, 72, kInf, 72), false},
                      {"NaN", margins(72, kNaN, 72, 72), false},
                  });
}

TEST(Rules, Images) {
  const WriterDoc& w = doc();
  const auto crop = [&](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b, std::string block = "") {
    return SetImageCrop{block.empty() ? w.image : block, l, t, r, b};
  };
  const auto place = [&](std::string anchor, std::string wrap, std::int64_t x = 0, std::int64_t page = 0) {
    return SetImagePlacement{w.image, std::move(anchor), std::move(wrap), x, -x, page};
  };
  const auto insert = [&](std::vector<std::uint8_t> bytes, std::optional<std::int64_t> width = std::nullopt,
                          std::uint64_t at = 0) {
    return InsertImage{w.accents, at, std::move(bytes), width, std::nullopt};
  };
  expect_rules(w, {
                      {"crop 5,000 left and 4,500 right", crop(5000, 0, 4500, 0), true},
                      {"crop 5,000 left and 4,501 right", crop(5000, 0, 4501, 0), false},
                      {"crop 9,500 top", crop(0, 9500, 0, 0), true},
                      {"crop 9,501 bottom", crop(0, 0, 0, 9501), false},
                      {"crop top and bottom over 9,500", crop(0, 4751, 0, 4750), false},
                      {"negative crop", crop(-1, 0, 0, 0), false},
                      {"crop a paragraph", crop(10, 10, 10, 10, w.accents), false},
                      {"crop a stale block", crop(10, 10, 10, 10, "gone"), false},
                      {"size 16", SetImageSize{w.image, 16, 100'000}, true},
                      {"size 15 wide", SetImageSize{w.image, 15, 100}, false},
                      {"size too high", SetImageSize{w.image, 100, 100'001}, false},
                      {"size of a paragraph", SetImageSize{w.accents, 100, 100}, false},
                      {"free on the page", place("page", "none", 100'000, 10'000), true},
                      {"wrapped in the paragraph", place("paragraph", "both"), true},
                      {"inline", place("inline", "left"), true},
                      {"unknown anchor", place("float", "none"), false},
                      {"unknown wrap", place("page", "around"), false},
                      {"offset too far", place("page", "none", 100'001), false},
                      {"page too far", place("page", "none", 0, 10'001), false},
                      {"insert an image", insert(test::png_3x2()), true},
                      {"insert 15 wide", insert(test::png_3x2(), 15), true},
                      {"insert 0 wide", insert(test::png_3x2(), 0), false},
                      {"insert 100,001 wide", insert(test::png_3x2(), 100'001), false},
                      {"insert no bytes", insert({}), false},
                      {"insert at the end", insert(test::png_3x2(), std::nullopt, 11), true},
                      {"insert beyond the end", insert(test::png_3x2(), std::nullopt, 12), false},
                      {"insert in a stale block", InsertImage{"gone", 0, test::png_3x2(), {}, {}}, false},
                  });
}

TEST(Rules, Tables) {
  const WriterDoc& w = doc();
  const auto edit = [&](TableEdit e, std::string table = "") { return EditTable{table.empty() ? w.table : table, e}; };
  expect_rules(w, {
                      {"100 x 100", InsertTable{w.title, 100, 100}, true},
                      {"1 x 1", InsertTable{w.title, 1, 1}, true},
                      {"0 rows", InsertTable{w.title, 0, 2}, false},
                      {"101 rows", InsertTable{w.title, 101, 2}, false},
                      {"101 columns", InsertTable{w.title, 2, 101}, false},
                      {"after a stale block", InsertTable{"gone", 2, 2}, false},
                      {"insert row at the end", edit(table_edit::InsertRow{2}), true},
                      {"insert row beyond the end", edit(table_edit::InsertRow{3}), false},
                      {"insert column first", edit(table_edit::InsertColumn{0}), true},
                      {"insert column beyond the end", edit(table_edit::InsertColumn{4}), false},
                      {"delete the last row", edit(table_edit::DeleteRow{1}), true},
                      {"delete row = row count", edit(table_edit::DeleteRow{2}), false},
                      {"delete the last column", edit(table_edit::DeleteColumn{2}), true},
                      {"delete column = column count", edit(table_edit::DeleteColumn{3}), false},
                      {"delete the table", edit(table_edit::Delete{}), true},
                      {"a table that does not exist", edit(table_edit::Delete{}, "nope"), false},
                  });

  // A table with 100 rows takes no more; one with a gap in its grid takes no edit at all.
  crdt::Document d = w.fresh();
  test::apply_ok(d, InsertTable{w.last, 100, 1});
  const std::string tall = tables(test::view_of(d)).back().id;
  auto r = apply_word_processor_action(EditTable{tall, table_edit::InsertRow{0}}, d);
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(apply_word_processor_action(EditTable{tall, table_edit::InsertColumn{1}}, d).has_value());
  d.commit();
  test::apply_ok(d, RemoveBlocks{{w.cells[4]}});
  for (TableEdit e :
       std::vector<TableEdit>{table_edit::InsertRow{0}, table_edit::InsertColumn{0}, table_edit::DeleteRow{0},
                              table_edit::DeleteColumn{0}, table_edit::Delete{}}) {
    auto gap = apply_word_processor_action(EditTable{w.table, e}, d);
    EXPECT_FALSE(gap.has_value()) << variant_name(e);
    EXPECT_EQ(d.pending_ops(), 0u);
  }

  // A cell another writer moved to the largest row leaves its place empty: no edit either (the
  // row insertion used to look for the missing cell and crash).
  crdt::Document outside = w.fresh();
  {
    folio::model::DocMut mut(outside, *folio::model::open(outside));
    ASSERT_TRUE(mut.set_attr(Region::Body, w.cells[5], "row", std::numeric_limits<std::int64_t>::max()).has_value());
    outside.commit();
  }
  for (TableEdit e : std::vector<TableEdit>{table_edit::InsertRow{2}, table_edit::InsertColumn{3},
                                            table_edit::DeleteRow{1}, table_edit::DeleteColumn{2}}) {
    EXPECT_FALSE(apply_word_processor_action(EditTable{w.table, e}, outside).has_value()) << variant_name(e);
    EXPECT_EQ(outside.pending_ops(), 0u);
  }
}

TEST(Rules, TablesOfContents) {
  const WriterDoc& w = doc();
  const auto toc = [](std::vector<TocTarget> entries) { return GenerateToc{std::move(entries)}; };
  std::vector<TocTarget> too_many(10'001, TocTarget{"x", 1, "x", {}});
  expect_rules(w, {
                      {"one entry", toc({{w.title, 1, "Title", 3}}), true},
                      {"level 9 page 100,000", toc({{w.title, 9, "Title", 100'000}}), true},
                      {"no entries", toc({}), false},
                      {"10,001 entries", toc(too_many), false},
                      {"level 0", toc({{w.title, 0, "Title", {}}}), false},
                      {"level 10", toc({{w.title, 10, "Title", {}}}), false},
                      {"page -1", toc({{w.title, 1, "Title", -1}}), false},
                      {"page 100,001", toc({{w.title, 1, "Title", 100'001}}), false},
                      {"a paragraph is not a heading", toc({{w.accents, 1, "café", {}}}), false},
                      {"a stale heading", toc({{"gone", 1, "Gone", {}}}), false},
                      {"the same heading twice", toc({{w.title, 1, "Title", {}}, {w.title, 2, "Again", {}}}), false},
                      {"entry text limit", toc({{w.title, 1, std::string(1'000'001, 't'), {}}}), false},
                  });
}

TEST(Rules, PastedFragments) {
  const WriterDoc& w = doc();
  const auto paste = [&](std::vector<ClipBlock> blocks) {
    return PasteFragment{Region::Body, w.accents, 2, w.accents, 2, std::move(blocks), false};
  };
  const auto clip = [](std::string kind, std::string text, std::vector<MarkSpan> marks = {},
                       std::optional<std::int64_t> level = std::nullopt) {
    return ClipBlock{std::move(kind), std::move(text), std::move(marks), level, std::nullopt, std::nullopt};
  };
  std::vector<ClipBlock> many(10'000, clip("paragraph", "x")), too_many(10'001, clip("paragraph", "x"));
  expect_rules(
      w, {
             {"two blocks", paste({clip("paragraph", "a"), clip("heading", "b", {}, 2)}), true},
             {"10,000 blocks", paste(many), true},
             {"no blocks", paste({}), false},
             {"10,001 blocks", paste(too_many), false},
             {"kind not a token", paste({clip("a b", "x")}), false},
             {"level 10", paste({clip("heading", "x", {}, 10)}), false},
             {"text limit", paste({clip("paragraph", std::string(1'000'001, 'x'))}), false},
             {"mark over the whole clip text", paste({clip("paragraph", "café", {{0, 4, "bold", true}})}), true},
             {"mark beyond the clip text", paste({clip("paragraph", "café", {{0, 5, "bold", true}})}), false},
             {"empty mark", paste({clip("paragraph", "café", {{2, 2, "bold", true}})}), false},
             {"mark name not a token", paste({clip("paragraph", "café", {{0, 1, "b old", true}})}), false},
             {"safe pasted link",
              paste({clip("paragraph", "site", {{0, 4, "link", std::string("https://a.example")}})}), true},
             {"unsafe pasted link", paste({clip("paragraph", "site", {{0, 4, "link", std::string("javascript:x()")}})}),
              false},
         });
}

TEST(Rules, ReviewCommentsAndChanges) {
  const WriterDoc& w = doc();
  const auto add = [&](std::string author, std::string date, std::uint64_t start = 0, std::uint64_t end = 4) {
    return AddComment{w.accents, start, end, std::move(author), std::move(date), "Nice"};
  };
  expect_rules(w,
               {
                   {"accept all", AcceptChanges{}, true},
                   {"accept one", AcceptChanges{w.change}, true},
                   {"accept a change that does not exist", AcceptChanges{"nope"}, false},
                   {"reject all", RejectChanges{}, true},
                   {"reject a change that does not exist", RejectChanges{"nope"}, false},
                   {"resolve", ResolveComment{w.comment}, true},
                   {"resolve a comment that does not exist", ResolveComment{"nope"}, false},
                   {"resolve with an empty id", ResolveComment{""}, false},
                   {"comment", add("Ada", "2026-01-01"), true},
                   {"author of spaces", add("   ", ""), false},
                   {"empty author", add("", ""), false},
                   {"author of 256 characters", add(repeat("é", 256), ""), true},
                   {"author of 257 characters", add(repeat("é", 257), ""), false},
                   {"date of 128 characters", add("Ada", std::string(128, 'd')), true},
                   {"date of 129 characters", add("Ada", std::string(129, 'd')), false},
                   {"empty range", add("Ada", "", 2, 2), false},
                   {"range beyond the text", add("Ada", "", 2, 12), false},
                   {"comment text limit", AddComment{w.accents, 0, 1, "Ada", "", std::string(1'000'001, 'x')}, false},
                   {"comment on a header block", AddComment{w.header, 0, 1, "Ada", "", "x"}, false},
                   {"reply", ReplyToComment{w.comment, "Bob", "", "Done"}, true},
                   {"reply to nothing", ReplyToComment{"nope", "Bob", "", "Done"}, false},
                   {"reply by nobody", ReplyToComment{w.comment, " \t", "", "Done"}, false},
                   {"reply with a long date", ReplyToComment{w.comment, "Bob", std::string(129, 'd'), "Done"}, false},
               });
}

// The shared predicates the action directory reuses.
TEST(Rules, AuthorsDatesAndTextLimits) {
  EXPECT_TRUE(is_valid_author(" Ada "));
  EXPECT_FALSE(is_valid_author("\u00a0\u2003"));  // white space other than ASCII
  EXPECT_TRUE(is_valid_date(""));
  EXPECT_TRUE(within_text_limit(repeat("🎉", 1'000'000)));
  EXPECT_FALSE(within_text_limit(repeat("🎉", 1'000'001)));
}

}  // namespace
}  // namespace quern::word_processor
