/*
 * Carries out one ChatAction on a crdt::Document. run visits the action with an Applier, whose
 * overload per alternative reads the current state through the doc.h helpers and writes only what
 * changes. The result is Changed when the document's pending op count moved. The Applier's helpers
 * ensure, append and put wrap engine calls, so a refused write yields nothing and the step goes
 * on. A MessageIndex, when given, replaces the scan of every message id on a post:
 * apply_chat_action refreshes it before the run and notes the document after, and the Applier
 * reports each message added or removed.
 */
#include "apps/chat/src/apply.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "apps/chat/src/doc.h"
#include "apps/chat/src/post_limits.h"
#include "apps/chat/src/record_json.h"
#include "apps/chat/src/schema.h"
#include "apps/chat/src/values.h"
#include "runtime/ui/splice_text_diffed.h"
#include "runtime/util/json.h"

namespace quern::chat {
namespace {

using crdt::ObjId;
using crdt::ObjType;
using crdt::ScalarValue;

// One more than the largest order, or 0 when there is none; an order already at the top of
// the unsigned 32-bit range stays there rather than wrapping to the front.
std::uint32_t next_order(std::optional<std::uint32_t> largest) {
  // With no sibling the first order is 0; for example, siblings at orders 0 and 4 give 5.
  if (!largest) return 0;
  if (*largest == std::numeric_limits<std::uint32_t>::max()) return *largest;
  return *largest + 1;
}

// The kind as stored. The trailing return covers a Kind value outside the three enumerators, which
// is stored as a file.
std::string_view attachment_kind(Attachment::Kind kind) {
  switch (kind) {
    case Attachment::Kind::Image: return "image";
    case Attachment::Kind::Video: return "video";
    case Attachment::Kind::File: return "file";
  }
  return "file";
}

// A visitor with one operator() per ChatAction alternative. It borrows the document and an
// optional index, and lives only for one std::visit.
class Applier {
 public:
  Applier(crdt::Document& doc, MessageIndex* index) : doc_(doc), index_(index) {}

  // The checks run in order: channel exists, post limits, unused id, parent not a reply. All of
  // them come before the first write, so a rejected post leaves no empty list or map behind.
  void operator()(const SendMessage& m) {
    if (!entry(keys::kChannels, m.channel)) return;
    if (!within_post_limits(m)) return;
    // With an index, the id lookup uses the kept ids; without one, message_id_exists reads every
    // message in the document.
    if (index_ ? index_->contains(doc_, m.id) : message_id_exists(doc_, m.id)) return;
    if (m.parent && !m.parent->empty()) {
      // Replies are one level deep. A parent that names no message here is kept as it is.
      auto parent = find_message(doc_, m.channel, *m.parent);
      // A parent whose own parent text is non-empty is itself a reply, so the post is dropped. For
      // example, a reply to m_2 whose parent is m_1 writes nothing.
      if (parent && !text_at(doc_, parent->map, keys::kParent).empty()) return;
    }
    // ensure reuses the root messages map and the channel's list when they exist and makes them
    // only when missing.
    auto root = ensure(ObjId::root(), keys::kMessages, ObjType::Map);
    if (!root) return;
    auto list = ensure(*root, m.channel, ObjType::List);
    if (!list) return;
    auto message = append(*list, ObjType::Map);
    if (!message) return;
    // The index learns the id as soon as the message map exists, before its fields are written, so
    // a later post with the same id on this replica is refused even if a field write fails.
    if (index_) index_->added(m.id);

    put(*message, keys::kId, m.id);
    put(*message, keys::kAuthor, m.author);
    put(*message, keys::kTs, m.ts);
    // An absent parent is stored as the empty string, which the reply check above reads as a
    // top-level message.
    put(*message, keys::kParent, m.parent.value_or(std::string()));
    put(*message, keys::kEdited, false);
    // The text is a Text object rather than a scalar so that edits can splice it. The splice is
    // skipped for empty text, leaving an empty object.
    if (auto text = doc_.put_object(*message, keys::kText, ObjType::Text); text && !m.text.empty())
      (void)doc_.splice_text(*text, 0, 0, m.text);
    (void)doc_.put_object(*message, keys::kReactions, ObjType::List);
    // Each mention becomes a map in list order; a refused append skips only that mention.
    if (auto mentions = doc_.put_object(*message, keys::kMentions, ObjType::List)) {
      for (const Mention& mention : m.mentions) {
        auto map = append(*mentions, ObjType::Map);
        if (!map) continue;
        put(*map, keys::kUser, mention.user);
        put(*map, keys::kStart, mention.start);
        put(*map, keys::kLen, mention.len);
        put(*map, keys::kAgent, mention.is_agent);
      }
    }
    (void)doc_.put_object(*message, keys::kHistory, ObjType::List);
    // Width and height are stored for images and videos, and size for videos and files. For
    // example, an Image gets width and height but no size, while a File gets only size.
    if (m.attachment) {
      if (auto map = doc_.put_object(*message, keys::kAttachment, ObjType::Map)) {
        const Attachment& a = *m.attachment;
        put(*map, keys::kKind, attachment_kind(a.kind));
        put(*map, keys::kName, a.name);
        put(*map, keys::kBlob, a.blob);
        if (a.kind != Attachment::Kind::File) {
          put(*map, keys::kWidth, static_cast<std::uint64_t>(a.w));
          put(*map, keys::kHeight, static_cast<std::uint64_t>(a.h));
        }
        if (a.kind != Attachment::Kind::Image) put(*map, keys::kSize, a.size);
      }
    }
    // The reference is kept as one JSON string scalar rather than as nested objects.
    if (m.reference) put(*message, keys::kReference, dump_json(to_json(*m.reference)));
  }

  // The full current text is compared with the new text first, so an identical edit writes neither
  // history nor the edited flag.
  void operator()(const EditMessage& e) {
    auto found = find_message(doc_, e.channel, e.id);
    if (!found) return;
    const ObjId& message = found->map;
    const std::string current = text_object_at(doc_, message, keys::kText);
    if (current == e.text) return;
    // The old text and the edit's ts go into history before the text changes. If the history list
    // cannot be made, the edit still goes ahead.
    if (auto history = ensure(message, keys::kHistory, ObjType::List)) {
      if (auto entry = append(*history, ObjType::Map)) {
        put(*entry, keys::kTs, e.ts);
        put(*entry, keys::kText, current);
      }
    }
    // An existing Text object is changed through splice_text_diffed against its current content. A
    // missing text, or a value of another type under the key, is replaced by a new Text object
    // holding the whole new text.
    if (auto text = object_at(doc_, message, keys::kText, ObjType::Text)) {
      (void)ui::doc::splice_text_diffed(doc_, *text, e.text);
    } else if (auto made = doc_.put_object(message, keys::kText, ObjType::Text)) {
      (void)doc_.splice_text(*made, 0, 0, e.text);
    }
    put(message, keys::kEdited, true);
  }

  void operator()(const DeleteMessage& d) {
    auto found = find_message(doc_, d.channel, d.id);
    if (!found) return;
    // The index is told only when the engine reports the delete. removed takes no id, so the index
    // is not told which message went.
    if (doc_.delete_at(found->list, found->index) && index_) index_->removed();
  }

  void operator()(const AddReaction& r) {
    auto found = find_message(doc_, r.channel, r.msg);
    if (!found) return;
    auto reactions = ensure(found->map, keys::kReactions, ObjType::List);
    if (!reactions) return;
    // A reaction is keyed by emoji and user together. The same pair twice writes nothing, while
    // two users with one emoji give two entries.
    if (find_reaction(*reactions, r.emoji, r.user)) return;
    if (auto map = append(*reactions, ObjType::Map)) {
      put(*map, keys::kEmoji, r.emoji);
      put(*map, keys::kUser, r.user);
    }
  }

  void operator()(const RemoveReaction& r) {
    auto found = find_message(doc_, r.channel, r.msg);
    if (!found) return;
    // Unlike AddReaction, this uses object_at, so removing a reaction from a message with no
    // reactions list creates nothing.
    auto reactions = object_at(doc_, found->map, keys::kReactions, ObjType::List);
    if (!reactions) return;
    if (auto at = find_reaction(*reactions, r.emoji, r.user)) (void)doc_.delete_at(*reactions, *at);
  }

  void operator()(const PinMessage& p) {
    auto found = find_message(doc_, p.channel, p.msg);
    if (!found) return;
    // Writing only on a change means pinning an already pinned message adds no pending ops, and
    // run reports Unchanged.
    if (bool_at(doc_, found->map, keys::kPinned) != p.pinned) put(found->map, keys::kPinned, p.pinned);
  }

  void operator()(const CreateChannel& c) {
    // largest is the biggest order among channels in the same workspace and category, so the new
    // channel goes last there. For example, siblings at 0 and 3 give the new channel order 4.
    std::optional<std::uint32_t> largest;
    for (const Channel& other : channels(doc_))
      if (other.workspace == c.workspace && other.category == c.category)
        largest = std::max(largest.value_or(0), other.order);
    auto root = ensure(ObjId::root(), keys::kChannels, ObjType::Map);
    if (!root) return;
    // ensure reuses an existing map with this id, so creating an id that exists overwrites its
    // workspace, category, name, topic, kind and order but keeps its other fields.
    auto map = ensure(*root, c.id, ObjType::Map);
    if (!map) return;
    put(*map, keys::kWorkspace, c.workspace);
    put(*map, keys::kCategory, c.category);
    put(*map, keys::kName, c.name);
    put(*map, keys::kTopic, std::string());
    put(*map, keys::kKind, c.kind == ChannelKind::Voice ? keys::kVoiceKind : keys::kTextKind);
    put(*map, keys::kOrder, static_cast<std::uint64_t>(next_order(largest)));
    // A voice channel also gets its call map under the root voice map, where call_entry later puts
    // participants.
    if (c.kind == ChannelKind::Voice) {
      if (auto voice = ensure(ObjId::root(), keys::kVoice, ObjType::Map)) (void)ensure(*voice, c.id, ObjType::Map);
    }
    // The channel's message list is made with the channel, not by its first post: two first
    // posts from two peers would each make one, and the engine keeps only one of the two lists.
    if (auto all = ensure(ObjId::root(), keys::kMessages, ObjType::Map)) (void)ensure(*all, c.id, ObjType::List);
  }

  void operator()(const CreateCategory& c) {
    // A new category goes after the workspace's existing ones (orders 0, 1 and 2 give 3) and
    // starts expanded.
    std::optional<std::uint32_t> largest;
    for (const Category& other : categories(doc_))
      if (other.workspace == c.workspace) largest = std::max(largest.value_or(0), other.order);
    auto root = ensure(ObjId::root(), keys::kCategories, ObjType::Map);
    if (!root) return;
    auto map = ensure(*root, c.id, ObjType::Map);
    if (!map) return;
    put(*map, keys::kWorkspace, c.workspace);
    put(*map, keys::kName, c.name);
    put(*map, keys::kOrder, static_cast<std::uint64_t>(next_order(largest)));
    put(*map, keys::kCollapsed, false);
  }

  void operator()(const RenameCategory& r) {
    if (auto map = entry(keys::kCategories, r.id)) put(*map, keys::kName, r.name);
  }

  // The category's channels move to the uncategorised group of their own workspace, each placed
  // after the ones already there, in listing order. The category's map is removed only afterwards.
  void operator()(const DeleteCategory& d) {
    auto category = entry(keys::kCategories, d.id);
    if (!category) return;
    const std::vector<Channel> listed = channels(doc_);
    // The largest order among each workspace's channels in no category, as channels join them.
    std::map<std::string, std::uint32_t, std::less<>> uncategorised;
    for (const Channel& c : listed) {
      if (!c.category.empty()) continue;
      // emplace keeps the first order seen; later channels of the same workspace raise it to the
      // maximum.
      auto [it, fresh] = uncategorised.emplace(c.workspace, c.order);
      if (!fresh) it->second = std::max(it->second, c.order);
    }
    for (const Channel& c : listed) {
      if (c.category != d.id) continue;
      auto map = entry(keys::kChannels, c.id);
      if (!map) continue;
      auto it = uncategorised.find(c.workspace);
      // A workspace with no uncategorised channel starts at 0. For example, uncategorised orders 0
      // and 2 with two moved channels give those channels 3 and 4, because each new order is
      // recorded before the next.
      const std::uint32_t order = next_order(it == uncategorised.end() ? std::nullopt : std::optional(it->second));
      put(*map, keys::kCategory, std::string());
      put(*map, keys::kOrder, static_cast<std::uint64_t>(order));
      uncategorised[c.workspace] = order;
    }
    // object_at rather than ensure, so a missing categories root creates nothing.
    if (auto root = object_at(doc_, ObjId::root(), keys::kCategories, ObjType::Map)) (void)doc_.delete_key(*root, d.id);
  }

  void operator()(const SetCategoryCollapsed& s) {
    if (auto map = entry(keys::kCategories, s.id)) put(*map, keys::kCollapsed, s.collapsed);
  }

  // Swaps the order values of the channel and its neighbour in the sibling list, as channels()
  // lists them. The first sibling cannot move up and the last cannot move down.
  void operator()(const ReorderChannel& r) {
    auto channel = find_channel(doc_, r.id);
    if (!channel) return;
    std::vector<Channel> siblings;
    for (Channel& c : channels(doc_))
      if (c.workspace == channel->workspace && c.category == channel->category) siblings.push_back(std::move(c));
    auto at = std::find_if(siblings.begin(), siblings.end(), [&](const Channel& c) { return c.id == r.id; });
    if (at == siblings.end()) return;
    if (r.up ? at == siblings.begin() : at + 1 == siblings.end()) return;
    const Channel& neighbour = r.up ? *(at - 1) : *(at + 1);
    auto mine = entry(keys::kChannels, at->id);
    auto theirs = entry(keys::kChannels, neighbour.id);
    if (!mine || !theirs) return;
    // Both writes use orders read before either write, so each channel takes the other's former
    // value.
    put(*mine, keys::kOrder, static_cast<std::uint64_t>(neighbour.order));
    put(*theirs, keys::kOrder, static_cast<std::uint64_t>(at->order));
  }

  void operator()(const RenameChannel& r) {
    if (auto map = entry(keys::kChannels, r.id)) put(*map, keys::kName, r.name);
  }

  // Removes the channel's entry from each of the four root maps that holds one. Presence is
  // checked first, so a missing key is never deleted.
  void operator()(const DeleteChannel& d) {
    bool removed_messages = false;
    for (std::string_view root_key : {keys::kChannels, keys::kMessages, keys::kVoice, keys::kDrafts}) {
      auto root = object_at(doc_, ObjId::root(), root_key, ObjType::Map);
      if (!root || !value_at(doc_, *root, d.id)) continue;
      if (doc_.delete_key(*root, d.id) && root_key == keys::kMessages) removed_messages = true;
    }
    // The index is told at most once, and only when the message list was actually deleted.
    if (removed_messages && index_) index_->removed();
  }

  void operator()(const ArchiveChannel& a) {
    auto map = entry(keys::kChannels, a.id);
    if (map && bool_at(doc_, *map, keys::kArchived) != a.archived) put(*map, keys::kArchived, a.archived);
  }

  // read maps user to channel to count. The count is replaced, not raised, so an older count
  // lowers it; an equal stored integer writes nothing.
  void operator()(const MarkRead& m) {
    auto read = ensure(ObjId::root(), keys::kRead, ObjType::Map);
    if (!read) return;
    auto person = ensure(*read, m.user, ObjType::Map);
    if (!person) return;
    auto stored = value_at(doc_, *person, m.channel);
    if (stored && integer_of(&*stored) == m.count) return;
    put(*person, m.channel, m.count);
  }

  // The work is rewritten only when it differs from what read_work gives back. say fills the
  // message text only while that text is empty, so it never overwrites text already there.
  void operator()(const SetAgentWork& s) {
    auto found = find_message(doc_, s.channel, s.msg);
    if (!found) return;
    const ObjId& message = found->map;
    const std::optional<AgentWork> stored = read_work(doc_, message);
    if (!stored || !same_work(*stored, s.work)) write_work(message, stored, s.work);
    if (s.say && !s.say->empty()) {
      auto text = object_at(doc_, message, keys::kText, ObjType::Text);
      // The fallback of 1 makes a failed length read count as non-empty, so nothing is spliced.
      if (text && doc_.length(*text).value_or(1) == 0) (void)doc_.splice_text(*text, 0, 0, *s.say);
    }
  }

  // A present talking value marks the person as already in the call, so joining twice does not
  // reset their muted or other flags to false.
  void operator()(const JoinCall& j) {
    auto person = call_entry(j.channel, j.user);
    if (!person || value_at(doc_, *person, keys::kTalking)) return;
    for (std::string_view key : {keys::kTalking, keys::kMuted, keys::kDeafened, keys::kAudioOnly, keys::kSharing})
      put(*person, key, false);
  }

  // Uses object_at instead of call_entry, so leaving a call that was never joined creates no maps.
  void operator()(const LeaveCall& l) {
    auto voice = object_at(doc_, ObjId::root(), keys::kVoice, ObjType::Map);
    if (!voice) return;
    auto call = object_at(doc_, *voice, l.channel, ObjType::Map);
    if (!call || !value_at(doc_, *call, l.user)) return;
    (void)doc_.delete_key(*call, l.user);
  }

  // Writes all four flags unconditionally and leaves sharing and ticket alone. A state set for
  // someone not in the call creates their entry.
  void operator()(const SetCallState& s) {
    auto person = call_entry(s.channel, s.user);
    if (!person) return;
    put(*person, keys::kTalking, s.talking);
    put(*person, keys::kMuted, s.muted);
    put(*person, keys::kDeafened, s.deafened);
    put(*person, keys::kAudioOnly, s.audio_only);
  }

  void operator()(const SetScreenShare& s) {
    auto person = call_entry(s.channel, s.user);
    if (person && bool_at(doc_, *person, keys::kSharing) != s.sharing) put(*person, keys::kSharing, s.sharing);
  }

  void operator()(const SetCallTicket& s) {
    auto person = call_entry(s.channel, s.user);
    if (person && text_at(doc_, *person, keys::kTicket) != s.ticket) put(*person, keys::kTicket, s.ticket);
  }

 private:
  // The object of that type under the key, made when missing (or when another value is there).
  std::optional<ObjId> ensure(const ObjId& parent, std::string_view key, ObjType type) {
    // object_at also checks the type, so a value of another type fails it and put_object replaces
    // it.
    if (auto existing = object_at(doc_, parent, key, type)) return existing;
    auto made = doc_.put_object(parent, key, type);
    if (!made) return std::nullopt;
    return std::move(*made);
  }

  // Inserts at the current length, which is the end of the list. A list whose length cannot be
  // read gets nothing.
  std::optional<ObjId> append(const ObjId& list, ObjType type) {
    auto length = doc_.length(list);
    if (!length) return std::nullopt;
    auto made = doc_.insert_object(list, *length, type);
    if (!made) return std::nullopt;
    return std::move(*made);
  }

  // Discards the engine's result, so a refused scalar write is skipped silently and callers never
  // check it.
  void put(const ObjId& obj, std::string_view key, ScalarValue value) { (void)doc_.put(obj, key, std::move(value)); }

  // The map under the id in a root map ("channels", "categories"), when both exist.
  std::optional<ObjId> entry(std::string_view root_key, std::string_view id) {
    auto root = object_at(doc_, ObjId::root(), root_key, ObjType::Map);
    if (!root) return std::nullopt;
    return object_at(doc_, *root, id, ObjType::Map);
  }

  // voice -> channel -> person, each made when missing.
  std::optional<ObjId> call_entry(std::string_view channel, std::string_view user) {
    auto voice = ensure(ObjId::root(), keys::kVoice, ObjType::Map);
    if (!voice) return std::nullopt;
    auto call = ensure(*voice, channel, ObjType::Map);
    if (!call) return std::nullopt;
    return ensure(*call, user, ObjType::Map);
  }

  // A linear scan returning the list index of the first map with both the emoji and the user.
  // Non-map items are skipped but still counted, so the index matches the position delete_at
  // expects.
  std::optional<std::size_t> find_reaction(const ObjId& reactions, std::string_view emoji, std::string_view user) {
    auto values = doc_.values(reactions);
    if (!values) return std::nullopt;
    for (std::size_t i = 0; i < values->size(); ++i) {
      auto map = object_of((*values)[i], ObjType::Map);
      if (!map) continue;
      const MapFields f(doc_, *map);
      if (f.text(keys::kEmoji) == emoji && f.text(keys::kUser) == user) return i;
    }
    return std::nullopt;
  }

  // The stored work's trace is ordered by sequence and id; compare the new one the same way.
  static bool same_work(const AgentWork& stored, const AgentWork& fresh) {
    if (stored.since != fresh.since || stored.state != fresh.state || stored.reasoning != fresh.reasoning) return false;
    // Sorts a copy of the fresh trace by sequence, then id; the sort is stable, so equal keys keep
    // input order. For example, steps (2, a) and (1, b) compare as b, then a, with every field
    // then compared.
    std::vector<AgentStep> steps = fresh.trace;
    std::stable_sort(steps.begin(), steps.end(), [](const AgentStep& a, const AgentStep& b) {
      return a.sequence != b.sequence ? a.sequence < b.sequence : a.id < b.id;
    });
    return steps == stored.trace;
  }

  // Each part is written only when it differs from stored: the transition as one JSON string of
  // state and since, the reasoning as JSON or the text null, and the trace as a map keyed by step
  // id.
  void write_work(const ObjId& message, const std::optional<AgentWork>& stored, const AgentWork& work) {
    auto map = ensure(message, keys::kWork, ObjType::Map);
    if (!map) return;
    if (!stored || stored->since != work.since || stored->state != work.state)
      put(*map, keys::kTransition, dump_json(to_json(StoredAgentTransition{work.state, work.since})));
    if (!stored || stored->reasoning != work.reasoning)
      put(*map, keys::kReasoning, work.reasoning ? dump_json(to_json(*work.reasoning)) : std::string("null"));
    auto trace = ensure(*map, keys::kTrace, ObjType::Map);
    if (!trace) return;

    // kept holds every id in the new trace, so the second pass can tell which stored steps it left
    // out.
    std::set<std::string, std::less<>> kept;
    for (const AgentStep& step : work.trace) {
      kept.insert(step.id);
      auto existing = object_at(doc_, *trace, step.id, ObjType::Map);
      bool fresh = false;
      // A new step gets sequence, resource and label once. Later writes change only present and
      // outcome, so a different label or sequence for an existing id is not stored.
      if (!existing) {
        auto made = doc_.put_object(*trace, step.id, ObjType::Map);
        if (!made) continue;
        existing = std::move(*made);
        fresh = true;
        put(*existing, keys::kPresent, true);
        put(*existing, keys::kSequence, step.sequence);
        put(*existing, keys::kResource, step.resource);
        put(*existing, keys::kLabel, step.label);
      } else if (!bool_at(doc_, *existing, keys::kPresent)) {
        put(*existing, keys::kPresent, true);
      }
      // The outcome is written for a new step, and for an existing one whenever the stored outcome
      // reads differently.
      if (fresh || read_step_outcome(doc_, *existing) != std::optional(step.outcome))
        put(*existing, keys::kOutcome, dump_json(to_json(step.outcome)));
    }
    // Steps are never removed: one the new work leaves out is marked absent.
    auto entries = doc_.entries(*trace);
    if (!entries) return;
    for (const auto& [id, value] : *entries) {
      if (kept.contains(id)) continue;
      auto step = object_of(value, ObjType::Map);
      // Only steps currently present are flipped, so repeating the same work writes nothing here.
      if (step && bool_at(doc_, *step, keys::kPresent)) put(*step, keys::kPresent, false);
    }
  }

  // Borrowed for one visit. index_ may be null, and then every index call is skipped.
  crdt::Document& doc_;
  MessageIndex* index_;
};

// A change is detected by comparing pending_ops before and after the visit. Any Applier write
// counts, and an action that writes nothing returns Unchanged.
actions::Applied run(const ChatAction& action, crdt::Document& document, MessageIndex* index) {
  const std::size_t before = document.pending_ops();
  std::visit(Applier(document, index), action);
  return document.pending_ops() != before ? actions::Applied::Changed : actions::Applied::Unchanged;
}

}  // namespace

// refresh brings the index in line with the document before a post consults it; note records the
// document after the run.
actions::Applied apply_chat_action(const ChatAction& action, crdt::Document& document, MessageIndex& index) {
  index.refresh(document);
  const actions::Applied applied = run(action, document, &index);
  index.note(document);
  return applied;
}

// Without an index, each post scans the document for its id.
actions::Applied apply_chat_action(const ChatAction& action, crdt::Document& document) {
  return run(action, document, nullptr);
}

}  // namespace quern::chat
