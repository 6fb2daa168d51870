/*
 * Reads and writes the chat records (attachments, mentions, spans, resource references and agent
 * work with its states, reasoning and trace steps) as JSON. Enumerations map to names through
 * small constant tables that serve both directions. Parsers fill a FieldReader, which collects
 * member errors under a dotted location, and take its outcome through finish. Tagged variants are
 * written with a discriminating "state" or "outcome" member, or, for attachments, as a single
 * member named after the kind. The public *_from_json entry points differ only in the root
 * location they pass as `where`.
 */
#include "apps/chat/src/record_json.h"

#include <array>
#include <type_traits>
#include <utility>
#include <variant>

#include "apps/chat/src/json_fields.h"

namespace quern::chat {

using detail::FieldReader;

namespace {

// Enumeration names as data, both directions from one table.
template <typename E>
struct Named {
  // One row of a name table, pairing an enumerator with its JSON spelling.
  E value;
  std::string_view name;
};

constexpr std::array<Named<Span::Unit>, 2> kUnits{{{Span::Unit::Chars, "Chars"}, {Span::Unit::Bytes, "Bytes"}}};
constexpr std::array<Named<AgentReasoning::Route>, 2> kRoutes{
    {{AgentReasoning::Route::Model, "model"}, {AgentReasoning::Route::Floor, "floor"}}};
constexpr std::array<Named<ChannelKind>, 2> kChannelKinds{{{ChannelKind::Text, "Text"}, {ChannelKind::Voice, "Voice"}}};
constexpr std::array<Named<Attachment::Kind>, 3> kAttachmentKinds{
    {{Attachment::Kind::Image, "Image"}, {Attachment::Kind::Video, "Video"}, {Attachment::Kind::File, "File"}}};

// Linear search of the table; a value missing from the table yields an empty view.
template <typename E, std::size_t N>
std::string_view name_of(const std::array<Named<E>, N>& table, E value) {
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return {};
}

// Lists every name quoted and comma-separated for error messages, e.g. kUnits gives "Chars",
// "Bytes".
template <typename E, std::size_t N>
std::string choices(const std::array<Named<E>, N>& table) {
  std::string out;
  for (const auto& entry : table) {
    if (!out.empty()) out += ", ";
    out += "\"" + std::string(entry.name) + "\"";
  }
  return out;
}

// Matching is exact and case-sensitive, so "chars" fails with a message listing the table's
// choices.
template <typename E, std::size_t N>
Result<E> read_named(const std::array<Named<E>, N>& table, const Json& json, std::string_view where) {
  const std::string text = QUERN_TRY(detail::read_text(json, where));
  for (const auto& entry : table)
    if (entry.name == text) return entry.value;
  return fail(std::string(where) + ": \"" + text + "\" is not one of " + choices(table));
}

Result<Span> parse_span(const Json& json, std::string_view where) {
  Span span;
  FieldReader r(json, std::string(where));
  r.u64("start", span.start);
  r.u64("end", span.end);
  // The unit is required and must be one of the kUnits names.
  r.required("unit", span.unit, [](const Json& j, std::string_view w) { return read_named(kUnits, j, w); });
  QUERN_TRY(std::move(r).finish());
  return span;
}

Result<AgentWorkState> parse_work_state(const Json& json, std::string_view where) {
  std::string state;
  FieldReader r(json, std::string(where));
  r.text("state", state);
  // The status is checked before branching, so a missing or non-text state fails here instead of
  // reaching the unknown-state message.
  QUERN_TRY(r.status());
  AgentWorkState out;
  if (state == "taken") {
    out = work_state::Taken{};
  } else if (state == "waiting") {
    // Each state reads only its own members on the same reader, and finish runs after them so
    // their errors count too.
    work_state::Waiting w;
    r.text("app", w.app);
    out = std::move(w);
  } else if (state == "doing") {
    work_state::Doing d;
    r.text("did", d.did);
    r.text("about", d.about);
    out = std::move(d);
  } else if (state == "done") {
    work_state::Done d;
    r.text("did", d.did);
    out = std::move(d);
  } else if (state == "refused") {
    out = work_state::Refused{};
  } else {
    return fail(std::string(where) + ".state: \"" + state +
                "\" is not one of \"taken\", \"waiting\", \"doing\", \"done\", \"refused\"");
  }
  QUERN_TRY(std::move(r).finish());
  return out;
}

Result<StoredAgentTransition> parse_transition(const Json& json, std::string_view where) {
  StoredAgentTransition t;
  FieldReader r(json, std::string(where));
  r.required("state", t.state, parse_work_state);
  r.i64("since", t.since);
  QUERN_TRY(std::move(r).finish());
  return t;
}

Result<AgentReasoning> parse_reasoning(const Json& json, std::string_view where) {
  AgentReasoning reasoning;
  FieldReader r(json, std::string(where));
  r.required("route", reasoning.route, [](const Json& j, std::string_view w) { return read_named(kRoutes, j, w); });
  r.text("why", reasoning.why);
  QUERN_TRY(std::move(r).finish());
  return reasoning;
}

Result<AgentStepOutcome> parse_step_outcome(const Json& json, std::string_view where) {
  std::string outcome;
  FieldReader r(json, std::string(where));
  r.text("outcome", outcome);
  QUERN_TRY(r.status());
  // These three outcomes carry no data and return at once.
  if (outcome == "asked") return step_outcome::Asked{};
  if (outcome == "applied") return step_outcome::Applied{};
  if (outcome == "no_change") return step_outcome::NoChange{};
  if (outcome == "refused") {
    step_outcome::Refused refused;
    // Only a refusal reads a further member, its reason.
    r.text("why", refused.why);
    QUERN_TRY(std::move(r).finish());
    return refused;
  }
  return fail(std::string(where) + ".outcome: \"" + outcome +
              "\" is not one of \"asked\", \"applied\", \"no_change\", \"refused\"");
}

Result<AgentStep> parse_step(const Json& json, std::string_view where) {
  AgentStep step;
  FieldReader r(json, std::string(where));
  r.text("id", step.id);
  r.u64("sequence", step.sequence);
  r.text("resource", step.resource);
  r.text("label", step.label);
  r.required("outcome", step.outcome, parse_step_outcome);
  QUERN_TRY(std::move(r).finish());
  return step;
}

}  // namespace

namespace detail {

Result<Attachment> read_attachment(const Json& json, std::string_view where) {
  // The object must hold exactly one member, whose name is the attachment kind; the list of
  // choices feeds the error.
  auto [name, value] = QUERN_TRY(single_member(json, where, choices(kAttachmentKinds)));
  const std::string at = std::string(where) + "." + name;
  Attachment a;
  // The member name is wrapped as a JSON string so the same table lookup both validates it and
  // yields the kind.
  a.kind = QUERN_TRY(read_named(kAttachmentKinds, Json(name), where));
  FieldReader r(*value, at);
  r.text("name", a.name);
  r.text("blob", a.blob);
  // Sides are read for images and videos, size for videos and files, mirroring what to_json
  // writes.
  if (a.kind != Attachment::Kind::File) {
    r.u32("w", a.w);
    r.u32("h", a.h);
  }
  if (a.kind != Attachment::Kind::Image) r.u64("size", a.size);
  QUERN_TRY(std::move(r).finish());
  return a;
}

Result<Mention> read_mention(const Json& json, std::string_view where) {
  Mention m;
  FieldReader r(json, std::string(where));
  r.text("user", m.user);
  r.u64("start", m.start);
  r.u64("len", m.len);
  r.boolean("is_agent", m.is_agent);
  QUERN_TRY(std::move(r).finish());
  return m;
}

Result<ResourceRef> read_resource_ref(const Json& json, std::string_view where) {
  ResourceRef ref;
  FieldReader r(json, std::string(where));
  r.text("kind", ref.kind);
  r.text("id", ref.id);
  r.text("label", ref.label);
  // The span member is optional and, when present, goes through the same parser as a standalone
  // span.
  r.optional("span", ref.span, parse_span);
  QUERN_TRY(std::move(r).finish());
  return ref;
}

Result<AgentWork> read_agent_work(const Json& json, std::string_view where) {
  AgentWork work;
  FieldReader r(json, std::string(where));
  // The state is required; reasoning is optional; trace is read as a list of steps in order.
  r.required("state", work.state, parse_work_state);
  r.i64("since", work.since);
  r.optional("reasoning", work.reasoning, parse_reasoning);
  r.list("trace", work.trace, parse_step);
  QUERN_TRY(std::move(r).finish());
  return work;
}

// Exposed in detail so other record readers can parse a channel kind with their own location.
Result<ChannelKind> read_channel_kind(const Json& json, std::string_view where) {
  return read_named(kChannelKinds, json, where);
}

}  // namespace detail

// Example: a video yields {"Video": {"name", "blob", "w", "h", "size"}}, an image omits size, and
// a file omits w and h.
Json to_json(const Attachment& a) {
  Json fields = Json::object();
  fields["name"] = a.name;
  fields["blob"] = a.blob;
  if (a.kind != Attachment::Kind::File) {
    fields["w"] = a.w;
    fields["h"] = a.h;
  }
  if (a.kind != Attachment::Kind::Image) fields["size"] = a.size;
  return detail::one_member(name_of(kAttachmentKinds, a.kind), std::move(fields));
}

Json to_json(const Mention& m) {
  Json out = Json::object();
  out["user"] = m.user;
  out["start"] = m.start;
  out["len"] = m.len;
  out["is_agent"] = m.is_agent;
  return out;
}

Json to_json(const Span& s) {
  Json out = Json::object();
  out["start"] = s.start;
  out["end"] = s.end;
  out["unit"] = name_of(kUnits, s.unit);
  return out;
}

Json to_json(const ResourceRef& ref) {
  Json out = Json::object();
  out["kind"] = ref.kind;
  out["id"] = ref.id;
  out["label"] = ref.label;
  // An absent span is written as JSON null rather than left out.
  out["span"] = ref.span ? to_json(*ref.span) : Json(nullptr);
  return out;
}

Json to_json(const AgentWorkState& state) {
  Json out = Json::object();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // Each state writes its "state" tag plus only its own members, the same names
        // parse_work_state reads.
        if constexpr (std::is_same_v<S, work_state::Taken>) {
          out["state"] = "taken";
        } else if constexpr (std::is_same_v<S, work_state::Waiting>) {
          out["state"] = "waiting";
          out["app"] = s.app;
        } else if constexpr (std::is_same_v<S, work_state::Doing>) {
          out["state"] = "doing";
          out["did"] = s.did;
          out["about"] = s.about;
        } else if constexpr (std::is_same_v<S, work_state::Done>) {
          out["state"] = "done";
          out["did"] = s.did;
        } else {
          // The remaining alternative, Refused, carries no data.
          out["state"] = "refused";
        }
      },
      state);
  return out;
}

Json to_json(const StoredAgentTransition& t) {
  Json out = Json::object();
  out["state"] = to_json(t.state);
  out["since"] = t.since;
  return out;
}

Json to_json(const AgentReasoning& reasoning) {
  Json out = Json::object();
  out["route"] = name_of(kRoutes, reasoning.route);
  out["why"] = reasoning.why;
  return out;
}

// Written with an "outcome" tag; only a refusal adds its "why".
Json to_json(const AgentStepOutcome& outcome) {
  Json out = Json::object();
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, step_outcome::Asked>) {
          out["outcome"] = "asked";
        } else if constexpr (std::is_same_v<O, step_outcome::Applied>) {
          out["outcome"] = "applied";
        } else if constexpr (std::is_same_v<O, step_outcome::NoChange>) {
          out["outcome"] = "no_change";
        } else {
          out["outcome"] = "refused";
          out["why"] = o.why;
        }
      },
      outcome);
  return out;
}

Json to_json(const AgentStep& step) {
  Json out = Json::object();
  out["id"] = step.id;
  out["sequence"] = step.sequence;
  out["resource"] = step.resource;
  out["label"] = step.label;
  out["outcome"] = to_json(step.outcome);
  return out;
}

Json to_json(const AgentWork& work) {
  Json out = Json::object();
  out["state"] = to_json(work.state);
  out["since"] = work.since;
  // Absent reasoning becomes null; the trace keeps its step order.
  out["reasoning"] = work.reasoning ? to_json(*work.reasoning) : Json(nullptr);
  Json trace = Json::array();
  for (const AgentStep& step : work.trace) trace.push_back(to_json(step));
  out["trace"] = std::move(trace);
  return out;
}

// A kind absent from the table is written as an empty string.
Json to_json(ChannelKind kind) { return Json(name_of(kChannelKinds, kind)); }

// Each entry point names the root record type as the location that read errors start from.
Result<Attachment> attachment_from_json(const Json& json) { return detail::read_attachment(json, "Attachment"); }
Result<Mention> mention_from_json(const Json& json) { return detail::read_mention(json, "Mention"); }
Result<Span> span_from_json(const Json& json) { return parse_span(json, "Span"); }
Result<ResourceRef> resource_ref_from_json(const Json& json) { return detail::read_resource_ref(json, "ResourceRef"); }
Result<AgentWorkState> work_state_from_json(const Json& json) { return parse_work_state(json, "AgentWorkState"); }
Result<StoredAgentTransition> transition_from_json(const Json& json) {
  return parse_transition(json, "StoredAgentTransition");
}
Result<AgentReasoning> reasoning_from_json(const Json& json) { return parse_reasoning(json, "AgentReasoning"); }
Result<AgentStepOutcome> step_outcome_from_json(const Json& json) {
  return parse_step_outcome(json, "AgentStepOutcome");
}
Result<AgentStep> step_from_json(const Json& json) { return parse_step(json, "AgentStep"); }
Result<AgentWork> work_from_json(const Json& json) { return detail::read_agent_work(json, "AgentWork"); }
Result<ChannelKind> channel_kind_from_json(const Json& json) { return detail::read_channel_kind(json, "ChannelKind"); }

}  // namespace quern::chat
