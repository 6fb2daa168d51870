/*
 * Builds the action directory for a chat document. directory walks the workspaces (the current one
 * first), their channels and their categories, and adds a People list, each as a Resource carrying
 * its actions. Actions encode either a ChatAction under kChatActionType, carried out by the
 * handler register_action_type installs, or a ChatOperation under kChatOperationType for opening
 * things and importing files. Fixed actions capture the state at directory time, so toggles such
 * as mute or archive offer the opposite of the current value. Text actions build their action only
 * when invoked, drawing fresh ids and the current time then.
 */
#include "apps/chat/src/directory.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "apps/chat/src/action_json.h"
#include "apps/chat/src/apply.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/mentions.h"
#include "apps/chat/src/operation.h"
#include "runtime/util/clock.h"
#include "runtime/util/unicode.h"
#include "runtime/util/uuid.h"

namespace quern::chat {
namespace {

using actions::ActionContract;
using actions::ActionParam;
using actions::ActionSpec;
using actions::Encoded;
using actions::EncodedAction;
using actions::Encoder;
using actions::Resource;

using People = std::shared_ptr<const std::vector<MentionCandidate>>;

EncodedAction encode(const ChatAction& action) { return EncodedAction{std::string(kChatActionType), to_json(action)}; }
EncodedAction encode(const ChatOperation& operation) {
  return EncodedAction{std::string(kChatOperationType), to_json(operation)};
}

// The three alternatives whose payload removes document data.
bool destroys(const ChatAction& action) {
  return std::holds_alternative<DeleteMessage>(action) || std::holds_alternative<DeleteCategory>(action) ||
         std::holds_alternative<DeleteChannel>(action);
}

// A new random (version 4) UUID as 32 lower-case hexadecimal digits.
std::string fresh_id(std::string_view prefix) {
  std::string id(prefix);
  // Dropping the hyphens from the UUID's text leaves 32 digits after the prefix, so a "c_" id is
  // 34 characters long.
  for (char c : Uuid::new_v4().to_string())
    if (c != '-') id.push_back(c);
  return id;
}

std::int64_t now_seconds() {
  const auto since_epoch = system_clock().wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A wall clock before the epoch is clamped to 0 rather than giving a negative timestamp.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// An edit of the document decided when the directory is built. Every action named "delete"
// here removes something, and is marked so as well as those whose payload deletes.
ActionSpec app_action(std::string name, std::string label, ChatAction action) {
  const bool destructive = destroys(action) || name == "delete";
  return ActionSpec(std::move(name), std::move(label),
                    Encoder::fixed_lazy([action = std::move(action)] { return encode(action); }))
      .reversible()
      .destructive(destructive);
}

// An edit built from the one text "value" when invoked; `label` names the text, `hint` shows
// what to type.
ActionSpec text_action(std::string name, std::string label, std::string value_label, std::string hint,
                       std::function<ChatAction(std::string_view)> make) {
  // make runs on each invocation, so any ids or timestamps it draws are new each time.
  return ActionSpec(std::move(name), std::move(label),
                    Encoder::from_text(
                        [make = std::move(make)](std::string_view value) -> Encoded { return encode(make(value)); }))
      .with_input_summary(std::move(value_label))
      .with_param(ActionParam::text("value", false, std::move(hint)))
      .reversible();
}

// Opening something in the application: read permission, no risk, safe to repeat.
ActionSpec open_action(std::string label, ChatOperation operation) {
  return ActionSpec("open", std::move(label), Encoder::fixed(encode(operation)))
      .with_contract(ActionContract{actions::Role::Read, actions::Risk::None, actions::Confirmation::none(),
                                    actions::Retry::Idempotent, false});
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

Resource workspace_resource(const Workspace& w) {
  // A blank or whitespace-only name shows the placeholder label; the stored name is left
  // unchanged.
  const std::string label = unicode::trim(w.name).empty() ? std::string(kUnnamedWorkspace) : w.name;
  Resource r("chat.workspace:" + w.id, "chat.workspace", label);
  r.add_action(open_action("Open workspace", OpenWorkspace{w.id}));
  // The name is trimmed, and an empty result falls back to the default name. The channel gets no
  // category (the empty string) and the text kind.
  r.add_action(text_action("new-channel", "New channel", "Name", "channel name…", [ws = w.id](std::string_view v) {
    std::string name = trimmed(v);
    if (name.empty()) name = kDefaultChannelName;
    return ChatAction(CreateChannel{ws, std::string(), fresh_id("c_"), std::move(name), ChannelKind::Text});
  }));
  r.add_action(text_action("new-category", "New category", "Name", "category name…", [ws = w.id](std::string_view v) {
    std::string name = trimmed(v);
    if (name.empty()) name = kDefaultCategoryName;
    return ChatAction(CreateCategory{ws, fresh_id("cat_"), std::move(name)});
  }));
  return r;
}

Resource call_resource(const crdt::Document& document, const Channel& c, const std::string& label,
                       const ChatContext& context) {
  Resource r("chat.call:" + c.id, "chat.call", "Call: " + label);
  r.add_action(open_action("Open call conversation", OpenChannel{c.workspace, c.id}));
  // me is the viewer's own participant entry; without one, only Join is offered.
  std::optional<Participant> me;
  for (Participant& p : participants(document, c.id)) {
    if (p.user == context.viewer) {
      me = std::move(p);
      break;
    }
  }
  if (!me) {
    r.add_action(app_action("join", "Join call", JoinCall{c.id, context.viewer}));
    return r;
  }
  // now copies the viewer's current call state. Each toggle flips one flag and resends the other
  // three as they are. For example, with muted true the action is Unmute, with muted false and
  // talking, deafened and audio_only unchanged.
  const SetCallState now{c.id, context.viewer, me->talking, me->muted, me->deafened, me->audio_only};
  r.add_action(app_action("leave", "Leave call", LeaveCall{c.id, context.viewer}));
  SetCallState mute = now;
  mute.muted = !now.muted;
  r.add_action(app_action(now.muted ? "unmute" : "mute", now.muted ? "Unmute" : "Mute", mute));
  SetCallState deafen = now;
  deafen.deafened = !now.deafened;
  r.add_action(app_action(now.deafened ? "undeafen" : "deafen", now.deafened ? "Undeafen" : "Deafen", deafen));
  SetCallState camera = now;
  camera.audio_only = !now.audio_only;
  r.add_action(app_action(now.audio_only ? "enable-camera" : "audio-only",
                          now.audio_only ? "Enable camera" : "Audio only", camera));
  return r;
}

Resource channel_resource(const crdt::Document& document, const Channel& c, const ChatContext& context,
                          const People& people) {
  const std::string label = channel_label(c);
  Resource r("chat.channel:" + c.id, "chat.channel", label);
  r.add_action(open_action("Open conversation", OpenChannel{c.workspace, c.id}));
  // The lambda captures the shared people list, so mentions are matched against the people as of
  // directory time, while the id and ts are drawn at posting.
  r.add_action(text_action("post", "Post message", "Message", "type a message…",
                           [channel = c.id, viewer = context.viewer, people](std::string_view v) {
                             SendMessage m;
                             m.channel = channel;
                             m.id = fresh_id("m_");
                             m.author = viewer;
                             m.ts = now_seconds();
                             m.text = std::string(v);
                             m.mentions = find_mentions(v, *people);
                             return ChatAction(std::move(m));
                           }));
  // Attach produces a ChatOperation carrying the trimmed path, not a ChatAction.
  r.add_action(ActionSpec("attach", "Attach file",
                          actions::resource::enforce_operation_type(
                              Encoder::from_text([channel = c.id](std::string_view v) -> Encoded {
                                return encode(ChatOperation(ImportAttachment{channel, trimmed(v)}));
                              }),
                              std::string(kChatOperationType)))
                   .with_input_summary("File path")
                   .with_param(ActionParam::text("value", false, "/var/workspace/report.pdf")));
  // Rename trims but has no default, so an empty name is stored empty and shown with the unnamed
  // label.
  r.add_action(text_action("rename", "Rename channel", "Name", "channel name…", [id = c.id](std::string_view v) {
    return ChatAction(RenameChannel{id, trimmed(v)});
  }));
  if (c.archived)
    r.add_action(app_action("unarchive", "Unarchive channel", ArchiveChannel{c.id, false}));
  else
    r.add_action(app_action("archive", "Archive channel", ArchiveChannel{c.id, true}));
  // The count is message_count at directory time, so messages posted after the directory was built
  // stay unread after marking.
  r.add_action(app_action("mark-read", "Mark as read",
                          MarkRead{c.id, context.viewer, static_cast<std::int64_t>(message_count(document, c.id))}));
  r.add_action(app_action("delete", "Delete channel", DeleteChannel{c.id}));
  // A voice channel nests its call resource, whose actions depend on whether the viewer is a
  // participant.
  if (c.kind == ChannelKind::Voice) r.add_child(call_resource(document, c, label, context));
  return r;
}

Resource category_resource(const Category& c) {
  Resource r("chat.category:" + c.id, "chat.category", c.name);
  r.add_action(open_action("Open category", OpenCategory{c.workspace, c.id}));
  r.add_action(text_action("rename", "Rename category", "Name", "category name…", [id = c.id](std::string_view v) {
    return ChatAction(RenameCategory{id, trimmed(v)});
  }));
  if (c.collapsed)
    r.add_action(app_action("expand", "Expand category", SetCategoryCollapsed{c.id, false}));
  else
    r.add_action(app_action("collapse", "Collapse category", SetCategoryCollapsed{c.id, true}));
  r.add_action(app_action("delete", "Delete category", DeleteCategory{c.id}));
  return r;
}

Resource people_resource(const std::map<std::string, Person, std::less<>>& people) {
  Resource r(std::string(kPeopleResourceId), "chat.people", "People");
  std::size_t listed = 0;
  for (const auto& [id, person] : people) {
    // listed is counted before the check, so at most kMaxListedPeople people appear, taken in the
    // map's id order.
    if (listed++ == kMaxListedPeople) break;
    Resource child("chat.person:" + id, "chat.person", person.name);
    child.add_action(open_action("Open person", OpenPerson{id}));
    r.add_child(std::move(child));
  }
  return r;
}

}  // namespace

// For example, a voice channel named " lobby " shows as "🔊 lobby", and a text channel with a blank
// name as "# " followed by kUnnamedChannel.
std::string channel_label(const Channel& channel) {
  std::string name = trimmed(channel.name);
  if (name.empty()) name = kUnnamedChannel;
  return std::string(channel.kind == ChannelKind::Voice ? "🔊" : "#") + " " + name;
}

actions::Directory directory(const crdt::Document& document, const ChatContext& context) {
  std::vector<Workspace> spaces = workspaces(document);
  // stable_partition moves the current workspace to the front and keeps the rest in workspace
  // order.
  std::stable_partition(spaces.begin(), spaces.end(), [&](const Workspace& w) { return w.id == context.workspace; });
  const std::vector<Channel> all_channels = channels(document);
  const std::vector<Category> all_categories = categories(document);
  const auto everyone = people(document);
  // Built once and shared by every post action, so the people list is not copied per channel.
  auto candidates = std::make_shared<std::vector<MentionCandidate>>();
  for (const auto& [id, person] : everyone) candidates->push_back({id, person.name, person.agent});
  const People mentionable = std::move(candidates);

  actions::Directory out;
  // budget counts resources: each workspace, channel and category costs one, and once it reaches 0
  // the rest are left out. The People resource is added in every case.
  std::size_t budget = kResourceBudget;
  for (const Workspace& w : spaces) {
    // out holds only workspaces inside the loop, because People is pushed after it.
    if (out.size() == kMaxListedWorkspaces || budget == 0) break;
    Resource r = workspace_resource(w);
    --budget;
    for (const Channel& c : all_channels) {
      if (budget == 0) break;
      if (c.workspace != w.id) continue;
      r.add_child(channel_resource(document, c, context, mentionable));
      --budget;
    }
    for (const Category& c : all_categories) {
      if (budget == 0) break;
      if (c.workspace != w.id) continue;
      r.add_child(category_resource(c));
      --budget;
    }
    out.push_back(std::move(r));
  }
  out.push_back(people_resource(everyone));
  return out;
}

// The decoder turns a parse failure into its error text. The applier uses the shared index when
// one is given, and otherwise scans the document on each post.
Result<void> register_action_type(actions::ActionRegistry& registry, std::shared_ptr<MessageIndex> index) {
  return registry.register_type<ChatAction>(
      std::string(kChatActionType),
      [](const Json& payload) -> std::expected<ChatAction, std::string> {
        auto action = action_from_json(payload);
        if (!action) return std::unexpected(action.error().to_string());
        return std::move(*action);
      },
      [index = std::move(index)](const ChatAction& action, crdt::Document& document,
                                 std::string_view) -> Result<actions::Applied> {
        return index ? apply_chat_action(action, document, *index) : apply_chat_action(action, document);
      });
}

}  // namespace quern::chat
