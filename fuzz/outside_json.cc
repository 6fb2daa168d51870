/*
 * Fuzzes JSON that reaches the program from outside. The first byte picks a mode by `mode %
 * kModeCount`, and the remaining bytes are the text to parse. The modes cover a plain JSON round
 * trip, a schema check with argument binding, the translation of a chat-completions reply, an
 * action-context round trip, and a word-processor action or command round trip. Every deliberate
 * abort goes through `require`, when a re-read value differs from the first read; unreadable input
 * simply returns. `outside_json_seeds` gives starting inputs in the same layout.
 */
#include "fuzz/outside_json.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/word-processor/src/action_json.h"
#include "apps/word-processor/src/command.h"
#include "runtime/actions/action_args.h"
#include "runtime/actions/action_context.h"
#include "runtime/actions/action_param.h"
#include "runtime/actions/json_schema.h"
#include "runtime/gateway/chat_completions.h"
#include "runtime/util/json.h"

namespace quern::fuzz {
namespace {

// `kModeCount` is the modulus for the mode byte: byte 7 gives 7 % 5 = 2, so it runs `kModelReply`.
enum Mode : std::uint8_t { kText, kConstraint, kModelReply, kContext, kWordProcessorAction, kModeCount };

// Aborting rather than returning makes libFuzzer record the input as a crash.
void require(bool holds) {
  if (!holds) std::abort();
}

// A value that parses must come back equal after a compact dump and a reparse; the pretty dump is
// only exercised.
void text(std::string_view s) {
  auto value = parse_json(s);
  if (!value) return;
  auto again = parse_json(dump_json(*value));
  require(again.has_value() && *again == *value);
  (void)dump_json_pretty(*value);
}

// The schema text runs up to the first newline and the value text follows it; with no newline the
// value text is empty.
void constraint(std::string_view s, std::uint8_t type) {
  const std::size_t line = s.find('\n');
  const std::string_view schema_text = s.substr(0, line);
  const std::string_view value_text = line == std::string_view::npos ? std::string_view() : s.substr(line + 1);
  // As the catalogue keeps it: the schema, or its text when it does not read.
  auto schema = parse_json(schema_text);
  // A schema that does not parse is kept as a JSON string of its own text, so inputs like the
  // "[[[[" seed still reach the check and the binding.
  const Json kept = schema ? std::move(*schema) : Json(std::string(schema_text));
  auto value = parse_json(value_text);
  if (!value) return;
  (void)actions::schema::check(kept, *value, "argument \"v\"");
  // Codes are taken modulo 12, and a code with no type falls back to Text.
  const auto param_type = actions::param_type_from_code(type % 12);
  const std::vector<actions::ActionParam> params = {
      actions::ActionParam::of_type("v", param_type.value_or(actions::ParamType::Text), true, "").with_schema(kept)};
  Json arguments = Json::object();
  arguments["v"] = std::move(*value);
  (void)actions::ActionArgs::bind_json(params, arguments);
}

void model_reply(std::string_view s) {
  auto reply = gateway::from_chat_completions(s);
  if (!reply) return;
  // The agent reads the translation as it reads a messages-API body.
  (void)parse_json(dump_json(*reply));
}

void context(std::string_view s) {
  auto json = parse_json(s);
  if (!json) return;
  auto read = actions::ActionContext::from_json(*json);
  if (!read) return;
  auto again = actions::ActionContext::from_json(read->to_json());
  require(again.has_value() && *again == *read);
}

// One JSON value may read both as an action and as a command, so both readings are tried.
void word_processor_action(std::string_view s) {
  auto json = parse_json(s);
  if (!json) return;
  if (auto action = word_processor::action_from_json(*json)) {
    auto again = word_processor::action_from_json(word_processor::to_json(*action));
    // The action round trip is compared only when the re-read succeeds, whereas the command round
    // trip must always succeed.
    if (again) require(*again == *action);
  }
  if (auto command = word_processor::command_from_json(*json)) {
    auto again = word_processor::command_from_json(word_processor::command_to_json(*command));
    require(again.has_value() && *again == *command);
  }
}

// A seed is the mode byte followed by the text bytes, which is the layout `outside_json_one`
// reads.
std::vector<std::uint8_t> seed(Mode mode, std::string_view text) {
  std::vector<std::uint8_t> out(text.size() + 1);
  out[0] = mode;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

}  // namespace

void outside_json_one(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::uint8_t mode = input[0];
  // The rest of the input is viewed as characters, not copied.
  const std::string_view rest(reinterpret_cast<const char*>(input.data()) + 1, input.size() - 1);
  switch (mode % kModeCount) {
    case kText: text(rest); break;
    // The bits above the mode carry the parameter type code: byte 11 gives mode 1 (constraint) and
    // type 11 / 5 = 2.
    case kConstraint: constraint(rest, static_cast<std::uint8_t>(mode / kModeCount)); break;
    case kModelReply: model_reply(rest); break;
    case kContext: context(rest); break;
    default: word_processor_action(rest); break;
  }
}

std::vector<std::vector<std::uint8_t>> outside_json_seeds() {
  return {
      seed(kText, R"({"a":[1,2.5,-3,"x\u00e9",true,null,{"b":{}}]})"),
      seed(kConstraint,
           "{\"type\":\"array\",\"items\":{\"type\":\"string\",\"pattern\":\"^[a-z]+$\","
           "\"maxLength\":8},\"minItems\":1,\"maxItems\":3,\"uniqueItems\":true}\n[\"ab\",\"cd\"]"),
      seed(kConstraint, "{\"type\":[\"string\",\"null\"],\"minLength\":2}\n\"abc\""),
      seed(kConstraint, "[[[[\n[]"),
      seed(kModelReply, R"({"id":"c1","model":"m","choices":[{"finish_reason":"tool_calls","message":{
        "content":"looking","tool_calls":[{"id":"t1","type":"function","function":{"name":"plan",
        "arguments":"{\"steps\":[{\"operation\":\"word-processor.document#insert-table\",\"arguments\":{}}]}"}}]}}],
        "usage":{"prompt_tokens":3,"completion_tokens":4}})"),
      seed(kModelReply, R"({"error":{"message":"overloaded"}})"),
      seed(kContext, R"({"app":{"id":"ix.quern.word-processor","label":"Writer"},"resource":{"id":"r","kind":"k",
        "label":"l"},"action_label":"Agent task","purpose":"p","group":{"id":"g","label":"G","kind":"run"},
        "facets":[{"key":"k","value":"v"}]})"),
      seed(kWordProcessorAction, R"({"EditTable":{"table":"t0","edit":{"InsertRow":{"at":2}}}})"),
      seed(kWordProcessorAction,
           R"({"SetImageCrop":{"block":"b0","left":9223372036854775807,"top":0,"right":1,"bottom":0}})"),
      seed(kWordProcessorAction, R"({"PasteFragment":{"region":"Body","start_block":"b0","start":0,"end_block":"b0",
        "end":1,"blocks":[{"kind":"paragraph","text":"x","marks":[{"start":0,"end":1,"name":"link",
        "value":{"Str":"https://a.org"}}],"level":null,"ordered":null,"align":null}],"adopt_first_style":false}})"),
      seed(kWordProcessorAction, R"({"NavigateTo":{"block":"b0","start":18446744073709551615,"end":0}})"),
  };
}

}  // namespace quern::fuzz
