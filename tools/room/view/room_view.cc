#include "tools/room/view/room_view.h"

#include <signal.h>

#include <atomic>
#include <iostream>
#include <map>

#include "apps/chat/src/doc.h"
#include "apps/photos/src/doc.h"
#include "runtime/collab/collaboration_manager.h"
#include "runtime/collab/unix_socket.h"
#include "runtime/crdt/lineage.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/lookup.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "runtime/ui/splice_text_diffed.h"
#include "runtime/util/json.h"
#include "runtime/util/log.h"
#include "tools/room/view/document_html.h"
#include "tools/room/view/html_text.h"
#include "tools/room/view/room_panels.h"

namespace quern::room::view {
namespace {

using namespace quern::collab;
namespace model = folio::model;

constexpr std::string_view kLog = "quern_room::view";
constexpr std::string_view kChatApp = "ix.quern.chat";
constexpr std::string_view kPhotosApp = "ix.quern.photos";
// The pictures the document embeds are kept for the page up to this much in all.
constexpr std::size_t kMaxEmbeddedPictureBytes = std::size_t{128} << 20;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

void print(const Json& line) { std::cout << dump_json(line) << std::endl; }

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(system_clock().wall_now().time_since_epoch()).count();
}

std::optional<crdt::Document> load(const Blob& bytes) {
  auto doc = crdt::Document::load(bytes.bytes());
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// One of the room's documents as this participant holds it.
struct Held {
  crdt::Document document;

  // Takes a whole state of the same document; false for another document's.
  bool merge_state(crdt::Document& incoming) {
    if (!crdt::same_document(document, incoming) || !document.merge(incoming)) return false;
    (void)document.save_incremental();  // what arrived is not ours to send again
    return true;
  }
  // Takes a change set that continues the document; false for anything else.
  bool merge_changes(crdt::ByteView bytes) {
    if (!crdt::continues(document, bytes) || !document.load_incremental(bytes)) return false;
    (void)document.save_incremental();
    return true;
  }
};

class RoomView {
 public:
  RoomView(const RoomViewOptions& options, CollaborationManager manager, LiveView& live, EditQueue& edits)
      : options_(options),
        manager_(std::move(manager)),
        live_(live),
        edits_(edits),
        actor_(options.name + "#" + crdt::ActorId::random().to_hex_string().substr(0, 8)) {}

  int run() {
    if (auto joined = manager_.join_route(options_.room); !joined) {
      print(Json{{"event", "closed"}, {"reason", joined.error().to_string()}});
      return 1;
    }
    seen(manager_.identity());
    render();
    int status = 0;
    while (!g_stop) {
      manager_.wait(std::chrono::milliseconds(20));
      auto events = manager_.poll();
      if (!events) {
        print(Json{{"event", "closed"}, {"reason", events.error().to_string()}});
        status = 1;
        break;
      }
      for (const auto& e : *events) react(e);
      for (auto& pending : edits_.take()) pending.answer.set_value(edit(pending.edit));
      if (dirty_) render();
    }
    edits_.close();
    manager_.close();
    return status;
  }

 private:
  void send(Message m) {
    if (auto r = manager_.send(std::move(m)); !r)
      log::warn(kLog, "could not send to the room: " + r.error().to_string());
  }

  void seen(const Sender& who) {
    if (who.participant == 0) return;
    auto& known = people_[who.participant];
    if (known.first != who.name || known.second != participant_kind_name(who.kind)) {
      known = {who.name, std::string(participant_kind_name(who.kind))};
      dirty_ = true;
    }
  }

  void react(const CollabEvent& e) {
    seen(e.from);
    if (const auto* joined = e.get<Joined>()) {
      print(Json{{"event", "joined"}, {"room", joined->room}});
      send(DocumentRequest{options_.app, options_.record});
      send(DocumentRequest{std::string(kChatApp), std::nullopt});
      send(DocumentRequest{std::string(kPhotosApp), std::nullopt});
      return;
    }
    if (const auto* announced = e.get<InvocationAnnounced>()) {
      invocations_.announced(e.from.name, announced->invocation, wall_ms());
      if (e.from.kind == ParticipantKind::Agent) caret_from(e.from.name, announced->invocation);
      dirty_ = true;
      return;
    }
    if (const auto* outcome = e.get<InvocationOutcome>()) {
      invocations_.settled(e.from.name, *outcome, wall_ms());
      dirty_ = true;
      return;
    }
    if (e.is<DocumentBytes>()) document(e);
  }

  void caret_from(const std::string& agent, const Invocation& invocation) {
    const auto* ranges = std::get_if<std::vector<collab::TextRange>>(&invocation.touched);
    if (ranges == nullptr) return;
    for (const auto& r : *ranges) {
      if (r.block.empty()) continue;
      caret_ = Caret{r.block, static_cast<std::size_t>(std::min<std::uint64_t>(r.start, SIZE_MAX)),
                     static_cast<std::size_t>(std::min<std::uint64_t>(r.end, SIZE_MAX)), agent};
      return;
    }
  }

  void document(const CollabEvent& e) {
    auto mutation = e.document_mutation();
    if (!mutation) return;
    if (const auto* whole = std::get_if<WholeState>(&*mutation)) return state(e.from, whole->bytes);
    if (const auto* changes = std::get_if<ChangeSet>(&*mutation)) {
      for (auto* held : {&writer_, &chat_, &photos_}) {
        if (*held && (*held)->merge_changes(changes->bytes.bytes())) {
          dirty_ = true;
          if (held == &writer_) announce_document("merged");
          return;
        }
      }
      log::debug(kLog, "dropped a change set of no document held here", {{"bytes", changes->bytes.size()}});
    }
  }

  void state(const Sender& from, const Blob& bytes) {
    std::optional<crdt::Document> incoming = load(bytes);
    if (!incoming) return;
    const bool ours = from.route.app == options_.app && from.route.record == options_.record;
    std::optional<Held>* slot = nullptr;
    if (ours && model::open(*incoming)) {
      slot = &writer_;
    } else if (chat::is_chat_document(*incoming)) {
      slot = &chat_;
    } else if (photos::is_photos_document(*incoming)) {
      slot = &photos_;
    }
    if (slot == nullptr) return;
    if (!*slot) {
      incoming->set_actor(actor_);
      (void)incoming->save_incremental();
      *slot = Held{std::move(*incoming)};
    } else if (!(*slot)->merge_state(*incoming)) {
      log::debug(kLog, "kept the document held: the state is of another one", {{"from", from.name}});
      return;
    }
    dirty_ = true;
    if (slot == &writer_) announce_document("received");
  }

  void announce_document(std::string_view reason) {
    auto schema = model::open(writer_->document);
    const std::size_t blocks = schema ? model::blocks_in_order(writer_->document, *schema).size() : 0;
    print(Json{{"event", "document"}, {"app", options_.app}, {"reason", reason}, {"blocks", blocks}});
  }

  Result<std::string> edit(const ParagraphEdit& edit) {
    if (!writer_) return fail("the room's document has not arrived yet");
    crdt::Document& doc = writer_->document;
    const model::Schema schema = QUERN_TRY(model::open(doc));
    auto written = [&]() -> Result<std::string> {
      model::DocMut mut(doc, schema);
      if (!edit.replace) {
        const auto ids = model::blocks_in_order(doc, schema);
        std::optional<std::string_view> after;
        if (!ids.empty()) after = ids.back();
        const std::string id = QUERN_TRY(mut.insert_block(after, "paragraph"));
        QUERN_TRY(mut.splice_text(id, 0, 0, edit.text));
        return id;
      }
      const auto block = mut.block_info(model::Region::Body, *edit.replace);
      if (!block) return fail("that paragraph is no longer in the document");
      if (block->kind == "image") return fail("a picture has no text to replace");
      const crdt::ObjId text = QUERN_TRY(mut.text_obj(*edit.replace));
      QUERN_TRY(ui::doc::splice_text_diffed(doc, text, edit.text));
      return *edit.replace;
    }();
    if (!written) {
      doc.rollback();
      return written;
    }
    folio::history::commit_stamped(doc);
    crdt::Bytes changes = doc.save_incremental();
    const std::size_t size = changes.size();
    if (!changes.empty()) send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))});
    print(Json{{"event", "edited"}, {"block", *written}, {"bytes", size}});
    dirty_ = true;
    return written;
  }

  void render() {
    dirty_ = false;
    std::map<std::string, PictureBytes> pictures;
    if (writer_) render_writer(pictures);
    live_.publish_panel("agent", invocations_.html());
    if (chat_) live_.publish_panel("chat", chat_html(chat_->document));
    if (photos_) {
      std::vector<std::string> shown;
      live_.publish_panel("photos", photos_html(photos_->document, shown));
      for (auto& hash : shown) pictures.emplace(std::move(hash), nullptr);
    }
    std::string people;
    for (const auto& [number, who] : people_) {
      people += "<li>";
      append_escaped(people, who.first);
      people += " <span class=\"when\">";
      append_escaped(people, who.second);
      people += "</span></li>";
    }
    live_.publish_panel("people", "<ul>" + people + "</ul>");
    live_.publish_panel("room", escaped(options_.room.to_string()));
    live_.publish_pictures(std::move(pictures));
    embedded_ = live_pictures_;
  }

  void render_writer(std::map<std::string, PictureBytes>& pictures) {
    const crdt::Document& doc = writer_->document;
    auto schema = model::open(doc);
    if (!schema) return;
    auto view = model::materialize(doc, *schema);
    if (!view) {
      log::warn(kLog, "cannot read the document: " + view.error().to_string());
      return;
    }
    RenderOptions options{options_.agent, caret_};
    DocumentHtml html = render_document(*view, options);
    live_.publish_body(html.body);
    live_.publish_panel("header", std::move(html.header));
    live_.publish_panel("footer", std::move(html.footer));
    live_.publish_panel("comments", std::move(html.comments));
    live_.publish_panel("changes", std::move(html.changes));
    live_.publish_panel("runs", runs_html(doc));

    live_pictures_.clear();
    std::size_t held = 0;
    for (const auto& hash : html.images) {
      PictureBytes bytes;
      if (auto kept = embedded_.find(hash); kept != embedded_.end()) {
        bytes = kept->second;
      } else if (auto embedded = model::blob_bytes(doc, *schema, hash)) {
        bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*embedded));
      }
      if (bytes && held + bytes->size() <= kMaxEmbeddedPictureBytes) {
        held += bytes->size();
        live_pictures_[hash] = bytes;
      } else {
        bytes = nullptr;
      }
      pictures.emplace(hash, bytes);
    }
  }

  const RoomViewOptions& options_;
  CollaborationManager manager_;
  LiveView& live_;
  EditQueue& edits_;
  crdt::ActorId actor_;
  std::optional<Held> writer_, chat_, photos_;
  std::optional<Caret> caret_;
  InvocationLog invocations_;
  std::map<std::uint64_t, std::pair<std::string, std::string>> people_;
  std::map<std::string, PictureBytes> embedded_, live_pictures_;
  bool dirty_ = true;
};

}  // namespace

int run_room_view(const RoomViewOptions& options) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const auto report = [](const Error& e) {
    std::cerr << "Error: " << e.report() << "\n";
    return 1;
  };

  LiveView live;
  EditQueue edits;
  auto server = ViewServer::start(options.http, live, edits, ServerOptions{.max_streams = options.max_streams});
  if (!server) return report(server.error());

  auto fd = connect_unix_socket(options.socket);
  if (!fd) return report(fd.error().with_context("connect to the broker at " + options.socket));
  auto manager = CollaborationManager::for_route_from(ConnectedSocket{std::move(*fd)}, "ix.quern.room-view",
                                                      options.room, std::nullopt, options.name, "app");
  if (!manager) return report(manager.error());
  print(Json{{"event", "listening"}, {"url", (*server)->url()}});
  log::info(kLog, "the room view is open", {{"url", (*server)->url()}, {"room", options.room.to_string()}});

  RoomView view(options, std::move(*manager), live, edits);
  const int status = view.run();
  live.close();
  (*server)->stop();
  return status;
}

}  // namespace quern::room::view
