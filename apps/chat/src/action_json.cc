/*
 * Converts ChatAction values to and from JSON. One field table per alternative pairs member names
 * with that alternative's fields. The generic helpers in json_fields.h then write the active
 * alternative, or read the alternative named by the object's single member. parse_action only
 * parses the text and hands off to action_from_json, so every entry point shares the same name
 * lookup and field errors.
 */
#include "apps/chat/src/action_json.h"

#include "apps/chat/src/json_fields.h"

namespace quern::chat {

namespace detail {
// Each table pairs a JSON member name with a field of the alternative s. These names are the wire
// names, so changing one changes the form that is both written and read.
QUERN_CHAT_FIELDS(SendMessage, f("channel", s.channel); f("id", s.id); f("author", s.author); f("ts", s.ts);
                  f("text", s.text); f("parent", s.parent); f("attachment", s.attachment); f("mentions", s.mentions);
                  f("reference", s.reference);)
QUERN_CHAT_FIELDS(EditMessage, f("channel", s.channel); f("id", s.id); f("text", s.text); f("ts", s.ts);)
QUERN_CHAT_FIELDS(DeleteMessage, f("channel", s.channel); f("id", s.id);)
QUERN_CHAT_FIELDS(AddReaction, f("channel", s.channel); f("msg", s.msg); f("emoji", s.emoji); f("user", s.user);)
QUERN_CHAT_FIELDS(RemoveReaction, f("channel", s.channel); f("msg", s.msg); f("emoji", s.emoji); f("user", s.user);)
QUERN_CHAT_FIELDS(PinMessage, f("channel", s.channel); f("msg", s.msg); f("pinned", s.pinned);)
QUERN_CHAT_FIELDS(CreateChannel, f("workspace", s.workspace); f("category", s.category); f("id", s.id);
                  f("name", s.name); f("kind", s.kind);)
QUERN_CHAT_FIELDS(CreateCategory, f("workspace", s.workspace); f("id", s.id); f("name", s.name);)
QUERN_CHAT_FIELDS(RenameCategory, f("id", s.id); f("name", s.name);)
QUERN_CHAT_FIELDS(DeleteCategory, f("id", s.id);)
QUERN_CHAT_FIELDS(SetCategoryCollapsed, f("id", s.id); f("collapsed", s.collapsed);)
QUERN_CHAT_FIELDS(ReorderChannel, f("id", s.id); f("up", s.up);)
QUERN_CHAT_FIELDS(RenameChannel, f("id", s.id); f("name", s.name);)
QUERN_CHAT_FIELDS(DeleteChannel, f("id", s.id);)
QUERN_CHAT_FIELDS(ArchiveChannel, f("id", s.id); f("archived", s.archived);)
QUERN_CHAT_FIELDS(MarkRead, f("channel", s.channel); f("user", s.user); f("count", s.count);)
QUERN_CHAT_FIELDS(SetAgentWork, f("channel", s.channel); f("msg", s.msg); f("work", s.work); f("say", s.say);)
QUERN_CHAT_FIELDS(JoinCall, f("channel", s.channel); f("user", s.user);)
QUERN_CHAT_FIELDS(LeaveCall, f("channel", s.channel); f("user", s.user);)
QUERN_CHAT_FIELDS(SetCallState, f("channel", s.channel); f("user", s.user); f("talking", s.talking);
                  f("muted", s.muted); f("deafened", s.deafened); f("audio_only", s.audio_only);)
QUERN_CHAT_FIELDS(SetScreenShare, f("channel", s.channel); f("user", s.user); f("sharing", s.sharing);)
QUERN_CHAT_FIELDS(SetCallTicket, f("channel", s.channel); f("user", s.user); f("ticket", s.ticket);)
}  // namespace detail

Json to_json(const ChatAction& action) { return detail::write_variant(action); }

Result<ChatAction> action_from_json(const Json& json) {
  // The object's one member gives the alternative's name, and its value holds the fields. The two
  // texts describe what was expected, for the error returned when the shape is wrong.
  auto [name, value] = QUERN_TRY(detail::single_member(json, "chat action", "named after the operation"));
  ChatAction action;
  // read_alternative yields false when no alternative has that name; a field error inside a known
  // alternative is passed straight up by QUERN_TRY instead. For example, {"Foo": {}} ends here
  // with "\"Foo\" is not a chat action".
  if (!QUERN_TRY(detail::read_alternative(name, *value, action))) return fail("\"" + name + "\" is not a chat action");
  return action;
}

Result<ChatAction> parse_action(std::string_view text) {
  // A syntax error comes back with the context "read a chat action" added, so only well-formed
  // JSON reaches action_from_json.
  const Json json = QUERN_TRY_CTX(parse_json(text), "read a chat action");
  return action_from_json(json);
}

}  // namespace quern::chat
