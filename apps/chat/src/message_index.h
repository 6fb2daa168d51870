// The ids of every message of one chat replica, kept between operations so that a post does not
// read every message of every channel to learn that its id is new (a replica of 320 channels
// holding 2,000 messages each takes a quarter of a second to read).
//
// Keep one next to the replica and pass it to every `apply_chat_action` for that replica; same
// thread as the replica. It reads the ids again, on the next question, whenever the replica may
// hold messages it has not seen: another document object, changes of another actor merged or
// loaded, an actor switch, a rollback. Between its own operations it follows what they write
// (posts add an id; deleting a message or a channel makes it read again). Writes of messages
// made under the replica's own actor other than through the applier with this index are not
// noticed: that is the one rule its user keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/crdt/document.h"

namespace quern::chat {

class MessageIndex {
 public:
  MessageIndex() = default;

  // Whether a message of any channel of `document` has this id (message_id_exists, from the
  // kept ids when they still hold).
  bool contains(const crdt::Document& document, std::string_view id);

  // For the applier: before an operation, forget the ids when the document gained anything but
  // its own actor's writes since `note`; after it, record the document's state.
  void refresh(const crdt::Document& document);
  void note(const crdt::Document& document);
  // For the applier: it posted a message with this id; it removed messages.
  void added(std::string id);
  void removed() { built_ = false; }

 private:
  void rebuild(const crdt::Document& document);
  bool gained_only_own_changes(const crdt::Document& document, const std::vector<crdt::ChangeHash>& heads) const;

  const crdt::Document* document_ = nullptr;
  std::vector<crdt::ChangeHash> seen_heads_;
  std::size_t seen_pending_ = 0;
  bool built_ = false;
  std::unordered_map<std::string, std::uint32_t> ids_;  // id -> how many messages carry it
};

}  // namespace quern::chat
