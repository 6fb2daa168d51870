// The JSON forms of the shared chat records (records.h). They travel inside chat operations
// (action_json.h) and inside texts the chat document stores ("reference", and the "transition",
// "reasoning" and step "outcome" texts of a work map). Members are written in this order:
//
//   Attachment             {"Image": {"name", "blob", "w", "h"}}, {"Video": {"name", "blob", "w",
//                          "h", "size"}} or {"File": {"name", "blob", "size"}}
//   Mention                {"user", "start", "len", "is_agent"}
//   Span                   {"start", "end", "unit": "Chars" | "Bytes"}
//   ResourceRef            {"kind", "id", "label", "span": Span or null}
//   AgentWorkState         {"state": "taken"}, {"state": "waiting", "app"}, {"state": "doing",
//                          "did", "about"}, {"state": "done", "did"}, {"state": "refused"}
//   StoredAgentTransition  {"state": AgentWorkState, "since"}
//   AgentReasoning         {"route": "model" | "floor", "why"}
//   AgentStepOutcome       {"outcome": "asked" | "applied" | "no_change"}, {"outcome": "refused", "why"}
//   AgentStep              {"id", "sequence", "resource", "label", "outcome": AgentStepOutcome}
//   AgentWork              {"state", "since", "reasoning": AgentReasoning or null, "trace": [AgentStep]}
//   ChannelKind            "Text" | "Voice"
//
// Writing never fails. Reading refuses a missing member, a member of the wrong type, an integer
// out of its field's range and an unknown variant name, with an error naming the member; it
// ignores members it does not know. Stateless; call from any thread.
#pragma once

#include <string_view>

#include "apps/chat/src/records.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::chat {

Json to_json(const Attachment& attachment);
Json to_json(const Mention& mention);
Json to_json(const Span& span);
Json to_json(const ResourceRef& reference);
Json to_json(const AgentWorkState& state);
Json to_json(const StoredAgentTransition& transition);
Json to_json(const AgentReasoning& reasoning);
Json to_json(const AgentStepOutcome& outcome);
Json to_json(const AgentStep& step);
Json to_json(const AgentWork& work);
Json to_json(ChannelKind kind);

Result<Attachment> attachment_from_json(const Json& json);
Result<Mention> mention_from_json(const Json& json);
Result<Span> span_from_json(const Json& json);
Result<ResourceRef> resource_ref_from_json(const Json& json);
Result<AgentWorkState> work_state_from_json(const Json& json);
Result<StoredAgentTransition> transition_from_json(const Json& json);
Result<AgentReasoning> reasoning_from_json(const Json& json);
Result<AgentStepOutcome> step_outcome_from_json(const Json& json);
Result<AgentStep> step_from_json(const Json& json);
Result<AgentWork> work_from_json(const Json& json);
Result<ChannelKind> channel_kind_from_json(const Json& json);

namespace detail {
// The readers above with the name of the value for errors ("SendMessage.mentions[2]").
Result<Attachment> read_attachment(const Json& json, std::string_view where);
Result<Mention> read_mention(const Json& json, std::string_view where);
Result<ResourceRef> read_resource_ref(const Json& json, std::string_view where);
Result<AgentWork> read_agent_work(const Json& json, std::string_view where);
Result<ChannelKind> read_channel_kind(const Json& json, std::string_view where);
}  // namespace detail

}  // namespace quern::chat
