#include "tools/room/participants/chat_app.h"

#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "apps/chat/src/action.h"
#include "apps/chat/src/apply.h"
#include "apps/chat/src/directory.h"
#include "apps/chat/src/doc.h"
#include "apps/chat/src/mentions.h"
#include "apps/chat/src/message_index.h"
#include "apps/chat/src/seed.h"
#include "runtime/folio/history.h"
#include "runtime/util/clock.h"
#include "runtime/util/json.h"
#include "runtime/util/unicode.h"
#include "runtime/util/uuid.h"
#include "tools/room/participants/held_document.h"
#include "tools/room/participants/scripted_participant.h"

namespace quern::room {
namespace {

using namespace quern::collab;

Json chat_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A new message id: "m_" and a random UUID's 32 hexadecimal digits, as the chat app makes them.
std::string chat_message_id() {
  std::string id = "m_";
  for (char c : Uuid::new_v4().to_string())
    if (c != '-') id.push_back(c);
  return id;
}

std::int64_t chat_now_seconds() {
  const auto since_epoch = system_clock().wall_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The chat document the app holds (on the room's rule, held_document.h), with the message ids
// its posts are checked against and the messages it has already printed.
class ChatDocument {
 public:
  static Result<ChatDocument> from_seed(std::string_view text, const crdt::ActorId& actor) {
    const Json description = QUERN_TRY_CTX(parse_json(text), "read the chat description");
    crdt::Document doc(actor);
    QUERN_TRY_CTX(chat::seed_from_json(doc, description), "set the chat up");
    folio::history::commit_stamped(doc);
    return ChatDocument(std::move(doc));
  }

  static Result<ChatDocument> from_state(std::string_view bytes, const crdt::ActorId& actor) {
    crdt::Document doc = QUERN_TRY_CTX(
        crdt::Document::load(crdt::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
        "load the state");
    if (!chat::is_chat_document(doc)) return fail("the state is not a chat document: its root \"seeded\" is not true");
    doc.set_actor(actor);
    return ChatDocument(std::move(doc));
  }

  HeldDocument& held() { return held_; }
  crdt::Document& document() { return held_.document(); }

  // The channel named by its id, or by "#" and its trimmed name (the first in listing order).
  Result<chat::Channel> channel(std::string_view ref) const {
    const std::vector<chat::Channel> all = chat::channels(held_.document());
    for (const chat::Channel& c : all)
      if (c.id == ref) return c;
    if (ref.starts_with("#")) {
      for (const chat::Channel& c : all)
        if (unicode::trim(c.name) == ref.substr(1)) return c;
    }
    return fail("there is no channel " + std::string(ref));
  }

  // Posts `text` in the channel as `author`, with the mentions of the people it names; the
  // message's id. The applier's checks decide whether it is posted (chat/src/apply.h).
  Result<std::string> post(std::string_view channel_ref, std::string_view text, const std::string& author) {
    const chat::Channel channel = QUERN_TRY(this->channel(channel_ref));
    std::vector<chat::MentionCandidate> people;
    for (const auto& [id, person] : chat::people(document())) people.push_back({id, person.name, person.agent});
    chat::SendMessage m;
    m.channel = channel.id;
    m.id = chat_message_id();
    m.author = author;
    m.ts = chat_now_seconds();
    m.text = std::string(text);
    m.mentions = chat::find_mentions(text, people);
    if (chat::apply_chat_action(m, document(), index_) == actions::Applied::Unchanged)
      return fail("the message was not posted: it breaks the posting limits");
    return m.id;
  }

  // Closes the edit as a stamped commit; the change set to send (empty when nothing changed).
  crdt::Bytes commit() {
    folio::history::commit_stamped(document());
    return held_.take_own_changes();
  }

  // The messages not printed before, channel by channel in listing order, each in list order, as
  // "message" lines from `from`; they count as printed afterwards. With `quiet`, only counted.
  std::vector<Json> arrivals(const std::string& from, bool quiet = false) {
    std::vector<Json> out;
    const auto everyone = chat::people(held_.document());
    for (const chat::Channel& c : chat::channels(held_.document())) {
      for (const chat::Message& m : chat::messages(held_.document(), c.id)) {
        if (!printed_.insert(c.id + '\0' + m.id).second || quiet) continue;
        const auto author = everyone.find(m.author);
        out.push_back(Json{{"event", "message"},
                           {"channel", c.id},
                           {"channel_label", chat::channel_label(c)},
                           {"id", m.id},
                           {"author", m.author},
                           {"author_name", author == everyone.end() ? Json(nullptr) : Json(author->second.name)},
                           {"text", m.text},
                           {"parent", chat_optional_text(m.parent)},
                           {"ts", m.ts},
                           {"from", from}});
      }
    }
    return out;
  }

  // The whole chat: workspaces, categories and channels in their orders, each channel with its
  // messages, and the people.
  Json describe(std::string_view reason) const {
    const crdt::Document& doc = held_.document();
    Json line{{"event", "chat"}, {"reason", reason}};
    Json heads = Json::array();
    for (const auto& h : doc.heads()) heads.push_back(h.to_hex_string());
    line["heads"] = std::move(heads);
    Json spaces = Json::array();
    for (const chat::Workspace& w : chat::workspaces(doc))
      spaces.push_back(Json{{"id", w.id}, {"name", w.name}, {"order", w.order}});
    line["workspaces"] = std::move(spaces);
    Json cats = Json::array();
    for (const chat::Category& c : chat::categories(doc))
      cats.push_back(Json{{"id", c.id}, {"workspace", c.workspace}, {"name", c.name}, {"collapsed", c.collapsed}});
    line["categories"] = std::move(cats);
    Json chans = Json::array();
    for (const chat::Channel& c : chat::channels(doc)) {
      Json messages = Json::array();
      for (const chat::Message& m : chat::messages(doc, c.id)) {
        messages.push_back(Json{{"id", m.id},
                                {"author", m.author},
                                {"text", m.text},
                                {"parent", chat_optional_text(m.parent)},
                                {"ts", m.ts},
                                {"edited", m.edited}});
      }
      chans.push_back(Json{{"id", c.id},
                           {"label", chat::channel_label(c)},
                           {"workspace", c.workspace},
                           {"category", c.category},
                           {"kind", c.kind == chat::ChannelKind::Voice ? "voice" : "text"},
                           {"archived", c.archived},
                           {"messages", std::move(messages)}});
    }
    line["channels"] = std::move(chans);
    Json people = Json::array();
    for (const auto& [id, p] : chat::people(doc))
      people.push_back(Json{{"id", id}, {"name", p.name}, {"agent", p.agent}});
    line["people"] = std::move(people);
    return line;
  }

 private:
  explicit ChatDocument(crdt::Document doc) : held_(std::move(doc)) {}

  HeldDocument held_;
  chat::MessageIndex index_;
  std::set<std::string> printed_;  // channel id, NUL, message id
};

class ChatApp final : public ScriptedParticipant {
 public:
  ChatApp(const ChatAppOptions& options, ChatDocument doc) : options_(options), doc_(std::move(doc)) {
    (void)doc_.arrivals("", true);  // what it starts with is shown by the "loaded" line
    // Started from a save, it may have missed what the room did since: it asks once joined.
    if (options_.state_file) doc_.held().ask_now();
  }

  void started(Room& room) override { room.print(doc_.describe("loaded")); }

  void joined(Room& room) override {
    share(room, "joined");
    for (const auto& c : options_.commands) command(room, c);
  }

  void event(Room& room, const CollabEvent& e) override {
    if (const auto* joined = e.get<Joined>()) {
      if (!joined_) room.print(Json{{"event", "joined"}, {"room", joined->room}});
      joined_ = true;
      return;
    }
    // Nobody asks a chat app for its document: whoever arrives after it was shared gets it again.
    if (e.is<RoomAnnouncement>()) {
      if (e.from.participant != room.identity().participant) share(room, "announced " + e.from.name);
      return;
    }
    if (e.is<DocumentRequest>()) {
      doc_.held().requested(e.from.name);
      answer_requests(room, doc_.held(), HeldDocument::Clock::now());
      return;
    }
    const auto* doc = e.get<DocumentBytes>();
    if (doc == nullptr) return;
    // Changes to a chat document come from chat apps (on this route) or are sent to this route
    // (an agent's replica); what another app broadcasts is its own document's.
    if (receive_document(room, doc_.held(), e, *doc, DocumentRoute::OwnApp) == HeldDocument::Outcome::Moved) {
      for (const Json& line : doc_.arrivals(e.from.name)) room.print(line);
    }
  }

  void tick(Room& room, ParticipantClock::time_point now) override { tend_document(room, doc_.held(), now); }

  // One command of the line protocol (README.md).
  void command(Room& room, const std::string& raw) override {
    const std::string_view line = unicode::trim(raw);
    if (line.empty() || line.front() == '#') return;
    const std::size_t space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

    if (verb == "print" && rest.empty()) {
      room.print(doc_.describe("asked"));
      return;
    }
    if (verb == "quit" && rest.empty()) {
      room.stop();
      return;
    }
    const std::size_t channel_end = rest.find(' ');
    if (verb != "post" || rest.empty()) {
      room.print_error(Error("not a command: " + std::string(line)));
      return;
    }
    const std::string_view channel = rest.substr(0, channel_end);
    const std::string_view text =
        channel_end == std::string_view::npos ? std::string_view() : rest.substr(channel_end + 1);
    auto posted = doc_.post(channel, text, options_.user);
    if (!posted) {
      doc_.document().rollback();
      return room.print_error(posted.error().with_context("post"));
    }
    crdt::Bytes changes = doc_.commit();
    Json sent{{"event", "sent"}, {"command", verb}, {"message", *posted}, {"bytes", changes.size()}};
    if (!changes.empty()) room.send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))});
    room.print(sent);
    for (const Json& arrived : doc_.arrivals(room.options().name)) room.print(arrived);
  }

  void leaving(Room& room) override { room.print(doc_.describe("final")); }

 private:
  // The whole document to the room, for whoever has not got it; sent before the line is printed,
  // so that a reader of the line knows it is on its way.
  void share(Room& room, const std::string& why) {
    crdt::Bytes save = doc_.document().save();
    const std::size_t size = save.size();
    room.send(DocumentBytes{DocumentPayload::Whole, Blob::take(std::move(save))});
    room.print(Json{{"event", "shared"}, {"reason", why}, {"bytes", size}});
  }

  const ChatAppOptions& options_;
  ChatDocument doc_;
  bool joined_ = false;
};

}  // namespace

int run_chat_app(const ChatAppOptions& options) {
  const crdt::ActorId actor(options.participant.name);
  auto doc = start_from_file(
      options.seed_file, [&](std::string_view text) { return ChatDocument::from_seed(text, actor); },
      options.state_file, [&](std::string_view bytes) { return ChatDocument::from_state(bytes, actor); },
      "give the chat with --seed or --state");
  if (!doc) return report_failure(doc.error());

  ParticipantOptions participant = options.participant;
  participant.stop_at_end_of_input = true;
  ChatApp app(options, std::move(*doc));
  return run_scripted_participant(participant, app);
}

}  // namespace quern::room
