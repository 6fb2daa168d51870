/*
 * Turns the chat document's maps into the records declared in doc.h, reading only and never
 * failing. Root maps are walked with `maps_in` and `root_maps`, lists with `list_maps`, and each
 * record reader pulls its fields through MapFields. Integers that land in unsigned fields are
 * clamped by `saturate_u32` and `non_negative` rather than wrapped. Every stored JSON text goes
 * through `parse_stored`, which refuses an oversized text before parsing. Agent work is read in
 * two forms: the JSON "transition" text first, and the "state" map with the "since" integer only
 * when that text gives nothing.
 */
#include "apps/chat/src/doc.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "apps/chat/src/record_json.h"
#include "apps/chat/src/schema.h"
#include "apps/chat/src/values.h"
#include "runtime/util/json.h"

namespace quern::chat {
namespace {

using crdt::ObjId;
using crdt::ObjType;

// The longest JSON text stored in a message ("reference", and the work's "transition",
// "reasoning" and step "outcome" texts) that is parsed; a longer one reads as not parsing.
// Every participant may write these, and a reader parses them on every read.
constexpr std::size_t kMaxStoredJsonBytes = 1 << 20;

// The size check runs before parsing, so an oversized text is rejected without being parsed; a
// text of exactly kMaxStoredJsonBytes (1,048,576 bytes) is still parsed. Oversize and a parse
// failure both give nothing, so callers cannot tell them apart.
std::optional<Json> parse_stored(std::string_view text) {
  if (text.size() > kMaxStoredJsonBytes) return std::nullopt;
  auto json = parse_json(text);
  if (!json) return std::nullopt;
  return std::move(*json);
}

// (key, map object) for every entry of a map that is a map, in ascending key order.
std::vector<std::pair<std::string, ObjId>> maps_in(const crdt::Document& doc, const ObjId& map) {
  std::vector<std::pair<std::string, ObjId>> out;
  auto entries = doc.entries(map);
  // When the engine cannot list the object's entries the result is empty rather than an error;
  // this is how a missing root reads as having no records.
  if (!entries) return out;
  out.reserve(entries->size());
  for (auto& [key, value] : *entries)
    if (auto map = object_of(value, ObjType::Map)) out.emplace_back(std::move(key), *map);
  return out;
}

// A missing root key, or one holding something other than a map, reads as no records.
std::vector<std::pair<std::string, ObjId>> root_maps(const crdt::Document& doc, std::string_view root_key) {
  auto root = object_at(doc, ObjId::root(), root_key, ObjType::Map);
  if (!root) return {};
  return maps_in(doc, *root);
}

// The maps of a list, with their positions.
std::vector<std::pair<std::size_t, ObjId>> list_maps(const crdt::Document& doc, const ObjId& list) {
  std::vector<std::pair<std::size_t, ObjId>> out;
  auto values = doc.values(list);
  if (!values) return out;
  out.reserve(values->size());
  for (std::size_t i = 0; i < values->size(); ++i)
    if (auto map = object_of((*values)[i], ObjType::Map)) out.emplace_back(i, *map);
  return out;
}

template <typename Record>
void sort_by_order(std::vector<Record>& records) {
  // Stable, so records with equal order keep the key order maps_in produced them in, which makes
  // ties resolve by id.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.order < b.order; });
}

// Clamps instead of truncating: -5 gives 0 and 5,000,000,000 gives 4,294,967,295, where a plain
// cast would wrap to 705,032,704.
std::uint32_t saturate_u32(std::int64_t v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}
// Negative integers read as 0; every non-negative int64 fits a uint64, so no upper clamp is
// needed.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// The id is the channel's key in the channels map, not a field of the map. Any kind text other
// than the voice kind, including an empty one, makes a text channel.
Channel read_channel(const crdt::Document& doc, std::string id, const ObjId& map) {
  const MapFields f(doc, map);
  Channel c;
  c.id = std::move(id);
  c.workspace = f.text(keys::kWorkspace);
  c.category = f.text(keys::kCategory);
  c.name = f.text(keys::kName);
  c.topic = f.text(keys::kTopic);
  c.order = order_of(f.integer(keys::kOrder));
  c.kind = f.text(keys::kKind) == keys::kVoiceKind ? ChannelKind::Voice : ChannelKind::Text;
  c.archived = f.boolean(keys::kArchived);
  return c;
}

// Any other text, including an empty one, falls back to Active.
PersonStatus status_of(std::string_view text) {
  if (text == "idle") return PersonStatus::Idle;
  if (text == "dnd") return PersonStatus::Dnd;
  if (text == "offline") return PersonStatus::Offline;
  return PersonStatus::Active;
}

std::optional<Attachment> attachment_of(const crdt::Document& doc, const ObjId& map) {
  const MapFields f(doc, map);
  const std::string kind = f.text(keys::kKind);
  Attachment a;
  // An unknown kind discards the whole attachment rather than guessing one.
  if (kind == "image")
    a.kind = Attachment::Kind::Image;
  else if (kind == "video")
    a.kind = Attachment::Kind::Video;
  else if (kind == "file")
    a.kind = Attachment::Kind::File;
  else
    return std::nullopt;
  a.name = f.text(keys::kName);
  a.blob = f.text(keys::kBlob);
  // The path field is the fallback when the blob text is empty.
  if (a.blob.empty()) a.blob = f.text(keys::kPath);
  // Images and videos get width and height, videos and files get a size: a video carries all
  // three, an image no size, a file no dimensions.
  if (a.kind != Attachment::Kind::File) {
    a.w = saturate_u32(f.integer(keys::kWidth));
    a.h = saturate_u32(f.integer(keys::kHeight));
  }
  if (a.kind != Attachment::Kind::Image) a.size = non_negative(f.integer(keys::kSize));
  return a;
}

// An unparsable text and JSON that is not a valid resource reference both give nothing, and the
// message then has no reference.
std::optional<ResourceRef> reference_of(std::string_view text) {
  auto json = parse_stored(text);
  if (!json) return std::nullopt;
  auto ref = resource_ref_from_json(*json);
  if (!ref) return std::nullopt;
  return std::move(*ref);
}

// The state of a work map in its second form: {"kind", "app", "did", "about"}.
std::optional<AgentWorkState> second_form_state(const crdt::Document& doc, const ObjId& state) {
  const MapFields f(doc, state);
  const std::string kind = f.text("kind");
  // Only waiting, doing and done carry data; an unrecognised kind gives nothing, which makes
  // read_work report no work.
  if (kind == "taken") return work_state::Taken{};
  if (kind == "waiting") return work_state::Waiting{f.text(keys::kApp)};
  if (kind == "doing") return work_state::Doing{f.text(keys::kDid), f.text(keys::kAbout)};
  if (kind == "done") return work_state::Done{f.text(keys::kDid)};
  if (kind == "refused") return work_state::Refused{};
  return std::nullopt;
}

std::optional<AgentReasoning> reasoning_of(const crdt::Document& doc, const crdt::Value* value) {
  // A null pointer means the reasoning key is absent.
  if (value == nullptr) return std::nullopt;
  if (auto map = object_of(*value, ObjType::Map)) {
    const MapFields f(doc, *map);
    // The map form counts only when its present flag is true and its route is exactly "model" or
    // "floor"; any other route drops the reasoning.
    if (!f.boolean(keys::kPresent)) return std::nullopt;
    const std::string route = f.text(keys::kRoute);
    if (route != "model" && route != "floor") return std::nullopt;
    return AgentReasoning{route == "model" ? AgentReasoning::Route::Model : AgentReasoning::Route::Floor,
                          f.text(keys::kWhy)};
  }
  // Any value that is not a map is read as text and parsed as stored JSON, where a JSON null means
  // no reasoning.
  auto json = parse_stored(text_of(value));
  if (!json || json->is_null()) return std::nullopt;
  auto reasoning = reasoning_from_json(*json);
  if (!reasoning) return std::nullopt;
  return std::move(*reasoning);
}

std::optional<AgentStepOutcome> outcome_of(const MapFields& step) {
  const std::string text = step.text(keys::kOutcome);
  // The JSON form is tried only when the text parses to an object; an object that fails
  // step_outcome_from_json gives nothing, with no fall back to the bare words. Text that parses to
  // a non-object falls through to the word checks.
  if (auto json = parse_stored(text); json && json->is_object()) {
    auto outcome = step_outcome_from_json(*json);
    if (!outcome) return std::nullopt;
    return std::move(*outcome);
  }
  if (text == "asked") return step_outcome::Asked{};
  if (text == "applied") return step_outcome::Applied{};
  if (text == "no_change") return step_outcome::NoChange{};
  // Only the refused word carries data, its reason taken from the step's why field.
  if (text == "refused") return step_outcome::Refused{step.text(keys::kWhy)};
  return std::nullopt;
}

}  // namespace

bool is_chat_document(const crdt::Document& document) {
  // Each test guards the next dereference: a missing value, a non-scalar value or a non-boolean
  // scalar gives false before the boolean is read.
  auto seeded = value_at(document, ObjId::root(), keys::kSeeded);
  return seeded && seeded->scalar() != nullptr && seeded->scalar()->as_bool() != nullptr &&
         *seeded->scalar()->as_bool();
}

std::vector<Workspace> workspaces(const crdt::Document& document) {
  std::vector<Workspace> out;
  for (auto& [id, map] : root_maps(document, keys::kWorkspaces)) {
    const MapFields f(document, map);
    out.push_back(Workspace{std::move(id), f.text(keys::kName), f.text(keys::kGlyph), f.integer(keys::kColorIdx),
                            order_of(f.integer(keys::kOrder))});
  }
  sort_by_order(out);
  return out;
}

// Categories of every workspace come back in one list, sorted by order alone; each record's
// workspace field is what groups them.
std::vector<Category> categories(const crdt::Document& document) {
  std::vector<Category> out;
  for (auto& [id, map] : root_maps(document, keys::kCategories)) {
    const MapFields f(document, map);
    out.push_back(Category{std::move(id), f.text(keys::kWorkspace), f.text(keys::kName),
                           order_of(f.integer(keys::kOrder)), f.boolean(keys::kCollapsed)});
  }
  sort_by_order(out);
  return out;
}

// Archived channels are included; each record carries the archived flag.
std::vector<Channel> channels(const crdt::Document& document) {
  std::vector<Channel> out;
  for (auto& [id, map] : root_maps(document, keys::kChannels))
    out.push_back(read_channel(document, std::move(id), map));
  sort_by_order(out);
  return out;
}

// Looks the id up directly instead of listing every channel; the record takes the given id as its
// id.
std::optional<Channel> find_channel(const crdt::Document& document, std::string_view channel) {
  auto root = object_at(document, ObjId::root(), keys::kChannels, ObjType::Map);
  if (!root) return std::nullopt;
  auto map = object_at(document, *root, channel, ObjType::Map);
  if (!map) return std::nullopt;
  return read_channel(document, std::string(channel), *map);
}

// Unlike the listings above, people are keyed by id in a map and not sorted by any order field.
std::map<std::string, Person, std::less<>> people(const crdt::Document& document) {
  std::map<std::string, Person, std::less<>> out;
  for (auto& [id, map] : root_maps(document, keys::kUsers)) {
    const MapFields f(document, map);
    // The id is copied into the record before being moved into the map key, so both hold it.
    Person p{id,
             f.text(keys::kName),
             f.text(keys::kInitials),
             f.integer(keys::kColorIdx),
             status_of(f.text(keys::kStatus)),
             f.boolean(keys::kAgent)};
    out.emplace(std::move(id), std::move(p));
  }
  return out;
}

std::vector<Participant> participants(const crdt::Document& document, std::string_view channel) {
  std::vector<Participant> out;
  // A missing voice root, no call for the channel, or unreadable entries all give an empty list;
  // each entry's key is the user id.
  auto voice = object_at(document, ObjId::root(), keys::kVoice, ObjType::Map);
  if (!voice) return out;
  auto call = object_at(document, *voice, channel, ObjType::Map);
  if (!call) return out;
  auto entries = document.entries(*call);
  if (!entries) return out;
  for (auto& [user, value] : *entries) {
    auto map = object_of(value, ObjType::Map);
    if (!map) continue;
    const MapFields f(document, *map);
    Participant p;
    p.user = std::move(user);
    // An empty ticket text leaves the optional ticket unset.
    if (std::string ticket = f.text(keys::kTicket); !ticket.empty()) p.ticket = std::move(ticket);
    p.talking = f.boolean(keys::kTalking);
    p.muted = f.boolean(keys::kMuted);
    p.deafened = f.boolean(keys::kDeafened);
    p.audio_only = f.boolean(keys::kAudioOnly);
    p.sharing = f.boolean(keys::kSharing);
    out.push_back(std::move(p));
  }
  // The comparator only ranks talking before not talking; the stable sort keeps the engine's key
  // order within each group.
  std::stable_sort(out.begin(), out.end(),
                   [](const Participant& a, const Participant& b) { return a.talking && !b.talking; });
  return out;
}

// Each part is read on its own, so a sub-object of the wrong type (a history that is not a list,
// an attachment of unknown kind) is left out without losing the rest of the message.
Message read_message(const crdt::Document& document, const ObjId& message) {
  const MapFields f(document, message);
  Message m;
  m.id = f.text(keys::kId);
  // An empty parent text means the message has no parent.
  if (std::string parent = f.text(keys::kParent); !parent.empty()) m.parent = std::move(parent);
  m.author = f.text(keys::kAuthor);
  m.ts = f.integer(keys::kTs);
  m.text = f.text_object(keys::kText);
  m.edited = f.boolean(keys::kEdited);
  if (auto list = f.object(keys::kHistory, ObjType::List)) {
    // History, reactions and mentions skip non-map elements through list_maps; the positions are
    // unused here.
    for (const auto& [i, map] : list_maps(document, *list)) {
      const MapFields h(document, map);
      m.history.push_back(HistoryEntry{h.integer(keys::kTs), h.text_object(keys::kText)});
    }
  }
  if (auto list = f.object(keys::kReactions, ObjType::List)) {
    for (const auto& [i, map] : list_maps(document, *list)) {
      const MapFields r(document, map);
      m.reactions.push_back(Reaction{r.text(keys::kEmoji), r.text(keys::kUser)});
    }
  }
  if (auto list = f.object(keys::kMentions, ObjType::List)) {
    for (const auto& [i, map] : list_maps(document, *list)) {
      const MapFields r(document, map);
      // Negative mention start and length read as 0.
      m.mentions.push_back(Mention{r.text(keys::kUser), non_negative(r.integer(keys::kStart)),
                                   non_negative(r.integer(keys::kLen)), r.boolean(keys::kAgent)});
    }
  }
  m.reference = reference_of(f.text(keys::kReference));
  // attachment_of can still give nothing, leaving the attachment unset.
  if (auto map = f.object(keys::kAttachment, ObjType::Map)) m.attachment = attachment_of(document, *map);
  m.work = read_work(document, message);
  m.pinned = f.boolean(keys::kPinned);
  return m;
}

// Every message is read in full, with history, reactions and work, so this reads every field of
// every message in the channel.
std::vector<Message> messages(const crdt::Document& document, std::string_view channel) {
  std::vector<Message> out;
  auto root = object_at(document, ObjId::root(), keys::kMessages, ObjType::Map);
  if (!root) return out;
  auto list = object_at(document, *root, channel, ObjType::List);
  if (!list) return out;
  for (const auto& [i, map] : list_maps(document, *list)) out.push_back(read_message(document, map));
  return out;
}

std::size_t message_count(const crdt::Document& document, std::string_view channel) {
  auto root = object_at(document, ObjId::root(), keys::kMessages, ObjType::Map);
  if (!root) return 0;
  auto list = object_at(document, *root, channel, ObjType::List);
  if (!list) return 0;
  // When the engine cannot report the length the count is 0. Non-map elements are counted here
  // though messages skips them, so the two can differ.
  return document.length(*list).value_or(0);
}

std::optional<FoundMessage> find_message(const crdt::Document& document, std::string_view channel,
                                         std::string_view id) {
  auto root = object_at(document, ObjId::root(), keys::kMessages, ObjType::Map);
  if (!root) return std::nullopt;
  auto list = object_at(document, *root, channel, ObjType::List);
  if (!list) return std::nullopt;
  // A linear scan by id: with duplicate ids the first in list order wins, and the index is its
  // list position.
  for (const auto& [i, map] : list_maps(document, *list))
    if (text_at(document, map, keys::kId) == id) return FoundMessage{*list, map, i};
  return std::nullopt;
}

bool message_id_exists(const crdt::Document& document, std::string_view id) {
  auto root = object_at(document, ObjId::root(), keys::kMessages, ObjType::Map);
  if (!root) return false;
  auto entries = document.entries(*root);
  if (!entries) return false;
  for (const auto& [channel, value] : *entries) {
    auto list = object_of(value, ObjType::List);
    // Channel values that are not lists are skipped; the scan stops at the first match.
    if (!list) continue;
    for (const auto& [i, map] : list_maps(document, *list))
      if (text_at(document, map, keys::kId) == id) return true;
  }
  return false;
}

std::optional<AgentStepOutcome> read_step_outcome(const crdt::Document& document, const ObjId& step) {
  // Shares outcome_of with the trace reading in read_work, so both accept the same forms.
  return outcome_of(MapFields(document, step));
}

std::optional<AgentWork> read_work(const crdt::Document& document, const ObjId& message) {
  auto work_map = object_at(document, message, keys::kWork, ObjType::Map);
  // No work map means no work.
  if (!work_map) return std::nullopt;
  const MapFields f(document, *work_map);
  AgentWork work;

  std::optional<StoredAgentTransition> transition;
  if (auto json = parse_stored(f.text(keys::kTransition))) {
    // A transition text that parses but fails transition_from_json falls back to the second form,
    // just as an absent one does.
    if (auto t = transition_from_json(*json)) transition = std::move(*t);
  }
  if (transition) {
    work.state = std::move(transition->state);
    work.since = transition->since;
  } else {
    auto state_map = f.object(keys::kState, ObjType::Map);
    // A state that reads in neither form gives no work at all, even when reasoning or a trace is
    // present.
    if (!state_map) return std::nullopt;
    auto state = second_form_state(document, *state_map);
    if (!state) return std::nullopt;
    work.state = std::move(*state);
    work.since = f.integer(keys::kSince);
  }

  // find gives the raw value or null when the key is absent, letting reasoning_of tell a map from
  // a text.
  work.reasoning = reasoning_of(document, f.find(keys::kReasoning));

  if (auto trace = f.object(keys::kTrace, ObjType::Map)) {
    for (const auto& [id, map] : maps_in(document, *trace)) {
      const MapFields s(document, map);
      // Steps whose present flag is not true are skipped, as are steps whose outcome reads in
      // neither form.
      if (!s.boolean(keys::kPresent)) continue;
      auto outcome = outcome_of(s);
      if (!outcome) continue;
      // The sequence is cast, not clamped, so a stored -1 becomes 18,446,744,073,709,551,615 and
      // sorts last.
      work.trace.push_back(AgentStep{id, static_cast<std::uint64_t>(s.integer(keys::kSequence)),
                                     s.text(keys::kResource), s.text(keys::kLabel), std::move(*outcome)});
    }
    std::stable_sort(work.trace.begin(), work.trace.end(), [](const AgentStep& a, const AgentStep& b) {
      // Equal sequences fall back to the step id, so such steps keep a fixed order.
      return a.sequence != b.sequence ? a.sequence < b.sequence : a.id < b.id;
    });
  }
  return work;
}

}  // namespace quern::chat
