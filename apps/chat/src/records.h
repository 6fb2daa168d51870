// The records of a chat document as the agent reads them (doc.h), and the shared records that
// also travel inside chat operations and inside texts stored in the document (their JSON forms
// are in record_json.h). Plain values; copy them freely and use them from any thread.
//
// Orders are unsigned 32-bit: the low 32 bits of whatever integer the document stores. Mention
// offsets count bytes of the UTF-8 message text and cover the "@" and the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quern::chat {

// ---- Shared records.

enum class ChannelKind { Text, Voice };

struct Attachment {
  enum class Kind { Image, Video, File };
  Kind kind = Kind::File;
  std::string name;
  std::string blob;        // content hash of the bytes in the blob store
  std::uint32_t w = 0;     // Image and Video
  std::uint32_t h = 0;     // Image and Video
  std::uint64_t size = 0;  // Video and File
  bool operator==(const Attachment&) const = default;
};

struct Mention {
  std::string user;
  std::uint64_t start = 0;
  std::uint64_t len = 0;
  bool is_agent = false;
  bool operator==(const Mention&) const = default;
};

// A range of a text, in characters or in bytes (chat's own span, unrelated to the word
// processor's).
struct Span {
  enum class Unit { Chars, Bytes };
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  Unit unit = Unit::Chars;
  bool operator==(const Span&) const = default;
};

// Something a message points at: a resource of some app, optionally a range inside it.
struct ResourceRef {
  std::string kind;
  std::string id;
  std::string label;
  std::optional<Span> span;
  bool operator==(const ResourceRef&) const = default;
};

// Where an agent's work stands.
namespace work_state {
struct Taken {
  bool operator==(const Taken&) const = default;
};
struct Waiting {
  std::string app;
  bool operator==(const Waiting&) const = default;
};
struct Doing {
  std::string did;
  std::string about;
  bool operator==(const Doing&) const = default;
};
struct Done {
  std::string did;
  bool operator==(const Done&) const = default;
};
struct Refused {
  bool operator==(const Refused&) const = default;
};
}  // namespace work_state
using AgentWorkState =
    std::variant<work_state::Taken, work_state::Waiting, work_state::Doing, work_state::Done, work_state::Refused>;

// The state and the time it was entered, as the work map stores them together.
struct StoredAgentTransition {
  AgentWorkState state;
  std::int64_t since = 0;
  bool operator==(const StoredAgentTransition&) const = default;
};

// How the agent decided: with a model, or by its keyword floor.
struct AgentReasoning {
  enum class Route { Model, Floor };
  Route route = Route::Model;
  std::string why;
  bool operator==(const AgentReasoning&) const = default;
};

namespace step_outcome {
struct Asked {
  bool operator==(const Asked&) const = default;
};
struct Applied {
  bool operator==(const Applied&) const = default;
};
struct NoChange {
  bool operator==(const NoChange&) const = default;
};
struct Refused {
  std::string why;
  bool operator==(const Refused&) const = default;
};
}  // namespace step_outcome
using AgentStepOutcome =
    std::variant<step_outcome::Asked, step_outcome::Applied, step_outcome::NoChange, step_outcome::Refused>;

struct AgentStep {
  std::string id;
  std::uint64_t sequence = 0;
  std::string resource;
  std::string label;
  AgentStepOutcome outcome;
  bool operator==(const AgentStep&) const = default;
};

// The progress of an agent's work, shown on the message that reports it. The trace read from a
// document holds the present steps by sequence, then by step id.
struct AgentWork {
  AgentWorkState state;
  std::int64_t since = 0;
  std::optional<AgentReasoning> reasoning;
  std::vector<AgentStep> trace;
  bool operator==(const AgentWork&) const = default;
};

// ---- Records read from the document.

struct Workspace {
  std::string id;
  std::string name;
  std::string glyph;
  std::int64_t color_idx = 0;
  std::uint32_t order = 0;
  bool operator==(const Workspace&) const = default;
};

struct Category {
  std::string id;
  std::string workspace;
  std::string name;
  std::uint32_t order = 0;
  bool collapsed = false;
  bool operator==(const Category&) const = default;
};

struct Channel {
  std::string id;
  std::string workspace;
  std::string category;  // empty: in no category
  std::string name;
  std::string topic;
  std::uint32_t order = 0;
  ChannelKind kind = ChannelKind::Text;
  bool archived = false;
  bool operator==(const Channel&) const = default;
};

enum class PersonStatus { Active, Idle, Dnd, Offline };

struct Person {
  std::string id;
  std::string name;
  std::string initials;
  std::int64_t color_idx = 0;
  PersonStatus status = PersonStatus::Active;
  bool agent = false;
  bool operator==(const Person&) const = default;
};

// One person in one voice channel's call.
struct Participant {
  std::string user;
  std::optional<std::string> ticket;
  bool talking = false;
  bool muted = false;
  bool deafened = false;
  bool audio_only = false;
  bool sharing = false;
  bool operator==(const Participant&) const = default;
};

struct Reaction {
  std::string emoji;
  std::string user;
  bool operator==(const Reaction&) const = default;
};

// An earlier version of a message text: when the edit that replaced it happened, and the text.
struct HistoryEntry {
  std::int64_t ts = 0;
  std::string text;
  bool operator==(const HistoryEntry&) const = default;
};

struct Message {
  std::string id;
  std::optional<std::string> parent;  // the message this one replies to
  std::string author;
  std::int64_t ts = 0;
  std::string text;
  bool edited = false;
  std::vector<HistoryEntry> history;
  std::vector<Reaction> reactions;
  std::vector<Mention> mentions;
  std::optional<ResourceRef> reference;
  std::optional<Attachment> attachment;
  std::optional<AgentWork> work;
  bool pinned = false;
  bool operator==(const Message&) const = default;
};

}  // namespace quern::chat
