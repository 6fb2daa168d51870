// The JSON form of ChatAction, the payload of the operation type "chat.action": an object with
// one member named after the alternative, holding its fields under their names in declaration
// order, for example {"DeleteChannel": {"id": "c_1"}}. Optional fields are written as null and
// read as absent when null or missing; Attachment, Mention, ResourceRef, AgentWork and
// ChannelKind take their forms of record_json.h.
//
// Writing never fails. Reading refuses anything else, with an error naming the member at fault
// ("SendMessage.ts: expected a signed integer, found a string") or the unknown alternative;
// members it does not know are ignored. Stateless; call from any thread.
#pragma once

#include <string_view>

#include "apps/chat/src/action.h"
#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::chat {

Json to_json(const ChatAction& action);
Result<ChatAction> action_from_json(const Json& json);
// Parses the text as JSON first.
Result<ChatAction> parse_action(std::string_view text);

}  // namespace quern::chat
