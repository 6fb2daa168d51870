// The side panels of the room view as HTML: the runs in the document's history, the agent's
// invocations as it announces them, the chat channels and the photo library. Like
// document_html.h, everything from the room is escaped (html_text.h) and lists are bounded, so
// a large or hostile document costs a bounded page. Rendering never fails: what does not read
// is left out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/collab/messages.h"
#include "runtime/crdt/document.h"

namespace quern::room::view {

// The most invocations the agent panel keeps, newest first.
inline constexpr std::size_t kMaxInvocationsShown = 30;
// The most runs, chat messages per channel, channels and photographs shown.
inline constexpr std::size_t kMaxRunsShown = 30;
inline constexpr std::size_t kMaxMessagesShown = 20;
inline constexpr std::size_t kMaxChannelsShown = 12;
inline constexpr std::size_t kMaxPhotosShown = 24;

// How a participant's actor reads to people: its bytes when they are printable UTF-8 (our
// participants use their names), else its hex.
std::string actor_name(const crdt::ActorId& actor);

// The runs stored in the document's history, newest first: label, agent, who asked and when,
// and the steps with the time of each step's change. Empty when the document holds none.
std::string runs_html(const crdt::Document& document);

// One announced invocation as the agent panel shows it.
struct InvocationLine {
  std::string id;
  std::string agent;
  std::string label;
  std::string resource;
  std::string state;  // "running", "completed", "no_change", "failed"
  std::string message;
  std::int64_t at_ms = 0;  // wall time of the announcement
};

// The agent's invocations, newest first. Announcing adds a running line (or renews one with the
// same id); an outcome settles it (adding it when its announcement was missed). Keeps at most
// kMaxInvocationsShown.
class InvocationLog {
 public:
  void announced(const std::string& agent, const collab::Invocation& invocation, std::int64_t at_ms);
  void settled(const std::string& agent, const collab::InvocationOutcome& outcome, std::int64_t at_ms);
  std::string html() const;
  bool empty() const { return lines_.empty(); }

 private:
  InvocationLine* find(std::string_view id);
  std::deque<InvocationLine> lines_;
};

// The chat document's channels with their latest messages; empty when it has none.
std::string chat_html(const crdt::Document& document);
// The photo library and the open picture; empty when there is neither. `pictures` receives the
// content hashes of the pictures shown, for the server to allow.
std::string photos_html(const crdt::Document& document, std::vector<std::string>& pictures);

// "12:04:05" (UTC) for a wall time in milliseconds since the Unix epoch; empty for 0.
std::string clock_time(std::int64_t ms);

}  // namespace quern::room::view
