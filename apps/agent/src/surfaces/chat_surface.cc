#include "apps/agent/src/surfaces/chat_surface.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/chat/src/action_json.h"
#include "apps/chat/src/context.h"
#include "apps/chat/src/directory.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/message_index.h"
#include "runtime/util/quote.h"

namespace quern::agent {
namespace {

// The resource label of every announced chat action: the announcement is made from the action
// alone, without reading the document for a channel's or category's name.
constexpr std::string_view kChatResourceLabel = "Chat";

collab::ResourceRef chat_resource(std::string_view kind, std::string_view id) {
  return collab::ResourceRef{std::string(kind) + ":" + std::string(id), std::string(kind),
                             std::string(kChatResourceLabel)};
}

// The resource an action acts on and the id of what it writes.
std::pair<collab::ResourceRef, std::string> chat_target_of(const chat::ChatAction& action) {
  return std::visit(
      [](const auto& a) -> std::pair<collab::ResourceRef, std::string> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, chat::SendMessage> || std::is_same_v<T, chat::EditMessage> ||
                      std::is_same_v<T, chat::DeleteMessage>) {
          return {chat_resource("chat.channel", a.channel), a.id};
        } else if constexpr (std::is_same_v<T, chat::AddReaction> || std::is_same_v<T, chat::RemoveReaction> ||
                             std::is_same_v<T, chat::PinMessage> || std::is_same_v<T, chat::SetAgentWork>) {
          return {chat_resource("chat.channel", a.channel), a.msg};
        } else if constexpr (std::is_same_v<T, chat::MarkRead>) {
          return {chat_resource("chat.channel", a.channel), a.channel};
        } else if constexpr (std::is_same_v<T, chat::CreateChannel> || std::is_same_v<T, chat::CreateCategory>) {
          return {chat_resource("chat.workspace", a.workspace), a.id};
        } else if constexpr (std::is_same_v<T, chat::RenameCategory> || std::is_same_v<T, chat::DeleteCategory> ||
                             std::is_same_v<T, chat::SetCategoryCollapsed>) {
          return {chat_resource("chat.category", a.id), a.id};
        } else if constexpr (std::is_same_v<T, chat::ReorderChannel> || std::is_same_v<T, chat::RenameChannel> ||
                             std::is_same_v<T, chat::DeleteChannel> || std::is_same_v<T, chat::ArchiveChannel>) {
          return {chat_resource("chat.channel", a.id), a.id};
        } else {
          // The call actions: one person's entry in a voice channel's call.
          return {chat_resource("chat.call", a.channel), a.channel};
        }
      },
      action);
}

Result<chat::ChatAction> decode_chat_action(const actions::EncodedAction& action) {
  if (action.operation_type != chat::kChatActionType) {
    return fail("no operation type " + quote_escaped(action.operation_type) + " is registered here");
  }
  return chat::action_from_json(action.payload);
}

// One replica's applier: "chat.action" registered with the replica's own message index. Chat
// operations never fail once decoded, so its only refusal is a payload that does not decode.
class ChatApplier final : public ReplicaApplier {
 public:
  ChatApplier() {
    auto registered = chat::register_action_type(registry_, std::make_shared<chat::MessageIndex>());
    if (!registered) unusable_ = registered.error().message();
  }

  Result<std::optional<Refused>> apply(const actions::EncodedAction& action, crdt::Document& document,
                                       std::string_view actor) override {
    if (unusable_) return Refused{*unusable_};
    auto applied = registry_.apply(action, document, actor);
    if (!applied) return Refused{applied.error().message()};
    return std::nullopt;
  }

 private:
  actions::ActionRegistry registry_;
  std::optional<std::string> unusable_;
};

class ChatSurface final : public Surface {
 public:
  ChatSurface() : Surface(kChatApp, "the conversation", "chat", false) {}

  bool claims(const crdt::Document& document) const override { return chat::is_chat_document(document); }

  // The chat context is the agent's own, not the editing context: it acts as the empty viewer.
  actions::Directory document_directory(const crdt::Document& document, const EditingContext&) const override {
    auto context = chat::agent_context(document);
    if (!context) return {};
    return chat::directory(document, *context);
  }

  Result<void> register_operation_type(actions::ActionRegistry& registry) const override {
    return chat::register_action_type(registry);
  }

  Result<std::optional<ActionDescription>> describe(const actions::EncodedAction& action) const override {
    auto decoded = QUERN_TRY(decode_chat_action(action));
    return std::optional<ActionDescription>(describe_chat_action(decoded));
  }

  std::unique_ptr<ReplicaApplier> applier() const override { return std::make_unique<ChatApplier>(); }
};

}  // namespace

const Surface& chat_surface() {
  static const ChatSurface surface;
  return surface;
}

ActionDescription describe_chat_action(const chat::ChatAction& action) {
  auto [resource, touched] = chat_target_of(action);
  return ActionDescription{std::string(chat::variant_name(action)), std::move(resource),
                           std::vector<std::string>{std::move(touched)}};
}

}  // namespace quern::agent
