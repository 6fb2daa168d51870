/*
 * Checks the JSON helpers and the text-quoting helpers through their public calls. It covers how
 * dump_json orders members and how parse_json reports errors and bounds nesting depth. It also
 * covers the member lookups that answer nullopt or nullptr instead of throwing, and the typed
 * readers whose errors carry a dotted path to the faulty value. Further tests cover one-member
 * objects, and how quote_escaped, is_plain_text and cut_text treat control characters, invalid
 * UTF-8 and long text.
 */
#include "runtime/util/json.h"

#include <gtest/gtest.h>

#include "runtime/util/quote.h"

namespace quern {
namespace {

// The expected dump lists members in the order they were assigned ("model", "max_tokens",
// "system"), not sorted by key.
TEST(Json, KeepsMemberOrderAndParsesSafely) {
  Json j;
  j["model"] = "m";
  j["max_tokens"] = 4096;
  j["system"] = "s";
  EXPECT_EQ(dump_json(j), R"({"model":"m","max_tokens":4096,"system":"s"})");
  EXPECT_TRUE(parse_json(R"({"a":[1,2]})"));
  // A truncated object must come back as an error whose message contains "parse error", not as a
  // partial value.
  const auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
}

// Alternates arrays and objects level by level, so both kinds of bracket count toward depth. For
// depth 3 it builds `[{"k":[1]}]`. The closing loop uses index i - 1 so that each closer matches
// the opener written at that same index.
std::string nested(std::size_t depth, std::string_view inside = "") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += i % 2 == 0 ? "[" : "{\"k\":";
  out += inside.empty() ? "1" : inside;
  // Closing at i uses the parity of i - 1, the index of the opener it pairs with; with i alone an
  // array would be closed by "}".
  for (std::size_t i = depth; i > 0; --i) out += (i - 1) % 2 == 0 ? "]" : "}";
  return out;
}

TEST(Json, RefusesNestingDeeperThanTheBoundBeforeBuildingIt) {
  // A JSON string value whose text is full of brackets and an escaped quote. Placed at the
  // innermost level, it checks that brackets inside a string token add no depth.
  const std::string brackets_in_a_string = "\"[[[[{{{{\\\"[[[[\"";
  struct Case {
    std::string_view why;
    std::string text;
    bool parses;
  };
  for (const Case& c : {
           // Exactly kMaxJsonDepth levels must parse and one more must fail. The 100,000-level
           // text checks that the depth is refused before the parser recurses that deep.
           Case{"at the bound", nested(kMaxJsonDepth), true},
           Case{"one level past it", nested(kMaxJsonDepth + 1), false},
           Case{"what overflowed the stack", nested(100'000), false},
           Case{"brackets inside strings do not nest", nested(kMaxJsonDepth, brackets_in_a_string), true},
       }) {
    const auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.why;
    // Only failed texts over 1000 bytes get their exact message checked here. At about four bytes
    // per level, the one-past-the-bound text stays under that size, while the 100,000-level text
    // is far over it.
    if (!parsed && c.text.size() > 1000) {
      EXPECT_EQ(parsed.error().message(), "JSON nested deeper than 128 levels") << c.why;
    }
  }
  // Ten thousand sibling elements, each only two levels deep, so the whole text is three levels
  // deep. The bound limits depth, never the number of elements.
  std::string wide = "[";
  for (int i = 0; i < 10'000; ++i) wide += i == 0 ? "[[1]]" : ",[[1]]";
  EXPECT_TRUE(parse_json(wide + "]")) << "width is not depth";
}

TEST(Json, MemberLookupsNeverThrow) {
  // One member of each JSON kind, so every typed lookup can be tried against both a matching type
  // and a wrong one.
  const Json j = parse_json(R"({"s":"x","n":-3,"u":5,"b":true,"f":1.5})").value();
  EXPECT_EQ(string_member(j, "s"), "x");
  // A type mismatch yields nullopt, and so does a negative value for the unsigned lookup or a
  // float for the signed one. A lookup on a non-object such as an array also yields nullopt, and a
  // missing key yields nullptr.
  EXPECT_EQ(string_member(j, "n"), std::nullopt);
  EXPECT_EQ(unsigned_member(j, "u"), 5u);
  EXPECT_EQ(unsigned_member(j, "n"), std::nullopt);
  EXPECT_EQ(signed_member(j, "n"), -3);
  EXPECT_EQ(signed_member(j, "f"), std::nullopt);
  EXPECT_EQ(bool_member(j, "b"), true);
  EXPECT_EQ(string_member(Json::array(), "s"), std::nullopt);
  EXPECT_EQ(member(j, "missing"), nullptr);
}

// The message of a failed read, or "" when it read.
std::string failure(const Result<void>& r) { return r ? std::string() : r.error().message(); }

// "big" is 2^64 - 1, which fits the unsigned 64-bit target but not the signed one. "byte" is 255,
// the top of uint8_t. The success reads fill each variable and the later cases check the failure
// wording.
TEST(JsonReaders, ReadWhatFitsAndNameTheValueInErrorsInEitherWording) {
  const Json j =
      parse_json(R"({"s":"x","b":false,"neg":-3,"big":18446744073709551615,"byte":255,"f":1.5,"n":null})").value();
  std::string s;
  bool b = true;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::uint8_t byte = 0;
  // With JsonFound::Said a failure names the kind actually found ("found a float"); with Unsaid
  // the message stops after "expected ...". Both forms begin with the path passed in.
  EXPECT_EQ(failure(read_json_into(j["s"], s, "A.s", JsonFound::Said)), "");
  EXPECT_EQ(s, "x");
  EXPECT_EQ(failure(read_json_into(j["b"], b, "A.b", JsonFound::Said)), "");
  EXPECT_FALSE(b);
  EXPECT_EQ(failure(read_json_into(j["neg"], i, "A.neg", JsonFound::Said)), "");
  EXPECT_EQ(i, -3);
  EXPECT_EQ(failure(read_json_into(j["big"], u, "A.big", JsonFound::Said)), "");
  EXPECT_EQ(u, 18446744073709551615u);
  EXPECT_EQ(failure(read_json_into(j["byte"], byte, "A.byte", JsonFound::Said)), "");
  EXPECT_EQ(byte, 255);

  // Each Case holds a Result already produced while the initializer list is built, so every read
  // runs before the loop compares messages.
  struct Case {
    std::string_view why;
    Result<void> read;
    std::string message;
  };
  for (const Case& c : {
           Case{"a string, said", read_json_into(j["f"], s, "A.f", JsonFound::Said),
                "A.f: expected a string, found a float"},
           Case{"a string, unsaid", read_json_into(j["f"], s, "A.f", JsonFound::Unsaid), "A.f: expected a string"},
           Case{"a boolean", read_json_into(j["n"], b, "A.n", JsonFound::Said), "A.n: expected a boolean, found null"},
           Case{"signed, beyond its range", read_json_into(j["big"], i, "A.big", JsonFound::Said),
                "A.big: the integer is out of the signed 64-bit range"},
           Case{"unsigned, negative", read_json_into(j["neg"], u, "A.neg", JsonFound::Said),
                "A.neg: expected an unsigned integer, found an integer"},
           Case{"a byte, negative", read_json_into(j["neg"], byte, "A.neg", JsonFound::Said),
                "A.neg: expected an integer 0 to 255"},
           Case{"a byte, above 255 by 2^64 - 1", read_json_into(j["big"], byte, "A.big", JsonFound::Unsaid),
                "A.big: expected an integer 0 to 255"},
       }) {
    EXPECT_EQ(failure(c.read), c.message) << c.why;
  }
}

// One required member (name) and one optional member (tags), so read_pair can show both the
// missing-member error and the absent-or-null acceptance.
struct Pair {
  std::string name;
  std::optional<std::vector<std::string>> tags;
};

// Shows how read_json_members is driven. The first lambda lists each member by calling f with its
// key and field. The second reads one member's value into its field under the path it is given.
// Errors come back with the path extended by the key, as in "Pair.name".
Result<void> read_pair(const Json& j, Pair& out, const std::string& where, JsonFound found) {
  // Binds `found` once, so the top-level string and every array element report in the same
  // wording.
  const auto read_string = [&](const Json& v, std::string& into, const std::string& at) {
    return read_json_into(v, into, at, found);
  };
  return read_json_members(
      j, where, found,
      [&](auto&& f) {
        f("name", out.name);
        f("tags", out.tags);
      },
      [&](const Json& v, auto& member, const std::string& at) -> Result<void> {
        // Chosen at compile time from the field's type: name is read as a string, and tags as an
        // optional array of strings.
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
          return read_string(v, member, at);
        } else {
          // An absent or null tags member reads without error, as the first two cases below show;
          // otherwise the array reader runs.
          return read_json_optional(v, member, at,
                                    [&](const Json& a, std::vector<std::string>& tags, const std::string& a_at) {
                                      // Reads each element with read_string; a failing element's
                                      // path gets its index appended, as in "Pair.tags[1]".
                                      return read_json_array(a, tags, a_at, found, read_string);
                                    });
        }
      });
}

// Only the first fault is reported, with its full path. Members the reader does not list, such as
// "other", are skipped without error.
TEST(JsonReaders, ReadRecordsMemberByMemberWithThePathOfTheFirstFault) {
  struct Case {
    std::string_view why;
    std::string text;
    JsonFound found;
    std::string message;  // "" when it reads
  };
  for (const Case& c : {
           Case{"an optional member may be absent", R"({"name":"a"})", JsonFound::Said, ""},
           Case{"or null", R"({"name":"a","tags":null})", JsonFound::Said, ""},
           Case{"members not read are ignored", R"({"name":"a","tags":["x"],"other":1})", JsonFound::Said, ""},
           Case{"a required one may not", R"({"tags":[]})", JsonFound::Said, "Pair.name: the member is missing"},
           Case{"not an object", "[1]", JsonFound::Said, "Pair: expected an object, found an array"},
           Case{"not an object, unsaid", "[1]", JsonFound::Unsaid, "Pair: expected an object"},
           Case{"not an array", R"({"name":"a","tags":"x"})", JsonFound::Said,
                "Pair.tags: expected an array, found a string"},
           Case{"an element names its index", R"({"name":"a","tags":["x",2]})", JsonFound::Unsaid,
                "Pair.tags[1]: expected a string"},
       }) {
    Pair p;
    // Every case text is valid JSON, so .value() never throws here and only read_pair can fail.
    EXPECT_EQ(failure(read_pair(parse_json(c.text).value(), p, "Pair", c.found)), c.message) << c.why;
  }
  Pair p;
  ASSERT_TRUE(read_pair(parse_json(R"({"name":"a","tags":["x","y"]})").value(), p, "Pair", JsonFound::Said));
  EXPECT_EQ(p.name, "a");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"x", "y"}));
}

// json_one_member writes an alternative as {"Name": fields}. json_single_member reads it back as
// the member's name and a pointer to its value.
TEST(JsonReaders, OneMemberObjectsAreTheFormOfAnAlternativeWithFields) {
  const Json written = json_one_member("Set", Json::array({1}));
  EXPECT_EQ(dump_json(written), R"({"Set":[1]})");
  const auto read = json_single_member(written, "Update", "\"Set\" or \"Keep\"");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "Set");
  EXPECT_EQ(*read->second, Json::array({1}));
  // An empty object, an object with two members, and a bare string all fail with the same message,
  // which names the alternatives the caller passed.
  for (const std::string_view text : {R"({})", R"({"Set":1,"Keep":2})", R"("Set")"}) {
    const auto bad = json_single_member(parse_json(text).value(), "Update", "\"Set\" or \"Keep\"");
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().message(), R"(Update: expected an object with exactly one member ("Set" or "Keep"))");
  }
}

// The stray 0xff byte is replaced by the bytes of U+FFFD in the output, so the dump is valid
// UTF-8.
TEST(Json, DumpReplacesInvalidUtf8) { EXPECT_EQ(dump_json(Json("a\xff")), "\"a\xef\xbf\xbd\""); }

TEST(Quote, EscapesLikeADebugForm) {
  struct Case {
    std::string_view in, want;
  };
  // The last case keeps a valid U+FFFD as its own bytes but escapes the stray \xff after it, so
  // text already carrying a replacement character stays apart from a raw bad byte.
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

// Plain text is text that quote_escaped would show unchanged apart from the surrounding quotes.
// Quotes and non-ASCII letters count as plain, and so does the empty string.
TEST(Quote, PlainTextIsWhatQuotingShowsAsItIs) {
  for (std::string_view plain : {"Claude", "Zoë \"the\" writer", "名前", ""})
    EXPECT_TRUE(is_plain_text(plain)) << plain;
  // A tab, a C1 control, a bidirectional override, a stray byte and DEL each make text not plain.
  for (std::string_view odd : {"tab\there", "nel\xc2\x85", "rlo\u202e", "stray\xff", "del\x7f"}) {
    EXPECT_FALSE(is_plain_text(odd)) << odd;
  }
}

// The result never exceeds max bytes, and the three-byte ellipsis counts toward that limit. For
// "abcdefgh" with max 6, 3 bytes of text plus 3 for "…" gives "abc…". "abcd" with max 3 leaves no
// room for any text beside the ellipsis.
TEST(Quote, CutsLongTextBetweenCharactersWithAnEllipsis) {
  struct Case {
    std::string_view why, in;
    std::size_t max;
    std::string_view want;
  };
  // "aéééé" is 9 bytes; with max 7, 4 bytes remain for text. Those 4 bytes would end inside the
  // second é, so the cut falls back to "aé" (3 bytes) and returns 6 bytes in all.
  for (auto c : {Case{"fits", "abc", 3, "abc"}, Case{"one byte over", "abcd", 3, "…"},
                 Case{"cut after ascii", "abcdefgh", 6, "abc…"}, Case{"never inside a character", "aéééé", 7, "aé…"}}) {
    EXPECT_EQ(cut_text(c.in, c.max), c.want) << c.why;
    EXPECT_LE(cut_text(c.in, c.max).size(), c.max) << c.why;
  }
}

}  // namespace
}  // namespace quern
