// ChatAction: one change to a chat document, carried as the payload of the operation type
// "chat.action" (JSON form in action_json.h) and carried out by `apply_chat_action` (apply.h).
// The alternatives are in their fixed declaration order; each names itself (`kName`) in JSON.
// Plain values.
//
// Ids are chosen by whoever builds the action; the applier never makes one. Times are whole
// seconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "apps/chat/src/records.h"

namespace quern::chat {

// The operation type whose payload is a ChatAction.
inline constexpr std::string_view kChatActionType = "chat.action";

// Each alternative defaults operator==, comparing every field in declaration order, so two actions
// are equal only when all fields, optionals included, match.
struct SendMessage {
  // kName is the alternative's name in JSON and what variant_name returns for it.
  static constexpr std::string_view kName = "SendMessage";
  std::string channel;
  std::string id;
  std::string author;
  std::int64_t ts = 0;
  std::string text;
  // parent, attachment and reference stay absent unless the builder sets them, and mentions may be
  // empty.
  std::optional<std::string> parent;
  std::optional<Attachment> attachment;
  std::vector<Mention> mentions;
  std::optional<ResourceRef> reference;
  bool operator==(const SendMessage&) const = default;
};
struct EditMessage {
  static constexpr std::string_view kName = "EditMessage";
  std::string channel;
  std::string id;
  std::string text;
  // The edit carries its own time, in the same whole seconds as a sent message.
  std::int64_t ts = 0;
  bool operator==(const EditMessage&) const = default;
};
struct DeleteMessage {
  static constexpr std::string_view kName = "DeleteMessage";
  std::string channel;
  std::string id;
  // A deletion names the message by channel and id alone and carries no time.
  bool operator==(const DeleteMessage&) const = default;
};
// AddReaction and RemoveReaction hold the same four fields, so only the alternative held, and in
// JSON its kName, tells them apart.
struct AddReaction {
  static constexpr std::string_view kName = "AddReaction";
  std::string channel;
  std::string msg;
  std::string emoji;
  std::string user;
  bool operator==(const AddReaction&) const = default;
};
struct RemoveReaction {
  static constexpr std::string_view kName = "RemoveReaction";
  std::string channel;
  std::string msg;
  std::string emoji;
  std::string user;
  bool operator==(const RemoveReaction&) const = default;
};
struct PinMessage {
  static constexpr std::string_view kName = "PinMessage";
  std::string channel;
  std::string msg;
  // One alternative covers both directions: pinned holds the value to set, false by default.
  bool pinned = false;
  bool operator==(const PinMessage&) const = default;
};
struct CreateChannel {
  static constexpr std::string_view kName = "CreateChannel";
  std::string workspace;
  std::string category;
  std::string id;
  std::string name;
  // kind is ChannelKind::Text unless the builder sets it.
  ChannelKind kind = ChannelKind::Text;
  bool operator==(const CreateChannel&) const = default;
};
struct CreateCategory {
  static constexpr std::string_view kName = "CreateCategory";
  std::string workspace;
  std::string id;
  std::string name;
  bool operator==(const CreateCategory&) const = default;
};
// After creation a category is named by id alone, without its workspace.
struct RenameCategory {
  static constexpr std::string_view kName = "RenameCategory";
  std::string id;
  std::string name;
  bool operator==(const RenameCategory&) const = default;
};
struct DeleteCategory {
  static constexpr std::string_view kName = "DeleteCategory";
  std::string id;
  bool operator==(const DeleteCategory&) const = default;
};
struct SetCategoryCollapsed {
  static constexpr std::string_view kName = "SetCategoryCollapsed";
  std::string id;
  bool collapsed = false;
  bool operator==(const SetCategoryCollapsed&) const = default;
};
struct ReorderChannel {
  static constexpr std::string_view kName = "ReorderChannel";
  std::string id;
  // The action holds only a direction flag, false by default, and no position or distance.
  bool up = false;
  bool operator==(const ReorderChannel&) const = default;
};
struct RenameChannel {
  static constexpr std::string_view kName = "RenameChannel";
  std::string id;
  std::string name;
  bool operator==(const RenameChannel&) const = default;
};
struct DeleteChannel {
  static constexpr std::string_view kName = "DeleteChannel";
  std::string id;
  bool operator==(const DeleteChannel&) const = default;
};
struct ArchiveChannel {
  static constexpr std::string_view kName = "ArchiveChannel";
  std::string id;
  // archived holds the value to set, false by default, so one alternative both archives and
  // unarchives.
  bool archived = false;
  bool operator==(const ArchiveChannel&) const = default;
};
struct MarkRead {
  static constexpr std::string_view kName = "MarkRead";
  std::string channel;
  std::string user;
  // count is a signed 64-bit value, 0 unless set.
  std::int64_t count = 0;
  bool operator==(const MarkRead&) const = default;
};
struct SetAgentWork {
  static constexpr std::string_view kName = "SetAgentWork";
  std::string channel;
  std::string msg;
  AgentWork work;
  // say is optional and stays absent unless the builder sets it; work is an AgentWork from
  // records.h.
  std::optional<std::string> say;
  bool operator==(const SetAgentWork&) const = default;
};
struct JoinCall {
  static constexpr std::string_view kName = "JoinCall";
  std::string channel;
  std::string user;
  bool operator==(const JoinCall&) const = default;
};
struct LeaveCall {
  static constexpr std::string_view kName = "LeaveCall";
  std::string channel;
  std::string user;
  bool operator==(const LeaveCall&) const = default;
};
// All four flags, each false by default, travel together, so every SetCallState carries the user's
// whole call state at once.
struct SetCallState {
  static constexpr std::string_view kName = "SetCallState";
  std::string channel;
  std::string user;
  bool talking = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool operator==(const SetCallState&) const = default;
};
struct SetScreenShare {
  static constexpr std::string_view kName = "SetScreenShare";
  std::string channel;
  std::string user;
  bool sharing = false;
  bool operator==(const SetScreenShare&) const = default;
};
struct SetCallTicket {
  static constexpr std::string_view kName = "SetCallTicket";
  std::string channel;
  std::string user;
  // ticket is plain text here; nothing in this header reads or checks it.
  std::string ticket;
  bool operator==(const SetCallTicket&) const = default;
};

using ChatAction = std::variant<SendMessage, EditMessage, DeleteMessage, AddReaction, RemoveReaction, PinMessage,
                                CreateChannel, CreateCategory, RenameCategory, DeleteCategory, SetCategoryCollapsed,
                                ReorderChannel, RenameChannel, DeleteChannel, ArchiveChannel, MarkRead, SetAgentWork,
                                JoinCall, LeaveCall, SetCallState, SetScreenShare, SetCallTicket>;

// The variant's name ("SendMessage").
std::string_view variant_name(const ChatAction& action);

}  // namespace quern::chat
