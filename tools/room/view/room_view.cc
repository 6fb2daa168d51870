/*
 * Runs a room participant that keeps replicas of up to three documents (the one named by the
 * options, the chat document and the photos document) and turns them into panels published to a
 * LiveView. Room events go to `seen`, the invocation log or `document`, which sends a change set
 * to the replica it continues while `state` sorts a whole state by route and content. Each step
 * that changes what the page shows sets `dirty_`, and `tick` renders only then, after carrying out
 * the edits the server has queued. `run_room_view` starts the server first, runs the participant,
 * then closes the queue and the live view before stopping the server.
 */
#include "tools/room/view/room_view.h"

#include <map>

#include "apps/chat/src/doc.h"
#include "apps/photos/src/doc.h"
#include "runtime/crdt/lineage.h"
#include "runtime/folio/doc_mut.h"
#include "runtime/folio/history.h"
#include "runtime/folio/lookup.h"
#include "runtime/folio/materialize.h"
#include "runtime/folio/schema.h"
#include "runtime/ui/splice_text_diffed.h"
#include "runtime/util/json.h"
#include "runtime/util/log.h"
#include "tools/room/participants/held_document.h"
#include "tools/room/view/document_html.h"
#include "tools/room/view/html_text.h"
#include "tools/room/view/room_panels.h"

namespace quern::room::view {
namespace {

using namespace quern::collab;
namespace model = folio::model;

constexpr std::string_view kChatApp = "ix.quern.chat";
constexpr std::string_view kPhotosApp = "ix.quern.photos";
// The pictures the document embeds are kept for the page up to this much in all; past it the
// page is sent to the machine's blob store for them.
constexpr std::size_t kMaxEmbeddedPictureBytes = std::size_t{128} << 20;
// Bounds `people_`: once 64 numbers are known, a new one evicts the smallest number.
constexpr std::size_t kMaxPeopleShown = 64;

// Milliseconds since the Unix epoch from the runtime's clock, stamped on invocation lines as they
// arrive.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(system_clock().wall_now().time_since_epoch()).count();
}

class RoomView final : public ScriptedParticipant {
 public:
  RoomView(const RoomViewOptions& options, const ViewServer& server, LiveView& live, EditQueue& edits)
      : options_(options),
        server_(server),
        live_(live),
        edits_(edits),
        actor_(options.participant.name + "#" + crdt::ActorId::random().to_hex_string().substr(0, 8)) {}

  void started(Room& room) override {
    room.print(Json{{"event", "listening"}, {"url", server_.url()}});
    log::info(kViewLog, "the room view is open",
              {{"url", server_.url()}, {"room", options_.participant.room.to_string()}});
    // The view lists itself and renders once before joining, so an opened page has something to
    // show.
    seen(room.identity());
    render();
  }

  void joined(Room& room) override {
    room.print(Json{{"event", "joined"}, {"room", options_.participant.room.to_string()}});
    // Its own document is asked for by app and record; chat and photos are asked for by app alone.
    ask(room);
    room.send(DocumentRequest{std::string(kChatApp), std::nullopt});
    room.send(DocumentRequest{std::string(kPhotosApp), std::nullopt});
  }

  void event(Room& room, const CollabEvent& e) override {
    seen(e.from);
    if (const auto* announced = e.get<InvocationAnnounced>()) {
      invocations_.announced(e.from.name, announced->invocation, wall_ms());
      // Only an agent's announcement moves the caret; other senders' invocations are only logged.
      if (e.from.kind == ParticipantKind::Agent) caret_from(e.from.name, announced->invocation);
      dirty_ = true;
      return;
    }
    if (const auto* outcome = e.get<InvocationOutcome>()) {
      invocations_.settled(e.from.name, *outcome, wall_ms());
      dirty_ = true;
      return;
    }
    // Events of any other kind change nothing.
    if (e.is<DocumentBytes>()) document(room, e);
  }

  void command(Room&, const std::string&) override {}

  void tick(Room& room, ParticipantClock::time_point now) override {
    // Edits run here, on the scaffold's thread that owns the replicas; each queued edit's promise
    // receives the block id or the failure.
    for (auto& pending : edits_.take()) pending.answer.set_value(edit(room, pending.edit));
    if (writer_) {
      // Only the word-processor replica re-asks the room, and each change set it gives up on is
      // reported as a "gave-up" line.
      if (writer_->ask_due(now)) ask(room);
      for (const auto& gone : writer_->expire(now)) {
        room.print(Json{{"event", "gave-up"}, {"from", gone.from}, {"bytes", gone.bytes}, {"reason", gone.reason}});
      }
    }
    // Several events between ticks lead to one render.
    if (dirty_) render();
  }

  void leaving(Room&) override { edits_.close(); }

 private:
  void ask(Room& room) { room.send(DocumentRequest{options_.app, options_.record}); }

  void seen(const Sender& who) {
    // Participant number 0 is never listed.
    if (who.participant == 0) return;
    // The most recent participants only: numbers grow as people come and go.
    if (!people_.contains(who.participant) && people_.size() >= kMaxPeopleShown) people_.erase(people_.begin());
    auto& known = people_[who.participant];
    const std::string kind(participant_kind_name(who.kind));
    // Only a new name or kind marks the page dirty, so repeated events from one sender do not
    // re-render.
    if (known.first != who.name || known.second != kind) {
      known = {who.name, kind};
      dirty_ = true;
    }
  }

  void caret_from(const std::string& agent, const Invocation& invocation) {
    // Only touched text ranges give a caret; any other kind of `touched` leaves the caret where it
    // was.
    const auto* ranges = std::get_if<std::vector<collab::TextRange>>(&invocation.touched);
    if (ranges == nullptr) return;
    for (const auto& r : *ranges) {
      if (r.block.empty()) continue;
      // The first range with a block wins. Offsets are clamped to SIZE_MAX so 64-bit positions fit
      // a narrower size_t.
      caret_ = Caret{r.block, static_cast<std::size_t>(std::min<std::uint64_t>(r.start, SIZE_MAX)),
                     static_cast<std::size_t>(std::min<std::uint64_t>(r.end, SIZE_MAX)), agent};
      return;
    }
  }

  void document(Room& room, const CollabEvent& e) {
    auto mutation = e.document_mutation();
    if (!mutation) return;
    if (const auto* whole = std::get_if<WholeState>(&*mutation)) return state(room, e.from, whole->bytes);
    const auto* changes = std::get_if<ChangeSet>(&*mutation);
    if (changes == nullptr) return;
    const crdt::ByteView bytes = changes->bytes.bytes();
    // The set goes to the document it continues; one that continues none waits with the
    // word-processor document (the one the view is for) until the room's answer shows whether
    // it belongs there.
    std::optional<HeldDocument>* target = &writer_;
    // Checked in order writer, chat, photos; the first replica the set continues takes it.
    for (auto* held : {&writer_, &chat_, &photos_}) {
      if (*held && crdt::continues((*held)->document(), bytes)) {
        target = held;
        break;
      }
    }
    // When nothing is continued and the word-processor replica has not arrived, the set is
    // dropped.
    if (!*target) return;
    // Only an outcome of Moved changes the page or prints a "merged" line.
    if ((*target)->receive_changes(bytes, e.from.name) == HeldDocument::Outcome::Moved) {
      dirty_ = true;
      if (target == &writer_) announce_document(room, "merged");
    }
  }

  void state(Room& room, const Sender& from, const Blob& bytes) {
    auto incoming = crdt::Document::load(bytes.bytes());
    if (!incoming) return;
    // The state is ours only when the sender's route has exactly the app and record this view was
    // asked for.
    const bool ours = from.route.app == options_.app && from.route.record == options_.record;
    std::optional<HeldDocument>* slot = nullptr;
    // A state that is ours and opens under the model's schema is the word-processor document;
    // otherwise it is tried as chat, then photos, and anything else is dropped.
    if (ours && model::open(*incoming)) {
      slot = &writer_;
    } else if (chat::is_chat_document(*incoming)) {
      slot = &chat_;
    } else if (photos::is_photos_document(*incoming)) {
      slot = &photos_;
    }
    if (slot == nullptr) return;
    // A first state becomes the replica under the view's own actor; a later one is merged and
    // counts only if it moved the replica.
    if (!*slot) {
      incoming->set_actor(actor_);
      slot->emplace(std::move(*incoming));
    } else if ((*slot)->receive_state(bytes.bytes()) != HeldDocument::Outcome::Moved) {
      return;
    }
    dirty_ = true;
    if (slot == &writer_) announce_document(room, "received");
  }

  void announce_document(Room& room, std::string_view reason) {
    const crdt::Document& doc = writer_->document();
    auto schema = model::open(doc);
    // A document without a readable schema is reported with 0 blocks.
    const std::size_t blocks = schema ? model::blocks_in_order(doc, *schema).size() : 0;
    room.print(Json{{"event", "document"}, {"app", options_.app}, {"reason", reason}, {"blocks", blocks}});
  }

  // A visitor's paragraph as one stamped commit, sent to the room as a change set.
  Result<std::string> edit(Room& room, const ParagraphEdit& edit) {
    // Edits before the document arrives fail without touching anything.
    if (!writer_) return fail("the room's document has not arrived yet");
    crdt::Document& doc = writer_->document();
    const model::Schema schema = QUERN_TRY(model::open(doc));
    // All mutations sit in one lambda, so every failure path reaches the single rollback below.
    auto written = [&]() -> Result<std::string> {
      model::DocMut mut(doc, schema);
      // A new paragraph goes after the last block in order, or first when the document has no
      // blocks, and its text is spliced in at 0.
      if (!edit.replace) {
        const auto ids = model::blocks_in_order(doc, schema);
        std::optional<std::string_view> after;
        if (!ids.empty()) after = ids.back();
        const std::string id = QUERN_TRY(mut.insert_block(after, "paragraph"));
        QUERN_TRY(mut.splice_text(id, 0, 0, edit.text));
        return id;
      }
      // A replacement needs the block still in the body and refuses image blocks.
      const auto block = mut.block_info(model::Region::Body, *edit.replace);
      if (!block) return fail("that paragraph is no longer in the document");
      if (block->kind == "image") return fail("a picture has no text to replace");
      const crdt::ObjId text = QUERN_TRY(mut.text_obj(*edit.replace));
      // Only the characters that differ change, so what others type at the same time survives.
      QUERN_TRY(ui::doc::splice_text_diffed(doc, text, edit.text));
      return *edit.replace;
    }();
    if (!written) {
      // Rollback discards a half-made change, so nothing partial is committed or sent.
      doc.rollback();
      return written;
    }
    // After the stamped commit only this view's own new changes are taken; when they are empty
    // nothing is sent, and the line reports 0 bytes.
    folio::history::commit_stamped(doc);
    crdt::Bytes changes = writer_->take_own_changes();
    const std::size_t size = changes.size();
    if (!changes.empty()) room.send(DocumentBytes{DocumentPayload::Incremental, Blob::take(std::move(changes))});
    room.print(Json{{"event", "edited"}, {"block", *written}, {"bytes", size}});
    dirty_ = true;
    return written;
  }

  void render() {
    // Cleared first, so a change made during rendering still triggers the next render.
    dirty_ = false;
    std::map<std::string, PictureBytes> pictures;
    if (writer_) render_writer(pictures);
    live_.publish_panel("agent", invocations_.html());
    if (chat_) live_.publish_panel("chat", chat_html(chat_->document()));
    if (photos_) {
      std::vector<std::string> shown;
      live_.publish_panel("photos", photos_html(photos_->document(), shown));
      // Photo hashes carry no bytes, so the server reads them from the blob store.
      for (auto& hash : shown) pictures.emplace(std::move(hash), nullptr);
    }
    std::string people = "<ul>";
    // People appear in participant-number order, with name and kind escaped.
    for (const auto& [number, who] : people_) {
      people += "<li>";
      append_escaped(people, who.first);
      people += " <span class=\"when\">";
      append_escaped(people, who.second);
      people += "</span></li>";
    }
    live_.publish_panel("people", people + "</ul>");
    live_.publish_panel("room", escaped(options_.participant.room.to_string()));
    live_.publish_pictures(std::move(pictures));
  }

  void render_writer(std::map<std::string, PictureBytes>& pictures) {
    const crdt::Document& doc = writer_->document();
    auto schema = model::open(doc);
    // Without a schema the word-processor panels keep their last published content.
    if (!schema) return;
    auto view = model::materialize(doc, *schema);
    if (!view) {
      log::warn(kViewLog, "cannot read the document: " + view.error().to_string());
      return;
    }
    DocumentHtml html = render_document(*view, RenderOptions{options_.agent, caret_});
    live_.publish_body(html.body);
    live_.publish_panel("header", std::move(html.header));
    live_.publish_panel("footer", std::move(html.footer));
    live_.publish_panel("comments", std::move(html.comments));
    live_.publish_panel("changes", std::move(html.changes));
    live_.publish_panel("runs", runs_html(doc));

    std::map<std::string, PictureBytes> embedded;
    std::size_t held = 0;
    // Bytes from the last render are reused before reading the blob again. The 128 MiB budget is
    // spent in image order: with three 60 MiB pictures the first two fit (120 MiB) and the third
    // gets null bytes.
    for (const auto& hash : html.images) {
      PictureBytes bytes;
      if (auto kept = embedded_.find(hash); kept != embedded_.end()) {
        bytes = kept->second;
      } else if (auto stored = model::blob_bytes(doc, *schema, hash)) {
        bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*stored));
      }
      if (bytes && held + bytes->size() <= kMaxEmbeddedPictureBytes) {
        held += bytes->size();
        embedded[hash] = bytes;
      } else {
        bytes = nullptr;
      }
      pictures.emplace(hash, bytes);
    }
    // Replacing the map drops the bytes of pictures no longer shown.
    embedded_ = std::move(embedded);
  }

  const RoomViewOptions& options_;
  const ViewServer& server_;
  LiveView& live_;
  EditQueue& edits_;
  crdt::ActorId actor_;
  std::optional<HeldDocument> writer_, chat_, photos_;
  std::optional<Caret> caret_;
  InvocationLog invocations_;
  std::map<std::uint64_t, std::pair<std::string, std::string>> people_;  // number -> name, kind
  std::map<std::string, PictureBytes> embedded_;  // the embedded pictures the page was last given
  bool dirty_ = true;
};

}  // namespace

int run_room_view(const RoomViewOptions& options) {
  LiveView live;
  EditQueue edits;
  auto server = ViewServer::start(options.http, live, edits, ServerOptions{.max_streams = options.max_streams});
  // When the server cannot start, the participant never runs.
  if (!server) return report_failure(server.error());
  RoomView view(options, **server, live, edits);
  const int status = run_scripted_participant(options.participant, view);
  // Both are closed before the server stops; a stream with no update ends once the live view
  // reports closed.
  edits.close();
  live.close();
  (*server)->stop();
  return status;
}

}  // namespace quern::room::view
