/*
 * Checks ActionArgs::bind_json, which holds a JSON value of arguments against a list of
 * ActionParam and either binds it or returns an error whose display text names the fault. Most
 * tests run rows through bind_text, which turns each result into "ok" or that text, so one string
 * comparison covers a success and every refusal. Rows cover member presence, each ParamType,
 * choices, JSON Schema keywords attached with with_schema, schemas that cannot be checked, and
 * limits on pattern cost. is_iso_datetime and schema::estimate_pattern_states are also tested on
 * their own, and the last test reads typed values back from a bound result.
 */
#include "runtime/actions/action_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/actions/json_schema.h"
#include "runtime/util/quote.h"

namespace quern::actions {
namespace {

// value() is taken unchecked, so a test literal that does not parse stops at this call and is
// never passed to bind_json as some other value.
Json parse(std::string_view text) { return parse_json(text).value(); }

// What binding `args` to `params` says: "ok" or the display text.
std::string bind_text(const std::vector<ActionParam>& params, std::string_view args) {
  // A bound result converts to true. Only a refusal's display() is compared, so two refusals with
  // the same text but different inner data would pass alike.
  auto bound = ActionArgs::bind_json(params, parse(args));
  return bound ? std::string("ok") : bound.error().display();
}

// One row: the argument object as JSON text and the exact bind_text result wanted for it.
struct Case {
  std::string_view args;
  std::string_view want;
};

// Each failure streams the row's args, so a failing row names itself among the others.
void expect_cases(const std::vector<ActionParam>& params, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(bind_text(params, c.args), c.want) << c.args;
}

// Two required text parameters and one optional one. Their order is the order the unknown-argument
// message lists them in: "author", "text", "date".
const std::vector<ActionParam> kComment = {
    ActionParam::text("author", true, "Comment author"),
    ActionParam::text("text", true, "Comment text"),
    ActionParam::text("date", false, "ISO-8601 comment date"),
};

TEST(BindJson, RequiresMembersAndRefusesUnknownOnes) {
  // A null counts as absent: for required "text" it is reported missing, for optional "date" it
  // binds. An empty string still satisfies a required text. Any top level that is not an object is
  // refused before members are looked at.
  expect_cases(kComment, {
                             {R"({"author":"Ann","text":"hi"})", "ok"},
                             {R"({"author":"Ann","text":"hi","date":"2024-01-01"})", "ok"},
                             {R"({"author":"Ann","text":""})", "ok"},
                             {R"({"author":"Ann","text":"hi","date":null})", "ok"},
                             {R"({"author":"Ann"})", R"(missing required argument "text")"},
                             {R"({"author":"Ann","text":null})", R"(missing required argument "text")"},
                             {R"({})", R"(missing required argument "author")"},
                             {R"({"author":"Ann","text":"hi","colour":"red"})",
                              R"(unknown argument "colour" (this action takes "author", "text", "date"))"},
                             {R"([])", "the arguments must be a JSON object"},
                             {R"("author")", "the arguments must be a JSON object"},
                             {R"(null)", "the arguments must be a JSON object"},
                         });
  // Unknown members are reported before missing ones: a misspelt name is the likelier fault.
  EXPECT_EQ(bind_text(kComment, R"({"autor":"Ann","text":"hi"})"),
            R"(unknown argument "autor" (this action takes "author", "text", "date"))");
  // With no parameters the unknown-argument message says "takes no arguments" instead of listing
  // names, and an empty object still binds.
  EXPECT_EQ(bind_text({}, R"({"x":1})"), R"(unknown argument "x" (this action takes no arguments))");
  EXPECT_EQ(bind_text({}, R"({})"), "ok");
}

TEST(BindJson, ChecksEachTypeCode) {
  // A single required parameter "v" of the given type, so each row tests only that type's check.
  auto one = [](ParamType type) { return std::vector<ActionParam>{ActionParam::of_type("v", type, true, "")}; };
  struct TypeCase {
    ParamType type;
    std::string_view args;
    std::string_view want;
  };
  // Integer is not judged by numeric value: 3.0 equals 3 yet is refused, while -3 and
  // 18446744073709551615 pass. Resource refuses an empty id, a leading space and an embedded
  // newline. Datetime refuses 2023-02-29 but takes 2024-02-29. Secret refuses the empty text that
  // Text accepts.
  const TypeCase cases[] = {
      {ParamType::Text, R"({"v":"x"})", "ok"},
      {ParamType::Text, R"({"v":""})", "ok"},
      {ParamType::Text, R"({"v":5})", R"(argument "v" must be a text)"},
      {ParamType::Text, R"({"v":["x"]})", R"(argument "v" must be a text)"},
      {ParamType::Integer, R"({"v":-3})", "ok"},
      {ParamType::Integer, R"({"v":18446744073709551615})", "ok"},
      {ParamType::Integer, R"({"v":3.5})", R"(argument "v" must be an integer)"},
      {ParamType::Integer, R"({"v":3.0})", R"(argument "v" must be an integer)"},
      {ParamType::Integer, R"({"v":"3"})", R"(argument "v" must be an integer)"},
      {ParamType::Number, R"({"v":3})", "ok"},
      {ParamType::Number, R"({"v":-0.25e3})", "ok"},
      {ParamType::Number, R"({"v":"3"})", R"(argument "v" must be a number)"},
      {ParamType::Boolean, R"({"v":false})", "ok"},
      {ParamType::Boolean, R"({"v":"true"})", R"(argument "v" must be true or false)"},
      {ParamType::Boolean, R"({"v":1})", R"(argument "v" must be true or false)"},
      {ParamType::Object, R"({"v":{}})", "ok"},
      {ParamType::Object, R"({"v":[]})", R"(argument "v" must be a JSON object)"},
      {ParamType::Array, R"({"v":[1,"a"]})", "ok"},
      {ParamType::Array, R"({"v":{}})", R"(argument "v" must be a JSON array)"},
      {ParamType::Resource, R"({"v":"word-processor.comment:c1"})", "ok"},
      {ParamType::Resource, R"({"v":""})", R"(argument "v" must be a resource id)"},
      {ParamType::Resource, R"({"v":" chat.channel:1"})", R"(argument "v" must be a resource id)"},
      {ParamType::Resource, R"({"v":"a\nb"})", R"(argument "v" must be a resource id)"},
      {ParamType::Resource, R"({"v":7})", R"(argument "v" must be a resource id)"},
      {ParamType::Datetime, R"({"v":"2024-02-29"})", "ok"},
      {ParamType::Datetime, R"({"v":"2024-02-29T10:00:30.5Z"})", "ok"},
      {ParamType::Datetime, R"({"v":"2023-02-29"})", R"(argument "v" must be an ISO 8601 date or date and time)"},
      {ParamType::Datetime, R"({"v":"yesterday"})", R"(argument "v" must be an ISO 8601 date or date and time)"},
      {ParamType::Secret, R"({"v":"hunter2"})", "ok"},
      {ParamType::Secret, R"({"v":""})", R"(argument "v" must be a non-empty text)"},
  };
  // The failure message adds type_name, since several rows share the same args text.
  for (const TypeCase& c : cases) {
    EXPECT_EQ(bind_text(one(c.type), c.args), c.want) << type_name(c.type) << " " << c.args;
  }
}

// The schema's minLength applies to a Secret too. "hunter2-very-secret" has 19 characters, under
// 40, so it is refused, and the message states the limit while the second check shows the given
// text appears nowhere in it.
TEST(BindJson, ErrorTextsNeverQuoteTheValueGiven) {
  const std::vector<ActionParam> params = {
      ActionParam::of_type("token", ParamType::Secret, true, "").with_schema(parse(R"({"minLength":40})"))};
  const std::string text = bind_text(params, R"({"token":"hunter2-very-secret"})");
  EXPECT_EQ(text, R"(argument "token" must be at least 40 characters long)");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

TEST(IsoDatetime, AcceptsCalendarDatesAndTimesWithRangeChecks) {
  struct DateCase {
    std::string_view text;
    bool ok;
  };
  // 2000 is a leap year and 1900 is not, because a century year needs division by 400. Second 60
  // is accepted but hour 24 and minute 60 are not. Lowercase t and z, a comma before the fraction
  // and an offset without a colon (-0530) are all accepted. A dot with no digits after it, an
  // offset of +24:00, a space in place of T, trailing space and the empty text are refused.
  for (auto c :
       {DateCase{"2024-02-29", true}, DateCase{"2000-02-29", true}, DateCase{"1900-02-29", false},
        DateCase{"2024-04-31", false}, DateCase{"2024-13-01", false}, DateCase{"2024-00-10", false},
        DateCase{"2024-1-01", false}, DateCase{"2024-01-01T00:00", true}, DateCase{"2024-01-01t23:59:60z", true},
        DateCase{"2024-01-01T24:00", false}, DateCase{"2024-01-01T10:60", false},
        DateCase{"2024-01-01T10:00:00.", false}, DateCase{"2024-01-01T10:00:00,25+02:00", true},
        DateCase{"2024-01-01T10:00-0530", true}, DateCase{"2024-01-01T10:00+24:00", false},
        DateCase{"2024-01-01 10:00", false}, DateCase{"2024-01-01T10:00Z ", false}, DateCase{"", false}}) {
    EXPECT_EQ(is_iso_datetime(c.text), c.ok) << c.text;
  }
}

TEST(BindJson, EnforcesChoicesExactly) {
  const std::vector<ActionParam> params = {
      ActionParam::text("mode", false, "set, add, remove, or clear").with_choices({"set", "add", "remove", "clear"}),
      ActionParam::of_type("level", ParamType::Integer, false, "").with_choices({"1", "2"}),
  };
  // Expected refusal text: every choice quoted, in the order given to with_choices.
  const std::string_view refused = R"(argument "mode" must be one of "set", "add", "remove", "clear")";
  // Choices match exactly, so case and leading space both refuse. An absent optional member is not
  // checked against them. The integer 2 matches the choice written "2" and 3 does not.
  expect_cases(params, {
                           {R"({"mode":"add"})", "ok"},
                           {R"({"mode":"Add"})", refused},
                           {R"({"mode":" add"})", refused},
                           {R"({})", "ok"},
                           {R"({"level":2})", "ok"},
                           {R"({"level":3})", R"(argument "level" must be one of "1", "2")"},
                       });
}

// The schema the photos directory gives its lists of photograph ids.
const Json kPhotoIds = parse(R"({"type":"array","minItems":1,"maxItems":3,"uniqueItems":true,
                                 "items":{"type":"string","minLength":1,"maxLength":8}})");

// The messages use the singular for a count of 1 ("1 item", "1 character") and the plural
// otherwise. Item faults add the index after the quoted name, as in "photo_ids"[1]. An empty list
// is refused by minItems before item checks apply.
TEST(BindJson, EnforcesArraySchemaKeywords) {
  const std::vector<ActionParam> params = {
      ActionParam::of_type("photo_ids", ParamType::Array, true, "").with_schema(kPhotoIds)};
  expect_cases(params,
               {
                   {R"({"photo_ids":["a"]})", "ok"},
                   {R"({"photo_ids":["a","b","c"]})", "ok"},
                   {R"({"photo_ids":["ééééééé"]})", "ok"},  // 8 characters, 16 bytes
                   {R"({"photo_ids":[]})", R"(argument "photo_ids" must hold at least 1 item)"},
                   {R"({"photo_ids":["a","b","c","d"]})", R"(argument "photo_ids" must hold at most 3 items)"},
                   {R"({"photo_ids":["a","b","a"]})", R"(argument "photo_ids" must not hold the same item twice)"},
                   {R"({"photo_ids":["a",7]})", R"(argument "photo_ids"[1] must be of JSON type "string")"},
                   {R"({"photo_ids":[""]})", R"(argument "photo_ids"[0] must be at least 1 character long)"},
                   {R"({"photo_ids":["abcdefghi"]})", R"(argument "photo_ids"[0] must be at most 8 characters long)"},
               });
}

TEST(BindJson, UniqueItemsComparesJsonValues) {
  const std::vector<ActionParam> params = {
      ActionParam::of_type("v", ParamType::Array, true, "").with_schema(parse(R"({"uniqueItems":true})"))};
  // Expected text for every duplicate row.
  const std::string_view dup = R"(argument "v" must not hold the same item twice)";
  // Equality is by JSON value, not by text: 1 and "1" differ, 1 and 1.0 are the same, objects
  // match whatever their key order, and arrays match only in the same order.
  expect_cases(params, {
                           {R"({"v":[1,"1",[1],{"a":1}]})", "ok"},
                           {R"({"v":[1,1.0]})", dup},
                           {R"({"v":[{"a":1,"b":2},{"b":2,"a":1}]})", dup},
                           {R"({"v":[[1,2],[2,1]]})", "ok"},
                       });
}

// A schema "type" narrows the parameter's own type: a Number parameter whose schema says integer
// refuses 2.5. An "items" array is positional, so item 0 must be an integer, item 1 a string, and
// the extra true at index 2 is left unchecked.
TEST(BindJson, EnforcesTypeKeywordAndPositionalItems) {
  const std::vector<ActionParam> params = {
      ActionParam::of_type("v", ParamType::Object, false, "").with_schema(parse(R"({"type":["object","null"]})")),
      ActionParam::of_type("pair", ParamType::Array, false, "")
          .with_schema(parse(R"({"items":[{"type":"integer"},{"type":"string"}]})")),
      ActionParam::of_type("n", ParamType::Number, false, "").with_schema(parse(R"({"type":"integer"})")),
  };
  expect_cases(params, {
                           {R"({"v":{}})", "ok"},
                           {R"({"pair":[1,"a",true]})", "ok"},
                           {R"({"pair":["a"]})", R"(argument "pair"[0] must be of JSON type "integer")"},
                           {R"({"n":2})", "ok"},
                           {R"({"n":2.5})", R"(argument "n" must be of JSON type "integer")"},
                       });
  const std::vector<ActionParam> either = {
      ActionParam::of_type("v", ParamType::Number, false, "").with_schema(parse(R"({"type":["integer","string"]})"))};
  // With a list of types the message names each one, joined by "or".
  EXPECT_EQ(bind_text(either, R"({"v":0.5})"), R"(argument "v" must be of JSON type "integer" or "string")");
}

// The crop region pattern of the photos directory, with POSIX classes inside brackets.
const std::string kRegion =
    R"(^[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,)"
    R"([[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*,[[:space:]]*(0(\.[0-9]+)?|1(\.0+)?)[[:space:]]*$)";

TEST(BindJson, PatternsAreSearchedWithEcmaScriptSyntax) {
  const std::vector<ActionParam> region = {
      ActionParam::text("region", true, "").with_schema(Json{{"type", "string"}, {"pattern", kRegion}})};
  // Built with quote_escaped so the expected text follows however the pattern's quotes and
  // backslashes are escaped in the message.
  const std::string refused = "argument \"region\" must match the pattern " + quote_escaped(kRegion);
  // Spaces around each number are allowed by the [[:space:]]* parts, and "1.0" and "1" both match
  // the 1(\.0+)? branch. The row ending in "\nmore" is refused, so $ does not match at a line
  // break inside the text.
  for (auto [args, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {R"({"region":"0.25,0.25,0.5,0.5"})", true},
           {R"({"region":" 0.25 , 0.25 , 0.5 , 0.5 "})", true},
           {R"({"region":"1.0,0,1,0.5"})", true},
           {R"({"region":"0.25,0.25,0.5"})", false},
           {R"({"region":"x0.25,0.25,0.5,0.5"})", false},
           {R"({"region":"0.25,0.25,0.5,0.5\nmore"})", false},
       }) {
    EXPECT_EQ(bind_text(region, args), ok ? "ok" : refused) << args;
  }
  // Without anchors a pattern may match anywhere in the text.
  const std::vector<ActionParam> digit = {
      ActionParam::text("v", true, "").with_schema(parse(R"({"pattern":"[0-9]"})"))};
  // "abc7def" binds because the digit is found in the middle; only "abc", with no digit at all, is
  // refused.
  expect_cases(digit,
               {{R"({"v":"abc7def"})", "ok"}, {R"({"v":"abc"})", R"(argument "v" must match the pattern "[0-9]")"}});
}

// When a schema cannot be evaluated the argument is refused with the reason appended, not let
// through. A back-reference counts as not compiling, (a{300}){300} and repeat counts too large to
// hold count as too complex, and a fault in a nested "items" schema is found as well.
TEST(BindJson, SchemasThatCannotBeCheckedRefuseEveryValue) {
  struct SchemaCase {
    std::string_view schema;
    std::string_view why;
  };
  for (auto c : {SchemaCase{R"({"pattern":"a)(b"})", "its pattern does not compile"},
                 SchemaCase{R"({"pattern":"(a"})", "its pattern does not compile"},
                 SchemaCase{R"({"pattern":"(a)\\1"})", "its pattern does not compile"},
                 SchemaCase{R"({"pattern":"(a{300}){300}"})", "its pattern is too complex"},
                 // Numbers the pattern compiler would overflow on before refusing them.
                 SchemaCase{R"({"pattern":"a{11111111111111111111,2.5"})", "its pattern is too complex"},
                 SchemaCase{R"({"pattern":"a{1,99999999999999999999}"})", "its pattern is too complex"},
                 SchemaCase{R"({"pattern":"(a)\\99999999999999999999"})", "its pattern is too complex"},
                 SchemaCase{R"({"pattern":7})", R"("pattern" is not a text)"},
                 SchemaCase{R"({"minLength":-1})", R"("minLength" is not a count)"},
                 SchemaCase{R"({"maxItems":"3"})", R"("maxItems" is not a count)"},
                 SchemaCase{R"({"uniqueItems":"yes"})", R"("uniqueItems" is not true or false)"},
                 SchemaCase{R"({"type":"text"})", R"("type" names no JSON type)"},
                 SchemaCase{R"({"type":[]})", R"("type" names no JSON type)"},
                 SchemaCase{R"({"items":{"pattern":"["}})", "its pattern does not compile"},
                 SchemaCase{R"(5)", "it is not a JSON object"},
                 // A peer's constraint text that did not parse is kept as that text.
                 SchemaCase{R"("[[[[{\"type\":")", "it is not readable JSON"}}) {
    // The schema is attached to a required text, so only the schema can cause each refusal.
    const std::vector<ActionParam> params = {ActionParam::text("v", true, "").with_schema(parse(c.schema))};
    // Even a value the broken keyword would not look at is refused.
    EXPECT_EQ(bind_text(params, R"({"v":"abc"})"),
              std::string(R"(argument "v" has a schema that cannot be checked: )") + std::string(c.why))
        << c.schema;
  }
}

// Wraps an empty object in "items" 200 times. The value [] has no items to descend into, yet it is
// refused, so depth is judged from the schema itself.
TEST(BindJson, DeepSchemasAreRefusedNotRecursedInto) {
  Json schema = Json::object();
  for (int i = 0; i < 200; ++i) schema = Json{{"items", std::move(schema)}};
  const std::vector<ActionParam> params = {ActionParam::of_type("v", ParamType::Array, true, "").with_schema(schema)};
  EXPECT_EQ(bind_text(params, R"({"v":[]})"),
            R"(argument "v" has a schema that cannot be checked: it nests too deeply)");
}

TEST(BindJson, AConstraintNestedPastTheJsonBoundIsRefusedAsUnreadable) {
  // 100,000 opening and 100,000 closing brackets. The ASSERT makes sure parse_json does refuse
  // this before the rest relies on it.
  const std::string wire = std::string(100'000, '[') + std::string(100'000, ']');
  auto read = parse_json(wire);
  ASSERT_FALSE(read);
  // What the catalogue keeps when a peer's constraint does not read.
  const std::vector<ActionParam> params = {
      ActionParam::of_type("v", ParamType::Array, true, "").with_schema(Json(wire))};
  EXPECT_EQ(bind_text(params, R"({"v":[]})"),
            R"(argument "v" has a schema that cannot be checked: it is not readable JSON)");
}

// A schema of true accepts any value. "items": false refuses every item, yet an empty array still
// binds because there is no item to refuse.
TEST(BindJson, BooleanSchemas) {
  const std::vector<ActionParam> params = {
      ActionParam::of_type("any", ParamType::Array, false, "").with_schema(Json(true)),
      ActionParam::of_type("none", ParamType::Array, false, "").with_schema(parse(R"({"items":false})")),
  };
  expect_cases(params, {
                           {R"({"any":[1],"none":[]})", "ok"},
                           {R"({"none":[1]})", R"(argument "none"[0] is not allowed)"},
                       });
}

// Patterns that make a backtracking matcher take exponential time or recurse once per
// character finish quickly here; the texts are long enough that either fault would show as a
// hang or a crash.
TEST(BindJson, PathologicalPatternsFinishOnLongTexts) {
  // Each text is 50,000 'a's. The first and third patterns need a 'b' or an 'x' that never comes,
  // so they must be refused; "^(a|aa)*$" matches the whole run and must bind.
  const std::string long_a(50000, 'a');
  for (std::string_view pattern : {"(a+)+b", "^(a|aa)*$", "(.*)*x"}) {
    const std::vector<ActionParam> params = {
        ActionParam::text("v", true, "").with_schema(Json{{"pattern", std::string(pattern)}})};
    auto bound = ActionArgs::bind_json(params, Json{{"v", long_a}});
    if (pattern == "^(a|aa)*$") {
      EXPECT_TRUE(bound) << pattern;
    } else {
      ASSERT_FALSE(bound) << pattern;
      // A refusal here is the ordinary pattern mismatch, not a "too complex" or "too long"
      // message.
      EXPECT_EQ(bound.error().display(), "argument \"v\" must match the pattern " + quote_escaped(pattern));
    }
  }
}

TEST(BindJson, TextsBeyondThePatternBudgetAreRefused) {
  const std::vector<ActionParam> params = {ActionParam::text("v", true, "").with_schema(Json{{"pattern", kRegion}})};
  // 2,000,000 spaces against kRegion, a pattern that an earlier row accepts.
  auto bound = ActionArgs::bind_json(params, Json{{"v", std::string(2'000'000, ' ')}});
  ASSERT_FALSE(bound);
  // The refusal names the length, which sets it apart from a mismatch against the pattern.
  EXPECT_EQ(bound.error().display(), R"(argument "v" is too long to be checked against its pattern)");
}

// The estimate multiplies through nested counts: 300 × 300 = 90,000 is over 80,000, and 1000 ×
// 1000 × 1000 must exceed 1e9. kRegion, with no counted repeats, stays under 200.
TEST(PatternStates, EstimateGrowsWithCountedRepetition) {
  EXPECT_LT(schema::estimate_pattern_states("abc"), 10);
  EXPECT_LT(schema::estimate_pattern_states(kRegion), 200);
  EXPECT_GT(schema::estimate_pattern_states("(a{300}){300}"), 80000);
  EXPECT_GT(schema::estimate_pattern_states("((a{1000}){1000}){1000}"), 1e9);
  EXPECT_LT(schema::estimate_pattern_states("a\\{300}"), 10);  // an escaped brace repeats nothing
}

// One parameter for each reader, plus "place", an optional text sent as null.
TEST(ActionArgs, ReadersGiveNamedArgumentsOfTheirType) {
  const std::vector<ActionParam> params = {
      ActionParam::text("name", true, ""),
      ActionParam::of_type("lat", ParamType::Number, false, ""),
      ActionParam::of_type("count", ParamType::Integer, false, ""),
      ActionParam::of_type("favorite", ParamType::Boolean, false, ""),
      ActionParam::of_type("photo_ids", ParamType::Array, false, ""),
      ActionParam::of_type("place", ParamType::Text, false, ""),
  };
  auto bound = ActionArgs::bind_json(
      params, parse(R"({"name":"Holiday","lat":10.5,"count":3,"favorite":true,"photo_ids":["a"],"place":null})"));
  ASSERT_TRUE(bound) << bound.error().display();
  // Each reader returns a value only when the member has its type: number() widens the integer
  // count to 3.0, integer() gives nothing for 10.5, text() gives nothing for a number, and array()
  // returns a pointer that is null for a non-array.
  EXPECT_EQ(bound->text("name"), "Holiday");
  EXPECT_EQ(bound->number("lat"), 10.5);
  EXPECT_EQ(bound->number("count"), 3.0);
  EXPECT_EQ(bound->integer("count"), 3);
  EXPECT_EQ(bound->integer("lat"), std::nullopt);
  EXPECT_EQ(bound->boolean("favorite"), true);
  ASSERT_NE(bound->array("photo_ids"), nullptr);
  EXPECT_EQ(*bound->array("photo_ids"), parse(R"(["a"])"));
  EXPECT_EQ(bound->text("lat"), std::nullopt);
  EXPECT_EQ(bound->array("name"), nullptr);
  // An optional null is dropped, so it reads as absent.
  EXPECT_FALSE(bound->has("place"));
  // The bound JSON keeps the members in the order given and leaves out the dropped null "place".
  EXPECT_EQ(dump_json(bound->json()), R"({"name":"Holiday","lat":10.5,"count":3,"favorite":true,"photo_ids":["a"]})");
}

}  // namespace
}  // namespace quern::actions
