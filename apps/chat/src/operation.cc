/*
 * Converts view commands to and from JSON as a one-member object named after the alternative, with
 * a field table declared for each command.
 */
#include "apps/chat/src/operation.h"

#include "apps/chat/src/json_fields.h"

namespace quern::chat {

namespace detail {
QUERN_CHAT_FIELDS(OpenWorkspace, f("workspace", s.workspace);)
QUERN_CHAT_FIELDS(OpenChannel, f("workspace", s.workspace); f("channel", s.channel);)
QUERN_CHAT_FIELDS(OpenCategory, f("workspace", s.workspace); f("category", s.category);)
QUERN_CHAT_FIELDS(RevealMessage, f("workspace", s.workspace); f("channel", s.channel); f("message", s.message);
                  f("parent", s.parent);)
QUERN_CHAT_FIELDS(OpenPerson, f("user", s.user);)
QUERN_CHAT_FIELDS(ImportAttachment, f("channel", s.channel); f("path", s.path);)
}  // namespace detail

Json to_json(const ChatOperation& operation) { return detail::write_variant(operation); }

Result<ChatOperation> operation_from_json(const Json& json) {
  // The object's single member names the alternative. read_alternative returns false when no
  // alternative has that name, and that becomes the error.
  auto [name, value] = QUERN_TRY(detail::single_member(json, "chat operation", "named after the operation"));
  ChatOperation operation;
  if (!QUERN_TRY(detail::read_alternative(name, *value, operation)))
    return fail("\"" + name + "\" is not a chat operation");
  return operation;
}

}  // namespace quern::chat
