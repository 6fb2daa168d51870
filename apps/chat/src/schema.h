// The keys of the chat document, exactly as the chat app lays it out on the document engine.
//
// Root map:
//   "seeded"      bool   true once the chat app has set the document up
//   "workspaces"  map    workspace id -> {"name", "glyph", "color_idx", "order"}
//   "categories"  map    category id -> {"workspace", "name", "order", "collapsed"}
//   "channels"    map    channel id -> {"workspace", "category" ("" for none), "name", "topic",
//                        "kind" ("voice", else text), "order", "archived" (absent: false)}
//   "messages"    map    channel id -> list of message maps, in posting order
//   "voice"       map    channel id -> map person id -> participant {"ticket", "talking",
//                        "muted", "deafened", "audio_only", "sharing"}
//   "drafts"      map    keyed by channel id; the app's own, only removed with a channel
//   "users"       map    person id -> {"name", "initials", "color_idx", "status", "agent"}
//   "read"        map    person id -> map channel id -> count of messages read
// Message map: "id", "author", "ts" (seconds), "parent" ("" when top-level), "edited", "text"
// (text object), "reactions" (list of {"emoji", "user"}), "mentions" (list of {"user", "start",
// "len", "agent"}, offsets in bytes), "history" (list of {"ts", "text"}, oldest first),
// "attachment" (map, optional), "reference" (JSON text, optional), "work" (map, optional),
// "pinned" (absent: false).
#pragma once

#include <string_view>

namespace quern::chat::keys {

inline constexpr std::string_view kSeeded = "seeded";
inline constexpr std::string_view kWorkspaces = "workspaces";
inline constexpr std::string_view kCategories = "categories";
inline constexpr std::string_view kChannels = "channels";
inline constexpr std::string_view kMessages = "messages";
inline constexpr std::string_view kVoice = "voice";
inline constexpr std::string_view kDrafts = "drafts";
inline constexpr std::string_view kUsers = "users";
inline constexpr std::string_view kRead = "read";

inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kGlyph = "glyph";
inline constexpr std::string_view kColorIdx = "color_idx";
inline constexpr std::string_view kOrder = "order";
inline constexpr std::string_view kWorkspace = "workspace";
inline constexpr std::string_view kCategory = "category";
inline constexpr std::string_view kCollapsed = "collapsed";
inline constexpr std::string_view kTopic = "topic";
inline constexpr std::string_view kKind = "kind";
inline constexpr std::string_view kArchived = "archived";
inline constexpr std::string_view kInitials = "initials";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kAgent = "agent";

inline constexpr std::string_view kTicket = "ticket";
inline constexpr std::string_view kTalking = "talking";
inline constexpr std::string_view kMuted = "muted";
inline constexpr std::string_view kDeafened = "deafened";
inline constexpr std::string_view kAudioOnly = "audio_only";
inline constexpr std::string_view kSharing = "sharing";

inline constexpr std::string_view kAuthor = "author";
inline constexpr std::string_view kTs = "ts";
inline constexpr std::string_view kParent = "parent";
inline constexpr std::string_view kEdited = "edited";
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kReactions = "reactions";
inline constexpr std::string_view kMentions = "mentions";
inline constexpr std::string_view kHistory = "history";
inline constexpr std::string_view kAttachment = "attachment";
inline constexpr std::string_view kReference = "reference";
inline constexpr std::string_view kWork = "work";
inline constexpr std::string_view kPinned = "pinned";
inline constexpr std::string_view kEmoji = "emoji";
inline constexpr std::string_view kUser = "user";
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kLen = "len";

// Attachment map.
inline constexpr std::string_view kBlob = "blob";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kWidth = "w";
inline constexpr std::string_view kHeight = "h";
inline constexpr std::string_view kSize = "size";

// Work map (first form), and what the second form adds.
inline constexpr std::string_view kTransition = "transition";
inline constexpr std::string_view kReasoning = "reasoning";
inline constexpr std::string_view kTrace = "trace";
inline constexpr std::string_view kPresent = "present";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kResource = "resource";
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kOutcome = "outcome";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kSince = "since";
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kDid = "did";
inline constexpr std::string_view kAbout = "about";
inline constexpr std::string_view kRoute = "route";
inline constexpr std::string_view kWhy = "why";

// Stored values with a meaning.
inline constexpr std::string_view kVoiceKind = "voice";
inline constexpr std::string_view kTextKind = "text";

}  // namespace quern::chat::keys
