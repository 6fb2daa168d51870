#include "runtime/util/json.h"

#include <gtest/gtest.h>

#include "runtime/util/quote.h"

namespace quern {
namespace {

TEST(Json, KeepsMemberOrderAndParsesSafely) {
  Json j;
  j["model"] = "m";
  j["max_tokens"] = 4096;
  j["system"] = "s";
  EXPECT_EQ(dump_json(j), R"({"model":"m","max_tokens":4096,"system":"s"})");
  EXPECT_TRUE(parse_json(R"({"a":[1,2]})"));
  const auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
}

std::string nested(std::size_t depth, std::string_view inside = "") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += i % 2 == 0 ? "[" : "{\"k\":";
  out += inside.empty() ? "1" : inside;
  for (std::size_t i = depth; i > 0; --i) out += (i - 1) % 2 == 0 ? "]" : "}";
  return out;
}

TEST(Json, RefusesNestingDeeperThanTheBoundBeforeBuildingIt) {
  const std::string brackets_in_a_string = "\"[[[[{{{{\\\"[[[[\"";
  struct Case {
    std::string_view why;
    std::string text;
    bool parses;
  };
  for (const Case& c : {
           Case{"at the bound", nested(kMaxJsonDepth), true},
           Case{"one level past it", nested(kMaxJsonDepth + 1), false},
           Case{"what overflowed the stack", nested(100'000), false},
           Case{"brackets inside strings do not nest", nested(kMaxJsonDepth, brackets_in_a_string), true},
       }) {
    const auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.why;
    if (!parsed && c.text.size() > 1000) {
      EXPECT_EQ(parsed.error().message(), "JSON nested deeper than 128 levels") << c.why;
    }
  }
  std::string wide = "[";
  for (int i = 0; i < 10'000; ++i) wide += i == 0 ? "[[1]]" : ",[[1]]";
  EXPECT_TRUE(parse_json(wide + "]")) << "width is not depth";
}

TEST(Json, MemberLookupsNeverThrow) {
  const Json j = parse_json(R"({"s":"x","n":-3,"u":5,"b":true,"f":1.5})").value();
  EXPECT_EQ(string_member(j, "s"), "x");
  EXPECT_EQ(string_member(j, "n"), std::nullopt);
  EXPECT_EQ(unsigned_member(j, "u"), 5u);
  EXPECT_EQ(unsigned_member(j, "n"), std::nullopt);
  EXPECT_EQ(signed_member(j, "n"), -3);
  EXPECT_EQ(signed_member(j, "f"), std::nullopt);
  EXPECT_EQ(bool_member(j, "b"), true);
  EXPECT_EQ(string_member(Json::array(), "s"), std::nullopt);
  EXPECT_EQ(member(j, "missing"), nullptr);
}

TEST(Json, DumpReplacesInvalidUtf8) { EXPECT_EQ(dump_json(Json("a\xff")), "\"a\xef\xbf\xbd\""); }

TEST(Quote, EscapesLikeADebugForm) {
  struct Case {
    std::string_view in, want;
  };
  for (auto c : {Case{"word-processor.document#insert-table", "\"word-processor.document#insert-table\""},
                 Case{"say \"hi\"", R"("say \"hi\"")"}, Case{"a\\b", R"("a\\b")"}, Case{"l1\nl2\t", R"("l1\nl2\t")"},
                 Case{"\x1b", R"("\u{1b}")"}, Case{"é", "\"é\""},
                 // What a terminal would obey rather than show: C1 controls, bidirectional overrides
                 // and isolates, line separators, and bytes that are not UTF-8 (0x9b is CSI to some).
                 Case{"a\xc2\x85"
                      "b",
                      R"("a\u{85}b")"},
                 Case{"\u202eevil\u2069", R"("\u{202e}evil\u{2069}")"}, Case{"x\u2028y", R"("x\u{2028}y")"},
                 Case{"\x9b[2J", R"("\x9b[2J")"}, Case{"\xef\xbf\xbd\xff", "\"\xef\xbf\xbd\\xff\""}}) {
    EXPECT_EQ(quote_escaped(c.in), c.want) << c.in;
  }
}

TEST(Quote, PlainTextIsWhatQuotingShowsAsItIs) {
  for (std::string_view plain : {"Claude", "Zoë \"the\" writer", "名前", ""})
    EXPECT_TRUE(is_plain_text(plain)) << plain;
  for (std::string_view odd : {"tab\there", "nel\xc2\x85", "rlo\u202e", "stray\xff", "del\x7f"}) {
    EXPECT_FALSE(is_plain_text(odd)) << odd;
  }
}

TEST(Quote, CutsLongTextBetweenCharactersWithAnEllipsis) {
  struct Case {
    std::string_view why, in;
    std::size_t max;
    std::string_view want;
  };
  for (auto c : {Case{"fits", "abc", 3, "abc"}, Case{"one byte over", "abcd", 3, "…"},
                 Case{"cut after ascii", "abcdefgh", 6, "abc…"}, Case{"never inside a character", "aéééé", 7, "aé…"}}) {
    EXPECT_EQ(cut_text(c.in, c.max), c.want) << c.why;
    EXPECT_LE(cut_text(c.in, c.max).size(), c.max) << c.why;
  }
}

}  // namespace
}  // namespace quern
