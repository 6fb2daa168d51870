// ChatOperation: a view command for the chat application (open a workspace, a channel, a
// category or a person; reveal a message; import a file as an attachment), carried as the
// payload of the operation type "chat.operation". Only the application carries these out; the
// agent never applies them to its replica. The JSON form is that of ChatAction (action_json.h):
// {"OpenChannel": {"workspace": "w1", "channel": "c1"}}. Plain values; the functions are
// stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::chat {

inline constexpr std::string_view kChatOperationType = "chat.operation";

struct OpenWorkspace {
  static constexpr std::string_view kName = "OpenWorkspace";
  std::string workspace;
  bool operator==(const OpenWorkspace&) const = default;
};
struct OpenChannel {
  static constexpr std::string_view kName = "OpenChannel";
  std::string workspace;
  std::string channel;
  bool operator==(const OpenChannel&) const = default;
};
struct OpenCategory {
  static constexpr std::string_view kName = "OpenCategory";
  std::string workspace;
  std::string category;
  bool operator==(const OpenCategory&) const = default;
};
struct RevealMessage {
  static constexpr std::string_view kName = "RevealMessage";
  std::string workspace;
  std::string channel;
  std::string message;
  std::optional<std::string> parent;
  bool operator==(const RevealMessage&) const = default;
};
struct OpenPerson {
  static constexpr std::string_view kName = "OpenPerson";
  std::string user;
  bool operator==(const OpenPerson&) const = default;
};
struct ImportAttachment {
  static constexpr std::string_view kName = "ImportAttachment";
  std::string channel;
  std::string path;
  bool operator==(const ImportAttachment&) const = default;
};

using ChatOperation =
    std::variant<OpenWorkspace, OpenChannel, OpenCategory, RevealMessage, OpenPerson, ImportAttachment>;

Json to_json(const ChatOperation& operation);
// Errors name the member at fault, or the unknown alternative.
Result<ChatOperation> operation_from_json(const Json& json);

}  // namespace quern::chat
